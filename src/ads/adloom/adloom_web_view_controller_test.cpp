// The landing pages in the real engine against the routed loopback peer: the full-screen
// page with its close button, content size and held-back start, the in-app browser's bars
// and action sheet, the canvas and its callback, and the opener's actions that open them.
#include "ads/adloom/adloom_web_view_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_canvas_controller.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_single_ad_view.h"
#include "ads/adloom/adloom_view.h"
#include "ads/adloom/adloom_opener.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/app_home.h"
#include "platform/base/property_list.h"
#include "platform/net/url.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/view_dump.h"
#include "support/modal_host.h"

namespace ads::adloom {
namespace {

using platform::Rect;
using testsupport::waitFor;

// A 200 reply carrying HTML with a UTF-8 content type.
testsupport::HttpTestReply html(std::string body) {
  return reply(200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}});
}

// Parses the test's fixed, well-formed addresses.
platform::URL url(const std::string& text) {
  return *platform::URL::parse(text);
}

class AdLoomLandingPageTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    // Pages are presented over the host's presenter, which the tests query for the modal now
    // shown.
    delegate_.viewControllerAnswer = &host_.presenter;
    // /page links to /next, so a page has a link to follow and a title to show.
    peer_.server.route("GET", "/page", html("<title>First page</title><a id='n' href='/next'>next</a>"));
    peer_.server.route("GET", "/next", html("<title>Next page</title>"));
  }
  void TearDown() override {
    // Closes anything still up and clears any action sheets, so the next test starts with nothing
    // shown.
    closeShownPages();
    platform::ActionSheet::clearShownSheets();
    AdLoomClickTest::TearDown();
  }

  testsupport::ModalHost host_;
};

TEST_F(AdLoomLandingPageTest, CloseButtonPagesLoadWithSdkCloseAndCloseOnItsTap) {
  // "co" sets the button's origin to (10, 20), and "sc" set to "1" turns the close button on.
  for (const bool closeButton : {false, true}) {
    SCOPED_TRACE(closeButton ? "with the close button" : "without");
    platform::Dictionary description{{"a", platform::Value("screen")},
                                     {"u", platform::Value(peer_.url("/page"))},
                                     {"co", platform::Value(platform::Array{10, 20})}};
    if (closeButton) description.emplace("sc", platform::Value("1"));
    auto opener = AdLoomOpener::createWithDictionary(description, wrapper_);
    ASSERT_TRUE(opener);
    opener->open();
    auto page = opener->webViewController();
    ASSERT_TRUE(page);
    EXPECT_EQ(host_.presenter.modalViewController(), page);
    ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
    // The "#sdk_close" fragment appears only in the round with the button.
    EXPECT_EQ(page->webView()->request()->url(),
              peer_.url("/page") + (closeButton ? "#sdk_close" : ""));
    // With no content size the view fills the 320x480 test screen.
    EXPECT_EQ(page->webView()->frame(), Rect(0, 0, 320, 480));
    EXPECT_FALSE(page->loadingSpinner()->superview());
    EXPECT_EQ(opener->controllers().size(), 1u);

    // Both paths must leave nothing presented, whether the page is closed directly or through its
    // button.
    if (!closeButton) {
      EXPECT_FALSE(page->closeButton());
      page->closeThis();
    } else {
      platform::Button* button = page->closeButton();
      ASSERT_TRUE(button);
      EXPECT_EQ(button->superview(), page->modalContentView());
      EXPECT_EQ(button->frame().origin, platform::Point(10, 20));
      EXPECT_TRUE(button->showsTouchWhenHighlighted());
      button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    }
    EXPECT_FALSE(host_.presenter.modalViewController());
    // The visit of the page's end goes to the ad server when the reply gave one.
    opener.reset();
  }
}

TEST_F(AdLoomLandingPageTest, APadSheetsCloseButtonOutsideTheSheetIsLiftedWhileUp) {
  // The pad idiom together with the form-sheet style is the one case that lifts the button.
  platform::ScopedSetting pad("user_interface_idiom", platform::Value("pad"));
  for (const bool outside : {true, false}) {
    SCOPED_TRACE(outside ? "outside" : "inside");
    auto page = std::make_shared<AdLoomWebViewController>();
    page->setModalPresentationStyle(platform::ModalPresentationStyle::FormSheet);
    page->setShowCloseButton(true);
    // (-10, -12) is partly outside the sheet, so it is lifted; (5, 5) is inside, so it stays.
    page->setCloseButtonOrigin(outside ? platform::Point(-10, -12) : platform::Point(5, 5));
    page->setContentSize({200, 100});
    page->setPubDelegate(wrapper_);
    page->load(url(peer_.url("/page")));
    page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
    platform::Button* button = page->closeButton();
    ASSERT_TRUE(button);
    // Clipping is off in both rounds, because a close button on a pad sheet always turns it off.
    EXPECT_FALSE(page->modalContentView()->clipsToBounds());
    EXPECT_FALSE(page->webView()->clipsToBounds());
    if (outside) {
      // Lifted into the page's root view, keeping the same on-screen origin.
      EXPECT_EQ(button->superview(), page->view());
      EXPECT_EQ(button->frame().origin, platform::Point(-10, -12));
    } else {
      EXPECT_EQ(button->superview(), page->modalContentView());
    }
    // Turning and going, it is back in the content.
    page->willRotateToInterfaceOrientation(3, 0.3);
    EXPECT_EQ(button->superview(), page->modalContentView());
    page->didRotateFromInterfaceOrientation(1);
    EXPECT_EQ(button->superview(), outside ? page->view() : page->modalContentView());
    // Relinquishing runs viewWillDisappear, which puts the button back at its first origin.
    page->relinquishScreen();
    EXPECT_EQ(button->superview(), page->modalContentView());
    EXPECT_EQ(button->frame().origin, outside ? platform::Point(-10, -12) : platform::Point(5, 5));
  }
}

TEST_F(AdLoomLandingPageTest, ContentSizeIsCentredAndPagesTellTheirPageOfEachStep) {
  // The page records the name of each onEvent call in window.heard.
  peer_.server.route("GET", "/events",
                     html("<script>window.heard = []; window.adloom = { onEvent: function(n) {"
                          " heard.push(n); } };</script>"));
  auto page = std::make_shared<AdLoomWebViewController>();
  page->setContentSize({200, 100});
  page->setPubDelegate(wrapper_);
  page->load(url(peer_.url("/events")));
  ASSERT_TRUE(waitFor([&] { return page->loaded(); }));
  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  // Content 200x100 centred in 320x480: x = (320 - 200) / 2 = 60 and y = (480 - 100) / 2 = 190.
  EXPECT_EQ(page->webView()->frame(), Rect(60, 190, 200, 100));
  EXPECT_EQ(page->webView()->autoresizingMask(),
            unsigned{platform::kAutoresizingFlexibleLeftMargin | platform::kAutoresizingFlexibleRightMargin |
                     platform::kAutoresizingFlexibleTopMargin | platform::kAutoresizingFlexibleBottomMargin});
  // "loaded" comes from the finished load before showing; the two appear events follow from
  // commandeerScreenFromAdView.
  EXPECT_EQ(page->webView()->stringByEvaluatingJavaScriptFromString("heard.join()"),
            "loaded,landingPageWillAppear,landingPageDidAppear");
  page->relinquishScreen();
  // The disappear events are appended in order when the page goes.
  EXPECT_EQ(page->webView()->stringByEvaluatingJavaScriptFromString("heard.join()"),
            "loaded,landingPageWillAppear,landingPageDidAppear,landingPageWillDisappear,"
            "landingPageDidDisappear");
}

TEST_F(AdLoomLandingPageTest, APageLoadedAtAnotherSizeLoadsAgainBeforeComingOn) {
  // The first request for /sized is answered at once; the second, the reload, is held before its
  // headers until the gate opens.
  auto gate = std::make_shared<testsupport::Gate>();
  std::atomic<int> served = 0;
  peer_.server.route("GET", "/sized", [&served, gate](const testsupport::HttpTestRequest&) {
    auto r = html("<title>sized</title>");
    if (++served > 1) r.holdBeforeHead = gate;
    return r;
  });
  // Made while the screen was a tablet's: the page loads at that size.
  platform::Application::sharedApplication().setMainScreenBounds({0, 0, 768, 1024});
  auto page = std::make_shared<AdLoomWebViewController>();
  // The screen is back at 320x480 before layout, so the first bounds differ from the 768x1024 the
  // page loaded at, which forces a reload.
  platform::Application::sharedApplication().setMainScreenBounds({0, 0, 320, 480});
  page->setPubDelegate(wrapper_);
  page->load(url(peer_.url("/sized")));
  ASSERT_TRUE(waitFor([&] { return page->loaded(); }));

  page->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  // While the reload waits, the view is invisible, nothing is on screen, and the delegate has
  // heard only that the page will present.
  EXPECT_EQ(page->webView()->alpha(), 0);
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
  EXPECT_EQ(delegate_.heard, std::vector<std::string>{"willPresentFullScreenModalFromAd"});

  // Once the reload finishes, finishLoad makes the view visible and starts the transition; served
  // being 2 shows exactly one reload.
  gate->open();
  ASSERT_TRUE(waitFor([&] { return AdLoomModalHelper::onScreenModalViewController() == page; }));
  EXPECT_EQ(page->webView()->alpha(), 1);
  EXPECT_EQ(delegate_.heard.back(), "didPresentFullScreenModalFromAd");
  EXPECT_EQ(served, 2);
}

TEST(AdLoomBrowserBars, HeightFollowsTheScreen) {
  // At width 320 or less the bars are 30 tall unless the second argument is true; above 320 they
  // are 44.
  EXPECT_EQ(AdLoomBrowserController::barHeight(320, false), 30);
  EXPECT_EQ(AdLoomBrowserController::barHeight(300, false), 30);
  EXPECT_EQ(AdLoomBrowserController::barHeight(321, false), 44);
  EXPECT_EQ(AdLoomBrowserController::barHeight(480, false), 44);
  EXPECT_EQ(AdLoomBrowserController::barHeight(320, true), 44);
}

TEST_F(AdLoomLandingPageTest, BrowserBarsFollowTheLoadsAndTheSheetOffersSafariAndMail) {
  // An "a" of "url" opens the in-app browser on the given address.
  auto opener = AdLoomOpener::createWithDictionary(
      {{"a", platform::Value("url")}, {"u", platform::Value(peer_.url("/page"))}}, wrapper_);
  ASSERT_TRUE(opener);
  opener->open();
  auto* browser = dynamic_cast<AdLoomBrowserController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(browser);
  // Over the screen that holds the banner, as the window shows it.
  EXPECT_NE(platform::dumpWindow(host_.window).find("Modal AdLoomBrowserController"), std::string::npos);
  // On a portrait phone both bars are 44 tall, and the web view fills the 480 - 44 - 44 = 392
  // between them.
  EXPECT_EQ(browser->topToolbar()->frame(), Rect(0, 0, 320, 44));
  EXPECT_EQ(browser->bottomToolbar()->frame(), Rect(0, 436, 320, 44));
  EXPECT_EQ(browser->webView()->frame(), Rect(0, 44, 320, 392));
  EXPECT_FALSE(browser->loadingSpinner()->superview());

  using Item = platform::BarButtonItem;
  auto kinds = [&] {
    std::vector<std::string> shown;
    for (const auto& item : browser->bottomToolbar()->items()) {
      const auto system = item->systemItem();
      shown.push_back(system == Item::SystemItem::None ? (item->isEnabled() ? "image on" : "image off")
                      : system == Item::SystemItem::FlexibleSpace ? "-"
                      : system == Item::SystemItem::Stop          ? "stop"
                      : system == Item::SystemItem::Refresh       ? "refresh"
                      : system == Item::SystemItem::Action        ? "action"
                                                                  : "other");
    }
    return shown;
  };
  ASSERT_TRUE(waitFor([&] { return !browser->webView()->isLoading(); }));
  // After the first load, back and forward show their disabled images, since there is no history
  // yet.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"image off", "-", "image off", "-", "refresh", "-", "action"}));
  EXPECT_EQ(browser->topNavItem().title(), "First page");
  EXPECT_EQ(browser->topToolbar()->title(), "First page");
  EXPECT_FALSE(browser->spinner() && browser->spinner()->superview());
  ASSERT_TRUE(browser->topNavItem().leftBarButtonItem());
  EXPECT_EQ(browser->topNavItem().leftBarButtonItem()->systemItem(), Item::SystemItem::Done);

  // A slow next page: the bars show the load.
  auto gate = std::make_shared<testsupport::Gate>();
  auto slow = html("<title>Slow page</title>");
  // Holding the body keeps the load running, so the bars can be checked mid-load.
  slow.holdBeforeBody = gate;
  peer_.server.route("GET", "/slow", slow);
  (void)browser->webView()->stringByEvaluatingJavaScriptFromString("location.href = '/slow'");
  ASSERT_TRUE(waitFor([&] { return browser->webView()->isLoading() && gate->hasWaiter(); }));
  // Refresh at index 4 turns into stop while loading, and the title is cleared. The spinner sits
  // centred in the top bar: (320 - 20) / 2 = 150 and (44 - 20) / 2 = 12.
  ASSERT_TRUE(waitFor([&] { return kinds()[4] == "stop"; }));
  EXPECT_EQ(browser->topNavItem().title(), "");
  ASSERT_TRUE(browser->spinner());
  EXPECT_EQ(browser->spinner()->superview(), browser->topToolbar());
  EXPECT_EQ(browser->spinner()->frame(), Rect(150, 12, 20, 20));
  gate->open();
  ASSERT_TRUE(waitFor([&] { return !browser->webView()->isLoading(); }));
  // Back turns on, because /page is now in the history.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"image on", "-", "image off", "-", "refresh", "-", "action"}));
  EXPECT_EQ(browser->topNavItem().title(), "Slow page");
  EXPECT_FALSE(browser->spinner()->superview());

  // Back, then forward, through the bar.
  EXPECT_TRUE(browser->bottomToolbar()->items()[0]->tap());
  ASSERT_TRUE(waitFor([&] { return browser->topNavItem().title() == "First page"; }));
  EXPECT_EQ(kinds()[2], "image on");

  // The action sheet: Safari gets the page; mail gets its title and address.
  browser->bottomToolbar()->items()[6]->tap();
  auto sheet = browser->actionSheet();
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_EQ(sheet->title(), "");
  EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Launch Safari", "Email link", "Cancel"}));
  EXPECT_TRUE(sheet->tapButtonAtIndex(0));
  EXPECT_EQ(openedSince(openedBefore_), std::vector<std::string>{peer_.url("/page")});

  // Email link opens the composer with the page's title as subject and its address as body;
  // cancelling dismisses it.
  browser->systemAction();
  EXPECT_TRUE(browser->actionSheet()->tapButtonAtIndex(1));
  auto* mail = dynamic_cast<platform::MailComposeViewController*>(browser->modalViewController().get());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->subject(), "First page");
  EXPECT_EQ(mail->messageBody(), peer_.url("/page"));
  mail->finishWithResult(platform::MailComposeResult::Cancelled);
  EXPECT_FALSE(browser->modalViewController());

  // Done closes the browser.
  browser->topNavItem().leftBarButtonItem()->tap();
  EXPECT_FALSE(host_.presenter.modalViewController());
}

TEST_F(AdLoomLandingPageTest, BrowserBarsAreThinOnALandscapePhone) {
  auto browser = std::make_shared<AdLoomBrowserController>();
  browser->setPubDelegate(wrapper_);
  browser->load(url(peer_.url("/page")));
  browser->commandeerScreenFromAdView(nullptr, 0, wrapper_);
  // Landscape bounds give 30-tall bars, and the web view gets 320 - 30 - 30 = 260.
  browser->loadViewWithBounds(Rect(0, 0, 480, 320));
  EXPECT_EQ(browser->topToolbar()->frame(), Rect(0, 0, 480, 30));
  EXPECT_EQ(browser->bottomToolbar()->frame(), Rect(0, 290, 480, 30));
  EXPECT_EQ(browser->webView()->frame(), Rect(0, 30, 480, 260));
}

// The canvas page: it defines adloom (unless told not to) and keeps what cb() was given.
std::string canvasPage(bool defineAdLoom) {
  return std::string("<html><body><script>") +
         (defineAdLoom ? "window.adloom = { onEvent: function() {} };" : "") +
         "window.given = null; function cb(u, t) { given = [u, t]; }</script></body></html>";
}

TEST_F(AdLoomLandingPageTest, CanvasHandsItsPageTheClickAndTitleAsText) {
  // The first title carries quotes, a closing script tag and a backslash, which must reach cb
  // unchanged; a missing title arrives as "".
  struct Case {
    std::optional<std::string> title;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Bob's \"best\" </script> \\ deal", "Bob's \"best\" </script> \\ deal"},
      {std::nullopt, ""},
  };
  peer_.server.route("GET", std::string(AdLoomCanvasController::kCanvasPath), html(canvasPage(true)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto canvas = std::make_shared<AdLoomCanvasController>();
    canvas->setPubDelegate(wrapper_);
    canvas->presentCanvasFromView(nullptr, url("http://ads.example/click?id=1&x='y'"), c.title, wrapper_);
    // The canvas URL is the click URL with "#sdk" appended.
    EXPECT_EQ(canvas->canvasUrl(), "http://ads.example/click?id=1&x='y'#sdk");
    EXPECT_EQ(host_.presenter.modalViewController(), canvas);
    const auto& request = canvas->webView()->request();
    ASSERT_TRUE(request);
    // The canvas loads the server's canvas page, not the click URL, with a 600-second timeout and
    // no cached data.
    EXPECT_EQ(request->url(), peer_.url("/static/iphone/canvas.html"));
    EXPECT_EQ(request->timeoutInterval(), 600);
    EXPECT_EQ(request->cachePolicy(), platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
    // The canvas is 295 tall and centred vertically: (480 - 295) / 2 = 92.5.
    EXPECT_EQ(canvas->webView()->frame(), Rect(0, 92.5f, 320, 295));
    ASSERT_TRUE(waitFor([&] { return canvas->loaded(); }));
    EXPECT_EQ(canvas->webView()->stringByEvaluatingJavaScriptFromString("given[0]"),
              "http://ads.example/click?id=1&x='y'#sdk");
    EXPECT_EQ(canvas->webView()->stringByEvaluatingJavaScriptFromString("given[1]"), c.expected);
    // cb received exactly two arguments.
    EXPECT_EQ(canvas->webView()->stringByEvaluatingJavaScriptFromString("given.length"), "2");
    // The picture of the app's screen lies under the canvas.
    ASSERT_TRUE(canvas->windowScreenshot());
    EXPECT_EQ(canvas->windowScreenshot()->superview(), canvas->view());
    canvas->relinquishScreen();
    EXPECT_FALSE(host_.presenter.modalViewController());
  }
}

// A landing page or canvas whose page never finishes loading (its script's server stops
// sending) can still be closed by the person: the page's close button, or the canvas's
// own close link, takes it off the screen while its load still runs.
TEST_F(AdLoomLandingPageTest, APageThatNeverFinishesLoadingStillCloses) {
  // The script never replies, and the route serves both rounds.
  peer_.server.route("GET", "/stuck.js", testsupport::HttpTestReply::silent(),
                     testsupport::RouteUse::Repeatable);
  const std::string stuck = "<script src='" + peer_.url("/stuck.js") + "'></script>";
  peer_.server.route("GET", "/never", html("<title>never</title>" + stuck + "<p>end</p>"));
  peer_.server.route(
      "GET", std::string(AdLoomCanvasController::kCanvasPath),
      html("<html><body style='margin: 0'><a href='adloom://closecanvas' style='display: block; "
           "width: 320px; height: 295px'>close</a>" +
           stuck + "</body></html>"));
  for (const bool canvas : {false, true}) {
    SCOPED_TRACE(canvas ? "canvas" : "landing page");
    const std::size_t asked = peer_.server.requestCount();
    platform::Dictionary description{{"a", platform::Value(canvas ? "canvas" : "screen")}};
    if (canvas) {
      description.emplace("u", platform::Value("http://ads.example/c"));
    } else {
      description.emplace("u", platform::Value(peer_.url("/never")));
      description.emplace("sc", platform::Value("1"));
    }
    auto opener = AdLoomOpener::createWithDictionary(description, wrapper_);
    ASSERT_TRUE(opener);
    opener->open();
    ASSERT_EQ(opener->controllers().size(), 1u);
    auto page = std::dynamic_pointer_cast<AdLoomWebViewController>(opener->controllers()[0].lock());
    ASSERT_TRUE(page);
    EXPECT_EQ(host_.presenter.modalViewController(), page);
    // Two requests, the page and its script, mean the load is now stuck on the script.
    ASSERT_TRUE(waitFor([&] { return peer_.server.requestCount() >= asked + 2; }));
    EXPECT_TRUE(page->webView()->isLoading());
    if (canvas) {
      ASSERT_TRUE(page->webView()->clickAtPoint({10, 10}));
    } else {
      ASSERT_TRUE(page->closeButton());
      page->closeButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    }
    ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    page.reset();
    opener.reset();
  }
}

TEST_F(AdLoomLandingPageTest, ACanvasThatIsNotOursOrDoesNotLoadClosesAtOnce) {
  // The media server is pointed at a refusing port in the second round, so the canvas page fails
  // to load.
  testsupport::RefusingPort refusing;
  peer_.server.route("GET", std::string(AdLoomCanvasController::kCanvasPath), html(canvasPage(false)));
  // Whether the page loads without defining adloom or is refused outright, the canvas must close
  // on its own, with no alert.
  for (const bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "no adloom object" : "refused");
    std::optional<platform::ScopedSetting> media;
    if (!loads) media.emplace(kMediaServerURLSetting, platform::Value(refusing.url()));
    auto opener = AdLoomOpener::createWithDictionary(
        {{"a", platform::Value("canvas")}, {"u", platform::Value("http://ads.example/c")},
         {"title", platform::Value("T")}},
        wrapper_);
    ASSERT_TRUE(opener);
    opener->open();
    ASSERT_EQ(opener->controllers().size(), 1u);
    auto canvas = std::dynamic_pointer_cast<AdLoomCanvasController>(opener->controllers()[0].lock());
    ASSERT_TRUE(canvas);
    EXPECT_EQ(host_.presenter.modalViewController(), canvas);
    ASSERT_TRUE(waitFor([&] { return !host_.presenter.modalViewController(); }));
    EXPECT_FALSE(AdLoomModalHelper::onScreenModalViewController());
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    if (loads) {
      // cb was never called, so given is still null.
      EXPECT_EQ(canvas->webView()->stringByEvaluatingJavaScriptFromString("String(given)"), "null");
    }
    // Closed pages go: the opener keeps none.
    canvas.reset();
    ASSERT_TRUE(waitFor([&] { return opener->controllers()[0].expired(); }));
  }
}

// The banner's road: a text ad whose reply says a click opens a page.
class AdLoomBannerPageTest : public AdLoomLandingPageTest {
 protected:
  void SetUp() override {
    AdLoomLandingPageTest::SetUp();
    // Request statistics are reset in both SetUp and TearDown so no count carries across tests.
    AdLoomAd::resetRequestStatsForTesting();
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close", "url"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    auto png = platform::encodePNG(platform::Bitmap::filled(38, 38, 0x336699ff));
    ASSERT_TRUE(png);
    // The strings file is missing (404), so the banner runs without it.
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    peer_.server.route("GET", "/img/icon.png", reply(200, std::string(png->begin(), png->end())));
    // The click goes to /click/abc, whose redirect_url points at /page.
    peer_.server.route("GET", "/click/abc",
                       reply(200, R"({"redirect_url":")" + peer_.url("/page") + R"("})"));
    peer_.server.route("GET", "/ad_source.php", [this](const testsupport::HttpTestRequest&) {
      ++adRequests_;
      // The reply asks for a refresh every 30 seconds.
      return reply(200, R"({"204":"/img/icon.png","text":"Visit us","6":"url","18":"url",)"
                        R"("jsonp_url":")" + peer_.url("/click/abc") +
                            R"(","refreshInterval":30})");
    });
  }
  void TearDown() override {
    AdLoomLandingPageTest::TearDown();
    AdLoomAd::resetRequestStatsForTesting();
  }

  platform::VirtualClock clock_;
  std::atomic<int> adRequests_ = 0;
};

TEST_F(AdLoomBannerPageTest, AClickOpensTheBrowserOverTheBannerAndClosingBringsTheRefreshesBack) {
  auto* banner = host_.presenter.view()->addSubview(AdLoomView::requestAdWithDelegate(&delegate_));
  banner->setFrame({0, 410, 320, 50});
  // The first 10 ms lets the banner's first request go out.
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
  ASSERT_TRUE(waitFor([&] { return banner->controller()->adSubviewWithTag(1) != nullptr; }));
  auto* single = dynamic_cast<AdLoomSingleAdView*>(banner->controller()->adSubviewWithTag(1));
  ASSERT_TRUE(single);
  EXPECT_EQ(adRequests_, 1);

  // The click opens the browser over the banner, which stays in the window underneath.
  banner->controller()->click(*single);
  ASSERT_TRUE(waitFor([&] { return host_.presenter.modalViewController() != nullptr; }));
  auto* browser = dynamic_cast<AdLoomBrowserController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->adView(), banner);
  const std::string dump = platform::dumpWindow(host_.window);
  EXPECT_NE(dump.find("AdLoomViewInternal"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Modal AdLoomBrowserController"), std::string::npos) << dump;
  ASSERT_TRUE(waitFor([&] { return browser->loaded(); }));

  // No refresh while the page is up, however long it stays.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(40));
  EXPECT_EQ(adRequests_, 1);

  browser->topNavItem().leftBarButtonItem()->tap();
  EXPECT_FALSE(host_.presenter.modalViewController());
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{
                                 "didReceiveAd", "willPresentFullScreenModalFromAd",
                                 "didPresentFullScreenModalFromAd", "willDismissFullScreenModalFromAd",
                                 "didDismissFullScreenModalFromAd"}));
  // The time spent on the page goes with the next request.
  auto record = platform::PropertyList::fromFile(platform::AppHome::caches() / "adloom_sc");
  ASSERT_TRUE(record);
  EXPECT_NEAR((*record)["e"].doubleValue(), 40, 0.5);
  EXPECT_EQ((*record)["t"].stringValue(), "abc");

  // The server's schedule runs again from the close.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(29));
  EXPECT_EQ(adRequests_, 1);
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));  // the ad's short wait
  EXPECT_TRUE(waitFor([&] { return adRequests_ == 2; }));
}

TEST_F(AdLoomBannerPageTest, TheBannerGoneWhileItsPageIsUp) {
  auto* banner = host_.presenter.view()->addSubview(AdLoomView::requestAdWithDelegate(&delegate_));
  testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
  ASSERT_TRUE(waitFor([&] { return banner->controller()->adSubviewWithTag(1) != nullptr; }));
  auto* single = dynamic_cast<AdLoomSingleAdView*>(banner->controller()->adSubviewWithTag(1));
  ASSERT_TRUE(single);
  banner->controller()->click(*single);
  ASSERT_TRUE(waitFor([&] { return host_.presenter.modalViewController() != nullptr; }));
  auto* browser = dynamic_cast<AdLoomBrowserController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(browser);

  // The slot lets go of the banner as the app's screen goes.
  banner->setDelegate(nullptr);
  (void)banner->removeFromSuperview();
  // The browser lets go of its banner when the banner leaves the window.
  EXPECT_FALSE(browser->adView());
  browser->relinquishScreen();
  EXPECT_FALSE(host_.presenter.modalViewController());
  EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"didReceiveAd", "willPresentFullScreenModalFromAd",
                                                       "didPresentFullScreenModalFromAd"}));
  // A banner that has gone makes no further requests, even after 60 seconds.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(60));
  EXPECT_EQ(adRequests_, 1);
}

}  // namespace
}  // namespace ads::adloom
