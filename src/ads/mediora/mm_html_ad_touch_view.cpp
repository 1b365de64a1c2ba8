/*
 * Forwards each touch phase from this overlay to a target view that it holds only weakly. The one
 * thing it drops is a touchesBegan whose event holds a single finger and whose first touch has a
 * tap count other than one. Moves, ends and cancels always pass on while the target lives, so the
 * target can hear the later phases of a tap whose start it never saw.
 */
#include "ads/mediora/mm_html_ad_touch_view.h"

namespace ads::mediora {

void MMHTMLAdTouchView::setTargetForTouches(platform::View* target) {
  target_ = target;
  // targetForTouches checks this handle. Resetting it when the target is null stops an earlier
  // target's handle from still reporting it alive.
  targetHandle_ = target ? target->weakHandle() : platform::WeakHandle();
}

void MMHTMLAdTouchView::touchesBegan(const std::vector<platform::Touch>& touches,
                                     const platform::TouchEvent& event) {
  // Fingers are counted across the whole event, not just the touches that changed. So a tap count
  // of 2, or of 0, is dropped only when no other finger is down. With a second finger on the
  // glass, the same touch reaches the target.
  const bool aloneAsALaterTap =
      event.touches.size() == 1 && !touches.empty() && touches.front().tapCount != 1;
  if (aloneAsALaterTap) return;
  if (platform::View* target = targetForTouches()) target->touchesBegan(touches, event);
}

void MMHTMLAdTouchView::touchesMoved(const std::vector<platform::Touch>& touches,
                                     const platform::TouchEvent& event) {
  if (platform::View* target = targetForTouches()) target->touchesMoved(touches, event);
}

void MMHTMLAdTouchView::touchesEnded(const std::vector<platform::Touch>& touches,
                                     const platform::TouchEvent& event) {
  if (platform::View* target = targetForTouches()) target->touchesEnded(touches, event);
}

void MMHTMLAdTouchView::touchesCancelled(const std::vector<platform::Touch>& touches,
                                         const platform::TouchEvent& event) {
  if (platform::View* target = targetForTouches()) target->touchesCancelled(touches, event);
}

}  // namespace ads::mediora
