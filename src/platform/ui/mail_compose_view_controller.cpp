/*
 * Reads from the shared settings whether mail can be sent, and forwards the composer's result to
 * its delegate.
 */
#include "platform/ui/mail_compose_view_controller.h"

#include "platform/base/settings.h"
#include "platform/ui/ui_settings.h"

namespace platform {

bool MailComposeViewController::canSendMail() {
  return Settings::shared().get(kCanSendMailSetting);
}

void MailComposeViewController::finishWithResult(MailComposeResult result,
                                                 std::optional<Error> error) {
  if (!delegate_) return;
  // The error pointer refers to this call's parameter, so it is valid only during the delegate
  // call.
  delegate_->mailComposeControllerDidFinish(*this, result, error ? &*error : nullptr);
}

}  // namespace platform
