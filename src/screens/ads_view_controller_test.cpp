// The ad slot in the real web engine against loopback peers: the custom HTML ad from the
// bundle and where its navigations go, the Glint, Marquee Media, AdLoom and Mediora ads
// and the answers the slot gives them, the words that leave the slot empty, and, for every
// network alike (AdSlotContractTest), an ad shown once, a page cut short, a page ended
// after it was shown, and the tear-down while the network is still at work.
#include "screens/ads_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_single_ad_view.h"
#include "ads/adloom/adloom_slot_network.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_view.h"
#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_cached_file.h"
#include "ads/glint/gla_timing.h"
#include "ads/glint/gla_utilities.h"
#include "ads/glint/gla_website_view_controller.h"
#include "ads/glint/glint_slot_network.h"
#include "ads/marquee/marquee_settings.h"
#include "ads/marquee/marquee_slot_network.h"
#include "ads/marquee/mm_ad.h"
#include "ads/marquee/mm_overlay_view.h"
#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_slot_network.h"
#include "ads/mediora/mediora_tracked_event_database.h"
#include "ads/mediora/mm_cached_ad.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_html_ad_view_controller.h"
#include "core/network_check.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/net/network_reachability.h"
#include "platform/net/url.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/web_view.h"
#include "platform/ui/web_view_process_watch.h"
#include "screens/custom_ad_network.h"
#include "screens/custom_ad_view.h"
#include "screens/screens_test_support.h"
#include "screens/webpage_view_controller.h"
#include "support/glint_network.h"
#include "support/http_test_server.h"
#include "support/marquee_ad_server.h"
#include "support/never_finishing_pages.h"
#include "support/person_click.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using platform::Rect;
using testsupport::Gate;
using testsupport::GlintNetwork;
using testsupport::HttpTestReply;
using testsupport::MarqueeAdReply;
using testsupport::waitFor;

// The host screen: counts the ads the slot reports.
struct RecordingHost : AdsViewControllerDelegate {
  void adReceivedCallback() override { ++received; }
  int received = 0;
};

// The network the slot shows, when it is a `Network`.
template <class Network>
Network* networkOf(const AdsViewController& slot) {
  return dynamic_cast<Network*>(slot.network());
}
CustomAdView* customAdViewOf(const AdsViewController& slot) {
  auto* network = networkOf<CustomAdSlotNetwork>(slot);
  return network ? network->customAdView() : nullptr;
}
ads::glint::GLAAdViewController* glintControllerOf(const AdsViewController& slot) {
  auto* network = networkOf<ads::glint::GlintSlotNetwork>(slot);
  return network ? network->adViewController() : nullptr;
}
ads::marquee::MarqueeAdView* marqueeAdViewOf(const AdsViewController& slot) {
  auto* network = networkOf<ads::marquee::MarqueeSlotNetwork>(slot);
  return network ? network->marqueeAdView() : nullptr;
}
ads::adloom::AdLoomView* adLoomViewOf(const AdsViewController& slot) {
  auto* network = networkOf<ads::adloom::AdLoomSlotNetwork>(slot);
  return network ? network->adLoomView() : nullptr;
}
ads::mediora::MedioraAdView* medioraAdViewOf(const AdsViewController& slot) {
  auto* network = networkOf<ads::mediora::MedioraSlotNetwork>(slot);
  return network ? network->medioraAdView() : nullptr;
}

HttpTestReply htmlPage(const std::string& title, const std::string& body = {}) {
  HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
  return reply;
}

class AdsViewControllerTest : public test_support::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    core::NetworkCheck::resetAlertForTesting();
    platform::AlertView::clearShownAlerts();
    ads::glint::GLACachedFile::resetUserAgentForTesting();
    ads::glint::GLATimingManager::releaseSharedManager();
    ads::glint::GLAUtilities::resetApplicationIdentifierForTesting();
    ASSERT_TRUE(pages_.start());
    for (const char* name : {"link", "form", "inplace", "landing"})
      pages_.route("GET", std::string("/") + name, htmlPage(name));
    window_.makeKeyAndVisible();
  }
  void TearDown() override {
    slot_.reset();
    WebSliderViewController::destroySharedForTesting();
    // What the slot let go of on its way out goes now.
    testsupport::runReadyWork();
    ads::glint::GLATimingManager::releaseSharedManager();
    ScreenTest::TearDown();
  }

  // The bundle's configuration with `adType` and, when given, `adTag`.
  void configure(const std::string& adType, std::optional<std::string> adTag) {
    std::string entries = "<key>ad_type</key><string>" + adType + "</string>";
    if (adTag) entries += "<key>ad_tag</key><string>" + *adTag + "</string>";
    writeConfiguration("<key>configuration</key><dict>" + entries + "</dict>");
  }
  // The bundle's custom ad: a link, a form with its button, a button whose script moves
  // the page, and a link to a local file.
  void writeCustomAd(const std::string& extraBody = {}) {
    testsupport::writeFile(bundle_.path() / "custom_ad_tag.html",
                           "<html><head><title>custom ad</title></head><body>"
                           "<a id='link' href='" +
                               pages_.url("/link") +
                               "'>link</a>"
                               "<form id='form' action='" +
                               pages_.url("/form") +
                               "' method='get'>"
                               "<input name='q' value='1'><button id='send'>send</button></form>"
                               "<button id='move' onclick=\"location.href='" +
                               pages_.url("/inplace") +
                               "'\">move</button>"
                               "<a id='file' href='file:///etc/hostname'>file</a>" +
                               extraBody + "</body></html>");
  }
  std::string customAdURL() const {
    return platform::URL::fileURL(bundle_.path() / "custom_ad_tag.html");
  }

  AdsViewController& makeSlot(const std::string& identifier = "News") {
    slot_ = std::make_unique<AdsViewController>(identifier, &host_);
    return *slot_;
  }
  // A slot showing the bundle's custom ad, once its page has loaded (or failed to).
  AdsViewController& makeCustomAdSlot() {
    configure("custom", "x");
    writeCustomAd();
    makeSlot();
    EXPECT_TRUE(waitFor([&] { return host_.received == 1; }));
    return *slot_;
  }
  // The slot's view in the window, as a host shows it.
  void showSlot() { window_.contentView().addSubview(*slot_->view()); }
  // Waits for the slot's network to answer, which it does with no ad, for `reason`; the
  // host hears of none.
  void expectNoAd(const std::string& reason) {
    ASSERT_TRUE(
        waitFor([&] { return slot_->adOutcome() != AdsViewController::AdOutcome::Pending; }));
    EXPECT_EQ(slot_->adOutcome(), AdsViewController::AdOutcome::NoAd);
    EXPECT_EQ(slot_->noAdReason(), reason);
    EXPECT_EQ(host_.received, 0);
    EXPECT_FALSE(slot_->adLoaded());
  }

  std::string evaluateInCustomAd(const std::string& script) {
    return customAdViewOf(*slot_)->stringByEvaluatingJavaScriptFromString(script);
  }
  // A person's tap on the custom ad's element that `selector` picks.
  [[nodiscard]] bool tapInCustomAd(const std::string& selector) {
    return testsupport::clickElement(*customAdViewOf(*slot_), selector);
  }
  [[nodiscard]] bool waitForCustomAdTitle(const std::string& title) {
    return waitFor([&] {
      CustomAdView* ad = customAdViewOf(*slot_);
      return !ad->isLoading() && evaluateInCustomAd("document.title") == title;
    });
  }
  // Spins the loop a little, for what must not happen where nothing can show that it
  // will not: each call says why. Where a web view answers a navigation, or a screen
  // goes, tests wait for that instead.
  static void settle() {
    (void)waitFor([] { return false; }, std::chrono::milliseconds(300));
  }

  testsupport::HttpTestServer pages_;
  platform::ScopedSetting reachability_{"reachability", platform::Value("internet")};
  platform::Window window_;
  RecordingHost host_;
  std::unique_ptr<AdsViewController> slot_;
};

// ---- custom ad ----

// A custom ad page that never finishes fails once for want of progress, long before any
// other bound, and its alert goes with it.
TEST_F(AdsViewControllerTest, ACustomAdPageThatNeverFinishesFailsOnce) {
  testsupport::HttpTestServer scripts;
  ASSERT_TRUE(scripts.start());
  scripts.route("GET", "/stuck.js", HttpTestReply::silent(), testsupport::RouteUse::Repeatable);
  for (const auto& c : testsupport::neverFinishingPages(scripts.url("/stuck.js"))) {
    SCOPED_TRACE(c.name);
    platform::AlertView::clearShownAlerts();
    configure("custom", "x");
    writeCustomAd(c.body);
    const std::size_t asked = scripts.requestCount();
    platform::VirtualClock clock;
    AdsViewController& slot = makeSlot();
    if (c.alert) {
      ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
    } else {
      ASSERT_TRUE(waitFor([&] { return scripts.requestCount() > asked; }));
    }
    EXPECT_EQ(slot.noAdReason(), "");
    const platform::Duration passed = testsupport::advanceUntil(
        clock, [&] { return !slot.noAdReason().empty(); }, 3 * kCustomAdProgressTimeout);
    EXPECT_LT(passed, 2 * kCustomAdProgressTimeout);
    EXPECT_EQ(slot.noAdReason().rfind("the custom ad page did not load", 0), 0u)
        << slot.noAdReason();
    EXPECT_EQ(host_.received, 0);
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    slot_.reset();
  }
}

// A custom ad page that failed while it asked (its alert went with its load) asks no
// more: its page is stopped, so its next dialogs never reach the screen.
TEST_F(AdsViewControllerTest, AFailedCustomAdPageRaisesNoMoreDialogs) {
  platform::AlertView::clearShownAlerts();
  configure("custom", "x");
  writeCustomAd("<script>alert('hello'); alert('again'); alert('and again');</script>");
  platform::VirtualClock clock;
  AdsViewController& slot = makeSlot();
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  (void)testsupport::advanceUntil(
      clock, [&] { return !slot.noAdReason().empty(); }, 3 * kCustomAdProgressTimeout);
  EXPECT_EQ(slot.noAdReason().rfind("the custom ad page did not load", 0), 0u)
      << slot.noAdReason();
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  // A stopped page has nothing left that could show it raises nothing more: a fixed wait.
  settle();
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

// A custom ad page whose view cannot be seen never puts its dialog on the screen.
TEST_F(AdsViewControllerTest, AHiddenCustomAdPageRaisesNoDialog) {
  platform::AlertView::clearShownAlerts();
  configure("custom", "x");
  writeCustomAd("<script>var answer = confirm('hello');</script>");
  AdsViewController& slot = makeSlot();
  slot.view()->setHidden(true);
  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  EXPECT_EQ(evaluateInCustomAd("String(answer)"), "false");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(AdsViewControllerTest, PublisherIdIsTheAdTagAndIsLogged) {
  configure("banners", "pub-7");
  AdsViewController& slot = makeSlot();
  platform::ScopedLogCapture log;
  EXPECT_EQ(slot.publisherId(), "pub-7");
  EXPECT_TRUE(log.contains("my ad tag is: pub-7"));
  configure("banners", std::nullopt);
  EXPECT_EQ(slot.publisherId(), std::nullopt);
  EXPECT_TRUE(log.contains("my ad tag is: (null)"));
}

TEST_F(AdsViewControllerTest, CustomAdShowsTheBundlePageInAScrollViewThatDoesNotBounce) {
  configure("custom", "ignored");
  writeCustomAd();
  AdsViewController& slot = makeSlot();
  EXPECT_EQ(slot.view()->frame(), Rect(0, 0, 320, 50));
  EXPECT_FALSE(slot.adLoaded());
  ASSERT_EQ(slot.view()->subviews().size(), 1u);
  auto* scroll = dynamic_cast<platform::ScrollView*>(slot.view()->subviews()[0]);
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->bounces());
  EXPECT_EQ(scroll->frame(), Rect(0, 0, 320, 50));
  ASSERT_EQ(scroll->subviews().size(), 1u);
  EXPECT_EQ(scroll->subviews()[0], customAdViewOf(slot));
  EXPECT_EQ(customAdViewOf(slot)->frame(), Rect(0, 0, 320, 50));
  EXPECT_EQ(customAdViewOf(slot)->delegate(), customAdViewOf(slot));
  EXPECT_EQ(customAdViewOf(slot)->proxyDelegate(), networkOf<CustomAdSlotNetwork>(slot));;
  EXPECT_TRUE(customAdViewOf(slot)->isUserInteractionEnabled());

  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  EXPECT_TRUE(slot.adLoaded());
  EXPECT_EQ(customAdViewOf(slot)->request()->url(), customAdURL());
  EXPECT_EQ(evaluateInCustomAd("document.title"), "custom ad");
  // Nothing shows that an ad which has come will not be reported again: a fixed wait.
  settle();
  EXPECT_EQ(host_.received, 1);
}

TEST_F(AdsViewControllerTest, WordsWithoutAnAdViewLeaveTheSlotEmpty) {
  struct Case {
    std::string name;
    std::string adType;
    std::optional<std::string> adTag;
    bool reachable;
    bool customAdInBundle;
    std::string logged;  // a line that says why ("" for none)
    std::string noAdReason;
  };
  const Case cases[] = {
      {"custom without Internet", "custom", "x", false, true, "", "no Internet for the custom ad"},
      {"custom without its page", "custom", "x", true, false, "no custom_ad_tag.html",
       "the bundle has no custom_ad_tag.html"},
      {"adloom without a tag", "adloom", std::nullopt, true, true, "", "no ad_tag for adloom"},
      {"mediora without a tag", "mediora", std::nullopt, true, true, "", "no ad_tag for mediora"},
      {"an unknown word", "banners", "b1", true, true, "",
       "ad_type \"banners\" names no ad network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.received = 0;
    platform::AlertView::clearShownAlerts();
    core::NetworkCheck::resetAlertForTesting();
    std::error_code ec;
    std::filesystem::remove(bundle_.path() / "custom_ad_tag.html", ec);
    if (c.customAdInBundle) writeCustomAd();
    configure(c.adType, c.adTag);
    platform::ScopedSetting reachability{"reachability",
                                         platform::Value(c.reachable ? "internet" : "none")};
    platform::ScopedLogCapture log;
    AdsViewController& slot = makeSlot();
    EXPECT_EQ(slot.view()->frame(), Rect(0, 0, 320, 50));
    EXPECT_TRUE(slot.view()->subviews().empty());
    EXPECT_EQ(slot.network(), nullptr);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    // Without the Internet, the person is told once.
    const auto alerts = platform::AlertView::shownAlerts();
    if (!c.reachable) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title(), core::NetworkCheck::kNoInternetAlertTitle);
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    // No ad view was made, so nothing could show that none will come: a fixed wait.
    settle();
    EXPECT_FALSE(slot.adLoaded());
    EXPECT_EQ(host_.received, 0);
    EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::NoAd);
    EXPECT_EQ(slot.noAdReason(), c.noAdReason);
    slot_.reset();
  }
}

TEST_F(AdsViewControllerTest, LinksAndFormsOpenInThePopOutAndLeaveTheBannerAsItIs) {
  AdsViewController& slot = makeCustomAdSlot();
  ASSERT_EQ(host_.received, 1);

  struct Case {
    std::string tapped;
    std::string opened;
  };
  const Case cases[] = {
      {"#link", pages_.url("/link")},
      {"#send", pages_.url("/form?q=1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tapped);
    ASSERT_TRUE(tapInCustomAd(c.tapped));
    ASSERT_TRUE(waitFor([&] {
      WebSliderViewController* panel = WebSliderViewController::shared();
      return panel && panel->webpageView()->request() &&
             panel->webpageView()->request()->url() == c.opened &&
             !panel->webpageView()->isLoading();
    }));
    WebSliderViewController* panel = WebSliderViewController::shared();
    EXPECT_EQ(panel->view()->superview(), &window_.contentView());
    EXPECT_EQ(panel->view()->frame(), WebSliderViewController::upFrame());
    // A new request: the panel's page was fetched with a plain GET.
    EXPECT_EQ(panel->webpageView()->request()->httpMethod(), "GET");
    // The banner still shows its page, and nothing new was reported.
    EXPECT_EQ(customAdViewOf(slot)->request()->url(), customAdURL());
    EXPECT_EQ(evaluateInCustomAd("document.title"), "custom ad");
    EXPECT_EQ(host_.received, 1);
    panel->closeView();
  }
  EXPECT_EQ(pages_.requestCount(), 2u);
}

TEST_F(AdsViewControllerTest, ScriptMovesAndReloadsLoadInPlaceAndReportAgain) {
  AdsViewController& slot = makeCustomAdSlot();
  ASSERT_EQ(host_.received, 1);

  evaluateInCustomAd("document.getElementById('move').click()");
  ASSERT_TRUE(waitForCustomAdTitle("inplace"));
  ASSERT_TRUE(waitFor([&] { return host_.received == 2; }));
  EXPECT_EQ(customAdViewOf(slot)->request()->url(), pages_.url("/inplace"));

  customAdViewOf(slot)->reload();
  ASSERT_TRUE(waitFor([&] { return host_.received == 3; }));
  EXPECT_EQ(WebSliderViewController::shared(), nullptr);
  EXPECT_TRUE(slot.adLoaded());
}

// A page that keeps trying loads the banner does not show fills no log: each kind is
// logged once a page.
TEST_F(AdsViewControllerTest, RefusedLoadsAreLoggedOnceAPage) {
  AdsViewController& slot = makeCustomAdSlot();
  ASSERT_EQ(host_.received, 1);
  platform::ScopedLogCapture log;
  const std::size_t refused = customAdViewOf(slot)->navigationsRefused();
  evaluateInCustomAd(
      "for (var i = 0; i < 200; ++i) { var f = document.createElement('iframe');"
      " f.src = (i % 2 ? 'file:///etc/hostname?' : 'data:text/html,') + i;"
      " document.body.appendChild(f); }");
  ASSERT_TRUE(waitFor([&] { return customAdViewOf(slot)->navigationsRefused() >= refused + 200; }));
  const auto lines = log.lines();
  for (const char* scheme : {"file", "data"}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "CustomAdView: not loading " + std::string(scheme) + " page in the ad"),
              1);
  }
}

TEST_F(AdsViewControllerTest, LinksAndMovesToOtherSchemesOpenNothing) {
  AdsViewController& slot = makeCustomAdSlot();
  ASSERT_EQ(host_.received, 1);

  struct Case {
    std::string tapped;  // a person taps this element, or
    std::string script;  // the page runs this
    std::string logged;
  };
  const Case cases[] = {
      {"#file", "", "not opening file link"},
      {"", "location.href = 'file:///etc/hostname'", "not loading file page"},
      {"", "location.href = 'data:text/html,<title>data</title>'", "not loading data page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tapped + c.script);
    platform::ScopedLogCapture log;
    const std::size_t refused = customAdViewOf(slot)->navigationsRefused();
    if (c.tapped.empty()) {
      evaluateInCustomAd(c.script);
    } else {
      ASSERT_TRUE(tapInCustomAd(c.tapped));
    }
    ASSERT_TRUE(waitFor([&] { return log.contains(c.logged); }));
    // The banner decides a navigation as the engine asks about it: what it would open is
    // open once the engine has its answer.
    ASSERT_TRUE(waitFor([&] { return customAdViewOf(slot)->navigationsRefused() > refused; }));
    EXPECT_EQ(WebSliderViewController::shared(), nullptr);
    EXPECT_EQ(customAdViewOf(slot)->request()->url(), customAdURL());
    EXPECT_EQ(evaluateInCustomAd("document.title"), "custom ad");
    EXPECT_EQ(host_.received, 1);
  }
}

// The page cannot open the pop-out by itself: its load handler's click(), its answer to
// the app's script and a timer set by that answer open nothing and are logged once; a
// person's tap then opens it.
TEST_F(AdsViewControllerTest, OnlyAPersonsTapOpensThePopOut) {
  configure("custom", "x");
  writeCustomAd(
      "<script>window.addEventListener('load', function () {"
      "  document.getElementById('link').click(); });</script>");
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  const std::string link = pages_.url("/link");
  ASSERT_TRUE(waitFor([&] {
    return log.contains("CustomAdView: ignoring " + link + " without a user action.") ||
           WebSliderViewController::shared() != nullptr;
  }));
  EXPECT_EQ(WebSliderViewController::shared(), nullptr);
  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  // Each navigation once the one before was decided: the engine drops a main-frame
  // navigation still awaiting its decision when a newer one starts.
  const std::string attempts[] = {
      "document.getElementById('link').click()",
      "setTimeout(function () { document.getElementById('form').requestSubmit(); }, 0)",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = customAdViewOf(slot)->navigationsRefused();
    evaluateInCustomAd(attempt);
    ASSERT_TRUE(waitFor([&] { return customAdViewOf(slot)->navigationsRefused() > refused; }));
  }
  EXPECT_EQ(WebSliderViewController::shared(), nullptr);
  EXPECT_EQ(pages_.requestCount(), 0u);
  std::size_t logged = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("without a user action") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, 1u);

  ASSERT_TRUE(tapInCustomAd("#link"));
  ASSERT_TRUE(waitFor([&] {
    WebSliderViewController* panel = WebSliderViewController::shared();
    return panel && panel->webpageView()->request() &&
           panel->webpageView()->request()->url() == link && !panel->webpageView()->isLoading();
  }));
  EXPECT_EQ(customAdViewOf(slot)->request()->url(), customAdURL());
}

TEST_F(AdsViewControllerTest, WithoutAKeyWindowALinkOpensNothing) {
  AdsViewController& slot = makeCustomAdSlot();
  ASSERT_EQ(host_.received, 1);
  {
    platform::Window gone;
    gone.makeKeyAndVisible();
  }
  ASSERT_EQ(platform::Application::sharedApplication().keyWindow(), nullptr);
  platform::ScopedLogCapture log;
  ASSERT_TRUE(tapInCustomAd("#link"));
  ASSERT_TRUE(waitFor([&] { return log.contains("no window"); }));
  EXPECT_EQ(WebSliderViewController::shared(), nullptr);
  EXPECT_EQ(customAdViewOf(slot)->request()->url(), customAdURL());
}

// ---- Glint ----

class AdsViewControllerGlintTest : public AdsViewControllerTest {
 protected:
  // The request object the ad network's page was asked with, as JSON.
  std::string documentRequest(const std::string& key) {
    auto requests = GlintNetwork::requestsFor(network_.adServer(), "/doc/" + key);
    if (requests.empty()) return "(none)";
    return GlintNetwork::parameter(requests.front().query, "req").value_or("(no req)");
  }

  GlintNetwork network_;
};

TEST_F(AdsViewControllerGlintTest, BothWordsShowTheGlintBannerAndReportItsAd) {
  for (const char* word : {"glint_adtopic", "dart"}) {
    SCOPED_TRACE(word);
    host_.received = 0;
    configure(word, "t1");
    network_.addDocument("t1");
    AdsViewController& slot = makeSlot();
    ads::glint::GLAAdViewController* controller = glintControllerOf(slot);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->delegate(), networkOf<ads::glint::GlintSlotNetwork>(slot));;
    EXPECT_EQ(controller->adSize(), ads::glint::kGLAAdSize320x50);
    ASSERT_EQ(slot.view()->subviews().size(), 1u);
    EXPECT_EQ(slot.view()->subviews()[0], controller->view());
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 320, 50));
    EXPECT_FALSE(slot.adLoaded());

    ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
    EXPECT_TRUE(slot.adLoaded());
    const std::string request = documentRequest("t1");
    EXPECT_NE(request.find("\"k\":\"t1\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"format\":\"320x50_mb\""), std::string::npos) << request;
    // Nothing shows that an ad which has come will not be reported again: a fixed wait.
    settle();
    EXPECT_EQ(host_.received, 1);
    slot_.reset();
  }
}

// A shown Glint ad whose page had to be ended (its script never yields) is an ad no more,
// and the slot learns it.
TEST_F(AdsViewControllerGlintTest, AShownAdWhosePageIsEndedIsNoAdAnyMore) {
  configure("glint_adtopic", "t9");
  network_.addDocument("t9");
  AdsViewController& slot = makeSlot();
  ASSERT_NE(glintControllerOf(slot), nullptr);
  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  ASSERT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::Shown);
  platform::WebView& page = glintControllerOf(slot)->adView().webView();
  page.evaluateJavaScript("for (;;) {}");
  // Unanswered: the view watches the page until it takes it for stuck and ends it.
  (void)page.stringByEvaluatingJavaScriptFromString("1");
  ASSERT_TRUE(waitFor([&] { return slot.adOutcome() == AdsViewController::AdOutcome::NoAd; }));
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(slot.noAdReason().rfind("the Glint ad did not load (WebKitErrorDomain 2)", 0), 0u)
      << slot.noAdReason();
}

TEST_F(AdsViewControllerGlintTest, WithoutATagTheRequestFailsAndIsOnlyLogged) {
  configure("glint_adtopic", std::nullopt);
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  ASSERT_NE(glintControllerOf(slot), nullptr);
  EXPECT_TRUE(glintControllerOf(slot)->currentRequest().empty());
  EXPECT_EQ(slot.view()->subviews().size(), 1u);
  ASSERT_TRUE(
      waitFor([&] { return log.contains("showing backup ad view since glint ads have failed."); }));
  // A failed request leaves nothing running that could show it is over: a fixed wait.
  settle();
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(host_.received, 0);
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::NoAd);
  EXPECT_EQ(slot.noAdReason().rfind("the Glint ad did not load (GLARequestErrorDomain ", 0), 0u)
      << slot.noAdReason();
  EXPECT_EQ(network_.syndication().requestCount(), 0u);
  EXPECT_EQ(network_.adServer().requestCount(), 0u);
}

TEST_F(AdsViewControllerGlintTest, AClickOpensTheWebsiteScreenOverTheSlot) {
  configure("glint_adtopic", "t2");
  network_.addDocument("t2", "<a id='L' href='" + pages_.url("/landing") + "'>ad</a>");
  AdsViewController& slot = makeSlot();
  showSlot();
  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  ASSERT_TRUE(testsupport::clickElement(glintControllerOf(slot)->adView().webView(), "#L"));
  ASSERT_TRUE(waitFor([&] { return slot.modalViewController() != nullptr; }));
  auto* screen =
      dynamic_cast<ads::glint::GLAWebsiteViewController*>(slot.modalViewController().get());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(glintControllerOf(slot)->websiteViewController(), screen);
  ASSERT_TRUE(waitFor([&] {
    return screen->webView()->request() && !screen->webView()->isLoading() &&
           screen->webView()->request()->url() == pages_.url("/landing");
  }));

  // The slot goes with the screen up: the screen goes with it.
  slot_.reset();
  EXPECT_TRUE(platform::ViewController::presentedControllers().empty());
}

// ---- Marquee Media ----

class AdsViewControllerMarqueeTest : public AdsViewControllerTest {
 protected:
  void SetUp() override {
    AdsViewControllerTest::SetUp();
    ASSERT_TRUE(server_.start());
    serverSetting_.emplace(ads::marquee::kAdServerURLSetting, platform::Value(server_.baseURL()));
  }
  void TearDown() override {
    AdsViewControllerTest::TearDown();
    serverSetting_.reset();
  }
  static MarqueeAdReply adReply(const std::string& title, const std::string& body = {}) {
    testsupport::MarqueeAdPage page;
    page.title = title;
    if (!body.empty()) page.body = body;
    MarqueeAdReply reply;
    reply.body = testsupport::marqueeAdPageHTML(page);
    return reply;
  }
  ads::marquee::MMGenericAdView& marquee() {
    return static_cast<ads::marquee::MMGenericAdView&>(*marqueeAdViewOf(*slot_));
  }
  [[nodiscard]] bool waitForMarqueePage(const std::string& title) {
    return waitFor([&] {
      ads::marquee::MMAd* ad = marquee().ad();
      return ad && ad->htmlHasLoaded() &&
             ad->webView()->stringByEvaluatingJavaScriptFromString("document.title") == title;
    });
  }

  // A person's tap on the banner's link "ad" (a page's own click() is no tap).
  [[nodiscard]] bool tapBanner() {
    return waitFor([&] { return testsupport::clickElement(*marquee().ad()->webView(), "#ad"); });
  }

  testsupport::MarqueeAdServer server_;
  std::optional<platform::ScopedSetting> serverSetting_;
};

TEST_F(AdsViewControllerMarqueeTest, BannerCountsAsShownAtOnceAndEachAdIsReported) {
  configure("marquee", "p1");
  server_.enqueueAd(adReply("first"));
  server_.enqueueAd(adReply("second"));
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  EXPECT_TRUE(log.contains(" ad tag #p1#"));
  ASSERT_NE(marqueeAdViewOf(slot), nullptr);
  EXPECT_EQ(marqueeAdViewOf(slot)->delegate(), networkOf<ads::marquee::MarqueeSlotNetwork>(slot));;
  EXPECT_EQ(marqueeAdViewOf(slot)->frame(), Rect(0, 0, 320, 50));
  ASSERT_EQ(slot.view()->subviews().size(), 1u);
  EXPECT_EQ(slot.view()->subviews()[0], marqueeAdViewOf(slot));
  EXPECT_EQ(marquee().adTypeNumber(), ads::marquee::kMMBannerAdBottom);
  // Shown before any ad came; the host hears only of ads.
  EXPECT_TRUE(slot.adLoaded());
  EXPECT_EQ(host_.received, 0);
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::Pending);

  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::Shown);
  ASSERT_TRUE(waitForMarqueePage("first"));
  const auto requests = server_.adRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["sdkapid"], "p1");
  EXPECT_EQ(requests[0]["adtype"], "MMBannerAdBottom");

  showSlot();
  marquee().refreshAd();
  ASSERT_TRUE(waitFor([&] { return host_.received == 2; }));
  ASSERT_TRUE(waitForMarqueePage("second"));
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Marquee ad request succeeded"), 2);
  EXPECT_TRUE(slot.adLoaded());
}

TEST_F(AdsViewControllerMarqueeTest, AFailedRequestIsOnlyLogged) {
  configure("marquee", "p1");
  MarqueeAdReply reply;
  reply.kind = MarqueeAdReply::Kind::ServerError;
  server_.enqueueAd(reply);
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  ASSERT_TRUE(waitFor([&] { return log.contains(" Marquee ad request failed"); }));
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Marquee ad request failed"), 1);
  // A failed request leaves nothing running that could show it is over: a fixed wait.
  settle();
  EXPECT_TRUE(slot.adLoaded());
  EXPECT_EQ(host_.received, 0);
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::NoAd);
  EXPECT_EQ(slot.noAdReason(), "the Marquee ad request failed");
}

TEST_F(AdsViewControllerMarqueeTest, ATapIsLoggedAndOpensTheOverlay) {
  configure("marquee", "p1");
  server_.enqueueAd(adReply("ad", "<a id='ad' href='" + pages_.url("/landing") + "'>ad</a>"));
  AdsViewController& slot = makeSlot();
  showSlot();
  ASSERT_TRUE(waitForMarqueePage("ad"));
  platform::ScopedLogCapture log;
  ASSERT_TRUE(tapBanner());
  ASSERT_TRUE(waitFor([&] { return log.contains("marquee ad was tapped"); }));
  ASSERT_TRUE(waitFor([&] { return marquee().overlayView() != nullptr; }));
  EXPECT_EQ(marquee().overlayView()->superview(), &window_.contentView());
  EXPECT_EQ(marqueeAdViewOf(slot), &marquee());
}

// ---- AdLoom ----

class AdsViewControllerAdLoomTest : public AdsViewControllerTest {
 protected:
  void SetUp() override {
    AdsViewControllerTest::SetUp();
    ads::adloom::AdLoomTestHome::resetProcessState();
    ads::adloom::AdLoomAd::resetRequestStatsForTesting();
    peer_.emplace();
    peer_->server.route("GET", "/static/iphone/i18n/20100614/en.strings", ads::adloom::reply(404));
    // The ad's icons; the browser's own are cached already, as after an earlier run.
    peer_->server.route("GET", "/img/icon.png",
                        ads::adloom::reply(200, testsupport::pngBytes(38, 38)));
    peer_->server.route("GET", "/static/iphone/img/url.png",
                        ads::adloom::reply(200, testsupport::pngBytes(24, 24)));
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(ads::adloom::AdLoomImageCache::sharedCache().storeImage(&icon, name));
  }
  void TearDown() override {
    slot_.reset();
    ads::adloom::closeShownPages();
    ads::adloom::cancelShownAlerts();
    peer_->server.stop();
    ads::adloom::settleOpeners();
    ads::adloom::settleBackgroundDownloads();
    peer_.reset();
    AdsViewControllerTest::TearDown();
    ads::adloom::AdLoomTestHome::resetProcessState();
    ads::adloom::AdLoomAd::resetRequestStatsForTesting();
  }
  // A text ad showing `text`; a click on it asks the peer's "/click/abc123" what to open.
  std::string textAd(const std::string& text) {
    return R"({"204":"/img/icon.png","text":")" + text + R"(","6":"url","jsonp_url":")" +
           peer_->url("/click/abc123") + "\"}";
  }
  // The ad server answers every ad request with `reply`.
  void serveAds(testsupport::HttpTestReply reply) {
    peer_->server.route("GET", "/ad_source.php", std::move(reply));
  }
  std::size_t adRequests() const {
    return GlintNetwork::requestsFor(peer_->server, "/ad_source.php").size();
  }
  // A slot in the window showing an AdLoom text ad whose click opens the landing page in
  // the client's browser.
  AdsViewController& showClickableBanner() {
    configure("adloom", "pub-1");
    serveAds(ads::adloom::reply(200, textAd("Tap me")));
    peer_->server.route(
        "GET", "/click/abc123",
        ads::adloom::reply(200, R"({"redirect_url":")" + pages_.url("/landing") + "\"}"));
    makeSlot();
    showSlot();
    EXPECT_TRUE(advanceUntil([&] { return host_.received == 1; }));
    return *slot_;
  }
  // Clicks the banner's ad and waits for its full-screen page over the slot.
  void clickBanner() {
    auto* shown = dynamic_cast<ads::adloom::AdLoomSingleAdView*>(
        adLoomViewOf(*slot_)->controller()->adSubviewWithTag(1));
    ASSERT_NE(shown, nullptr);
    adLoomViewOf(*slot_)->controller()->click(*shown);
    ASSERT_TRUE(waitFor([&] { return slot_->modalViewController() != nullptr; }));
  }
  // Runs the loop until `done`, stepping the clock past each ad's short wait first.
  [[nodiscard]] bool advanceUntil(const std::function<bool()>& done) {
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
    return waitFor(done);
  }

  platform::VirtualClock clock_;
  std::optional<ads::adloom::AdLoomPeer> peer_;
};

TEST_F(AdsViewControllerAdLoomTest, BannerCarriesTheTagAndEachAdIsReported) {
  configure("adloom", "pub-1");
  serveAds(ads::adloom::reply(200, textAd("Hello there")));
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  ads::adloom::AdLoomView* banner = adLoomViewOf(slot);
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->delegate(), networkOf<ads::adloom::AdLoomSlotNetwork>(slot));;
  EXPECT_EQ(banner->frame(), Rect(0, 0, 320, 50));
  ASSERT_EQ(slot.view()->subviews().size(), 1u);
  EXPECT_EQ(slot.view()->subviews()[0], banner);
  EXPECT_TRUE(log.contains("added the adloom view to the parentView"));
  EXPECT_FALSE(slot.adLoaded());

  ASSERT_TRUE(advanceUntil([&] { return host_.received == 1; }));
  EXPECT_TRUE(slot.adLoaded());
  const auto requests = GlintNetwork::requestsFor(peer_->server, "/ad_source.php");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(GlintNetwork::parameter(requests[0].query, "s"), "pub-1");
  EXPECT_TRUE(log.contains("my ad tag is: pub-1"));
  // Only the newer question was asked for the publisher id.
  EXPECT_FALSE(log.contains("-publisherId has been deprecated"));
  ASSERT_NE(banner->controller()->currentlyDisplayedAd(), nullptr);
}

TEST_F(AdsViewControllerAdLoomTest, AFailedRequestIsOnlyLogged) {
  configure("adloom", "pub-1");
  serveAds(ads::adloom::reply(500));
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot();
  ASSERT_TRUE(
      advanceUntil([&] { return log.contains("showing backup ad view since ad loom failed."); }));
  // A failed request leaves nothing running that could show it is over: a fixed wait.
  settle();
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(host_.received, 0);
  EXPECT_EQ(slot.view()->subviews().size(), 1u);
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::NoAd);
  EXPECT_EQ(slot.noAdReason(), "AdLoom sent no ad");
}

// A download before the ad server is asked (an icon of the client's browser) that fails
// is told as such: the ad server sent nothing, it was not asked.
TEST_F(AdsViewControllerAdLoomTest, AFailedIconDownloadIsToldAsSuch) {
  configure("adloom", "pub-1");
  serveAds(ads::adloom::reply(200, textAd("Never asked")));
  testsupport::RefusingPort media;
  platform::ScopedSetting mediaServer(ads::adloom::kMediaServerURLSetting,
                                      platform::Value(media.url("")));
  const auto& cache = ads::adloom::AdLoomImageCache::sharedCache();
  for (const auto& file : std::filesystem::directory_iterator(cache.cacheFolder()))
    if (file.path().stem() == "close") std::filesystem::remove(file.path());
  ASSERT_FALSE(cache.imageIsInCache("close"));
  AdsViewController& slot = makeSlot();
  ASSERT_TRUE(advanceUntil([&] { return slot.adOutcome() == AdsViewController::AdOutcome::NoAd; }));
  EXPECT_EQ(adRequests(), 0u);
  const std::string reason = slot.noAdReason();
  EXPECT_TRUE(reason.starts_with("AdLoom showed no ad: the browser's icon from " + media.url("") +
                                 "/static/iphone/img/close.png did not come ("))
      << reason;
  EXPECT_TRUE(reason.ends_with("); the ad server was not asked")) << reason;
}

// The slot answers only the older full-screen notices: the client says so in the log and
// falls back on them. The status bar flag it sets stays set once the page has gone.
TEST_F(AdsViewControllerAdLoomTest, AFullScreenPageComesOverTheSlotAndLeavesTheFlagSet) {
  AdsViewController& slot = showClickableBanner();
  ASSERT_FALSE(app_.hideStatusBar);
  EXPECT_EQ(ContentAppDelegate::navigationBarY(), 20);

  platform::ScopedLogCapture log;
  ASSERT_NO_FATAL_FAILURE(clickBanner());
  EXPECT_NE(dynamic_cast<ads::adloom::AdLoomBrowserController*>(slot.modalViewController().get()),
            nullptr);
  EXPECT_TRUE(log.contains("The delegate method willPresentFullScreenModal has been replaced"));
  EXPECT_TRUE(app_.hideStatusBar);

  ads::adloom::closeShownPages();
  ASSERT_TRUE(waitFor([&] {
    return log.contains("The delegate method didDismissFullScreenModal has been replaced");
  }));
  EXPECT_EQ(slot.modalViewController(), nullptr);
  // Still set: the screens put their navigation bars at the very top from now on.
  EXPECT_TRUE(app_.hideStatusBar);
  EXPECT_EQ(ContentAppDelegate::navigationBarY(), 0);
}

TEST_F(AdsViewControllerAdLoomTest, DroppedWithAFullScreenPageUpThePageCanStillClose) {
  showClickableBanner();
  ASSERT_NO_FATAL_FAILURE(clickBanner());
  std::weak_ptr<platform::ViewController> page = slot_->modalViewController();

  slot_.reset();
  ads::adloom::closeShownPages();
  ASSERT_TRUE(waitFor([&] { return page.expired(); }));
  EXPECT_EQ(host_.received, 1);
  EXPECT_TRUE(window_.contentView().subviews().empty());
}

// The slot closes the page it presents when it goes: left up, the page would hold the
// status bar hidden with nothing presenting it, and the next AdLoom page would open over it.
TEST_F(AdsViewControllerAdLoomTest, DroppedWithAFullScreenPageUpThePageClosesWithIt) {
  showClickableBanner();
  platform::Application& application = platform::Application::sharedApplication();
  application.setStatusBarHidden(false);
  ASSERT_NO_FATAL_FAILURE(clickBanner());
  ASSERT_TRUE(waitFor([&] {
    return ads::adloom::AdLoomModalHelper::onScreenModalViewController() != nullptr;
  }));
  std::weak_ptr<platform::ViewController> page = slot_->modalViewController();
  ASSERT_TRUE(application.statusBarHidden());

  slot_.reset();
  EXPECT_EQ(ads::adloom::AdLoomModalHelper::onScreenModalViewController(), nullptr);
  EXPECT_FALSE(application.statusBarHidden());
  EXPECT_TRUE(platform::ViewController::presentedControllers().empty());
  EXPECT_TRUE(waitFor([&] { return page.expired(); }));
  EXPECT_EQ(host_.received, 1);
}

// ---- Mediora ----

class AdsViewControllerMedioraTest : public AdsViewControllerTest {
 protected:
  void SetUp() override {
    AdsViewControllerTest::SetUp();
    forgetMediora();
    // The app's launch starts Mediora tracking with the tag; the slot relies on it.
    ads::mediora::MedioraAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0",
                                                                                nullptr, false);
  }
  void TearDown() override {
    slot_.reset();
    AdsViewControllerTest::TearDown();
    forgetMediora();
  }
  static void forgetMediora() {
    ads::mediora::MedioraAnalyticsManager::resetForTesting();
    ads::mediora::MedioraAdServer::resetForTesting();
    ads::mediora::MMCachedAdDatabase::resetForTesting();
    ads::mediora::MMCachedCloseButtonDatabase::resetForTesting();
  }

  // A cached HTML ad of slot type 2 whose page is `body`.
  static void cacheHtmlAd(const std::string& id, const std::string& body) {
    cacheHtmlPage(id, "<html><body>" + body + "</body></html>");
  }
  // The same with the whole document `html`.
  static void cacheHtmlPage(const std::string& id, const std::string& html) {
    ASSERT_TRUE(ads::mediora::MMCachedAdDatabase::init()->insertCachedAd(ads::mediora::MMCachedAd(
        platform::Dictionary{{"adID", id}, {"adSlotType", 2}, {"mainFile", "index.html"}})));
    const auto folder = ads::mediora::MedioraAdServer::cachedAdsFolderPath() / id;
    testsupport::writeFile(folder / "index.html", html);
  }

  // The ends of displays the tracking manager recorded ("MMAdViewed"), as slot and exit.
  static std::vector<std::pair<std::string, int>> viewedAds() {
    std::vector<std::pair<std::string, int>> viewed;
    auto queued = ads::mediora::MedioraAnalyticsManager::sharedInstance()
                      .trackedEventDB()
                      ->retrieveQueuedEvents();
    for (const auto& event : queued.value_or(std::vector<ads::mediora::MedioraTrackedEvent>{}))
      if (event.eventType == "MMAdViewed")
        viewed.emplace_back(
            event.stringValues.value_or(platform::Dictionary{})["MMAdSlot"].stringValue(),
            event.numericValues.value_or(platform::Dictionary{})["MMAdExit"].intValue());
    return viewed;
  }

  platform::ScopedReachabilityFlagsForTesting reachable_{[](const platform::ReachabilityTarget&) {
    return std::optional<platform::ReachabilityFlags>(platform::kReachabilityFlagReachable);
  }};
};

TEST_F(AdsViewControllerMedioraTest, TheViewIsPreparedForTheSlotAndItsRenderedAdIsReported) {
  configure("mediora", "app-1");
  cacheHtmlAd("html-1", "<p>ad</p>");
  AdsViewController& slot = makeSlot("News");
  showSlot();
  ads::mediora::MedioraAdView* adView = medioraAdViewOf(slot);
  ASSERT_NE(adView, nullptr);
  ASSERT_EQ(slot.view()->subviews().size(), 1u);
  EXPECT_EQ(slot.view()->subviews()[0], adView);
  EXPECT_EQ(adView->delegate(), networkOf<ads::mediora::MedioraSlotNetwork>(slot));;
  EXPECT_EQ(adView->adSlotType(), 2);
  EXPECT_EQ(adView->adSlotKey(), "iphone_News");
  // Made with the slot's frame, the view keeps the platform's defaults (the default
  // constructor would make it clear and not opaque).
  EXPECT_TRUE(adView->isOpaque());
  EXPECT_FALSE(adView->backgroundColor());
  // Slot type 2 is the client's 300 x 75 banner: the prepare sizes the view to it.
  EXPECT_EQ(adView->frame(), Rect(0, 0, 300, 75));
  ASSERT_NE(adView->adVC(), nullptr);
  EXPECT_EQ(adView->adVC()->ad()->adID, "html-1");

  ASSERT_TRUE(waitFor([&] { return host_.received == 1; }));
  EXPECT_TRUE(slot.adLoaded());
  // Nothing shows that an ad which has come will not be reported again: a fixed wait.
  settle();
  EXPECT_EQ(host_.received, 1);

  // Dropping the slot ends the display normally (exit 2) and takes the view away.
  slot_.reset();
  EXPECT_EQ(viewedAds(), (std::vector<std::pair<std::string, int>>{{"iphone_News", 2}}));
  EXPECT_TRUE(window_.contentView().subviews().empty());
}

// An ad page that never finishes fails for want of progress: the slot hears of it at
// once, and no dialog of the page reaches the screen, while it loads unseen or after it
// failed (its page is stopped).
TEST_F(AdsViewControllerMedioraTest, AnAdPageThatNeverFinishesIsNoAdAndRaisesNoDialog) {
  platform::AlertView::clearShownAlerts();
  testsupport::HttpTestServer scripts;
  ASSERT_TRUE(scripts.start());
  scripts.route("GET", "/stuck.js", HttpTestReply::silent(), testsupport::RouteUse::Repeatable);
  configure("mediora", "app-1");
  // The page asks again and again; it tells the server its first two answers only, since
  // each request it makes counts as the load's progress and would move its time-out on.
  cacheHtmlAd("html-1",
              "<script>var told = 0; setInterval(function () { var answer = confirm('hello');"
              " if (told < 2) new Image().src = '" + scripts.url("/answered") +
                  "?' + answer + '&' + told++; }, 20);</script>"
              "<script src='" + scripts.url("/stuck.js") + "'></script><p>ad</p>");
  platform::VirtualClock clock;
  AdsViewController& slot = makeSlot("News");
  showSlot();
  // While the ad is loading it cannot be seen: each dialog is answered unseen.
  ASSERT_TRUE(waitFor([&] {
    return GlintNetwork::requestsFor(scripts, "/answered").size() >= 2;
  }));
  EXPECT_EQ(GlintNetwork::requestsFor(scripts, "/answered").front().query, "false&0");
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  const platform::Duration passed = testsupport::advanceUntil(
      clock, [&] { return slot.adOutcome() != AdsViewController::AdOutcome::Pending; },
      3 * ads::mediora::kAdPageProgressTimeout);
  EXPECT_LT(passed, 2 * ads::mediora::kAdPageProgressTimeout);
  EXPECT_EQ(slot.noAdReason(), "the Mediora ad page did not load (" +
                                   std::string(platform::kURLErrorDomain) + " " +
                                   std::to_string(platform::kURLErrorTimedOut) + ")");
  EXPECT_EQ(host_.received, 0);
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  // A stopped page has nothing left that could show it raises nothing more: a fixed wait.
  settle();
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
}

TEST_F(AdsViewControllerMedioraTest, WithoutTrackingTheViewStaysUnpreparedAndNothingIsReported) {
  ads::mediora::MedioraAnalyticsManager::resetForTesting();
  configure("mediora", "app-1");
  cacheHtmlAd("html-1", "<p>ad</p>");
  platform::ScopedLogCapture log;
  AdsViewController& slot = makeSlot("News");
  ads::mediora::MedioraAdView* adView = medioraAdViewOf(slot);
  ASSERT_NE(adView, nullptr);
  EXPECT_EQ(adView->frame(), Rect(0, 0, 320, 50));
  EXPECT_EQ(adView->delegate(), networkOf<ads::mediora::MedioraSlotNetwork>(slot));;
  EXPECT_EQ(adView->adVC(), nullptr);
  EXPECT_TRUE(log.contains("Cannot prepare the ad"));
  // Without tracking nothing was started that could show it is over: a fixed wait.
  settle();
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(host_.received, 0);
}

// ---- tear-down ----

TEST_F(AdsViewControllerMarqueeTest, DroppedWithTheOverlayOpenNothingFollows) {
  platform::VirtualClock clock;
  configure("marquee", "p1");
  const std::string body = "<a id='ad' href='" + pages_.url("/landing") + "'>ad</a>";
  server_.enqueueAd(adReply("first", body));
  server_.enqueueAd(adReply("second", body));
  makeSlot();
  showSlot();
  ASSERT_TRUE(waitForMarqueePage("first"));
  // In the window the banner refreshes on the clock.
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(61));
  ASSERT_TRUE(waitForMarqueePage("second"));
  ASSERT_TRUE(waitFor([&] { return host_.received == 2; }));
  ASSERT_TRUE(tapBanner());
  ASSERT_TRUE(waitFor([&] { return marquee().overlayView() != nullptr; }));
  const std::size_t requests = server_.adRequestCount();

  slot_.reset();
  for (const platform::View* view : window_.contentView().subviews())
    EXPECT_EQ(dynamic_cast<const ads::marquee::MMOverlayView*>(view), nullptr);
  for (int i = 0; i < 5; ++i) testsupport::advanceAndRunDue(clock, std::chrono::seconds(61));
  // The slot is gone, so nothing of it can show that no late reply or request follows:
  // a fixed wait.
  settle();
  EXPECT_EQ(server_.adRequestCount(), requests);
  EXPECT_EQ(host_.received, 2);
  EXPECT_TRUE(window_.contentView().subviews().empty());
}

// ---- the contract every network keeps ----
//
// Each network the slot can show, as the cases below drive it: how its ad is served with a
// page of the case's choosing or held on its way, which page it shows, and what the slot
// says when that page fails. A network the slot gains gets a class here and a name in
// SlotNetworks.

// An ad page: `head` in its head; a paragraph in its body.
std::string adPage(const std::string& head = {}) {
  return "<html><head><title>ad</title>" + head + "</head><body><p id='ad'>ad</p></body></html>";
}

// What the cases share on every network; each network's class changes what differs.
template <class Fixture>
class SlotNetworkCase : public Fixture {
 protected:
  // The slot in the window, asking its network for the ad.
  void showAd() {
    this->makeSlot();
    this->showSlot();
  }
  [[nodiscard]] bool waitForAd(const std::function<bool()>& done,
                               platform::Duration timeout = testsupport::kWaitTimeout) {
    return waitFor(done, timeout);
  }
  // A clock the case steps, made at the first call.
  platform::VirtualClock& caseClock() {
    if (!ownClock_) ownClock_.emplace();
    return *ownClock_;
  }
  // Network-specific signs that the slot let go of everything when it went.
  void checkAfterDrop() {}

  std::optional<platform::VirtualClock> ownClock_;
};

class CustomAdCase : public SlotNetworkCase<AdsViewControllerTest> {
 public:
  static constexpr const char* kName = "custom";

 protected:
  void serve(const std::string& page) {
    configure("custom", "x");
    testsupport::writeFile(bundle_.path() / "custom_ad_tag.html", page);
  }
  void serveHeld(const std::shared_ptr<Gate>& gate) {
    HttpTestReply held = htmlPage("frame");
    held.holdBeforeHead = gate;
    pages_.route("GET", "/held", held);
    configure("custom", "x");
    writeCustomAd("<iframe src='" + pages_.url("/held") + "'></iframe>");
  }
  std::size_t requests() const { return pages_.requestCount(); }
  platform::WebView* shownPage() const { return customAdViewOf(*slot_); }
  static std::string cutShortScript() { return "location = 'bridge:hello';"; }
  static std::string failureReason(long code) {
    return "the custom ad page did not load (" + std::string(platform::kWebViewErrorDomain) +
           " " + std::to_string(code) + ")";
  }
};

class GlintCase : public SlotNetworkCase<AdsViewControllerGlintTest> {
 public:
  static constexpr const char* kName = "Glint";

 protected:
  void serve(const std::string& page) {
    configure("glint_adtopic", "t1");
    network_.addDocumentReply("t1", document(page));
  }
  void serveHeld(const std::shared_ptr<Gate>& gate) {
    HttpTestReply held = document(adPage());
    held.holdBeforeHead = gate;
    configure("glint_adtopic", "t1");
    network_.addDocumentReply("t1", held);
  }
  std::size_t requests() {
    return network_.adServer().requestCount() + network_.syndication().requestCount() +
           network_.web().requestCount();
  }
  platform::WebView* shownPage() const { return &glintControllerOf(*slot_)->adView().webView(); }
  static std::string cutShortScript() { return "location.href = 'callback://x/loadSucceeded';"; }
  static std::string failureReason(long code) {
    return "the Glint ad did not load (" + std::string(platform::kWebViewErrorDomain) + " " +
           std::to_string(code) + ")";
  }

 private:
  static HttpTestReply document(const std::string& page) {
    HttpTestReply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    reply.body = page;
    return reply;
  }
};

class MarqueeCase : public SlotNetworkCase<AdsViewControllerMarqueeTest> {
 public:
  static constexpr const char* kName = "Marquee";

 protected:
  void serve(const std::string& page) {
    configure("marquee", "p1");
    MarqueeAdReply reply;
    reply.body = page;
    server_.enqueueAd(reply);
  }
  void serveHeld(const std::shared_ptr<Gate>& gate) {
    configure("marquee", "p1");
    MarqueeAdReply reply = adReply("held");
    reply.holdBeforeHead = gate;
    server_.enqueueAd(reply);
  }
  std::size_t requests() const { return server_.adRequestCount(); }
  platform::WebView* shownPage() { return marquee().ad()->webView(); }
  static std::string cutShortScript() { return "location = 'mmsdk:loaded';"; }
  // A page of the ad that fails is a failed request.
  static std::string failureReason(long /*code*/) { return "the Marquee ad request failed"; }
};

class AdLoomCase : public SlotNetworkCase<AdsViewControllerAdLoomTest> {
 public:
  static constexpr const char* kName = "AdLoom";

 protected:
  // A flex ad whose one view is the page.
  void serve(const std::string& page) {
    configure("adloom", "pub-1");
    peer_->server.route("GET", "/flex",
                        ads::adloom::reply(200, page, {{"Content-Type", "text/html"}}));
    serveAds(ads::adloom::reply(200, R"({"6": "url", "jsonp_url": ")" +
                                         peer_->url("/click/flex") +
                                         R"(", "markup": {"v": [{"t": "wv", "f": [0, 0, 320, 48],)"
                                         R"( "u": ")" + peer_->url("/flex") + R"("}]}})"));
  }
  void serveHeld(const std::shared_ptr<Gate>& gate) {
    configure("adloom", "pub-1");
    testsupport::HttpTestReply held = ads::adloom::reply(200, textAd("Late"));
    held.holdBeforeHead = gate;
    serveAds(held);
  }
  std::size_t requests() const { return adRequests(); }
  platform::WebView* shownPage() const {
    const auto& shown = adLoomViewOf(*slot_)->controller()->currentlyDisplayedAd();
    if (!shown || !shown->flexAd()) return nullptr;
    const auto& views = shown->flexAd()->containerView().subviews();
    return views.empty() ? nullptr : dynamic_cast<platform::WebView*>(views.front());
  }
  static std::string cutShortScript() { return "location = 'adloom://log';"; }
  static std::string failureReason(long code) {
    return "AdLoom showed no ad: its page failed (" + std::string(platform::kWebViewErrorDomain) +
           " " + std::to_string(code) + ")";
  }

  // The banner asks once the clock has passed its short wait.
  void showAd() {
    SlotNetworkCase::showAd();
    testsupport::advanceAndRunDue(clock_, std::chrono::milliseconds(10));
  }
  [[nodiscard]] bool waitForAd(const std::function<bool()>& done,
                               platform::Duration timeout = testsupport::kWaitTimeout) {
    // The web view's watch on a page that stopped answering runs on the clock too: the
    // clock keeps up with the real time while the case waits.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitFor(done, platform::webview::kSlowCheck)) return true;
      testsupport::advanceAndRunDue(clock_, platform::webview::kSlowCheck);
    }
    return done();
  }
  platform::VirtualClock& caseClock() { return clock_; }
};

class MedioraCase : public SlotNetworkCase<AdsViewControllerMedioraTest> {
 public:
  static constexpr const char* kName = "Mediora";

 protected:
  void serve(const std::string& page) {
    configure("mediora", "app-1");
    cacheHtmlPage("html-1", page);
  }
  void serveHeld(const std::shared_ptr<Gate>& gate) {
    HttpTestReply held;
    held.headers = {{"Content-Type", "image/png"}};
    held.holdBeforeHead = gate;
    pages_.route("GET", "/held.png", held);
    configure("mediora", "app-1");
    cacheHtmlAd("html-1", "<img src='" + pages_.url("/held.png") + "'>");
  }
  std::size_t requests() const { return pages_.requestCount(); }
  platform::WebView* shownPage() const {
    ads::mediora::MedioraAdViewController* controller = medioraAdViewOf(*slot_)->adVC();
    return controller ? controller->getWebView() : nullptr;
  }
  static std::string cutShortScript() { return "location = 'mmbridge:close';"; }
  static std::string failureReason(long code) {
    return "the Mediora ad page did not load (" + std::string(platform::kWebViewErrorDomain) +
           " " + std::to_string(code) + ")";
  }
  // The display ended normally (exit 2).
  void checkAfterDrop() {
    EXPECT_EQ(viewedAds(), (std::vector<std::pair<std::string, int>>{{"iphone_News", 2}}));
  }
};

template <class Network>
class AdSlotContractTest : public Network {};

using SlotNetworks =
    ::testing::Types<CustomAdCase, GlintCase, MarqueeCase, AdLoomCase, MedioraCase>;
struct SlotNetworkName {
  template <class Network>
  static std::string GetName(int /*index*/) {
    return Network::kName;
  }
};
TYPED_TEST_SUITE(AdSlotContractTest, SlotNetworks, SlotNetworkName);

// The ad is reported once, and the slot comes to rest with it (the dump waits for that).
TYPED_TEST(AdSlotContractTest, AnAdOnShowIsReportedOnceAndTheSlotComesToRest) {
  this->serve(adPage());
  this->showAd();
  ASSERT_TRUE(this->waitForAd([&] { return this->host_.received == 1; }));
  AdsViewController& slot = *this->slot_;
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::Shown);
  EXPECT_TRUE(slot.adLoaded());
  EXPECT_NE(this->shownPage(), nullptr);
  EXPECT_TRUE(this->waitForAd([&] { return slot.adAtRest(); }));
  // Nothing shows that an ad which has come will not be reported again: a fixed wait.
  TestFixture::settle();
  EXPECT_EQ(this->host_.received, 1);
}

// An ad page that its script cuts short (it navigates away while it is read, and the
// network refuses that navigation) is no ad, whatever it said before it was cut: the slot
// says why and never reports it.
TYPED_TEST(AdSlotContractTest, AnAdPageCutShortIsNoAd) {
  this->serve(adPage("<script>" + TypeParam::cutShortScript() + "</script>"));
  this->showAd();
  ASSERT_TRUE(this->waitForAd([&] {
    return this->slot_->adOutcome() != AdsViewController::AdOutcome::Pending;
  }));
  ASSERT_NO_FATAL_FAILURE(
      this->expectNoAd(TypeParam::failureReason(platform::kWebViewErrorDocumentCut)));
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(this->host_.received, 0);
  EXPECT_EQ(this->slot_->adOutcome(), AdsViewController::AdOutcome::NoAd);
}

// Dropped while its ad is on its way, the network goes with the slot: nothing it had asked
// for reaches the slot or its host, and it asks for nothing more.
TYPED_TEST(AdSlotContractTest, DroppedWhileItsAdIsHeldNothingFollows) {
  platform::VirtualClock& clock = this->caseClock();
  auto gate = std::make_shared<Gate>();
  this->serveHeld(gate);
  this->showAd();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  const std::size_t requests = this->requests();

  this->slot_.reset();
  gate->open();
  for (int i = 0; i < 5; ++i) testsupport::advanceAndRunDue(clock, std::chrono::minutes(5));
  // The slot is gone, so nothing of it can show that no late reply or request follows:
  // a fixed wait.
  TestFixture::settle();
  EXPECT_EQ(this->requests(), requests);
  EXPECT_EQ(this->host_.received, 0);
  EXPECT_TRUE(this->window_.contentView().subviews().empty());
  this->checkAfterDrop();
}

// A shown ad whose page then keeps its processor busy for ever is ended by the web view
// on its own, though nobody asks the page anything: the slot is told once, and shows no ad
// any more (a blank slot is never shown as an ad).
TYPED_TEST(AdSlotContractTest, AShownAdWhosePageSpinsIsEndedAndTheSlotShowsNoAd) {
  this->serve(adPage());
  this->showAd();
  ASSERT_TRUE(this->waitForAd([&] { return this->host_.received == 1; }));
  AdsViewController& slot = *this->slot_;
  ASSERT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::Shown);
  platform::WebView* page = this->shownPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(this->waitForAd([&] { return !page->isLoading(); }));

  platform::ScopedLogCapture log;
  page->evaluateJavaScript("setTimeout(function () { for (;;) {} }, 0)");
  using namespace platform::webview;
  const platform::Duration bound =
      kBusyCheck * (kBusyChecks + 2) + kStuckBound + testsupport::kWaitTimeout;
  ASSERT_TRUE(this->waitForAd(
      [&] { return slot.adOutcome() == AdsViewController::AdOutcome::NoAd; }, bound));
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(slot.noAdReason(),
            TypeParam::failureReason(platform::kWebViewErrorWebProcessTerminated));
  // Nothing shows that the slot will not be told again: a fixed wait.
  TestFixture::settle();
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("AdsViewController: no ad: ");
                          }),
            1);
  EXPECT_EQ(slot.adOutcome(), AdsViewController::AdOutcome::NoAd);
  EXPECT_FALSE(slot.adLoaded());
  EXPECT_EQ(this->host_.received, 1);
}

}  // namespace
}  // namespace screens
