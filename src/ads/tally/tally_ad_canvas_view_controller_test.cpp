// The ad canvas in the real web engine, its page served by a loopback server: the window
// it opens in, the drawer of canvas hooks, the pages it lets load, failure and closing.
#include "ads/tally/tally_ad_canvas_view_controller.h"

#include <gtest/gtest.h>

#include <numbers>

#include "ads/tally/tally_ad_app_store_connection_delegate.h"
#include "ads/tally/tally_ad_list_view.h"
#include "ads/tally/tally_ad_test_fixture.h"
#include "ads/tally/tally_ad_view.h"
#include "platform/base/log.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"

namespace ads::tally {
namespace {

using platform::Rect;

// Records each delegate call as a string in order, so a test can compare the whole sequence at
// once.
class RecordingAdDelegate : public TallyAdDelegate {
 public:
  void canvasWillDisplay(std::string_view hook) override {
    events.push_back("display " + std::string(hook));
  }
  void canvasWillClose() override { events.push_back("close"); }
  std::vector<std::string> events;
};

class TallyAdCanvasTest : public TallyAdTest {
 protected:
  void SetUp() override {
    TallyAdTest::SetUp();
    // Installed before each test so every canvas or banner event is seen.
    TallyAPI::setAppRingDelegate(&delegate_);
    // Four identical HTML replies are queued on the loopback server before each test.
    for (int i = 0; i < 4; ++i) {
      testsupport::HttpTestReply page;
      page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      page.body = "<html><body><p>An app</p></body></html>";
      pages_.enqueue(page);
    }
  }
  void TearDown() override {
    // Cleared before the base teardown so nothing calls the member delegate after the test ends.
    TallyAPI::setAppRingDelegate(nullptr);
    TallyAdTest::TearDown();
  }
  // The canvas shown in the key window, once its page has loaded (or failed).
  TallyAdCanvasViewController* openCanvas(std::string_view hook, std::string_view orientation) {
    TallyAPI::openCatalog(hook, orientation);
    platform::Window* window = platform::Application::sharedApplication().keyWindow();
    // Returns nothing when the canvas did not become the key window, for example when the
    // fixture's own window is still key.
    if (!window || window == &window_) return nullptr;
    auto* nav = dynamic_cast<platform::NavigationController*>(window->rootViewController());
    if (!nav || nav->viewControllers().empty()) return nullptr;
    // The canvas is the first controller on its window's navigation stack.
    auto* canvas = dynamic_cast<TallyAdCanvasViewController*>(nav->viewControllers().front().get());
    // The wait ends once the loading view exists and has stopped, which covers both a loaded and a
    // failed page.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return canvas->loadingView() && !canvas->loadingView()->isAnimating(); }));
    return canvas;
  }

  RecordingAdDelegate delegate_;
};

TEST_F(TallyAdCanvasTest, OpensInItsOwnWindowWithADrawerOfTheCanvasHooks) {
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 1u);
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"display top"});
  EXPECT_EQ(canvas->title(), "Info");
  EXPECT_EQ(canvas->navBar()->title(), "Info");
  EXPECT_TRUE(canvas->webUrl().starts_with(pages_.url("/getCanvas.do?")));
  EXPECT_EQ(canvas->adImpression()->adResult(), TallyAdImpression::kCanvasShown);
  EXPECT_FLOAT_EQ(canvas->webView()->alpha(), 1);
  // rfind with position 0 matches only at the start, so this checks the first request's prefix.
  EXPECT_EQ(pages_.requests().at(0).target.rfind("/getCanvas.do?apik=KEY123&", 0), 0u);

  // Two canvas hooks answered: the upper limit lies three empty slots below the
  // five-slot position, and the drawer opens to it.
  TallyAdListView* drawer = canvas->adListView();
  ASSERT_TRUE(drawer);
  EXPECT_FALSE(drawer->isHidden());
  // 480 - 29 = 451: the drawer shows only its 29-point header when closed.
  EXPECT_EQ(drawer->lowerLocationLimit(), 480 - 29);
  // 451 - 240 + 144 = 355, the same y the frame below starts at.
  EXPECT_EQ(drawer->upperLocationLimit(), 480 - 29 - 5 * 48 + 3 * 48);
  // Height 269 is the 29-point header plus five 48-point slots, and the drawer starts open at 355.
  EXPECT_EQ(drawer->frame(), Rect(0, 355, 320, 5 * 48 + 29));
  std::vector<const TallyAdCanvasView*> banners;
  for (platform::View* v : drawer->subviews())
    if (auto* b = dynamic_cast<const TallyAdCanvasView*>(v)) banners.push_back(b);
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_EQ(banners[0]->hook(), "Tally_Canvas_Hook_1");
  // Banners start under the 29-point header, one 48-point row apart.
  EXPECT_EQ(banners[0]->frame().minY(), 29);
  EXPECT_EQ(banners[1]->frame().minY(), 29 + 48);
  ASSERT_TRUE(banners[0]->ad() && banners[1]->ad());
  EXPECT_NE(banners[0]->ad()->adId, banners[1]->ad()->adId);  // one ad once per canvas
  EXPECT_EQ(banners[0]->parentName(), TallyAdView::descriptionOf(*canvas));

  canvas->cancel();
  // The close event arrives during cancel itself.
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"display top", "close"}));
  EXPECT_TRUE(window_.isKeyWindow());
  platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  // The window count drops only after one run-loop turn, while the key window is restored at once.
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 0u);
}

TEST_F(TallyAdCanvasTest, TheBackItemTakesADrawerCanvasAwayAndTheFirstShowsAgain) {
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas && canvas->adListView());
  TallyAdNavigationDelegate* bar = canvas->navigationDelegate();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->navItems().size(), 1u);
  TallyAdCanvasView* banner = nullptr;
  for (platform::View* v : canvas->adListView()->subviews())
    if (!banner) banner = dynamic_cast<TallyAdCanvasView*>(v);
  ASSERT_TRUE(banner && banner->ad());
  // Tapping a drawer banner pushes its canvas rather than opening another window.
  banner->touchesEnded(1);  // its canvas goes on the first one's stack
  auto* nav = dynamic_cast<platform::NavigationController*>(
      platform::Application::sharedApplication().keyWindow()->rootViewController());
  ASSERT_TRUE(nav);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(bar->navItems().size(), 2u);  // the pushed canvas's own item
  // shouldPopItem returns true and also pops the pushed canvas, as the checks after it show.
  EXPECT_TRUE(bar->shouldPopItem());
  EXPECT_EQ(nav->topViewController(), canvas);
  ASSERT_EQ(bar->navItems().size(), 1u);
  EXPECT_EQ(bar->navItems().back()->title(), "Info");
}

TEST_F(TallyAdCanvasTest, AMemoryWarningWhileHiddenDropsThePage) {
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  // The page stays while the canvas is on screen.
  canvas->didReceiveMemoryWarning();  // on screen: kept
  EXPECT_TRUE(canvas->webView());
  canvas->viewWillDisappear(false);
  canvas->didReceiveMemoryWarning();
  EXPECT_FALSE(canvas->webView());
  EXPECT_FALSE(canvas->loadingView());
  EXPECT_FALSE(canvas->navBar());
  EXPECT_FALSE(canvas->backView());
  ASSERT_TRUE(canvas->adListView());
  canvas->adListView()->dragByYDisplacement(50);  // no page left to follow it
  // 355 + 50 = 405, inside the limits 355 and 451, and with no web view nothing else changes.
  EXPECT_EQ(canvas->adListView()->frame().minY(), 405);
}

TEST_F(TallyAdCanvasTest, ALandscapeCanvasIsTurnedAndHasThreeSlots) {
  TallyAdCanvasViewController* canvas = openCanvas("top", "landscapeLeft");
  ASSERT_TRUE(canvas);
  EXPECT_TRUE(canvas->webUrl().starts_with(pages_.url("/getCanvasLandscape.do?")));
  auto* nav =
      dynamic_cast<platform::NavigationController*>(canvas->canvasWindow()->rootViewController());
  ASSERT_TRUE(nav);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  using platform::AffineTransform;
  // A 270-degree turn; the -80 offsets equal half the difference between the 480 and 320 sides.
  EXPECT_EQ(nav->view()->transform(), AffineTransform::rotation(float(3 * std::numbers::pi / 2))
                                          .concat(AffineTransform::translation(-80, -80)));
  TallyAdListView* drawer = canvas->adListView();
  ASSERT_TRUE(drawer);
  // Three slots fit: width 480 and height 3 × 48 + 29 = 173.
  EXPECT_EQ(drawer->frame().size, (platform::Size{480, 3 * 48 + 29}));
  // 320 - 29 - 144 + 48 = 195, one empty slot; the drawer opens there.
  EXPECT_EQ(drawer->upperLocationLimit(), 320 - 29 - 3 * 48 + 48);
  EXPECT_EQ(drawer->frame().minY(), drawer->upperLocationLimit());
}

TEST_F(TallyAdCanvasTest, ThePageGoesOnlyToWebAddressesAndTheStoreLinkIsFollowedApart) {
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  platform::WebView& web = *canvas->webView();
  struct Case {
    std::string url;
    bool loads;
  } const cases[] = {
      {"http://example.test/next", true}, {"https://example.test/next", true},
      {"gap://Camera.getPicture", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  // Only http and https pages load; the other schemes are refused.
  for (const Case& c : cases)
    EXPECT_EQ(canvas->shouldStartLoadWithRequest(web, platform::URLRequest(c.url),
                                                 platform::WebViewNavigationType::LinkClicked),
              c.loads)
        << c.url;
  // No App Store connection exists before the store link is clicked.
  EXPECT_FALSE(canvas->appStoreConnection());

  // The App Store link: not loaded here, followed by a redirect of its own.
  pages_.enqueue(testsupport::HttpTestReply{});
  EXPECT_FALSE(canvas->shouldStartLoadWithRequest(
      web, platform::URLRequest(pages_.url("/getIPhoneApp.do?adid=1")),
      platform::WebViewNavigationType::LinkClicked));
  EXPECT_EQ(canvas->adImpression()->adResult(), TallyAdImpression::kSentToAppStore);
  // While the redirect runs, the page is dimmed and input is blocked on both the page and the
  // drawer.
  EXPECT_FLOAT_EQ(web.alpha(), 0.25f);
  EXPECT_FALSE(web.isUserInteractionEnabled());
  EXPECT_FALSE(canvas->adListView()->isUserInteractionEnabled());
  EXPECT_TRUE(canvas->loadingView()->isAnimating());
  ASSERT_TRUE(canvas->appStoreConnection());

  // Closing stops the redirect.
  canvas->cancel();
  // Cancelling leaves no connection running and clears the network activity indicator.
  EXPECT_EQ(TallyAdAppStoreConnectionDelegate::runningCount(), 0u);
  EXPECT_FALSE(platform::Application::sharedApplication().networkActivityIndicatorVisible());
}

TEST_F(TallyAdCanvasTest, APageThatFailsOffersToCancel) {
  // Starting and then stopping the server gives a loopback address that refuses connections.
  testsupport::HttpTestServer gone;  // a port where nothing listens any more
  ASSERT_TRUE(gone.start());
  TallyAPI::setCanvasURL(gone.url("/getCanvas.do"));
  gone.stop();
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  platform::Label* label = nullptr;
  platform::Button* button = nullptr;
  for (platform::View* v : canvas->view()->subviews()) {
    if (auto* l = dynamic_cast<platform::Label*>(v)) label = l;
    if (auto* b = dynamic_cast<platform::Button*>(v)) button = b;
  }
  ASSERT_TRUE(label && button);
  EXPECT_EQ(label->text(), kTallyInternetUnavailable);
  // The failure label is 200 by 50 and its cancel button 100 by 50.
  EXPECT_EQ(label->frame().size, (platform::Size{200, 50}));
  EXPECT_EQ(button->frame().size, (platform::Size{100, 50}));
  // No drawer is built when the page fails.
  EXPECT_FALSE(canvas->adListView());
  platform::Window* canvasWindow = canvas->canvasWindow();
  EXPECT_TRUE(canvasWindow && canvasWindow->isKeyWindow());
  // The cancel button closes the canvas window, returns key status to the fixture window and
  // reports close last.
  button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_FALSE(canvas->canvasWindow());
  EXPECT_TRUE(window_.isKeyWindow());
  EXPECT_EQ(delegate_.events.back(), "close");
}

TEST_F(TallyAdCanvasTest, APageThatMovesOnWhileLoadingIsNoFailure) {
  testsupport::HttpTestServer site;
  testsupport::HttpTestReply moving;
  moving.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // Its image holds the load open, so the page moves on before its own load is over.
  moving.body =
      "<html><body><img src='/slow.png'>"
      "<script>setTimeout(function () { location.replace('/next'); }, 50)</script>"
      "</body></html>";
  site.route("GET", "/getCanvas.do", moving);
  testsupport::HttpTestReply slow;
  slow.headers = {{"Content-Type", "image/png"}};
  // The gate is never opened here, so the image request stays pending and the first page's load
  // stays open.
  slow.holdBeforeHead = std::make_shared<testsupport::Gate>();
  site.route("GET", "/slow.png", slow);
  testsupport::HttpTestReply next;
  next.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  next.body = "<html><body><p>An app</p></body></html>";
  site.route("GET", "/next", next);
  ASSERT_TRUE(site.start());
  TallyAPI::setCanvasURL(site.url("/getCanvas.do"));
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  // The drawer appears once the replacement page has loaded.
  ASSERT_TRUE(testsupport::waitFor([&] { return canvas->adListView() != nullptr; }));
  ASSERT_TRUE(canvas->webView()->request());
  // The web view ends on the page the script moved to.
  EXPECT_TRUE(canvas->webView()->request()->url().ends_with("/next"));
  for (platform::View* v : canvas->view()->subviews()) {
    if (auto* label = dynamic_cast<platform::Label*>(v)) {
      EXPECT_NE(label->text(), kTallyInternetUnavailable);
    }
    // No failure label or cancel button is shown.
    EXPECT_EQ(dynamic_cast<platform::Button*>(v), nullptr);
  }
  canvas->cancel();
  site.stop();
}

TEST_F(TallyAdCanvasTest, FailedLoadsLogNeitherTheKeyNorTheDeviceIdentifier) {
  testsupport::HttpTestServer gone;  // a port where nothing listens any more
  ASSERT_TRUE(gone.start());
  TallyAPI::setCanvasURL(gone.url("/getCanvas.do"));
  TallyAPI::setAppStoreURL(gone.url("/getIPhoneApp.do"));
  gone.stop();
  // Failures now write log lines; this is turned off again before the checks.
  TallyUtil::setShowErrorInLogEnabled(true);
  platform::ScopedLogCapture log;
  // The canvas page fails, writing one logged failure.
  ASSERT_TRUE(openCanvas("top", "portrait"));  // its page fails
  auto ad = TallyAdParser::fastAdWithHook("top", std::nullopt);
  ASSERT_TRUE(ad);
  TallyAdImpression impression("top");
  // The referral request goes to the dead store address, writing a second failure.
  ASSERT_TRUE(TallyAdAppStoreConnectionDelegate::openReferralURL(
      TallyAdView::webUrlForCanvas(false, "top", *ad, impression, "portrait")));
  EXPECT_TRUE(
      testsupport::waitFor([] { return TallyAdAppStoreConnectionDelegate::runningCount() == 0; }));
  TallyUtil::setShowErrorInLogEnabled(false);
  const std::string device = platform::AppHome::deviceIdentifier();
  EXPECT_GE(log.lines().size(), 2u);
  for (const std::string& line : log.lines()) {
    // Neither the key used in requests nor the device identifier appears in any line.
    EXPECT_EQ(line.find("KEY123"), std::string::npos) << line;
    EXPECT_EQ(line.find(device), std::string::npos) << line;
  }
}

TEST_F(TallyAdCanvasTest, AnAdDelegateThatIsGoneHearsNothingFromCanvasesAndBanners) {
  auto delegate = std::make_unique<RecordingAdDelegate>();
  TallyAPI::setAppRingDelegate(delegate.get());
  // A banner attached to the fixture window's content, made while the delegate is still set.
  auto banner = TallyAPI::getHook("top", 0, 0, &window_.contentView());
  ASSERT_TRUE(banner && banner->ad());
  TallyAdCanvasViewController* canvas = openCanvas("top", "portrait");
  ASSERT_TRUE(canvas);
  EXPECT_EQ(delegate->events, std::vector<std::string>{"display top"});
  // Its owner takes it away from the client, as it must, and lets it go.
  TallyAPI::setAppRingDelegate(nullptr);
  delegate.reset();
  canvas->cancel();
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 0u);
  // Tapping the banner still opens a canvas window without calling the destroyed delegate.
  banner->touchesEnded(1);
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 1u);
  // The banner is removed so the next test starts without it.
  TallyAPI::removeHook(*banner);
}

TEST_F(TallyAdCanvasTest, CanvasesOpenedOverEachOtherCloseInEitherOrder) {
  TallyAdCanvasViewController* first = openCanvas("top", "portrait");
  ASSERT_TRUE(first);
  TallyAdCanvasViewController* second = openCanvas("top", "portrait");
  ASSERT_TRUE(second);
  ASSERT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 2u);
  // The one below closes first, and its window goes, before the one that opened over it.
  first->cancel();
  // One run-loop turn lets the first canvas's window go.
  platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_TRUE(window_.isKeyWindow());
  second->cancel();
  // Here the count reaches 0 right after the second cancel, without another run-loop turn.
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 0u);
  EXPECT_TRUE(window_.isKeyWindow());
}

TEST_F(TallyAdCanvasTest, ABannerInANavigationStackPushesItsCanvasThere) {
  auto root = std::make_shared<platform::ViewController>();
  auto nav = std::make_shared<platform::NavigationController>(root);
  // The fixture window's root becomes a navigation controller, so banners can push onto it.
  window_.setRootViewController(nav.get());
  auto banner =
      std::make_shared<TallyAdView>(TallyAdParser::fastAdWithHook("top", std::nullopt), "top", 0, 0,
                                    nav, true, "portrait", "portrait", false);
  ASSERT_TRUE(banner->ad());
  // The banner names the navigation stack's root controller as its parent.
  EXPECT_EQ(banner->parentName(), TallyAdView::descriptionOf(*root));
  banner->touchesEnded(1);
  auto* canvas = dynamic_cast<TallyAdCanvasViewController*>(nav->topViewController());
  ASSERT_TRUE(canvas);
  // A canvas pushed onto an existing stack opens no window of its own.
  EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 0u);
  canvas->cancel();
  // Cancelling pops the canvas back to the root.
  EXPECT_EQ(nav->topViewController(), root.get());
  banner.reset();
  // The banner is released before the window lets go of its root controller.
  window_.setRootViewController(nullptr);
}

TEST(TallyAdListViewTest, TheDrawerMovesBetweenItsLimitsAndThePageFollows) {
  // The page starts at y 64 with height 416, directly above the drawer at 376 + 40.
  platform::View page(Rect(0, 64, 320, 416));
  TallyAdListView drawer(Rect(0, 376, 320, 269));
  // Limits 211 and 451 match a 480-point screen with five slots and the drawer at 376.
  drawer.setUpperLocationLimit(211);
  drawer.setLowerLocationLimit(451);
  drawer.setWebView(&page);
  struct Step {
    const char* what;
    std::function<void()> act;
    float y, pageHeight;
  } const steps[] = {
      {"up by 100", [&] { drawer.dragByYDisplacement(-100); }, 276, 316},
      {"far up: the upper limit", [&] { drawer.dragByYDisplacement(-1000); }, 211, 251},
      {"a tap at the upper limit closes",
       [&] {
         // After the previous step the drawer is at 211, so a tap closes it: 211 + 240 = 451, and
         // the page grows from 251 to 491.
         drawer.touchesBegan({5, 220});
         drawer.touchesEnded();
       },
       451, 491},
      {"a tap elsewhere opens",
       [&] {
         // The drawer is at 451, not at the upper limit, so the tap opens it to 211.
         drawer.touchesBegan({5, 460});
         drawer.touchesEnded();
       },
       211, 251},
      {"a finger drags, no toggle",
       [&] {
         drawer.touchesBegan({5, 220});
         // Two moves of +30 and +20 take the drawer from 211 to 261, and the page height from 251
         // to 301.
         drawer.touchesMoved({5, 250});
         drawer.touchesMoved({5, 270});
         drawer.touchesEnded();
       },
       261, 301},
      {"far down: the lower limit", [&] { drawer.dragToYPosition(900); }, 451, 491},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(drawer.frame().minY(), s.y) << s.what;
    EXPECT_EQ(page.frame().height(), s.pageHeight) << s.what;
  }
}

TEST(TallyAdListViewTest, AFingerOnTheDrawerOpensClosesAndDragsIt) {
  platform::Window window;
  platform::View& content = window.contentView();
  platform::View* page =
      content.addSubview(std::make_unique<platform::View>(Rect(0, 64, 320, 416)));
  TallyAdListView* drawer =
      content.addSubview(std::make_unique<TallyAdListView>(Rect(0, 376, 320, 269)));
  drawer->setUpperLocationLimit(211);
  drawer->setLowerLocationLimit(451);
  drawer->setWebView(page);
  using Phase = platform::Touch::Phase;
  auto finger = [&](Phase phase, float y) {
    // The touch goes through the window, so the drawer's touch overrides and superview coordinates
    // are used.
    window.sendEvent({{platform::Touch{phase, {5, y}, 1}}});
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    float y;
  } const steps[] = {
      {"a tap opens",
       [&] {
         // The drawer starts at 376, not at the upper limit, so the tap opens it to 211.
         finger(Phase::Began, 400);
         finger(Phase::Ended, 400);
       },
       211},
      {"a tap at the upper limit closes",
       [&] {
         finger(Phase::Began, 220);
         finger(Phase::Ended, 220);
       },
       451},
      {"a finger drags, no toggle",
       [&] {
         finger(Phase::Began, 460);
         // Moves of -30 and -30 take the drawer from 451 to 391.
         finger(Phase::Moved, 430);
         finger(Phase::Moved, 400);
         finger(Phase::Ended, 400);
       },
       391},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(drawer->frame().minY(), s.y) << s.what;
    // The page height stays 40 more than the drawer's y, as at the start: 416 against 376.
    EXPECT_EQ(page->frame().height(), s.y + 40) << s.what;
  }
}

}  // namespace
}  // namespace ads::tally
