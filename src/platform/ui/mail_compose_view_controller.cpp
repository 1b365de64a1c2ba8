#include "platform/ui/mail_compose_view_controller.h"

#include "platform/base/settings.h"

namespace platform {

bool MailComposeViewController::canSendMail() {
  Value setting = Settings::shared().value(kCanSendMailSetting);
  return setting.isNull() || setting.boolValue();
}

void MailComposeViewController::finishWithResult(MailComposeResult result,
                                                 std::optional<Error> error) {
  if (!delegate_) return;
  delegate_->mailComposeControllerDidFinish(*this, result, error ? &*error : nullptr);
}

}  // namespace platform
