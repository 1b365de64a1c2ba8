#include "tessivane_app_delegate.h"

#include <gtest/gtest.h>

#include <string>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/tally/tally_api.h"
#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "platform/app_home.h"
#include "platform/application.h"
#include "platform/audio_session.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Test App</string>
<key>CFBundleVersion</key><string>2.0</string>
<key>BVSVNRevision</key><string>77</string>
</dict></plist>)";

// A fresh home and bundle per test, with the process-wide state the launch reads reset.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path() / "home"));
    platform::Bundle::setMain(bundle_.path());
    platform::UserDefaults::resetStandardForTesting();
    core::GlobalVariables::resetForTesting();
    ads::tally::TallyAPI::resetForTesting();
    ads::mediora::MedioraAnalyticsManager::sharedInstance().resetForTesting();
    testsupport::writeFile(bundle_.path() / "Info.plist", kInfoPlist);
  }

  void writeConfiguration(const std::string& dictBody) {
    testsupport::writeFile(
        bundle_.path() / "global.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + dictBody +
            "</dict></plist>");
  }

  // Puts something in the archive folder so that removal can be seen.
  fs::path makeArchive() {
    fs::path file = core::FeedArchiver::archiveDirectory() / "World_News";
    testsupport::writeFile(file, "archive");
    return file;
  }

  void launch(tessivaneAppDelegate& delegate) {
    tessivaneAppDelegate::initialize();
    auto& application = platform::Application::sharedApplication();
    application.setDelegate(&delegate);
    delegate.applicationDidFinishLaunching(application);
  }

  void TearDown() override {
    platform::Application::sharedApplication().setDelegate(nullptr);
    core::GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
};

TEST_F(LaunchTest, VersionAndResetRulesDecideWhetherArchivesGo) {
  struct Case {
    const char* name;
    std::optional<std::string> storedVersion;
    bool reset;
    bool archivesRemoved;
  };
  const Case cases[] = {
      {"first launch", std::nullopt, false, true},
      {"same version", "2.0", false, false},
      {"new version", "1.9", false, true},
      {"same version, reset asked", "2.0", true, true},
      {"first launch, reset asked", std::nullopt, true, true},
  };
  writeConfiguration("<key>build</key><dict><key>pk</key><integer>17</integer></dict>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UserDefaults::resetStandardForTesting();
    auto& defaults = platform::UserDefaults::standard();
    defaults.removeObjectForKey("version_preference");
    if (c.storedVersion) defaults.setObject("version_preference", *c.storedVersion);
    defaults.setBool("reset_preference", c.reset);
    fs::path archive = makeArchive();

    tessivaneAppDelegate delegate;
    launch(delegate);

    EXPECT_EQ(!fs::exists(archive), c.archivesRemoved);
    EXPECT_EQ(defaults.stringForKey("version_preference"), "2.0");
    EXPECT_EQ(defaults.stringForKey("build_number_preference"), "17");
    EXPECT_EQ(defaults.stringForKey("revision_preference"), "77");
    EXPECT_FALSE(defaults.boolForKey("reset_preference"));
  }
}

TEST_F(LaunchTest, PreferencesReachTheDiskAndSurviveARestart) {
  writeConfiguration("");
  {
    tessivaneAppDelegate delegate;
    launch(delegate);
  }
  platform::UserDefaults::resetStandardForTesting();  // reads the file again
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("version_preference"), "2.0");
  // Nothing in the configuration gives build 0.
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("build_number_preference"), "0");
}

TEST_F(LaunchTest, MissingRevisionDoesNotStopTheLaunch) {
  testsupport::writeFile(bundle_.path() / "Info.plist",
                         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
                         "<string>2.0</string></dict></plist>");
  writeConfiguration("");
  tessivaneAppDelegate delegate;
  launch(delegate);
  EXPECT_EQ(delegate.launchRoad(), LaunchRoad::Tabs);
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("revision_preference").isNull());
}

TEST_F(LaunchTest, LoginWithoutUsableURLStopsWithItsMessage) {
  const char* urls[] = {"", "<key>login_url</key><string></string>",
                        "<key>login_url</key><integer>3</integer>"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    core::GlobalVariables::resetForTesting();
    writeConfiguration(std::string("<key>configuration</key><dict><key>login</key><true/>") + url +
                       "</dict>");
    tessivaneAppDelegate delegate;
    try {
      launch(delegate);
      ADD_FAILURE() << "the launch went on";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.reason(), "Login URL can not be NULL or Empty.");
    }
    EXPECT_FALSE(delegate.tabsBuilt());
  }
}

TEST_F(LaunchTest, LoginGateTakesPrecedenceOverIntroVideo) {
  writeConfiguration(
      "<key>application</key><dict><key>show_intro_video</key><true/></dict>"
      "<key>configuration</key><dict><key>login</key><true/>"
      "<key>login_url</key><string>http://127.0.0.1:1/login</string></dict>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  EXPECT_EQ(delegate.launchRoad(), LaunchRoad::LoginGate);
  EXPECT_EQ(delegate.splashViewController(), nullptr);
  EXPECT_FALSE(delegate.tabsBuilt());
  EXPECT_TRUE(delegate.launchSettled());
}

TEST_F(LaunchTest, MissingIntroMovieStillReachesTheTabs) {
  writeConfiguration("<key>application</key><dict><key>show_intro_video</key><true/></dict>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  EXPECT_EQ(delegate.launchRoad(), LaunchRoad::IntroVideo);
  ASSERT_NE(delegate.splashViewController(), nullptr);
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate.tabsBuilt(); },
                                                 std::chrono::seconds(10)));
}

TEST_F(LaunchTest, TabsAreBuiltOncePerProcess) {
  writeConfiguration(
      "<key>modules</key><array><dict><key>fields</key><dict>"
      "<key>name</key><string>News</string><key>type</key><string>rss</string>"
      "</dict></dict></array>");
  platform::ScopedLogCapture log;
  tessivaneAppDelegate delegate;
  launch(delegate);
  delegate.continueLaunching();
  delegate.continueLaunching();
  int built = 0;
  for (const auto& line : log.lines())
    if (line.find("continueLaunching: 1 modules: News (rss)") != std::string::npos) ++built;
  EXPECT_EQ(built, 1);
  EXPECT_EQ(delegate.launchRoad(), LaunchRoad::Tabs);
}

TEST_F(LaunchTest, AnalyticsStartWithConfiguredAndSettingKeys) {
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>mediora</string>"
      "<key>ad_tag</key><string>app-991</string></dict>");
  {
    tessivaneAppDelegate delegate;
    launch(delegate);
  }
  auto& mediora = ads::mediora::MedioraAnalyticsManager::sharedInstance();
  EXPECT_EQ(mediora.appID(), "app-991");
  EXPECT_EQ(mediora.appVersion(), "1.0");
  EXPECT_FALSE(mediora.locationTracking());
  EXPECT_EQ(ads::tally::TallyAPI::sessionApplicationKey(), kDefaultTallyAppKey);
  EXPECT_EQ(platform::AudioSession::sharedInstance().category(),
            platform::kAudioSessionCategoryPlayback);

  platform::ScopedSetting key(std::string(kTallyAppKeySetting), Value("OTHERKEY"));
  tessivaneAppDelegate second;
  launch(second);
  EXPECT_EQ(ads::tally::TallyAPI::sessionApplicationKey(), "OTHERKEY");
}

TEST_F(LaunchTest, OtherAdTypesLeaveMedioraAlone) {
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>adloom</string>"
      "<key>ad_tag</key><string>x</string></dict>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  EXPECT_FALSE(ads::mediora::MedioraAnalyticsManager::sharedInstance().trackingStarted());
}

}  // namespace
}  // namespace app
