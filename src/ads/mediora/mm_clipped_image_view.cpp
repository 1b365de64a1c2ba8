/*
 * Shows an image clipped to its clip type's shape and sends its action on single taps. drawRect
 * clips the context before drawing, and setClipType asks for a redraw so that a new shape takes
 * effect. clipPointInside tests points against the shape, and touchesEnded delivers the action
 * while watching whether the view is still alive.
 */
#include "ads/mediora/mm_clipped_image_view.h"

#include <algorithm>
#include <cmath>

#include "ads/mediora/mm_clip_context.h"

namespace ads::mediora {

// Being non-opaque lets the area outside the clip show through, and Redraw repaints the clip when
// the view is resized.
MMClippedImageView::MMClippedImageView(platform::Rect frame) : platform::ImageView(frame) {
  setOpaque(false);
  setContentMode(platform::ContentMode::Redraw);
}

MMClippedImageView::MMClippedImageView(std::shared_ptr<const platform::Image> image)
    : MMClippedImageView(platform::Rect(0, 0, 10, 10)) {
  setImage(std::move(image));
}

void MMClippedImageView::setClipType(int clipType) {
  clipType_ = clipType;
  setNeedsDisplay();
}

bool MMClippedImageView::clipPointInside(platform::Point point) const {
  const bool shaped = clipType_ == kMMClipTypeMaxCircle || clipType_ == kMMClipTypeRoundedRect;
  // The origin counts as outside for both shaped types, even though (0, 0) lies on the rounded
  // rectangle's bounds.
  if (shaped && point == platform::Point{0, 0}) return false;
  if (clipType_ == kMMClipTypeMaxCircle) {
    const platform::Rect box = bounds();
    const float dx = point.x - (box.minX() + box.width() / 2);
    const float dy = point.y - (box.minY() + box.height() / 2);
    // For 300 by 50 the centre is (150, 25) and the radius is 25. (160, 40) lies about 18 away and
    // is inside; (150, 0) lies exactly 25 away and is not inside, because the test is strict.
    return std::hypot(dx, dy) < std::min(box.width(), box.height()) / 2;
  }
  return pointInside(point);
}

void MMClippedImageView::touchesEnded(const std::vector<platform::Touch>& touches,
                                      const platform::TouchEvent&) {
  if (!action_) return;
  const platform::WeakHandle alive = weakHandle();
  for (const platform::Touch& touch : touches) {
    // A tap count of 0 also sends the action; only counts of 2 or more are skipped.
    if (touch.tapCount >= 2 || !bounds().contains(touch.locationInView(this))) continue;
    // The action may close the ad, and this view with it.
    const Action action = action_;
    action(*this);
    // If the action destroyed the view, the remaining touches are dropped without touching the
    // view again.
    if (!alive.isAlive()) return;
  }
}

void MMClippedImageView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  // Clipping comes first, so the image is drawn only inside the shape.
  clipContextForClipType(context, *this, clipType_);
  context.drawImage(image(), rect);
}

}  // namespace ads::mediora
