/*
 * Draws the shine bar in three steps: a fill in the base colour, a white gradient over the top
 * half, and 1-point edge lines. The left and right lines depend on where the frame sits in its
 * superview. The constructor makes the view non-opaque with a clear background and sets its
 * content mode to Redraw. drawRect always passes black at 40%.
 */
#include "ads/adloom/adloom_shine_view.h"

namespace ads::adloom {

AdLoomShineView::AdLoomShineView(platform::Rect frame) : platform::View(frame) {
  setOpaque(false);
  setBackgroundColor(platform::Color::clearColor());
  setContentMode(platform::ContentMode::Redraw);
}

void AdLoomShineView::drawRect(platform::GraphicsContext& context, platform::Rect /*rect*/) {
  drawTranslucentShineBackgroundWithBaseColor(context, platform::Color::fromWhite(0, 0.4f));
}

void AdLoomShineView::drawTranslucentShineBackgroundWithBaseColor(
    platform::GraphicsContext& context, platform::Color color) const {
  const float w = bounds().width();
  const float h = bounds().height();
  context.fillRect({0, 0, w, h}, color);
  context.drawLinearGradient(
      {{platform::Color::fromWhite(1, 0.4f), platform::Color::fromWhite(1, 0.16f)}, {0.0f, 1.0f}},
      {w / 2, 0}, {w / 2, h / 2}, platform::kGradientDrawsBeforeStartLocation);

  // Lines on the pixel centres of the edges.
  context.setShouldAntialias(true);
  const platform::Color light = platform::Color::fromWhite(1, 0.5f);
  context.strokeLine({0, 0.5f}, {w, 0.5f}, 1, light);
  context.strokeLine({0, h - 0.5f}, {w, h - 0.5f}, 1, light);
  // A frame at x 64 gets the left line, but one at x 0 does not. The right line needs a superview,
  // so a view with none draws no right line.
  if (frame().minX() > 0) context.strokeLine({0.5f, 0}, {0.5f, h}, 1, light);
  if (superview() && frame().maxX() < superview()->bounds().width())
    context.strokeLine({w - 0.5f, 0}, {w - 0.5f, h}, 1, platform::Color::fromWhite(0, 0.5f));
}

}  // namespace ads::adloom
