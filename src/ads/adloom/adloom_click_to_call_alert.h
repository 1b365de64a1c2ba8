// AdLoomClickToCallAlert: the question "Call 555-0100?" before an ad places a call.
//
// Made from the click's "tel:" URL: the number is the URL's text without "tel:" and "//".
// Without a URL or with an empty number nothing is made (a log line says why). With
// `prompt` the alert asks first and a tap on "Call" places the call; without it show()
// places the call at once. Placing the call fires the ad's acquisition URL and launches
// the phone URL through an opener, so the launch waits for that ping.
//
// The title is the translation of "Call %@?" with the number put in place of its "%@"
// (AdLoomLocalizer::localizedFormat): a downloaded text is never used as a format.
//
// Ownership: shared. While its alert is on screen the object keeps itself alive, so
// `create(...)->show()` is enough; the alert's delegate link is cleared when it goes.
//
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/ui/alert_view.h"

namespace ads::adloom {

class AdLoomClickToCallAlert : public platform::AlertViewDelegate,
                               public std::enable_shared_from_this<AdLoomClickToCallAlert> {
 public:
  // initWithPhoneNumber:prompt:acquisitionURL:publisherDelegate: null without a number.
  static std::shared_ptr<AdLoomClickToCallAlert> create(
      const std::optional<std::string>& phoneNumberURL, bool prompt,
      std::optional<std::string> acquisitionURL,
      std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate);
  ~AdLoomClickToCallAlert() override;

  // Asks (with prompt) or places the call at once.
  void show();

  const std::string& phoneNumberURL() const { return phoneNumberURL_; }
  const std::string& phoneNumber() const { return phoneNumber_; }
  bool prompt() const { return prompt_; }
  const std::shared_ptr<platform::AlertView>& alertView() const { return alert_; }

  void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;
  void didDismissWithButtonIndex(platform::AlertView& alertView, int buttonIndex) override;

 private:
  AdLoomClickToCallAlert() = default;
  void startClickToCall();

  std::string phoneNumberURL_;
  std::string phoneNumber_;
  std::optional<std::string> acquisitionURL_;
  bool prompt_ = false;
  std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate_;
  std::shared_ptr<platform::AlertView> alert_;
  std::shared_ptr<AdLoomClickToCallAlert> selfWhileShown_;
};

}  // namespace ads::adloom
