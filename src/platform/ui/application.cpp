#include "platform/ui/application.h"

#include <algorithm>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/view_controller.h"

namespace platform {

Window::Window() {
  Application::sharedApplication().windows_.push_back(this);
}

Window::~Window() {
  auto& app = Application::sharedApplication();
  if (app.keyWindow_ == this) app.keyWindow_ = nullptr;
  std::erase(app.windows_, this);
}

void Window::makeKeyAndVisible() {
  auto& app = Application::sharedApplication();
  const bool becameKey = app.keyWindow_ != this;
  app.keyWindow_ = this;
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
  if (old && !hidden_) old->viewWillDisappear(false);
  if (controller && !hidden_) controller->viewWillAppear(false);
  if (old && old->isViewLoaded()) (void)old->view()->removeFromSuperview();
  rootViewController_ = controller;
  if (controller) contentView_->addSubview(*controller->view());
  if (old && !hidden_) old->viewDidDisappear(false);
  if (controller && !hidden_) controller->viewDidAppear(false);
}

void Window::setFrame(Rect frame) {
  frame_ = frame;
  contentView_->setFrame(Rect(0, 0, frame.width(), frame.height()));
}

void Window::setAlpha(float alpha) {
  alpha_ = std::clamp(alpha, 0.0f, 1.0f);
}

bool Window::isKeyWindow() const {
  return Application::sharedApplication().keyWindow_ == this;
}

void Window::removeRootView(std::string_view name) {
  auto it = std::find(rootViews_.begin(), rootViews_.end(), name);
  if (it != rootViews_.end()) rootViews_.erase(it);
}

Application& Application::sharedApplication() {
  // Never destroyed, so a Window that outlives static destruction can still ask it.
  static auto* shared = new Application();
  return *shared;
}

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
  if (launched_) return;
  launched_ = true;
  active_ = true;
  if (delegate_) delegate_->applicationDidFinishLaunching(*this);
}

void Application::resignActive() {
  if (!active_) return;
  active_ = false;
  if (delegate_) delegate_->applicationWillResignActive(*this);
  NotificationCenter::defaultCenter().postNotification(kApplicationWillResignActiveNotification,
                                                       this);
}

void Application::becomeActive() {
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
  memoryPressure_ = std::make_unique<MemoryPressureMonitor>(std::move(source),
                                                            [this] { didReceiveMemoryWarning(); });
}

void Application::setDeviceOrientation(int orientation) {
  if (orientation == deviceOrientation_) return;
  deviceOrientation_ = orientation;
  if (isGeneratingDeviceOrientationNotifications()) {
    NotificationCenter::defaultCenter().postNotification(kDeviceOrientationDidChangeNotification);
  }
}

bool Application::canOpenURL(std::string_view url) const {
  // An absolute URL: a scheme (a letter, then letters, digits, "+", "-", ".") and ":".
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto isAlpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (!isAlpha(url[0])) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  // Pages and feeds choose these URLs: only the apps that the app means to hand over to.
  return std::find(kOpenableURLSchemes.begin(), kOpenableURLSchemes.end(), scheme) !=
         kOpenableURLSchemes.end();
}

bool Application::openURL(std::string_view url) {
  if (!canOpenURL(url)) return false;
  openedURLs_.emplace_back(url);
  return true;
}

void Application::setStatusBarOrientation(int orientation) {
  if (orientation == statusBarOrientation_) return;
  const int previous = statusBarOrientation_;
  statusBarOrientation_ = orientation;
  NotificationCenter::defaultCenter().postNotification(
      kApplicationDidChangeStatusBarOrientationNotification, this,
      Value(
          Dictionary{{std::string(kApplicationStatusBarOrientationUserInfoKey), Value(previous)}}));
}

InteractionBlock Application::beginIgnoringInteractionEvents() {
  ++*interactionBlocks_;
  return InteractionBlock(interactionBlocks_);
}

void InteractionBlock::release() {
  if (auto count = count_.lock()) --*count;
  count_.reset();
}

}  // namespace platform
