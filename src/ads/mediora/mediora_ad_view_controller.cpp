/*
 * Implements the base controller behind one shown ad. A table of factories keyed by class name
 * creates controllers. Each controller puts its cached ad's view on screen, keeps an "MMAdViewed"
 * event whose exit code is rewritten as the display ends, and posts controller notifications that
 * carry that event. Every monitored controller shares one static list and one repeating one-second
 * timer; each tick hit-tests each ad's view, flips its visible flag, and on the first appearance
 * records the impression and sends the tracking pixels. loadAdViewController sets loaded_ and
 * starts the event; unloadAdViewController does its work only after a load, then tracks the event,
 * tears down touches, monitoring and observers, and drops the ad.
 */
#include "ads/mediora/mediora_ad_view_controller.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <utility>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_animated_ad_view_controller.h"
#include "ads/mediora/mm_embedded_browser_controller.h"
#include "ads/mediora/mm_html_ad_view_controller.h"
#include "ads/mediora/mm_kb_view_ad_controller.h"
#include "ads/mediora/mm_movie_ad_view_controller.h"
#include "ads/mediora/mm_modal_ad_view_controller.h"
#include "ads/mediora/mm_image_ad_view_controller.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/base/bundle.h"
#include "platform/net/url_request.h"
#include "platform/ui/application.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Value;

// The bounds of a tracking pixel's request.
constexpr std::chrono::seconds kPixelDeadline{30};
// The size cap passed with the deadline to each pixel's setLimits: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kMaxPixelBytes = std::size_t{1} << 20;

// The table is a function-local static, so it is built on first use whatever order other files'
// statics start in. std::less<> lets find take a string_view without building a std::string.
std::map<std::string, MedioraAdViewController::Factory, std::less<>>& factories() {
  static std::map<std::string, MedioraAdViewController::Factory, std::less<>> table{
      {"MedioraAdViewController", [] { return std::make_unique<MedioraAdViewController>(); }},
      {"MMHTMLAdViewController", [] { return std::make_unique<MMHTMLAdViewController>(); }},
      {"MMAnimatedAdViewController", [] { return std::make_unique<MMAnimatedAdViewController>(); }},
      {"MMKBViewAdController", [] { return std::make_unique<MMKBViewAdController>(); }},
      {"MMMovieAdViewController", [] { return std::make_unique<MMMovieAdViewController>(); }},
      {"MMImageAdViewController", [] { return std::make_unique<MMImageAdViewController>(); }},
  };
  return table;
}

// The monitored controllers and their shared timer.
struct Visibility {
  // Raw pointers, at most one per controller. The destructor calls stopMonitoringVisibility, so a
  // destroyed controller does not stay in this list.
  std::vector<MedioraAdViewController*> monitored;
  // Exists only while the list is non-empty. The first monitorVisibility creates it, and the last
  // controller to leave invalidates and resets it.
  std::unique_ptr<platform::Timer> timer;
};
Visibility& visibility() {
  static Visibility state;
  return state;
}

// A linear search over the list, which monitorVisibility keeps free of duplicates.
bool isMonitored(const MedioraAdViewController* controller) {
  const auto& monitored = visibility().monitored;
  return std::find(monitored.begin(), monitored.end(), controller) != monitored.end();
}

}  // namespace

// ---- classes by name ----

void MedioraAdViewController::registerAdViewControllerClass(std::string name, Factory factory) {
  // Registering an existing name replaces its factory, so a subclass can take over a built-in name
  // such as "MMImageAdViewController".
  factories().insert_or_assign(std::move(name), std::move(factory));
}

std::unique_ptr<MedioraAdViewController> MedioraAdViewController::controllerOfClass(
    std::string_view name) {
  const auto it = factories().find(name);
  if (it == factories().end()) {
    // An unknown name is logged and gives a null pointer, so every caller must check the result.
    platform::log("Failed to load class: Make sure -ObjC linker flag set: " + std::string(name));
    return nullptr;
  }
  return it->second();
}

std::unique_ptr<MedioraAdViewController> MedioraAdViewController::adViewControllerForAd(
    const MMCachedAd& ad) {
  // The ad's own class name wins. Without one, the name comes from the ad type's default and goes
  // through the same table lookup.
  return controllerOfClass(ad.avcClassName ? *ad.avcClassName
                                           : MedioraAdServer::defaultAvcClassNameForAdType(ad.adType));
}

std::unique_ptr<MedioraAdViewController> MedioraAdViewController::adViewControllerOfType(
    std::uint32_t adType) {
  return controllerOfClass(MedioraAdServer::defaultAvcClassNameForAdType(adType));
}

std::vector<std::string> MedioraAdViewController::notifications() {
  // The full set, including touch, timeout, appear and disappear. The analytics manager is made to
  // observe only the prodNotifications subset.
  return {std::string(AdVCDidLoad),   std::string(AdVCDidUnload),    std::string(AdVCWasTouched),
          std::string(AdVCDidTimeout), std::string(AdVCDidAppear),   std::string(AdVCDidDisappear),
          std::string(AdVCAdViewedNotification)};
}

std::vector<std::string> MedioraAdViewController::prodNotifications() {
  return {std::string(AdVCAdViewedNotification)};
}

// ---- life ----

MedioraAdViewController::MedioraAdViewController() { commonInit(); }

MedioraAdViewController::MedioraAdViewController(
    const std::optional<platform::Dictionary>& resourceDict) {
  commonInit();
  loadResourcesFromDict(resourceDict);
}

void MedioraAdViewController::commonInit() {
  // Each controller registers itself for the prodNotifications list. The destructor unregisters
  // with the same list, so the two calls must stay in step.
  Manager::sharedInstance().observeNotifications(prodNotifications(), this);
}

MedioraAdViewController::~MedioraAdViewController() {
  // The browser may outlive this controller (an interstitial closes behind the page its
  // click-through opened), but not the event it writes to.
  if (event_) MMEmbeddedBrowserController::sharedInstance().eventWillGo(&*event_);
  // An expanded view goes with the ad: it no longer calls this controller.
  if (auto modal = std::move(modalAdVC_)) {
    // The back-pointer is cleared before abandon because the shared modal controller may outlive
    // this one. Moving out of modalAdVC_ leaves the member empty first.
    modal->setAdVC(nullptr);
    modal->abandon();
  }
  // Teardown order: the movie goes first, then the controller leaves the visibility list so no
  // later tick reaches it. The pixels are cancelled last, because each connection was given this
  // controller as its delegate.
  releaseEmbeddedMovie();
  stopMonitoringVisibility();
  for (auto& pixel : pixels_) pixel->cancel();
  Manager::sharedInstance().stopObservingNotifications(prodNotifications(), this);
}

void MedioraAdViewController::loadResourcesFromDict(
    const std::optional<platform::Dictionary>& dictionary) {
  // An empty optional leaves the current ad in place rather than clearing it.
  if (dictionary) ad_ = MMCachedAd(*dictionary);
}

void MedioraAdViewController::setAdView(MedioraAdView* adView) {
  // Setting the same pointer again is a no-op, so the view is not removed twice.
  if (adView == adView_) return;
  // The view is removed only when it already exists, so view() does not create it here just to
  // detach it.
  if (ad_ && isViewLoaded()) (void)view()->removeFromSuperview();
  adView_ = adView;
  // Monitoring is joined even for a null ad view; the tick skips controllers that have no ad view.
  monitorVisibility();
}

void MedioraAdViewController::post(std::string_view name) {
  // The user info holds the event's Value under kMMAdEvent, or is an empty Value while there is no
  // event.
  platform::NotificationCenter::defaultCenter().postNotification(
      name, this,
      event_ ? Value(platform::Dictionary{{std::string(kMMAdEvent), event_->toValue()}}) : Value());
}

void MedioraAdViewController::loadAdViewController() {
  // Without an ad, the ad view is asked to load one. Nothing is shown here and loaded_ stays
  // false.
  if (!ad_) {
    if (adView_) adView_->loadAd();
    else Manager::logInternal("-loadAdViewController called with no ad and no adView.");
    return;
  }
  clickThroughURLString_ = ad_->clickThroughURLString;
  // The event is created before the view is added, so anything the view's creation triggers
  // already finds an event.
  beginViewedEvent();
  if (adView_) {
    adView_->addSubview(*view());
  } else if (auto& windows = platform::Application::sharedApplication().windows();
             !windows.empty()) {
    windows.front()->contentView().addSubview(*view());
  }
  loaded_ = true;
  post(AdVCDidLoad);
  // The handler captures this. unloadAdViewController resets the observation handle, which ends
  // the observing.
  terminateObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kApplicationWillTerminateNotification), nullptr,
      [this](const platform::Notification&) { appWillTerminate(); });
}

void MedioraAdViewController::beginViewedEvent() {
  // emplace replaces any earlier event with a fresh one.
  event_.emplace(kMMAdViewed);
  // A missing ad id is stored as an empty string.
  event_->setString(kMMAdID, ad_ ? ad_->adID.value_or("") : "");
  event_->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Loaded)));
  if (!adView_) return;
  const auto slot = adView_->adSlotKey();
  // The ad view's slot key takes precedence; otherwise the name of its slot type is used.
  event_->setString(kMMAdSlot, slot ? *slot
                                    : std::string(MedioraAdServer::nameForSlotType(
                                          adView_->adSlotType())));
  event_->setString(kMMAdVersion, std::to_string(ad_ ? ad_->adVersion : 0));
}

void MedioraAdViewController::unloadAdViewController() {
  // This guard makes unload run once per load: hideAd's completion and appWillTerminate can both
  // reach it, but only the first call does the work.
  if (!loaded_) return;
  loaded_ = false;
  // The event is tracked while ad_ is still set, because trackAdEvent returns early without an ad.
  // That is why ad_ is reset last.
  trackAdEvent();
  // This cancels a pending re-enable from performClickThrough, so touches are not registered again
  // after disableTouchCapture.
  touchCaptureTimer_.reset();
  disableTouchCapture();
  stopMonitoringVisibility();
  if (isViewLoaded()) (void)view()->removeFromSuperview();
  if (modalAdVC_ && modalAdVC_->webView()) modalAdVC_->webView()->stopLoading();
  terminateObservation_ = {};
  // Posted before the event is cleared, so observers receive the final event in the user info.
  post(AdVCDidUnload);
  clickThroughURLString_.reset();
  ad_.reset();
}

void MedioraAdViewController::trackAdEvent() {
  if (!ad_ || !event_) return;
  // A missing exit code reads as 0. Both 0 and Loaded (6) become Normal (2); codes set earlier are
  // kept. For example, after dismissAd sets 3, the unload that follows still reports 3.
  const auto it = event_->numbers().find(kMMAdExit);
  const auto exit = it == event_->numbers().end() ? 0 : it->second.intValue();
  if (exit == 0 || exit == static_cast<int>(MMAdExitCode::Loaded))
    event_->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Normal)));
  post(AdVCAdViewedNotification);
}

void MedioraAdViewController::firstTimeDisplayed() {
  // firstView_ is set even when there was no ad, so this runs at most once per controller.
  if (firstView_) return;
  if (ad_) {
    ad_->recordImpression();
    if (event_)
      event_->setNumber("MMAdStartTimeKey",
                        Value(platform::Date::now().timeIntervalSinceReferenceDate));
    const std::string deviceID = Manager::deviceID();
    // A missing list counts as empty. Each URL is a copy, so the substitutions leave the ad's own
    // list unchanged.
    for (std::string url : ad_->trackingPixels.value_or(std::vector<std::string>{})) {
      // Placeholders are replaced in turn. With randomValue 42, a URL ending in
      // "?d=[MM_DEVICEID]&r=[MM_RANDOM]" ends in "?d=" plus the device id, then "&r=42".
      url = platform::replacingOccurrences(url, "[MM_DEVICEID]", deviceID);
      url = platform::replacingOccurrences(url, "[MM_RANDOM]", std::to_string(ad_->randomValue));
      std::string shown = url;
      // Only this log copy is redacted; every occurrence of the device id in it is replaced,
      // wherever it appears.
      shown = platform::replacingOccurrences(shown, deviceID, "<redacted>");
      // Pixels are web requests: no other scheme is fetched.
      const bool web = platform::caseInsensitiveHasPrefix(url, "http://") ||
                       platform::caseInsensitiveHasPrefix(url, "https://");
      if (!web) {
        Manager::logInternal("can't create a connection for " + shown);
        Manager::logDebug("Tracking Pixel connection could not be established");
        continue;
      }
      Manager::logInternal("Tracking Pixel request being sent: " + shown);
      // A pixel's answer is not read, but a server must not keep it open for ever.
      auto pixel = std::make_unique<platform::URLConnection>(platform::URLRequest(url), this);
      pixel->setLimits(platform::URLLoadLimits{kPixelDeadline, kMaxPixelBytes});
      pixel->start();
      // The connection is kept here until dropConnection removes it or the destructor cancels it.
      pixels_.push_back(std::move(pixel));
    }
  }
  firstView_ = true;
}

void MedioraAdViewController::dropConnection(platform::URLConnection& connection) {
  // Dropped on the next turn: the connection is still calling us.
  for (auto it = pixels_.begin(); it != pixels_.end(); ++it) {
    if (it->get() != &connection) continue;
    // The unique_ptr is turned into a shared_ptr and handed to the run loop, which releases it
    // later. erase then removes the emptied slot. A connection that is not in the list is ignored.
    platform::RunLoop::current().releaseLater(std::shared_ptr<platform::URLConnection>(std::move(*it)));
    pixels_.erase(it);
    return;
  }
}

void MedioraAdViewController::didFinishLoading(platform::URLConnection& connection) {
  dropConnection(connection);
}

void MedioraAdViewController::didFailWithError(platform::URLConnection& connection,
                                               const platform::Error&) {
  dropConnection(connection);
}

void MedioraAdViewController::adDidFinishRendering() {
  // Forwarded only when both the ad view and its delegate exist, and likewise for failures below.
  if (adView_ && adView_->delegate()) adView_->delegate()->adViewDidFinishRendering(*adView_);
}

void MedioraAdViewController::adDidFailRendering(const platform::Error& error) {
  if (adView_ && adView_->delegate()) adView_->delegate()->adViewDidFailRendering(*adView_, error);
}

void MedioraAdViewController::appWillTerminate() {
  // Exit 4 is set before unloading so trackAdEvent keeps it rather than rewriting it as 2.
  if (event_) event_->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Terminated)));
  unloadAdViewController();
}

void MedioraAdViewController::dismissAd() {
  std::optional<bool> hide;
  // With no ad view, no delegate, or an empty answer, hide stays unset and value_or(true) hides
  // the ad.
  if (adView_ && adView_->delegate()) hide = adView_->delegate()->adViewShouldHide(*adView_);
  if (hide.value_or(true)) hideAd();
  // Set after hideAd has started. trackAdEvent keeps 3 because it only rewrites 0 or 6.
  if (event_) event_->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Dismissed)));
}

void MedioraAdViewController::hideAd() {
  // The animation block gets a copy of the pointer. The completion that unloads is passed the
  // controller's weak handle.
  MedioraAdView* adView = adView_;
  platform::View::animate(
      "hideAd", 0.2, [adView] { if (adView) adView->setAlpha(0); },
      [this] { unloadAdViewController(); }, weak_.handle());
}

void MedioraAdViewController::loadView() {
  // Without an ad, or with a non-positive width or height, the platform default is used. A 320 by
  // 50 ad gets a view with frame (0, 0, 320, 50).
  if (!ad_ || ad_->width <= 0 || ad_->height <= 0) return platform::ViewController::loadView();
  setView(std::make_unique<platform::View>(
      platform::Rect(0, 0, static_cast<float>(ad_->width), static_cast<float>(ad_->height))));
}

void MedioraAdViewController::viewDidLoad() {
  monitorVisibility();
  enableTouchCapture();
}

void MedioraAdViewController::didReceiveMemoryWarning() {
  Manager::logInternal("MedioraAdViewController didReceiveMemoryWarning");
}

// ---- visibility ----

void MedioraAdViewController::monitorVisibility() {
  // Interaction is turned on only for a view that already exists, so that view() does not create
  // one here.
  if (isViewLoaded()) view()->setUserInteractionEnabled(true);
  auto& state = visibility();
  // Adding only when absent keeps one entry per controller. One timer serves every controller and
  // calls testAdVisibility each second.
  if (!isMonitored(this)) state.monitored.push_back(this);
  if (!state.timer)
    state.timer = platform::Timer::scheduled(std::chrono::seconds(1), platform::Timer::Repeats::Yes,
                                             [] { testAdVisibility(); });
}

void MedioraAdViewController::stopMonitoringVisibility() {
  auto& state = visibility();
  // Removing a controller that is not in the list does nothing, so this is harmless to call twice.
  std::erase(state.monitored, this);
  // The timer stops only when the last monitored controller leaves.
  if (state.monitored.empty() && state.timer) {
    state.timer->invalidate();
    state.timer.reset();
  }
}

platform::Timer* MedioraAdViewController::visibilityTimer() { return visibility().timer.get(); }

std::size_t MedioraAdViewController::monitoredAdCount() { return visibility().monitored.size(); }

bool MedioraAdViewController::adVisibilityCheckDisabled() {
  constexpr std::string_view kKey = "MMEnablePatch1";
  auto& defaults = platform::UserDefaults::standard();
  // A value set in the user defaults overrides the main bundle's info dictionary entry for the
  // same key.
  if (!defaults.objectForKey(kKey).isNull()) return defaults.boolForKey(kKey);
  return platform::Bundle::main().objectForInfoDictionaryKey(kKey).boolValue();
}

platform::View* MedioraAdViewController::visibilityTestView() {
  // A loaded controller tests its own view; otherwise it tests the ad view, which may be null.
  if (loaded_ && isViewLoaded()) return view();
  return adView_;
}

platform::Point MedioraAdViewController::visibilityTestPoint() {
  // The same subject as visibilityTestView; with neither view, the origin point is returned.
  platform::View* subject = loaded_ && isViewLoaded() ? view() : adView_;
  if (!subject) return {};
  const platform::Rect frame = subject->frame();
  platform::Point point = subject->bounds().center();
  // Views taller than 100 points are probed 50 points above their centre. A 320 by 250 view's
  // centre (160, 125) becomes (160, 75), while a 320 by 50 view keeps (160, 25).
  if (frame.height() > 100) point.y -= 50;
  return subject->convertPointToWindow(point);
}

void MedioraAdViewController::viewDidAppearInternal(bool) {
  // Duration recording resumes on every appearance; firstTimeDisplayed acts only on the first.
  if (event_) event_->startRecordingViewDuration();
  firstTimeDisplayed();
}

void MedioraAdViewController::viewDidDisappear(bool animated) {
  if (event_) event_->stopRecordingViewDuration();
  platform::ViewController::viewDidDisappear(animated);
}

void MedioraAdViewController::testAdVisibility() {
  // The loop runs over a copy because observers of the notifications posted below may add or
  // remove controllers.
  const auto snapshot = visibility().monitored;
  const bool disabled = adVisibilityCheckDisabled();
  auto& application = platform::Application::sharedApplication();
  for (MedioraAdViewController* controller : snapshot) {
    // A controller may go while an earlier one's notification is handled.
    if (!isMonitored(controller)) continue;
    // While checks are disabled, every monitored controller counts as displayed at once, with no
    // change to visible_ and no appear notification.
    if (disabled) {
      controller->firstTimeDisplayed();
      continue;
    }
    // A controller with no ad view, or a hidden one, is skipped and its visible_ flag is left as
    // it was.
    if (!controller->adView_ || controller->adView_->isHidden()) continue;
    const bool movie =
        controller->ad_ && controller->ad_->avcClassName == std::optional<std::string>("MMMovieAdViewController");
    // A movie controller is tested against the key window; the others use the first window.
    platform::Window* window = movie ? application.keyWindow()
                                     : (application.windows().empty() ? nullptr
                                                                      : application.windows().front());
    bool visible = false;
    if (window && !window->isHidden()) {
      const platform::View* hit = window->hitTest(controller->visibilityTestPoint());
      const platform::View* test = controller->visibilityTestView();
      // The ad counts as visible when the view hit at the probe point is the test view or one of
      // its descendants, found by walking up the superviews.
      for (const platform::View* v = hit; v && test; v = v->superview())
        if (v == test) {
          visible = true;
          break;
        }
    }
    // Only changes notify: appearing starts duration recording and the first display, and
    // disappearing stops the recording.
    if (visible && !controller->visible_) {
      controller->visible_ = true;
      controller->viewDidAppearInternal(false);
      controller->post(AdVCDidAppear);
    } else if (!visible && controller->visible_) {
      controller->visible_ = false;
      controller->viewDidDisappear(false);
      controller->post(AdVCDidDisappear);
    }
  }
}

// ---- touches ----

void MedioraAdViewController::enableTouchCapture() {
  // Registers the whole bounds; calling view() here creates the view if it does not exist yet.
  MMTouchTracking::tellObject(*this, view()->bounds(), *view());
}

void MedioraAdViewController::disableTouchCapture() {
  if (isViewLoaded()) MMTouchTracking::ignoreTouchesInView(*view());
}

void MedioraAdViewController::touchCaptureTrackingRectChangedFrom(platform::Rect oldRect) {
  const platform::Rect bounds = view()->bounds();
  // When the rectangles are equal the registration stays as it is.
  if (oldRect == bounds) return;
  MMTouchTracking::ignoreTouchesInRect(oldRect, *view());
  MMTouchTracking::tellObject(*this, bounds, *view());
}

void MedioraAdViewController::viewGotTouch(platform::View&, const platform::Touch&,
                                           platform::Rect) {
  // The handle is taken first because an observer of MMADWasTouched may destroy this controller;
  // the touch action runs only if it survived.
  const platform::WeakHandle alive = weak_.handle();
  post(AdVCWasTouched);
  if (alive.isAlive()) performTouchAction();
}

// ---- click-throughs ----

void MedioraAdViewController::performClickThrough() {
  // With no URL or an empty one, nothing happens and touch capture is left on.
  if (!clickThroughURLString_ || clickThroughURLString_->empty()) return;
  disableTouchCapture();
  const platform::WeakHandle alive = weak_.handle();
  performClickThrough(std::string(*clickThroughURLString_));
  // The overload may lead to this controller's destruction through the ad view or notification
  // observers, so members are touched only if it is still alive.
  if (!alive.isAlive()) return;
  touchCaptureTimer_ = platform::Timer::scheduled(
      std::chrono::seconds(2), platform::Timer::Repeats::No, [this] {
        // The timer is a member, so it cannot outlive the controller; the loop keeps the
        // running call alive while the timer goes.
        touchCaptureTimer_.reset();
        enableTouchCapture();
      });
}

void MedioraAdViewController::performClickThrough(const std::string& url) {
  // When the ad view handles the URL and returns true, nothing is recorded and no notification is
  // posted.
  if (adView_ && adView_->adVCclickedThroughTo(*this, url, 0)) return;
  if (event_) event_->setString("MMAdUrlString", url);
  post(AdVCAdClickedNotification);
}

bool MedioraAdViewController::launchAnotherApp(const std::string& url,
                                               const std::optional<std::string>&) {
  auto& application = platform::Application::sharedApplication();
  // The URL is opened only if the system says it can open it.
  return application.canOpenURL(url) && application.openURL(url);
}

void MedioraAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
  if (event_) event_->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::ClickThrough)));
  auto block = platform::Application::sharedApplication().beginIgnoringInteractionEvents();
  // The block from beginIgnoringInteractionEvents is moved into the browser, so this controller
  // does not end it.
  MMEmbeddedBrowserController::sharedInstance().showURL(url, ad_ ? ad_->adID.value_or("") : "",
                                                        adView_, mutableEvent(), std::move(block));
}

void MedioraAdViewController::dismissEmbeddedBrowser() {
  MMEmbeddedBrowserController::sharedInstance().dismiss();
}

bool MedioraAdViewController::downloadNewAdIntoBrowser(const std::string& adID,
                                                       const std::optional<std::string>& parentID) {
  if (!adView_) return false;
  // When this ad has an id, that id becomes the parent and the parentID passed in is ignored. The
  // child id is recorded in the event.
  if (ad_ && ad_->adID) {
    if (event_) event_->setString(kMMAdChildAdID, adID);
    return adView_->loadAdWithID(adID, ad_->adID);
  }
  return adView_->loadAdWithID(adID, parentID);
}

}  // namespace ads::mediora

namespace ads::mediora {

// ---- expansion ----

void MedioraAdViewController::expand(std::string_view eventKey) {
  // Nothing happens while already expanded, without an ad, without an expanded main file, or with
  // a non-positive expanded width or height.
  if (modalAdVC_ || !ad_ || !ad_->expandedMainFile || ad_->expandedWidth <= 0 ||
      ad_->expandedHeight <= 0)
    return;
  stopMonitoringVisibility();
  expandModalAd();
  // The time is stored in seconds since 1970 under the key passed in.
  if (event_) event_->setNumber(eventKey, Value(platform::Date::now().timeIntervalSince1970()));
}

void MedioraAdViewController::expandAd() { expand(kMMAdExpand); }

void MedioraAdViewController::expandAdExternal() { expand(kMMAdAppForceExpand); }

void MedioraAdViewController::expandModalAd() {
  auto& application = platform::Application::sharedApplication();
  // The back-pointer lets the modal controller call this one. The interaction block is held until
  // it has expanded.
  auto modal = std::make_shared<MMModalAdViewController>();
  modal->setAdVC(this);
  modal->holdUntilExpanded(application.beginIgnoringInteractionEvents());
  modalAdVC_ = modal;
  // With no windows the modal view is not added, but viewWillAppear is still called.
  if (!application.windows().empty())
    application.windows().front()->contentView().addSubview(*modal->view());
  modal->viewWillAppear(false);
}

void MedioraAdViewController::dismissModalAd() {
  // Moving out first leaves modalAdVC_ empty while the modal controller dismisses.
  if (auto modal = std::move(modalAdVC_)) modal->dismissAd();
}

void MedioraAdViewController::expandResizingAd() {
  if (!adView_ || !ad_) return;
  const platform::Rect frame = adView_->frame();
  // Overwritten on every expansion; dismissResizingAd restores from it.
  originalAdFrame_ = frame;
  platform::Rect grown(frame.origin, {float(ad_->expandedWidth), float(ad_->expandedHeight)});
  const float screenHeight = platform::Application::sharedApplication().mainScreenBounds().height();
  // An ad in the lower half grows upward by the expanded height minus the normal height. On a
  // 480-point screen, an ad at y 430 that is 50 high and expands to 250 moves to y 230, so its
  // bottom stays at 480.
  if (frame.minY() > screenHeight / 2)
    grown.origin.y -= float(ad_->expandedHeight - ad_->height);
  MedioraAdView* adView = adView_;
  platform::View::animate("expandResizingAd", 0.5, [adView, grown] { adView->setFrame(grown); });
}

void MedioraAdViewController::dismissResizingAd() {
  if (!adView_ || !ad_ || !originalAdFrame_) return;
  // The ad shrinks back only while the view has exactly the expanded size, so a second dismiss
  // after restoring does nothing.
  if (adView_->frame().size != platform::Size{float(ad_->expandedWidth), float(ad_->expandedHeight)})
    return;
  MedioraAdView* adView = adView_;
  const platform::Rect original = *originalAdFrame_;
  // originalAdFrame_ is kept after restoring, not cleared.
  platform::View::animate("dismissResizingAd", 0.5, [adView, original] { adView->setFrame(original); });
}

}  // namespace ads::mediora
