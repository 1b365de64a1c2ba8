// platform::TabBar: the bar of tab items at the bottom of a tab bar controller's view, or
// standing alone in a screen. It shows the items it is given and which one is selected;
// a user's tap on an item (tapItem) selects it and tells the delegate.
//
// Owned by the view it is in; the items and the delegate belong to whoever set them and
// must outlive their use here (the owner clears them first).
// Thread safety: main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/tab_bar_item.h"
#include "platform/ui/view.h"

namespace platform {

class TabBar;

class TabBarDelegate {
 public:
  virtual ~TabBarDelegate() = default;
  // tabBar:didSelectItem: -- the user selected `item`.
  virtual void didSelectItem(TabBar& tabBar, const TabBarItem& item) = 0;
};

class TabBar : public View {
 public:
  explicit TabBar(Rect frame = Rect(0, 411, 320, 49)) : View(frame) {}
  std::string_view className() const override { return "TabBar"; }
  // The item titles, "|"-separated, the selected one in brackets.
  std::string dumpText() const override;

  const std::vector<const TabBarItem*>& items() const { return items_; }
  void setItems(std::vector<const TabBarItem*> items) { items_ = std::move(items); }
  // setItems:animated: (whether the change was animated is recorded).
  void setItems(std::vector<const TabBarItem*> items, bool animated) {
    items_ = std::move(items);
    itemsAnimated_ = animated;
  }
  bool itemsAnimated() const { return itemsAnimated_; }
  const TabBarItem* selectedItem() const { return selected_; }
  void setSelectedItem(const TabBarItem* item) { selected_ = item; }

  TabBarDelegate* delegate() const { return delegate_; }
  void setDelegate(TabBarDelegate* delegate) { delegate_ = delegate; }
  // A user's tap on the item at `index`: selects it and tells the delegate. False (and
  // nothing happens) when there is no such item.
  bool tapItem(std::size_t index);

 private:
  std::vector<const TabBarItem*> items_;
  const TabBarItem* selected_ = nullptr;
  TabBarDelegate* delegate_ = nullptr;
  bool itemsAnimated_ = false;
};

}  // namespace platform
