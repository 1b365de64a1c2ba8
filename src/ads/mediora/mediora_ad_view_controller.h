// MedioraAdViewController: the base controller of one shown Mediora ad. The ad view makes
// it by the ad's controller class name (adViewControllerForAd), hands it the cached ad
// and hosts its view. It owns what every kind of ad shares: the ad's tracking event
// ("MMAdViewed") with its exit code, the controller notifications the tracking manager
// records, the once-a-second visibility test shared by every shown ad, the first
// display's impression and tracking pixels, and click-throughs.
//
// Exit codes ("MMAdExit"): 6 once loaded, 2 when the event is tracked after a normal
// display, 3 when the ad asked to be dismissed, 4 when the app terminates, 1 when a
// click-through opened the in-ad browser.
//
// Tracking pixels are requested over http or https only; "[MM_DEVICEID]" puts the
// device id in the URL (the pixel servers expect it), and the log line shows the URL
// with it redacted. A controller that goes cancels its pixels' connections.
//
// Controller classes are looked up by name in a table of factories
// (registerAdViewControllerClass); the base class is there as "MedioraAdViewController".
//
// Ownership: the ad view owns its controller; the controller's ad view is a plain
// pointer that the ad view clears (setAdView(nullptr)) before letting it go. The
// visibility timer and the set of monitored controllers are the class's; a controller
// leaves the set when it is destroyed.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_event.h"
#include "ads/mediora/mm_cached_ad.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/device/movie_player.h"
#include "platform/net/url_connection.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {

class MedioraAdView;
class MMModalAdViewController;

// The controller notifications (object: the controller; user info {"MMAdEvent": the
// event's Value form}, or none without an event).
inline constexpr std::string_view AdVCDidLoad = "MMADDidLoad";
inline constexpr std::string_view AdVCDidUnload = "MMADDidUnload";
inline constexpr std::string_view AdVCWasTouched = "MMADWasTouched";
inline constexpr std::string_view AdVCDidTimeout = "MMADDidTimeout";
inline constexpr std::string_view AdVCDidAppear = "MMADDidAppear";
inline constexpr std::string_view AdVCDidDisappear = "MMADDidDisappear";
inline constexpr std::string_view AdVCAdViewedNotification = "MMADAdViewedNotification";
inline constexpr std::string_view AdVCAdClickedNotification = "MMADAdClickedNotification";
inline constexpr std::string_view AdVCAnimationDidStart = "AdVCAnimationDidStart";
inline constexpr std::string_view AdVCAnimationDidEnd = "AdVCAnimationDidEnd";
// The exit codes.
enum class MMAdExitCode { ClickThrough = 1, Normal = 2, Dismissed = 3, Terminated = 4, Loaded = 6 };

class MedioraAdViewController : public platform::ViewController,
                                public platform::URLConnectionDelegate,
                                public MMTouchObserver {
 public:
  MedioraAdViewController();
  // initWithResourceDict: the dictionary, when given, becomes the ad.
  explicit MedioraAdViewController(const std::optional<platform::Dictionary>& resourceDict);
  ~MedioraAdViewController() override;

  std::string_view className() const override { return "MedioraAdViewController"; }

  // ---- controller classes by name ----
  using Factory = std::function<std::unique_ptr<MedioraAdViewController>()>;
  static void registerAdViewControllerClass(std::string name, Factory factory);
  // A controller of the class named; nothing (and the system log line) for an unknown
  // name.
  static std::unique_ptr<MedioraAdViewController> controllerOfClass(std::string_view name);
  // The ad's class, or when it names none the default class of its ad type.
  static std::unique_ptr<MedioraAdViewController> adViewControllerForAd(const MMCachedAd& ad);
  static std::unique_ptr<MedioraAdViewController> adViewControllerOfType(std::uint32_t adType);

  static std::vector<std::string> notifications();
  static std::vector<std::string> prodNotifications();

  // ---- the ad ----
  const std::optional<MMCachedAd>& ad() const { return ad_; }
  void setAd(std::optional<MMCachedAd> ad) { ad_ = std::move(ad); }
  // Records that its ad was chosen for display (MMCachedAd::recordSelection); nothing
  // without an ad.
  void recordSelection() {
    if (ad_) ad_->recordSelection();
  }
  // A subclass that reads more of the dictionary calls the base first. (The constructor
  // that takes a dictionary reads it with the base's alone.)
  virtual void loadResourcesFromDict(const std::optional<platform::Dictionary>& dictionary);
  virtual void refreshWithResourceDict(const std::optional<platform::Dictionary>& dictionary) {
    loadResourcesFromDict(dictionary);
  }
  MedioraAdView* adView() const { return adView_; }
  void setAdView(MedioraAdView* adView);
  const std::optional<MedioraEvent>& event() const { return event_; }
  MedioraEvent* mutableEvent() { return event_ ? &*event_ : nullptr; }
  const std::optional<std::string>& clickThroughURLString() const { return clickThroughURLString_; }
  bool loaded() const { return loaded_; }
  bool visible() const { return visible_; }
  bool firstView() const { return firstView_; }
  std::uint32_t adType() const { return ad_ ? ad_->adType : 0; }
  std::optional<std::filesystem::path> getPath() const { return ad_ ? ad_->path() : std::nullopt; }

  // ---- life ----
  virtual void loadAdViewController();
  virtual void unloadAdViewController();
  void trackAdEvent();
  // Once per controller: the impression, the start time and the tracking pixels.
  void firstTimeDisplayed();
  // Tells the ad view's delegate that the ad has rendered.
  void adDidFinishRendering();
  // Tells the ad view's delegate that the ad's page did not load.
  void adDidFailRendering(const platform::Error& error);
  void appWillTerminate();
  // The ad asks to be dismissed: hidden unless the ad view's delegate says no; exit 3.
  void dismissAd();
  void hideAd();
  // A movie interstitial's controller plays its movie; the others have none.
  virtual void playMovie() {}
  // A view of the ad's size at the ad view's origin (the platform's default view without
  // an ad or a size).
  void loadView() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override { return orientation == 1; }
  void didReceiveMemoryWarning() override;

  // ---- visibility ----
  void monitorVisibility();
  void stopMonitoringVisibility();
  platform::View* visibilityTestView();
  platform::Point visibilityTestPoint();
  void viewDidAppearInternal(bool animated);
  static bool adVisibilityCheckDisabled();
  // One tick of the shared timer (tests call it on the virtual clock's timer).
  static void testAdVisibility();
  // The shared timer, while any controller is monitored.
  static platform::Timer* visibilityTimer();
  static std::size_t monitoredAdCount();

  // ---- touches ----
  // Registers the controller for its view's bounds in the touch registry.
  void enableTouchCapture();
  void disableTouchCapture();
  // Moves the registration from `oldRect` to the view's bounds when they differ.
  void touchCaptureTrackingRectChangedFrom(platform::Rect oldRect);
  // A touch in the registered rectangle: "MMADWasTouched", then the touch action.
  void viewGotTouch(platform::View& view, const platform::Touch& touch,
                    platform::Rect rect) override;
  platform::WeakHandle touchObserverHandle() const override { return weak_.handle(); }

  // ---- expansion ----
  // The ad's web view, for the controllers that have one.
  virtual platform::WebView* getWebView() { return nullptr; }
  // The expanded controller while the ad is expanded.
  MMModalAdViewController* modalAdVC() const { return modalAdVC_.get(); }
  void clearModalAdVC() { modalAdVC_.reset(); }
  // The page asks to expand ("MMAdExpand"); expandAdExternal is the app's ask through the
  // ad view ("MMAdAppForceExpand"). Either does nothing while expanded, or for an ad
  // without an expanded page and size.
  void expandAd();
  void expandAdExternal();
  void expandModalAd();
  void dismissModalAd();
  // A resizing ad grows to its expanded size in place (upward when it sits in the lower
  // half of the screen) and goes back to the frame it had.
  void expandResizingAd();
  void dismissResizingAd();
  const std::optional<platform::Rect>& originalAdFrame() const { return originalAdFrame_; }
  // Expires when this controller goes.
  platform::WeakHandle aliveHandle() const { return weak_.handle(); }

  // ---- the embedded movie ----
  // Plays a movie over the app with a "Done" bar: an http or https URL, a file: URL of a
  // file in the ad's folder, or the name of a file there. Anything else gets a player
  // without content (it ends at once).
  void createAndPlayVideo(const std::string& url);
  void moviePlayBackDidFinish();
  void doneButtonAction();
  // A window became key: an http movie's player window is up, and the bar goes over it.
  void keyWindowChanged();
  platform::MoviePlayer* embeddedMoviePlayer() const { return embeddedMoviePlayer_.get(); }
  platform::View* embeddedMovieOverlayView() const { return embeddedMovieOverlayView_.get(); }
  const std::optional<std::string>& embeddedMovieURL() const { return movieURL_; }

  // ---- click-throughs ----
  virtual void performTouchAction() { performClickThrough(); }
  // Opens the click-through URL with touch capture off for the next 2 s.
  void performClickThrough();
  void performClickThrough(const std::string& url);
  // Opens the URL with the system; whether it opened.
  bool launchAnotherApp(const std::string& url, const std::optional<std::string>& parentID);
  // Opens the URL in the in-ad browser, which takes over an interaction block until it
  // shows; the display ends with exit code 1.
  void showClickThroughInMiniBrowser(const std::string& url);
  void dismissEmbeddedBrowser();
  // Loads another ad into the ad view as this one's child.
  bool downloadNewAdIntoBrowser(const std::string& adID, const std::optional<std::string>& parentID);

  // The pixels' connections (replies are ignored; a connection that ends is dropped).
  void didReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override {}
  void didReceiveData(platform::URLConnection&, std::string_view) override {}
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

 protected:
  void post(std::string_view name);
  // A new "MMAdViewed" event for the ad: its id and exit code 6, and with an ad view the
  // slot's name and the ad's version.
  void beginViewedEvent();
  // For a subclass that loads and unloads the ad in its own way.
  void setLoaded(bool loaded) { loaded_ = loaded; }

 private:
  void commonInit();
  void dropConnection(platform::URLConnection& connection);
  void expand(std::string_view eventKey);
  void releaseEmbeddedMovie();
  void layMovieOverlayOverKeyWindow();

  MedioraAdView* adView_ = nullptr;
  std::optional<MMCachedAd> ad_;
  std::optional<std::string> clickThroughURLString_;
  bool loaded_ = false;
  bool visible_ = false;
  bool firstView_ = false;
  std::optional<MedioraEvent> event_;
  std::vector<std::unique_ptr<platform::URLConnection>> pixels_;
  platform::NotificationCenter::Observation terminateObservation_;
  std::unique_ptr<platform::Timer> touchCaptureTimer_;
  std::shared_ptr<MMModalAdViewController> modalAdVC_;
  std::optional<std::string> movieURL_;
  std::unique_ptr<platform::MoviePlayer> embeddedMoviePlayer_;
  std::unique_ptr<platform::View> embeddedMovieOverlayView_;
  platform::NotificationCenter::Observation movieFinishObservation_;
  platform::NotificationCenter::Observation keyWindowObservation_;
  std::optional<platform::Rect> originalAdFrame_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
