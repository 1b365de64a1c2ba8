/*
 * Implements the web overlays an ad opens. The shared base, MMOverlayView, loads a page, decides
 * where each link goes, polls the page about closing, and feeds it accelerometer and orientation
 * events. Two variants build on it: a modal box with a border and a bounce, and a full-screen view
 * with a toolbar and slide or system transitions. Each variant builds its subviews in its
 * constructor; showWithRequest then loads the URL, sizes and lays out for the current orientation,
 * and adds the overlay to a window. close and detach mark the overlay closed and tear down timers,
 * sensors and observers, after which evaluate and the load callbacks do nothing. Removal from the
 * window falls to the ad view, or to the overlay itself when it has none.
 */
#include "ads/marquee/mm_overlay_view.h"

#include <cmath>
#include <numbers>

#include "ads/marquee/marquee_ad_view.h"
#include "ads/marquee/marquee_settings.h"
#include "platform/base/log.h"
#include "platform/net/url_connection.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/view_controller.h"

namespace ads::marquee {
namespace {

// Inset of the modal box's content from its edges, and its default margin from the application
// frame.
constexpr float kBorder = 10;
// Height of the modal title row; the close button is a square of this size.
constexpr float kTitleBarHeight = 24;
// Height of the full-screen toolbar above the web view.
constexpr float kToolbarHeight = 44;
// Accelerometer update periods, 30 and 60 readings a second, started once a page has loaded in the
// modal and full-screen overlays.
constexpr double kModalAccelerometerInterval = 1.0 / 30;
constexpr double kFullscreenAccelerometerInterval = 1.0 / 60;
// Length of the modal fade-out and of its animated re-layout on rotation.
constexpr double kFadeDuration = 0.3;
// Length of the full-screen show animation, whether slide or transition.
constexpr double kShowDuration = 0.5;
// Period of the page poll that asks whether to close.
constexpr std::chrono::seconds kHookPollInterval{1};

void overlayLog(std::string_view message) {
  platform::log("MMOverlayView: " + std::string(message));
}

// Prefers the key window, else the first window; returns null with no windows, which both show
// methods log.
platform::Window* overlayWindow() {
  auto& app = platform::Application::sharedApplication();
  if (app.keyWindow()) return app.keyWindow();
  return app.windows().empty() ? nullptr : app.windows().front();
}

// Maps an orientation to the rotation the modal overlay applies; portrait and any unlisted value
// get the identity.
platform::AffineTransform transformForOrientation(int orientation) {
  switch (orientation) {
    case platform::kInterfaceOrientationLandscapeLeft:
      return platform::AffineTransform::rotation(float(std::numbers::pi / 2));
    case platform::kInterfaceOrientationLandscapeRight:
      return platform::AffineTransform::rotation(float(3 * std::numbers::pi / 2));
    case platform::kInterfaceOrientationPortraitUpsideDown:
      return platform::AffineTransform::rotation(float(-std::numbers::pi));
    default:
      return platform::AffineTransform::identity();
  }
}

// A load cut short by another, or by a refused redirect, is no failure.
bool isInterruption(const platform::Error& error) {
  // Both failure callbacks return early on these, so the overlay stays up when one load replaces
  // another.
  return (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled) ||
         (error.domain == platform::kWebViewErrorDomain &&
          error.code == platform::kWebViewErrorFrameLoadInterruptedByPolicyChange);
}

}  // namespace

// Builds a toolbar with the title between two flexible spaces and a Stop item at the right that
// calls stop; with no tint, a bar style is used in place of a tint colour.
std::unique_ptr<platform::Toolbar> makeTitleBar(platform::Rect frame, const std::string& title,
                                                std::optional<platform::Color> tint,
                                                std::function<void()> stop) {
  auto bar = std::make_unique<platform::Toolbar>(frame);
  if (tint) {
    bar->setTintColor(tint);
  } else {
    bar->setBarStyle(1);  // black
  }
  using Item = platform::BarButtonItem;
  bar->setItems({std::make_shared<Item>(Item::SystemItem::FlexibleSpace),
                 std::make_shared<Item>(title, Item::Style::Plain),
                 std::make_shared<Item>(Item::SystemItem::FlexibleSpace),
                 std::make_shared<Item>(Item::SystemItem::Stop,
                                        [stop = std::move(stop)](Item&) { stop(); })});
  return bar;
}

// ---- MMOverlayView ----

MMOverlayView::MMOverlayView(MMAd* ad) {
  // setAd also records the ad's weak handle, so adAlive_ can later tell whether the ad still
  // exists.
  setAd(ad);
  setAutoresizingMask(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
}

MMOverlayView::~MMOverlayView() {
  // Detaching first stops the timer, accelerometer and orientation notifications, so none of them
  // calls into an overlay whose members are dying.
  detach();
  if (webView_) webView_->setDelegate(nullptr);
}

void MMOverlayView::setAd(MMAd* ad) {
  ad_ = ad;
  // A null ad leaves an empty handle.
  adAlive_ = ad ? ad->weakHandle() : platform::WeakHandle();
}

void MMOverlayView::loadWithRequest(const std::string& url) {
  loadingURL_ = url;
  webView_->loadRequest(platform::URLRequest(url));
}

void MMOverlayView::loadingDone() {
  // Both subclass constructors create spinner_ and webView_, so the base dereferences them without
  // checks.
  spinner_->stopAnimating();
  spinner_->setHidden(true);
}

// Assigning the member replaces any earlier poll, so pageLoaded can call this on every load and
// still keep one poll.
void MMOverlayView::startCloseOverlayTimer() {
  // The poll is a member: it dies with the overlay.
  shouldCloseOverlayTimer_ = platform::Timer::scheduled(
      kHookPollInterval, platform::Timer::Repeats::Yes, [this] { shouldCloseOverlay(); });
}

void MMOverlayView::stopCloseOverlayTimer() {
  shouldCloseOverlayTimer_.reset();
}

void MMOverlayView::shouldCloseOverlay() {
  // The answer comes through the overlay's own web view, which goes with the overlay.
  pollHook(*webView_, "shouldCloseOverlay()", webView_->weakHandle(), askingClose_,
           [this](const std::optional<std::string>& answer) {
             // Answers that arrive after close or after the poll stopped, and missing answers, are
             // ignored.
             if (closed_ || !shouldCloseOverlayTimer_ || !answer) return;
             // An empty answer ends the poll for good; only an answer whose value reads as true
             // closes the overlay.
             if (answer->empty()) {
               stopCloseOverlayTimer();
               return;
             }
             if (platform::Value(*answer).boolValue()) close();
           });
}

// Returns false if the overlay was closed before the call or by the script itself, so callers can
// stop at once.
bool MMOverlayView::evaluate(const std::string& script) {
  if (closed_) return false;
  webView_->evaluateJavaScript(script);
  return !closed_;
}

void MMOverlayView::startAccelerometer(double interval) {
  // Starts only when the ad view allows it; after detach adView_ is null, so it never starts then.
  const bool allowed = adView_ && adView_->isAccelerometerEnabled();
  if (closed_ || !allowed) {
    overlayLog("NOT starting accelerometer");
    return;
  }
  overlayLog("starting accelerometer");
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  accelerometer.setUpdateInterval(interval);
  // The accelerometer is shared, so stopAccelerometer clears the delegate only while it is still
  // this overlay, leaving any later owner alone.
  accelerometer.setDelegate(this);
  accelerating_ = true;
}

void MMOverlayView::stopAccelerometer() {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  if (accelerating_ && accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
  accelerating_ = false;
}

void MMOverlayView::didAccelerate(platform::Accelerometer&,
                                  const platform::Acceleration& acceleration) {
  // Each reading is folded into acceleration_, whose result is a script run in the page; readings
  // for ads without acceleration, or after close, are dropped.
  if (!shouldAccelerate_ || closed_) return;
  (void)evaluate(acceleration_.add(acceleration));
}

void MMOverlayView::observeOrientation(std::function<void()> changed) {
  auto& app = platform::Application::sharedApplication();
  // generatingOrientation_ pairs one begin with the single end in detach, however often this is
  // called; each call also replaces the previous observation.
  if (!generatingOrientation_) app.beginGeneratingDeviceOrientationNotifications();
  generatingOrientation_ = true;
  // The observation is a member: it ends with the overlay.
  orientationObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kDeviceOrientationDidChangeNotification), nullptr,
      [changed = std::move(changed)](const platform::Notification&) { changed(); });
}

void MMOverlayView::detach() {
  // closed_ is set first, so anything the teardown triggers already sees a closed overlay.
  closed_ = true;
  adView_ = nullptr;
  stopCloseOverlayTimer();
  stopAccelerometer();
  orientationObservation_.reset();
  if (generatingOrientation_) {
    platform::Application::sharedApplication().endGeneratingDeviceOrientationNotifications();
    generatingOrientation_ = false;
  }
}

void MMOverlayView::close() {
  // Runs once; the ad view is read before detach clears it.
  if (closed_) return;
  MMGenericAdView* adView = adView_;
  detach();
  // The ad view takes the overlay off the window and lets it go on a later turn.
  if (adView) adView->overlayClosed();
}

MMOverlayView::LinkOutcome MMOverlayView::followLink(platform::WebView& webView,
                                                     const std::string& url) {
  const LinkDecision decision = routeLink(url);
  // The load a tap opened the overlay with carries that tap.
  const bool openingLoad = openedForATap_ && webView.documentURL().empty();
  switch (decision.route) {
    case LinkRoute::Inside:
      // The ad's click address counts a click each time it loads: once a tap.
      if (isClickAddress(url) && !openingLoad && !webView.takeUserGesture()) {
        // Refusals are logged once per page for each reason key (click, dropped, leave).
        if (ignoredOnce_.firstTime(webView, "click"))
          overlayLog("ignoring " + platform::logExcerpt(redactedDeviceID(url)) +
                     " without a user action.");
        return LinkOutcome::Stay;
      }
      // Any other inside link loads in the web view.
      return LinkOutcome::Load;
    case LinkRoute::Drop:
      if (ignoredOnce_.firstTime(webView, "dropped"))
        overlayLog("dropped a link to " + platform::logExcerpt(url));
      return LinkOutcome::Stay;
    case LinkRoute::Leave:
      // Leave falls through to the user-action check below.
      break;
  }
  // Another app opens for a person only, once a tap: not for the page's script, its
  // timers or its answers to the app.
  if (!openingLoad && !webView.takeUserGesture()) {
    if (ignoredOnce_.firstTime(webView, "leave"))
      overlayLog("ignoring " + platform::logExcerpt(url) + " without a user action.");
    return LinkOutcome::Stay;
  }
  // Whether or not the system opens the URL, the delegate hears that the app is leaving, and the
  // Left result makes the caller close the overlay.
  MMAdDelegate* delegate = adView_ ? adView_->delegate() : nullptr;
  if (!platform::Application::sharedApplication().openURL(decision.url)) {
    overlayLog("the system cannot open " + platform::logExcerpt(decision.url));
  }
  if (delegate) delegate->applicationWillTerminateFromAd();
  return LinkOutcome::Left;
}

bool MMOverlayView::pageLoaded() {
  // The spinner stops even on a closed overlay; the poll and transparency start only while it is
  // open.
  loadingDone();
  if (closed_) return false;
  startCloseOverlayTimer();
  // A false result from evaluate means the script closed the overlay, so the remaining steps are
  // skipped.
  if (transparent_ && !evaluate("document.body.style.backgroundColor='transparent'")) return false;
  return !closed_;
}

// ---- MMModalOverlayView ----

MMModalOverlayView::MMModalOverlayView(MMAd* ad) : MMOverlayView(ad) {
  setBackgroundColor(platform::Color::clearColor());
  // Without an ad, the title row is shown.
  const bool titlebar = ad ? ad->showTitlebar() : true;
  if (titlebar) {
    auto close = std::make_unique<platform::Button>(platform::Rect{}, platform::Button::Type::Custom);
    close->setTitle("X");
    close->setTitleColor(platform::Color::whiteColor());
    close->setFont(platform::Font::boldSystemFont(12));
    close->setShowsTouchWhenHighlighted(true);
    close->setAutoresizingMask(platform::kAutoresizingFlexibleLeftMargin |
                               platform::kAutoresizingFlexibleBottomMargin);
    // The button is a subview: it cannot outlive the overlay its action reaches.
    close->addTarget([this](platform::Control&) { cancel(); }, platform::kControlEventTouchUpInside);
    closeButton_ = addSubview(std::move(close));

    auto label = std::make_unique<platform::Label>();
    // The title comes from the ad, with a fixed fallback when there is none.
    label->setText(this->ad() ? this->ad()->overlayTitle() : "Advertisement");
    label->setFont(platform::Font::boldSystemFont(14));
    label->setTextColor(platform::Color::whiteColor());
    label->setBackgroundColor(platform::Color::clearColor());
    titleLabel_ = addSubview(std::move(label));
  }
  auto web = std::make_unique<platform::WebView>();
  web->setDelegate(this);
  web->setScalesPageToFit(true);
  web->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                           platform::kAutoresizingFlexibleHeight);
  // Transparency clears the web view here; pageLoaded later clears the page body's own background.
  transparent_ = this->ad() && this->ad()->shouldMakeOverlayTransparent();
  if (transparent_) {
    web->setOpaque(false);
    web->setBackgroundColor(platform::Color::clearColor());
  }
  webView_ = addSubview(std::move(web));
  // Read once here; didAccelerate checks it on every reading.
  shouldAccelerate_ = this->ad() && this->ad()->shouldAccelerate();
  // The spinner's frame and centre are set in showWithRequest, after the web view is laid out.
  spinner_ = addSubview(std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge));
}

MMModalOverlayView::~MMModalOverlayView() = default;

void MMModalOverlayView::setTitle(std::string title) {
  // Without a title row there is no label, so a new title is dropped and title() returns empty.
  if (titleLabel_) titleLabel_->setText(std::move(title));
}

std::string MMModalOverlayView::title() const {
  return titleLabel_ ? titleLabel_->text() : std::string();
}

void MMModalOverlayView::showWithRequest(const std::string& url) {
  // Border colour, title bar colour and line width (from alphaForModalBorder) come from the ad;
  // without one the defaults stay.
  if (MMAd* a = ad()) {
    borderColor_ = a->modalBorderColor();
    if (MMAd* b = ad()) titleBarColor_ = b->titlebarColor();
    if (MMAd* c = ad()) borderLineWidth_ = float(c->alphaForModalBorder());
  }
  loadWithRequest(url);
  sizeToFitOrientation(false);
  layOut();
  // The spinner is 37 points square and centred on the laid-out web view.
  spinner_->setFrame({0, 0, 37, 37});
  spinner_->setCenter(webView_->frame().center());
  spinner_->startAnimating();
  if (platform::Window* window = overlayWindow()) {
    // With no window the overlay still runs its delegate calls and bounce, just not on screen.
    window->contentView().addSubview(*this);
  } else {
    overlayLog("no window to show the overlay in");
  }
  MMAdDelegate* delegate = adView() ? adView()->delegate() : nullptr;
  if (delegate) delegate->adModalWillAppear();
  // The delegate may have closed the overlay; if so, the bounce and orientation observation are
  // skipped.
  if (isClosed()) return;

  // Grows from nothing past its size and settles.
  const platform::WeakHandle alive = weakHandle();
  // Scales from 0.001 to 1.1 in 0.2 s, then to 0.9 in 0.15 s, then settles in 0.15 s on the
  // orientation's rotation rather than the identity, so a landscape overlay ends rotated.
  setTransform(platform::AffineTransform::scale(0.001f, 0.001f));
  platform::View::animate(
      "bounce1", 0.2, [this] { setTransform(platform::AffineTransform::scale(1.1f, 1.1f)); },
      [this, alive] {
        platform::View::animate(
            "bounce2", 0.15, [this] { setTransform(platform::AffineTransform::scale(0.9f, 0.9f)); },
            [this] {
              platform::View::animate("bounce3", 0.15, [this] {
                setTransform(transformForOrientation(orientation_));
              });
            },
            alive);
      },
      alive);
  observeOrientation([this] { deviceOrientationDidChange(); });
  delegate = adView() ? adView()->delegate() : nullptr;
  if (delegate) delegate->adModalDidAppear();
}

void MMModalOverlayView::sizeToFitOrientation(bool transform) {
  // The transform is cleared so setFrame works in unrotated coordinates; the rotation is applied
  // again at the end.
  if (transform) setTransform(platform::AffineTransform::identity());
  orientation_ = platform::Application::sharedApplication().statusBarOrientation();
  platform::Point origin{kBorder, kBorder};
  platform::Size size;
  if (MMAd* a = ad()) {
    const platform::Point location = a->modalLocation();
    // A location with both coordinates zero or negative counts as unset and keeps the 10-point
    // border.
    if (location.x > 0 || location.y > 0) origin = location;
    if (MMAd* b = ad()) size = b->modalSize();
  }
  // A zero width or height falls back to the application frame less 10 points on each side; for
  // example, a 320 by 460 frame gives 300 by 440.
  if (size.width == 0 || size.height == 0) {
    const platform::Rect app = platform::Application::sharedApplication().applicationFrame();
    size = {app.width() - 2 * kBorder, app.height() - 2 * kBorder};
  }
  // Landscape swaps x with y and width with height, so 300 by 440 becomes 440 by 300.
  if (platform::isLandscapeOrientation(orientation_)) {
    std::swap(origin.x, origin.y);
    std::swap(size.width, size.height);
  }
  setFrame({origin.x, origin.y, size.width, size.height});
  if (transform) setTransform(transformForOrientation(orientation_));
}

void MMModalOverlayView::layOut() {
  const float width = bounds().width();
  const float height = bounds().height();
  float top = kBorder;
  if (titleLabel_) {
    // The square close button sits top right inside the border; the label fills the row to its
    // left, with 4 points of padding on the left and a 4-point gap before the button.
    closeButton_->setFrame({width - kBorder - kTitleBarHeight, kBorder, kTitleBarHeight,
                            kTitleBarHeight});
    titleLabel_->setFrame({kBorder + 4, kBorder, width - 2 * kBorder - kTitleBarHeight - 8,
                           kTitleBarHeight});
    top += kTitleBarHeight;
  }
  // The web view fills the rest, inset by the border; 300 by 440 bounds with a title row give a
  // web frame of 10, 34, 280, 396.
  webView_->setFrame({kBorder, top, width - 2 * kBorder, height - top - kBorder});
}

void MMModalOverlayView::drawRect(platform::GraphicsContext& context, platform::Rect) {
  platform::Color border = borderColor_;
  // The rounded background always uses the border colour at 0.8 alpha, whatever alpha the ad's
  // colour had.
  border.alpha = 0.8f;
  context.fillStrokePath(platform::Path::roundedRect(bounds(), 10), border,
                         platform::Color::clearColor(), 0);
  const platform::Rect web = webView_->frame();
  if (titleLabel_) {
    // The title row is filled with the title bar colour across the web view's width.
    context.fillRect({web.minX(), kBorder, web.width(), kTitleBarHeight}, titleBarColor_);
  }
  // With a title row the outline starts at the row's top, so it encloses both the row and the web
  // view.
  const float top = titleLabel_ ? kBorder : web.minY();
  context.strokeLine({web.minX(), top}, {web.maxX(), top}, borderLineWidth_, borderColor_);
  context.strokeLine({web.minX(), top}, {web.minX(), web.maxY()}, borderLineWidth_, borderColor_);
  context.strokeLine({web.maxX(), top}, {web.maxX(), web.maxY()}, borderLineWidth_, borderColor_);
  context.strokeLine({web.minX(), web.maxY()}, {web.maxX(), web.maxY()}, borderLineWidth_,
                     borderColor_);
}

bool MMModalOverlayView::shouldRotateToOrientation(int orientation) const {
  // Rotation happens only to a new orientation within the portrait to landscape-right range.
  return orientation != orientation_ && orientation >= platform::kInterfaceOrientationPortrait &&
         orientation <= platform::kInterfaceOrientationLandscapeRight;
}

void MMModalOverlayView::deviceOrientationDidChange() {
  const int orientation = platform::Application::sharedApplication().statusBarOrientation();
  // Once dismissed, rotations are ignored.
  if (dismissed_ || !shouldRotateToOrientation(orientation)) return;
  platform::View::animate("deviceOrientationDidChange", kFadeDuration, [this] {
    sizeToFitOrientation(true);
    layOut();
  });
  updateWebOrientation();
}

// The page sees an orientation attribute of 90 in either landscape orientation, and none in
// portrait.
void MMModalOverlayView::updateWebOrientation() {
  (void)evaluate(platform::isLandscapeOrientation(orientation_)
                     ? "document.body.setAttribute('orientation', 90);"
                     : "document.body.removeAttribute('orientation');");
}

bool MMModalOverlayView::shouldStartLoadWithRequest(platform::WebView& webView,
                                                    const platform::URLRequest& request,
                                                    platform::WebViewNavigationType) {
  // A dismissed or closed overlay loads nothing.
  if (dismissed_ || isClosed()) return false;
  const LinkOutcome outcome = followLink(webView, request.url());
  // Leaving the app cancels the overlay, which reports overlayDidCancel and fades out.
  if (outcome == LinkOutcome::Left) cancel();
  return outcome == LinkOutcome::Load;
}

void MMModalOverlayView::webViewDidFinishLoad(platform::WebView&) {
  // A false result from pageLoaded means the overlay closed, possibly through the page's own
  // script, so nothing more starts.
  if (dismissed_ || !pageLoaded()) return;
  updateWebOrientation();
  if (isClosed()) return;
  startAccelerometer(kModalAccelerometerInterval);
}

void MMModalOverlayView::didFailLoadWithError(platform::WebView&, const platform::Error& error) {
  // Interruptions are ignored; any other failure dismisses with the error and an animated fade.
  if (dismissed_ || isInterruption(error)) return;
  dismissWithError(error, true);
}

void MMModalOverlayView::cancel() {
  dismissWithSuccess(false, true);
}

void MMModalOverlayView::dismissWithSuccess(bool success, bool animated) {
  // Because dismiss sets dismissed_, each overlay reports only one outcome, even when a cancel and
  // a failure both arrive.
  if (dismissed_) return;
  if (MMOverlayDelegate* d = delegate()) {
    if (success)
      d->overlayDidSucceed(*this);
    else
      d->overlayDidCancel(*this);
  }
  dismiss(animated);
}

void MMModalOverlayView::dismissWithError(const platform::Error& error, bool animated) {
  if (dismissed_) return;
  if (MMOverlayDelegate* d = delegate()) d->didFailWithError(*this, error);
  dismiss(animated);
}

void MMModalOverlayView::dismiss(bool animated) {
  if (dismissed_) return;
  // Set first, so callbacks triggered below return early.
  dismissed_ = true;
  stopAccelerometer();
  const platform::WeakHandle alive = weakHandle();
  auto cleanup = [this] { (void)removeFromSuperview(); };
  if (animated) {
    // The fade ends by removing the overlay from its superview, provided it still exists.
    platform::View::animate("dismiss", kFadeDuration, [this] { setAlpha(0); }, cleanup, alive);
  }
  // The ad view takes the overlay off the window and lets it go; without one it goes
  // when the fade is over.
  const bool owned = adView() != nullptr;
  close();
  if (!animated && !owned && alive.isAlive()) cleanup();
}

// ---- MMFullscreenOverlayView ----

MMFullscreenOverlayView::MMFullscreenOverlayView(MMAd* ad) : MMOverlayView(ad) {
  // Without an ad, showTitlebar_ keeps its initial value.
  if (MMAd* a = this->ad()) showTitlebar_ = a->showTitlebar();
  if (showTitlebar_) {
    if (MMAd* a = this->ad()) titlebarColor_ = a->titlebarColor();
    headerTitle_ = this->ad() ? this->ad()->overlayTitle() : "Advertisement";
  }
  transparent_ = this->ad() && this->ad()->shouldMakeOverlayTransparent();
  shouldAccelerate_ = this->ad() && this->ad()->shouldAccelerate();
  auto web = std::make_unique<platform::WebView>();
  web->setDelegate(this);
  web->setScalesPageToFit(true);
  web->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                           platform::kAutoresizingFlexibleHeight);
  if (transparent_) {
    web->setOpaque(false);
    web->setBackgroundColor(platform::Color::clearColor());
  }
  webView_ = addSubview(std::move(web));
  if (showTitlebar_) {
    // The stop item is the toolbar's, a subview: it cannot outlive the overlay it reaches.
    auto bar = makeTitleBar({}, headerTitle_,
                            ad ? std::optional<platform::Color>(titlebarColor_) : std::nullopt,
                            [this] { closeButtonClicked(); });
    bar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
    toolbar_ = addSubview(std::move(bar));
  }
  spinner_ = addSubview(std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::Gray));
}

void MMFullscreenOverlayView::showWithRequest(const std::string& url) {
  MMAdDelegate* delegate = adView() ? adView()->delegate() : nullptr;
  if (delegate) delegate->adModalWillAppear();
  if (isClosed()) return;  // the delegate let the ad view go
  loadWithRequest(url);
  // Sizes to the application frame, turned for the current orientation.
  sizeToFitOrientation();
  layOut();
  platform::Window* window = overlayWindow();
  if (!window) {
    overlayLog("no window to show the overlay in");
    return;
  }
  platform::View& host = window->contentView();
  host.addSubview(*this);
  // A slide starts one host size away in the named direction and animates to the laid-out frame;
  // for example, SlideUp on a 480-high host starts 480 points lower.
  const platform::Rect place = frame();
  const platform::Rect screen = host.bounds();
  const std::string& name = transition();
  platform::Point start = place.origin;
  bool slide = true;
  if (name == "SlideUp") {
    start.y += screen.height();
  } else if (name == "SlideDown") {
    start.y -= screen.height();
  } else if (name == "SlideRight") {
    start.x -= screen.width();
  } else if (name == "SlideLeft") {
    start.x += screen.width();
  } else {
    // Any other name goes to transitionFromHeader as a view transition on the host.
    slide = false;
  }
  const platform::WeakHandle alive = weakHandle();
  // adModalDidAppear runs when the animation completes, unless the overlay is gone by then.
  auto appeared = [this] {
    MMAdDelegate* d = adView() ? adView()->delegate() : nullptr;
    if (d) d->adModalDidAppear();
  };
  if (slide) {
    setFrame({start.x, start.y, place.width(), place.height()});
    platform::View::animate("ShowAdOverlayView", kShowDuration,
                            [this, place] { setFrame(place); }, appeared, alive);
  } else {
    platform::View::animate(
        "ShowAdOverlayView", kShowDuration,
        platform::ViewTransition{MMAd::transitionFromHeader(name), &host, true}, [] {}, appeared,
        alive);
  }
  observeOrientation([this] { deviceOrientationDidChange(); });
}

void MMFullscreenOverlayView::sizeToFitOrientation() {
  orientation_ = platform::Application::sharedApplication().statusBarOrientation();
  platform::Rect app = platform::Application::sharedApplication().applicationFrame();
  if (platform::isLandscapeOrientation(orientation_)) {
    // Landscape swaps the frame's coordinates and sizes, so 0, 20, 320, 460 becomes 20, 0, 460,
    // 320.
    app = {app.minY(), app.minX(), app.height(), app.width()};
  }
  setFrame(app);
}

void MMFullscreenOverlayView::layOut() {
  const float width = bounds().width();
  const float height = bounds().height();
  float top = 0;
  if (toolbar_) {
    toolbar_->setFrame({0, 0, width, kToolbarHeight});
    top = kToolbarHeight;
  }
  webView_->setFrame({0, top, width, height - top});
  spinner_->setFrame({0, 0, 20, 20});
  spinner_->setCenter(webView_->frame().center());
}

void MMFullscreenOverlayView::deviceOrientationDidChange() {
  const int orientation = platform::Application::sharedApplication().statusBarOrientation();
  // A closed overlay, the same orientation or an out-of-range value leave the layout alone; unlike
  // the modal overlay, this resizes without animation and tells the page nothing.
  if (isClosed() || orientation == orientation_ || orientation < 1 || orientation > 4) return;
  sizeToFitOrientation();
  layOut();
}

void MMFullscreenOverlayView::closeButtonClicked() {
  // Already closed with no ad view, only removal from the window remains.
  if (isClosed() && adView() == nullptr) {
    (void)removeFromSuperview();
    return;
  }
  // Read before close, which clears the ad view.
  const bool owned = adView() != nullptr;
  close();
  // Without an ad view nobody else takes it off the window.
  if (!owned) (void)removeFromSuperview();
}

bool MMFullscreenOverlayView::shouldStartLoadWithRequest(platform::WebView& webView,
                                                         const platform::URLRequest& request,
                                                         platform::WebViewNavigationType) {
  if (isClosed()) return false;
  // The spinner shows for every request and is stopped below for any request that will not load.
  spinner_->setHidden(false);
  spinner_->startAnimating();
  const LinkOutcome outcome = followLink(webView, request.url());
  if (outcome == LinkOutcome::Load) return true;
  loadingDone();
  // Leaving the app closes the overlay.
  if (outcome == LinkOutcome::Left) closeButtonClicked();
  return false;
}

void MMFullscreenOverlayView::webViewDidFinishLoad(platform::WebView&) {
  // Once the page is up and the overlay is still open, readings start at 60 a second.
  if (!pageLoaded()) return;
  startAccelerometer(kFullscreenAccelerometerInterval);
}

void MMFullscreenOverlayView::didFailLoadWithError(platform::WebView&, const platform::Error& error) {
  loadingDone();
  if (isClosed() || isInterruption(error)) return;
  // A page that cannot be shown leaves nothing to look at: the overlay goes, as the modal
  // one does, rather than staying up blank.
  const platform::WeakHandle alive = weakHandle();
  if (MMOverlayDelegate* d = delegate()) d->didFailWithError(*this, error);
  if (alive.isAlive() && !isClosed()) closeButtonClicked();
}

}  // namespace ads::marquee
