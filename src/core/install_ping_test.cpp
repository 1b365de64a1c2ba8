/*
 * Runs the install ping against a local HTTP test server: the exact request target and its
 * signature for two salts, what the logs leave out, which replies are stored as the
 * acknowledgement, release of failed pings, and a reply arriving after the instance was dropped.
 * Each test gets a fresh home holding a fixed device identifier, fresh user defaults and a bundle
 * whose configuration it writes itself.
 */
#include "core/install_ping.h"

#include <gtest/gtest.h>

#include <string>

#include "core/core_settings.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace core {
namespace {

using testsupport::HttpTestReply;
using testsupport::waitFor;

constexpr const char* kDevice = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
// md5("vontelp" + kDevice + "1234"), upper case.
constexpr const char* kDefaultK = "D762D8BC6C26BA071AF04361AF497510";
// md5("pepper" + kDevice + "1234"), upper case.
constexpr const char* kPepperK = "D4787A3AD54920924171D92DE43864D7";

class InstallPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(server_.start());
    // applicationDownloadURL reads the device identifier through AppHome, so writing this file
    // under the new root fixes the udid and k expected in the target.
    testsupport::writeFile(home_.path() / "Library" / "device_identifier", kDevice);
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path()));
    platform::UserDefaults::resetStandardForTesting();
    platform::Bundle::setMain(bundle_.path());
    reaper_ = testsupport::armReaper();
  }
  void TearDown() override {
    BrevoraAnalytics::resetForTesting();
    GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  // With a host, the configuration points at the test server; without, the brevora_host key is
  // left out, which makes applicationDownloadURL return nothing.
  void writeConfiguration(bool withHost) {
    writeConfigurationWithHost(withHost ? server_.url("") : "");
  }
  void writeConfigurationWithHost(const std::string& url) {
    std::string host;
    // Both keys are given as integers, so the URL must carry their decimal text, "1234" and "56".
    if (!url.empty()) host = "<key>brevora_host</key><string>" + url + "</string>";
    testsupport::writeFile(
        bundle_.path() / "global.plist",
        "<plist version=\"1.0\"><dict>" + host +
            "<key>application</key><dict><key>pk</key><integer>1234</integer></dict>"
            "<key>build</key><dict><key>pk</key><integer>56</integer></dict>"
            "</dict></plist>");
    // Called after each write so that the configuration read next comes from this file.
    GlobalVariables::resetForTesting();
  }

  // Sends one ping answered with `body` and waits until its reply has been handled.
  void pingAnswered(const std::string& body) {
    HttpTestReply reply;
    reply.body = body;
    server_.enqueue(reply);
    const std::size_t before = server_.requestCount();
    BrevoraAnalytics::logApplicationDownload();
    // The request count alone is not enough: the reply is handled later, and pingsInFlight only
    // drops to 0 once applicationDownloadData or the failure handler has released the download.
    ASSERT_TRUE(waitFor([&] {
      return server_.requestCount() == before + 1 &&
             BrevoraAnalytics::sharedInstance().pingsInFlight() == 0;
    }));
  }

  testsupport::HttpTestServer server_;
  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
  std::unique_ptr<platform::Timer> reaper_;
};

TEST_F(InstallPingTest, SendsExactSignedURLAndKeepsSecretsOutOfLogs) {
  struct Case {
    const char* salt;  // nullptr: the built-in default
    const char* k;
  };
  // The same configuration serves both cases; only the salt setting changes, and with it k, while
  // udid, app and build stay as they were.
  const Case cases[] = {{nullptr, kDefaultK}, {"pepper", kPepperK}};
  writeConfiguration(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.salt ? c.salt : "(default salt)");
    std::optional<platform::ScopedSetting> salt;
    if (c.salt) salt.emplace(kInstallPingSaltSetting, platform::Value(c.salt));
    platform::ScopedLogCapture logs;
    const std::size_t index = server_.requestCount();
    pingAnswered("OK");
    const auto request = server_.requests().at(index);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, std::string("/analytics/log_application_download?udid=") + kDevice +
                                  "&app=1234&build=56&k=" + c.k);
    EXPECT_TRUE(logs.contains("making call for application install"));
    // No log line may hold the device identifier, the signature or the default salt's text; only
    // the fixed "making call" line is expected.
    for (const std::string& line : logs.lines()) {
      EXPECT_EQ(line.find(kDevice), std::string::npos) << line;
      EXPECT_EQ(line.find(c.k), std::string::npos) << line;
      EXPECT_EQ(line.find("vontelp"), std::string::npos) << line;
    }
  }
}

TEST_F(InstallPingTest, OnlyExactlyOKIsStoredAsAcknowledgement) {
  const struct {
    const char* reply;
    bool stored;
  } cases[] = {{"OK", true}, {"OK\n", false}, {"ok", false},
               {"", false},  {" OK", false},  {"NOT OK", false}};
  writeConfiguration(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("reply: [") + c.reply + "]");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Cleared before each reply so that a stored value comes from this case only.
    defaults.removeObjectForKey(BrevoraAnalytics::kAcknowledgementKey);
    pingAnswered(c.reply);
    EXPECT_EQ(defaults.stringForKey(BrevoraAnalytics::kAcknowledgementKey),
              c.stored ? std::optional<std::string>("OK") : std::nullopt);
  }
}

TEST_F(InstallPingTest, FailedPingIsReleased) {
  // Nothing listens on port 1 of this machine: the connection is refused.
  writeConfigurationWithHost("http://127.0.0.1:1");
  BrevoraAnalytics::logApplicationDownload();
  // The download is asynchronous: right after the call the ping is still held, until the refused
  // connection runs the failure handler.
  EXPECT_EQ(BrevoraAnalytics::sharedInstance().pingsInFlight(), 1u);
  ASSERT_TRUE(waitFor([] { return BrevoraAnalytics::sharedInstance().pingsInFlight() == 0; }));
  EXPECT_FALSE(
      platform::UserDefaults::standard().stringForKey(BrevoraAnalytics::kAcknowledgementKey));
}

// Only the body is compared, so a 500 status with the body "OK" is still acknowledged.
TEST_F(InstallPingTest, ErrorStatusWithOKBodyStillCounts) {
  writeConfiguration(true);
  HttpTestReply reply;
  reply.status = 500;
  reply.reason = "Server Error";
  reply.body = "OK";
  server_.enqueue(reply);
  BrevoraAnalytics::logApplicationDownload();
  ASSERT_TRUE(waitFor([] { return BrevoraAnalytics::sharedInstance().pingsInFlight() == 0; }));
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey(BrevoraAnalytics::kAcknowledgementKey),
            std::optional<std::string>("OK"));
}

// A stored acknowledgement does not stop a later ping: both calls reach the server.
TEST_F(InstallPingTest, SentAgainAtEveryLaunchAfterAnAcknowledgement) {
  writeConfiguration(true);
  EXPECT_FALSE(BrevoraAnalytics::hasApplicationDownloadBeenTracked());
  pingAnswered("OK");
  pingAnswered("OK");
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(InstallPingTest, MissingBrevoraHostLogsAndSendsNothing) {
  writeConfiguration(false);
  platform::ScopedLogCapture logs;
  BrevoraAnalytics::logApplicationDownload();
  EXPECT_TRUE(logs.contains("install ping skipped"));
  EXPECT_FALSE(logs.contains("making call for application install"));
  EXPECT_EQ(BrevoraAnalytics::sharedInstance().pingsInFlight(), 0u);
  EXPECT_EQ(BrevoraAnalytics::applicationDownloadURL(), std::nullopt);
  EXPECT_EQ(server_.requestCount(), 0u);
}

// The server holds the reply until the gate opens; dropping the instance in between destroys the
// download along with the sender handle, so no callback runs and nothing is stored once the queue
// has drained.
TEST_F(InstallPingTest, DroppedInstanceGetsNoReply) {
  writeConfiguration(true);
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held;
  held.holdBeforeBody = gate;
  held.body = "OK";
  server_.enqueue(held);
  BrevoraAnalytics::logApplicationDownload();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  BrevoraAnalytics::resetForTesting();
  gate->open();
  ASSERT_TRUE(waitFor([] { return URLDownload::downloadQueue().operationCount() == 0; }));
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey(BrevoraAnalytics::kAcknowledgementKey),
            std::nullopt);
}

}  // namespace
}  // namespace core
