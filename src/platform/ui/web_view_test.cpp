// Real pages in the real engine: files and the loopback HTTP server, scripts that call
// the app through custom-scheme navigations, and evaluations answered by the page.
#include "platform/ui/web_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_connection.h"
#include "platform/ui/view_dump.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::waitFor;

struct Navigation {
  std::string url;
  WebViewNavigationType type;
};

// Records what the view reports; denies every "gap:" navigation unless `decide` says
// otherwise, and runs the hooks a test installs inside the callbacks.
class RecordingDelegate : public WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView& view, const URLRequest& request,
                                  WebViewNavigationType type) override {
    navigations.push_back({request.url(), type});
    if (decide) return decide(view, request, type);
    return request.url().rfind("gap:", 0) != 0;
  }
  void webViewDidStartLoad(WebView&) override { ++started; }
  void webViewDidFinishLoad(WebView& view) override {
    ++finished;
    if (onFinish) onFinish(view);
  }
  void didFailLoadWithError(WebView&, const Error& error) override { failures.push_back(error); }

  // Navigations to `url` seen so far.
  std::vector<WebViewNavigationType> typesFor(const std::string& url) const {
    std::vector<WebViewNavigationType> types;
    for (const auto& n : navigations) {
      if (n.url == url) types.push_back(n.type);
    }
    return types;
  }
  bool saw(const std::string& url) const { return !typesFor(url).empty(); }
  int ended() const { return finished + int(failures.size()); }

  std::function<bool(WebView&, const URLRequest&, WebViewNavigationType)> decide;
  std::function<void(WebView&)> onFinish;
  std::vector<Navigation> navigations;
  int started = 0;
  int finished = 0;
  std::vector<Error> failures;
};

testsupport::HttpTestReply htmlReply(std::string body) {
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "the web view needs an X display: run the tests through scripts/test.sh, which "
           "starts Xvfb, or set DISPLAY";
    view = std::make_unique<WebView>(Rect{0, 0, 320, 480});
    ASSERT_TRUE(view->isAvailable());
    view->setDelegate(&delegate);
  }
  void TearDown() override {
    if (view) view->setDelegate(nullptr);
  }

  // Loads and waits for the load to end; true when it finished.
  [[nodiscard]] bool loadHTML(const std::string& html,
                              const std::string& base = "http://127.0.0.1/") {
    int before = delegate.ended();
    int finishedBefore = delegate.finished;
    view->loadHTMLString(html, base);
    return waitFor([&] { return delegate.ended() > before; }) && delegate.finished > finishedBefore;
  }
  // The title follows the page; it may arrive just after the load has finished.
  [[nodiscard]] bool waitForTitle(const std::string& title, WebView* on = nullptr) {
    WebView& v = on ? *on : *view;
    return waitFor([&] { return v.title() == title; });
  }
  [[nodiscard]] bool waitForEnd(int before) {
    return waitFor([&] { return delegate.ended() > before; });
  }

  RecordingDelegate delegate;
  std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, PageScriptNavigatingToCustomSchemeIsAskedAsOtherAndDenied) {
  ASSERT_TRUE(
      loadHTML("<html><head><title>Bridge</title></head><body>"
               "<script>window.onload = function() { location.href = 'gap:ready'; };</script>"
               "</body></html>"));
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:ready"); }));
  EXPECT_EQ(delegate.typesFor("gap:ready"),
            std::vector<WebViewNavigationType>{WebViewNavigationType::Other});
  // The page is still there, at its own URL, and nothing failed.
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "Bridge");
  ASSERT_TRUE(view->request());
  EXPECT_EQ(view->request()->url(), "http://127.0.0.1/");
  EXPECT_TRUE(delegate.failures.empty());
  EXPECT_EQ(delegate.finished, 1);
}

TEST_F(WebViewTest, PageFromFileRunsItsScript) {
  testsupport::TempDir dir;
  auto file = dir.path() / "page.html";
  std::ofstream(file) << "<title>File</title><script>document.title += ' ran';</script>";
  int before = delegate.ended();
  view->loadRequest(URLRequest("file://" + file.string()));
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_TRUE(waitForTitle("File ran")) << view->title();
  EXPECT_EQ(view->request()->url(), "file://" + file.string());
}

TEST_F(WebViewTest, ScriptedClickOnLinkIsLinkClicked) {
  ASSERT_TRUE(loadHTML("<a id='go' href='gap:clicked'>go</a>"));
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('go').click()");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:clicked"); }));
  EXPECT_EQ(delegate.typesFor("gap:clicked"),
            std::vector<WebViewNavigationType>{WebViewNavigationType::LinkClicked});
}

TEST_F(WebViewTest, FormBackForwardAndReloadHaveTheirNavigationTypes) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  const std::string first = server.url("/first");
  const std::string second = server.url("/second");
  const std::string posted = server.url("/posted");
  server.enqueue(htmlReply("<title>first</title><a id='next' href='/second'>next</a>"));
  server.enqueue(
      htmlReply("<title>second</title><form method='post' action='/posted'>"
                "<input name='q' value='1'></form>"));
  // Later requests (history loads that miss the cache, reloads) get the server's default.

  int before = delegate.ended();
  view->loadRequest(URLRequest(first));
  ASSERT_TRUE(waitForEnd(before));
  before = delegate.ended();
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('next').click()");
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_TRUE(waitForTitle("second")) << view->title();
  ASSERT_TRUE(view->canGoBack());

  before = delegate.ended();
  view->goBack();
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_EQ(view->request()->url(), first);
  ASSERT_TRUE(view->canGoForward());
  before = delegate.ended();
  view->goForward();
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_EQ(view->request()->url(), second);

  before = delegate.ended();
  view->stringByEvaluatingJavaScriptFromString("document.forms[0].submit()");
  ASSERT_TRUE(waitForEnd(before));
  before = delegate.ended();
  view->reload();
  ASSERT_TRUE(waitForEnd(before));
  before = delegate.ended();
  view->goBack();
  ASSERT_TRUE(waitForEnd(before));
  before = delegate.ended();
  view->reload();
  ASSERT_TRUE(waitForEnd(before));

  using T = WebViewNavigationType;
  EXPECT_EQ(delegate.typesFor(first), (std::vector<T>{T::Other, T::BackForward}));
  EXPECT_EQ(delegate.typesFor(second),
            (std::vector<T>{T::LinkClicked, T::BackForward, T::BackForward, T::Reload}));
  EXPECT_EQ(delegate.typesFor(posted), (std::vector<T>{T::FormSubmitted, T::FormResubmitted}));
  EXPECT_TRUE(delegate.failures.empty());
  bool sawPost = false;
  for (const auto& request : server.requests()) {
    if (request.target == "/posted" && request.method == "POST" && request.body == "q=1")
      sawPost = true;
  }
  EXPECT_TRUE(sawPost);
}

TEST_F(WebViewTest, SubmittedFormHandsItsBodyToTheDelegate) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(htmlReply(
      "<title>form</title><form method='post' action='/decide'>"
      "<input type='hidden' name='oauth_token' value='t&1'>"
      "<input name='q' value='a b'>"
      "<input type='submit' id='allow' value='Allow'>"
      "<input type='submit' id='deny' name='cancel' value='Deny'></form>"));
  std::vector<URLRequest> asked;
  delegate.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType type) {
    if (type != WebViewNavigationType::FormSubmitted) return true;
    asked.push_back(request);
    return false;  // the posts never leave
  };
  int before = delegate.ended();
  view->loadRequest(URLRequest(server.url("/form")));
  ASSERT_TRUE(waitForEnd(before));
  // The button pressed is part of the body; the page's own form.submit() sends none.
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('deny').click()");
  ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('allow').click()");
  ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
  view->stringByEvaluatingJavaScriptFromString("document.forms[0].submit()");
  ASSERT_TRUE(waitFor([&] { return asked.size() == 3; }));
  for (const auto& request : asked) {
    EXPECT_EQ(request.url(), server.url("/decide"));
    EXPECT_EQ(request.httpMethod(), "POST");
  }
  EXPECT_EQ(asked[0].httpBody(), "oauth_token=t%261&q=a+b&cancel=Deny");
  EXPECT_EQ(asked[1].httpBody(), "oauth_token=t%261&q=a+b");
  EXPECT_EQ(asked[2].httpBody(), "");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(WebViewTest, EvaluationResultsAsText) {
  ASSERT_TRUE(loadHTML("<title>t</title><script>var answer = 42;</script>"));
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"answer", "42"},
      {"1.5 * 3", "4.5"},
      {"'a' + 'b'", "ab"},
      {"true", "true"},
      {"[1, 2]", "1,2"},
      {"({a: 1})", "[object Object]"},
      {"undefined", ""},
      {"null", ""},
      {"void 0", ""},
      {"throw new Error('no')", ""},
      {"this is not a script", ""},
      {"document.title", "t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.script), c.result) << c.script;
  }
}

TEST_F(WebViewTest, ResultsKeepTheirNULs) {
  ASSERT_TRUE(loadHTML("<title>t</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("'a\\u0000b\\u0000'"),
            std::string("a\0b\0", 4));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("'\\u00e9\\u0000\\u2028'"),
            std::string("\xc3\xa9\0\xe2\x80\xa8", 6));
}

// The bridge pattern answers each navigation with an evaluation, which turns the engine's
// loop: the page's next navigation must not be decided inside it (a thousand nested
// decisions overflow the stack), and none may be lost or reordered. The engine allows a
// thousand frames a page, so the page sends its commands in batches of 900 iframes, each
// removed once the batch is answered.
TEST_F(WebViewTest, ThousandsOfQueuedBridgeNavigationsAreDecidedInOrder) {
  constexpr int kCommands = 5000;
  std::vector<int> decided;
  int depth = 0;
  int deepest = 0;
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url().rfind("gap:", 0) != 0) return true;
    deepest = std::max(deepest, ++depth);
    const int n = std::stoi(request.url().substr(4));
    decided.push_back(n);
    EXPECT_EQ(v.stringByEvaluatingJavaScriptFromString("answer(" + std::to_string(n) + ")"),
              std::to_string(decided.size()));
    --depth;
    return false;
  };
  ASSERT_TRUE(loadHTML(R"(<title>flood</title><script>
var total = )" + std::to_string(kCommands) + R"(, batch = 900, sent = 0, answered = [];
function send() {
  document.body.textContent = '';
  for (var end = Math.min(sent + batch, total); sent < end; sent++) {
    var f = document.createElement('iframe');
    f.src = 'gap:' + sent;
    document.body.appendChild(f);
  }
}
function answer(n) {
  answered.push(n);
  if (answered.length == sent && sent < total) setTimeout(send, 0);
  return answered.length;
}
</script>)"));
  view->stringByEvaluatingJavaScriptFromString("send()");
  ASSERT_TRUE(waitFor([&] { return decided.size() == std::size_t(kCommands); },
                      std::chrono::seconds(120)))
      << decided.size();
  EXPECT_EQ(deepest, 1);
  for (int i = 0; i < kCommands; ++i) ASSERT_EQ(decided[std::size_t(i)], i);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                "answered.every(function(n, i) { return n === i; }) && answered.length"),
            std::to_string(kCommands));
}

TEST_F(WebViewTest, EvaluatesInsideTheDelegateAndInsideDidFinishLoad) {
  std::string inFinish;
  std::string inDecision;
  delegate.onFinish = [&](WebView& v) {
    inFinish = v.stringByEvaluatingJavaScriptFromString("document.title");
  };
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url() != "gap:ask") return true;
    // The bridge pattern: answer the page from inside the navigation it made.
    inDecision = v.stringByEvaluatingJavaScriptFromString("answered = 'yes'; window.asked");
    return false;
  };
  ASSERT_TRUE(loadHTML("<title>Loaded</title><script>var answered = 'no';</script>"));
  EXPECT_EQ(inFinish, "Loaded");
  view->stringByEvaluatingJavaScriptFromString("window.asked = 7; location.href = 'gap:ask'");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:ask"); }));
  EXPECT_EQ(inDecision, "7");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("answered"), "yes");
}

TEST_F(WebViewTest, StopLoadingFailsTheLoadOnceAsCancelled) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = htmlReply("<title>late</title>");
  held.holdBeforeHead = gate;
  server.enqueue(held);
  view->loadRequest(URLRequest(server.url("/held")));
  ASSERT_TRUE(waitFor([&] { return delegate.started == 1 && gate->hasWaiter(); }));
  EXPECT_TRUE(view->isLoading());
  view->stopLoading();
  ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
  gate->open();
  // A later load ends normally, and nothing more arrived for the stopped one.
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].domain, kURLErrorDomain);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorCancelled);
  EXPECT_EQ(delegate.finished, 1);
}

TEST_F(WebViewTest, RefusedConnectionFailsOnce) {
  // A bound socket that does not listen: connections to its port are refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  view->loadRequest(URLRequest(url));
  ASSERT_TRUE(waitForEnd(0));
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  close(fd);
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorCannotConnectToHost);
  EXPECT_EQ(delegate.failures[0].userInfo.at(std::string(kURLErrorFailingURLStringKey)), url);
  EXPECT_EQ(delegate.finished, 1);
}

TEST_F(WebViewTest, WindowOpenAsksTheDelegateAndOpensInThisView) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(htmlReply("<title>opened</title>"));
  const std::string target = server.url("/opened");
  ASSERT_TRUE(loadHTML("<title>opener</title>"));

  view->stringByEvaluatingJavaScriptFromString("window.open('gap:popup')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:popup"); }));
  EXPECT_TRUE(waitForTitle("opener")) << view->title();

  int before = delegate.ended();
  view->stringByEvaluatingJavaScriptFromString("window.open('" + target + "', '_blank')");
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_TRUE(waitForTitle("opened")) << view->title();
  EXPECT_EQ(view->request()->url(), target);
  EXPECT_EQ(delegate.typesFor(target).size(), 1u) << "asked once for an allowed window";
}

TEST_F(WebViewTest, TwoViewsInOneProcess) {
  RecordingDelegate otherDelegate;
  WebView other(Rect{0, 0, 100, 100});
  other.setDelegate(&otherDelegate);
  view->loadHTMLString("<title>one</title>", "http://127.0.0.1/one");
  other.loadHTMLString("<title>two</title>", "http://127.0.0.1/two");
  ASSERT_TRUE(waitFor([&] { return delegate.finished == 1 && otherDelegate.finished == 1; }));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "one");
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("document.title"), "two");
  other.setDelegate(nullptr);
}

TEST_F(WebViewTest, AppTimersKeepFiringWhileASlowPageLoads) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = htmlReply("<title>slow</title>");
  held.holdBeforeBody = gate;
  server.enqueue(held);
  int ticks = 0;
  auto timer =
      Timer::scheduled(std::chrono::milliseconds(5), Timer::Repeats::Yes, [&] { ++ticks; });
  view->loadRequest(URLRequest(server.url("/slow")));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  int atStart = ticks;
  ASSERT_TRUE(waitFor([&] { return ticks >= atStart + 5; }));
  EXPECT_TRUE(view->isLoading());
  EXPECT_EQ(delegate.finished, 0);
  gate->open();
  ASSERT_TRUE(waitForEnd(0));
  EXPECT_TRUE(waitForTitle("slow")) << view->title();
}

TEST_F(WebViewTest, DumpShowsURLTitleAndLoading) {
  ASSERT_TRUE(loadHTML("<title>Story</title>", "http://127.0.0.1/story"));
  ASSERT_TRUE(waitForTitle("Story"));
  EXPECT_EQ(dumpViewTree(*view),
            "WebView {0, 0, 320, 480} url \"http://127.0.0.1/story\" title \"Story\"\n");

  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = htmlReply("<title>x</title>");
  held.holdBeforeHead = gate;
  server.enqueue(held);
  view->loadRequest(URLRequest(server.url("/held")));
  ASSERT_TRUE(waitFor([&] { return delegate.started == 2; }));
  EXPECT_NE(dumpViewTree(*view).find(" loading\n"), std::string::npos) << dumpViewTree(*view);
  gate->open();
  ASSERT_TRUE(waitForEnd(1));
}

TEST_F(WebViewTest, DelegateMayDestroyTheViewInsideItsCallbacks) {
  delegate.onFinish = [&](WebView&) { view.reset(); };
  view->loadHTMLString("<title>gone</title>", "http://127.0.0.1/");
  ASSERT_TRUE(waitFor([&] { return view == nullptr; }));
  // The engine keeps working for the next view.
  view = std::make_unique<WebView>(Rect{0, 0, 10, 10});
  delegate.onFinish = nullptr;
  view->setDelegate(&delegate);
  ASSERT_TRUE(loadHTML("<title>again</title>"));
  EXPECT_TRUE(waitForTitle("again")) << view->title();
}

// Without a display the engine cannot start: the view says so, and loads fail with a
// clear error instead of crashing. Run in a fresh process, before any engine starts.
TEST(WebViewNoDisplayTest, LoadsFailWithAClearError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        RecordingDelegate delegate;
        WebView view;
        view.setDelegate(&delegate);
        view.loadHTMLString("<title>x</title>", "");
        bool failed = waitFor([&] { return !delegate.failures.empty(); });
        bool clear =
            failed && !view.isAvailable() && delegate.failures[0].domain == kWebViewErrorDomain &&
            delegate.failures[0].code == kWebViewErrorEngineUnavailable &&
            delegate.failures[0].localizedDescription().find("no display") != std::string::npos &&
            view.stringByEvaluatingJavaScriptFromString("1").empty();
        view.setDelegate(nullptr);
        std::exit(clear ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "the web engine cannot start: no display");
}

}  // namespace
}  // namespace platform
