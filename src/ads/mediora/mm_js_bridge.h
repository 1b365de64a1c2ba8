// MMJSBridge: the one object that sits between every ad web view and the app. The ad
// controllers (the HTML controller, the expanded controller and the in-ad browser) hand it
// their pages' navigations and load events:
//
// - At the start and the end of each page load it runs the start-up script
//   ("Device.init(…)") in the page.
// - Navigations to "mmbridge:<method>?<arguments>" are commands; their answers go back into
//   the page by evaluating calls of the core script's functions ("Device.DeviceID.set(…)").
//   Every text put into such a script is a JavaScript string literal, every number is
//   written in the POSIX locale.
// - "mediora:…launchAd?adID=…" links load a cached child ad (its method starts at index 9,
//   as many characters as "mmbridge" plus one: "mediora::launchAd" and "mediora:/launchAd"
//   are launch links, "mediora:launchAd" is not).
// - Links to other apps (the hosts of MMLinkHosts, "mailto", "sms", "tel") are counted on
//   the ad's event and handed to the application; "video:<url>" plays a movie; web links
//   open in the in-ad browser; anything else is asked of the ad view's delegate.
//
// What pages may do: the ad's web view loads only http and https pages, "about:blank" and
// "file:" URLs inside the ad's folders. Commands that reveal the device (its id, position,
// battery, motion) or act outside the page (sounds, vibration, other apps, movies,
// expanding and dismissing) run only while the web view shows a "file:" page inside the
// ad's folder (or a folder its controller names); other pages are refused with a log line.
// Tracking values stay open to every page, so a landing page in the in-ad browser still
// records its use of the ad. Files named by pages stay inside the ad's folder.
//
// The page-side core script ("mmbridge.js"), which the controllers write beside every ad
// page, is the user-defaults value "MMJSBridgeCoreJS" when set, else the built-in one. It
// queues tracking values and sends them 100 ms after the first as one "batchedEvents"
// navigation, since a second change of the page's location in the same turn would replace
// the first before the app hears of it. A page that is being left can no longer change its
// location, so before the bridge lets a web view load another page it takes what the page
// still queues and runs it.
//
// The delegate is the controller whose page spoke last; it is held weakly, so a controller
// that has gone is never called. Pages that observe acceleration are held weakly as well.
//
// Ownership: one instance, never destroyed; it owns the sound that is playing.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_audio_player.h"
#include "ads/mediora/mm_bridge_url.h"
#include "ads/mediora/mm_embedded_browser_controller.h"
#include "ads/mediora/mm_js_bridge_controller.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/device/accelerometer.h"
#include "platform/net/url_request.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

class MedioraAdView;
class MedioraAdViewController;

// What the bridge asks of the controller whose page spoke last (all optional).
class MMJSBridgeDelegate {
 public:
  virtual ~MMJSBridgeDelegate() = default;
  // expandAd: the page asks to expand.
  virtual void bridgeExpandAd() {}
  // dismissAd: the page asks to be dismissed.
  virtual void bridgeDismissAd() {}
  // "sendData": the page's values.
  virtual void saveContentEventWithDictionary(const platform::Dictionary& dictionary) {
    (void)dictionary;
  }
  // Part of the protocol; the bridge never sends it.
  virtual void incrementContentEventCounterWithKey(std::string_view key,
                                                   const platform::Dictionary& info) {
    (void)key, (void)info;
  }
};

// A delegate with the handle that tells whether it still lives: what the expanded
// controller keeps while it is the delegate, to hand back when it closes.
struct MMJSBridgeDelegateRef {
  MMJSBridgeDelegate* delegate = nullptr;
  platform::WeakHandle alive;
};

class MMJSBridge final : public MMEmbeddedBrowserBridge,
                         public platform::AccelerometerDelegate,
                         public MMAudioQueueObjectDelegate {
 public:
  static MMJSBridge& sharedInstance();
  static constexpr std::string_view jsBridgeURLScheme() { return kMMJSBridgeURLScheme; }
  static constexpr std::string_view coreJSFileName() { return "mmbridge.js"; }
  static std::string coreJS();
  static void setCoreJS(const std::string& script);
  // The built-in core script.
  static std::string_view builtInCoreJS();

  // ---- the delegate ----
  // The controller whose page spoke last, or null when it has gone.
  MMJSBridgeDelegate* delegate() const;
  void setDelegate(MMJSBridgeDelegate* delegate, platform::WeakHandle alive);
  MMJSBridgeDelegateRef delegateRef() const { return {delegate(), alive_}; }
  void setDelegate(MMJSBridgeDelegateRef ref) { setDelegate(ref.delegate, std::move(ref.alive)); }

  // ---- page loads ----
  // The start-up script, with the device's model, system version and MD5 id as
  // JavaScript string literals.
  static std::string initJS();
  void webViewDidStartLoad(platform::WebView& webView);
  void webViewDidFinishLoad(platform::WebView& webView);
  // Does nothing: a failed load leaves the page as it was.
  void webViewDidFailLoadWithError(platform::WebView& webView, const platform::Error& error);
  // Runs a freshly built start-up script in the page.
  void webViewInitwithBridgeJS(platform::WebView& webView);

  // ---- navigations ----
  // Whether the ad's web view may follow `request`; commands and links are carried out
  // here. `basePath` is the ad's folder.
  // A navigation asked without its source is taken as the main frame's.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType,
                                  MedioraAdView* adView, const std::filesystem::path& basePath);
  // The same for a navigation from `source`. What leaves the ad (links to other apps,
  // the in-ad browser, child ads, click-throughs) is followed only for a person's gesture
  // (WebView::takeUserGesture), one a tap; other attempts are refused and logged, once per
  // page. A web page the page moves to by itself (no link followed) loads in place.
  bool shouldStartLoadFromSource(platform::WebView& webView, const platform::URLRequest& request,
                                 platform::WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source,
                                 MedioraAdView* adView, const std::filesystem::path& basePath);
  // Runs one command of a page of `webView` (method matched ignoring case).
  void processMMBridgeMethod(std::string_view method, platform::WebView& webView,
                             const MMBridgeArguments& arguments,
                             const std::filesystem::path& basePath);
  // Runs the command URL "mmbridge:…"; a batch runs in the order the page queued it.
  void processMMBridgeURL(std::string_view url, platform::WebView& webView,
                          const std::filesystem::path& basePath) override;

  // ---- replies ----
  void setOnExpandStart(platform::WebView& webView);
  void setOnExpandComplete(platform::WebView& webView);
  void setOnCollapseStart(platform::WebView& webView);
  void setOnCollapseComplete(platform::WebView& webView);
  // Sends `angle` plus the upside-down offset (a sum of 270 goes as -90).
  void getOrientation(platform::WebView& webView, int angle);
  // The device's orientation as the page's angle (portrait 0, upside down 180, landscape
  // left 90, landscape right -90) through getOrientation; face up, face down and unknown
  // are not sent.
  void sendDeviceOrientation(platform::WebView& webView);
  // The device's orientation as an angle; upside down sets the offset to 180.
  int initOrientation();
  int flip() const { return flip_; }
  void getLocationForWebView(platform::WebView& webView);
  void getBatteryLevel(platform::WebView& webView);
  void getDeviceID(platform::WebView& webView);
  void getSDKVersion(platform::WebView& webView);
  void getadID(platform::WebView& webView);

  // ---- acceleration ----
  void observeAccelerationForWebView(platform::WebView& webView, bool start, double frequency,
                                     float shakeThreshold, float filteringFactor);
  void removeAccelerationObserver(platform::WebView& webView);
  void didAccelerate(platform::Accelerometer& accelerometer,
                     const platform::Acceleration& acceleration) override;
  // The pages observing now (those still alive).
  std::size_t accelerationObserverCount() const;
  float shakeThreshold() const { return kShakeAccelerationThreshold_; }
  float filteringFactor() const { return kFilteringFactor_; }

  // ---- sounds and the device ----
  // Plays `file` of the ad's folder `basePath`, stopping any sound first; no file: stops.
  void playSound(const std::optional<std::string>& file, const std::filesystem::path& basePath);
  void vibrate();
  void audioQueueStateChangeCallback(MMAudioQueueObject& player) override;
  MMAudioPlayer* audioPlayer() const { return audioPlayer_.get(); }
  // The ad went: stops any sound and all acceleration.
  void adDismissed();

  // ---- launching other apps ----
  const std::optional<std::string>& getAlternateURL() const { return alternateURL_; }
  std::optional<std::string> takeAlternateURL() override;
  // The movies pages asked to play (the ad's controller plays each).
  const std::vector<std::string>& requestedVideoURLs() const { return requestedVideoURLs_; }

 private:
  MMJSBridge();
  ~MMJSBridge() override = default;

  struct Observer {
    platform::WebView* webView;
    platform::WeakHandle alive;
  };

  // Evaluates a reply in the page, logged.
  void send(platform::WebView& webView, const std::string& script);
  // Whether the page shown in `webView` may use the device (see the file comment).
  bool pageMayUseDevice(platform::WebView& webView, const std::filesystem::path& basePath) const;
  void runBatch(const std::vector<std::string>& commands, platform::WebView& webView,
                const std::filesystem::path& basePath);
  bool handleLaunchLink(std::string_view url, platform::WebView& webView);
  // The page's queued tracking values, taken now (the page may be about to go) and run
  // once the page has handed them over.
  void flushQueuedTrackingValues(platform::WebView& webView,
                                 const std::filesystem::path& basePath);
  // Lets the web view load a page in place of the one it shows (true), after taking what
  // the page still queues.
  bool leavePage(platform::WebView& webView, const std::filesystem::path& basePath);
  // Logs an attempt to leave the ad without a person's gesture (once per page); false.
  bool ignoreWithoutUserAction(platform::WebView& webView, std::string_view url) {
    return ignored_.ignore(webView, url);
  }
  void launchApp(platform::WebView& webView, const MMBridgeArguments& arguments);
  void playVideo(platform::WebView& webView, const std::string& url,
                 const std::filesystem::path& basePath);
  void stopSound();
  void dropDeadObservers();

  std::optional<std::string> alternateURL_;
  MMUserActionLog ignored_;
  // A load refused for what it is (a file outside the ad, no web page), logged once a page
  // and kind: a page that keeps trying does not fill the log.
  platform::OncePerPage refusedOnce_;
  std::vector<Observer> accelerationObservers_;
  std::unique_ptr<MMAudioPlayer> audioPlayer_;
  MMJSBridgeDelegate* delegate_ = nullptr;
  platform::WeakHandle alive_;
  float rollingX_ = 0, rollingY_ = 0, rollingZ_ = 0;
  float kFilteringFactor_ = 0.1f;
  float kShakeAccelerationThreshold_ = 2.0f;
  std::int32_t flip_ = 0;
  // Set while a batch runs: batches do not nest.
  bool inBatch_ = false;
  std::vector<std::string> requestedVideoURLs_;
};

}  // namespace ads::mediora
