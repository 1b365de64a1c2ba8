// ads::marquee::MMAdOverlayWebViewController: a screen that shows an ad's landing page
// with a title bar (or a round close button), a spinner and a "Loading..." label. The
// app never opens it; it stands ready for callers that present a landing page as a
// screen of its own.
//
// Loading: each navigation shows the loading state and hides it 2 seconds later; a
// failed load hides it at once. The page loads only http, https and about:blank.
// Closing ("HideAdOverlayView", a 0.5 s curl up) takes the screen's view off its
// superview.
//
// Ownership: the controller owns its view and the web view in it; the original ad view
// is not owned. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/color.h"
#include "platform/ui/label.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::marquee {

class MMAdOverlayWebViewController : public platform::ViewController,
                                     public platform::WebViewDelegate {
 public:
  // initWithTitle:
  explicit MMAdOverlayWebViewController(std::string title);
  ~MMAdOverlayWebViewController() override;

  std::string_view className() const override { return "MMAdOverlayWebViewController"; }

  const std::string& headerTitle() const { return headerTitle_; }
  void setHeaderTitle(std::string title) { headerTitle_ = std::move(title); }
  const std::optional<platform::Color>& titlebarColor() const { return titlebarColor_; }
  void setTitlebarColor(std::optional<platform::Color> color) { titlebarColor_ = color; }
  bool showTitlebar() const { return showTitlebar_; }
  void setShowTitlebar(bool show) { showTitlebar_ = show; }
  const std::string& transition() const { return transition_; }
  void setTransition(std::string transition) { transition_ = std::move(transition); }
  platform::View* origAdView() const { return origAdView_; }
  void setOrigAdView(platform::View* view) { origAdView_ = view; }
  platform::WebView* adWebView() const { return adWebView_; }
  platform::ActivityIndicatorView* spinner() const { return spinner_; }
  platform::Label* loadingLabel() const { return loadingLabel_; }
  platform::Toolbar* toolbar() const { return toolbar_; }
  platform::Button* closeButton() const { return closeButton_; }

  void viewWillAppear(bool animated) override;
  // Builds the screen's view: the web view under a 44-point title bar, or over the whole
  // screen with a round close button. Called once, by viewWillAppear.
  platform::View* overlayViewForAdView();
  // Closes the screen with a curl up.
  void destroyView();
  void loadingDone();

  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

 private:
  std::string headerTitle_;
  std::optional<platform::Color> titlebarColor_;
  bool showTitlebar_ = true;
  std::string transition_;
  platform::View* origAdView_ = nullptr;
  platform::WebView* adWebView_ = nullptr;              // owned by the view
  platform::ActivityIndicatorView* spinner_ = nullptr;  // owned by the view
  platform::Label* loadingLabel_ = nullptr;             // owned by the view
  platform::Toolbar* toolbar_ = nullptr;                // owned by the view
  platform::Button* closeButton_ = nullptr;             // owned by the view
  platform::OncePerPage droppedOnce_;  // a dropped load is logged once a page
  platform::WeakFactory weak_;  // last: handles expire before the members above die
};

}  // namespace ads::marquee
