#include "tessivane_app_delegate.h"

#include <gtest/gtest.h>

#include <string>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_broadcaster.h"
#include "platform/net/network_reachability.h"
#include "ads/tally/tally_api.h"
#include "core/brevora_location.h"
#include "core/feed/feed_archiver.h"
#include "core/global_variables.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_dump.h"
#include "platform/ui/web_view.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/ui/application.h"
#include "platform/device/audio_session.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "screens/feed_table_view_controller.h"
#include "screens/message_view_controller.h"
#include "screens/ning_login_view_controller.h"
#include "screens/ning_message_view_controller.h"
#include "screens/ning_profile_view_controller.h"
#include "screens/webpage_view_controller.h"
#include "social/email_message.h"
#include "webapp/web_app_view_controller.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "launch_test_support.h"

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
    ASSERT_TRUE(startFreshLaunch(home_.path() / "home", bundle_.path()));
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
    // The launch's analytics upload runs on a thread of its own; it ends before the home
    // goes. Waited for in a mode of its own, so no task of the test runs meanwhile.
    EXPECT_TRUE(testsupport::waitFor([] { return ads::tally::TallyAPI::launchUploadsIdle(); },
                                     testsupport::kWaitTimeout, "LaunchTestUploadMode"));
    ads::tally::TallyAPI::resetForTesting();
    ads::mediora::MedioraAnalyticsManager::resetForTesting();
    platform::Application::sharedApplication().setDelegate(nullptr);
    core::GlobalVariables::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
  }

  testsupport::TempDir home_;
  testsupport::TempDir bundle_;
  // Feed lists refresh by themselves when they first appear; offline they only show
  // their archives.
  platform::ScopedSetting offline_{"reachability", Value("none")};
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

// Regression: a preferences file that was a link (or damaged) made the launch take itself
// for a first one and remove every stored feed.
TEST_F(LaunchTest, DamagedOrRedirectedPreferencesNeverCostTheStoredFeeds) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& outside);
  };
  const Case cases[] = {
      {"garbage", [](const fs::path& p, const fs::path&) { testsupport::writeFile(p, "junk"); }},
      {"folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "x"); }},
      {"link out of the home", [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); }},
      {"dangling link",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("/nonexistent/p.plist", p); }},
  };
  const fs::path outside = home_.path() / "outside.plist";
  testsupport::writeFile(outside, "not ours");
  writeConfiguration("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UserDefaults::resetStandardForTesting();
    // A launch before left its version and a stored feed.
    {
      tessivaneAppDelegate delegate;
      launch(delegate);
    }
    fs::path archive = makeArchive();
    const fs::path place = platform::UserDefaults::standard().filePath();
    ASSERT_TRUE(fs::is_regular_file(place));
    fs::remove_all(place);
    c.make(place, outside);

    platform::UserDefaults::resetStandardForTesting();
    platform::ScopedLogCapture log;
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(log.contains("keeping the stored feeds"));
    EXPECT_TRUE(log.contains("user defaults: the preferences file " + place.string()));
    // The preferences are written afresh in their own place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    platform::UserDefaults::resetStandardForTesting();
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("version_preference"), "2.0");
  }
  EXPECT_EQ(platform::readWholeFile(outside), "not ours");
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

TEST_F(LaunchTest, PassingTheLoginGateContinuesToTheTabs) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(testsupport::replyWith(200, {}, R"({"authenticated": false})"));
  server.enqueue(testsupport::replyWith(200, {}, R"({"authenticated": true})"));
  writeConfiguration(
      "<key>configuration</key><dict><key>login</key><true/>"
      "<key>login_url</key><string>" + server.url("/login") + "</string></dict>"
      "<key>modules</key><array><dict><key>fields</key><dict>"
      "<key>name</key><string>News</string><key>type</key><string>rss</string>"
      "</dict></dict></array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  social::LoginViewController* gate = delegate.loginViewController();
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(delegate.window().rootViewController(), gate);
  EXPECT_NE(platform::dumpWindow(delegate.window()).find("placeholder: Username"),
            std::string::npos);

  // A refused login keeps the gate; the second try opens it.
  gate->usernameField()->setText("ann");
  gate->passwordField()->setText("pw");
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());
  ASSERT_TRUE(testsupport::waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  EXPECT_FALSE(delegate.tabsBuilt());
  ASSERT_TRUE(platform::AlertView::shownAlerts().front()->tapButtonAtIndex(0));
  ASSERT_TRUE(platform::Keyboard::shared().tapReturnKey());
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.loginViewController() == nullptr; }));
  EXPECT_TRUE(delegate.tabsBuilt());
  EXPECT_EQ(delegate.window().rootViewController(), delegate.tabBarController().get());
  EXPECT_EQ(server.requestCount(), 2u);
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

// The start of a PNG file: enough for the image size to be read from its header.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
  bytes += std::string("\x08\x02\0\0\0", 5);
  bytes += std::string(4, '\0');  // the CRC is not checked for the size
  return bytes;
}

// The titles of the tabs in tab-bar order.
std::vector<std::string> tabTitles(const tessivaneAppDelegate& delegate) {
  std::vector<std::string> titles;
  for (const auto& tab : delegate.tabBarController()->viewControllers())
    titles.push_back(tab->tabBarItem().title());
  return titles;
}

// One entry of `modules`: its fields, and its settings' fields when given.
std::string module(const std::string& name, const std::string& type = "rss",
                   const std::string& fields = "", const std::string& settings = "") {
  std::string text = "<dict><key>fields</key><dict><key>name</key><string>" + name +
                     "</string><key>type</key><string>" + type + "</string>" + fields + "</dict>";
  if (!settings.empty())
    text += "<key>settings</key><dict><key>fields</key><dict>" + settings + "</dict></dict>";
  return text + "</dict>";
}

TEST_F(LaunchTest, TabsAreBuiltOncePerProcess) {
  writeConfiguration("<key>modules</key><array>" + module("News") + "</array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  auto* tabs = delegate.tabBarController().get();
  ASSERT_NE(tabs, nullptr);
  delegate.continueLaunching();
  delegate.continueLaunching();
  EXPECT_EQ(delegate.tabBarController().get(), tabs);
  EXPECT_EQ(tabTitles(delegate), std::vector<std::string>{"News"});
  EXPECT_EQ(delegate.window().rootViewController(), tabs);
  EXPECT_TRUE(delegate.window().isKeyWindow());
  // The story pages find the touch watcher as the key window.
  EXPECT_NE(dynamic_cast<screens::SnoopWindow*>(
                platform::Application::sharedApplication().keyWindow()),
            nullptr);
  ASSERT_NE(delegate.webpageController(), nullptr);
  EXPECT_EQ(delegate.webpageController()->view()->frame(), platform::Rect(0, 0, 320, 480));
}

TEST_F(LaunchTest, FeedModulesGetAFeedListAndTheScreensFindTheBrowser) {
  writeConfiguration(
      "<key>modules</key><array>" + module("Photos", "album") +
      module("News", "rss", "<key>url</key><string>http://127.0.0.1:1/news.rss</string>") +
      module("Places", "georss") + module("Web", "html") +
      module("Blog", "atom", "<key>url</key><string>http://127.0.0.1:1/blog</string>") +
      "<dict><key>fields</key><dict><key>name</key><string>Untyped</string></dict></dict>" +
      "</array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  struct Expected {
    const char* name;
    const char* url;  // nullptr: not a feed list
    int tabBarIndex;
    std::string_view screen;
  };
  const Expected expected[] = {
      {"Photos", nullptr, 0, "PhotoThumbnailController"},
      {"News", "http://127.0.0.1:1/news.rss", 1, "FeedTableViewController"},
      {"Places", "", 2, "GeoFeedTableViewController"},
      {"Web", nullptr, 3, "WebAppViewController"},
      {"Blog", "http://127.0.0.1:1/blog", 4, "FeedTableViewController"},
      {"Untyped", "", 5, "FeedTableViewController"},
  };
  const auto& tabs = delegate.tabBarController()->viewControllers();
  ASSERT_EQ(tabs.size(), std::size(expected));
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const Expected& e = expected[i];
    auto* navigation = dynamic_cast<platform::NavigationController*>(tabs[i].get());
    ASSERT_NE(navigation, nullptr) << e.name;
    EXPECT_EQ(navigation->viewControllers().front()->className(), e.screen) << e.name;
    auto* list =
        dynamic_cast<screens::FeedTableViewController*>(navigation->viewControllers().front().get());
    ASSERT_EQ(list != nullptr, e.url != nullptr) << e.name;
    if (!list) continue;
    EXPECT_EQ(list->rssFeedUrl(), e.url) << e.name;
    EXPECT_EQ(list->feedKey(), e.name) << e.name;
    EXPECT_EQ(list->tabBarIndex(), e.tabBarIndex) << e.name;
  }
  // The web app's tab shows its host's screen, with the host's web view in it.
  auto* web = dynamic_cast<webapp::WebAppViewController*>(
      dynamic_cast<platform::NavigationController*>(tabs[3].get())->viewControllers().front().get());
  ASSERT_NE(web, nullptr);
  ASSERT_NE(web->webView(), nullptr);
  EXPECT_EQ(web->webView()->superview(), web->view());
  // The screens reach the one browser through the application's delegate.
  screens::ContentAppDelegate* services = screens::ContentAppDelegate::current();
  ASSERT_EQ(services, &delegate);
  ASSERT_NE(services->webpageController(), nullptr);
  EXPECT_EQ(services->webpageController(), delegate.webpageController());
  EXPECT_FALSE(services->adDidHideStatusBar());
  delegate.setAdDidHideStatusBar(true);
  EXPECT_TRUE(services->adDidHideStatusBar());
  // The screens (the ad slot) set it through the same interface.
  services->setAdDidHideStatusBar(false);
  EXPECT_FALSE(delegate.adDidHideStatusBar());
  EXPECT_EQ(screens::ContentAppDelegate::navigationBarY(), 20);
  services->setAdDidHideStatusBar(true);
  EXPECT_EQ(screens::ContentAppDelegate::navigationBarY(), 0);
}

TEST_F(LaunchTest, SavedTabOrderIsAppliedOnlyWhenItNamesEveryModule) {
  struct Case {
    const char* name;
    platform::Dictionary saved;
    std::vector<std::string> tabs;
    bool savedKept;
  };
  const Case cases[] = {
      {"saved order applied", {{"C", Value(0)}, {"A", Value(1)}, {"B", Value(2)}}, {"C", "A", "B"},
       true},
      {"unknown name: removed", {{"A", Value(0)}, {"B", Value(1)}, {"D", Value(2)}},
       {"A", "B", "C"}, false},
      {"other count: ignored but kept", {{"B", Value(0)}, {"A", Value(1)}}, {"A", "B", "C"}, true},
      {"positions beyond the count", {{"A", Value(9)}, {"B", Value(7)}, {"C", Value(8)}},
       {"B", "C", "A"}, true},
  };
  writeConfiguration("<key>modules</key><array>" + module("A") + module("B") + module("C") +
                     "</array>");
  for (const auto& c : cases) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject("tabBarItemOrder", Value(c.saved));
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_EQ(tabTitles(delegate), c.tabs) << c.name;
    EXPECT_EQ(defaults.objectForKey("tabBarItemOrder").isNull(), !c.savedKept) << c.name;
    // Tags stay the module numbers whatever the position.
    for (const auto& tab : delegate.tabBarController()->viewControllers()) {
      const std::string& title = tab->tabBarItem().title();
      EXPECT_EQ(tab->tabBarItem().tag(), title[0] - 'A') << c.name << " " << title;
    }
  }
}

TEST_F(LaunchTest, TerminationSavesTheTabOrderAndTheNextLaunchRestoresIt) {
  writeConfiguration("<key>modules</key><array>" + module("A") + module("B") + module("C") +
                     "</array>");
  {
    tessivaneAppDelegate delegate;
    launch(delegate);
    ASSERT_TRUE(delegate.tabBarController()->moveViewController(2, 0));
    delegate.applicationWillTerminate(platform::Application::sharedApplication());
  }
  platform::UserDefaults::resetStandardForTesting();  // as a new process reads the file
  Value saved = platform::UserDefaults::standard().objectForKey("tabBarItemOrder");
  EXPECT_EQ(saved["C"].integerValue(), 0);
  EXPECT_EQ(saved["A"].integerValue(), 1);
  EXPECT_EQ(saved["B"].integerValue(), 2);
  tessivaneAppDelegate next;
  launch(next);
  EXPECT_EQ(tabTitles(next), (std::vector<std::string>{"C", "A", "B"}));
}

TEST_F(LaunchTest, MessageModulesNeedAKeyWhenEncryptedButHandOverTheirSettings) {
  const std::string email =
      "<key>method</key><string>email</string>"
      "<key>server</key><string>127.0.0.1</string><key>port</key><integer>2525</integer>"
      "<key>username</key><string>desk</string><key>password</key><string>s3cret</string>";
  writeConfiguration("<key>configuration</key><dict><key>encryption</key><true/></dict>"
                     "<key>modules</key><array>" +
                     module("News") +
                     module("Mail", "message", "<key>url</key><string>desk@example.com</string>",
                            email) +
                     "</array>");
  platform::ScopedLogCapture log;
  {
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_EQ(tabTitles(delegate), std::vector<std::string>{"News"});
    EXPECT_TRUE(log.contains("root view controller is nil for module: Mail"));
  }
  platform::UserDefaults::resetStandardForTesting();  // what reached the file
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey("toAddress"), "desk@example.com");
  EXPECT_EQ(defaults.stringForKey("servername"), "127.0.0.1");
  EXPECT_EQ(defaults.objectForKey("portNumber").integerValue(), 2525);
  EXPECT_EQ(defaults.stringForKey("username"), "desk");
  // The password goes to the keychain, never to the defaults file or the log.
  EXPECT_TRUE(defaults.objectForKey("password").isNull());
  EXPECT_EQ(social::emailPassword(), "s3cret");
  EXPECT_FALSE(log.contains("s3cret"));

  defaults.setBool("encryption_key_set", true);
  tessivaneAppDelegate withKey;
  launch(withKey);
  EXPECT_EQ(tabTitles(withKey), (std::vector<std::string>{"News", "Mail"}));
}

// The root screen of tab `index`.
platform::ViewController* rootOf(const tessivaneAppDelegate& delegate, std::size_t index) {
  auto* navigation = dynamic_cast<platform::NavigationController*>(
      delegate.tabBarController()->viewControllers().at(index).get());
  return navigation ? navigation->viewControllers().front().get() : nullptr;
}

TEST_F(LaunchTest, MessageModulesGetTheMessageScreenOfTheirMethod) {
  const std::string email = "<key>method</key><string>email</string>";
  const std::string located = "<key>include_location</key><true/>";
  writeConfiguration(
      "<key>configuration</key><dict><key>encryption</key><true/></dict>"
      "<key>modules</key><array>" +
      module("Mail", "message", "", email + located) +
      module("Tips", "message", "<key>url</key><string>https://tips.example/</string>") +
      module("Notes", "message", "", "<key>method</key><string>message</string>") + "</array>");
  platform::UserDefaults::standard().setBool("encryption_key_set", true);
  ASSERT_TRUE(social::storeEmailPassword("old@example.test", "an earlier relay's"));
  tessivaneAppDelegate delegate;
  launch(delegate);
  struct Expected {
    const char* className;
    bool includeLocation;
  };
  const Expected expected[] = {
      {"EmailViewController", true},
      {"SendMessageViewController", false},
      {"SendMessageViewController", false},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    auto* screen = dynamic_cast<screens::MessageViewController*>(rootOf(delegate, i));
    ASSERT_NE(screen, nullptr) << i;
    EXPECT_EQ(screen->className(), expected[i].className) << i;
    EXPECT_TRUE(screen->useEncryption()) << i;
    EXPECT_EQ(screen->includeLocation(), expected[i].includeLocation) << i;
  }
  // A relay module without a password leaves none behind from an earlier configuration.
  EXPECT_EQ(social::emailPassword(), "");
}

TEST_F(LaunchTest, NingModuleHandsOverItsTrimmedKeyButNotItsSecret) {
  writeConfiguration(
      "<key>modules</key><array>" +
      module("Club", "ning", "<key>url</key><string>harbourclub</string>",
             "<key>key</key><string>  ck-1\n</string><key>secret</key><string>cs-2</string>") +
      "</array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey("NING_CONSUMER_KEY"), "ck-1");
  EXPECT_EQ(defaults.stringForKey("NING_SUBDOMAIN"), "harbourclub");
  EXPECT_TRUE(defaults.objectForKey("NING_CONSUMER_SECRET").isNull());

  // The tab's root is the Ning login screen, titled by the module, whose service finds
  // the secret in the configuration.
  auto* navigation = dynamic_cast<platform::NavigationController*>(
      delegate.tabBarController()->viewControllers().at(0).get());
  ASSERT_NE(navigation, nullptr);
  auto* ning = dynamic_cast<screens::NingLoginViewController*>(navigation->topViewController());
  ASSERT_NE(ning, nullptr);
  EXPECT_EQ(ning->title(), "Club");
  ASSERT_NE(ning->ningService(), nullptr);
  EXPECT_EQ(ning->ningService()->consumer().secret(), "cs-2");
  EXPECT_FALSE(ning->ningService()->userIsLoggedin());

  // The profile's buttons present the Ning message screen of the asked kind.
  const auto& factory = screens::NingProfileViewController::messageScreenFactory();
  ASSERT_TRUE(factory);
  auto message = factory(social::NingAddBlogPostApi, nullptr);
  auto* messageScreen = dynamic_cast<screens::NingMessageViewController*>(message.get());
  ASSERT_NE(messageScreen, nullptr);
  EXPECT_EQ(messageScreen->NingApiType(), "NING_ADD_BLOGPOST");
  screens::NingProfileViewController::setMessageScreenFactory(nullptr);
}

TEST_F(LaunchTest, TabIconsComeFromTabbarImagesOnly) {
  testsupport::writeFile(bundle_.path() / "tabbar_images" / "news.png", pngHeader(30, 30));
  testsupport::writeFile(bundle_.path() / "secret.png", "not for tabs");
  writeConfiguration("<key>modules</key><array>" +
                     module("News", "rss", "<key>icon</key><string>news.png</string>") +
                     module("Other", "rss", "<key>icon</key><string>../secret.png</string>") +
                     module("None", "rss", "<key>icon</key><string>missing.png</string>") +
                     "</array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  const auto& tabs = delegate.tabBarController()->viewControllers();
  ASSERT_EQ(tabs.size(), 3u);
  ASSERT_NE(tabs[0]->tabBarItem().image(), nullptr);
  EXPECT_EQ(tabs[0]->tabBarItem().image()->size(), platform::Size(30, 30));
  EXPECT_EQ(tabs[1]->tabBarItem().image(), nullptr);
  EXPECT_EQ(tabs[2]->tabBarItem().image(), nullptr);
}

TEST_F(LaunchTest, LocationServiceStartsOnlyForModulesThatNeedPositions) {
  struct Case {
    const char* name;
    std::string modules;
    bool started;
  };
  const std::string withLocation = "<key>include_location</key><true/>";
  const Case cases[] = {
      {"feeds only", module("A"), false},
      {"message without location", module("M", "message"), false},
      {"message with location", module("M", "message", "", withLocation), true},
      {"geo feed", module("G", "georss"), true},
  };
  for (const auto& c : cases) {
    core::GlobalVariables::resetForTesting();
    core::BrevoraLocation::sharedInstance().resetForTesting();
    writeConfiguration("<key>modules</key><array>" + c.modules + "</array>");
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_EQ(core::BrevoraLocation::sharedInstance().isStarted(), c.started) << c.name;
  }
}

TEST_F(LaunchTest, HeaderImageSitsBehindEveryModuleBar) {
  testsupport::writeFile(bundle_.path() / "header_image.png", pngHeader(320, 44));
  writeConfiguration(
      "<key>configuration</key><dict><key>header_image</key><false/>"
      "<key>header_bg_red</key><integer>255</integer><key>header_bg_green</key><integer>0</integer>"
      "<key>header_bg_blue</key><integer>51</integer></dict>"
      "<key>modules</key><array>" +
      module("A") + module("B") + "</array>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  for (const auto& tab : delegate.tabBarController()->viewControllers()) {
    auto* navigation = dynamic_cast<platform::NavigationController*>(tab.get());
    ASSERT_NE(navigation, nullptr);
    platform::NavigationBar& bar = navigation->navigationBar();
    platform::View* background = bar.viewWithTag(kHeaderBackgroundTag);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(bar.subviews().front(), background);
    EXPECT_FALSE(bar.isTranslucent());
    EXPECT_EQ(navigation->viewControllers().front()->title(), "");
    // Navigation keeps the header behind whatever the bar adds later.
    bar.addSubview(std::make_unique<platform::View>());
    delegate.didShowViewController(*navigation, *navigation->viewControllers().front(), false);
    EXPECT_EQ(bar.subviews().front(), background);
  }
  auto tint = delegate.tabBarController()->moreNavigationController().navigationBar().tintColor();
  ASSERT_TRUE(tint.has_value());
  EXPECT_FLOAT_EQ(tint->red, 1.0f);
  EXPECT_FLOAT_EQ(tint->blue, 0.2f);
}

TEST_F(LaunchTest, PushRegistrationNeedsKeyAndSecretAndRunsOnEveryCall) {
  struct Case {
    const char* name;
    const char* application;
    int types;
  };
  const Case cases[] = {
      {"key only", "<key>push_service_app_key</key><string>k</string>", 0},
      {"key and secret",
       "<key>push_service_app_key</key><string>k</string>"
       "<key>push_service_app_secret</key><string>s</string>",
       7},
  };
  for (const auto& c : cases) {
    core::GlobalVariables::resetForTesting();
    writeConfiguration(std::string("<key>application</key><dict>") + c.application + "</dict>");
    auto& application = platform::Application::sharedApplication();
    application.registerForRemoteNotificationTypes(0);
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_EQ(application.requestedNotificationTypes(), c.types) << c.name;
    // A later call registers again even though the tabs are not built twice.
    application.registerForRemoteNotificationTypes(0);
    delegate.continueLaunching();
    EXPECT_EQ(application.requestedNotificationTypes(), c.types) << c.name;
    EXPECT_FALSE(application.statusBarHidden()) << c.name;
  }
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
  EXPECT_FALSE(mediora.locationTrackingEnabled());
  EXPECT_TRUE(mediora.isTracking());
  EXPECT_EQ(ads::tally::TallyAPI::sessionApplicationKey(), kTallyAppKeySetting.fallback);
  EXPECT_EQ(platform::AudioSession::sharedInstance().category(),
            platform::kAudioSessionCategoryPlayback);

  platform::ScopedSetting key(kTallyAppKeySetting, Value("OTHERKEY"));
  tessivaneAppDelegate second;
  launch(second);
  EXPECT_EQ(ads::tally::TallyAPI::sessionApplicationKey(), "OTHERKEY");
}

TEST_F(LaunchTest, MedioraRecordsRunsAndUploadsThemAtTermination) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply good;
  good.body = "You're good";
  server.route("POST", "/event", good);
  platform::ScopedReachabilityFlagsForTesting reachable([](const platform::ReachabilityTarget&) {
    return std::optional<platform::ReachabilityFlags>(platform::kReachabilityFlagReachable);
  });
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>mediora</string>"
      "<key>ad_tag</key><string>app-991</string></dict>");
  auto terminate = [] {
    platform::NotificationCenter::defaultCenter().postNotification(
        platform::kApplicationWillTerminateNotification,
        &platform::Application::sharedApplication());
  };
  {
    // Without a tracking server address, termination does not wait on the network.
    platform::ScopedLogCapture log;
    tessivaneAppDelegate delegate;
    launch(delegate);
    EXPECT_TRUE(fs::is_regular_file(platform::AppHome::library() /
                                    "Mediora/MMTracking/MMTracking.sql"));
    terminate();
    EXPECT_TRUE(log.contains("no tracking server address"));
    EXPECT_EQ(server.requestCount(), 0u);
  }
  ads::mediora::MedioraAnalyticsManager::resetForTesting();
  platform::ScopedSetting address(ads::mediora::kTrackingServerSetting, Value(server.url("")));
  tessivaneAppDelegate delegate;
  launch(delegate);
  terminate();
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_NE(server.requests()[0].body.find("name=\"app\"\r\n\r\napp-991\r\n"),
            std::string::npos);
}

TEST_F(LaunchTest, OtherAdTypesLeaveMedioraAlone) {
  writeConfiguration(
      "<key>configuration</key><dict><key>ad_type</key><string>adloom</string>"
      "<key>ad_tag</key><string>x</string></dict>");
  tessivaneAppDelegate delegate;
  launch(delegate);
  EXPECT_FALSE(ads::mediora::MedioraAnalyticsManager::sharedInstance().isTracking());
}


TEST(PushTokenTest, TokenTextAndDeviceTokenURL) {
  EXPECT_EQ(tessivaneAppDelegate::deviceTokenString(
                platform::Data{0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04}),
            "deadbeef01020304");
  EXPECT_EQ(tessivaneAppDelegate::deviceTokenString({}), "");

  struct Case {
    const char* base;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://push.example", "https://push.example/api/device_tokens/ab12/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/device_tokens/ab12/"},
      // The service's secret would travel in the clear to another machine.
      {"http://push.example", std::nullopt},
      {"ftp://push.example", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tessivaneAppDelegate::deviceTokenURL(c.base, "ab12"), c.url) << c.base;
}

class PushTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    platform::AlertView::clearShownAlerts();
    writeConfiguration(
        "<key>application</key><dict>"
        "<key>push_service_app_key</key><string>app-key</string>"
        "<key>push_service_app_secret</key><string>app-secret</string></dict>");
  }
  void TearDown() override {
    platform::Application::sharedApplication().setPushDeviceToken(std::nullopt);
    platform::AlertView::clearShownAlerts();
    LaunchTest::TearDown();
  }

  // Launches with the device token 0a1b and the push service at `base`; true once the
  // token's request has ended.
  [[nodiscard]] bool launchSendingTheTokenTo(tessivaneAppDelegate& delegate,
                                             const std::string& base) {
    platform::ScopedSetting setting(kPushServiceAPIBaseSetting, platform::Value(base));
    platform::Application::sharedApplication().setPushDeviceToken(platform::Data{0x0a, 0x1b});
    launch(delegate);
    return platform::RunLoop::main().runUntil(
        [&] { return delegate.deviceTokenRequest() && delegate.deviceTokenRequest()->complete(); },
        std::chrono::seconds(10));
  }
};

TEST_F(PushTest, TokenIsPutToTheServiceWithBasicCredentialsAndStored) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(testsupport::replyWith(200, {}, ""));
  std::string base = server.url("/");
  base.pop_back();  // no trailing slash: the path starts with one
  platform::ScopedSetting setting(kPushServiceAPIBaseSetting, platform::Value(base));
  auto& application = platform::Application::sharedApplication();
  application.setPushDeviceToken(platform::Data{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71});

  tessivaneAppDelegate delegate;
  launch(delegate);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server.requestCount() == 1; },
                                                 std::chrono::seconds(10)));
  const auto request = server.requests().front();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/api/device_tokens/0a1b2c3d4e5f6071/");
  EXPECT_EQ(request.header("Authorization"), "Basic YXBwLWtleTphcHAtc2VjcmV0");
  EXPECT_EQ(request.header("Content-Length"), "");
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey("device_token").stringValue(),
            "Device Token: 0a1b2c3d4e5f6071");
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return delegate.deviceTokenRequest()->complete(); }, std::chrono::seconds(10)));
  server.stop();
}

// The push service reached by its name, as a local service may be named.
TEST_F(PushTest, TokenReachesTheServiceByName) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(testsupport::replyWith(200, {}, ""));
  tessivaneAppDelegate delegate;
  ASSERT_TRUE(
      launchSendingTheTokenTo(delegate, "http://localhost:" + std::to_string(server.port())));
  EXPECT_FALSE(delegate.deviceTokenRequest()->error());
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.target, "/api/device_tokens/0a1b/");
  EXPECT_EQ(request.header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("Authorization"), "Basic YXBwLWtleTphcHAtc2VjcmV0");
  server.stop();
}

// The app's key and secret are for the https push service: when it redirects to plain
// http (a 307 keeps the PUT), the request stops there, so a plain-http server never gets
// to challenge for them (it would be answered in Basic, in the clear).
TEST_F(PushTest, AnHttpsServiceRedirectingToPlainHttpGetsNoCredentialsThere) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(testsupport::replyWith(401, {{"WWW-Authenticate", "Basic realm=\"push\""}}, ""));
  server.enqueue(testsupport::replyWith(200, {}, ""));
  std::string whyNot;
  testsupport::NginxOptions options;
  options.extraServerDirectives =
      "location /api/ { return 307 http://127.0.0.1:" + std::to_string(server.port()) +
      "$request_uri; }";
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  tessivaneAppDelegate delegate;
  ASSERT_TRUE(
      launchSendingTheTokenTo(delegate, "https://127.0.0.1:" + std::to_string(nginx->httpsPort())));
  EXPECT_TRUE(delegate.deviceTokenRequest()->error());
  EXPECT_EQ(server.requestCount(), 0u);
  // The https hop was made with the credentials: the redirect came from nginx.
  ASSERT_TRUE(nginx->awaitAccessLogLines(1));
  EXPECT_NE(nginx->accessLogLines()[0].find("PUT /api/device_tokens/0a1b/"), std::string::npos);
  server.stop();
}

TEST_F(PushTest, WithoutAPushServiceRegistrationFailureIsOnlyLogged) {
  platform::ScopedLogCapture log;
  tessivaneAppDelegate delegate;
  launch(delegate);
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return log.contains("Error in registration. Error: "); }, std::chrono::seconds(5)));
  EXPECT_FALSE(delegate.deviceTokenRequest());
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(PushTest, TokenWithoutAnAPIBaseIsStoredButNotSent) {
  auto& application = platform::Application::sharedApplication();
  application.setPushDeviceToken(platform::Data{0x01, 0x02});
  tessivaneAppDelegate delegate;
  launch(delegate);
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [] {
        return platform::UserDefaults::standard().objectForKey("device_token").stringValue() ==
               "Device Token: 0102";
      },
      std::chrono::seconds(5)));
  EXPECT_FALSE(delegate.deviceTokenRequest());
}

TEST_F(PushTest, NotificationWhileRunningShowsItsAlertText) {
  using platform::Dictionary;
  using platform::Value;
  struct Case {
    const char* name;
    Value notification;
    std::string message;
  };
  const Case cases[] = {
      {"text", Value(Dictionary{{"aps", Value(Dictionary{{"alert", Value("Storm warning")}})}}),
       "Storm warning"},
      {"dictionary",
       Value(Dictionary{
           {"aps", Value(Dictionary{{"alert", Value(Dictionary{{"body", Value("Ferry late")}})}})}}),
       "Ferry late"},
      {"no alert", Value(Dictionary{{"aps", Value(Dictionary{})}}), ""},
  };
  tessivaneAppDelegate delegate;
  launch(delegate);
  for (const auto& c : cases) {
    platform::AlertView::clearShownAlerts();
    platform::Application::sharedApplication().deliverRemoteNotification(c.notification);
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u) << c.name;
    EXPECT_EQ(alerts[0]->title(), "Remote Notification") << c.name;
    EXPECT_EQ(alerts[0]->message(), c.message) << c.name;
    EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"ok"}) << c.name;
  }
}

}  // namespace
}  // namespace app
