// A Marquee banner's steady state on the real engine: the main-thread time its polls take
// per second of ad (the resize poll alone; with an overlay open, the two close polls as
// well), each second simulated on the virtual clock and timed from the clock's advance
// until the main loop has nothing left to run, against the floor of one bare evaluation
// round trip in the same page, measured in alternating pairs in the same run; and the
// memory of the engine's processes with one banner (two web views) next to one bare view.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goal: the polls take under 1 ms per second of ad (median).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ads/marquee/marquee_ad_view.h"
#include "ads/marquee/marquee_settings.h"
#include "ads/marquee/mm_ad.h"
#include "ads/marquee/mm_overlay_view.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"
#include "support/marquee_ad_server.h"
#include "support/temp_dir.h"

namespace {

using ads::marquee::MarqueeAdView;
using ads::marquee::MMGenericAdView;
using platform::RunLoop;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(30);

class BenchDelegate : public ads::marquee::MMAdDelegate {
 public:
  void adRequestSucceeded(MarqueeAdView&) override { ++succeeded; }
  void adWasTapped(MarqueeAdView&) override { ++tapped; }
  int succeeded = 0;
  int tapped = 0;
};

// Everything one banner needs: a home, the loopback ad server, a key window, a clock.
struct Bench {
  testsupport::TempDir dir;
  testsupport::MarqueeAdServer server;
  std::unique_ptr<platform::ScopedSetting> adServer;
  platform::Window window;
  BenchDelegate delegate;
  std::unique_ptr<MarqueeAdView> banner;
  std::unique_ptr<platform::VirtualClock> clock;
};
Bench* bench = nullptr;

MMGenericAdView& banner() {
  return static_cast<MMGenericAdView&>(*bench->banner);
}

// One simulated second: the due polls run; the main-thread time until the loop is idle.
double oneSecondMicros() {
  const auto start = Clock::now();
  bench->clock->advance(std::chrono::seconds(1));
  for (int turns = 0; turns < 100 && RunLoop::main().runOnce(std::chrono::milliseconds(0)); ++turns) {
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double evaluationMicros() {
  platform::WebView& view = *banner().ad()->webView();
  const auto start = Clock::now();
  const std::string result = view.stringByEvaluatingJavaScriptFromString("1 + 1");
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return result == "2" ? micros : -1;
}

double bannerMedianMicros = -1;
double overlayMedianMicros = -1;
double floorMedianMicros = -1;

// Makes the page count how often its hook `name` is asked (answering `answer`).
const char* countingHook(const char* name, const char* answer) {
  static std::string script;
  script = std::string("window.asked = window.asked || {}; asked.") + name + " = 0; " +
           "Object.defineProperty(hooks, '" + name + "', {configurable: true, get: function() { asked." +
           name + "++; return " + answer + "; }}); 1";
  return script.c_str();
}

int askedOf(platform::WebView& view, const char* name) {
  return std::atoi(view.stringByEvaluatingJavaScriptFromString(std::string("asked.") + name).c_str());
}

// Times `seconds` simulated seconds against as many bare evaluations; checks that each
// second ran `pollsPerSecond` polls.
void measure(benchmark::State& state, double& medianOut, int pollsPerSecond) {
  platform::WebView& adPage = *banner().ad()->webView();
  adPage.stringByEvaluatingJavaScriptFromString(countingHook("shouldResizeAdTo", "'0'"));
  adPage.stringByEvaluatingJavaScriptFromString(countingHook("shouldCloseOverlay", "false"));
  platform::WebView* overlayPage = banner().overlayView() ? &banner().overlayView()->webView() : nullptr;
  if (overlayPage) {
    overlayPage->stringByEvaluatingJavaScriptFromString(countingHook("shouldCloseOverlay", "false"));
  }
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(round++, pairs, oneSecondMicros, evaluationMicros);
  }
  const int asked = askedOf(adPage, "shouldResizeAdTo") + askedOf(adPage, "shouldCloseOverlay") +
                    (overlayPage ? askedOf(*overlayPage, "shouldCloseOverlay") : 0);
  state.counters["polls_per_s"] = double(asked) / double(round);
  if (asked != pollsPerSecond * round) state.SkipWithError("the polls did not all run");
  if (pairs.medianB() < 0) state.SkipWithError("the bare evaluation failed");
  state.counters["polls_us_per_s"] = pairs.medianA();
  state.counters["evaluation_us"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
  medianOut = pairs.medianA();
  floorMedianMicros = pairs.medianB();
}

void BM_BannerPollsPerSecond(benchmark::State& state) {
  measure(state, bannerMedianMicros, 1);
}
BENCHMARK(BM_BannerPollsPerSecond)->Iterations(60)->Unit(benchmark::kMicrosecond);

void BM_BannerWithOverlayPollsPerSecond(benchmark::State& state) {
  if (!banner().overlayView()) {
    banner().ad()->webView()->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('ad').click()");
    const bool open = RunLoop::main().runUntil(
        [] {
          auto* o = banner().overlayView();
          return o && !o->webView().isLoading() && o->webView().title() == "landing" &&
                 o->isPollingCloseOverlay();
        },
        kLimit);
    if (!open) {
      state.SkipWithError("the overlay did not open");
      return;
    }
  }
  // The resize poll, the ad's close poll and the overlay's.
  measure(state, overlayMedianMicros, 3);
}
BENCHMARK(BM_BannerWithOverlayPollsPerSecond)->Iterations(60)->Unit(benchmark::kMicrosecond);

bool startBanner() {
  auto* b = bench;
  if (!platform::AppHome::setRoot(b->dir.path() / "home") || !b->server.start()) return false;
  testsupport::MarqueeAdPage landing;
  landing.title = "landing";
  landing.hooks = {{"shouldCloseOverlay", "false"}};
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = testsupport::marqueeAdPageHTML(landing);
  b->server.http().route("GET", "/landing", reply);
  testsupport::MarqueeAdPage ad;
  ad.hooks = {{"shouldResizeAdTo", "'0'"}, {"shouldCloseOverlay", "false"}, {"shouldShowModal", "true"}};
  ad.body = "<a id='ad' href='" + b->server.url("/landing") + "'>ad</a>";
  testsupport::MarqueeAdReply adReply;
  adReply.body = testsupport::marqueeAdPageHTML(ad);
  b->server.enqueueAd(adReply);
  b->adServer = std::make_unique<platform::ScopedSetting>(
      std::string(ads::marquee::kAdServerURLSetting.key), platform::Value(b->server.baseURL()));
  b->window.makeKeyAndVisible();
  platform::Application::sharedApplication().becomeActive();
  b->banner = MarqueeAdView::adWithFrame({0, 0, 320, 50}, 2, "bench", &b->delegate);
  b->window.contentView().addSubview(*b->banner);
  const bool shown = RunLoop::main().runUntil(
      [] { return bench->delegate.succeeded > 0 && banner().ad() && banner().ad()->htmlHasLoaded(); },
      kLimit);
  // The same ad throughout: the refresh (once a minute) is not what is measured.
  banner().disableAdRefresh();
  return shown;
}

// A bare view with a small page, for the memory comparison.
double bareViewMB() {
  struct Loaded : platform::WebViewDelegate {
    void webViewDidFinishLoad(platform::WebView&) override { done = true; }
    bool done = false;
  } delegate;
  platform::WebView view(platform::Rect{0, 0, 320, 50});
  view.setDelegate(&delegate);
  view.loadHTMLString("<title>bare</title><p>bare</p>", "");
  (void)RunLoop::main().runUntil([&] { return delegate.done; }, kLimit);
  const double mb = benchsupport::proportionalMB();
  view.setDelegate(nullptr);
  return mb;
}

}  // namespace

int main(int argc, char** argv) {
  if (!benchsupport::haveDisplay("marquee_ad_bench")) return 1;
  // The engine starts with the first view; the bare view's figure is taken once it runs.
  (void)bareViewMB();
  const double bareMB = bareViewMB();
  Bench b;
  bench = &b;
  if (!startBanner()) {
    std::fprintf(stderr, "marquee_ad_bench: the banner did not show its ad\n");
    return 1;
  }
  const double bannerMB = benchsupport::proportionalMB();
  b.clock = std::make_unique<platform::VirtualClock>();
  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\npolls per second of ad (median): banner %.3f ms, with an overlay open %.3f ms "
              "(goal: under 1 ms) %s; one bare evaluation round trip %.3f ms\n",
              bannerMedianMicros / 1000, overlayMedianMicros / 1000,
              bannerMedianMicros >= 0 && overlayMedianMicros >= 0 && overlayMedianMicros < 1000 &&
                      bannerMedianMicros < 1000
                  ? "met"
                  : "NOT MET",
              floorMedianMicros / 1000);
  std::printf("memory (PSS of this process and the engine's, summed): one bare view %.0f MB, "
              "one banner (two web views) %.0f MB\n",
              bareMB, bannerMB);
  b.banner.reset();
  b.clock.reset();
  bench = nullptr;
  return 0;
}
