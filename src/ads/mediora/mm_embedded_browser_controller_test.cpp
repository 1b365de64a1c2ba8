// The in-ad browser in the real web engine against loopback pages: opening, the reveal, the
// toolbar and its images, navigation buttons, links to other apps, launch links, bridge
// commands, what may load, load failures, closing, and the interaction block on every path.
#include "ads/mediora/mm_embedded_browser_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ads/mediora/mediora_test_home.h"
#include "ads/mediora/mm_link_hosts.h"
#include "platform/base/base_settings.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/person_click.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

using namespace std::chrono_literals;
using platform::Application;
using platform::Value;
using testsupport::HttpTestReply;
using testsupport::waitFor;

// The ad the browser is opened for: records what the browser tells it.
class FakeAd : public MMEmbeddedBrowserHost {
 public:
  // The browser is handed this weak handle rather than the ad itself; it comes from the fake's own
  // factory.
  platform::WeakHandle weakHandle() const override { return factory_.handle(); }
  // Reports the `delegate` flag. The test that clears it expects the page never to be revealed,
  // and dismissing to close at once with no slide.
  bool hasDelegate() const override { return delegate; }
  // A fixed ID, so the launch-link test can check that the browser passes the opening ad's ID as
  // the parent of any child ad it asks for.
  std::string adID() const override { return "parent-1"; }
  // The ad's folder. It is also the base path that both load questions and bridge calls must
  // carry.
  std::filesystem::path adPath() const override { return folder; }
  // Each host callback appends its own name to `calls`. The first test expects willDisplay,
  // modalWillDisplay, didDisplay in that order while opening, and didDismiss last after closing.
  void willDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("willDisplay");
  }
  void didDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("didDisplay");
  }
  void willDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("willDismiss");
  }
  void didDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("didDismiss");
  }
  void modalWillDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("modalWillDisplay");
  }
  void modalWillDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    calls.emplace_back("modalWillDismiss");
  }
  // Records every URL the browser asks about and checks that the base path is the ad's folder. It
  // answers with `allow`; when that is false, a custom app link is counted and the browser closes.
  bool willStartLoadWithRequest(const platform::URLRequest& request,
                                platform::WebViewNavigationType,
                                const std::filesystem::path& basePath) override {
    asked.push_back(request.url());
    EXPECT_EQ(basePath, folder);
    return allow;
  }
  // Records the (child ID, parent ID) pair and answers with `childCached`. When that is true, the
  // browser is expected to skip the mini-browser click-through because the child ad shows instead.
  bool downloadNewAdIntoBrowser(const std::string& adID, const std::string& parentID) override {
    launches.emplace_back(adID, parentID);
    return childCached;
  }
  // Records alternate URLs that the browser sends to the mini browser, in order.
  void showClickThroughInMiniBrowser(const std::string& url) override {
    clickThroughs.push_back(url);
  }

  // By default the ad has a delegate, allows every load and has no child ad cached; tests flip
  // these to reach the other paths.
  bool delegate = true;
  bool allow = true;
  bool childCached = false;
  std::filesystem::path folder;
  std::vector<std::string> calls;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> launches;
  std::vector<std::string> clickThroughs;

 private:
  platform::WeakFactory factory_;
};

// One bridge command as the fake bridge received it, with its parsed method, arguments and base
// path.
struct BridgeCall {
  std::string method;
  MMBridgeArguments arguments;
  std::filesystem::path basePath;
};

class FakeBridge : public MMEmbeddedBrowserBridge {
 public:
  // Parses with the same helpers the browser uses for bridge URLs. The tests can then check method
  // names, decoded arguments and the ad's folder as base path.
  void processMMBridgeURL(std::string_view url, platform::WebView&,
                          const std::filesystem::path& basePath) override {
    calls.push_back({methodFromBridgeURL(url), argumentsFromBridgeString(url), basePath});
  }
  // std::exchange hands out the alternate at most once and leaves it empty. A later "nothing opens
  // it" link therefore finds no alternate, and the test can check that the browser consumed it.
  std::optional<std::string> takeAlternateURL() override { return std::exchange(alternate, {}); }

  std::vector<BridgeCall> calls;
  std::optional<std::string> alternate;
};

// Builds a small UTF-8 HTML reply whose title and body are given, so the routes /p1, /p2 and /alt
// are distinct pages with optional links or scripts.
HttpTestReply page(const std::string& title, const std::string& body = {}) {
  HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
  return reply;
}

class MMEmbeddedBrowserTest : public testing::MedioraTestHome {
 protected:
  // Order matters: the main thread is marked before the server starts and the browser is used. /p1
  // links to /p2. The ad folder holds index.html, which links relatively to more.html, while
  // secret.html sits outside that folder so the file tests have a target that must be refused. The
  // window is made key and visible because inWindow looks at the first window's content view. The
  // screen starts as a 320x480 portrait phone with the status bar shown, and stale alerts are
  // cleared.
  void SetUp() override {
    MedioraTestHome::SetUp();
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(server_.start());
    server_.route("GET", "/p1", page("p1", "<a id='next' href='/p2'>next</a>"));
    server_.route("GET", "/p2", page("p2"));
    server_.route("GET", "/alt", page("alt"));
    ad_.folder = dir() / "ad";
    std::filesystem::create_directories(ad_.folder);
    testsupport::writeFile(ad_.folder / "index.html",
                           "<html><body><a id='in' href='more.html'>in</a></body></html>");
    testsupport::writeFile(ad_.folder / "more.html", "<html><title>more</title></html>");
    testsupport::writeFile(dir() / "secret.html", "<html>secret</html>");
    window_.makeKeyAndVisible();
    app().setStatusBarHidden(false);
    app().setMainScreenBounds({0, 0, 320, 480});
    app().setStatusBarOrientation(platform::kInterfaceOrientationPortrait);
    platform::AlertView::clearShownAlerts();
    browser().setBridge(&bridge_);
  }
  // The browser is a shared instance that outlives each test. If its screen is still loaded, it is
  // closed without animation and the fake bridge is detached, so no state reaches the next test.
  void TearDown() override {
    if (browser().isViewLoaded()) browser().dismissBrowserAnimated(false);
    browser().setBridge(nullptr);
    platform::AlertView::clearShownAlerts();
  }

  static Application& app() { return Application::sharedApplication(); }
  static MMEmbeddedBrowserController& browser() {
    return MMEmbeddedBrowserController::sharedInstance();
  }

  // Every opening passes the token from beginIgnoringInteractionEvents, so the app is blocked from
  // touches until the browser ends that block. Several tests check that it does so on each path.
  void open(const std::string& url) {
    browser().showURL(url, "ad-1", &ad_, &event_, app().beginIgnoringInteractionEvents());
  }
  // Opens `url` and waits until its page has loaded and shows.
  void openAndShow(const std::string& url) {
    open(url);
    // The URL is streamed on failure so a stuck wait names the page.
    ASSERT_TRUE(waitFor([&] { return loadedURL() == url; })) << url;
  }
  // The page shown once loaded; "" while loading or closed.
  static std::string loadedURL() {
    platform::WebView* web = browser().webView();
    // Alpha exactly 1 marks the reveal. A page that is loaded but not yet revealed, such as a held
    // page during its first two seconds at alpha 0, does not count as shown.
    if (!web || web->isLoading() || !web->request() || web->alpha() != 1) return {};
    return web->request()->url();
  }
  // The page's own navigation to `url` (its answer to the app's script: no gesture).
  static void navigate(const std::string& url) {
    (void)browser().webView()->stringByEvaluatingJavaScriptFromString(
        "location.href = " + platform::javascriptStringLiteral(url));
  }
  // A person's tap on a link to `url` laid over the page shown.
  static void tap(const std::string& url) {
    // The script reuses the element with id 'tap', so repeated taps do not stack anchors. The
    // fixed, full-screen, z-index 99 style makes any click land on it. The script's last
    // expression 'ok' is its result, and the wait retries while the page cannot yet run the
    // script. clickElement then clicks it the way a person would, which is what makes the
    // navigation count as a user action.
    platform::WebView& web = *browser().webView();
    ASSERT_TRUE(waitFor([&] {
      return web.stringByEvaluatingJavaScriptFromString(
                 "var a = document.getElementById('tap') ||"
                 " document.body.appendChild(document.createElement('a'));"
                 " a.id = 'tap'; a.textContent = 'tap'; a.href = " +
                 platform::javascriptStringLiteral(url) +
                 "; a.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%;"
                 " display: block; z-index: 99'; 'ok'") == "ok";
    })) << url;
    // The click is checked, so a tap that never lands fails here instead of timing out later.
    ASSERT_TRUE(testsupport::clickElement(web, "#tap")) << url;
  }
  // Returns 0 for a key the event has never counted. Tests can therefore expect exactly 1 after
  // the first click-through of a kind.
  std::int64_t count(std::string_view key) const {
    auto it = event_.numbers().find(std::string(key));
    return it == event_.numbers().end() ? 0 : it->second.integerValue();
  }
  // Breadcrumb URLs in the order the event holds them, oldest first.
  std::vector<std::string> breadcrumbs() const {
    std::vector<std::string> urls;
    for (const Value& crumb : event_.breadcrumbs())
      urls.push_back(crumb[kBreadcrumbURL].stringValue());
    return urls;
  }
  // Waits out the closing slide: true once the browser's screen has gone.
  static bool closed() {
    // Closing slides the screen away asynchronously, so isDismissed turns true first and the view
    // unloads only at the end.
    return waitFor([] { return !browser().isViewLoaded(); });
  }
  // A missing image yields "(none)", so a failed comparison prints a readable name instead of
  // dereferencing null.
  static std::string imageName(const platform::Button* button, unsigned state) {
    auto image = button->imageForState(state);
    return image ? image->name() : std::string("(none)");
  }
  // Only direct subviews of the first window's content view are checked, which is where the
  // browser's screen is expected to be placed.
  static bool inWindow(const platform::View* view) {
    for (const platform::View* subview : app().windows().front()->contentView().subviews())
      if (subview == view) return true;
    return false;
  }

  testsupport::HttpTestServer server_;
  platform::Window window_;
  FakeAd ad_;
  FakeBridge bridge_;
  // The ad's event that the browser writes click-through counts and breadcrumbs into.
  MedioraEvent event_{kMMAdViewed};
};

// Phone layout at 320x480: the 30-point toolbar sits under the page, so the web view is 480 - 30 =
// 450 high and the toolbar starts at y 450. The close button spans x 260 to 300, leaving 20 points
// at the right edge.
TEST_F(MMEmbeddedBrowserTest, ShowsAPageGoesBackAndForthAndClosesWithTheBreadcrumbLast) {
  const std::string p1 = server_.url("/p1");
  openAndShow(p1);
  MMEmbeddedBrowserController& b = browser();
  // The block taken in open() must already be released once the page is shown.
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  EXPECT_TRUE(app().statusBarHidden());
  EXPECT_TRUE(inWindow(b.view()));
  EXPECT_EQ(b.webView()->frame(), platform::Rect(0, 0, 320, 450));
  EXPECT_EQ(b.toolbarView()->superview(), b.transformView()) << "the toolbar comes with the page";
  EXPECT_EQ(b.toolbarView()->frame(), platform::Rect(0, 450, 320, 30));
  EXPECT_EQ(b.toolbarView()->image()->name(), "toolbar_slice.png");
  EXPECT_EQ(imageName(b.backButton(), platform::kControlStateDisabled), "back_disabled.png");
  EXPECT_EQ(imageName(b.forwardButton(), platform::kControlStateNormal), "forward.png");
  EXPECT_EQ(imageName(b.dismissButton(), platform::kControlStateNormal), "close.png");
  EXPECT_EQ(b.dismissButton()->frame(), platform::Rect(260, 0, 40, 30));
  EXPECT_EQ(b.webView()->request()->cachePolicy(),
            platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(b.webView()->request()->timeoutInterval(), 30.0);
  EXPECT_TRUE(b.activityIndicator()->isHidden());
  EXPECT_TRUE(b.loadingLabel()->isHidden());
  EXPECT_EQ(b.loadingLabel()->text(), "Loading...");
  EXPECT_EQ(b.loadingLabel()->shadowColor(), platform::Color::fromWhite(0.75f, 0.75f));
  EXPECT_EQ(b.loadingLabel()->center(), (platform::Point{160, 190}));
  EXPECT_TRUE(b.dismissButton()->showsTouchWhenHighlighted());
  EXPECT_FALSE(b.backButton()->isEnabled());
  EXPECT_FALSE(b.forwardButton()->isEnabled());
  EXPECT_EQ(b.notifyDict().at(std::string(kMMAdUrlString)).stringValue(), p1);
  EXPECT_EQ(b.notifyDict().at(std::string(kMMAdID)).stringValue(), "ad-1");
  // didDisplay may arrive after the page first shows, so the test waits for all three callbacks
  // before comparing their order.
  ASSERT_TRUE(waitFor([&] { return ad_.calls.size() == 3; }));
  EXPECT_EQ(ad_.calls, (std::vector<std::string>{"willDisplay", "modalWillDisplay", "didDisplay"}));

  // A link, then back and forward: the buttons follow.
  (void)b.webView()->stringByEvaluatingJavaScriptFromString("document.getElementById('next').click()");
  ASSERT_TRUE(waitFor([&] { return loadedURL() == server_.url("/p2"); }));
  EXPECT_TRUE(b.backButton()->isEnabled());
  EXPECT_FALSE(b.forwardButton()->isEnabled());
  // sendActionsForControlEvents stands in for a tap on the toolbar button.
  b.backButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  ASSERT_TRUE(waitFor([&] { return loadedURL() == p1 && b.forwardButton()->isEnabled(); }));
  EXPECT_FALSE(b.backButton()->isEnabled());
  b.forwardButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  ASSERT_TRUE(waitFor([&] { return loadedURL() == server_.url("/p2"); }));

  // Kept before closing, so the screen can still be checked against the window after the browser
  // has let it go.
  platform::View* screen = b.view();
  b.dismissButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  // isDismissed turns true at once, before the slide ends; closed() then waits out the animation.
  EXPECT_TRUE(b.isDismissed());
  EXPECT_FALSE(app().statusBarHidden()) << "it was visible before";
  ASSERT_TRUE(closed());
  EXPECT_FALSE(inWindow(screen));
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  EXPECT_EQ(ad_.calls.back(), "didDismiss");
  const auto crumbs = breadcrumbs();
  // At least p1, p2 and the closing marker are recorded. The back and forward loads may add more
  // crumbs between them.
  ASSERT_GE(crumbs.size(), 3u);
  EXPECT_EQ(crumbs.front(), p1);
  EXPECT_EQ(crumbs.back(), kMMEmbeddedBrowserClosed);
}

// The status bar is restored to whatever it was before opening, so a hidden bar stays hidden.
TEST_F(MMEmbeddedBrowserTest, AHiddenStatusBarStaysHiddenAndAnAdWithoutDelegateClosesAtOnce) {
  app().setStatusBarHidden(true);
  ad_.delegate = false;
  open(server_.url("/p1"));
  // Without a delegate the page is not revealed, but the app is never left blocked.
  ASSERT_TRUE(waitFor([] { return !browser().webView()->isLoading(); }));
  ASSERT_TRUE(waitFor([] { return !app().isIgnoringInteractionEvents(); }));
  browser().dismiss();
  EXPECT_FALSE(browser().isViewLoaded()) << "no slide without a delegate";
  EXPECT_TRUE(app().statusBarHidden());
  EXPECT_EQ(breadcrumbs().back(), kMMEmbeddedBrowserClosed);
}

// Pad layout at 768x1024: the toolbar is 49 high at y 1024 - 49 = 975, and the web view fills the
// 975 points above it. The close button sits at 768 - 20 - 70 = 678, mirroring the 20-point inset
// of the back button.
TEST_F(MMEmbeddedBrowserTest, PadScreensGetTheirImagesAndToolbar) {
  app().setMainScreenBounds({0, 0, 768, 1024});
  open(server_.url("/p1"));
  MMEmbeddedBrowserController& b = browser();
  EXPECT_EQ(b.toolbarView()->image()->name(), "toolbar_slice_iPad.png");
  EXPECT_EQ(b.toolbarView()->frame(), platform::Rect(0, 975, 768, 49));
  EXPECT_EQ(b.webView()->frame(), platform::Rect(0, 0, 768, 975));
  EXPECT_EQ(imageName(b.backButton(), platform::kControlStateNormal), "back_iPad.png");
  EXPECT_EQ(imageName(b.backButton(), platform::kControlStateDisabled), "back_disabled_iPad.png");
  EXPECT_EQ(imageName(b.forwardButton(), platform::kControlStateDisabled),
            "forward_disabled_iPad.png");
  EXPECT_EQ(imageName(b.dismissButton(), platform::kControlStateNormal), "close_iPad.png");
  EXPECT_EQ(b.backButton()->frame(), platform::Rect(20, 0, 70, 49));
  EXPECT_EQ(b.forwardButton()->frame(), platform::Rect(100, 0, 70, 49));
  EXPECT_EQ(b.dismissButton()->frame(), platform::Rect(678, 0, 70, 49));
}

// For orientations 3 and 4 the expected size swaps width and height, and the transforms are
// quarter turns in opposite directions. The translation recentres the turned container: (320 -
// 480) / 2 = -80 and (480 - 320) / 2 = 80 on the phone, and ±128 on the pad.
TEST_F(MMEmbeddedBrowserTest, LandscapeTurnsTheContainer) {
  const struct {
    platform::Rect screen;
    int orientation;
    platform::Size size;
    platform::AffineTransform transform;
  } cases[] = {
      {{0, 0, 320, 480}, 1, {320, 480}, {}},
      {{0, 0, 320, 480}, 3, {480, 320}, {0, -1, 1, 0, -80, 80}},
      {{0, 0, 320, 480}, 4, {480, 320}, {0, 1, -1, 0, -80, 80}},
      {{0, 0, 768, 1024}, 3, {1024, 768}, {0, -1, 1, 0, -128, 128}},
      {{0, 0, 768, 1024}, 4, {1024, 768}, {0, 1, -1, 0, -128, 128}},
  };
  for (const auto& c : cases) {
    app().setMainScreenBounds(c.screen);
    app().setStatusBarOrientation(c.orientation);
    open(server_.url("/p1"));
    EXPECT_EQ(browser().contentViewSizeForCurrentOrientation(), c.size) << c.orientation;
    const platform::AffineTransform t = browser().transformView()->transform();
    const platform::AffineTransform e = c.transform;
    // The six components are compared with a tolerance, because a computed quarter turn need not
    // give exact zeros and ones.
    for (auto [got, want] : {std::pair{t.a, e.a}, {t.b, e.b}, {t.c, e.c}, {t.d, e.d},
                             {t.tx, e.tx}, {t.ty, e.ty}})
      EXPECT_NEAR(got, want, 1e-4) << c.screen.width() << " " << c.orientation;
    // Closed without animation, so the next case opens fresh with its own screen and orientation.
    browser().dismissBrowserAnimated(false);
  }
}

// The scoped settings point the music store, app store, video and maps hosts at loopback
// addresses, so taps on them are recognised without reaching those services. Each setting is
// restored when the test ends.
TEST_F(MMEmbeddedBrowserTest, LinksToOtherAppsAreCountedAndOpenedNeverLoaded) {
  platform::ScopedSetting music(kMusicStoreHostSetting, Value("127.0.0.2"));
  platform::ScopedSetting store(kAppStoreHostSetting, Value("127.0.0.3"));
  platform::ScopedSetting video(platform::kYoutubeWatchDomainSetting, Value("127.0.0.4"));
  platform::ScopedSetting maps(platform::kMapsWebHostSetting, Value("127.0.0.5"));
  const std::string p1 = server_.url("/p1");
  openAndShow(p1);
  // Saved so the test can show that none of these links is put to the ad's load question.
  const std::size_t asked = ad_.asked.size();
  const struct {
    std::string url;
    std::string_view key;
  } cases[] = {
      {"tel:5551234", kMMAdClickThru_Phone},
      {"mailto:someone@example.com", kMMAdClickThru_Email},
      {"sms:5551234", kMMAdClickThru_SMS},
      {"http://127.0.0.2/album", kMMAdClickThru_MusicStore},
      {"http://127.0.0.3/app/id1", kMMAdClickThru_AppStore},
      {"https://127.0.0.4/watch?v=1", kMMAdClickThru_YouTube},
      {"http://127.0.0.5/maps?q=x", kMMAdClickThru_GoogleMaps},
  };
  for (const auto& c : cases) {
    tap(c.url);
    // Each kind has its own counter, which must read exactly 1 after its tap. The app opens the
    // URL, and the URL becomes the newest breadcrumb.
    ASSERT_TRUE(waitFor([&] { return count(c.key) == 1; })) << c.url;
    EXPECT_EQ(app().openedURLs().back(), c.url);
    EXPECT_EQ(breadcrumbs().back(), c.url);
  }
  EXPECT_EQ(loadedURL(), p1) << "nothing else loaded";
  EXPECT_EQ(ad_.asked.size(), asked) << "the ad is not asked about links it does not load";

  // Bridge commands, in any letter case, go to the bridge and never load.
  navigate("MMBRIDGE:getDeviceID?x=%201&y");
  ASSERT_TRUE(waitFor([&] { return bridge_.calls.size() == 1; }));
  navigate("mmbridge:setTrackingEventString?key=k&val=v");
  ASSERT_TRUE(waitFor([&] { return bridge_.calls.size() == 2; }));
  EXPECT_EQ(bridge_.calls[0].method, "getDeviceID");
  EXPECT_EQ(bridge_.calls[0].arguments, (MMBridgeArguments{{"x", "1"}, {"y", ""}}));
  EXPECT_EQ(bridge_.calls[0].basePath, ad_.folder);
  EXPECT_EQ(bridge_.calls[1].method, "setTrackingEventString");
  EXPECT_EQ(loadedURL(), p1);
}

// The alternate is percent-escaped with the form-unreserved set, so its own ':', '/', '?' and '&'
// cannot split the launch link's query.
TEST_F(MMEmbeddedBrowserTest, LaunchLinksAskTheAdForItsChild) {
  openAndShow(server_.url("/p1"));
  const std::string alternate = server_.url("/alt");
  const std::string escaped =
      platform::addingPercentEscapes(alternate, platform::kFormUnreservedCharacters);
  tap("mediora::launchAd?adID=7&alternate=" + escaped);
  ASSERT_TRUE(waitFor([&] { return ad_.clickThroughs.size() == 1; }));
  EXPECT_EQ(ad_.launches.back().first, "7");
  EXPECT_EQ(ad_.launches.back().second, "parent-1");
  EXPECT_EQ(ad_.clickThroughs.back(), alternate);

  // With the child ad cached, the launch link "mediora:/launchAd" still reaches the ad, but no
  // alternate is opened.
  ad_.childCached = true;
  tap("mediora:/launchAd?adID=8&alternate=" + escaped);
  ASSERT_TRUE(waitFor([&] { return ad_.launches.size() == 2; }));
  EXPECT_EQ(ad_.launches.back().first, "8");
  EXPECT_EQ(ad_.clickThroughs.size(), 1u) << "the child ad shows instead";

  // Not a launch link: the method would start at "aunchAd".
  const std::size_t asked = ad_.asked.size();
  // The single-colon form is not taken as a launch link. It becomes an ordinary load that the ad
  // is asked about, and no child is requested.
  tap("mediora:launchAd?adID=9");
  ASSERT_TRUE(waitFor([&] { return ad_.asked.size() == asked + 1; }));
  EXPECT_EQ(ad_.launches.size(), 2u);

  // An alternate that is not a web page is not opened.
  ad_.childCached = false;
  // The launch still reaches the ad, but a file: alternate is not sent to the mini browser, so
  // clickThroughs stays at one.
  tap("mediora::launchAd?adID=10&alternate=file%3A%2F%2F%2Fetc%2Fpasswd");
  ASSERT_TRUE(waitFor([&] { return ad_.launches.size() == 3; }));
  EXPECT_EQ(ad_.clickThroughs.size(), 1u);
}

// The three outcomes for a scheme the browser does not load itself: the system opens it, the
// bridge supplies an alternate page, or the ad's delegate refuses it and the browser closes.
TEST_F(MMEmbeddedBrowserTest, OtherSchemesGoToTheAppOrCloseTheBrowser) {
  const std::string p1 = server_.url("/p1");
  openAndShow(p1);
  // The system opens it: counted, not loaded.
  tap("itms-apps://itunes.example/app/1");
  ASSERT_TRUE(waitFor([&] { return count(kMMAdClickThru_ExternalApp) == 1; }));
  EXPECT_EQ(app().openedURLs().back(), "itms-apps://itunes.example/app/1");

  // Nothing opens it: with the bridge's alternate the browser goes there instead.
  bridge_.alternate = server_.url("/alt");
  // No app opens this scheme, so the browser takes the bridge's alternate, loads it in place and
  // shows no alert.
  tap("otherapp://launch");
  ASSERT_TRUE(waitFor([&] { return loadedURL() == server_.url("/alt"); }));
  EXPECT_FALSE(bridge_.alternate);
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());

  // Without one it is refused, and the page stays.
  const std::size_t asked = ad_.asked.size();
  // Counting refusals on the web view, not pages, shows that the browser declined the navigation
  // instead of ignoring it.
  const std::size_t refused = browser().webView()->navigationsRefused();
  tap("otherapp://again");
  ASSERT_TRUE(waitFor([&] { return browser().webView()->navigationsRefused() == refused + 1; }));
  // Without an alternate, the ad is asked once and the refusal leaves /alt showing.
  EXPECT_EQ(ad_.asked.size(), asked + 1);
  EXPECT_EQ(loadedURL(), server_.url("/alt"));

  // The ad's delegate refuses it: counted, and the browser closes.
  ad_.allow = false;
  tap("customapp://go");
  ASSERT_TRUE(waitFor([&] { return count(kMMAdClickThru_CustomApp) == 1; }));
  ASSERT_TRUE(closed());
  EXPECT_EQ(breadcrumbs().back(), kMMEmbeddedBrowserClosed);
  // The refused custom link is counted only under its own key; the external-app count from the
  // first tap is unchanged.
  EXPECT_EQ(count(kMMAdClickThru_ExternalApp), 1);
}

// What a page in the browser does by itself (from its load event, a timer, or in answer to
// the app's own script) opens no other app and no child ad and counts nothing; the attempt
// is logged once per page. A person's tap on the same link still leaves.
TEST_F(MMEmbeddedBrowserTest, OnlyAPersonsTapLeavesTheBrowser) {
  // Counts log lines reporting an ignored attempt. The test expects one line for the two attempts
  // on the first page and a second line only once the next page tries.
  platform::ScopedLogCapture log;
  const auto ignoredLines = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("without a user action.") != std::string::npos;
    });
  };
  // /onload leaves for a phone link from its load event, and /timer tries a launch link from a
  // zero-delay timer started in the load event. Neither has a person's gesture.
  server_.route("GET", "/onload",
                page("onload", "<script>window.addEventListener('load', function () {"
                               " location.href = 'tel:5551234'; });</script>"));
  server_.route("GET", "/timer",
                page("timer", "<script>window.addEventListener('load', function () {"
                              " setTimeout(function () { location.href ="
                              " 'mediora::launchAd?adID=7&alternate=x'; }, 0); });</script>"));
  const std::size_t opened = app().openedURLs().size();
  openAndShow(server_.url("/onload"));
  platform::WebView* web = browser().webView();
  ASSERT_TRUE(waitFor([&] { return web->navigationsRefused() == 1; }));
  // A second attempt on the same page is refused too, but logs no new line.
  navigate("itms-apps://itunes.example/app/1");
  ASSERT_TRUE(waitFor([&] { return web->navigationsRefused() == 2; }));
  EXPECT_EQ(ignoredLines(), 1);
  // allow is reset before waiting, so the next page's loads are not refused by the ad.
  ad_.allow = false;
  navigate("customapp://go");
  ASSERT_TRUE(waitFor([&] { return web->navigationsRefused() == 3; }));
  ad_.allow = true;
  ASSERT_TRUE(closed());  // a refused custom link still closes the browser

  openAndShow(server_.url("/timer"));
  web = browser().webView();
  ASSERT_TRUE(waitFor([&] { return web->navigationsRefused() == 1; }));
  EXPECT_EQ(ignoredLines(), 2);
  // Nothing on either page opened an app, launched a child ad or added any count to the event.
  EXPECT_EQ(app().openedURLs().size(), opened);
  EXPECT_TRUE(ad_.launches.empty());
  EXPECT_TRUE(event_.numbers().empty());

  // The same kind of link, tapped by a person, is counted and opened.
  tap("tel:5551234");
  ASSERT_TRUE(waitFor([&] { return count(kMMAdClickThru_Phone) == 1; }));
  EXPECT_EQ(app().openedURLs().back(), "tel:5551234");
}

TEST_F(MMEmbeddedBrowserTest, FilesLoadOnlyFromTheAdsFolder) {
  // The ad's index page is opened as a file URL; its relative link to more.html stays inside the
  // ad's folder and loads.
  const std::string index = platform::URL::fileURL(ad_.folder / "index.html");
  openAndShow(index);
  (void)browser().webView()->stringByEvaluatingJavaScriptFromString(
      "document.getElementById('in').click()");
  const std::string more = platform::URL::fileURL(ad_.folder / "more.html");
  ASSERT_TRUE(waitFor([&] { return loadedURL() == more; }));

  // One navigation at a time: a second change of location in the same turn can replace
  // the first before the browser is asked about it.
  const std::size_t asked = ad_.asked.size();
  const std::size_t refused = browser().webView()->navigationsRefused();
  // Each attempt is awaited before the next, for the reason given above. The first targets a file
  // beside the folder. The second reaches the same file through "..", and it must also be refused.
  navigate(platform::URL::fileURL(dir() / "secret.html"));
  ASSERT_TRUE(waitFor([&] { return browser().webView()->navigationsRefused() == refused + 1; }));
  navigate(platform::URL::fileURL(ad_.folder) + "/../secret.html");
  ASSERT_TRUE(waitFor([&] { return browser().webView()->navigationsRefused() == refused + 2; }));
  // The ad is asked about both file loads, yet neither replaces more.html.
  EXPECT_EQ(ad_.asked.size(), asked + 2);
  EXPECT_EQ(loadedURL(), more);
}

TEST_F(MMEmbeddedBrowserTest, ARefusedConnectionShowsTheAlertWhoseOkCloses) {
  // Gives a loopback URL whose port refuses connections, so the load fails quickly with a
  // connection error.
  testsupport::RefusingPort refusing;
  open(refusing.url("/"));
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  auto alert = platform::AlertView::shownAlerts().front();
  EXPECT_EQ(alert->title(), kMMEmbeddedBrowserFailureTitle);
  EXPECT_FALSE(alert->message().empty());
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  // While the alert is up, the block is already released and the browser stays open. Only the
  // alert's single OK closes it.
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  EXPECT_TRUE(browser().isViewLoaded());
  ASSERT_TRUE(alert->tapButtonAtIndex(0));
  ASSERT_TRUE(closed());
  EXPECT_EQ(breadcrumbs().back(), kMMEmbeddedBrowserClosed);
}

// A page that keeps navigating on its own would grow the ad's event (and its stored row
// and upload) without end: the newest 100 breadcrumbs stay, the drop is logged once, and
// closing still records its marker last.
TEST_F(MMEmbeddedBrowserTest, BreadcrumbsKeepTheNewestHundred) {
  // Raises the log level for the capture in this test.
  testsupport::EnvVar verbose{"MMLogLevel", "VERBOSE"};
  platform::ScopedLogCapture log;
  openAndShow(server_.url("/p1"));
  platform::WebView& web = *browser().webView();
  // Calls the load question directly 250 times with navigation type Other. Together with the /p1
  // crumb that makes 251; keeping the newest 100 leaves ?150 through ?249.
  for (int i = 0; i < 250; ++i) {
    (void)browser().shouldStartLoadWithRequest(
        web, platform::URLRequest(server_.url("/p2?" + std::to_string(i))),
        platform::WebViewNavigationType::Other);
  }
  std::vector<std::string> crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), kMaxBreadcrumbs);
  EXPECT_EQ(crumbs.front(), server_.url("/p2?150"));
  EXPECT_EQ(crumbs.back(), server_.url("/p2?249"));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("breadcrumbs: the oldest are dropped") !=
                                   std::string::npos;
                          }),
            1);

  // Closing adds its marker and drops one more old crumb, so the count stays at 100 with the
  // marker last.
  browser().dismissBrowserAnimated(false);
  crumbs = breadcrumbs();
  ASSERT_EQ(crumbs.size(), kMaxBreadcrumbs);
  EXPECT_EQ(crumbs.back(), kMMEmbeddedBrowserClosed);
}

TEST_F(MMEmbeddedBrowserTest, PagesThatMoveOnOrAreNotShownLeaveItOpenWithoutAlert) {
  // The page replaces itself before it has finished.
  server_.route("GET", "/moving",
                page("moving", "<script>location.replace('/p2')</script><img src='/slow'>"));
  openAndShow(server_.url("/p2"));
  navigate(server_.url("/moving"));
  ASSERT_TRUE(waitFor([&] {
    // Three crumbs cover p2, /moving and p2 again.
    return breadcrumbs().size() >= 3 && loadedURL() == server_.url("/p2");
  }));
  EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  EXPECT_TRUE(browser().isViewLoaded());

  // Errors by domain and code: interrupted frame loads and replaced loads pass quietly; a
  // plug-in's load counts as finished.
  platform::WebView& web = *browser().webView();
  // The errors are fed straight to the failure handler. None may raise an alert or close the
  // browser.
  const platform::Error quiet[] = {
      {std::string(platform::kWebViewErrorDomain),
       platform::kWebViewErrorFrameLoadInterruptedByPolicyChange, {}},
      {std::string(platform::kURLErrorDomain), platform::kURLErrorCancelled, {}},
      {std::string(platform::kWebViewErrorDomain), platform::kWebViewErrorPlugInWillHandleLoad, {}},
  };
  for (const platform::Error& error : quiet) {
    browser().didFailLoadWithError(web, error);
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty()) << error.code;
  }
  EXPECT_TRUE(browser().isViewLoaded());
}

TEST_F(MMEmbeddedBrowserTest, AHeldPageIsShownAfterTwoSeconds) {
  // The gate holds /held before its headers, so the page stays loading for as long as the test
  // wants. The virtual clock lets the two-second reveal be stepped through exactly.
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held = page("held");
  held.holdBeforeHead = gate;
  server_.route("GET", "/held", held);
  platform::VirtualClock clock;
  open(server_.url("/held"));
  ASSERT_TRUE(waitFor([] { return browser().isFirstPass(); }));
  EXPECT_FALSE(browser().activityIndicator()->isHidden());
  EXPECT_FALSE(browser().loadingLabel()->isHidden());
  // At 1999 ms the page is still hidden at alpha 0 and the app still blocked; the next millisecond
  // crosses the two-second mark.
  testsupport::advanceAndRunDue(clock, 1999ms);
  EXPECT_EQ(browser().webView()->alpha(), 0);
  EXPECT_TRUE(app().isIgnoringInteractionEvents());
  testsupport::advanceAndRunDue(clock, 1ms);
  // After two seconds the page is revealed with its toolbar, and the block is released, even
  // though it is still loading.
  EXPECT_EQ(browser().webView()->alpha(), 1);
  EXPECT_EQ(browser().toolbarView()->superview(), browser().transformView());
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  EXPECT_TRUE(browser().webView()->isLoading());
  // Once the reply is released and the load finishes, the spinner hides.
  gate->open();
  ASSERT_TRUE(waitFor([&] { return !browser().webView()->isLoading(); }));
  EXPECT_TRUE(browser().activityIndicator()->isHidden());
}

TEST_F(MMEmbeddedBrowserTest, TheInteractionBlockEndsOnEveryOtherPath) {
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held = page("held");
  held.holdBeforeHead = gate;
  server_.route("GET", "/held", held);

  // Closed before anything loaded.
  open(server_.url("/held"));
  EXPECT_TRUE(app().isIgnoringInteractionEvents());
  browser().dismiss();
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  ASSERT_TRUE(closed());

  // The app terminates.
  open(server_.url("/held"));
  // The app's will-terminate notification dismisses the browser and releases its block.
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification, &app());
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  EXPECT_TRUE(browser().isDismissed());
  ASSERT_TRUE(closed());

  // The next opening takes over: the earlier block is released.
  open(server_.url("/held"));
  // Opening again while /held is still waiting releases the earlier block along with the one taken
  // for /p1.
  open(server_.url("/p1"));
  ASSERT_TRUE(waitFor([&] { return loadedURL() == server_.url("/p1"); }));
  EXPECT_FALSE(app().isIgnoringInteractionEvents());
  // Opens the gate so the held requests can complete before teardown.
  gate->open();
}

TEST_F(MMEmbeddedBrowserTest, LocationIsAppendedWithSevenDecimals) {
  // With false the URL comes back unchanged. With true, lat, long and alt are appended as a query,
  // each with seven digits after the point.
  EXPECT_EQ(MMEmbeddedBrowserController::urlString("http://h/p", false), "http://h/p");
  EXPECT_EQ(MMEmbeddedBrowserController::urlString("http://h/p", true),
            "http://h/p?lat=0.0000000&long=0.0000000&alt=0.0000000");
}

}  // namespace
}  // namespace ads::mediora
