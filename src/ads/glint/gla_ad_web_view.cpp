/*
 * Forwards the first touch of each begin and end event to GLAAdSignals::shared(). A begin sends
 * the touch's point, floored to whole numbers, with its timestamp to gad_ghtbg. An end sends only
 * its timestamp to gad_ghteg.
 */
#include "ads/glint/gla_ad_web_view.h"

#include <cmath>

#include "ads/glint/gla_ad_signals.h"

namespace ads::glint {

void GLAAdWebView::touchesBegan(const std::vector<platform::Touch>& touches,
                                const platform::TouchEvent&) {
  if (touches.empty()) return;
  const platform::Touch& touch = touches.front();
  // std::floor rounds toward negative infinity before the cast, so x = -0.5 gives -1 where a bare
  // cast would give 0.
  GLAAdSignals::shared().gad_ghtbg(static_cast<int>(std::floor(touch.location.x)),
                                   static_cast<int>(std::floor(touch.location.y)), touch.timestamp);
}

void GLAAdWebView::touchesMoved(const std::vector<platform::Touch>&, const platform::TouchEvent&) {}

void GLAAdWebView::touchesEnded(const std::vector<platform::Touch>& touches,
                                const platform::TouchEvent&) {
  if (touches.empty()) return;
  GLAAdSignals::shared().gad_ghteg(touches.front().timestamp);
}

// A cancelled touch sends no end signal.
void GLAAdWebView::touchesCancelled(const std::vector<platform::Touch>&,
                                    const platform::TouchEvent&) {}

}  // namespace ads::glint
