// Interstitials against the routed loopback ad server, driven as an app would: one request
// at a time, the web page prepared and shown with its pixels, show() too early and twice,
// a page slower than the time-out, a page that fails, and a movie interstitial with its
// pictures.
#include "ads/adloom/adloom_interstitial_ad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "ads/adloom/adloom_web_view_controller.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_settings.h"
#include "platform/net/url_connection.h"
#include "platform/ui/bitmap.h"
#include "support/modal_host.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using testsupport::waitFor;

class RecordingInterstitialDelegate : public AdLoomInterstitialDelegate {
 public:
  void didReceiveInterstitial(AdLoomInterstitialAd&) override { heard.push_back("didReceive"); }
  void didFailToReceiveInterstitial(AdLoomInterstitialAd&) override { heard.push_back("didFail"); }
  void interstitialWillAppear(AdLoomInterstitialAd&) override { heard.push_back("willAppear"); }
  void interstitialDidAppear(AdLoomInterstitialAd&) override { heard.push_back("didAppear"); }
  void interstitialWillDisappear(AdLoomInterstitialAd&) override { heard.push_back("willDisappear"); }
  void interstitialDidDisappear(AdLoomInterstitialAd&) override { heard.push_back("didDisappear"); }
  std::vector<std::string> heard;
};

class AdLoomInterstitialTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    // The tests that are about the time-out set their own; for the others it is as long as
    // a wait, so that a busy machine starting the page's web process slowly does not fail
    // a request that would have come.
    platform::UserDefaults::standard().setFloat(AdLoomAd::kInterstitialTimeoutKey, 60);
    delegate_.viewControllerAnswer = &host_.presenter;
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    peer_.server.route("GET", "/page", reply(200, "<title>Interstitial</title>",
                                             {{"Content-Type", "text/html"}}));
    peer_.server.route("GET", "/accounting", reply(200, "ok"));
    peer_.server.route("GET", "/tracking", reply(200, "ok"));
  }
  void TearDown() override {
    closeShownPages();
    interstitial_.reset();
    AdLoomClickTest::TearDown();
    EXPECT_FALSE(AdLoomInterstitialAdInternal::requestInProgress());
  }

  // The ad server's interstitial reply: a page at `pageURL`.
  void serveInterstitial(const std::string& pageURL, const std::string& action = "screen") {
    peer_.server.route("GET", "/ad_source.php",
                       reply(200, R"({"a":")" + action + R"(","u":")" + pageURL + R"(","au":")" +
                                      peer_.url("/accounting") + R"(","tu":")" +
                                      peer_.url("/tracking") + R"("})"));
  }
  // Waits for the request's outcome: ready, or else what the app heard and what was logged.
  ::testing::AssertionResult becomesReady() {
    (void)waitFor([&] {
      return interstitial_->ready() ||
             std::ranges::find(interstitialDelegate_.heard, "didFail") !=
                 interstitialDelegate_.heard.end();
    });
    if (interstitial_->ready()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "not ready; the app heard:";
    for (const auto& heard : interstitialDelegate_.heard) failure << ' ' << heard;
    failure << "; logged:";
    for (const auto& line : log_.lines()) failure << "\n  " << line;
    return failure;
  }
  std::size_t hits(const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : peer_.server.requests()) count += request.path == path;
    return count;
  }

  testsupport::ModalHost host_;
  RecordingInterstitialDelegate interstitialDelegate_;
  std::shared_ptr<AdLoomInterstitialAd> interstitial_;
  platform::ScopedLogCapture log_;
};

TEST_F(AdLoomInterstitialTest, AWebPageInterstitialFromRequestToClose) {
  serveInterstitial(peer_.url("/page"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(7, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  EXPECT_FALSE(AdLoomInterstitialAd::requestInterstitialAt(8, &delegate_, &interstitialDelegate_));

  interstitial_->show();
  EXPECT_TRUE(log_.contains("<AdLoom> Cannot call -show on an interstitial that is not ready.  "
                            "Wait for the -didReceiveInterstitial: delegate notification."));
  ASSERT_TRUE(becomesReady());
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didReceive"});
  EXPECT_FALSE(AdLoomInterstitialAdInternal::requestInProgress());
  EXPECT_FALSE(host_.presenter.modalViewController());
  // The request named the app's event.
  bool eventSent = false;
  for (const auto& request : peer_.server.requests())
    eventSent = eventSent || (request.path == "/ad_source.php" && request.query.find("event=7") != std::string::npos);
  EXPECT_TRUE(eventSent);

  interstitial_->show();
  auto* page = dynamic_cast<AdLoomWebViewController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->loaded());
  EXPECT_EQ(page->modalTransitionStyle(), platform::ModalTransitionStyle::CoverVertical);
  EXPECT_EQ(interstitialDelegate_.heard,
            (std::vector<std::string>{"didReceive", "willAppear", "didAppear"}));
  ASSERT_TRUE(waitFor([&] { return hits("/accounting") == 1 && hits("/tracking") == 1; }));

  interstitial_->show();
  EXPECT_TRUE(log_.contains("<AdLoom> Cannot call -show again on the interstial.  Can only show "
                            "once per interstitial."));

  // The app lets go while the page is up; the page keeps what it shows.
  std::weak_ptr<AdLoomInterstitialAd> weak = interstitial_;
  interstitial_.reset();
  EXPECT_FALSE(weak.expired());
  page->closeThis();
  EXPECT_EQ(interstitialDelegate_.heard,
            (std::vector<std::string>{"didReceive", "willAppear", "didAppear", "willDisappear",
                                      "didDisappear"}));
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  // A new request may start.
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(9, &delegate_, &interstitialDelegate_);
  EXPECT_TRUE(interstitial_);
  ASSERT_TRUE(becomesReady());
}

// The ad goes once the page is shown; the app still hears its page come and go.
TEST_F(AdLoomInterstitialTest, TheAppHearsTheShownPageComeAndGo) {
  serveInterstitial(peer_.url("/page"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(7, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  ASSERT_TRUE(becomesReady());
  delegate_.heard.clear();

  interstitial_->show();
  auto* page = dynamic_cast<AdLoomWebViewController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(page);
  page->closeThis();
  EXPECT_EQ(delegate_.heard,
            (std::vector<std::string>{"willPresentFullScreenModalFromAd",
                                      "didPresentFullScreenModalFromAd",
                                      "willDismissFullScreenModalFromAd",
                                      "didDismissFullScreenModalFromAd"}));
}

// In a window of its own the page comes on after its transition, when show() is long over:
// its pixels fire then.
TEST_F(AdLoomInterstitialTest, APageInAWindowOfItsOwnFiresThePixelsOnceItHasComeOn) {
  serveInterstitial(peer_.url("/page"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(7, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  ASSERT_TRUE(becomesReady());

  delegate_.viewControllerAnswer = std::nullopt;  // no controller to present on any more
  interstitial_->show();
  EXPECT_FALSE(host_.presenter.modalViewController());
  ASSERT_TRUE(waitFor([&] { return AdLoomModalHelper::onScreenModalViewController() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return hits("/accounting") == 1 && hits("/tracking") == 1; }));
  EXPECT_EQ(interstitialDelegate_.heard,
            (std::vector<std::string>{"didReceive", "willAppear", "didAppear"}));

  AdLoomModalHelper::onScreenModalViewController()->relinquishScreen();
  ASSERT_TRUE(waitFor([&] { return AdLoomModalHelper::onScreenModalViewController() == nullptr; }));
}

TEST_F(AdLoomInterstitialTest, AnAdSlowerThanTheTimeOutFailsOnceAndIsReadySilentlyLater) {
  platform::UserDefaults::standard().setFloat(AdLoomAd::kInterstitialTimeoutKey, 5);
  auto gate = std::make_shared<testsupport::Gate>();
  auto slow = reply(200, R"({"a":"screen","u":")" + peer_.url("/page") + R"("})");
  slow.holdBeforeHead = gate;
  peer_.server.route("GET", "/ad_source.php", slow);
  platform::VirtualClock clock;
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(1, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(10));  // the request starts
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(5));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_FALSE(AdLoomInterstitialAdInternal::requestInProgress());
  EXPECT_TRUE(log_.contains("<AdLoom> Ad request has timed out."));

  // The ad and its page still come: ready, without a word to the app.
  gate->open();
  ASSERT_TRUE(waitFor([&] { return interstitial_->ready(); }));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
}

TEST_F(AdLoomInterstitialTest, APageThatFailsBeforeItLoadsFailsTheRequest) {
  testsupport::RefusingPort refusing;
  serveInterstitial(refusing.url() + "/page");
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(1, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(waitFor([&] { return !interstitialDelegate_.heard.empty(); }));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_TRUE(log_.contains("<AdLoom> Interstitial web view failed to load: Error Domain="));
  EXPECT_FALSE(interstitial_->ready());
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  // It goes once the app lets go.
  std::weak_ptr<AdLoomInterstitialAd> weak = interstitial_;
  interstitial_.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
}

// A web interstitial whose page its script cuts short (an "adloom:" command sent by
// navigating while the page is read, which the bridge refuses) fails the request.
TEST_F(AdLoomInterstitialTest, APageCutShortFailsTheRequest) {
  peer_.server.route("GET", "/cut",
                     reply(200, "<title>cut</title><script>location = 'adloom://log';</script>"
                                "<p>end</p>",
                           {{"Content-Type", "text/html"}}));
  serveInterstitial(peer_.url("/cut"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(1, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(waitFor([&] { return !interstitialDelegate_.heard.empty(); }));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_TRUE(log_.contains("<AdLoom> Interstitial web view failed to load: Error Domain=" +
                            std::string(platform::kWebViewErrorDomain) + " Code=3"));
  EXPECT_FALSE(interstitial_->ready());
}

// A web interstitial whose page never finishes loading (its script's server stops
// sending): the page fails once it has gone the interstitial's time-out without progress,
// so the app hears didFailToReceiveInterstitial once (the request's own time-out no longer
// runs once the reply is in), and the interstitial goes once the app lets go.
TEST_F(AdLoomInterstitialTest, APageThatNeverFinishesLoadingFailsOnceAndGoes) {
  platform::UserDefaults::standard().setFloat(AdLoomAd::kInterstitialTimeoutKey, 5);
  peer_.server.route("GET", "/stuck.js", testsupport::HttpTestReply::silent(),
                     testsupport::RouteUse::Repeatable);
  peer_.server.route("GET", "/never",
                     reply(200, "<title>never</title><script src='" + peer_.url("/stuck.js") +
                                    "'></script><p>end</p>",
                           {{"Content-Type", "text/html"}}));
  serveInterstitial(peer_.url("/never"));
  platform::VirtualClock clock;
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(1, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(10));  // the request starts
  ASSERT_TRUE(waitFor([&] { return hits("/stuck.js") == 1; }));
  (void)testsupport::advanceUntil(
      clock, [&] { return !interstitialDelegate_.heard.empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_FALSE(interstitial_->ready());

  std::weak_ptr<AdLoomInterstitialAd> weak = interstitial_;
  interstitial_.reset();
  (void)testsupport::advanceUntil(clock, [&] { return weak.expired(); }, std::chrono::seconds(20));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log_.contains("<AdLoom> Interstitial web view failed to load: Error Domain=" +
                            std::string(platform::kURLErrorDomain) + " Code=-1001"));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
}

TEST_F(AdLoomInterstitialTest, AFailedReplyFails) {
  peer_.server.route("GET", "/ad_source.php", reply(500, "down"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(1, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  ASSERT_TRUE(waitFor([&] { return !interstitialDelegate_.heard.empty(); }));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_FALSE(AdLoomInterstitialAdInternal::requestInProgress());
  std::weak_ptr<AdLoomInterstitialAd> weak = interstitial_;
  interstitial_.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
}

// The movie's pictures trickle: the app hears the interstitial time-out after 5 s, and the
// movie is ready without a word once the pictures end by their own deadline.
TEST_F(AdLoomInterstitialTest, AMovieInterstitialWhosePicturesTrickleFailsAtItsTimeOut) {
  platform::UserDefaults::standard().setFloat(AdLoomAd::kInterstitialTimeoutKey, 5);
  platform::VirtualClock clock;
  peer_.server.route("GET", "/splash.png",
                     testsupport::HttpTestReply::trickle(
                         std::string(100000, 'p'), testsupport::HttpTestReply::Framing::ContentLength,
                         std::chrono::milliseconds(20)));
  peer_.server.route(
      "GET", "/ad_source.php",
      reply(200, R"({"a":"movie","u":")" + peer_.url("/movie.mp4") + R"(","au":")" +
                     peer_.url("/accounting") + R"(","tu":")" + peer_.url("/tracking") +
                     R"(","$":{"splash":{"u":")" + peer_.url("/splash.png") +
                     R"("}},"splash":"splash"})"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(2, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(10));  // the request starts
  ASSERT_TRUE(waitFor([&] { return hits("/splash.png") == 1; }));
  const auto heard = [&] { return !interstitialDelegate_.heard.empty(); };
  (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(5), heard);
  ASSERT_TRUE(waitFor(heard));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
  EXPECT_TRUE(log_.contains("<AdLoom> Ad request has timed out."));
  EXPECT_FALSE(interstitial_->ready());

  const auto ready = [&] { return interstitial_->ready(); };
  (void)testsupport::advanceWhileTrickling(clock, peer_.server, std::chrono::seconds(12), ready);
  ASSERT_TRUE(waitFor(ready));
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didFail"});
}

TEST_F(AdLoomInterstitialTest, AMovieInterstitialLoadsItsPicturesThenPlaysWhenShown) {
  platform::VirtualClock clock;
  platform::ScopedSetting duration(platform::kMovieDurationSetting, platform::Value(2.0));
  const auto png = platform::encodePNG(platform::Bitmap::filled(40, 30, 0x336699ff));
  peer_.server.route("GET", "/splash.png", reply(200, std::string(png->begin(), png->end())));
  peer_.server.route("GET", "/gone.png", reply(404));
  peer_.server.route("GET", "/movie.mp4", reply(200, std::string(1024, 'm')));
  peer_.server.route(
      "GET", "/ad_source.php",
      reply(200, R"({"a":"movie","u":")" + peer_.url("/movie.mp4") + R"(","au":")" +
                     peer_.url("/accounting") + R"(","tu":")" + peer_.url("/tracking") +
                     R"(","$":{"splash":{"u":")" + peer_.url("/splash.png") +
                     R"("},"skip_up":{"u":")" + peer_.url("/gone.png") +
                     R"("}},"splash":"splash","skip_up":"skip_up"})"));
  interstitial_ = AdLoomInterstitialAd::requestInterstitialAt(2, &delegate_, &interstitialDelegate_);
  ASSERT_TRUE(interstitial_);
  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(10));  // the request starts
  ASSERT_TRUE(waitFor([&] { return !interstitialDelegate_.heard.empty(); }));
  // The picture that could not be had is left out; the movie is ready all the same.
  EXPECT_EQ(interstitialDelegate_.heard, std::vector<std::string>{"didReceive"});
  EXPECT_TRUE(interstitial_->ready());
  EXPECT_FALSE(host_.presenter.modalViewController());

  interstitial_->show();
  auto* page = dynamic_cast<AdLoomVideoViewController*>(host_.presenter.modalViewController().get());
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->info().splash);
  EXPECT_FALSE(page->info().doneButtonUpState);
  ASSERT_TRUE(page->skipButton());
  EXPECT_EQ(page->skipButton()->currentTitle(), "Skip");
  EXPECT_EQ(interstitialDelegate_.heard,
            (std::vector<std::string>{"didReceive", "willAppear", "didAppear"}));
  ASSERT_TRUE(waitFor([&] { return hits("/accounting") == 1 && hits("/tracking") == 1; }));

  testsupport::advanceAndRunDue(clock, std::chrono::milliseconds(1500));
  ASSERT_TRUE(page->moviePlayer());
  EXPECT_TRUE(page->moviePlayer()->isPlaying());
  ASSERT_TRUE(waitFor([&] {
    return (page->moviePlayer()->loadState() & platform::kMovieLoadStatePlaythroughOK) != 0;
  }));
  // Nothing to stay for at the end: the page goes with the movie.
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(2));
  EXPECT_FALSE(host_.presenter.modalViewController());
  EXPECT_EQ(interstitialDelegate_.heard,
            (std::vector<std::string>{"didReceive", "willAppear", "didAppear", "willDisappear",
                                      "didDisappear"}));
}

}  // namespace
}  // namespace ads::adloom
