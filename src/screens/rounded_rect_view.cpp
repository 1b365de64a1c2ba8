#include "screens/rounded_rect_view.h"

namespace screens {

float UIViewRounded::roundedCornerRadius(platform::Size size) {
  float radius = 10;
  if (size.width / 2 < radius) radius = size.width / 2;
  if (size.height / 2 < radius) radius = size.height / 2;
  return radius;
}

void UIViewRounded::drawRect(platform::GraphicsContext& context, platform::Rect) {
  context.fillRect(bounds(), platform::Color::greenColor());
}

}  // namespace screens
