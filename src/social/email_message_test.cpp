// The e-mail of a message module: its body text and parts, the SMTP message made from the
// relay settings, and the whole mail as a real SMTP server (aiosmtpd) receives it.
#include "social/email_message.h"

#include <gtest/gtest.h>

#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "support/run_loop_wait.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using platform::Dictionary;

// Returns "<missing>" when the key is absent or its value is not a string, so a wrong part shows
// up in the failure message instead of crashing.
std::string field(const Dictionary& part, std::string_view key) {
  auto it = part.find(key);
  if (it == part.end()) return "<missing>";
  return std::string(it->second.asString().value_or("<missing>"));
}

TEST(EmailMessageTest, BodyTextHasItsLabelsAndLocationLines) {
  EXPECT_EQ(emailBodyText("Hi there", "DEV-1", "Brevora", "app.id", std::nullopt),
            "Hi there\nDevice ID:DEV-1\nApplication Name:Brevora\nApplication ID: app.id");
  EXPECT_EQ(emailBodyText("x", "d", "n", "i", EmailLocation{51.5, -0.125, 270}),
            "x\nDevice ID:d\nApplication Name:n\nApplication ID: i"
            "\nlat: 51.500000 \nlng: -0.125000 \ncompass:270.000000");
}

TEST(EmailMessageTest, PartsAreTextAndAJpegAttachmentInLinesOf76) {
  platform::Data photo(200);
  // i*7 wraps modulo 256, giving varied binary data rather than text.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = std::uint8_t(i * 7);
  auto parts = emailParts("body", &photo);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(field(parts[0], kSMTPPartContentTypeKey), "text/plain; charset=UTF-8");
  EXPECT_EQ(field(parts[0], kSMTPPartContentTransferEncodingKey), "8bit");
  EXPECT_EQ(field(parts[0], kSMTPPartMessageKey), "body");
  EXPECT_FALSE(parts[0].contains(kSMTPPartContentDispositionKey));
  EXPECT_EQ(field(parts[1], kSMTPPartContentTypeKey),
            "image/jpeg;\r\n\tx-unix-mode=0644;\r\n\tname=\"selected_picture.jpg\"");
  EXPECT_EQ(field(parts[1], kSMTPPartContentDispositionKey),
            "attachment;\r\n\tfilename=\"selected_picture.jpg\"");
  EXPECT_EQ(field(parts[1], kSMTPPartContentTransferEncodingKey), "base64");
  const std::string& encoded = field(parts[1], kSMTPPartMessageKey);
  // 200 bytes: 268 characters, three full lines and one of 40.
  std::size_t start = 0;
  std::vector<std::size_t> lengths;
  // Splits on CRLF; the piece after the last break is added after the loop.
  for (std::size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lengths.push_back(end - start);
  }
  lengths.push_back(encoded.size() - start);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{76, 76, 76, 40}));
  // Without a photo there is only the text part.
  EXPECT_EQ(emailParts("only text", nullptr).size(), 1u);
}

class EmailSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home root is set and a known password stored before each test, so both tests start from
    // "from keychain".
    ASSERT_TRUE(platform::AppHome::setRoot(dir_.path() / "home"));
    ASSERT_TRUE(storeEmailPassword("me@example.test", "from keychain"));
  }
  testsupport::TempDir dir_;
  platform::UserDefaults defaults_{dir_.path() / "defaults.plist"};
};

TEST_F(EmailSettingsTest, MessageTakesTheRelaySettingsAndTheStoredPassword) {
  defaults_.setObject("servername", "relay.example.test");
  defaults_.setObject("username", "me@example.test");
  defaults_.setObject("toAddress", "you@example.test");
  // A password in user defaults is ignored: the message must still take the keychain one.
  defaults_.setObject("password", "kept in the clear");
  auto m = makeEmailMessage(defaults_, emailParts("t", nullptr), nullptr);
  EXPECT_EQ(m->relayHost(), "relay.example.test");
  EXPECT_EQ(m->login(), "me@example.test");
  EXPECT_EQ(m->fromEmail(), "me@example.test");
  EXPECT_EQ(m->toEmail(), "you@example.test");
  EXPECT_EQ(m->pass(), "from keychain");
  EXPECT_EQ(m->subject(), "Brevora Message");
  EXPECT_TRUE(m->requiresAuth());
  EXPECT_TRUE(m->wantsSecure());
  // Without portNumber, the client's default list applies.
  EXPECT_EQ(m->relayPorts(), (std::vector<int>{587, 465, 25}));  // no portNumber
  defaults_.setInteger("portNumber", 2525);
  EXPECT_EQ(makeEmailMessage(defaults_, {}, nullptr)->relayPorts(), std::vector<int>{2525});
}

TEST_F(EmailSettingsTest, AStoredPasswordIsUsedAndAnEmptyOneRemovesIt) {
  // Captures the log so the test can check that the password never appears in it.
  platform::ScopedLogCapture log;
  ASSERT_TRUE(storeEmailPassword("me@example.test", "second"));
  EXPECT_EQ(emailPassword(), "second");
  EXPECT_EQ(makeEmailMessage(defaults_, {}, nullptr)->pass(), "second");
  EXPECT_FALSE(log.contains("second"));

  // An empty password clears the item even when given for a different login.
  ASSERT_TRUE(storeEmailPassword("other@example.test", ""));
  EXPECT_EQ(emailPassword(), "");
  EXPECT_EQ(makeEmailMessage(defaults_, {}, nullptr)->pass(), "");
}

// Counts delegate callbacks so the test can wait for either outcome.
struct Recorder : SMTPMessageDelegate {
  int sent = 0;
  int failed = 0;
  void messageSent(SMTPMessage&) override { ++sent; }
  void messageFailed(SMTPMessage&, const platform::Error&) override { ++failed; }
};

// The whole mail through a relay that offers 8BITMIME and one that takes 7-bit text only:
// what a mail reader decodes is what was written.
TEST_F(EmailSettingsTest, RealServerReceivesTheTextAndThePhoto) {
  // Run once with 8BITMIME and once without, so the 8bit text part is sent as it stands and then
  // re-encoded for the 7-bit relay.
  for (bool offer8BitMIME : {true, false}) {
    SCOPED_TRACE(offer8BitMIME ? "8BITMIME offered" : "7-bit relay");
    testsupport::SmtpServerOptions options;
    options.login = "me@example.test";
    options.password = "from keychain";
    options.offer8BitMIME = offer8BitMIME;
    std::string whyNot;
    auto server = testsupport::SmtpServer::start(options, &whyNot);
    ASSERT_NE(server, nullptr) << whyNot;
    defaults_.setObject("servername", "127.0.0.1");
    // The server's port goes in through portNumber, exercising the set-port path.
    defaults_.setInteger("portNumber", server->port());
    defaults_.setObject("username", "me@example.test");
    defaults_.setObject("toAddress", "you@example.test");

    platform::Data photo(1000);
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = std::uint8_t(i * 13 + 1);
    // The lone "." line and the non-ASCII bytes check that the text arrives unchanged through dot
    // handling and through re-encoding.
    std::string body = emailBodyText("Hello\n.\nGr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 world", "DEV",
                                     "App", "ID", EmailLocation{1.5, 2.25, 90});
    Recorder recorder;
    auto m = makeEmailMessage(defaults_, emailParts(body, &photo), &recorder);
    // The server's CA file is added so STARTTLS can verify the test server's certificate.
    m->setAdditionalTrustedCAFiles({server->caFile().string()});
    auto reaper = testsupport::armReaper();
    ASSERT_TRUE(m->send());
    // Waits for either callback, then requires that it was the success one.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.sent + recorder.failed > 0; }));
    ASSERT_EQ(recorder.sent, 1);

    // Each pass starts its own server, so the mail is at index 0 both times.
    auto mail = server->receivedMessage(0);
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->overTLS);
    EXPECT_EQ(mail->header("Subject"), "Brevora Message");
    ASSERT_EQ(mail->parts.size(), 2u);
    // Line ends arrive as CRLF; otherwise the text is byte for byte what was written.
    EXPECT_EQ(mail->parts[0].text,
              "Hello\r\n.\r\nGr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 world\r\nDevice ID:DEV\r\n"
              "Application Name:App\r\nApplication ID: ID"
              "\r\nlat: 1.500000 \r\nlng: 2.250000 \r\ncompass:90.000000");
    EXPECT_EQ(mail->parts[1].contentType, "image/jpeg");
    EXPECT_EQ(mail->parts[1].filename, "selected_picture.jpg");
    // The decoded attachment must equal the original photo bytes.
    EXPECT_EQ(mail->parts[1].payload, std::string(photo.begin(), photo.end()));
  }
}

}  // namespace
}  // namespace social
