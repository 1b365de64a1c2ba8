/*
 * Passes the ad client's notices and questions on to the app's AdLoomDelegate. Each question tries
 * the newer ...ForAd form first, then the older form with a deprecation line in the log, then a
 * default. Modal and leave-app notices first reach the flex ad shown by the view's controller, and
 * only then the delegate. The targeting answers are gathered into the "d[...]" request fields.
 * With a null delegate, notices do nothing and questions give their defaults.
 */
#include "ads/adloom/adloom_delegate_wrapper.h"

#include <cmath>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/date_formatter.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/device/device_info.h"

namespace ads::adloom {
namespace {

// The line that tells a developer a notice has a newer form.
void logReplaced(std::string_view oldName, std::string_view newName) {
  // For example, ("adBackgroundColor", "adBackgroundColorForAd") logs "... adBackgroundColor has
  // been replaced by adBackgroundColorForAd:(AdLoomView *)adView.  Please update your code."
  platform::log("<AdLoom> The delegate method " + std::string(oldName) + " has been replaced by " +
                std::string(newName) + ":(AdLoomView *)adView.  Please update your code.");
}

// A modal notice: the ...FromAd form, else the older form, named in the log before it
// runs. Nothing of the wrapper is touched after the delegate has run: it may drop the ad
// view and the wrapper.
template <typename NewForm, typename HasOldForm, typename OldForm>
void modalNotice(AdLoomDelegate* delegate, AdLoomView* adView, NewForm newForm,
                 HasOldForm hasOldForm, OldForm oldForm, std::string_view oldName,
                 std::string_view newName) {
  if (!delegate) return;
  // A true return means the newer form handled the notice, so the older form is skipped even when
  // the delegate has it.
  if ((delegate->*newForm)(adView)) return;
  // When the delegate reports no older form, nothing is logged and nothing runs.
  if (!(delegate->*hasOldForm)()) return;
  logReplaced(oldName, newName);
  (delegate->*oldForm)();
}

}  // namespace

AdLoomDelegateWrapper::AdLoomDelegateWrapper(AdLoomDelegate* delegate, AdLoomView* adView)
    : delegate_(delegate), adView_(adView) {}

// An expired wrapper is replaced by one with a null delegate and view, so callers can still send
// notices, which then do nothing, and ask questions, which give defaults.
std::shared_ptr<AdLoomDelegateWrapper> AdLoomDelegateWrapper::orEmpty(
    const std::weak_ptr<AdLoomDelegateWrapper>& wrapper) {
  if (auto alive = wrapper.lock()) return alive;
  return std::make_shared<AdLoomDelegateWrapper>(nullptr, nullptr);
}

AdLoomFlexAd* AdLoomDelegateWrapper::flexAd() const {
  // Null when there is no ad view (an interstitial), no controller, no ad on screen, or the ad on
  // screen has no flex ad.
  AdLoomController* controller = adView_ ? adView_->controller() : nullptr;
  if (!controller || !controller->currentlyDisplayedAd()) return nullptr;
  return controller->currentlyDisplayedAd()->flexAd().get();
}

void AdLoomDelegateWrapper::didReceiveAd() {
  if (delegate_) delegate_->didReceiveAd(adView_);
}

void AdLoomDelegateWrapper::didFailToReceiveAd() {
  if (delegate_) delegate_->didFailToReceiveAd(adView_);
}

void AdLoomDelegateWrapper::didReceiveRefreshedAd() {
  if (delegate_) delegate_->didReceiveRefreshedAd(adView_);
}

void AdLoomDelegateWrapper::didFailToReceiveRefreshedAd() {
  if (delegate_) delegate_->didFailToReceiveRefreshedAd(adView_);
}

void AdLoomDelegateWrapper::willPresentFullScreenModal() {
  // The flex ad is told before the delegate runs, because the delegate may drop the ad view and
  // this wrapper.
  if (AdLoomFlexAd* shown = flexAd()) shown->willPresentFullScreenModal();
  modalNotice(delegate_, adView_, &AdLoomDelegate::willPresentFullScreenModalFromAd,
              &AdLoomDelegate::respondsToWillPresentFullScreenModal,
              &AdLoomDelegate::willPresentFullScreenModal, "willPresentFullScreenModal",
              "willPresentFullScreenModalFromAd");
}

void AdLoomDelegateWrapper::didPresentFullScreenModal() {
  if (AdLoomFlexAd* shown = flexAd()) shown->didPresentFullScreenModal();
  modalNotice(delegate_, adView_, &AdLoomDelegate::didPresentFullScreenModalFromAd,
              &AdLoomDelegate::respondsToDidPresentFullScreenModal,
              &AdLoomDelegate::didPresentFullScreenModal, "didPresentFullScreenModal",
              "didPresentFullScreenModalFromAd");
}

void AdLoomDelegateWrapper::willDismissFullScreenModal() {
  if (AdLoomFlexAd* shown = flexAd()) shown->willDismissFullScreenModal();
  modalNotice(delegate_, adView_, &AdLoomDelegate::willDismissFullScreenModalFromAd,
              &AdLoomDelegate::respondsToWillDismissFullScreenModal,
              &AdLoomDelegate::willDismissFullScreenModal, "willDismissFullScreenModal",
              "willDismissFullScreenModalFromAd");
}

void AdLoomDelegateWrapper::didDismissFullScreenModal() {
  if (AdLoomFlexAd* shown = flexAd()) shown->didDismissFullScreenModal();
  modalNotice(delegate_, adView_, &AdLoomDelegate::didDismissFullScreenModalFromAd,
              &AdLoomDelegate::respondsToDidDismissFullScreenModal,
              &AdLoomDelegate::didDismissFullScreenModal, "didDismissFullScreenModal",
              "didDismissFullScreenModalFromAd");
}

void AdLoomDelegateWrapper::applicationWillTerminate() {
  if (AdLoomFlexAd* shown = flexAd()) shown->applicationWillTerminate();
  // Both names are the same because the older notice had this name without an argument. The log
  // reads "applicationWillTerminateFromAd has been replaced by
  // applicationWillTerminateFromAd:(AdLoomView *)adView".
  modalNotice(delegate_, adView_, &AdLoomDelegate::applicationWillTerminateFromAd,
              &AdLoomDelegate::respondsToApplicationWillTerminateFromAdWithoutView,
              &AdLoomDelegate::applicationWillTerminateFromAdWithoutView,
              "applicationWillTerminateFromAd", "applicationWillTerminateFromAd");
}

std::string AdLoomDelegateWrapper::publisherId() {
  if (delegate_) {
    if (auto id = delegate_->publisherIdForAd(adView_)) return *id;
    if (auto id = delegate_->publisherId()) {
      platform::log(
          "<AdLoom> -publisherId has been deprecated and can be deleted from your code.  "
          "-publisherIdForAd:(AdLoomView *)adView is used instead.");
      return *id;
    }
  }
  platform::log(
      "<AdLoom> Must implement required method -publisherIdForAd:(AdLoomView *)adView in your "
      "delegate.");
  // When neither form answers, the result is an empty id, logged as a required method.
  return "";
}

platform::ViewController* AdLoomDelegateWrapper::currentViewController() {
  // On a system version that compares below "3.0", the delegate is not asked at all and the result
  // is null.
  if (platform::compareVersions(platform::DeviceInfo::systemVersion(), "3.0") < 0) return nullptr;
  if (delegate_) {
    if (auto controller = delegate_->currentViewControllerForAd(adView_)) return *controller;
    if (auto controller = delegate_->currentViewController()) {
      platform::log(
          "<AdLoom> -currentViewController has been deprecated and can be deleted from your "
          "code.  -currentViewControllerForAd:(AdLoomView *)adView is used instead.");
      return *controller;
    }
  }
  platform::log(
      "<AdLoom> Must implement required method -currentViewControllerForAd:(AdLoomView *)adView "
      "in your delegate.");
  return nullptr;
}

platform::Color AdLoomDelegateWrapper::adBackgroundColor() {
  if (delegate_) {
    if (auto color = delegate_->adBackgroundColorForAd(adView_)) return *color;
    if (auto color = delegate_->adBackgroundColor()) {
      logReplaced("adBackgroundColor", "adBackgroundColorForAd");
      return *color;
    }
  }
  // Default background used when neither form answers.
  return platform::Color::fromRGBA(0.443f, 0.514f, 0.631f, 1);
}

platform::Color AdLoomDelegateWrapper::primaryTextColor() {
  if (delegate_) {
    if (auto color = delegate_->primaryTextColorForAd(adView_)) return *color;
    if (auto color = delegate_->primaryTextColor()) {
      logReplaced("primaryTextColor", "primaryTextColorForAd");
      return *color;
    }
  }
  return platform::Color::whiteColor();
}

platform::Color AdLoomDelegateWrapper::secondaryTextColor() {
  if (delegate_) {
    if (auto color = delegate_->secondaryTextColorForAd(adView_)) return *color;
    if (auto color = delegate_->secondaryTextColor()) {
      logReplaced("secondaryTextColor", "secondaryTextColorForAd");
      return *color;
    }
  }
  // Falls back on primaryTextColor(), which may itself log its older form or fall back to white.
  return primaryTextColor();
}

std::optional<std::string> AdLoomDelegateWrapper::testAdAction() {
  if (!delegate_) return std::nullopt;
  if (auto action = delegate_->testAdActionForAd(adView_)) return action;
  // Unlike the other questions, the older form here is used without any log line.
  return delegate_->testAdAction();
}

std::optional<std::string> AdLoomDelegateWrapper::searchString() {
  return delegate_ ? delegate_->searchString() : std::nullopt;
}

std::optional<std::string> AdLoomDelegateWrapper::keywords() {
  return delegate_ ? delegate_->keywords() : std::nullopt;
}

std::optional<std::string> AdLoomDelegateWrapper::gender() {
  return delegate_ ? delegate_->gender() : std::nullopt;
}

std::optional<std::string> AdLoomDelegateWrapper::areaCode() {
  return delegate_ ? delegate_->areaCode() : std::nullopt;
}

std::optional<std::string> AdLoomDelegateWrapper::postalCode() {
  return delegate_ ? delegate_->postalCode() : std::nullopt;
}

std::optional<std::vector<std::string>> AdLoomDelegateWrapper::testDevices() {
  return delegate_ ? delegate_->testDevices() : std::nullopt;
}

std::optional<std::string> AdLoomDelegateWrapper::dateOfBirthString() {
  if (!delegate_) return std::nullopt;
  const auto dateOfBirth = delegate_->dateOfBirth();
  if (!dateOfBirth) return std::nullopt;
  // The day the person sees on the device's calendar, not the day in UTC.
  platform::DateFormatter formatter("yyyyMMdd");
  (void)formatter.setTimeZone(platform::localTimeZoneId());
  // The result is a four-digit year, then a two-digit month and a two-digit day, with no
  // separators.
  return formatter.stringFromDate(*dateOfBirth);
}

std::optional<std::string> AdLoomDelegateWrapper::locationTimestampString() {
  if (!delegate_) return std::nullopt;
  const auto timestamp = delegate_->locationTimestamp();
  if (!timestamp) return std::nullopt;
  // Seconds since 1970 with six decimals, so a timestamp of 12.5 seconds gives "12.500000".
  return platform::formatDouble(timestamp->timeIntervalSince1970(), "%f");
}

std::optional<std::string> AdLoomDelegateWrapper::locationString() {
  if (!delegate_) return std::nullopt;
  // The retired questions are only named in the log, never asked. Both lines can appear, and a
  // location may still follow.
  if (delegate_->respondsToMayAskForLocation()) {
    platform::log(
        "<AdLoom> -(BOOL)mayAskForLocation has been deprecated.  Implement "
        "-(double)locationLatitude, -(double)locationLongitude, and -(NSDate *)locationTimestamp "
        "instead.");
  }
  if (delegate_->respondsToLocation()) {
    platform::log(
        "<AdLoom> -(CLLocation *)location has been deprecated.  Implement "
        "-(double)locationLatitude, -(double)locationLongitude, and -(NSDate *)locationTimestamp "
        "instead.");
  }
  const auto latitude = delegate_->locationLatitude();
  const auto longitude = delegate_->locationLongitude();
  // A coordinate needs both values; if either is missing, no location is sent.
  if (!latitude || !longitude) return std::nullopt;
  // Only when both values are within 0.001 of zero is the coordinate dropped: (0.0005, 0.0) gives
  // nothing, while (0.0005, 10) is sent.
  if (std::fabs(*latitude) <= 0.001 && std::fabs(*longitude) <= 0.001) return std::nullopt;
  // For example, (37.5, -122.25) gives "37.500000,-122.250000".
  return platform::formatDouble(*latitude, "%f") + "," + platform::formatDouble(*longitude, "%f");
}

std::string AdLoomDelegateWrapper::adserverEndpoint() {
  if (delegate_) {
    if (auto endpoint = delegate_->adserverEndpoint()) return *endpoint;
  }
  // Without a delegate answer, the endpoint falls back on adSourceURL().
  return adSourceURL();
}

platform::Dictionary AdLoomDelegateWrapper::userDemographicInfo() {
  platform::Dictionary info;
  // A timestamp is sent only together with a coordinate; a timestamp without a location is left
  // out.
  if (auto location = locationString()) {
    info["d[coord]"] = *location;
    if (auto timestamp = locationTimestampString()) info["d[coord_timestamp]"] = *timestamp;
  }
  if (auto code = postalCode()) info["d[pc]"] = *code;
  if (auto code = areaCode()) info["d[ac]"] = *code;
  if (auto value = gender()) info["d[gender]"] = *value;
  if (auto date = dateOfBirthString()) info["d[dob]"] = *date;
  // Each unanswered question leaves its key out, so a null delegate yields an empty dictionary.
  return info;
}

}  // namespace ads::adloom
