/*
 * Shows an AdLoom canvas: loads the canvas page from the media server into a fixed 320 x 295 web
 * view centred on the screen, then takes the screen from the ad view. On the first finished load
 * it checks that the page defines `adloom` and passes it the click URL and title through cb(). A
 * foreign page, or a first load that fails, gives the screen back. Canvases always ask for the
 * window screenshot.
 */
#include "ads/adloom/adloom_canvas_controller.h"

#include <utility>

#include "ads/adloom/adloom_settings.h"
#include "platform/base/javascript_escape.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/ui/application.h"

namespace ads::adloom {

AdLoomCanvasController::AdLoomCanvasController(bool transparent)
    : AdLoomWebViewController(transparent) {
  useWindowScreenshot_ = true;
}

void AdLoomCanvasController::presentCanvasFromView(AdLoomView* adView, const platform::URL& url,
                                                   std::optional<std::string> title,
                                                   std::weak_ptr<AdLoomDelegateWrapper> delegate) {
  canvasUrl_ = url.string() + "#sdk";
  canvasTitle_ = std::move(title);
  platform::URLRequest request(mediaServerURL() + std::string(kCanvasPath));
  // The canvas page is fetched from the server every time, with caches ignored and a 600-second
  // timeout.
  request.setCachePolicy(platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
  request.setTimeoutInterval(600);
  webView_->loadRequest(request);
  commandeerScreenFromAdView(adView, kTransitionBackground, std::move(delegate));
}

bool AdLoomCanvasController::webviewIsFromAdLoom(AdLoomWebView& webView) {
  // Any answer other than "undefined" counts as a canvas.
  return webView.stringByEvaluatingJavaScriptFromString("typeof(adloom)") != "undefined";
}

void AdLoomCanvasController::loadViewWithBounds(platform::Rect bounds) {
  setContentSize({kCanvasWidth, kCanvasHeight});
  AdLoomWebViewController::loadViewWithBounds(bounds);
  // Centred on the screen as the status bar is turned, whatever the page's bounds.
  platform::Application& app = platform::Application::sharedApplication();
  const platform::Rect screen =
      convertApplicationFrame(app.mainScreenBounds(), app.mainScreenBounds(), app.statusBarOrientation());
  // Centred by halving the leftover space, e.g. a 320 x 480 screen gives (0, 92.5).
  webView_->setFrame({(screen.width() - kCanvasWidth) / 2, (screen.height() - kCanvasHeight) / 2,
                      kCanvasWidth, kCanvasHeight});
}

bool AdLoomCanvasController::shouldAutorotateToInterfaceOrientation(int orientation) {
  // While orientation changes are off, only the orientation the screenshot was taken in is
  // allowed.
  if (!shouldChangeOrientation_) return orientation == windowScreenshotOrientation_;
  return AdLoomWebViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

void AdLoomCanvasController::webViewDidFinishLoad(AdLoomWebView& webView) {
  // The check and the cb() call run only while loaded() is false; otherwise the load goes straight
  // to the base.
  if (!loaded()) {
    if (!webviewIsFromAdLoom(webView)) {
      relinquishScreen();
      // Returning here skips the base, so a foreign page is never handled as a finished load.
      return;
    }
    // Both values come from the ad: they reach the page as text, never as script.
    webView.evaluateJavaScript(
        "cb(" + platform::javascriptStringLiteral(canvasUrl_) + ", " +
        platform::javascriptStringLiteral(canvasTitle_.value_or("")) + ")");
  }
  AdLoomWebViewController::webViewDidFinishLoad(webView);
}

bool AdLoomCanvasController::didFailLoadWithError(AdLoomWebView& webView,
                                                  const platform::Error& error) {
  // A failure before the first load finishes gives the screen back; the base still handles the
  // error.
  if (!loaded()) relinquishScreen();
  return AdLoomWebViewController::didFailLoadWithError(webView, error);
}

}  // namespace ads::adloom
