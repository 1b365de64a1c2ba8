// AdLoomDelegate: what the app tells the AdLoom client and hears from it.
//
// Every method is optional, the two the client calls "required" included: the client
// reaches the app only through AdLoomDelegateWrapper, which falls back on older forms and
// defaults, so a delegate that only answers publisherId() still gets ads. A question
// answers std::optional (empty: the delegate does not answer it); a notice whose absence
// makes the wrapper fall back on an older form answers bool (false, the default: not
// implemented). The other notices have nothing to fall back on and return nothing. An
// older notice is called only when the delegate says it has it (respondsTo...()): the
// client names the newer form in the log before the older one runs.
//
// Notices and questions that take the ad view get null for an interstitial, which has no
// view.
//
// Two families of names differ only by an argument; they are kept apart by name:
//   willPresentFullScreenModalFromAd(AdLoomView*)  and  willPresentFullScreenModal()
//   didPresentFullScreenModalFromAd(AdLoomView*)   and  didPresentFullScreenModal()
//   willDismissFullScreenModalFromAd(AdLoomView*)  and  willDismissFullScreenModal()
//   didDismissFullScreenModalFromAd(AdLoomView*)   and  didDismissFullScreenModal()
//   applicationWillTerminateFromAd(AdLoomView*)    and  applicationWillTerminateFromAdWithoutView()
//     (the older "applicationWillTerminateFromAd", which took no argument)
//
// Thread safety: the client calls the delegate on the main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/date.h"
#include "platform/ui/color.h"

namespace platform {
class ViewController;
}

namespace ads::adloom {

class AdLoomView;

class AdLoomDelegate {
 public:
  virtual ~AdLoomDelegate() = default;

  // ---- The app's identity and its presenting screen
  virtual std::optional<std::string> publisherIdForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }
  // The controller full-screen ad pages are presented from.
  virtual std::optional<platform::ViewController*> currentViewControllerForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }

  // ---- Results
  virtual void didReceiveAd(AdLoomView* adView) { (void)adView; }
  virtual void didFailToReceiveAd(AdLoomView* adView) { (void)adView; }
  virtual void didReceiveRefreshedAd(AdLoomView* adView) { (void)adView; }
  virtual void didFailToReceiveRefreshedAd(AdLoomView* adView) { (void)adView; }

  // ---- Full-screen pages and leaving the app
  virtual bool willPresentFullScreenModalFromAd(AdLoomView* adView) {
    (void)adView;
    return false;
  }
  virtual bool didPresentFullScreenModalFromAd(AdLoomView* adView) {
    (void)adView;
    return false;
  }
  virtual bool willDismissFullScreenModalFromAd(AdLoomView* adView) {
    (void)adView;
    return false;
  }
  virtual bool didDismissFullScreenModalFromAd(AdLoomView* adView) {
    (void)adView;
    return false;
  }
  virtual bool applicationWillTerminateFromAd(AdLoomView* adView) {
    (void)adView;
    return false;
  }

  // ---- Looks
  virtual std::optional<platform::Color> adBackgroundColorForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }
  virtual std::optional<platform::Color> primaryTextColorForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }
  virtual std::optional<platform::Color> secondaryTextColorForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }
  virtual std::optional<std::string> testAdActionForAd(AdLoomView* adView) {
    (void)adView;
    return std::nullopt;
  }

  // ---- Questions without the ad view: targeting and testing
  // Device identifiers that get test ads.
  virtual std::optional<std::vector<std::string>> testDevices() { return std::nullopt; }
  virtual std::optional<std::string> testAdAction() { return std::nullopt; }
  virtual std::optional<std::string> searchString() { return std::nullopt; }
  virtual std::optional<std::string> keywords() { return std::nullopt; }
  virtual std::optional<std::string> gender() { return std::nullopt; }
  virtual std::optional<platform::Date> dateOfBirth() { return std::nullopt; }
  virtual std::optional<std::string> areaCode() { return std::nullopt; }
  virtual std::optional<std::string> postalCode() { return std::nullopt; }
  virtual std::optional<double> locationLatitude() { return std::nullopt; }
  virtual std::optional<double> locationLongitude() { return std::nullopt; }
  virtual std::optional<platform::Date> locationTimestamp() { return std::nullopt; }
  // The full ad endpoint URL, in place of the ad server setting's.
  virtual std::optional<std::string> adserverEndpoint() { return std::nullopt; }
  virtual std::optional<bool> useTestAd() { return std::nullopt; }
  virtual std::optional<bool> useGraySpinner() { return std::nullopt; }

  // ---- Older forms, still honoured (with a line in the log) where no newer one answers
  virtual std::optional<std::string> publisherId() { return std::nullopt; }
  virtual std::optional<platform::ViewController*> currentViewController() { return std::nullopt; }
  virtual std::optional<platform::Color> adBackgroundColor() { return std::nullopt; }
  virtual std::optional<platform::Color> primaryTextColor() { return std::nullopt; }
  virtual std::optional<platform::Color> secondaryTextColor() { return std::nullopt; }
  virtual void willPresentFullScreenModal() {}
  virtual bool respondsToWillPresentFullScreenModal() { return false; }
  virtual void didPresentFullScreenModal() {}
  virtual bool respondsToDidPresentFullScreenModal() { return false; }
  virtual void willDismissFullScreenModal() {}
  virtual bool respondsToWillDismissFullScreenModal() { return false; }
  virtual void didDismissFullScreenModal() {}
  virtual bool respondsToDidDismissFullScreenModal() { return false; }
  virtual void applicationWillTerminateFromAdWithoutView() {}
  virtual bool respondsToApplicationWillTerminateFromAdWithoutView() { return false; }
  // Whether the delegate still has the retired location questions; they are never asked,
  // only named in the log.
  virtual bool respondsToLocation() { return false; }
  virtual bool respondsToMayAskForLocation() { return false; }
};

}  // namespace ads::adloom
