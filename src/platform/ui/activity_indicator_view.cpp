/*
 * Implements the activity indicator: the frame is 37 x 37 for WhiteLarge and 20 x 20 for the other
 * styles, the view starts hidden, and while hidesWhenStopped is set its visibility follows the
 * animating state.
 */
#include "platform/ui/activity_indicator_view.h"

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(style == Style::WhiteLarge ? Rect(0, 0, 37, 37) : Rect(0, 0, 20, 20)), style_(style) {
  setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool v) {
  hidesWhenStopped_ = v;
  // Turning the flag on while stopped hides the view at once; turning it off leaves visibility as
  // it is.
  if (v && !animating_) setHidden(true);
}

}  // namespace platform
