// GLAAdWebView: the web view that shows a Glint ad. Besides the page it tells the
// ad-signals module where each touch on the ad begins and when it ends
// (GLAAdSignals::shared()), which keeps the touch's duration.
//
// This headless view has no inner views, so the touches stop here: they do not reach
// the page (tests click inside pages with the page's own script) and do not pass up to
// the ad view.
//
// Ownership: a plain web view, owned by its GLAAdView. Thread safety: main thread only.
#pragma once

#include <vector>

#include "platform/ui/touch.h"
#include "platform/ui/web_view.h"

namespace ads::glint {

class GLAAdWebView final : public platform::WebView {
 public:
  explicit GLAAdWebView(platform::Rect frame = {}) : WebView(frame) {}
  std::string_view className() const override { return "GLAAdWebView"; }

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;
};

}  // namespace ads::glint
