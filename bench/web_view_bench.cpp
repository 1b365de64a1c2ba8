// The web view on its real engine: the first page load (cold: the process's first view,
// which starts the engine; warm: a fresh view once the engine runs), the evaluation round
// trip, and the bridge round trip (the page navigates to "gap:", the delegate answers
// with an evaluation, the page sees the answer), each as the median of single calls;
// memory of the engine's processes with one and four views.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goals: bridge round trip under 1 ms, warm first load under 300 ms.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/web_view.h"

namespace {

using platform::RunLoop;
using platform::URLRequest;
using platform::WebView;
using platform::WebViewNavigationType;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(30);

class BenchDelegate : public platform::WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(WebView& view, const URLRequest& request,
                                  WebViewNavigationType) override {
    if (request.url().rfind("gap:", 0) != 0) return true;
    ++asked;
    view.stringByEvaluatingJavaScriptFromString("answer(" + std::to_string(asked) + ")");
    return false;
  }
  void webViewDidFinishLoad(WebView&) override { ++finished; }
  void didFailLoadWithError(WebView&, const platform::Error&) override { ++failed; }
  int asked = 0;
  int finished = 0;
  int failed = 0;
};

const char* const kPage =
    "<html><head><title>bench</title><script>"
    "var seen = 0;"
    "function ask() { location.href = 'gap:ask'; }"
    "function answer(n) { seen = n; }"
    "</script></head><body><p>bench</p></body></html>";

bool load(WebView& view, BenchDelegate& delegate) {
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
  BenchDelegate delegate;
  WebView view;
  bool loaded = false;
};

void reportMedian(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

double cold_load_ms = -1;

void BM_WarmFirstLoad(benchmark::State& state) {
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    LoadedView loaded;
    if (!loaded.loaded) state.SkipWithError("load failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportMedian(state, micros);
  state.counters["cold_first_load_ms"] = cold_load_ms;
}
BENCHMARK(BM_WarmFirstLoad)->Iterations(20)->Unit(benchmark::kMillisecond);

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
  reportMedian(state, micros);
}
BENCHMARK(BM_EvaluationRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// One call: the app starts the page's ask(); the page navigates to gap:; the delegate
// answers by evaluating answer(n) in the page and denies the navigation; the app's loop
// sees the answer arrive.
void BM_BridgeRoundTrip(benchmark::State& state) {
  LoadedView loaded;
  WebView& view = loaded.view;
  BenchDelegate& delegate = loaded.delegate;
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
  reportMedian(state, micros);
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Resident memory (MB) of this process and of its children (the engine's processes).
double residentMB() {
  auto field = [](const std::string& path, const char* name) -> long {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::string(name).size());
    }
    return -1;
  };
  const long self = getpid();
  long kb = field("/proc/self/status", "VmRSS:");
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      std::string status = std::string("/proc/") + entry->d_name + "/status";
      if (field(status, "PPid:") == self) kb += std::max(0L, field(status, "VmRSS:"));
    }
    closedir(proc);
  }
  return double(kb) / 1024.0;
}

void BM_EngineMemory(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<LoadedView>> views;
    for (int i = 0; i < count; ++i) {
      views.push_back(std::make_unique<LoadedView>());
      if (!views.back()->loaded) state.SkipWithError("load failed");
    }
    state.counters["resident_MB"] = residentMB();
  }
}
BENCHMARK(BM_EngineMemory)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "web_view_bench: needs an X display (DISPLAY is not set)\n");
    return 1;
  }
  // The process's first view starts the engine: the cold first load.
  {
    auto start = Clock::now();
    LoadedView first;
    if (!first.loaded) {
      std::fprintf(stderr, "web_view_bench: the first page did not load\n");
      return 1;
    }
    cold_load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
