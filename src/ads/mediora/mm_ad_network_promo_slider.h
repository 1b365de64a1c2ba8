// MMAdNetworkPromoSlider: an overlay naming the ad network ("Ads by Mediora") that slides
// into a banner or an interstitial before a click-through opens or an interstitial
// closes. Its delegate hears promoDidDisplay when the slider is done, and the caller
// goes on from there.
//
// The slider is switched off (promoSliderEnabled() is false): addToView() adds nothing
// and displayPromoAnimated() tells the delegate at once, so a click-through or a close
// goes ahead without the overlay.
//
// Ownership: the ad view owns its slider; the slider is shown in a host view that does
// not own it. The delegate is not owned; its owner clears it before it goes. The
// slider's pending calls die with it.
// Thread safety: main thread only.
#pragma once

#include <optional>

#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/button.h"
#include "platform/ui/view.h"

namespace ads::mediora {

class MMAdNetworkPromoSlider;

class MMAdNetworkPromoSliderDelegate {
 public:
  virtual ~MMAdNetworkPromoSliderDelegate() = default;
  virtual void promoDidDisplay(MMAdNetworkPromoSlider& slider) { (void)slider; }
};

class MMAdNetworkPromoSlider : public platform::View {
 public:
  static bool promoSliderEnabled();
  // Tests only: switches the slider on (true) or back to its default.
  static void setPromoSliderEnabledForTesting(bool enabled);

  // No user info, clip type 0, a clear, non-opaque view, the overlay picture's button at
  // (0, 0) in its natural size.
  explicit MMAdNetworkPromoSlider(platform::Rect frame);
  std::string_view className() const override { return "MMAdNetworkPromoSlider"; }

  platform::Button* promoSlideButton() const { return promoSlideButton_; }
  int clipType() const { return clipType_; }
  void setClipType(int clipType) { clipType_ = clipType; }
  double scrollDuration() const { return scrollDuration_; }
  void setScrollDuration(double seconds) { scrollDuration_ = seconds; }
  double removeIdleDuration() const { return removeIdleDuration_; }
  void setRemoveIdleDuration(double seconds) { removeIdleDuration_ = seconds; }
  MMAdNetworkPromoSliderDelegate* delegate() const { return delegate_; }
  void setDelegate(MMAdNetworkPromoSliderDelegate* delegate) { delegate_ = delegate; }
  const std::optional<platform::Dictionary>& userInfo() const { return userInfo_; }
  void setUserInfo(std::optional<platform::Dictionary> userInfo) { userInfo_ = std::move(userInfo); }

  // Covers `host` (its size, at 0, 0), clipped, with the button out of sight, in front.
  void addToView(platform::View& host, int clipType);
  // Slides the button in; when it is in and the idle time is above 0 it slides out again
  // after that time.
  void displayPromoAnimated(bool animated);
  // Slides the button out; animated, the end of the slide takes the slider off its host
  // and tells the delegate.
  void hidePromoAnimated(bool animated);
  void hidePromoAnimated() { hidePromoAnimated(true); }

 protected:
  // Draws inside the slider's clip shape.
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  void tellDelegate();

  platform::Button* promoSlideButton_ = nullptr;
  int clipType_ = 0;
  double scrollDuration_ = 0.2;
  double removeIdleDuration_ = 0.5;
  MMAdNetworkPromoSliderDelegate* delegate_ = nullptr;
  std::optional<platform::Dictionary> userInfo_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
