/*
 * Places an image in the view's bounds by the content mode and draws it there. imageRect() scales
 * the image's size by a factor chosen by the mode and centres the result. drawRect() uses the
 * highlighted image when the view is highlighted and has one.
 */
#include "platform/ui/image_view.h"

#include <algorithm>

namespace platform {

ImageView::ImageView(std::shared_ptr<const Image> image)
    : View(image ? Rect({0, 0}, image->size()) : Rect()), image_(std::move(image)) {}

Rect ImageView::imageRect() const {
  const Rect box = bounds();
  const Size size = image_ ? image_->size() : Size();
  // With no usable size there is nothing to scale, so the image fills the bounds.
  if (size.width <= 0 || size.height <= 0) return box;
  const float widthRatio = box.width() / size.width;
  const float heightRatio = box.height() / size.height;
  float scale = 1;
  switch (contentMode()) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return box;
    case ContentMode::ScaleAspectFit:
      scale = std::min(widthRatio, heightRatio);
      break;
    case ContentMode::ScaleAspectFill:
      scale = std::max(widthRatio, heightRatio);
      break;
    case ContentMode::Center:
      break;
  }
  // For a 50x50 image in 100x50 bounds the ratios are 2 and 1: aspect fit gives 50x50 at x 25,
  // aspect fill 100x100 at y -25, and centre 50x50 at x 25.
  const Size shown{size.width * scale, size.height * scale};
  return Rect(box.minX() + (box.width() - shown.width) / 2,
              box.minY() + (box.height() - shown.height) / 2, shown.width, shown.height);
}

void ImageView::drawRect(GraphicsContext& context, Rect rect) {
  View::drawRect(context, rect);
  context.drawImage(highlighted_ && highlightedImage_ ? highlightedImage_ : image_, imageRect());
}

}  // namespace platform
