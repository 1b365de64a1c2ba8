// Overlays opened from real ad pages in the engine: taps, the modal and full-screen
// geometry, the close hooks, links that leave the app, interrupted loads, acceleration,
// and the ad view's tear-down while an overlay and a request are under way.
#include "ads/marquee/mm_overlay_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ads/marquee/marquee_test_fixture.h"
#include "ads/marquee/mm_ad.h"
#include "platform/base/base_settings.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/view_controller.h"
#include "support/loop_gap.h"
#include "support/person_click.h"
#include "support/refusing_port.h"

namespace ads::marquee {
namespace {

using platform::Rect;
using testsupport::MarqueeAdPage;
using testsupport::MarqueeAdReply;
using testsupport::waitFor;

testsupport::HttpTestReply page(const MarqueeAdPage& p) {
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = testsupport::marqueeAdPageHTML(p);
  return reply;
}

class MMOverlayViewTest : public MarqueeTest {
 protected:
  void SetUp() override {
    MarqueeTest::SetUp();
    MarqueeAdPage landing;
    landing.title = "landing";
    landing.body =
        "<a id='maps' href='http://127.0.0.3/maps?q=cafe'>maps</a>"
        "<a id='store' href='http://127.0.0.4/app/id1'>store</a>"
        "<a id='itms' href='itms://127.0.0.4/app/id2'>itms</a>"
        "<a id='click' href='" + server_.url("/handleClick.php5?id=7") + "'>click</a>"
        "<a id='file' href='file:///etc/hostname'>file</a>"
        "<a id='mail' href='mailto:someone@127.0.0.1'>mail</a>"
        "<a id='empty' href='" + server_.url("/nothing") + "'>empty</a>";
    server_.http().route("GET", "/landing", page(landing));
    MarqueeAdPage clicked;
    clicked.title = "clicked";
    server_.http().route("GET", "/handleClick.php5", page(clicked));
    testsupport::HttpTestReply empty;
    empty.status = 204;
    empty.reason = "No Content";
    server_.http().route("GET", "/nothing", empty);
    settings_.emplace_back(std::string(platform::kMapsWebHostSetting.key),
                           platform::Value("127.0.0.3"));
    settings_.emplace_back(std::string(kStoreHostsSetting.key), platform::Value("127.0.0.4"));
  }

  // A banner showing an ad page with `hooks` whose link goes to the landing page.
  void showAd(std::map<std::string, std::string> hooks = {}, std::string body = {}) {
    MarqueeAdPage adPage;
    adPage.hooks = std::move(hooks);
    adPage.body = body.empty() ? "<a id='ad' href='" + server_.url("/landing") + "'>ad</a>" : body;
    MarqueeAdReply reply;
    reply.body = testsupport::marqueeAdPageHTML(adPage);
    server_.enqueueAd(reply);
    makeAd();
    ASSERT_TRUE(waitForEvent("succeeded"));
    ASSERT_TRUE(waitFor([&] { return ad().ad() && ad().ad()->htmlHasLoaded(); }));
  }
  // A person's click on the element `id` of the ad's page.
  void clickInAd(const std::string& id) {
    ASSERT_TRUE(waitFor([&] { return testsupport::clickElement(*ad().ad()->webView(), "#" + id); }))
        << id;
  }
  [[nodiscard]] bool waitForOverlayPage(const std::string& title) {
    return waitFor([&] {
      MMOverlayView* o = ad().overlayView();
      return o && !o->webView().isLoading() && o->webView().title() == title;
    });
  }
  // Opens the overlay on the landing page with a tap.
  void tapIntoOverlay() {
    clickInAd("ad");
    ASSERT_TRUE(waitForEvent("tapped"));
    ASSERT_TRUE(waitForOverlayPage("landing"));
  }
  // A person's click on the element `id` of the overlay's page.
  void clickInOverlay(const std::string& id) {
    ASSERT_TRUE(waitFor([&] {
      return testsupport::clickElement(ad().overlayView()->webView(), "#" + id);
    })) << id;
  }
  std::string evaluateInOverlay(const std::string& script) {
    return ad().overlayView()->webView().stringByEvaluatingJavaScriptFromString(script);
  }
  bool overlayInWindow() const {
    for (platform::View* v : window_.contentView().subviews()) {
      if (dynamic_cast<MMOverlayView*>(v)) return true;
    }
    return false;
  }
  // Waits until the overlay behind `overlay` is destroyed: ad views let go of their
  // overlays on a later turn of the loop.
  [[nodiscard]] static bool waitUntilGone(const platform::WeakHandle& overlay) {
    return waitFor([&] { return !overlay.isAlive(); });
  }
  // Runs the loop a little, for what must not happen where nothing can show that it
  // will not: each call says why.
  static void settle() { (void)waitFor([] { return false; }, std::chrono::milliseconds(50)); }
};

TEST_F(MMOverlayViewTest, TapOpensTheOverlayTheAdAsksForAndSuspendsRefresh) {
  for (bool modal : {true, false}) {
    SCOPED_TRACE(modal ? "modal" : "full screen");
    delegate_.events.clear();
    showAd({{"shouldShowModal", modal ? "true" : "false"}});
    ASSERT_NE(ad().refreshAdTimer(), nullptr);
    tapIntoOverlay();
    MMOverlayView* overlay = ad().overlayView();
    EXPECT_EQ(overlay->className(), modal ? "MMModalOverlayView" : "MMFullscreenOverlayView");
    EXPECT_TRUE(ad().showingOverlay());
    EXPECT_EQ(ad().refreshAdTimer(), nullptr);
    EXPECT_FALSE(ad().isRefreshEnabled());
    EXPECT_EQ(overlay->superview(), &window_.contentView());
    EXPECT_EQ(evaluateInAd("document.title"), "ad");  // the banner did not follow the link
    ASSERT_TRUE(waitForEvent("didAppear"));
    EXPECT_EQ(delegate_.events,
              (std::vector<std::string>{"succeeded", "tapped", "willAppear", "didAppear"}));
    // Page loaded: the spinner stops and the overlay polls its close hook.
    EXPECT_FALSE(overlay->spinner().isAnimating());
    EXPECT_TRUE(overlay->isPollingCloseOverlay());

    // Banner links do nothing while the overlay is open. The banner decides a link as
    // the engine asks about it: whatever the link would do is done once it is refused.
    const std::size_t refused = ad().ad()->webView()->navigationsRefused();
    clickInAd("ad");
    ASSERT_TRUE(waitFor([&] { return ad().ad()->webView()->navigationsRefused() > refused; }));
    EXPECT_EQ(delegate_.count("tapped"), 1);
    EXPECT_EQ(ad().overlayView(), overlay);

    // Destroying the view takes the overlay off the window.
    const platform::WeakHandle shown = overlay->weakHandle();
    ad_.reset();
    EXPECT_FALSE(overlayInWindow());
    ASSERT_TRUE(waitUntilGone(shown));
  }
}

// A tap on an ad whose hooks each take 300 ms does not hold the app's loop for the many
// hooks the tap asks: the turn waits on the page for its share, then goes on with the
// hooks' defaults, and the overlay opens.
TEST_F(MMOverlayViewTest, ATapOnAnAdWithSlowHooksHoldsTheLoopNoLongerThanOneWait) {
  showAd({}, "<a id='ad' href='" + server_.url("/landing") + "'>ad</a><script>"
             "['shouldOpen', 'shouldShowModal', 'overlayTitle', 'overlayTransition',"
             " 'transitionDuration', 'titleBarColor', 'modalBorderColor', 'alphaForModalBorder',"
             " 'modalLocation', 'modalSize', 'shouldShowTitlebar',"
             " 'shouldMakeOverlayTransparent', 'shouldAccelerate'].forEach(function (name) {"
             "  var hook = window[name];"
             "  window[name] = function () { var t = Date.now(); while (Date.now() - t < 300) {}"
             "    return hook(); }; });</script>");
  clickInAd("ad");  // found before the meter starts: the click's own look at the page
  testsupport::LoopGapMeter gaps;
  ASSERT_TRUE(waitForEvent("tapped"));
  ASSERT_TRUE(waitFor([&] { return ad().overlayView() != nullptr && gaps.ticks() > 0; }));
  // The share of one turn, and what the loop does around the waits, on a loaded machine.
  EXPECT_LT(gaps.longest(), platform::kJavaScriptTimeout + std::chrono::milliseconds(250));
}

TEST_F(MMOverlayViewTest, ModalGeometryFollowsTheHooksAndTheOrientation) {
  const struct Case {
    std::map<std::string, std::string> hooks;
    int orientation;
    Rect frame;
  } cases[] = {
      {{}, 1, {10, 10, 300, 440}},
      {{}, 3, {10, 10, 440, 300}},
      {{{"modalLocation", "'20,30'"}, {"modalSize", "'200,100'"}}, 1, {20, 30, 200, 100}},
      {{{"modalLocation", "'20,30'"}, {"modalSize", "'200,100'"}}, 4, {30, 20, 100, 200}},
      {{{"modalLocation", "'0,0'"}, {"modalSize", "'200,0'"}}, 1, {10, 10, 300, 440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.width());
    auto hooks = c.hooks;
    hooks["shouldShowModal"] = "true";
    showAd(hooks);
    platform::Application::sharedApplication().setStatusBarOrientation(c.orientation);
    tapIntoOverlay();
    auto* modal = dynamic_cast<MMModalOverlayView*>(ad().overlayView());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->frame(), c.frame);
    ASSERT_NE(modal->titleLabel(), nullptr);
    EXPECT_EQ(modal->title(), "Advertisement");
    EXPECT_EQ(modal->closeButton()->currentTitle(), "X");
    EXPECT_EQ(modal->closeButton()->font(), platform::Font::boldSystemFont(12));
    EXPECT_TRUE(modal->closeButton()->showsTouchWhenHighlighted());
    EXPECT_EQ(modal->webView().frame(), Rect(10, 34, c.frame.width() - 20, c.frame.height() - 44));
    EXPECT_EQ(evaluateInOverlay("document.body.getAttribute('orientation')"),
              platform::isLandscapeOrientation(c.orientation) ? "90" : "");
    platform::Application::sharedApplication().setStatusBarOrientation(1);
    const platform::WeakHandle shown = modal->weakHandle();
    ad_.reset();
    ASSERT_TRUE(waitUntilGone(shown));
  }
}

TEST_F(MMOverlayViewTest, EachCloseRoadDismissesOnceAndRefreshResumes) {
  platform::VirtualClock clock;
  enum class Road { AdHook, OverlayHook, CloseButton, StopButton };
  for (Road road : {Road::AdHook, Road::OverlayHook, Road::CloseButton, Road::StopButton}) {
    SCOPED_TRACE(int(road));
    delegate_.events.clear();
    const bool modal = road != Road::StopButton;
    showAd({{"shouldShowModal", modal ? "true" : "false"}, {"shouldCloseOverlay", "false"}});
    tapIntoOverlay();
    MMOverlayView* overlay = ad().overlayView();
    const platform::WeakHandle shown = overlay->weakHandle();
    switch (road) {
      case Road::AdHook:
        evaluateInAd("hooks.shouldCloseOverlay = true");
        clock.advance(std::chrono::seconds(1));
        break;
      case Road::OverlayHook:
        evaluateInOverlay("hooks.shouldCloseOverlay = true");
        clock.advance(std::chrono::seconds(1));
        break;
      case Road::CloseButton:
        static_cast<MMModalOverlayView*>(overlay)->closeButton()->sendActionsForControlEvents(
            platform::kControlEventTouchUpInside);
        break;
      case Road::StopButton:
        static_cast<MMFullscreenOverlayView*>(overlay)->toolbar()->items().back()->tap();
        break;
    }
    ASSERT_TRUE(waitForEvent("dismissed"));
    EXPECT_EQ(ad().overlayView(), nullptr);
    EXPECT_FALSE(ad().showingOverlay());
    EXPECT_FALSE(overlayInWindow());
    EXPECT_FALSE(ad().ad()->isPollingCloseOverlay());
    EXPECT_TRUE(ad().isRefreshEnabled());
    EXPECT_NE(ad().refreshAdTimer(), nullptr);
    // The other roads find nothing left to close: the polls' due runs have run, and the
    // overlay with its buttons is gone.
    ad().overlayClosed();
    testsupport::advanceAndRunDue(clock, std::chrono::seconds(2));
    ASSERT_TRUE(waitUntilGone(shown));
    EXPECT_EQ(delegate_.count("dismissed"), 1);
    // A new tap opens a new overlay.
    clickInAd("ad");
    ASSERT_TRUE(waitForEvent("tapped", 2));
    ASSERT_NE(ad().overlayView(), nullptr);
    const platform::WeakHandle reopened = ad().overlayView()->weakHandle();
    ad_.reset();
    ASSERT_TRUE(waitUntilGone(reopened));
  }
}

TEST_F(MMOverlayViewTest, LinksThatLeaveTheAppGoToTheSystemAndCloseTheOverlay) {
  auto& app = platform::Application::sharedApplication();
  const struct Case {
    std::string link;
    std::string opened;
  } cases[] = {
      {"maps", "maps://127.0.0.3/maps?q=cafe"},
      {"store", "http://127.0.0.4/app/id1"},
      {"itms", "itms://127.0.0.4/app/id2"},
  };
  for (bool modal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.link + (modal ? " modal" : " full screen"));
      delegate_.events.clear();
      showAd({{"shouldShowModal", modal ? "true" : "false"}});
      tapIntoOverlay();
      const platform::WeakHandle shown = ad().overlayView()->weakHandle();
      const std::size_t opened = app.openedURLs().size();
      clickInOverlay(c.link);
      ASSERT_TRUE(waitForEvent("dismissed"));
      ASSERT_EQ(app.openedURLs().size(), opened + 1);
      EXPECT_EQ(app.openedURLs().back(), c.opened);
      EXPECT_EQ(delegate_.count("leaves"), 1);
      EXPECT_FALSE(overlayInWindow());
      ad_.reset();
      ASSERT_TRUE(waitUntilGone(shown));
    }
  }
}

// Only a person's tap leaves the app from an overlay: a page that clicks its own link to
// the store (from its load event, from a timer, or in answer to the app) stays in the
// overlay, and the attempt is logged once per page.
TEST_F(MMOverlayViewTest, OnlyAPersonsTapLeavesTheAppFromAnOverlay) {
  auto& app = platform::Application::sharedApplication();
  const auto leaving = [&](const std::string& title, const std::string& when) {
    MarqueeAdPage p;
    p.title = title;
    p.body = "<a id='store' href='http://127.0.0.4/app/id1'>store</a><script>"
             "window.addEventListener('load', function () { " + when + " });</script>";
    server_.http().route("GET", "/" + title, page(p));
    return server_.url("/" + title);
  };
  const std::string onLoad = leaving("onload", "document.getElementById('store').click();");
  const std::string onTimer = leaving(
      "timer", "setTimeout(function () { document.getElementById('store').click(); }, 0);");
  const std::string ignored =
      "MMOverlayView: ignoring http://127.0.0.4/app/id1 without a user action.";
  for (bool modal : {true, false}) {
    SCOPED_TRACE(modal ? "modal" : "full screen");
    delegate_.events.clear();
    platform::ScopedLogCapture log;
    const auto ignoredLines = [&] {
      const auto lines = log.lines();
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(ignored) != std::string::npos;
      });
    };
    showAd({{"shouldShowModal", modal ? "true" : "false"}},
           "<a id='ad' href='" + onLoad + "'>ad</a>");
    clickInAd("ad");
    ASSERT_TRUE(waitForEvent("tapped"));
    ASSERT_TRUE(waitForOverlayPage("onload"));
    MMOverlayView* overlay = ad().overlayView();
    const std::size_t opened = app.openedURLs().size();
    ASSERT_TRUE(waitFor([&] { return overlay->webView().navigationsRefused() == 1; }));
    // The page's answer to the app's own script is the page's too.
    (void)evaluateInOverlay("document.getElementById('store').click(); 1");
    ASSERT_TRUE(waitFor([&] { return overlay->webView().navigationsRefused() == 2; }));
    EXPECT_EQ(ignoredLines(), 1);
    overlay->loadWithRequest(onTimer);
    ASSERT_TRUE(waitForOverlayPage("timer"));
    ASSERT_TRUE(waitFor([&] { return overlay->webView().navigationsRefused() == 3; }));
    EXPECT_EQ(ignoredLines(), 2);
    EXPECT_EQ(app.openedURLs().size(), opened);
    EXPECT_EQ(ad().overlayView(), overlay);
    EXPECT_EQ(delegate_.count("leaves"), 0);

    const platform::WeakHandle shown = overlay->weakHandle();
    clickInOverlay("store");
    ASSERT_TRUE(waitForEvent("dismissed"));
    ASSERT_EQ(app.openedURLs().size(), opened + 1);
    EXPECT_EQ(app.openedURLs().back(), "http://127.0.0.4/app/id1");
    EXPECT_EQ(delegate_.count("leaves"), 1);
    ad_.reset();
    ASSERT_TRUE(waitUntilGone(shown));
  }
}

// An overlay opens with the banner's target: a target that leaves the app goes to the
// system for a person's tap, never for the ad page's own request to open it.
TEST_F(MMOverlayViewTest, ATargetThatLeavesTheAppLeavesOnlyForATap) {
  auto& app = platform::Application::sharedApplication();
  const std::string store = "http://127.0.0.4/app/id1";
  showAd({}, "<a id='ad' href='" + store + "'>ad</a>");
  std::size_t opened = app.openedURLs().size();
  clickInAd("ad");
  ASSERT_TRUE(waitForEvent("tapped"));
  ASSERT_TRUE(waitForEvent("dismissed"));
  ASSERT_EQ(app.openedURLs().size(), opened + 1);
  EXPECT_EQ(app.openedURLs().back(), store);
  ad_.reset();

  delegate_.events.clear();
  platform::ScopedLogCapture log;
  showAd({{"shouldOpen", "'" + store + "'"}});
  ASSERT_TRUE(waitFor([&] {
    return log.contains("MarqueeAdView: ignoring " + store + " without a user action.");
  }));
  EXPECT_EQ(ad().overlayView(), nullptr);
  EXPECT_EQ(app.openedURLs().size(), opened + 1);
  EXPECT_EQ(delegate_.count("leaves"), 0);
}

TEST_F(MMOverlayViewTest, ClickPathLoadsInsideAndInterruptedLoadsLeaveTheModalUp) {
  showAd({{"shouldShowModal", "true"}});
  tapIntoOverlay();
  MMOverlayView* overlay = ad().overlayView();
  // The click address counts a click: it loads for a person's tap.
  clickInOverlay("click");
  ASSERT_TRUE(waitForOverlayPage("clicked"));
  EXPECT_EQ(server_.http().requests().back().path, "/handleClick.php5");

  // A response the engine will not show (102), and a load replaced by another (-999).
  // The count is read before the load starts: its request may reach the server at once.
  const std::size_t before = server_.http().requestCount();
  overlay->loadWithRequest(server_.url("/nothing"));
  ASSERT_TRUE(waitFor([&] { return server_.http().requestCount() > before; }));
  ASSERT_TRUE(waitFor([&] {
    return ad().overlayView() != overlay || !overlay->webView().isLoading();
  }));
  ASSERT_EQ(ad().overlayView(), overlay) << "the reply without content closed the modal";
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held = page({});
  held.holdBeforeHead = gate;
  server_.http().route("GET", "/held", held);
  overlay->loadWithRequest(server_.url("/held"));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  overlay->loadWithRequest(server_.url("/landing"));
  ASSERT_TRUE(waitForOverlayPage("landing"));
  gate->open();
  // A fixed wait: the engine dropped the held load when the landing page replaced it,
  // and nothing shows from outside when the reply, now sent, would have reached it.
  settle();
  EXPECT_EQ(ad().overlayView(), overlay);
  EXPECT_EQ(delegate_.count("dismissed"), 0);

  // Links to schemes the overlay has no use for are dropped (file: the engine refuses
  // by itself from a web page); the page stays.
  platform::ScopedLogCapture log;
  evaluateInOverlay("document.getElementById('file').click()");
  evaluateInOverlay("document.getElementById('mail').click()");
  ASSERT_TRUE(waitFor([&] { return log.contains("dropped a link to mailto:someone@127.0.0.1"); }));
  EXPECT_EQ(overlay->webView().title(), "landing");
  EXPECT_EQ(ad().overlayView(), overlay);

  // Any other failure dismisses the modal.
  testsupport::RefusingPort refusing;
  overlay->loadWithRequest(refusing.url() + "/");
  ASSERT_TRUE(waitForEvent("dismissed"));
}

TEST_F(MMOverlayViewTest, BannerDropsLinksItHasNoUseFor) {
  showAd({}, "<a id='file' href='file:///etc/hostname'>f</a><a id='mail' href='mailto:a@b'>m</a>");
  platform::ScopedLogCapture log;
  clickInAd("file");
  clickInAd("mail");
  ASSERT_TRUE(waitFor([&] { return log.contains("dropped a link to mailto:a@b"); }));
  EXPECT_EQ(delegate_.count("tapped"), 0);
  EXPECT_EQ(ad().overlayView(), nullptr);
  EXPECT_TRUE(ad().isRefreshEnabled());
}

// A link the ad's own script clicks is no tap: the banner stays, nothing is reported
// tapped, the attempt is logged; a person's tap on the same link still opens the overlay.
TEST_F(MMOverlayViewTest, OnlyAPersonsTapLeavesTheBanner) {
  platform::ScopedLogCapture log;
  // Clicked by the page from its load event and from a timer.
  showAd({}, "<a id='ad' href='" + server_.url("/landing") + "'>ad</a><script>"
             "window.addEventListener('load', function () { document.getElementById('ad').click();"
             " setTimeout(function () { document.getElementById('ad').click(); }, 0); });"
             "</script>");
  const std::string ignored = "ignoring " + server_.url("/landing") + " without a user action.";
  // Both refused, logged once.
  ASSERT_TRUE(waitFor([&] { return ad().ad()->webView()->navigationsRefused() >= 2; }));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find(ignored) != std::string::npos;
                          }),
            1);
  EXPECT_EQ(delegate_.count("tapped"), 0);
  EXPECT_EQ(ad().overlayView(), nullptr);
  EXPECT_FALSE(ad().showingOverlay());
  tapIntoOverlay();
}

// The ad's click address counts a click on each load: the page's script, a frame of its
// own and a new window reach it only for a tap, and what the page tries without one
// (also a flood from its timers) is logged once. A person's tap on the ad's link to it
// opens the overlay on it.
TEST_F(MMOverlayViewTest, TheClickAddressLoadsOnlyForATap) {
  const std::string click = server_.url("/handleClick.php5?id=9");
  platform::ScopedLogCapture log;
  showAd({}, "<a id='ad' href='" + click + "'>ad</a><iframe id='f' src='about:blank'></iframe>");
  platform::WebView& page = *ad().ad()->webView();
  const std::string attempts[] = {
      "location.href = '" + click + "'",
      "document.getElementById('f').src = '" + click + "'",
      "frames[0].location.href = '" + click + "'",
      "window.open('" + click + "')",
      "for (var i = 0; i < 50; ++i) setTimeout(function () { window.open('" + click + "'); }, 0)",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = page.navigationsRefused();
    (void)evaluateInAd(attempt);
    ASSERT_TRUE(waitFor([&] { return page.navigationsRefused() > refused; }));
  }
  ASSERT_TRUE(waitFor([&] { return page.navigationsRefused() >= 54; }));
  EXPECT_TRUE(std::ranges::none_of(server_.http().requests(), [](const auto& request) {
    return request.path == "/handleClick.php5";
  }));
  EXPECT_EQ(delegate_.count("tapped"), 0);
  EXPECT_EQ(ad().overlayView(), nullptr);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("without a user action") != std::string::npos;
                          }),
            1);

  clickInAd("ad");
  ASSERT_TRUE(waitForEvent("tapped"));
  ASSERT_TRUE(waitForOverlayPage("clicked"));
}

// An ad page that asks, as it loads, to open an address (its "shouldOpen" hook) opens
// nothing: an overlay opens for a person's tap only, and then with that address.
TEST_F(MMOverlayViewTest, AnAdThatAsksToOpenAURLAsItLoadsOpensNothingUntilATap) {
  const std::string landing = server_.url("/landing");
  platform::ScopedLogCapture log;
  showAd({{"shouldOpen", "'" + landing + "'"}, {"shouldShowModal", "true"}},
         "<a id='ad' href='" + server_.url("/handleClick.php5") + "'>ad</a>");
  ASSERT_TRUE(waitFor([&] {
    return log.contains("MarqueeAdView: ignoring " + landing + " without a user action.");
  }));
  EXPECT_EQ(ad().overlayView(), nullptr);
  EXPECT_FALSE(ad().showingOverlay());
  EXPECT_NE(ad().refreshAdTimer(), nullptr);
  EXPECT_TRUE(std::ranges::none_of(server_.http().requests(),
                                   [](const auto& request) { return request.path == "/landing"; }));

  clickInAd("ad");
  ASSERT_TRUE(waitForOverlayPage("landing"));
  EXPECT_EQ(delegate_.count("tapped"), 1);
  EXPECT_EQ(ad().refreshAdTimer(), nullptr);
}

TEST_F(MMOverlayViewTest, FullScreenOverlayComesInWithItsTransition) {
  const struct Case {
    std::string name;
    platform::ViewAnimationTransition transition;
  } cases[] = {
      {"SlideUp", platform::ViewAnimationTransition::None},
      {"FlipRight", platform::ViewAnimationTransition::FlipFromRight},
      {"CurlUp", platform::ViewAnimationTransition::CurlUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showAd({{"overlayTransition", "'" + c.name + "'"}, {"titleBarColor", "'#ff0000'"},
            {"overlayTitle", "'Deal'"}});
    platform::View::clearAnimations();
    tapIntoOverlay();
    auto* overlay = dynamic_cast<MMFullscreenOverlayView*>(ad().overlayView());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->transition(), c.name);
    EXPECT_EQ(overlay->frame(), Rect(0, 20, 320, 460));
    EXPECT_EQ(overlay->toolbar()->frame(), Rect(0, 0, 320, 44));
    EXPECT_EQ(overlay->toolbar()->tintColor(), platform::Color::redColor());
    EXPECT_EQ(overlay->toolbar()->items().at(1)->title(), "Deal");
    EXPECT_EQ(overlay->webView().frame(), Rect(0, 44, 320, 416));
    const platform::AnimationRecord* shown = nullptr;
    for (const auto& a : platform::View::animations()) {
      if (a.name == "ShowAdOverlayView") shown = &a;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->duration, 0.5);
    EXPECT_EQ(shown->transition, c.transition);
    EXPECT_EQ(shown->transitionView,
              c.transition == platform::ViewAnimationTransition::None ? nullptr
                                                                       : &window_.contentView());
    const platform::WeakHandle gone = overlay->weakHandle();
    ad_.reset();
    ASSERT_TRUE(waitUntilGone(gone));
  }
}

TEST_F(MMOverlayViewTest, OverlayPageGetsAccelerationWhenTheAdAsksAndTheDelegateAllows) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    delegate_.accelerometer = allowed;
    platform::ScopedLogCapture log;
    showAd({{"shouldShowModal", "true"}, {"shouldAccelerate", "true"}});
    tapIntoOverlay();
    const platform::WeakHandle shown = ad().overlayView()->weakHandle();
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    if (allowed) {
      EXPECT_TRUE(log.contains("starting accelerometer"));
      EXPECT_EQ(accelerometer.delegate(), ad().overlayView());
      EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 1.0 / 30);
      accelerometer.deliver({2, 0, 0, 0});
      EXPECT_EQ(evaluateInOverlay("accel.join(';')"), "0.2,0,0");
      ad().overlayClosed();
      EXPECT_EQ(accelerometer.delegate(), nullptr);
    } else {
      EXPECT_TRUE(log.contains("NOT starting accelerometer"));
      EXPECT_NE(accelerometer.delegate(), ad().overlayView());
    }
    ad_.reset();
    ASSERT_TRUE(waitUntilGone(shown));
  }
}

TEST_F(MMOverlayViewTest, DestroyedAdViewHearsNothingAndLeavesNothingBehind) {
  platform::VirtualClock clock;
  showAd({{"shouldShowModal", "true"}, {"shouldCloseOverlay", "false"}});
  tapIntoOverlay();
  auto gate = std::make_shared<testsupport::Gate>();
  MarqueeAdReply held;
  held.body = testsupport::marqueeAdPageHTML({});
  held.holdBeforeHead = gate;
  server_.enqueueAd(held);
  ad().overlayClosed();
  delegate_.events.clear();
  ad().refreshAd();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  clickInAd("ad");
  ASSERT_TRUE(waitForEvent("tapped"));
  ASSERT_TRUE(waitForOverlayPage("landing"));
  ad().startConversionTrackerWithGoalId("g");
  delegate_.events.clear();
  const platform::WeakHandle shown = ad().overlayView()->weakHandle();

  ad_.reset();
  EXPECT_FALSE(overlayInWindow());
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(120));
  gate->open();
  // A fixed wait: the view let go of its refresh request as it went, and nothing shows
  // from outside when the held reply, now sent, would have reached it.
  settle();
  // With the overlay gone, a sample reaches nobody (it is handed over at once).
  ASSERT_TRUE(waitUntilGone(shown));
  platform::Accelerometer::sharedAccelerometer().deliver({1, 1, 1, 0});
  EXPECT_TRUE(delegate_.events.empty());
}

TEST_F(MMOverlayViewTest, DelegateMayDestroyTheViewInsideItsMessages) {
  for (std::string event : {"succeeded", "tapped", "willAppear", "didAppear", "dismissed"}) {
    SCOPED_TRACE(event);
    delegate_.events.clear();
    // The overlay the view last showed: it goes a turn after the view lets it go.
    platform::WeakHandle shown;
    delegate_.onEvent = [&](const std::string& e) {
      if (ad_ && ad().overlayView()) shown = ad().overlayView()->weakHandle();
      if (e == event) ad_.reset();
    };
    MarqueeAdPage p;
    p.hooks = {{"shouldShowModal", "true"}, {"shouldCloseOverlay", "true"}};
    p.body = "<a id='ad' href='" + server_.url("/landing") + "'>ad</a>";
    MarqueeAdReply reply;
    reply.body = testsupport::marqueeAdPageHTML(p);
    server_.enqueueAd(reply);
    makeAd();
    if (event != "succeeded") {
      ASSERT_TRUE(waitFor([&] { return !ad_ || (ad().ad() && ad().ad()->htmlHasLoaded()); }));
      if (ad_) clickInAd("ad");
      if (ad_ && event == "dismissed") {
        ASSERT_TRUE(waitFor([&] { return !ad_ || ad().overlayView(); }));
        if (ad_) ad().overlayClosed();
      }
    }
    ASSERT_TRUE(waitFor([&] { return !ad_; }));
    ASSERT_TRUE(waitUntilGone(shown));
    delegate_.onEvent = nullptr;
  }
}

TEST_F(MMOverlayViewTest, ModalTurnsWithTheStatusBarWhenTheDeviceTurns) {
  showAd({{"shouldShowModal", "true"}});
  tapIntoOverlay();
  auto* modal = dynamic_cast<MMModalOverlayView*>(ad().overlayView());
  ASSERT_NE(modal, nullptr);
  auto& app = platform::Application::sharedApplication();
  EXPECT_TRUE(app.isGeneratingDeviceOrientationNotifications());
  EXPECT_EQ(modal->frame(), Rect(10, 10, 300, 440));
  app.setStatusBarOrientation(platform::kInterfaceOrientationLandscapeLeft);
  app.setDeviceOrientation(platform::kInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(modal->orientation(), platform::kInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(modal->frame(), Rect(10, 10, 440, 300));
  EXPECT_FALSE(modal->transform().isIdentity());
  EXPECT_EQ(evaluateInOverlay("document.body.getAttribute('orientation')"), "90");
  // Closing stops asking for the device's turns.
  ad().overlayClosed();
  EXPECT_FALSE(app.isGeneratingDeviceOrientationNotifications());
  app.setDeviceOrientation(platform::kInterfaceOrientationPortrait);
}

class RecordingOverlayDelegate : public MMOverlayDelegate {
 public:
  void overlayDidSucceed(MMOverlayView&) override { events.push_back("succeeded"); }
  void overlayDidCancel(MMOverlayView&) override { events.push_back("cancelled"); }
  void didFailWithError(MMOverlayView&, const platform::Error& error) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  std::vector<std::string> events;
};

TEST_F(MMOverlayViewTest, AModalOfItsOwnTellsItsDelegateHowItWentAndFadesAway) {
  platform::VirtualClock clock;
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    RecordingOverlayDelegate overlayDelegate;
    auto modal = std::make_unique<MMModalOverlayView>(nullptr);
    modal->setDelegate(&overlayDelegate);
    testsupport::RefusingPort refusing;
    modal->showWithRequest(fails ? refusing.url() + "/" : server_.url("/landing"));
    EXPECT_EQ(modal->superview(), &window_.contentView());
    EXPECT_EQ(modal->title(), "Advertisement");
    if (fails) {
      ASSERT_TRUE(waitFor([&] { return !overlayDelegate.events.empty(); }));
      EXPECT_EQ(overlayDelegate.events,
                std::vector<std::string>{"failed " + std::to_string(platform::kURLErrorCannotConnectToHost)});
    } else {
      ASSERT_TRUE(waitFor([&] { return modal->webView().title() == "landing"; }));
      modal->cancel();
      modal->cancel();
      EXPECT_EQ(overlayDelegate.events, std::vector<std::string>{"cancelled"});
    }
    EXPECT_EQ(modal->alpha(), 0);
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitFor([&] { return modal->superview() == nullptr; }));
  }
}

// A full-screen page that fails (a refused connection, a redirect to a file of this
// machine) tells its delegate and goes, as the modal one does.
TEST_F(MMOverlayViewTest, AFullScreenOverlayWhosePageFailsTellsItsDelegateAndCloses) {
  testsupport::RefusingPort refusing;
  testsupport::HttpTestReply toFile;
  toFile.status = 302;
  toFile.reason = "Found";
  toFile.headers = {{"Location", "file:///etc/hostname"}};
  server_.http().route("GET", "/to-file", toFile);
  for (const std::string& url : {refusing.url() + "/", server_.url("/to-file")}) {
    SCOPED_TRACE(url);
    RecordingOverlayDelegate overlayDelegate;
    auto own = std::make_unique<MMFullscreenOverlayView>(nullptr);
    own->setDelegate(&overlayDelegate);
    own->showWithRequest(url);
    EXPECT_EQ(own->superview(), &window_.contentView());
    ASSERT_TRUE(waitFor([&] { return !overlayDelegate.events.empty(); }));
    EXPECT_EQ(overlayDelegate.events.size(), 1u);
    EXPECT_EQ(overlayDelegate.events[0].rfind("failed ", 0), 0u) << overlayDelegate.events[0];
    EXPECT_EQ(own->superview(), nullptr);
    EXPECT_TRUE(own->isClosed());
  }

  // An ad's overlay goes too, and the ad takes up refreshing again.
  showAd({{"shouldShowModal", "false"}});
  tapIntoOverlay();
  ASSERT_EQ(ad().overlayView()->className(), "MMFullscreenOverlayView");
  const platform::WeakHandle gone = ad().overlayView()->weakHandle();
  ad().overlayView()->loadWithRequest(refusing.url() + "/");
  ASSERT_TRUE(waitUntilGone(gone));
  EXPECT_FALSE(overlayInWindow());
  EXPECT_FALSE(ad().showingOverlay());
}

}  // namespace
}  // namespace ads::marquee
