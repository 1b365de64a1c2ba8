/*
 * Tests the Mediora analytics manager's shared helpers: how settings are looked up across the
 * environment, user defaults and Info.plist, how values are parsed as booleans and numbers, how
 * setters persist, how log lines are formatted and gated by level, and how app and device identity
 * and secret redaction in log lines work. Each test runs in the fixture's fresh app home. The
 * case-table tests reset the standard user defaults before each case so that no stored value
 * carries over. Each EnvVar puts the environment back when its scope closes, and the tests rely on
 * this to see lower-ranked sources return.
 */
#include "ads/mediora/mediora_analytics_manager.h"

#include <gtest/gtest.h>

#include <cctype>

#include "ads/mediora/mediora_test_home.h"
#include "codec/md5.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

using platform::Value;
using testsupport::EnvVar;
using Manager = MedioraAnalyticsManager;

class MedioraCommonGroundTest : public testing::MedioraTestHome {
 protected:
  // Writes to the standard user defaults, which the manager consults after the environment and
  // before the plist.
  void setDefault(std::string_view key, Value value) {
    platform::UserDefaults::standard().setObject(key, std::move(value));
  }
};

// The plist is the lowest source, defaults outrank it, and the environment outranks both. Closing
// the EnvVar scope brings the defaults value back.
TEST_F(MedioraCommonGroundTest, LooksUpEnvironmentThenUserDefaultsThenInfoPlist) {
  writeInfoPlist("<key>K</key><string>plist</string><key>P</key><integer>7</integer>");
  EXPECT_EQ(Manager::stringForKey("K"), "plist");
  EXPECT_EQ(Manager::objectForKey("P"), Value(7));
  setDefault("K", Value("defaults"));
  EXPECT_EQ(Manager::stringForKey("K"), "defaults");
  {
    EnvVar env("K", "environment");
    EXPECT_EQ(Manager::stringForKey("K"), "environment");
  }
  EXPECT_EQ(Manager::stringForKey("K"), "defaults");

  // keyExists reports a key of any type, so the number under "P" counts even though stringForKey
  // refuses it.
  EXPECT_TRUE(Manager::keyExists("P"));
  EXPECT_FALSE(Manager::keyExists("Missing"));
  EXPECT_EQ(Manager::stringForKey("P"), std::nullopt);  // a number is not a text
  EXPECT_TRUE(Manager::objectForKey("Missing").isNull());
}

TEST_F(MedioraCommonGroundTest, BooleansAndNumbersReadFromTextAndNumbers) {
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    Value stored;
    bool boolean;
    float number;
  };
  // Text "YES", "true" and "1" read as true, but only numeric text gives a number: "YES" is true
  // with 0, and "2.5" is true with 2.5. A stored "yes" is true yet 0, and a stored date counts as
  // neither true nor a number.
  const Case cases[] = {
      {"environment YES", "YES", Value(), true, 0},
      {"environment true", "true", Value(), true, 0},
      {"environment 1", "1", Value(), true, 1},
      {"environment NO", "NO", Value(), false, 0},
      {"environment 0", "0", Value(), false, 0},
      {"environment real", "2.5", Value(), true, 2.5f},
      {"environment text", "abc", Value(), false, 0},
      {"stored number", std::nullopt, Value(3), true, 3},
      {"stored zero", std::nullopt, Value(0.0), false, 0},
      {"stored boolean", std::nullopt, Value(true), true, 1},
      {"stored text", std::nullopt, Value("yes"), true, 0},
      {"stored date", std::nullopt, Value(platform::Date{5}), false, 0},
      {"missing", std::nullopt, Value(), false, 0},
  };
  for (const auto& c : cases) {
    // Resets the standard defaults so that the previous case's stored value cannot answer for this
    // one.
    platform::UserDefaults::resetStandardForTesting();
    setDefault("MMSwitch", c.stored);
    // The case's environment text, or nullopt when the case sets none, scoped to this iteration.
    EnvVar env("MMSwitch", c.environment);
    EXPECT_EQ(Manager::boolForKey("MMSwitch"), c.boolean) << c.name;
    EXPECT_FLOAT_EQ(Manager::floatForKey("MMSwitch"), c.number) << c.name;
  }
}

TEST_F(MedioraCommonGroundTest, SettersWriteTheUserDefaultsToDisk) {
  Manager::setString("S", "text");
  Manager::setBool("B", true);
  Manager::setFloat("F", 1.5f);
  Manager::setObject("O", Value(4));
  // A second UserDefaults is read from the same file, so only values flushed to disk are seen. The
  // float 1.5f reads back as the Value 1.5.
  platform::UserDefaults reread(platform::UserDefaults::standard().filePath());
  EXPECT_EQ(reread.objectForKey("S"), Value("text"));
  EXPECT_EQ(reread.objectForKey("B"), Value(true));
  EXPECT_EQ(reread.objectForKey("F"), Value(1.5));
  EXPECT_EQ(reread.objectForKey("O"), Value(4));
}

TEST_F(MedioraCommonGroundTest, LogLineShowsTheTextAndTheRunID) {
  platform::ScopedLogCapture log;
  Manager::log("hello");
  ASSERT_EQ(log.lines().size(), 1u);
  // The expected form is the "*MMT* " prefix, the text, two spaces, then the run ID in
  // parentheses.
  EXPECT_EQ(log.lines()[0], "*MMT* hello  (run ID 0)");
}

TEST_F(MedioraCommonGroundTest, LogLevelsFollowTheSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> environmentMMLogLevel;
    Value defaultsMedioraLogLevel;
    const char* plist;
    bool internal;
    bool debug;
  };
  // Verbose in the environment turns on internal logging only. DEBUG in the defaults under
  // MedioraLogLevel outranks VERBOSE under MMLogLevel in the plist and turns on debug only. The
  // access code in lower case turns on internal logging, and INFO turns on neither.
  const Case cases[] = {
      {"nothing set", std::nullopt, Value(), "", false, false},
      {"MMLogLevel verbose in the environment", "verbose", Value(), "", true, false},
      {"MedioraLogLevel DEBUG in the defaults wins over MMLogLevel VERBOSE in the plist",
       std::nullopt, Value("DEBUG"), "<key>MMLogLevel</key><string>VERBOSE</string>", false, true},
      {"the access code in another case", "7qxw2zvk", Value(), "", true, false},
      {"another level", "INFO", Value(), "", false, false},
  };
  for (const auto& c : cases) {
    platform::UserDefaults::resetStandardForTesting();
    writeInfoPlist(c.plist);
    setDefault("MedioraLogLevel", c.defaultsMedioraLogLevel);
    EnvVar env("MMLogLevel", c.environmentMMLogLevel);
    EXPECT_EQ(Manager::logInternalEnabled(), c.internal) << c.name;
    EXPECT_EQ(Manager::logDebugEnabled(), c.debug) << c.name;

    platform::ScopedLogCapture log;
    Manager::logInternal("internal");
    Manager::logDebug("debug");
    // logDebugOrInternal writes when either level is on, while log writes whatever the level.
    Manager::logDebugOrInternal("either");
    Manager::log("always");
    EXPECT_EQ(log.contains("internal"), c.internal) << c.name;
    EXPECT_EQ(log.contains("debug"), c.debug) << c.name;
    EXPECT_EQ(log.contains("either"), c.internal || c.debug) << c.name;
    EXPECT_TRUE(log.contains("always")) << c.name;
  }
}

// Broadcast debugging compares the level with the access code exactly: the lower-case spelling
// fails where the upper-case one passes.
TEST_F(MedioraCommonGroundTest, BroadcastDebuggingNeedsTheAccessCodeExactly) {
  EXPECT_FALSE(Manager::broadcastDebugEnabled());
  {
    EnvVar env("MMBroadcastDebugLevel", "7qxw2zvk");
    EXPECT_FALSE(Manager::broadcastDebugEnabled());
  }
  {
    EnvVar env("MMBroadcastDebugLevel", "7QXW2ZVK");
    EXPECT_TRUE(Manager::broadcastDebugEnabled());
  }
  // The code is a setting.
  platform::ScopedSetting code(kDebugAccessCodeSetting, Value("OTHER"));
  // With the access-code setting changed, the new code enables broadcast debugging.
  EnvVar env("MMBroadcastDebugLevel", "OTHER");
  EXPECT_TRUE(Manager::broadcastDebugEnabled());
  // Once the setting is changed, the former code no longer enables internal logging through
  // MMLogLevel.
  EnvVar level("MMLogLevel", "7QXW2ZVK");
  EXPECT_FALSE(Manager::logInternalEnabled());
}

// Traced here: CFBundleVersion answers before any other source, and CFBundleShortVersionString is
// never read. The set value beats the plist, and the MedioraAppVersion default beats the set
// value. Yet a CFBundleShortVersion in the plist beats even that default.
TEST_F(MedioraCommonGroundTest, AppVersionReadsItsKeysInOrder) {
  writeInfoPlist(
      "<key>CFBundleVersion</key><string>bundle</string>"
      "<key>CFBundleShortVersionString</key><string>not this key</string>");
  MedioraAnalyticsManager& manager = Manager::sharedInstance();
  EXPECT_EQ(manager.appVersion(), "bundle");
  manager.setAppVersion("mm");
  EXPECT_EQ(manager.appVersion(), "mm");
  setDefault("MedioraAppVersion", Value("mediora"));
  EXPECT_EQ(manager.appVersion(), "mediora");
  writeInfoPlist("<key>CFBundleShortVersion</key><string>short</string>");
  EXPECT_EQ(manager.appVersion(), "short");
}

// With nothing set the answer is nullopt. MedioraAppID in the plist beats MMAppID, a set ID beats
// the plist, and the MedioraAppID default beats the set ID.
TEST_F(MedioraCommonGroundTest, AppIDReadsItsKeysInOrder) {
  MedioraAnalyticsManager& manager = Manager::sharedInstance();
  EXPECT_EQ(manager.appID(), std::nullopt);
  writeInfoPlist("<key>MMAppID</key><string>plist-mm</string>");
  EXPECT_EQ(manager.appID(), "plist-mm");
  writeInfoPlist(
      "<key>MMAppID</key><string>plist-mm</string>"
      "<key>MedioraAppID</key><string>plist-mediora</string>");
  EXPECT_EQ(manager.appID(), "plist-mediora");
  manager.setAppID("mm");
  EXPECT_EQ(manager.appID(), "mm");
  setDefault("MedioraAppID", Value("mediora"));
  EXPECT_EQ(manager.appID(), "mediora");
  // appIdentifier answers with the app token when one is set, and otherwise with the app ID.
  EXPECT_EQ(manager.appIdentifier(), "mediora");
  manager.setAppToken("app-token");
  EXPECT_EQ(manager.appIdentifier(), "app-token");
  manager.setAppToken(std::nullopt);
  EXPECT_EQ(manager.appToken(), std::nullopt);
}

TEST_F(MedioraCommonGroundTest, DeviceIdentityComesFromTheHome) {
  MedioraAnalyticsManager& manager = Manager::sharedInstance();
  // The device ID is the app home's device identifier.
  const std::string id = Manager::deviceID();
  EXPECT_EQ(id, platform::AppHome::deviceIdentifier());
  const std::string md5 = manager.md5DeviceID();
  // Thirty-two characters, each a digit or a lower-case a to f, the same on every call, and equal
  // to the lower-cased MD5 of the device ID.
  ASSERT_EQ(md5.size(), 32u);
  for (char c : md5) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << md5;
  EXPECT_EQ(md5, manager.md5DeviceID());
  EXPECT_EQ(md5, platform::lowercase(codec::MD5::hash(id)));

  EXPECT_EQ(manager.deviceIdentifier(), id);
  // A device token replaces the device ID in deviceIdentifier, and setting an empty token brings
  // the ID back.
  manager.setDeviceToken("device-token");
  EXPECT_EQ(manager.deviceIdentifier(), "device-token");
  manager.setDeviceToken("");
  EXPECT_EQ(manager.deviceIdentifier(), id);

  EXPECT_EQ(Manager::version(), "2.3.2");
  EXPECT_EQ(Manager::libraryDirectory(), platform::AppHome::library());
  EXPECT_EQ(Manager::documentsDirectory(), platform::AppHome::documents());
}

TEST_F(MedioraCommonGroundTest, DeviceFactsComeFromTheDeviceSettings) {
  // Each device fact is read from its own setting, and the instance's systemVersion gives the same
  // text as deviceSystemVersion.
  platform::ScopedSetting model("device_model", Value("iPhone"));
  platform::ScopedSetting system("system_name", Value("iPhone OS"));
  platform::ScopedSetting version("system_version", Value("3.1.3"));
  platform::ScopedSetting machine("hardware_machine", Value("iPhone2,1"));
  EXPECT_EQ(Manager::deviceModel(), "iPhone");
  EXPECT_EQ(Manager::deviceSystemName(), "iPhone OS");
  EXPECT_EQ(Manager::deviceSystemVersion(), "3.1.3");
  EXPECT_EQ(Manager::sharedInstance().systemVersion(), "3.1.3");
  EXPECT_EQ(Manager::deviceHardware(), "iPhone2,1");
}

TEST_F(MedioraCommonGroundTest, SecretsNeverReachTheLog) {
  // A multipart body whose tok, dev, appTok, devTok, clientToken and deviceID fields hold secrets,
  // alongside the non-secret fields v and app.
  const std::string body =
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n2.3M\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"tok\"\r\n\r\nB0A7C1D5\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"dev\"\r\n\r\n"
      "0123456789abcdef0123456789abcdef\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"appTok\"\r\n\r\nAPPTOK\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"devTok\"\r\n\r\nDEVTOK\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"clientToken\"\r\n\r\n"
      "CLIENTTOKEN\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"deviceID\"\r\n\r\n"
      "6F9619FF-8B86\r\n"
      "--0xDxVsNaIjAcMyL\r\nContent-Disposition: form-data; name=\"app\"\r\n\r\napp-1\r\n"
      "--0xDxVsNaIjAcMyL--\r\n";
  platform::ScopedLogCapture log;
  Manager::log("tracking server post: " + body);
  // A udid query value is redacted up to the next '&', and one at the start of a line is redacted
  // as well.
  Manager::log("loading http://127.0.0.1/ad?slot=2&udid=0123456789abcdef&k=v");
  Manager::log("udid=FIRST");
  for (const char* secret :
       {"B0A7C1D5", "0123456789abcdef", "APPTOK", "DEVTOK", "CLIENTTOKEN", "6F9619FF", "FIRST"})
    EXPECT_FALSE(log.contains(secret)) << secret;
  // The log shows the body on one line, its line breaks escaped.
  EXPECT_TRUE(log.contains("name=\"v\"\\r\\n\\r\\n2.3M\\r\\n")) << log.lines()[0];
  EXPECT_TRUE(log.contains("name=\"app\"\\r\\n\\r\\napp-1\\r\\n"));
  // Each redacted field keeps its name and framing, and only its value becomes "<redacted>".
  EXPECT_TRUE(log.contains("name=\"tok\"\\r\\n\\r\\n<redacted>\\r\\n"));
  EXPECT_TRUE(log.contains("?slot=2&udid=<redacted>&k=v"));
  // Names that only end in a secret's name keep their values.
  EXPECT_EQ(Manager::redactSecrets("xudid=1&name=\"token\"\r\n\r\nkeep\r\n"),
            "xudid=1&name=\"token\"\r\n\r\nkeep\r\n");
}

}  // namespace
}  // namespace ads::mediora
