// screens::EmailViewController: the message screen of a "message" module whose method is
// "email": each message goes as an e-mail through the SMTP relay that the launch handed
// over (user defaults servername, portNumber, username, toAddress; the password in the
// keychain), with login and STARTTLS required.
//
// The mail's text is the typed text followed by the lines "Device ID:…",
// "Application Name:…" and "Application ID: …", and, when the module includes the
// location and a position is known, "lat: …", "lng: …" and "compass:…" (six decimals);
// it travels as formatString gives it (plain, or encrypted Base64 text, still labelled
// text/plain). A photo is attached as selected_picture.jpg (image/jpeg), formatData of the
// JPEG bytes, Base64-encoded for the mail. Every SMTP failure is shown with the client's
// error; a text or photo that cannot be encrypted fails the send before any connection.
//
// Ownership: the screen owns the messages on their way (several may be); each is
// released when it has reported. Destroying the screen closes their connections, and no
// callback follows.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/message_view_controller.h"
#include "social/smtp_message.h"

namespace screens {

class EmailViewController : public MessageViewController, public social::SMTPMessageDelegate {
 public:
  EmailViewController() = default;
  ~EmailViewController() override;
  std::string_view className() const override { return "EmailViewController"; }

  // Builds the mail (see the file comment) and sends it.
  void sendMessage(const std::string& text, const std::optional<platform::Data>& withImage,
                   const std::optional<platform::Location>& AndLocation) override;

  // social::SMTPMessageDelegate: the message is released, then the outcome shown.
  void messageSent(social::SMTPMessage& message) override;
  void messageFailed(social::SMTPMessage& message, const platform::Error& error) override;

  // The messages still on their way.
  const std::vector<std::unique_ptr<social::SMTPMessage>>& messages() const { return messages_; }

 private:
  std::vector<std::unique_ptr<social::SMTPMessage>> messages_;
};

}  // namespace screens
