// MMImageAdViewController: shows an image ad, the ad's picture in a clipped image view
// (the ad's clip type) that is the controller's view. The picture is the ad's main file
// when it has one, else the image stored with the ad; a tap on it clicks through when the
// ad has a click-through URL. The ad counts as rendered 0.01 s after each refresh.
//
// Ownership: owned by the ad view like every ad controller; it owns its image view.
// Thread safety: main thread only.
#pragma once

#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mm_clipped_image_view.h"

namespace ads::mediora {

class MMImageAdViewController : public MedioraAdViewController {
 public:
  MMImageAdViewController() = default;
  explicit MMImageAdViewController(const std::optional<platform::Dictionary>& resourceDict)
      : MedioraAdViewController(resourceDict) {}
  ~MMImageAdViewController() override;
  std::string_view className() const override { return "MMImageAdViewController"; }

  MMClippedImageView* imageView() const { return imageView_; }
  void loadView() override;
  // The clip type and the picture again, then rendered after 0.01 s.
  void refresh();
  // Whether `point` (the image view's coordinates) lies inside the ad's clip shape.
  bool pointInside(platform::Point point) const;

 private:
  MMClippedImageView* imageView_ = nullptr;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
