// platform::NavigationBar: the bar at the top of a navigation controller's view. It shows
// the top screen's title and keeps the tint and translucency the app gives it; apps may
// add views of their own to it (a background image found again by its tag).
//
// Owned by its navigation controller's view. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view.h"

namespace platform {

class NavigationBar : public View {
 public:
  // Bar styles, as the platform numbers them.
  enum class Style { Default = 0, Black = 1 };

  explicit NavigationBar(Rect frame = Rect(0, 0, 320, 44)) : View(frame) {}
  std::string_view className() const override { return "NavigationBar"; }
  std::string dumpText() const override { return title_; }

  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c) { tintColor_ = c; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool v) { translucent_ = v; }
  Style barStyle() const { return style_; }
  void setBarStyle(Style s) { style_ = s; }
  // The title shown (the top screen's navigation item title).
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }

 private:
  std::optional<Color> tintColor_;
  bool translucent_ = false;
  Style style_ = Style::Default;
  std::string title_;
};

}  // namespace platform
