// MMEmbeddedBrowserController: the in-ad browser. When an ad's click-through should stay in
// the app, the ad's controller hands it a URL; it slides a full-screen web view with a
// small toolbar (back, forward, close) over the app's first window.
//
// Every page it is asked to visit is recorded as a breadcrumb of the ad's event. Links to
// other apps (the store, video and map hosts of MMLinkHosts; "mailto", "sms", "tel") are
// counted on the event and handed to the application, never loaded; "mmbridge:" commands
// go to the bridge; "mediora:…launchAd" links ask the ad for a child ad. The browser shows
// only http and https pages and "file:" pages inside the ad's folder: any other scheme goes
// to the application (or is refused).
//
// Reveal: the web view fades in at the end of its first load, or 2 s after opening at the
// latest. The interaction block the opener hands over is released exactly once: at that
// reveal, on a failure, on dismissal or termination, or when the browser goes. A load
// that fails for a reason a person should see shows "Couldn't load web page", whose "OK"
// closes the browser; a load that a newer one replaced, or that the engine will not show
// (an interrupted frame load), is passed over quietly.
//
// What it talks to: the ad (MMEmbeddedBrowserHost: the ad view, its controller and modal
// controller), held weakly, and the ad's event, which belongs to the ad and is touched only
// while the ad lives (or, opened without an ad, while the opener keeps it). Page commands
// go to the ads' JavaScript bridge (MMJSBridge), or to the one set with setBridge(); while
// none is set they are refused and do nothing.
//
// Ownership: one shared instance, never destroyed; it owns the screen it builds for each
// opening and drops it when closed.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/mediora/mediora_event.h"
#include "ads/mediora/mm_bridge_url.h"
#include "ads/mediora/mm_js_bridge_controller.h"
#include "platform/base/date.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

class MMEmbeddedBrowserController;

// The ad a browser was opened for: its ad view, the ad view's controller and that
// controller's modal controller. Every call but the identity ones is optional.
class MMEmbeddedBrowserHost {
 public:
  virtual ~MMEmbeddedBrowserHost() = default;
  // Expires when the ad goes: the browser never calls an ad that has gone.
  virtual platform::WeakHandle weakHandle() const = 0;
  // Whether the ad view has a delegate (the app listens to it).
  virtual bool hasDelegate() const = 0;
  // The current ad's id and folder.
  virtual std::string adID() const = 0;
  virtual std::filesystem::path adPath() const = 0;

  // The ad view.
  virtual void willDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  virtual void didDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  virtual void willDismissEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  virtual void didDismissEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  // Whether a page may go to `request` (the app's delegate is asked); true by default.
  virtual bool willStartLoadWithRequest(const platform::URLRequest& request,
                                        platform::WebViewNavigationType navigationType,
                                        const std::filesystem::path& basePath) {
    (void)request;
    (void)navigationType;
    (void)basePath;
    return true;
  }
  // The modal controller.
  virtual void modalWillDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  virtual void modalWillDismissEmbeddedBrowser(MMEmbeddedBrowserController&) {}
  // The ad view controller: shows the cached child ad `adID` in the browser (true), or
  // cannot (false).
  virtual bool downloadNewAdIntoBrowser(const std::string& adID, const std::string& parentID) {
    (void)adID;
    (void)parentID;
    return false;
  }
  // The ad view controller: opens `url` in the browser.
  virtual void showClickThroughInMiniBrowser(const std::string& url) { (void)url; }
};

// Logs what an ad's page tried without a person's gesture and was refused ("MMJSBridge
// ignoring <url> without a user action."), once per page of a web view: a page that keeps
// trying does not fill the log.
class MMUserActionLog {
 public:
  // Logs the attempt of the page `webView` shows to go to `url`; false (not followed).
  bool ignore(platform::WebView& webView, std::string_view url);

 private:
  platform::OncePerPage once_;
};

// What the browser needs of the JavaScript bridge.
class MMEmbeddedBrowserBridge {
 public:
  virtual ~MMEmbeddedBrowserBridge() = default;
  // Runs the page command `url` ("mmbridge:<method>?<arguments>").
  virtual void processMMBridgeURL(std::string_view url, platform::WebView& webView,
                                  const std::filesystem::path& basePath) = 0;
  // The fallback URL of the running "launchApp" command, forgotten once taken.
  virtual std::optional<std::string> takeAlternateURL() = 0;
};

inline constexpr std::string_view kMMEmbeddedBrowserFailureTitle = "Couldn't load web page";
// How long a page may load before the browser shows it anyway.
inline constexpr std::chrono::seconds kMMEmbeddedBrowserRevealDelay{2};
inline constexpr double kMMEmbeddedBrowserTimeout = 30.0;
inline constexpr double kMMEmbeddedBrowserSlideDuration = 0.3;

class MMEmbeddedBrowserController : public platform::ViewController,
                                    public platform::WebViewDelegate,
                                    public platform::AlertViewDelegate,
                                    public MMJSBridgeController {
 public:
  static MMEmbeddedBrowserController& sharedInstance();

  std::string_view className() const override { return "MMEmbeddedBrowserController"; }

  // Opens `url` for the ad `adView` (may be null) with its event (may be null), taking
  // over the interaction block the opener began. With an ad id, notifyDict() becomes
  // {"MMAdUrlString": url, "MMAdID": adID} and the display starts now.
  void showURL(const std::string& url, const std::string& adID, MMEmbeddedBrowserHost* adView,
               MedioraEvent* event, platform::InteractionBlock block = {});
  void showURL(const std::string& url, const std::string& adID, bool withLocation,
               MMEmbeddedBrowserHost* adView, MedioraEvent* event,
               platform::InteractionBlock block = {});
  // The URL, with location "<url>?lat=…&long=…&alt=…" (seven decimals) from the tracking
  // manager's position (0 without one).
  static std::string urlString(std::string_view url, bool withLocation);

  // The close button and the failure alert: closes the browser.
  void dismiss();
  void goBack();
  void goForward();
  void dismissBrowserAnimated(bool animated);
  // Back and forward enabled as the web view can go back or forward.
  void updateNavigationButtons();
  void startProgressIndicator();
  void stopProgressIndicator();
  // The screen's size, its longer side across in landscape.
  platform::Size contentViewSizeForCurrentOrientation() const;
  void rotateViewIfLandscape();
  // The first reveal of the page (see the file comment).
  void showWebView();
  void appWillTerminate();

  // The bridge that runs page commands (not owned; its owner clears it).
  void setBridge(MMEmbeddedBrowserBridge* bridge) { bridge_ = bridge; }
  MMEmbeddedBrowserBridge* bridge() const { return bridge_; }

  // What the screen shows (null while closed).
  platform::WebView* webView() const { return webView_; }
  platform::View* transformView() const { return transformView_; }
  platform::ImageView* toolbarView() const { return toolbarView_; }
  platform::Button* backButton() const { return backButton_; }
  platform::Button* forwardButton() const { return forwardButton_; }
  platform::Button* dismissButton() const { return dismissButton_; }
  platform::ActivityIndicatorView* activityIndicator() const { return activityInd_; }
  platform::Label* loadingLabel() const { return loadingMsg_; }
  int currentOrientation() const { return currentOrientation_; }
  const std::string& urlString() const { return urlString_; }
  const std::string& adID() const { return adID_; }
  const platform::Dictionary& notifyDict() const { return notifyDict_; }
  const std::optional<platform::Date>& displayStartTime() const { return displayStartTime_; }
  bool appStatusBarWasHidden() const { return appStatusBarWasHidden_; }
  bool isFirstPass() const { return firstPass_; }
  bool isDismissed() const { return dismissed_; }
  bool isRedirectPass() const { return redirectPass_; }
  // The ad and its event while the ad lives (see the file comment).
  MMEmbeddedBrowserHost* adView() const;
  MedioraEvent* event() const;
  // Pages in the browser record their tracking values on the ad's event.
  MedioraEvent* bridgeEvent() override { return event(); }
  // `event` is going while the browser may stay open (its ad's controller is released, as
  // when an interstitial closes behind its click-through): nothing more is written to it.
  void eventWillGo(const MedioraEvent* event);

  // ViewController: the screen is built by each opening, not on demand.
  void loadView() override {}
  void viewDidLoad() override;

  // WebViewDelegate.
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;
  void didFailLoadWithError(platform::WebView& webView, const platform::Error& error) override;

  // AlertViewDelegate: the failure alert's "OK".
  void didDismissWithButtonIndex(platform::AlertView& alertView, int buttonIndex) override;

 private:
  MMEmbeddedBrowserController() = default;
  ~MMEmbeddedBrowserController() override;

  void loadRequest();
  void createUI();
  void load(const std::string& url);
  // Steps of a navigation decision; true when the step took the navigation.
  // What leaves the browser (a child ad, another app, a click-through counted) follows a
  // person's gesture, and uses it up; the page the browser opens with and that page's
  // redirects (until a page shows) carry the tap that opened it.
  static bool byPerson(platform::WebView& webView);
  bool handleLaunchLink(platform::WebView& webView, const std::string& url);
  bool handleOtherAppLink(platform::WebView& webView, const std::string& url);
  bool allowsOtherScheme(platform::WebView& webView, const std::string& url);
  std::shared_ptr<const platform::Image> image(std::string_view name) const;
  bool isPadScreen() const;
  // Takes the screen out of the window, drops it and tells the ad.
  void removeScreen();
  // The same without telling anyone.
  void dropScreen();

  platform::WebView* webView_ = nullptr;
  platform::ImageView* toolbarView_ = nullptr;
  std::unique_ptr<platform::ImageView> pendingToolbar_;  // until the first reveal
  platform::ImageView* topbarView_ = nullptr;
  platform::View* transformView_ = nullptr;
  platform::Button* backButton_ = nullptr;
  platform::Button* forwardButton_ = nullptr;
  platform::Button* dismissButton_ = nullptr;
  platform::ActivityIndicatorView* activityInd_ = nullptr;
  platform::Label* loadingMsg_ = nullptr;
  int currentOrientation_ = platform::kInterfaceOrientationPortrait;

  MMEmbeddedBrowserHost* adView_ = nullptr;
  platform::WeakHandle adViewAlive_;
  MedioraEvent* event_ = nullptr;
  std::string urlString_;
  std::string adID_;
  platform::Dictionary notifyDict_;
  std::optional<platform::Date> displayStartTime_;
  bool appStatusBarWasHidden_ = false;

  bool firstPass_ = false;
  bool dismissed_ = false;
  bool redirectPass_ = false;

  MMEmbeddedBrowserBridge* bridge_ = nullptr;
  MMUserActionLog ignored_;
  // A file outside the ad refused, logged once a page.
  platform::OncePerPage refusedOnce_;
  platform::InteractionBlock interactionBlock_;
  std::weak_ptr<platform::AlertView> failureAlert_;
  platform::NotificationCenter::Observation terminateObservation_;
  platform::WeakFactory weakFactory_;  // last: handles die before the members
};

}  // namespace ads::mediora
