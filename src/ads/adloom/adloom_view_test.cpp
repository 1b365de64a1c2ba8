/*
 * Drives AdLoomView end to end against a local test HTTP server and a virtual clock. Each test
 * routes replies for the ad source, images and click endpoints, builds a banner, moves the clock
 * and checks what the delegate heard, which subviews are shown, what was drawn and which requests
 * reached the server. AdLoomViewTest keeps a mutex-guarded count of ad requests, because the
 * server's route handler and the test both touch it, and adds helpers that step past each ad's
 * short wait. AdLoomBannerTouchTest puts the banner in a window and sends touch events through it
 * to exercise clicks, the pulse and spinner, and the pages and alerts a click reply opens.
 */
#include "ads/adloom/adloom_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "codec/json_deserializer.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/property_list.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/view_dump.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A text ad (icon and action icon from the peer) and an image banner; `extra` goes into
// the reply object ("refreshInterval").
std::string textAdReply(const AdLoomPeer& peer, const std::string& text,
                        const std::string& extra = {}, const std::string& action = "url") {
  // The reply is built by plain concatenation with no escaping, so `text` and `extra` must already
  // be valid JSON fragments; `extra` brings its own leading comma, e.g. `,"refreshInterval":30`,
  // and lands just before the closing brace. The icon path is relative and is answered by the
  // /img/icon.png route SetUp adds, while the click URL is absolute on the peer; `action` goes
  // under key "6".
  return R"({"204":"/img/icon.png","text":")" + text + R"(","6":")" + action +
         R"(","jsonp_url":")" + peer.url("/click/abc123") + "\"" + extra + "}";
}

// An image ad: the banner URL is absolute and is answered with a 320 x 48 PNG by the route SetUp
// adds, with the same action and click URL a text ad gets.
std::string imageBannerReply(const AdLoomPeer& peer, const std::string& extra = {}) {
  return R"({"banner":")" + peer.url("/img/banner.png") + R"(","6":"url","jsonp_url":")" +
         peer.url("/click/abc123") + "\"" + extra + "}";
}

// peer_, delegate_, openedSince and the settle helpers used below are not declared here; they come
// from AdLoomClickTest, whose TearDown this fixture calls after dropping its own view.
class AdLoomViewTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    // Request statistics and the animation record are static, so both are cleared before each
    // test, and the statistics again in TearDown, so nothing carries from one test into the next.
    AdLoomAd::resetRequestStatsForTesting();
    platform::View::clearAnimations();
    // Click pages are presented on presenter_, which is what the delegate answers when asked for a
    // view controller; the page tests read it back through modalViewController().
    delegate_.viewControllerAnswer = &presenter_;
    // The browser icons are cached, as after an earlier run: a request goes straight to the
    // ad server.
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    // These sizes are the ones the drawing tests expect: a 38 x 38 icon drawn at its own size and
    // a 320 x 48 banner drawn over the whole view.
    peer_.server.route("GET", "/img/icon.png", reply(200, png(38, 38)));
    peer_.server.route("GET", "/img/banner.png", reply(200, png(320, 48)));
    // Each action icon is 24 x 24, the size the click-animation view later has at the banner's
    // right edge.
    for (const char* action : {"url", "app", "itunes", "call"})
      peer_.server.route("GET", std::string("/static/iphone/img/") + action + ".png",
                         reply(200, png(24, 24, 0xff0000ff)));
  }

  void TearDown() override {
    // The view goes first, while the base fixture's server and helpers still exist, so its
    // destructor's cancelling of refreshes runs against a live fixture.
    view_.reset();
    AdLoomClickTest::TearDown();
    AdLoomAd::resetRequestStatsForTesting();
  }

  // The ad server answers the ad requests with `replies` in turn (the last one again once
  // they run out); a reply of status 500 fails.
  void serveAds(std::vector<testsupport::HttpTestReply> replies) {
    // `replies` is captured by value, so the handler keeps its own copy after the call.
    // adRequests_ is never reset when a test routes again, which is why the looping tests take a
    // count before each case and compare against it.
    peer_.server.route("GET", "/ad_source.php",
                       [this, replies](const testsupport::HttpTestRequest&) {
                         std::lock_guard lock(mutex_);
                         // Clamping to the last reply repeats it forever: with {A, B}, requests 1,
                         // 2 and 3 get A, B and B. In a loop's second case adRequests_ is already
                         // 1, so min(1, 0) still picks the single new reply. The vector needs at
                         // least one reply, since size() - 1 would otherwise wrap.
                         const std::size_t index = std::min(adRequests_, replies.size() - 1);
                         ++adRequests_;
                         return replies[index];
                       });
  }

  std::size_t adRequests() {
    // Locked because the server's handler increments the count while the test reads it.
    std::lock_guard lock(mutex_);
    return adRequests_;
  }

  // Moves the virtual clock on (each ad waits 0.01 s before asking the server).
  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  // Runs the loop until the delegate has heard `count` notices, stepping the clock past
  // each ad's short wait.
  bool waitForNotices(std::size_t count) {
    // The 10 ms step lets the request leave its 0.01 s wait; waitFor then polls until the server's
    // reply has been handled, and callers assert on the result.
    advance(10ms);
    return testsupport::waitFor([&] { return delegate_.heard.size() >= count; });
  }

  // The banner, its first ad requested and answered.
  void showBanner() {
    view_ = AdLoomView::requestAdWithDelegate(&delegate_);
    ASSERT_TRUE(view_);
    // The frame is set before waiting so the ad that loads is laid out in a 320 x 48 view; a
    // failed first request also counts as the one notice awaited.
    view_->setFrame({0, 0, 320, 48});
    ASSERT_TRUE(waitForNotices(1));
  }

  // Dereferences without a check, so it only holds while view_ is a view made by requestAdOfSize,
  // whose controller is always set.
  AdLoomController& controller() { return *view_->controller(); }
  // The ad on screen carries tag 1; during a flip the outgoing ad keeps tag 0, so this finds only
  // the incoming one.
  platform::View* shownAd() { return controller().adSubviewWithTag(1); }
  // Null when nothing is shown, or when the tagged view is some other type.
  AdLoomOldSchoolSingleAdView* shownBanner() {
    return dynamic_cast<AdLoomOldSchoolSingleAdView*>(shownAd());
  }

  // advance() and the stepping helpers move this clock; refresh schedules, flip lengths and touch
  // timestamps are all measured against it.
  platform::VirtualClock clock_;
  platform::ViewController presenter_;
  std::unique_ptr<AdLoomView> view_;
  std::mutex mutex_;
  std::size_t adRequests_ = 0;  // guarded by mutex_
};

TEST_F(AdLoomViewTest, RequestAdWithDelegateMakesABannerViewAndAsksAtOnce) {
  serveAds({reply(200, textAdReply(peer_, "Hello there"))});
  view_ = AdLoomView::requestAdWithDelegate(&delegate_);
  ASSERT_TRUE(view_);
  EXPECT_EQ(view_->className(), "AdLoomViewInternal");
  EXPECT_EQ(view_->frame(), platform::Rect(0, 0, 320, 48));
  EXPECT_EQ(view_->backgroundColor(), platform::Color::clearColor());
  EXPECT_EQ(view_->autoresizingMask() &
                (platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight),
            0u);
  ASSERT_TRUE(view_->controller());
  EXPECT_EQ(controller().format(), AdLoomAd::kFormatBanner);
  EXPECT_EQ(controller().view(), view_.get());
  ASSERT_TRUE(controller().currentlyDisplayedAd()) << "the first request runs at once";
  EXPECT_EQ(controller().currentlyDisplayedAd()->size(), platform::Size(320, 48));
  EXPECT_EQ(AdLoomView::version(), "20100614");
  EXPECT_TRUE(delegate_.heard.empty()) << "nothing is told before the caller has the view";

  // The slot frames it at 320 x 50.
  view_->setFrame({0, 0, 320, 50});
  // A 320 x 50 frame set before the answer shows that the ad fills the view's bounds rather than
  // its own 320 x 48 size.
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  ASSERT_EQ(view_->subviews().size(), 1u);
  ASSERT_TRUE(shownBanner());
  EXPECT_EQ(shownBanner()->tag(), 1);
  EXPECT_EQ(shownBanner()->ad(), controller().currentlyDisplayedAd());
  EXPECT_EQ(shownBanner()->frame(), platform::Rect(0, 0, 320, 50)) << "the view's bounds";
  EXPECT_NE(platform::dumpViewTree(*view_).find("AdLoomOldSchoolSingleAdView"), std::string::npos);
  EXPECT_NE(platform::dumpViewTree(*view_).find("\"Hello there\""), std::string::npos)
      << platform::dumpViewTree(*view_);

  // The request carried the app's publisher id.
  const auto requests = peer_.server.requests();
  // The peer keeps every request it served; the first one to the ad source must carry the
  // publisher id the fixture's delegate supplies.
  const auto adRequest = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.path == "/ad_source.php"; });
  ASSERT_NE(adRequest, requests.end());
  bool sawPublisher = false;
  // formFields splits the query into key/value pairs, so only an exact `s` key with the exact
  // value counts, not the string appearing elsewhere in the query.
  for (const auto& [key, value] : formFields(adRequest->query))
    sawPublisher |= key == "s" && value == "pub-1234";
  EXPECT_TRUE(sawPublisher) << adRequest->query;
}

TEST_F(AdLoomViewTest, OtherSizesAskForFormatTwo) {
  serveAds({reply(500)});
  // A failing reply is enough here: the frame and format are fixed when the view is made, before
  // any answer; the final wait only lets the failure notice arrive before teardown.
  view_ = AdLoomView::requestAdOfSize({300, 250}, &delegate_);
  EXPECT_EQ(view_->frame(), platform::Rect(0, 0, 300, 250));
  EXPECT_EQ(controller().format(), AdLoomAd::kFormatOther);
  // The ad made for the first request already carries format 2 before the server has replied.
  EXPECT_EQ(controller().currentlyDisplayedAd()->format(), AdLoomAd::kFormatOther);
  ASSERT_TRUE(waitForNotices(1));
}

TEST_F(AdLoomViewTest, AFailedFirstRequestShowsNothingAndNeverRefreshes) {
  const struct {
    const char* name;
    testsupport::HttpTestReply reply;
  } cases[] = {{"server error", reply(500)}, {"empty body", reply(200, "")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.heard.clear();
    serveAds({c.reply});
    showBanner();
    EXPECT_EQ(delegate_.heard, Strings{"didFailToReceiveAd"});
    EXPECT_TRUE(view_->subviews().empty());
    EXPECT_FALSE(controller().currentlyDisplayedAd());
    // A failure leaves the interval at 0 and the server-schedule flag set, so the requestFreshAd
    // below is turned away by the check in AdLoomView::requestFreshAd before it reaches the
    // controller.
    EXPECT_EQ(controller().refreshInterval(), 0);
    EXPECT_TRUE(controller().hasServerSuppliedRefreshRate());

    const std::size_t before = adRequests();
    view_->requestFreshAd();
    EXPECT_FALSE(controller().loadingAd()) << "no ad on screen: nothing to refresh";
    // Ten virtual minutes with downloads settled show that no refresh timer was left behind by the
    // failure.
    advance(600s);
    settleBackgroundDownloads();
    EXPECT_EQ(adRequests(), before);
    EXPECT_EQ(delegate_.heard, Strings{"didFailToReceiveAd"});
    // Each case drops its view and settles downloads so the next case's serveAds starts with no
    // request in flight.
    view_.reset();
    settleBackgroundDownloads();
  }
}

TEST_F(AdLoomViewTest, AServersTinyRefreshIntervalIsRaisedToFiveSeconds) {
  // The server asks for 0.05 s, which becomes kMinimumRefreshInterval; 4.9 s with one request and
  // then 0.1 s more with a load pin the refresh to five seconds after the first ad.
  serveAds({reply(200, textAdReply(peer_, "Quick", R"(,"refreshInterval":0.05)"))});
  showBanner();
  EXPECT_EQ(controller().refreshInterval(), AdLoomController::kMinimumRefreshInterval);
  testsupport::advanceInSteps(clock_, 4900ms);
  EXPECT_EQ(adRequests(), 1u) << "no request before five seconds";
  advance(100ms);
  EXPECT_TRUE(controller().loadingAd());
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(adRequests(), 2u);
}

// An ad server that answers one byte a second (or not at all) never trips the idle
// time-out: the request still fails within its 15 s, and the banner hears of it.
TEST_F(AdLoomViewTest, ATricklingOrSilentAdServerFailsTheRequestWithinFifteenSeconds) {
  using Framing = testsupport::HttpTestReply::Framing;
  // The 100000-byte bodies stay far from done within the 16 s the test allows, even at one byte
  // per 20 ms step (about 2000 s), so only a deadline on the whole request can end them; the
  // silent reply never sends anything at all.
  const std::pair<const char*, testsupport::HttpTestReply> cases[] = {
      {"trickle chunked", testsupport::HttpTestReply::trickle(std::string(100000, ' '),
                                                              Framing::Chunked, 20ms)},
      {"trickle with length", testsupport::HttpTestReply::trickle(std::string(100000, ' '),
                                                                  Framing::ContentLength, 20ms)},
      {"silent", testsupport::HttpTestReply::silent()},
  };
  for (const auto& [name, hostile] : cases) {
    SCOPED_TRACE(name);
    delegate_.heard.clear();
    // Taken before routing because adRequests_ carries over from earlier cases.
    const std::size_t before = adRequests();
    serveAds({hostile});
    view_ = AdLoomView::requestAdWithDelegate(&delegate_);
    view_->setFrame({0, 0, 320, 48});
    advance(10ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return adRequests() > before; }));
    const auto heard = [&] { return !delegate_.heard.empty(); };
    // A trickling reply needs the server kept sending while the clock moves, hence
    // advanceWhileTrickling; its result is dropped since the wait below checks the same thing. For
    // the silent reply a single 16 s jump passes the 15 s limit.
    if (hostile.trickleInterval.count() > 0) {
      (void)testsupport::advanceWhileTrickling(clock_, peer_.server, 16s, heard);
    } else {
      advance(16s);
    }
    ASSERT_TRUE(testsupport::waitFor(heard));
    EXPECT_EQ(delegate_.heard, Strings{"didFailToReceiveAd"});
    view_.reset();
    settleBackgroundDownloads();
  }
}

TEST_F(AdLoomViewTest, TheServersIntervalSchedulesRefreshesThatFlipTheNewAdIn) {
  serveAds({reply(200, textAdReply(peer_, "First", R"(,"refreshInterval":30)")),
            reply(200, textAdReply(peer_, "Second", R"(,"refreshInterval":30)"))});
  showBanner();
  platform::View* first = shownAd();
  ASSERT_TRUE(first);
  EXPECT_EQ(controller().refreshInterval(), 30);
  EXPECT_FALSE(controller().lastRequestForFreshAd());

  // Nothing before the interval; at it, a request the 12-second spacing does not stop.
  view_->requestFreshAd();
  EXPECT_FALSE(controller().loadingAd()) << "the server's schedule rules";
  // 29 s and then 1 s: no request at 29 s, a load at exactly 30 s after the first ad.
  advance(29s);
  EXPECT_EQ(adRequests(), 1u);
  // Cleared just before the refresh so animations() below holds only the flip that brings the new
  // ad in.
  platform::View::clearAnimations();
  advance(1s);
  ASSERT_TRUE(controller().loadingAd());
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard, (Strings{"didReceiveAd", "didReceiveRefreshedAd"}));
  EXPECT_EQ(adRequests(), 2u);
  EXPECT_FALSE(controller().loadingAd());

  // The flip: both views until it ends, neither taking touches; the old one keeps tag 0.
  ASSERT_EQ(platform::View::animations().size(), 1u);
  const platform::AnimationRecord& flip = platform::View::animations().front();
  EXPECT_EQ(flip.name, "newAdLoomAd");
  EXPECT_DOUBLE_EQ(flip.duration, 0.7);
  EXPECT_EQ(flip.transition, platform::ViewAnimationTransition::FlipFromRight);
  EXPECT_EQ(flip.transitionView, view_.get());
  EXPECT_TRUE(flip.transitionCache);
  ASSERT_EQ(view_->subviews().size(), 2u);
  EXPECT_EQ(view_->subviews()[0], first);
  EXPECT_EQ(first->tag(), 0);
  ASSERT_TRUE(shownBanner());
  EXPECT_NE(shownAd(), first);
  EXPECT_EQ(shownBanner()->dumpText(), "Second");
  EXPECT_EQ(shownBanner()->ad(), controller().currentlyDisplayedAd());
  EXPECT_FALSE(first->isUserInteractionEnabled());
  EXPECT_FALSE(shownAd()->isUserInteractionEnabled());
  // The flip lasts 0.7 s: at 690 ms both subviews remain, at 700 ms the old one is removed and the
  // new one takes touches again.
  advance(690ms);
  EXPECT_EQ(view_->subviews().size(), 2u);
  advance(10ms);
  ASSERT_EQ(view_->subviews().size(), 1u);
  EXPECT_TRUE(shownAd()->isUserInteractionEnabled());

  // The new ad's interval runs from its load.
  advance(29s);
  EXPECT_FALSE(controller().loadingAd());
  advance(1s);
  EXPECT_TRUE(controller().loadingAd());
}

TEST_F(AdLoomViewTest, WithoutAnIntervalOnlyRequestsTwelveSecondsApartAreTaken) {
  serveAds({reply(200, textAdReply(peer_, "First")), reply(200, textAdReply(peer_, "Second")),
            reply(200, textAdReply(peer_, "Third"))});
  showBanner();
  // -1 is the interval when the reply carried none; then no refresh is scheduled and the
  // server-schedule flag is off, so requestFreshAd reaches the controller.
  EXPECT_EQ(controller().refreshInterval(), -1);
  advance(600s);
  EXPECT_FALSE(controller().loadingAd()) << "nothing is scheduled";

  view_->requestFreshAd();
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard.back(), "didReceiveRefreshedAd");
  EXPECT_EQ(shownBanner()->dumpText(), "Second");

  // Capture starts here so the lines hold only what the next requests log.
  platform::ScopedLogCapture log;
  // 5 s after the second ad the request is refused; 7 s more makes 12 s, exactly the spacing, and
  // is taken.
  advance(5s);
  view_->requestFreshAd();
  EXPECT_EQ(
      log.lines(),
      Strings{"<AdLoom> Ad requests must be 12.000000 seconds apart.  Ignoring this request."});
  EXPECT_FALSE(controller().loadingAd());
  advance(7s);
  view_->requestFreshAd();
  EXPECT_TRUE(controller().loadingAd());
  ASSERT_TRUE(waitForNotices(3));
  EXPECT_EQ(adRequests(), 3u);
  // Still one line: the accepted request logs nothing.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AdLoomViewTest, AFailedRefreshKeepsTheAdOnScreen) {
  serveAds({reply(200, textAdReply(peer_, "Kept", R"(,"refreshInterval":30)")), reply(500)});
  showBanner();
  platform::View* first = shownAd();
  // 30 s triggers the scheduled refresh, which gets the 500 reply and fails.
  advance(30s);
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard, (Strings{"didReceiveAd", "didFailToReceiveRefreshedAd"}));
  EXPECT_FALSE(controller().loadingAd());
  ASSERT_EQ(view_->subviews().size(), 1u);
  EXPECT_EQ(shownAd(), first);
  EXPECT_EQ(shownBanner()->dumpText(), "Kept");
  // The ad on screen still sets the schedule.
  advance(30s);
  EXPECT_TRUE(controller().loadingAd());
}

TEST_F(AdLoomViewTest, AnImageBannerStaysWhateverTheSchedule) {
  serveAds({reply(200, imageBannerReply(peer_, R"(,"refreshInterval":30)")),
            reply(200, textAdReply(peer_, "Never"))});
  showBanner();
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  EXPECT_EQ(shownBanner()->dumpText(), "banner.png");
  advance(95s);
  EXPECT_FALSE(controller().loadingAd());
  settleBackgroundDownloads();
  EXPECT_EQ(adRequests(), 1u);
}

TEST_F(AdLoomViewTest, RefreshesStopWhileTheAppIsInactive) {
  serveAds({reply(200, textAdReply(peer_, "First", R"(,"refreshInterval":30)")),
            reply(200, textAdReply(peer_, "Second", R"(,"refreshInterval":30)"))});
  showBanner();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Posted through the default centre, which the controller listens on; while inactive both the
  // scheduled refresh and a manual request find acceptingRequests false.
  center.postNotification(platform::kApplicationWillResignActiveNotification);
  EXPECT_FALSE(controller().acceptingRequests());
  advance(60s);
  EXPECT_FALSE(controller().loadingAd());
  view_->requestFreshAd();
  EXPECT_FALSE(controller().loadingAd());

  center.postNotification(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(controller().acceptingRequests());
  // On becoming active the 30 s interval starts over: nothing at 29 s, a request at 30 s, although
  // 60 s had already passed since the ad loaded.
  advance(29s);
  EXPECT_FALSE(controller().loadingAd());
  advance(1s);
  EXPECT_TRUE(controller().loadingAd());
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard.back(), "didReceiveRefreshedAd");
}

TEST_F(AdLoomViewTest, AViewSmallerThanItsAdHidesIt) {
  serveAds({reply(200, textAdReply(peer_, "Sized"))});
  showBanner();
  ASSERT_TRUE(shownAd());
  EXPECT_EQ(shownAd()->frame(), platform::Rect(0, 0, 320, 48));

  platform::ScopedLogCapture log;
  view_->setFrame({0, 0, 320, 50});
  view_->layoutIfNeeded();
  EXPECT_FALSE(shownAd()->isHidden());
  // (50 - 48) / 2 = 1 puts the 48-high ad at y 1 in the 50-high view.
  EXPECT_EQ(shownAd()->frame(), platform::Rect(0, 1.0f, 320, 48)) << "centred, not rounded";

  // 300 is narrower than 320, so the controller hides the ad and logs once, checking the frame
  // before the view takes it.
  view_->setFrame({0, 0, 300, 48});
  EXPECT_TRUE(shownAd()->isHidden());
  EXPECT_EQ(log.lines(), Strings{"<AdLoom> Ad must be at least 320x50 (it is 300x48 pixels)."});

  // setBounds goes through the same check; back at 320 x 50 the ad shows again and nothing more is
  // logged.
  view_->setBounds({0, 0, 320, 50});
  EXPECT_FALSE(shownAd()->isHidden());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AdLoomViewTest, ADelegateWithOnlyTheOldPublisherIdStillGetsAds) {
  // With no publisherId answer the client falls back to the delegate's old id, logs the
  // deprecation and sends that id as `s`.
  delegate_.publisherIdAnswer.reset();
  delegate_.oldPublisherIdAnswer = "pub-old";
  serveAds({reply(200, textAdReply(peer_, "Old friend"))});
  platform::ScopedLogCapture log;
  showBanner();
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  EXPECT_TRUE(
      log.contains("<AdLoom> -publisherId has been deprecated and can be deleted from your code.  "
                   "-publisherIdForAd:(AdLoomView *)adView is used instead."));
  const auto requests = peer_.server.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
    return r.path == "/ad_source.php" && r.query.find("s=pub-old") != std::string::npos;
  }));
}

// A delegate that lets the view go inside a notice, as a slot torn down then would.
class DroppingDelegate : public AdLoomTestDelegate {
 public:
  std::function<void()> onNotice;
  // The base class records the notice before onNotice runs, so heard is complete even when the
  // callback destroys the view.
  void didReceiveAd(AdLoomView* view) override {
    AdLoomTestDelegate::didReceiveAd(view);
    if (onNotice) onNotice();
  }
  void didFailToReceiveAd(AdLoomView* view) override {
    AdLoomTestDelegate::didFailToReceiveAd(view);
    if (onNotice) onNotice();
  }
  void didReceiveRefreshedAd(AdLoomView* view) override {
    AdLoomTestDelegate::didReceiveRefreshedAd(view);
    if (onNotice) onNotice();
  }
};

TEST_F(AdLoomViewTest, TheDelegateMayDropTheViewInsideANotice) {
  const struct {
    const char* name;
    std::vector<testsupport::HttpTestReply> replies;
    std::size_t noticesBeforeDrop;
  } cases[] = {
      {"first ad", {reply(200, textAdReply(peer_, "Gone"))}, 0},
      {"first failure", {reply(500)}, 0},
      {"refresh", {reply(200, textAdReply(peer_, "One", R"(,"refreshInterval":30)"))}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DroppingDelegate delegate;
    delegate.viewControllerAnswer = &presenter_;
    serveAds(c.replies);
    view_ = AdLoomView::requestAdWithDelegate(&delegate);
    // The first two cases arm the drop before any notice. The refresh case arms it only after the
    // first ad; serveAds repeats its only reply, so the refresh at 30 s loads another ad and the
    // view goes inside didReceiveRefreshedAd.
    if (c.noticesBeforeDrop == 0) delegate.onNotice = [this] { view_.reset(); };
    advance(10ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.heard.empty(); }));
    if (c.noticesBeforeDrop > 0) {
      delegate.onNotice = [this] { view_.reset(); };
      advance(30s);
      // The extra 10 ms passes the refreshed ad's short wait before the server is asked.
      advance(10ms);
      ASSERT_TRUE(testsupport::waitFor([&] { return delegate.heard.size() == 2; }));
    }
    // The callback must have dropped the view; another 600 s with downloads settled runs any
    // timers and replies that were still pending when it went.
    EXPECT_FALSE(view_);
    advance(600s);
    settleBackgroundDownloads();
  }
}

TEST_F(AdLoomViewTest, AClearedDelegateHearsNothingMore) {
  serveAds({reply(200, textAdReply(peer_, "One", R"(,"refreshInterval":30)"))});
  showBanner();
  // With the delegate cleared the controller has no answers at all, including the view controller
  // pages are presented from.
  view_->setDelegate(nullptr);
  EXPECT_EQ(view_->delegate(), nullptr);
  // Without the app's answers the refresh fails (no screen to present pages from); the
  // ad stays and no one is told.
  platform::ScopedLogCapture log;
  advance(30s);
  ASSERT_TRUE(controller().loadingAd());
  advance(10ms);
  EXPECT_FALSE(controller().loadingAd());
  EXPECT_TRUE(log.contains("Must implement required method -currentViewControllerForAd:"));
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  EXPECT_EQ(shownBanner()->dumpText(), "One");

  // Letting the view go while a request is in flight stops the schedule.
  view_->setDelegate(&delegate_);
  advance(30s);
  ASSERT_TRUE(controller().loadingAd());
  // The view goes while the refresh is loading, and its destructor cancels refreshes before the
  // controller goes.
  view_.reset();
  advance(600s);
  settleBackgroundDownloads();
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  // Bounded rather than exact, since the request in flight when the view went may or may not have
  // reached the server; a further scheduled round would push the count higher.
  EXPECT_LE(adRequests(), 2u);
}

// ---- Drawing

// The commands of `kind` in a drawing.
std::vector<platform::DrawCommand> commandsOf(const platform::GraphicsContext& drawing,
                                              platform::DrawCommand::Kind kind) {
  // Order is kept, so index 0 is the first command of that kind drawn.
  std::vector<platform::DrawCommand> found;
  for (const auto& command : drawing.commands())
    if (command.kind == kind) found.push_back(command);
  return found;
}

TEST_F(AdLoomViewTest, ATextAdIsDrawnOverTheShineWithItsIconTextAndFooter) {
  const std::string threeLines =
      "A much longer advertising text that surely needs three lines in the banner space";
  // 233 is the text width computed below: 320 - 4 - 24 - 8 - 51. A height over 24 at 13 points is
  // what the fixture takes as three lines, which leaves no room for the footer.
  ASSERT_GT(platform::measureText(threeLines, 13, 233).height, 24)
      << "the fixture needs three lines";
  const struct {
    std::string text;
    bool footer;
  } cases[] = {{"Harbour tours", true}, {threeLines, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    delegate_.heard.clear();
    serveAds({reply(200, textAdReply(peer_, c.text))});
    showBanner();
    AdLoomOldSchoolSingleAdView& banner = *shownBanner();
    ASSERT_TRUE(banner.displayIfNeeded());
    const platform::GraphicsContext& drawing = banner.lastDrawing();
    ASSERT_FALSE(drawing.commands().empty());

    // White, then the shine in the default background colour.
    EXPECT_EQ(drawing.commands()[0].kind, platform::DrawCommand::Kind::FillRect);
    EXPECT_EQ(drawing.commands()[0].rect, platform::Rect(0, 0, 320, 48));
    EXPECT_EQ(drawing.commands()[0].color, platform::Color::whiteColor());
    const auto gradients = commandsOf(drawing, platform::DrawCommand::Kind::LinearGradient);
    ASSERT_EQ(gradients.size(), 1u);
    // The shine runs from the base colour at alpha 0.5 at y 0 to the opaque colour at y 21, down
    // the centre line x 160, and keeps filling past its end.
    const platform::Color base = platform::Color::fromRGBA(0.443f, 0.514f, 0.631f);
    platform::Color top = base;
    top.alpha = 0.5f;
    EXPECT_EQ(gradients[0].gradient, (platform::Gradient{{top, base}, {0, 1}}));
    EXPECT_EQ(gradients[0].from, platform::Point(160, 0));
    EXPECT_EQ(gradients[0].to, platform::Point(160, 21));
    EXPECT_EQ(gradients[0].gradientOptions, unsigned(platform::kGradientDrawsAfterEndLocation));

    // The icon (38 x 38, bevelled 39 x 39) at x 4, centred, clipped to its rounded corners,
    // with three bevel strokes.
    const auto images = commandsOf(drawing, platform::DrawCommand::Kind::DrawImage);
    ASSERT_EQ(images.size(), 1u);
    // (48 - 39) / 2 = 4.5 centres the 39-point bevelled box vertically; the rounded clip sits half
    // a point further in, at 4.5, 5.
    EXPECT_EQ(images[0].rect, platform::Rect(4, 4.5f, 38, 38));
    const auto clips = commandsOf(drawing, platform::DrawCommand::Kind::ClipToPath);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].path, platform::Path::roundedRect({4.5f, 5, 38, 38}, 7).elements());
    const auto strokes = commandsOf(drawing, platform::DrawCommand::Kind::StrokePath);
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[0].color, platform::Color::fromWhite(0.4f));
    EXPECT_EQ(strokes[1].color, platform::Color::fromWhite(0.937f));
    EXPECT_EQ(strokes[2].color, platform::Color::fromWhite(0.4f));
    for (const auto& stroke : strokes) EXPECT_EQ(stroke.lineWidth, 0.5f);
    EXPECT_EQ(commandsOf(drawing, platform::DrawCommand::Kind::SaveState).size(), 1u);
    EXPECT_EQ(commandsOf(drawing, platform::DrawCommand::Kind::RestoreState).size(), 1u);

    // The text between the icon and the action icon (24 wide, 4 from the right edge),
    // the footer under a text of up to two lines, the block centred.
    const auto texts = commandsOf(drawing, platform::DrawCommand::Kind::DrawText);
    ASSERT_EQ(texts.size(), c.footer ? 2u : 1u);
    // 51 is the icon's 4-point margin, the 39-point bevel and an 8-point gap; the width then
    // leaves the action icon's 24 points, its 4-point margin and another 8-point gap.
    const float textX = 4 + 39 + 8;
    const float textWidth = 320 - 4 - 24 - 8 - textX;
    const platform::Size textSize = platform::measureText(c.text, 13, textWidth);
    EXPECT_EQ(texts[0].text, c.text);
    EXPECT_EQ(texts[0].fontSize, 13);
    EXPECT_EQ(texts[0].fontName, "Helvetica-Bold");
    EXPECT_EQ(texts[0].color, platform::Color::whiteColor());
    if (c.footer) {
      const platform::Size footer = platform::measureText("Ads by AdLoom", 9.5f);
      // The text, a 4-point gap and the footer are centred together in 48, and the footer is
      // right-aligned to the text's measured width rather than to the box.
      const float top = (48 - (textSize.height + 4 + footer.height)) / 2;
      EXPECT_EQ(texts[0].rect, platform::Rect(textX, top, textWidth, textSize.height));
      EXPECT_EQ(texts[1].text, "Ads by AdLoom");
      EXPECT_EQ(texts[1].fontSize, 9.5f);
      EXPECT_EQ(texts[1].fontName, "Helvetica");
      EXPECT_EQ(texts[1].rect,
                platform::Rect(textX + textSize.width - footer.width, top + textSize.height + 4,
                               footer.width, footer.height));
    } else {
      EXPECT_EQ(texts[0].rect,
                platform::Rect(textX, (48 - textSize.height) / 2, textWidth, textSize.height));
    }
    // The action icon is the view that pulses, at the right edge.
    ASSERT_TRUE(banner.clickAnimationView());
    // 292 = 320 - 4 - 24 and 12 = (48 - 24) / 2.
    EXPECT_EQ(banner.clickAnimationView()->frame(), platform::Rect(292, 12, 24, 24));
    view_.reset();
  }
}

TEST_F(AdLoomViewTest, AnImageBannerIsDrawnAtTheOriginAndCountedOnce) {
  std::atomic<int> pixels{0};
  peer_.server.route("GET", "/cpm", [&pixels](const testsupport::HttpTestRequest&) {
    ++pixels;
    return reply(200, "ok");
  });
  serveAds({reply(200, imageBannerReply(peer_, R"(,"cpm_url":")" + peer_.url("/cpm") + "\""))});
  showBanner();
  AdLoomOldSchoolSingleAdView& banner = *shownBanner();
  // Three draws but one pixel request: the cpm_url is fired once per ad, not once per render.
  for (int draw = 0; draw < 3; ++draw) {
    banner.setNeedsDisplay();
    ASSERT_TRUE(banner.displayIfNeeded());
  }
  const auto& commands = banner.lastDrawing().commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, platform::DrawCommand::Kind::DrawImage);
  EXPECT_EQ(commands[0].rect, platform::Rect(0, 0, 320, 48));
  // The recorded context keeps the image's name as the command's text.
  EXPECT_EQ(commands[0].text, "banner.png");
  settleOpeners();
  EXPECT_EQ(pixels.load(), 1);
}

TEST_F(AdLoomViewTest, ATextAdFiresNoPixelAndNothingIsDrawnBeforeTheAdIsReady) {
  std::atomic<int> pixels{0};
  peer_.server.route("GET", "/cpm", [&pixels](const testsupport::HttpTestRequest&) {
    ++pixels;
    return reply(200, "ok");
  });
  serveAds({reply(200, textAdReply(peer_, "Quiet", R"(,"cpm_url":")" + peer_.url("/cpm") + "\""))});
  showBanner();
  ASSERT_TRUE(shownBanner()->displayIfNeeded());
  settleOpeners();
  EXPECT_EQ(pixels.load(), 0);

  // A view given a freshly created ad that never loaded draws nothing and records no first-render
  // date.
  AdLoomOldSchoolSingleAdView unready({0, 0, 320, 48});
  unready.setAd(AdLoomAd::create(AdLoomAd::kFormatBanner));
  ASSERT_TRUE(unready.displayIfNeeded());
  EXPECT_TRUE(unready.lastDrawing().commands().empty());
  EXPECT_FALSE(unready.dateOfFirstRender());
}

// ---- Touches and clicks

class AdLoomBannerTouchTest : public AdLoomViewTest {
 protected:
  void TearDown() override {
    // Dropping view_ here takes the banner out before window_ and the rest of the fixture are
    // destroyed.
    view_.reset();
    AdLoomViewTest::TearDown();
  }

  // A banner in the window, drawn once (the touch records count from then).
  void showBannerInWindow(const std::string& action = "url") {
    serveAds({reply(200, textAdReply(peer_, "Tap me", {}, action))});
    // Cleared after routing so a looping case sees only this banner's notices.
    delegate_.heard.clear();
    showBanner();
    window_.contentView().addSubview(*view_);
    ASSERT_TRUE(shownBanner()->displayIfNeeded());
  }
  void touch(platform::Touch::Phase phase, platform::Point at) {
    // A one-touch event sent through the window, which delivers it to the banner under the point.
    platform::TouchEvent event;
    event.touches.push_back(platform::Touch{phase, at});
    window_.sendEvent(event);
  }
  void tap(platform::Point at) {
    touch(platform::Touch::Phase::Began, at);
    touch(platform::Touch::Phase::Ended, at);
  }
  std::vector<testsupport::HttpTestRequest> clicks() {
    std::vector<testsupport::HttpTestRequest> found;
    for (auto& request : peer_.server.requests())
      if (request.path == "/click/abc123") found.push_back(std::move(request));
    return found;
  }
  // The click that the ad on screen is making has been answered.
  bool waitForClickAnswer() {
    // True once the ad on screen has left kStateClicking, whichever way the click ended.
    return testsupport::waitFor(
        [&] { return shownBanner() && shownBanner()->ad()->state() != AdLoomAd::kStateClicking; });
  }

  platform::Window window_;
};

TEST_F(AdLoomBannerTouchTest, ATapInsideClicksWithItsTouchRecords) {
  // The gate holds the click reply before its head is sent, so the pulse and spinner can be
  // checked while the click is still open.
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, R"({"redirect_url":"http://127.0.0.1:9/landing"})");
  held.holdBeforeHead = gate;
  peer_.server.route("POST", "/click/abc123", held);
  showBannerInWindow("app");
  AdLoomOldSchoolSingleAdView& banner = *shownBanner();

  // The touch begins 1.5 s after the draw and ends 0.5 s later, giving the 1.500000 and 2.000000
  // in the posted records.
  advance(1500ms);
  touch(platform::Touch::Phase::Began, {100, 20});
  EXPECT_TRUE(banner.touched());
  ASSERT_TRUE(banner.highlightView());
  EXPECT_EQ(banner.highlightView()->frame(), platform::Rect(0, 0, 320, 48));
  EXPECT_FALSE(banner.highlightView()->isUserInteractionEnabled());
  advance(500ms);
  touch(platform::Touch::Phase::Ended, {110, 25});
  EXPECT_FALSE(banner.touched());
  EXPECT_TRUE(banner.storedTouches().empty()) << "sent with the click";

  // The pulse on the action icon; no touches meanwhile.
  EXPECT_FALSE(banner.isUserInteractionEnabled());
  EXPECT_TRUE(banner.animatingForClick());
  ASSERT_TRUE(banner.clickAnimationView());
  const auto* pulse = dynamic_cast<const platform::KeyframeAnimation*>(
      banner.clickAnimationView()->animationForKey("AdLoomPulseAnimation"));
  ASSERT_TRUE(pulse);
  EXPECT_EQ(pulse->keyPath(), "transform");
  EXPECT_EQ(pulse->values(),
            (std::vector<platform::AnimationValue>{
                platform::AffineTransform::identity(), platform::AffineTransform::scale(1.4f, 1.4f),
                platform::AffineTransform::scale(0.001f, 0.001f)}));
  EXPECT_EQ(pulse->keyTimes(), (std::vector<double>{0, 0.4, 1}));
  EXPECT_DOUBLE_EQ(pulse->duration(), 0.5);
  EXPECT_FALSE(pulse->isRemovedOnCompletion());
  EXPECT_EQ(pulse->fillMode(), platform::FillMode::Forwards);

  // The click carries both records: start and end, the point, the seconds since the draw.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  const auto posts = clicks();
  ASSERT_EQ(posts.size(), 1u);
  auto posted = codec::JSONDeserializer::deserializer().deserialize(
      platform::Data(posts[0].body.begin(), posts[0].body.end()));
  ASSERT_TRUE(posted);
  // Each record is the phase (0 for the start, 1 for the end), x, y and seconds since the first
  // draw.
  EXPECT_EQ(*posted, platform::Value(platform::Dictionary{
                         {"interactions", platform::Value(platform::Array{
                                              platform::Value("0,100,20,1.500000"),
                                              platform::Value("1,110,25,2.000000")})}}));

  // A second tap during the pulse is not taken.
  tap({100, 20});
  EXPECT_FALSE(banner.touched());

  // The pulse ends and stays shown; the spinner comes 0.3 s later.
  advance(500ms);
  // The 0.5 s pulse is not removed on completion and fills forwards, so it is still attached; 0.3
  // s later the spinner takes the action icon's centre.
  EXPECT_TRUE(banner.clickAnimationView()->animationForKey("AdLoomPulseAnimation"));
  EXPECT_FALSE(banner.spinner());
  advance(300ms);
  ASSERT_TRUE(banner.spinner());
  EXPECT_EQ(banner.spinner()->center(), banner.clickAnimationView()->center());
  EXPECT_EQ(banner.spinner()->dumpText(), "animating");
  EXPECT_FALSE(banner.animatingForClick());

  // The answer launches the app and restores the banner 0.3 s later.
  gate->open();
  ASSERT_TRUE(waitForClickAnswer());
  EXPECT_FALSE(banner.clickAnimationView()->animationForKey("AdLoomPulseAnimation"));
  advance(299ms);
  EXPECT_TRUE(banner.spinner());
  advance(1ms);
  EXPECT_FALSE(banner.spinner());
  EXPECT_TRUE(banner.isUserInteractionEnabled());
  ASSERT_TRUE(testsupport::waitFor([&] { return !openedSince(openedBefore_).empty(); }));
  EXPECT_EQ(openedSince(openedBefore_), Strings{"http://127.0.0.1:9/landing"});
  // Still one POST: the tap made during the pulse sent nothing.
  EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(AdLoomBannerTouchTest, TouchesThatLeaveTheBannerDoNotClick) {
  showBannerInWindow();
  AdLoomOldSchoolSingleAdView& banner = *shownBanner();
  // Out and back: the highlight follows the finger.
  touch(platform::Touch::Phase::Began, {50, 10});
  EXPECT_TRUE(banner.touched());
  // y 200 is outside the 48-high banner, so the highlight goes; back at y 12 it returns.
  touch(platform::Touch::Phase::Moved, {50, 200});
  EXPECT_FALSE(banner.touched());
  EXPECT_FALSE(banner.highlightView());
  touch(platform::Touch::Phase::Moved, {60, 12});
  EXPECT_TRUE(banner.touched());
  // Ending outside records both touches and clicks nothing.
  touch(platform::Touch::Phase::Ended, {60, 300});
  EXPECT_FALSE(banner.touched());
  // Both times are 0.000000 because the clock has not moved since the draw.
  EXPECT_EQ(banner.storedTouches(), (Strings{"0,50,10,0.000000", "1,60,300,0.000000"}));
  // A cancelled touch takes the highlight away and records only its start.
  touch(platform::Touch::Phase::Began, {70, 10});
  touch(platform::Touch::Phase::Cancelled, {70, 10});
  EXPECT_FALSE(banner.touched());
  // Three records: the two before plus only the start of the cancelled touch.
  EXPECT_EQ(banner.storedTouches().size(), 3u);
  EXPECT_TRUE(banner.isUserInteractionEnabled());
  EXPECT_FALSE(banner.ad()->clicked());
  settleBackgroundDownloads();
  EXPECT_TRUE(clicks().empty());
}

TEST_F(AdLoomBannerTouchTest, ClickRepliesOpenWhatTheyNameAndBadOnesFailTheClick) {
  const struct {
    const char* name;
    const char* action;
    std::string clickReply;
    Strings opened;
    std::string alertTitle;
  } cases[] = {
      {"app",
       "app",
       R"({"redirect_url":"http://127.0.0.1:9/app"})",
       {"http://127.0.0.1:9/app"},
       ""},
      {"store",
       "itunes",
       R"({"redirect_url":"http://itunes.apple.com/app/id1"})",
       {"http://itunes.apple.com/app/id1"},
       ""},
      {"call", "call", R"({"redirect_url":"tel:5550100"})", {}, "Call 5550100?"},
      {"a redirect that is no text", "app", R"({"redirect_url":5})", {}, ""},
      // A page of the client's own shows web addresses only.
      {"a browser's page that is a file", "url", R"({"redirect_url":"file:///etc/hostname"})",
       {}, ""},
      {"an acquisition URL that is no text",
       "app",
       R"({"redirect_url":"http://127.0.0.1:9/app","acquisition_url":["x"]})",
       {},
       ""},
      {"a contact that is no object",
       "app",
       R"({"redirect_url":"http://127.0.0.1:9/app","contact":"x"})",
       {},
       ""},
  };
  // The call action asks through an alert instead of opening; a redirect, acquisition URL or
  // contact of the wrong JSON type, or a file URL for the client's own page, opens nothing and
  // shows nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AlertView::clearShownAlerts();
    const std::size_t openedBefore = platform::Application::sharedApplication().openedURLs().size();
    peer_.server.route("POST", "/click/abc123", reply(200, c.clickReply));
    showBannerInWindow(c.action);
    AdLoomOldSchoolSingleAdView& banner = *shownBanner();
    tap({100, 20});
    ASSERT_TRUE(waitForClickAnswer());
    settleOpeners();
    EXPECT_EQ(openedSince(openedBefore), c.opened);
    EXPECT_FALSE(presenter_.modalViewController()) << "no page comes up";
    const auto alerts = platform::AlertView::shownAlerts();
    if (c.alertTitle.empty()) {
      EXPECT_TRUE(alerts.empty());
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title(), c.alertTitle);
    }
    // Cancelled so an alert from this tap cannot carry into the next tap or case.
    cancelShownAlerts();
    // Whatever the outcome, the banner comes back and takes touches again.
    advance(500ms);
    advance(300ms);
    advance(300ms);
    EXPECT_FALSE(banner.spinner());
    EXPECT_TRUE(banner.isUserInteractionEnabled());
    EXPECT_FALSE(banner.clickAnimationView()->animationForKey("AdLoomPulseAnimation"));
    touch(platform::Touch::Phase::Began, {100, 20});
    EXPECT_TRUE(banner.touched());
    touch(platform::Touch::Phase::Cancelled, {100, 20});

    // A reply that could not be used is a failed click: the next tap asks the server
    // again. A used one is replayed without asking.
    const bool unusable = c.opened.empty() && c.alertTitle.empty();
    const std::size_t asked = clicks().size();
    tap({100, 20});
    ASSERT_TRUE(waitForClickAnswer());
    settleOpeners();
    cancelShownAlerts();
    EXPECT_EQ(clicks().size(), asked + (unusable ? 1 : 0));
    EXPECT_EQ(banner.ad()->clicked(), !unusable);
    // Ends the case so the next showBannerInWindow builds a fresh banner and ad.
    view_.reset();
  }
}

// A fresh ad may take the banner's place while a page of the clicked one is up; the app
// still hears that page go.
TEST_F(AdLoomBannerTouchTest, APageUpWhileANewAdComesInStillTellsTheAppItGoes) {
  peer_.server.route("POST", "/click/abc123",
                     reply(200, R"({"redirect_url":"http://127.0.0.1:9/landing"})"));
  showBannerInWindow("url");
  tap({100, 20});
  ASSERT_TRUE(waitForClickAnswer());
  // The url action opens the landing page as a modal on presenter_, the screen the delegate
  // answered with.
  auto page = std::dynamic_pointer_cast<AdLoomModalViewController>(presenter_.modalViewController());
  ASSERT_TRUE(page);
  EXPECT_EQ(delegate_.heard, (Strings{"didReceiveAd", "willPresentFullScreenModalFromAd",
                                      "didPresentFullScreenModalFromAd"}));

  // Allowed because the text ad carried no refresh interval, so the server's schedule does not
  // rule.
  view_->requestFreshAd();
  ASSERT_TRUE(waitForNotices(4));
  EXPECT_EQ(delegate_.heard.back(), "didReceiveRefreshedAd");

  // The dismiss notices still arrive after the fresh ad has replaced the clicked one.
  page->relinquishScreen();
  EXPECT_FALSE(presenter_.modalViewController());
  EXPECT_EQ(delegate_.heard,
            (Strings{"didReceiveAd", "willPresentFullScreenModalFromAd",
                     "didPresentFullScreenModalFromAd", "didReceiveRefreshedAd",
                     "willDismissFullScreenModalFromAd",
                     "didDismissFullScreenModalFromAd"}));
}

// A page that goes before it has come on was not looked at: the next request carries no
// time spent on it, rather than the whole age of the clock.
TEST_F(AdLoomBannerTouchTest, APageClosedBeforeItCameOnCountsNoTimeSpentOnIt) {
  peer_.server.route("POST", "/click/abc123",
                     reply(200, R"({"redirect_url":"http://127.0.0.1:9/landing"})"));
  showBannerInWindow("url");
  delegate_.viewControllerAnswer = std::nullopt;  // the page comes on in a window of its own
  tap({100, 20});
  ASSERT_TRUE(waitForClickAnswer());
  // Nothing on screen yet: will-present was heard but did-present was not.
  auto page = AdLoomModalHelper::onScreenModalViewController();
  ASSERT_FALSE(page) << "still coming on";
  ASSERT_EQ(delegate_.heard.back(), "willPresentFullScreenModalFromAd");
  ASSERT_TRUE(shownBanner()->ad());

  // The page closes itself while it moves in.
  const platform::Value record = [&] {
    // The page is reached through the clicked ad's opener; each controller still alive is told to
    // give up the screen.
    for (const auto& weak : shownBanner()->ad()->opener()->controllers()) {
      if (auto opened = weak.lock()) opened->relinquishScreen();
    }
    // The record is read back from adloom_sc in the caches folder; an absent file yields an empty
    // value, which fails the string check below.
    auto list = platform::PropertyList::fromFile(platform::AppHome::caches() / "adloom_sc");
    return list ? *list : platform::Value();
  }();
  EXPECT_EQ(delegate_.heard.back(), "willDismissFullScreenModalFromAd");
  ASSERT_TRUE(record["t"].isString());
  // Under one second, not the whole age of the clock, since the page never came on.
  EXPECT_LT(record["e"].doubleValue(), 1) << record.description();
  advance(1s);
}

TEST_F(AdLoomBannerTouchTest, AnAnswerDuringThePulseRestoresAfterTheSpinner) {
  // A redirect that is no text is unusable, so the answer comes back while the 0.5 s pulse is
  // still running.
  peer_.server.route("POST", "/click/abc123", reply(200, R"({"redirect_url":5})"));
  showBannerInWindow();
  AdLoomOldSchoolSingleAdView& banner = *shownBanner();
  tap({100, 20});
  ASSERT_TRUE(waitForClickAnswer());
  // Answered while the pulse ran: the pulse is taken off, the restore waits for the spinner.
  EXPECT_TRUE(banner.removeSpinnerRequested());
  EXPECT_TRUE(banner.animatingForClick());
  EXPECT_FALSE(banner.clickAnimationView()->animationForKey("AdLoomPulseAnimation"));
  // At 300 ms the spinner appears even though the answer is in, and touches stay off until 300 ms
  // more have passed.
  advance(300ms);
  ASSERT_TRUE(banner.spinner());
  EXPECT_FALSE(banner.isUserInteractionEnabled());
  advance(300ms);
  EXPECT_FALSE(banner.spinner());
  EXPECT_FALSE(banner.removeSpinnerRequested());
  EXPECT_TRUE(banner.isUserInteractionEnabled());
}

TEST_F(AdLoomBannerTouchTest, TheWindowDumpShowsTheBanner) {
  showBannerInWindow();
  const std::string dump = platform::dumpWindow(window_);
  // The dump prints each view's class name and frame, and quotes the ad's text.
  EXPECT_NE(dump.find("AdLoomViewInternal {0, 0, 320, 48}"), std::string::npos) << dump;
  EXPECT_NE(dump.find("AdLoomOldSchoolSingleAdView {0, 0, 320, 48} \"Tap me\""), std::string::npos)
      << dump;
}

}  // namespace
}  // namespace ads::adloom
