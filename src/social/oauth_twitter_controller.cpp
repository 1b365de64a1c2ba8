/*
 * Runs the Twitter PIN login screen. The constructor makes a hidden web view and starts loading
 * the engine's authorize request. loadView builds the view tree around that web view: a navigation
 * bar, a background image and a centred "Please Wait" blocker. The web-view callbacks fade the
 * blocker, read the PIN after each finished load and hand it to the engine. Each outcome (PIN
 * traded, denial, cancel) is reported to the delegate and then schedules a dismissal. Deferred
 * work carries a handle from weak_, so it runs only while the controller lives, and steps after a
 * delegate call re-check that handle because the delegate may release the controller.
 */
#include "social/oauth_twitter_controller.h"

#include <chrono>
#include <utility>

#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"

namespace social {

namespace {

using platform::Rect;

// How long the screen stays up after a PIN or denial outcome is reported; cancel uses zero
// instead.
constexpr auto kDismissDelay = std::chrono::seconds(1);
// Seconds each fade of the blocker takes in setBlockerVisible.
constexpr double kFadeDuration = 0.3;
// Text in a request's HTTP body that marks the page's deny form post; shouldStartLoadWithRequest
// refuses any load carrying it.
constexpr const char* kDenyMarker = "cancel=Deny";

}  // namespace

std::shared_ptr<OAuthTwitterController> OAuthTwitterController::controllerToEnterCredentials(
    std::shared_ptr<ZuTwitterOAuthEngine> engine, OAuthTwitterControllerDelegate* delegate,
    int orientation) {
  // A null engine or an already authorized one gives nullptr, so the caller presents nothing.
  if (!engine || !credentialEntryRequired(*engine)) return nullptr;
  auto controller = std::make_shared<OAuthTwitterController>(std::move(engine), orientation);
  // The delegate is set before the run loop turns again, so a denied() that the constructor queued
  // still reaches it.
  controller->setDelegate(delegate);
  return controller;
}

OAuthTwitterController::OAuthTwitterController(std::shared_ptr<ZuTwitterOAuthEngine> engine,
                                               int orientation)
    : engine_(std::move(engine)), orientation_(orientation) {
  // Fixed frames below the bar: landscape 480x288 under a 32-point bar, portrait 320x416 under a
  // 44-point bar. The autoresizing mask adapts them later, and ownedWebView_ holds the view until
  // loadView moves it into the tree.
  ownedWebView_ = std::make_unique<platform::WebView>(isLandscape() ? Rect(0, 32, 480, 288)
                                                                    : Rect(0, 44, 320, 416));
  // Non-owning pointer that stays valid after ownedWebView_ is moved into the view tree.
  webView_ = ownedWebView_.get();
  // Starts invisible; webViewDidFinishLoad raises the alpha to 1 only after a load that shows no
  // PIN.
  webView_->setAlpha(0);
  webView_->setDelegate(this);
  webView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                platform::kAutoresizingFlexibleHeight);
  webView_->setDataDetectorTypes(platform::kDataDetectorTypeNone);
  if (auto request = engine_->authorizeURLRequest()) {
    webView_->loadRequest(*request);
  } else {
    // The request-token step failed: there is nothing to authorize, so say so instead of
    // showing a page for nothing.
    platform::RunLoop::main().post(weak_.handle(), [this] { denied(); });
  }
}

// Detaches this object as the web view's delegate and stops any load, so no callback arrives for a
// controller being destroyed.
OAuthTwitterController::~OAuthTwitterController() {
  if (webView_) {
    webView_->setDelegate(nullptr);
    webView_->stopLoading();
  }
}

// Runs on the first access to view(). The web view made in the constructor gets its superview only
// here.
void OAuthTwitterController::loadView() {
  const bool landscape = isLandscape();
  auto root = std::make_unique<platform::View>(landscape ? Rect(0, 0, 480, 288)
                                                         : Rect(0, 0, 320, 416));
  root->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                            platform::kAutoresizingFlexibleHeight);

  auto background = std::make_unique<platform::ImageView>(landscape ? Rect(0, 44, 480, 288)
                                                                    : Rect(0, 44, 320, 416));
  background->setImage(platform::Image::imageNamed("twitter_load.png"));
  background->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                  platform::kAutoresizingFlexibleHeight);
  // In portrait the load image goes into the tree under the web view; in landscape it is held in
  // backgroundView_ and not added.
  if (landscape) {
    backgroundView_ = std::move(background);
  } else {
    shownBackgroundView_ = root->addSubview(std::move(background));
  }

  auto bar = std::make_unique<platform::NavigationBar>(landscape ? Rect(0, 0, 480, 32)
                                                                 : Rect(0, 0, 320, 44));
  bar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                           platform::kAutoresizingFlexibleBottomMargin);
  // Added before the bar and blocker, so both draw above the page; ownedWebView_ is empty after
  // the move, so a later loadView adds no web view.
  if (ownedWebView_) root->addSubview(std::move(ownedWebView_));
  navBar_ = root->addSubview(std::move(bar));

  // The centre comes from the root bounds: in portrait, 320x416 puts the 200x60 blocker's centre
  // at (160, 208).
  const Rect bounds = root->bounds();
  auto blocker = std::make_unique<platform::View>(Rect(0, 0, 200, 60));
  // Black at 0.8 when shown; its own alpha fades it in and out.
  blocker->setBackgroundColor(platform::Color::fromWhite(0, 0.8f));
  blocker->setAlpha(0);
  blocker->setCenter({bounds.width() / 2, bounds.height() / 2});
  blocker->setCornerRadius(10);
  blocker->setClipsToBounds(true);
  auto label = std::make_unique<platform::Label>(Rect(0, 5, 200, 15));
  label->setText("Please Wait\u2026");
  label->setBackgroundColor(platform::Color::clearColor());
  label->setTextColor(platform::Color::whiteColor());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setFont(platform::Font::boldSystemFont(15));
  blocker->addSubview(std::move(label));
  auto spinner = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::White);
  // x 100 is the middle of the 200-wide blocker; y 40 places the spinner below the label, which
  // spans y 5 to 20.
  spinner->setCenter({100, 30 + 10});
  spinner->startAnimating();
  blocker->addSubview(std::move(spinner));
  blockerView_ = root->addSubview(std::move(blocker));

  navigationItem().setTitle("Twitter Info");
  // The handler checks the weak handle, so a tap that arrives after the controller is gone does
  // nothing.
  navigationItem().setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Cancel,
      [weak = weak_.handle(), this](platform::BarButtonItem&) {
        if (weak.isAlive()) cancel();
      }));
  // The bar is a separate view, so the title is copied into it from the navigation item.
  navBar_->setTitle(navigationItem().title());
  setView(std::move(root));
}

void OAuthTwitterController::setBlockerVisible(bool visible) {
  if (!blockerView_) return;
  // The animation is keyed "blocker". The lambda copies the raw pointer; the view tree owns the
  // blocker.
  platform::View::animate("blocker", kFadeDuration,
                          [blocker = blockerView_, visible] { blocker->setAlpha(visible ? 1 : 0); });
}

void OAuthTwitterController::willAnimateRotationToInterfaceOrientation(int orientation,
                                                                       double duration) {
  platform::ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // Stored before the rotation runs, so isLandscape already reports the target orientation; the
  // blocker is then centred in the current bounds.
  orientation_ = orientation;
  centerBlocker();
}

void OAuthTwitterController::didRotateFromInterfaceOrientation(int) {
  // The argument is the orientation left behind, so the current one is read from
  // interfaceOrientation().
  orientation_ = interfaceOrientation();
  centerBlocker();
}

void OAuthTwitterController::centerBlocker() {
  // Before loadView there is no blocker; checking isViewLoaded avoids building the view just to
  // centre it.
  if (blockerView_ && isViewLoaded()) {
    const Rect bounds = view()->bounds();
    blockerView_->setCenter({bounds.width() / 2, bounds.height() / 2});
  }
}

// ---- The page ----

bool OAuthTwitterController::shouldStartLoadWithRequest(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType navigationType) {
  // The load is refused, so the deny post never reaches the service; denied() reports the outcome
  // and schedules the dismissal.
  if (request.httpBody().find(kDenyMarker) != std::string::npos) {
    denied();
    return false;
  }
  // Link taps and form posts dim the page to 0.1 while it loads; loads of type Other, such as the
  // first request, keep their alpha.
  if (navigationType != platform::WebViewNavigationType::Other) webView.setAlpha(0.1f);
  return true;
}

void OAuthTwitterController::webViewDidStartLoad(platform::WebView&) {
  // Stays true until the next finished load; performInjection also skips while it is set.
  loading_ = true;
  setBlockerVisible(true);
}

std::string OAuthTwitterController::readPin() {
  // Tries id oauth-pin first, then oauth_pin. Blanks and line ends around the digits are trimmed,
  // and an empty result means the page shows no PIN.
  std::string pin = platform::trimWhitespaceAndNewlines(webView_->stringByEvaluatingJavaScriptFromString(
      "document.getElementById('oauth-pin').innerHTML"));
  if (pin.empty()) {
    pin = platform::trimWhitespaceAndNewlines(webView_->stringByEvaluatingJavaScriptFromString(
        "document.getElementById('oauth_pin').innerHTML"));
  }
  return pin;
}

void OAuthTwitterController::webViewDidFinishLoad(platform::WebView& webView) {
  loading_ = false;
  const platform::WeakHandle alive = weak_.handle();
  // Only the first finished load posts the 200-point scroll, which runs on a later run-loop turn.
  if (std::exchange(firstLoad_, false)) {
    platform::RunLoop::main().post(alive, [this] {
      if (webView_) webView_->evaluateJavaScript("window.scrollBy(0,200)");
    });
  }
  const std::string pin = readPin();
  // The evaluations turn the engine's loop: the page may have moved on meanwhile.
  if (!alive.isAlive()) return;
  setBlockerVisible(false);
  // gotPin starts the access-token exchange; the next alive check covers the case where that call
  // ends the controller.
  if (!pin.empty()) gotPin(pin);
  if (!alive.isAlive()) return;
  // A finished page with a PIN gives 0, keeping the page hidden; a page with no PIN and no new
  // load pending gives 1.
  webView.setAlpha(loading_ || !pin.empty() ? 0 : 1);
}

// ---- Outcomes ----

void OAuthTwitterController::gotPin(const std::string& pin) {
  // The PIN is given to the engine before the exchange; the tests see it sent as oauth_verifier.
  engine_->setPin(pin);
  // The token step goes on while the main loop turns; its end is told from a task of the
  // loop, and reaches this screen only while it lives.
  engine_->requestAccessToken([this, alive = weak_.handle()] {
    if (!alive.isAlive()) return;
    // Held: the delegate may let go of the controller (and the engine) from its callback.
    const auto engine = engine_;
    // username() is empty when the exchange failed, so this one callback reports both success and
    // failure.
    if (delegate_) delegate_->OAuthTwitterControllerAuthenticated(*this, engine->username());
    if (alive.isAlive()) dismissAfter(kDismissDelay);
  });
}

void OAuthTwitterController::denied() {
  // The handle is taken before the delegate call, so the dismissal is skipped if the delegate
  // released this controller.
  const platform::WeakHandle alive = weak_.handle();
  if (delegate_) delegate_->OAuthTwitterControllerFailed(*this);
  if (alive.isAlive()) dismissAfter(kDismissDelay);
}

void OAuthTwitterController::cancel() {
  const platform::WeakHandle alive = weak_.handle();
  if (delegate_) delegate_->OAuthTwitterControllerCanceled(*this);
  // Cancel dismisses with no delay, on the next run-loop turn.
  if (alive.isAlive()) dismissAfter(platform::Duration::zero());
}

void OAuthTwitterController::dismissAfter(platform::Duration delay) {
  auto dismiss = [this] {
    // Dismisses only while presented, so a second scheduled dismissal, or one after the presenter
    // has already removed the screen, does nothing.
    if (presentingViewController()) dismissModalViewControllerAnimated(true);
  };
  // Zero posts a task to the run loop; any other delay uses a timer. Both are tied to the weak
  // handle and are dropped once the controller is gone.
  if (delay == platform::Duration::zero())
    platform::RunLoop::main().post(weak_.handle(), dismiss);
  else
    platform::performAfterDelay(weak_.handle(), delay, dismiss);
}

void OAuthTwitterController::performInjection() {
  // Nothing is injected while a page loads or when there is no web view.
  if (loading_ || !webView_) return;
  // The resource is chosen by the current orientation: jQueryInjectLandscape.txt or
  // jQueryInject.txt.
  const auto path = platform::Bundle::main().pathForResource(
      isLandscape() ? "jQueryInjectLandscape" : "jQueryInject", "txt");
  const auto script = path ? platform::readWholeFile(*path) : std::nullopt;
  // A missing resource and an unreadable file both end here: a log line is written and nothing is
  // evaluated.
  if (!script) {
    platform::log("An error occured while processing the jQueryInject file");
    return;
  }
  webView_->evaluateJavaScript(*script);
}

}  // namespace social
