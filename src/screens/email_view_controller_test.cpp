// The e-mail screen against a real SMTP server (aiosmtpd with STARTTLS and login): the
// mail as the server received it, plain and encrypted, and the failures shown to the user.
#include "screens/email_view_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/base64_additions.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "social/email_message.h"
#include "support/message_screen_fixture.h"
#include "support/openssl_decrypt.h"
#include "support/run_loop_wait.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using testsupport::photo;
using testsupport::text;
// The test position. Its last field, 270.5, is what the mail's compass line shows as 270.500000.
const platform::Location kHarbour{51.5, -0.12, 5, platform::Date{1000}, 0, 270.5};

class EmailViewControllerTest : public testsupport::MessageScreenFixture {
 protected:
  void SetUp() override {
    MessageScreenFixture::SetUp();
    testsupport::SmtpServerOptions options;
    options.login = "desk@harbour.test";
    options.password = "relay pass";
    // Receives the reason the server could not start, which the assertion below prints.
    std::string whyNot;
    smtp_ = testsupport::SmtpServer::start(options, &whyNot);
    ASSERT_NE(smtp_, nullptr) << whyNot;
    // The relay's certificate comes from the tests' own CA.
    trust_.emplace("SSL_CERT_FILE", smtp_->caFile().string());
    // What the launch hands over for an e-mail module.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The relay address, port, login and recipient are read from the standard user defaults, so
    // each test points them at the local server.
    defaults.setObject("servername", "127.0.0.1");
    defaults.setInteger("portNumber", smtp_->port());
    defaults.setObject("username", "desk@harbour.test");
    defaults.setObject("toAddress", "editor@harbour.test");
    ASSERT_TRUE(social::storeEmailPassword("desk@harbour.test", "relay pass"));
    // The position the screen can attach when it includes the location.
    core::BrevoraLocation::sharedInstance().setLastKnownLocation(kHarbour);
  }

  EmailViewController& show(bool useEncryption, bool includeLocation) {
    // The screen is kept in screen_, so tests can inspect it and later destroy it.
    screen_ = showScreen<EmailViewController>(useEncryption, includeLocation);
    return *screen_;
  }
  // The mail's text exactly as the relay must receive it: CRLF between lines, no space after
  // "Device ID:" and "Application Name:", one space after "Application ID:", and a trailing blank
  // after the latitude and longitude.
  std::string bodyText(const std::string& typed, bool withLocation) const {
    std::string body = typed + "\r\nDevice ID:" + platform::AppHome::deviceIdentifier() +
                       "\r\nApplication Name:Harbour News\r\nApplication ID: 4711";
    if (withLocation) body += "\r\nlat: 51.500000 \r\nlng: -0.120000 \r\ncompass:270.500000";
    return body;
  }

  std::unique_ptr<testsupport::SmtpServer> smtp_;
  std::optional<testsupport::EnvVar> trust_;
  std::shared_ptr<EmailViewController> screen_;
};

TEST_F(EmailViewControllerTest, TheRelayReceivesTheTextLinesAndThePhoto) {
  struct Case {
    const char* name;
    bool includeLocation;
    bool withPhoto;
  };
  const Case cases[] = {
      {"text only", false, false},
      {"with position and photo", true, true},
  };
  // The photo's JPEG bytes at full quality, which the attachment must carry unchanged.
  const platform::Data jpeg = *platform::jpegRepresentation(*photo(), 1.0);
  // The server keeps every mail it received in order. Each case sends exactly one, so the index
  // advances once per case.
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedLogCapture log;
    show(false, c.includeLocation);
    auto outcome = submit("Jetty lights are out", c.withPhoto ? photo() : nullptr);
    EXPECT_EQ(outcome.first, "send message");
    EXPECT_EQ(outcome.second, "message was successfully sent");
    EXPECT_TRUE(log.contains("delegate - message sent"));
    // The relay's password must never reach the log.
    EXPECT_FALSE(log.contains("relay pass"));
    // A message that has reported is released, so none is left on its way.
    EXPECT_TRUE(screen_->messages().empty());

    auto mail = smtp_->receivedMessage(index++);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->overTLS);
    EXPECT_EQ(mail->authLogin, "desk@harbour.test");
    EXPECT_EQ(mail->mailFrom, "desk@harbour.test");
    EXPECT_EQ(mail->rcptTos, std::vector<std::string>{"editor@harbour.test"});
    EXPECT_EQ(mail->header("Subject"), "Brevora Message");
    // One text part, plus a second part only when a photo was sent.
    ASSERT_EQ(mail->parts.size(), c.withPhoto ? 2u : 1u);
    EXPECT_EQ(mail->parts[0].contentType, "text/plain");
    EXPECT_EQ(mail->parts[0].payload, bodyText("Jetty lights are out", c.includeLocation));
    if (c.withPhoto) {
      EXPECT_EQ(mail->parts[1].contentType, "image/jpeg");
      EXPECT_EQ(mail->parts[1].filename, "selected_picture.jpg");
      EXPECT_EQ(mail->parts[1].payload, text(jpeg));
    }
  }
}

TEST_F(EmailViewControllerTest, AnEncryptedMailCarriesOnlyCiphertext) {
  // hexKey is the form of the stored key that the decryption helper takes.
  storeEncryptionKey("MDEyMzQ1Njc4OWFiY2RlZg==");  // "0123456789abcdef"
  const std::string hexKey = "30313233343536373839616263646566";
  show(true, true);
  EXPECT_EQ(submit("Jetty lights are out", photo()).first, "send message");

  auto mail = smtp_->receivedMessage(0);
  ASSERT_TRUE(mail);
  ASSERT_EQ(mail->parts.size(), 2u);
  // Still labelled as plain text; the lines are the ciphertext's Base64 text.
  EXPECT_EQ(mail->parts[0].contentType, "text/plain");
  std::string plain = bodyText("Jetty lights are out", true);
  // The expected plaintext uses bare line feeds. Replacing each CRLF with LF always shortens the
  // string, so the loop ends.
  for (std::size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.replace(at, 2, "\n");
  // The part's payload is Base64 text. Once decoded, it is the ciphertext text that the helper
  // decrypts back to the body.
  EXPECT_EQ(testsupport::opensslDecrypt(text(codec::decodeBase64ForString(mail->parts[0].payload)),
                                        hexKey),
            plain);
  // The photo: Base64 text of the ciphertext, itself Base64-encoded for the mail.
  const platform::Data jpeg = *platform::jpegRepresentation(*photo(), 1.0);
  // The photo part decodes in the same way to its encrypted text, which decrypts to the JPEG bytes
  // as text.
  EXPECT_EQ(testsupport::opensslDecrypt(text(codec::decodeBase64ForString(mail->parts[1].payload)),
                                        hexKey),
            text(jpeg));
}

TEST_F(EmailViewControllerTest, ALongEncryptedMailGoesOutInLinesOf76) {
  // From about 640 typed characters on, the ciphertext's Base64 line outgrew the 998
  // octets a server takes ("500 Line too long"), and the mail was lost.
  storeEncryptionKey("MDEyMzQ1Njc4OWFiY2RlZg==");
  const std::string hexKey = "30313233343536373839616263646566";
  std::string typed;
  while (typed.size() < 700) typed += "The jetty lights are out again. ";
  show(true, false);
  const auto outcome = submit(typed);
  EXPECT_EQ(outcome.second, "message was successfully sent");

  auto mail = smtp_->receivedMessage(0);
  ASSERT_TRUE(mail);
  ASSERT_EQ(mail->parts.size(), 1u);
  const std::string& lines = mail->parts[0].payload;
  // Still the 8bit text part, now in lines of 76 Base64 characters.
  EXPECT_NE(mail->raw.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
  std::size_t count = 0;
  // Walks the lines between CRLFs. at = end + 2 skips each break, and when the last line ends at
  // the payload's end, at passes the size and the loop stops.
  for (std::size_t at = 0, end; at < lines.size(); at = end + 2, ++count) {
    end = lines.find("\r\n", at);
    if (end == std::string::npos) end = lines.size();
    EXPECT_LE(end - at, 76u);
    // Every line but the last is exactly 76 characters. The last may be shorter.
    if (end != lines.size()) {
      EXPECT_EQ(end - at, 76u);
    }
  }
  // 704 typed characters yield far more than ten lines of 76.
  EXPECT_GT(count, 10u);
  std::string plain = bodyText(typed, false);
  for (std::size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.replace(at, 2, "\n");
  // The wrapped lines still decode as one Base64 text and decrypt to the whole body.
  EXPECT_EQ(testsupport::opensslDecrypt(text(codec::decodeBase64ForString(lines)), hexKey), plain);
}

TEST_F(EmailViewControllerTest, SMTPFailuresAreShownAndKeepTheMessage) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    long code;
  };
  const Case cases[] = {
      {"wrong password",
       [] { ASSERT_TRUE(social::storeEmailPassword("desk@harbour.test", "not it")); },
       social::kSMTPErrorInvalidLogin},
      // Both reported inside send(), before any connection: the screen releases the
      // message from within its own call.
      {"no password stored",
       [] { ASSERT_TRUE(social::storeEmailPassword("desk@harbour.test", "")); },
       social::kSMTPErrorPrecondition},
      {"no relay", [] { platform::UserDefaults::standard().setObject("servername", ""); },
       social::kSMTPErrorPrecondition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's change stays in place for the cases after it.
    c.setUp();
    platform::ScopedLogCapture log;
    show(false, false);
    auto outcome = submit("keep this");
    EXPECT_EQ(outcome.first, "send message error");
    EXPECT_FALSE(outcome.second.empty());
    // The log line carries the same error code and the same description that the user was shown.
    EXPECT_TRUE(log.contains("delegate - error(" + std::to_string(c.code) + "): " + outcome.second))
        << outcome.second;
    // The typed text survives a failure, so the user can send it again.
    EXPECT_EQ(screen_->textView().text(), "keep this");
    EXPECT_TRUE(screen_->sendingMessageView().isHidden());
    EXPECT_TRUE(screen_->messages().empty());
  }
  // No case got a mail through to the server.
  EXPECT_EQ(smtp_->receivedCount(), 0u);
}

TEST_F(EmailViewControllerTest, AMailThatCannotBeEncryptedIsNotSent) {
  // With encryption on but no key stored, the text cannot be encrypted, so sending fails before
  // any connection is made.
  EmailViewController& screen = show(true, false);  // encrypting, but no key stored
  // Called directly, without a photo or a position.
  screen.sendMessage("secret words", std::nullopt, std::nullopt);
  // The only alert is the encryption failure, and no message was created.
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), "The message could not be encrypted, so it was not sent.");
  EXPECT_TRUE(screen.messages().empty());
  EXPECT_EQ(smtp_->receivedCount(), 0u);
}

TEST_F(EmailViewControllerTest, AScreenClosedWhileSendingHearsNothing) {
  show(false, false);
  screen_->textView().setText("on its way");
  // Tapping the bar's second item starts a send, as the one message on its way shows.
  ASSERT_TRUE(screen_->buttonBar()->items().at(1)->tap());
  ASSERT_EQ(screen_->messages().size(), 1u);
  // The window, the tab bar and screen_ all hold the screen. All three are dropped so that it is
  // destroyed here.
  window_.setRootViewController(nullptr);
  tabBar_.reset();
  screen_.reset();  // closes the connection mid-session
  // A message destroyed mid-session reports nothing, so no alert appears.
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

}  // namespace
}  // namespace screens
