/*
 * Moves the drawer vertically, always clamped between its two limits, and passes each real
 * movement on to the web view's height so the page and drawer stay matched. Touch input is reduced
 * to one point per phase in the parent's coordinates; a touch without movement toggles between the
 * limits.
 */
#include "ads/tally/tally_ad_list_view.h"

#include <algorithm>

namespace ads::tally {

void TallyAdListView::dragByYDisplacement(float dy) {
  platform::Rect f = frame();
  // The bounds are ordered with min and max, so the clamp works whichever limit is numerically
  // larger. Example: drawer at 376, limits 211 and 451, dy -100 gives 276; dy -1000 stops at 211.
  const float y =
      std::clamp(f.minY() + dy, float(std::min(upperLocationLimit_, lowerLocationLimit_)),
                 float(std::max(upperLocationLimit_, lowerLocationLimit_)));
  // Only the distance after clamping reaches the web view, so a drag stopped at a limit does not
  // keep resizing the page.
  const float moved = y - f.minY();
  f.origin.y = y;
  setFrame(f);
  updateWebViewFrame(moved);
}

void TallyAdListView::dragToYPosition(float y) {
  dragByYDisplacement(y - frame().minY());
}

void TallyAdListView::updateWebViewFrame(float dy) {
  if (!webView_) return;
  platform::Rect f = webView_->frame();
  // The height never goes below zero.
  f.size.height = std::max(0.0f, f.size.height + dy);
  webView_->setFrame(f);
}

void TallyAdListView::touchesBegan(platform::Point location) {
  lastLocation_ = location;
  dragInProgress_ = false;
}

void TallyAdListView::touchesMoved(platform::Point location) {
  // Any movement marks the touch as a drag, which stops touchesEnded from toggling.
  dragInProgress_ = true;
  dragByYDisplacement(location.y - lastLocation_.y);
  lastLocation_ = location;
}

void TallyAdListView::touchesEnded() {
  if (!dragInProgress_) {
    // The frame is compared as an int against the integer limit. A drawer at 211 with upper limit
    // 211 closes to the lower limit; anywhere else, including mid-drag positions, it opens to the
    // upper one.
    if (int(frame().minY()) == upperLocationLimit_)
      dragToYPosition(float(lowerLocationLimit_));
    else
      dragToYPosition(float(upperLocationLimit_));
  }
  dragInProgress_ = false;
}

void TallyAdListView::touchesBegan(const std::vector<platform::Touch>& touches,
                                   const platform::TouchEvent&) {
  // Locations are taken in the superview because the drawer itself moves while dragged; its own
  // coordinates would shift under the finger.
  if (!touches.empty()) touchesBegan(touches.front().locationInView(superview()));
}

void TallyAdListView::touchesMoved(const std::vector<platform::Touch>& touches,
                                   const platform::TouchEvent&) {
  if (!touches.empty()) touchesMoved(touches.front().locationInView(superview()));
}

void TallyAdListView::touchesEnded(const std::vector<platform::Touch>& touches,
                                   const platform::TouchEvent&) {
  if (!touches.empty()) touchesEnded();
}

}  // namespace ads::tally
