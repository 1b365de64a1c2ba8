/*
 * Tests the expanded-ad controller end to end. A fixture caches an HTML ad with a banner page and
 * an expanded page, shows the banner in the window, expands it from the app or from the page, and
 * waits for the page to load before running the 500 ms slide on the virtual clock. Each test then
 * checks what the app, the ad view's delegate, the bridge and the banner's event see across
 * expanding, collapsing, timing out and abandoning. The last test covers the resize expansion done
 * by the ad's own controller.
 */
#include "ads/mediora/mm_modal_ad_view_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <utility>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_fixture.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_html_ad_view_controller.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Value;

// Records each expand, collapse and full-screen hook by name, in order, so tests can compare the
// whole sequence.
struct ModalRecordingDelegate : MedioraAdViewDelegate {
  int rendered = 0;
  std::vector<std::string> heard;
  void adViewDidFinishRendering(MedioraAdView&) override { ++rendered; }
  void adViewWillExpand(MedioraAdView&) override { heard.push_back("willExpand"); }
  void adViewDidExpand(MedioraAdView&) override { heard.push_back("didExpand"); }
  void adViewWillCollapse(MedioraAdView&) override { heard.push_back("willCollapse"); }
  void adViewDidCollapse(MedioraAdView&) override { heard.push_back("didCollapse"); }
  void adViewWillStartFullScreen(MedioraAdView&) override { heard.push_back("willStart"); }
  void adViewDidStartFullScreen(MedioraAdView&) override { heard.push_back("didStart"); }
  void adViewWillEndFullScreen(MedioraAdView&) override { heard.push_back("willEnd"); }
  void adViewDidEndFullScreen(MedioraAdView&) override { heard.push_back("didEnd"); }
};

// The ad ID placeholder is filled when the page loads, so the paragraph reads "<id> expanded";
// %EXTRA% is replaced with each test's markup.
const char* const kExpandedPage =
    "<html><head><script src=\"mmbridge.js\"></script></head><body><p id=\"p\">$$_ADID_$$ "
    "expanded</p>%EXTRA%</body></html>";

class MMModalAdViewControllerTest : public testing::MedioraAdViewFixture {
 protected:
  // Puts back the status bar and device orientation the tests change, and fails if any interaction
  // block outlived the test.
  void TearDown() override {
    MedioraAdViewFixture::TearDown();
    auto& app = platform::Application::sharedApplication();
    app.setStatusBarHidden(false);
    app.setDeviceOrientation(1);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    server_.stop();
  }

  // An HTML banner with an expanded page of `height` points (and its extra markup).
  void cacheExpandable(const std::string& id, int height, bool closeButton,
                       const std::string& extra = "") {
    // Ads with a close button need the default skin in the cache.
    if (closeButton) cacheDefaultSkin();
    Dictionary ad{{"adID", id},
                  {"adSlotType", 2},
                  {"avcClassName", "MMHTMLAdViewController"},
                  {"mainFile", "index.html"},
                  {"expandedMainFile", "expanded.html"},
                  {"expandedWidth", 320},
                  {"expandedHeight", height},
                  {"displaysCloseButton", closeButton}};
    // The width of 320, the given height and the close-button flag drive the frames and the
    // status-bar choice checked in the tests.
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(ad)));
    makeAdFolder(id);
    const auto folder = MedioraAdServer::cachedAdsFolderPath() / id;
    std::ofstream(folder / "index.html")
        << "<html><head><script src=\"mmbridge.js\"></script></head><body>banner</body></html>";
    std::string page = kExpandedPage;
    // 7 is the length of "%EXTRA%".
    page.replace(page.find("%EXTRA%"), 7, extra);
    std::ofstream(folder / "expanded.html") << page;
  }

  // The default skin, once per test (its name is unique in the cache).
  void cacheDefaultSkin() {
    // exchange returns the previous flag, so only the first call caches the skin.
    if (std::exchange(defaultSkinCached_, true)) return;
    MMCachedCloseButton skin;
    skin.closebuttonName = std::string(kDefaultCloseButtonName);
    skin.verticalImageName = "v.png";
    skin.verticalCornerPlacement = 1;
    skin.verticalWidth = 30;
    skin.verticalHeight = 20;
    cacheSkin(skin);
  }

  // Shows the banner and waits until it has rendered.
  MMHTMLAdViewController* showBanner() {
    // A 320 x 50 banner near the foot of the 320 x 480 window.
    view_ = std::make_unique<MedioraAdView>(Rect(0, 380, 320, 50));
    window_.contentView().addSubview(*view_);
    EXPECT_TRUE(view_->prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
    view_->setDelegate(&delegate_);
    auto* controller = dynamic_cast<MMHTMLAdViewController*>(view_->adVC());
    EXPECT_TRUE(controller);
    // Rendering happens asynchronously; the delegate's count shows that the banner page has
    // loaded.
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate_.rendered > 0; }));
    return controller;
  }

  // Waits for the expanded page and runs the slide up.
  MMModalAdViewController* waitUntilExpanded(MedioraAdViewController& controller) {
    MMModalAdViewController* modal = controller.modalAdVC();
    EXPECT_TRUE(modal);
    if (!modal) return nullptr;
    // The modal unhides its view only once the expanded page has loaded.
    const bool loaded = testsupport::waitFor([&] { return !modal->view()->isHidden(); });
    EXPECT_TRUE(loaded);
    if (!loaded) {
      // When the page stalls, the captured log lines are reported to show why.
      for (const auto& line : log_.lines()) ADD_FAILURE() << line;
      return nullptr;
    }
    // 500 ms on the virtual clock is the 0.5 s slide, after which didExpand has run.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
    EXPECT_TRUE(modal->isExpanded());
    return modal;
  }

  std::string evaluate(MMModalAdViewController& modal, const std::string& script) {
    return modal.webView()->stringByEvaluatingJavaScriptFromString(script);
  }

  platform::VirtualClock clock_;
  ModalRecordingDelegate delegate_;
  testsupport::HttpTestServer server_;
  bool defaultSkinCached_ = false;
};

TEST_F(MMModalAdViewControllerTest, TheAppExpandsTheAdAndDoneCollapsesIt) {
  struct Case {
    int height;
    bool statusBarHidden;
  };
  auto& app = platform::Application::sharedApplication();
  // 300 + 44 fits below the status bar; 450 + 44 does not.
  for (const Case c : {Case{300, false}, Case{450, true}}) {
    const std::string id = "exp-" + std::to_string(c.height);
    cacheExpandable(id, c.height, true);
    auto* banner = showBanner();
    ASSERT_TRUE(banner);
    view_->expandAd();
    // The app's expansion blocks interaction until the slide ends.
    EXPECT_TRUE(app.isIgnoringInteractionEvents()) << id;
    ASSERT_TRUE(banner->event());
    // An expansion asked for by the app is recorded as a forced one, not as the page's own.
    EXPECT_TRUE(banner->event()->numbers().contains("MMAdAppForceExpand")) << id;
    EXPECT_FALSE(banner->event()->numbers().contains("MMAdExpand")) << id;
    MMModalAdViewController* modal = waitUntilExpanded(*banner);
    ASSERT_TRUE(modal) << id;
    // A second expansion while expanded does nothing.
    view_->expandAd();
    EXPECT_EQ(banner->modalAdVC(), modal) << id;
    EXPECT_FALSE(app.isIgnoringInteractionEvents()) << id;
    EXPECT_EQ(app.statusBarHidden(), c.statusBarHidden) << id;
    EXPECT_EQ(modal->view()->superview(), &window_.contentView()) << id;
    EXPECT_EQ(modal->view()->frame(), Rect(0, 0, 320, 480)) << id;
    // The web view is at the foot of the screen: y = 480 - 300 = 180, or 480 - 450 = 30.
    EXPECT_EQ(modal->webView()->frame(), Rect(0, 480 - float(c.height), 320, float(c.height))) << id;
    EXPECT_EQ(evaluate(*modal, "document.getElementById('p').textContent"), id + " expanded");
    ASSERT_TRUE(modal->navigationBar()) << id;
    EXPECT_EQ(modal->navigationBar()->title(), "Advertisement") << id;
    // The bar is right above the web view: y is 136, or -14 for the taller page.
    EXPECT_EQ(modal->navigationBar()->frame(), Rect(0, 480 - float(c.height) - 44, 320, 44)) << id;
    // While the ad is expanded, the banner is not counted among the watched ads.
    EXPECT_EQ(MedioraAdViewController::monitoredAdCount(), 0u) << id;  // not while expanded
    EXPECT_EQ(view_->blockers(), 1) << id;
    // Each full-screen hook follows its expand hook in this order.
    EXPECT_EQ(delegate_.heard,
              (std::vector<std::string>{"willExpand", "willStart", "didExpand", "didStart"}))
        << id;

    ASSERT_TRUE(modal->navigationItem().rightBarButtonItem()) << id;
    EXPECT_TRUE(modal->navigationItem().rightBarButtonItem()->tap());
    EXPECT_TRUE(app.isIgnoringInteractionEvents()) << id;
    // The banner lets go at once; the modal keeps itself alive for the slide.
    EXPECT_FALSE(banner->modalAdVC()) << id;
    EXPECT_FALSE(app.statusBarHidden()) << id;
    // Runs the 0.5 s slide down, then one run-loop turn for the deferred release.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    EXPECT_FALSE(app.isIgnoringInteractionEvents()) << id;
    EXPECT_EQ(view_->blockers(), 0) << id;
    EXPECT_EQ(delegate_.heard.back(), "didEnd") << id;
    EXPECT_TRUE(banner->event()->numbers().contains("MMAdCollapse")) << id;
    EXPECT_EQ(MedioraAdViewController::monitoredAdCount(), 1u) << id;  // watched again
    // The expanded view has left the window.
    EXPECT_EQ(window_.contentView().subviews().size(), 1u) << id;      // the banner alone
    // Lets go of the banner and empties the cache, so the next case starts fresh.
    view_->setAdVC(nullptr);
    view_->setDelegate(nullptr);
    view_.reset();
    delegate_ = ModalRecordingDelegate{};
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// The page expands itself through the bridge, without a close button.
TEST_F(MMModalAdViewControllerTest, ThePageExpandsItselfHearsTheOrientationAndCloses) {
  cacheExpandable("page", 300, false);
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  (void)banner->getWebView()->stringByEvaluatingJavaScriptFromString("Device.expandAd()");
  ASSERT_TRUE(testsupport::waitFor([&] { return banner->modalAdVC() != nullptr; }));
  // An expansion asked for by the page is recorded as MMAdExpand.
  EXPECT_TRUE(banner->event()->numbers().contains("MMAdExpand"));
  MMModalAdViewController* modal = waitUntilExpanded(*banner);
  ASSERT_TRUE(modal);
  EXPECT_FALSE(modal->navigationBar());  // no close button: the page closes itself
  // While the expanded view is up, the modal is the bridge's delegate.
  EXPECT_EQ(MMJSBridge::sharedInstance().delegate(), static_cast<MMJSBridgeDelegate*>(modal));

  auto& app = platform::Application::sharedApplication();
  // Each device orientation that is set must reach the page as the angle paired with it.
  const std::pair<int, const char*> turns[] = {{3, "90"}, {4, "-90"}, {2, "180"}, {1, "0"}};
  for (const auto& [orientation, angle] : turns) {
    app.setDeviceOrientation(orientation);
    EXPECT_EQ(evaluate(*modal, "String(Device.Orientation.angle)"), angle) << orientation;
  }

  (void)evaluate(*modal, "Device.dismissAd()");
  // The page's dismissAd comes through the bridge, so the banner lets go asynchronously.
  ASSERT_TRUE(testsupport::waitFor([&] { return banner->modalAdVC() == nullptr; }));
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_EQ(delegate_.heard.back(), "didEnd");
  // The bridge's delegate is the banner again.
  EXPECT_EQ(MMJSBridge::sharedInstance().delegate(), static_cast<MMJSBridgeDelegate*>(banner));
}

// The banner's own bridge dismiss collapses the expanded page but leaves the banner in place.
TEST_F(MMModalAdViewControllerTest, TheBannersOwnDismissClosesItsExpandedPage) {
  cacheExpandable("banner-dismiss", 300, true);
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  view_->expandAd();
  ASSERT_TRUE(waitUntilExpanded(*banner));
  banner->bridgeDismissAd();
  EXPECT_FALSE(banner->modalAdVC());
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_EQ(delegate_.heard.back(), "didEnd");
  EXPECT_EQ(view_->adVC(), banner);  // the banner itself stays, its display not ended
  EXPECT_EQ(banner->event()->numbers().at("MMAdExit").intValue(), 6);
}

// A script held before its headers keeps the expanded page from finishing, so only the 10 s
// timeout ends the expansion.
TEST_F(MMModalAdViewControllerTest, AStalledExpandedPageIsGivenUpAfterItsTimeout) {
  ASSERT_TRUE(server_.start());
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held;
  held.headers = {{"Content-Type", "text/javascript"}};
  held.body = "var late = 1;";
  held.holdBeforeHead = gate;
  server_.route("GET", "/slow.js", held);
  // The stalled script goes into the expanded page as its extra markup.
  cacheExpandable("stalled", 300, false, "<script src=\"" + server_.url("/slow.js") + "\"></script>");
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  view_->expandAd();
  MMModalAdViewController* modal = banner->modalAdVC();
  ASSERT_TRUE(modal);
  // The script request has reached the server and is being held.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  auto& app = platform::Application::sharedApplication();
  EXPECT_TRUE(app.isIgnoringInteractionEvents());
  EXPECT_TRUE(modal->view()->isHidden());
  // Advancing by the timeout fires it; the run-loop turn then runs the deferred release.
  testsupport::advanceAndRunDue(clock_, MMModalAdViewController::kExpandedPageTimeout);
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_FALSE(app.isIgnoringInteractionEvents());
  EXPECT_FALSE(banner->modalAdVC());
  // The ad view heard nothing because the state never reached Expanding.
  EXPECT_TRUE(delegate_.heard.empty());  // nothing expanded, nothing collapsed
  EXPECT_EQ(view_->blockers(), 0);
  EXPECT_EQ(MedioraAdViewController::monitoredAdCount(), 1u);
  EXPECT_EQ(window_.contentView().subviews().size(), 1u);
  // Lets the held request finish, so the server can stop.
  gate->open();
}

// With no delegate on the ad view, the collapse skips the slide and ends inside dismissModalAd.
TEST_F(MMModalAdViewControllerTest, WithoutADelegateTheCollapseEndsAtOnce) {
  cacheExpandable("quiet", 300, true);
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  view_->expandAd();
  MMModalAdViewController* modal = waitUntilExpanded(*banner);
  ASSERT_TRUE(modal);
  // The weak reference shows when the controller's own hold is finally released.
  std::weak_ptr<MMModalAdViewController> watched = modal->shared_from_this();
  view_->setDelegate(nullptr);
  banner->dismissModalAd();
  auto& app = platform::Application::sharedApplication();
  EXPECT_FALSE(app.isIgnoringInteractionEvents());
  EXPECT_EQ(view_->blockers(), 0);
  // The release is deferred to the next run-loop turn, after which the controller is destroyed.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(MedioraAdViewController::monitoredAdCount(), 1u);
}

TEST_F(MMModalAdViewControllerTest, TheBrowserOverTheExpandedAdPausesItsViewTime) {
  cacheExpandable("paused", 300, false);
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  view_->expandAd();
  MMModalAdViewController* modal = waitUntilExpanded(*banner);
  ASSERT_TRUE(modal);
  MedioraEvent* event = banner->mutableEvent();
  // The view time recorded so far, or 0 before any has been recorded.
  const auto duration = [&] {
    const auto it = event->durations().find("MMAdViewDuration");
    return it == event->durations().end() ? 0.0 : it->second.doubleValue();
  };
  event->startRecordingViewDuration();
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(2));
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  view_->modalWillDisplayEmbeddedBrowser(browser);
  const double before = duration();
  // About the 2 s just advanced, allowing 0.6 s either way.
  EXPECT_NEAR(before, 2.0, 0.6);
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(5));
  // The 5 s spent under the browser must not count.
  view_->modalWillDismissEmbeddedBrowser(browser);
  event->stopRecordingViewDuration();
  EXPECT_NEAR(duration(), before, 1e-6);
  // Collapses so that nothing is left expanded or blocked for TearDown.
  banner->dismissModalAd();
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
}

// Without an expandedMainFile entry, the app's expansion is refused before any modal, block or
// forced-expand record.
TEST_F(MMModalAdViewControllerTest, AnAdWithoutAnExpandedPageDoesNotExpand) {
  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(Dictionary{
      {"adID", "flat"}, {"adSlotType", 2}, {"avcClassName", "MMHTMLAdViewController"},
      {"mainFile", "index.html"}, {"expandedWidth", 320}, {"expandedHeight", 300}})));
  makeAdFolder("flat");
  std::ofstream(MedioraAdServer::cachedAdsFolderPath() / "flat" / "index.html") << "<p>flat</p>";
  auto* banner = showBanner();
  ASSERT_TRUE(banner);
  view_->expandAd();
  EXPECT_FALSE(banner->modalAdVC());
  EXPECT_FALSE(platform::Application::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_FALSE(banner->event()->numbers().contains("MMAdAppForceExpand"));
}

TEST_F(MMModalAdViewControllerTest, AResizingAdGrowsUpwardInTheLowerHalf) {
  struct Case {
    float top;
    Rect grown;
  };
  // In the lower half, a 75-point ad at 380 grown to 200 points moves up by 125 to 255; at 100 it
  // keeps its top and grows down.
  const Case cases[] = {
      {100, Rect(0, 100, 320, 200)},  // the upper half: it grows down
      {380, Rect(0, 255, 320, 200)},  // the lower half: up by 200 - 75
  };
  for (const auto& c : cases) {
    MedioraAdView host(Rect(0, c.top, 300, 75));
    MedioraAdViewController controller;
    controller.setAd(MMCachedAd(Dictionary{{"adID", "resize"}, {"width", 300}, {"height", 75},
                                           {"expandedWidth", 320}, {"expandedHeight", 200}}));
    controller.setAdView(&host);
    // Dismissing before any expansion leaves the frame as it was.
    controller.dismissResizingAd();  // nothing to go back to yet
    EXPECT_EQ(host.frame(), Rect(0, c.top, 300, 75));
    controller.expandResizingAd();
    EXPECT_EQ(host.frame(), c.grown) << c.top;
    // The grow runs as a 0.5 s animation named expandResizingAd.
    EXPECT_EQ(platform::View::animations().back().name, "expandResizingAd");
    EXPECT_DOUBLE_EQ(platform::View::animations().back().duration, 0.5);
    // Dismissing brings back the original frame.
    controller.dismissResizingAd();
    EXPECT_EQ(host.frame(), Rect(0, c.top, 300, 75)) << c.top;
    // Detaches the host before the host and the controller go out of scope.
    controller.setAdView(nullptr);
  }
}

}  // namespace
}  // namespace ads::mediora
