#include "screens/rounded_rect_view.h"

namespace screens {

float UIViewRounded::roundedCornerRadius(platform::Size size) {
  float radius = 10;
  if (size.width / 2 < radius) radius = size.width / 2;
  if (size.height / 2 < radius) radius = size.height / 2;
  return radius;
}

void UIViewRounded::drawRect(platform::GraphicsContext& context, platform::Rect) {
  const platform::Rect r = bounds();
  const float radius = roundedCornerRadius(r.size);
  const float minX = r.origin.x, midX = minX + r.size.width / 2, maxX = minX + r.size.width;
  const float minY = r.origin.y, midY = minY + r.size.height / 2, maxY = minY + r.size.height;
  // From the left middle, clockwise through the four corners and back.
  platform::Path path;
  path.moveTo({minX, midY});
  path.addArcToPoint({minX, minY}, {midX, minY}, radius);
  path.addArcToPoint({maxX, minY}, {maxX, midY}, radius);
  path.addArcToPoint({maxX, maxY}, {midX, maxY}, radius);
  path.addArcToPoint({minX, maxY}, {minX, midY}, radius);
  path.close();
  context.fillStrokePath(path, platform::Color::greenColor(), platform::Color::clearColor(), 1);
}

}  // namespace screens
