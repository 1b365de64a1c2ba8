// tessivaneAppDelegate: takes the process from start to a running app.
//
// It starts the analytics clients, applies the version and reset rules to the stored
// feeds, then lets the login gate or the intro video run before the module tabs are
// built by continueLaunching(). At termination it saves the tab order.
//
// The delegate is the app's composition root: it sits above every library and nothing
// depends on it, which is why it lives with the executable.
//
// Ownership: main() owns the one delegate; the application object holds a plain pointer
// to it. Thread: everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings.h"
#include "http/http_request.h"
#include "platform/base/notification_center.h"
#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "screens/content_app_delegate.h"
#include "screens/share_view_controller_factory.h"
#include "screens/snoop_window.h"
#include "screens/webpage_view_controller.h"
#include "social/login_view_controller.h"

namespace platform {
class MoviePlayer;
}
namespace webapp {
class QuarendaleWebAppDelegate;
}

namespace app {

// The road the launch took after its common steps.
enum class LaunchRoad { None, LoginGate, IntroVideo, Tabs };
std::string_view toString(LaunchRoad road);

// Plays the intro video "splashBasic.m4v" from the bundle and calls back when it ends,
// whether it played, failed or is missing.
class SplashViewController {
 public:
  explicit SplashViewController(std::function<void()> finished);
  ~SplashViewController();
  SplashViewController(const SplashViewController&) = delete;
  SplashViewController& operator=(const SplashViewController&) = delete;

  // Creates the player and starts playback (the platform's view loading).
  void loadView();
  // Portrait only.
  bool shouldAutorotateToInterfaceOrientation(int orientation) const { return orientation == 1; }

  platform::MoviePlayer* theMovie() const { return theMovie_.get(); }

 private:
  void moviePlayBackDidFinish();

  std::function<void()> finished_;
  std::unique_ptr<platform::MoviePlayer> theMovie_;
  platform::NotificationCenter::Observation finishedObservation_;
};

// The tag of the header image view behind a navigation bar's contents.
inline constexpr int kHeaderBackgroundTag = 1234;

class tessivaneAppDelegate : public platform::ApplicationDelegate,
                             public platform::TabBarControllerDelegate,
                             public platform::NavigationControllerDelegate,
                             public screens::ContentAppDelegate,
                             public social::LoginViewControllerDelegate {
 public:
  tessivaneAppDelegate();
  ~tessivaneAppDelegate() override;

  // The class initialisation: runs once, before the first delegate exists. Starts the
  // Mediora analytics when the configured ad network is "mediora".
  static void initialize();

  void applicationDidFinishLaunching(platform::Application& application) override;
  void applicationWillTerminate(platform::Application& application) override;

  // The login gate let the user in: the launch goes on to the tabs, and the login screen
  // is released once its reply handling has returned.
  void loginViewController(social::LoginViewController& controller, bool didAuthenticate) override;

  // Registers for push when configured (every call), then builds the module tabs once.
  void continueLaunching();

  // Draws the header image with its bottom line for the tab of `navigationController`.
  void addHeaderBorder(platform::NavigationController& navigationController);

  bool shouldSelectViewController(platform::TabBarController& tabBarController,
                                  platform::ViewController& viewController) override;
  void didShowViewController(platform::NavigationController& navigationController,
                             platform::ViewController& viewController, bool animated) override;

  // Push notifications. The device token goes to the push service's device-token API (a
  // PUT with the service's application key and secret as basic credentials); the answer
  // is not looked at. A notification received while running is shown in an alert.
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& application,
                                                        const platform::Data& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application& application,
                                                        const platform::Error& error) override;
  void didReceiveRemoteNotification(platform::Application& application,
                                    const platform::Value& userInfo) override;
  // The token as one string of hexadecimal digits (its description without "<", ">" and
  // blanks).
  static std::string deviceTokenString(const platform::Data& token);
  // base + "/api/device_tokens/" + token + "/"; nothing when the base is not https (or
  // http to this machine), since the service's secret travels with it.
  static std::optional<std::string> deviceTokenURL(std::string_view base, std::string_view token);
  // The PUT of the last token hand-over, if any.
  const std::shared_ptr<http::HTTPRequest>& deviceTokenRequest() const {
    return deviceTokenRequest_;
  }

  bool adDidHideStatusBar() const override { return adDidHideStatusBar_; }
  void setAdDidHideStatusBar(bool hidden) override { adDidHideStatusBar_ = hidden; }

  LaunchRoad launchRoad() const { return launchRoad_; }
  bool tabsBuilt() const { return tabsBuilt_; }
  // True once the launch has reached the screen it waits on (the login gate) or built
  // its tabs; --once stops there.
  bool launchSettled() const;
  SplashViewController* splashViewController() const { return splashViewController_.get(); }
  // The login screen while the gate is up (null before and after).
  social::LoginViewController* loginViewController() const { return loginViewController_.get(); }
  screens::SnoopWindow& window() { return window_; }
  const std::shared_ptr<platform::TabBarController>& tabBarController() const {
    return tabBarController_;
  }
  const std::shared_ptr<platform::NavigationController>& navigationController() const {
    return navigationController_;
  }
  std::shared_ptr<screens::WebpageViewController> webpageController() const override {
    return webpageController_;
  }

 private:
  void buildTabs(const platform::Value& plist);

  screens::SnoopWindow window_;
  std::shared_ptr<platform::TabBarController> tabBarController_;
  std::shared_ptr<platform::NavigationController> navigationController_;
  std::shared_ptr<screens::WebpageViewController> webpageController_;
  // The share screens of the story page and the browser; installed while this lives.
  screens::ShareViewControllerFactory shareScreens_;
  // The hosts of the web-app tabs; they go before the tabs that show their screens.
  std::vector<std::unique_ptr<webapp::QuarendaleWebAppDelegate>> webApps_;
  bool adDidHideStatusBar_ = false;
  bool showIntroVideo_ = false;
  bool tabsBuilt_ = false;
  LaunchRoad launchRoad_ = LaunchRoad::None;
  std::unique_ptr<SplashViewController> splashViewController_;
  std::shared_ptr<social::LoginViewController> loginViewController_;
  // The device-token PUTs run on a queue of their own.
  std::unique_ptr<platform::OperationQueue> pushQueue_;
  std::shared_ptr<http::HTTPRequest> deviceTokenRequest_;
  platform::WeakFactory weakFactory_;  // last: handles die before the other members
};

}  // namespace app
