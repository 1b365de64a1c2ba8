// The shapes Mediora ads are clipped to, by clip type: 0 none, 1 the largest circle that
// fits, 2 a rectangle with corners of radius 10. Banners, clipped images and the promo
// slider draw inside them.
//
// addRoundedRect and addMaxCircle build the outlines (the platform's
// CGContextAddRoundedRect and CGContextAddMaxCircle); clipContextForClipType narrows a
// context to a view's shape (clipContextForClipType:).
// Thread safety: the caller's context and view, on the main thread.
#pragma once

#include "platform/ui/graphics_context.h"
#include "platform/ui/view.h"

namespace ads::mediora {

enum MMClipType : int { kMMClipTypeNone = 0, kMMClipTypeMaxCircle = 1, kMMClipTypeRoundedRect = 2 };

// Starts `path` afresh with the outline of `rect` (coordinates cut to whole numbers) with
// corners of `radius`.
void addRoundedRect(platform::Path& path, platform::Rect rect, int radius);
// Adds the circle inscribed in the square of the rectangle's smaller side, centred along
// its longer side. The square is placed from (0, 0): callers pass bounds.
void addMaxCircle(platform::Path& path, platform::Rect rect);
// Clips `context` to the circle (1) or the rounded rectangle (2) of the view's bounds;
// any other type leaves the context as it is.
void clipContextForClipType(platform::GraphicsContext& context, const platform::View& view,
                            int clipType);

}  // namespace ads::mediora
