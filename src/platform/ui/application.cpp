/*
 * Runs the windows of the shared Application and the application's own state. Each window
 * registers itself with the application when it is made and removes itself when it is destroyed;
 * one display pass, set up the first time a window is made, lays out and draws every window after
 * each turn of the main run loop. A touch event is tied to views: a touch that begins is
 * hit-tested or keeps the view it names, the window remembers that view by touch index, and
 * handlers receive their touches in phase order. The application guards each lifecycle change
 * against repeats, tells its delegate and then posts a notification, answers remote-notification
 * registration on a later turn, and counts interaction blocks through a shared counter.
 */
#include "platform/ui/application.h"

#include <algorithm>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/view_controller.h"

namespace platform {

namespace {

// The display pass's rounds in one turn: a drawing may move views, which then want
// laying out again; a view that keeps asking is left for the next turn.
constexpr int kMaxDisplayPassRounds = 8;

}  // namespace

Window::Window() {
  // Registered before anything else happens, so the display pass and the window list see this
  // window.
  Application::sharedApplication().windows_.push_back(this);
  // One display pass for the process, at the end of every turn of the main run loop.
  static const bool registered = [] {
    // A static that is never freed, so the handle tied to the after-turn work never reports its
    // owner gone.
    static const auto forever = std::make_shared<char>(0);
    RunLoop::main().afterEachTurn(WeakHandle(forever), [] { layoutAndDisplayWindows(); });
    return true;
  }();
  (void)registered;
}

void Window::layoutAndDisplayWindows() {
  // Ends after kMaxDisplayPassRounds rounds, or as soon as takeDisplayPassRequest returns false.
  for (int round = 0; round < kMaxDisplayPassRounds && View::takeDisplayPassRequest(); ++round) {
    // A layout may make or close a window: each is looked up again before its turn.
    const std::vector<Window*> windows = Application::sharedApplication().windows();
    for (Window* window : windows) {
      const auto& now = Application::sharedApplication().windows();
      // A window made during this round is not in the copy and waits for the next round.
      if (std::find(now.begin(), now.end(), window) != now.end()) window->layoutAndDisplay();
    }
  }
}

void Window::layoutAndDisplay() {
  // A hidden window is laid out but not drawn: nothing of it is on the screen.
  auto pass = [this](View& view) {
    if (hidden_)
      view.layoutIfNeeded();
    else
      view.layoutAndDisplayIfNeeded();
  };
  // The content view goes first, then each loaded modal screen of this window, in the order
  // modalScreens returns them.
  pass(*contentView_);
  for (ViewController* screen : modalScreens())
    if (screen->isViewLoaded()) pass(*screen->view());
}

Window::~Window() {
  auto& app = Application::sharedApplication();
  // A destroyed window leaves no key window behind rather than a dangling pointer.
  if (app.keyWindow_ == this) app.keyWindow_ = nullptr;
  std::erase(app.windows_, this);
}

void Window::makeKeyAndVisible() {
  auto& app = Application::sharedApplication();
  // Checked before the assignment: the notification goes out only when the key window actually
  // changes.
  const bool becameKey = app.keyWindow_ != this;
  app.keyWindow_ = this;
  // The appear callbacks run only when the window goes from hidden to shown; a visible window only
  // becomes key.
  if (hidden_) {
    hidden_ = false;
    if (rootViewController_) {
      rootViewController_->viewWillAppear(false);
      rootViewController_->viewDidAppear(false);
    }
  }
  if (becameKey)
    NotificationCenter::defaultCenter().postNotification(kWindowDidBecomeKeyNotification, this);
}

void Window::setRootViewController(ViewController* controller) {
  if (controller == rootViewController_) return;
  ViewController* old = rootViewController_;
  // Will-callbacks run before the views are swapped and did-callbacks after; all four are skipped
  // while the window is hidden.
  if (old && !hidden_) old->viewWillDisappear(false);
  if (controller && !hidden_) controller->viewWillAppear(false);
  // Checked first, so a controller whose view was never loaded is not made to load it just to
  // remove it.
  if (old && old->isViewLoaded()) (void)old->view()->removeFromSuperview();
  rootViewController_ = controller;
  if (controller) {
    const Rect app = Application::sharedApplication().applicationFrame();
    // The application frame in window coordinates: an app frame (0, 20, 320, 460) in a window at
    // (0, 0) gives (0, 20, 320, 460); with the window at (0, 20) it gives (0, 0, 320, 460).
    controller->view()->setFrame(
        Rect(app.minX() - frame_.minX(), app.minY() - frame_.minY(), app.width(), app.height()));
    contentView_->addSubview(*controller->view());
  }
  if (old && !hidden_) old->viewDidDisappear(false);
  if (controller && !hidden_) controller->viewDidAppear(false);
}

void Window::setFrame(Rect frame) {
  frame_ = frame;
  // The content view fills the window from its own origin.
  contentView_->setFrame(Rect(0, 0, frame.width(), frame.height()));
}

void Window::setAlpha(float alpha) {
  // Out-of-range values are pinned: 1.5 becomes 1, -0.2 becomes 0.
  alpha_ = std::clamp(alpha, 0.0f, 1.0f);
}

std::vector<ViewController*> Window::modalScreens() const {
  std::vector<ViewController*> screens;
  // True when the view's root is the content view, or is the view of a screen already collected.
  auto inWindow = [&](const View& view) {
    const View* top = &view;
    while (top->superview()) top = top->superview();
    if (top == contentView_.get()) return true;
    return std::any_of(screens.begin(), screens.end(),
                       [&](ViewController* s) { return s->isViewLoaded() && s->view() == top; });
  };
  // `screens` grows as the loop runs, so a screen presented from one collected earlier also
  // counts; a screen listed before its presenter is not matched.
  for (ViewController* screen : ViewController::presentedControllers()) {
    ViewController* presenter = screen->presentingViewController();
    if (presenter && presenter->isViewLoaded() && inWindow(*presenter->view()))
      screens.push_back(screen);
  }
  return screens;
}

View* Window::hitTest(Point location) const {
  View* top = contentView_.get();
  const auto screens = modalScreens();
  // Only the last collected screen is hit-tested, so views under it receive no new touches.
  if (!screens.empty() && screens.back()->isViewLoaded()) top = screens.back()->view();
  return top->hitTest(top->convertPointFromWindow(location));
}

namespace {

// Hands each view its touches of each phase. Handlers may change the view tree, so each
// view is checked against the handle taken before the first of them ran.
void deliverTouches(const TouchEvent& event) {
  // Each distinct view once, in the order its first touch appears, with a handle taken before any
  // handler runs.
  std::vector<std::pair<View*, WeakHandle>> views;
  for (const Touch& t : event.touches) {
    if (t.view &&
        std::none_of(views.begin(), views.end(), [&](const auto& v) { return v.first == t.view; }))
      views.emplace_back(t.view, t.view->weakHandle());
  }
  using Phase = Touch::Phase;
  // Every view's Began touches go out before any Moved ones, and so on; Stationary touches are
  // never delivered.
  for (Phase phase : {Phase::Began, Phase::Moved, Phase::Ended, Phase::Cancelled}) {
    for (const auto& [view, alive] : views) {
      std::vector<Touch> mine;
      for (const Touch& t : event.touches)
        if (t.view == view && t.phase == phase) mine.push_back(t);
      // A view destroyed by an earlier handler is skipped.
      if (mine.empty() || !alive.isAlive()) continue;
      switch (phase) {
        case Phase::Began:
          view->touchesBegan(mine, event);
          break;
        case Phase::Moved:
          view->touchesMoved(mine, event);
          break;
        case Phase::Ended:
          view->touchesEnded(mine, event);
          break;
        case Phase::Cancelled:
          view->touchesCancelled(mine, event);
          break;
        case Phase::Stationary:
          break;
      }
    }
  }
}

}  // namespace

void Window::sendEvent(const TouchEvent& event) {
  // While interaction events are ignored, the event is dropped and no finger state changes.
  if (Application::sharedApplication().isIgnoringInteractionEvents()) return;
  TouchEvent resolved = event;
  // Fingers are matched to touches by index; the list grows to the largest touch count seen and
  // never shrinks.
  if (fingers_.size() < resolved.touches.size()) fingers_.resize(resolved.touches.size());
  for (std::size_t i = 0; i < resolved.touches.size(); ++i) {
    Touch& touch = resolved.touches[i];
    Finger& finger = fingers_[i];
    if (touch.phase == Touch::Phase::Began) {
      if (!touch.view) touch.view = hitTest(touch.location);
      // A beginning touch that hits no view clears its finger, so its later phases stay unowned.
      finger = touch.view ? Finger{touch.view, touch.view->weakHandle()} : Finger{};
    } else if (!touch.view && finger.alive.isAlive()) {
      // A later phase with no view of its own goes to the view its touch began on, if that view
      // still exists; otherwise it stays null and is not delivered.
      touch.view = finger.view;
    }
    // Cleared after resolving, so this event still carries the view but the next Began starts
    // fresh.
    if (touch.phase == Touch::Phase::Ended || touch.phase == Touch::Phase::Cancelled) finger = {};
  }
  // Sees the resolved event before any handler runs.
  watchEvent(resolved);
  // Delivery reads only the event: a handler may close this window.
  deliverTouches(resolved);
}

bool Window::isKeyWindow() const {
  return Application::sharedApplication().keyWindow_ == this;
}

void Window::removeRootView(std::string_view name) {
  // Only the first matching name is removed.
  auto it = std::find(rootViews_.begin(), rootViews_.end(), name);
  if (it != rootViews_.end()) rootViews_.erase(it);
}

Application& Application::sharedApplication() {
  // Never destroyed, so a Window that outlives static destruction can still ask it.
  static auto* shared = new Application();
  return *shared;
}

// Types 0 only stores the request, with no answer; otherwise the token is captured now, so a later
// setPushDeviceToken does not change this answer.
void Application::registerForRemoteNotificationTypes(int types) {
  requestedNotificationTypes_ = types;
  if (types == 0) return;
  // The answer comes later, as the service's would; the delegate is read when it arrives.
  performOnMainThread(
      [this, token = pushDeviceToken_] {
        if (!delegate_) return;
        if (token) {
          delegate_->didRegisterForRemoteNotificationsWithDeviceToken(*this, *token);
          return;
        }
        // With no token, the delegate receives a failure carrying this domain, code and
        // description.
        Error error;
        error.domain = "PlatformPushErrorDomain";
        error.code = 3010;
        error.userInfo["NSLocalizedDescription"] =
            std::string("remote notifications are not supported on this system");
        delegate_->didFailToRegisterForRemoteNotificationsWithError(*this, error);
      },
      WaitUntilDone::No);
}

void Application::setPushDeviceToken(std::optional<Data> token) {
  pushDeviceToken_ = std::move(token);
}

void Application::deliverRemoteNotification(const Value& userInfo) {
  if (delegate_) delegate_->didReceiveRemoteNotification(*this, userInfo);
}

void Application::finishLaunching() {
  // Runs once; launching also makes the application active, so a becomeActive() right after does
  // nothing.
  if (launched_) return;
  launched_ = true;
  active_ = true;
  if (delegate_) delegate_->applicationDidFinishLaunching(*this);
  NotificationCenter::defaultCenter().postNotification(kApplicationDidFinishLaunchingNotification,
                                                       this);
}

void Application::resignActive() {
  // Only the change from active to inactive notifies; repeated calls do nothing.
  if (!active_) return;
  active_ = false;
  if (delegate_) delegate_->applicationWillResignActive(*this);
  NotificationCenter::defaultCenter().postNotification(kApplicationWillResignActiveNotification,
                                                       this);
}

void Application::becomeActive() {
  // Only the change from inactive to active notifies.
  if (active_) return;
  active_ = true;
  if (delegate_) delegate_->applicationDidBecomeActive(*this);
  NotificationCenter::defaultCenter().postNotification(kApplicationDidBecomeActiveNotification,
                                                       this);
}

void Application::terminate() {
  if (terminating_) return;
  // Set first, so a delegate or observer that calls terminate() again does not re-enter.
  terminating_ = true;
  if (delegate_) delegate_->applicationWillTerminate(*this);
  NotificationCenter::defaultCenter().postNotification(kApplicationWillTerminateNotification, this);
}

void Application::didReceiveMemoryWarning() {
  if (delegate_) delegate_->applicationDidReceiveMemoryWarning(*this);
  NotificationCenter::defaultCenter().postNotification(
      kApplicationDidReceiveMemoryWarningNotification, this);
}

bool Application::watchMemoryPressure() {
  // The application outlives its monitor, which it owns.
  memoryPressure_ = MemoryPressureMonitor::startForSettings([this] { didReceiveMemoryWarning(); });
  return memoryPressure_ != nullptr;
}

void Application::watchMemoryPressure(MemoryPressureMonitor::Source source) {
  // Uses the given source in place of the settings, replacing any earlier monitor.
  memoryPressure_ = std::make_unique<MemoryPressureMonitor>(std::move(source),
                                                            [this] { didReceiveMemoryWarning(); });
}

void Application::setDeviceOrientation(int orientation) {
  // The notification is posted only on a real change, and only while orientation notifications are
  // being generated.
  if (orientation == deviceOrientation_) return;
  deviceOrientation_ = orientation;
  if (isGeneratingDeviceOrientationNotifications()) {
    NotificationCenter::defaultCenter().postNotification(kDeviceOrientationDidChangeNotification);
  }
}

bool Application::canOpenURL(std::string_view url) const {
  // An absolute URL: a scheme (a letter, then letters, digits, "+", "-", ".") and ":".
  auto colon = url.find(':');
  // No colon, or a colon first (":x"), means there is no scheme.
  if (colon == std::string_view::npos || colon == 0) return false;
  auto isAlpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  // A scheme must start with a letter, so "1app:x" is refused.
  if (!isAlpha(url[0])) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    // Lowercased before the lookup: "Maps:x" is checked as "maps".
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  // Pages and feeds choose these URLs: only the apps that the app means to hand over to.
  return std::find(kOpenableURLSchemes.begin(), kOpenableURLSchemes.end(), scheme) !=
         kOpenableURLSchemes.end();
}

bool Application::openURL(std::string_view url) {
  if (!canOpenURL(url)) return false;
  // The URL is only recorded, in order; nothing is opened.
  openedURLs_.emplace_back(url);
  return true;
}

void Application::setStatusBarOrientation(int orientation) {
  if (orientation == statusBarOrientation_) return;
  const int previous = statusBarOrientation_;
  statusBarOrientation_ = orientation;
  // The user info carries the orientation before the change under its key.
  NotificationCenter::defaultCenter().postNotification(
      kApplicationDidChangeStatusBarOrientationNotification, this,
      Value(
          Dictionary{{std::string(kApplicationStatusBarOrientationUserInfoKey), Value(previous)}}));
}

InteractionBlock Application::beginIgnoringInteractionEvents() {
  // Each block adds one to the shared count; events are ignored while any block is held.
  ++*interactionBlocks_;
  return InteractionBlock(interactionBlocks_);
}

void InteractionBlock::release() {
  // The count is lowered only while it still exists; resetting afterwards makes a second release
  // do nothing.
  if (auto count = count_.lock()) --*count;
  count_.reset();
}

}  // namespace platform
