// A feed list configured with the custom HTML ad, shown and hidden again and again on the
// real engine (51 times: one cold, fifty warm), as a person switching tabs does: each
// appearance makes a new ad slot whose page loads from the bundle, each disappearance
// drops it. Measured per cycle: the time from the list's appearance until its slot has
// reported the ad, and the proportional memory of the engine's processes (and of this
// one) once the list is hidden again and the processes have settled. Beside it, in the
// same run but on its own, so that the engine's memory after its cycles is its own: a
// fresh bare web view loading the same file and going again.
//
// Goals, after the first (cold) cycle: the memory (median of the last ten cycles) stays
// within 10% of what it was after the first cycle, and the time per appearance (median of
// the last ten) within 1.2 times the first warm ones' (median of cycles 2 to 11). The
// medians of each ten cycles are printed, to show a trend; so is the highest memory seen,
// which catches a web process that has not yet ended beside the next one starting.
//
// Needs an X display (run under Xvfb). Run by hand from a Release build; engine numbers
// depend on the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bare_web_view.h"
#include "bench_support.h"
#include "core/global_variables.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/net/url.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/web_view.h"
#include "screens/ads_view_controller.h"
#include "screens/feed_table_view_controller.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

using platform::RunLoop;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(30);  // a hung load, not a measurement
constexpr int kCycles = 51;                        // one cold, then fifty warm in five tens
constexpr double kGoalMemoryGrowth = 0.10;
constexpr double kGoalTimeRatio = 1.2;

std::string customAdPage() {
  std::string html =
      "<html><head><title>House ad</title><style>body{margin:0;font:12px sans-serif}</style>"
      "</head><body><a href='http://127.0.0.1:1/offer'>Today's offer</a>";
  for (int i = 0; i < 20; ++i) html += "<span> and more</span>";
  return html + "<script>document.body.dataset.ready = '1';</script></body></html>";
}

// Lets what the last cycle let go of go (released views, a web process ending, the next
// one starting): until the number of processes below us has held for 300 ms (at most 3 s).
void settle() {
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  std::size_t processes = benchsupport::descendantProcesses().size();
  auto heldSince = Clock::now();
  while (Clock::now() < deadline && Clock::now() - heldSince < std::chrono::milliseconds(300)) {
    (void)RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    const std::size_t now = benchsupport::descendantProcesses().size();
    if (now != processes) {
      processes = now;
      heldSince = Clock::now();
    }
  }
}

struct Cycle {
  double ms = -1;    // -1: failed or hung
  double ownMB = 0;  // this process, after the cycle
  double mb = 0;     // the engine's processes, after the cycle
};

// The memory figures of a cycle that has ended.
void measureMemory(Cycle& cycle) {
  cycle.ownMB = benchsupport::proportionalMB(long(getpid()));
  cycle.mb = 0;
  for (long pid : benchsupport::descendantProcesses())
    cycle.mb += benchsupport::proportionalMB(pid);
}

struct Bench {
  std::string feedURL;
  std::string adURL;
  std::shared_ptr<screens::FeedTableViewController> list;
  std::shared_ptr<platform::NavigationController> nav;
  std::vector<Cycle> shown;  // the list with its slot
  std::vector<Cycle> bare;   // the bare web view
};
Bench* bench = nullptr;

// One appearance of the list until its slot reported the page, then its disappearance.
Cycle showAndHide() {
  Cycle cycle;
  const auto start = Clock::now();
  bench->nav->viewWillAppear(false);
  bench->nav->viewDidAppear(false);
  screens::AdsViewController* slot = bench->list->adManager();
  const bool reported = slot && RunLoop::main().runUntil([&] { return slot->adLoaded(); }, kLimit);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  bench->nav->viewWillDisappear(false);
  bench->nav->viewDidDisappear(false);
  settle();
  cycle.ms = reported ? ms : -1;
  measureMemory(cycle);
  return cycle;
}

// The floor: a fresh web view loading the same page, then going.
Cycle loadBare() {
  Cycle cycle;
  cycle.ms = benchsupport::bareWebViewLoadMs(bench->adURL, kLimit);
  settle();
  measureMemory(cycle);
  return cycle;
}

double medianMs(const std::vector<Cycle>& cycles, std::size_t from, std::size_t to) {
  std::vector<double> values;
  for (std::size_t i = from; i < to && i < cycles.size(); ++i) values.push_back(cycles[i].ms);
  return benchsupport::median(values);
}

double medianMb(const std::vector<Cycle>& cycles, std::size_t from, std::size_t to) {
  std::vector<double> values;
  for (std::size_t i = from; i < to && i < cycles.size(); ++i) values.push_back(cycles[i].mb);
  return benchsupport::median(values);
}

double maxMbAfterFirst(const std::vector<Cycle>& cycles) {
  double most = 0;
  for (std::size_t i = 1; i < cycles.size(); ++i) most = std::max(most, cycles[i].mb);
  return most;
}

// Runs `cycle` kCycles times into `cycles`, after the one before has gone.
template <class Run>
void runCycles(benchmark::State& state, std::vector<Cycle>& cycles, Run&& cycle) {
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      const Cycle c = cycle();
      if (c.ms < 0) {
        state.SkipWithError("a load failed or hung");
        return;
      }
      cycles.push_back(c);
    }
  }
  state.counters["warm_ms"] = medianMs(cycles, 1, cycles.size());
}

// Each side runs alone, so that the engine's memory after its cycles is its own.
void BM_ListWithCustomAd(benchmark::State& state) {
  runCycles(state, bench->shown, showAndHide);
}
BENCHMARK(BM_ListWithCustomAd)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareWebView(benchmark::State& state) {
  runCycles(state, bench->bare, loadBare);
}
BENCHMARK(BM_BareWebView)->Iterations(1)->Unit(benchmark::kMillisecond);

void report(const char* name, const std::vector<Cycle>& cycles) {
  if (cycles.size() < 21) return;
  const std::size_t n = cycles.size();
  const double warm = medianMs(cycles, 1, 11);
  const double late = medianMs(cycles, n - 10, n);
  std::printf("%s: cold %.1f ms; medians of ten cycles from cycle 2:", name, cycles[0].ms);
  for (std::size_t from = 1; from < n; from += 10)
    std::printf(" %.1f", medianMs(cycles, from, std::min(from + 10, n)));
  std::printf(" ms; last ten %.2fx the first warm ten (goal under %.1fx: %s)\n",
              warm > 0 ? late / warm : 0, kGoalTimeRatio,
              benchsupport::verdict(warm > 0 && late / warm < kGoalTimeRatio));
  const double baseMB = cycles[0].mb;
  const double lateMB = medianMb(cycles, n - 10, n);
  const double growth = baseMB > 0 ? (lateMB - baseMB) / baseMB : 0;
  std::printf(
      "%s: the engine's processes after cycle 1 %.1f MB, last ten cycles %.1f MB (median), "
      "%+.1f%% (goal within %.0f%%: %s); highest after a cycle %.1f MB\n",
      name, baseMB, lateMB, growth * 100, kGoalMemoryGrowth * 100,
      benchsupport::verdict(growth <= kGoalMemoryGrowth), maxMbAfterFirst(cycles));
  std::printf("%s: this process after cycle 1 %.1f MB, after the last %.1f MB\n", name,
              cycles[0].ownMB, cycles.back().ownMB);
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::haveDisplay("custom_ad_bench")) return 1;
  RunLoop::setMainThread();
  testsupport::TempDir dir;
  if (!platform::AppHome::setRoot(dir.path() / "home")) return 1;
  std::string whyNot;
  auto server = testsupport::NginxServer::start({}, &whyNot);
  if (!server) {
    std::fprintf(stderr, "nginx: %s\n", whyNot.c_str());
    return 1;
  }
  std::ofstream(server->documentRoot() / "feed.rss")
      << "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
         "<item><title>Quay</title><guid>q1</guid></item></channel></rss>";

  const std::filesystem::path bundle = dir.path() / "bundle";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "global.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>configuration</key><dict>"
         "<key>ad_type</key><string>custom</string><key>ad_tag</key><string>house</string>"
         "</dict></dict></plist>";
  std::ofstream(bundle / "custom_ad_tag.html") << customAdPage();
  platform::Bundle::setMain(bundle);
  core::GlobalVariables::resetForTesting();
  platform::ScopedSetting reachability("reachability", platform::Value("internet"));

  Bench b;
  b.feedURL = "http://127.0.0.1:" + std::to_string(server->httpPort()) + "/feed.rss";
  b.adURL = platform::URL::fileURL(bundle / "custom_ad_tag.html");
  b.list = std::make_shared<screens::FeedTableViewController>(b.feedURL, "News");
  b.nav = std::make_shared<platform::NavigationController>(b.list);
  (void)b.nav->view();
  bench = &b;

  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nA feed list with the custom ad shown and hidden %d times (one cold):\n", kCycles);
  report("list with its ad slot", b.shown);
  report("bare web view", b.bare);
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  benchmark::Shutdown();
  bench = nullptr;
  b.nav.reset();
  b.list.reset();
  return 0;
}
