/*
 * Checks how the ad view prepares a slot from the ad cache, shows the chosen ad through its
 * controller and records how each display ended. Each test stores ads with cache(), builds the
 * view with the fixture's makeView(), and calls prepareWithSlotType; it then inspects the
 * controller, the cached-ad database and the queued MMAdViewed events. AdViewRecorder keeps the
 * names of the delegate callbacks in the order they arrive, so a test can compare the whole
 * sequence at once. Timers run on clock_ through advanceAndRunDue. Looping tests detach the
 * controller and delete all ads at the end of each pass, so the next pass starts from an empty
 * cache.
 */
#include "ads/mediora/mediora_ad_view.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ads/mediora/mediora_ad_view_fixture.h"
#include "ads/mediora/mm_cached_ad_loader.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Value;

// A delegate that records what it hears.
struct AdViewRecorder : MedioraAdViewDelegate {
  // Callback names in arrival order; tests compare the whole vector, so both order and count
  // matter.
  std::vector<std::string> heard;
  // Returned as it is: nullopt stands for a delegate with no answer, and the exit-code cases show
  // that the view then hides the ad (alpha 0), just as it does for true.
  std::optional<bool> shouldHide;
  // Returned from adViewDidBecomeAvailable; when true, AnEmptyCacheWaitsForADownload expects the
  // view to leave loading to the delegate and to set no controller.
  bool takesAvailability = false;
  std::optional<bool> adViewShouldHide(MedioraAdView&) override {
    heard.push_back("shouldHide");
    return shouldHide;
  }
  void adViewDidFinishRendering(MedioraAdView&) override { heard.push_back("rendered"); }
  bool adViewDidBecomeAvailable(MedioraAdView&) override {
    heard.push_back("available");
    return takesAvailability;
  }
  void adViewWillStartFullScreen(MedioraAdView&) override { heard.push_back("willStart"); }
  void adViewDidStartFullScreen(MedioraAdView&) override { heard.push_back("didStart"); }
  void adViewWillEndFullScreen(MedioraAdView&) override { heard.push_back("willEnd"); }
  void adViewDidEndFullScreen(MedioraAdView&) override { heard.push_back("didEnd"); }
  void adViewWillDisplayInterstitial(MedioraAdView&) override { heard.push_back("willInterstitial"); }
  void adViewWillDisplayEmbeddedBrowser(MedioraAdView&) override { heard.push_back("willBrowser"); }
  void adViewDidDismissEmbeddedBrowser(MedioraAdView&) override { heard.push_back("browserGone"); }
};

// Adds a helper that stores ready-to-show ads, and a virtual clock for the timer tests.
class MedioraAdViewTest : public testing::MedioraAdViewFixture {
 protected:
  // A cached ad of slot type 2 shown by the base controller.
  void cache(const std::string& id, Dictionary more = {}) {
    // insert_or_assign lets `id` replace any adID the caller put in `more`.
    more.insert_or_assign("adID", id);
    // Defaults apply only to keys the caller left out; AnAdWhoseControllerClassIsUnknownIsNoAd
    // relies on this to pass its own controller class.
    if (!more.contains("adSlotType")) more.insert_or_assign("adSlotType", 2);
    if (!more.contains("avcClassName")) more.insert_or_assign("avcClassName", "MedioraAdViewController");
    // An assertion failing in this void helper returns from the helper only, so the calling test
    // carries on.
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(more)));
    makeAdFolder(id);
  }

  // The clock that advanceAndRunDue moves forward; the visibility timer and deferred work fire on
  // it.
  platform::VirtualClock clock_;
};

TEST_F(MedioraAdViewTest, TheSlotsRoadShowsACachedAdAndRecordsItsDisplay) {
  cache("ad-1", {{"adVersion", 3}});
  MedioraAdView& view = makeView();
  const bool opaque = view.isOpaque();
  // Slot type 2, slot name, two empty options and true for loading now;
  // APreparedSlotWithoutLoadNowLoadsWhenItAppears passes false.
  ASSERT_TRUE(view.prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
  EXPECT_EQ(view.isOpaque(), opaque);  // the frame constructor keeps the platform's defaults
  // Slot type 2 resizes the view to 300x75, replacing the 320x50 it was made with.
  EXPECT_EQ(view.frame(), platform::Rect(0, 0, 300, 75));
  ASSERT_TRUE(view.adVC());
  EXPECT_TRUE(view.adVC()->loaded());
  EXPECT_EQ(view.adVC()->ad()->adID, "ad-1");
  EXPECT_EQ(view.adVC()->view()->superview(), &view);
  EXPECT_TRUE(view.adIsCurrentlyLoaded());
  // The display date written back to the cached-ad database during preparation.
  const auto stored = MMCachedAdDatabase::init()->adWithID("ad-1")->lastDisplayDate;
  ASSERT_TRUE(stored);
  // The shown ad carries the selection it was stored with.
  ASSERT_TRUE(view.adVC()->ad()->lastDisplayDate);
  EXPECT_NEAR(view.adVC()->ad()->lastDisplayDate->timeIntervalSince1970(),
              stored->timeIntervalSince1970(), 1e-3);
  EXPECT_GT(stored->timeIntervalSince1970(), 0);
  // One preparation for "iphone_News" counts once in the forecasting data.
  EXPECT_EQ(MMCachedAdDatabase::init()->runForecastingData(), (Dictionary{{"iphone_News", 1}}));
  // The preparation's writes are committed: a new transaction can begin.
  EXPECT_TRUE(MMCachedAdDatabase::init()->transaction([] { return true; }));

  AdViewRecorder delegate;
  view.setDelegate(&delegate);
  // The controller's rendering news reaches the view's delegate.
  view.adVC()->adDidFinishRendering();
  EXPECT_EQ(delegate.heard, std::vector<std::string>{"rendered"});

  // Detaching the controller ends the display normally, so one MMAdViewed event is queued with
  // exit 2.
  view.setAdVC(nullptr);
  view.setDelegate(nullptr);
  const auto viewed = viewedEvents();
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(exitOf(viewed[0]), 2);
  EXPECT_EQ(viewed[0].stringValues->at("MMAdSlot"), Value("iphone_News"));
  EXPECT_EQ(viewed[0].stringValues->at("MMAdID"), Value("ad-1"));
  // The version stored as the number 3 is reported as the string "3".
  EXPECT_EQ(viewed[0].stringValues->at("MMAdVersion"), Value("3"));
}

// A resizing ad grows its view, and the ad's own view (its page, its touch capture) with
// it; the view's drawing keeps to the ad's shape.
TEST_F(MedioraAdViewTest, AResizedViewSizesItsAdAndDrawsInTheAdsShape) {
  using Kind = platform::PathElement::Kind;
  // Clip type 0 draws with no clip, 1 clips to an ellipse, and 2 clips to a path whose second
  // element is an arc.
  for (const int clipType : {0, 1, 2}) {
    SCOPED_TRACE(clipType);
    const std::string id = "resize-" + std::to_string(clipType);
    cache(id, {{"width", 300}, {"height", 75}, {"expandedWidth", 320}, {"expandedHeight", 480},
               {"clipType", clipType}});
    MedioraAdView& view = makeView();
    ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
    MedioraAdViewController& controller = *view.adVC();
    platform::View& adView = *controller.view();
    // Before expanding, the ad's view takes the cached width and height.
    ASSERT_EQ(adView.frame(), platform::Rect(0, 0, 300, 75));

    // Expanding switches to expandedWidth and expandedHeight, so 300x75 becomes 320x480 for the
    // view, the ad's view and its touch-tracking entry.
    controller.expandResizingAd();
    EXPECT_EQ(view.frame().size, (platform::Size{320, 480}));
    EXPECT_EQ(adView.frame(), platform::Rect(0, 0, 320, 480));
    const auto entries = MMTouchTracking::entriesForView(adView);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rect, platform::Rect(0, 0, 320, 480));

    view.setNeedsDisplay();
    // The view has to draw here, or lastDrawing would not reflect the expanded size.
    ASSERT_TRUE(view.displayIfNeeded());
    const auto& clips = view.lastDrawing().clipPaths();
    if (clipType == 0) {
      EXPECT_TRUE(clips.empty());
    } else {
      ASSERT_EQ(clips.size(), 1u);
      ASSERT_FALSE(clips[0].empty());
      if (clipType == 1) EXPECT_EQ(clips[0][0].kind, Kind::Ellipse);
      else EXPECT_EQ(clips[0][1].kind, Kind::ArcToPoint);
    }
    // Dismissing brings the ad's view back to 300x75.
    controller.dismissResizingAd();
    EXPECT_EQ(adView.frame(), platform::Rect(0, 0, 300, 75));
    // Clearing the controller and the cache keeps the next pass's preparation from picking this
    // pass's ad.
    view.setAdVC(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

// The ad server's refresh of a shown ad's controller makes its ad view choose an ad
// afresh; a controller without an ad view is left alone.
TEST_F(MedioraAdViewTest, TheAdServerRefreshesAControllerThroughItsAdView) {
  cache("first");
  MedioraAdView& view = makeView();
  ASSERT_TRUE(view.prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
  ASSERT_TRUE(view.adVC());
  ASSERT_EQ(view.adVC()->ad()->adID, "first");
  // With "first" deleted and only "second" cached, the refresh can choose nothing else.
  ASSERT_TRUE(MMCachedAdDatabase::init()->deleteAllAds());
  cache("second");
  const auto server = MedioraAdServer::init();
  ASSERT_TRUE(server);
  // The server refreshes through the controller's ad view, which swaps in a new controller for
  // "second" as its subview.
  server->refreshAdViewController(*view.adVC());
  ASSERT_TRUE(view.adVC());
  EXPECT_EQ(view.adVC()->ad()->adID, "second");
  EXPECT_EQ(view.adVC()->view()->superview(), &view);

  // A controller never put in an ad view keeps its ad after a refresh, and the shown view does not
  // change.
  MedioraAdViewController alone;
  alone.setAd(MMCachedAd(Dictionary{{"adID", "alone"}}));
  server->refreshAdViewController(alone);
  EXPECT_EQ(alone.ad()->adID, "alone");
  EXPECT_EQ(view.adVC()->ad()->adID, "second");
}

TEST_F(MedioraAdViewTest, NothingIsPreparedWhileTrackingIsOff) {
  // Undoes the tracking that the fixture's SetUp started.
  MedioraAnalyticsManager::resetForTesting();
  cache("ad-1");
  EXPECT_FALSE(makeView().prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
  EXPECT_TRUE(log_.contains("Cannot prepare the ad because the Mediora Tracking Library has not "
                            "been started."));
  // view_ is the fixture's owner of the view that makeView() returned.
  EXPECT_FALSE(view_->adVC());
}

TEST_F(MedioraAdViewTest, AnEmptyCacheWaitsForADownload) {
  // Tries every mix of whether the delegate overrides the availability callback and whether it
  // takes the news.
  for (const bool takes : {false, true}) {
    for (const bool implements : {false, true}) {
      MedioraAdView& view = makeView();
      AdViewRecorder recording;
      // The base delegate type, standing for a delegate that overrides nothing.
      MedioraAdViewDelegate plain;
      recording.takesAvailability = takes;
      // Skipped because the plain delegate never reads takesAvailability, so this pair would
      // repeat (false, false).
      if (!implements && takes) continue;
      // With an empty cache preparation fails, yet the view keeps waiting for a download
      // notification.
      EXPECT_FALSE(view.prepareWithSlotType(2, "iphone_News", std::nullopt, std::nullopt, true));
      view.setDelegate(implements ? static_cast<MedioraAdViewDelegate*>(&recording) : &plain);
      const std::string id = "late-" + std::to_string(takes) + std::to_string(implements);
      // A download notification while nothing qualifies leaves the view without a controller.
      platform::NotificationCenter::defaultCenter().postNotification(kMMNewAdDidDownloadNotification);
      EXPECT_FALSE(view.adVC());  // nothing qualifies yet: still waiting
      cache(id);
      // Now the cached ad qualifies, so the delegate, if it overrides the callback, hears
      // "available".
      platform::NotificationCenter::defaultCenter().postNotification(kMMNewAdDidDownloadNotification);
      if (implements) {
        EXPECT_EQ(recording.heard, std::vector<std::string>{"available"});
      }
      // A delegate that takes the news loads the ad itself; otherwise the view does.
      EXPECT_EQ(view.adVC() != nullptr, !takes) << takes << implements;
      view.setAdVC(nullptr);
      view.setDelegate(nullptr);
      // Emptying the cache restores the empty-cache condition the next pass depends on.
      MMCachedAdDatabase::init()->deleteAllAds();
    }
  }
}

// The first nonzero slot type stays: {2,3} keeps 2 and sizes the view 300x75, while {0,5} ignores
// 0 and keeps 5 at 320x480.
TEST_F(MedioraAdViewTest, TheSlotTypeIsSetOnce) {
  struct Case {
    std::vector<int> types;
    int kept;
    platform::Size size;
  };
  const Case cases[] = {
      {{2, 3}, 2, {300, 75}},
      {{0, 5}, 5, {320, 480}},
      {{42}, 42, {320, 50}},  // an unknown type has no size: the frame stays
  };
  for (const auto& c : cases) {
    // Built directly rather than through makeView, so it is never put in the window.
    MedioraAdView view(platform::Rect(0, 0, 320, 50));
    for (int type : c.types) view.setAdSlotType(type);
    EXPECT_EQ(view.adSlotType(), c.kept);
    EXPECT_EQ(view.frame().size, c.size);
  }
}

TEST_F(MedioraAdViewTest, KeyValuePairsAreWrappedAndMacrosFilled) {
  // Each key is given any missing "$$_" prefix or "_$$" suffix, so "FRONT" becomes "$$_FRONT_$$";
  // a key already wrapped stays as it is.
  const auto wrapped = MedioraAdView::prepareKeyValuePairs(Dictionary{
      {"$$_BOTH_$$", "1"}, {"$$_FRONT", "2"}, {"BACK_$$", "3"}, {"NONE", "4"}});
  EXPECT_EQ(wrapped, (Dictionary{{"$$_BOTH_$$", "1"},
                                 {"$$_FRONT_$$", "2"},
                                 {"$$_BACK_$$", "3"},
                                 {"$$_NONE_$$", "4"}}));
  // A missing dictionary yields no dictionary.
  EXPECT_FALSE(MedioraAdView::prepareKeyValuePairs(std::nullopt));

  // A random value above the signed 32-bit range, expected back whole as 4000000000.
  random_ = 4000000000u;
  cache("ad-m", {{"width", 300}, {"height", 75}});
  MedioraAdView& view = makeView();
  // This overload also takes key-value pairs; CITY fills $$_CITY_$$.
  ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt,
                                       Dictionary{{"CITY", "Bern"}}, true));
  const std::string page = view.updateURLWithKeyValuePairs(
      "$$_CITY_$$|$$_ADID_$$|$$_ADWIDTH_$$x$$_ADHEIGHT_$$|$$_RANDOM_$$|$$_LAT_$$,$$_LON_$$|"
      "$$_SCREENRES_$$=$$_APPRES_$$|$$_SDKVER_$$|$$_APPID_$$|$$_APPVER_$$");
  // Traced: CITY gives Bern, the ad ID ad-m, and the cached size 300x75; the coordinates print as
  // 0.000000 with six decimals, and both resolutions read 320x480.
  EXPECT_EQ(page, "Bern|ad-m|300x75|4000000000|0.000000,0.000000|320x480=320x480|2.3|app-1|1.0");
  // $$_DEVICEID_$$ gives the MD5 form of the device ID, not the plain ID.
  EXPECT_EQ(view.updateURLWithKeyValuePairs("$$_DEVICEID_$$"),
            MedioraAnalyticsManager::sharedInstance().md5DeviceID());
}

TEST_F(MedioraAdViewTest, BridgeArgumentsAreSplitTrimmedAndUnescaped) {
  // Arguments after '?' are split at '&', their values trimmed and percent-decoded (" ad%201 "
  // becomes "ad 1"), and a key without '=' gets an empty value.
  EXPECT_EQ(MedioraAdView::argumentsFromBridgeString("mmbridge:launchAd?adID= ad%201 &alternate&x=1"),
            (Dictionary{{"adID", "ad 1"}, {"alternate", ""}, {"x", "1"}}));
  // With no '?' there are no arguments, and the result is empty.
  EXPECT_FALSE(MedioraAdView::argumentsFromBridgeString("mmbridge:launchAd"));
}

TEST_F(MedioraAdViewTest, APreparedSlotWithoutLoadNowLoadsWhenItAppears) {
  cache("lazy");
  MedioraAdView& view = makeView();
  // Without loading now, preparation still succeeds, but it places a controller that has no ad
  // yet.
  EXPECT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, false));
  ASSERT_TRUE(view.adVC());
  EXPECT_FALSE(view.adVC()->ad());  // the placeholder
  // The next one-second tick sees the view on screen and loads the cached ad.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(view.adVC());
  ASSERT_TRUE(view.adVC()->ad());
  EXPECT_EQ(view.adVC()->ad()->adID, "lazy");
}

TEST_F(MedioraAdViewTest, VisibilityTicksAppearDisappearAndCountTheViewTime) {
  cache("seen");
  MedioraAdView& view = makeView();
  ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto appear = center.addObserver(std::string(AdVCDidAppear), nullptr,
                                   [&](const platform::Notification&) { posted.push_back("appear"); });
  auto disappear = center.addObserver(std::string(AdVCDidDisappear), nullptr,
                                      [&](const platform::Notification&) { posted.push_back("disappear"); });
  // The visibility timer is shared by all controllers and exists while any of them is monitored.
  ASSERT_TRUE(MedioraAdViewController::visibilityTimer());
  // First tick while visible: "appear" is posted once and the impression count becomes 1.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  EXPECT_EQ(posted, std::vector<std::string>{"appear"});
  EXPECT_EQ(MMCachedAdDatabase::init()->adWithID("seen")->impressions, 1);
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(5));
  // Covered by another view: the hit test no longer reaches the ad.
  auto* cover = window_.contentView().addSubview(std::make_unique<platform::View>(platform::Rect(0, 0, 320, 480)));
  // The cover blocks the hit test, so this tick posts "disappear"; appear came at 1 s and
  // disappear at 7 s, so the recorded duration is 6 s.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  EXPECT_EQ(posted, (std::vector<std::string>{"appear", "disappear"}));
  const auto duration = view.adVC()->event()->durations().find("MMAdViewDuration");
  ASSERT_NE(duration, view.adVC()->event()->durations().end());
  EXPECT_NEAR(duration->second.doubleValue(), 6.0, 1e-6);
  (void)cover->removeFromSuperview();
  // A hidden ad view is never reported as appearing.
  view.setHidden(true);
  // Three seconds hidden post nothing and add no impression.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(3));
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(MMCachedAdDatabase::init()->adWithID("seen")->impressions, 1);

  // The last controller leaving stops the timer; the next one makes a new one.
  view.setAdVC(nullptr);
  // Gives the run loop one pass before the monitored count and the timer are checked.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_EQ(MedioraAdViewController::monitoredAdCount(), 0u);
  EXPECT_FALSE(MedioraAdViewController::visibilityTimer());
  view.setHidden(false);
  // Loading again monitors a controller, which creates a new timer.
  EXPECT_TRUE(view.loadAd());
  EXPECT_TRUE(MedioraAdViewController::visibilityTimer());
}

TEST_F(MedioraAdViewTest, WithThePatchTheFirstTickRecordsTheImpressionAndPixelsOnly) {
  testsupport::HttpTestServer pixels;
  ASSERT_TRUE(pixels.start());
  pixels.route("GET", "/p", testsupport::HttpTestReply{});
  // With the MMEnablePatch1 default set to true, the first tick records the impression and fires
  // pixels but posts no "appear".
  platform::UserDefaults::standard().setObject("MMEnablePatch1", Value(true));
  // Three pixels: a plain URL, one with [MM_DEVICEID] and [MM_RANDOM] macros, and a file URL that
  // gets no connection.
  platform::Array urls{Value(pixels.url("/p?plain")), Value(pixels.url("/p?d=[MM_DEVICEID]&r=[MM_RANDOM]")),
                       Value("file:///etc/passwd")};
  random_ = 7;
  cache("pixels", {{"trackingPixels", Value(urls)}});
  MedioraAdView& view = makeView();
  ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  std::vector<std::string> posted;
  auto appear = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(AdVCDidAppear), nullptr, [&](const platform::Notification&) { posted.push_back("appear"); });
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(MMCachedAdDatabase::init()->adWithID("pixels")->impressions, 1);
  // Pixels are sent without blocking, so the test polls until both have arrived.
  ASSERT_TRUE(testsupport::waitFor([&] { return pixels.requests().size() >= 2; }));
  const auto requests = pixels.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> queries{requests[0].query, requests[1].query};
  // The two requests may arrive in either order, so they are sorted before comparing.
  std::sort(queries.begin(), queries.end());
  // Pixel macros are filled with the plain device ID (not MD5) and with the random value 7.
  EXPECT_EQ(queries[0], "d=" + MedioraAnalyticsManager::deviceID() + "&r=7");
  EXPECT_EQ(queries[1], "plain");
  // The device ID must appear in no log line, even while pixels are being sent.
  for (const auto& line : log_.lines())
    EXPECT_EQ(line.find(MedioraAnalyticsManager::deviceID()), std::string::npos) << line;
  EXPECT_TRUE(log_.contains("can't create a connection for file:///etc/passwd"));
  view.setAdVC(nullptr);
  pixels.stop();
}

// Exit codes checked here: 2 for a normal end, 3 for a dismissal and 4 for app termination;
// click-through's 1 is covered below.
TEST_F(MedioraAdViewTest, ExitCodesTellHowTheDisplayEnded) {
  struct Case {
    const char* name;
    std::function<void(MedioraAdView&, AdViewRecorder&)> end;
    int exit;
    bool hidden;
  };
  const Case cases[] = {
      {"normal", [](MedioraAdView& v, AdViewRecorder&) { v.setAdVC(nullptr); }, 2, false},
      {"dismissed, no answer",
       [](MedioraAdView& v, AdViewRecorder&) { v.adVC()->dismissAd(); }, 3, true},
      {"dismissed, yes",
       [](MedioraAdView& v, AdViewRecorder& d) {
         d.shouldHide = true;
         v.adVC()->dismissAd();
       },
       3, true},
      {"dismissed, no",
       [](MedioraAdView& v, AdViewRecorder& d) {
         // A delegate answering false keeps the ad visible; the dismissal still records exit 3.
         d.shouldHide = false;
         v.adVC()->dismissAd();
         v.setAdVC(nullptr);
       },
       3, false},
      {"terminated",
       [](MedioraAdView&, AdViewRecorder&) {
         // Termination records exit 4 while the controller is still attached.
         platform::NotificationCenter::defaultCenter().postNotification(
             platform::kApplicationWillTerminateNotification);
       },
       4, false},
  };
  // Queued events pile up across cases, so each case expects one more than the last.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    cache(std::string("exit-") + c.name);
    MedioraAdView& view = makeView();
    AdViewRecorder delegate;
    view.setDelegate(&delegate);
    ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true)) << c.name;
    c.end(view, delegate);
    // Half a second on the clock lets any deferred recording run before the events are read.
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(500));
    const auto viewed = viewedEvents();
    ASSERT_EQ(viewed.size(), seen + 1) << c.name;
    EXPECT_EQ(exitOf(viewed.back()), c.exit) << c.name;
    // Hiding an ad is seen here as alpha 0.
    EXPECT_EQ(view.alpha() == 0, c.hidden) << c.name;
    ++seen;
    view.setAdVC(nullptr);
    view.setDelegate(nullptr);
    MMCachedAdDatabase::init()->deleteAllAds();
  }
}

TEST_F(MedioraAdViewTest, NestedOverlaysStartAndEndFullScreenOnce) {
  MedioraAdView& view = makeView();
  AdViewRecorder delegate;
  view.setDelegate(&delegate);
  // An interstitial opens first and a browser opens inside it; full screen starts only when the
  // blocker count rises from 0.
  view.willDisplayInterstitialAd();
  view.didDisplayInterstitialAd();
  view.willDisplayEmbeddedBrowser();
  view.didDisplayEmbeddedBrowser();
  EXPECT_EQ(view.blockers(), 2);
  view.willDismissEmbeddedBrowser();
  view.didDismissEmbeddedBrowser();
  view.willDismissInterstitialAd();
  view.didDismissInterstitialAd();
  EXPECT_EQ(view.blockers(), 0);
  // Traced: the interstitial takes blockers from 0 to 1 and brings willStart/didStart; the nested
  // browser only adds willBrowser and browserGone; willEnd/didEnd follow once the count is back to
  // 0.
  EXPECT_EQ(delegate.heard, (std::vector<std::string>{"willInterstitial", "willStart", "didStart",
                                                      "willBrowser", "browserGone", "willEnd",
                                                      "didEnd"}));
  view.setDelegate(nullptr);
}

TEST_F(MedioraAdViewTest, AClickThroughOpensTheInAdBrowserAndEndsWithExitOne) {
  testsupport::HttpTestServer site;
  ASSERT_TRUE(site.start());
  routeLandingPage(site);
  cache("clicked");
  MedioraAdView& view = makeView();
  AdViewRecorder delegate;
  ASSERT_TRUE(view.prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  view.setDelegate(&delegate);
  auto& application = platform::Application::sharedApplication();
  // While the browser opens, the application ignores interaction events.
  view.showClickThroughInMiniBrowser(site.url("/landing"));
  EXPECT_TRUE(application.isIgnoringInteractionEvents());
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  // Real-time wait until the opening finishes and interaction is allowed again.
  ASSERT_TRUE(testsupport::waitFor([&] { return !application.isIgnoringInteractionEvents(); }));
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));  // the opening slide
  // The open browser counts as one blocker.
  EXPECT_EQ(view.blockers(), 1);
  view.adViewDismissEmbeddedBrowser();
  // The closing slide ends on the (virtual) clock.
  testsupport::advanceAndRunDue(clock_, std::chrono::seconds(1));
  ASSERT_TRUE(testsupport::waitFor([&] { return !browser.isViewLoaded(); }));
  EXPECT_EQ(view.blockers(), 0);
  // Closing the last overlay sends willEnd before browserGone and didEnd after it, unlike the
  // nested case above, where browserGone comes first.
  EXPECT_EQ(delegate.heard, (std::vector<std::string>{"willBrowser", "willStart", "didStart",
                                                      "willEnd", "browserGone", "didEnd"}));
  view.setAdVC(nullptr);
  view.setDelegate(nullptr);
  const auto viewed = viewedEvents();
  ASSERT_EQ(viewed.size(), 1u);
  // A display that ended through a click-through records exit 1.
  EXPECT_EQ(exitOf(viewed[0]), 1);
  site.stop();
}

TEST_F(MedioraAdViewTest, AnAdWhoseControllerClassIsUnknownIsNoAd) {
  // An unknown controller class makes preparation fail, logs a line and leaves no controller.
  cache("unknown-class", {{"avcClassName", "MMNoSuchController"}});
  EXPECT_FALSE(makeView().prepareWithSlotType(2, "s", std::nullopt, std::nullopt, true));
  EXPECT_TRUE(log_.contains("Failed to load class: Make sure -ObjC linker flag set: MMNoSuchController"));
  EXPECT_FALSE(view_->adVC());
  // The known base class still resolves, so the lookup itself is working.
  EXPECT_TRUE(MedioraAdViewController::controllerOfClass("MedioraAdViewController"));
}

}  // namespace
}  // namespace ads::mediora
