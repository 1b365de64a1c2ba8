// A slot's first Mediora ad in the real web engine: a fresh ad view prepared for a cached
// HTML banner, timed from prepareWithSlotType until the view reports that the ad has
// rendered (the ad's selection, its macros, the page's file, the bridge's start-up script
// and the page's load). The floor, in alternating pairs in the same run, is a fresh bare
// web view loading the same text with loadHTMLString. The engine is warm: a page has
// loaded before the first pair, and each side starts only once the engine has a web
// process ready for its view (starting one takes several times longer than the page, so
// a side that found none would time the process instead). Then the memory of this process
// and the engine's processes below it, with one slot showing its ad and with one bare
// view showing the same page.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goal: the ad's median within 10 ms of the floor's.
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
constexpr int kRounds = 20;
constexpr double kGoalExtraMs = 10;

const char* const kBanner =
    "<html><head><script src=\"mmbridge.js\"></script></head><body><p>A banner with a little "
    "text.</p><script>document.title = 'banner';</script></body></html>";

struct Rendered : MedioraAdViewDelegate {
  int rendered = 0;
  void adViewDidFinishRendering(MedioraAdView&) override { ++rendered; }
};

// A slot's ad view, shown in `window` as the slot shows it.
class Slot {
 public:
  explicit Slot(platform::Window& window) : view_(platform::Rect(0, 0, 320, 50)) {
    window.contentView().addSubview(view_);
  }
  ~Slot() {
    view_.setAdVC(nullptr);
    view_.setDelegate(nullptr);
    (void)view_.removeFromSuperview();
  }
  // Prepares the ad and waits until it has rendered; false when it did not.
  bool show() {
    if (!view_.prepareWithSlotType(2, "iphone_bench", std::nullopt, std::nullopt, true))
      return false;
    view_.setDelegate(&delegate_);
    return RunLoop::main().runUntil([&] { return delegate_.rendered > 0; }, kLimit);
  }

 private:
  Rendered delegate_;
  MedioraAdView view_;
};

// Milliseconds from prepareWithSlotType to the rendered ad; -1 when it did not render.
double firstAd(platform::Window& window) {
  double ms = -1;
  {
    Slot slot(window);
    const auto start = std::chrono::steady_clock::now();
    if (slot.show())
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
  }
  RunLoop::main().runOnce(platform::Duration::zero());  // the released controller goes
  return ms;
}

double bareLoad(const std::string& base) {
  return benchsupport::bareWebViewMs(
      platform::Rect(0, 0, 300, 75),
      [&](platform::WebView& web) { web.loadHTMLString(kBanner, base); }, kLimit);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchsupport::haveDisplay("mediora_first_ad_bench")) return 1;
  RunLoop::setMainThread();
  int status = 1;
  {
    const benchsupport::ScopedBenchHome home("mediora_first_ad_bench");
    if (!home.ok()) return 1;
    MedioraAnalyticsManager::sharedInstance().initializeWithAppID("bench", "1.0", nullptr, false);
    const platform::Dictionary description{{"adID", "bench-first"},
                                           {"adSlotType", 2},
                                           {"avcClassName", "MMHTMLAdViewController"},
                                           {"mainFile", "index.html"}};
    const fs::path folder = MedioraAdServer::cachedAdsFolderPath() / "bench-first";
    fs::create_directories(folder);
    std::ofstream(folder / "index.html") << kBanner;
    const bool cached = MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(description));
    const std::string base = platform::URL::fileURL(folder) + "/";

    platform::Window window;
    window.makeKeyAndVisible();
    benchsupport::Pairs pairs;  // milliseconds: the slot's first ad, the floor
    // The engine warms up on one of each.
    bool ran = cached && bareLoad(base) >= 0 && firstAd(window) >= 0;
    if (ran) {
      // Each side starts on a ready process, as the warm engine gives one to each view.
      const auto warm = [](auto&& time) {
        return benchsupport::waitForReadyProcess(kLimit) ? time() : -1.0;
      };
      ran = benchsupport::runCheckedPairs(
          kRounds, pairs, [&] { return warm([&] { return firstAd(window); }); },
          [&] { return warm([&] { return bareLoad(base); }); });
    }
    double slotMB = 0;
    double bareMB = 0;
    double idleMB = 0;
    if (ran) {
      idleMB = benchsupport::proportionalMB();
      {
        Slot slot(window);
        ran = slot.show();
        slotMB = benchsupport::proportionalMB();
      }
      RunLoop::main().runOnce(platform::Duration::zero());
      struct Finished : platform::WebViewDelegate {
        void webViewDidFinishLoad(platform::WebView&) override { done = true; }
        bool done = false;
      } finished;
      platform::WebView bare(platform::Rect(0, 0, 300, 75));
      bare.setDelegate(&finished);
      bare.loadHTMLString(kBanner, base);
      ran = ran && RunLoop::main().runUntil([&] { return finished.done; }, kLimit);
      bareMB = benchsupport::proportionalMB();
      bare.setDelegate(nullptr);
    }
    if (!ran) {
      std::fprintf(stderr, "mediora_first_ad_bench: the ad or the bare page did not show\n");
    } else {
      std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
      const double extra = pairs.medianA() - pairs.medianB();
      std::printf(
          "prepareWithSlotType to adViewDidFinishRendering (%d rounds): median %.1f ms; floor, "
          "a bare web view's loadHTMLString: median %.1f ms; %+.1f ms (goal: at most +%.0f ms) "
          "%s\n",
          kRounds, pairs.medianA(), pairs.medianB(), extra, kGoalExtraMs,
          benchsupport::verdict(extra <= kGoalExtraMs));
      std::printf(
          "memory of this process and the engine's: %.1f MB with nothing shown, %.1f MB with "
          "one slot's ad, %.1f MB with one bare view of the same page\n",
          idleMB, slotMB, bareMB);
      status = 0;
    }
  }
  benchmark::Shutdown();
  return status;
}
