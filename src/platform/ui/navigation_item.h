// platform::NavigationItem: what a screen shows on the navigation bar while it is on top:
// a title or a title view, and bar button items on the left and right.
//
// Ownership: each view controller owns its item; bar button items are shared; the title
// view is owned by the item. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/view.h"

namespace platform {

class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false) {
    (void)animated;
    left_ = std::move(item);
  }
  const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false) {
    (void)animated;
    right_ = std::move(item);
  }
  const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) { back_ = std::move(item); }
  View* titleView() const { return titleView_.get(); }
  void setTitleView(std::unique_ptr<View> view) { titleView_ = std::move(view); }
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool v) { hidesBackButton_ = v; }

 private:
  std::string title_;
  std::shared_ptr<BarButtonItem> left_;
  std::shared_ptr<BarButtonItem> right_;
  std::shared_ptr<BarButtonItem> back_;
  std::unique_ptr<View> titleView_;
  bool hidesBackButton_ = false;
};

}  // namespace platform
