// MedioraAdView: interstitials, pages in host views, close buttons, slots of host web
// views and their launch links.
#include <algorithm>
#include <numbers>
#include <span>
#include <utility>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_bridge_url.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_js_bridge.h"
#include "ads/mediora/mm_resource_expander.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/net/url_request.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Rect;
using platform::Size;

// The orientation numbers below are compared with statusBarOrientation; 1 and kUpsideDown get the
// tall size in contentViewSizeForCurrentOrientation.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kLandscapeRight = 3;
constexpr int kLandscapeLeft = 4;
constexpr int kUpsideDown = 2;
// Both sliding in and sliding out last this long.
constexpr double kPageAnimationSeconds = 0.3;

// The interstitial shown in the process, and the status bar from before it.
struct Interstitial {
  // Set by showInterstitialPage and cleared only by removeInterstitialPage when it matches, so it
  // names at most one view at a time.
  MedioraAdView* owner = nullptr;
  // Written by hideStatusBarForInterstitial and read on dismissal, so the status bar is shown
  // again only if it was shown before.
  bool statusBarWasHidden = false;
};
Interstitial& interstitial() {
  // A function-local static, built on first use and shared by every MedioraAdView in the process.
  static Interstitial state;
  return state;
}

// Ad views that their superview owned until they moved into a page: their former owner
// may still point at them, so they stay.
std::vector<std::unique_ptr<platform::View>>& keptAdViews() {
  // Nothing in this file erases from this vector, so a view put here stays alive to the end of the
  // process.
  static std::vector<std::unique_ptr<platform::View>> views;
  return views;
}

platform::Application& application() { return platform::Application::sharedApplication(); }

// Either way round: 1024x768 and 768x1024 both count.
bool isTabletSize(const MMCachedAd& ad) {
  return (ad.width == 1024 && ad.height == 768) || (ad.width == 768 && ad.height == 1024);
}

// A turn, then a shift in the turned plane.
platform::AffineTransform turned(float radians, float tx, float ty) {
  return platform::AffineTransform::translation(tx, ty).concat(
      platform::AffineTransform::rotation(radians));
}

// Where a page starts (and leaves) for the status bar's orientation.
platform::Point offScreenOrigin(Size page, int orientation) {
  // Example: a 1024x768 page in landscape left starts at (0, -768), in landscape right at (0,
  // 768); any other orientation starts at (1024, 0).
  if (orientation == kLandscapeLeft) return {0, -page.height};
  if (orientation == kLandscapeRight) return {0, page.height};
  return {page.width, 0};
}

std::shared_ptr<const platform::Image> closeButtonImage() {
  MMResourceExpander expander;
  // With no bytes the image is null, and placeCloseButtonInView then gives the button a zero size.
  const platform::Data* bytes = expander.dataForKey("closebtn.png");
  return bytes ? platform::Image::imageWithData(std::span(*bytes), "closebtn.png") : nullptr;
}

// A picture of a close-button skin; nothing for a name that would leave its folder.
std::shared_ptr<const platform::Image> skinImage(const std::filesystem::path& folder,
                                                 const std::optional<std::string>& name) {
  // A missing or empty name gives no picture, which sends the caller to the built-in button.
  if (!name || name->empty()) return nullptr;
  const auto path = platform::childPath(folder, *name);
  if (!path) {
    Manager::logInternal("refused the close-button picture " + *name);
    return nullptr;
  }
  // This can still be null when the file is missing or unreadable; callers treat that like a
  // missing name.
  return platform::Image::imageWithContentsOfFile(*path);
}

// The corner tables read the button's numbers against the main screen.
struct CornerNumbers {
  // The screen size is read once, at construction; the corner tables unpack all six numbers by
  // position.
  float W, H, w, h, ox, oy;
  explicit CornerNumbers(const MMCloseButtonCorner& c)
      : W(application().mainScreenBounds().width()),
        H(application().mainScreenBounds().height()),
        w(float(c.width)),
        h(float(c.height)),
        ox(float(c.offsetX)),
        oy(float(c.offsetY)) {}
};

}  // namespace

// ---- full screen ----

Size MedioraAdView::contentViewSizeForCurrentOrientation() const {
  // Example: a 320x480 screen with orientation kLandscapeRight gives {480, 320}; orientation 1 or
  // kUpsideDown gives {320, 480}.
  const Rect screen = application().mainScreenBounds();
  const float shorter = std::min(screen.width(), screen.height());
  const float longer = std::max(screen.width(), screen.height());
  const int orientation = application().statusBarOrientation();
  if (orientation == 1 || orientation == kUpsideDown) return {shorter, longer};
  return {longer, shorter};
}

platform::View* MedioraAdView::interstitialPageView() {
  // Static: returns the page of whichever view currently owns the interstitial, not necessarily
  // this one.
  MedioraAdView* owner = interstitial().owner;
  return owner ? owner->interstitialPage_.get() : nullptr;
}

Size MedioraAdView::displaySize() const {
  // A slot type with a fixed frame wins; a zero size means it has none, then the ad's own width
  // and height are used, else zero.
  const Size slot = MedioraAdServer::frameSizeForSlotType(adSlotType_);
  if (slot != Size{}) return slot;
  if (adVC_ && adVC_->ad())
    return {static_cast<float>(adVC_->ad()->width), static_cast<float>(adVC_->ad()->height)};
  return {};
}

void MedioraAdView::moveInto(platform::View& container) {
  // removeFromSuperview hands back ownership only when the superview owned this view; that owner
  // is parked in keptAdViews before the non-owning add below.
  if (auto owned = removeFromSuperview()) {
    keptAdViews().push_back(std::move(owned));
  }
  container.addSubview(*this);
}

void MedioraAdView::takeOutOfSuperview() {
  if (auto owned = removeFromSuperview()) keptAdViews().push_back(std::move(owned));
}

// Builds a screen-sized page holding one clear container, moves this view into the container, and
// returns the page; the container pointer goes out through the reference and is owned by the page.
std::unique_ptr<platform::View> MedioraAdView::makePage(Rect pageFrame, Size containerSize,
                                                       float blackAlpha,
                                                       platform::View*& container) {
  const bool transparent = adVC_ && adVC_->ad() && adVC_->ad()->transparentBackground;
  auto page = std::make_unique<platform::View>(pageFrame);
  page->setBackgroundColor(transparent ? platform::Color::clearColor()
                                       : platform::Color::fromWhite(0, blackAlpha));
  page->setOpaque(false);
  // addSubview takes ownership and returns the raw pointer that the caller turns.
  container = page->addSubview(std::make_unique<platform::View>(Rect({0, 0}, containerSize)));
  container->setBackgroundColor(platform::Color::clearColor());
  container->setOpaque(false);
  moveInto(*container);
  return page;
}

void MedioraAdView::showInterstitialPage(std::unique_ptr<platform::View> page) {
  // Drops this view's own previous page first; a page of another view is left to
  // endOtherInterstitial.
  removeInterstitialPage();
  // Another view's interstitial went before this one was built (endOtherInterstitial).
  interstitialPage_ = std::move(page);
  interstitial().owner = this;
}

void MedioraAdView::endOtherInterstitial() {
  // One interstitial in the process: another view's goes first, or its page would stay up
  // with nothing to take it down. Its delegate hears it go, and the status bar it hid is
  // shown again before this one decides whether to hide it.
  if (MedioraAdView* shown = interstitial().owner; shown && shown != this)
    shown->dismissInterstitialAnimated(false);
}

void MedioraAdView::hideStatusBarForInterstitial() {
  auto& app = application();
  // Recorded before hiding, so a status bar that was already hidden stays hidden on dismissal.
  interstitial().statusBarWasHidden = app.statusBarHidden();
  if (!app.statusBarHidden()) app.setStatusBarHidden(true, true);
}

void MedioraAdView::presentInterstitialPage(platform::Point from) {
  // showInterstitialPage must have run first; this dereferences the page unchecked.
  platform::View& page = *interstitialPage_;
  page.setAlpha(0);
  page.setFrame(Rect(from, page.frame().size));
  auto& app = application();
  // The page goes on the first window's content view; with no window it is never added, but the
  // animation and both delegate calls still run.
  if (!app.windows().empty()) app.windows().front()->contentView().addSubview(page);
  willDisplayInterstitialAd();
  // The will-display call comes before the slide and the did-display call in the completion, once
  // the page is at (0,0) and opaque.
  platform::View::animate(
      "displayInterstitial", kPageAnimationSeconds,
      [&page] {
        page.setFrame(Rect({0, 0}, page.frame().size));
        page.setAlpha(1);
      },
      [this] { didDisplayInterstitialAd(); }, weakHandle());
}

void MedioraAdView::displayInterstitial() {
  // Returns before loading anything when the analytics manager reports it is unavailable.
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("cannot display the ad")) return;
  loadAdIfNeeded();
  const MMCachedAd ad = adVC_ && adVC_->ad() ? *adVC_->ad() : MMCachedAd();
  // Slot type 7 is a movie: the controller plays it with no page and no close button.
  if (ad.adSlotType == 7) {
    willDisplayInterstitialAd();
    if (adVC_) adVC_->playMovie();
    didDisplayInterstitialAd();
    return;
  }
  const bool tablet = isTabletSize(ad);
  // Only slot types 5 and 6 and tablet-size ads get a page; anything else is logged and left.
  if (ad.adSlotType != 5 && ad.adSlotType != 6 && !tablet) {
    Manager::log("error: -displayInterstitial called on a non-interstitial ad");
    return;
  }
  setFrame(Rect({0, 0}, displaySize()));
  loadAdIfNeeded();
  auto& app = application();
  endOtherInterstitial();
  hideStatusBarForInterstitial();

  const Size content = contentViewSizeForCurrentOrientation();
  platform::View* containerView = nullptr;
  showInterstitialPage(
      makePage(app.mainScreenBounds(), tablet ? bounds().size : content, 0.35f, containerView));
  platform::View& container = *containerView;
  platform::View& page = *interstitialPage_;
  const int orientation = app.statusBarOrientation();
  // Example: a 480-wide ad with a 320-wide portrait content size is not sameWidth, so slot type 6
  // takes the quarter turn with shift (-80, 80).
  const bool sameWidth = frame().width() == content.width;
  if (ad.adSlotType == 6) {
    if (!sameWidth) container.setTransform(turned(kPi / 2, -80, 80));
    else if (orientation == kLandscapeLeft) container.setTransform(turned(3 * kPi / 2, -80, -80));
    else container.setTransform(turned(kPi / 2, 80, 80));
  } else if (tablet && ad.width == 1024) {
    // A 1024-wide tablet ad turns three quarters in landscape left only when its width already
    // matches the content; otherwise it takes the quarter turn.
    if (sameWidth && orientation == kLandscapeLeft)
      container.setTransform(turned(3 * kPi / 2, -128, -128));
    else container.setTransform(turned(kPi / 2, 128, 128));
  } else if (tablet) {
    // A 768-wide tablet ad turns only when upside down, by half a turn with no shift.
    if (orientation == kUpsideDown) container.setTransform(turned(kPi, 0, 0));
  }
  // Interstitials fade in from the origin; only the non-interstitial page slides in from off
  // screen.
  presentInterstitialPage({0, 0});
  if (ad.displaysCloseButton) {
    // A skin named by the ad is used only for non-tablet ads; tablets always get the built-in
    // button.
    if (ad.closeButtonLibID && !tablet)
      placeCustomCloseButtonInView(page, *ad.closeButtonLibID, orientation == kLandscapeLeft);
    else
      placeCloseButtonInView(page);
  }
}

// Shows the ad on a fully black page with the built-in close button, whatever the ad's slot type.
void MedioraAdView::displayNonInterstitial() {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("cannot display the ad")) return;
  loadAdIfNeeded();
  setFrame(Rect({0, 0}, displaySize()));
  loadAdIfNeeded();
  auto& app = application();
  endOtherInterstitial();
  hideStatusBarForInterstitial();

  const Size content = contentViewSizeForCurrentOrientation();
  // Example: a 480-wide ad with a 320-wide content size gets a 480x320 container; an ad no wider
  // than the content gets 320x480.
  const Size containerSize = frame().width() > content.width ? Size{480, 320} : Size{320, 480};
  platform::View* containerView = nullptr;
  showInterstitialPage(makePage(app.mainScreenBounds(), containerSize, 1.0f, containerView));
  platform::View& container = *containerView;
  platform::View& page = *interstitialPage_;
  const int orientation = app.statusBarOrientation();
  // Only the two landscape orientations turn the container; the others leave it upright.
  if (orientation == kLandscapeLeft) container.setTransform(turned(3 * kPi / 2, -160, -80));
  else if (orientation == kLandscapeRight) container.setTransform(turned(kPi / 2, 160, 80));
  presentInterstitialPage(offScreenOrigin(page.frame().size, orientation));
  placeCloseButtonInView(page);
}

void MedioraAdView::dismissInterstitial() {
  // Made once and kept, sized to the bounds at first use, with this view as its delegate so
  // promoDidDisplay follows.
  if (!promoSlider_) {
    promoSlider_ = std::make_unique<MMAdNetworkPromoSlider>(bounds());
    promoSlider_->setDelegate(this);
  }
  const int clipType = adVC_ && adVC_->ad() ? adVC_->ad()->clipType : 0;
  // The promo goes onto whichever view's interstitial page is up; with none shown it is not added
  // to any view.
  if (platform::View* page = interstitialPageView()) promoSlider_->addToView(*page, clipType);
  // No user info, so promoDidDisplay opens no click-through after this promo.
  promoSlider_->setUserInfo(std::nullopt);
  promoSlider_->displayPromoAnimated(true);
  auto& bridge = MMJSBridge::sharedInstance();
  bridge.adDismissed();
  // The bridge's delegate is cleared once the dismissal has been reported.
  bridge.setDelegate(nullptr, {});
}

void MedioraAdView::promoDidDisplay(MMAdNetworkPromoSlider& slider) {
  std::optional<std::string> url;
  // The URL is present only when adVCclickedThroughTo started this promo.
  if (slider.userInfo())
    if (const auto text = slider.userInfo()->valueForKey("clickThroughURLString").asString())
      url = std::string(*text);
  // The page slides away before any click-through opens.
  dismissInterstitialAnimated(true);
  if (url && adVC_) adVC_->showClickThroughInMiniBrowser(*url);
}

void MedioraAdView::removeInterstitialPage() {
  // Safe to call repeatedly: with no page it does nothing.
  if (!interstitialPage_) return;
  // Another view's ownership is left untouched.
  if (interstitial().owner == this) interstitial().owner = nullptr;
  // If this view still sits in the page's container, it is parked in keptAdViews rather than freed
  // with the page.
  if (superview() && superview()->superview() == interstitialPage_.get()) takeOutOfSuperview();
  (void)interstitialPage_->removeFromSuperview();
  // The page may hold the close button whose action is running: it goes on the next turn.
  platform::RunLoop::current().releaseLater(std::shared_ptr<platform::View>(std::move(interstitialPage_)));
}

void MedioraAdView::dismissInterstitialAnimated(bool animated) {
  // With no page up, no delegate hears anything.
  if (!interstitialPage_) return;
  willDismissInterstitialAd();
  auto& app = application();
  // The status bar returns before the page goes, animated only when the page is.
  if (!interstitial().statusBarWasHidden) app.setStatusBarHidden(false, animated);
  // The instant path keeps adVC_; only the animated path clears it in its completion.
  if (!animated) {
    removeInterstitialPage();
    didDismissInterstitialAd();
    return;
  }
  platform::View& page = *interstitialPage_;
  const int orientation = app.statusBarOrientation();
  platform::View::animate(
      "dismissInterstitial", kPageAnimationSeconds,
      [&page, orientation] {
        // The page slides to the same off-screen point it would start from and fades out.
        page.setFrame(Rect(offScreenOrigin(page.frame().size, orientation), page.frame().size));
        page.setAlpha(0);
      },
      [this] {
        // The page is removed first, then the controller, and the delegate hears last.
        removeInterstitialPage();
        setAdVC(nullptr);
        didDismissInterstitialAd();
      },
      weakHandle());
}

// ---- pages in host views ----

void MedioraAdView::displayWebViewAd(platform::View& hostView) {
  // The frame comes from the slot type alone, not from the ad's size.
  setFrame(Rect({0, 0}, MedioraAdServer::frameSizeForSlotType(adSlotType_)));
  loadAdIfNeeded();
  platform::View* containerView = nullptr;
  // makePage has already moved this view into the new container, so removeWebPage no longer finds
  // it under the old page and leaves it in place.
  auto built = makePage(Rect({0, 0}, hostView.frame().size),
                        MedioraAdServer::frameSizeForSlotType(adSlotType_), 1.0f, containerView);
  removeWebPage();
  webPageView_ = std::move(built);
  platform::View& container = *containerView;
  platform::View& page = *webPageView_;
  const MMCachedAd ad = adVC_ && adVC_->ad() ? *adVC_->ad() : MMCachedAd();
  // Slot type 6 is turned exactly as in displayInterstitial.
  if (adSlotType_ == 6) {
    const Size content = contentViewSizeForCurrentOrientation();
    const int orientation = application().statusBarOrientation();
    if (frame().width() != content.width) container.setTransform(turned(kPi / 2, -80, 80));
    else if (orientation == kLandscapeLeft) container.setTransform(turned(3 * kPi / 2, -80, -80));
    else container.setTransform(turned(kPi / 2, 80, 80));
  }
  // The page is added straight to the host view, fully opaque, with no animation.
  page.setAlpha(1);
  hostView.addSubview(page);
  // The built-in button is placed whenever no skin applies, even when the ad asks for no close
  // button.
  if (ad.displaysCloseButton && ad.closeButtonLibID)
    placeCustomCloseButtonInView(page, *ad.closeButtonLibID,
                                 application().statusBarOrientation() == kLandscapeLeft);
  else
    placeCloseButtonInView(page);
}

void MedioraAdView::removeWebPage() {
  if (!webPageView_) return;
  // The same parking as in removeInterstitialPage, for this view sitting in the web page's
  // container.
  if (superview() && superview()->superview() == webPageView_.get()) takeOutOfSuperview();
  (void)webPageView_->removeFromSuperview();
  // Dropped on the next run-loop turn, after the current event has finished.
  platform::RunLoop::current().releaseLater(std::shared_ptr<platform::View>(std::move(webPageView_)));
}

// Drops the web page, parks this view and releases the controller, in that order.
void MedioraAdView::dismissWebViewAd() {
  removeWebPage();
  takeOutOfSuperview();
  setAdVC(nullptr);
}

// Does exactly what dismissWebViewAd does.
void MedioraAdView::dismissAd() {
  removeWebPage();
  takeOutOfSuperview();
  setAdVC(nullptr);
}

bool MedioraAdView::adVCclickedThroughTo(MedioraAdViewController& controller,
                                         const std::string& url, int) {
  // Sized to the frame at first use; an existing slider keeps its size.
  if (!promoSlider_) {
    promoSlider_ = std::make_unique<MMAdNetworkPromoSlider>(Rect({0, 0}, frame().size));
    promoSlider_->setDelegate(this);
  }
  const int clipType = controller.ad() ? controller.ad()->clipType : 0;
  // The promo goes over the controller's view only once that view has loaded.
  if (controller.isViewLoaded()) promoSlider_->addToView(*controller.view(), clipType);
  // The URL rides in the user info; promoDidDisplay dismisses the page and then opens it.
  promoSlider_->setUserInfo(platform::Dictionary{{"clickThroughURLString", platform::Value(url)}});
  promoSlider_->displayPromoAnimated(true);
  // Always false, even when the promo is shown.
  return false;
}

// ---- close buttons ----

void MedioraAdView::placeCloseButtonInView(platform::View& pageView) {
  auto button = std::make_unique<platform::Button>(Rect{}, platform::Button::Type::Custom);
  const auto image = closeButtonImage();
  // With no picture the button has a zero size and cannot be hit.
  const Size size = image ? image->size() : Size{};
  button->setImage(image);
  button->setAdjustsImageWhenHighlighted(true);
  const Size page = pageView.frame().size;
  if (adSlotType_ == 6) {
    // Slot type 6 puts the button at the bottom-left corner, turned a quarter.
    button->setFrame(Rect({0, page.height - size.height}, size));
    button->setTransform(platform::AffineTransform::rotation(kPi / 2));
  } else {
    // Example: a 320x480 page with a 30x30 picture puts the button at (290, 450), the bottom-right
    // corner.
    button->setFrame(Rect({page.width - size.width, page.height - size.height}, size));
  }
  // The page (and with it the button) goes before this view.
  button->addTarget([this](platform::Control&) { dismissInterstitial(); },
                    platform::kControlEventTouchUpInside);
  platform::Button* placed = pageView.addSubview(std::move(button));
  // Brought to the front so the ad view in the container cannot cover it.
  pageView.bringSubviewToFront(*placed);
}

std::optional<int> MedioraAdView::horizonalCloseButtonAngle(std::int32_t placement,
                                                           bool landscapeLeft) {
  // Angles in degrees, indexed by placement; example: placement 1 gives 270 in landscape left and
  // 90 in landscape right.
  static constexpr int kLeft[] = {180, 270, 270, 0};
  static constexpr int kRight[] = {0, 90, 90, 180};
  // A placement outside 0..3 has no angle.
  if (placement < 0 || placement > 3) return std::nullopt;
  return landscapeLeft ? kLeft[placement] : kRight[placement];
}

std::optional<Rect> MedioraAdView::verticalPlaceCustomCloseButtonInCorner(
    const MMCloseButtonCorner& c) {
  // Each case returns (x, y, width, height) with the offsets added to the size as well; example
  // for placement 1: W 320, H 480, w 40, h 40, ox -5, oy 5 gives (275, 445, 35, 45).
  const auto [W, H, w, h, ox, oy] = CornerNumbers(c);
  switch (c.placement) {
    // Any placement outside 0..3 gives no rect, which sends the caller to the built-in button.
    case 0: return Rect(W + ox, oy, w + ox, h + oy);
    case 1: return Rect(W - w + ox, H - h + oy, w + ox, h + oy);
    case 2: return Rect(ox, oy, w + ox, h + oy);
    case 3: return Rect(ox, H + oy, w + ox, h + oy);
    default: return std::nullopt;
  }
}

std::optional<Rect> MedioraAdView::horizonalLeftPlaceCustomCloseButtonInCorner(
    const MMCloseButtonCorner& c) {
  const auto [W, H, w, h, ox, oy] = CornerNumbers(c);
  switch (c.placement) {
    // Landscape left swaps width with height and offsetX with offsetY.
    case 0: return Rect(oy, ox, h + oy, w + ox);
    case 1: return Rect(W - h + oy, ox, h + oy, w + ox);
    case 2: return Rect(oy, H - w + ox, h + oy, w + ox);
    case 3: return Rect(W - h + oy, H - w + ox, h + oy, w + ox);
    default: return std::nullopt;
  }
}

std::optional<Rect> MedioraAdView::horizonalRightPlaceCustomCloseButtonInCorner(
    const MMCloseButtonCorner& c) {
  const auto [W, H, w, h, ox, oy] = CornerNumbers(c);
  switch (c.placement) {
    case 0: return Rect(W - w + ox, H - h + oy, w + ox, h + oy);
    case 1: return Rect(ox, H - h + oy, w + ox, h + oy);
    case 2: return Rect(W - h + oy, ox, h + oy, w + ox);
    case 3: return Rect(ox, oy, w + ox, h + oy);
    default: return std::nullopt;
  }
}

void MedioraAdView::placeCustomCloseButtonInView(platform::View& pageView,
                                                 const std::string& closeButtonName,
                                                 bool landscapeLeft) {
  // A name with no stored skin, or a skin with no folder, gets the built-in button.
  const auto skin = MMCachedCloseButtonDatabase::init()->closebuttonWithName(closeButtonName);
  const auto folder = skin ? skin->path() : std::nullopt;
  if (!skin || !folder) {
    Manager::logInternal("no close button named " + closeButtonName + "; the built-in one shows");
    return placeCloseButtonInView(pageView);
  }
  // Slot type 6 takes the skin's horizontal numbers and pictures; every other slot takes the
  // vertical ones.
  const bool horizontal = adSlotType_ == 6;
  const MMCloseButtonCorner corner =
      horizontal ? MMCloseButtonCorner{skin->horizonalCornerPlacement, skin->horizonalWidth,
                                       skin->horizonalHeight, skin->horizonalCornerOffsetX,
                                       skin->horizonalCornerOffsetY}
                 : MMCloseButtonCorner{skin->verticalCornerPlacement, skin->verticalWidth,
                                       skin->verticalHeight, skin->verticalCornerOffsetX,
                                       skin->verticalCornerOffsetY};
  // The vertical table serves every non-horizontal slot; the horizontal tables split on landscape
  // left.
  const std::optional<Rect> rect =
      !horizontal      ? verticalPlaceCustomCloseButtonInCorner(corner)
      : landscapeLeft ? horizonalLeftPlaceCustomCloseButtonInCorner(corner)
                      : horizonalRightPlaceCustomCloseButtonInCorner(corner);
  const auto& imageName = horizontal ? skin->horizonalImageName : skin->verticalImageName;
  const auto& hitName = horizontal ? skin->horizonalHitImageName : skin->verticalHitImageName;
  const auto image = skinImage(*folder, imageName);
  // The rect is null only for a placement outside 0..3; either failure falls back to the built-in
  // button.
  if (!rect || !image) {
    Manager::logInternal("close button " + closeButtonName +
                         " has no picture or corner to show; the built-in one shows");
    return placeCloseButtonInView(pageView);
  }

  auto visible = std::make_unique<platform::Button>(Rect{}, platform::Button::Type::Custom);
  visible->setImage(image);
  // The hit picture shows in the selected state only when it names a different file and loads.
  if (hitName && hitName != imageName)
    if (auto selected = skinImage(*folder, hitName))
      visible->setImage(std::move(selected), platform::kControlStateSelected);
  // Highlighting is off, so a tap shows only the selected picture, if one was set.
  visible->setAdjustsImageWhenHighlighted(false);
  // An invisible second button carries the hit box and the action; the visible one only shows the
  // picture.
  auto hit = std::make_unique<platform::Button>(Rect{}, platform::Button::Type::Custom);
  if (horizontal) {
    // A rect exists, so the placement is in 0..3 and the angle lookup has a value.
    const float angle = float(*horizonalCloseButtonAngle(corner.placement, landscapeLeft)) * kPi / 180;
    visible->setTransform(platform::AffineTransform::rotation(angle));
    hit->setTransform(platform::AffineTransform::rotation(angle));
  }
  visible->setFrame(*rect);
  // The hit box is given across the vertical picture; the horizontal set turns it.
  const float x1 = horizontal ? skin->horizonalHitX1 : skin->verticalHitX1;
  const float y1 = horizontal ? skin->horizonalHitY1 : skin->verticalHitY1;
  const float x2 = horizontal ? skin->horizonalHitX2 : skin->verticalHitX2;
  const float y2 = horizontal ? skin->horizonalHitY2 : skin->verticalHitY2;
  // Example vertical: a rect at (275, 445) with hit box x1 5, y1 5, x2 30, y2 35 gives a hit frame
  // at (280, 450), 25 by 30; the horizontal case swaps x and y.
  if (horizontal)
    hit->setFrame(Rect(rect->minX() + y1, rect->minY() + x1, y2 - y1, x2 - x1));
  else
    hit->setFrame(Rect(rect->minX() + x1, rect->minY() + y1, x2 - x1, y2 - y1));
  // The page (and with it the buttons) goes before this view.
  hit->addTarget([this](platform::Control&) { dismissInterstitial(); },
                 platform::kControlEventTouchDown);
  // The hit button ends up in front of the visible one, so it receives the touches.
  platform::Button* shown = pageView.addSubview(std::move(visible));
  platform::Button* hitButton = pageView.addSubview(std::move(hit));
  pageView.bringSubviewToFront(*shown);
  pageView.bringSubviewToFront(*hitButton);
}

// ---- slots of host web views ----

bool MedioraAdView::prepareWithadIDInternal(std::string slotName, const std::string& adID) {
  // Taken before the server lookup, so installAd sees the whole preparation time.
  const auto start = std::chrono::steady_clock::now();
  const auto server = MedioraAdServer::init();
  std::optional<MMCachedAd> ad;
  // The ad comes from the server by ID without regard to slot; with no server there is no ad.
  if (server) ad = server->nextAdForAdViewWithIDWithoutSlot(adID);
  bool result = false;
  if (ad) {
    // The slot key and type change only when an ad was found.
    adSlotKey_ = std::move(slotName);
    setAdSlotType(ad->adSlotType);
    result = installAd(std::move(*ad), start);
  }
  // On any failure the view goes on watching for an ad.
  if (!result) watchForAd();
  return result;
}

bool MedioraAdView::prepareWithadID(std::string slotName, const std::string& adID,
                                    const std::optional<platform::Dictionary>& keyValuePairs) {
  // Returns false before anything is counted when the analytics manager is unavailable.
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
  const auto server = MedioraAdServer::init();
  if (!server) return false;
  const auto ad = server->adDB()->adWithID(adID);
  std::optional<std::string> currentAdID;
  if (adVC_ && adVC_->ad()) currentAdID = adVC_->ad()->adID;
  // The forecast run is counted before the size test, so an ad that is too big or missing still
  // counts.
  server->incrementRunForecastingForAdSlotID(slotName, currentAdID, 0, {}, std::nullopt, std::nullopt);
  // The stored ad must match this view's frame exactly, in both width and height.
  if (!ad || Size{float(ad->width), float(ad->height)} != frame().size) return false;
  setAdSlotType(ad->adSlotType);
  adSlotKey_ = slotName;
  adSlotKeywords_.reset();
  adBlockKeywords_.reset();
  adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
  // Slot, type and key-value pairs are already set even when qualification then fails.
  if (!server->qualifiedAd(*ad, std::nullopt)) return false;
  return prepareWithadIDInternal(std::move(slotName), adID);
}

bool MedioraAdView::populateWithadID(platform::WebView& webView, const std::string& adID,
                                     const std::optional<platform::Dictionary>& keyValuePairs) {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad")) return false;
  const auto server = MedioraAdServer::init();
  if (!server) return false;
  // The slot is found through the key of the web view's current page.
  const auto slot = server->adDB()->slotWithWebView(MMCachedAdDatabase::currentWebViewKey(webView));
  const auto ad = server->adDB()->adWithID(adID);
  // Without a slot ID nothing is counted and nothing changes.
  if (!slot || !slot->adSlotID) return false;
  server->incrementRunForecastingForAdSlotID(
      *slot->adSlotID, adID, slot->adSlotType,
      Size{float(slot->adSlotWidth), float(slot->adSlotHeight)}, slot->blockList,
      slot->slotTargetKeywords);
  // The ad must match the web view's size, not this view's.
  if (!ad || Size{float(ad->width), float(ad->height)} != webView.frame().size) return false;
  adSlotKey_ = slot->adSlotID;
  adSlotKeywords_ = slot->slotTargetKeywords;
  adBlockKeywords_ = slot->blockList;
  setAdSlotType(slot->adSlotType);
  adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
  Manager::logInternal("adSlot retrieved:" + slot->currentWebView.value_or("(null)") + " " +
                       std::to_string(slot->adSlotType) + " " + *slot->adSlotID);
  // The slot's own fitness test comes after all the state above has been set.
  if (!server->adFitsSlot(*slot, adID)) return false;
  if (!prepareWithadIDInternal(*slot->adSlotID, adID)) return false;
  setNeedsDisplay();
  // Shown straight away in the web view, over its page.
  displayWebViewAd(webView);
  return true;
}

// ---- host web pages ----

bool MedioraAdView::adInterrogator(const platform::URLRequest& request, platform::WebView& webView,
                                   platform::WebViewNavigationType) {
  // Returns true when the link was handled here and false to let the web view load it.
  const std::string& url = request.url();
  const auto colon = url.find(':');
  Manager::logInternal("component 0: " + url.substr(0, colon));
  // Only URLs with the "mediora" scheme are read; the scheme test is case-sensitive.
  if (colon == std::string::npos || url.substr(0, colon) != "mediora") return false;
  // The method name begins one character past the bridge scheme's length and runs to the first
  // '?'.
  const std::size_t from = MMJSBridge::jsBridgeURLScheme().size() + 1;
  if (url.size() < from) return false;
  const std::string rest = url.substr(from);
  const std::string method = rest.substr(0, rest.find('?'));
  Manager::logInternal("method: " + method);
  // Both "launchAd" and ":launchAd" are accepted; any other method is left to the web view.
  if (method != "launchAd" && method != ":launchAd") return false;
  const MMBridgeArguments arguments = ads::mediora::argumentsFromBridgeString(rest);
  const auto adID = arguments.find("adID");
  Manager::logInternal("adID: " + (adID == arguments.end() ? std::string("(null)") : adID->second));
  // Once launchAd matched, the result is true whatever follows, even with no adID and no
  // alternate.
  if (adID != arguments.end() && populateWithadID(webView, adID->second)) return true;
  // The alternate is shown as a page of no origin: it reaches no file and no site's data.
  const auto alternate = arguments.find("alternate");
  // Shown only when the ad could not be populated.
  if (alternate != arguments.end()) webView.loadHTMLString(alternate->second, "");
  return true;
}

std::string MedioraAdView::runJS(const std::string& script, platform::WebView& webView) {
  // The script reaches eval as an escaped JavaScript string; its result, or the thrown error,
  // comes back serialized by JSON.stringify.
  return webView.stringByEvaluatingJavaScriptFromString(
      "try { JSON.stringify(eval(" + platform::javascriptStringLiteral(script) +
      ")); } catch (e) { JSON.stringify(e); }");
}

}  // namespace ads::mediora
