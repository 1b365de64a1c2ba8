// The host in the real engine: a fixture bundle's web app calls commands through "gap"
// navigations and sees their answers; the link policy, the origin rule, the start-up
// state and the scripts the host writes into the page.
#include "webapp/web_app_delegate.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "webapp/quarendale_web_app_delegate.h"
#include "webapp/web_app_view_controller.h"

namespace webapp {
namespace {

using testsupport::waitFor;
using testsupport::writeFile;

// Answers "say" by calling the page's received() with the text and the option "mood".
class Echo : public WebAppCommand {
 public:
  Echo(platform::WebView& webView, WebAppDelegate& gapDelegate, platform::Value settings)
      : WebAppCommand(webView, gapDelegate, std::move(settings)) {
    ++made;
  }
  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override {
    static constexpr Method<Echo> kMethods[] = {{"say:withDict:", &Echo::say},
                                                {"count:withDict:", &Echo::count}};
    return performFrom(*this, kMethods, selector, arguments, options);
  }
  void say(const CommandArguments& arguments, const CommandOptions& options) {
    ++calls;
    queueReady = webView().stringByEvaluatingJavaScriptFromString("String(WebApp.queue.ready)");
    std::string text = arguments.empty() ? "" : arguments[0];
    if (auto mood = options.find("mood"); mood != options.end()) text += " " + mood->second;
    writeJavascript("received(" + platform::javascriptStringLiteral(text) + ");");
  }

  // Notes its first argument and answers the page's counted(), waiting for nothing.
  void count(const CommandArguments& arguments, const CommandOptions&) {
    counted.push_back(arguments.empty() ? "" : arguments[0]);
    writeJavascript("counted(" + platform::javascriptStringLiteral(counted.back()) + ");");
  }

  static inline int made = 0;
  static inline int calls = 0;
  static inline std::string queueReady;
  static inline std::vector<std::string> counted;
};

const CommandRegistry& echoRegistry() {
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    r.add<Echo>("Echo");
    return r;
  }();
  return registry;
}

constexpr const char* kIndexPage = R"(<html><head><title>Demo</title><script>
var WebApp = {queue: {ready: false}};
navigator.orientation = {setOrientation: function(angle) { window.angle = angle; }};
function received(text) { document.title = 'got ' + text; }
</script></head><body></body></html>)";

constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Fixture</string>
<key>CFBundleURLTypes</key><array><dict>
<key>CFBundleURLSchemes</key><array><string>tessifix</string></array>
</dict></array>
<key>UISupportedInterfaceOrientations</key><array>
<string>UIInterfaceOrientationLandscapeLeft</string>
<string>UIInterfaceOrientationPortrait</string>
</array>
</dict></plist>)";

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

class WebAppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display (Xvfb)";
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(platform::AppHome::setRoot(dir.path() / "home"));
    bundle = dir.path() / "bundle";
    writeFile(bundle / "Info.plist", kInfoPlist);
    writeFile(bundle / "webapp_www/Demo/index.html", kIndexPage);
    writeFile(bundle / "webapp_www/Demo/js/app.js", "// app");
    writeFile(bundle / "VERSION", "1.2");
    Echo::made = Echo::calls = 0;
    Echo::queueReady.clear();
    Echo::counted.clear();
  }
  void TearDown() override { platform::Bundle::setMain(dir.path() / "none"); }

  // Starts `host` on the fixture bundle (set up as the test wants it first) and waits
  // for index.html to load.
  void start(WebAppDelegate& host) {
    platform::Bundle::setMain(bundle);
    host.setModuleName("Demo");
    host.applicationDidFinishLaunching(platform::Application::sharedApplication());
    ASSERT_TRUE(host.webView());
    // The splash goes when index.html has loaded (its script may have changed the title
    // by then).
    ASSERT_TRUE(waitFor([&] { return host.imageView()->isHidden(); }));
  }
  // Lets the page navigate to `url` and waits until the page's title is `title`.
  [[nodiscard]] bool pageCalls(WebAppDelegate& host, const std::string& url,
                               const std::string& title) {
    (void)host.webView()->stringByEvaluatingJavaScriptFromString(
        "location.href = " + platform::javascriptStringLiteral(url));
    return waitFor([&] { return host.webView()->title() == title; });
  }

  testsupport::TempDir dir;
  std::filesystem::path bundle;
};

TEST_F(WebAppDelegateTest, PageScriptCallsACommandAndSeesItsAnswer) {
  writeFile(bundle / "webapp_www/Demo/index.html",
            std::string(kIndexPage) +
                "<script>window.onload = function() {"
                " location.href = 'gap://Echo.say/hello%20world?mood=glad'; };</script>");
  WebAppDelegate host(echoRegistry());
  start(host);
  ASSERT_TRUE(waitFor([&] { return host.webView()->title() == "got hello world glad"; }))
      << host.webView()->title();
  EXPECT_EQ(Echo::queueReady, "true");
  // The page stayed where it was: a command never loads.
  EXPECT_NE(host.webView()->request()->url().find("webapp_www/Demo/index.html"), std::string::npos);

  // The same class again: the same object.
  ASSERT_TRUE(pageCalls(host, "gap://Echo.say/again", "got again"));
  EXPECT_EQ(Echo::made, 1);
  EXPECT_EQ(Echo::calls, 2);
  EXPECT_EQ(host.commandObjects().size(), 1u);
}

TEST_F(WebAppDelegateTest, MissingMethodsAndClassesOnlyLog) {
  WebAppDelegate host(echoRegistry());
  start(host);
  platform::ScopedLogCapture log;
  EXPECT_FALSE(host.execute(InvokedUrlCommand::newFromUrl("gap://Echo.nope/x")));
  EXPECT_TRUE(log.contains("Class method 'nope:withDict:' not defined in class 'Echo'"));
  EXPECT_FALSE(host.execute(InvokedUrlCommand::newFromUrl("gap://Nobody.say/x")));
  EXPECT_FALSE(host.execute(InvokedUrlCommand::newFromUrl("gap://Abc/x")));
  EXPECT_EQ(Echo::calls, 0);
  EXPECT_TRUE(host.execute(InvokedUrlCommand::newFromUrl("gap://Echo.say/x")));
  EXPECT_EQ(Echo::calls, 1);
}

TEST_F(WebAppDelegateTest, LinkPolicyOfBothHosts) {
  WebAppDelegate base(echoRegistry());
  start(base);
  QuarendaleWebAppDelegate tab(echoRegistry());
  start(tab);
  auto& application = platform::Application::sharedApplication();
  const std::string fileURL = "file://" + (bundle / "webapp_www/Demo/other.html").string();
  struct Case {
    WebAppDelegate* host;
    std::string url;
    bool loads;
    bool opensOutside;
    int calls;
  } cases[] = {
      {&base, "gap://Echo.say/x", false, false, 1},
      {&base, fileURL, true, false, 0},
      {&base, "http://127.0.0.1/page", false, true, 0},
      {&base, "mailto:someone@example.com", false, true, 0},
      {&tab, "gap://Echo.say/x", false, false, 1},
      {&tab, fileURL, true, false, 0},
      {&tab, "http://127.0.0.1/page", true, false, 0},
  };
  for (const auto& c : cases) {
    const std::size_t opened = application.openedURLs().size();
    const int calls = Echo::calls;
    // As the view asks when the web app's page itself navigates.
    const platform::WebViewNavigationSource page{true, c.host->webView()->documentURL()};
    EXPECT_EQ(c.host->shouldStartLoadFromSource(*c.host->webView(), platform::URLRequest(c.url),
                                                platform::WebViewNavigationType::LinkClicked,
                                                page),
              c.loads)
        << c.url;
    EXPECT_EQ(application.openedURLs().size() > opened, c.opensOutside) << c.url;
    EXPECT_EQ(Echo::calls - calls, c.calls) << c.url;
  }
}

TEST_F(WebAppDelegateTest, OutsidePageInTheTabGetsNoCommands) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html"}};
  reply.body =
      "<title>outside</title><script>window.onload = function() {"
      " location.href = 'gap://Echo.say/stolen'; document.title = 'tried'; };</script>";
  server.enqueue(reply);
  QuarendaleWebAppDelegate tab(echoRegistry());
  start(tab);
  platform::ScopedLogCapture log;
  // A link of the web app to an outside page stays in the tab's web view.
  ASSERT_TRUE(pageCalls(tab, server.url("/outside"), "tried"));
  EXPECT_EQ(tab.webView()->request()->url(), server.url("/outside"));
  ASSERT_TRUE(waitFor([&] { return log.contains("refused a command"); }));
  EXPECT_EQ(Echo::calls, 0);
  EXPECT_FALSE(tab.pageIsOwnWebApp());
}

// Inside the web app's own page, a frame of another origin, and a frame that an outside
// server redirects to "gap:", command nothing: the view cannot vouch that the page asks.
TEST_F(WebAppDelegateTest, FramesInsideTheWebAppsPageGetNoCommands) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply frame;
  frame.headers = {{"Content-Type", "text/html"}};
  frame.body = "<script>location.href = 'gap://Echo.say/from-frame';</script>";
  server.route("GET", "/frame", frame);
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", "gap://Echo.say/redirected"}};
  server.route("GET", "/redirect", redirect);
  // The tab's host, which lets outside pages load in its view.
  QuarendaleWebAppDelegate host(echoRegistry());
  start(host);
  platform::ScopedLogCapture log;
  (void)host.webView()->stringByEvaluatingJavaScriptFromString(
      "[" + platform::javascriptStringLiteral(server.url("/frame")) + ", " +
      platform::javascriptStringLiteral(server.url("/redirect")) +
      "].forEach(function(url) {"
      "  var f = document.createElement('iframe'); f.src = url; document.body.appendChild(f);"
      "}); 1");
  ASSERT_TRUE(waitFor([&] {
    auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
             return line.find("refused a command that the web app's page is not known") !=
                    std::string::npos;
           }) == 2;
  }));
  EXPECT_EQ(Echo::calls, 0);
  EXPECT_TRUE(host.pageIsOwnWebApp());
}

// The number of log lines holding `text`.
long linesWith(const platform::ScopedLogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// A frame of the web app's own folder commands like the page, through the command
// channel, while a frame of another site beside it (and a frame that frame writes itself)
// stays refused; the page's own commands still run with both frames in it.
TEST_F(WebAppDelegateTest, FramesOfTheWebAppsOwnFolderCommandLikeThePage) {
  const std::string send =
      "<script>function send(what) {"
      "  window.webkit.messageHandlers.tessivaneCommand.postMessage('gap://Echo.count/' + what);"
      "}</script>";
  writeFile(bundle / "webapp_www/Demo/inner.html", send + "<script>send('inner');</script>");
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply outside;
  outside.headers = {{"Content-Type", "text/html"}};
  outside.body = send +
                 "<script>send('outside');"
                 "var child = document.createElement('iframe');"
                 "child.srcdoc = '<script>parent.send(\"outside-child\");"
                 " window.webkit.messageHandlers.tessivaneCommand.postMessage("
                 "\"gap://Echo.count/outside-written\");<\\/script>';"
                 "document.documentElement.appendChild(child);</script>";
  server.route("GET", "/outside", outside);
  // The tab's host, which lets outside pages load in its view.
  QuarendaleWebAppDelegate host(echoRegistry());
  start(host);
  platform::ScopedLogCapture log;
  host.webView()->evaluateJavaScript(
      "function counted() {}"
      "['inner.html', " + platform::javascriptStringLiteral(server.url("/outside")) +
      "].forEach(function(url) {"
      "  var f = document.createElement('iframe'); f.src = url; document.body.appendChild(f);"
      "});");
  const std::string refusal = "refused a command from a frame outside the web app";
  ASSERT_TRUE(waitFor([&] {
    return !Echo::counted.empty() && linesWith(log, refusal) == 3;
  })) << log.lines().size();
  EXPECT_EQ(Echo::counted, std::vector<std::string>{"inner"});
  host.webView()->evaluateJavaScript(
      "window.webkit.messageHandlers.tessivaneCommand.postMessage('gap://Echo.count/page');");
  ASSERT_TRUE(waitFor([&] { return Echo::counted.size() == 2; }));
  EXPECT_EQ(Echo::counted, (std::vector<std::string>{"inner", "page"}));
  EXPECT_EQ(linesWith(log, refusal), 3);
  EXPECT_EQ(linesWith(log, "not known to send"), 0);
  EXPECT_TRUE(host.pageIsOwnWebApp());
}

// A page that sends a command and then keeps its script busy for 950 ms, again and
// again, holds up nothing of the app: the host waits for no answer of the page, so the
// app's loop (and every other tab) goes on, while the page gets its answers in order.
TEST_F(WebAppDelegateTest, BusyPageHoldsTheAppsLoopNoLonger) {
  writeFile(bundle / "webapp_www/Demo/index.html",
            std::string(kIndexPage) + R"(<script>
var sent = 0, answers = [];
function counted(what) { answers.push(what); }
function send(what) {
  window.webkit.messageHandlers.tessivaneCommand.postMessage('gap://Echo.count/' + what);
}
function tick() {
  if (sent == 3) { send('end'); return; }
  send(String(++sent));
  for (var end = Date.now() + 950; Date.now() < end;) {}
  setTimeout(tick, 50);
}
</script>)");
  WebAppDelegate host(echoRegistry());
  start(host);
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  auto beat = platform::Timer::scheduled(std::chrono::milliseconds(10),
                                         platform::Timer::Repeats::Yes, [&] {
                                           const auto now = Clock::now();
                                           longest = std::max(longest, now - last);
                                           last = now;
                                         });
  host.webView()->evaluateJavaScript("setTimeout(tick, 0);");
  last = Clock::now();
  ASSERT_TRUE(waitFor([&] { return !Echo::counted.empty() && Echo::counted.back() == "end"; }));
  beat.reset();
  EXPECT_EQ(Echo::counted, (std::vector<std::string>{"1", "2", "3", "end"}));
  // Far below the page's 950 ms, with room for a loaded two-core machine.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 600);
  EXPECT_TRUE(waitFor([&] {
    return host.webView()->stringByEvaluatingJavaScriptFromString("answers.join(' ')") ==
           "1 2 3 end";
  }));
}

// A command carries at most platform::kWebViewMaxCommandBytes (counted as UTF-8): past
// it, the page's send throws a RangeError and the app runs nothing; a command sent by
// navigating past it is refused by the host, which throws the error in the page.
TEST_F(WebAppDelegateTest, CommandDataHasABound) {
  WebAppDelegate host(echoRegistry());
  start(host);
  const std::string limit = std::to_string(platform::kWebViewMaxCommandBytes);
  struct Case {
    const char* data;  // a script making the command's argument
    const char* heard;
  } cases[] = {
      {"'a'.repeat(LIMIT - 32)", "sent"},
      {"'a'.repeat(LIMIT + 1)", "RangeError"},
      // Under the bound in characters, over it in UTF-8 bytes.
      {"'\\u20ac'.repeat(Math.floor(LIMIT / 3) + 1)", "RangeError"},
  };
  for (const auto& c : cases) {
    std::string data = c.data;
    if (auto at = data.find("LIMIT"); at != std::string::npos) data.replace(at, 5, limit);
    const std::size_t ran = Echo::counted.size();
    // The page tells what its send did through a command of its own, sent after it.
    host.webView()->evaluateJavaScript(
        "function post(url) { window.webkit.messageHandlers.tessivaneCommand.postMessage(url); }"
        "var heard; try { post('gap://Echo.count/' + " + data + "); heard = 'sent'; }"
        "catch (e) { heard = e.name; }"
        "post('gap://Echo.count/heard-' + heard);");
    ASSERT_TRUE(waitFor([&] {
      return Echo::counted.size() > ran && Echo::counted.back().starts_with("heard-");
    })) << c.data;
    EXPECT_EQ(Echo::counted.back(), std::string("heard-") + c.heard) << c.data;
    EXPECT_EQ(Echo::counted.size() - ran, std::string_view(c.heard) == "sent" ? 2u : 1u) << c.data;
  }

  platform::ScopedLogCapture log;
  (void)host.webView()->stringByEvaluatingJavaScriptFromString(
      "window.onerror = function(message) { window.heardError = String(message); }; 1");
  const std::string oversized =
      "gap://Echo.count/" + std::string(platform::kWebViewMaxCommandBytes, 'b');
  EXPECT_FALSE(host.shouldStartLoadFromSource(
      *host.webView(), platform::URLRequest(oversized), platform::WebViewNavigationType::Other,
      platform::WebViewNavigationSource{true, host.webView()->documentURL()}));
  EXPECT_TRUE(log.contains("refused a command of " + std::to_string(oversized.size()) + " bytes"));
  EXPECT_TRUE(waitFor([&] {
    return host.webView()->stringByEvaluatingJavaScriptFromString("String(window.heardError)") ==
           "RangeError: a command may carry at most " + limit + " bytes";
  }));
  EXPECT_TRUE(Echo::counted.back().starts_with("heard-"));
}

// Once the tab shows an outside page, what the app gathered for its page (a late answer,
// DeviceInfo) is dropped with a log line; back on the web app's page it is delivered again.
TEST_F(WebAppDelegateTest, OutsidePageGetsNothingGatheredForTheWebApp) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply outside;
  outside.headers = {{"Content-Type", "text/html"}};
  outside.body = "<title>outside</title><script>function received(t) { document.title = t; }"
                 "</script>";
  server.route("GET", "/outside", outside);
  QuarendaleWebAppDelegate tab(echoRegistry());
  start(tab);
  platform::ScopedLogCapture log;
  ASSERT_TRUE(pageCalls(tab, server.url("/outside"), "outside"));
  ASSERT_TRUE(waitFor([&] { return !tab.webView()->isLoading(); }));
  EXPECT_TRUE(log.contains("WebApp: dropped the device properties"));
  EXPECT_EQ(tab.webView()->stringByEvaluatingJavaScriptFromString("typeof DeviceInfo"),
            "undefined");
  // An answer that comes late, as a sensor's sample or a pick would.
  ASSERT_TRUE(tab.execute(InvokedUrlCommand::newFromUrl("gap://Echo.say/late")));
  EXPECT_TRUE(log.contains("WebApp: dropped a command's answer"));
  EXPECT_EQ(tab.webView()->title(), "outside");

  tab.webView()->goBack();
  ASSERT_TRUE(waitFor([&] { return tab.pageIsOwnWebApp() && !tab.webView()->isLoading(); }));
  ASSERT_TRUE(tab.execute(InvokedUrlCommand::newFromUrl("gap://Echo.say/back")));
  EXPECT_TRUE(waitFor([&] { return tab.webView()->title() == "got back"; }));
}

TEST_F(WebAppDelegateTest, PageFromAnotherFolderOfTheBundleGetsNoCommands) {
  writeFile(bundle / "webapp_www/Demo2/index.html", kIndexPage);
  writeFile(bundle / "outside.html", kIndexPage);
  WebAppDelegate host(echoRegistry());
  start(host);
  for (const char* page : {"webapp_www/Demo2/index.html", "outside.html"}) {
    int before = Echo::calls;
    host.webView()->loadRequest(platform::URLRequest("file://" + (bundle / page).string()));
    ASSERT_TRUE(waitFor([&] { return !host.pageIsOwnWebApp(); })) << page;
    ASSERT_TRUE(waitFor([&] { return !host.webView()->isLoading(); })) << page;
    EXPECT_FALSE(host.shouldStartLoadWithRequest(*host.webView(),
                                                 platform::URLRequest("gap://Echo.say/x"),
                                                 platform::WebViewNavigationType::Other));
    EXPECT_EQ(Echo::calls, before) << page;
  }
}

TEST_F(WebAppDelegateTest, StartUpShowsSplashAndIndicatorUntilThePageHasLoaded) {
  writeFile(bundle / "WebApp.plist",
            plist("<dict><key>TopActivityIndicator</key><string>whiteLarge</string>"
                  "<key>Echo</key><dict><key>volume</key><integer>3</integer></dict></dict>"));
  WebAppDelegate host(echoRegistry());
  platform::Bundle::setMain(bundle);
  host.setModuleName("Demo");
  host.applicationDidFinishLaunching(platform::Application::sharedApplication());
  auto& content = host.window().contentView();
  auto* splash = dynamic_cast<platform::ImageView*>(content.viewWithTag(1));
  auto* spinner = dynamic_cast<platform::ActivityIndicatorView*>(content.viewWithTag(2));
  ASSERT_TRUE(splash && spinner);
  EXPECT_FALSE(splash->isHidden());
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->style(), platform::ActivityIndicatorView::Style::WhiteLarge);
  EXPECT_TRUE(host.window().isKeyWindow());
  // The first orientation of Info.plist's list.
  EXPECT_EQ(platform::Application::sharedApplication().statusBarOrientation(),
            kWebAppOrientationLandscapeLeft);
  EXPECT_EQ(host.viewController()->supportedOrientations(),
            (std::vector<int>{kWebAppOrientationLandscapeLeft, kWebAppOrientationPortrait}));

  ASSERT_TRUE(waitFor([&] { return splash->isHidden(); }));
  EXPECT_FALSE(spinner->isAnimating());
  EXPECT_TRUE(spinner->isHidden());
  EXPECT_EQ(content.subviews().back(), host.viewController()->view());
  ASSERT_TRUE(host.getCommandInstance("Echo"));
  EXPECT_EQ(host.getCommandInstance("Echo")->settings()["volume"].integerValue(), 3);
}

TEST_F(WebAppDelegateTest, WithoutWebAppPlistSettingsAreEmptyAndTheIndicatorGray) {
  WebAppDelegate host(echoRegistry());
  start(host);
  EXPECT_TRUE(host.settings().isDictionary());
  EXPECT_EQ(host.settings().count(), 0u);
  EXPECT_EQ(host.activityView()->style(), platform::ActivityIndicatorView::Style::Gray);
  EXPECT_TRUE(host.getCommandInstance("Echo")->settings().isNull());
}

TEST_F(WebAppDelegateTest, TabHostLeavesItsScreenToTheTab) {
  QuarendaleWebAppDelegate tab(echoRegistry());
  start(tab);
  EXPECT_TRUE(tab.window().isHidden());
  EXPECT_EQ(tab.viewController()->view()->superview(), nullptr);
  EXPECT_EQ(tab.viewController()->webView(), tab.webView());
  EXPECT_EQ(tab.webView()->superview(), tab.viewController()->view());

  // In its tab the web app draws its own bars: the navigation bar goes.
  auto navigation = std::make_shared<platform::NavigationController>(tab.viewController());
  ASSERT_FALSE(navigation->isNavigationBarHidden());
  navigation->viewWillAppear(false);
  EXPECT_TRUE(navigation->isNavigationBarHidden());
  EXPECT_EQ(tab.webView()->superview(), tab.viewController()->view());
}

TEST(WebAppDevicePropertiesTest, DescribeTheDeviceThatTheSettingsPoseAs) {
  platform::ScopedSetting model("device_model", platform::Value("iPhone"));
  platform::ScopedSetting name("device_name", platform::Value("Tess's phone"));
  platform::ScopedSetting version("system_version", platform::Value("3.1.3"));
  const platform::Value device = WebAppDelegate::deviceProperties();
  EXPECT_EQ(device["platform"].stringValue(), "iPhone");
  EXPECT_EQ(device["name"].stringValue(), "Tess's phone");
  EXPECT_EQ(device["version"].stringValue(), "3.1.3");
}

TEST_F(WebAppDelegateTest, PageLoadedScriptWithAndWithoutSettings) {
  struct utsname system {};
  ASSERT_EQ(uname(&system), 0);
  platform::Bundle::setMain(bundle);
  const std::string device = std::string("DeviceInfo = {\"gap\":\"1.2\",\"name\":\"") +
                             system.nodename + "\",\"platform\":\"" + system.machine +
                             "\",\"uuid\":\"" + platform::AppHome::deviceIdentifier() +
                             "\",\"version\":\"" + system.release + "\"};";
  EXPECT_EQ(WebAppDelegate::pageLoadedScript(), device);
  {
    WebAppDelegate host(echoRegistry());
    start(host);
    EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("DeviceInfo.gap"), "1.2");
    EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("typeof window.Settings"),
              "undefined");
  }

  writeFile(bundle / "Settings.plist",
            plist("<dict><key>colour</key><string>red</string>"
                  "<key>sizes</key><array><integer>1</integer><integer>2</integer></array>"
                  "</dict>"));
  EXPECT_EQ(WebAppDelegate::pageLoadedScript(),
            device + "\nwindow.Settings = {\"colour\":\"red\",\"sizes\":[1,2]};");
  WebAppDelegate host(echoRegistry());
  start(host);
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("window.Settings.sizes[1]"),
            "2");
}

TEST_F(WebAppDelegateTest, OpenedWithTheAppSchemeThePageGetsItsParameters) {
  WebAppDelegate host(echoRegistry());
  auto& application = platform::Application::sharedApplication();
  EXPECT_FALSE(host.handleOpenURL(application, std::nullopt));
  std::string url = "tessifix://open/x?item=42&name=a%27b";
  EXPECT_TRUE(host.handleOpenURL(application, url));
  url.clear();  // the host keeps its own copy
  start(host);
  EXPECT_EQ(host.invokedURL(), "tessifix://open/x?item=42&name=a%27b");
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("Invoke_params.item"), "42");
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("Invoke_params.name"), "a'b");

  // Another scheme hands nothing over.
  WebAppDelegate other(echoRegistry());
  EXPECT_TRUE(other.handleOpenURL(application, std::string("elsewhere://open?item=1")));
  start(other);
  EXPECT_EQ(other.webView()->stringByEvaluatingJavaScriptFromString("typeof Invoke_params"),
            "undefined");
}

// The host's alert is the page's alert(): a toolkit alert titled with the app's name (the
// page is a file), which the page waits on and the app does not.
TEST_F(WebAppDelegateTest, JavascriptAlertShowsTheAppsNameWithoutBlocking) {
  WebAppDelegate host(echoRegistry());
  start(host);
  platform::AlertView::clearShownAlerts();
  host.javascriptAlert("It's saved\nfor now");
  // The page raises it once it runs the script; the app does not wait for that.
  ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Fixture");
  EXPECT_EQ(alerts[0]->message(), "It's saved\nfor now");
  EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("1 + 1"), "");
  ASSERT_TRUE(alerts[0]->tapButtonAtIndex(0));
  EXPECT_TRUE(
      waitFor([&] { return host.webView()->stringByEvaluatingJavaScriptFromString("1 + 1") == "2"; }));
}

TEST_F(WebAppDelegateTest, RotationTellsThePageTheAngle) {
  WebAppDelegate host(echoRegistry());
  start(host);
  WebAppViewController& screen = *host.viewController();
  struct Case {
    int orientation;
    const char* angle;
  } cases[] = {{kWebAppOrientationLandscapeLeft, "90"},
               {kWebAppOrientationPortraitUpsideDown, "180"},
               {kWebAppOrientationLandscapeRight, "-90"},
               {kWebAppOrientationPortrait, "0"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(screen.rotateToInterfaceOrientation(c.orientation));
    EXPECT_EQ(host.webView()->stringByEvaluatingJavaScriptFromString("String(window.angle)"),
              c.angle)
        << c.orientation;
  }
}

TEST(WebAppDelegateStaticTest, InterfaceOrientationNames) {
  using platform::Array;
  using platform::Value;
  EXPECT_EQ(WebAppDelegate::parseInterfaceOrientations(Value(Array{})), std::vector<int>{1});
  EXPECT_EQ(WebAppDelegate::parseInterfaceOrientations(Value()), std::vector<int>{1});
  EXPECT_EQ(WebAppDelegate::parseInterfaceOrientations(Value(Array{Value("Sideways")})),
            std::vector<int>{1});
  EXPECT_EQ(WebAppDelegate::parseInterfaceOrientations(
                Value(Array{Value("UIInterfaceOrientationPortrait"),
                            Value("UIInterfaceOrientationPortraitUpsideDown"), Value("Sideways"),
                            Value("UIInterfaceOrientationLandscapeLeft"),
                            Value("UIInterfaceOrientationLandscapeRight")})),
            (std::vector<int>{1, 2, 4, 3}));
}

TEST_F(WebAppDelegateTest, ResourcePathsStayInsideTheWebApp) {
  platform::Bundle::setMain(bundle);
  WebAppDelegate host(echoRegistry());
  host.setModuleName("Demo");
  EXPECT_EQ(host.pathForResource("index.html"), bundle / "webapp_www/Demo/index.html");
  EXPECT_EQ(host.pathForResource("js/app.js"), bundle / "webapp_www/Demo/js/app.js");
  for (const char* path :
       {"../../Info.plist", "js/../../Demo/index.html", "/etc/passwd", "", "missing.html", "js"}) {
    EXPECT_FALSE(host.pathForResource(path)) << path;
  }
  host.setModuleName("../webapp_www/Demo");
  EXPECT_FALSE(host.pathForResource("index.html"));
}

}  // namespace
}  // namespace webapp
