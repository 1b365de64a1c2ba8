/*
 * Runs the expanded form of an HTML ad through a fixed line of states: Created; Loading while the
 * hidden page loads; Expanding while the view slides up; Expanded; Collapsing while it slides
 * down; and Gone. loadView builds the web view and the optional bar, viewWillAppear loads the page
 * and arms a timeout, and webViewDidFinishLoad starts displayAd. dismissAd and abandon both lead
 * to finish. The ad's controller is reached only through a liveness check. This controller holds a
 * shared reference to itself from loadView until finish hands that reference to the run loop.
 */
#include "ads/mediora/mm_modal_ad_view_controller.h"

#include <utility>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_embedded_browser_controller.h"
#include "platform/base/atomic_file.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/bar_button_item.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Rect;

// The most of an expanded page that is read.
constexpr std::size_t kMaxModalPageBytes = std::size_t{8} << 20;
// Heights in points of the Done bar and the status bar; displayAd adds the first to the ad's size
// and takes the second off the screen's to decide whether the status bar must hide.
constexpr float kBarHeight = 44;
constexpr float kStatusBarHeight = 20;

platform::Application& application() { return platform::Application::sharedApplication(); }

}  // namespace

// Captures the bridge's delegate at creation, so dismissAd and abandon can hand it back after
// viewWillAppear has taken the bridge over.
MMModalAdViewController::MMModalAdViewController()
    : oldBridgeDelegate_(MMJSBridge::sharedInstance().delegateRef()) {}

// Detaching from the web view keeps late callbacks from reaching a destroyed controller; the
// orientation end balances a begin that finish did not get to undo.
MMModalAdViewController::~MMModalAdViewController() {
  if (webView_) webView_->setDelegate(nullptr);
  if (generatingOrientation_) application().endGeneratingDeviceOrientationNotifications();
}

MedioraAdViewController* MMModalAdViewController::adVC() const {
  // The raw pointer is used only while the handle from setAdVC reports the controller alive, so
  // every accessor below yields null once the controller has gone.
  return adVC_ && adVCAlive_.isAlive() ? adVC_ : nullptr;
}

void MMModalAdViewController::setAdVC(MedioraAdViewController* adVC) {
  adVC_ = adVC;
  adVCAlive_ = adVC ? adVC->aliveHandle() : platform::WeakHandle();
}

MedioraAdView* MMModalAdViewController::adView() const {
  MedioraAdViewController* controller = adVC();
  return controller ? controller->adView() : nullptr;
}

const MMCachedAd* MMModalAdViewController::ad() const {
  MedioraAdViewController* controller = adVC();
  // Points into the controller's stored ad; null when there is no controller or it holds no ad.
  return controller && controller->ad() ? &*controller->ad() : nullptr;
}

MedioraEvent* MMModalAdViewController::bridgeEvent() {
  MedioraAdViewController* controller = adVC();
  return controller ? controller->mutableEvent() : nullptr;
}

// ---- building ----

void MMModalAdViewController::loadView() {
  // Up until the collapse has ended, whoever else lets go.
  self_ = shared_from_this();
  const Rect screen = application().mainScreenBounds();
  auto root = std::make_unique<platform::View>(screen);
  const MMCachedAd* shown = ad();
  const float width = shown ? float(shown->expandedWidth) : 0;
  const float height = shown ? float(shown->expandedHeight) : 0;
  // The web view sits at the bottom of the screen at the expanded size. With a 480-point screen
  // and a 300-point page its frame is (0, 180, 320, 300); with no ad it is empty.
  auto web = std::make_unique<platform::WebView>(Rect(0, screen.height() - height, width, height));
  // The web view's navigation and load callbacks come to this controller; the destructor clears
  // this link.
  web->setDelegate(this);
  web->setOpaque(false);
  web->setBackgroundColor(shown && shown->transparentBackground ? platform::Color::clearColor()
                                                                : platform::Color::blackColor());
  web->setScalesPageToFit(false);
  webView_ = root->addSubview(std::move(web));
  setView(std::move(root));
  // Without the close-button flag no bar is added, and the page must close itself through the
  // bridge.
  if (shown && shown->displaysCloseButton) addNavigationBar();
}

void MMModalAdViewController::addNavigationBar() {
  const MMCachedAd* shown = ad();
  const float width = shown ? float(shown->expandedWidth) : 0;
  const float height = shown ? float(shown->expandedHeight) : 0;
  const std::string title =
      shown && shown->expandedTitle ? *shown->expandedTitle : std::string("Advertisement");
  auto bar = std::make_unique<platform::NavigationBar>(
      Rect(0, view()->frame().height() - height - kBarHeight, width, kBarHeight));
  bar->setTintColor(platform::Color::blackColor());
  bar->setTitle(title);
  navigationItem().setTitle(title);
  // The Done action holds a weak handle, so a tap after this controller has gone does nothing.
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Done,
      [weak = weak_.handle(), this](platform::BarButtonItem&) {
        if (weak.isAlive()) doneButtonAction();
      }));
  navigationBar_ = view()->addSubview(std::move(bar));
}

void MMModalAdViewController::viewWillAppear(bool animated) {
  platform::ViewController::viewWillAppear(animated);
  // The view stays hidden until the page has loaded; webViewDidFinishLoad checks that hidden flag
  // so displayAd runs once.
  view()->setHidden(true);
  state_ = State::Loading;
  const MMCachedAd* shown = ad();
  const auto file = shown ? shown->expandedMainFilePath() : std::nullopt;
  const auto folder = shown ? shown->path() : std::nullopt;
  // Reads at most kMaxModalPageBytes. A missing expanded file, a missing folder or a failed read
  // all give up the expansion.
  const auto page = file ? platform::readWholeFile(*file, nullptr, kMaxModalPageBytes) : std::nullopt;
  if (!page || !folder) {
    Manager::logInternal("could not read the expanded page of the ad; it does not expand");
    // Given up on the next turn: the expansion that made us is still running.
    platform::performAfterDelay(weak_.handle(), platform::Duration::zero(), [this] { abandon(); });
    return;
  }
  // The ad view fills the page's placeholders, the ad ID among them; without an ad view the page
  // is loaded unchanged.
  const std::string filled = adView() ? adView()->updateURLWithKeyValuePairs(*page) : *page;
  Manager::logDebug("expand:" + filled);
  // The trailing slash makes the ad's folder the base, so relative names in the page, such as
  // mmbridge.js, load from that folder.
  webView_->loadHTMLString(filled, platform::URL::fileURL(*folder) + "/");
  // From here on the bridge talks to this controller until dismissAd or abandon hands back the
  // former delegate.
  MMJSBridge::sharedInstance().setDelegate(this, weak_.handle());
  // One-shot: if no finished load has cancelled it within 10 s, the expansion is abandoned; finish
  // also cancels it.
  loadTimeout_ = platform::Timer::scheduled(kExpandedPageTimeout, platform::Timer::Repeats::No, [this] {
    Manager::logInternal("the expanded page did not load in time; the ad does not expand");
    abandon();
  });
}

void MMModalAdViewController::viewWillDisappear(bool animated) {
  platform::ViewController::viewWillDisappear(animated);
  // Loading an empty page stops the expanded page's content when the view leaves.
  if (webView_) webView_->loadHTMLString("<html></html>", "");
}

// ---- expanding ----

void MMModalAdViewController::displayAd() {
  state_ = State::Expanding;
  if (MedioraAdView* host = adView()) host->willExpand();
  auto& app = application();
  // Remembered so that the status bar is shown again at the end only if it was showing before.
  appStatusBarWasHidden_ = app.statusBarHidden();
  const MMCachedAd* shown = ad();
  const Rect screen = app.mainScreenBounds();
  const bool landscape = platform::isLandscapeOrientation(app.statusBarOrientation());
  // In portrait, a 300-point page with a close button needs 344 points against 480 - 20 = 460
  // free, so the status bar stays; 450 + 44 = 494 does not fit and hides it. In landscape the
  // width is compared with the screen's width.
  const float needed = float(shown ? (landscape ? shown->expandedWidth : shown->expandedHeight) : 0) +
                       (shown && shown->displaysCloseButton ? kBarHeight : 0);
  const float free = (landscape ? screen.width() : screen.height()) - kStatusBarHeight;
  if (needed > free) app.setStatusBarHidden(true, true);
  platform::View& root = *view();
  const Rect frame = root.frame();
  // The root is first moved down by its own height, off the bottom of the screen, then animated
  // back to its frame, which gives the slide up.
  root.setFrame(Rect(frame.minX(), frame.minY() + frame.height(), frame.width(), frame.height()));
  // The completion is tied to the weak handle, so it does not run on a controller that has gone.
  platform::View::animate(
      "expand", kMoveSeconds, [&root, frame] { root.setFrame(frame); },
      [this] { expandAnimationDidStop(); }, weak_.handle());
}

void MMModalAdViewController::expandAnimationDidStop() {
  // A completion that arrives after abandon or dismissAd has moved the state on is ignored.
  if (state_ != State::Expanding) return;
  state_ = State::Expanded;
  // Ends the interaction block handed over through holdUntilExpanded.
  block_.release();
  if (MedioraAdView* host = adView()) host->didExpand();
  auto& app = application();
  // The flag keeps begin and end balanced; finish and the destructor end the notifications.
  if (!generatingOrientation_) {
    app.beginGeneratingDeviceOrientationNotifications();
    generatingOrientation_ = true;
  }
  // Assigning replaces any earlier observation; finish clears it.
  orientationObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kDeviceOrientationDidChangeNotification), nullptr,
      [this](const platform::Notification&) { orientationDidChange(); });
}

void MMModalAdViewController::orientationDidChange() {
  if (webView_) MMJSBridge::sharedInstance().sendDeviceOrientation(*webView_);
}

// ---- the page ----

bool MMModalAdViewController::shouldStartLoadWithRequest(platform::WebView& webView,
                                                         const platform::URLRequest& request,
                                                         platform::WebViewNavigationType type) {
  // Wraps the request with a source built from the web view's current document URL, so both entry
  // points share one path.
  return shouldStartLoadFromSource(webView, request, type,
                                   platform::WebViewNavigationSource{true, webView.documentURL()});
}

bool MMModalAdViewController::shouldStartLoadFromSource(
    platform::WebView& webView, const platform::URLRequest& request,
    platform::WebViewNavigationType type, const platform::WebViewNavigationSource& source) {
  Manager::logInternal("Ad WebView got URL request: " + request.url() +
                       " for nav type: " + std::to_string(static_cast<int>(type)));
  MedioraAdView* host = adView();
  // With no ad view, or no delegate on it, every navigation is refused.
  if (!host || !host->delegate()) return false;
  const MMCachedAd* shown = ad();
  return MMJSBridge::sharedInstance().shouldStartLoadFromSource(
      webView, request, type, source, host,
      shown ? shown->path().value_or("") : std::filesystem::path());
}

void MMModalAdViewController::webViewDidStartLoad(platform::WebView& webView) {
  MedioraAdView* host = adView();
  if (host && host->delegate()) MMJSBridge::sharedInstance().webViewDidStartLoad(webView);
}

void MMModalAdViewController::webViewDidFinishLoad(platform::WebView& webView) {
  MedioraAdView* host = adView();
  if (host && host->delegate()) MMJSBridge::sharedInstance().webViewDidFinishLoad(webView);
  // Only the first finished load while in Loading with the view hidden shows the ad; later
  // finishes are only passed on to the bridge.
  if (state_ != State::Loading || !view()->isHidden()) return;
  // The timeout is cancelled before the ad is shown.
  loadTimeout_.reset();
  view()->setHidden(false);
  displayAd();
}

void MMModalAdViewController::didFailLoadWithError(platform::WebView& /*webView*/,
                                                   const platform::Error& error) {
  // The failing URL goes into the log when the error carries one; otherwise the log shows
  // "(null)".
  const auto failing = error.userInfo.find(std::string(platform::kURLErrorFailingURLStringKey));
  Manager::logInternal("modal ad web view failed load with error: " +
                       error.localizedDescription() + " " +
                       (failing == error.userInfo.end() ? "(null)" : failing->second));
  // A page that never came leaves nothing expanded.
  if (state_ == State::Loading) abandon();
}

// ---- the in-ad browser ----

void MMModalAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
  // The block token goes to the browser together with the URL, rather than being ended here.
  auto block = application().beginIgnoringInteractionEvents();
  MedioraEvent* event = bridgeEvent();
  // Records a click-through exit on the ad's event before the browser opens.
  if (event) event->setNumber(kMMAdExit, platform::Value(static_cast<int>(MMAdExitCode::ClickThrough)));
  const MMCachedAd* shown = ad();
  MMEmbeddedBrowserController::sharedInstance().showURL(
      url, shown ? shown->adID.value_or("") : "", adView(), event, std::move(block));
}

void MMModalAdViewController::willDisplayEmbeddedBrowser() {
  // Pauses the view-duration clock while the browser covers the ad; willDismissEmbeddedBrowser
  // restarts it.
  if (MedioraEvent* event = bridgeEvent()) event->stopRecordingViewDuration();
}

void MMModalAdViewController::willDismissEmbeddedBrowser() {
  if (MedioraEvent* event = bridgeEvent()) event->startRecordingViewDuration();
}

// ---- collapsing ----

void MMModalAdViewController::dismissAd() {
  // A second dismiss during or after the collapse does nothing.
  if (state_ == State::Collapsing || state_ == State::Gone) return;
  // Before the slide up has begun there is nothing on screen to move, so Created and Loading go
  // straight to abandon.
  if (state_ != State::Expanded && state_ != State::Expanding) return abandon();
  state_ = State::Collapsing;
  // Interaction stays blocked until finish releases this block at the end of the collapse.
  block_ = application().beginIgnoringInteractionEvents();
  MedioraAdView* host = adView();
  if (host) host->willCollapse();
  // The status bar is shown again, with animation, only if it was showing before displayAd.
  if (!appStatusBarWasHidden_) application().setStatusBarHidden(false, true);
  MMJSBridge::sharedInstance().setDelegate(oldBridgeDelegate_);
  if (MedioraEvent* event = bridgeEvent())
    event->setNumber(kMMAdCollapse, platform::Value(platform::Date::now().timeIntervalSince1970()));
  // The slide runs only when the ad view has a delegate; otherwise the collapse ends at once.
  const bool animated = host && host->delegate();
  // The ad's controller lets go; this controller keeps itself until the collapse ends.
  auto keep = self_;
  // Clearing the ad controller's reference could leave self_ as the last one, and finish moves
  // self_ away; keep holds this controller alive until dismissAd returns.
  if (MedioraAdViewController* controller = adVC()) controller->clearModalAdVC();
  if (!animated) return collapseDidEnd();
  platform::View& root = *view();
  // Slides the root down by its own height; the completion is tied to the weak handle.
  platform::View::animate(
      "collapse", kMoveSeconds,
      [&root] {
        const Rect frame = root.frame();
        root.setFrame(Rect(frame.minX(), frame.minY() + frame.height(), frame.width(), frame.height()));
      },
      [this] { collapseDidEnd(); }, weak_.handle());
}

void MMModalAdViewController::collapseDidEnd() {
  // Runs once: a second or stale completion finds the state already Gone.
  if (state_ != State::Collapsing) return;
  // Read before finish, so the ad view can still be told didCollapse after the view has been
  // removed.
  MedioraAdView* host = adView();
  finish();
  if (host) host->didCollapse();
}

void MMModalAdViewController::abandon() {
  // abandon after the end does nothing.
  if (state_ == State::Gone) return;
  // The ad view hears willCollapse and didCollapse only if it had heard willExpand; a page that
  // never showed leaves it with nothing to hear.
  const bool expanded = state_ == State::Expanding || state_ == State::Expanded;
  MedioraAdView* host = adView();
  if (expanded && host) host->willCollapse();
  // Unlike in the collapse, the status bar comes back without animation.
  if (expanded && !appStatusBarWasHidden_) application().setStatusBarHidden(false, false);
  MMJSBridge::sharedInstance().setDelegate(oldBridgeDelegate_);
  finish();
  if (expanded && host) host->didCollapse();
}

void MMModalAdViewController::finish() {
  // Set to Gone first, so calls made from inside the steps below find nothing more to do.
  state_ = State::Gone;
  // Cancels the timeout, ends any interaction block and stops observing the orientation.
  loadTimeout_.reset();
  block_.release();
  orientationObservation_ = {};
  if (generatingOrientation_) {
    application().endGeneratingDeviceOrientationNotifications();
    generatingOrientation_ = false;
  }
  if (isViewLoaded()) {
    // Calls this class's viewWillDisappear directly, blanking the page, before the view comes off
    // its superview.
    viewWillDisappear(false);
    (void)view()->removeFromSuperview();
  }
  // The ad's controller drops its reference and watches its ad's visibility again.
  if (MedioraAdViewController* controller = adVC()) {
    controller->clearModalAdVC();
    controller->monitorVisibility();
  }
  // Let go on the next turn: this may be running inside a call of our own.
  if (self_) platform::RunLoop::current().releaseLater(std::move(self_));
}

}  // namespace ads::mediora
