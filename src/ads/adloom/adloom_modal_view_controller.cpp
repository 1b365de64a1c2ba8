/*
 * Shows AdLoom landing pages over the app and brings the app's screen back afterwards. A page
 * either asks the app's view controller (or the page under it) to present it, or puts its view in
 * a window of its own that it fades or slides in. Opening runs commandeerScreenFromAdView,
 * startTransition, startTransitionEnd or the move-in animation, then fadeInDone. Closing runs
 * relinquishScreen, fadeOutDone, then landingPageDismissed. Pages share a process-wide weak
 * pointer to the page on screen; a page opened over another records that page as its parent and
 * passes orientation and control notices to it. While up, a page holds a strong reference to
 * itself and releases it on the main run loop when it finishes closing or is refused.
 */
#include "ads/adloom/adloom_modal_view_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_interstitial_ad.h"
#include "ads/adloom/adloom_view.h"
#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/device/device_info.h"
#include "platform/ui/transition.h"

namespace ads::adloom {
namespace {

using orientation::kLandscapeLeft;
using orientation::kLandscapeRight;
using orientation::kPortrait;
using orientation::kUpsideDown;

using platform::kPi;

// The page on screen; pages keep themselves alive while they are up.
std::weak_ptr<AdLoomModalViewController>& onScreenModal() {
  // Weak, so this pointer never keeps a page alive; the page's own selfWhileOnScreen_ decides how
  // long it lives.
  static std::weak_ptr<AdLoomModalViewController> page;
  return page;
}

platform::Application& app() {
  return platform::Application::sharedApplication();
}

bool isPhone() {
  // Any idiom other than Pad counts as a phone here.
  return platform::DeviceInfo::userInterfaceIdiom() != platform::UserInterfaceIdiom::Pad;
}

// The window whose tree holds `view`.
platform::Window* windowOf(const platform::View* view) {
  if (!view) return nullptr;
  for (platform::Window* window : app().windows()) {
    // A view matches a window when it is that window's content view or lies inside it; the first
    // window in the application's order wins.
    if (view == &window->contentView() || view->isDescendantOf(window->contentView())) return window;
  }
  return nullptr;
}

bool windowExists(const platform::Window* window) {
  const auto& windows = app().windows();
  // previousKeyWindow_ is a raw pointer, so it is only used while the window is still among the
  // application's windows.
  return window && std::find(windows.begin(), windows.end(), window) != windows.end();
}

// A rectangle of `view`'s bounds in its window's coordinates (transforms aside).
platform::Rect rectInWindow(const platform::View& view, platform::Rect rect) {
  // This is the window origin in the view's coordinates. For a view whose origin lies at (10, 20)
  // in its window, it gives (-10, -20), so the bounds (0, 0, w, h) become (10, 20, w, h).
  const platform::Point origin = view.convertPointFromWindow({0, 0});
  return {rect.origin.x - origin.x, rect.origin.y - origin.y, rect.width(), rect.height()};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// AdLoomModalHelper

AdLoomModalHelper::AdLoomModalHelper(platform::ViewController* controller)
    : version_(platform::DeviceInfo::systemVersionAsFloat()) {
  // When a page is already on screen, the new page nests on it and uses it as both presenter and
  // parent. Otherwise the app's controller is used only on system 3.0 or later and only when it is
  // non-null; in every other case previousViewController_ stays unset.
  if (auto onScreen = onScreenModal().lock()) {
    previousViewController_ = onScreen.get();
    previousAdLoomModalViewController_ = std::move(onScreen);
  } else if (version_ >= 3.0f && isValidViewController(controller)) {
    previousViewController_ = controller;
  }
}

AdLoomModalHelper::~AdLoomModalHelper() = default;

platform::Window* AdLoomModalHelper::previousKeyWindow() const {
  return windowExists(previousKeyWindow_) ? previousKeyWindow_ : nullptr;
}

bool AdLoomModalHelper::isPublisherSupportedOrientation(int orientation) const {
  // Only orientations between kPortrait and kLandscapeLeft index the answers array; any other
  // value counts as unsupported.
  return orientation >= kPortrait && orientation <= kLandscapeLeft &&
         publisherSupportedOrientations_[static_cast<std::size_t>(orientation)];
}

void AdLoomModalHelper::checkPublisherSupportedOrientations() {
  platform::ViewController* asked = nullptr;
  // With a grabbed key window, the old answers are cleared and the window's root controller is
  // asked; the status-bar orientation is also recorded. Without one, the presenting controller is
  // asked and the old answers are kept for any orientation it does not overwrite.
  if (platform::Window* window = previousKeyWindow()) {
    lastPublisherSupportedOrientation_ = app().statusBarOrientation();
    publisherSupportedOrientations_.fill(false);
    asked = window->rootViewController();
  } else {
    asked = previousViewController_;
  }
  // With no controller to ask, the earlier answers stay as they are.
  if (!asked) return;
  for (int orientation : {kPortrait, kUpsideDown, kLandscapeLeft, kLandscapeRight}) {
    publisherSupportedOrientations_[static_cast<std::size_t>(orientation)] =
        asked->shouldAutorotateToInterfaceOrientation(orientation);
  }
}

bool AdLoomModalHelper::presentModalViewController(AdLoomModalViewController& page) {
  // There is nothing to present from, so the caller treats the page as refused.
  if (!previousViewController_) return false;
  if (isPhone()) {
    platform::Window* window = windowOf(previousViewController_->view());
    if (window && window->contentView().subviews().size() > 1) {
      platform::log(
          "<AdLoom> Warning!  Only the UIViewController's view can be attached to the window.  "
          "Please fix your code by removing any calls to [window addSubview] to remove any weird "
          "bugs.");
    }
  }
  // shared_from_this needs the page to be owned by a shared_ptr already, which
  // commandeerScreenFromAdView ensures by setting selfWhileOnScreen_ first.
  return previousViewController_->presentModalViewController(page.shared_from_this(), true);
}

void AdLoomModalHelper::dismissModalViewController(AdLoomModalViewController& page,
                                                   bool animated) {
  // Through the page: the controller that presented it may be gone by now (the app drops
  // its ad slot with the page up), and then nothing presents the page any more.
  if (platform::ViewController* presenter = page.presentingViewController())
    presenter->dismissModalViewControllerAnimated(animated);
}

void AdLoomModalHelper::prepareModal(AdLoomModalViewController& page) {
  // The window is made once per helper, covers the whole screen and is clear, so only the page's
  // own drawing shows.
  if (!modalWindow_) {
    modalWindow_ = std::make_unique<platform::Window>();
    modalWindow_->setFrame(app().mainScreenBounds());
    modalWindow_->contentView().setFrame(app().mainScreenBounds());
    modalWindow_->contentView().setBackgroundColor(platform::Color::clearColor());
  }
  platform::View* view = page.view();
  modalWindow_->contentView().addSubview(*view);
  // Touches stay off until fadeInDone turns them back on, so nothing is tapped while the page
  // comes on.
  view->setUserInteractionEnabled(false);
}

void AdLoomModalHelper::showModal() {
  if (modalWindow_) modalWindow_->makeKeyAndVisible();
}

void AdLoomModalHelper::showPreviousWindow() {
  if (platform::Window* window = previousKeyWindow()) window->makeKeyAndVisible();
}

void AdLoomModalHelper::setModalAlpha(float alpha) {
  if (modalWindow_) modalWindow_->setAlpha(alpha);
}

void AdLoomModalHelper::setModalFrame(platform::Rect frame) {
  if (modalWindow_) modalWindow_->setFrame(frame);
}

platform::Rect AdLoomModalHelper::getModalBounds() const {
  // With no window of its own, the page is as large as the screen; otherwise its bounds are the
  // window's size with a zero origin.
  if (!modalWindow_) return app().mainScreenBounds();
  const platform::Rect frame = modalWindow_->frame();
  return {0, 0, frame.width(), frame.height()};
}

void AdLoomModalHelper::teardownModal() {
  if (modalWindow_) {
    modalWindow_->setHidden(true);
    // previousKeyWindow_ is cleared as well, so a later showPreviousWindow does nothing.
    modalWindow_.reset();  // leaves the application's windows, and stops being key
  }
  previousKeyWindow_ = nullptr;
}

void AdLoomModalHelper::grabCurrentKeyWindow(const platform::View* adView) {
  previousKeyWindow_ = app().keyWindow();
  // With no key window, the window holding the ad view stands in, so the app can be restored
  // later.
  if (!previousKeyWindow_) previousKeyWindow_ = windowOf(adView);
}

void AdLoomModalHelper::hideStatusBarIfNeededBeforeShowing(const AdLoomModalViewController& page) {
  // Remembered whatever the style, so that a page that leaves the status bar alone never
  // shows one the app had hidden.
  statusBarWasHidden_ = app().statusBarHidden();
  // Only a full-screen page hides the status bar, and only when it was showing.
  if (page.modalPresentationStyle() == platform::ModalPresentationStyle::FullScreen &&
      !statusBarWasHidden_)
    app().setStatusBarHidden(true, false);
}

void AdLoomModalHelper::showStatusBarIfNeededWhenDismissing(const AdLoomModalViewController& /*page*/) {
  // The bar was hidden before the page, so it stays hidden.
  if (statusBarWasHidden_) return;
  // A full-screen parent page still wants the bar hidden.
  if (previousAdLoomModalViewController_ &&
      previousAdLoomModalViewController_->modalPresentationStyle() ==
          platform::ModalPresentationStyle::FullScreen)
    return;
  app().setStatusBarHidden(false, false);
  // Once the bar shows again, the app's full-screen views in its own window are resized to the
  // smaller application frame.
  if (!hasValidViewController()) {
    if (platform::Window* window = previousKeyWindow()) juggleSubviews(*window);
  }
}

// Re-adds each subview of the window's content view that has the full screen size, which moves it
// to the top, then sizes it to the application frame and centers it. Both sizes are turned to
// match the status-bar orientation first.
void AdLoomModalHelper::juggleSubviews(platform::Window& window) {
  const int orientation = app().statusBarOrientation();
  const platform::Rect screen = AdLoomModalViewController::convertApplicationFrame(
      app().mainScreenBounds(), app().mainScreenBounds(), orientation);
  const platform::Rect frame = AdLoomModalViewController::convertApplicationFrame(orientation);
  const platform::Point middle = app().applicationFrame().center();
  platform::View& root = window.contentView();
  const std::vector<platform::View*> subviews = root.subviews();
  for (platform::View* view : subviews) {
    if (view->bounds().size != screen.size) continue;
    std::unique_ptr<platform::View> owned = view->removeFromSuperview();
    // If the content view owned the subview, ownership comes back and is handed over again;
    // otherwise the same view is re-added by reference.
    if (owned) {
      view = root.addSubview(std::move(owned));
    } else {
      root.addSubview(*view);
    }
    view->setBounds({0, 0, frame.width(), frame.height()});
    view->setCenter(middle);
  }
}

void AdLoomModalHelper::passBackOrientation(int orientation) {
  // Passed only to a parent page that asks for a child's orientation changes.
  if (previousAdLoomModalViewController_ &&
      previousAdLoomModalViewController_->wantsToTrackChildOrientationChange())
    previousAdLoomModalViewController_->trackOrientation(orientation);
}

void AdLoomModalHelper::sendOrientationChangeToOnScreenModal(AdLoomModalViewController& page) {
  // Only a first page in its own window on system 3.0 or later passes changes on, and only to a
  // different page that is on screen now, such as a page nested over it.
  if (version_ < 3.0f || !isFirstAdLoomModal() || hasValidViewController()) return;
  auto onScreen = onScreenModal().lock();
  if (onScreen && onScreen.get() != &page) onScreen->orientationChanged();
}

void AdLoomModalHelper::setOnScreenModalViewController(AdLoomModalViewController& page) {
  onScreenModal() = page.weak_from_this();
}

void AdLoomModalHelper::popOnScreenModalViewController(AdLoomModalViewController& page) {
  // Only the page on screen hands the spot back, to its parent or to nobody.
  if (onScreenModal().lock().get() != &page) return;
  onScreenModal() = previousAdLoomModalViewController_;
}

bool AdLoomModalHelper::parentWillPop() const {
  return previousAdLoomModalViewController_ &&
         previousAdLoomModalViewController_->shouldDismissWhenChildIsDismissed();
}

void AdLoomModalHelper::dismissParentIfNeeded() {
  // The parent closes itself through its own relinquishScreen.
  if (parentWillPop()) previousAdLoomModalViewController_->relinquishScreen();
}

void AdLoomModalHelper::willTakeAwayControl() {
  if (previousAdLoomModalViewController_) previousAdLoomModalViewController_->willTakeAwayControl();
}

void AdLoomModalHelper::willGiveBackControl() {
  if (previousAdLoomModalViewController_) previousAdLoomModalViewController_->willGiveBackControl();
}

std::shared_ptr<AdLoomModalViewController> AdLoomModalHelper::onScreenModalViewController() {
  return onScreenModal().lock();
}

// ---------------------------------------------------------------------------------------
// Pure layout rules

platform::Rect AdLoomModalViewController::convertApplicationFrame(platform::Rect f,
                                                                  platform::Rect b,
                                                                  int orientation) {
  // Turns frame f, given in screen bounds b, into the coordinates of the orientation. With b = (0,
  // 0, 320, 480) and f = (0, 20, 320, 460), landscape right gives (20, 0, 460, 320) and upside
  // down gives (0, 0, 320, 460). Portrait and unknown values leave f as it is.
  switch (orientation) {
    case kLandscapeRight:
      return {f.minY() - b.minY(), b.maxX() - f.maxX(), f.height(), f.width()};
    case kLandscapeLeft:
      return {f.maxY() - b.maxY(), f.minX() - b.minX(), f.height(), f.width()};
    case kUpsideDown:
      return {f.maxX() - b.maxX(), f.maxY() - b.maxY(), f.width(), f.height()};
    default:
      return f;
  }
}

platform::Rect AdLoomModalViewController::convertApplicationFrame(int orientation) {
  return convertApplicationFrame(app().applicationFrame(), app().mainScreenBounds(), orientation);
}

platform::Rect AdLoomModalViewController::exitFrame(platform::Rect bounds, int orientation) {
  // Moves the bounds one full size off screen in the direction the orientation calls for. For
  // portrait 320 x 480 bounds, the origin y becomes 480; unknown orientations leave the bounds in
  // place.
  switch (orientation) {
    case kPortrait:
      bounds.origin.y = bounds.height();
      break;
    case kUpsideDown:
      bounds.origin.y = -bounds.height();
      break;
    case kLandscapeRight:
      bounds.origin.x = -bounds.width();
      break;
    case kLandscapeLeft:
      bounds.origin.x = bounds.width();
      break;
    default:
      break;
  }
  return bounds;
}

std::optional<int> AdLoomModalViewController::fadeOutOrientation(
    int s, int a, int p, bool alwaysGoBackToPublisher,
    const std::function<bool(int)>& publisherSupports) {
  // Arguments: s is the status-bar orientation, a the last one matched by the device, and p the
  // app's last supported one. If the device turned to an orientation the app supports, the app
  // takes that one: s landscape, a portrait and portrait supported give portrait.
  if (s != a && publisherSupports(a)) return a;
  // Otherwise p is forced back, or chosen when s is neither p nor supported; in any other case the
  // bar is left alone.
  if (alwaysGoBackToPublisher || (s != p && !publisherSupports(s))) return p;
  return std::nullopt;
}

bool AdLoomModalViewController::allowsOrientation(int allowed, int orientation, bool padFormSheet,
                                                  bool publisherSupports) {
  switch (allowed) {
    case kPortraitOnly:
      return orientation == kPortrait || orientation == kUpsideDown;
    case kLandscapeOnly:
      return orientation == kLandscapeRight || orientation == kLandscapeLeft;
    default:
      // Any other setting allows every orientation, except on an iPad form sheet, which follows
      // the app's answer.
      return !padFormSheet || publisherSupports;
  }
}

AdLoomModalViewController::ScreenshotLayout AdLoomModalViewController::screenshotLayout(int now,
                                                                                       int taken) {
  ScreenshotLayout layout;
  // The screenshot is centered in the application frame as seen in the current orientation.
  layout.center = convertApplicationFrame(now).center();
  switch (taken) {
    case kUpsideDown:
      layout.angle = kPi;
      break;
    case kLandscapeRight:
      layout.angle = -kPi / 2;
      break;
    case kLandscapeLeft:
      layout.angle = kPi / 2;
      break;
    default:
      break;
  }
  // A quarter turn for every step from `now` to `taken` around the device.
  static constexpr std::array<int, 4> kCycle = {kPortrait, kLandscapeRight, kUpsideDown,
                                                kLandscapeLeft};
  // An unknown orientation at capture time keeps only the base angle and the center.
  if (std::find(kCycle.begin(), kCycle.end(), taken) == kCycle.end()) return layout;
  auto at = std::find(kCycle.begin(), kCycle.end(), now);
  // An unknown current orientation starts the count at portrait. The loop always ends, because
  // taken is in the cycle: for now landscape right and taken portrait, there are three steps, so
  // the angle is 3π/2.
  std::size_t index = at == kCycle.end() ? 0 : static_cast<std::size_t>(at - kCycle.begin());
  while (kCycle[index % kCycle.size()] != taken) {
    layout.angle += kPi / 2;
    ++index;
  }
  return layout;
}

// ---------------------------------------------------------------------------------------
// AdLoomModalViewController

AdLoomModalViewController::AdLoomModalViewController() = default;

AdLoomModalViewController::~AdLoomModalViewController() {
  // A page destroyed while up (its owners let go without closing it) leaves no window of
  // its own behind.
  if (modalHelper_) modalHelper_->teardownModal();
}

std::shared_ptr<AdLoomInterstitialAdInternal> AdLoomModalViewController::interstitialAd() const {
  return interstitialAd_.lock();
}

void AdLoomModalViewController::setInterstitialAd(
    const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial) {
  interstitialAd_ = interstitial;
  // While the page is up, the interstitial is also held strongly, so it lasts until the page
  // closes.
  if (selfWhileOnScreen_) interstitialWhileUp_ = interstitial;
}

void AdLoomModalViewController::notifyInterstitialDelegate(
    void (AdLoomInterstitialDelegate::*notice)(AdLoomInterstitialAd&)) {
  // Skipped when the interstitial is gone or has no delegate.
  auto interstitial = interstitialAd_.lock();
  if (!interstitial) return;
  if (AdLoomInterstitialDelegate* delegate = interstitial->interstitialDelegate())
    (delegate->*notice)(*interstitial);
}

void AdLoomModalViewController::landingPageWillAppear() {
  notifyInterstitialDelegate(&AdLoomInterstitialDelegate::interstitialWillAppear);
}

void AdLoomModalViewController::landingPageDidAppear() {
  auto interstitial = interstitialAd_.lock();
  if (!interstitial) return;
  // The showing is recorded before the app hears that the interstitial appeared.
  interstitial->record();
  notifyInterstitialDelegate(&AdLoomInterstitialDelegate::interstitialDidAppear);
}

void AdLoomModalViewController::landingPageWillDisappear() {
  notifyInterstitialDelegate(&AdLoomInterstitialDelegate::interstitialWillDisappear);
}

void AdLoomModalViewController::landingPageDidDisappear() {
  notifyInterstitialDelegate(&AdLoomInterstitialDelegate::interstitialDidDisappear);
}

AdLoomView* AdLoomModalViewController::adView() const {
  // adView_ is raw, so it is only returned while the ad view's handle says it is alive.
  return adViewAlive_.isAlive() ? adView_ : nullptr;
}

AdLoomController* AdLoomModalViewController::adController() const {
  AdLoomView* ad = adView();
  return ad ? ad->controller() : nullptr;
}

bool AdLoomModalViewController::isPadFormSheet() const {
  return !isPhone() && modalPresentationStyle() == platform::ModalPresentationStyle::FormSheet;
}

void AdLoomModalViewController::loadView() {
  platform::ViewController::loadView();
  // Only when a screenshot is wanted and already taken; takeWindowScreenshot adds it itself if the
  // view loads first.
  if (!useWindowScreenshot_ || !windowScreenshotImage_) return;
  auto screenshot = std::make_unique<platform::ImageView>(windowScreenshotImage_);
  screenshot->setOpaque(true);
  // Index 0 puts the screenshot behind the content view added later.
  windowScreenshot_ = static_cast<platform::ImageView*>(view()->insertSubview(std::move(screenshot), 0));
}

void AdLoomModalViewController::commandeerScreenFromAdView(
    AdLoomView* adView, int animation, std::weak_ptr<AdLoomDelegateWrapper> delegate) {
  // Must come first: presenting calls shared_from_this, and this reference keeps the page alive
  // until it finishes closing.
  selfWhileOnScreen_ = shared_from_this();
  // Stamped again once this showing has come on (a page may be shown more than once).
  commandeerTime_ = 0;
  interstitialWhileUp_ = interstitialAd_.lock();
  pubDelegate_ = std::move(delegate);
  auto wrapper = AdLoomDelegateWrapper::orEmpty(pubDelegate_);
  // A new helper for each showing, built from the controller the app reports now, picks the parent
  // or presenter.
  modalHelper_ = std::make_unique<AdLoomModalHelper>(wrapper->currentViewController());
  const bool controllerBased = modalHelper_->hasValidViewController();

  // Only a page in its own window follows status-bar changes itself; a presented page is told
  // about rotations by its controller.
  if (!controllerBased && getOrientationNotifications_) {
    orientationObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::kApplicationDidChangeStatusBarOrientationNotification), nullptr,
        [alive = weak_.handle(), this](const platform::Notification&) {
          // The observation dies with the page; the handle covers the page's last turn.
          if (alive.isAlive()) orientationChanged();
        });
  }
  lastPublisherSupportedOrientation_ = app().statusBarOrientation();
  lastAccelerometerBasedOrientation_ = lastPublisherSupportedOrientation_;
  transitioningOnScreen_ = true;

  adView_ = adView;
  adViewAlive_ = adView ? adView->weakHandle() : platform::WeakHandle();
  // No ad refresh while the page is up.
  if (AdLoomController* controller = adController()) controller->cancelRefreshes();

  // Taken before presenting, so the image shows the app's screen and not the page.
  if (controllerBased && useWindowScreenshot_) takeWindowScreenshot();
  // Grabbed before showModal makes the page's window key, so the app's window can be made key
  // again on close.
  if (!controllerBased) modalHelper_->grabCurrentKeyWindow(adView);
  if (modalHelper_->isFirstAdLoomModal()) wrapper->willPresentFullScreenModal();

  modalHelper_->hideStatusBarIfNeededBeforeShowing(*this);
  modalHelper_->checkPublisherSupportedOrientations();
  transitionAnimation_ = animation;

  // The background starts at the ad view's rectangle and grows to full screen in startTransition.
  if (animation == kTransitionBackground) {
    if (platform::View* ad = this->adView()) originalAdViewFrame_ = rectInWindow(*ad, ad->bounds());
    if (!controllerBased) background_ = std::make_unique<platform::View>(originalAdViewFrame_);
  }

  if (controllerBased) {
    // Any animation below kTransitionMoveIn cross-dissolves; the rest slide up from the bottom.
    if (animation < kTransitionMoveIn) {
      setModalTransitionStyle(platform::ModalTransitionStyle::CrossDissolve);
    } else {
      setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    }
    if (!modalHelper_->presentModalViewController(*this)) {
      // Undoes everything done so far, so the page never shows and lets go of itself.
      presentationRefused();
      return;
    }
    resizeFormSheetIfNeeded();
  } else {
    modalHelper_->prepareModal(*this);
  }

  platform::View* page = view();
  // The content view fills the page, resizes with it and clips the loaded content, while the page
  // itself stays clear.
  auto content = std::make_unique<platform::View>(page->bounds());
  content->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                               platform::kAutoresizingFlexibleHeight);
  content->setOpaque(false);
  content->setBackgroundColor(platform::Color::clearColor());
  content->setClipsToBounds(true);
  page->setOpaque(false);
  page->setBackgroundColor(platform::Color::clearColor());
  modalContentView_ = page->addSubview(std::move(content));
  loadViewWithBounds(modalContentView_->bounds());

  modalHelper_->willTakeAwayControl();
  // With the start delayed, the page stays prepared but unseen until startTransition is called.
  if (!delayAdStartAnimation_) startTransition();
}

void AdLoomModalViewController::presentationRefused() {
  // The page never shows: the status bar, the ad's refreshes and the app's notices are as
  // if it had closed at once, and it lets go of itself.
  auto self = std::move(selfWhileOnScreen_);
  transitioningOnScreen_ = false;
  modalHelper_->showStatusBarIfNeededWhenDismissing(*this);
  if (modalHelper_->isFirstAdLoomModal()) {
    const auto wrapper = AdLoomDelegateWrapper::orEmpty(pubDelegate_);
    wrapper->willDismissFullScreenModal();
    wrapper->didDismissFullScreenModal();
  }
  if (AdLoomController* controller = adController()) controller->setupRefresh();
  orientationObservation_.reset();
  adView_ = nullptr;
  adViewAlive_ = {};
  interstitialWhileUp_.reset();
  modalHelper_.reset();
  // Released later on the main run loop, so the page is never destroyed inside its own call.
  if (self) platform::RunLoop::main().releaseLater(std::move(self));
}

void AdLoomModalViewController::startTransition() {
  if (!modalHelper_) return;
  // A presented page is animated by its presenter, so only the end steps run here.
  if (modalHelper_->hasValidViewController()) {
    startTransitionEnd();
    return;
  }
  const platform::WeakHandle alive = weak_.handle();
  if (transitionAnimation_ == kTransitionBackground && background_) {
    platform::Window* window = windowOf(adView());
    // If the ad view is in no window, there is nothing to expand from and the plain fade-in runs.
    if (!window) {
      startTransitionEnd();
      return;
    }
    background_->setBackgroundColor(platform::Color::fromWhite(0.2f, 0.9f));
    background_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                     platform::kAutoresizingFlexibleHeight);
    window->contentView().addSubview(*background_);
    platform::View::animate(
        "AdLoomModalBackgroundExpand", 0.4,
        [this] { background_->setFrame(app().mainScreenBounds()); },
        [this] { startTransitionEnd(); }, alive);
  } else if (transitionAnimation_ == kTransitionMoveIn) {
    // The move-in path calls the will-appear notice itself, because it skips startTransitionEnd;
    // the animation's delegate callback then runs fadeInDone.
    landingPageWillAppear();
    modalHelper_->showModal();
    if (modalContentView_) {
      modalContentView_->setAlpha(1);
      platform::Transition transition;
      transition.setType(platform::TransitionType::MoveIn);
      transition.setSubtype(platform::TransitionSubtype::FromTop);
      transition.setDuration(0.8);
      transition.setTimingFunction(platform::TimingFunction::EaseOut);
      transition.setDelegate(this);
      modalContentView_->addAnimation(transition, "transition");
    } else {
      fadeInDone();
    }
  } else {
    startTransitionEnd();
  }
}

void AdLoomModalViewController::animationDidStop(const platform::Animation& /*animation*/,
                                                 bool /*finished*/) {
  fadeInDone();
}

void AdLoomModalViewController::startTransitionEnd() {
  // A page closed while it was still coming on does not come on after all.
  if (!transitioningOnScreen_ || !modalHelper_) return;
  landingPageWillAppear();
  if (modalHelper_->hasValidViewController()) {
    if (modalContentView_) modalContentView_->setAlpha(1);
    fadeInDone();
    return;
  }
  // The page's window and content both fade from 0 to 1 over 0.4 seconds.
  modalHelper_->setModalAlpha(0);
  modalHelper_->showModal();
  if (modalContentView_) modalContentView_->setAlpha(0);
  platform::View::animate(
      "LandingPageFadeIn", 0.4,
      [this] {
        modalHelper_->setModalAlpha(1);
        if (modalContentView_) modalContentView_->setAlpha(1);
      },
      [this] { fadeInDone(); }, weak_.handle());
}

void AdLoomModalViewController::fadeInDone() {
  // Nothing happens if the page was closed or refused meanwhile.
  if (!transitioningOnScreen_ || !modalHelper_) return;
  const bool first = modalHelper_->isFirstAdLoomModal();
  // Only the first page stamps the time used for the engagement interval when it closes.
  if (first) commandeerTime_ = platform::Date::now().timeIntervalSinceReferenceDate;
  modalHelper_->setOnScreenModalViewController(*this);
  view()->setUserInteractionEnabled(true);
  landingPageDidAppear();
  // The notices before this line may close the page, so the helper is checked again.
  if (first && modalHelper_) AdLoomDelegateWrapper::orEmpty(pubDelegate_)->didPresentFullScreenModal();
}

void AdLoomModalViewController::relinquishScreen() {
  // Closing hops to the main thread without waiting; the weak handle drops the call if the page is
  // gone by then.
  if (!platform::RunLoop::main().isCurrent()) {
    platform::performOnMainThread(
        weak_.handle(), [this] { relinquishOnMainThread(); }, platform::WaitUntilDone::No);
    return;
  }
  relinquishOnMainThread();
}

void AdLoomModalViewController::relinquishOnMainThread() {
  // Once per commandeer: a second close (a double tap, a page's second "closecanvas")
  // finds the page already going.
  if (!transitioningOnScreen_ || !modalHelper_) return;
  // Cleared first, so a second close stops at the check above and any fade-in callback still
  // running does nothing.
  transitioningOnScreen_ = false;
  modalHelper_->showStatusBarIfNeededWhenDismissing(*this);
  landingPageWillDisappear();
  view()->setUserInteractionEnabled(false);
  if (modalHelper_->isFirstAdLoomModal()) {
    AdLoomController* controller = adController();
    if (controller && controller->currentlyDisplayedAd()) {
      // A page that goes before it has come on was not looked at.
      const double now = platform::Date::now().timeIntervalSinceReferenceDate;
      // A page stamped at 100.0 and closed at 107.5 spent 7.5 seconds; a page that never came on
      // counts 0.
      const double spent = commandeerTime_ > 0 ? now - commandeerTime_ : 0;
      controller->currentlyDisplayedAd()->setEngagementInterval(spent);
    }
    AdLoomDelegateWrapper::orEmpty(pubDelegate_)->willDismissFullScreenModal();
  }
  modalHelper_->willGiveBackControl();

  // A presented page is dismissed by its presenter, a moved-in page slides out over 0.8 seconds,
  // and any other page fades out over 0.4 seconds.
  if (modalHelper_->hasValidViewController()) {
    fadeOutDone();
  } else if (transitionAnimation_ == kTransitionMoveIn) {
    const platform::Rect exit =
        exitFrame(modalHelper_->getModalBounds(), app().statusBarOrientation());
    platform::View::animate(
        "", 0.8, [this, exit] { modalHelper_->setModalFrame(exit); }, [this] { fadeOutDone(); },
        weak_.handle());
  } else {
    platform::View::animate(
        "LandingPageFadeOut", 0.4,
        [this] {
          modalHelper_->setModalAlpha(0);
          if (modalContentView_) modalContentView_->setAlpha(0);
          // The grey background shrinks to the page's frame as it fades.
          if (background_) background_->setFrame(view()->frame());
        },
        [this] { fadeOutDone(); }, weak_.handle());
  }
}

void AdLoomModalViewController::fadeOutDone() {
  if (!modalHelper_) return;
  // In its own window, the content view goes at once; a presented page keeps its content for the
  // presenter's dismissal.
  if (!modalHelper_->hasValidViewController() && modalContentView_) {
    (void)modalContentView_->removeFromSuperview();
    modalContentView_ = nullptr;
  }
  if (isPhone()) {
    const auto chosen = fadeOutOrientation(
        app().statusBarOrientation(), lastAccelerometerBasedOrientation_,
        lastPublisherSupportedOrientation_, alwaysGoBackToLastPublisherSupportedOrientation_,
        [this](int o) { return modalHelper_->isPublisherSupportedOrientation(o); });
    // Setting the status bar posts change notices whose observers may close the page.
    if (chosen) app().setStatusBarOrientation(*chosen);
  }
  if (!modalHelper_) return;  // the orientation's observers may have closed the page
  modalHelper_->showStatusBarIfNeededWhenDismissing(*this);
  if (getOrientationNotifications_) orientationObservation_.reset();
  modalHelper_->showPreviousWindow();

  // The background shrinks back to the ad view's rectangle, or to the screen when the ad view is
  // gone.
  if (background_) {
    platform::Rect home = app().mainScreenBounds();
    if (platform::View* ad = adView()) home = rectInWindow(*ad, ad->bounds());
    platform::View::animate(
        "AdLoomModalBackgroundShrink", 0.4, [this, home] { background_->setFrame(home); },
        [this] { landingPageDismissed(); }, weak_.handle());
  } else {
    landingPageDismissed();
  }
}

void AdLoomModalViewController::landingPageDismissed() {
  if (!modalHelper_) return;
  // Kept until this turn is over, whatever the steps below let go of.
  auto self = std::move(selfWhileOnScreen_);
  // Only the first page tells the app that the full-screen page closed; the app may react by
  // closing things itself.
  if (modalHelper_->isFirstAdLoomModal())
    AdLoomDelegateWrapper::orEmpty(pubDelegate_)->didDismissFullScreenModal();
  // The app's notice may have closed the page already.
  if (!modalHelper_) return;
  if (AdLoomController* controller = adController()) controller->setupRefresh();
  if (background_) {
    (void)background_->removeFromSuperview();
    background_.reset();
  }
  if (platform::View* ad = adView()) ad->setHidden(false);
  adView_ = nullptr;
  adViewAlive_ = {};
  // Popped first, so the parent is the page on screen again before it hears anything.
  modalHelper_->popOnScreenModalViewController(*this);
  if (modalHelper_->hasValidViewController()) {
    // When the parent will close too, this page's dismissal is left to the parent's close, which
    // starts at dismissParentIfNeeded below.
    if (!modalHelper_->parentWillPop()) modalHelper_->dismissModalViewController(*this, true);
  } else {
    if (isViewLoaded()) (void)view()->removeFromSuperview();
    modalHelper_->teardownModal();
  }
  modalHelper_->dismissParentIfNeeded();
  landingPageDidDisappear();
  interstitialWhileUp_.reset();
  modalHelper_.reset();
  // As in presentationRefused, the last reference goes on a later run-loop turn.
  if (self) platform::RunLoop::main().releaseLater(std::move(self));
}

void AdLoomModalViewController::dismissModalViewControllerAnimated(bool animated) {
  platform::ViewController::dismissModalViewControllerAnimated(animated);
  // When a page presented over this form sheet closes, the sheet gets its custom size back.
  resizeFormSheetIfNeeded();
}

void AdLoomModalViewController::resizeFormSheetIfNeeded() {
  // A zero width or height means no custom size was set.
  if (!isPadFormSheet() || resizeFormSheetSize_.width == 0 || resizeFormSheetSize_.height == 0)
    return;
  platform::View* sheet = isViewLoaded() ? view()->superview() : nullptr;
  if (!sheet || !sheet->superview()) return;
  const platform::Rect outer = sheet->superview()->bounds();
  // Centered in the sheet's superview: a 540 x 620 size in 768 x 1024 bounds gets origin (114,
  // 202).
  sheet->setFrame({(outer.width() - resizeFormSheetSize_.width) / 2,
                   (outer.height() - resizeFormSheetSize_.height) / 2, resizeFormSheetSize_.width,
                   resizeFormSheetSize_.height});
}

bool AdLoomModalViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
  // Without a helper, the app's answer counts as unsupported.
  const bool supported = modalHelper_ && modalHelper_->isPublisherSupportedOrientation(orientation);
  return allowsOrientation(allowedOrientations_, orientation, isPadFormSheet(), supported);
}

void AdLoomModalViewController::orientationChanged() {
  // Status-bar changes are posted on the main thread, where this runs.
  const int statusBar = app().statusBarOrientation();
  // A status bar that matches the device records a device-based orientation for the close.
  if (app().deviceOrientation() == statusBar) lastAccelerometerBasedOrientation_ = statusBar;
  trackOrientation(statusBar);
  // Only a phone page lays itself out again, and only when it both may and will turn.
  if (shouldChangeOrientation_ && shouldAutorotateToInterfaceOrientation(statusBar) && isPhone())
    layoutFullScreen(statusBar);
  orientationDidChangeTo(statusBar);
  if (modalHelper_) modalHelper_->sendOrientationChangeToOnScreenModal(*this);
}

void AdLoomModalViewController::trackOrientation(int orientation) {
  if (!shouldTrackOrientation_ || !modalHelper_) return;
  // The app's last supported orientation only moves to orientations the app accepts; the change is
  // passed to the parent either way.
  if (orientation != lastPublisherSupportedOrientation_ &&
      modalHelper_->isPublisherSupportedOrientation(orientation))
    lastPublisherSupportedOrientation_ = orientation;
  modalHelper_->passBackOrientation(orientation);
}

void AdLoomModalViewController::layoutFullScreen(int orientation) {
  layoutViewFullScreen(*view(), orientation);
}

void AdLoomModalViewController::layoutViewFullScreen(platform::View& view, int orientation) {
  platform::View* page = &view;
  // The transform is reset before centering so the center is set on the unrotated view.
  page->setTransform(platform::AffineTransform::identity());
  page->setCenter(app().applicationFrame().center());
  float angle = 0;
  if (orientation == kUpsideDown) angle = kPi;
  if (orientation == kLandscapeRight) angle = kPi / 2;
  if (orientation == kLandscapeLeft) angle = -kPi / 2;
  page->setTransform(platform::AffineTransform::rotation(angle));
  const platform::Rect frame = convertApplicationFrame(orientation);
  // The bounds take the application frame as seen in that orientation, so landscape swaps width
  // and height.
  page->setBounds({0, 0, frame.width(), frame.height()});
  page->setNeedsDisplay();
}

void AdLoomModalViewController::viewDidAppear(bool animated) {
  platform::ViewController::viewDidAppear(animated);
  // Only the first page fixes its layout when it appears, because nested pages follow their
  // parent's notices.
  if (!modalHelper_ || !modalHelper_->isFirstAdLoomModal()) return;
  orientationChanged();
  if (modalContentView_) modalContentView_->setCenter(view()->bounds().center());
  if (modalHelper_ && modalHelper_->hasValidViewController()) layoutWindowScreenshot();
}

void AdLoomModalViewController::willRotateToInterfaceOrientation(int orientation,
                                                                 double duration) {
  platform::ViewController::willRotateToInterfaceOrientation(orientation, duration);
  // A rotation the device itself made is remembered for choosing the orientation on close.
  if (app().deviceOrientation() == orientation) lastAccelerometerBasedOrientation_ = orientation;
  layoutWindowScreenshot();
}

void AdLoomModalViewController::takeWindowScreenshot() {
  platform::Window* window = app().keyWindow();
  if (!window) return;
  const platform::Rect bounds = window->contentView().bounds();
  platform::GraphicsContext context(bounds.size);
  window->contentView().renderInContext(context);
  // The grey mask over the app's screen.
  context.fillRect({0, 0, bounds.width(), bounds.height()}, platform::Color::fromWhite(0.2f, 0.9f));
  windowScreenshotImage_ = context.makeImage("windowScreenshot");
  // The orientation at capture time lets layoutWindowScreenshot turn the image back when the
  // screen rotates.
  windowScreenshotOrientation_ = app().statusBarOrientation();
  if (isViewLoaded() && !windowScreenshot_) {
    auto screenshot = std::make_unique<platform::ImageView>(windowScreenshotImage_);
    screenshot->setOpaque(true);
    windowScreenshot_ =
        static_cast<platform::ImageView*>(view()->insertSubview(std::move(screenshot), 0));
  }
}

void AdLoomModalViewController::layoutWindowScreenshot() {
  if (!windowScreenshot_) return;
  // Recomputed from the current status bar, so the image keeps its look through rotations.
  const ScreenshotLayout layout =
      screenshotLayout(app().statusBarOrientation(), windowScreenshotOrientation_);
  windowScreenshot_->setCenter(layout.center);
  windowScreenshot_->setTransform(platform::AffineTransform::rotation(layout.angle));
}

}  // namespace ads::adloom
