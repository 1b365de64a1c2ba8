#include "screens/email_view_controller.h"

#include "codec/base64_additions.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "social/email_message.h"

namespace screens {

// The messages die with the screen: destroying one closes its connection and cancels its
// timers, so none reports to the screen afterwards.
EmailViewController::~EmailViewController() = default;

void EmailViewController::sendMessage(const std::string& text,
                                      const std::optional<platform::Data>& withImage,
                                      const std::optional<platform::Location>& AndLocation) {
  // Without a position there is nothing true to write: the location lines stay out.
  std::optional<social::EmailLocation> location;
  if (includeLocation() && AndLocation)
    location =
        social::EmailLocation{AndLocation->latitude, AndLocation->longitude, AndLocation->course};
  std::optional<std::string> body = formatString(
      social::emailBodyText(text, deviceID(), applicationName(), applicationID(), location));
  // Encrypted, the body is one Base64 line: in MIME's lines of 76 it stays readable to
  // every mail server (none takes lines past 998 octets) and decodes the same.
  if (body && useEncryption()) body = codec::wrapBase64ForMIME(*body);
  std::optional<platform::Data> photo;
  if (withImage) photo = formatData(*withImage);
  if (!body || (withImage && !photo)) {
    messageDidFail(encryptionFailedError());
    return;
  }

  messages_.push_back(social::makeEmailMessage(platform::UserDefaults::standard(),
                                               social::emailParts(*body, photo ? &*photo : nullptr),
                                               this));
  // A broken precondition reports (and releases the message) inside send().
  (void)messages_.back()->send();
}

void EmailViewController::messageSent(social::SMTPMessage& message) {
  // Released when this call returns, which the message allows from its own callback.
  auto held = takeOwner(messages_, message);
  TESSIVANE_DLOG("delegate - message sent");
  messageWasSent();
}

void EmailViewController::messageFailed(social::SMTPMessage& message,
                                        const platform::Error& error) {
  auto held = takeOwner(messages_, message);
  TESSIVANE_DLOG("delegate - error(" + std::to_string(error.code) +
                 "): " + error.localizedDescription());
  messageDidFail(error);
}

}  // namespace screens
