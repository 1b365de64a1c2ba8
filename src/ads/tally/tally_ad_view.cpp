/*
 * Draws one ad banner for a named hook and reports what happens to it. The constructor starts the
 * banner hidden, records its parent and that parent's name, shows an ad if it is given one, and
 * subscribes to orientation and heartbeat notifications. updateWithAd stores the ad and hook,
 * takes the hook's theme, builds the subviews from it and lays them out. checkBannerLocation runs
 * after each update and heartbeat: it marks the impression seen once the banner is visible and
 * pauses or resumes the one-shot refresh timer, whose firing calls refreshWithAd to swap in a new
 * ad. A tap either opens a canvas or, through an alert, opens the store address built by
 * webUrlForCanvas.
 */
#include "ads/tally/tally_ad_view.h"

#include <algorithm>

#include "ads/tally/tally_ad_app_store_connection_delegate.h"
#include "ads/tally/tally_ad_assignment.h"
#include "ads/tally/tally_ad_canvas_view_controller.h"
#include "ads/tally/tally_ad_parser.h"
#include "ads/tally/tally_api.h"
#include "ads/tally/tally_protocol_data.h"
#include "ads/tally/tally_session.h"
#include "ads/tally/tally_util.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/scroll_view.h"

namespace ads::tally {

namespace {

using platform::Rect;

// Uses the theme's location as the rect's origin and its dimension as the size, both converted
// from integers.
Rect rectOf(const TallyAdLocation& l, const TallyAdDimension& d) {
  return Rect(float(l.x), float(l.y), float(d.width), float(d.height));
}

Rect rectOf(const TallyAdTextStyle& style) {
  return rectOf(style.location, style.dimension);
}

// A missing ref, or one without image data, gives no image and leaves the image view empty.
// Without a file name the image is named after its id, so id 10 becomes tally-image-10.
std::shared_ptr<const platform::Image> decode(const TallyAdImageRef& image) {
  if (!image || !image->hasImage()) return nullptr;
  std::string name =
      image->fileName.empty() ? "tally-image-" + std::to_string(image->imageId) : image->fileName;
  return platform::Image::imageWithData(platform::bytesOf(image->imageData), std::move(name));
}

platform::Font fontOf(const TallyAdTextStyle& style) {
  // The size is taken as a whole number of points.
  return platform::Font{style.font, float(style.fontSize), false};
}

// The frame comes from the style's location and dimension, and the font and colour from the style;
// the text is left-aligned on a clear background.
std::unique_ptr<platform::Label> makeLabel(const TallyAdTextStyle& style, std::string text) {
  auto label = std::make_unique<platform::Label>(rectOf(style));
  label->setTextAlignment(platform::TextAlignment::Left);
  label->setBackgroundColor(platform::Color::clearColor());
  label->setFont(fontOf(style));
  label->setTextColor(style.fontColor);
  label->setText(std::move(text));
  return label;
}

// The match ignores case, so Landscape and LANDSCAPE both count; any other text, empty included,
// means portrait.
bool isLandscape(std::string_view orientation) {
  return platform::caseInsensitiveEquals(orientation, "landscape");
}

// Produces text of the form <ClassName: address>, which becomes parentName_.
std::string describe(std::string_view className, const void* object) {
  return "<" + std::string(className) + ": " + platform::addressText(object) + ">";
}

}  // namespace

// The first frame is kBannerWidth by kBannerHeight at the given point; layOut later keeps that
// origin but takes the size from the theme.
TallyAdView::TallyAdView(std::optional<TallyAd> ad, std::string hook, int xLoc, int yLoc,
                         const TallyAdParent& parent, bool attachToView, std::string orientation,
                         std::string canvasOrientation, bool autoRefresh)
    : View(Rect(float(xLoc), float(yLoc), kBannerWidth, kBannerHeight)),
      hook_(std::move(hook)),
      orientation_(std::move(orientation)),
      canvasOrientation_(std::move(canvasOrientation)),
      autoRefresh_(autoRefresh) {
  // Hidden before anything else, so a banner built without an ad stays unseen until updateWithAd
  // has both an ad and a hook.
  setHidden(true);
  TallyUtil::guarded([&] {
    // The parent is either a view controller or a view. For a navigation controller the name comes
    // from its visible controller, so ads are assigned per shown screen, while the view and the
    // controller kept are the navigation controller's own.
    if (const auto* controller = std::get_if<std::shared_ptr<platform::ViewController>>(&parent)) {
      if (*controller) {
        parentViewController_ = *controller;
        parentView_ = (*controller)->view();
        const platform::ViewController* named = controller->get();
        if (auto* nav = dynamic_cast<platform::NavigationController*>(controller->get()))
          if (nav->visibleViewController()) named = nav->visibleViewController();
        parentName_ = descriptionOf(*named);
      }
    } else if (platform::View* view = std::get<platform::View*>(parent)) {
      parentView_ = view;
      parentName_ = descriptionOf(*view);
    }
    // parentView() checks this handle, so it yields null once the parent view is gone rather than
    // the stored pointer.
    if (parentView_) parentViewHandle_ = parentView_->weakHandle();

    // Blue until createViewElements switches to gray.
    setBackgroundColor(platform::Color::blueColor());
    // The first ad fills this impression; only a replacement ad makes a new one.
    adImpression_ = std::make_shared<TallyAdImpression>(hook_);
    setAutoresizingMask(platform::kAutoresizingFlexibleTopMargin |
                        platform::kAutoresizingFlexibleBottomMargin);

    // The ad is shown only when the hook is also known to the parser.
    std::optional<TallyAdHook> adHook = TallyAdParser::fastHookWithName(hook_);
    if (ad && adHook) updateWithAd(std::move(ad), std::move(adHook));

    if (attachToView && parentView_) parentView_->addSubview(*this);

    // Paired with the end call in the destructor; the flag records that the begin happened.
    platform::Application::sharedApplication().beginGeneratingDeviceOrientationNotifications();
    generatesOrientationNotifications_ = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observations are members: they end before the banner does.
    orientationObservation_ =
        center.addObserver(std::string(kDeviceOrientationDidChangeNotification), nullptr,
                           [this](const platform::Notification&) { updateToOrientation(); });
    heartBeatObservation_ =
        center.addObserver(std::string(kTallyHeartBeatNotification), nullptr,
                           [this](const platform::Notification&) { handleHeartBeat(); });
  });
}

// Observations go first, so no notification reaches the banner while it is torn down. The alert's
// delegate is cleared so a later button press does not call this banner, and the ad is handed back
// to the assignment under parentName_.
TallyAdView::~TallyAdView() {
  TallyUtil::guarded([&] {
    orientationObservation_.reset();
    heartBeatObservation_.reset();
    if (generatesOrientationNotifications_)
      platform::Application::sharedApplication().endGeneratingDeviceOrientationNotifications();
    if (appStoreAlert_) appStoreAlert_->setDelegate(nullptr);
    if (ad_) TallyAdAssignment::instance().removeAd(*ad_, parentName_);
  });
}

// adDelegate_ is not owned; the lifetime handle taken with it makes this return null once the
// delegate has gone.
TallyAdDelegate* TallyAdView::adDelegate() const {
  return adDelegateLifetime_.isAlive() ? adDelegate_ : nullptr;
}

void TallyAdView::setAdDelegate(TallyAdDelegate* delegate) {
  adDelegate_ = delegate;
  // Setting null also clears the handle, so adDelegate() then returns null.
  adDelegateLifetime_ = delegate ? delegate->lifetime() : platform::WeakHandle();
}

platform::View* TallyAdView::parentView() const {
  return parentViewHandle_.isAlive() ? parentView_ : nullptr;
}

std::string TallyAdView::descriptionOf(const platform::View& view) {
  return describe(view.className(), &view);
}

std::string TallyAdView::descriptionOf(const platform::ViewController& controller) {
  return describe(controller.className(), &controller);
}

// hadBoth is taken before the swap: replacing an ad that was showing starts a fresh impression,
// while the first ad fills the one made in the constructor. With an ad but no hook, the banner is
// hidden yet the impression still records the ad.
void TallyAdView::updateWithAd(std::optional<TallyAd> ad, std::optional<TallyAdHook> hook) {
  TallyUtil::guarded([&] {
    const bool hadBoth = ad_ && adHook_;
    ad_ = std::move(ad);
    adHook_ = std::move(hook);
    if (ad_ && adHook_) {
      theme_ = adHook_->adTheme;
      // Subviews are built only when the ad has an image.
      if (ad_->adImage) createViewElements();
      setHidden(false);
      setUserInteractionEnabled(true);
      setOpaque(true);
      // A paused timer (banner off screen) is not restarted here; checkBannerLocation restarts it
      // once the banner is seen.
      if (autoRefresh_ && !refreshTimerPaused_) scheduleRefresh();
    } else {
      // Nothing to show: the banner stays out of sight until an ad comes.
      setHidden(true);
    }
    if (hadBoth) adImpression_ = std::make_shared<TallyAdImpression>(hook_);
    if (ad_) {
      adImpression_->updateWithAd(*ad_);
      updateToOrientation();
    }
    // Runs last, so the visibility check sees the banner's new frame and hidden state.
    checkBannerLocation();
  });
}

// The current ad is released for this parent before the parser is asked. Then the ad and its hook
// are both looked up again and passed to updateWithAd, which hides the banner when either is
// missing.
void TallyAdView::refreshWithAd() {
  TallyUtil::guarded([&] {
    if (ad_) TallyAdAssignment::instance().removeAd(*ad_, parentName_);
    auto parser = TallyAdParser::instance();
    std::optional<TallyAd> ad = parser->adWithHook(hook_, parentName_);
    std::optional<TallyAdHook> hook = parser->hookWithName(hook_);
    updateWithAd(std::move(ad), std::move(hook));
  });
}

// A banner with nothing to show retries on every heartbeat; one that is showing is left to its
// refresh timer, and only its visibility is checked.
void TallyAdView::handleHeartBeat() {
  TallyUtil::guarded([&] {
    if (!ad_ || !adHook_) refreshWithAd();
    checkBannerLocation();
  });
}

// Tests the centre of the banner's visible part, not the whole frame. Take a banner at (0, 100,
// 320, 48) inside a 400-high scroll view scrolled to y 80: it overlaps y 100 to 148, so the centre
// is (160, 124). With the scroll view's frame at (0, 20), that becomes (160, 124 + 20 - 80) =
// (160, 64), which is then tested against the content view's frame.
bool TallyAdView::isOnScreen() const {
  const platform::Window* window = platform::Application::sharedApplication().keyWindow();
  if (!window || isHidden()) return false;
  const View* parent = superview();
  if (!parent) return false;
  // The part of the banner its parent shows, in the parent's coordinates.
  auto visibleRectOf = [](const View& v) {
    Rect r = v.bounds();
    // For a scroll view, the visible part starts at its content offset rather than at its bounds'
    // origin.
    if (const auto* scroll = dynamic_cast<const platform::ScrollView*>(&v))
      r.origin = scroll->contentOffset();
    return r;
  };
  const Rect shown = visibleRectOf(*parent);
  const Rect f = frame();
  const float left = std::max(f.minX(), shown.minX()), right = std::min(f.maxX(), shown.maxX());
  const float top = std::max(f.minY(), shown.minY()), bottom = std::min(f.maxY(), shown.maxY());
  // No overlap, or an overlap of zero width or height, counts as off screen.
  if (left >= right || top >= bottom) return false;
  platform::Point centre{(left + right) / 2, (top + bottom) / 2};
  // Up to the window's content view, which is the window's own coordinate space.
  const View* v = parent;
  for (; v->superview(); v = v->superview()) {
    const Rect inner = visibleRectOf(*v);
    // Each step adds the view's frame origin and subtracts its visible origin, moving the point
    // from that view's content into its superview's coordinates.
    centre.x += v->frame().minX() - inner.minX();
    centre.y += v->frame().minY() - inner.minY();
  }
  // A banner whose ancestors do not end at the key window's content view counts as off screen.
  if (v != &window->contentView()) return false;
  return window->contentView().frame().contains(centre);
}

// The impression moves from created to seen only here, and only once, since later results are no
// longer kCreated. Leaving the screen cancels the timer and marks it paused; coming back schedules
// a full new interval rather than the time that was left.
void TallyAdView::checkBannerLocation() {
  TallyUtil::guarded([&] {
    if (isOnScreen()) {
      if (ad_ && adImpression_ && adImpression_->adResult() == TallyAdImpression::kCreated)
        adImpression_->updateWithResult(TallyAdImpression::kBannerSeen);
      if (autoRefresh_ && refreshTimerPaused_) {
        scheduleRefresh();
        refreshTimerPaused_ = false;
      }
    } else {
      refreshTimerPaused_ = true;
      cancelRefresh();
    }
  });
}

// The interval is read at each scheduling, so a changed banner-refresh property takes effect from
// the next one. The timer fires once. The next timer comes from updateWithAd when the refresh
// finds an ad; when it finds none, the heartbeat takes over.
void TallyAdView::scheduleRefresh() {
  const auto interval = std::chrono::seconds(TallyAdProperties::getBannerRefreshInSeconds());
  // The timer is a member: it dies with the banner.
  refreshTimer_ = platform::Timer::scheduled(interval, platform::Timer::Repeats::No, [this] {
    refreshTimer_.reset();
    refreshWithAd();
  });
}

void TallyAdView::cancelRefresh() {
  refreshTimer_.reset();
}

// The element pointers point at subviews of this banner; after removal they are nulled so layOut
// and a later rebuild skip them.
void TallyAdView::removeViewElements() {
  for (platform::View* element :
       std::initializer_list<platform::View*>{icon_, landscapeBackground_, portraitBackground_,
                                              sellMessageLabel_, appNameLabel_, advertiserLabel_})
    if (element) (void)element->removeFromSuperview();
  icon_ = landscapeBackground_ = portraitBackground_ = nullptr;
  sellMessageLabel_ = appNameLabel_ = advertiserLabel_ = nullptr;
}

// Needs both an ad and a theme. Elements start in portrait frames with portrait text styles, and
// updateWithAd calls updateToOrientation right after, which moves them for landscape when asked.
// The advertiser label starts hidden because only the landscape layout shows it.
void TallyAdView::createViewElements() {
  TallyUtil::guarded([&] {
    if (!ad_ || !theme_) return;
    // A refresh builds the elements again; the old ones go.
    removeViewElements();
    const TallyAdTheme& theme = *theme_;
    auto icon = std::make_unique<platform::ImageView>(portraitIconFrame());
    icon->setImage(decode(ad_->adImage));
    auto sellMessage = makeLabel(theme.portraitSellMessageTextStyle, theme.sellMessage);
    sellMessage->setNumberOfLines(2);
    sellMessage->setAdjustsFontSizeToFitWidth(true);
    auto appName = makeLabel(theme.portraitAppNameTextStyle, ad_->adText);
    auto advertiser = makeLabel(theme.portraitAdvertiserTextStyle, ad_->advertiser);
    advertiser->setHidden(true);
    auto portraitBackground = std::make_unique<platform::ImageView>(portraitFrame());
    portraitBackground->setImage(decode(theme.portraitAdImage));
    auto landscapeBackground = std::make_unique<platform::ImageView>(landscapeFrame());
    landscapeBackground->setImage(decode(theme.landscapeAdImage));

    // Bottom first.
    icon_ = addSubview(std::move(icon));
    landscapeBackground_ = addSubview(std::move(landscapeBackground));
    portraitBackground_ = addSubview(std::move(portraitBackground));
    sellMessageLabel_ = addSubview(std::move(sellMessage));
    appNameLabel_ = addSubview(std::move(appName));
    advertiserLabel_ = addSubview(std::move(advertiser));
    // Replaces the constructor's blue background once elements exist.
    setBackgroundColor(platform::Color::grayColor());
  });
}

// Lays out from the orientation text given at construction, not from the device; the orientation
// notification only triggers the relayout.
void TallyAdView::updateToOrientation() {
  TallyUtil::guarded([&] { layOut(isLandscape(orientation_)); });
}

// Lays out only for landscape; in any other orientation the canvas view's layout stays as it is.
void TallyAdCanvasView::updateToOrientation() {
  TallyUtil::guarded([&] {
    if (isLandscape(orientation())) layOut(true);
  });
}

// Without a theme nothing moves. The banner keeps its origin and takes the theme's size for the
// orientation, and the sell message and app name fonts switch with it. The advertiser label shows
// only in landscape, and of the two backgrounds only the one for the current orientation is
// visible.
void TallyAdView::layOut(bool landscape) {
  if (!theme_) return;
  const TallyAdTheme& theme = *theme_;
  setFrame(landscape ? landscapeFrame() : portraitFrame());
  const TallyAdTextStyle& sellStyle =
      landscape ? theme.landscapeSellMessageTextStyle : theme.portraitSellMessageTextStyle;
  const TallyAdTextStyle& appNameStyle =
      landscape ? theme.landscapeAppNameTextStyle : theme.portraitAppNameTextStyle;
  if (sellMessageLabel_) {
    sellMessageLabel_->setFrame(landscape ? landscapeSellMessageFrame()
                                          : portraitSellMessageFrame());
    sellMessageLabel_->setFont(fontOf(sellStyle));
  }
  if (icon_) icon_->setFrame(landscape ? landscapeIconFrame() : portraitIconFrame());
  if (appNameLabel_) {
    appNameLabel_->setFrame(landscape ? landscapeAppNameFrame() : portraitAppNameFrame());
    appNameLabel_->setFont(fontOf(appNameStyle));
  }
  if (advertiserLabel_) {
    advertiserLabel_->setFrame(landscape ? landscapeAdvertiserFrame() : portraitAdvertiserFrame());
    advertiserLabel_->setHidden(!landscape);
  }
  if (portraitBackground_) portraitBackground_->setHidden(landscape);
  if (landscapeBackground_) landscapeBackground_->setHidden(!landscape);
}

// ---- frames ----

Rect TallyAdView::portraitFrame() const {
  const TallyAdDimension d = theme_ ? theme_->portraitAdDimension : TallyAdDimension{};
  return Rect(frame().origin, {float(d.width), float(d.height)});
}
Rect TallyAdView::landscapeFrame() const {
  const TallyAdDimension d = theme_ ? theme_->landscapeAdDimension : TallyAdDimension{};
  return Rect(frame().origin, {float(d.width), float(d.height)});
}
// Element frames are in the banner's own coordinates, taken straight from the theme; without a
// theme they are empty rects.
Rect TallyAdView::portraitIconFrame() const {
  return theme_ ? rectOf(theme_->portraitAppImageLocation, theme_->portraitAppImageDimension)
                : Rect();
}
Rect TallyAdView::landscapeIconFrame() const {
  return theme_ ? rectOf(theme_->landscapeAppImageLocation, theme_->landscapeAppImageDimension)
                : Rect();
}
Rect TallyAdView::portraitAppNameFrame() const {
  return theme_ ? rectOf(theme_->portraitAppNameTextStyle) : Rect();
}
Rect TallyAdView::landscapeAppNameFrame() const {
  return theme_ ? rectOf(theme_->landscapeAppNameTextStyle) : Rect();
}
Rect TallyAdView::portraitSellMessageFrame() const {
  return theme_ ? rectOf(theme_->portraitSellMessageTextStyle) : Rect();
}
Rect TallyAdView::landscapeSellMessageFrame() const {
  return theme_ ? rectOf(theme_->landscapeSellMessageTextStyle) : Rect();
}
Rect TallyAdView::portraitAdvertiserFrame() const {
  return theme_ ? rectOf(theme_->portraitAdvertiserTextStyle) : Rect();
}
Rect TallyAdView::landscapeAdvertiserFrame() const {
  return theme_ ? rectOf(theme_->landscapeAdvertiserTextStyle) : Rect();
}

// ---- taps ----

void TallyAdView::touchesEnded(int tapCount) {
  // A tap is ignored when there is no ad. A click action of 0 counts as 1, and only action 1 on an
  // ad with a canvas id above 0 opens the canvas. So with canvas id 7, action 0 or 1 opens the
  // canvas, while action 2 goes to the store alert even though a canvas exists.
  TallyUtil::guarded([&] {
    if (tapCount < 1 || !ad_) return;
    adImpression_->updateWithResult(TallyAdImpression::kTapped);
    std::int64_t clickAction = adHook_ ? adHook_->clickAction : 0;
    if (clickAction == 0) clickAction = 1;
    const bool canvas = ad_->canvasId > 0 && clickAction == 1;
    // Built at tap time and kept in webUrl_, so openAppStore later opens this same address.
    webUrl_ = webUrlForCanvas(canvas, hook_, *ad_, *adImpression_, canvasOrientation_);
    if (canvas) {
      auto controller = std::make_shared<TallyAdCanvasViewController>(
          webUrl_, adImpression_, *ad_, adDelegate(), canvasOrientation_);
      // parentViewController_ is weak; if the controller is gone or is not a navigation
      // controller, the canvas gets a window of its own.
      auto parent = parentViewController_.lock();
      if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(parent)) {
        controller->setCanvasNavigationController(nav);
        nav->pushViewController(std::move(controller), true);
      } else
        controller->createCanvasWindow();
      return;
    }
    // An earlier alert is detached first, so its buttons cannot reach this banner once it is
    // replaced.
    if (appStoreAlert_) appStoreAlert_->setDelegate(nullptr);
    appStoreAlert_ = platform::AlertView::create("", std::string(kTallyAppStoreAlertMessage), this,
                                                 "Don't Allow", {"OK"});
    appStoreAlert_->show();
  });
}

void TallyAdView::touchesEnded(const std::vector<platform::Touch>& touches,
                               const platform::TouchEvent&) {
  int tapCount = 0;
  // The highest tap count among the touches is passed on; with no touches it stays 0 and the tap
  // is ignored.
  for (const platform::Touch& touch : touches) tapCount = std::max(tapCount, touch.tapCount);
  touchesEnded(tapCount);
}

void TallyAdView::clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) {
  TallyUtil::guarded([&] {
    // Detached first, so the alert cannot call back again; any button other than index 0 opens the
    // store.
    alertView.setDelegate(nullptr);
    if (buttonIndex != 0) openAppStore();
  });
}

void TallyAdView::openAppStore() {
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(true);
  // The impression is marked before the address is opened; the result of opening is not used.
  adImpression_->updateWithResult(TallyAdImpression::kSentToAppStore);
  (void)TallyAdAppStoreConnectionDelegate::openReferralURL(webUrl_);
}

// ---- the web address ----

std::string TallyAdView::webUrlForCanvas(bool canvas, std::string_view hook, const TallyAd& ad,
                                         const TallyAdImpression& adImpression,
                                         std::string_view canvasOrientation) {
  // The base is the store page unless a canvas is shown. A canvas uses the portrait page only for
  // the text portrait, in any case, and the landscape page for anything else, empty included.
  // Numbers go in as decimal text, and the session start is 0 when there is no session. For a
  // canvas ad with canvas id 7 and ad id 1, the query begins ?apik=KEY123&cid=7&adid=1.
  std::string url = !canvas ? TallyAPI::appStoreURL()
                    : platform::caseInsensitiveEquals(canvasOrientation, "portrait")
                        ? TallyAPI::canvasURL()
                        : TallyAPI::landscapeCanvasURL();
  std::int64_t sessionStart = 0;
  if (auto session = TallySession::currentSession())
    sessionStart = TallyProtocolData::millisecondsSince1970(session->startTime());
  // Every reserved character of the hook is escaped, so a hook name cannot add to or
  // change the query.
  url += "?apik=" + platform::addingPercentEscapes(TallyAPI::sessionApplicationKey(),
                                                   platform::kOAuthUnreservedCharacters);
  url += "&cid=" + std::to_string(ad.canvasId);
  url += "&adid=" + std::to_string(ad.adId);
  url += "&pid=" + platform::addingPercentEscapes(TallySession::phoneId(),
                                                  platform::kOAuthUnreservedCharacters);
  url += "&sid=" + std::to_string(sessionStart);
  url += "&its=" + std::to_string(adImpression.timeIntervalSinceSessionStart());
  url += "&hid=" + platform::addingPercentEscapes(hook, platform::kOAuthUnreservedCharacters);
  url += "&ac=" + ad.adCookieString();
  url += "&ats=" + std::to_string(TallyProtocolData::millisecondsSince1970(TallyUtil::now()));
  return url;
}

}  // namespace ads::tally
