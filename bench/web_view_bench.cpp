// The web view on its real engine: the engine started ahead (what the app does once its
// launch has settled: how long until a web process is ready, the main loop's longest turn
// meanwhile, and the first load after it), the first page load (cold: the process's first
// view, which starts the engine; warm: a fresh view once the engine runs, made as a screen makes
// one, with the app at rest before it, and back to back, views made one right after the
// other), beside its floor (a second load in a view that has loaded one), the evaluation
// round trip, and the bridge round trip (the page navigates to "gap:", the delegate
// answers with an evaluation, the page sees the answer), each as the median of single
// calls; memory (proportional set size of this process and the engine's, summed) with one
// and four views.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goals: warm first load under 150 ms, each further view under 80 MB, the
// bridge round trip under 1 ms.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bare_web_view.h"
#include "bench_support.h"
#include "platform/base/run_loop.h"
#include "platform/ui/web_view.h"

namespace {

using platform::RunLoop;
using platform::URLRequest;
using platform::WebView;
using platform::WebViewNavigationType;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(30);

const char* const kPage =
    "<html><head><title>bench</title><script>"
    "var seen = 0;"
    "function ask() { location.href = 'gap:ask'; }"
    "function answer(n) { seen = n; }"
    "</script></head><body><p>bench</p></body></html>";

bool load(WebView& view, benchsupport::GapAnsweringDelegate& delegate) {
  int before = delegate.finished + delegate.failed;
  view.loadHTMLString(kPage, "http://127.0.0.1/");
  return RunLoop::main().runUntil([&] { return delegate.finished + delegate.failed > before; },
                                  kLimit) &&
         delegate.failed == 0;
}

// A view with the bench page loaded, and its delegate.
struct LoadedView {
  LoadedView() : view(platform::Rect{0, 0, 320, 480}) {
    view.setDelegate(&delegate);
    loaded = load(view, delegate);
  }
  ~LoadedView() { view.setDelegate(nullptr); }
  benchsupport::GapAnsweringDelegate delegate;
  WebView view;
  bool loaded = false;
};

// The median of each timed benchmark, by name, for the goals printed at the end.
std::map<std::string, double> medianMicros;

void reportMedian(benchmark::State& state, std::vector<double>& micros, const char* name) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  medianMicros[name] = micros[micros.size() / 2];
}

double cold_load_ms = -1;

// A new view and its first page. With `atRest`, the app's loop runs until it is idle
// before each view, as between one screen and the next (the engine readies the next
// view's process meanwhile); without, each view follows the last at once.
void BM_WarmFirstLoad(benchmark::State& state) {
  const bool atRest = state.range(0) != 0;
  std::vector<double> micros;
  for (auto _ : state) {
    if (atRest) {
      state.PauseTiming();
      if (!RunLoop::main().runUntil([] { return WebView::hasProcessReady(); }, kLimit))
        state.SkipWithError("no web process got ready");
      state.ResumeTiming();
    }
    auto start = Clock::now();
    LoadedView loaded;
    if (!loaded.loaded) state.SkipWithError("load failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportMedian(state, micros, atRest ? "BM_WarmFirstLoad" : "BM_WarmFirstLoadBackToBack");
  state.counters["cold_first_load_ms"] = cold_load_ms;
}
BENCHMARK(BM_WarmFirstLoad)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);

// The floor of a first load: the same page loaded again in a view that has loaded it.
void BM_SecondLoad(benchmark::State& state) {
  LoadedView loaded;
  if (!loaded.loaded) state.SkipWithError("load failed");
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!load(loaded.view, loaded.delegate)) state.SkipWithError("load failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportMedian(state, micros, "BM_SecondLoad");
}
BENCHMARK(BM_SecondLoad)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_EvaluationRoundTrip(benchmark::State& state) {
  LoadedView loaded;
  WebView& view = loaded.view;
  if (!loaded.loaded) state.SkipWithError("load failed");
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string result = view.stringByEvaluatingJavaScriptFromString("1 + 1");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (result != "2") state.SkipWithError("wrong result");
  }
  reportMedian(state, micros, "BM_EvaluationRoundTrip");
}
BENCHMARK(BM_EvaluationRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// One call: the app starts the page's ask(); the page navigates to gap:; the delegate
// answers by evaluating answer(n) in the page and denies the navigation; the app's loop
// sees the answer arrive.
void BM_BridgeRoundTrip(benchmark::State& state) {
  LoadedView loaded;
  WebView& view = loaded.view;
  benchsupport::GapAnsweringDelegate& delegate = loaded.delegate;
  if (!loaded.loaded) state.SkipWithError("load failed");
  std::vector<double> micros;
  for (auto _ : state) {
    int before = delegate.asked;
    auto start = Clock::now();
    view.stringByEvaluatingJavaScriptFromString("ask()");
    if (!RunLoop::main().runUntil([&] { return delegate.asked > before; }, kLimit)) {
      state.SkipWithError("no bridge call");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (view.stringByEvaluatingJavaScriptFromString("seen") != std::to_string(delegate.asked)) {
    state.SkipWithError("the page did not see the last answer");
  }
  reportMedian(state, micros, "BM_BridgeRoundTrip");
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

double oneViewMB = 0;
double fourViewsMB = 0;

// With `count` views loaded at once, after the first view of the process has come and gone
// (the engine runs).
void BM_EngineMemory(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<LoadedView>> views;
    for (int i = 0; i < count; ++i) {
      views.push_back(std::make_unique<LoadedView>());
      if (!views.back()->loaded) state.SkipWithError("load failed");
    }
    // The process the engine keeps ready for the next view counts too, once it runs.
    if (!RunLoop::main().runUntil([] { return WebView::hasProcessReady(); }, kLimit))
      state.SkipWithError("no web process got ready");
    double mb = benchsupport::proportionalMB();
    state.counters["pss_MB"] = mb;
    (count == 1 ? oneViewMB : fourViewsMB) = mb;
  }
}
BENCHMARK(BM_EngineMemory)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The longest the main loop is kept from its other work while it lives: a timer due
// every millisecond notes the time between its firings.
class LongestTurn {
 public:
  double ms() const { return longestMs_; }

 private:
  Clock::time_point last_ = Clock::now();
  double longestMs_ = 0;
  std::unique_ptr<platform::Timer> tick_ = platform::Timer::scheduled(
      std::chrono::milliseconds(1), platform::Timer::Repeats::Yes, [this] {
        const auto now = Clock::now();
        longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
      });
};

// What the engine's start costs when the app starts it ahead (WebView::startEngineAhead,
// as the app does once its launch has settled), in a process of its own made before this
// one has a thread: the time until a web process is ready, the main loop's longest turn
// meanwhile, and the first page load after it. Negative figures when it failed.
struct AheadStart {
  double readyMs = -1;
  double longestTurnMs = -1;
  double firstLoadMs = -1;
};

AheadStart measureAheadStart() {
  AheadStart result;
  int out[2];
  if (::pipe(out) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::close(out[0]);
    AheadStart measured;
    {
      LongestTurn turns;
      const auto start = Clock::now();
      WebView::startEngineAhead();
      if (RunLoop::main().runUntil([] { return WebView::hasProcessReady(); }, kLimit)) {
        measured.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        measured.longestTurnMs = turns.ms();
        const auto loadStart = Clock::now();
        LoadedView first;
        if (first.loaded)
          measured.firstLoadMs =
              std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
      }
    }
    const bool sent = ::write(out[1], &measured, sizeof measured) == sizeof measured;
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  if (::read(out[0], &result, sizeof result) != sizeof result) result = AheadStart{};
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::haveDisplay("web_view_bench")) return 1;
  // First, alone on the machine, the engine started ahead in a process of its own.
  const AheadStart ahead = measureAheadStart();
  // Then the process's first view starts the engine: the cold first load, with the
  // longest the main loop was kept from its other work meanwhile.
  double longestTurnMs = 0;
  {
    LongestTurn turns;
    auto start = Clock::now();
    LoadedView first;
    if (!first.loaded) {
      std::fprintf(stderr, "web_view_bench: the first page did not load\n");
      return 1;
    }
    cold_load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    longestTurnMs = turns.ms();
  }
  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  auto median = [](const char* name) {
    auto it = medianMicros.find(name);
    return it == medianMicros.end() ? -1.0 : it->second / 1000;
  };
  constexpr double kFirstLoadGoalMs = 150;
  constexpr double kBridgeGoalMs = 1;
  constexpr double kFurtherViewGoalMB = 80;
  if (double ms = median("BM_WarmFirstLoad"); ms >= 0) {
    std::printf("warm first load in a new view: median %.1f ms, floor (second load in a view) "
                "%.1f ms (goal: under %.0f ms) %s\n",
                ms, median("BM_SecondLoad"), kFirstLoadGoalMs,
                benchsupport::verdict(ms < kFirstLoadGoalMs));
  }
  if (double ms = median("BM_WarmFirstLoadBackToBack"); ms >= 0)
    std::printf("  views made back to back, no rest between: median %.1f ms\n", ms);
  std::printf(
      "cold first load (the engine starts): %.1f ms; the main loop's longest turn "
      "meanwhile %.1f ms\n",
      cold_load_ms, longestTurnMs);
  std::printf(
      "engine started ahead (as the app does once its launch has settled): a process ready "
      "after %.1f ms, the main loop's longest turn meanwhile %.1f ms; the first load then "
      "%.1f ms\n",
      ahead.readyMs, ahead.longestTurnMs, ahead.firstLoadMs);
  if (double ms = median("BM_BridgeRoundTrip"); ms >= 0) {
    std::printf("bridge round trip: median %.3f ms (goal: under %.0f ms) %s\n", ms,
                kBridgeGoalMs, benchsupport::verdict(ms < kBridgeGoalMs));
  }
  if (oneViewMB > 0 && fourViewsMB > 0) {
    const double further = (fourViewsMB - oneViewMB) / 3;
    std::printf("memory (PSS of this process and every engine process, summed): one view "
                "%.0f MB, each further view %.1f MB (goal: under %.0f MB) %s\n",
                oneViewMB, further, kFurtherViewGoalMB,
                benchsupport::verdict(further < kFurtherViewGoalMB));
  }
  return 0;
}
