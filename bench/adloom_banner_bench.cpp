// An AdLoom banner's first ad, from requestAdWithDelegate to didReceiveAd, with the
// in-app browser's icons already cached: the short check of the app's screen (0.01 s),
// the ad request, the JSON reply and the two images (the ad's icon and its action icon),
// each download on a thread of its own, then the banner view. Its floor: the same three
// GETs (reply, icon, action icon) made one after another with plain
// URLConnection::sendSynchronousRequest on the same loopback nginx, in the same run, the
// two taken in alternating rounds. Goal: the banner's median within 1.5 times the
// floor's plus the 0.01 s check.
//
// Run by hand from a Release build; loopback numbers depend on the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ads/adloom/adloom_delegate.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_view.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);  // a hung load, not a measurement
constexpr int kRounds = 40;
constexpr double kGoalRatio = 1.5;
constexpr double kCheckMs = 10;  // the ad's wait before it asks the server

// The app's side: one publisher, one screen to present pages from.
class BenchDelegate : public ads::adloom::AdLoomDelegate {
 public:
  std::optional<std::string> publisherIdForAd(ads::adloom::AdLoomView*) override { return "bench"; }
  std::optional<platform::ViewController*> currentViewControllerForAd(
      ads::adloom::AdLoomView*) override {
    return &screen;
  }
  void didReceiveAd(ads::adloom::AdLoomView*) override { ++received; }
  void didFailToReceiveAd(ads::adloom::AdLoomView*) override { ++failed; }

  platform::ViewController screen;
  int received = 0;
  int failed = 0;
};

struct Fixture {
  std::unique_ptr<testsupport::NginxServer> server;
  std::string origin;
  BenchDelegate delegate;
};
Fixture* fixture = nullptr;
benchsupport::Pairs pairs;  // a: the banner, b: the plain GETs (milliseconds)

// One banner from requestAdWithDelegate to didReceiveAd; milliseconds, or -1.
double firstBanner() {
  BenchDelegate& delegate = fixture->delegate;
  const int before = delegate.received;
  const int failedBefore = delegate.failed;
  const auto start = Clock::now();
  auto view = ads::adloom::AdLoomView::requestAdWithDelegate(&delegate);
  const bool ended = platform::RunLoop::main().runUntil(
      [&] { return delegate.received != before || delegate.failed != failedBefore; }, kLimit);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const bool shown = ended && delegate.received == before + 1 && !view->subviews().empty();
  view.reset();
  return shown ? ms : -1;
}

// The floor: the reply and the two images, fetched one after another; milliseconds, or -1.
double plainGets() {
  const auto start = Clock::now();
  for (const char* path : {"/ad_source.php", "/img/icon.png", "/static/iphone/img/url.png"}) {
    const auto body = platform::URLConnection::sendSynchronousRequest(
        platform::URLRequest(fixture->origin + path));
    if (!body || body->empty()) return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_AdLoomFirstBanner(benchmark::State& state) {
  for (auto _ : state) {
    if (!benchsupport::runCheckedPairs(kRounds, pairs, firstBanner, plainGets)) {
      state.SkipWithError("a banner or a GET failed or hung");
      return;
    }
  }
  state.counters["banner_ms"] = pairs.medianA();
  state.counters["floor_ms"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
}
BENCHMARK(BM_AdLoomFirstBanner)->Iterations(1)->Unit(benchmark::kMillisecond);

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string png(int width, int height) {
  auto bytes = platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699ff));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  platform::RunLoop::setMainThread();
  testsupport::TempDir home;
  if (!platform::AppHome::setRoot(home.path() / "home")) return 1;
  writeFile(home.path() / "bundle" / "Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
            "<string>com.example.bench</string></dict></plist>");
  platform::Bundle::setMain(home.path() / "bundle");

  std::string whyNot;
  Fixture f;
  f.server = testsupport::NginxServer::start({}, &whyNot);
  if (!f.server) {
    std::fprintf(stderr, "nginx: %s\n", whyNot.c_str());
    return 1;
  }
  f.origin = "http://127.0.0.1:" + std::to_string(f.server->httpPort());
  const auto root = f.server->documentRoot();
  writeFile(root / "ad_source.php",
            R"({"204":"/img/icon.png","text":"Harbour tours daily","6":"url",)"
            R"("jsonp_url":")" +
                f.origin + R"(/click/c1"})");
  writeFile(root / "img" / "icon.png", png(38, 38));
  writeFile(root / "static" / "iphone" / "img" / "url.png", png(24, 24));
  writeFile(root / "static" / "iphone" / "i18n" / "20100614" / "en.strings",
            "\"Ads by AdLoom\" = \"Ads by AdLoom\";\n");
  platform::ScopedSetting adServer(ads::adloom::kAdServerURLSetting, platform::Value(f.origin));
  platform::ScopedSetting mediaServer(ads::adloom::kMediaServerURLSetting,
                                      platform::Value(f.origin));
  // The in-app browser's icons, as an earlier run left them.
  const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
  for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"}) {
    if (!ads::adloom::AdLoomImageCache::sharedCache().storeImage(&icon, name)) return 1;
  }
  fixture = &f;

  // Warm: the strings file is fetched once per process, with the first ad.
  if (plainGets() < 0 || firstBanner() < 0 || firstBanner() < 0) {
    std::fprintf(stderr, "the warm-up banner failed\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  const double goalMs = kGoalRatio * pairs.medianB() + kCheckMs;
  std::printf(
      "\nAdLoom first banner (median of %d pairs): banner %.2f ms, plain GETs %.2f ms; goal under "
      "%.1f x the GETs + %.0f ms = %.2f ms: %s\n",
      kRounds, pairs.medianA(), pairs.medianB(), kGoalRatio, kCheckMs, goalMs,
      benchsupport::verdict(pairs.medianA() > 0 && pairs.medianA() < goalMs));
  benchmark::Shutdown();
  fixture = nullptr;
  platform::Thread::joinAll();
  return 0;
}
