#include "platform/ui/bar_button_item.h"

namespace platform {

bool BarButtonItem::tap() {
  if (!enabled_ || !action_) return false;
  // Copy: the action may replace itself.
  auto action = action_;
  action(*this);
  return true;
}

}  // namespace platform
