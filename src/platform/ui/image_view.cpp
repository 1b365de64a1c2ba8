#include "platform/ui/image_view.h"

namespace platform {

ImageView::ImageView(std::shared_ptr<const Image> image)
    : View(image ? Rect({0, 0}, image->size()) : Rect()), image_(std::move(image)) {}

void ImageView::drawRect(GraphicsContext& context, Rect rect) {
  View::drawRect(context, rect);
  context.drawImage(highlighted_ && highlightedImage_ ? highlightedImage_ : image_, rect);
}

}  // namespace platform
