#include "module_placeholder_view_controller.h"

#include "platform/ui/label.h"

namespace app {

ModulePlaceholderViewController::ModulePlaceholderViewController(std::string name,
                                                                 std::string type)
    : moduleName_(std::move(name)), moduleType_(std::move(type)) {
  setTitle(moduleName_);
}

void ModulePlaceholderViewController::loadView() {
  auto view = std::make_unique<platform::View>(platform::Rect(0, 0, 320, 367));
  auto label = std::make_unique<platform::Label>(platform::Rect(20, 160, 280, 24));
  // An empty type reads as "feed", so name "News" with type "" shows "News (feed)".
  label->setText(moduleName_ + " (" + (moduleType_.empty() ? "feed" : moduleType_) + ")");
  view->addSubview(std::move(label));
  setView(std::move(view));
}

}  // namespace app
