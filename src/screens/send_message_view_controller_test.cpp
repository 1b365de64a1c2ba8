// The message upload against a loopback server: the multipart form read back by Python's
// email parser (plain and encrypted, read back by openssl), the reply table, and the
// module found by its tab's number after the tabs were reordered.
#include "screens/send_message_view_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64_additions.h"
#include "platform/base/app_home.h"
#include "support/message_screen_fixture.h"
#include "support/multipart_parser.h"
#include "support/openssl_decrypt.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using testsupport::ParsedPart;
using testsupport::photo;
using testsupport::replyWith;
using testsupport::text;

// Its latitude 51.5, longitude -0.12 and course 270.5 are the values the form is expected to carry
// as 51.500000, -0.120000 and 270.500000.
const platform::Location kHarbour{51.5, -0.12, 5, platform::Date{1000}, 0, 270.5};

class SendMessageViewControllerTest : public testsupport::MessageScreenFixture {
 protected:
  void SetUp() override {
    MessageScreenFixture::SetUp();
    // Every test starts with one module, "Tips", posting to the loopback server's /tips path;
    // tests that need other modules overwrite it.
    writeModules(module("Tips", server.url("/tips")));
  }

  SendMessageViewController& show(bool useEncryption, bool includeLocation) {
    // The fixture keeps the shared pointer, so the screen outlives the request it starts.
    screen_ = showScreen<SendMessageViewController>(useEncryption, includeLocation);
    return *screen_;
  }
  // The parts of the last request the server received.
  std::vector<ParsedPart> lastUpload(std::string* target = nullptr) {
    // Only the last request is read, so in table tests each case checks the upload it has just
    // made.
    auto requests = server.requests();
    if (requests.empty()) {
      ADD_FAILURE() << "nothing was posted";
      return {};
    }
    const testsupport::HttpTestRequest& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    // rfind with position 0 is a prefix test: the content type must begin with
    // multipart/form-data.
    EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data", 0), 0u)
        << r.header("Content-Type");
    if (target) *target = r.target;
    // A body that cannot be parsed becomes an empty list, so the comparison with the expected
    // parts fails.
    return testsupport::parseMultipart(r.header("Content-Type"), r.body)
        .value_or(std::vector<ParsedPart>{});
  }

  std::shared_ptr<SendMessageViewController> screen_;
};

ParsedPart value(std::string name, std::string payload) {
  // A plain form field has no file name and an empty content type, unlike the photo part.
  return {std::move(name), std::nullopt, "", std::move(payload)};
}

TEST_F(SendMessageViewControllerTest, TheFormHoldsTheFieldsOfThePhotoAndPositionTable) {
  struct Case {
    const char* name;
    bool includeLocation;
    bool positionKnown;
    bool withPhoto;
    bool positionSent;
  };
  // The last case asks for the position when none is known, so the lat, lng and compass fields are
  // left out.
  const Case cases[] = {
      {"text only", false, true, false, false},
      {"photo", false, true, true, false},
      {"position", true, true, false, true},
      {"photo and position", true, true, true, true},
      {"position asked, none known yet", true, false, false, false},
  };
  // JPEG at quality 1.0; the uploaded photo part must hold exactly these bytes.
  const platform::Data jpeg = *platform::jpegRepresentation(*photo(), 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every pass, so a position from an earlier case cannot leak into the next one.
    core::BrevoraLocation::sharedInstance().setLastKnownLocation(
        c.positionKnown ? std::optional(kHarbour) : std::nullopt);
    show(false, c.includeLocation);
    server.enqueue(replyWith(200, {}, "thanks"));
    // submit returns the title and message of the alert shown for the outcome.
    auto outcome = submit("Jetty lights are out", c.withPhoto ? photo() : nullptr);
    EXPECT_EQ(outcome.first, "send message");
    EXPECT_EQ(outcome.second, "message was successfully sent");

    // Parts are compared in order, so this list also checks the field order the screen sends.
    std::vector<ParsedPart> expected = {
        value("device_id", platform::AppHome::deviceIdentifier()),
        value("application_name", "Harbour News"),
        value("application_id", "4711"),
    };
    if (c.positionSent) {
      expected.push_back(value("lat", "51.500000"));
      expected.push_back(value("lng", "-0.120000"));
      expected.push_back(value("compass", "270.500000"));
    }
    expected.push_back(value("message", "Jetty lights are out"));
    if (c.withPhoto)
      expected.push_back(
          {"photo", "selected_picture.jpg", "image/jpeg", std::string(jpeg.begin(), jpeg.end())});
    std::string target;
    EXPECT_EQ(lastUpload(&target), expected);
    EXPECT_EQ(target, "/tips");
  }
}

TEST_F(SendMessageViewControllerTest, EncryptedUploadsCarryOnlyCiphertext) {
  storeEncryptionKey("MDEyMzQ1Njc4OWFiY2RlZg==");  // "0123456789abcdef"
  // The same key in the hex form that opensslDecrypt takes.
  const std::string hexKey = "30313233343536373839616263646566";
  core::BrevoraLocation::sharedInstance().setLastKnownLocation(kHarbour);
  show(true, true);
  server.enqueue(replyWith(200, {}, ""));
  EXPECT_EQ(submit("Jetty lights are out", photo()).first, "send message");

  const platform::Data jpeg = *platform::jpegRepresentation(*photo(), 1.0);
  const std::vector<std::pair<std::string, std::string>> plain = {
      {"device_id", platform::AppHome::deviceIdentifier()},
      {"application_name", "Harbour News"},
      {"application_id", "4711"},
      {"lat", "51.500000"},
      {"lng", "-0.120000"},
      {"compass", "270.500000"},
      {"message", "Jetty lights are out"},
      {"photo", std::string(jpeg.begin(), jpeg.end())},
  };
  std::vector<ParsedPart> parts = lastUpload();
  ASSERT_EQ(parts.size(), plain.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(plain[i].first);
    EXPECT_EQ(parts[i].name, plain[i].first);
    // Each payload, including the photo, must hold only Base64 characters, so no plain text
    // reaches the server.
    EXPECT_EQ(parts[i].payload.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // Each part decoded from Base64 and decrypted must give the plain value in the same position.
    const platform::Data cipher = codec::decodeBase64ForString(parts[i].payload);
    EXPECT_EQ(testsupport::opensslDecrypt(std::string(cipher.begin(), cipher.end()), hexKey),
              plain[i].second);
  }
  // The photo keeps the file name and type of a plain JPEG.
  EXPECT_EQ(parts.back().fileName, "selected_picture.jpg");
  EXPECT_EQ(parts.back().contentType, "image/jpeg");
}

TEST_F(SendMessageViewControllerTest, OnlyAnAcceptedUploadCountsAsSent) {
  struct Case {
    const char* name;
    int status;
    std::string title;
    std::string message;
  };
  // 201 counts as sent just like 200; 404 and 500 fail with the status in the message.
  const Case cases[] = {
      {"ok", 200, "send message", "message was successfully sent"},
      {"created", 201, "send message", "message was successfully sent"},
      {"not found", 404, "send message error",
       "The server did not accept the message (HTTP status 404)."},
      {"server error", 500, "send message error",
       "The server did not accept the message (HTTP status 500)."},
  };
  show(false, false);
  for (const Case& c : cases) {
    server.enqueue(replyWith(c.status, {}, "reply"));
    auto outcome = submit("hello");
    EXPECT_EQ(outcome.first, c.title) << c.name;
    EXPECT_EQ(outcome.second, c.message) << c.name;
    // A refused message stays for another try.
    EXPECT_EQ(screen_->textView().text(), c.status < 400 ? "" : "hello") << c.name;
    EXPECT_TRUE(screen_->sendingMessageView().isHidden()) << c.name;
  }
  // After each reply's callback the screen no longer holds any request.
  EXPECT_TRUE(screen_->requests().empty());
}

TEST_F(SendMessageViewControllerTest, ARefusedConnectionShowsTheEnginesError) {
  // Nothing listens on loopback port 1, so the connection is refused and requestFailed passes the
  // engine's error on.
  writeModules(module("Tips", "http://127.0.0.1:1/tips"));
  show(false, false);
  auto outcome = submit("hello");
  EXPECT_EQ(outcome.first, "send message error");
  EXPECT_NE(outcome.second.find("connection failure"), std::string::npos) << outcome.second;
  EXPECT_EQ(screen_->textView().text(), "hello");
}

TEST_F(SendMessageViewControllerTest, ReorderedTabsStillPostToTheirOwnModule) {
  writeModules(module("First", server.url("/first")) + module("Second", server.url("/second")));
  auto first = std::make_shared<SendMessageViewController>();
  screen_ = std::make_shared<SendMessageViewController>();
  // The user moved the second module's tab to the front.
  showAsTabs({{screen_, 1}, {first, 0}});
  shown_ = screen_.get();
  EXPECT_EQ(screen_->moduleNumber(), 1);
  EXPECT_EQ(first->moduleNumber(), 0);
  server.enqueue(replyWith(200, {}, ""));
  EXPECT_EQ(submit("to the second").first, "send message");
  std::string target;
  (void)lastUpload(&target);
  // The post follows the tab tag, not the tab's position.
  EXPECT_EQ(target, "/second");
}

TEST_F(SendMessageViewControllerTest, AModuleWithoutAWebAddressSendsNothing) {
  struct Case {
    const char* name;
    std::string url;
  };
  // A mailto address parses but is not http, so it fails in the same way as an empty one.
  const Case cases[] = {{"no url", ""}, {"not a web address", "mailto:desk@example.com"}};
  for (const Case& c : cases) {
    writeModules(module("Tips", c.url));
    show(false, false);
    auto outcome = submit("hello");
    EXPECT_EQ(outcome.first, "send message error") << c.name;
    EXPECT_EQ(outcome.second,
              "The message has nowhere to go: the module names no web address to send it to.")
        << c.name;
  }
  // Checked once after both cases: neither case reached the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SendMessageViewControllerTest, AFieldThatCannotBeEncryptedStopsTheUpload) {
  // Encrypting without a key: the screen refuses before sendMessage, and sendMessage
  // itself (as a subclass or a later caller would reach it) sends nothing in the clear.
  SendMessageViewController& screen = show(true, false);
  // Called directly, bypassing the screen's own refusal before send.
  screen.sendMessage("secret words", std::nullopt, std::nullopt);
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), "The message could not be encrypted, so it was not sent.");
  // The encryption failure happens before the request starts, so the server sees nothing and the
  // screen keeps no request.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(screen.requests().empty());
}

}  // namespace
}  // namespace screens
