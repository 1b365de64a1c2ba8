// ModulePlaceholderViewController: the root screen of a module whose own screen is not
// part of this build (albums, geo feeds, web apps).
//
// It shows the module's name and remembers the module's type, so the tab bar, the dumps
// and the tests see one screen per module where the real screen will stand. It also
// carries the header image that the navigation bar shows, as every module screen does.
//
// Thread: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"

namespace app {

class ModulePlaceholderViewController : public platform::ViewController {
 public:
  ModulePlaceholderViewController(std::string name, std::string type);

  std::string_view className() const override { return "ModulePlaceholderViewController"; }
  void loadView() override;

  const std::string& moduleName() const { return moduleName_; }
  const std::string& moduleType() const { return moduleType_; }

  const std::shared_ptr<const platform::Image>& headerImage() const { return headerImage_; }
  void setHeaderImage(std::shared_ptr<const platform::Image> image) {
    headerImage_ = std::move(image);
  }

 private:
  std::string moduleName_;
  std::string moduleType_;
  std::shared_ptr<const platform::Image> headerImage_;
};

}  // namespace app
