// The Mediora bridge's round trip in the real web engine: an ad page (a file of the ad's
// folder, with the core script) navigates to "mmbridge:getDeviceID" and its callback sees
// the answer. Its floor, in the same run: the bare bridge round trip of web_view_bench (a
// page navigates to "gap:", a bare delegate answers with one evaluation). The two are
// timed in alternating pairs, 1,000 calls each, and the medians compared.
//
// Needs an X display (run under Xvfb, as scripts/test.sh starts it). Run by hand from a
// Release build; goal: the bridge's median within 1.5 times the floor's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_js_bridge.h"
#include "bare_web_view.h"
#include "bench_home.h"
#include "bench_support.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "platform/ui/web_view.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MMJSBridge;
using platform::RunLoop;
using platform::URLRequest;
using platform::WebView;
using platform::WebViewNavigationType;

constexpr auto kLimit = std::chrono::seconds(30);
constexpr int kCalls = 1000;
constexpr double kGoalRatio = 1.5;

// An ad page's controller as the HTML ad controller is: every navigation and load goes
// to the bridge.
class AdPageDelegate : public platform::WebViewDelegate,
                       public ads::mediora::MMJSBridgeController {
 public:
  explicit AdPageDelegate(fs::path folder) : folder_(std::move(folder)) {}
  bool shouldStartLoadWithRequest(WebView& view, const URLRequest& request,
                                  WebViewNavigationType type) override {
    const bool allowed =
        MMJSBridge::sharedInstance().shouldStartLoadWithRequest(view, request, type, nullptr,
                                                                folder_);
    ++asked;
    return allowed;
  }
  void webViewDidStartLoad(WebView& view) override {
    MMJSBridge::sharedInstance().webViewDidStartLoad(view);
  }
  void webViewDidFinishLoad(WebView& view) override {
    MMJSBridge::sharedInstance().webViewDidFinishLoad(view);
    ++finished;
  }
  void didFailLoadWithError(WebView&, const platform::Error&) override { ++failed; }
  int asked = 0;
  int finished = 0;
  int failed = 0;

 private:
  fs::path folder_;
};

const char* const kBarePage =
    "<html><head><script>"
    "var seen = 0;"
    "function ask() { location.href = 'gap:ask'; }"
    "function answer(n) { seen = n; }"
    "</script></head><body><p>bench</p></body></html>";

const char* const kAdPage =
    "<html><head><script src=\"mmbridge.js\"></script><script>"
    "var seen = 0, id = '';"
    "Device.DeviceID.init(function (v) { seen++; id = v; });"
    "function ask() { Device.DeviceID.get(); }"
    "</script></head><body><p>ad</p></body></html>";

template <class Delegate>
bool waitForLoad(Delegate& delegate) {
  return RunLoop::main().runUntil([&] { return delegate.finished + delegate.failed > 0; },
                                  kLimit) &&
         delegate.failed == 0;
}

// Microseconds from asking the page until its delegate has been asked (and answered); -1
// when no call came.
template <class Delegate>
double call(WebView& view, Delegate& delegate) {
  const int before = delegate.asked;
  const auto start = std::chrono::steady_clock::now();
  view.stringByEvaluatingJavaScriptFromString("ask()");
  if (!RunLoop::main().runUntil([&] { return delegate.asked > before; }, kLimit)) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchsupport::haveDisplay("mediora_bridge_bench")) return 1;
  RunLoop::setMainThread();
  int status = 1;
  {
    const benchsupport::ScopedBenchHome home("mediora_bridge_bench");
    if (!home.ok()) return 1;
    const fs::path folder = home.root() / "ad";
    fs::create_directories(folder);
    std::ofstream(folder / "mmbridge.js") << MMJSBridge::coreJS();
    std::ofstream(folder / "index.html") << kAdPage;

    benchsupport::GapAnsweringDelegate bare;
    WebView bareView(platform::Rect{0, 0, 320, 50});
    bareView.setDelegate(&bare);
    bareView.loadHTMLString(kBarePage, "http://127.0.0.1/");
    AdPageDelegate ad(folder);
    WebView adView(platform::Rect{0, 0, 320, 50});
    adView.setDelegate(&ad);
    adView.loadRequest(URLRequest(platform::URL::fileURL(folder / "index.html")));
    const bool loaded = waitForLoad(bare) && waitForLoad(ad);

    benchsupport::Pairs pairs;  // microseconds: the bridge, the floor
    const bool ran = loaded && benchsupport::runCheckedPairs(
                                   kCalls, pairs, [&] { return call(adView, ad); },
                                   [&] { return call(bareView, bare); });
    // Both pages saw every answer, the ad page the device's id.
    const std::string md5 = ads::mediora::MedioraAnalyticsManager::sharedInstance().md5DeviceID();
    const bool same = ran &&
                      bareView.stringByEvaluatingJavaScriptFromString("seen") ==
                          std::to_string(kCalls) &&
                      adView.stringByEvaluatingJavaScriptFromString("seen") ==
                          std::to_string(kCalls) &&
                      adView.stringByEvaluatingJavaScriptFromString("id") == md5;
    bareView.setDelegate(nullptr);
    adView.setDelegate(nullptr);
    if (!same) {
      std::fprintf(stderr, "mediora_bridge_bench: %s\n",
                   !loaded ? "a page did not load"
                           : !ran ? "a call went unanswered" : "a page missed an answer");
    } else {
      std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
      const double ratio = pairs.medianA() / pairs.medianB();
      std::printf(
          "mmbridge:getDeviceID round trip (%d calls): median %.1f us; floor, bare gap: round "
          "trip: median %.1f us; ratio %.2f (median of pairs %.2f; goal: within %.1fx) %s\n",
          kCalls, pairs.medianA(), pairs.medianB(), ratio, pairs.medianRatio(), kGoalRatio,
          benchsupport::verdict(ratio <= kGoalRatio));
      status = 0;
    }
  }
  benchmark::Shutdown();
  return status;
}
