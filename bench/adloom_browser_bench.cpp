// An AdLoom "url" click's in-app browser on the real engine, opened and closed 20 times
// over the app's screen: the open time, from the click's opener acting to the page being
// up (landingPageDidAppear) with its document loaded, against the floor of a fresh bare
// WebView loading the same page from the same loopback nginx, the two taken in
// alternating rounds; and the memory (PSS of this process and every engine process) after
// each close, which must stay within 10% of the first close's: closed pages and their web
// views go.
//
// Needs an X display (run under Xvfb). Run by hand from a Release build; loopback and
// engine numbers depend on the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_delegate.h"
#include "ads/adloom/adloom_delegate_wrapper.h"
#include "ads/adloom/adloom_opener.h"
#include "bench_support.h"
#include "bare_web_view.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);  // a hung load, not a measurement
constexpr int kCycles = 20;
constexpr double kMemoryGoal = 1.10;  // the largest PSS after a close, over the first's

std::string landingPage() {
  std::string html = "<html><head><title>Landing</title></head><body>";
  for (int i = 0; i < 40; ++i) html += "<p>A landing page line, with a <a href='/x'>link</a>.</p>";
  return html + "</body></html>";
}

class Delegate : public ads::adloom::AdLoomDelegate {
 public:
  std::optional<std::string> publisherIdForAd(ads::adloom::AdLoomView*) override {
    return "bench";
  }
  std::optional<platform::ViewController*> currentViewControllerForAd(
      ads::adloom::AdLoomView*) override {
    return presenter;
  }
  platform::ViewController* presenter = nullptr;
};

struct Fixture {
  std::string pageURL;
  platform::ViewController* presenter = nullptr;
  std::shared_ptr<ads::adloom::AdLoomDelegateWrapper> wrapper;
};
Fixture* fixture = nullptr;
int settledProcesses = 0;  // the engine's processes once a closed page's have ended
benchsupport::Pairs pairs;  // a: the browser page, b: the bare web view (milliseconds)
std::vector<double> memoryAfterClose;  // MB

// One click's browser, opened and closed; the milliseconds to open, or -1.
double openAndCloseBrowser() {
  auto opener = ads::adloom::AdLoomOpener::createWithDictionary(
      {{"a", platform::Value("url")}, {"u", platform::Value(fixture->pageURL)}}, fixture->wrapper);
  if (!opener) return -1;
  const auto start = Clock::now();
  opener->open();
  auto* browser = dynamic_cast<ads::adloom::AdLoomBrowserController*>(
      fixture->presenter->modalViewController().get());
  if (!browser) return -1;
  const bool up = platform::RunLoop::main().runUntil(
      [&] { return browser->loaded() && browser->isVisible(); }, kLimit);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!up) return -1;
  browser->relinquishScreen();
  const std::weak_ptr<ads::adloom::AdLoomModalViewController> page = opener->controllers().front();
  if (!platform::RunLoop::main().runUntil([&] { return page.expired(); }, kLimit)) return -1;
  return ms;
}

// The memory once the engine has let the closed pages' processes end (they end on their
// own time), and its process for the next view is ready; the wait is bounded.
double settledMemoryMB() {
  (void)platform::RunLoop::main().runUntil(
      [] {
        return platform::WebView::hasProcessReady() &&
               static_cast<int>(benchsupport::descendantProcesses().size()) <= settledProcesses;
      },
      std::chrono::seconds(5));
  return benchsupport::proportionalMB();
}

// The floor: a fresh web view loading the page; milliseconds, or -1.
double loadBare() {
  return benchsupport::bareWebViewLoadMs(fixture->pageURL, kLimit);
}

// One browser cycle, then the memory once the engine has settled.
double browserCycle() {
  const double ms = openAndCloseBrowser();
  memoryAfterClose.push_back(settledMemoryMB());
  return ms;
}

void BM_AdLoomBrowserOpen(benchmark::State& state) {
  for (auto _ : state) {
    if (!benchsupport::runCheckedPairs(kCycles, pairs, browserCycle, loadBare)) {
      state.SkipWithError("a page failed, hung or stayed");
      return;
    }
  }
  state.counters["browser_ms"] = pairs.medianA();
  state.counters["floor_ms"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
}
BENCHMARK(BM_AdLoomBrowserOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::haveDisplay("adloom_browser_bench")) return 1;
  platform::RunLoop::setMainThread();
  testsupport::TempDir home;
  if (!platform::AppHome::setRoot(home.path() / "home")) return 1;
  std::string whyNot;
  auto server = testsupport::NginxServer::start({}, &whyNot);
  if (!server) {
    std::fprintf(stderr, "nginx: %s\n", whyNot.c_str());
    return 1;
  }
  std::ofstream(server->documentRoot() / "landing.html") << landingPage();

  // The app's screen, holding the banner's slot, in its window.
  platform::Window window;
  platform::ViewController presenter;
  window.setRootViewController(&presenter);
  window.makeKeyAndVisible();
  Delegate delegate;
  delegate.presenter = &presenter;
  Fixture f;
  f.pageURL = "http://127.0.0.1:" + std::to_string(server->httpPort()) + "/landing.html";
  f.presenter = &presenter;
  f.wrapper = std::make_shared<ads::adloom::AdLoomDelegateWrapper>(&delegate, nullptr);
  fixture = &f;

  // Warm: the engine runs, and its processes have settled after a first page.
  if (loadBare() < 0 || openAndCloseBrowser() < 0) {
    std::fprintf(stderr, "the warm-up load failed\n");
    return 1;
  }
  (void)platform::RunLoop::main().runUntil([] { return platform::WebView::hasProcessReady(); },
                                           kLimit);
  (void)platform::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(2));
  settledProcesses = static_cast<int>(benchsupport::descendantProcesses().size());

  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window.setRootViewController(nullptr);
  if (memoryAfterClose.empty()) return 1;
  const double first = memoryAfterClose.front();
  const double largest = *std::max_element(memoryAfterClose.begin(), memoryAfterClose.end());
  std::printf(
      "\nAdLoom browser page (median of %d pairs): click to page up and loaded %.1f ms, "
      "bare web view %.1f ms, ratio %.2f\n"
      "memory after each close, the engine's processes settled (PSS of this process and the "
      "engine's, %d processes below it): first %.0f MB, "
      "largest %.0f MB, last %.0f MB, largest/first %.3f (goal under %.2f: %s)\n",
      kCycles, pairs.medianA(), pairs.medianB(), pairs.medianRatio(), settledProcesses, first,
      largest,
      memoryAfterClose.back(), largest / first, kMemoryGoal,
      benchsupport::verdict(largest / first < kMemoryGoal));
  return 0;
}
