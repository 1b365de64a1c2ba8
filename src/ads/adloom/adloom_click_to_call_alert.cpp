/*
 * Builds the call prompt from a tel: URL: strips the scheme pieces to get the number shown, then
 * either asks through an alert or places the call at once. The object holds a strong reference to
 * itself from show() until the alert is dismissed. It releases that reference later on the main
 * run loop, so it is not destroyed inside its own delegate callback. Placing a call fires the
 * acquisition URL, then launches the phone URL through a new opener.
 */
#include "ads/adloom/adloom_click_to_call_alert.h"

#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_opener.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"

namespace ads::adloom {
namespace {

void eraseAll(std::string& text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    text.erase(at, piece.size());
}

}  // namespace

std::shared_ptr<AdLoomClickToCallAlert> AdLoomClickToCallAlert::create(
    const std::optional<std::string>& phoneNumberURL, bool prompt,
    std::optional<std::string> acquisitionURL,
    std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  if (!phoneNumberURL) {
    platform::log("<AdLoom> No phone number in click response.");
    return nullptr;
  }
  std::string number = *phoneNumberURL;
  eraseAll(number, "tel:");
  eraseAll(number, "//");
  if (number.empty()) {
    platform::log("<AdLoom> Empty phone number in click response.");
    return nullptr;
  }
  // The constructor is private, so the shared pointer is built with new.
  std::shared_ptr<AdLoomClickToCallAlert> alert(new AdLoomClickToCallAlert());
  alert->phoneNumberURL_ = *phoneNumberURL;
  alert->phoneNumber_ = number;
  alert->prompt_ = prompt;
  alert->acquisitionURL_ = std::move(acquisitionURL);
  alert->publisherDelegate_ = std::move(publisherDelegate);
  AdLoomLocalizer& localizer = AdLoomLocalizer::sharedLocalizer();
  // The number is put into the translated "Call %@?" as a value, never as a format.
  alert->alert_ = platform::AlertView::create(localizer.localizedFormat("Call %@?", number), "",
                                              alert.get(), localizer.localizedStringForKey("Cancel"),
                                              {localizer.localizedStringForKey("Call")});
  return alert;
}

AdLoomClickToCallAlert::~AdLoomClickToCallAlert() {
  // The link is cleared only while the alert still points at this object.
  if (alert_ && alert_->delegate() == this) alert_->setDelegate(nullptr);
}

void AdLoomClickToCallAlert::show() {
  // Without a prompt the call starts at once, and no alert or self-reference is involved.
  if (!prompt_) return startClickToCall();
  // Keeps this object alive while the alert is up, even if the caller drops its pointer.
  selfWhileShown_ = shared_from_this();
  alert_->show();
}

void AdLoomClickToCallAlert::clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) {
  // Any button but Cancel places the call.
  if (buttonIndex != alertView.cancelButtonIndex()) startClickToCall();
}

void AdLoomClickToCallAlert::didDismissWithButtonIndex(platform::AlertView&, int) {
  // The reference is handed to the run loop to release later, so this object is not destroyed
  // while the alert is still calling into it.
  if (selfWhileShown_) platform::RunLoop::main().releaseLater(std::move(selfWhileShown_));
}

void AdLoomClickToCallAlert::startClickToCall() {
  AdLoomOpener::fireAccountingURL(acquisitionURL_);
  // The acquisition URL fires even when the phone URL fails to parse; only the launch is skipped.
  if (auto url = platform::URL::parse(phoneNumberURL_))
    AdLoomOpener::create()->launchNewApplication(*url, publisherDelegate_);
}

}  // namespace ads::adloom
