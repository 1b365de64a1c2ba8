// ads::marquee::MarqueeAdView: the Marquee Media ad client's view. Its factory makes a
// banner or an interstitial for an ad placement; the view asks the ad server for an ad,
// shows the returned page with a cross-fade, refreshes it on a timer, opens an overlay
// when the ad is tapped, and reports to its delegate (MMAdDelegate).
//
// Start: the factory's view requests its first ad at once and refreshes every 15 to 60
// seconds (the delegate's adRefreshDuration, else 60) while it is in a window, the app is
// active and no overlay is open. Without the setting "marquee.adServerURL" every request
// fails, on the next turn of the run loop.
//
// Replies: a reply's body is gathered until the connection finishes and becomes one ad,
// loaded in the transition web view and faded in; adRequestSucceeded follows when the
// page has loaded. A failed connection, a status other than 2xx, an empty body, or a
// reply with neither a Content-Length nor an "X-Transition" header report
// adRequestFailed once; the previous ad stays. An "X-MM-Refresh" header restarts the
// refresh timer (the interval stays the delegate's).
//
// Bounds: each request ends with one outcome. One not ended within kAdRequestDeadline as
// a whole (a server that trickles, or a chunked reply that never ends), or whose body
// passes kMaxAdBodyBytes (announced or received), fails; a refresh that replaces a
// request still running fails that one first. Nothing of a replaced request reaches the
// delegate afterwards. The ad's page, once loaded, reports adRequestSucceeded; a page that
// never finishes loading (it waits on an alert, loops in a script, or its server stops
// sending) fails once it has made no progress for kAdPageProgressTimeout (or after six
// times that in all) and reports adRequestFailed once, as does any other failed load of
// the ad's page.
//
// Taps: a link followed in the ad sends adWasTapped and opens the target in an overlay
// (modal or full screen, as the page's "shouldShowModal()" says) shown in the key window;
// refresh stops until the overlay closes (adModalWasDismissed). So do a form sent and the
// ad's click address, however the page goes there. Each needs a person's tap (the web
// view's takeUserGesture), one a tap; what the page tries without one is refused and
// logged once a page and kind.
//
// Re-entrancy: the page hooks are evaluated synchronously, and web-view callbacks may
// arrive inside an evaluation; the view keeps its state consistent before each one, and
// stops touching itself when a delegate callback destroyed it.
//
// Ownership: the caller owns the view (adds it as an owned subview); the view owns its
// web views, ads, overlay, timers and connections, and destroying it stops all of them
// and takes an open overlay off the window: the delegate hears nothing afterwards. The
// delegate is not owned.
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/net/url_connection.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"

namespace ads::marquee {

// The bounds of every request of the view: an ad page is a few kilobytes of HTML.
inline constexpr std::chrono::seconds kAdRequestDeadline{30};
// How long the ad's page may go without loading progress before its load fails.
inline constexpr std::chrono::seconds kAdPageProgressTimeout{10};
inline constexpr std::size_t kMaxAdBodyBytes = std::size_t{1} << 20;

class MarqueeAdView;
class MMAd;
class MMOverlayView;

// Every message is optional. The questions the view falls back from answer nothing by
// default.
class MMAdDelegate {
 public:
  virtual ~MMAdDelegate() = default;
  virtual void adRequestSucceeded(MarqueeAdView& adView) { (void)adView; }
  virtual void adRequestFailed(MarqueeAdView& adView) { (void)adView; }
  virtual void adWasTapped(MarqueeAdView& adView) { (void)adView; }
  virtual void adDidRefresh(MarqueeAdView& adView) { (void)adView; }
  virtual void adModalWillAppear() {}
  virtual void adModalDidAppear() {}
  virtual void adModalWasDismissed() {}
  virtual void applicationWillTerminateFromAd() {}
  virtual std::optional<bool> testMode() { return std::nullopt; }
  virtual std::optional<bool> accelerometerEnabled() { return std::nullopt; }
  virtual std::optional<int> adRefreshDuration() { return std::nullopt; }
  virtual std::optional<platform::Dictionary> requestData() { return std::nullopt; }
};

// The ad types the factory takes.
enum MMAdType : int {
  kMMBannerAdTop = 1,
  kMMBannerAdBottom = 2,
  kMMBannerAdRectangle = 3,
  kMMFullScreenAdLaunch = 4,
  kMMFullScreenAdTransition = 5,
};

class MarqueeAdView : public platform::View {
 public:
  // adWithFrame:type:apid:delegate: types 1 to 3 give a banner with `frame`; 4 and 5 an
  // interstitial with a zero frame; any other a banner of type 1. An empty placement id
  // takes the bundle's "APID", else "357". Throws platform::Exception "Invalid delegate"
  // for a null delegate.
  [[nodiscard]] static std::unique_ptr<MarqueeAdView> adWithFrame(platform::Rect frame, int type,
                                                                  std::string apid,
                                                                  MMAdDelegate* delegate);
  // "3.5.8-10.7.1.i", also sent as "mmisdk".
  static std::string version();

  std::string_view className() const override { return "MarqueeAdView"; }
  MMAdDelegate* delegate() const { return delegate_; }
  void setDelegate(MMAdDelegate* delegate) { delegate_ = delegate; }

  virtual void refreshAd() {}
  virtual void enableAdRefresh() {}
  virtual void disableAdRefresh() {}
  virtual void startConversionTrackerWithGoalId(const std::string& goalId) { (void)goalId; }

 protected:
  explicit MarqueeAdView(platform::Rect frame) : View(frame) {}

  MMAdDelegate* delegate_ = nullptr;
};

class MMGenericAdView : public MarqueeAdView,
                        public platform::WebViewDelegate,
                        public platform::URLConnectionDelegate {
 public:
  ~MMGenericAdView() override;

  // ---- the request ----
  // setApid: a value replaces the id; an empty one only fills an empty id from the
  // default.
  void setApid(std::string apid);
  const std::string& apid() const { return apid_; }
  void setRequestData(platform::Dictionary parameters) {
    additionalRequestParameters_ = std::move(parameters);
  }
  // The ad request's URL ("" while no ad server is set).
  std::string buildRequestUrl();
  // Starts a request (failing and cancelling one in flight); "" fails it.
  void connect(const std::string& url);
  // The request's names of the ad types.
  std::string adType() const;
  int adTypeNumber() const { return adType_; }
  bool isAccelerometerEnabled();

  // ---- refresh ----
  void refreshAd() override;
  void enableAdRefresh() override;
  void disableAdRefresh() override;
  void startTimer();
  void stopTimer();
  void updateTimerDuration();
  bool isRefreshEnabled() const { return enableAdRefresh_; }
  int refreshAdTime() const { return refreshAdTime_; }
  const platform::Timer* refreshAdTimer() const { return refreshAdTimer_.get(); }

  // ---- the ad and its overlay ----
  MMAd* ad() const { return ad_.get(); }
  // Whether the current ad's page failed (a failed load, or its page ended): the banner
  // shows nothing of it. A request that fails leaves the ad before it, and this, as they
  // were.
  bool adPageFailed() const { return adPageFailed_; }
  MMOverlayView* overlayView() const { return overlayView_.get(); }
  bool showingOverlay() const { return showingOverlay_; }
  platform::WebView* webView() const { return webView_; }
  platform::WebView* transitionWebView() const { return transitionWebView_; }
  // Whatever closed the overlay (its close hook, the ad's, a button, a link that left the
  // app): refresh resumes and the overlay goes on a later turn. Idempotent.
  void overlayClosed();
  // The ad page's wish: below 54 the banner's 53 with refresh on, from 54 the height with
  // refresh off.
  void resizeToHeight(float height);
  // The view's web views take the new size, at the origin; the current one comes to the
  // front.
  void setFrame(platform::Rect frame) override;
  // The overlay's transition: the current ad's "overlayTransition()", else the
  // "X-Transition" of the reply.
  std::string transition();
  const std::string& xTransition() const { return XTransition_; }

  // ---- conversion ----
  // Reports the conversion `goalId` once per install: a 2xx reply with a body records it
  // (user default "<display name>_MMIRegister"); a failure lets the next call try again.
  void startConversionTrackerWithGoalId(const std::string& goalId) override;
  bool isConversionPending() const { return conversionConnection_ != nullptr; }

  // ---- device facts sent with requests ----
  static std::string deviceID();
  static std::string deviceType();
  static std::string sdkVersion();
  // The device model and system version ("iPhone 4.1").
  static std::string userAgent();
  static std::string encodedUserAgent();
  static std::string deviceModel();
  static std::string deviceModelNumber();
  static platform::Dictionary UIDeviceValues();
  // Each additional pair but the reserved keys, as "&key=value" escaped.
  std::string extraParams() const;
  // A query component: every byte but the unreserved characters escaped.
  static std::string urlEncode(std::string_view text);

  // ---- web views ----
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // ---- connections ----
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, std::string_view data) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  void applicationDidBecomeActive();
  void applicationWillResignActive();

 protected:
  MMGenericAdView(platform::Rect frame, std::string apid, int type, MMAdDelegate* delegate);
  // Starts the view: observers, refresh, the delegate's request data, the first request.
  void initAd();
  // Opens the overlay for `url`; the subclasses choose it.
  virtual void showWebViewController(const std::string& url);
  // Replaces the overlay with a new one for `url`, with or without the transition name.
  void openOverlay(const std::string& url, bool withTransition);

 private:
  void timerRefreshAd();
  // A connection to `url` with the view as delegate, bounded by the view's limits.
  std::unique_ptr<platform::URLConnection> startConnection(const std::string& url);
  void requestFailed();
  void showAd(std::string body);
  void crossfadeDidEnd1();
  bool isInWindow() const;
  void releaseOverlay();

  std::string apid_;
  bool enableAdRefresh_ = false;
  int refreshAdTime_ = 60;
  platform::Dictionary additionalRequestParameters_;
  std::unique_ptr<platform::Timer> refreshAdTimer_;
  std::unique_ptr<platform::URLConnection> connection_;
  std::string adData_;
  bool requestReported_ = false;  // the request in flight has had its outcome
  std::unique_ptr<platform::URLConnection> conversionConnection_;
  std::string conversionData_;
  bool conversionSucceeded_ = false;
  std::string lastURL_;
  platform::WebView* webView_ = nullptr;            // owned as a subview
  platform::WebView* transitionWebView_ = nullptr;  // owned as a subview
  std::string XTransition_;
  int adType_ = kMMBannerAdTop;
  bool showingOverlay_ = false;
  bool adPageFailed_ = false;
  // What the ad's page tries that is refused is logged once a page and kind.
  platform::OncePerPage loggedOnce_;
  std::unique_ptr<MMAd> ad_;
  std::unique_ptr<MMOverlayView> overlayView_;
  platform::NotificationCenter::Observation resignObservation_;
  platform::NotificationCenter::Observation becomeActiveObservation_;
};

class MMBannerAdView : public MMGenericAdView {
 public:
  MMBannerAdView(platform::Rect frame, std::string apid, int type, MMAdDelegate* delegate);
  std::string_view className() const override { return "MMBannerAdView"; }

 protected:
  void showWebViewController(const std::string& url) override;
};

class MMIntersticialAdView : public MMGenericAdView {
 public:
  MMIntersticialAdView(platform::Rect frame, std::string apid, int type, MMAdDelegate* delegate);
  std::string_view className() const override { return "MMIntersticialAdView"; }

 protected:
  void showWebViewController(const std::string& url) override;
};

}  // namespace ads::marquee
