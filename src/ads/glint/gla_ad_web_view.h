// GLAAdWebView: the web view that shows a Glint ad. Besides the page it tells the
// ad-signals module how long each touch on the ad lasts (GLAAdSignals::shared()).
//
// Ownership: a plain web view, owned by its GLAAdView. Thread safety: main thread only.
#pragma once

#include "platform/ui/web_view.h"

namespace ads::glint {

class GLAAdWebView final : public platform::WebView {
 public:
  explicit GLAAdWebView(platform::Rect frame = {}) : WebView(frame) {}
  std::string_view className() const override { return "GLAAdWebView"; }
};

}  // namespace ads::glint
