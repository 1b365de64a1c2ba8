// AdLoomModalViewController: the base of every full-screen page an AdLoom ad opens (the
// web page, the in-app browser, the canvas), and AdLoomModalHelper, which puts one page on
// screen and keeps what must be restored after it.
//
// A page takes the screen (commandeerScreenFromAdView) and gives it back
// (relinquishScreen) on one of two roads:
//   - controller-based: the app's controller (the delegate's currentViewController) or the
//     AdLoom page already on screen presents the page modally;
//   - window-based (a system older than 3.0, or no controller): the page gets a window of
//     its own, made key, and the window that was key before is made key again at the end.
// It comes on with one of three start transitions (0 none of its own, 1 a grey backdrop
// grown out of the ad, 2 moving in from the top), hides the status bar while it is up
// (and shows it again only when it was visible), follows the status bar's orientation,
// and tells the app's delegate (only the first page of a chain does) before and after it
// appears and goes. The ad view's refreshes are cancelled while a page is up and re-armed
// after it.
//
// Pages opened from pages nest: the process-wide on-screen page is the newest; when it
// goes, its parent is on screen again, and a parent that asks for it goes with it.
//
// Ownership: pages are shared (std::shared_ptr, as every view controller). From commandeer
// to the end of its dismissal a page keeps itself alive, so its opener may let go of it.
// The on-screen page is known weakly; the ad view that opened a page is known through a
// weak handle, so a page still up after its ad view is gone touches nothing of it. The
// app's controller and the previous key window are not owned: the window is used only
// while it still exists.
// Thread safety: main thread only, apart from relinquishScreen (any thread).
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "ads/adloom/adloom_delegate_wrapper.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

namespace ads::adloom {

// Orientations as the status bar and the device number them, which the pages and the
// player rotate by: 1 portrait, 2 upside down, 3 landscape with the home button on the
// right, 4 with it on the left.
namespace orientation {
inline constexpr int kPortrait = 1;
inline constexpr int kUpsideDown = 2;
inline constexpr int kLandscapeRight = 3;
inline constexpr int kLandscapeLeft = 4;
}  // namespace orientation

class AdLoomAnalyticsData;
class AdLoomController;
class AdLoomInterstitialAdInternal;
class AdLoomView;
class AdLoomInterstitialAd;
class AdLoomInterstitialDelegate;
class AdLoomModalViewController;

class AdLoomModalHelper {
 public:
  // initWithPreviousViewController: the page on screen when there is one, else
  // `controller` on a system of 3.0 or later, else none (window-based).
  explicit AdLoomModalHelper(platform::ViewController* controller);
  ~AdLoomModalHelper();
  AdLoomModalHelper(const AdLoomModalHelper&) = delete;
  AdLoomModalHelper& operator=(const AdLoomModalHelper&) = delete;

  // Whether `controller` can present AdLoom pages: any view controller can.
  [[nodiscard]] static bool isValidViewController(const platform::ViewController* controller) {
    return controller != nullptr;
  }
  bool hasValidViewController() const { return previousViewController_ != nullptr; }
  // No AdLoom page lies under this one.
  bool isFirstAdLoomModal() const { return previousAdLoomModalViewController_ == nullptr; }
  platform::ViewController* previousViewController() const { return previousViewController_; }
  AdLoomModalViewController* previousAdLoomModalViewController() const {
    return previousAdLoomModalViewController_.get();
  }
  platform::Window* modalWindow() const { return modalWindow_.get(); }
  // The window that was key before the page, while it still exists.
  platform::Window* previousKeyWindow() const;
  bool statusBarWasHidden() const { return statusBarWasHidden_; }
  int lastPublisherSupportedOrientation() const { return lastPublisherSupportedOrientation_; }

  // Orientations 1 to 4 the app's screen allows; anything else is unsupported.
  bool isPublisherSupportedOrientation(int orientation) const;
  void checkPublisherSupportedOrientations();

  // False when the app's controller refuses it (it already presents another screen).
  [[nodiscard]] bool presentModalViewController(AdLoomModalViewController& page);
  // Dismisses `page` from the controller that presents it, when one still does.
  void dismissModalViewController(AdLoomModalViewController& page, bool animated);
  // Window-based: makes the page's window (once) and puts the page's view in it, not
  // taking touches until the page has appeared.
  void prepareModal(AdLoomModalViewController& page);
  void showModal();
  void showPreviousWindow();
  void setModalAlpha(float alpha);
  void setModalFrame(platform::Rect frame);
  platform::Rect getModalBounds() const;
  void teardownModal();
  // Window-based: the key window, else the ad view's window.
  void grabCurrentKeyWindow(const platform::View* adView);
  void hideStatusBarIfNeededBeforeShowing(const AdLoomModalViewController& page);
  void showStatusBarIfNeededWhenDismissing(const AdLoomModalViewController& page);
  // Re-centres the window's full-screen views in the application frame.
  static void juggleSubviews(platform::Window& window);
  void passBackOrientation(int orientation);
  void sendOrientationChangeToOnScreenModal(AdLoomModalViewController& page);
  void setOnScreenModalViewController(AdLoomModalViewController& page);
  // The page goes: its parent (or nothing) is the on-screen page again.
  void popOnScreenModalViewController(AdLoomModalViewController& page);
  // Whether the parent page closes together with its child.
  bool parentWillPop() const;
  void dismissParentIfNeeded();
  void willTakeAwayControl();
  void willGiveBackControl();

  // The page on screen (null when none).
  static std::shared_ptr<AdLoomModalViewController> onScreenModalViewController();

 private:
  std::unique_ptr<platform::Window> modalWindow_;
  platform::Window* previousKeyWindow_ = nullptr;
  platform::ViewController* previousViewController_ = nullptr;
  std::shared_ptr<AdLoomModalViewController> previousAdLoomModalViewController_;
  int lastPublisherSupportedOrientation_ = 0;
  // By orientation number, 1 to 4 (index 0 unused).
  std::array<bool, 5> publisherSupportedOrientations_{};
  bool statusBarWasHidden_ = false;
  float version_ = 0;
};

class AdLoomModalViewController : public platform::ViewController,
                                  public std::enable_shared_from_this<AdLoomModalViewController>,
                                  private platform::AnimationDelegate {
 public:
  // The start transitions.
  enum Transition { kTransitionNone = 0, kTransitionBackground = 1, kTransitionMoveIn = 2 };
  // Which orientations a page allows.
  enum AllowedOrientations { kPortraitOnly = 0, kLandscapeOnly = 1, kAllOrientations = 2 };

  AdLoomModalViewController();
  ~AdLoomModalViewController() override;

  std::string_view className() const override { return "AdLoomModalViewController"; }

  // Puts the page on screen over `adView` (null for pages without one: interstitials,
  // buttons, pages opened from pages) with the start transition `animation`.
  void commandeerScreenFromAdView(AdLoomView* adView, int animation,
                                  std::weak_ptr<AdLoomDelegateWrapper> delegate);
  // Gives the screen back (once; later calls do nothing). Any thread.
  void relinquishScreen();
  // Dismisses what the page presents (the mail composer), then re-applies the form-sheet
  // size. Hides the platform's call of the same name on purpose.
  void dismissModalViewControllerAnimated(bool animated);

  // ---- Hooks for the pages
  virtual bool shouldDismissWhenChildIsDismissed() const { return false; }
  virtual void willTakeAwayControl() {}
  virtual void willGiveBackControl() {}
  // Builds the page's content into modalContentView() (bounds: its bounds).
  virtual void loadViewWithBounds(platform::Rect bounds) { (void)bounds; }
  virtual void orientationDidChangeTo(int orientation) { (void)orientation; }
  // Each tells the interstitial's delegate, when the page shows one; the page's coming on
  // screen first fires its pixels.
  virtual void landingPageWillAppear();
  virtual void landingPageDidAppear();
  virtual void landingPageWillDisappear();
  virtual void landingPageDidDisappear();

  // ---- Pure layout rules
  // The application frame as the screen shows it in `orientation` (1 to 4).
  [[nodiscard]] static platform::Rect convertApplicationFrame(platform::Rect applicationFrame,
                                                              platform::Rect screenBounds,
                                                              int orientation);
  [[nodiscard]] static platform::Rect convertApplicationFrame(int orientation);
  // Where the page's window goes when it leaves, held in `orientation`.
  [[nodiscard]] static platform::Rect exitFrame(platform::Rect modalBounds, int orientation);
  // The status-bar orientation to return to when the page has gone (status bar S,
  // accelerometer A, publisher P); none to leave it.
  [[nodiscard]] static std::optional<int> fadeOutOrientation(
      int statusBar, int accelerometer, int publisher, bool alwaysGoBackToPublisher,
      const std::function<bool(int)>& publisherSupports);
  // Whether a page allowing `allowed` turns to `orientation` (the pad's form sheet also
  // needs the publisher to support it).
  [[nodiscard]] static bool allowsOrientation(int allowed, int orientation, bool padFormSheet,
                                              bool publisherSupports);
  // The window screenshot's place for orientation `now`, taken at `taken`: its centre
  // and its rotation in radians.
  struct ScreenshotLayout {
    platform::Point center;
    float angle = 0;
  };
  [[nodiscard]] static ScreenshotLayout screenshotLayout(int now, int taken);

  // ---- Properties
  const std::weak_ptr<AdLoomDelegateWrapper>& pubDelegate() const { return pubDelegate_; }
  virtual void setPubDelegate(std::weak_ptr<AdLoomDelegateWrapper> delegate) {
    pubDelegate_ = std::move(delegate);
  }
  // The interstitial the page shows (none for other pages). Held weakly until the page
  // is up, then strongly until it has gone.
  std::shared_ptr<AdLoomInterstitialAdInternal> interstitialAd() const;
  void setInterstitialAd(const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial);
  const std::shared_ptr<AdLoomAnalyticsData>& analytics() const { return analytics_; }
  virtual void setAnalytics(std::shared_ptr<AdLoomAnalyticsData> analytics) {
    analytics_ = std::move(analytics);
  }
  int allowedOrientations() const { return allowedOrientations_; }
  void setAllowedOrientations(int allowed) { allowedOrientations_ = allowed; }
  bool showCloseButton() const { return showCloseButton_; }
  void setShowCloseButton(bool show) { showCloseButton_ = show; }
  platform::Point closeButtonOrigin() const { return closeButtonOrigin_; }
  void setCloseButtonOrigin(platform::Point origin) { closeButtonOrigin_ = origin; }
  platform::Size contentSize() const { return contentSize_; }
  void setContentSize(platform::Size size) { contentSize_ = size; }
  platform::Size resizeFormSheetSize() const { return resizeFormSheetSize_; }
  void setResizeFormSheetSize(platform::Size size) { resizeFormSheetSize_ = size; }
  platform::View* modalContentView() const { return modalContentView_; }
  platform::ImageView* windowScreenshot() const { return windowScreenshot_; }
  AdLoomModalHelper* modalHelper() const { return modalHelper_.get(); }
  double commandeerTime() const { return commandeerTime_; }
  bool wantsToTrackChildOrientationChange() const { return wantsToTrackChildOrientationChange_; }
  void setWantsToTrackChildOrientationChange(bool v) { wantsToTrackChildOrientationChange_ = v; }
  bool isTransitioningOnScreen() const { return transitioningOnScreen_; }
  int transitionAnimation() const { return transitionAnimation_; }
  int lastPublisherSupportedOrientation() const { return lastPublisherSupportedOrientation_; }
  int lastAccelerometerBasedOrientation() const { return lastAccelerometerBasedOrientation_; }
  platform::View* background() const { return background_.get(); }
  // The ad view that opened the page, while it exists.
  AdLoomView* adView() const;

  // ---- Platform
  void loadView() override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) override;
  void willRotateToInterfaceOrientation(int orientation, double duration) override;

  // The status bar's orientation changed (window-based pages hear it).
  void orientationChanged();

 protected:
  // Begins the start transition (pages that held it back start it themselves).
  void startTransition();
  // Whether a pad shows the page as a form sheet.
  bool isPadFormSheet() const;
  // Turns `view` to fill the screen held in `orientation`: centred in the application
  // frame, rotated for it, at the application frame's size for it.
  static void layoutViewFullScreen(platform::View& view, int orientation);

  bool getOrientationNotifications_ = true;
  bool shouldChangeOrientation_ = true;
  bool shouldTrackOrientation_ = true;
  bool alwaysGoBackToLastPublisherSupportedOrientation_ = false;
  bool delayAdStartAnimation_ = false;
  bool useWindowScreenshot_ = false;
  int windowScreenshotOrientation_ = 0;

 private:
  friend class AdLoomModalHelper;

  void relinquishOnMainThread();
  // Undoes what commandeerScreenFromAdView did when the page cannot be presented.
  void presentationRefused();
  void startTransitionEnd();
  void fadeInDone();
  void fadeOutDone();
  void landingPageDismissed();
  // The status-bar orientation steps of orientationChanged (also a child's, passed back).
  void trackOrientation(int orientation);
  void layoutFullScreen(int orientation);
  void takeWindowScreenshot();
  void layoutWindowScreenshot();
  void resizeFormSheetIfNeeded();
  void animationDidStop(const platform::Animation& animation, bool finished) override;
  // Tells the interstitial's delegate `notice`, when there is one.
  void notifyInterstitialDelegate(void (AdLoomInterstitialDelegate::*notice)(AdLoomInterstitialAd&));

  std::weak_ptr<AdLoomDelegateWrapper> pubDelegate_;
  // The ad view's controller, while the ad view exists.
  AdLoomController* adController() const;

  AdLoomView* adView_ = nullptr;
  platform::WeakHandle adViewAlive_;
  std::unique_ptr<AdLoomModalHelper> modalHelper_;
  int transitionAnimation_ = kTransitionNone;
  bool transitioningOnScreen_ = false;
  platform::Rect originalAdViewFrame_;
  std::unique_ptr<platform::View> background_;
  platform::ImageView* windowScreenshot_ = nullptr;  // owned by the page's view
  std::shared_ptr<const platform::Image> windowScreenshotImage_;
  platform::View* modalContentView_ = nullptr;  // owned by the page's view
  platform::Size resizeFormSheetSize_;
  platform::Size contentSize_;
  bool wantsToTrackChildOrientationChange_ = false;
  int lastPublisherSupportedOrientation_ = 0;
  int lastAccelerometerBasedOrientation_ = 0;
  int allowedOrientations_ = kAllOrientations;
  std::weak_ptr<AdLoomInterstitialAdInternal> interstitialAd_;
  std::shared_ptr<AdLoomInterstitialAdInternal> interstitialWhileUp_;
  std::shared_ptr<AdLoomAnalyticsData> analytics_;
  double commandeerTime_ = 0;
  bool showCloseButton_ = false;
  platform::Point closeButtonOrigin_;
  platform::NotificationCenter::Observation orientationObservation_;
  // From commandeer to the end of dismissal.
  std::shared_ptr<AdLoomModalViewController> selfWhileOnScreen_;
  platform::WeakFactory weak_;  // last: delayed calls die before the members
};

}  // namespace ads::adloom
