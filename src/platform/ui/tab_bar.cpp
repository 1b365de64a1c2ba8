/*
 * Gives system tab items their titles, and handles TabBar taps and dumps.
 */
#include "platform/ui/tab_bar.h"

#include <array>
#include <string_view>

namespace platform {

TabBarItem::TabBarItem(SystemItem item, int tag) : systemItem_(item), tag_(tag) {
  // Indexed by the SystemItem's underlying value; None is skipped explicitly, and values past the
  // table leave the title unset.
  static constexpr std::array<std::string_view, 12> kTitles = {
      "More",    "Favorites", "Featured", "Top Rated", "Recents",     "Contacts",
      "History", "Bookmarks", "Search",   "Downloads", "Most Recent", "Most Viewed"};
  const auto index = static_cast<std::size_t>(item);
  if (item != SystemItem::None && index < kTitles.size()) title_ = kTitles[index];
}

bool TabBar::tapItem(std::size_t index) {
  if (index >= items_.size()) return false;
  // A tap on the item already selected still tells the delegate.
  selected_ = items_[index];
  if (delegate_) delegate_->didSelectItem(*this, *selected_);
  return true;
}

std::string TabBar::dumpText() const {
  std::string out;
  for (const TabBarItem* item : items_) {
    if (!out.empty()) out += " | ";
    // Compared by pointer, so only the very item set as selected gets brackets.
    out += item == selected_ ? "[" + item->title() + "]" : item->title();
  }
  return out;
}

}  // namespace platform
