/*
 * Draws a "TEST AD" watermark. The constructor renders the turned text once into a tile image, and
 * drawRect repeats that image over the bounds. The view is transparent, passes touches through and
 * resizes with its parent.
 */
#include "ads/glint/gla_watermark_view.h"

#include <string>

namespace ads::glint {

namespace {

// The transform is applied before the text is drawn, so the words are turned and shifted inside
// the tile; every draw reuses the one image.
std::shared_ptr<const platform::Image> drawTile() {
  platform::GraphicsContext context(GLAWatermarkView::kTileSize);
  context.concatCTM(GLAWatermarkView::tileTransform());
  context.drawText(std::string(GLAWatermarkView::kText),
                   platform::Rect({0, 0}, GLAWatermarkView::kTileSize),
                   GLAWatermarkView::tileFont(), platform::Color::fromWhite(0.5f, 0.7f));
  return context.makeImage("GLAWatermarkTile");
}

}  // namespace

GLAWatermarkView::GLAWatermarkView(platform::Rect frame) : View(frame), tile_(drawTile()) {
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
  setOpaque(false);
  setUserInteractionEnabled(false);
}

platform::AffineTransform GLAWatermarkView::tileTransform() {
  return platform::AffineTransform::rotation(kTurnRadians)
      .concat(platform::AffineTransform::translation(kShiftRight, 0));
}

// The pattern background: whole tiles from the bounds' origin, as a pattern colour fills.
void GLAWatermarkView::drawRect(platform::GraphicsContext& context, platform::Rect /*rect*/) {
  const platform::Rect area = bounds();
  // A row or column is started whenever its origin is still inside the bounds, so the last ones
  // may extend past the edges and be cut.
  for (float y = area.minY(); y < area.maxY(); y += kTileSize.height) {
    for (float x = area.minX(); x < area.maxX(); x += kTileSize.width) {
      context.drawImage(tile_, platform::Rect({x, y}, kTileSize));
    }
  }
}

}  // namespace ads::glint
