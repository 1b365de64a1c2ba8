// platform::ImageView: a view that shows an image (and another while highlighted), placed
// in its bounds by the view's content mode: stretched (scale to fill, the default), whole
// and centred with its aspect kept (aspect fit), covering the bounds with its aspect kept
// (aspect fill) or centred at its own size (center and the rest).
//
// Ownership: images are shared. Thread safety: main thread only.
#pragma once

#include <memory>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform {

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {}) : View(frame) {}
  // A view of the image's size at the origin (an empty frame for a null image).
  explicit ImageView(std::shared_ptr<const Image> image);
  std::string_view className() const override { return "ImageView"; }
  std::string dumpText() const override { return image_ ? image_->name() : std::string(); }

  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
  }
  const std::shared_ptr<const Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<const Image> i) { highlightedImage_ = std::move(i); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool v) { highlighted_ = v; }

  // Where the image is drawn inside the bounds under the content mode; the bounds when
  // there is no image or it has no size.
  [[nodiscard]] Rect imageRect() const;

 protected:
  void drawRect(GraphicsContext& context, Rect rect) override;

 private:
  std::shared_ptr<const Image> image_;
  std::shared_ptr<const Image> highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace platform
