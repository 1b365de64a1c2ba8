/*
 * Keeps the targets in a list and runs those whose event mask shares a bit with the events sent;
 * state() assembles the current state bits from three flags.
 */
#include "platform/ui/control.h"

namespace platform {

void Control::addTarget(Action action, unsigned events) {
  if (action) targets_.push_back({std::move(action), events});
}

void Control::sendActionsForControlEvents(unsigned events) {
  if (!enabled_) return;
  // Copy: an action may add or remove targets.
  auto targets = targets_;
  for (auto& t : targets)
    if (t.events & events) t.action(*this);
}

// Highlighted and selected together give 5.
unsigned Control::state() const {
  unsigned s = kControlStateNormal;
  if (highlighted_) s |= kControlStateHighlighted;
  if (!enabled_) s |= kControlStateDisabled;
  if (selected_) s |= kControlStateSelected;
  return s;
}

}  // namespace platform
