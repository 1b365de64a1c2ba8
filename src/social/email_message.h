// The e-mail that a "message" module with the method "email" sends: its body text, its
// MIME parts, and the SMTP message set up from the relay settings that the launch hands
// over in user defaults.
//
// The SMTP password is a secret and is not kept in user defaults: the launch hands it
// over in the keychain item kEmailPasswordKeychainIdentifier (storeEmailPassword), from
// which the message reads it (emailPassword).
//
// Thread safety: plain functions; the SMTP message they make belongs to the caller's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/user_defaults.h"
#include "platform/base/value.h"
#include "social/smtp_message.h"

namespace social {

inline constexpr std::string_view kEmailPasswordKeychainIdentifier = "smtp_relay_password";
inline constexpr std::string_view kEmailSubject = "Brevora Message";
inline constexpr std::string_view kEmailPhotoFileName = "selected_picture.jpg";

struct EmailLocation {
  double latitude = 0;
  double longitude = 0;
  double course = 0;
};

// "text\nDevice ID:id\nApplication Name:name\nApplication ID: appId", and with a location
// "\nlat: L \nlng: L \ncompass:C" (six decimals, whatever the user's locale).
[[nodiscard]] std::string emailBodyText(std::string_view text, std::string_view deviceId,
                                        std::string_view applicationName,
                                        std::string_view applicationId,
                                        const std::optional<EmailLocation>& location);

// The text part (already in its sending form: plain or encrypted Base64 text, labelled
// UTF-8) and, when
// `photo` is given (the JPEG bytes in their sending form), the photo as an attachment in
// Base64 lines of 76 characters.
[[nodiscard]] std::vector<platform::Dictionary> emailParts(std::string_view text,
                                                           const platform::Data* photo);

// Keeps `password` (for the relay login `login`) in the keychain; an empty password
// removes the item, so no earlier relay's password is sent to another one. False (and
// logged, without the password) when the keychain refused.
[[nodiscard]] bool storeEmailPassword(const std::string& login, const std::string& password);
// The stored relay password; "" when there is none.
[[nodiscard]] std::string emailPassword();

// An SMTP message for `parts` to the relay named by the user defaults `servername`,
// `portNumber` (when set; else the client's own ports), `username` (login and sender) and
// `toAddress`, with the stored password, login and STARTTLS required. Sending is the
// caller's.
[[nodiscard]] std::unique_ptr<SMTPMessage> makeEmailMessage(const platform::UserDefaults& defaults,
                                                            std::vector<platform::Dictionary> parts,
                                                            SMTPMessageDelegate* delegate);

}  // namespace social
