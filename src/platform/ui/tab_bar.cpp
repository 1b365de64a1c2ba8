#include "platform/ui/tab_bar.h"

namespace platform {

std::string TabBar::dumpText() const {
  std::string out;
  for (const TabBarItem* item : items_) {
    if (!out.empty()) out += " | ";
    out += item == selected_ ? "[" + item->title() + "]" : item->title();
  }
  return out;
}

}  // namespace platform
