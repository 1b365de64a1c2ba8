// platform::Touch and platform::TouchEvent: fingers on the screen, as the window hands
// them to views.
//
// A touch event lists every finger of the gesture; a finger is known by its place in
// that list, from the event where it begins to the one where it ends or is cancelled.
// The window (Window::sendEvent) fills in each touch's view: the view hit-tested where
// the finger went down, kept for the rest of that finger's sequence wherever it moves.
//
// Plain values. `view` is not owned; it is valid while the event is being delivered.
// Thread safety: main thread only.
#pragma once

#include <vector>

#include "platform/ui/ui_geometry.h"

namespace platform {

class View;

struct Touch {
  enum class Phase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };
  Phase phase = Phase::Began;
  Point location;  // in the window
  int tapCount = 1;
  double timestamp = 0;  // seconds
  // The view the touch belongs to. Left null, the window fills it in; a synthetic event
  // may name it, and the window then delivers it there.
  View* view = nullptr;

  // The location in `view`'s coordinates; null gives the location in the window.
  [[nodiscard]] Point locationInView(const View* view) const;
};

struct TouchEvent {
  std::vector<Touch> touches;
};

}  // namespace platform
