// MMKBView: the slideshow of a Mediora slideshow ad. It shows one picture at a time,
// slowly panning across it and zooming in, then lets it fade back and brings in the next
// one; with a single picture it fades that one out and in again between passes.
//
// One pass over a picture is a pair of layer animations of kPanZoomDuration seconds,
// "transform.translation" under the key "kbAnimation" (whose end this view hears) and
// "transform.scale" under "scAnimation", both kept on the picture with their last value
// after they end. The pan runs between two points picked by the random source across the
// picture's overflow beyond this view's size. When the pan ends the picture fades to
// kDimmedOpacity ("FadeOut"); when that ends it leaves and the next picture comes in,
// starts its pass and fades up to full opacity ("FadeIn"). stopAnimation() lets the
// current pass finish: the cycle ends at the next change of picture.
//
// The random source stands for the platform's drand48(): a number in [0, 1). Tests fix
// it so that the pan's values are known.
//
// Ownership: the view owns one image view per picture and shows one of them at a time;
// animation ends and fades that arrive after the view is gone do nothing.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

namespace ads::mediora {

class MMKBView : public platform::View, public platform::AnimationDelegate {
 public:
  using RandomSource = std::function<double()>;

  static constexpr double kPanZoomDuration = 4.0;
  static constexpr double kFadeDuration = 0.75;
  static constexpr float kDimmedOpacity = 0.2f;
  static constexpr double kStartScale = 0.8;
  static constexpr double kEndScale = 3.0;

  explicit MMKBView(platform::Rect frame = {});
  ~MMKBView() override;
  std::string_view className() const override { return "MMKBView"; }

  // Replaces the pictures: one image view each, dimmed. A current index beyond the new
  // set starts over at the first picture; a running slideshow goes on with the new set.
  void setImages(const std::vector<std::shared_ptr<const platform::Image>>& images);
  // Shows the current picture, fades it up and starts its pass. Nothing without pictures.
  void startAnimation();
  // Ends the cycle at the next change of picture.
  void stopAnimation() { stopFlag_ = true; }
  // Starts a pass over `imageView`: its pan and zoom.
  void animateView(platform::View& imageView);

  // The pan's end advances to the next picture and fades the current one out. A pan taken
  // off before its end (replaced by a new pass over the same picture) moves nothing on, so
  // one cycle runs at a time.
  void animationDidStop(const platform::Animation& animation, bool finished) override;
  // The pictures a "FadeOut" goes from and to; either may be gone (with its set) by the
  // time the fade ends.
  struct FadeContext {
    platform::View* oldView = nullptr;
    platform::WeakHandle oldAlive;
    platform::View* newView = nullptr;
    platform::WeakHandle newAlive;
  };
  // The end of "FadeOut": the old picture leaves; unless stopped, the new one comes in
  // (the current picture, when the new one went with a replaced set).
  void transitionDidStop(std::string_view animationID, bool finished, const FadeContext& context);

  const std::vector<std::unique_ptr<platform::ImageView>>& imgViews() const { return imgViews_; }
  int currentImageIndex() const { return currentImageIndex_; }
  bool stopFlag() const { return stopFlag_; }

  // REQUIRES: `source` answers numbers in [0, 1). Null restores drand48().
  void setRandomSource(RandomSource source);

 private:
  void fadeIn(platform::View& imageView);

  std::vector<std::unique_ptr<platform::ImageView>> imgViews_;
  int currentImageIndex_ = 0;
  bool stopFlag_ = false;
  RandomSource random_;
};

}  // namespace ads::mediora
