// ads::marquee::MMOverlayView and its two kinds: what a tapped Marquee ad opens above the
// app. MMModalOverlayView is a rounded dialog that bounces in, with an optional title bar
// and close button; MMFullscreenOverlayView fills the application frame, with an
// optional toolbar, and comes in with a slide or a view transition.
//
// Both show a page in their own web view: http, https and about:blank load inside;
// links to the maps web host, "itms://" and the store hosts are handed to the system
// (Application::openURL) and close the overlay; anything else is dropped with a log
// line. Once the page has loaded the overlay polls its "shouldCloseOverlay()" every
// second and passes it the device's acceleration when the ad asks for it. An interrupted
// load (replaced, or cut short by a refused redirect) is no failure.
//
// Closing (the close poll, a button, a link that left the app, a failed load of the
// modal) stops the poll and the acceleration feed, stops observing the device's
// orientation and tells the ad view overlayClosed(), once; the ad view then takes the
// overlay off the window and lets it go on a later turn.
//
// Ownership: the ad view owns its overlay and shows it in the key window's content view
// without handing it over; the overlay keeps plain pointers to the ad view (cleared by
// detach()) and to the ad (checked through the ad's weak handle). The overlay delegate is
// not owned.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/marquee/mm_ad.h"
#include "platform/base/error.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/device/accelerometer.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"

namespace ads::marquee {

class MMGenericAdView;
class MMOverlayView;

// The title bar of full-screen ad pages: flexible space, the title, flexible space and a
// stop button that runs `stop`; tinted with `tint`, else in the black style.
[[nodiscard]] std::unique_ptr<platform::Toolbar> makeTitleBar(
    platform::Rect frame, const std::string& title, std::optional<platform::Color> tint,
    std::function<void()> stop);

// Told how the modal overlay was dismissed; the ad view sets no overlay delegate.
class MMOverlayDelegate {
 public:
  virtual ~MMOverlayDelegate() = default;
  virtual void overlayDidSucceed(MMOverlayView& overlay) { (void)overlay; }
  virtual void overlayDidCancel(MMOverlayView& overlay) { (void)overlay; }
  virtual void didFailWithError(MMOverlayView& overlay, const platform::Error& error) {
    (void)overlay;
    (void)error;
  }
};

class MMOverlayView : public platform::View,
                      public platform::WebViewDelegate,
                      public platform::AccelerometerDelegate {
 public:
  ~MMOverlayView() override;

  std::string_view className() const override { return "MMOverlayView"; }

  // Loads `url` and shows the overlay in the key window.
  virtual void showWithRequest(const std::string& url) { (void)url; }
  virtual void loadWithRequest(const std::string& url);

  MMGenericAdView* adView() const { return adView_; }
  void setAdView(MMGenericAdView* adView) { adView_ = adView; }
  const std::string& transition() const { return transition_; }
  void setTransition(std::string transition) { transition_ = std::move(transition); }
  MMOverlayDelegate* delegate() const { return delegate_; }
  void setDelegate(MMOverlayDelegate* delegate) { delegate_ = delegate; }
  // Whether a person's tap opened the overlay: the load it opens with (and that load's
  // redirects, until a page shows) may then leave the app as a link the person taps does.
  void setOpenedForATap(bool tapped) { openedForATap_ = tapped; }
  // The ad, or null once it is gone.
  MMAd* ad() const { return adAlive_.isAlive() ? ad_ : nullptr; }
  void setAd(MMAd* ad);
  platform::WebView& webView() const { return *webView_; }
  platform::ActivityIndicatorView& spinner() const { return *spinner_; }
  int orientation() const { return orientation_; }

  void startCloseOverlayTimer();
  void stopCloseOverlayTimer();
  bool isPollingCloseOverlay() const { return shouldCloseOverlayTimer_ != nullptr; }
  // Stops the spinner.
  void loadingDone();
  // Cuts every tie to the ad view and stops the poll, the acceleration feed and the
  // observers: the overlay does nothing more (its ad view is going or has let it go).
  void detach();
  bool isClosed() const { return closed_; }

  void didAccelerate(platform::Accelerometer& accelerometer,
                     const platform::Acceleration& acceleration) override;

 protected:
  explicit MMOverlayView(MMAd* ad);

  // The shared part of every close: once, it stops everything and tells the ad view.
  void close();
  // Feeds acceleration to the page at `interval` seconds, when the ad view allows it.
  void startAccelerometer(double interval);
  void stopAccelerometer();
  void observeOrientation(std::function<void()> changed);
  enum class LinkOutcome {
    Load,  // loads inside the overlay
    Stay,  // not loaded: dropped, or refused for want of a person's gesture
    Left,  // handed to the system: the overlay closes
  };
  // Where a link of `webView` goes. A link that leaves the app is handed to the system
  // only for a person's gesture; any other attempt is refused and logged once per page.
  LinkOutcome followLink(platform::WebView& webView, const std::string& url);
  // The common page-loaded steps: the close poll, a transparent background when asked.
  // False when the overlay closed meanwhile.
  [[nodiscard]] bool pageLoaded();
  // Runs `script` in the overlay's page. False when the overlay closed meanwhile.
  [[nodiscard]] bool evaluate(const std::string& script);

  platform::WebView* webView_ = nullptr;                   // owned subview
  platform::ActivityIndicatorView* spinner_ = nullptr;     // owned subview
  int orientation_ = 1;
  std::string loadingURL_;
  bool shouldAccelerate_ = false;
  bool transparent_ = false;

 private:
  void shouldCloseOverlay();

  MMAd* ad_ = nullptr;
  platform::WeakHandle adAlive_;
  MMOverlayDelegate* delegate_ = nullptr;
  MMGenericAdView* adView_ = nullptr;
  std::string transition_;
  std::unique_ptr<platform::Timer> shouldCloseOverlayTimer_;
  bool askingClose_ = false;  // a look of the close poll awaits the page's answer
  AccelerationFilter acceleration_;
  bool accelerating_ = false;
  bool closed_ = false;
  bool openedForATap_ = false;
  // The page whose attempt to leave the app without a gesture, or a link dropped, was
  // logged.
  platform::OncePerPage ignoredOnce_;
  platform::NotificationCenter::Observation orientationObservation_;
  bool generatingOrientation_ = false;
};

class MMModalOverlayView : public MMOverlayView {
 public:
  explicit MMModalOverlayView(MMAd* ad);
  ~MMModalOverlayView() override;

  std::string_view className() const override { return "MMModalOverlayView"; }

  void showWithRequest(const std::string& url) override;
  // Dismissed by the user: a cancel.
  void cancel();
  void dismissWithSuccess(bool success, bool animated);
  void dismissWithError(const platform::Error& error, bool animated);
  void setTitle(std::string title);
  std::string title() const;
  platform::Label* titleLabel() const { return titleLabel_; }
  platform::Button* closeButton() const { return closeButton_; }
  // Fits the frame to the status bar's orientation (see the source for the geometry).
  void sizeToFitOrientation(bool transform);
  void deviceOrientationDidChange();
  bool shouldRotateToOrientation(int orientation) const;

  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  void dismiss(bool animated);
  void layOut();
  void updateWebOrientation();

  platform::Label* titleLabel_ = nullptr;    // owned subview, with a title bar
  platform::Button* closeButton_ = nullptr;  // owned subview, with a title bar
  bool dismissed_ = false;
  // The page's drawing wishes, read when the overlay is shown.
  platform::Color borderColor_ = platform::Color::blackColor();
  platform::Color titleBarColor_ = platform::Color::blackColor();
  float borderLineWidth_ = 1;
};

class MMFullscreenOverlayView : public MMOverlayView {
 public:
  explicit MMFullscreenOverlayView(MMAd* ad);

  std::string_view className() const override { return "MMFullscreenOverlayView"; }

  void showWithRequest(const std::string& url) override;
  void closeButtonClicked();
  platform::Toolbar* toolbar() const { return toolbar_; }
  const std::string& headerTitle() const { return headerTitle_; }
  void sizeToFitOrientation();
  void deviceOrientationDidChange();

  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

 private:
  void layOut();

  platform::Toolbar* toolbar_ = nullptr;  // owned subview, with a title bar
  std::string headerTitle_;
  platform::Color titlebarColor_ = platform::Color::blackColor();
  bool showTitlebar_ = false;
};

}  // namespace ads::marquee
