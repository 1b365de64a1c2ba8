// A page that floods the bridge: 15,000 "gap:" commands sent as fast as the page can
// (navigations of frames it adds, and commands through the view's command channel), each
// answered by the delegate with an evaluation and refused, as a bridge answers them. A
// timer due every 50 ms on the app's main loop shows the longest the loop was kept from
// its other work meanwhile; goal: under 250 ms, with every command decided, in order.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.h"
#include "platform/base/run_loop.h"
#include "platform/ui/web_view.h"

namespace {

using platform::RunLoop;
using platform::WebView;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 15000;
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr double kGoalMs = 250;

// Half the commands go as frame navigations, half through the command channel, in
// bursts of 500 that do not wait for their answers.
const char* const kPage = R"(<html><head><title>flood</title><script>
var total = 15000, sent = 0, answered = 0, inOrder = true;
function answer(n) { if (n !== answered + 1) inOrder = false; answered = n; return n; }
function burst() {
  var frames = document.body.querySelectorAll('iframe');
  for (var i = 0; i < frames.length; i++) frames[i].remove();
  var channel = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.tessivaneCommand;
  for (var stop = Math.min(sent + 100, total); sent < stop; sent++) {
    if (sent % 2 && channel) {
      channel.postMessage('gap:' + sent);
    } else {
      var f = document.createElement('iframe');
      f.src = 'gap:' + sent;
      document.body.appendChild(f);
    }
  }
  if (sent < total) setTimeout(burst, 0);
}
</script></head><body></body></html>)";

class FloodDelegate : public platform::WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView& view, const platform::URLRequest& request,
                                  platform::WebViewNavigationType) override {
    if (request.url().rfind("gap:", 0) != 0) return true;
    if (std::stoi(request.url().substr(4)) != decided) outOfOrder = true;
    ++decided;
    view.stringByEvaluatingJavaScriptFromString("answer(" + std::to_string(decided) + ")");
    return false;
  }
  void webViewDidFinishLoad(WebView&) override { ++finished; }
  void didFailLoadWithError(WebView&, const platform::Error&) override { ++failed; }
  int decided = 0;
  bool outOfOrder = false;
  int finished = 0;
  int failed = 0;
};

}  // namespace

int main() {
  if (!benchsupport::haveDisplay("web_view_flood_bench")) return 1;
  FloodDelegate delegate;
  auto view = std::make_unique<WebView>(platform::Rect{0, 0, 320, 480});
  view->setDelegate(&delegate);
  view->loadHTMLString(kPage, "http://127.0.0.1/");
  if (!RunLoop::main().runUntil([&] { return delegate.finished + delegate.failed > 0; },
                                std::chrono::seconds(60)) ||
      delegate.failed) {
    std::fprintf(stderr, "web_view_flood_bench: the page did not load\n");
    return 1;
  }

  double longestGapMs = 0;
  int gapsOverGoal = 0;
  int ticks = 0;
  auto last = Clock::now();
  auto tick = platform::Timer::scheduled(kTick, platform::Timer::Repeats::Yes, [&] {
    const auto now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last).count();
    longestGapMs = std::max(longestGapMs, gap);
    if (gap >= kGoalMs) ++gapsOverGoal;
    ++ticks;
    last = now;
  });
  const auto start = Clock::now();
  view->evaluateJavaScript("burst()");
  const bool all = RunLoop::main().runUntil([&] { return delegate.decided >= kCommands; },
                                            std::chrono::seconds(600));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  tick.reset();
  const std::string pageSaw =
      view->stringByEvaluatingJavaScriptFromString("inOrder && answered");
  view->setDelegate(nullptr);

  std::printf("commands decided:        %d of %d%s (page saw %s answers in order)\n",
              delegate.decided, kCommands, delegate.outOfOrder ? ", OUT OF ORDER" : "",
              pageSaw.empty() ? "no" : pageSaw.c_str());
  std::printf("time to decide them all: %.1f s\n", seconds);
  std::printf("longest main-loop gap:   %.0f ms (goal: under %.0f ms; the timer is due every "
              "%lld ms)\n",
              longestGapMs, kGoalMs, static_cast<long long>(kTick.count()));
  std::printf("gaps over the goal:       %d of %d\n", gapsOverGoal, ticks);
  std::printf("load average:            %s\n", benchsupport::loadAverage().c_str());
  return all && !delegate.outOfOrder && longestGapMs < kGoalMs ? 0 : 1;
}
