// platform::Toolbar: a bar of BarButtonItems at the edge of a screen.
//
// Ownership: items are shared with whoever made them. Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/view.h"

namespace platform {

class Toolbar : public View {
 public:
  explicit Toolbar(Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "Toolbar"; }
  std::string dumpText() const override;

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c) { tintColor_ = c; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool v) { translucent_ = v; }
  // The platform's bar styles: 0 default, 1 black opaque, 2 black translucent.
  int barStyle() const { return barStyle_; }
  void setBarStyle(int style) { barStyle_ = style; }

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  std::optional<Color> tintColor_;
  bool translucent_ = false;
  int barStyle_ = 0;
};

}  // namespace platform
