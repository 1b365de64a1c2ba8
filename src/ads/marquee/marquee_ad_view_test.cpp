// The Marquee ad view against the loopback ad server, with real pages in the engine: the
// factory, the request's query, what each kind of reply becomes, refresh on the virtual
// clock, the page's hooks, and tear-down while everything runs.
#include "ads/marquee/marquee_ad_view.h"

#include <gtest/gtest.h>

#include "ads/marquee/marquee_test_fixture.h"
#include "ads/marquee/mm_ad.h"
#include "ads/marquee/mm_overlay_view.h"
#include "platform/base/base_settings.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/web_view.h"
#include "platform/ui/web_view_process_watch.h"
#include "support/host_names.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/loop_gap.h"
#include "support/never_finishing_pages.h"

namespace ads::marquee {
namespace {

using platform::Rect;
using testsupport::MarqueeAdReply;
using testsupport::waitFor;

MarqueeAdReply adReply(testsupport::MarqueeAdPage page = {},
                       MarqueeAdReply::Kind kind = MarqueeAdReply::Kind::ContentLength) {
  MarqueeAdReply reply;
  reply.kind = kind;
  reply.body = testsupport::marqueeAdPageHTML(page);
  return reply;
}

class MarqueeAdViewTest : public MarqueeTest {
 protected:
  // Waits until the current ad's page has loaded.
  [[nodiscard]] bool waitForAdPage(const std::string& title = "ad") {
    return waitFor([&] {
      return ad().ad() && ad().ad()->htmlHasLoaded() && evaluateInAd("document.title") == title;
    });
  }
};

TEST_F(MarqueeAdViewTest, FactoryMakesBannersAndInterstitialsAndRefusesANullDelegate) {
  const struct Case {
    int type;
    std::string_view className;
    std::string adtype;
    Rect frame;
  } cases[] = {
      {1, "MMBannerAdView", "MMBannerAdTop", {0, 0, 320, 50}},
      {2, "MMBannerAdView", "MMBannerAdBottom", {0, 0, 320, 50}},
      {3, "MMBannerAdView", "MMBannerAdRectangle", {0, 0, 320, 50}},
      {4, "MMIntersticialAdView", "MMFullScreenAdLaunch", {}},
      {5, "MMIntersticialAdView", "MMFullScreenAdTransition", {}},
      {7, "MMBannerAdView", "MMBannerAdTop", {0, 0, 320, 50}},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MMGenericAdView& view = makeAd(c.type, {0, 0, 320, 50});
    EXPECT_EQ(view.className(), c.className);
    EXPECT_EQ(view.frame(), c.frame);
    ASSERT_TRUE(waitForRequests(++requests));
    const auto query = server_.adRequests().back();
    EXPECT_EQ(query["adtype"], c.adtype);
    EXPECT_EQ(query["hswd"], c.frame.width() == 0 ? "0" : "320");
    EXPECT_EQ(query["hsht"], c.frame.width() == 0 ? "0" : "50");
  }
  try {
    (void)MarqueeAdView::adWithFrame({0, 0, 320, 50}, 2, "x", nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "Invalid delegate");
    EXPECT_EQ(e.reason(), "delegate must not be nil");
  }
  EXPECT_EQ(MarqueeAdView::version(), "3.5.8-10.7.1.i");
}

TEST_F(MarqueeAdViewTest, RequestCarriesTheDeviceAndTheDelegatesAnswersEachKeyOnce) {
  platform::Dictionary extra;
  extra["mode"] = "x";
  extra["adtype"] = "y";
  extra["k"] = "a&b=c d";
  extra["sdkapid"] = "forged";
  const struct Case {
    std::string name;
    std::optional<bool> test;
    std::optional<bool> accelerometer;
    std::optional<platform::Dictionary> data;
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing", {}, {}, {},
       {"sdkapid", "auid", "mmisdk", "ua", "adtype", "hswd", "hsht", "accelerometer"}},
      {"test mode", true, false, {},
       {"sdkapid", "auid", "mmisdk", "ua", "adtype", "hswd", "hsht", "mode", "accelerometer"}},
      {"extra pairs", false, {}, extra,
       {"sdkapid", "auid", "mmisdk", "ua", "k", "adtype", "hswd", "hsht", "accelerometer"}},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.test = c.test;
    delegate_.accelerometer = c.accelerometer;
    delegate_.data = c.data;
    platform::ScopedLogCapture log;
    makeAd(kMMBannerAdBottom, {0, 0, 320, 50}, "tag 42&x=1");
    ASSERT_TRUE(waitForRequests(++requests));
    const auto query = server_.adRequests().back();
    EXPECT_TRUE(query.repeatedKeys.empty()) << query.raw;
    EXPECT_EQ(query.keys(), c.keys) << query.raw;
    EXPECT_EQ(query["sdkapid"], "tag 42&x=1");
    EXPECT_EQ(query["auid"], kTestDeviceID);
    EXPECT_EQ(query["mmisdk"], "3.5.8-10.7.1.i");
    EXPECT_EQ(query["ua"], "iPhone 4.1");
    EXPECT_EQ(query["adtype"], "MMBannerAdBottom");
    EXPECT_EQ(query["accelerometer"], c.accelerometer.value_or(true) ? "true" : "false");
    if (c.test.value_or(false)) {
      EXPECT_EQ(query["mode"], "inapptest");
    }
    if (c.data) {
      EXPECT_EQ(query["k"], "a&b=c d");
    }
    // The logged URL hides the device identifier.
    EXPECT_TRUE(log.contains("AD URL: " + server_.baseURL() + "/getAd.php5?"));
    EXPECT_TRUE(log.contains("auid=<redacted>&"));
    EXPECT_FALSE(log.contains(std::string(kTestDeviceID)));
  }
}

class MarqueeApidTest : public MarqueeAdViewTest {
 protected:
  std::string infoPlistEntries() const override { return "<key>APID</key><string>9001</string>"; }
};

TEST_F(MarqueeApidTest, AnEmptyPlacementIdTakesTheBundlesAPID) {
  makeAd(kMMBannerAdBottom, {0, 0, 320, 50}, "");
  ASSERT_TRUE(waitForRequests(1));
  EXPECT_EQ(server_.adRequests()[0]["sdkapid"], "9001");
  ad().setApid("");
  EXPECT_EQ(ad().apid(), "9001");
  ad().setApid("77");
  EXPECT_EQ(ad().apid(), "77");
}

TEST_F(MarqueeAdViewTest, WithoutAnAdServerEveryRequestFailsAtOnce) {
  platform::ScopedSetting unset{kAdServerURLSetting, platform::Value()};
  makeAd();
  ASSERT_TRUE(waitForEvent("failed"));
  EXPECT_EQ(server_.adRequestCount(), 0u);
}

// The ad server reached by its name as by its address.
TEST_F(MarqueeAdViewTest, TheAdServerIsReachedByName) {
  platform::ScopedSetting named(
      kAdServerURLSetting, platform::Value(testsupport::withHost(server_.baseURL(), "localhost")));
  server_.enqueueAd(adReply());
  makeAd();
  ASSERT_TRUE(waitForEvent("succeeded"));
  ASSERT_TRUE(waitForAdPage("ad"));
  EXPECT_EQ(server_.adRequestCount(), 1u);
}

TEST_F(MarqueeAdViewTest, EachReplyBecomesOneAdOrOneFailure) {
  auto withHeader = [](MarqueeAdReply reply, std::string name, std::string value) {
    reply.headers.emplace_back(std::move(name), std::move(value));
    return reply;
  };
  testsupport::MarqueeAdPage next;
  next.title = "next";
  const struct Case {
    std::string name;
    MarqueeAdReply reply;
    bool shown;
    std::string transition;
  } cases[] = {
      {"content length", adReply(next), true, ""},
      {"chunked with X-Transition",
       withHeader(adReply(next, MarqueeAdReply::Kind::Chunked), "X-Transition", "SlideUp"), true,
       "SlideUp"},
      {"chunked without X-Transition", adReply(next, MarqueeAdReply::Kind::Chunked), false, ""},
      {"empty", adReply(next, MarqueeAdReply::Kind::Empty), false, ""},
      {"server error", adReply(next, MarqueeAdReply::Kind::ServerError), false, ""},
      {"reset", adReply(next, MarqueeAdReply::Kind::Reset), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.events.clear();
    server_.enqueueAd(adReply());
    server_.enqueueAd(c.reply);
    makeAd();
    ASSERT_TRUE(waitForEvent("succeeded"));
    ASSERT_TRUE(waitForAdPage("ad"));
    MMAd* first = ad().ad();
    platform::View::clearAnimations();
    delegate_.events.clear();
    ad().refreshAd();
    if (c.shown) {
      ASSERT_TRUE(waitForEvent("succeeded"));
      ASSERT_TRUE(waitForAdPage("next"));
      EXPECT_NE(ad().ad(), first);
      // One cross-fade of the default 2 s, whatever the number of chunks.
      int fades = 0;
      for (const auto& a : platform::View::animations()) {
        if (a.name == "crossfade") {
          ++fades;
          EXPECT_EQ(a.duration, 2.0);
        }
      }
      EXPECT_EQ(fades, 1);
      EXPECT_EQ(ad().xTransition(), c.transition);
      EXPECT_EQ(delegate_.events, (std::vector<std::string>{"refreshed", "succeeded"}));
    } else {
      ASSERT_TRUE(waitForEvent("failed"));
      // Nothing else follows, and the first ad stays. A fixed wait: the view drops the
      // request's connection as it reports the failure, and nothing shows from outside
      // when the rest of a reply it no longer reads would have come.
      EXPECT_FALSE(waitFor([&] { return delegate_.events.size() > 2; },
                           std::chrono::milliseconds(300)));
      EXPECT_EQ(delegate_.events, (std::vector<std::string>{"refreshed", "failed"}));
      EXPECT_EQ(ad().ad(), first);
      EXPECT_EQ(evaluateInAd("document.title"), "ad");
      EXPECT_NE(ad().refreshAdTimer(), nullptr);
    }
  }
}

// An ad page that never finishes loading (its script's server stops sending, or it waits
// on an alert) fails once it has gone kAdPageProgressTimeout without progress: the
// delegate hears adRequestFailed once, and the page's alert goes with it.
TEST_F(MarqueeAdViewTest, AnAdPageThatNeverFinishesLoadingFailsOnce) {
  testsupport::HttpTestServer scripts;
  ASSERT_TRUE(scripts.start());
  scripts.route("GET", "/stuck.js", testsupport::HttpTestReply::silent(),
                testsupport::RouteUse::Repeatable);
  const auto cases = testsupport::neverFinishingPages(scripts.url("/stuck.js"));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AlertView::clearShownAlerts();
    delegate_.events.clear();
    testsupport::MarqueeAdPage page;
    page.body = "<p>ad</p>" + c.body + "<p>end</p>";
    server_.enqueueAd(adReply(page));
    const std::size_t asked = scripts.requestCount();
    platform::VirtualClock clock;
    makeAd();
    if (c.alert) {
      ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
    } else {
      ASSERT_TRUE(waitFor([&] { return scripts.requestCount() > asked; }));
    }
    EXPECT_TRUE(delegate_.events.empty());
    const platform::Duration passed = testsupport::advanceUntil(
        clock, [&] { return delegate_.count("failed") > 0; }, 3 * kAdPageProgressTimeout);
    // Ended for want of progress, long before its bound (progress the engine tells of
    // late, in real time, may move the end a few virtual seconds on).
    EXPECT_LT(passed, 2 * kAdPageProgressTimeout);
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(delegate_.events, (std::vector<std::string>{"failed"}));
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    ad_.reset();
  }
}

// A reply that trickles (a chunked one with X-Transition that never ends included),
// never comes or is far larger than an ad page: the request fails once within its 30 s,
// and the delegate hears nothing more of it.
TEST_F(MarqueeAdViewTest, SlowSilentAndHugeRepliesFailOnceWithinTheirDeadline) {
  auto hostile = [](MarqueeAdReply::Kind kind, std::chrono::milliseconds trickle,
                    std::size_t generated, bool transition) {
    MarqueeAdReply reply = adReply({}, kind);
    reply.body = std::string(100000, ' ');
    reply.trickleInterval = trickle;
    reply.generatedBodyBytes = generated;
    if (transition) reply.headers.emplace_back("X-Transition", "SlideUp");
    return reply;
  };
  using Kind = MarqueeAdReply::Kind;
  const auto slow = std::chrono::milliseconds(20);
  constexpr std::size_t kHuge = std::size_t{50} << 20;
  MarqueeAdReply silent = adReply();
  silent.holdBeforeHead = std::make_shared<testsupport::Gate>();
  const struct Case {
    std::string name;
    MarqueeAdReply reply;
  } cases[] = {
      {"chunked with X-Transition, never ending", hostile(Kind::Chunked, slow, 0, true)},
      {"trickle with length", hostile(Kind::ContentLength, slow, 0, false)},
      {"silent", silent},
      {"huge with length", hostile(Kind::ContentLength, {}, kHuge, false)},
      {"huge chunked with X-Transition", hostile(Kind::Chunked, {}, kHuge, true)},
  };
  delegate_.refresh = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VirtualClock clock;
    delegate_.events.clear();
    const std::size_t before = server_.adRequestCount();
    server_.enqueueAd(c.reply);
    makeAd();
    ASSERT_TRUE(waitFor([&] { return !delegate_.events.empty() || server_.adRequestCount() > before; }));
    const auto failed = [&] { return delegate_.count("failed") > 0; };
    if (c.reply.trickleInterval.count() > 0) {
      (void)testsupport::advanceWhileTrickling(clock, server_.http(), std::chrono::seconds(29),
                                               failed);
      ASSERT_TRUE(testsupport::runPostedWork());
      EXPECT_TRUE(delegate_.events.empty()) << "ended before its 30 s";
      (void)testsupport::advanceWhileTrickling(clock, server_.http(), std::chrono::seconds(2),
                                               failed);
    } else if (c.reply.holdBeforeHead) {
      clock.advance(std::chrono::seconds(31));
    }
    ASSERT_TRUE(waitFor(failed));
    EXPECT_EQ(delegate_.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(ad().ad(), nullptr);
    ad_.reset();
  }
}

// A refresh that comes while the request before it still trickles fails that one first:
// each request has its one outcome, the replaced one's before the new one's.
TEST_F(MarqueeAdViewTest, ARefreshFailsTheRequestItReplaces) {
  MarqueeAdReply slow = adReply({}, MarqueeAdReply::Kind::Chunked);
  slow.body = std::string(100000, ' ');
  slow.trickleInterval = std::chrono::milliseconds(20);
  slow.headers.emplace_back("X-Transition", "SlideUp");
  server_.enqueueAd(slow);
  server_.enqueueAd(adReply());
  delegate_.refresh = 15;
  platform::VirtualClock clock;
  makeAd();
  ASSERT_TRUE(waitForRequests(1));
  const auto refreshed = [&] { return delegate_.count("refreshed") > 0; };
  (void)testsupport::advanceWhileTrickling(clock, server_.http(), std::chrono::seconds(15),
                                           refreshed);
  ASSERT_TRUE(waitForEvent("succeeded"));
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"refreshed", "failed", "succeeded"}));
  EXPECT_EQ(server_.adRequestCount(), 2u);
}

TEST_F(MarqueeAdViewTest, AnAdFillsTheFrameItsCallerGivesTheView) {
  // An interstitial starts with a zero frame: its caller sizes it.
  server_.enqueueAd(adReply());
  makeAd(kMMFullScreenAdLaunch);
  ASSERT_EQ(ad().frame(), Rect());
  ad().setFrame(Rect(0, 20, 320, 460));
  ASSERT_TRUE(waitForEvent("succeeded"));
  ASSERT_TRUE(waitForAdPage());
  EXPECT_EQ(ad().ad()->webView()->frame(), Rect(0, 0, 320, 460));
  EXPECT_EQ(ad().webView()->frame(), Rect(0, 0, 320, 460));

  // A banner that its caller widens shows its next ad across the new width.
  testsupport::MarqueeAdPage next;
  next.title = "next";
  server_.enqueueAd(adReply());
  server_.enqueueAd(adReply(next));
  makeAd();
  ASSERT_TRUE(waitForEvent("succeeded", 2));
  ad().setFrame(Rect(0, 0, 480, 50));
  ad().refreshAd();
  ASSERT_TRUE(waitForAdPage("next"));
  EXPECT_EQ(ad().ad()->webView()->frame(), Rect(0, 0, 480, 50));
}

TEST_F(MarqueeAdViewTest, RefreshRunsOnTheDelegatesIntervalOnlyWhereSomeoneSeesIt) {
  platform::VirtualClock clock;
  const struct Case {
    std::optional<int> asked;
    int seconds;
  } cases[] = {{5, 15}, {300, 60}, {std::nullopt, 60}, {30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.value_or(-1));
    delegate_.refresh = c.asked;
    delegate_.events.clear();
    const std::size_t before = server_.adRequestCount();
    makeAd();
    ASSERT_TRUE(waitForRequests(before + 1));
    EXPECT_EQ(ad().refreshAdTime(), c.seconds);
    // A refresh tells the delegate before it asks: with what fell due run, no word means
    // no request either.
    testsupport::advanceAndRunDue(clock,
                                  std::chrono::seconds(c.seconds) - std::chrono::milliseconds(1));
    EXPECT_EQ(delegate_.count("refreshed"), 0);
    EXPECT_EQ(server_.adRequestCount(), before + 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitForRequests(before + 2));
    EXPECT_EQ(delegate_.count("refreshed"), 1);
  }

  // Not in a window; after resign-active: nothing is sent (nor the delegate told of a
  // refresh, which comes before a request is sent).
  const std::size_t before = server_.adRequestCount();
  const int refreshed = delegate_.count("refreshed");
  (void)ad_->removeFromSuperview();
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(61));
  EXPECT_EQ(delegate_.count("refreshed"), refreshed);
  EXPECT_EQ(server_.adRequestCount(), before);
  window_.contentView().addSubview(*ad_);
  platform::Application::sharedApplication().resignActive();
  EXPECT_EQ(ad().refreshAdTimer(), nullptr);
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(61));
  EXPECT_EQ(delegate_.count("refreshed"), refreshed);
  EXPECT_EQ(server_.adRequestCount(), before);
  platform::Application::sharedApplication().becomeActive();
  clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(waitForRequests(before + 1));
}

TEST_F(MarqueeAdViewTest, XMMRefreshRestartsTheTimerButKeepsTheInterval) {
  platform::VirtualClock clock;
  delegate_.refresh = 20;
  auto held = std::make_shared<testsupport::Gate>();
  MarqueeAdReply first = adReply();
  server_.enqueueAd(first);
  MarqueeAdReply refreshing = adReply();
  refreshing.headers = {{"X-MM-Refresh", "5"}};
  refreshing.holdBeforeHead = held;
  server_.enqueueAd(refreshing);
  makeAd();
  ASSERT_TRUE(waitForEvent("succeeded"));
  clock.advance(std::chrono::seconds(20));  // second request, held
  ASSERT_TRUE(waitFor([&] { return held->hasWaiter(); }));
  clock.advance(std::chrono::seconds(12));  // 12 s into the next 20
  held->open();
  ASSERT_TRUE(waitForEvent("succeeded", 2));
  EXPECT_EQ(ad().refreshAdTime(), 20);
  // The timer started again when the reply came: 8 s later (the old schedule) nothing.
  const int refreshed = delegate_.count("refreshed");
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(8));
  EXPECT_EQ(delegate_.count("refreshed"), refreshed);
  EXPECT_EQ(server_.adRequestCount(), 2u);
  clock.advance(std::chrono::seconds(12));
  ASSERT_TRUE(waitForRequests(3));
}

TEST_F(MarqueeAdViewTest, ResizeHookSetsTheHeightAndTheRefresh) {
  platform::VirtualClock clock;
  const struct Case {
    std::string answer;  // JavaScript expression; "undefined" for none
    float height;
    bool refresh;
    bool polling;
  } cases[] = {
      {"undefined", 50, true, false},
      {"'0'", 50, true, true},
      {"'120'", 120, false, true},
      {"40", 53, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testsupport::MarqueeAdPage page;
    page.hooks["shouldResizeAdTo"] = c.answer;
    server_.enqueueAd(adReply(page));
    makeAd();
    ASSERT_TRUE(waitForEvent("succeeded"));
    ASSERT_TRUE(waitForAdPage());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitFor([&] {
      return ad().frame().height() == c.height && ad().ad()->isPollingResize() == c.polling;
    })) << ad().frame().height();
    EXPECT_EQ(ad().isRefreshEnabled(), c.refresh);
    EXPECT_EQ(ad().refreshAdTimer() != nullptr, c.refresh);
    EXPECT_EQ(ad().webView()->frame().height(), c.height);
    delegate_.events.clear();
  }
  // Asked every second, "40" keeps the refresh on its schedule: the next ad comes.
  const std::size_t before = server_.adRequestCount();
  for (int i = 0; i < 60; ++i) clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitForRequests(before + 1));
}

// The resize poll asks the page only once it has loaded: a tick while the page is still
// being read (its hook not defined yet) does not end the poll of a page that defines it.
TEST_F(MarqueeAdViewTest, ResizePollWaitsForThePageToLoad) {
  platform::VirtualClock clock;
  auto held = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply script;
  script.headers = {{"Content-Type", "text/javascript"}};
  script.body = "hooks.shouldResizeAdTo = '120';";
  script.holdBeforeHead = held;
  server_.http().route("GET", "/late.js", script);
  testsupport::MarqueeAdPage page;
  page.body += "<script src='" + server_.url("/late.js") + "'></script>";
  server_.enqueueAd(adReply(page));
  makeAd();
  ASSERT_TRUE(waitFor([&] { return ad().ad() && held->hasWaiter(); }));
  EXPECT_FALSE(ad().ad()->htmlHasLoaded());
  clock.advance(std::chrono::seconds(1));  // a tick while the page waits for its script
  // The page answers in order: once this answer is back, a question of the tick's would
  // be too, and its completion runs on the loop's next turns.
  EXPECT_EQ(evaluateInAd("typeof hooks"), "object");
  (void)platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(ad().ad()->isPollingResize());
  held->open();
  ASSERT_TRUE(waitForAdPage());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return ad().frame().height() == 120; })) << ad().frame().height();
  EXPECT_TRUE(ad().ad()->isPollingResize());
}

// A page whose polled hook loops for ever does not hold the app's loop: the poll asks
// without waiting, gives up on the page when it does not answer, and the page is ended as
// stuck.
TEST_F(MarqueeAdViewTest, AHookThatLoopsForEverDoesNotHoldTheAppsLoop) {
  platform::ScopedLogCapture log;
  testsupport::MarqueeAdPage page;
  // The hook loops once told to, when the test has read the page.
  page.body += "<script>var spin = false;"
               " function shouldResizeAdTo() { while (spin) {} return '0'; }</script>";
  server_.enqueueAd(adReply(page));
  makeAd();
  ASSERT_TRUE(waitForEvent("succeeded"));
  ASSERT_TRUE(waitForAdPage());
  testsupport::LoopGapMeter gaps;
  ad().ad()->webView()->evaluateJavaScript("spin = true");
  // Ended at the latest kStuckBound after it stopped answering, however busy the machine.
  ASSERT_TRUE(waitFor([&] { return log.contains("WebView: a page stopped responding"); },
                      platform::webview::kStuckBound + testsupport::kWaitTimeout));
  EXPECT_FALSE(ad().ad() && ad().ad()->isPollingResize());
  EXPECT_GT(gaps.ticks(), 0);
  // The evaluation limit, and what the loop does around one wait, on a loaded machine.
  EXPECT_LT(gaps.longest(), platform::kJavaScriptTimeout + std::chrono::milliseconds(250));
}

TEST_F(MarqueeAdViewTest, AccelerationReachesOnlyAPageThatAsksForIt) {
  for (bool asks : {false, true}) {
    SCOPED_TRACE(asks);
    testsupport::MarqueeAdPage page;
    if (asks) page.hooks["shouldAccelerate"] = "true";
    server_.enqueueAd(adReply(page));
    makeAd();
    ASSERT_TRUE(waitForEvent("succeeded"));
    ASSERT_TRUE(waitForAdPage());
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    EXPECT_EQ(accelerometer.delegate(), ad().ad());
    EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 1.0 / 60);
    accelerometer.deliver({1, 0, -1, 0});
    accelerometer.deliver({1, 0.5, -1, 0});
    EXPECT_EQ(evaluateInAd("accel.join(';')"),
              asks ? "0.1,0,-0.1;0.19,0.05,-0.19" : "");
    delegate_.events.clear();
  }
  // The accelerometer is let go with the ad.
  ad_.reset();
  EXPECT_EQ(platform::Accelerometer::sharedAccelerometer().delegate(), nullptr);
}

TEST_F(MarqueeAdViewTest, ConversionIsReportedOnceAndRetriedUntilRecorded) {
  MMGenericAdView& view = makeAd();
  const std::string key = "Marquee Test_MMIRegister";
  auto ping = [&](const std::string& goal) {
    const std::size_t before = server_.conversionRequests().size();
    view.startConversionTrackerWithGoalId(goal);
    const bool sent = view.isConversionPending();
    EXPECT_TRUE(waitFor([&] { return !view.isConversionPending(); }));
    return sent ? server_.conversionRequests().size() - before : 0;
  };
  {
    platform::ScopedSetting unset{kConversionURLSetting, platform::Value()};
    EXPECT_EQ(ping("g"), 0u);
  }
  const struct Case {
    int status;
    std::string body;
  } failures[] = {{200, ""}, {500, "<title>error</title>"}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.status);
    server_.setConversionReply(c.status, c.body);
    EXPECT_EQ(ping("g"), 1u);
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(key));
  }
  server_.setConversionReply(200, "OK");
  platform::ScopedLogCapture log;
  EXPECT_EQ(ping("goal 1&auid=forged"), 1u);
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(key));
  const auto query = server_.conversionRequests().back();
  EXPECT_EQ(query.keys(), (std::vector<std::string>{"goalid", "auid"}));
  EXPECT_EQ(query["goalid"], "goal 1&auid=forged");
  EXPECT_EQ(query["auid"], kTestDeviceID);
  EXPECT_TRUE(log.contains("auid=<redacted>"));
  EXPECT_FALSE(log.contains(std::string(kTestDeviceID)));
  // Recorded: nothing more is sent.
  EXPECT_EQ(ping("goal 2"), 0u);
  EXPECT_EQ(server_.conversionRequests().size(), 3u);
}

TEST_F(MarqueeAdViewTest, DeviceValuesNameTheDevice) {
  platform::ScopedSetting name{"device_name", platform::Value("Pocket")};
  const platform::Dictionary values = MMGenericAdView::UIDeviceValues();
  const std::map<std::string, std::string> expected = {
      {"device_id", std::string(kTestDeviceID)}, {"device_name", "Pocket"},
      {"device_type", "iPhone OS"},             {"device_version", "4.1"},
      {"device_localized_model", "iPhone"},     {"device_model", "iPhone1,2"},
      {"device_model_number", ""}};
  EXPECT_EQ(values.size(), expected.size());
  for (const auto& [key, value] : expected) {
    auto it = values.find(key);
    ASSERT_NE(it, values.end()) << key;
    EXPECT_EQ(it->second.stringValue(), value) << key;
  }
}

TEST(MarqueeLinksTest, LinksGoInsideToTheSystemOrNowhere) {
  platform::ScopedSetting maps{platform::kMapsWebHostSetting, platform::Value("maps.example")};
  platform::ScopedSetting store{platform::kAppStoreHostSetting, platform::Value("store.example")};
  const struct Case {
    std::string url;
    LinkRoute route;
    std::string opened;
  } cases[] = {
      {"http://maps.example/?q=http://x", LinkRoute::Leave, "maps://maps.example/?q=http://x"},
      {"https://maps.example/m", LinkRoute::Leave, "maps://maps.example/m"},
      {"http://store.example/app", LinkRoute::Leave, "http://store.example/app"},
      {"itms://store.example/app", LinkRoute::Leave, "itms://store.example/app"},
      {"itms-apps://x/app", LinkRoute::Leave, "itms-apps://x/app"},
      {"http://127.0.0.1/handleClick.php5?x=1", LinkRoute::Inside, "http://127.0.0.1/handleClick.php5?x=1"},
      {"about:blank", LinkRoute::Inside, "about:blank"},
      {"file:///etc/passwd", LinkRoute::Drop, "file:///etc/passwd"},
      {"javascript:alert(1)", LinkRoute::Drop, "javascript:alert(1)"},
      {"maps://maps.example/", LinkRoute::Drop, "maps://maps.example/"},
  };
  for (const Case& c : cases) {
    const LinkDecision d = routeLink(c.url);
    EXPECT_EQ(d.route, c.route) << c.url;
    EXPECT_EQ(d.url, c.opened) << c.url;
  }
  // Without a maps host there is no maps rule; the store hosts may be a list.
  platform::ScopedSetting noMaps{platform::kMapsWebHostSetting, platform::Value("")};
  platform::ScopedSetting hosts{kStoreHostsSetting, platform::Value("a.example, b.example")};
  EXPECT_EQ(routeLink("http://maps.example/").route, LinkRoute::Inside);
  EXPECT_EQ(routeLink("http://b.example/x").route, LinkRoute::Leave);
  EXPECT_EQ(routeLink("http://store.example/x").route, LinkRoute::Inside);
  EXPECT_EQ(redactedDeviceID("http://h/p?auid=ABC&x=1#f"), "http://h/p?auid=<redacted>&x=1#f");
  platform::ScopedSetting server{kAdServerURLSetting, platform::Value("http://h:1//")};
  EXPECT_EQ(adServerURL(), "http://h:1");
  EXPECT_EQ(redactedDeviceID("http://h/p?sdkapid=1&auid=ABC"), "http://h/p?sdkapid=1&auid=<redacted>");
}

TEST(MMAdTest, ColoursAndTransitionsFromThePagesAnswers) {
  using platform::Color;
  const struct {
    std::string answer;
    Color color;
  } colours[] = {
      {"#ff0000", Color::redColor()},   {"  00ff00 ", Color::greenColor()},
      {"1,0,0", Color::redColor()},     {"0,0,1,0.5", Color::fromRGBA(0, 0, 1, 0.5f)},
      {"red", Color::blackColor()},     {"#ff00", Color::blackColor()},
      {"#gg0000", Color::blackColor()}, {"", Color::blackColor()},
      {"1,0", Color::blackColor()},
  };
  for (const auto& c : colours) EXPECT_EQ(MMAd::colorFromAnswer(c.answer), c.color) << c.answer;
  using T = platform::ViewAnimationTransition;
  const struct {
    std::string name;
    T transition;
  } transitions[] = {{"CurlUp", T::CurlUp},       {"CurlDown", T::CurlDown},
                     {"FlipRight", T::FlipFromRight}, {"FlipLeft", T::FlipFromLeft},
                     {"SlideUp", T::None},        {"SlideLeft", T::None},
                     {"Spin", T::CurlDown},       {"", T::CurlDown}};
  for (const auto& t : transitions) {
    EXPECT_EQ(MMAd::transitionFromHeader(t.name), t.transition) << t.name;
  }
}

TEST_F(MarqueeAdViewTest, HooksAnswerThePageOrTheirDefaults) {
  testsupport::MarqueeAdPage page;
  page.hooks = {{"transitionDuration", "'0.5'"},     {"titleBarColor", "'#0000ff'"},
                {"modalBorderColor", "'1,0,0'"},     {"alphaForModalBorder", "3"},
                {"overlayTransition", "'FlipLeft'"}, {"overlayTitle", "'Deal'"},
                {"modalLocation", "'20,30'"},        {"modalSize", "'200,100'"},
                {"shouldOpen", "undefined"}};
  server_.enqueueAd(adReply());
  server_.enqueueAd(adReply(page));
  makeAd();
  ASSERT_TRUE(waitForAdPage());
  MMAd& first = *ad().ad();
  EXPECT_EQ(first.transitionDuration(), 2.0);
  EXPECT_EQ(first.titlebarColor(), platform::Color::blackColor());
  EXPECT_EQ(first.alphaForModalBorder(), 1.0);
  EXPECT_EQ(first.overlayTitle(), "Advertisement");
  EXPECT_TRUE(first.showTitlebar());
  EXPECT_FALSE(first.shouldShowModal());
  EXPECT_EQ(first.modalLocation(), platform::Point());
  EXPECT_EQ(first.modalSize(), platform::Size());
  EXPECT_EQ(first.openURL(), std::nullopt);
  EXPECT_TRUE(first.ad().starts_with(std::string(kAdPageStyle)));

  platform::View::clearAnimations();
  ad().refreshAd();
  ASSERT_TRUE(waitForEvent("succeeded", 2));
  MMAd& next = *ad().ad();
  EXPECT_EQ(next.transitionDuration(), 0.5);
  EXPECT_EQ(next.titlebarColor(), platform::Color::blueColor());
  EXPECT_EQ(next.modalBorderColor(), platform::Color::redColor());
  EXPECT_EQ(next.alphaForModalBorder(), 3.0);
  EXPECT_EQ(next.overlayTitle(), "Deal");
  EXPECT_EQ(ad().transition(), "FlipLeft");
  EXPECT_EQ(next.modalLocation(), (platform::Point{20, 30}));
  EXPECT_EQ(next.modalSize(), (platform::Size{200, 100}));
  // A true answer is kept for the life of the ad.
  evaluateInAd("hooks.shouldShowModal = true");
  EXPECT_TRUE(next.shouldShowModal());
  evaluateInAd("hooks.shouldShowModal = false");
  EXPECT_TRUE(next.shouldShowModal());
  evaluateInAd("hooks.shouldOpen = 'http://127.0.0.1/a b'");
  EXPECT_EQ(next.openURL(), "http://127.0.0.1/a%20b");
}

}  // namespace
}  // namespace ads::marquee
