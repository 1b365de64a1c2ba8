#include "ads/adloom/adloom_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/view_dump.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

std::string png(int width, int height, std::uint32_t rgba = 0x336699ff) {
  auto bytes = platform::encodePNG(platform::Bitmap::filled(width, height, rgba));
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A text ad (icon and action icon from the peer) and an image banner; `extra` goes into
// the reply object ("refreshInterval").
std::string textAdReply(const AdLoomPeer& peer, const std::string& text,
                        const std::string& extra = {}) {
  return R"({"204":"/img/icon.png","text":")" + text + R"(","6":"url","jsonp_url":")" +
         peer.url("/click/abc123") + "\"" + extra + "}";
}

std::string imageBannerReply(const AdLoomPeer& peer, const std::string& extra = {}) {
  return R"({"banner":")" + peer.url("/img/banner.png") + R"(","6":"url","jsonp_url":")" +
         peer.url("/click/abc123") + "\"" + extra + "}";
}

class AdLoomViewTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    AdLoomAd::resetRequestStatsForTesting();
    platform::View::clearAnimations();
    delegate_.viewControllerAnswer = &presenter_;
    // The browser icons are cached, as after an earlier run: a request goes straight to the
    // ad server.
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    peer_.server.route("GET", "/img/icon.png", reply(200, png(38, 38)));
    peer_.server.route("GET", "/img/banner.png", reply(200, png(320, 48)));
    peer_.server.route("GET", "/static/iphone/img/url.png", reply(200, png(24, 24, 0xff0000ff)));
  }

  void TearDown() override {
    view_.reset();
    AdLoomClickTest::TearDown();
    AdLoomAd::resetRequestStatsForTesting();
  }

  // The ad server answers the ad requests with `replies` in turn (the last one again once
  // they run out); a reply of status 500 fails.
  void serveAds(std::vector<testsupport::HttpTestReply> replies) {
    peer_.server.route("GET", "/ad_source.php",
                       [this, replies](const testsupport::HttpTestRequest&) {
                         std::lock_guard lock(mutex_);
                         const std::size_t index = std::min(adRequests_, replies.size() - 1);
                         ++adRequests_;
                         return replies[index];
                       });
  }

  std::size_t adRequests() {
    std::lock_guard lock(mutex_);
    return adRequests_;
  }

  // Moves the virtual clock on (each ad waits 0.01 s before asking the server).
  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  // Runs the loop until the delegate has heard `count` notices, stepping the clock past
  // each ad's short wait.
  bool waitForNotices(std::size_t count) {
    advance(10ms);
    return testsupport::waitFor([&] { return delegate_.heard.size() >= count; });
  }

  // The banner, its first ad requested and answered.
  void showBanner() {
    view_ = AdLoomView::requestAdWithDelegate(&delegate_);
    ASSERT_TRUE(view_);
    view_->setFrame({0, 0, 320, 48});
    ASSERT_TRUE(waitForNotices(1));
  }

  AdLoomController& controller() { return *view_->controller(); }
  platform::View* shownAd() { return controller().adSubviewWithTag(1); }
  AdLoomOldSchoolSingleAdView* shownBanner() {
    return dynamic_cast<AdLoomOldSchoolSingleAdView*>(shownAd());
  }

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
  const auto adRequest = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return r.path == "/ad_source.php"; });
  ASSERT_NE(adRequest, requests.end());
  bool sawPublisher = false;
  for (const auto& [key, value] : formFields(adRequest->query))
    sawPublisher |= key == "s" && value == "pub-1234";
  EXPECT_TRUE(sawPublisher) << adRequest->query;
}

TEST_F(AdLoomViewTest, OtherSizesAskForFormatTwo) {
  serveAds({reply(500)});
  view_ = AdLoomView::requestAdOfSize({300, 250}, &delegate_);
  EXPECT_EQ(view_->frame(), platform::Rect(0, 0, 300, 250));
  EXPECT_EQ(controller().format(), AdLoomAd::kFormatOther);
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
    EXPECT_EQ(controller().refreshInterval(), 0);
    EXPECT_TRUE(controller().hasServerSuppliedRefreshRate());

    const std::size_t before = adRequests();
    view_->requestFreshAd();
    EXPECT_FALSE(controller().loadingAd()) << "no ad on screen: nothing to refresh";
    advance(600s);
    settleBackgroundDownloads();
    EXPECT_EQ(adRequests(), before);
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
  advance(29s);
  EXPECT_EQ(adRequests(), 1u);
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
  EXPECT_EQ(controller().refreshInterval(), -1);
  advance(600s);
  EXPECT_FALSE(controller().loadingAd()) << "nothing is scheduled";

  view_->requestFreshAd();
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard.back(), "didReceiveRefreshedAd");
  EXPECT_EQ(shownBanner()->dumpText(), "Second");

  platform::ScopedLogCapture log;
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
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AdLoomViewTest, AFailedRefreshKeepsTheAdOnScreen) {
  serveAds({reply(200, textAdReply(peer_, "Kept", R"(,"refreshInterval":30)")), reply(500)});
  showBanner();
  platform::View* first = shownAd();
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
  center.postNotification(platform::kApplicationWillResignActiveNotification);
  EXPECT_FALSE(controller().acceptingRequests());
  advance(60s);
  EXPECT_FALSE(controller().loadingAd());
  view_->requestFreshAd();
  EXPECT_FALSE(controller().loadingAd());

  center.postNotification(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(controller().acceptingRequests());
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
  EXPECT_EQ(shownAd()->frame(), platform::Rect(0, 1.0f, 320, 48)) << "centred, not rounded";

  view_->setFrame({0, 0, 300, 48});
  EXPECT_TRUE(shownAd()->isHidden());
  EXPECT_EQ(log.lines(), Strings{"<AdLoom> Ad must be at least 320x50 (it is 300x48 pixels)."});

  view_->setBounds({0, 0, 320, 50});
  EXPECT_FALSE(shownAd()->isHidden());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(AdLoomViewTest, ADelegateWithOnlyTheOldPublisherIdStillGetsAds) {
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
    if (c.noticesBeforeDrop == 0) delegate.onNotice = [this] { view_.reset(); };
    advance(10ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.heard.empty(); }));
    if (c.noticesBeforeDrop > 0) {
      delegate.onNotice = [this] { view_.reset(); };
      advance(30s);
      advance(10ms);
      ASSERT_TRUE(testsupport::waitFor([&] { return delegate.heard.size() == 2; }));
    }
    EXPECT_FALSE(view_);
    advance(600s);
    settleBackgroundDownloads();
  }
}

TEST_F(AdLoomViewTest, AClearedDelegateHearsNothingMore) {
  serveAds({reply(200, textAdReply(peer_, "One", R"(,"refreshInterval":30)"))});
  showBanner();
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
  view_.reset();
  advance(600s);
  settleBackgroundDownloads();
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  EXPECT_LE(adRequests(), 2u);
}

}  // namespace
}  // namespace ads::adloom
