// The Glint ad controller in the real web engine against a loopback Glint network:
// validation and the request object the page receives, the road from the loader script
// to the ad document and its failures, the page's messages and callbacks, expansion,
// refresh on the virtual clock, and teardown while fetches and messages are under way.
#include "ads/glint/gla_ad_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/glint/gla_ad_signals.h"
#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_cached_file.h"
#include "ads/glint/gla_callbacks.h"
#include "ads/glint/gla_hosts.h"
#include "ads/glint/gla_notification_center.h"
#include "ads/glint/gla_request_error.h"
#include "ads/glint/gla_test_home.h"
#include "ads/glint/gla_timing.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "support/glint_network.h"
#include "support/host_names.h"
#include "support/run_loop_wait.h"

namespace ads::glint {
namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Value;
using testsupport::GlintNetwork;
using testsupport::HttpTestReply;
using testsupport::waitFor;

// Records every message of the controller, in order.
class RecordingDelegate : public GLAAdViewControllerDelegate {
 public:
  void loadSucceeded(GLAAdViewController&, const Dictionary& results) override {
    events.push_back("loadSucceeded");
    successes.push_back(results);
  }
  void loadFailed(GLAAdViewController&, const platform::Error& error) override {
    events.push_back("loadFailed");
    failures.push_back(error);
  }
  // showFailed shares the failures vector with loadFailed, so failures[0] is the first error of
  // either kind, and only the events log tells the two apart.
  void showFailed(GLAAdViewController&, const platform::Error& error) override {
    events.push_back("showFailed");
    failures.push_back(error);
  }
  void pageCallback(GLAAdViewController&, std::string_view name,
                    const Dictionary& params) override {
    // Page callbacks are logged as "callback " plus their name, as in "callback other" or
    // "callback early"; only a name without a delegate message of its own reaches this override.
    events.push_back("callback " + std::string(name));
    callbackParams.push_back(params);
  }
  void adControllerDidExpandAd(GLAAdViewController&) override { events.push_back("expand"); }
  void adControllerDidCollapseAd(GLAAdViewController&) override { events.push_back("collapse"); }
  // No presenting controller is given, and none of these tests follows a click, so the website
  // screen is never brought up.
  platform::ViewController* viewControllerForModalPresentation(GLAAdViewController&) override {
    return nullptr;
  }

  // events is the one log of every message in arrival order; the other vectors hold each kind's
  // payload. Tests reset them field by field or by assigning a fresh RecordingDelegate, which
  // empties all four at once.
  std::vector<std::string> events;
  std::vector<Dictionary> successes;
  std::vector<platform::Error> failures;
  std::vector<Dictionary> callbackParams;
};

class GlintAdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cached files' learned user agent and the shared timing manager are process-wide;
    // resetting both keeps one test's state, such as the User-Agent the revalidation test checks,
    // out of the next.
    GLACachedFile::resetUserAgentForTesting();
    GLATimingManager::releaseSharedManager();
    // The 320x480 parent plays the screen of the ad slot: an expanded ad fills exactly these
    // bounds, which the resize tests check as Rect(0, 0, 320, 480). The window's content view owns
    // it; parent_ only points at it.
    parent_ =
        window_.contentView().addSubview(std::make_unique<platform::View>(Rect(0, 0, 320, 480)));
  }
  // Released again so that a manager made during this test, with whatever timers it holds, does
  // not reach the next test.
  void TearDown() override { GLATimingManager::releaseSharedManager(); }

  std::unique_ptr<GLAAdViewController> makeController(GLAAdSize size = kGLAAdSize320x50) {
    // Every controller made here reports into delegate_, and its size is set before any load
    // because the request's "format" field follows the size.
    auto controller = std::make_unique<GLAAdViewController>(&delegate_);
    controller->setAdSize(size);
    return controller;
  }
  // Places the ad at the bottom of the screen, as the ad slot does.
  void place(GLAAdViewController& controller) {
    // In the 480-high parent this puts the ad's top at 380 and its bottom at 430, the numbers the
    // resize and touch tests work from: an expansion with top=100 starts the web view at 380 - 100
    // = 280.
    controller.view()->setFrame(Rect(0, 380, 320, 50));
    parent_->addSubview(*controller.view());
  }
  bool waitForEvents(std::size_t count) {
    // Counts messages of every kind, so a test wanting a particular one checks events afterwards;
    // false when waitFor gives up before count messages have arrived.
    return waitFor([&] { return delegate_.events.size() >= count; });
  }
  // Runs `script` in the controller's page.
  static std::string evaluate(GLAAdViewController& controller, const std::string& script) {
    // Runs synchronously in the page; while it runs the engine may deliver web view callbacks to
    // the controller, as the header's re-entry rule describes.
    return controller.adView().webView().stringByEvaluatingJavaScriptFromString(script);
  }
  // A field of the request object the page received, as JavaScript prints it; "absent"
  // when it has no such key.
  static std::string requestField(GLAAdViewController& controller, const std::string& key) {
    // The `in` test tells a missing key, printed as "absent", from any value, and String() gives
    // the text the expectations name. The key is placed between single quotes, so the keys passed
    // here contain none.
    return evaluate(controller,
                    "(function(){var r = window.glint_test_request;"
                    " return ('" +
                        key + "' in r) ? String(r['" + key + "']) : 'absent';})()");
  }
  static bool spinnerShown(GLAAdViewController& controller) {
    // Only direct subviews are searched, and a spinner that exists but has stopped counts as not
    // shown, the state a reported failure must leave behind.
    for (platform::View* view : controller.view()->subviews()) {
      auto* spinner = dynamic_cast<platform::ActivityIndicatorView*>(view);
      if (spinner && spinner->isAnimating()) return true;
    }
    return false;
  }
  // Loads {"k": key} once so that the loader script is cached.
  void primeScript(GlintNetwork& network) {
    // After the one success the log and successes are emptied so the caller counts from zero; the
    // loader script fetched here stays cached for later controllers, though this one is destroyed
    // when the helper returns.
    network.addDocument("prime");
    auto controller = makeController();
    controller->loadGlintAd({{"k", "prime"}});
    ASSERT_TRUE(waitForEvents(1));
    delegate_.events.clear();
    delegate_.successes.clear();
  }

  GlintTestHome home_;
  platform::Window window_;
  platform::View* parent_ = nullptr;
  RecordingDelegate delegate_;
};

TEST_F(GlintAdTest, AdPlaceTagShowsTheNetworksDocumentAndReportsSuccess) {
  GlintNetwork network;
  network.addDocument("abc");
  auto controller = makeController();
  place(*controller);
  // test_style goes both into the request object (it is one of the six keys below) and into the
  // shown document's body style, ahead of the controller's own "margin:0; padding:0;".
  controller->loadGlintAd({{"k", "abc"}, {"test_style", "color: red;"}});
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
  EXPECT_EQ(controller->requestKind(), GLAAdRequestKind::AdPlace);
  const Dictionary& results = delegate_.successes.front();
  ASSERT_TRUE(results.contains("html"));
  const std::string html = results.at("html").stringValue();
  // A document added without a body carries "MARKER-" plus its key, so finding "MARKER-abc" shows
  // that the right document was shown.
  EXPECT_NE(html.find("MARKER-abc"), std::string::npos) << html;
  EXPECT_NE(html.find("leftmargin=\"0\""), std::string::npos) << html;
  EXPECT_NE(html.find("color: red; margin:0; padding:0;"), std::string::npos) << html;

  // The page got the request object: exactly these keys for an AdPlace tag.
  EXPECT_EQ(evaluate(*controller, "Object.keys(window.glint_test_request).sort().join(',')"),
            "app_name,format,js,k,platform,test_style");
  EXPECT_EQ(requestField(*controller, "format"), "320x50_mb");
  EXPECT_EQ(requestField(*controller, "js"), "glma-sdk-i-v3.0");
  EXPECT_EQ(requestField(*controller, "platform"), platform::DeviceInfo::model());
  EXPECT_NE(requestField(*controller, "app_name").find("iphone."), std::string::npos);

  // One script fetch, one document fetch; the cached document is gone after success.
  EXPECT_EQ(GlintNetwork::requestsFor(network.syndication(), kGLACAFEURLMobile).size(), 1u);
  // Documents are served at "/doc/" plus their key; requestsFor lists the requests a server
  // recorded for one path.
  EXPECT_EQ(GlintNetwork::requestsFor(network.adServer(), "/doc/abc").size(), 1u);
  // Once success is reported the web view is idle: the request page does not go on loading behind
  // the ad document.
  EXPECT_FALSE(controller->adView().webView().isLoading());
}

// The network's servers reached by their name as by their address.
TEST_F(GlintAdTest, TheNetworkIsReachedByName) {
  GlintNetwork network;
  network.addDocument("abc");
  // ScopedSetting replaces a setting for this scope; withHost puts "localhost" in place of the
  // host of each server's URL, so the controller must resolve the name.
  platform::ScopedSetting syndication(
      "glint.syndicationURL",
      platform::Value(testsupport::withHost(network.syndication().url("/"), "localhost")));
  platform::ScopedSetting adServer(
      "glint.adServerURL",
      platform::Value(testsupport::withHost(network.adServer().url("/"), "localhost")));
  auto controller = makeController();
  place(*controller);
  controller->loadGlintAd({{"k", "abc"}});
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
  EXPECT_NE(delegate_.successes.front().at("html").stringValue().find("MARKER-abc"),
            std::string::npos);
  EXPECT_EQ(GlintNetwork::requestsFor(network.syndication(), kGLACAFEURLMobile).size(), 1u);
  EXPECT_EQ(GlintNetwork::requestsFor(network.adServer(), "/doc/abc").size(), 1u);
}

// The network's loader goes on loading after it has asked for the document: the end of
// that page, reported once the document was asked for, is no success; the document's own
// end is, with the document's HTML.
TEST_F(GlintAdTest, SuccessComesWithTheAdDocumentNotTheRequestPage) {
  GlintNetwork network;
  // The gate keeps the loader page loading after it has asked for the document, so the request
  // page's end can be reported while the document fetch is under way.
  auto gate = std::make_shared<testsupport::Gate>();
  network.setLoaderYields(gate);
  network.addDocument("yield");
  auto controller = makeController();
  place(*controller);
  platform::WebView& web = controller->adView().webView();
  controller->loadGlintAd({{"k", "yield"}});
  // The document is asked of the view while the request page may still wait for its
  // script; the view may still report the end of that page (the engine had it finish
  // just before), as it does here.
  ASSERT_TRUE(waitFor([&] {
    // The web view's current request naming the document shows that the controller has moved on
    // from the request page.
    return web.request() && web.request()->url().find("/doc/yield") != std::string::npos;
  }));
  ASSERT_TRUE(web.delegate());
  // The request page's end is delivered through the web view's delegate at this point; the
  // controller must not take it for the ad's success, and the single "loadSucceeded" carrying the
  // document's HTML below checks that.
  web.delegate()->webViewDidFinishLoad(web);
  // Opening the gate lets the held loader page finish; success must still come only from the
  // document.
  gate->open();
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
  const Dictionary& results = delegate_.successes.front();
  // A missing "html" becomes an empty string, so the expectation below fails with the results
  // printed and the test goes on.
  const std::string html = results.contains("html") ? results.at("html").stringValue() : "";
  EXPECT_NE(html.find("MARKER-yield"), std::string::npos) << html;
  EXPECT_FALSE(web.isLoading());
  EXPECT_EQ(evaluate(*controller, "document.getElementById('marker').textContent"),
            "MARKER-yield");
}

TEST_F(GlintAdTest, FormatFollowsTheAdSize) {
  GlintNetwork network;
  network.addDocument("wide");
  auto controller = makeController({300, 250});
  controller->loadGlintAd({{"k", "wide"}});
  ASSERT_TRUE(waitForEvents(1));
  // At 300x250 the format is "300x250_as", against "320x50_mb" at the default size; the view and
  // web view take the size although this controller was never placed.
  EXPECT_EQ(requestField(*controller, "format"), "300x250_as");
  EXPECT_EQ(controller->view()->bounds(), Rect(0, 0, 300, 250));
  EXPECT_EQ(controller->adView().webView().frame(), Rect(0, 0, 300, 250));
}

TEST_F(GlintAdTest, ValidationDecidesTheKindOrTheError) {
  GlintNetwork network;
  // Each case pairs attributes with an error code, 0 for a valid request, and the kind a valid one
  // gets; the failing rows carry None.
  struct Case {
    Dictionary attributes;
    long code;  // 0: valid
    GLAAdRequestKind kind;
  };
  // The rows walk the checks in turn: an unknown "sp" profile fails; without "k" a request needs
  // "client", then both "cn" and "an" (one alone fails with the same code), then "msid"; "ad_type"
  // "audio" turns AdTopic into AdTopicAudio.
  const Case cases[] = {
      {{{"k", "abc"}, {"sp", "xxl"}}, kGLAErrorBadSizeProfile, GLAAdRequestKind::None},
      {{{"k", "abc"}, {"sp", "m"}}, 0, GLAAdRequestKind::AdPlace},
      {{}, kGLAErrorMissingClientOrKey, GLAAdRequestKind::None},
      {{{"client", "ca-1"}}, kGLAErrorMissingCompanyOrAppName, GLAAdRequestKind::None},
      {{{"client", "ca-1"}, {"cn", "Co"}},
       kGLAErrorMissingCompanyOrAppName,
       GLAAdRequestKind::None},
      {{{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}},
       kGLAErrorMissingAppleID,
       GLAAdRequestKind::None},
      {{{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}},
       0,
       GLAAdRequestKind::AdTopic},
      {{{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}, {"ad_type", "audio"}},
       0,
       GLAAdRequestKind::AdTopicAudio},
  };
  for (const Case& c : cases) {
    delegate_.events.clear();
    delegate_.failures.clear();
    auto controller = makeController();
    // No wait: validation failures are reported inside loadGlintAd, and a valid request's kind is
    // set by the time it returns, so both are checked at once.
    controller->loadGlintAd(c.attributes);
    SCOPED_TRACE(Value(c.attributes).description());
    if (c.code) {
      ASSERT_EQ(delegate_.failures.size(), 1u);
      EXPECT_EQ(delegate_.failures[0].domain, kGLAErrorDomain);
      EXPECT_EQ(delegate_.failures[0].code, c.code);
      // A request error's description is "Request Error: " followed by GLARequestErrorMessage of
      // its code.
      EXPECT_EQ(delegate_.failures[0].localizedDescription(),
                "Request Error: " + std::string(GLARequestErrorMessage(c.code)));
    } else {
      EXPECT_TRUE(delegate_.failures.empty());
      EXPECT_EQ(controller->requestKind(), c.kind);
    }
  }
}

TEST_F(GlintAdTest, UnsetHostsFailWithCodeSevenAndSendNothing) {
  // No GlintNetwork exists in this test, so the host settings are unset; the failure arrives
  // inside loadGlintAd, no page request is made, and no spinner is left running.
  auto controller = makeController();
  controller->loadGlintAd({{"k", "abc"}});
  ASSERT_EQ(delegate_.failures.size(), 1u);
  EXPECT_EQ(delegate_.failures[0].code, kGLAErrorInvalidRequest);
  EXPECT_FALSE(controller->adView().webView().request());
  EXPECT_FALSE(spinnerShown(*controller));
}

TEST_F(GlintAdTest, AdTopicRequestsAreAdjustedForThePage) {
  GlintNetwork network;
  network.addDocument("ca-1");
  const Dictionary base = {{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}};
  struct Case {
    Dictionary extra;
    std::vector<std::pair<std::string, std::string>> fields;  // key, expected text
    bool watermark;
  };
  // msid "0" gives adtest "on"; msid "12" without adtest leaves the field absent yet still makes a
  // test ad; "No" or false gives "off" and no watermark; kw loses its apostrophe, a channel array
  // is joined with "+", and "medium": true becomes adsafe "medium" with its own key removed.
  const Case cases[] = {
      {{{"msid", "0"}}, {{"adtest", "on"}}, true},
      {{}, {{"adtest", "absent"}}, true},
      {{{"adtest", "No"}}, {{"adtest", "off"}}, false},
      {{{"adtest", false}}, {{"adtest", "off"}}, false},
      {{{"kw", "it's"}, {"channel", platform::Array{Value("a"), Value("b")}}, {"medium", true}},
       {{"kw", "its"}, {"channel", "a+b"}, {"adsafe", "medium"}, {"medium", "absent"}},
       true},
  };
  for (const Case& c : cases) {
    delegate_.events.clear();
    Dictionary attributes = base;
    // insert_or_assign lets a row override a base key, which is how msid "0" replaces "12".
    for (const auto& [key, value] : c.extra) attributes.insert_or_assign(key, value);
    SCOPED_TRACE(Value(attributes).description());
    auto controller = makeController();
    controller->loadGlintAd(attributes);
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(delegate_.events.front(), "loadSucceeded");
    // Only AdPlace successes carry "html", so an AdTopic success has no such key.
    EXPECT_FALSE(delegate_.successes.back().contains("html"));
    for (const auto& [key, expected] : c.fields) {
      EXPECT_EQ(requestField(*controller, key), expected) << key;
    }
    // muid and color_url are added in every row, muid holding the value of
    // kTestHashedIdentifierBase64.
    EXPECT_EQ(requestField(*controller, "muid"), kTestHashedIdentifierBase64);
    EXPECT_EQ(requestField(*controller, "color_url"), "14b869");
    EXPECT_EQ(controller->isTestAd(), c.watermark);
    bool watermarked = false;
    // The watermark is found by class name among the view's direct subviews and must be present
    // exactly when isTestAd() says so.
    for (platform::View* view : controller->view()->subviews()) {
      watermarked |= view->className() == "GLAWatermarkView";
    }
    EXPECT_EQ(watermarked, c.watermark);
  }
}

TEST_F(GlintAdTest, AudioRequestsUseTheAudioScriptAndVariable) {
  GlintNetwork network;
  network.addDocument("ca-1");
  auto controller = makeController();
  controller->loadGlintAd(
      {{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}, {"ad_type", "audio"}});
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_.events.front(), "loadSucceeded");
  EXPECT_EQ(controller->requestKind(), GLAAdRequestKind::AdTopicAudio);
  // The audio kind fetches kGLAAudioScriptPath from the syndication server and never the mobile
  // loader script, and ad_type stays in the request the page receives.
  EXPECT_EQ(GlintNetwork::requestsFor(network.syndication(), kGLAAudioScriptPath).size(), 1u);
  EXPECT_TRUE(GlintNetwork::requestsFor(network.syndication(), kGLACAFEURLMobile).empty());
  EXPECT_EQ(requestField(*controller, "ad_type"), "audio");
}

TEST_F(GlintAdTest, LanguageIsMappedToTheNetworksNames) {
  GlintNetwork network;
  primeScript(network);
  struct Case {
    platform::Array languages;
    std::optional<std::string> hl;
  };
  // The first preferred language gives "hl": "zh-Hans" ahead of "en" gives "zh-CN"; a language
  // without a mapping passes unchanged ("de"), and an empty list leaves hl out.
  const Case cases[] = {
      {{Value("zh-Hans"), Value("en")}, "zh-CN"},
      {{Value("zh-Hant")}, "zh-TW"},
      {{Value("pt")}, "pt-BR"},
      {{Value("nb")}, "no"},
      {{Value("de")}, "de"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row overwrites the AppleLanguages setting before its controller is made.
    platform::UserDefaults::standard().setObject(platform::kAppleLanguagesKey, Value(c.languages));
    auto controller = makeController();
    // The script is cached: the request is built at once.
    controller->loadGlintAd({{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}});
    // No wait: with the script cached the request exists when loadGlintAd returns, and
    // currentRequest holds it before the page's adjustments.
    const Dictionary& request = controller->currentRequest();
    SCOPED_TRACE(c.hl.value_or("(none)"));
    ASSERT_TRUE(request.contains("app_name"));
    if (c.hl) {
      ASSERT_TRUE(request.contains("hl"));
      EXPECT_EQ(request.at("hl").stringValue(), *c.hl);
    } else {
      EXPECT_FALSE(request.contains("hl"));
    }
  }
}

TEST_F(GlintAdTest, SecondControllerRevalidatesTheScriptAndRendersFromTheCache) {
  GlintNetwork network;
  primeScript(network);
  network.addDocument("again");
  auto controller = makeController();
  controller->loadGlintAd({{"k", "again"}});
  // Rendered at once from the cached script; the revalidation runs meanwhile.
  EXPECT_TRUE(controller->currentRequest().contains("format"));
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
  // The revalidation fetch runs beside the render, so its arrival is awaited apart from the
  // success.
  ASSERT_TRUE(waitFor([&] {
    return GlintNetwork::requestsFor(network.syndication(), kGLACAFEURLMobile).size() == 2;
  }));
  const auto scripts = GlintNetwork::requestsFor(network.syndication(), kGLACAFEURLMobile);
  // The priming fetch had nothing cached and sent no If-Modified-Since (a missing header reads as
  // ""); the second sends the date the server gave the script, kScriptDate.
  EXPECT_EQ(scripts[0].header("If-Modified-Since"), "");
  EXPECT_EQ(scripts[1].header("If-Modified-Since"), GlintNetwork::kScriptDate);
  // The ad page's navigations taught the files the engine's user agent.
  EXPECT_EQ(scripts[1].header("User-Agent"), controller->adView().webView().userAgent());
}

// A 404 for the loader script ends the request: one loadFailed with kGLAErrorInvalidRequest, no
// page and no spinner.
TEST_F(GlintAdTest, FailedScriptDownloadReportsOnceAndDropsTheRequest) {
  GlintNetwork network;
  HttpTestReply missing;
  missing.status = 404;
  missing.reason = "Not Found";
  network.syndication().route("GET", std::string(kGLACAFEURLMobile), missing);
  network.addDocument("abc");
  auto controller = makeController();
  controller->loadGlintAd({{"k", "abc"}});
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_.events, std::vector<std::string>{"loadFailed"});
  EXPECT_EQ(delegate_.failures[0].code, kGLAErrorInvalidRequest);
  EXPECT_FALSE(spinnerShown(*controller));
  // Nothing was rendered and nothing more arrives. A fixed wait: the failed download is
  // dropped as it is reported, and nothing shows from outside that it has no more to say.
  EXPECT_FALSE(controller->adView().webView().request());
  // Turning the main loop for 50 ms gives any late report the chance to be logged before the count
  // is checked.
  platform::RunLoop::main().runOnce(std::chrono::milliseconds(50));
  EXPECT_EQ(delegate_.events.size(), 1u);
}

TEST_F(GlintAdTest, DocumentOutcomesReachTheDelegate) {
  GlintNetwork network;
  primeScript(network);
  HttpTestReply noAd;
  noAd.status = 302;
  noAd.reason = "Found";
  noAd.headers = {{"Location", "http://__no_matching_ad__/x"}};
  network.addDocumentReply("noad", noAd);
  HttpTestReply broken;
  broken.status = 500;
  broken.reason = "Internal Server Error";
  network.addDocumentReply("broken", broken);
  HttpTestReply resize;
  resize.status = 302;
  resize.reason = "Found";
  resize.headers = {{"Location", "gmsg://x/resize?top=100&bottom=0&left=0&right=0"}};
  network.addDocumentReply("resize", resize);

  struct Case {
    Dictionary attributes;
    std::vector<std::string> events;
    long code;
  };
  // A redirect to the host "__no_matching_ad__" gives kGLAErrorNoMatchingAd, a 500 gives
  // kGLAErrorInvalidRequest, a test_src with a file URL fails the same way without any document
  // fetch, and a redirect to a gmsg resize expands the ad with no load outcome first.
  const Case cases[] = {
      {{{"k", "noad"}}, {"loadFailed"}, kGLAErrorNoMatchingAd},
      {{{"k", "broken"}}, {"loadFailed"}, kGLAErrorInvalidRequest},
      {{{"k", "file"}, {"test_src", "file:///etc/passwd"}},
       {"loadFailed"},
       kGLAErrorInvalidRequest},
      {{{"k", "resize"}}, {"expand"}, 0},
  };
  for (const Case& c : cases) {
    delegate_.events.clear();
    delegate_.failures.clear();
    SCOPED_TRACE(Value(c.attributes).description());
    auto controller = makeController();
    place(*controller);
    controller->loadGlintAd(c.attributes);
    // Only the first message is awaited, and the log must equal the row's list at that moment.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(delegate_.events, c.events);
    if (c.code) {
      ASSERT_EQ(delegate_.failures.size(), 1u);
      EXPECT_EQ(delegate_.failures[0].domain, kGLAErrorDomain);
      EXPECT_EQ(delegate_.failures[0].code, c.code);
    } else {
      EXPECT_TRUE(controller->adView().isAdExpanded());
    }
  }
  // The test_src row never reached the ad server: nothing asked for "/doc/file".
  EXPECT_TRUE(GlintNetwork::requestsFor(network.adServer(), "/doc/file").empty());
}

// An ad document that talks to the app by navigating while it is read loses the rest of
// itself (the engine stops reading it): that is no ad, and the delegate hears loadFailed,
// never loadSucceeded. The loader page talks the same way and is not held to it; a
// document that talks once it is whole is an ad. The two outcomes of a whole document
// come in either order. A cut document's own message may come after its failure, when
// the engine asks about it late (on a fast machine it may hear of the load's end first):
// the failed ad's page is ended then, and the message goes with it.
TEST_F(GlintAdTest, AnAdDocumentCutShortIsAFailedLoad) {
  GlintNetwork network;
  primeScript(network);
  const std::string after = "<p id='after'>after</p>";
  // "cut" navigates from an inline script while it is parsed, before the trailing paragraph
  // exists; "whole" navigates from onload, after it.
  network.addDocument("cut", "<script>location.href = 'callback://x/early';</script>" + after);
  network.addDocument(
      "whole",
      "<script>onload = function() { location.href = 'callback://x/late'; };</script>" + after);
  struct Case {
    const char* key;
    const char* callback;
    bool cut;
  };
  const Case cases[] = {{"cut", "callback early", true}, {"whole", "callback late", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    delegate_.events.clear();
    delegate_.failures.clear();
    auto controller = makeController();
    place(*controller);
    controller->loadGlintAd({{"k", c.key}});
    // A cut document must end in loadFailed; a whole one in loadSucceeded plus its "callback
    // late".
    const char* outcome = c.cut ? "loadFailed" : "loadSucceeded";
    const auto heard = [&](const std::string& event) {
      return std::ranges::count(delegate_.events, event) > 0;
    };
    // The cut case does not wait for its callback, which may come after the failure or never.
    ASSERT_TRUE(waitFor([&] { return heard(outcome) && (c.cut || heard(c.callback)); }))
        << testing::PrintToString(delegate_.events);
    // Queued work is drained so that a late callback of the cut page has been logged, or will not
    // come, before the log is compared.
    ASSERT_TRUE(testsupport::runPostedWork());
    std::vector<std::string> events = delegate_.events;
    std::vector<std::string> expected = {outcome};
    if (c.cut) {
      // std::erase returns how many it removed; 0 or 1 passes, so the cut page's callback is
      // allowed at most once.
      EXPECT_LE(std::erase(events, std::string(c.callback)), 1u);  // heard once, or not
    } else {
      expected.push_back(c.callback);
    }
    // Both lists are sorted because a whole document's two outcomes may come in either order.
    std::sort(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
    if (c.cut) {
      ASSERT_EQ(delegate_.failures.size(), 1u);
      // A cut document fails with the web view's kWebViewErrorDocumentCut, not with a GLAError.
      EXPECT_EQ(delegate_.failures[0].domain, platform::kWebViewErrorDomain);
      EXPECT_EQ(delegate_.failures[0].code, platform::kWebViewErrorDocumentCut);
      EXPECT_FALSE(spinnerShown(*controller));
    } else {
      // The paragraph after the script exists, so the whole document was read to its end.
      EXPECT_EQ(evaluate(*controller, "document.getElementById('after').textContent"), "after");
    }
  }
}

// An ad document that says it has loaded while it is still read (its script sends the
// callback from its head, or from the middle of its body) is cut short by that very
// message: it is a failed ad, never a loaded one, whatever it said first.
TEST_F(GlintAdTest, ADocumentCutShortAfterSayingItLoadedIsAFailedLoad) {
  GlintNetwork network;
  primeScript(network);
  // The script sends a loadSucceeded callback with early=1 while the document is still read:
  // "head" holds it in the head of a full HTML reply, "middle" between two paragraphs of its body.
  const std::string says = "<script>location.href = 'callback://x/loadSucceeded;early=1';</script>";
  HttpTestReply head;
  head.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  head.body = "<html><head>" + says + "</head><body><p id='after'>after</p></body></html>";
  network.addDocumentReply("head", head);
  network.addDocument("middle", "<p>before</p>" + says + "<p id='after'>after</p>");
  for (const char* key : {"head", "middle"}) {
    SCOPED_TRACE(key);
    delegate_.events.clear();
    delegate_.failures.clear();
    auto controller = makeController();
    place(*controller);
    controller->loadGlintAd({{"k", key}});
    ASSERT_TRUE(waitFor([&] { return std::ranges::count(delegate_.events, "loadFailed") > 0; }))
        << testing::PrintToString(delegate_.events);
    ASSERT_TRUE(testsupport::runPostedWork());
    // The early loadSucceeded never reaches the delegate: even after queued work has run, the log
    // holds only the failure.
    EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadFailed"});
    ASSERT_EQ(delegate_.failures.size(), 1u);
    EXPECT_EQ(delegate_.failures[0].domain, platform::kWebViewErrorDomain);
    EXPECT_EQ(delegate_.failures[0].code, platform::kWebViewErrorDocumentCut);
    EXPECT_FALSE(spinnerShown(*controller));
  }
}

// The ad document has the bound of the other networks' ad pages: one larger fails the
// load and is not shown; one within it is.
TEST_F(GlintAdTest, AnAdDocumentPastItsBoundFailsAndIsNotShown) {
  GlintNetwork network;
  primeScript(network);
  // 2 << 20 gives 2,097,152 bytes of 'x' and 512 << 10 gives 524,288; the bound lies between them,
  // so "big" fails and "fits" loads.
  network.addDocument("big", "<p>" + std::string(std::size_t{2} << 20, 'x') + "</p>");
  network.addDocument("fits", "<p>" + std::string(std::size_t{512} << 10, 'x') + "</p>");
  for (const bool fits : {false, true}) {
    SCOPED_TRACE(fits ? "within the bound" : "past the bound");
    delegate_.events.clear();
    delegate_.failures.clear();
    auto controller = makeController();
    place(*controller);
    controller->loadGlintAd({{"k", fits ? "fits" : "big"}});
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(testsupport::runPostedWork());
    if (fits) {
      EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
      continue;
    }
    EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadFailed"});
    ASSERT_EQ(delegate_.failures.size(), 1u);
    // Past the bound the load fails in the URL error domain, and the page has no element with id
    // "marker".
    EXPECT_EQ(delegate_.failures[0].domain, platform::kURLErrorDomain);
    EXPECT_EQ(evaluate(*controller, "document.getElementById('marker') ? 'shown' : 'not shown'"),
              "not shown");
  }
}

// An ad document that never finishes loading (its script's server stops sending, or it
// waits on an alert) fails once it has gone kAdPageProgressTimeout without progress: the
// delegate hears loadFailed once, the spinner goes, and the page's alert goes with it.
TEST_F(GlintAdTest, ADocumentThatNeverFinishesLoadingFailsOnce) {
  GlintNetwork network;
  primeScript(network);
  // The silent, repeatable reply keeps the script tag of "stuck" from ever completing.
  network.web().route("GET", "/stuck.js", HttpTestReply::silent(),
                      testsupport::RouteUse::Repeatable);
  network.addDocument("stuck", "<script src='" + network.web().url("/stuck.js") + "'></script>");
  network.addDocument("alert", "<script>alert('hello')</script>");
  for (const bool alert : {false, true}) {
    SCOPED_TRACE(alert ? "an alert nobody answers" : "a script that never arrives");
    platform::AlertView::clearShownAlerts();
    delegate_.events.clear();
    delegate_.failures.clear();
    // Counted before the load, so the wait below sees this iteration's own request for the script.
    const std::size_t asked = GlintNetwork::requestsFor(network.web(), "/stuck.js").size();
    // Each iteration gets a fresh virtual clock, made before its controller, and the progress
    // timeout runs only as far as the test advances it.
    platform::VirtualClock clock;
    auto controller = makeController();
    place(*controller);
    controller->loadGlintAd({{"k", alert ? "alert" : "stuck"}});
    if (alert) {
      ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
    } else {
      ASSERT_TRUE(waitFor([&] {
        return GlintNetwork::requestsFor(network.web(), "/stuck.js").size() > asked;
      }));
    }
    EXPECT_TRUE(delegate_.events.empty());
    // advanceUntil moves virtual time until the delegate hears something, giving up at three times
    // kAdPageProgressTimeout, and returns how much time it moved.
    const platform::Duration passed = testsupport::advanceUntil(
        clock, [&] { return !delegate_.events.empty(); }, 3 * kAdPageProgressTimeout);
    // Ended for want of progress, long before its bound (progress the engine tells of
    // late, in real time, may move the end a few virtual seconds on).
    EXPECT_LT(passed, 2 * kAdPageProgressTimeout);
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadFailed"});
    EXPECT_FALSE(spinnerShown(*controller));
    // The page's unanswered alert is gone along with the failed page.
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  }
}

TEST_F(GlintAdTest, InactiveApplicationLoadsNoPage) {
  GlintNetwork network;
  primeScript(network);
  auto& center = platform::NotificationCenter::defaultCenter();
  auto controller = makeController();
  // Resigning active before loadGlintAd makes the load fail with kGLAErrorApplicationInactive; the
  // failure is checked without turning the run loop, and no page was requested.
  center.postNotification(platform::kApplicationWillResignActiveNotification);
  controller->loadGlintAd({{"k", "abc"}});
  center.postNotification(platform::kApplicationDidBecomeActiveNotification);
  ASSERT_EQ(delegate_.failures.size(), 1u);
  EXPECT_EQ(delegate_.failures[0].code, kGLAErrorApplicationInactive);
  EXPECT_FALSE(controller->adView().webView().request());
}

TEST_F(GlintAdTest, PageCallbacksReachOnlyTheirNamedMessages) {
  GlintNetwork network;
  primeScript(network);
  struct Case {
    std::string callback;
    std::string event;
    // check runs after the wait has ended; arrived reports that the callback's own effect has
    // landed.
    std::function<void(const RecordingDelegate&)> check;
    // The callback's own outcome has reached the delegate (the document's own success may
    // come first: the page sends its callback from its load event).
    std::function<bool(const RecordingDelegate&)> arrived;
  };
  // loadSucceeded;foo=1 becomes a success with {"foo": "1"} beside the document's own success;
  // loadFailed becomes a GLAError "unknown error"; showFailed's message is percent-decoded to "it
  // broke"; other values are decoded too ("b%3Bc" to "b;c") and the bare "novalue" is dropped.
  const Case cases[] = {
      {"loadSucceeded;foo=1", "loadSucceeded",
       [](const RecordingDelegate& d) {
         EXPECT_EQ(std::count(d.successes.begin(), d.successes.end(), Dictionary{{"foo", "1"}}), 1);
       },
       [](const RecordingDelegate& d) {
         return std::count(d.successes.begin(), d.successes.end(), Dictionary{{"foo", "1"}}) >= 1;
       }},
      {"loadFailed", "loadFailed",
       [](const RecordingDelegate& d) {
         EXPECT_EQ(d.failures.front().domain, "GLAError");
         EXPECT_EQ(d.failures.front().localizedDescription(), "unknown error");
       },
       [](const RecordingDelegate& d) { return !d.failures.empty(); }},
      {"showFailed;message=it%20broke", "showFailed",
       [](const RecordingDelegate& d) {
         EXPECT_EQ(d.failures.front().localizedDescription(), "it broke");
       },
       [](const RecordingDelegate& d) { return !d.failures.empty(); }},
      {"other;a=b%3Bc;novalue", "callback other",
       [](const RecordingDelegate& d) {
         EXPECT_EQ(d.callbackParams.front(), (Dictionary{{"a", "b;c"}}));
         EXPECT_TRUE(d.failures.empty());
       },
       [](const RecordingDelegate& d) { return !d.callbackParams.empty(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own document key, cb0 to cb3, so each serves its own callback.
    const std::string key = "cb" + std::to_string(n++);
    // Sent once the document has loaded, as an ad's own script would.
    network.addDocument(key,
                        "<script>window.onload = function () { location.href = "
                        "'callback://x/" +
                            c.callback + "'; };</script>");
    // A fresh delegate empties all four vectors; the controller below still points at delegate_,
    // the same object.
    delegate_ = RecordingDelegate();
    SCOPED_TRACE(c.callback);
    auto controller = makeController();
    controller->loadGlintAd({{"k", key}});
    // The callback, and the document's own success (with "html").
    ASSERT_TRUE(waitFor([&] {
      return std::count(delegate_.events.begin(), delegate_.events.end(), c.event) >= 1 &&
             c.arrived(delegate_) &&
             std::any_of(delegate_.successes.begin(), delegate_.successes.end(),
                         [](const Dictionary& d) { return d.contains("html"); });
    })) << testing::PrintToString(delegate_.events);
    c.check(delegate_);
  }
}

TEST_F(GlintAdTest, CallbackParametersAndErrors) {
  struct Case {
    std::string url;
    bool isCallback;
    std::string method;
    Dictionary params;
  };
  // The method is the path without its slashes ("a/b" gives "ab"); parameters follow ';' and split
  // at their first '=', so "k=v=w" keeps "v=w", and a part without '=' is dropped. An empty method
  // is no callback even with parameters, and neither is a gmsg URL.
  const Case cases[] = {
      {"callback://x/loadSucceeded;foo=1", true, "loadSucceeded", {{"foo", "1"}}},
      {"callback://x/loadAudio;id=a1;url=http%3A%2F%2Fh%2Fs.mp3;onComplete=done",
       true,
       "loadAudio",
       {{"id", "a1"}, {"url", "http://h/s.mp3"}, {"onComplete", "done"}}},
      {"callback://x/a/b;k=v=w;bare", true, "ab", {{"k", "v=w"}}},
      {"callback://x/", false, "", {}},
      {"callback://x/;a=1", false, "", {{"a", "1"}}},
      {"gmsg://x/loadSucceeded", false, "loadSucceeded", {}},
  };
  for (const Case& c : cases) {
    auto url = platform::URL::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(GLACallbacks::isCallbackURL(*url), c.isCallback) << c.url;
    if (!c.isCallback) continue;
    EXPECT_EQ(GLACallbacks::callbackMethod(*url), c.method) << c.url;
    EXPECT_EQ(GLACallbacks::callbackParams(*url), c.params) << c.url;
  }
  // pageError uses "message" as its description, or "unknown error" when there is none.
  EXPECT_EQ(GLACallbacks::pageError({}).localizedDescription(), "unknown error");
  EXPECT_EQ(GLACallbacks::pageError({}).domain, "GLAError");
  EXPECT_EQ(GLACallbacks::pageError({{"message", "m"}}).localizedDescription(), "m");
}

TEST_F(GlintAdTest, MessagesFromURLs) {
  auto message = GLANotificationCenter::messageFromURL(*platform::URL::parse(
      "gmsg://x/loadAdURL?src=http%3A%2F%2Fh%2Fd%3Fa%3D1%26b%3D2&style=a%20b&bare&k%41=v"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->name, "loadAdURL");
  EXPECT_EQ(message->userInfo,
            (Dictionary{{"src", "http://h/d?a=1&b=2"}, {"style", "a b"}, {"k%41", "v"}}));
  EXPECT_FALSE(GLANotificationCenter::messageFromURL(*platform::URL::parse("callback://x/a")));
}

TEST_F(GlintAdTest, StyleStaysInsideTheBodysStyleAttribute) {
  GlintNetwork network;
  primeScript(network);
  network.addDocument("styled");
  auto controller = makeController();
  // The style value holds quotes and a '>'; it must stay text inside the body's style attribute
  // and add no attribute of its own.
  controller->loadGlintAd({{"k", "styled"}, {"test_style", "color:red' onload='x()' x='>"}});
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_.events.front(), "loadSucceeded");
  // Five attributes on the body and no onload attribute show that the value added none.
  EXPECT_EQ(evaluate(*controller, "document.body.attributes.length"), "5");
  EXPECT_EQ(evaluate(*controller, "String(document.body.getAttribute('onload'))"), "null");
  EXPECT_EQ(evaluate(*controller, "document.body.getAttribute('style')"),
            "color:red' onload='x()' x='>; margin:0; padding:0;");
}

TEST_F(GlintAdTest, ResizeExpandsOverTheScreenAndBack) {
  auto controller = makeController();
  place(*controller);
  GLAAdView& view = controller->adView();
  auto resize = [&](const std::string& query) {
    GLANotificationCenter::shared().postNotificationFromURL(
        *platform::URL::parse("gmsg://x/resize?" + query), controller.get());
  };
  // Collapsing what never expanded changes nothing.
  resize("top=0&bottom=0&left=0&right=0");
  // A collapse that changes nothing is still reported as "collapse".
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"collapse"});
  EXPECT_EQ(view.frame(), Rect(0, 380, 320, 50));

  resize("top=100&bottom=20&left=0&right=0");
  EXPECT_TRUE(view.isAdExpanded());
  // Expanded, the ad view covers the parent's 320x480 bounds while the web view keeps its place on
  // screen: y = 380 - 100 = 280, height = 50 + 100 + 20 = 170.
  EXPECT_EQ(view.frame(), Rect(0, 0, 320, 480));
  // Where it was on the screen, reaching 100 up and 20 down.
  EXPECT_EQ(view.webView().frame(), Rect(0, 280, 320, 170));
  ASSERT_TRUE(view.backgroundColor());
  // The covering view is tinted at half alpha.
  EXPECT_FLOAT_EQ(view.backgroundColor()->alpha, 0.5f);

  // A second expansion starts from the ad's own place, so collapsing still finds it.
  resize("top=10&left=0");
  // Measured from the ad's own place, 380 - 10 = 370 and 50 + 10 = 60, not from the 170-high
  // expanded frame.
  EXPECT_EQ(view.webView().frame(), Rect(0, 370, 320, 60));
  // Every side zero, the missing ones included, collapses: the ad view returns to (0, 380, 320,
  // 50) and the web view to its own bounds.
  resize("left=0");
  EXPECT_FALSE(view.isAdExpanded());
  EXPECT_EQ(view.frame(), Rect(0, 380, 320, 50));
  EXPECT_EQ(view.webView().frame(), Rect(0, 0, 320, 50));
  EXPECT_EQ(delegate_.events,
            (std::vector<std::string>{"collapse", "expand", "expand", "collapse"}));

  // Messages for another controller are not this one's.
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?top=5"), &view);
  // The message above named the view, not the controller, as its target, so this controller
  // ignored it and the log stays at four.
  EXPECT_EQ(delegate_.events.size(), 4u);
}

TEST_F(GlintAdTest, ResizeTakesTheLargestValuesAPageCanSend) {
  auto controller = makeController();
  place(*controller);
  GLAAdView& view = controller->adView();
  // With top and bottom at 2147483647 the height is 50 + 2 * 2147483647 in floating point, so the
  // largest values grow the frame without wrapping.
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?top=2147483647&bottom=2147483647"), controller.get());
  EXPECT_TRUE(view.isAdExpanded());
  EXPECT_FLOAT_EQ(view.webView().frame().height(), 50.0f + 2.0f * 2147483647.0f);
  // left=1 keeps the ad expanded although top and bottom are -2147483648.
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?left=1&top=-2147483648&bottom=-2147483648"),
      controller.get());
  EXPECT_TRUE(view.isAdExpanded());
  // A resize without parameters reads every side as zero and collapses to the ad's bounds.
  GLANotificationCenter::shared().postNotificationFromURL(*platform::URL::parse("gmsg://x/resize"),
                                                          controller.get());
  EXPECT_FALSE(view.isAdExpanded());
  EXPECT_EQ(view.webView().frame(), Rect(0, 0, 320, 50));
}

TEST_F(GlintAdTest, PageMessagesAreWrittenAsStringLiterals) {
  // The document installs window.adtopic.mobileads.glmanotify.receiveMessage, the function the
  // controller calls with a message's name and object.
  GlintNetwork network;
  network.addDocument(
      "receiver",
      "<script>window.adtopic = {mobileads: {glmanotify: {receiveMessage: function (n, o) {"
      " window.received = JSON.stringify([n, o]); }}}};</script>");
  primeScript(network);
  auto controller = makeController();
  controller->loadGlintAd({{"k", "receiver"}});
  ASSERT_TRUE(waitForEvents(1));
  // The key and value hold a quote, a backslash, a newline and a closing script tag, beside the
  // number 12.
  GLANotificationCenter::postJSNotification(
      "click_outside_ad", {{"click_x", 12}, {"a'b", "x\\y\n'); alert(1); ('</script>"}},
      controller->adView().webView());
  // Each value arrives as the same text, and 12 as the string "12": every value is written into
  // the script as a string literal.
  EXPECT_EQ(evaluate(*controller, "window.received"),
            R"(["click_outside_ad",{"a'b":"x\\y\n'); alert(1); ('</script>","click_x":"12"}])");
}

TEST_F(GlintAdTest, RefreshRunsOnItsIntervalAndSkipsWhileExpanded) {
  GlintNetwork network;
  primeScript(network);
  network.addDocument("r");
  platform::VirtualClock clock;
  auto controller = makeController();
  struct Step {
    int set;
    int stored;
  };
  // 30 is raised to the minimum, 180; a negative value and 0 both store 0 (off); 200 stays 200,
  // and setting it twice changes nothing.
  for (Step s : {Step{30, 180}, Step{-5, 0}, Step{0, 0}, Step{200, 200}, Step{200, 200}}) {
    controller->setAutoRefreshSeconds(s.set);
    EXPECT_EQ(controller->autoRefreshSeconds(), s.stored) << s.set;
  }
  controller->setAutoRefreshSeconds(180);
  controller->loadGlintAd({{"k", "r"}});
  ASSERT_TRUE(waitForEvents(1));
  auto documents = [&] { return GlintNetwork::requestsFor(network.adServer(), "/doc/r").size(); };
  EXPECT_EQ(documents(), 1u);

  clock.advance(std::chrono::seconds(180));
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(documents(), 2u);
  // A refreshed request carries "ar" with the interval as text.
  EXPECT_EQ(controller->currentRequest().at("ar").stringValue(), "180");

  // Expanded: the refresh skips the reload but keeps its schedule. A reload would start
  // loading the request page at once, before any document is asked for.
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?top=10"), controller.get());
  // The web view must be idle before the skipped refresh, or isLoading below could not tell a skip
  // from a reload.
  ASSERT_FALSE(controller->adView().webView().isLoading());
  // advanceAndRunDue moves the clock and runs what fell due, so the refresh has fired by the next
  // check.
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(180));
  EXPECT_FALSE(controller->adView().webView().isLoading());
  EXPECT_EQ(documents(), 2u);
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?top=0"), controller.get());
  clock.advance(std::chrono::seconds(180));
  ASSERT_TRUE(waitFor([&] { return documents() == 3u; }));

  // Off: nothing more.
  ASSERT_TRUE(waitFor([&] {
    return std::count(delegate_.events.begin(), delegate_.events.end(), "loadSucceeded") == 3 &&
           !controller->adView().webView().isLoading();
  }));
  // The third load was waited out to its end, so turning refresh off is checked from an idle web
  // view.
  controller->setAutoRefreshSeconds(0);
  // 400 seconds spans two intervals of 180; with refresh off neither loads a page.
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(400));
  EXPECT_FALSE(controller->adView().webView().isLoading());
  EXPECT_EQ(documents(), 3u);
}

TEST_F(GlintAdTest, DelegateMayDropTheControllerWhenARefreshFails) {
  GlintNetwork network;
  primeScript(network);
  network.addDocument("r");
  platform::VirtualClock clock;
  std::unique_ptr<GLAAdViewController> controller;
  // Logs the failure, then destroys the controller from inside loadFailed by resetting the owner's
  // pointer.
  struct DroppingDelegate : RecordingDelegate {
    std::unique_ptr<GLAAdViewController>* owner = nullptr;
    void loadFailed(GLAAdViewController& failed, const platform::Error& error) override {
      RecordingDelegate::loadFailed(failed, error);
      owner->reset();
    }
  } dropping;
  dropping.owner = &controller;
  controller = std::make_unique<GLAAdViewController>(&dropping);
  controller->setAutoRefreshSeconds(180);
  controller->loadGlintAd({{"k", "r"}});
  ASSERT_TRUE(waitFor([&] { return !dropping.events.empty(); }));
  ASSERT_EQ(dropping.events, std::vector<std::string>{"loadSucceeded"});

  // The refresh falls while the application is inactive: it fails, and the delegate
  // lets the controller go inside that report.
  auto& center = platform::NotificationCenter::defaultCenter();
  center.postNotification(platform::kApplicationWillResignActiveNotification);
  // The refresh falls due while the app is inactive; its failure is delivered during
  // advanceAndRunDue, and the controller must do nothing after that report.
  testsupport::advanceAndRunDue(clock, std::chrono::seconds(180));
  center.postNotification(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(controller, nullptr);
  ASSERT_EQ(dropping.failures.size(), 1u);
  EXPECT_EQ(dropping.failures[0].code, kGLAErrorApplicationInactive);
}

TEST_F(GlintAdTest, DestroyedControllerTellsNothing) {
  GlintNetwork network;
  auto scriptGate = std::make_shared<testsupport::Gate>();
  // The script reply waits before its head until the gate opens; RouteUse::Once leaves later
  // script requests to the usual route, which primeScript then uses.
  HttpTestReply heldScript;
  heldScript.body = std::string(GlintNetwork::kLoaderScript);
  heldScript.holdBeforeHead = scriptGate;
  network.syndication().route("GET", std::string(kGLACAFEURLMobile), heldScript,
                              testsupport::RouteUse::Once);
  {
    auto controller = makeController();
    controller->loadGlintAd({{"k", "abc"}});
    // The controller is destroyed while its script fetch is held at the server, and the gate opens
    // only afterwards.
    ASSERT_TRUE(waitFor([&] { return scriptGate->hasWaiter(); }));
  }
  scriptGate->open();

  // Priming logs one success and clears it, so only reports from the destroyed controllers could
  // reach the final check.
  primeScript(network);
  auto documentGate = std::make_shared<testsupport::Gate>();
  HttpTestReply heldDocument;
  heldDocument.body = "<html><body>late</body></html>";
  heldDocument.holdBeforeHead = documentGate;
  network.addDocumentReply("held", heldDocument);
  {
    auto controller = makeController();
    controller->loadGlintAd({{"k", "held"}});
    ASSERT_TRUE(waitFor([&] { return documentGate->hasWaiter(); }));
    // A message queued for the next turn dies with the controller too.
    platform::URLRequest message("gmsg://x/resize?top=50");
    // Offered as a navigation, the gmsg URL is refused (false) and queued as a message; the
    // controller is destroyed before it can be handled.
    EXPECT_FALSE(controller->adView().webView().delegate()->shouldStartLoadWithRequest(
        controller->adView().webView(), message, platform::WebViewNavigationType::Other));
  }
  documentGate->open();
  // A fixed wait: the controllers let go of their downloads, and nothing shows from
  // outside when the replies the server now sends would have reached them.
  platform::RunLoop::main().runOnce(std::chrono::milliseconds(100));
  // The 100 ms turn lets the released replies arrive; nothing may be logged in the 300 ms that
  // follow.
  EXPECT_FALSE(waitFor([&] { return !delegate_.events.empty(); }, std::chrono::milliseconds(300)));
}

TEST_F(GlintAdTest, NewDocumentMessageReplacesTheFetchUnderWay) {
  GlintNetwork network;
  network.addDocument("second");
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held;
  held.body = "<html><body>first</body></html>";
  held.holdBeforeHead = gate;
  network.addDocumentReply("first", held);
  auto controller = makeController();
  // The document's URL, escaped with kOAuthUnreservedCharacters, is the loadAdURL "src"; these
  // messages start the fetches without loadGlintAd.
  auto post = [&](const std::string& key) {
    GLANotificationCenter::shared().postNotificationFromURL(
        *platform::URL::parse("gmsg://x/loadAdURL?src=" +
                              platform::addingPercentEscapes(network.documentURL(key),
                                                             platform::kOAuthUnreservedCharacters)),
        controller.get());
  };
  post("first");
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  post("second");
  // The second document's success arrives while the first reply is still held at the server.
  ASSERT_TRUE(waitForEvents(1));
  gate->open();
  // A fixed wait: the first fetch was let go, and nothing shows from outside when its
  // reply would have reached it.
  EXPECT_FALSE(
      waitFor([&] { return delegate_.events.size() > 1; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"loadSucceeded"});
  // The page shows the second document, so the first's late reply did not replace it.
  EXPECT_EQ(evaluate(*controller, "document.body.textContent"), "MARKER-second");
}

TEST_F(GlintAdTest, TouchesOnTheAdKeepTheirDurationWithTheSignalsModule) {
  // The test needs GLANeutralAdSignals as the shared module; its recorded duration is reset before
  // each case and after the last.
  auto* signals = dynamic_cast<GLANeutralAdSignals*>(&GLAAdSignals::shared());
  ASSERT_TRUE(signals);
  auto controller = makeController();
  place(*controller);
  using Phase = platform::Touch::Phase;
  struct Case {
    double began;
    double ended;
    std::optional<std::uint32_t> duration;
  };
  // Times are in seconds: 1.0 to 1.12 gives 120 ms, an end before its start gives no duration, and
  // equal times give 0.
  const Case cases[] = {{1.0, 1.12, 120}, {2.0, 1.5, std::nullopt}, {3.0, 3.0, 0}};
  for (const Case& c : cases) {
    signals->reset();
    // (10, 400) lies within the placed ad, whose frame spans y 380 to 430.
    window_.sendEvent({{platform::Touch{Phase::Began, {10, 400}, 1, c.began}}});
    window_.sendEvent({{platform::Touch{Phase::Ended, {12, 402}, 1, c.ended}}});
    EXPECT_EQ(signals->touchDurationMilliseconds(), c.duration) << c.began << " " << c.ended;
  }
  signals->reset();
}

TEST_F(GlintAdTest, TouchOutsideTheExpandedAdReachesThePage) {
  GlintNetwork network;
  network.addDocument(
      "outside",
      "<script>window.received = []; window.adtopic = {mobileads: {glmanotify: {receiveMessage: "
      "function (n, o) { window.received.push(JSON.stringify([n, o])); }}}};</script>");
  auto controller = makeController();
  place(*controller);
  controller->loadGlintAd({{"k", "outside"}});
  ASSERT_TRUE(waitForEvents(1));
  using Phase = platform::Touch::Phase;
  auto tap = [&](platform::Point where) {
    window_.sendEvent({{platform::Touch{Phase::Began, where, 1, 1.0}}});
    window_.sendEvent({{platform::Touch{Phase::Ended, where, 1, 1.1}}});
  };
  // Not expanded: the ad view takes nothing outside the web view.
  tap({10, 100});
  // With top=100 the web view reaches from y 280, height 150, and the ad view now covers the whole
  // parent.
  GLANotificationCenter::shared().postNotificationFromURL(
      *platform::URL::parse("gmsg://x/resize?top=100"), controller.get());
  ASSERT_TRUE(controller->adView().isAdExpanded());
  tap({10, 300});  // inside the web view: the page is not told
  // The fractional point is sent in whole numbers, 10.6 as "10" and 100.2 as "100", with the web
  // view's frame: x 0, y 280, width 320, height 150.
  tap({10.6f, 100.2f});
  // One entry only: neither the tap before expansion nor the tap inside the web view reached the
  // page.
  EXPECT_EQ(evaluate(*controller, "window.received.join('|')"),
            R"(["click_outside_ad",{"ad_height":"150","ad_width":"320","ad_x":"0","ad_y":"280",)"
            R"("click_x":"10","click_y":"100"}])");
}

}  // namespace
}  // namespace ads::glint
