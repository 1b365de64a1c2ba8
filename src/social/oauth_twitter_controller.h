// OAuthTwitterController: the screen of the Twitter PIN login. It shows the service's
// authorize page for the engine's request token in a real web view, reads the PIN that
// the page shows once the user allows access, and has the engine trade it for the access
// token; the outcome goes to its delegate.
//
// Use (the share screen): set the engine's consumer key and secret, call its
// requestRequestToken(), and when that is done, controllerToEnterCredentials(); when that
// returns a
// controller (the engine is not authorized yet), present it modally. Once it has read the
// PIN it has the engine trade it for the access token while the screen keeps turning, and
// tells the delegate when that step ends (at the latest at the engine's token deadline).
// It dismisses itself: one second after that or after the user denied access, at once on
// Cancel. When the
// request-token step failed there is no page to show: the controller reports
// OAuthTwitterControllerFailed and dismisses itself.
//
// The PIN is read from the element with id "oauth-pin", else "oauth_pin", trimmed. A form
// post that carries "cancel=Deny" never loads and counts as denial.
//
// Ownership: the controller shares the engine; the delegate is not owned (clear it with
// setDelegate(nullptr) before it goes). Destroying the controller stops its page.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "social/zu_twitter_oauth_engine.h"

namespace social {

class OAuthTwitterController;

// All optional: the defaults do nothing.
class OAuthTwitterControllerDelegate {
 public:
  virtual ~OAuthTwitterControllerDelegate() = default;
  // OAuthTwitterControllerCanceled:
  virtual void OAuthTwitterControllerCanceled(OAuthTwitterController& /*controller*/) {}
  // OAuthTwitterControllerFailed:
  virtual void OAuthTwitterControllerFailed(OAuthTwitterController& /*controller*/) {}
  // OAuthTwitterController:authenticatedWithUsername:  The user name is the engine's after
  // the access-token step (none when that step failed).
  virtual void OAuthTwitterControllerAuthenticated(
      OAuthTwitterController& /*controller*/, const std::optional<std::string>& /*username*/) {}
};

class OAuthTwitterController : public platform::ViewController, public platform::WebViewDelegate {
 public:
  // controllerToEnterCredentialsWithTwitterEngine:delegate:forOrientation:  Nothing when
  // the engine is authorized already; otherwise a new controller with the delegate set.
  static std::shared_ptr<OAuthTwitterController> controllerToEnterCredentials(
      std::shared_ptr<ZuTwitterOAuthEngine> engine, OAuthTwitterControllerDelegate* delegate,
      int orientation = platform::kInterfaceOrientationPortrait);
  // credentialEntryRequiredWithTwitterEngine:
  static bool credentialEntryRequired(ZuTwitterOAuthEngine& engine) {
    return !engine.isAuthorized();
  }

  // initWithEngine:andOrientation:  Starts loading the authorize page.
  OAuthTwitterController(std::shared_ptr<ZuTwitterOAuthEngine> engine, int orientation);
  ~OAuthTwitterController() override;

  std::string_view className() const override { return "OAuthTwitterController"; }

  OAuthTwitterControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(OAuthTwitterControllerDelegate* delegate) { delegate_ = delegate; }
  const std::shared_ptr<ZuTwitterOAuthEngine>& engine() const { return engine_; }
  int orientation() const { return orientation_; }
  platform::NavigationBar* navigationBar() const { return navBar_; }
  platform::WebView* webView() const { return webView_; }
  platform::View* blockerView() const { return blockerView_; }

  void loadView() override;
  bool shouldAutorotateToInterfaceOrientation(int) override { return true; }
  void willAnimateRotationToInterfaceOrientation(int orientation, double duration) override;
  // Stores the new orientation (the one the screen has now turned to; the argument is the
  // one it left) and re-centres the blocker.
  void didRotateFromInterfaceOrientation(int fromOrientation) override;

  // cancel: (the Cancel button)
  void cancel();
  // gotPin:
  void gotPin(const std::string& pin);
  // denied
  void denied();
  // performInjection: evaluates the bundle's jQueryInject(Landscape).txt in the page.
  void performInjection();

  // WebViewDelegate
  bool shouldStartLoadWithRequest(platform::WebView& webView, const platform::URLRequest& request,
                                  platform::WebViewNavigationType navigationType) override;
  void webViewDidStartLoad(platform::WebView& webView) override;
  void webViewDidFinishLoad(platform::WebView& webView) override;

 private:
  bool isLandscape() const { return orientation_ >= platform::kInterfaceOrientationLandscapeLeft; }
  void setBlockerVisible(bool visible);
  // Puts the blocker in the middle of the view, once there is one.
  void centerBlocker();
  // Dismisses itself after `delay` (zero: on the next run-loop turn).
  void dismissAfter(platform::Duration delay);
  std::string readPin();

  std::shared_ptr<ZuTwitterOAuthEngine> engine_;
  platform::WebView* webView_ = nullptr;         // in the view tree once loaded
  std::unique_ptr<platform::WebView> ownedWebView_;  // until loadView adopts it
  platform::NavigationBar* navBar_ = nullptr;
  std::unique_ptr<platform::ImageView> backgroundView_;  // kept aside in landscape
  platform::ImageView* shownBackgroundView_ = nullptr;
  OAuthTwitterControllerDelegate* delegate_ = nullptr;
  platform::View* blockerView_ = nullptr;
  int orientation_;
  bool loading_ = false;
  bool firstLoad_ = true;
  platform::WeakFactory weak_;  // last: its handles expire first
};

}  // namespace social
