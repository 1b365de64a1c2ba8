// Ad clicks in the real web engine against the loopback Glint network: which navigations
// are clicks, what the delegate's action model does, the preference page, the URLs that
// are refused, and the website screen with its history, closing and "click_str".
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/glint/gla_ad_view.h"
#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_cached_file.h"
#include "ads/glint/gla_crypto.h"
#include "ads/glint/gla_hosts.h"
#include "ads/glint/gla_test_home.h"
#include "ads/glint/gla_timing.h"
#include "ads/glint/gla_website_view_controller.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"
#include "support/glint_network.h"
#include "support/person_click.h"
#include "support/run_loop_wait.h"

namespace ads::glint {
namespace {

using platform::Dictionary;
using platform::Value;
using testsupport::GlintNetwork;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::waitFor;

class ClickDelegate : public GLAAdViewControllerDelegate {
 public:
  void loadSucceeded(GLAAdViewController&, const Dictionary&) override { ++loads; }
  void loadFailed(GLAAdViewController&, const platform::Error&) override { ++failures; }
  std::optional<int> adControllerActionModelForAdClick(GLAAdViewController&) override {
    ++firstAsked;
    return first;
  }
  std::optional<int> actionModelForAdClickWithResults(GLAAdViewController&,
                                                      const Dictionary& results) override {
    ++secondAsked;
    clickResults = results;
    return second;
  }
  platform::ViewController* viewControllerForModalPresentation(GLAAdViewController&) override {
    return presenter;
  }
  void adControllerDidCloseWebsiteView(GLAAdViewController&) override { ++closes; }

  std::optional<int> first = kGLAActionModelWebsiteScreen;
  std::optional<int> second;
  platform::ViewController* presenter = nullptr;
  int loads = 0;
  int failures = 0;
  int firstAsked = 0;
  int secondAsked = 0;
  int closes = 0;
  Dictionary clickResults;
};

// A page of the website screen, linking to `next` when given.
HttpTestReply page(const std::string& title, const std::string& next = {}) {
  HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = "<html><head><title>" + title + "</title></head><body>" +
               (next.empty() ? "" : "<a id='next' href='" + next + "'>next</a>") + "</body></html>";
  return reply;
}

class GlintClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLACachedFile::resetUserAgentForTesting();
    GLATimingManager::releaseSharedManager();
    ASSERT_TRUE(other_.start());
    other_.route("GET", "/x", page("outside"));
    network_.adServer().route("GET", "/aclk", page("aclk"));
    network_.web().route("GET", "/url", page("url"));
    network_.web().route("GET", "/ads/preferences/mobile", page("preferences"));
    network_.adServer().route("GET", "/p1", page("p1", "/p2"));
    network_.adServer().route("GET", "/p2", page("p2", "/p3"));
    network_.adServer().route("GET", "/p3", page("p3"));
    window_.setRootViewController(&root_);
    window_.makeKeyAndVisible();
    delegate_.presenter = &root_;
  }
  void TearDown() override {
    window_.setRootViewController(nullptr);
    GLATimingManager::releaseSharedManager();
  }

  // An ad whose document links to `href` (id "L").
  std::unique_ptr<GLAAdViewController> showAd(const Dictionary& attributes,
                                              const std::string& href) {
    return showAdWith(attributes, "<a id='L' href='" + href + "'>ad</a>");
  }
  // An ad whose document goes to `url` from its own click handler (id "L"): a navigation
  // of type "other".
  std::unique_ptr<GLAAdViewController> showAdGoingTo(const Dictionary& attributes,
                                                     const std::string& url) {
    return showAdWith(attributes,
                      "<button id='L' onclick=\"location.href = '" + url + "'\">ad</button>");
  }
  std::unique_ptr<GLAAdViewController> showAdWith(const Dictionary& attributes,
                                                  const std::string& markup) {
    const std::string key = attributes.contains("k") ? attributes.at("k").stringValue()
                                                     : attributes.at("client").stringValue();
    // "L" is where a person taps: above the document's marker, inside the banner.
    network_.addDocument(key,
                         "<style>#L { position: fixed; left: 0; top: 0; display: block;"
                         " width: 100px; height: 40px }</style>" +
                             markup);
    auto controller = std::make_unique<GLAAdViewController>(&delegate_);
    const int before = delegate_.loads;
    controller->loadGlintAd(attributes);
    EXPECT_TRUE(waitFor([&] { return delegate_.loads > before; }));
    return controller;
  }
  // A person's tap on the ad's element "L".
  static void tap(GLAAdViewController& controller) {
    EXPECT_TRUE(testsupport::clickElement(controller.adView().webView(), "#L"));
  }
  static void navigate(GLAAdViewController& controller, const std::string& url) {
    (void)controller.adView().webView().stringByEvaluatingJavaScriptFromString("location.href = '" +
                                                                               url + "'");
  }
  GLAWebsiteViewController* screen() {
    return dynamic_cast<GLAWebsiteViewController*>(root_.modalViewController().get());
  }
  // The URL the website screen shows once its page has loaded.
  std::string screenURL() {
    if (!waitFor([&] {
          return screen() && screen()->webView()->request() && !screen()->webView()->isLoading();
        })) {
      return "(no screen)";
    }
    return screen()->webView()->request()->url();
  }
  std::size_t opened() const {
    return platform::Application::sharedApplication().openedURLs().size();
  }
  std::string lastOpened() const {
    const auto& urls = platform::Application::sharedApplication().openedURLs();
    return urls.empty() ? std::string() : urls.back();
  }
  // Waits until the ad's page has had more navigations refused than `before`: the ad
  // answers a click as the engine asks about it, so whatever it opens is open by then.
  [[nodiscard]] static bool waitForRefusal(GLAAdViewController& controller, std::size_t before) {
    return waitFor([&] { return controller.adView().webView().navigationsRefused() > before; });
  }
  // Waits until the screen `shown` is gone: nothing of it can close again after that.
  [[nodiscard]] static bool waitUntilGone(const std::weak_ptr<platform::ViewController>& shown) {
    return waitFor([&] { return shown.expired(); });
  }

  GlintTestHome home_;
  GlintNetwork network_;
  HttpTestServer other_;
  platform::Window window_;
  platform::ViewController root_;
  ClickDelegate delegate_;
};

TEST_F(GlintClickTest, LinkClickOpensTheWebsiteScreenOverTheDelegatesController) {
  const std::string target = other_.url("/x");
  auto controller = showAd({{"k", "ad1"}}, target);
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  EXPECT_EQ(screenURL(), target);
  EXPECT_EQ(delegate_.firstAsked, 1);
  // An AdPlace click: the second question is asked with the URL, and no muid is added.
  EXPECT_EQ(delegate_.secondAsked, 1);
  EXPECT_EQ(delegate_.clickResults, (Dictionary{{"clickURL", target}}));
  EXPECT_EQ(controller->websiteViewController(), screen());
  EXPECT_TRUE(screen()->canBreakOutToSafari());
  // The ad itself stays.
  EXPECT_NE(controller->adView().webView().request()->url().find("/doc/ad1"), std::string::npos);
}

// A click while the website screen is up shows its page in that screen.
TEST_F(GlintClickTest, AClickWhileTheWebsiteScreenIsUpLoadsInIt) {
  other_.route("GET", "/y", page("second"));
  auto controller = showAd({{"k", "again"}}, other_.url("/x"));
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  GLAWebsiteViewController* website = screen();
  EXPECT_EQ(screenURL(), other_.url("/x"));
  (void)controller->adView().webView().stringByEvaluatingJavaScriptFromString(
      "document.getElementById('L').href = '" + other_.url("/y") + "'");
  tap(*controller);
  ASSERT_TRUE(waitFor([&] {
    return website->webView()->request() &&
           website->webView()->request()->url() == other_.url("/y") &&
           !website->webView()->isLoading();
  }));
  EXPECT_EQ(screen(), website);
  EXPECT_EQ(controller->websiteViewController(), website);
}

TEST_F(GlintClickTest, OtherNavigationsAreClicksOnlyOnTheNetworksClickPaths) {
  auto controller = showAd({{"k", "ad2"}}, "#");
  // An unknown host: the ad's own page load.
  navigate(*controller, other_.url("/x"));
  ASSERT_TRUE(waitFor([&] { return other_.requestCount() == 1; }));
  EXPECT_EQ(screen(), nullptr);

  struct Case {
    std::string url;
  };
  const Case cases[] = {{network_.adServer().url("/aclk?adurl=1")},
                        {network_.web().url("/url?q=1")},
                        {"http://localhost:" + std::to_string(network_.adServer().port()) +
                         "/%61clk?adurl=2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    controller = showAdGoingTo({{"k", "ad2"}}, c.url);
    tap(*controller);
    ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
    EXPECT_EQ(screenURL(), c.url);
    controller->dismissWebsiteView();
    EXPECT_EQ(screen(), nullptr);
  }
  EXPECT_EQ(delegate_.closes, 3);
}

// The page cannot click its own ad: what it does by itself (its load handler's click(),
// its answer to the app's script, a timer set by that answer) opens nothing, counts no
// click and is logged once; a person's tap then opens the click as before.
TEST_F(GlintClickTest, OnlyAPersonsTapOpensAClick) {
  const std::string target = other_.url("/x");
  const std::string clickPath = network_.adServer().url("/aclk?adurl=1");
  const std::string preferences = network_.web().url("/ads/preferences/mobile?x=1");
  const std::size_t before = opened();
  platform::ScopedLogCapture log;
  auto controller = showAdWith(
      {{"k", "self"}}, "<a id='L' href='" + target + "'>ad</a><script>"
                       "window.addEventListener('load', function () {"
                       "  document.getElementById('L').click(); });</script>");
  ASSERT_TRUE(waitFor([&] {
    return log.contains("GLAAdViewController: ignoring " + target + " without a user action.") ||
           screen() != nullptr || opened() > before;
  }));
  platform::WebView& page = controller->adView().webView();
  // Each navigation once the one before was decided: the engine drops a main-frame
  // navigation still awaiting its decision when a newer one starts.
  const std::string attempts[] = {
      "document.getElementById('L').click()",
      "setTimeout(function () { location.href = '" + clickPath + "'; }, 0)",
      "location.href = '" + preferences + "'",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = page.navigationsRefused();
    (void)page.stringByEvaluatingJavaScriptFromString(attempt);
    ASSERT_TRUE(waitForRefusal(*controller, refused));
  }
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(opened(), before);
  EXPECT_EQ(delegate_.firstAsked, 0);
  EXPECT_EQ(other_.requestCount(), 0u);
  std::size_t logged = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("without a user action") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, 1u);

  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  EXPECT_EQ(screenURL(), target);
  EXPECT_EQ(delegate_.firstAsked, 1);
}

// The page cannot reach a click address by another way of writing it either: the server
// by its other name (the ad server is set by number, and then by name), the path in
// another case or with escapes, from the banner, a frame or a new window. Nothing reaches
// the servers, the banner keeps its page, and the attempts are logged once.
TEST_F(GlintClickTest, ClickAddressesWrittenAnotherWayNeedATapToo) {
  const auto byName = [](std::string url) {
    return url.replace(url.find("127.0.0.1"), 9, "localhost");
  };
  platform::ScopedLogCapture log;
  auto controller = showAd({{"k", "forms"}}, other_.url("/x"));
  platform::WebView& page = controller->adView().webView();
  const std::string shown = page.documentURL();
  const std::size_t served = network_.adServer().requestCount() + network_.web().requestCount();
  const std::string addresses[] = {
      byName(network_.adServer().url("/aclk?adurl=1")),
      network_.adServer().url("/%61clk?adurl=1"),
      network_.adServer().url("/ACLK"),
      byName(network_.adServer().url("/pagead/%69clk")),
      byName(network_.web().url("/URL?q=1")),
  };
  const auto attempts = [](const std::string& url) {
    return std::vector<std::string>{
        "location.href = '" + url + "'",
        "var f = document.createElement('iframe'); f.src = '" + url +
            "'; document.body.appendChild(f)",
        "window.open('" + url + "')",
    };
  };
  for (const std::string& address : addresses) {
    for (const std::string& attempt : attempts(address)) {
      SCOPED_TRACE(attempt);
      const std::size_t refused = page.navigationsRefused();
      (void)page.stringByEvaluatingJavaScriptFromString(attempt);
      ASSERT_TRUE(waitForRefusal(*controller, refused));
    }
  }
  // The ad server set by name: its number is its too.
  platform::ScopedSetting named("glint.adServerURL", Value(byName(network_.adServer().url("/"))));
  for (const std::string& attempt : attempts(network_.adServer().url("/aclk"))) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = page.navigationsRefused();
    (void)page.stringByEvaluatingJavaScriptFromString(attempt);
    ASSERT_TRUE(waitForRefusal(*controller, refused));
  }
  EXPECT_EQ(network_.adServer().requestCount() + network_.web().requestCount(), served);
  EXPECT_EQ(page.documentURL(), shown);
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(delegate_.firstAsked, 0);
  std::size_t logged = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("without a user action") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, 1u);
}

// A form sent to the click address (in the banner or in a new window) and a script's move
// to another app's address are the page's own: nothing reaches the click endpoint or
// opens, and the page stays as it was. A person's tap on the form's button sends it.
TEST_F(GlintClickTest, FormsAndOutsideAddressesLeaveTheAdOnlyForATap) {
  const std::string clickPath = network_.adServer().url("/aclk");
  const std::size_t before = opened();
  auto controller = showAdWith(
      {{"k", "forms"}},
      "<form id='F' action='" + clickPath + "'><input name='adurl' value='1'>"
      "<button id='L'>go</button></form><form id='B' target='_blank' action='" + clickPath +
          "'><input name='adurl' value='2'></form>");
  platform::WebView& page = controller->adView().webView();
  const std::string shown = page.documentURL();
  const std::string attempts[] = {
      "document.getElementById('F').submit()",
      "document.getElementById('B').submit()",
      "location.href = 'tel:123'",
      "location.href = 'mailto:someone@example.com'",
      "location.href = 'otherapp://open?x=1'",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::size_t refused = page.navigationsRefused();
    (void)page.stringByEvaluatingJavaScriptFromString(attempt);
    ASSERT_TRUE(waitForRefusal(*controller, refused));
  }
  EXPECT_TRUE(GlintNetwork::requestsFor(network_.adServer(), "/aclk").empty());
  EXPECT_EQ(opened(), before);
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(page.documentURL(), shown);
  EXPECT_EQ(page.stringByEvaluatingJavaScriptFromString("document.forms.length"), "2");
  EXPECT_EQ(delegate_.failures, 0);

  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  EXPECT_EQ(screenURL(), clickPath + "?adurl=1");
  EXPECT_EQ(GlintNetwork::requestsFor(network_.adServer(), "/aclk").size(), 1u);
}

TEST_F(GlintClickTest, PreferencePageCarriesTheDeviceRecordAndNoOpenOutside) {
  platform::UserDefaults::standard().setObject(platform::kAppleLanguagesKey,
                                               Value(platform::Array{Value("nb")}));
  auto controller =
      showAdGoingTo({{"k", "ad3"}}, network_.web().url("/ads/preferences/mobile?x=1"));
  platform::ScopedLogCapture log;
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  const std::string url = screenURL();
  EXPECT_FALSE(screen()->canBreakOutToSafari());
  EXPECT_EQ(delegate_.firstAsked, 0);
  const auto requests = GlintNetwork::requestsFor(network_.web(), "/ads/preferences/mobile");
  ASSERT_EQ(requests.size(), 1u);
  const std::string& query = requests[0].query;
  EXPECT_EQ(GlintNetwork::parameter(query, "x"), "1");
  EXPECT_EQ(GlintNetwork::parameter(query, "hl"), "no");
  EXPECT_EQ(GlintNetwork::parameter(query, "vv"), "1");
  EXPECT_FALSE(GlintNetwork::parameter(query, "id"));
  EXPECT_FALSE(GlintNetwork::parameter(query, "t"));
  // The record deciphers to this device's identifier.
  const long long salt = std::stoll(GlintNetwork::parameter(query, "inv").value_or("0"));
  auto record = GLACrypto::decryptMobileIdentifier(
      {{"v", 1},
       {"ivs", Value(salt)},
       {"d", Value(GlintNetwork::parameter(query, "sig").value_or(""))}});
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["id"].stringValue(), kTestHashedIdentifier);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(kTestHashedIdentifier), std::string::npos) << line;
  }
}

TEST_F(GlintClickTest, ClickToXAndRefusedURLs) {
  platform::ScopedSetting prefixes(kClickToXPrefixesSetting, Value("tel:," + other_.url("/store")));
  struct Case {
    std::string href;
    std::string opened;  // "" when nothing opens
  };
  const Case cases[] = {
      {other_.url("/media/song.mp3"), other_.url("/media/song.mp3")},
      {"tel:123", "tel:123"},
      {other_.url("/store/app"), other_.url("/store/app")},
      {"file:///etc/passwd", ""},
      {"data:text/html,hello", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    auto controller = showAd({{"k", "x" + std::to_string(n++)}}, c.href);
    const std::size_t before = opened();
    tap(*controller);
    if (c.opened.empty()) {
      // A fixed wait: the engine refuses these links from a web page itself, asking
      // nobody, so no answer shows when it has.
      (void)waitFor([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(opened(), before);
    } else {
      ASSERT_TRUE(waitFor([&] { return opened() > before; }));
      EXPECT_EQ(lastOpened(), c.opened);
    }
    EXPECT_EQ(screen(), nullptr);
  }
}

TEST_F(GlintClickTest, ActionModelsDecideHowTheClickOpens) {
  const std::string target = other_.url("/x");
  struct Case {
    std::optional<int> first;
    std::optional<int> second;
    bool presenter;
    std::string outcome;  // "screen", "system" or "nothing"
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "system"},
      {1, std::nullopt, true, "screen"},
      {7, std::nullopt, true, "nothing"},
      {7, 1, true, "screen"},
      {1, 0, true, "system"},
      {1, std::nullopt, false, "system"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    delegate_.first = c.first;
    delegate_.second = c.second;
    delegate_.presenter = c.presenter ? &root_ : nullptr;
    auto controller = showAd({{"k", "m" + std::to_string(n++)}}, target);
    const std::size_t before = opened();
    const std::size_t refused = controller->adView().webView().navigationsRefused();
    platform::ScopedLogCapture log;
    tap(*controller);
    if (c.outcome == "screen") {
      ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
      controller->dismissWebsiteView();
    } else if (c.outcome == "system") {
      ASSERT_TRUE(waitFor([&] { return opened() > before; }));
      EXPECT_EQ(lastOpened(), target);
      EXPECT_EQ(log.contains("no controller to present"), !c.presenter);
    } else {
      ASSERT_TRUE(waitForRefusal(*controller, refused));
      EXPECT_EQ(opened(), before);
      EXPECT_EQ(screen(), nullptr);
    }
  }
}

TEST_F(GlintClickTest, AdTopicClicksCarryTheDeviceAndKeepTheirAi) {
  const std::string target = other_.url("/x?ai=AI42");
  auto controller =
      showAd({{"client", "ca-1"}, {"cn", "Co"}, {"an", "App"}, {"msid", "12"}}, target);
  // Requests take the click timings along; one made after the ad keeps the click's "ai".
  auto timing = GLATimingManager::sharedManager().managedTimingForCategory("click");
  platform::ScopedLogCapture log;
  delegate_.presenter = nullptr;  // opened with the system, and logged
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return lastOpened().find("AI42") != std::string::npos; }));
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(lastOpened(), target + "&muid=" + std::string(kTestHashedIdentifierBase64));
  EXPECT_EQ(delegate_.secondAsked, 0);
  EXPECT_EQ(timing->valueForKey("click_str").stringValue(), "AI42");
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(kTestHashedIdentifierBase64), std::string::npos) << line;
  }
}

TEST_F(GlintClickTest, WebsiteScreenHistoryClosingAndClickTime) {
  platform::VirtualClock clock;
  auto controller = showAd({{"k", "w"}}, network_.adServer().url("/p1"));
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  GLAWebsiteViewController* website = screen();
  const std::weak_ptr<platform::ViewController> shown = root_.modalViewController();
  EXPECT_EQ(screenURL(), network_.adServer().url("/p1"));
  EXPECT_TRUE(website->backItem()->isEnabled());
  EXPECT_FALSE(website->forwardItem()->isEnabled());
  EXPECT_TRUE(website->safariItem()->isEnabled());
  ASSERT_EQ(website->toolbar()->items().size(), 5u);

  auto follow = [&](const std::string& path) {
    (void)website->webView()->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('next').click()");
    return waitFor([&] {
      return website->webView()->request()->url() == network_.adServer().url(path) &&
             !website->webView()->isLoading();
    });
  };
  ASSERT_TRUE(follow("/p2"));
  ASSERT_TRUE(follow("/p3"));
  EXPECT_FALSE(website->forwardItem()->isEnabled());
  website->goBack();
  ASSERT_TRUE(waitFor([&] {
    return website->webView()->request()->url() == network_.adServer().url("/p2") &&
           !website->webView()->isLoading() && website->forwardItem()->isEnabled();
  }));
  website->goBack();
  ASSERT_TRUE(waitFor([&] {
    return website->webView()->request()->url() == network_.adServer().url("/p1") &&
           !website->webView()->isLoading();
  }));

  clock.advance(std::chrono::milliseconds(1500));
  // Back on the first page closes the screen through "about:blank".
  website->goBack();
  ASSERT_TRUE(waitFor([&] { return delegate_.closes == 1; }))
      << website->isDismissing() << " " << website->webView()->request()->url() << " "
      << website->webView()->isLoading();
  EXPECT_EQ(screen(), nullptr);
  EXPECT_EQ(controller->websiteViewController(), nullptr);
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("click_str"), "1500");
  ASSERT_TRUE(waitUntilGone(shown));
  EXPECT_EQ(delegate_.closes, 1);
}

TEST_F(GlintClickTest, DoneClosesOnceAndDestroyingTheAdTakesTheScreenDown) {
  auto controller = showAd({{"k", "d"}}, network_.adServer().url("/p1"));
  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  std::weak_ptr<platform::ViewController> shown = root_.modalViewController();
  EXPECT_EQ(screenURL(), network_.adServer().url("/p1"));
  // The window shows the screen once, over the delegate's controller.
  std::string dump = platform::dumpWindow(window_);
  const std::string modal = "Modal GLAWebsiteViewController";
  ASSERT_NE(dump.find(modal), std::string::npos) << dump;
  EXPECT_EQ(dump.find(modal, dump.find(modal) + 1), std::string::npos) << dump;
  screen()->doneItem()->tap();
  screen()->done();  // a second press while closing changes nothing
  ASSERT_TRUE(waitFor([&] { return delegate_.closes == 1; }));
  EXPECT_EQ(screen(), nullptr);
  ASSERT_TRUE(waitUntilGone(shown));
  EXPECT_EQ(delegate_.closes, 1);
  EXPECT_EQ(platform::dumpWindow(window_).find("GLAWebsiteViewController"), std::string::npos);

  tap(*controller);
  ASSERT_TRUE(waitFor([&] { return screen() != nullptr; }));
  shown = root_.modalViewController();
  controller.reset();
  EXPECT_EQ(screen(), nullptr);
  ASSERT_TRUE(waitUntilGone(shown));
  EXPECT_EQ(delegate_.closes, 1);
}

}  // namespace
}  // namespace ads::glint
