// A Mediora banner expanded and collapsed 20 times in the real web engine. Each expansion
// brings a web view of its own: after the first cycle the memory of this process and the
// engine's processes below it must stay within 10% (the expanded controller and its web
// view are let go each time). The time from expandAd to the expanded page's finished load
// is compared with its floor in the same run: a bare web view loading the same page with
// loadHTMLString, timed in alternating pairs.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goals: memory within 10%, the expansion's median within 1.5 times the
// floor's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_modal_ad_view_controller.h"
#include "bare_web_view.h"
#include "bench_home.h"
#include "bench_support.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"

namespace {

namespace fs = std::filesystem;
using namespace ads::mediora;
using platform::RunLoop;

constexpr auto kLimit = std::chrono::seconds(30);
constexpr int kCycles = 20;
constexpr double kGoalRatio = 1.5;
constexpr double kMemoryGoal = 0.10;

const char* const kBanner =
    "<html><head><script src=\"mmbridge.js\"></script></head><body>banner</body></html>";
const char* const kExpanded =
    "<html><head><script src=\"mmbridge.js\"></script></head><body><h1>expanded</h1>"
    "<p>An expanded ad page with a little text and a script.</p>"
    "<script>document.title = 'expanded';</script></body></html>";

struct Rendered : MedioraAdViewDelegate {
  int rendered = 0;
  void adViewDidFinishRendering(MedioraAdView&) override { ++rendered; }
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One expansion and collapse: the milliseconds from expandAd to the expanded page's
// finished load; -1 when a step did not end.
double expandAndCollapse(MedioraAdView& view) {
  MedioraAdViewController* banner = view.adVC();
  if (!banner) return -1;
  const auto start = std::chrono::steady_clock::now();
  view.expandAd();
  MMModalAdViewController* modal = banner->modalAdVC();
  if (!modal) return -1;
  std::weak_ptr<MMModalAdViewController> watched = modal->shared_from_this();
  if (!RunLoop::main().runUntil([&] { return !modal->view()->isHidden(); }, kLimit)) return -1;
  const double ms = msSince(start);
  if (!RunLoop::main().runUntil([&] { return modal->isExpanded(); }, kLimit)) return -1;
  banner->dismissModalAd();
  if (!RunLoop::main().runUntil([&] { return watched.expired(); }, kLimit)) return -1;
  return ms;
}

// The floor: a fresh bare web view showing the same page from the same folder.
double bareLoad(const std::string& html, const std::string& base) {
  return benchsupport::bareWebViewMs(
      platform::Rect(0, 180, 320, 300),
      [&](platform::WebView& web) { web.loadHTMLString(html, base); }, kLimit);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchsupport::haveDisplay("mediora_expand_bench")) return 1;
  RunLoop::setMainThread();
  int status = 1;
  {
    const benchsupport::ScopedBenchHome home("mediora_expand_bench");
    if (!home.ok()) return 1;
    MedioraAnalyticsManager::sharedInstance().initializeWithAppID("bench", "1.0", nullptr, false);
    const platform::Dictionary description{{"adID", "bench-exp"},
                                           {"adSlotType", 2},
                                           {"avcClassName", "MMHTMLAdViewController"},
                                           {"mainFile", "index.html"},
                                           {"expandedMainFile", "expanded.html"},
                                           {"expandedWidth", 320},
                                           {"expandedHeight", 300}};
    const fs::path folder = MedioraAdServer::cachedAdsFolderPath() / "bench-exp";
    fs::create_directories(folder);
    std::ofstream(folder / "index.html") << kBanner;
    std::ofstream(folder / "expanded.html") << kExpanded;
    const bool cached = MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(description));

    platform::Window window;
    window.makeKeyAndVisible();
    Rendered delegate;
    MedioraAdView view(platform::Rect(0, 380, 320, 50));
    window.contentView().addSubview(view);
    const bool prepared =
        cached && view.prepareWithSlotType(2, "bench", std::nullopt, std::nullopt, true);
    view.setDelegate(&delegate);
    const bool rendered =
        prepared && RunLoop::main().runUntil([&] { return delegate.rendered > 0; }, kLimit);

    const std::string base = platform::URL::fileURL(folder) + "/";
    benchsupport::Pairs pairs;  // milliseconds: the expansion, the floor
    double firstMB = 0;
    bool ran = rendered && expandAndCollapse(view) >= 0 && bareLoad(kExpanded, base) >= 0;
    if (ran) {
      firstMB = benchsupport::proportionalMB();
      ran = benchsupport::runCheckedPairs(kCycles - 1, pairs, [&] { return expandAndCollapse(view); },
                                          [&] { return bareLoad(kExpanded, base); });
    }
    const double lastMB = ran ? benchsupport::proportionalMB() : 0;
    view.setAdVC(nullptr);
    view.setDelegate(nullptr);
    if (!ran) {
      std::fprintf(stderr, "mediora_expand_bench: %s\n",
                   !rendered ? "the banner did not render" : "an expansion did not end");
    } else {
      std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
      const double growth = firstMB > 0 ? (lastMB - firstMB) / firstMB : 0;
      std::printf(
          "memory of this process and the engine's after cycle 1: %.1f MB, after cycle %d: %.1f "
          "MB; growth %.1f%% (goal: within %.0f%%) %s\n",
          firstMB, kCycles, lastMB, growth * 100, kMemoryGoal * 100,
          benchsupport::verdict(growth <= kMemoryGoal));
      const double ratio = pairs.medianA() / pairs.medianB();
      std::printf(
          "expandAd to the expanded page's load (%d cycles): median %.1f ms; floor, a bare web "
          "view's loadHTMLString: median %.1f ms; ratio %.2f (median of pairs %.2f; goal: within "
          "%.1fx) %s\n",
          kCycles - 1, pairs.medianA(), pairs.medianB(), ratio, pairs.medianRatio(), kGoalRatio,
          benchsupport::verdict(ratio <= kGoalRatio));
      status = 0;
    }
  }
  benchmark::Shutdown();
  return status;
}
