// platform::Control: the base of views that send actions (buttons, segmented controls).
//
// Actions are std::function targets registered per control event; a tap is simulated by
// sendActionsForControlEvents(). Targets are called in the order they were added.
//
// Ownership: the control owns its action functions; a target that captures an object
// must be removed (removeAllTargets) before that object goes, or live as long as the
// control. Thread safety: main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

// Control events, as the platform numbers them.
enum ControlEvent : unsigned {
  kControlEventTouchDown = 1u << 0,
  kControlEventTouchUpInside = 1u << 6,
  kControlEventValueChanged = 1u << 12,
};

// Control states, as the platform numbers them.
enum ControlState : unsigned {
  kControlStateNormal = 0,
  kControlStateHighlighted = 1u << 0,
  kControlStateDisabled = 1u << 1,
  kControlStateSelected = 1u << 2,
};

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;

  explicit Control(Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "Control"; }

  void addTarget(Action action, unsigned events);
  void removeAllTargets() { targets_.clear(); }
  // Runs the actions registered for any of `events`; nothing when the control is disabled.
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  bool isSelected() const { return selected_; }
  void setSelected(bool v) { selected_ = v; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool v) { highlighted_ = v; }
  unsigned state() const;

 private:
  struct Target {
    Action action;
    unsigned events;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace platform
