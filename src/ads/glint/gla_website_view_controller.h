// GLAWebsiteViewController: the in-app website screen a Glint ad click opens (and the ad
// network's preference page): a web view over a toolbar with done, back, forward and,
// when allowed, open-outside buttons.
//
// It loads only http and https pages (and its own "about:blank" when it closes); other
// URLs are dropped with a log line. Click-to-X URLs (the store, the maps, the video site,
// "tel:", and media files by their ending) open with the system instead, on the next
// run-loop turn.
//
// Closing (done, or back on the first page): the web view loads "about:blank", and once
// that has loaded the ad controller dismisses the screen (dismissWebsiteView).
//
// Click-to-X prefixes are the setting `glint.clickToXPrefixes` (comma-separated); by
// default the store host of `app_store_host` (http and https), the video site of
// `youtube_watch_domain` (with and without "www."), the maps host of `maps_web_host` when
// set, and "tel:".
//
// Ownership: shared (presenters keep the screens they show); it knows its ad controller
// by a plain pointer that the controller clears (detachFromAdController) before it dies.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/glint/glint_settings.h"
#include "platform/net/url_request.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::glint {

class GLAAdViewController;

class GLAWebsiteViewController final : public platform::ViewController,
                                       private platform::WebViewDelegate {
 public:
  explicit GLAWebsiteViewController(GLAAdViewController* adViewController);
  ~GLAWebsiteViewController() override;
  std::string_view className() const override { return "GLAWebsiteViewController"; }

  // Loads `request` (http or https only; answers whether it loads).
  bool loadURL(const platform::URLRequest& request);
  bool canBreakOutToSafari() const { return canBreakOutToSafari_; }
  void setCanBreakOutToSafari(bool allowed);

  // The toolbar's actions.
  void done();
  void goBack();
  void goForward();
  void openInSafari();

  void loadView() override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;

  // The click-to-X prefixes (see the file comment) and endings.
  [[nodiscard]] static std::vector<std::string> clickToXPrefixes();
  // Whether `url` begins with (matchPrefix) or contains a click-to-X prefix.
  [[nodiscard]] static bool isClickToXURL(std::string_view url, bool matchPrefix);
  [[nodiscard]] static bool hasClickToXExtension(std::string_view url);
  // The URLs the screen itself loads: http, https and "about:blank".
  [[nodiscard]] static bool isLoadableURL(std::string_view url);

  // The ad controller is going: nothing more reaches it.
  void detachFromAdController() { adViewController_ = nullptr; }
  bool isDismissing() const { return willDismiss_; }

  // For tests and dumps.
  platform::WebView* webView() const { return webView_.get(); }
  platform::Toolbar* toolbar() const { return toolbar_; }
  const std::shared_ptr<platform::BarButtonItem>& backItem() const { return backItem_; }
  const std::shared_ptr<platform::BarButtonItem>& forwardItem() const { return forwardItem_; }
  const std::shared_ptr<platform::BarButtonItem>& safariItem() const { return safariItem_; }
  const std::shared_ptr<platform::BarButtonItem>& doneItem() const { return doneItem_; }

 private:
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  void makeWebView();
  void cancelWebViewLoading();
  void showSpinner();
  void hideSpinner();
  // Adds the view to the key window when it is shown neither there nor presented.
  void showInKeyWindowIfAlone();
  // Opens `url` with the system on the next run-loop turn.
  void openWithSystemLater(std::string url);

  GLAAdViewController* adViewController_;
  std::unique_ptr<platform::WebView> webView_;
  platform::Toolbar* toolbar_ = nullptr;  // owned by the view
  std::shared_ptr<platform::BarButtonItem> doneItem_;
  std::shared_ptr<platform::BarButtonItem> backItem_;
  std::shared_ptr<platform::BarButtonItem> forwardItem_;
  std::shared_ptr<platform::BarButtonItem> safariItem_;
  std::string initialURL_;
  std::unique_ptr<platform::ActivityIndicatorView> spinner_;
  bool willDismiss_ = false;
  bool canBreakOutToSafari_ = true;
  platform::WeakFactory weakFactory_;  // last: its handles die first
};

}  // namespace ads::glint
