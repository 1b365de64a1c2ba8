// platform::TabBar: the bar of tab items at the bottom of a tab bar controller's view.
// It shows the items its controller gives it and which one is selected.
//
// Owned by the tab bar controller's view; the items belong to the view controllers.
// Thread safety: main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/tab_bar_item.h"
#include "platform/ui/view.h"

namespace platform {

class TabBar : public View {
 public:
  explicit TabBar(Rect frame = Rect(0, 411, 320, 49)) : View(frame) {}
  std::string_view className() const override { return "TabBar"; }
  // The item titles, "|"-separated, the selected one in brackets.
  std::string dumpText() const override;

  const std::vector<const TabBarItem*>& items() const { return items_; }
  void setItems(std::vector<const TabBarItem*> items) { items_ = std::move(items); }
  const TabBarItem* selectedItem() const { return selected_; }
  void setSelectedItem(const TabBarItem* item) { selected_ = item; }

 private:
  std::vector<const TabBarItem*> items_;
  const TabBarItem* selected_ = nullptr;
};

}  // namespace platform
