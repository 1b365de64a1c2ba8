/*
 * Draws the view as a green rounded rectangle filling its bounds, with a clear 1-point stroke,
 * using a corner radius of 10 clamped to the view's size.
 */
#include "screens/rounded_rect_view.h"

namespace screens {

float UIViewRounded::roundedCornerRadius(platform::Size size) {
  float radius = 10;
  // Example: a 12 by 40 view gets a radius of 6 from the width; a 100 by 8 view gets 4 from the
  // height.
  if (size.width / 2 < radius) radius = size.width / 2;
  if (size.height / 2 < radius) radius = size.height / 2;
  return radius;
}

void UIViewRounded::drawRect(platform::GraphicsContext& context, platform::Rect) {
  const platform::Rect r = bounds();
  const platform::Path path = platform::Path::roundedRect(r, roundedCornerRadius(r.size));
  context.fillStrokePath(path, platform::Color::greenColor(), platform::Color::clearColor(), 1);
}

}  // namespace screens
