// Banners against ad tables read from a loopback analytics server: what a banner shows,
// the assignment rules, taps, the canvas address, refreshes on the virtual clock, and
// the impressions the session keeps and sends.
#include "ads/tally/tally_ad_view.h"

#include <gtest/gtest.h>

#include "ads/tally/tally_ad_app_store_connection_delegate.h"
#include "ads/tally/tally_ad_assignment.h"
#include "ads/tally/tally_ad_canvas_view_controller.h"
#include "ads/tally/tally_ad_test_fixture.h"
#include "ads/tally/tally_upload.h"
#include "platform/ui/scroll_view.h"
#include "support/tally_upload_decoder.h"

namespace ads::tally {
namespace {

using platform::Rect;

class TallyAdViewTest : public TallyAdTest {
 protected:
  void SetUp() override {
    TallyAdTest::SetUp();
    // The parent sits in the window's content view, so banners attached to it lie inside the
    // window and can count as on screen.
    parent_ =
        window_.contentView().addSubview(std::make_unique<platform::View>(Rect(0, 0, 320, 480)));
  }
  // Asks the facade for a banner of `hook` at x 0, y 100, in portrait for both the banner and its
  // canvas, attached to `parent` or to the fixture's view. It returns null when ad hooks are
  // disabled.
  std::shared_ptr<TallyAdView> banner(std::string_view hook, bool autoRefresh = false,
                                      platform::View* parent = nullptr) {
    return TallyAPI::getHook(hook, 0, 100, parent ? parent : parent_, true, "portrait", "portrait",
                             autoRefresh);
  }
  // An empty list stands for "no current session", so tests can compare log sizes without checking
  // for a session first.
  std::vector<TallyAdImpression> adLog() {
    auto session = TallySession::currentSession();
    return session ? session->adLog() : std::vector<TallyAdImpression>{};
  }

  platform::View* parent_ = nullptr;
};

TEST_F(TallyAdViewTest, ShowsTheAdInTheHookThemeAndLaysItOutForEachOrientation) {
  auto view = banner("top");
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->ad());
  EXPECT_FALSE(view->isHidden());
  EXPECT_EQ(view->superview(), parent_);
  EXPECT_EQ(view->parentName(), TallyAdView::descriptionOf(*parent_));
  // The origin comes from the x 0 and y 100 that banner() passes, and the size is the fixed 320 x
  // 48 banner size.
  EXPECT_EQ(view->frame(), Rect(0, 100, 320, 48));
  // Bottom first: icon, landscape background, portrait background, sell message, app
  // name, advertiser.
  const std::vector<platform::View*> order = {view->icon(),
                                              view->landscapeBackground(),
                                              view->portraitBackground(),
                                              view->sellMessageLabel(),
                                              view->appNameLabel(),
                                              view->advertiserLabel()};
  // Subviews are compared in stacking order, so any change to the order in which
  // createViewElements adds them fails here.
  EXPECT_EQ(view->subviews(), order);
  EXPECT_EQ(view->sellMessageLabel()->text(), "Try it");
  EXPECT_EQ(view->sellMessageLabel()->numberOfLines(), 2);
  EXPECT_TRUE(view->sellMessageLabel()->adjustsFontSizeToFitWidth());
  EXPECT_EQ(view->sellMessageLabel()->font().name, "Sell");
  // The colour component is checked as the byte value over 255, the 0 to 1 range that label
  // colours use.
  EXPECT_FLOAT_EQ(view->sellMessageLabel()->textColor().green, float(0x66) / 255);
  // The expected name is built from adId because the fixture table names each app after its ad id.
  EXPECT_EQ(view->appNameLabel()->text(), "App " + std::to_string(view->ad()->adId));
  EXPECT_EQ(view->advertiserLabel()->text(), "Maker");
  EXPECT_EQ(view->icon()->frame(), Rect(4, 4, 40, 40));
  EXPECT_EQ(view->appNameLabel()->frame(), Rect(50, 26, 150, 20));
  // In portrait the advertiser label and the landscape background are hidden. The landscape layout
  // below reverses all three.
  EXPECT_TRUE(view->advertiserLabel()->isHidden());
  EXPECT_FALSE(view->portraitBackground()->isHidden());
  EXPECT_TRUE(view->landscapeBackground()->isHidden());

  // "Landscape" is capitalised on purpose: the layout still switches, so the orientation match
  // ignores case for this value.
  view->setOrientation("Landscape");
  view->updateToOrientation();
  // Landscape keeps the banner's origin but gives it a 480 x 32 size.
  EXPECT_EQ(view->frame(), Rect(0, 100, 480, 32));
  EXPECT_EQ(view->icon()->frame(), Rect(2, 2, 28, 28));
  EXPECT_EQ(view->sellMessageLabel()->frame(), Rect(40, 2, 400, 14));
  EXPECT_EQ(view->sellMessageLabel()->font().name, "LSell");
  EXPECT_EQ(view->appNameLabel()->font().name, "LName");
  EXPECT_FALSE(view->advertiserLabel()->isHidden());
  EXPECT_TRUE(view->portraitBackground()->isHidden());
  EXPECT_FALSE(view->landscapeBackground()->isHidden());
}

// The application's orientation-notification flag must be on while a banner lives. It must return
// to its earlier value once the facade and the test both let the banner go.
TEST_F(TallyAdViewTest, BannersTurnOnOrientationNotificationsAndFollowThem) {
  auto& application = platform::Application::sharedApplication();
  const bool generatingBefore = application.isGeneratingDeviceOrientationNotifications();
  auto view = banner("top");
  ASSERT_TRUE(view && view->ad());
  EXPECT_TRUE(application.isGeneratingDeviceOrientationNotifications());
  view->setOrientation("landscape");
  // Whichever of 3 and 4 differs from the current value is chosen, so the device orientation
  // really changes and the notification fires. The banner then lays itself out for its landscape
  // string.
  application.setDeviceOrientation(application.deviceOrientation() == 3 ? 4 : 3);  // turned
  EXPECT_EQ(view->frame(), Rect(0, 100, 480, 32));  // laid out again
  // removeHook drops the assignment table's reference. reset() drops the test's last one, so the
  // destructor gives back the notification request.
  TallyAPI::removeHook(*view);
  view.reset();
  EXPECT_EQ(application.isGeneratingDeviceOrientationNotifications(), generatingBefore);
}

TEST_F(TallyAdViewTest, AParentGetsOneBannerPerHookAndNeverOneAdTwice) {
  auto first = banner("top");
  // The same pointer comes back: the assignment table hands out the existing banner for a hook
  // already placed in this parent.
  EXPECT_EQ(banner("top"), first);  // the same hook in the same parent

  // Block 5 holds one ad: the parent's second banner of it stays empty and hidden.
  auto solo = banner("solo");
  // A parent holds an ad id only once, and ad 3 is already shown here by the first banner. So the
  // second hook on that block is created with no ad.
  auto solo2 = banner("solo2");
  ASSERT_TRUE(solo->ad());
  EXPECT_EQ(solo->ad()->adId, 3);
  EXPECT_FALSE(solo2->ad());
  EXPECT_TRUE(solo2->isHidden());

  // Another parent may show the same ad.
  auto* other = window_.contentView().addSubview(std::make_unique<platform::View>());
  // The one-ad-per-parent rule is keyed on the parent's name, so a different parent view may show
  // ad 3 again.
  auto elsewhere = banner("solo", false, other);
  ASSERT_TRUE(elsewhere->ad());
  EXPECT_EQ(elsewhere->ad()->adId, 3);

  // Once the first is gone, the next heartbeat gives its ad to the waiting banner.
  TallyAPI::removeHook(*solo);
  solo.reset();
  // On the heartbeat a banner without an ad tries again, and removing the first banner freed ad 3
  // in this parent.
  beat();
  ASSERT_TRUE(solo2->ad());
  EXPECT_EQ(solo2->ad()->adId, 3);
  EXPECT_FALSE(solo2->isHidden());
}

// This uses the singleton directly, so resetForTesting at the end keeps its table from leaking
// into other tests.
TEST(TallyAdAssignmentTest, KeepsAdsAndBannersPerParent) {
  auto& a = TallyAdAssignment::instance();
  TallyAd ad;
  ad.adId = 9;
  EXPECT_TRUE(a.assignAd(ad, std::nullopt));  // no parent: anywhere, any number of times
  EXPECT_TRUE(a.assignAd(ad, std::nullopt));
  EXPECT_TRUE(a.assignAd(ad, "p"));
  // A duplicate in the same parent is refused, while a different parent name is accepted.
  EXPECT_FALSE(a.assignAd(ad, "p"));
  EXPECT_TRUE(a.assignAd(ad, "q"));
  // Removing the single ad, or every ad of the parent, frees the id for that parent again.
  a.removeAd(ad, "p");
  EXPECT_TRUE(a.assignAd(ad, "p"));
  a.removeAdsOnParentName("p");
  EXPECT_TRUE(a.assignAd(ad, "p"));
  // Banners need a hook and a parent name.
  a.assignBanner(nullptr, "", "p");
  EXPECT_FALSE(a.assignedBanner("", "p"));
  EXPECT_FALSE(a.assignedBanner("h", ""));
  TallyAdAssignment::resetForTesting();
}

TEST_F(TallyAdViewTest, DisabledAdHooksAlertEveryTimeAndGiveNoBanner) {
  TallyAPI::setAppRingEnabled(false);
  // The alert appears on every call, not just the first, so two attempts leave two alerts.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_FALSE(banner("top"));
    ASSERT_EQ(platform::AlertView::shownAlerts().size(), std::size_t(i));
    EXPECT_EQ(platform::AlertView::shownAlerts().back()->message(), kAppRingDisabledMessage);
    EXPECT_EQ(platform::AlertView::shownAlerts().back()->buttonTitles(),
              std::vector<std::string>{"Cancel"});
  }
}

TEST_F(TallyAdViewTest, ATapOpensTheCanvasOrAsksBeforeTheAppStore) {
  // Each case's outcome follows from the ad's click action and canvas id in the fixture table.
  struct Case {
    const char* hook;
    bool canvas;  // else the App Store question
  } const cases[] = {
      {"top", true},     // click action unset (0) and canvas id 7
      {"store", false},  // click action 2
      {"solo", false},   // canvas id 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    platform::AlertView::clearShownAlerts();
    auto view = banner(c.hook);
    ASSERT_TRUE(view && view->ad());
    // Zero taps leave the impression at kCreated, the state it has before any result is recorded.
    view->touchesEnded(0);  // no tap: nothing
    EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kCreated);
    view->touchesEnded(1);
    if (c.canvas) {
      EXPECT_TRUE(view->webUrl().starts_with(pages_.url("/getCanvas.do?")));
      ASSERT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 1u);
      EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
      // The canvas page counts as shown once it loads.
      EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kCanvasShown);
      // Closing the canvas here lets the next case count open canvas windows from zero.
      TallyAdCanvasViewController::resetForTesting();
      continue;
    }
    EXPECT_TRUE(view->webUrl().starts_with(pages_.url("/getIPhoneApp.do?")));
    EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kTapped);
    ASSERT_EQ(platform::AlertView::shownAlerts().size(), 1u);
    auto alert = platform::AlertView::shownAlerts()[0];
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), kTallyAppStoreAlertMessage);
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Don't Allow", "OK"}));
    // Declining starts no App Store connection. The next tap asks again, and OK records
    // kSentToAppStore and starts exactly one connection.
    ASSERT_TRUE(alert->tapButtonAtIndex(0));  // "Don't Allow"
    EXPECT_EQ(TallyAdAppStoreConnectionDelegate::runningCount(), 0u);
    view->touchesEnded(1);
    ASSERT_TRUE(platform::AlertView::shownAlerts().back()->tapButtonAtIndex(1));  // "OK"
    EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kSentToAppStore);
    EXPECT_TRUE(platform::Application::sharedApplication().networkActivityIndicatorVisible());
    EXPECT_EQ(TallyAdAppStoreConnectionDelegate::runningCount(), 1u);
    // Resetting the connection delegates also hides the network activity indicator, so the
    // indicator follows the running connections.
    TallyAdAppStoreConnectionDelegate::resetForTesting();
    EXPECT_FALSE(platform::Application::sharedApplication().networkActivityIndicatorVisible());
  }
}

// Real touch events go through the window's hit testing. The label must pass the touch on to the
// banner for the first point to open the canvas.
TEST_F(TallyAdViewTest, AFingerTappingTheBannerOpensItsCanvas) {
  auto view = banner("top");
  ASSERT_TRUE(view && view->ad());
  // Where the sell message lies and where only the banner does.
  for (platform::Point at : {platform::Point{160, 110}, platform::Point{300, 145}}) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    ASSERT_NE(window_.hitTest(at), nullptr);
    window_.sendEvent({{platform::Touch{platform::Touch::Phase::Began, at, 1}}});
    window_.sendEvent({{platform::Touch{platform::Touch::Phase::Ended, at, 1}}});
    EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kCanvasShown);
    EXPECT_EQ(TallyAdCanvasViewController::openCanvasWindowCount(), 1u);
    TallyAdCanvasViewController::resetForTesting();
    // The window is made key again after the canvas closes, so the next touch is delivered through
    // it.
    window_.makeKeyAndVisible();
  }
}

TEST_F(TallyAdViewTest, TheCanvasAddressCarriesTheAdTheSessionAndTheTimes) {
  // The impression is made 2.5 s into the session and the address one second later, at 3.5 s.
  advance(2.5);
  TallyAd ad;
  ad.adId = 42;
  ad.canvasId = 7;
  ad.adCookie = "\x0f\xa0";
  TallyAdImpression impression("a&b c");  // made 2.5 s into the session
  advance(1);
  // its=2500 is the impression's 2.5 s offset in milliseconds, and ats is the session start plus
  // 3500 ms. The hook "a&b c" is percent-encoded as a%26b%20c, and the cookie bytes are written as
  // lowercase hex.
  const std::string query = "?apik=KEY123&cid=7&adid=42&pid=" + TallySession::phoneId() +
                            "&sid=1700000000000&its=2500&hid=a%26b%20c&ac=0fa0&ats=1700000003500";
  struct Case {
    bool canvas;
    const char* orientation;
    std::string base;
  } const cases[] = {
      {true, "Portrait", pages_.url("/getCanvas.do")},
      {true, "landscapeLeft", pages_.url("/getCanvasLandscape.do")},
      {false, "portrait", pages_.url("/getIPhoneApp.do")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        TallyAdView::webUrlForCanvas(c.canvas, impression.hook(), ad, impression, c.orientation),
        c.base + query)
        << c.orientation;
}

TEST_F(TallyAdViewTest, RefreshesOnlyWhileOnScreen) {
  // A scroll view parent lets the test move the banner out of the window by changing the content
  // offset.
  auto* scroll = window_.contentView().addSubview(
      std::make_unique<platform::ScrollView>(Rect(0, 0, 320, 480)));
  auto view = banner("top", /*autoRefresh=*/true, scroll);
  ASSERT_TRUE(view->ad());
  const std::int64_t shown = view->ad()->adId;
  // The heartbeat runs checkBannerLocation, which marks the ad seen and schedules the refresh.
  beat();  // finds it on screen
  EXPECT_TRUE(view->isOnScreen());
  EXPECT_EQ(view->adImpression()->adResult(), TallyAdImpression::kBannerSeen);
  EXPECT_TRUE(view->refreshScheduled());

  // Advancing the virtual clock by the interval fires the timer, and the block's other ad replaces
  // the first.
  advance(30);  // the reply's refresh interval
  ASSERT_TRUE(view->ad());
  EXPECT_NE(view->ad()->adId, shown);  // the block's other ad
  const std::int64_t second = view->ad()->adId;

  // An offset of 400 moves the banner from y 100 to -300, outside the window. The heartbeat then
  // pauses the refresh and drops the timer, so 90 s pass with no change.
  scroll->setContentOffset({0, 400});  // scrolled away
  beat();
  EXPECT_FALSE(view->isOnScreen());
  EXPECT_TRUE(view->refreshTimerPaused());
  EXPECT_FALSE(view->refreshScheduled());
  advance(90);
  EXPECT_EQ(view->ad()->adId, second);

  // Scrolling back plus a heartbeat resumes the refresh, and one more interval brings another ad.
  scroll->setContentOffset({0, 0});
  beat();
  EXPECT_FALSE(view->refreshTimerPaused());
  advance(30);
  EXPECT_NE(view->ad()->adId, second);
}

TEST_F(TallyAdViewTest, AReplyThatAsksForNoRefreshIntervalGetsTheShortestOne) {
  for (std::int32_t asked : {0, -5}) {
    // A reply asking for an interval of 0 or less is raised to the minimum rather than kept, since
    // a zero interval would refresh on every turn of the run loop.
    TallyAdParser::instance()->parseData(bannerTestReply(asked));
    EXPECT_EQ(TallyAdProperties::getBannerRefreshInSeconds(),
              TallyAdProperties::kMinBannerRefreshInSeconds)
        << asked;
    auto view = banner(asked == 0 ? "top" : "solo", /*autoRefresh=*/true);
    ASSERT_TRUE(view->ad()) << asked;
    const std::size_t before = adLog().size();
    beat();  // on screen: the refresh is scheduled
    ASSERT_TRUE(view->refreshScheduled()) << asked;
    // Turns of the loop without time passing refresh nothing (each refresh is an
    // impression and a write of the session file).
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(adLog().size(), before) << asked;
    advance(TallyAdProperties::kMinBannerRefreshInSeconds);
    // Exactly one interval gives exactly one refresh, and so one new impression.
    EXPECT_EQ(adLog().size(), before + 1) << asked;
    TallyAPI::removeHook(*view);
  }
}

TEST_F(TallyAdViewTest, ImpressionsAreKeptInTheSessionAndSentWithIt) {
  auto view = banner("top");
  ASSERT_TRUE(view->ad());
  beat();  // on screen: seen
  const TallyAd ad = *view->ad();
  advance(1);
  // updateHook moves to the next ad one second into the session, so the new impression's offset is
  // 1000 ms.
  TallyAPI::updateHook(*view);  // the next ad: a new impression
  ASSERT_TRUE(view->ad());

  auto log = adLog();
  ASSERT_EQ(log.size(), 2u);  // one per ad shown
  EXPECT_EQ(log[0].adId(), ad.adId);
  // The first impression keeps its kBannerSeen result after the banner has moved on.
  EXPECT_EQ(log[0].adResult(), TallyAdImpression::kBannerSeen);
  EXPECT_EQ(log[1].adId(), view->ad()->adId);
  EXPECT_EQ(log[1].timeIntervalSinceSessionStart(), 1000);

  // Stored and read back unchanged.
  auto session = TallySession::currentSession();
  // Archiving and decoding must give the same log and the same data, including the raw cookie
  // bytes.
  auto decoded = TallySession::fromArchive(session->archive());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->adLog().size(), 2u);
  EXPECT_EQ(decoded->adLog()[0].adCookie(), ad.adCookie);
  EXPECT_EQ(decoded->data(), session->data());

  // The queued empty reply answers the upload that pauseSession sends, and the last request's body
  // is decoded to check what left the device.
  server_.enqueue(testsupport::HttpTestReply{});
  TallyAPI::pauseSession();
  const auto requests = server_.requests();
  auto upload = testsupport::decodeTallyUpload(requests.back().body);
  ASSERT_EQ(upload.sessions.size(), 1u);
  const auto& sent = upload.sessions[0].impressions;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].hook, "top");
  EXPECT_EQ(sent[0].adId, ad.adId);
  EXPECT_EQ(sent[0].canvasId, 7);
  EXPECT_EQ(sent[0].cookie, ad.adCookie);
  EXPECT_EQ(sent[0].result, TallyAdImpression::kBannerSeen);
  EXPECT_EQ(sent[1].offset, 1000);
  EXPECT_EQ(sent[1].result, TallyAdImpression::kBannerSeen);  // still on screen
}

TEST(TallyAdImpressionTest, TheSessionKeepsAtMostTheLimit) {
  // This session is not the current one, so new impressions are not recorded by themselves. Only
  // explicit recordAdImpression calls fill it, and calls past MAX_IMPRESSIONS are dropped.
  TallySession session("KEY", "1");
  std::optional<TallyAdImpression> first;
  for (int i = 0; i < MAX_IMPRESSIONS + 5; ++i) {
    TallyAdImpression impression("h" + std::to_string(i));  // no current session: not recorded
    if (!first) first = impression;
    session.recordAdImpression(impression);
  }
  ASSERT_EQ(session.adLog().size(), std::size_t(MAX_IMPRESSIONS));
  first->updateWithResult(TallyAdImpression::kTapped);
  // Recording an impression already in a full log does not update it: the stored entry stays
  // kCreated though the copy now says kTapped.
  session.recordAdImpression(*first);  // full: not even replaced
  EXPECT_EQ(session.adLog()[0].adResult(), TallyAdImpression::kCreated);
}

}  // namespace
}  // namespace ads::tally
