// platform::Application: the one application object, its delegate and its window.
//
// The application tells its delegate about the life cycle (launch finished, resign and
// become active, termination) and hands it the push-service callbacks. It also keeps
// the little state the app sets on it: the network activity indicator, the status bar,
// and the URLs handed to other apps (recorded; nothing opens them on this machine).
//
// Window records the root views put in it by name and whether it is the key, visible
// window. It also holds a content view (320 x 480) and, optionally, a root view
// controller whose view it shows, in the application frame (below the status bar), and
// which hears the appearance calls when the window becomes visible. The windows are
// where the platform lays out and draws by itself: see View's "layout and drawing". Becoming the key window posts "UIWindowDidBecomeKeyNotification"
// (object: the window). The application lists every window that exists, oldest first.
//
// Touches: sendEvent() is where touch events enter (from the device, or a test). The
// window fills in each touch's view (see touch.h): where a finger goes down it hit-tests
// the front-most modal screen presented in it, else its content view. watchEvent() sees
// the event first (the app's window watches gestures there); then each view hears its
// touches, phase by phase. While interaction is blocked (below) events are dropped whole.
//
// Screen: the main screen is 320 x 480 points unless a test sets other bounds (a tablet's
// 768 x 1024); the application frame is the screen less the status bar.
//
// Interaction: while any block from beginIgnoringInteractionEvents() is held, windows
// drop the touch events sent to them. Each block is a token that ends exactly once,
// when it is released or destroyed, so no path can leave the app blocked for good.
//
// Launch is also posted, after the delegate heard it, as
// "UIApplicationDidFinishLaunchingNotification" (object: the application).
//
// Resign and become active are also posted, after the delegate heard them, as
// "UIApplicationWillResignActiveNotification" and "UIApplicationDidBecomeActiveNotification"
// (object: the application).
//
// Memory warnings: didReceiveMemoryWarning() tells the delegate, then posts
// "UIApplicationDidReceiveMemoryWarningNotification" (object: the application), on which
// caches empty themselves. watchMemoryPressure() makes the machine's memory pressure
// (MemoryPressureMonitor) call it, unless the setting "memory_pressure" is false.
//
// Termination: terminate() runs the will-terminate path once per application: the
// delegate's applicationWillTerminate, then the notification
// "UIApplicationWillTerminateNotification" (object: the application). It does not end
// the process; the caller (main) returns after it.
//
// Ownership: sharedApplication() lives until the process ends. The delegate and the
// windows are not owned: their owner clears them (setDelegate(nullptr); a Window leaves
// the list, and stops being the key window, when destroyed). A Window owns its content
// view but not its root view controller: the controller's owner keeps it alive while it
// is the root, or clears it (setRootViewController(nullptr)). Other Application
// instances exist for tests only.
// Thread safety: main thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/memory_pressure.h"
#include "platform/base/value.h"
#include "platform/ui/view.h"

namespace platform {

inline constexpr std::string_view kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr std::string_view kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr std::string_view kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr std::string_view kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
// Posted when the status bar's orientation changes (object: the application; user info:
// the previous orientation under kApplicationStatusBarOrientationUserInfoKey).
inline constexpr std::string_view kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr std::string_view kApplicationStatusBarOrientationUserInfoKey =
    "UIApplicationStatusBarOrientationUserInfoKey";
inline constexpr std::string_view kWindowDidBecomeKeyNotification =
    "UIWindowDidBecomeKeyNotification";

class Application;

// The schemes openURL hands on: the browser, mail, the phone, text messages, the app
// store and the maps.
inline constexpr std::array<std::string_view, 8> kOpenableURLSchemes = {
    "http", "https", "mailto", "tel", "sms", "itms", "itms-apps", "maps"};

// Every callback is optional; the defaults do nothing.
class ViewController;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching(Application& application) { (void)application; }
  virtual void applicationWillTerminate(Application& application) { (void)application; }
  virtual void applicationWillResignActive(Application& application) { (void)application; }
  virtual void applicationDidBecomeActive(Application& application) { (void)application; }
  virtual void applicationDidReceiveMemoryWarning(Application& application) {
    (void)application;
  }
  // application:didRegisterForRemoteNotificationsWithDeviceToken:
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application& application,
                                                                const Data& deviceToken) {
    (void)application;
    (void)deviceToken;
  }
  // application:didFailToRegisterForRemoteNotificationsWithError:
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application& application,
                                                                const Error& error) {
    (void)application;
    (void)error;
  }
  // application:didReceiveRemoteNotification:
  virtual void didReceiveRemoteNotification(Application& application, const Value& userInfo) {
    (void)application;
    (void)userInfo;
  }
};

inline constexpr std::string_view kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

class Window {
 public:
  Window();
  virtual ~Window();  // the app's window is a subclass (the touch watcher)
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Makes this the shared application's key window and shows it; when it was not the
  // key window, then posts kWindowDidBecomeKeyNotification.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isHidden() const { return hidden_; }
  // Hides the window (it stays the key window until another is made key) or shows it.
  void setHidden(bool hidden) { hidden_ = hidden; }
  // Where the window lies on the screen (the whole 320 x 480 screen unless set); its
  // content view fills it.
  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  // The window's opacity, 0 to 1 (clamped), as a view's.
  float alpha() const { return alpha_; }
  void setAlpha(float alpha);

  // Records a root view by name (e.g. "LoginViewController.view"), in order.
  void addRootView(std::string name) { rootViews_.push_back(std::move(name)); }
  void removeRootView(std::string_view name);
  const std::vector<std::string>& rootViews() const { return rootViews_; }

  // The window's own view; screens are shown inside it.
  View& contentView() { return *contentView_; }
  const View& contentView() const { return *contentView_; }
  // Shows the controller's view in the window (replacing the previous root's), with the
  // frame of the application frame in the window's coordinates; when the window is
  // visible the controllers hear the appearance calls.
  void setRootViewController(ViewController* controller);
  ViewController* rootViewController() const { return rootViewController_; }
  // The modal screens up in this window, oldest first: those presented by a controller
  // whose view is in the window (in the content view, or in a modal screen before it).
  std::vector<ViewController*> modalScreens() const;

  // Delivers a touch event (see the file comment). A view that an earlier handler of the
  // same event destroyed hears nothing.
  void sendEvent(const TouchEvent& event);
  // The view that would take a touch going down at `location` (window coordinates);
  // null when none would.
  View* hitTest(Point location) const;

 protected:
  // Sees every event this window delivers, with its touches' views filled in, before any
  // view hears it.
  virtual void watchEvent(const TouchEvent& event) { (void)event; }

 private:
  // A finger whose touches go to `view` until it ends.
  struct Finger {
    View* view = nullptr;
    WeakHandle alive;
  };

  // The display pass: lays out and draws what changed in every window (see View).
  static void layoutAndDisplayWindows();
  void layoutAndDisplay();

  bool hidden_ = true;
  Rect frame_{0, 0, 320, 480};
  float alpha_ = 1;
  std::vector<std::string> rootViews_;
  std::unique_ptr<View> contentView_ = std::make_unique<View>(Rect(0, 0, 320, 480));
  ViewController* rootViewController_ = nullptr;
  std::vector<Finger> fingers_;  // by place in the event's list of touches
};

// A held block of interaction events (Application::beginIgnoringInteractionEvents()).
// Move-only; the block ends once, at release() or when the token is destroyed. An empty
// (default or moved-from) token holds nothing.
class InteractionBlock {
 public:
  InteractionBlock() = default;
  ~InteractionBlock() { release(); }
  InteractionBlock(InteractionBlock&& other) noexcept = default;
  InteractionBlock& operator=(InteractionBlock&& other) noexcept {
    if (this != &other) {
      release();
      count_ = std::move(other.count_);
    }
    return *this;
  }
  InteractionBlock(const InteractionBlock&) = delete;
  InteractionBlock& operator=(const InteractionBlock&) = delete;

  // Ends the block; nothing happens the second time.
  void release();
  bool isHeld() const { return !count_.expired(); }

 private:
  friend class Application;
  explicit InteractionBlock(std::weak_ptr<int> count) : count_(std::move(count)) {}
  std::weak_ptr<int> count_;  // the application's count of blocks; empty when released
};

class Application {
 public:
  static Application& sharedApplication();

  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  ApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  Window* keyWindow() const { return keyWindow_; }
  // Every window that exists, in the order they were made.
  const std::vector<Window*>& windows() const { return windows_; }

  // Life cycle, driven by main (and tests). Launch is reported once; resign/become
  // active report only a change of state.
  void finishLaunching();
  void resignActive();
  void becomeActive();
  bool isActive() const { return active_; }
  // The will-terminate path, once: see the file comment.
  void terminate();
  bool isTerminating() const { return terminating_; }

  // The delegate's applicationDidReceiveMemoryWarning, then the notification.
  void didReceiveMemoryWarning();
  // Turns the machine's memory pressure into memory warnings until stopped; false when the
  // setting turns it off or the machine offers none (then no warning comes).
  bool watchMemoryPressure();
  // The same from a source the caller controls.
  void watchMemoryPressure(MemoryPressureMonitor::Source source);
  void stopWatchingMemoryPressure() { memoryPressure_.reset(); }

  // Records the URL as handed to another app. False (nothing recorded) for text that is
  // not an absolute URL, or whose scheme is not one of kOpenableURLSchemes.
  bool openURL(std::string_view url);
  // Whether openURL would hand the URL on.
  bool canOpenURL(std::string_view url) const;
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  bool networkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
  void setNetworkActivityIndicatorVisible(bool visible) {
    networkActivityIndicatorVisible_ = visible;
  }
  bool statusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden, bool animated = false) {
    statusBarHidden_ = hidden;
    statusBarAnimated_ = animated;
  }
  // Whether the last setStatusBarHidden asked for an animation.
  bool statusBarAnimated() const { return statusBarAnimated_; }
  // The interface orientation the status bar is drawn for (1 portrait). A change posts
  // kApplicationDidChangeStatusBarOrientationNotification.
  int statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(int orientation);
  // The main screen's bounds: {0, 0, 320, 480} unless set (tests).
  Rect mainScreenBounds() const { return mainScreenBounds_; }
  void setMainScreenBounds(Rect bounds) { mainScreenBounds_ = bounds; }
  // The screen less the status bar (in portrait: 0, 20, 320 x 460; all of it when hidden).
  Rect applicationFrame() const {
    if (statusBarHidden_) return mainScreenBounds_;
    return Rect(mainScreenBounds_.minX(), mainScreenBounds_.minY() + 20, mainScreenBounds_.width(),
                mainScreenBounds_.height() - 20);
  }

  // Blocks interaction events until the returned token is released (see the file
  // comment); blocks nest.
  [[nodiscard]] InteractionBlock beginIgnoringInteractionEvents();
  bool isIgnoringInteractionEvents() const { return *interactionBlocks_ > 0; }

  // The way the device is held (numbered as interface orientations; 1 upright), set by
  // whatever senses it (a test here). While someone asked for them, a change posts
  // kDeviceOrientationDidChangeNotification; begin and end calls nest.
  int deviceOrientation() const { return deviceOrientation_; }
  void setDeviceOrientation(int orientation);
  void beginGeneratingDeviceOrientationNotifications() { ++orientationNotificationRequests_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (orientationNotificationRequests_ > 0) --orientationNotificationRequests_;
  }
  bool isGeneratingDeviceOrientationNotifications() const {
    return orientationNotificationRequests_ > 0;
  }

  // Asks for remote notifications of the given types (badge 1, sound 2, alert 4; 0 asks
  // for none and gets no answer). There is no push service on this system: on a later
  // turn of the main run loop the delegate hears that registration failed, unless a
  // device token was supplied with setPushDeviceToken (a test, or a bridge to a real
  // service), which the delegate then receives as the service's answer.
  void registerForRemoteNotificationTypes(int types);
  int requestedNotificationTypes() const { return requestedNotificationTypes_; }
  void setPushDeviceToken(std::optional<Data> token);
  // Hands `userInfo` to the delegate as a remote notification received while running.
  void deliverRemoteNotification(const Value& userInfo);

 private:
  friend class Window;

  ApplicationDelegate* delegate_ = nullptr;
  Window* keyWindow_ = nullptr;
  std::vector<Window*> windows_;
  bool launched_ = false;
  bool active_ = false;
  bool terminating_ = false;
  std::vector<std::string> openedURLs_;
  bool networkActivityIndicatorVisible_ = false;
  bool statusBarHidden_ = false;
  bool statusBarAnimated_ = false;
  int statusBarOrientation_ = 1;
  Rect mainScreenBounds_{0, 0, 320, 480};
  // Shared with the tokens, which may outlive a test's application.
  std::shared_ptr<int> interactionBlocks_ = std::make_shared<int>(0);
  int deviceOrientation_ = 1;
  int orientationNotificationRequests_ = 0;
  int requestedNotificationTypes_ = 0;
  std::optional<Data> pushDeviceToken_;
  std::unique_ptr<MemoryPressureMonitor> memoryPressure_;
};

}  // namespace platform
