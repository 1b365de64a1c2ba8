// MMClippedImageView: an image drawn inside its clip shape (mm_clip_context.h) that sends
// its action when tapped once inside its bounds. Image ads show their picture in one.
//
// Ownership: the action (the target and its selector) is owned by the view; whoever sets
// it makes sure what it reaches outlives the view (the image ad's controller owns its
// image view).
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/image_view.h"

namespace ads::mediora {

class MMClippedImageView : public platform::ImageView {
 public:
  using Action = std::function<void(MMClippedImageView&)>;

  // initWithFrame: not opaque, redrawn when resized.
  explicit MMClippedImageView(platform::Rect frame);
  // initWithImage: a 10 by 10 view with the image and no clipping.
  explicit MMClippedImageView(std::shared_ptr<const platform::Image> image);
  std::string_view className() const override { return "MMClippedImageView"; }

  int clipType() const { return clipType_; }
  void setClipType(int clipType);
  // The target and action; an empty one sends nothing.
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }

  // Whether `point` (the view's coordinates) lies inside the clip shape: never the
  // origin for a circle or a rounded rectangle; within half the smaller side of the
  // centre for a circle; the bounds otherwise.
  bool clipPointInside(platform::Point point) const;

  // Each touch of tap count below 2 that ends inside the bounds sends the action.
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  int clipType_ = 0;
  Action action_;
};

}  // namespace ads::mediora
