#include "platform/ui/toolbar.h"

namespace platform {

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated) {
  (void)animated;
  items_ = std::move(items);
}

std::string Toolbar::dumpText() const {
  // The item titles, "|"-separated; image items by their image name.
  std::string out;
  for (const auto& item : items_) {
    if (!item) continue;
    if (!out.empty()) out += " | ";
    out += !item->title().empty() ? item->title() : item->image() ? item->image()->name() : "*";
  }
  return out;
}

}  // namespace platform
