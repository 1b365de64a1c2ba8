/*
 * Drives the HTML ad controller end to end. Cached ads and their pages are written into the
 * fixture's folders and shown through a MedioraAdView. The tests then read the page's state with
 * script, check the log, and inspect files on disk. They cover load failures and stalls, macro
 * filling, private resource folders, choosing resources, writing the bridge script, fading in,
 * orientation, dismissing, touch capture, and which navigations the click-through guard and the
 * bridge allow.
 */
#include "ads/mediora/mm_html_ad_view_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "ads/mediora/mm_modal_ad_view_controller.h"
#include "platform/base/app_home.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "support/http_test_server.h"
#include "support/peer_process.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// A delegate that counts rendering reports. The interaction interrogator answers with `allow`, so
// a test can make the host refuse a navigation.
struct RenderDelegate : MedioraAdViewDelegate {
  int rendered = 0;
  // Empty means the delegate gives no opinion; false means it refuses.
  std::optional<bool> allow;
  void adViewDidFinishRendering(MedioraAdView&) override { ++rendered; }
  std::optional<bool> adViewCustomInteractionInterrogator(MedioraAdView&, const platform::URLRequest&,
                                                          const std::string&, const std::string&,
                                                          unsigned, const std::string&) override {
    return allow;
  }
};

class MMHTMLAdViewControllerTest : public testing::MedioraAdViewFixture {
 protected:
  // Shows the slot's ad and waits until it has rendered.
  MMHTMLAdViewController* show(std::int32_t slotType = 2) {
    // Slot type 2 is the default, the banner case in these tests. The cached ad must already be in
    // the database and its folder written.
    makeView();
    EXPECT_TRUE(view_->prepareWithSlotType(slotType, "iphone_News", std::nullopt, std::nullopt, true));
    view_->setDelegate(&delegate_);
    auto* controller = dynamic_cast<MMHTMLAdViewController*>(view_->adVC());
    EXPECT_TRUE(controller);
    if (!controller) return nullptr;
    const bool rendered = testsupport::waitFor([&] { return delegate_.rendered > 0; });
    EXPECT_TRUE(rendered);
    // When rendering never happens, every log line is printed so the cause shows up in the test
    // output.
    if (!rendered)
      for (const auto& line : log_.lines()) ADD_FAILURE() << line;
    return controller;
  }

  std::string evaluate(MMHTMLAdViewController* controller, const std::string& script) {
    return controller->getWebView()->stringByEvaluatingJavaScriptFromString(script);
  }

  RenderDelegate delegate_;
};

// A page that does not load is logged by what went wrong and where, as a person reads it.
TEST_F(MMHTMLAdViewControllerTest, LoadFailuresAreLoggedByDescriptionAndFailingURL) {
  testsupport::EnvVar level("MMLogLevel", "VERBOSE");
  platform::Error error{"NSURLErrorDomain", -1004, {}};
  error.userInfo["NSLocalizedDescription"] = "Could not connect to the server.";
  error.userInfo[std::string(platform::kURLErrorFailingURLStringKey)] = "http://127.0.0.1:9/ad";
  platform::WebView page;
  // A controller with no ad still logs the failure. The error code here is not a cancellation, so
  // the log line is written in full.
  MMHTMLAdViewController html;
  html.didFailLoadWithError(page, error);
  MMModalAdViewController modal;
  modal.didFailLoadWithError(page, error);
  EXPECT_TRUE(log_.contains(
      "Ad WebView failed load with error: Could not connect to the server. http://127.0.0.1:9/ad"));
  EXPECT_TRUE(log_.contains("modal ad web view failed load with error: Could not connect to the "
                            "server. http://127.0.0.1:9/ad"));
}

// An ad page that never finishes loading (its script's server stops sending, or it waits
// on an alert) fails once it has gone kAdPageProgressTimeout without progress: the failure
// is logged once and the ad stays transparent and is never reported rendered. An alert
// cannot hold it: the ad cannot be seen while it loads, so its page's dialogs are answered
// at once, never shown, and the page goes on to its end.
TEST_F(MMHTMLAdViewControllerTest, APageThatNeverFinishesLoadingFailsOnce) {
  testsupport::EnvVar level("MMLogLevel", "VERBOSE");
  // Alerts shown by earlier tests are cleared, so the empty checks below cover only this test.
  platform::AlertView::clearShownAlerts();
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  // The server never answers the script request, and the route serves repeated requests, so the
  // page's load stalls with no progress.
  server.route("GET", "/stuck.js", testsupport::HttpTestReply::silent(),
               testsupport::RouteUse::Repeatable);
  struct Case {
    const char* adID;
    std::string body;
    bool alert;
  } cases[] = {
      {"silent-script", "<script src=\"" + server.url("/stuck.js") + "\"></script>", false},
      {"alert", "<script>alert('hello')</script>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adID);
    const std::size_t linesBefore = log_.lines().size();
    const std::string failed = "Ad WebView failed load with error: The request timed out.";
    // Counts only the failure lines logged since this case began, so the first case's lines do not
    // affect the second.
    const auto failures = [&] {
      const auto lines = log_.lines();
      return std::count_if(lines.begin() + std::ptrdiff_t(linesBefore), lines.end(),
                           [&](const std::string& line) { return line.find(failed) != line.npos; });
    };
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
        MMCachedAd(Dictionary{{"adID", c.adID}, {"adSlotType", 2}, {"mainFile", "index.html"}})));
    makeAdFolder(c.adID);
    std::ofstream(MedioraAdServer::cachedAdsFolderPath() / c.adID / "index.html")
        << "<html><head><script src=\"mmbridge.js\"></script></head><body><p>ad</p>" << c.body
        << "<p>end</p></body></html>";
    RenderDelegate delegate;
    // Virtual time: the progress timeout runs on this clock, and advanceUntil moves it forward
    // instead of the test waiting in real time.
    platform::VirtualClock clock;
    makeView();
    ASSERT_TRUE(view_->prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
    view_->setDelegate(&delegate);
    auto* controller = dynamic_cast<MMHTMLAdViewController*>(view_->adVC());
    ASSERT_TRUE(controller);
    // The ad cannot be seen while it loads, so the alert is answered at once and never shown. The
    // page reaches its end and renders once, with no failure.
    if (c.alert) {
      ASSERT_TRUE(testsupport::waitFor([&] { return delegate.rendered > 0; }));
      ASSERT_TRUE(testsupport::runPostedWork());
      EXPECT_EQ(delegate.rendered, 1);
      EXPECT_EQ(failures(), 0);
      EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
      EXPECT_TRUE(log_.contains("WebView: a page's dialog was not shown: its view cannot be seen"));
      // The delegate is detached before the controller is dropped, so teardown cannot report into
      // a local that is about to go away.
      view_->setDelegate(nullptr);
      view_->setAdVC(nullptr);
      view_.reset();
      continue;
    }
    // Time moves only after the script request reaches the server, so the stall is already under
    // way when the clock runs.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requestCount() > 0; }));
    // The bound is 3 × 10 s = 30 virtual seconds. The check below requires the failure within 2 ×
    // 10 s = 20 s.
    const platform::Duration passed = testsupport::advanceUntil(
        clock, [&] { return failures() > 0; }, 3 * kAdPageProgressTimeout);
    EXPECT_GT(failures(), 0) << "after " << passed.count();
    // Ended for want of progress, long before its bound (progress the engine tells of
    // late, in real time, may move the end a few virtual seconds on).
    EXPECT_LT(passed, 2 * kAdPageProgressTimeout);
    // Work posted after the failure runs here. The count staying at 1 shows the failure is not
    // reported a second time.
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(delegate.rendered, 0);
    // A failed ad is never shown: alpha stays 0, and the page is no longer loading.
    EXPECT_EQ(controller->getWebView()->alpha(), 0.0f);
    EXPECT_FALSE(controller->getWebView()->isLoading());
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    view_->setDelegate(nullptr);
    view_->setAdVC(nullptr);
    view_.reset();
  }
}

TEST_F(MMHTMLAdViewControllerTest, AMainPageShowsItsMacrosFilledAndReportsRenderingOnce) {
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
      MMCachedAd(Dictionary{{"adID", "html-1"}, {"adSlotType", 2}, {"mainFile", "index.html"}})));
  makeAdFolder("html-1");
  const auto folder = MedioraAdServer::cachedAdsFolderPath() / "html-1";
  // $$_ADID_$$ must come back as "html-1", the ad's ID, filled in by the ad view before the page
  // is loaded.
  std::ofstream(folder / "index.html")
      << "<html><head><script src=\"mmbridge.js\"></script></head><body><div id=\"id\">$$_ADID_$$"
         "</div><script>document.title = 'ran';</script></body></html>";
  auto* controller = show();
  ASSERT_TRUE(controller);
  EXPECT_EQ(evaluate(controller, "document.getElementById('id').textContent"), "html-1");
  EXPECT_EQ(evaluate(controller, "document.title"), "ran");
  // The bridge's script lies beside the page and its start-up call ran.
  EXPECT_TRUE(std::filesystem::exists(folder / "mmbridge.js"));
  // Device.uuid comes from the bridge's start-up call, so a match shows that mmbridge.js was
  // written and ran.
  EXPECT_EQ(evaluate(controller, "Device.uuid"),
            MedioraAnalyticsManager::sharedInstance().md5DeviceID());
  // A banner shows at once, with no fade, and fills the ad view.
  EXPECT_EQ(controller->getWebView()->alpha(), 1.0f);
  EXPECT_EQ(controller->getWebView()->frame().size, (platform::Size{300, 75}));
  // One more turn of the run loop must not bring a second rendering report.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_EQ(delegate_.rendered, 1);
}

TEST_F(MMHTMLAdViewControllerTest, AResourceDictionaryPageLoadsFromItsPrivateFolder) {
  // A 3 by 2 image. Reading back naturalWidth 3 shows the page loaded this file from the private
  // folder.
  const auto png = platform::encodePNG(platform::Bitmap::filled(3, 2, 0xFF0000FF));
  ASSERT_TRUE(png);
  MMCachedAd ad(Dictionary{{"adID", "res-1"}, {"adSlotType", 2}});
  ad.htmlResources = Dictionary{
      {"htmlString",
       "<html><body><img id=\"i\" src=\"a.png\"><script src=\"s.js\"></script></body></html>"},
      {"localImages", Value(Array{Value(*png)})},
      {"localImageNames", Value(Array{Value("a.png")})},
      {"jsFiles", Value(Array{Value("document.title = 'from s.js';")})},
      {"jsFileNames", Value(Array{Value("s.js")})},
      {"otherTextFiles", Value(Array{Value("kept"), Value("escaped")})},
      {"otherTextFileNames", Value(Array{Value("notes.txt"), Value("../escape.txt")})},
  };
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(ad));
  makeAdFolder("res-1");
  auto* controller = show();
  ASSERT_TRUE(controller);
  const auto folder = controller->resourcesPath();
  ASSERT_FALSE(folder.empty());
  // The private folder sits directly under the app's tmp folder, and mkdtemp gives it owner-only
  // mode 0700.
  EXPECT_EQ(folder.parent_path(), platform::AppHome::tmp());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(testsupport::waitFor([&] { return evaluate(controller, "document.title") == "from s.js"; }));
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return evaluate(controller, "String(document.getElementById('i').naturalWidth)") == "3"; }));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "mmbridge.js"));
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape.txt"));
  EXPECT_TRUE(log_.contains("writing file ../escape.txt - FAILED"));
  // Dropping the controller must remove its folder once the run loop has turned.
  view_->setAdVC(nullptr);
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_FALSE(std::filesystem::exists(folder));  // gone with its controller
}

TEST_F(MMHTMLAdViewControllerTest, MismatchedListsWriteOnlyTheBridgeScript) {
  MMHTMLAdViewController controller;
  const Value images(Array{Value(platform::Data{1}), Value(platform::Data{2}), Value(platform::Data{3})});
  // Three images against two names stops writing at the images. "a.js" is never written even
  // though its own lists match, and only mmbridge.js is left.
  controller.loadResourcesFromDict(Dictionary{{"htmlString", "<p>x</p>"},
                                              {"images", images},
                                              {"imageNames", Value(Array{Value("a.png"), Value("b.png")})},
                                              {"jsFiles", Value(Array{Value("1;")})},
                                              {"jsFileNames", Value(Array{Value("a.js")})}});
  const auto folder = controller.resourcesPath();
  ASSERT_FALSE(folder.empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"mmbridge.js"});
  EXPECT_TRUE(log_.contains("localImages and localImageNames have different count!"));
}

// A controller made from a resource dictionary takes the ad's page from "htmlResources",
// else from "otherResources" when those hold a page, else from the dictionary itself; the
// dictionary is not taken for the ad.
TEST_F(MMHTMLAdViewControllerTest, AResourceDictionaryChoosesItsResources) {
  // Each copy writes one js file under the given name, so the single file in the folder names the
  // dictionary that was chosen.
  const auto resources = [](const char* script) {
    return Value(Dictionary{{"htmlString", "<p>x</p>"},
                            {"jsFiles", Value(Array{Value("1;")})},
                            {"jsFileNames", Value(Array{Value(script)})}});
  };
  const Value otherWithoutPage(Dictionary{{"jsFiles", Value(Array{Value("1;")})},
                                          {"jsFileNames", Value(Array{Value("other.js")})}});
  struct Case {
    const char* name;
    Dictionary dictionary;
    const char* written;
  } cases[] = {
      {"html resources first",
       Dictionary{{"htmlResources", resources("html.js")},
                  {"otherResources", resources("other.js")},
                  {"htmlString", "<p>x</p>"},
                  {"jsFiles", Value(Array{Value("1;")})},
                  {"jsFileNames", Value(Array{Value("itself.js")})}},
       "html.js"},
      {"other resources with a page",
       Dictionary{{"otherResources", resources("other.js")},
                  {"htmlString", "<p>x</p>"},
                  {"jsFiles", Value(Array{Value("1;")})},
                  {"jsFileNames", Value(Array{Value("itself.js")})}},
       "other.js"},
      {"other resources without a page",
       Dictionary{{"otherResources", otherWithoutPage},
                  {"htmlString", "<p>x</p>"},
                  {"jsFiles", Value(Array{Value("1;")})},
                  {"jsFileNames", Value(Array{Value("itself.js")})}},
       "itself.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MMHTMLAdViewController controller(c.dictionary);
    // The dictionary supplies resources only and never becomes the ad.
    EXPECT_FALSE(controller.ad());
    const auto folder = controller.resourcesPath();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Every chosen dictionary leaves exactly two files: the bridge script and its one js file.
    std::vector<std::string> expected{"mmbridge.js", c.written};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
  // With no dictionary, no folder is made.
  MMHTMLAdViewController none(std::nullopt);
  EXPECT_TRUE(none.resourcesPath().empty());
}

// An ad without resources of its own shows the page its controller was made with, and
// the ad's touches land on that page's web view only.
TEST_F(MMHTMLAdViewControllerTest, AnAdWithoutResourcesShowsTheControllersPage) {
  MMHTMLAdViewController controller(Dictionary{
      {"htmlResources",
       Value(Dictionary{
           {"htmlString", "<html><body><script src=\"s.js\"></script></body></html>"},
           {"jsFiles", Value(Array{Value("document.title = 'from s.js';")})},
           {"jsFileNames", Value(Array{Value("s.js")})}})}});
  // Before the view is loaded there is no web view, so no point lies inside.
  EXPECT_FALSE(controller.pointInside({10, 10}));  // nothing shown yet
  makeView(platform::Rect(0, 0, 300, 75));
  // This ad has no main file and no resources, so the page loaded is the one from the
  // constructor's dictionary.
  controller.setAd(MMCachedAd(Dictionary{{"adID", "bare"}, {"adSlotType", 2}}));
  makeAdFolder("bare");
  controller.setAdView(view_.get());
  ASSERT_TRUE(controller.view());
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return evaluate(&controller, "document.title") == "from s.js"; }));
  struct Point {
    platform::Point point;
    bool inside;
  } points[] = {{{10, 10}, true}, {{299, 74}, true}, {{300, 10}, false}, {{10, -1}, false}};
  for (const Point& p : points)
    EXPECT_EQ(controller.pointInside(p.point), p.inside) << p.point.x << "," << p.point.y;
  // The ad view is detached before it is destroyed at the end of the test.
  controller.setAdView(nullptr);
}

// Every load of a cached ad writes the bridge script beside its page: a file that holds
// it already is left as it is; anything else there becomes the script.
TEST_F(MMHTMLAdViewControllerTest, TheBridgeScriptIsWrittenUnlessItIsThereAlready) {
  namespace fs = std::filesystem;
  const fs::path folder = platform::AppHome::tmp() / "bridge-script";
  const fs::path elsewhere = platform::AppHome::tmp() / "elsewhere.js";
  const std::string script = MMJSBridge::coreJS();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;
    bool kept;
  } cases[] = {
      {"absent", [](const fs::path&) {}, false},
      {"the script", [&](const fs::path& file) { std::ofstream(file) << script; }, true},
      {"another text", [](const fs::path& file) { std::ofstream(file) << "var old = 1;"; }, false},
      {"the script and more", [&](const fs::path& file) { std::ofstream(file) << script << ";"; },
       false},
      {"a link to the script",
       [&](const fs::path& file) {
         // The link points at a file that already holds the script. It must still be replaced, and
         // its target left untouched.
         std::ofstream(elsewhere) << script;
         fs::create_symlink(elsewhere, file);
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / MMJSBridge::coreJSFileName();
    c.before(file);
    struct stat before {};
    // lstat looks at the link itself, not its target. The inode recorded here is compared after
    // the write.
    const bool existed = ::lstat(file.c_str(), &before) == 0;
    ASSERT_TRUE(MMHTMLAdViewController::writeSharedInternalResourceFilesToPath(folder)) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
    EXPECT_EQ(testsupport::readTextFile(file), script) << c.name;
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0) << c.name;
    // An atomic rewrite creates a new inode. So "kept" means the file existed before and has the
    // same inode now, which is true only for the exact script.
    EXPECT_EQ(existed && before.st_ino == after.st_ino, c.kept) << c.name;
  }
  EXPECT_EQ(testsupport::readTextFile(elsewhere), script);  // a link's target is not written
}

TEST_F(MMHTMLAdViewControllerTest, AnInterstitialFadesInAndABannerShowsAtOnce) {
  for (const int slotType : {6, 2}) {
    const std::string id = "fade-" + std::to_string(slotType);
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
        MMCachedAd(Dictionary{{"adID", id}, {"adSlotType", slotType}, {"mainFile", "index.html"}})));
    makeAdFolder(id);
    std::ofstream(MedioraAdServer::cachedAdsFolderPath() / id / "index.html") << "<p>ad</p>";
    // Animations from earlier cases are cleared, so only this slot's fade can be found.
    platform::View::clearAnimations();
    delegate_.rendered = 0;
    ASSERT_TRUE(show(slotType));
    bool faded = false;
    for (const auto& record : platform::View::animations()) faded |= record.name == "fadeInInterstitial";
    EXPECT_EQ(faded, slotType == 6) << slotType;
    view_->setAdVC(nullptr);
    view_->setDelegate(nullptr);
    view_.reset();
    // The database is emptied so that the next case's prepare finds only its own ad.
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

TEST_F(MMHTMLAdViewControllerTest, ThePageHearsTheDevicesTurns) {
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
      MMCachedAd(Dictionary{{"adID", "turns"}, {"adSlotType", 2}, {"mainFile", "index.html"}})));
  makeAdFolder("turns");
  std::ofstream(MedioraAdServer::cachedAdsFolderPath() / "turns" / "index.html")
      << "<html><head><script src=\"mmbridge.js\"></script></head><body>ad</body></html>";
  auto& app = platform::Application::sharedApplication();
  // Orientation notifications are needed for setDeviceOrientation to reach the controller's
  // observer.
  app.beginGeneratingDeviceOrientationNotifications();
  auto* controller = show();
  ASSERT_TRUE(controller);
  struct Case {
    int orientation;
    const char* angle;
  };
  // Each device orientation code is paired with the angle the page must report after the change.
  const Case cases[] = {{3, "90"}, {4, "-90"}, {5, "-90"}, {2, "180"}, {6, "180"}, {1, "0"}};
  for (const auto& c : cases) {
    app.setDeviceOrientation(c.orientation);
    EXPECT_EQ(evaluate(controller, "String(Device.Orientation.angle)"), c.angle) << c.orientation;
  }
  app.endGeneratingDeviceOrientationNotifications();
}

TEST_F(MMHTMLAdViewControllerTest, ThePagesDismissClosesInterstitialsOnly) {
  struct Case {
    int slotType;
    int width, height;
    int exit;
  };
  // Slot types 5 and 6, and the 1024 by 768 banner, must end with exit code 3. The 300 by 75
  // banner ends with code 2.
  const Case cases[] = {{2, 300, 75, 2}, {6, 320, 480, 3}, {5, 320, 480, 3}, {2, 1024, 768, 3}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const std::string id = "dismiss-" + std::to_string(c.slotType) + "-" + std::to_string(c.width);
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(
        Dictionary{{"adID", id}, {"adSlotType", c.slotType}, {"mainFile", "index.html"},
                   {"width", c.width}, {"height", c.height}})));
    makeAdFolder(id);
    std::ofstream(MedioraAdServer::cachedAdsFolderPath() / id / "index.html") << "<p>ad</p>";
    auto* controller = show(c.slotType);
    ASSERT_TRUE(controller) << id;
    controller->bridgeDismissAd();
    // Dismissing leaves the ad view's controller in place. The result shows only in the viewed
    // event recorded when the ad goes away.
    EXPECT_EQ(view_->adVC(), controller) << id;  // no interstitial page up: nothing closes yet
    view_->setAdVC(nullptr);
    view_->setDelegate(nullptr);
    view_.reset();
    const auto viewed = viewedEvents();
    // One viewed event is added per case, so the running count tells this case's event from the
    // earlier ones.
    ASSERT_EQ(viewed.size(), ++seen) << id;
    EXPECT_EQ(exitOf(viewed.back()), c.exit) << id;
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

TEST_F(MMHTMLAdViewControllerTest, OnlyAnAdWithAClickThroughCapturesTouches) {
  for (const bool clicks : {false, true}) {
    const std::string id = clicks ? "clicks" : "still";
    Dictionary ad{{"adID", id}, {"adSlotType", 2}, {"mainFile", "index.html"}};
    if (clicks) ad.insert_or_assign("clickThroughURLString", "https://example.invalid/");
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(ad)));
    makeAdFolder(id);
    std::ofstream(MedioraAdServer::cachedAdsFolderPath() / id / "index.html") << "<p>ad</p>";
    auto* controller = show();
    ASSERT_TRUE(controller);
    // The web view has a tracking entry only when the ad has a click-through URL.
    EXPECT_EQ(MMTouchTracking::entriesForView(*controller->getWebView()).size(), clicks ? 1u : 0u)
        << id;
    view_->setAdVC(nullptr);
    view_->setDelegate(nullptr);
    view_.reset();
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// The ad's click-through address counts a click each time it loads: the page cannot load
// it by itself, written any way (the server by name, the path with escapes or in another
// case) and wherever (the banner, a frame, a new window); a person's tap opens it once in
// the in-ad browser, and the page's timers cannot load it again after that tap.
TEST_F(MMHTMLAdViewControllerTest, TheClickThroughLoadsOnlyOnceATapWhateverThePageTries) {
  testsupport::HttpTestServer site;
  ASSERT_TRUE(site.start());
  testsupport::HttpTestReply landing;
  landing.headers = {{"Content-Type", "text/html"}};
  landing.body = "<html><body>landing</body></html>";
  site.route("GET", "/mm/click", landing);
  const std::string clickThrough = site.url("/mm/click?id=1");
  // The same server reached by host name, so a guard that compares host text exactly would not
  // catch it.
  const std::string byName = "http://localhost:" + std::to_string(site.port());
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
      MMCachedAd(Dictionary{{"adID", "through"},
                            {"adSlotType", 2},
                            {"mainFile", "index.html"},
                            {"clickThroughURLString", clickThrough}})));
  makeAdFolder("through");
  std::ofstream(MedioraAdServer::cachedAdsFolderPath() / "through" / "index.html")
      << "<html><head><script src=\"mmbridge.js\"></script></head><body>"
         "<a id='L' href='" << clickThrough << "' style='position: fixed; left: 0; top: 0;"
         " width: 300px; height: 75px; display: block'>ad</a><script>"
         "document.getElementById('L').addEventListener('click', function () {"
         "  setTimeout(function () { location.href = '" << byName << "/mm/click'; }, 50);"
         "  setTimeout(function () { window.open('" << clickThrough << "'); }, 100); });"
         "</script></body></html>";
  auto* controller = show();
  ASSERT_TRUE(controller);
  platform::WebView& page = *controller->getWebView();
  const auto clicks = [&] {
    const auto requests = site.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& request) { return request.path == "/mm/click"; });
  };
  // Each attempt reaches the click-through without a tap in a different way: by host name, with
  // escapes and a changed letter case, inside an iframe, and through window.open.
  const std::string attempts[] = {
      "location.href = '" + byName + "/mm/click?id=1'",
      "location.href = '" + site.url("/MM/%63lick") + "'",
      "var f = document.createElement('iframe'); f.src = '" + clickThrough +
          "'; document.body.appendChild(f)",
      "window.open('" + byName + "/mm/%43lick')",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = page.navigationsRefused();
    (void)evaluate(controller, attempt);
    // Each attempt must raise the refusal count before the next begins, so every one of them is
    // refused on its own.
    ASSERT_TRUE(testsupport::waitFor([&] { return page.navigationsRefused() > refused; }));
  }
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  EXPECT_FALSE(browser.isViewLoaded());
  EXPECT_EQ(clicks(), 0);
  EXPECT_EQ(page.documentURL().find("/mm/"), std::string::npos);

  // A person's tap: the in-ad browser shows the click-through, once.
  const std::size_t refused = page.navigationsRefused();
  // (20, 20) lies inside the fixed link that covers the banner, so this is a tap on the link.
  ASSERT_TRUE(page.clickAtPoint({20, 20}));
  ASSERT_TRUE(testsupport::waitFor([&] { return browser.isViewLoaded(); }));
  EXPECT_EQ(browser.urlString(), clickThrough);
  // Then the tap's link and the page's two timers are refused.
  ASSERT_TRUE(testsupport::waitFor([&] { return page.navigationsRefused() >= refused + 3; }));
  // The server must see exactly one request for the path, and that request comes from the in-ad
  // browser.
  ASSERT_TRUE(testsupport::waitFor([&] { return clicks() == 1; }));
  EXPECT_EQ(page.documentURL().find("/mm/"), std::string::npos);
  std::size_t logged = 0;
  for (const auto& line : log_.lines())
    if (line.find("without a user action") != std::string::npos) ++logged;
  // The phrase "without a user action" must appear in the log exactly once.
  EXPECT_EQ(logged, 1u);
}

TEST_F(MMHTMLAdViewControllerTest, TheBridgeLetsAdPagesFollowOnlyWhatIsTheirs) {
  const std::filesystem::path folder = MedioraAdServer::cachedAdsFolderPath() / "nav";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.html") << "x";
  MedioraAdView view(platform::Rect(0, 0, 320, 50));
  platform::WebView webView;
  auto& bridge = MMJSBridge::sharedInstance();
  RenderDelegate refusing;
  refusing.allow = false;
  struct Case {
    std::string url;
    MedioraAdViewDelegate* delegate;
    bool allowed;
  };
  // Bridge schemes are refused whatever their letter case, and so are files outside the ad's
  // folder, including a path that climbs out with "..". A file in the folder and an https page are
  // allowed, except when the delegate refuses the https page.
  const Case cases[] = {
      {"mmbridge:getAdID", nullptr, false},
      {"MEDIORA:launchAd?adID=x", nullptr, false},
      {"file:///etc/passwd", nullptr, false},
      {platform::URL::fileURL(folder / "page.html"), nullptr, true},
      {platform::URL::fileURL(folder / ".." / "other" / "page.html"), nullptr, false},
      {"https://ads.test/landing", nullptr, true},
      {"https://ads.test/landing", &refusing, false},
  };
  for (const auto& c : cases) {
    view.setDelegate(c.delegate);
    EXPECT_EQ(bridge.shouldStartLoadWithRequest(webView, platform::URLRequest(c.url),
                                                platform::WebViewNavigationType::Other, &view,
                                                folder),
              c.allowed)
        << c.url;
  }
  view.setDelegate(nullptr);
  // The bridge's init script must begin with the Device.init call and its fixed first argument.
  EXPECT_TRUE(MMJSBridge::initJS().starts_with("Device.init('1.1', '"));
}

}  // namespace
}  // namespace ads::mediora
