// platform::MailComposeViewController: the mail composer a screen presents modally to let
// the person send a message from their own mail account.
//
// There is no mail account on this system, so the composer records what the screen
// filled in (recipients, subject, body and whether the body is HTML) and waits: a test,
// or a bridge to a real mail client, ends it with finishWithResult(), which the delegate
// hears as mailComposeController:didFinishWithResult:error:. Whether mail can be sent at
// all (canSendMail) comes from the setting "can_send_mail" (default: yes).
//
// Ownership: the presenter keeps the composer alive (the modal slot); the delegate is not
// owned: whoever sets it clears it before it goes.
// Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/view_controller.h"

namespace platform {

class MailComposeViewController;

// How the person left the composer, as the platform numbers it.
enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewControllerDelegate {
 public:
  virtual ~MailComposeViewControllerDelegate() = default;
  // mailComposeController:didFinishWithResult:error: -- the composer stays on screen
  // until the delegate dismisses it.
  virtual void mailComposeControllerDidFinish(MailComposeViewController& controller,
                                              MailComposeResult result, const Error* error) = 0;
};

class MailComposeViewController : public ViewController {
 public:
  // Whether the device is set up to send mail.
  static bool canSendMail();

  MailComposeViewController() = default;
  std::string_view className() const override { return "MailComposeViewController"; }

  MailComposeViewControllerDelegate* mailComposeDelegate() const { return delegate_; }
  void setMailComposeDelegate(MailComposeViewControllerDelegate* d) { delegate_ = d; }

  const std::vector<std::string>& toRecipients() const { return toRecipients_; }
  void setToRecipients(std::vector<std::string> r) { toRecipients_ = std::move(r); }
  const std::vector<std::string>& ccRecipients() const { return ccRecipients_; }
  void setCcRecipients(std::vector<std::string> r) { ccRecipients_ = std::move(r); }
  const std::vector<std::string>& bccRecipients() const { return bccRecipients_; }
  void setBccRecipients(std::vector<std::string> r) { bccRecipients_ = std::move(r); }
  const std::string& subject() const { return subject_; }
  void setSubject(std::string s) { subject_ = std::move(s); }
  const std::string& messageBody() const { return body_; }
  bool isBodyHTML() const { return isHTML_; }
  // setMessageBody:isHTML:
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    isHTML_ = isHTML;
  }

  // The person leaves the composer: the delegate hears the result (a Failed result
  // carries `error` when given). Nothing happens without a delegate.
  void finishWithResult(MailComposeResult result, std::optional<Error> error = std::nullopt);

 private:
  MailComposeViewControllerDelegate* delegate_ = nullptr;
  std::vector<std::string> toRecipients_;
  std::vector<std::string> ccRecipients_;
  std::vector<std::string> bccRecipients_;
  std::string subject_;
  std::string body_;
  bool isHTML_ = false;
};

}  // namespace platform
