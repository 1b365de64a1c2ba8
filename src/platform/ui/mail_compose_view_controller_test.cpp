/*
 * Checks that canSendMail() follows the setting. Also checks that the composer stores what a
 * screen fills in and reports each finish to its delegate, ignoring finishes made while it has
 * none.
 */
#include "platform/ui/mail_compose_view_controller.h"

#include <gtest/gtest.h>

#include "platform/base/settings.h"
#include "platform/ui/ui_settings.h"

namespace platform {
namespace {

// Keeps the last controller and error code (0 when none) and every result in order.
class RecordingMailDelegate : public MailComposeViewControllerDelegate {
 public:
  void mailComposeControllerDidFinish(MailComposeViewController& controller,
                                      MailComposeResult result, const Error* error) override {
    finished = &controller;
    results.push_back(result);
    errorCode = error ? error->code : 0;
  }
  MailComposeViewController* finished = nullptr;
  std::vector<MailComposeResult> results;
  long errorCode = 0;
};

TEST(MailComposeViewControllerTest, CanSendMailFollowsTheSetting) {
  // With no setting in scope the answer is yes.
  EXPECT_TRUE(MailComposeViewController::canSendMail());
  struct Case {
    const char* value;
    bool expected;
  };
  for (const Case& c : {Case{"no", false}, Case{"0", false}, Case{"yes", true}, Case{"1", true}}) {
    // Each case sets the value for its own iteration only.
    ScopedSetting setting(kCanSendMailSetting, Value(c.value));
    EXPECT_EQ(MailComposeViewController::canSendMail(), c.expected) << c.value;
  }
}

TEST(MailComposeViewControllerTest, RecordsTheMessageAndReportsHowItEnded) {
  RecordingMailDelegate delegate;
  MailComposeViewController composer;
  composer.finishWithResult(MailComposeResult::Sent);  // no delegate yet: nothing
  composer.setMailComposeDelegate(&delegate);
  composer.setToRecipients({"a@example.com"});
  composer.setCcRecipients({"c@example.com", "d@example.com"});
  composer.setBccRecipients({"b@example.com"});
  composer.setSubject("Hello");
  composer.setMessageBody("<b>hi</b>", true);
  EXPECT_EQ(composer.toRecipients(), std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(composer.ccRecipients(), (std::vector<std::string>{"c@example.com", "d@example.com"}));
  EXPECT_EQ(composer.bccRecipients(), std::vector<std::string>{"b@example.com"});
  EXPECT_EQ(composer.subject(), "Hello");
  EXPECT_EQ(composer.messageBody(), "<b>hi</b>");
  EXPECT_TRUE(composer.isBodyHTML());

  composer.finishWithResult(MailComposeResult::Cancelled);
  // Only these two calls reach the delegate, since the earlier Sent finish had none; the Failed
  // one carries code 7.
  composer.finishWithResult(MailComposeResult::Failed, Error{"MailErrorDomain", 7, {}});
  EXPECT_EQ(delegate.finished, &composer);
  EXPECT_EQ(delegate.results, (std::vector<MailComposeResult>{MailComposeResult::Cancelled,
                                                              MailComposeResult::Failed}));
  // The code is the last call's, so 7 also shows that the Failed call came after Cancelled.
  EXPECT_EQ(delegate.errorCode, 7);
}

}  // namespace
}  // namespace platform
