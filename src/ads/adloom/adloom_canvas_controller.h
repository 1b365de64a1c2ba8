// AdLoomCanvasController: a "canvas" click's page: a 320 x 295 web page from the ad
// network's media server ("/static/iphone/canvas.html") over a greyed picture of the app's
// screen, grown out of the ad.
//
// The canvas is handed the click's URL (with "#sdk") and title through its script
// function cb(url, title) once it has loaded; a page that does not define `adloom` (not an
// AdLoom canvas) or that fails to load closes at once, without a message.
//
// Ownership: shared, as every AdLoom page. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>

#include "ads/adloom/adloom_web_view_controller.h"

namespace ads::adloom {

class AdLoomCanvasController : public AdLoomWebViewController {
 public:
  static constexpr float kCanvasWidth = 320;
  static constexpr float kCanvasHeight = 295;
  static constexpr std::string_view kCanvasPath = "/static/iphone/canvas.html";

  explicit AdLoomCanvasController(bool transparent = false);

  std::string_view className() const override { return "AdLoomCanvasController"; }

  // Loads the canvas for the click `url` and `title` and takes the screen from `adView`.
  void presentCanvasFromView(AdLoomView* adView, const platform::URL& url,
                             std::optional<std::string> title,
                             std::weak_ptr<AdLoomDelegateWrapper> delegate);
  // Whether the page loaded in `webView` is an AdLoom canvas (it defines `adloom`).
  static bool webviewIsFromAdLoom(AdLoomWebView& webView);

  const std::string& canvasUrl() const { return canvasUrl_; }
  const std::optional<std::string>& canvasTitle() const { return canvasTitle_; }

  void loadViewWithBounds(platform::Rect bounds) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;
  void webViewDidFinishLoad(AdLoomWebView& webView) override;
  bool didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) override;

 private:
  std::string canvasUrl_;
  std::optional<std::string> canvasTitle_;
};

}  // namespace ads::adloom
