/*
 * Paints the shine over the view's whole bounds on every draw, using the colour, alpha and end
 * point fixed at construction. The static drawGradient does the actual painting, so callers can
 * also draw the same shine into any context at any size.
 */
#include "ads/adloom/adloom_gradient_view.h"

namespace ads::adloom {

AdLoomGradientView::AdLoomGradientView(platform::Rect frame, platform::Color baseColor,
                                       float initialAlpha, float endPointY)
    : View(frame),
      baseGradientColor_(baseColor),
      initialAlpha_(initialAlpha),
      endPointY_(endPointY) {
  setOpaque(true);
}

void AdLoomGradientView::drawGradient(platform::GraphicsContext& context, platform::Size size,
                                      platform::Color baseColor, float initialAlpha,
                                      float endPointY) {
  // Solid white goes down first, so the translucent top of the gradient blends over white rather
  // than over whatever was drawn before.
  context.fillRect({{}, size}, platform::Color::whiteColor());
  platform::Color top = baseColor;
  top.alpha = initialAlpha;
  // The ramp ends at height times endPointY, for example at y = 40 for height 100 and endPointY
  // 0.4. kGradientDrawsAfterEndLocation keeps painting the base colour from there to the bottom.
  context.drawLinearGradient({{top, baseColor}, {0.0f, 1.0f}}, {size.width / 2, 0},
                             {size.width / 2, size.height * endPointY},
                             platform::kGradientDrawsAfterEndLocation);
}

void AdLoomGradientView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  (void)rect;
  // The dirty rect is ignored, so each draw repaints the full bounds.
  drawGradient(context, bounds().size, baseGradientColor_, initialAlpha_, endPointY_);
}

}  // namespace ads::adloom
