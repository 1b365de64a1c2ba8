// Real pages in the real engine: files and the loopback HTTP server, scripts that call
// the app through custom-scheme navigations, and evaluations answered by the page.
#include "platform/ui/web_view.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_connection.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_dump.h"
#include "platform/ui/web_view_process_watch.h"
#include "support/http_test_server.h"
#include "support/loop_gap.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::waitFor;

struct Navigation {
  std::string url;
  WebViewNavigationType type;
  bool userGesture;
};

// Records what the view reports; denies every "gap:" navigation unless `decide` says
// otherwise, and runs the hooks a test installs inside the callbacks.
class RecordingDelegate : public WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView& view, const URLRequest& request,
                                  WebViewNavigationType type) override {
    navigations.push_back({request.url(), type, view.navigationIsUserGesture()});
    if (decide) return decide(view, request, type);
    return request.url().rfind("gap:", 0) != 0;
  }
  bool shouldStartLoadFromSource(WebView& view, const URLRequest& request,
                                 WebViewNavigationType type,
                                 const WebViewNavigationSource& source) override {
    sources[request.url()] = source;
    return shouldStartLoadWithRequest(view, request, type);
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
  // Whether each navigation to `url` so far came from a person's gesture.
  std::vector<bool> gesturesFor(const std::string& url) const {
    std::vector<bool> gestures;
    for (const auto& n : navigations) {
      if (n.url == url) gestures.push_back(n.userGesture);
    }
    return gestures;
  }
  int ended() const { return finished + int(failures.size()); }

  std::function<bool(WebView&, const URLRequest&, WebViewNavigationType)> decide;
  std::function<void(WebView&)> onFinish;
  std::vector<Navigation> navigations;
  std::map<std::string, WebViewNavigationSource> sources;  // by URL, the last one asked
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

enum class Hold { BeforeHead, BeforeBody };

// Queues a page that the server holds back until the returned gate opens.
std::shared_ptr<testsupport::Gate> enqueueHeld(testsupport::HttpTestServer& server,
                                               std::string html, Hold hold) {
  auto gate = std::make_shared<testsupport::Gate>();
  auto reply = htmlReply(std::move(html));
  (hold == Hold::BeforeHead ? reply.holdBeforeHead : reply.holdBeforeBody) = gate;
  server.enqueue(reply);
  return gate;
}

// The engine's web processes of this test process, and the CPU time (clock ticks) each
// has used.
std::vector<std::pair<int, long>> webProcesses() {
  std::vector<std::pair<int, long>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ... utime stime: fields 14 and 15.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) != 0) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    if (ppid == ::getpid()) found.emplace_back(std::stoi(name), utime + stime);
  }
  return found;
}

bool processExists(int pid) {
  const auto processes = webProcesses();
  return std::any_of(processes.begin(), processes.end(),
                     [pid](const auto& p) { return p.first == pid; });
}

// The web process that spins the CPU (a page looping for ever); 0 when none is seen.
int spinningWebProcess() {
  std::map<int, long> before;
  for (const auto& [pid, ticks] : webProcesses()) before[pid] = ticks;
  int spinning = 0;
  // Spinning: a quarter of a second of CPU while the test looks.
  (void)waitFor(
      [&] {
        for (const auto& [pid, ticks] : webProcesses()) {
          auto it = before.find(pid);
          if (it != before.end() && ticks - it->second >= ::sysconf(_SC_CLK_TCK) / 4) {
            spinning = pid;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(10));
  return spinning;
}

// Holds every web process of this test process still (SIGSTOP), or lets them go on: the
// engine then acts on nothing the view sends it until they go on. False when one could
// not be signalled (one that ended since it was listed, as a destroyed view's does, needs
// nothing).
bool holdWebProcesses(bool hold) {
  bool all = true;
  for (const auto& [pid, ticks] : webProcesses()) {
    if (::kill(pid, hold ? SIGSTOP : SIGCONT) != 0 && errno != ESRCH) all = false;
  }
  return all;
}

// Kills every web process of this test process (SIGKILL); false when one could not be
// signalled.
bool killWebProcesses() {
  bool all = true;
  for (const auto& [pid, ticks] : webProcesses()) {
    if (::kill(pid, SIGKILL) != 0) all = false;
  }
  return all;
}

// A child process the view takes for one of the engine's web processes (a child of this
// process by their name) that spends processor time when asked: the work of the app's
// other web processes, without depending on how fast the engine starts or loads one.
class WebProcessLookalike {
 public:
  WebProcessLookalike() {
    if (::pipe(ask_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on: the test process has threads.
      ::prctl(PR_SET_NAME, "WebKitWebProcess");
      long total = 0;
      while (::read(ask_[0], &total, sizeof total) == sizeof total) {
        timespec used{};
        do {
          ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        } while (used.tv_sec * 1000 + used.tv_nsec / 1000000 < total);
        const char byte = 1;
        if (::write(done_[1], &byte, 1) != 1) break;
      }
      ::_exit(0);
    }
  }
  ~WebProcessLookalike() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {ask_[0], ask_[1], done_[0], done_[1]})
      if (fd >= 0) ::close(fd);
  }
  WebProcessLookalike(const WebProcessLookalike&) = delete;
  WebProcessLookalike& operator=(const WebProcessLookalike&) = delete;

  bool started() const { return pid_ > 0; }
  // Spends processor time until the process has used `total` in all, while the app's
  // loop turns; false when it did not get there within `within`.
  [[nodiscard]] bool workUntil(std::chrono::milliseconds total,
                               std::chrono::milliseconds within = std::chrono::seconds(60)) {
    const long ms = total.count();
    if (::write(ask_[1], &ms, sizeof ms) != sizeof ms) return false;
    return waitFor(
        [&] {
          pollfd ready{done_[0], POLLIN, 0};
          char byte = 0;
          return ::poll(&ready, 1, 0) == 1 && ::read(done_[0], &byte, 1) == 1;
        },
        within);
  }

 private:
  int pid_ = -1;
  int ask_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "the web view needs an X display: run the tests through scripts/test.sh, which "
           "starts Xvfb, or set DISPLAY";
    view = std::make_unique<WebView>(Rect{0, 0, 320, 480});
    ASSERT_TRUE(view->isAvailable());
    view->setDelegate(&delegate);
    // The process readied for the next view is up before a test looks for busy processes.
    ASSERT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));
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
  // Loads a page that, once loaded, loops for ever; its web process (0 if not found).
  int loadPageThatSpins() {
    if (!loadHTML("<title>spins</title>")) return 0;
    view->stringByEvaluatingJavaScriptFromString("setTimeout(function() { for (;;) {} }, 0); 1");
    return spinningWebProcess();
  }
  // A page waits, its processes held, while another process works (see the tests).
  void expectPageOutlastsOtherWork(bool startedLater);

  RecordingDelegate delegate;
  std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, PageScriptNavigatingToCustomSchemeIsAskedAsOtherAndDenied) {
  const std::size_t allowedBefore = view->navigationsAllowed();
  const std::size_t refusedBefore = view->navigationsRefused();
  const std::size_t askedBefore = delegate.navigations.size();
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
  // The view counts the answers: the refused bridge call, every other one let through.
  const std::size_t asked = delegate.navigations.size() - askedBefore;
  EXPECT_EQ(view->navigationsRefused() - refusedBefore, 1u);
  EXPECT_EQ(view->navigationsAllowed() - allowedBefore, asked - 1);
  EXPECT_GE(asked, 2u) << "the page's own load and its bridge call";
}

// A command a page sends while its document is still being parsed (in its head, in the
// middle of its body, after its last element) leaves the document whole: the body is all
// there and the load finishes, and each command is decided once, in order, whatever the
// bridge's scheme. Pages send them as this app's page-side scripts do: through the view's
// command channel when there is one, else by navigating.
TEST_F(WebViewTest, CommandsSentWhileThePageParsesLeaveItsDocumentWhole) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  const std::string send =
      "function send(url) {"
      "  var h = window.webkit && window.webkit.messageHandlers &&"
      "          window.webkit.messageHandlers.tessivaneCommand;"
      "  if (h) h.postMessage(url); else location = url;"
      "}";
  for (const char* scheme : {"gap:", "mmbridge:", "gmsg:", "callback:", "adloom:"}) {
    for (bool fromServer : {false, true}) {
      SCOPED_TRACE(std::string(scheme) + (fromServer ? " loaded from a server" : " as a string"));
      const std::string s = scheme;
      const std::string page =
          "<html><head><title>whole</title><script>" + send + "send('" + s +
          "head');</script></head><body><p>first</p><script>send('" + s +
          "middle');</script><p>second</p><a id='last' href='#'>last</a><script>send('" + s +
          "end');</script></body></html>";
      std::vector<std::string> commands;
      delegate.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType) {
        if (request.url().rfind(s, 0) != 0) return true;
        commands.push_back(request.url().substr(s.size()));
        return false;
      };
      const int finishedBefore = delegate.finished;
      const int before = delegate.ended();
      if (fromServer) {
        server.enqueue(htmlReply(page));
        view->loadRequest(URLRequest(server.url("/page")));
      } else {
        view->loadHTMLString(page, "http://127.0.0.1/");
      }
      ASSERT_TRUE(waitForEnd(before));
      EXPECT_EQ(delegate.finished, finishedBefore + 1);
      EXPECT_TRUE(delegate.failures.empty());
      EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                    "document.readyState + ' ' + document.body.children.length + ' ' +"
                    " document.getElementById('last').textContent"),
                "complete 5 last");
      ASSERT_TRUE(waitFor([&] { return commands.size() >= 3; }));
      EXPECT_TRUE(testsupport::runPostedWork());
      EXPECT_EQ(commands, (std::vector<std::string>{"head", "middle", "end"}));
    }
  }
}

// A page whose script navigates while its document is still being parsed loses the rest
// of it when that navigation is refused. A view that fails cut documents reports such a
// load once, as failed with an error of its own, loaded from a string or a server alike;
// a page whose refused navigation comes once it is whole finishes, and a view that does
// not ask shows what was read, as a browser does. Where the engine stops reading is its
// own: on a busy machine it may have read the rest before the navigation stops it, and
// the view's verdict follows what it read.
TEST_F(WebViewTest, DocumentCutByARefusedNavigationFailsWhereTheViewAsks) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  struct Case {
    const char* name;
    const char* page;
    int paragraphs;  // what the engine reads of the page's two, at least
  } cases[] = {
      {"cut in its head",
       "<html><head><title>t</title><script>location = 'gap:head';</script></head>"
       "<body><p>1</p><p>2</p></body></html>",
       0},
      {"cut in the middle of its body",
       "<html><head><title>t</title></head><body><p>1</p>"
       "<script>location = 'gap:middle';</script><p>2</p></body></html>",
       1},
      {"whole, its navigation refused once loaded",
       "<html><head><title>t</title></head>"
       "<body onload=\"location = 'gap:loaded'\"><p>1</p><p>2</p></body></html>",
       2},
  };
  int cutsFailed = 0;
  for (bool asks : {true, false}) {
    view->setFailsCutDocuments(asks);
    for (const Case& c : cases) {
      for (bool fromServer : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (fromServer ? ", from a server" : ", as a string") +
                     (asks ? ", the view fails cut documents" : ""));
        const std::size_t refusedBefore = view->navigationsRefused();
        const int finishedBefore = delegate.finished;
        delegate.failures.clear();
        const int before = delegate.ended();
        std::string url = "http://127.0.0.1/";
        if (fromServer) {
          server.enqueue(htmlReply(c.page));
          url = server.url("/page");
          view->loadRequest(URLRequest(url));
        } else {
          view->loadHTMLString(c.page, url);
        }
        ASSERT_TRUE(waitForEnd(before));
        ASSERT_TRUE(waitFor([&] { return view->navigationsRefused() > refusedBefore; }));
        EXPECT_TRUE(testsupport::runPostedWork());
        EXPECT_EQ(delegate.ended(), before + 1);
        EXPECT_FALSE(view->isLoading());
        const std::string paragraphs = view->stringByEvaluatingJavaScriptFromString(
            "document.getElementsByTagName('p').length");
        const int read = std::atoi(paragraphs.c_str());
        EXPECT_GE(read, c.paragraphs);
        EXPECT_LE(read, 2);
        if (asks && read < 2) {
          ++cutsFailed;
          ASSERT_EQ(delegate.failures.size(), 1u);
          EXPECT_EQ(delegate.failures[0].domain, kWebViewErrorDomain);
          EXPECT_EQ(delegate.failures[0].code, kWebViewErrorDocumentCut);
          EXPECT_EQ(delegate.failures[0].userInfo.at(std::string(kURLErrorFailingURLStringKey)),
                    url);
          EXPECT_FALSE(delegate.failures[0].localizedDescription().empty());
        } else {
          EXPECT_EQ(delegate.finished, finishedBefore + 1);
          EXPECT_TRUE(delegate.failures.empty());
        }
      }
    }
  }
  // A script in the head stops the engine before the body, from a string and a server.
  EXPECT_GE(cutsFailed, 2);
}

// A view that keeps its page's dialogs off the screen while it cannot be seen answers
// them at once as cancelled, unseen, while it or a superview is hidden or transparent,
// and shows them as usual when it can be seen.
TEST_F(WebViewTest, DialogsOfAViewThatCannotBeSeenNeverReachTheScreen) {
  AlertView::clearShownAlerts();
  View parent(Rect{0, 0, 320, 480});
  parent.addSubview(*view);
  view->setDialogsOnlyWhileVisible(true);
  ASSERT_TRUE(loadHTML("<title>dialogs</title><script>var answers = [];</script>",
                       "http://127.0.0.1/page"));
  struct Case {
    const char* name;
    std::function<void(bool)> hide;
  } cases[] = {
      {"the view hidden", [&](bool on) { view->setHidden(on); }},
      {"its superview hidden", [&](bool on) { parent.setHidden(on); }},
      {"the view transparent", [&](bool on) { view->setAlpha(on ? 0 : 1); }},
      {"its superview transparent", [&](bool on) { parent.setAlpha(on ? 0 : 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hide(true);
    EXPECT_FALSE(view->isVisibleOnScreen());
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                  "answers = [String(alert('a')), String(confirm('c')),"
                  " String(prompt('p', 'x'))]; answers.join(' ')"),
              "undefined false null");
    EXPECT_TRUE(AlertView::shownAlerts().empty());
    c.hide(false);
    EXPECT_TRUE(view->isVisibleOnScreen());
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("answers.push(confirm('c')); 1"), "");
    ASSERT_EQ(AlertView::shownAlerts().size(), 1u);
    ASSERT_TRUE(AlertView::shownAlerts()[0]->tapButtonAtIndex(1));
    ASSERT_TRUE(waitFor([&] {
      return view->stringByEvaluatingJavaScriptFromString("String(answers[3])") == "true";
    }));
  }
  (void)view->removeFromSuperview();
}

// endPage() stops a page for good: its dialog goes, its scripts run no more (the alert
// its script raises next never comes), nothing of it reaches the delegate, a load in
// progress fails once as cancelled, and the view's next load shows a page again.
TEST_F(WebViewTest, EndedPageRunsNoMoreAndTellsNothing) {
  AlertView::clearShownAlerts();
  ASSERT_TRUE(loadHTML("<title>talks</title>"));
  view->evaluateJavaScript("alert('first'); alert('second');");
  ASSERT_TRUE(waitFor([] { return !AlertView::shownAlerts().empty(); }));
  const int before = delegate.ended();
  view->endPage();
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "");
  EXPECT_TRUE(testsupport::runPostedWork());
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  EXPECT_EQ(delegate.ended(), before);
  EXPECT_FALSE(view->isLoading());

  // A load in progress.
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  auto reply = htmlReply("<title>part</title><p>the rest</p>");
  reply.holdInsideBody = gate;
  reply.holdInsideBodyAt = std::string("<title>part</title>").size();
  server.route("GET", "/page", reply);
  view->loadRequest(URLRequest(server.url("/page")));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  view->endPage();
  ASSERT_TRUE(waitForEnd(before));
  EXPECT_TRUE(testsupport::runPostedWork());
  gate->open();
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].domain, kURLErrorDomain);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorCancelled);
  EXPECT_FALSE(view->isLoading());

  ASSERT_TRUE(loadHTML("<title>again</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "again");
}

// The engine does not say which frame asks: the view vouches for the main frame's
// document until a frame document from a URL has come into the page, never for a server's
// redirect, and again for the next document the main frame shows.
TEST_F(WebViewTest, NavigationsTellWhetherTheMainFrameAsks) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/frame", htmlReply("<script>location.href = 'gap:from-frame';</script>"));
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", "gap:redirected"}};
  server.route("GET", "/redirect", redirect);
  const std::string page = server.url("/page");
  auto pageNavigates = [&](const std::string& url) {
    (void)view->stringByEvaluatingJavaScriptFromString("location.href = '" + url + "'; 1");
    return waitFor([&] { return delegate.sources.count(url) > 0; });
  };

  ASSERT_TRUE(loadHTML("<title>main</title>", page));
  EXPECT_EQ(view->documentURL(), page);
  ASSERT_TRUE(pageNavigates("gap:before-frames"));
  // A frame the page writes itself is the page's own.
  (void)view->stringByEvaluatingJavaScriptFromString(
      "var own = document.createElement('iframe'); own.srcdoc = '<b>own</b>';"
      "document.body.appendChild(own); 1");
  ASSERT_TRUE(waitFor([&] {
    return view->stringByEvaluatingJavaScriptFromString(
               "String(own.contentDocument && own.contentDocument.body &&"
               " own.contentDocument.body.textContent)") == "own";
  }));
  ASSERT_TRUE(pageNavigates("gap:with-own-frame"));
  (void)view->stringByEvaluatingJavaScriptFromString(
      "['/frame', '/redirect'].forEach(function(path) {"
      "  var f = document.createElement('iframe'); f.src = path; document.body.appendChild(f);"
      "}); 1");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:from-frame") && delegate.saw("gap:redirected"); }));
  ASSERT_TRUE(pageNavigates("gap:after-frames"));
  ASSERT_TRUE(loadHTML("<title>next</title>", server.url("/next")));
  ASSERT_TRUE(pageNavigates("gap:next-page"));

  const struct {
    const char* url;
    bool mainFrame;
    std::string documentURL;
  } expected[] = {
      {"gap:before-frames", true, page},   {"gap:with-own-frame", true, page},
      {"gap:from-frame", false, ""},       {"gap:redirected", false, ""},
      {"gap:after-frames", false, ""},     {"gap:next-page", true, server.url("/next")},
  };
  for (const auto& e : expected) {
    const WebViewNavigationSource& source = delegate.sources[e.url];
    EXPECT_EQ(source.mainFrame, e.mainFrame) << e.url;
    EXPECT_EQ(source.documentURL, e.documentURL) << e.url;
  }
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

// A page can click its own links and submit its own forms; only a person's click counts
// as a gesture.
TEST_F(WebViewTest, OnlyAPersonsClickIsAUserGesture) {
  ASSERT_TRUE(loadHTML(
      "<style>body { margin: 0 } a, button { position: absolute; display: block; width: 100px;"
      " height: 40px }</style>"
      "<a id='link' href='gap:link' style='left: 0; top: 0'>link</a>"
      "<a id='scripted' href='gap:scripted' style='left: 0; top: 100px'>scripted</a>"
      "<form action='gap:form'><button style='left: 150px; top: 0'>send</button></form>"
      "<iframe name='side' style='position: absolute; top: 200px'></iframe>"
      // The timer navigates a frame of its own: a newer navigation of the main frame would
      // make the engine drop the scripted click's while it awaits its decision.
      "<script>window.onload = function() {"
      "  document.getElementById('scripted').click();"
      "  setTimeout(function() { frames.side.location.href = 'gap:timer'; }, 0);"
      "};</script>"));
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:scripted") && delegate.saw("gap:timer"); }));
  EXPECT_EQ(delegate.gesturesFor("gap:scripted"), std::vector<bool>{false});
  EXPECT_EQ(delegate.gesturesFor("gap:timer"), std::vector<bool>{false});

  ASSERT_TRUE(view->clickAtPoint({50, 20}));
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:link"); }));
  EXPECT_EQ(delegate.typesFor("gap:link"),
            std::vector<WebViewNavigationType>{WebViewNavigationType::LinkClicked});
  EXPECT_EQ(delegate.gesturesFor("gap:link"), std::vector<bool>{true});

  ASSERT_TRUE(view->clickAtPoint({200, 20}));
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:form?"); }));
  EXPECT_EQ(delegate.typesFor("gap:form?"),
            std::vector<WebViewNavigationType>{WebViewNavigationType::FormSubmitted});
  EXPECT_EQ(delegate.gesturesFor("gap:form?"), std::vector<bool>{true});
  // Outside a decision, no navigation is under way.
  EXPECT_FALSE(view->navigationIsUserGesture());
}

// The engine runs the app's own scripts as if a person had asked for them; what a page
// does in answer to the app (at once, or from a timer it sets then) is still the page's.
TEST_F(WebViewTest, PagesAnswerToTheAppIsNoPersonsGesture) {
  VirtualClock clock;
  ASSERT_TRUE(loadHTML(
      "<style>body { margin: 0 } a { position: absolute; display: block; width: 100px;"
      " height: 40px }</style><a id='link' href='gap:link' style='left: 0; top: 0'>link</a>"
      "<script>function go(url) { location.href = url; }"
      "function goLater(url) { setTimeout(function() { go(url); }, 0); }</script>"));
  // Each navigation of the main frame is sent once the one before was decided: the engine
  // drops a main-frame navigation still awaiting its decision when a newer one starts.
  view->stringByEvaluatingJavaScriptFromString("go('gap:answer')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:answer"); }));
  view->stringByEvaluatingJavaScriptFromString("goLater('gap:timer')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:timer"); }));
  view->evaluateJavaScript("go('gap:unwaited')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:unwaited"); }));
  for (const char* url : {"gap:answer", "gap:timer", "gap:unwaited"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(delegate.gesturesFor(url), std::vector<bool>{false});
  }

  // A person's click still counts; it does not make the page's later answers a person's,
  // also those within the second the click lends its gesture for, at once or from a timer.
  ASSERT_TRUE(view->clickAtPoint({50, 20}));
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:link"); }));
  EXPECT_EQ(delegate.gesturesFor("gap:link"), std::vector<bool>{true});
  view->stringByEvaluatingJavaScriptFromString("go('gap:later')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:later"); }));
  view->stringByEvaluatingJavaScriptFromString("goLater('gap:later-timer')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:later-timer"); }));
  // A click on an empty part of the page, which follows nothing: the page's answers
  // after it are not its.
  ASSERT_TRUE(view->clickAtPoint({50, 300}));
  view->stringByEvaluatingJavaScriptFromString("go('gap:after-empty')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:after-empty"); }));
  view->stringByEvaluatingJavaScriptFromString("goLater('gap:after-empty-timer')");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:after-empty-timer"); }));
  for (const char* url :
       {"gap:later", "gap:later-timer", "gap:after-empty", "gap:after-empty-timer"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(delegate.gesturesFor(url), std::vector<bool>{false});
  }
  (void)clock;
}

// One tap, one way out: a tap on an empty part of a page whose handler opens 20 windows at
// once and 20 more from timers lends its gesture to the first that takes it, and to none
// after; the next tap lends again, once.
TEST_F(WebViewTest, ATapLendsItsGestureToOneWayOutOnly) {
  ASSERT_TRUE(loadHTML(
      "<style>html, body { margin: 0; width: 100%; height: 100% }</style>"
      "<script>document.addEventListener('click', function() {"
      "  for (var i = 0; i < 20; ++i) window.open('gap:now' + i);"
      "  for (var j = 0; j < 20; ++j)"
      "    setTimeout(function(k) { window.open('gap:timer' + k); }, 0, j);"
      "});</script>"));
  std::vector<bool> lent;
  std::vector<bool> taken;
  delegate.decide = [&](WebView& v, const URLRequest&, WebViewNavigationType) {
    lent.push_back(v.navigationIsUserGesture());
    taken.push_back(v.takeUserGesture());
    return false;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(view->clickAtPoint({100, 100}));
    ASSERT_TRUE(waitFor([&] { return taken.size() == 40u * round; })) << taken.size();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), true), round);
    // Once taken, the tap is lent to nothing after.
    const auto first = std::find(taken.begin() + 40 * (round - 1), taken.end(), true);
    ASSERT_NE(first, taken.end());
    const auto at = first - taken.begin();
    for (auto i = at + 1; i < 40 * round; ++i) EXPECT_FALSE(lent[i]) << i;
  }
}

// A page that calls the app every 5 ms has the app's answer run in it between the press
// and the click of nearly every tap: a tap on its link still leads out, each time, and
// what the page does in answer to the app after a tap elsewhere (a window, a script's
// click of a link, the tap's own event dispatched again) still gets no tap.
TEST_F(WebViewTest, ATapOnALinkLeadsOutWhileThePageKeepsCallingTheApp) {
  ASSERT_TRUE(loadHTML(
      "<style>body { margin: 0 } a { position: absolute; display: block; width: 100px;"
      " height: 40px }</style>"
      "<a id='link' href='gap:link' style='left: 0; top: 0'>link</a>"
      "<a id='other' href='gap:other' style='left: 200px; top: 0'>other</a>"
      "<script>var armed = false, tap = null;"
      "document.addEventListener('click', function (e) {"
      "  if (e.target === document.body || e.target === document.documentElement) {"
      "    armed = true; tap = e; } });"
      "function answer() {"
      "  if (!armed) return;"
      "  armed = false;"
      "  window.open('gap:window');"
      "  setTimeout(function () { document.getElementById('other').click(); }, 0);"
      "  setTimeout(function () { document.getElementById('other').dispatchEvent(tap); }, 20);"
      "}"
      "setInterval(function () {"
      "  window.webkit.messageHandlers.tessivaneCommand.postMessage('gap:poll'); }, 5);"
      "</script>"));
  std::map<std::string, int> asked;
  std::map<std::string, int> taken;
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url() == "gap:poll") {
      v.evaluateJavaScript("answer()");
      return false;
    }
    ++asked[request.url()];
    if (v.takeUserGesture()) ++taken[request.url()];
    return false;
  };
  constexpr int kTaps = 10;
  for (int i = 1; i <= kTaps; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(view->clickAtPoint({50, 20}));
    ASSERT_TRUE(waitFor([&] { return asked["gap:link"] == i; }));
    // A tap on an empty part of the page, then the page's answers to the app.
    ASSERT_TRUE(view->clickAtPoint({150, 300}));
    ASSERT_TRUE(waitFor([&] { return asked["gap:window"] == i && asked["gap:other"] == 2 * i; }));
  }
  EXPECT_EQ(taken["gap:link"], kTaps);
  EXPECT_EQ(taken["gap:window"], 0);
  EXPECT_EQ(taken["gap:other"], 0);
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

// Scripts whose answer nobody reads run in turn with the ones that are waited for.
TEST_F(WebViewTest, UnwaitedEvaluationsRunInOrderBeforeLaterOnes) {
  ASSERT_TRUE(loadHTML("<title>t</title><script>var steps = [];</script>"));
  for (int i = 0; i < 50; ++i) view->evaluateJavaScript("steps.push(" + std::to_string(i) + ")");
  view->evaluateJavaScript("throw new Error('dropped')");
  view->evaluateJavaScript("steps.push('after the error')");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                "steps.slice(0, 50).every(function(n, i) { return n === i; }) && steps[50]"),
            "after the error");
}

TEST_F(WebViewTest, ResultsKeepTheirNULs) {
  ASSERT_TRUE(loadHTML("<title>t</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("'a\\u0000b\\u0000'"),
            std::string("a\0b\0", 4));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("'\\u00e9\\u0000\\u2028'"),
            std::string("\xc3\xa9\0\xe2\x80\xa8", 6));
}

// An evaluation with a completion hands its result over later, from the run loop, once,
// in turn with the evaluations of the other kinds.
TEST_F(WebViewTest, EvaluationWithACompletionDeliversItsResultFromTheRunLoop) {
  ASSERT_TRUE(loadHTML("<title>t</title><script>var answer = 42, steps = [];</script>"));
  struct Case {
    const char* script;
    std::string result;
  } cases[] = {
      {"answer", "42"},
      {"'a\\u0000b'", std::string("a\0b", 3)},
      {"undefined", ""},
      {"throw new Error('no')", ""},
      {"steps.push('async'); steps.join()", "sync,async"},
  };
  std::vector<std::vector<std::optional<std::string>>> delivered(std::size(cases));
  view->evaluateJavaScript("steps.push('sync')");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    view->evaluateJavaScript(cases[i].script, [&delivered, i](std::optional<std::string> r) {
      delivered[i].push_back(std::move(r));
    });
  }
  // Not inside the calls, nor inside a wait that turns the engine's loop, where the page's
  // answers arrive.
  (void)view->stringByEvaluatingJavaScriptFromString("steps.push('after')");
  for (const auto& d : delivered) EXPECT_TRUE(d.empty());
  std::optional<std::string> steps;
  view->evaluateJavaScript("steps.join()", [&](std::optional<std::string> r) { steps = r; });
  ASSERT_TRUE(waitFor([&] {
    return steps && std::all_of(delivered.begin(), delivered.end(),
                                [](auto& d) { return !d.empty(); });
  }));
  EXPECT_EQ(steps, "sync,async,after");
  ASSERT_TRUE(testsupport::runPostedWork());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(delivered[i].size(), 1u) << cases[i].script;
    EXPECT_EQ(delivered[i][0], cases[i].result) << cases[i].script;
  }
}

// A page that never answers does not hold the app's loop, whichever way the app asks
// again and again: an evaluation with a completion delivers no result while the loop goes
// on, and one waited for gives up well within a quarter of a second. Either way the page
// is still ended as stuck in the end.
TEST_F(WebViewTest, PageThatNeverAnswersHoldsTheLoopNoLonger) {
  // Outside the rounds: what the first asked may be delivered during the second.
  std::vector<std::optional<std::string>> delivered;
  for (bool waited : {false, true}) {
    SCOPED_TRACE(waited ? "waited for" : "with a completion");
    delegate.failures.clear();
    ASSERT_NE(loadPageThatSpins(), 0);
    testsupport::LoopGapMeter gaps;
    int asked = 0;
    auto poll = Timer::scheduled(std::chrono::milliseconds(50), Timer::Repeats::Yes, [&] {
      ++asked;
      if (waited) {
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1"), "");
      } else {
        view->evaluateJavaScript("1", [&](std::optional<std::string> r) { delivered.push_back(r); });
      }
    });
    // Ended at the latest kStuckBound after it stopped answering, however busy the machine.
    ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); },
                        webview::kStuckBound + testsupport::kWaitTimeout));
    poll.reset();
    EXPECT_GT(asked, 1);
    EXPECT_EQ(delegate.failures[0].code, kWebViewErrorWebProcessTerminated);
    if (!waited) {
      ASSERT_FALSE(delivered.empty());
      EXPECT_EQ(delivered[0], std::nullopt);
    }
    // The limit, and what the loop does around one wait, on a loaded machine.
    EXPECT_LT(gaps.longest(), kJavaScriptTimeout + std::chrono::milliseconds(250));
  }
}

// The bound holds for a turn of the app's loop, not for each evaluation: a turn that asks
// slow pages again and again (here two views, whose script each take 300 ms) stops waiting
// once it has waited its share; its later scripts still run, in order. The next turn
// waits again.
TEST_F(WebViewTest, ATurnOfTheLoopWaitsOnPagesForItsShareOnly) {
  const std::string slow =
      "<script>var calls = 0; function slow() { var t = Date.now();"
      " while (Date.now() - t < 300) {} return ++calls; }</script>";
  ASSERT_TRUE(loadHTML(slow));
  WebView second(Rect{0, 0, 320, 50});
  RecordingDelegate secondDelegate;
  second.setDelegate(&secondDelegate);
  second.loadHTMLString(slow, "http://127.0.0.1/");
  ASSERT_TRUE(waitFor([&] { return secondDelegate.finished == 1; }));
  testsupport::LoopGapMeter gaps;
  std::vector<std::string> answers;
  bool ran = false;
  RunLoop::main().post([&] {
    for (int i = 0; i < 4; ++i) {
      answers.push_back(view->stringByEvaluatingJavaScriptFromString("slow()"));
      answers.push_back(second.stringByEvaluatingJavaScriptFromString("slow()"));
    }
    ran = true;
  });
  // The meter's first tick after the turn measures it.
  ASSERT_TRUE(waitFor([&] { return ran && gaps.ticks() > 0; }));
  EXPECT_EQ(answers, std::vector<std::string>(8, ""));
  // The share, and what the loop does around the waits, on a loaded machine.
  EXPECT_LT(gaps.longest(), kJavaScriptTimeout + std::chrono::milliseconds(250));
  // Every script ran, in order; a later turn waits for the page again.
  for (WebView* v : {view.get(), &second}) {
    std::string calls;
    ASSERT_TRUE(waitFor([&] {
      RunLoop::main().post([&] { calls = v->stringByEvaluatingJavaScriptFromString("calls"); });
      (void)RunLoop::main().runOnce(std::chrono::milliseconds(10));
      return calls == "4";
    })) << calls;
  }
  second.setDelegate(nullptr);
}

// The engine's threads keep the normal priority, in the app's process and in the web
// processes it starts, also where the app has the right to raise them (run as root): a
// real-time thread of the engine's that waits by yielding kept the app's main thread off
// the processors of a two-processor machine for most of a second.
TEST_F(WebViewTest, EngineThreadsKeepTheNormalPriority) {
  ASSERT_TRUE(loadHTML("<title>t</title>"));
  std::vector<int> processes{int(::getpid())};
  for (const auto& [pid, ticks] : webProcesses()) processes.push_back(pid);
  ASSERT_GT(processes.size(), 1u);
  for (int pid : processes) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      const int tid = std::atoi(task.path().filename().c_str());
      int policy = ::sched_getscheduler(tid);
      if (policy < 0) continue;  // ended meanwhile
      policy &= ~SCHED_RESET_ON_FORK;
      EXPECT_TRUE(policy != SCHED_FIFO && policy != SCHED_RR)
          << "thread " << tid << " of process " << pid << " runs at a real-time priority";
    }
  }
}

// A completion never outlives its view: whether the page answers at once, late (its
// process held still, as a busy machine would) or never, nothing is delivered once the
// view is gone.
TEST_F(WebViewTest, CompletionIsNotCalledAfterTheViewIsGone) {
  enum class Page { Answers, Held, Spins };
  for (Page page : {Page::Answers, Page::Held, Page::Spins}) {
    SCOPED_TRACE(int(page));
    if (!view) {
      view = std::make_unique<WebView>(Rect{0, 0, 320, 480});
      view->setDelegate(&delegate);
    }
    if (page == Page::Spins) {
      ASSERT_NE(loadPageThatSpins(), 0);
    } else {
      ASSERT_TRUE(loadHTML("<title>t</title>"));
    }
    if (page == Page::Held) {
      ASSERT_TRUE(holdWebProcesses(true));
    }
    int called = 0;
    bool answered = false;
    view->evaluateJavaScript("'late'", [&](std::optional<std::string>) { ++called; });
    // The engine's own answer to a later script tells when the first one's has come.
    view->evaluateJavaScript("1", [&](std::optional<std::string>) { answered = true; });
    view.reset();
    if (page == Page::Held) {
      ASSERT_TRUE(holdWebProcesses(false));
    }
    // Past the completion's limit.
    EXPECT_FALSE(waitFor([&] { return called > 0 || answered; },
                         kJavaScriptCompletionTimeout + std::chrono::milliseconds(500)));
    EXPECT_EQ(called, 0);
  }
}

// The bridge pattern answers each navigation with an evaluation, which turns the engine's
// loop: the page's next navigation must not be decided inside it (a thousand nested
// decisions overflow the stack), and none may be lost or reordered. The engine allows a
// thousand frames a page, so the page sends its commands in batches of 900 iframes, each
// removed once the batch is answered. The page works in small tasks (ten iframes made or
// removed each), so that it answers in between even on a loaded machine: the answer waits
// for the task in hand, and a hundred frames a task took up to half a second at a load of
// 16. The whole run takes minutes at a load of 20: its limit is for a hang only.
// A page that floods the app with commands takes turns with a calm page's: the calm page's
// command is decided after a few of the flood's, not after the thousands sent before it, and
// neither page is ended for the flood's work.
TEST_F(WebViewTest, AFloodingPageTakesTurnsWithACalmOne) {
  constexpr int kFlood = 3000;
  const std::string send =
      "<script>function send(url) {"
      " window.webkit.messageHandlers.tessivaneCommand.postMessage(url); }</script>";
  int flooded = 0;
  int floodedBeforeCalm = -1;
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url().rfind("gap:", 0) != 0) return true;
    ++flooded;
    // As a bridge does: the answer goes back into the page, and the engine's loop turns
    // while the app waits for it, bringing more of the flood in.
    (void)v.stringByEvaluatingJavaScriptFromString("1");
    return false;
  };
  ASSERT_TRUE(loadHTML("<title>flood</title>" + send));
  RecordingDelegate calmDelegate;
  calmDelegate.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType) {
    if (request.url().rfind("gap:", 0) != 0) return true;
    floodedBeforeCalm = flooded;
    return false;
  };
  WebView calm(Rect{0, 0, 320, 50});
  calm.setDelegate(&calmDelegate);
  calm.loadHTMLString("<title>calm</title>" + send, "http://127.0.0.1/");
  ASSERT_TRUE(waitFor([&] { return calmDelegate.finished > 0; }));

  view->evaluateJavaScript("for (var i = 0; i < " + std::to_string(kFlood) +
                           "; i++) send('gap:flood' + i);");
  // The flood is under way and waits in the app's queue.
  ASSERT_TRUE(waitFor([&] { return flooded >= 20; }));
  const int floodedWhenCalmSent = flooded;
  calm.evaluateJavaScript("send('gap:calm')");
  ASSERT_TRUE(waitFor([&] { return floodedBeforeCalm >= 0; }));
  EXPECT_LT(floodedBeforeCalm - floodedWhenCalmSent, kFlood / 10);
  ASSERT_TRUE(waitFor([&] { return flooded == kFlood; }));
  calm.setDelegate(nullptr);
  EXPECT_TRUE(calmDelegate.failures.empty());
  EXPECT_TRUE(delegate.failures.empty());
}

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
    // On a starved machine the page may take longer than an evaluation waits: the answer
    // is then lost, though the script still runs in its turn (the page's own record of
    // what it answered, checked at the end, holds every command in order).
    const std::string answered =
        v.stringByEvaluatingJavaScriptFromString("answer(" + std::to_string(n) + ")");
    if (!answered.empty()) {
      EXPECT_EQ(answered, std::to_string(decided.size()));
    }
    --depth;
    return false;
  };
  ASSERT_TRUE(loadHTML(R"(<title>flood</title><script>
var total = )" + std::to_string(kCommands) + R"(, batch = 900, step = 10, sent = 0,
    answered = [];
// The answered batch goes, then the next goes out, a step a task.
function send() {
  var frames = document.body.children;
  for (var stop = Math.max(frames.length - step, 0); frames.length > stop;)
    frames[frames.length - 1].remove();
  if (frames.length) setTimeout(send, 0); else sendSome(Math.min(sent + batch, total));
}
function sendSome(end) {
  for (var stop = Math.min(sent + step, end); sent < stop; sent++) {
    var f = document.createElement('iframe');
    f.src = 'gap:' + sent;
    document.body.appendChild(f);
  }
  if (sent < end) setTimeout(sendSome, 0, end);
}
function answer(n) {
  answered.push(n);
  if (answered.length == sent && sent < total) setTimeout(send, 0);
  return answered.length;
}
</script>)"));
  view->stringByEvaluatingJavaScriptFromString("send()");
  ASSERT_TRUE(waitFor([&] { return decided.size() == std::size_t(kCommands); },
                      std::chrono::seconds(240)))
      << decided.size();
  EXPECT_EQ(deepest, 1);
  for (int i = 0; i < kCommands; ++i) ASSERT_EQ(decided[std::size_t(i)], i);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                "answered.every(function(n, i) { return n === i; }) && answered.length"),
            std::to_string(kCommands));
}

// A page that floods the bridge does not hold the app's loop: while its commands are
// answered (each with an evaluation, whose wait lets the page send more), the app's
// timers still run between them, and every command is decided once, in order.
TEST_F(WebViewTest, AppTimersRunWhileAPageFloodsTheBridge) {
  constexpr int kCommands = 2000;
  std::vector<int> decided;
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url().rfind("gap:", 0) != 0) return true;
    decided.push_back(std::stoi(request.url().substr(4)));
    (void)v.stringByEvaluatingJavaScriptFromString("answer()");
    return false;
  };
  ASSERT_TRUE(loadHTML(R"(<title>flood</title><script>
var answered = 0;
function answer() { return ++answered; }
function flood(total) {
  for (var i = 0; i < total; i++) window.webkit.messageHandlers.tessivaneCommand.postMessage('gap:' + i);
}
</script>)"));
  // The decisions made when each tick of a timer came.
  std::vector<std::size_t> seenAtTicks;
  auto tick = Timer::scheduled(std::chrono::milliseconds(10), Timer::Repeats::Yes,
                               [&] { seenAtTicks.push_back(decided.size()); });
  view->evaluateJavaScript("flood(" + std::to_string(kCommands) + ")");
  ASSERT_TRUE(waitFor([&] { return decided.size() == std::size_t(kCommands); },
                      std::chrono::seconds(120)))
      << decided.size();
  tick.reset();
  EXPECT_TRUE(std::any_of(seenAtTicks.begin(), seenAtTicks.end(), [](std::size_t n) {
    return n > 1 && n < std::size_t(kCommands);
  })) << "no tick of the app's timer came while the page's commands were being decided";
  for (int i = 0; i < kCommands; ++i) ASSERT_EQ(decided[std::size_t(i)], i);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("answered"), std::to_string(kCommands));
}

// A page that misses the time limit once is slow, not stuck: the next evaluation, asked
// before the app's loop has turned again (the bridge answers queued navigations one after
// the other), still runs in the page, after the late one, and gets its own answer.
TEST_F(WebViewTest, PageSlowOnceAnswersTheNextEvaluations) {
  ASSERT_TRUE(loadHTML("<title>t</title><script>var runs = [];</script>"));
  ASSERT_TRUE(holdWebProcesses(true));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('late'); 'late'"), "");
  ASSERT_TRUE(holdWebProcesses(false));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('next'); runs.join()"),
            "late,next");
  view->evaluateJavaScript("runs.push('unwaited')");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.join()"), "late,next,unwaited");
  EXPECT_TRUE(delegate.failures.empty());
}

// A page whose process gets no processor for a while (held here, as a busy machine would
// starve it) is slow, not stuck: however long past the engine's and the evaluation's
// limits it stays silent, it is not ended while its process does no work, and it answers
// once it runs again. A page that loops keeps its process busy and is still ended (the
// tests below).
TEST_F(WebViewTest, PageStarvedOfTheProcessorIsNotEndedAsStuck) {
  ASSERT_TRUE(loadHTML("<title>starved</title><script>var runs = [];</script>"));
  ASSERT_TRUE(holdWebProcesses(true));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('held'); 'held'"), "");
  // Twice the three seconds after a miss that used to end such a page.
  EXPECT_FALSE(waitFor([&] { return !delegate.failures.empty(); }, std::chrono::seconds(6)));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("'still'"), "");
  ASSERT_TRUE(holdWebProcesses(false));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('after'); runs.join()"),
            "held,after");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "starved");
  EXPECT_TRUE(delegate.failures.empty());
}

// A page that does not answer is judged by the work of the web processes that ran when it
// stopped answering, past what a process spends starting and reading its first page: on
// a busy machine that start-up alone (the page's own process's, a spare one's) used to
// end slow pages as stuck. A process started while the page waits is not the page's at
// all: here one that works more than any start-up and the stuck limit together.
void WebViewTest::expectPageOutlastsOtherWork(bool startedLater) {
  ASSERT_TRUE(loadHTML("<title>waits</title><script>var runs = [];</script>"));
  ASSERT_TRUE(holdWebProcesses(true));
  std::optional<WebProcessLookalike> other;
  if (!startedLater) other.emplace();
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('held'); 'held'"), "");
  if (startedLater) other.emplace();
  ASSERT_TRUE(other->started());
  // As much of that work as the machine gives it before the page's bound in all comes
  // near: a page is ended for its time alone once kStuckBound has passed, and a loaded
  // machine may take that long to give the process its work.
  (void)other->workUntil(std::chrono::milliseconds(startedLater ? 5500 : 2500),
                         webview::kStuckBound - std::chrono::seconds(10));
  // A few of the watch's looks at the page after that work.
  EXPECT_FALSE(waitFor([&] { return !delegate.failures.empty(); }, std::chrono::seconds(1)));
  other.reset();
  ASSERT_TRUE(holdWebProcesses(false));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("runs.push('after'); runs.join()"),
            "held,after");
  EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(WebViewTest, PageIsNotEndedForTheStartUpWorkOfAProcess) {
  expectPageOutlastsOtherWork(false);
}

TEST_F(WebViewTest, PageIsNotEndedForTheWorkOfAProcessStartedWhileItWaits) {
  expectPageOutlastsOtherWork(true);
}

// A page that loops for ever is ended though the app asks it nothing, and it is its own
// process's work that ends it: a page in another view that waits (here on a synchronous
// request, its process idle) without answering is not ended for it, and answers again
// once its wait is over.
TEST_F(WebViewTest, SpinningPageIsEndedUnaskedAndNoOtherViewsPageForIt) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto held = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply slow;
  slow.body = "late";
  slow.holdBeforeHead = held;
  server.route("GET", "/slow", slow);
  ASSERT_TRUE(loadHTML("<title>waits</title>", server.url("/")));
  // The waiting page leaves this evaluation unanswered: it is watched from now on.
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                "var x = new XMLHttpRequest(); x.open('GET', '/slow', false); x.send(); "
                "x.responseText"),
            "");
  ASSERT_TRUE(waitFor([&] { return held->hasWaiter(); }));

  RecordingDelegate spinnerDelegate;
  WebView spinner(Rect{0, 0, 320, 50});
  spinner.setDelegate(&spinnerDelegate);
  spinner.loadHTMLString(
      "<title>spins</title><script>onload = function() {"
      " setTimeout(function() { for (;;) {} }, 0); };</script>",
      "http://127.0.0.1/");
  ASSERT_TRUE(waitFor([&] { return spinnerDelegate.finished > 0; }));
  // Noticed busy, probed, then judged as any page that does not answer.
  ASSERT_TRUE(waitFor([&] { return !spinnerDelegate.failures.empty(); },
                      webview::kBusyCheck * (webview::kBusyChecks + 2) + webview::kStuckBound +
                          testsupport::kWaitTimeout));
  EXPECT_EQ(spinnerDelegate.failures[0].code, kWebViewErrorWebProcessTerminated);
  spinner.setDelegate(nullptr);

  held->open();
  EXPECT_TRUE(waitFor([&] { return view->stringByEvaluatingJavaScriptFromString("1") == "1"; }));
  EXPECT_TRUE(delegate.failures.empty());
}

// A page that stays stuck is given a bounded time in all, however many evaluations are
// asked in a row without the app's loop turning: once it has left one unanswered for the
// unresponsive limit, its process is ended, and the next evaluations return at once.
TEST_F(WebViewTest, PageStuckThroughEvaluationsInARowIsEndedWithinThem) {
  const int pid = loadPageThatSpins();
  ASSERT_NE(pid, 0);
  // Each call would wait the whole time limit if the page were waited for every time: forty
  // seconds of them in all, the time a loaded machine may take to give the page's process
  // the work that marks it stuck.
  const int asks = int(std::chrono::seconds(40) / kJavaScriptTimeout);
  for (int i = 0; i < asks && delegate.failures.empty(); ++i)
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1"), "");
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].code, kWebViewErrorWebProcessTerminated);
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1"), "");
  EXPECT_TRUE(waitFor([&] { return !processExists(pid); }));
  ASSERT_TRUE(loadHTML("<title>again</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "again");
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

// alert(), confirm() and prompt() show as the toolkit's alerts titled with the page's
// host; the page waits for the answer, the app does not: an evaluation meanwhile returns
// at once, empty.
TEST_F(WebViewTest, ScriptDialogsAreAlertsThatNeverBlockTheApp) {
  AlertView::clearShownAlerts();
  ASSERT_TRUE(loadHTML("<title>dialogs</title><script>var answers = [];</script>",
                       "http://127.0.0.1/page"));
  struct Case {
    const char* script;
    std::vector<std::string> buttons;
    const char* field;  // nullptr: no text field
    int tap;
    const char* typed;
    const char* answer;
  } cases[] = {
      {"alert('Saved')", {"OK"}, nullptr, 0, nullptr, "undefined"},
      {"confirm('Sure?')", {"Cancel", "OK"}, nullptr, 1, nullptr, "true"},
      {"confirm('Sure?')", {"Cancel", "OK"}, nullptr, 0, nullptr, "false"},
      {"prompt('Name?', 'anon')", {"Cancel", "OK"}, "anon", 1, "Zo\xc3\xab", "Zo\xc3\xab"},
      {"prompt('Name?', 'anon')", {"Cancel", "OK"}, "anon", 0, nullptr, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The page asks from a task of its own; the evaluation that shows the dialog returns
    // at once too (as the host's own alert does).
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                  std::string("answers.push(String(") + c.script + ")); 'done'"),
              "");
    ASSERT_EQ(AlertView::shownAlerts().size(), 1u);
    auto alert = AlertView::shownAlerts()[0];
    EXPECT_EQ(alert->title(), "127.0.0.1");
    EXPECT_EQ(alert->buttonTitles(), c.buttons);
    TextField* field = alert->textFieldAtIndex(0);
    ASSERT_EQ(field != nullptr, c.field != nullptr);
    if (field) {
      EXPECT_EQ(field->text(), c.field);
    }
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("answers.length"), "");
    if (c.typed) field->setText(c.typed);
    ASSERT_TRUE(alert->tapButtonAtIndex(c.tap));
    ASSERT_TRUE(waitFor([&] {
      return view->stringByEvaluatingJavaScriptFromString("answers[answers.length - 1]") ==
             c.answer;
    })) << view->stringByEvaluatingJavaScriptFromString("answers.join(' ')");
  }
  EXPECT_TRUE(AlertView::shownAlerts().empty());

  // A page that is left while it asks: the dialog goes, answered as cancelled.
  view->stringByEvaluatingJavaScriptFromString("alert('going')");
  ASSERT_EQ(AlertView::shownAlerts().size(), 1u);
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  // And a view that goes while its page asks takes the dialog with it.
  view->stringByEvaluatingJavaScriptFromString("confirm('still there?')");
  ASSERT_EQ(AlertView::shownAlerts().size(), 1u);
  view->setDelegate(nullptr);
  view.reset();
  EXPECT_TRUE(AlertView::shownAlerts().empty());
}

// A load stopped, or replaced by another before it is done, fails once as cancelled (not
// as interrupted by a policy change); nothing more arrives for it.
TEST_F(WebViewTest, StoppedOrReplacedLoadFailsOnceAsCancelled) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "stopped");
    delegate.failures.clear();
    delegate.finished = 0;
    auto gate = enqueueHeld(server, "<title>late</title>", Hold::BeforeHead);
    const int started = delegate.started;
    view->loadRequest(URLRequest(server.url("/held")));
    ASSERT_TRUE(waitFor([&] { return delegate.started > started && gate->hasWaiter(); }));
    EXPECT_TRUE(view->isLoading());
    if (replace) {
      view->loadHTMLString("<title>instead</title>", "http://127.0.0.1/");
      ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    } else {
      view->stopLoading();
      ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
      ASSERT_TRUE(loadHTML("<title>next</title>"));
    }
    gate->open();
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].domain, kURLErrorDomain);
    EXPECT_EQ(delegate.failures[0].code, kURLErrorCancelled);
    EXPECT_EQ(delegate.finished, 1);
  }
}

// A load that the app stops before the engine has begun it (in the turn it asked for it,
// or while the delegate decides it) is over at once: the view is not loading, the delegate
// hears that it failed once, as cancelled, and nothing of it loads later.
TEST_F(WebViewTest, LoadStoppedBeforeTheEngineBeganItFailsOnceAsCancelled) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/next", htmlReply("<title>stopped</title>"));
  const std::string url = server.url("/next");
  for (bool inQuestion : {false, true}) {
    SCOPED_TRACE(inQuestion ? "while the delegate decides" : "in the turn it was asked for");
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    view->loadHTMLString("<title>first</title>", "http://127.0.0.1/first");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 1; }));
    bool stopped = false;
    recorder.decide = [&](WebView& asking, const URLRequest& request, WebViewNavigationType) {
      if (request.url() == url) {
        asking.stopLoading();
        stopped = !asking.isLoading();
      }
      return true;
    };
    view->loadRequest(URLRequest(url));
    if (!inQuestion) {
      view->stopLoading();
      stopped = !view->isLoading();
    }
    EXPECT_TRUE(stopped || inQuestion);
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 2; }));
    EXPECT_TRUE(stopped);
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].domain, kURLErrorDomain);
    EXPECT_EQ(recorder.failures[0].code, kURLErrorCancelled);
    EXPECT_EQ(recorder.failures[0].userInfo.at(std::string(kURLErrorFailingURLStringKey)), url);
    EXPECT_FALSE(view->isLoading());

    // Whatever the engine still had of the stopped load comes before the next load's end.
    recorder.decide = nullptr;
    view->loadHTMLString("<title>next</title>", "http://127.0.0.1/next");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 3; }));
    EXPECT_EQ(recorder.typesFor(url).size(), inQuestion ? 1u : 0u);
    EXPECT_EQ(recorder.started, 2) << "the stopped load never started";
    EXPECT_EQ(recorder.finished, 2);
    EXPECT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(view->documentURL(), "http://127.0.0.1/next");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
    EXPECT_FALSE(view->isLoading());
    view->setDelegate(&delegate);
  }
}

// A load cut short keeps the engine's own code: one whose redirect the delegate refuses,
// or whose response the engine will not show (204), fails as a frame load interrupted by
// a policy change (one that a new load replaces fails as cancelled: see above). Callers
// that take an interrupted load for no failure (ad overlays) rely on these codes.
TEST_F(WebViewTest, InterruptedLoadsKeepTheEnginesCodes) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", server.url("/elsewhere")}};
  server.route("GET", "/click", redirect);
  testsupport::HttpTestReply empty;
  empty.status = 204;
  empty.reason = "No Content";
  server.route("GET", "/nothing", empty);
  delegate.decide = [](WebView&, const URLRequest& request, WebViewNavigationType) {
    return request.url().find("/elsewhere") == std::string::npos;
  };
  for (const char* path : {"/click", "/nothing"}) {
    const std::size_t before = delegate.failures.size();
    const int ended = delegate.ended();
    view->loadRequest(URLRequest(server.url(path)));
    ASSERT_TRUE(waitForEnd(ended)) << path;
    ASSERT_EQ(delegate.failures.size(), before + 1) << path;
    EXPECT_EQ(delegate.failures.back().domain, kWebViewErrorDomain) << path;
    EXPECT_EQ(delegate.failures.back().code, kWebViewErrorFrameLoadInterruptedByPolicyChange)
        << path;
  }
  EXPECT_EQ(delegate.finished, 0);
}

// Whatever the engine would save instead of showing (a type it cannot show, an
// attachment, a link with a download attribute) is refused: the load fails as content
// that cannot be shown, and no file appears anywhere a download would go.
TEST_F(WebViewTest, DownloadsAreRefusedAndNothingIsWritten) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  const std::string name = "tessivane-download-" + std::to_string(::getpid());
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"/" + name + ".bin", {{"Content-Type", "application/octet-stream"}}},
      {"/page",
       {{"Content-Type", "text/html"},
        {"Content-Disposition", "attachment; filename=\"" + name + ".html\""}}},
  };
  for (const auto& c : cases) {
    testsupport::HttpTestReply reply;
    reply.headers = c.headers;
    reply.body = "<title>saved?</title>";
    server.enqueue(reply);
    const std::size_t before = delegate.failures.size();
    view->loadRequest(URLRequest(server.url(c.path)));
    ASSERT_TRUE(waitFor([&] { return delegate.failures.size() > before; })) << c.path;
    EXPECT_EQ(delegate.failures.back().domain, kWebViewErrorDomain) << c.path;
    EXPECT_EQ(delegate.failures.back().code, kWebViewErrorCannotShowMIMEType) << c.path;
  }
  EXPECT_EQ(delegate.finished, 0);

  // A link that asks for a download: the page stays and nothing is saved.
  testsupport::HttpTestReply file;
  file.headers = {{"Content-Type", "text/plain"}};
  file.body = "data";
  server.enqueue(htmlReply("<title>links</title><a id='get' href='/file' download='" + name +
                           ".txt'>get</a>"));
  server.enqueue(file);
  ScopedLogCapture log;
  int before = delegate.ended();
  view->loadRequest(URLRequest(server.url("/links")));
  ASSERT_TRUE(waitForEnd(before));
  view->stringByEvaluatingJavaScriptFromString("document.getElementById('get').click()");
  ASSERT_TRUE(waitFor([&] { return log.contains("refused a download"); }));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "links");

  std::vector<std::filesystem::path> folders = {std::filesystem::current_path(), "/tmp"};
  if (const char* home = std::getenv("HOME")) {
    folders.emplace_back(home);
    folders.emplace_back(std::filesystem::path(home) / "Downloads");
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos) << entry.path();
    }
  }
}

TEST_F(WebViewTest, RefusedConnectionFailsOnce) {
  testsupport::RefusingPort port;
  const std::string url = port.url();

  view->loadRequest(URLRequest(url));
  ASSERT_TRUE(waitForEnd(0));
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorCannotConnectToHost);
  EXPECT_EQ(delegate.failures[0].userInfo.at(std::string(kURLErrorFailingURLStringKey)), url);
  EXPECT_EQ(delegate.finished, 1);
}

// The engine refuses ports that other protocols use (1 is one); such a load fails, as
// the same refusal during a redirect does, and is never reported as finished.
TEST_F(WebViewTest, LoadOfARestrictedPortFails) {
  const std::string url = "http://127.0.0.1:1/";

  view->loadRequest(URLRequest(url));
  ASSERT_TRUE(waitForEnd(0));
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].domain, kWebViewErrorDomain);
  EXPECT_EQ(delegate.failures[0].code, kWebViewErrorCannotUseRestrictedPort);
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

// The page's window.open waits for the app's answer: a delegate that evaluates in the page
// while it decides (as an ad's bridge reads what the page has queued before the page is
// left) gets the page's answer rather than waiting out its time.
TEST_F(WebViewTest, DelegateDecidingAWindowOpenGetsThePagesAnswers) {
  std::vector<std::string> answers;
  delegate.decide = [&](WebView& v, const URLRequest& request, WebViewNavigationType) {
    if (request.url().rfind("gap:", 0) != 0) return true;
    answers.push_back(v.stringByEvaluatingJavaScriptFromString("queued"));
    return false;
  };
  ASSERT_TRUE(loadHTML("<title>opener</title><script>var queued = 'q1';</script>"));
  // Opened by the page's own timer, as an ad's script does.
  view->evaluateJavaScript("setTimeout(function() { window.open('gap:popup'); }, 0)");
  ASSERT_TRUE(waitFor([&] { return delegate.saw("gap:popup"); }));
  EXPECT_EQ(answers, std::vector<std::string>{"q1"});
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
  auto gate = enqueueHeld(server, "<title>slow</title>", Hold::BeforeBody);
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
  auto gate = enqueueHeld(server, "<title>x</title>", Hold::BeforeHead);
  view->loadRequest(URLRequest(server.url("/held")));
  ASSERT_TRUE(waitFor([&] { return delegate.started == 2; }));
  EXPECT_NE(dumpViewTree(*view).find(" loading\n"), std::string::npos) << dumpViewTree(*view);
  gate->open();
  ASSERT_TRUE(waitForEnd(1));
}

// The title is the document's by the time its load is reported finished (a delegate or a
// dump that reads it then finds it), it follows the page's later changes, and a page
// without one has none, whatever the page before it had.
TEST_F(WebViewTest, TitleIsTheDocumentsWhenItsLoadFinishes) {
  std::vector<std::string> atFinish;
  delegate.onFinish = [&](WebView& v) { atFinish.push_back(v.title()); };
  ASSERT_TRUE(loadHTML("<title>Ready at the end</title><p>story</p>"));
  EXPECT_EQ(view->title(), "Ready at the end");
  view->evaluateJavaScript("document.title = 'Changed later'");
  EXPECT_TRUE(waitForTitle("Changed later")) << view->title();

  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(htmlReply("<html><head><title>Served</title></head><body>x</body></html>"));
  const int before = delegate.ended();
  view->loadRequest(URLRequest(server.url("/served")));
  ASSERT_TRUE(waitForEnd(before));
  ASSERT_TRUE(loadHTML("<p>no title</p>"));
  EXPECT_EQ(atFinish, (std::vector<std::string>{"Ready at the end", "Served", ""}));
  EXPECT_EQ(view->title(), "");
}

// A new view whose first page is asked for with a script right behind it (the engine
// starts the view's page then): the load that finishes is that page's, title and all.
TEST(WebViewFreshViewTest, FirstPageAskedForWithAScriptFinishesWithItsTitle) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display";
  RecordingDelegate delegate;
  auto view = std::make_unique<WebView>(Rect{0, 0, 320, 50});
  view->setDelegate(&delegate);
  std::vector<std::string> atFinish;
  delegate.onFinish = [&](WebView& v) { atFinish.push_back(v.documentURL() + " " + v.title()); };
  view->loadHTMLString("<title>Banner</title><p id='ad'>Quay ferries</p>", "");
  (void)view->stringByEvaluatingJavaScriptFromString("typeof transitionDuration");
  ASSERT_TRUE(waitFor([&] { return delegate.ended() > 0; }));
  EXPECT_TRUE(delegate.failures.empty());
  EXPECT_EQ(atFinish, std::vector<std::string>{"about:blank Banner"});
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('ad').textContent"),
            "Quay ferries");
  view->setDelegate(nullptr);
}

// An app that will show pages starts the engine ahead, at a moment of its choosing: it
// starts over turns of the loop, and the first view then shows its page on a web process
// that runs already.
TEST(WebViewEngineAheadTest, StartsTheEngineAndReadiesAProcessForTheFirstView) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the web view needs an X display";
  EXPECT_FALSE(WebView::hasProcessReady());
  WebView::startEngineAhead();
  WebView::startEngineAhead();  // asked twice: one start
  ASSERT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));
  const auto processes = webProcesses().size();
  RecordingDelegate delegate;
  WebView view(Rect{0, 0, 320, 50});
  view.setDelegate(&delegate);
  view.loadHTMLString("<title>first</title>", "");
  ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
  EXPECT_EQ(view.title(), "first");
  // The first view took the ready process; another is readied for the next.
  ASSERT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));
  EXPECT_EQ(webProcesses().size(), processes + 1);
  view.setDelegate(nullptr);
}

TEST_F(WebViewTest, UserAgentIsWhatTheEngineSends) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/page", htmlReply("<title>page</title>"));
  const std::string agent = view->userAgent();
  EXPECT_NE(agent.find("Mozilla/"), std::string::npos) << agent;
  view->loadRequest(URLRequest(server.url("/page")));
  ASSERT_TRUE(waitForEnd(0));
  ASSERT_GE(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), agent);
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

// A load that is not over within its request's timeout interval fails once, as timed out,
// and is no longer loading; a later load works.
TEST_F(WebViewTest, LoadThatOutlastsItsTimeoutFailsAsTimedOut) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = enqueueHeld(server, "<title>late</title>", Hold::BeforeBody);
  VirtualClock clock;
  view->loadRequest(URLRequest(server.url("/held"), URLRequest::CachePolicy::UseProtocolCachePolicy,
                               5));
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  clock.advance(std::chrono::seconds(4));
  ASSERT_TRUE(testsupport::runPostedWork());  // fires the load's time limit, were it due
  ASSERT_TRUE(delegate.failures.empty());
  EXPECT_TRUE(view->isLoading());
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
  EXPECT_EQ(delegate.failures[0].domain, kURLErrorDomain);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorTimedOut);
  EXPECT_EQ(delegate.failures[0].userInfo.at(std::string(kURLErrorFailingURLStringKey)),
            server.url("/held"));
  EXPECT_FALSE(view->isLoading());
  gate->open();
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  EXPECT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.finished, 1);
}

// A timed load that replaces a load still under way keeps its own time limit: the end
// of the load it replaces (reported as cancelled just before the new one begins) does
// not take it away, nor does that load's start when the engine reports it only after
// the new load was asked for (as it may on a busy machine).
TEST_F(WebViewTest, LoadThatReplacesAnotherKeepsItsTimeout) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  VirtualClock clock;
  auto first = enqueueHeld(server, "<title>first</title>", Hold::BeforeHead);
  view->loadRequest(URLRequest(server.url("/first")));
  ASSERT_TRUE(waitFor([&] { return first->hasWaiter(); }));
  auto second = enqueueHeld(server, "<title>second</title>", Hold::BeforeBody);
  view->loadRequest(URLRequest(server.url("/second"),
                               URLRequest::CachePolicy::UseProtocolCachePolicy, 5));
  ASSERT_TRUE(waitFor([&] { return second->hasWaiter() && delegate.started == 2; }));
  ASSERT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.failures[0].code, kURLErrorCancelled);
  EXPECT_TRUE(view->isLoading());
  clock.advance(std::chrono::seconds(6));
  ASSERT_TRUE(waitFor([&] { return delegate.failures.size() == 2; }));
  EXPECT_EQ(delegate.failures[1].code, kURLErrorTimedOut);
  EXPECT_EQ(delegate.failures[1].userInfo.at(std::string(kURLErrorFailingURLStringKey)),
            server.url("/second"));
  EXPECT_FALSE(view->isLoading());
  first->open();
  second->open();
}

// A server that sends a page to a file of this machine gets nothing of it: the load
// fails once, nothing of the file reaches a page, and the view loads the next page.
// (The engine ends the page's process there, before anyone is asked about the redirect.)
TEST_F(WebViewTest, RedirectToAFileFailsTheLoadAndTheViewGoesOn) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(loadHTML("<title>before</title>"));
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "file:///etc/passwd"}};
  server.enqueue(redirect);
  view->loadRequest(URLRequest(server.url("/away")));
  ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
  EXPECT_FALSE(view->isLoading());
  ASSERT_TRUE(loadHTML("<title>next</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
  EXPECT_EQ(delegate.failures.size(), 1u);
  EXPECT_EQ(delegate.finished, 2);
  for (const auto& n : delegate.navigations) EXPECT_FALSE(n.url.starts_with("file:")) << n.url;
}

// A load whose time limit passes before the engine has begun it (its web process is still
// starting, or has yet to act on the delegate's answer) is over once its time-out is
// reported: the view is not loading, and the engine does not go on with it later: the
// delegate hears nothing more of it, and its page never shows.
TEST_F(WebViewTest, LoadTimedOutBeforeTheEngineBeganItGoesNoFurther) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/late", htmlReply("<title>late</title>"));
  const std::string url = server.url("/late");
  VirtualClock clock;
  const auto limitPasses = [&] { clock.advance(std::chrono::seconds(2)); };
  struct Case {
    const char* name;
    bool engineAsks;  // the engine asks for the load before its time limit passes
  };
  // First the view's first load: its web process starts with it, and the engine cannot
  // ask for the load before the run loop has turned for that start, while the time limit
  // has passed by the loop's first turn. Then a load that the delegate allows, with the
  // view's web process held still until the time-out has been reported.
  for (const Case& c : {Case{"the engine has not asked for it", false},
                        Case{"allowed, not yet begun", true}}) {
    SCOPED_TRACE(c.name);
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    bool held = false;
    recorder.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType) {
      if (c.engineAsks && request.url() == url) {
        held = holdWebProcesses(true);
        limitPasses();
      }
      return true;
    };
    view->loadRequest(URLRequest(url, URLRequest::CachePolicy::UseProtocolCachePolicy, 1));
    if (!c.engineAsks) limitPasses();
    const bool timedOut = waitFor([&] { return !recorder.failures.empty(); });
    if (held) {
      ASSERT_TRUE(holdWebProcesses(false));
    }
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(recorder.failures[0].code, kURLErrorTimedOut);
    EXPECT_EQ(held, c.engineAsks);
    EXPECT_FALSE(view->isLoading());

    // Whatever the engine still had of the late load comes before the next load's end.
    recorder.decide = nullptr;
    int before = recorder.ended();
    view->loadHTMLString("<title>next</title>", "http://127.0.0.1/next");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() > before; }));
    EXPECT_EQ(recorder.typesFor(url).size(), c.engineAsks ? 1u : 0u);
    EXPECT_EQ(recorder.started, 1) << "only the next load started";
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(view->documentURL(), "http://127.0.0.1/next");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
    EXPECT_FALSE(view->isLoading());
    view->setDelegate(&delegate);
  }
}

// A view that bounds its loads by their progress: a page that stops making progress (a
// body that stops arriving, a script that never yields, an alert() nobody answers) fails
// once as timed out soon after the limit, whether it came from loadRequest or from
// loadHTMLString, and is over: its dialog is gone and nothing more of it is reported.
TEST_F(WebViewTest, LoadThatStopsProgressingFailsOnceAsTimedOut) {
  AlertView::clearShownAlerts();
  const auto limit = std::chrono::seconds(10);
  view->setProgressTimeout(limit);
  struct Case {
    const char* name;
    const char* body;         // held after "<title>part</title>" when `silent`
    bool silent;              // the server stops sending within the body
    bool fromString;          // loaded with loadHTMLString, its script from the server
    bool alert;               // the page waits on an alert
  } cases[] = {
      {"a body that stops arriving", "<p>the rest</p>", true, false, false},
      {"a script that never yields", "<script>for (;;) {}</script><p>never</p>", false, false,
       false},
      {"an alert nobody answers", "<script>alert('wait for me')</script><p>late</p>", false,
       false, true},
      {"a page's script that never arrives", "", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.start());
    auto gate = std::make_shared<testsupport::Gate>();
    auto reply = htmlReply(std::string("<title>part</title>") + c.body);
    if (c.silent) {
      reply.holdInsideBody = gate;
      reply.holdInsideBodyAt = std::string("<title>part</title>").size();
    }
    server.route("GET", "/page", reply);
    auto script = htmlReply("var late = 1;");
    script.headers = {{"Content-Type", "text/javascript"}};
    script.holdBeforeBody = gate;
    server.route("GET", "/late.js", script);
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    auto clock = std::make_unique<VirtualClock>();
    if (c.fromString) {
      view->loadHTMLString("<title>part</title><script src='/late.js'></script><p>after</p>",
                           server.url("/"));
    } else {
      view->loadRequest(URLRequest(server.url("/page")));
    }
    // The page is as far as it gets.
    int spinning = 0;
    if (c.silent) {
      ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
    } else if (c.alert) {
      ASSERT_TRUE(waitFor([] { return !AlertView::shownAlerts().empty(); }));
    } else {
      spinning = spinningWebProcess();
      ASSERT_NE(spinning, 0);
    }
    ASSERT_TRUE(recorder.failures.empty());
    const Duration passed =
        testsupport::advanceUntil(*clock, [&] { return recorder.ended() > 0; }, 3 * limit);
    ASSERT_EQ(recorder.failures.size(), 1u) << "after " << passed.count();
    EXPECT_EQ(recorder.failures[0].domain, kURLErrorDomain);
    EXPECT_EQ(recorder.failures[0].code, kURLErrorTimedOut);
    // Ended for want of progress, long before its bound (progress the engine tells of
    // late, in real time, may move the end a few virtual seconds on).
    EXPECT_LT(passed, 2 * limit);
    EXPECT_GE(passed, limit);
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(AlertView::shownAlerts().empty());
    gate->open();
    clock.reset();
    // A page that loops has its process ended as stuck, without a second report.
    if (spinning) {
      EXPECT_TRUE(waitFor([&] { return !processExists(spinning); }));
    }
    // Nothing more of it: the next page loads in its place and is its only other end.
    int before = recorder.ended();
    view->loadHTMLString("<title>next</title>", "http://127.0.0.1/next");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() > before; }));
    EXPECT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
    view->setDelegate(&delegate);
  }
}

// A page that keeps making progress is not ended however long it takes in all, up to its
// bound: a page trickling in over twice the limit finishes, one that trickles for ever
// fails as timed out at its bound.
TEST_F(WebViewTest, LoadThatKeepsProgressingRunsUpToItsBound) {
  const auto limit = std::chrono::seconds(10);
  view->setProgressTimeout(limit);
  const auto bound = kLoadProgressBoundFactor * limit;
  using Framing = testsupport::HttpTestReply::Framing;
  struct Case {
    const char* name;
    std::size_t trickled;        // bytes of the body that trickle, after its first 1 KiB
    Framing framing;
    Duration perByte;            // virtual time that passes for each byte sent
    bool finishes;
  } cases[] = {
      {"slow and whole", 60, Framing::ContentLength, std::chrono::milliseconds(500), true},
      {"trickling for ever", 100000, Framing::Chunked, std::chrono::seconds(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.start());
    std::string body = "<title>slow</title><p>";
    body.resize(1024 + c.trickled, 'x');
    // Paced in real time as well: the engine tells of the bytes at most a few times a
    // second.
    auto reply = testsupport::HttpTestReply::trickle(body, c.framing, std::chrono::milliseconds(250));
    reply.trickleAfter = 1024;
    reply.headers = {{"Content-Type", "text/html"}};
    server.route("GET", "/slow", reply);
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    VirtualClock clock;
    view->loadRequest(URLRequest(server.url("/slow")));
    ASSERT_TRUE(waitFor([&] { return recorder.started > 0; }));
    // Time passes with the bytes the server sends, so the page progresses throughout.
    Duration passed{};
    std::size_t sent = server.trickledBytes();
    while (recorder.ended() == 0 && passed < bound + 2 * limit) {
      ASSERT_TRUE(waitFor([&] {
        return server.trickledBytes() > sent || recorder.ended() > 0;
      }));
      sent = server.trickledBytes();
      clock.advance(c.perByte);
      ASSERT_TRUE(testsupport::runPostedWork());
      passed += c.perByte;
    }
    ASSERT_EQ(recorder.ended(), 1);
    if (c.finishes) {
      EXPECT_EQ(recorder.finished, 1);
      EXPECT_GT(passed, 2 * limit) << "the page took longer than the limit in all";
    } else {
      ASSERT_EQ(recorder.failures.size(), 1u);
      EXPECT_EQ(recorder.failures[0].code, kURLErrorTimedOut);
      EXPECT_GE(passed, bound) << "ended before its bound";
      EXPECT_LT(passed, bound + limit);
    }
    server.stop();
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(recorder.ended(), 1);
    view->setDelegate(&delegate);
  }
}

// A load the engine begins late (its web process starting slowly on a busy machine; held
// still here) has no page yet to make progress: it is not ended for want of progress
// before it begins, only by its bound. Begun after twice its limit it loads; not begun by
// its bound it fails once as timed out, and the view goes on with the next load.
TEST_F(WebViewTest, LoadTheEngineBeginsLateIsHeldOnlyToItsBound) {
  const auto limit = std::chrono::seconds(5);
  view->setProgressTimeout(limit);
  const auto bound = kLoadProgressBoundFactor * limit;
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/late", htmlReply("<title>late</title>"));
  const std::string url = server.url("/late");
  struct Case {
    const char* name;
    Duration held;  // virtual time that passes while the engine is held before the start
    bool loads;
  } cases[] = {
      {"begun after twice its limit", 2 * limit, true},
      {"not begun by its bound", bound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    VirtualClock clock;
    bool held = false;
    recorder.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType) {
      if (request.url() == url && !held) held = holdWebProcesses(true);
      return true;
    };
    // The request's own time limit lies past the bound.
    view->loadRequest(URLRequest(url, URLRequest::CachePolicy::UseProtocolCachePolicy,
                                 std::chrono::duration<double>(2 * bound).count()));
    ASSERT_TRUE(waitFor([&] { return held; }));
    testsupport::advanceInSteps(clock, c.held - std::chrono::seconds(1), std::chrono::seconds(1));
    EXPECT_TRUE(recorder.failures.empty()) << "ended before its bound";
    testsupport::advanceAndRunDue(clock, std::chrono::seconds(1));
    ASSERT_TRUE(holdWebProcesses(false));
    if (c.loads) {
      ASSERT_TRUE(waitFor([&] { return recorder.ended() > 0; }));
      EXPECT_TRUE(recorder.failures.empty());
      EXPECT_EQ(recorder.finished, 1);
      EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "late");
    } else {
      ASSERT_EQ(recorder.failures.size(), 1u);
      EXPECT_EQ(recorder.failures[0].code, kURLErrorTimedOut);
      EXPECT_FALSE(view->isLoading());
      recorder.decide = nullptr;
      view->loadHTMLString("<title>next</title>", "http://127.0.0.1/next");
      ASSERT_TRUE(waitFor([&] { return recorder.finished > 0; }));
      EXPECT_EQ(recorder.failures.size(), 1u);
      EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
    }
    view->setDelegate(&delegate);
  }
}

// A page that stops answering is ended as stuck and the delegate told; so is the next
// page of the view that never yields, and the one after. (When the engine still took the
// ended process for unresponsive as the next load came, that load ended "the process"
// quietly once more, and the next page's end went untold.)
TEST_F(WebViewTest, EachPageEndedAsStuckIsToldOnceWhateverCameBefore) {
  bool open = false;  // a question to the page is open (its answer may come in a later round)
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    delegate.failures.clear();
    ASSERT_NE(loadPageThatSpins(), 0);
    // The app asks the page now and then, as the ad clients' polls do.
    auto poll = Timer::scheduled(std::chrono::milliseconds(100), Timer::Repeats::Yes, [&] {
      if (std::exchange(open, true)) return;
      view->evaluateJavaScript("1", [&](std::optional<std::string>) { open = false; });
    });
    ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); },
                        webview::kStuckBound + testsupport::kWaitTimeout));
    poll.reset();
    EXPECT_EQ(delegate.failures[0].code, kWebViewErrorWebProcessTerminated);
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(delegate.failures.size(), 1u);
  }
}

// A page whose script never yields: its load times out, evaluations do not wait on it
// for long, its web process is ended, and the next load runs in a fresh one.
TEST_F(WebViewTest, HungPageIsEndedAndTheNextLoadRuns) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(htmlReply("<title>hung</title><script>for (;;) {}</script>"));
  const std::string url = server.url("/hung");
  // The load's time limit passes once the page's script loops, however long its web
  // process took to start.
  VirtualClock clock;
  view->loadRequest(URLRequest(url, URLRequest::CachePolicy::UseProtocolCachePolicy, 1));
  ASSERT_TRUE(waitFor([&] { return view->documentURL() == url; }));
  const int hung = spinningWebProcess();
  ASSERT_NE(hung, 0);
  EXPECT_TRUE(view->isLoading());
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
  EXPECT_EQ(delegate.failures[0].code, kURLErrorTimedOut);
  EXPECT_FALSE(view->isLoading());

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1 + 1"), "");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("2 + 2"), "");
  // Once a second at most, never the ten seconds of old (the bound allows a slow machine).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  ASSERT_TRUE(loadHTML("<title>fresh</title>"));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "fresh");
  EXPECT_TRUE(waitFor([&] { return !processExists(hung); }));
  // The timed-out load was the one failure the delegate heard of.
  EXPECT_EQ(delegate.failures.size(), 1u);
}

// A page that loaded and then stops answering has its web process ended; one whose
// process dies (here: killed) is gone too. Either way the delegate hears of a failed
// load, and the next load runs in a fresh process.
TEST_F(WebViewTest, StuckOrCrashedPageIsReportedAndItsProcessReplaced) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crashed" : "stuck");
    delegate.failures.clear();
    const int pid = loadPageThatSpins();
    ASSERT_NE(pid, 0);
    if (crash) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else {
      EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1"), "");
    }
    ASSERT_TRUE(waitFor([&] { return !delegate.failures.empty(); }));
    EXPECT_EQ(delegate.failures[0].domain, kWebViewErrorDomain);
    EXPECT_EQ(delegate.failures[0].code, kWebViewErrorWebProcessTerminated);
    EXPECT_NE(delegate.failures[0].localizedDescription().find(crash ? "crashed" : "responding"),
              std::string::npos)
        << delegate.failures[0].localizedDescription();
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(waitFor([&] { return !processExists(pid); }));
    ASSERT_TRUE(loadHTML("<title>again</title>"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "again");
    EXPECT_EQ(delegate.failures.size(), 1u);
  }
}

// A page's web process that dies after the app has asked for the next load, but before the
// engine has begun it (the process has yet to act on it, or the delegate is deciding it),
// takes that load with it: the delegate hears it failed once, also when the load before it
// had failed, the view is not loading, and the next load runs in a fresh process.
TEST_F(WebViewTest, ProcessThatDiesBeforeTheNextLoadBeginsFailsThatLoad) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.route("GET", "/next", htmlReply("<title>next</title>"));
  const std::string url = server.url("/next");
  testsupport::RefusingPort refusing;
  struct Case {
    const char* name;
    bool afterFailure;  // the load before it failed
    bool inQuestion;    // it dies while the delegate decides the load
  };
  for (const Case& c : {Case{"after a page, before the engine asks", false, false},
                        Case{"after a failure, before the engine asks", true, false},
                        Case{"after a page, while the delegate decides", false, true},
                        Case{"after a failure, while the delegate decides", true, true}}) {
    SCOPED_TRACE(c.name);
    RecordingDelegate recorder;
    view->setDelegate(&recorder);
    if (c.afterFailure)
      view->loadRequest(URLRequest(refusing.url()));
    else
      view->loadHTMLString("<title>first</title>", "http://127.0.0.1/first");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 1; }));
    ASSERT_EQ(recorder.failures.size(), c.afterFailure ? 1u : 0u);
    bool killed = false;
    recorder.decide = [&](WebView&, const URLRequest& request, WebViewNavigationType) {
      if (c.inQuestion && request.url() == url) killed = killWebProcesses();
      return true;
    };
    // Held still, the process does nothing with the load until it dies.
    if (!c.inQuestion) {
      ASSERT_TRUE(holdWebProcesses(true));
    }
    view->loadRequest(URLRequest(url));
    EXPECT_TRUE(view->isLoading());
    if (!c.inQuestion) killed = killWebProcesses();
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 2; }));
    EXPECT_TRUE(killed);
    EXPECT_EQ(recorder.failures.back().domain, kWebViewErrorDomain);
    EXPECT_EQ(recorder.failures.back().code, kWebViewErrorWebProcessTerminated);
    EXPECT_FALSE(view->isLoading());

    recorder.decide = nullptr;
    view->loadHTMLString("<title>again</title>", "http://127.0.0.1/again");
    ASSERT_TRUE(waitFor([&] { return recorder.ended() == 3; }));
    EXPECT_EQ(recorder.started, 2) << "the load that died with its process never started";
    EXPECT_EQ(recorder.finished, c.afterFailure ? 1 : 2);
    EXPECT_EQ(recorder.failures.size(), c.afterFailure ? 2u : 1u);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "again");
    EXPECT_FALSE(view->isLoading());
    view->setDelegate(&delegate);
  }
}

// A readied process that dies unnoticed, just before a new view takes it: the view's first
// load fails once as ended with the process, and its next load runs in a fresh one.
TEST_F(WebViewTest, ReadyProcessThatDiesUnnoticedFailsOnlyTheFirstLoad) {
  ASSERT_TRUE(loadHTML("<title>shown</title>"));
  ASSERT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));
  // No turn of the run loop between the kill and the load: the engine cannot know yet.
  ASSERT_TRUE(killWebProcesses());
  RecordingDelegate otherDelegate;
  WebView other(Rect{0, 0, 320, 480});
  other.setDelegate(&otherDelegate);
  other.loadHTMLString("<title>first</title>", "http://127.0.0.1/first");
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 0; }));
  ASSERT_EQ(otherDelegate.failures.size(), 1u);
  EXPECT_EQ(otherDelegate.failures[0].code, kWebViewErrorWebProcessTerminated);
  EXPECT_FALSE(other.isLoading());
  other.loadHTMLString("<title>next</title>", "http://127.0.0.1/next");
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 1; }));
  EXPECT_EQ(otherDelegate.finished, 1);
  EXPECT_EQ(otherDelegate.failures.size(), 1u);
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("document.title"), "next");
  other.setDelegate(nullptr);
}

// A view made once the engine has readied a process shows its first page in it, with the
// same reports as any first load (nothing of the empty page that readied it), and its
// pages stay apart from the other views': a page that loops for ever in one view does not
// hold up another.
TEST_F(WebViewTest, NewViewStartsOnAReadyProcessOfItsOwn) {
  RecordingDelegate otherDelegate;
  WebView other(Rect{0, 0, 200, 300});
  other.setDelegate(&otherDelegate);
  EXPECT_FALSE(other.request());
  other.loadHTMLString("<title>first</title><script>var w = innerWidth;</script>",
                       "http://127.0.0.1/first");
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 0; }));
  EXPECT_TRUE(waitFor([] { return WebView::hasProcessReady(); }))
      << "another process is readied for the view after this one";
  EXPECT_EQ(otherDelegate.started, 1);
  EXPECT_EQ(otherDelegate.finished, 1);
  EXPECT_TRUE(otherDelegate.failures.empty());
  EXPECT_EQ(otherDelegate.navigations.size(), 1u);
  EXPECT_FALSE(other.canGoBack()) << "the empty page is not in the history";
  EXPECT_EQ(other.request()->url(), "http://127.0.0.1/first");
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("document.title"), "first");
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("w"), "200") << "sized to its frame";

  const int spinning = loadPageThatSpins();
  ASSERT_NE(spinning, 0);
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("6 * 7"), "42");
  other.setDelegate(nullptr);
}

// The empty page that readied a view's process is no page of its history, whichever
// way its first page comes: going back from the first page has nowhere to go.
TEST_F(WebViewTest, FirstPageOfAViewOnAReadyProcessHasNothingBehindIt) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.enqueue(htmlReply("<title>first</title><a id='next' href='/second'>next</a>"));
  server.enqueue(htmlReply("<title>second</title>"));
  ASSERT_TRUE(loadHTML("<title>readies the next</title>"));
  ASSERT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));

  RecordingDelegate otherDelegate;
  WebView other(Rect{0, 0, 320, 480});
  other.setDelegate(&otherDelegate);
  other.loadRequest(URLRequest(server.url("/first")));
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 0; }));
  EXPECT_EQ(otherDelegate.finished, 1);
  EXPECT_FALSE(other.canGoBack());

  other.stringByEvaluatingJavaScriptFromString("document.getElementById('next').click()");
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 1; }));
  ASSERT_TRUE(other.canGoBack());
  other.goBack();
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 2; }));
  EXPECT_EQ(other.request()->url(), server.url("/first"));
  EXPECT_FALSE(other.canGoBack());
  other.goBack();  // nowhere to go: nothing starts
  EXPECT_FALSE(other.isLoading());
  other.setDelegate(nullptr);
}

// A view that is made but shows no page starts nothing: it takes no process, and answers
// as a view without a page.
TEST_F(WebViewTest, ViewThatShowsNoPageStartsNothing) {
  const auto processes = webProcesses().size();
  {
    WebView idle(Rect{0, 0, 320, 480});
    EXPECT_FALSE(idle.isLoading());
    EXPECT_FALSE(idle.canGoBack());
    EXPECT_FALSE(idle.request());
    EXPECT_EQ(idle.title(), "");
    idle.stopLoading();
    EXPECT_TRUE(WebView::hasProcessReady()) << "the readied process is still there";
  }
  EXPECT_EQ(webProcesses().size(), processes);
  ASSERT_TRUE(loadHTML("<title>still</title>"));
}

// A readied process that dies before a view takes it is not handed out: the next view
// starts a process of its own and loads as ever, and another is readied after it.
TEST_F(WebViewTest, ReadyProcessThatDiesIsNotHandedOut) {
  ASSERT_TRUE(loadHTML("<title>shown</title>"));
  const auto processes = webProcesses();
  ASSERT_EQ(processes.size(), 2u) << "the view's and the one readied";
  for (const auto& [pid, ticks] : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([] { return !WebView::hasProcessReady(); }));

  RecordingDelegate otherDelegate;
  WebView other(Rect{0, 0, 320, 480});
  other.setDelegate(&otherDelegate);
  other.loadHTMLString("<title>after</title>", "http://127.0.0.1/");
  ASSERT_TRUE(waitFor([&] { return otherDelegate.ended() > 0; }));
  EXPECT_EQ(otherDelegate.finished, 1);
  EXPECT_EQ(other.stringByEvaluatingJavaScriptFromString("document.title"), "after");
  EXPECT_TRUE(waitFor([] { return WebView::hasProcessReady(); }));
  other.setDelegate(nullptr);
}

// A view destroyed while its page loops for ever takes its web process with it.
TEST_F(WebViewTest, DestroyedViewLeavesNoWebProcessBehind) {
  const int pid = loadPageThatSpins();
  ASSERT_NE(pid, 0);
  view->setDelegate(nullptr);
  view.reset();
  EXPECT_TRUE(waitFor([&] { return !processExists(pid); }));
}

// A load asked for before the engine runs does not wait for the engine's start: its
// library loads off the main thread, the engine starts from the run loop and the load
// follows, reported as any load. Every view that asked meanwhile gets its page; one gone
// before the start is left alone. Run in a fresh process, before any engine starts.
TEST(WebViewFirstStartTest, LoadBeforeTheEngineRunsFollowsFromTheRunLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingDelegate delegate;
        WebView view(Rect{0, 0, 320, 480});
        view.setDelegate(&delegate);
        view.loadHTMLString("<title>first</title>", "http://127.0.0.1/first");
        view.loadHTMLString("<title>second</title>", "http://127.0.0.1/second");
        RecordingDelegate goneDelegate;
        auto gone = std::make_unique<WebView>(Rect{0, 0, 320, 480});
        gone->setDelegate(&goneDelegate);
        gone->loadHTMLString("<title>gone</title>", "http://127.0.0.1/gone");
        RecordingDelegate otherDelegate;
        WebView other(Rect{0, 0, 320, 480});
        other.setDelegate(&otherDelegate);
        other.loadHTMLString("<title>other</title>", "http://127.0.0.1/other");
        gone.reset();
        bool waited = delegate.started == 0 && view.isLoading() && !WebView::hasProcessReady();
        bool loaded = waitFor([&] { return delegate.ended() > 0; }) && delegate.finished == 1 &&
                      delegate.started == 1 &&
                      view.stringByEvaluatingJavaScriptFromString("document.title") == "second";
        bool otherLoaded =
            waitFor([&] { return otherDelegate.ended() > 0; }) && otherDelegate.finished == 1 &&
            other.stringByEvaluatingJavaScriptFromString("document.title") == "other";
        view.setDelegate(nullptr);
        other.setDelegate(nullptr);
        std::exit(waited && loaded && otherLoaded && goneDelegate.ended() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
