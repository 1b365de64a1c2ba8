// AdLoomDelegateWrapper: the AdLoom client's only road to the app's delegate.
//
// It asks the app's AdLoomDelegate each question in its newest form, falls back on the
// older forms (logging a line that names the newer one) and answers the client's defaults
// where the delegate answers nothing: an empty publisher id, no view controller, the
// client's colours. A wrapper without a delegate answers as a delegate that implements
// nothing.
//
// Ownership: the ad view's controller (or the interstitial) holds the wrapper through a
// std::shared_ptr; ads, openers and pages keep a std::weak_ptr and, once the wrapper is
// gone, ask orEmpty()'s stand-in, which answers as a delegate that implements nothing.
// The app's delegate and the ad view are not owned: their owner clears them
// (setDelegate(nullptr)) before they go.
//
// Thread safety: main thread only (every AdLoom result reaches the main loop first).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_delegate.h"
#include "platform/base/value.h"
#include "platform/ui/color.h"

namespace ads::adloom {

class AdLoomFlexAd;

class AdLoomDelegateWrapper {
 public:
  // initWithPublisherDelegate:forAd:
  AdLoomDelegateWrapper(AdLoomDelegate* delegate, AdLoomView* adView);
  AdLoomDelegateWrapper(const AdLoomDelegateWrapper&) = delete;
  AdLoomDelegateWrapper& operator=(const AdLoomDelegateWrapper&) = delete;

  // The wrapper behind `wrapper`, or a stand-in without a delegate once it is gone.
  [[nodiscard]] static std::shared_ptr<AdLoomDelegateWrapper> orEmpty(
      const std::weak_ptr<AdLoomDelegateWrapper>& wrapper);

  AdLoomDelegate* delegate() const { return delegate_; }
  void setDelegate(AdLoomDelegate* delegate) { delegate_ = delegate; }
  AdLoomView* adView() const { return adView_; }
  void setAdView(AdLoomView* adView) { adView_ = adView; }
  // The displayed ad's flex ad, through the ad view's controller; null without one.
  AdLoomFlexAd* flexAd() const;

  // ---- Result notices (the delegate's one-argument forms, with the ad view)
  void didReceiveAd();
  void didFailToReceiveAd();
  void didReceiveRefreshedAd();
  void didFailToReceiveRefreshedAd();

  // ---- Modal notices: the displayed flex ad's views first; then the delegate's ...FromAd
  // form, else the older form with a deprecation line
  void willPresentFullScreenModal();
  void didPresentFullScreenModal();
  void willDismissFullScreenModal();
  void didDismissFullScreenModal();
  void applicationWillTerminate();

  // ---- Questions
  // publisherIdForAd, else the older publisherId (logged), else "" (logged).
  [[nodiscard]] std::string publisherId();
  // Null on a system older than 3.0; else currentViewControllerForAd, else the older
  // currentViewController (logged), else null (logged).
  [[nodiscard]] platform::ViewController* currentViewController();
  [[nodiscard]] platform::Color adBackgroundColor();
  [[nodiscard]] platform::Color primaryTextColor();
  [[nodiscard]] platform::Color secondaryTextColor();
  [[nodiscard]] std::optional<std::string> testAdAction();
  [[nodiscard]] std::optional<std::string> searchString();
  [[nodiscard]] std::optional<std::string> keywords();
  [[nodiscard]] std::optional<std::string> gender();
  [[nodiscard]] std::optional<std::string> areaCode();
  [[nodiscard]] std::optional<std::string> postalCode();
  [[nodiscard]] std::optional<std::vector<std::string>> testDevices();
  // The date of birth as "yyyyMMdd" in the device's time zone.
  [[nodiscard]] std::optional<std::string> dateOfBirthString();
  // The location's time stamp as "%f" seconds since 1970.
  [[nodiscard]] std::optional<std::string> locationTimestampString();
  // "%f,%f" (latitude, longitude) when both are answered and either is farther than
  // 0.001 from zero.
  [[nodiscard]] std::optional<std::string> locationString();
  // The delegate's endpoint, else the ad server setting's "/ad_source.php".
  [[nodiscard]] std::string adserverEndpoint();
  // The targeting pairs of an ad request: "d[coord]" (with "d[coord_timestamp]"), "d[pc]",
  // "d[ac]", "d[gender]", "d[dob]", each when the delegate answers it.
  [[nodiscard]] platform::Dictionary userDemographicInfo();

 private:
  AdLoomDelegate* delegate_;
  AdLoomView* adView_;
};

}  // namespace ads::adloom
