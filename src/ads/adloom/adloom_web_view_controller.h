// AdLoomWebViewController: a full-screen AdLoom page showing one web page (a "screen"
// click, the body of web interstitials), with an optional close button. The base of the
// in-app browser and the canvas.
//
// The page lives in an AdLoomWebView (the "adloom:" bridge). It tells the page
// "landingPageWillAppear", "landingPageDidAppear", "landingPageWillDisappear" and
// "landingPageDidDisappear" through adloom.onEvent, and records a "<host>/done" visit when
// it goes. A page that had loaded before it was laid out at another size loads again and
// comes on only when that load has finished. Load failures show nothing: the page stays
// (its close button or the browser's Done closes it).
//
// Pages load only http, https and "about:" URLs.
//
// Ownership: shared, as every AdLoom page (see AdLoomModalViewController); it owns its web
// view. Thread safety: main thread only.
#pragma once

#include <memory>

#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_web_view.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"

namespace platform {
class URL;
}

namespace ads::adloom {

class AdLoomWebViewController : public AdLoomModalViewController, public AdLoomWebViewListener {
 public:
  // initWithTransparency:
  explicit AdLoomWebViewController(bool transparent = false);
  ~AdLoomWebViewController() override;

  std::string_view className() const override { return "AdLoomWebViewController"; }

  // Loads `url` (with "#sdk_close" appended when the close button shows). Nothing for a
  // URL that is not http, https or "about:".
  void load(const platform::URL& url);
  // The close button's action: the page goes.
  void closeThis();

  void setAnalytics(std::shared_ptr<AdLoomAnalyticsData> analytics) override;
  void setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> delegate) override;

  AdLoomWebView* webView() const { return webView_.get(); }
  platform::Button* closeButton() const { return closeButton_.get(); }
  platform::ActivityIndicatorView* loadingSpinner() const { return loadingSpinner_.get(); }
  bool loaded() const { return loaded_; }
  platform::Rect initialFrame() const { return initialFrame_; }

  // AdLoomModalViewController
  void loadViewWithBounds(platform::Rect bounds) override;
  void landingPageWillAppear() override;
  void landingPageDidAppear() override;
  void landingPageWillDisappear() override;
  void landingPageDidDisappear() override;

  // The close button on a pad's form sheet: a button placed partly outside the sheet is
  // lifted into the window while the page is up, so that it is not cut off.
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(int orientation, double duration) override;
  void didRotateFromInterfaceOrientation(int fromOrientation) override;

  // AdLoomWebViewListener
  void webViewDidFinishLoad(AdLoomWebView& webView) override;
  bool didFailLoadWithError(AdLoomWebView& webView, const platform::Error& error) override;

 protected:
  // The first finished load's steps, and the held-back start transition's.
  void finishLoad();

  std::unique_ptr<AdLoomWebView> webView_;
  std::unique_ptr<platform::Button> closeButton_;
  bool loaded_ = false;
  platform::Rect initialFrame_;
  std::unique_ptr<platform::ActivityIndicatorView> loadingSpinner_;
  bool firstShow_ = true;
  bool viewAppeared_ = false;

 private:
  void liftCloseButtonIntoWindow();
  void putCloseButtonBack();
};

}  // namespace ads::adloom
