// The floor of the benchmarks that load pages in web views: a fresh bare web view loading
// one URL, timed from the load until the view reports its end.
//
// Header-only; used from the benchmark's main thread, which runs the main run loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/ui/web_view.h"

namespace benchsupport {

// Waits on the main run loop (at most `limit`) until the engine has a web process ready
// for the next view: a load timed on a warm engine then starts as every other does, not
// on a process that is still starting. False when none was ready in time.
inline bool waitForReadyProcess(std::chrono::milliseconds limit) {
  return platform::RunLoop::main().runUntil([] { return platform::WebView::hasProcessReady(); },
                                            limit);
}

// Milliseconds a fresh web view of `frame` takes from `load(view)` until it reports the
// load's end; -1 when the load failed or took longer than `limit` (a hung load, not a
// measurement). The view is gone on return.
template <class Load>
double bareWebViewMs(platform::Rect frame, Load&& load, std::chrono::milliseconds limit) {
  struct Waiter : platform::WebViewDelegate {
    void webViewDidFinishLoad(platform::WebView&) override { done = true; }
    void didFailLoadWithError(platform::WebView&, const platform::Error&) override {
      done = failed = true;
    }
    bool done = false;
    bool failed = false;
  } waiter;
  auto view = std::make_unique<platform::WebView>(frame);
  view->setDelegate(&waiter);
  const auto start = std::chrono::steady_clock::now();
  load(*view);
  const bool ended = platform::RunLoop::main().runUntil([&] { return waiter.done; }, limit);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  view->setDelegate(nullptr);
  return ended && !waiter.failed ? ms : -1;
}

// The floor of a page's round trip to the app: answers each "gap:" navigation with one
// evaluation, `answer(n)`, n counting the calls, and refuses it; lets every other load go.
class GapAnsweringDelegate : public platform::WebViewDelegate {
 public:
  bool shouldStartLoadWithRequest(platform::WebView& view, const platform::URLRequest& request,
                                  platform::WebViewNavigationType) override {
    if (request.url().rfind("gap:", 0) != 0) return true;
    ++asked;
    view.stringByEvaluatingJavaScriptFromString("answer(" + std::to_string(asked) + ")");
    return false;
  }
  void webViewDidFinishLoad(platform::WebView&) override { ++finished; }
  void didFailLoadWithError(platform::WebView&, const platform::Error&) override { ++failed; }
  int asked = 0;
  int finished = 0;
  int failed = 0;
};

// Milliseconds a fresh 320 x 50 web view takes to load `url` (see bareWebViewMs).
inline double bareWebViewLoadMs(const std::string& url, std::chrono::milliseconds limit) {
  return bareWebViewMs(
      platform::Rect(0, 0, 320, 50),
      [&](platform::WebView& view) { view.loadRequest(platform::URLRequest(url)); }, limit);
}

}  // namespace benchsupport
