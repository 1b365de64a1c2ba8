// A flex ad in the AdLoom banner, end to end against the routed loopback peer: a reply
// with markup shows its container as the banner, the delegate's modal notices reach the
// flex ad, a tap posts the interactions, and a refresh flips to a text ad and frees the
// flex ad only after the flip.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_flex_web_view.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_url_download.h"
#include "ads/adloom/adloom_view.h"
#include "codec/json_test_support.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/view_controller.h"
#include "support/modal_host.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Phase = platform::Touch::Phase;

class AdLoomFlexBannerTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    AdLoomAd::resetRequestStatsForTesting();
    delegate_.viewControllerAnswer = &presenter_;
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close", "url"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
    const auto png = platform::encodePNG(platform::Bitmap::filled(38, 38, 0x336699ff));
    ASSERT_TRUE(png);
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    peer_.server.route("GET", "/img/icon.png", reply(200, std::string(png->begin(), png->end())));
    peer_.server.route("POST", "/click/flex", reply(200, "{}"));
    const std::string click = R"("6": "url", "jsonp_url": ")" + peer_.url("/click/flex") + "\"";
    const std::vector<testsupport::HttpTestReply> replies = {
        reply(200, "{" + click + R"(, "refreshInterval": 30, "markup": {"itid": 0.5, "v": [
            {"t": "l", "x": "Flex offer", "f": [0, 0, 320, 48], "ut": "offer"}]}})"),
        reply(200, R"({"204": "/img/icon.png", "text": "Plain text", "6": "url", "jsonp_url": ")" +
                       peer_.url("/click/text") + R"("})")};
    peer_.server.route("GET", "/ad_source.php", [this, replies](const testsupport::HttpTestRequest&) {
      std::lock_guard lock(mutex_);
      return replies[std::min(served_++, replies.size() - 1)];
    });
  }

  void TearDown() override {
    view_.reset();
    AdLoomClickTest::TearDown();
    AdLoomAd::resetRequestStatsForTesting();
  }

  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  AdLoomController& controller() { return *view_->controller(); }

  // Runs the loop until the delegate has heard `count` notices, stepping the clock past
  // each ad's short wait and each flex ad's tenth of a second.
  bool waitForNotices(std::size_t count) {
    advance(10ms);
    if (!testsupport::waitFor([&] {
          const auto& ad = controller().loadingAd() ? controller().loadingAd()
                                                    : controller().currentlyDisplayedAd();
          return delegate_.heard.size() >= count ||
                 (ad && ad->state() >= AdLoomAd::kStateLoadingFlexAd);
        }))
      return false;
    advance(100ms);
    return testsupport::waitFor([&] { return delegate_.heard.size() >= count; });
  }

  std::size_t clicksTo(const std::string& path) {
    std::size_t n = 0;
    for (const auto& request : peer_.server.requests()) n += request.path == path;
    return n;
  }

  platform::VirtualClock clock_;
  platform::ViewController presenter_;
  platform::Window window_;
  std::unique_ptr<AdLoomView> view_;
  std::mutex mutex_;
  std::size_t served_ = 0;  // guarded by mutex_
};

TEST_F(AdLoomFlexBannerTest, AFlexReplyShowsItsContainerClicksAndFlipsAway) {
  view_ = AdLoomView::requestAdWithDelegate(&delegate_);
  view_->setFrame({0, 0, 320, 48});
  window_.contentView().addSubview(*view_);
  ASSERT_TRUE(waitForNotices(1));
  EXPECT_EQ(delegate_.heard, Strings{"didReceiveAd"});

  // The banner is the flex ad's container, kept by its flex ad.
  std::shared_ptr<AdLoomAd> first = controller().currentlyDisplayedAd();
  ASSERT_TRUE(first && first->flexAd());
  AdLoomFlexAdContainerView& container = first->flexAd()->containerView();
  EXPECT_EQ(controller().adSubviewWithTag(1), &container);
  EXPECT_EQ(container.ad(), first);
  EXPECT_EQ(container.controller(), &controller());
  EXPECT_EQ(controller().pubDelegate()->flexAd(), first->flexAd().get());

  // A tap once the ignore time is over posts what the person did.
  ASSERT_TRUE(container.displayIfNeeded());
  advance(1s);
  window_.sendEvent({{platform::Touch{Phase::Began, {40, 20}}}});
  window_.sendEvent({{platform::Touch{Phase::Ended, {41, 21}}}});
  ASSERT_TRUE(testsupport::waitFor([&] { return clicksTo("/click/flex") == 1; }));
  for (const auto& request : peer_.server.requests()) {
    if (request.path != "/click/flex") continue;
    const platform::Value interactions = codec::jsonValue(request.body)["interactions"];
    EXPECT_EQ(interactions["offer"]["touches"],
              codec::jsonValue(R"(["0,40,20,1.000000", "1,41,21,1.000000"])"));
    EXPECT_EQ(interactions["container"]["touches"].count(), 2u);
  }
  ASSERT_TRUE(testsupport::waitFor([&] { return first->state() == AdLoomAd::kStateReady; }));

  // The refresh flips to a text ad; the flex ad stays until the flip is over.
  std::weak_ptr<AdLoomFlexAd> leaving = first->flexAd();
  first.reset();
  advance(29s);
  ASSERT_TRUE(controller().loadingAd());
  ASSERT_TRUE(waitForNotices(2));
  EXPECT_EQ(delegate_.heard, (Strings{"didReceiveAd", "didReceiveRefreshedAd"}));
  ASSERT_TRUE(dynamic_cast<AdLoomOldSchoolSingleAdView*>(controller().adSubviewWithTag(1)));
  EXPECT_EQ(controller().pubDelegate()->flexAd(), nullptr);
  EXPECT_FALSE(leaving.expired());
  EXPECT_EQ(controller().adSubviewWithTag(0), &container);
  advance(700ms);
  EXPECT_TRUE(leaving.expired());
  ASSERT_EQ(view_->subviews().size(), 1u);
  EXPECT_TRUE(dynamic_cast<AdLoomOldSchoolSingleAdView*>(view_->subviews()[0]));
}

// A flex page's "open" link opens its page from the banner, as a tap on the banner does:
// the banner holds its refreshes while the page is up, and its ad stays.
TEST_F(AdLoomFlexBannerTest, AFlexPagesOpenLinkOpensItsPageFromTheBanner) {
  testsupport::ModalHost host;
  delegate_.viewControllerAnswer = &host.presenter;
  peer_.server.route("GET", "/landing", reply(200, "<html><body>landing</body></html>",
                                              {{"Content-Type", "text/html"}}));
  const std::string open =
      "adloom://open?vars=" +
      AdLoomURLDownload::encodeURL("JSON.stringify({a: 'url', u: '" + peer_.url("/landing") +
                                   "'})");
  peer_.server.route(
      "GET", "/flex",
      reply(200,
            "<html><body style='margin: 0'><a href=\"" + open +
                "\" style='position: absolute; left: 0; top: 0; width: 320px; height: 48px; "
                "display: block'>go</a></body></html>",
            {{"Content-Type", "text/html"}}));
  peer_.server.route("GET", "/ad_source.php",
                     reply(200, R"({"6": "url", "jsonp_url": ")" + peer_.url("/click/flex") +
                                    R"(", "refreshInterval": 30, "markup": {"v": [
                                       {"t": "wv", "f": [0, 0, 320, 48], "u": ")" +
                                    peer_.url("/flex") + R"("}]}})"));
  view_ = AdLoomView::requestAdWithDelegate(&delegate_);
  view_->setFrame({0, 0, 320, 48});
  host.window.contentView().addSubview(*view_);
  ASSERT_TRUE(waitForNotices(1));
  ASSERT_EQ(delegate_.heard, Strings{"didReceiveAd"});
  std::shared_ptr<AdLoomAd> shown = controller().currentlyDisplayedAd();
  ASSERT_TRUE(shown && shown->flexAd());
  auto* page = dynamic_cast<AdLoomFlexWebView*>(
      shown->flexAd()->containerView().subviews().at(0));
  ASSERT_TRUE(page);
  ASSERT_TRUE(testsupport::waitFor([&] { return page->webViewHasLoaded(); }));
  const std::size_t asked = clicksTo("/ad_source.php");

  ASSERT_TRUE(page->clickAtPoint({20, 20}));
  ASSERT_TRUE(testsupport::waitFor([&] { return host.presenter.modalViewController() != nullptr; }));
  // Twice the refresh interval with the page up: no new ad under it.
  advance(31s);
  advance(31s);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(clicksTo("/ad_source.php"), asked);
  EXPECT_EQ(controller().currentlyDisplayedAd(), shown);
  for (const std::string& notice : delegate_.heard)
    EXPECT_NE(notice, "didReceiveRefreshedAd");
  shown.reset();
  view_.reset();  // before the host's window goes
}

TEST_F(AdLoomFlexBannerTest, TheBannerGoesWithItsFlexAd) {
  view_ = AdLoomView::requestAdWithDelegate(&delegate_);
  view_->setFrame({0, 0, 320, 48});
  window_.contentView().addSubview(*view_);
  ASSERT_TRUE(waitForNotices(1));
  std::weak_ptr<AdLoomAd> ad = controller().currentlyDisplayedAd();
  std::weak_ptr<AdLoomFlexAd> flexAd = ad.lock()->flexAd();
  // The ad, its flex ad and the banner they keep all go with the view; nothing keeps
  // another alive.
  view_.reset();
  EXPECT_TRUE(ad.expired());
  EXPECT_TRUE(flexAd.expired());
  EXPECT_TRUE(window_.contentView().subviews().empty());
}

}  // namespace
}  // namespace ads::adloom
