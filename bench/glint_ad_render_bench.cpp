// A Glint ad's first render on the real engine, from loadGlintAd to loadSucceeded, with
// the loader script already cached and the engine warm: the request page, the script's
// "loadAdURL" message, the ad document's fetch and its load in the ad's web view. Its
// floor: a fresh bare WebView loading the same final document from the same loopback
// nginx, in the same run, the two taken in alternating rounds. Goal: the ad's median
// under 2.5 times the floor's.
//
// Needs an X display (run under Xvfb). Run by hand from a Release build; loopback and
// engine numbers depend on the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "ads/glint/gla_ad_view_controller.h"
#include "ads/glint/gla_hosts.h"
#include "bare_web_view.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/web_view.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);  // a hung load, not a measurement
constexpr int kRounds = 30;
constexpr double kGoalRatio = 2.5;

// Asks for the document the request names, as the network's loader script does.
constexpr std::string_view kLoaderScript =
    "location.href = 'gmsg://x/loadAdURL?src=' + encodeURIComponent(location.protocol + '//' + "
    "location.host + '/doc/' + window.glint_glma_request.k + '.html');";

std::string adDocument() {
  std::string html = "<html><head><title>ad</title></head><body><div id='ad'>";
  for (int i = 0; i < 40; ++i) html += "<p>An ad line, with a <a href='/aclk?i=1'>link</a>.</p>";
  return html + "</div></body></html>";
}

class AdWaiter : public ads::glint::GLAAdViewControllerDelegate {
 public:
  void loadSucceeded(ads::glint::GLAAdViewController&, const platform::Dictionary&) override {
    done = true;
  }
  void loadFailed(ads::glint::GLAAdViewController&, const platform::Error&) override {
    done = failed = true;
  }
  platform::ViewController* viewControllerForModalPresentation(
      ads::glint::GLAAdViewController&) override {
    return nullptr;
  }
  bool done = false;
  bool failed = false;
};

struct Fixture {
  std::unique_ptr<testsupport::NginxServer> server;
  std::string documentURL;
};
Fixture* fixture = nullptr;
benchsupport::Pairs pairs;  // a: the ad, b: the bare web view (milliseconds)

// One ad from loadGlintAd to loadSucceeded; milliseconds, or -1 when it failed.
double renderAd() {
  AdWaiter waiter;
  auto controller = std::make_unique<ads::glint::GLAAdViewController>(&waiter);
  const auto start = Clock::now();
  controller->loadGlintAd({{"k", "abc"}});
  const bool ended = platform::RunLoop::main().runUntil([&] { return waiter.done; }, kLimit);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ended && !waiter.failed ? ms : -1;
}

// The floor: a fresh web view loading the document; milliseconds, or -1.
double loadBare() {
  return benchsupport::bareWebViewLoadMs(fixture->documentURL, kLimit);
}

void BM_GlintFirstRender(benchmark::State& state) {
  for (auto _ : state) {
    if (!benchsupport::runCheckedPairs(kRounds, pairs, renderAd, loadBare)) {
      state.SkipWithError("a load failed or hung");
      return;
    }
  }
  state.counters["ad_ms"] = pairs.medianA();
  state.counters["floor_ms"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
}
BENCHMARK(BM_GlintFirstRender)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  platform::RunLoop::setMainThread();
  testsupport::TempDir home;
  if (!platform::AppHome::setRoot(home.path() / "home")) return 1;
  std::string whyNot;
  Fixture f;
  f.server = testsupport::NginxServer::start({}, &whyNot);
  if (!f.server) {
    std::fprintf(stderr, "nginx: %s\n", whyNot.c_str());
    return 1;
  }
  const auto root = f.server->documentRoot();
  std::filesystem::create_directories(root / "pagead");
  std::filesystem::create_directories(root / "doc");
  std::ofstream(root / "pagead" / "glma_load_ads.js") << kLoaderScript;
  std::ofstream(root / "doc" / "abc.html") << adDocument();
  const std::string origin = "http://127.0.0.1:" + std::to_string(f.server->httpPort());
  platform::ScopedSetting syndication(ads::glint::kSyndicationURLSetting, platform::Value(origin));
  platform::ScopedSetting adServer(ads::glint::kAdServerURLSetting, platform::Value(origin));
  f.documentURL = origin + "/doc/abc.html";
  fixture = &f;

  // Warm: the engine runs and the loader script is cached.
  if (loadBare() < 0 || renderAd() < 0 || renderAd() < 0) {
    std::fprintf(stderr, "the warm-up load failed\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nGlint first render (median of %d pairs): ad %.1f ms, bare web view %.1f ms, "
      "ratio %.2f (goal under %.1f: %s)\n",
      kRounds, pairs.medianA(), pairs.medianB(), pairs.medianRatio(), kGoalRatio,
      benchsupport::verdict(pairs.medianRatio() < kGoalRatio));
  benchmark::Shutdown();
  return 0;
}
