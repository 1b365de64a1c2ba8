/*
 * Builds the two clip outlines and narrows a graphics context to one of them according to the clip
 * type. The rounded rectangle replaces whatever the path held, while the circle is appended.
 */
#include "ads/mediora/mm_clip_context.h"

#include <algorithm>
#include <cmath>

namespace ads::mediora {

void addRoundedRect(platform::Path& path, platform::Rect rect, int radius) {
  const float r = static_cast<float>(radius);
  // Each edge is truncated toward zero: Rect(0.7, 1.2, 100.6, 50.9) gives 0, 1 through 101, 52.
  const float minX = std::trunc(rect.minX()), minY = std::trunc(rect.minY());
  const float maxX = std::trunc(rect.maxX()), maxY = std::trunc(rect.maxY());
  // The path is replaced, so any earlier elements, such as a previous moveTo, are dropped.
  path = platform::Path();
  path.moveTo({minX, minY + r});
  path.addArcToPoint({minX, minY}, {minX + r, minY}, r);
  path.lineTo({maxX - r, minY});
  path.addArcToPoint({maxX, minY}, {maxX, minY + r}, r);
  path.lineTo({maxX, maxY - r});
  path.addArcToPoint({maxX, maxY}, {maxX - r, maxY}, r);
  path.lineTo({minX + r, maxY});
  path.addArcToPoint({minX, maxY}, {minX, maxY - r}, r);
  path.lineTo({minX, minY + r});
  path.close();
}

void addMaxCircle(platform::Path& path, platform::Rect rect) {
  const float width = rect.width(), height = rect.height();
  const float side = std::min(width, height);
  // For 300 by 50 the circle sits in Rect(125, 0, 50, 50). The rectangle's own origin is not
  // added.
  path.addEllipseInRect(width > height ? platform::Rect((width - height) / 2, 0, side, side)
                                       : platform::Rect(0, (height - width) / 2, side, side));
}

void clipContextForClipType(platform::GraphicsContext& context, const platform::View& view,
                            int clipType) {
  platform::Path path;
  // Any type other than 1 or 2 returns before clipToPath, so the context stays as it was.
  if (clipType == kMMClipTypeMaxCircle) addMaxCircle(path, view.bounds());
  else if (clipType == kMMClipTypeRoundedRect) addRoundedRect(path, view.bounds(), 10);
  else return;
  context.clipToPath(path);
}

}  // namespace ads::mediora
