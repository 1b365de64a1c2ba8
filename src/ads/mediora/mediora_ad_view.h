// MedioraAdView: the view an app places on screen for one Mediora ad slot. It asks the
// ad server client for a cached ad that qualifies for its slot (type or size, name,
// keywords, block keywords), makes the ad's controller by class name, hosts the
// controller's view and tells its delegate what happens. When no ad qualifies it waits
// for "MMNewAdDidDownloadNotification". It fills the "$$_X_$$" macros of HTML ad pages.
//
// Made with a frame (the app's road), the view keeps the platform's defaults; the
// default constructor runs the common setup (clear, not opaque, redraw).
//
// Beside the banner it shows its ad full screen (displayInterstitial and
// displayNonInterstitial: a page view over the app's first window, with a close button),
// or inside a view of the host app (displayWebViewAd, populateWithadID for a web view
// registered as a slot), and answers "mediora:" launch links of host pages. Close-button
// skins come from the close-button cache; their image names stay inside the skin's folder.
// runJS evaluates a script in a page and answers its result as JSON text; the script goes
// into the page as a string literal, never as code of its own.
//
// Ownership: the view owns its controller, its promo slider and the page view it shows
// (the process's one interstitial page view, or a page in a host view); destroying the
// view takes its page off screen. Its delegate is not owned and is cleared by its owner
// (setDelegate(nullptr)) before it goes. A view shown in a page is moved there from its
// superview; one its superview owned is kept alive from then on (its former owner may
// still point at it).
// Thread safety: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mm_ad_network_promo_slider.h"
#include "ads/mediora/mm_embedded_browser_controller.h"
#include "platform/base/notification_center.h"
#include "platform/base/value.h"
#include "platform/ui/view.h"

namespace platform {
class URLRequest;
class WebView;
}

namespace ads::mediora {

class MedioraAdView;
struct MMCachedCloseButton;

// One orientation's set of a close-button skin: its corner placement (0 upper right,
// 1 lower right, 2 upper left, 3 lower left), size and corner offsets.
struct MMCloseButtonCorner {
  std::int32_t placement = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
};

// What an ad view tells its delegate; every operation is optional (empty by default).
class MedioraAdViewDelegate {
 public:
  virtual ~MedioraAdViewDelegate() = default;
  // Whether the ad's web view may load a request that is no bridge command; empty: does
  // not answer (yes).
  virtual std::optional<bool> adViewCustomInteractionInterrogator(
      MedioraAdView& adView, const platform::URLRequest& request, const std::string& host,
      const std::string& protocol, unsigned navigationType, const std::string& basePath) {
    (void)adView, (void)request, (void)host, (void)protocol, (void)navigationType, (void)basePath;
    return std::nullopt;
  }
  // Whether the ad may hide; empty: does not answer (hide).
  virtual std::optional<bool> adViewShouldHide(MedioraAdView& adView) {
    (void)adView;
    return std::nullopt;
  }
  virtual void adViewDidFinishRendering(MedioraAdView& adView) { (void)adView; }
  // The ad's page did not load (it failed, timed out or was cut short): the ad is not
  // shown, and its page has been stopped.
  virtual void adViewDidFailRendering(MedioraAdView& adView, const platform::Error& error) {
    (void)adView, (void)error;
  }
  // True when the delegate takes the news that an ad became available (it then loads
  // it); false (not implemented): the view loads the ad itself.
  virtual bool adViewDidBecomeAvailable(MedioraAdView& adView) {
    (void)adView;
    return false;
  }
  virtual void adViewWillStartFullScreen(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidStartFullScreen(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillEndFullScreen(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidEndFullScreen(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillExpand(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidExpand(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillCollapse(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidCollapse(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillDisplayEmbeddedBrowser(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidDisplayEmbeddedBrowser(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillDismissEmbeddedBrowser(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidDismissEmbeddedBrowser(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillDisplayInterstitial(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidDisplayInterstitial(MedioraAdView& adView) { (void)adView; }
  virtual void adViewWillDismissInterstitial(MedioraAdView& adView) { (void)adView; }
  virtual void adViewDidDismissInterstitial(MedioraAdView& adView) { (void)adView; }
  // Declared for gesture sharing; nothing sends it.
  virtual std::optional<bool> adViewDetectedGestureEvent(MedioraAdView& adView, int gestureType) {
    (void)adView, (void)gestureType;
    return std::nullopt;
  }
};

class MedioraAdView : public platform::View,
                      public MedioraAdSlot,
                      public MMEmbeddedBrowserHost,
                      public MMAdNetworkPromoSliderDelegate {
 public:
  using Strings = std::optional<std::vector<std::string>>;

  // init: the common setup.
  MedioraAdView();
  // The platform's frame initializer: the view keeps the platform's defaults.
  explicit MedioraAdView(platform::Rect frame);
  ~MedioraAdView() override;
  std::string_view className() const override { return "MedioraAdView"; }

  MedioraAdViewDelegate* delegate() const { return delegate_; }
  void setDelegate(MedioraAdViewDelegate* delegate) { delegate_ = delegate; }

  // ---- the slot (what selection reads) ----
  std::int32_t adSlotType() const override { return adSlotType_; }
  platform::Size adSlotSize() const override { return adSlotSize_; }
  std::optional<std::string> adSlotKey() const override { return adSlotKey_; }
  Strings adSlotKeywords() const override { return adSlotKeywords_; }
  Strings adBlockKeywords() const override { return adBlockKeywords_; }
  // Sets the type once (a later type, or 0, changes nothing) and takes its frame size.
  void setAdSlotType(std::int32_t slotType);
  const std::optional<platform::Dictionary>& adKeyValuePairs() const { return adKeyValuePairs_; }
  bool adIsCurrentlyLoaded() const { return adIsCurrentlyLoaded_; }
  std::int32_t blockers() const { return blockers_; }

  // ---- preparing (true: an ad is ready or on its way) ----
  bool prepareWithSlotType(std::int32_t slotType, std::string slotName, Strings keywords,
                           Strings blockKeywords, bool loadNow) {
    return prepareWithSlotType(slotType, std::move(slotName), std::move(keywords),
                               std::move(blockKeywords), std::nullopt, loadNow);
  }
  bool prepareWithSlotType(std::int32_t slotType, std::string slotName, Strings keywords,
                           Strings blockKeywords,
                           const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow);
  bool prepareWithSlotSize(platform::Size slotSize, std::string slotName, Strings keywords,
                           Strings blockKeywords, bool loadNow) {
    return prepareWithSlotSize(slotSize, std::move(slotName), std::move(keywords),
                               std::move(blockKeywords), std::nullopt, loadNow);
  }
  bool prepareWithSlotSize(platform::Size slotSize, std::string slotName, Strings keywords,
                           Strings blockKeywords,
                           const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow);

  // Shows the ad `adID` in the slot `slotName` when it has the view's size and qualifies.
  bool prepareWithadID(std::string slotName, const std::string& adID,
                       const std::optional<platform::Dictionary>& keyValuePairs = std::nullopt);
  // Shows the ad `adID` in the slot of a host web view registered with the ad manager,
  // when it has the web view's size and fits the slot; the ad's page goes into the web
  // view (displayWebViewAd).
  bool populateWithadID(platform::WebView& webView, const std::string& adID,
                        const std::optional<platform::Dictionary>& keyValuePairs = std::nullopt);
  // Loads the ad `adID` for the slot `slotName`, taking the ad's slot type.
  bool prepareWithadIDInternal(std::string slotName, const std::string& adID);

  // ---- loading ----
  bool loadAd() { return loadAdWithID(std::nullopt, std::nullopt); }
  bool loadAdIfNeeded();
  bool loadAdWithID(const std::optional<std::string>& adID,
                    const std::optional<std::string>& parentID);
  // The ad selection would show, when a controller can be made for it.
  std::optional<MMCachedAd> nextQualifiedAd();
  void watchForAd();
  void newAdDidDownload();
  // Lazy loading: a placeholder controller whose first appearance loads the ad.
  void initializeAdView();
  void loadAdView();
  void unloadAdView();

  // ---- the controller ----
  MedioraAdViewController* adVC() const { return adVC_.get(); }
  // Installs `controller` (the old one is unloaded and released; nullptr installs none).
  void setAdVC(std::unique_ptr<MedioraAdViewController> controller);
  // Takes the view (and its page, if any) off screen and installs no controller.
  void dismissAd();
  // From the controller: a click-through. The promo slider shows first; the URL opens in
  // the in-ad browser when it has (promoDidDisplay). False.
  bool adVCclickedThroughTo(MedioraAdViewController& controller, const std::string& url,
                            int navigationType);
  void placeAdOnPage(int y, int adWidth);
  // The app asks the ad to expand.
  void expandAd();

  // ---- drawing and size ----
  // Sizes the ad controller's view to the new bounds and moves its touch capture along.
  void setFrame(platform::Rect frame) override;
  // Clips to the ad's shape (its clip type) while the ad's view and this view draw.
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

  // ---- full screen and pages ----
  // The main screen's size with the longer side across in landscape.
  platform::Size contentViewSizeForCurrentOrientation() const;
  // Shows an interstitial ad (slot type 5 or 6, or a tablet-size ad) over the app's
  // first window; a movie interstitial (slot type 7) plays its movie instead.
  void displayInterstitial();
  // Shows any ad full screen, sliding in from the side the status bar says.
  void displayNonInterstitial();
  // The close button's action: the promo slider, then the interstitial closes.
  void dismissInterstitial();
  void dismissInterstitialAnimated(bool animated);
  void dismissTimerCallback() { dismissInterstitialAnimated(true); }
  // The interstitial page view of the process (null when none is shown).
  static platform::View* interstitialPageView();
  // Shows the ad in a page inside `hostView` (at its origin, its size).
  void displayWebViewAd(platform::View& hostView);
  void dismissWebViewAd();
  platform::View* webPageView() const { return webPageView_.get(); }
  MMAdNetworkPromoSlider* promoSlider() const { return promoSlider_.get(); }
  void promoDidDisplay(MMAdNetworkPromoSlider& slider) override;

  // ---- close buttons ----
  // The built-in close button ("closebtn.png") in the page's lower right corner, or, for
  // slot type 6, turned a quarter turn in the lower left.
  void placeCloseButtonInView(platform::View& pageView);
  // The skin `closeButtonName` of the close-button cache: its vertical set for a portrait
  // ad, its horizontal set (turned) for slot type 6. A skin that is not cached, has no
  // usable picture or no rectangle for its placement gets the built-in button instead.
  void placeCustomCloseButtonInView(platform::View& pageView, const std::string& closeButtonName,
                                    bool landscapeLeft);
  // The button's rectangle on the main screen for each set; nothing for a placement
  // outside 0 to 3.
  static std::optional<platform::Rect> verticalPlaceCustomCloseButtonInCorner(
      const MMCloseButtonCorner& corner);
  static std::optional<platform::Rect> horizonalLeftPlaceCustomCloseButtonInCorner(
      const MMCloseButtonCorner& corner);
  static std::optional<platform::Rect> horizonalRightPlaceCustomCloseButtonInCorner(
      const MMCloseButtonCorner& corner);
  // The turn of the horizontal set's buttons, in degrees; nothing outside 0 to 3.
  static std::optional<int> horizonalCloseButtonAngle(std::int32_t placement, bool landscapeLeft);

  // ---- host web pages ----
  // Answers a "mediora:…launchAd?adID=…" link of a host page: the ad fills the web view,
  // or, when it cannot, the link's "alternate" HTML does. False for any other request.
  bool adInterrogator(const platform::URLRequest& request, platform::WebView& webView,
                      platform::WebViewNavigationType navigationType);
  // The JSON text of what `script` evaluates to in the page (of the error it throws).
  static std::string runJS(const std::string& script, platform::WebView& webView);

  // ---- full-screen overlays (each tells the delegate, then counts the blocker) ----
  void willExpand();
  void didExpand();
  void willCollapse();
  void didCollapse();
  void willDisplayEmbeddedBrowser();
  void didDisplayEmbeddedBrowser();
  void willDismissEmbeddedBrowser();
  void didDismissEmbeddedBrowser();
  void willDisplayInterstitialAd();
  void didDisplayInterstitialAd();
  void willDismissInterstitialAd();
  void didDismissInterstitialAd();

  // ---- the in-ad browser's host ----
  platform::WeakHandle weakHandle() const override { return platform::View::weakHandle(); }
  bool hasDelegate() const override { return delegate_ != nullptr; }
  std::string adID() const override;
  std::filesystem::path adPath() const override;
  void willDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    willDisplayEmbeddedBrowser();
  }
  void didDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    didDisplayEmbeddedBrowser();
  }
  void willDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    willDismissEmbeddedBrowser();
  }
  void didDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override {
    didDismissEmbeddedBrowser();
  }
  // The browser over an expanded ad pauses its view time.
  void modalWillDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) override;
  void modalWillDismissEmbeddedBrowser(MMEmbeddedBrowserController&) override;
  // The delegate's adViewCustomInteractionInterrogator (yes when it does not answer).
  bool willStartLoadWithRequest(const platform::URLRequest& request,
                                platform::WebViewNavigationType navigationType,
                                const std::filesystem::path& basePath) override;
  bool downloadNewAdIntoBrowser(const std::string& adID, const std::string& parentID) override;
  void showClickThroughInMiniBrowser(const std::string& url) override;
  void adViewDismissEmbeddedBrowser();

  // ---- macros ----
  // Each key wrapped in "$$_" and "_$$" (a part it already has is kept).
  static std::optional<platform::Dictionary> prepareKeyValuePairs(
      const std::optional<platform::Dictionary>& pairs);
  // The page text with the slot's pairs, then the fixed macros, filled in for the
  // controller's ad.
  std::string updateURLWithKeyValuePairs(std::string_view html) const;
  // "x?a=1&b" as {"a": "1", "b": ""}; nothing without a "?".
  static std::optional<platform::Dictionary> argumentsFromBridgeString(std::string_view text);

 private:
  void commonInit();
  // Installs a controller for `ad`, unloading the current one first; false when no
  // controller can be made for it.
  bool installAd(MMCachedAd ad, std::chrono::steady_clock::time_point start);
  bool prepare(std::string slotName, Strings keywords, Strings blockKeywords,
               const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow,
               const std::function<void()>& setSlot);
  void recordForecast(MedioraAdServer* server, std::int32_t slotType, platform::Size slotSize);
  platform::WebView* expandingWebView(bool needsModal) const;
  void willAddBlocker();
  void didAddBlocker();
  void willRemoveBlocker();
  void didRemoveBlocker();
  // Moves this view out of its superview into `container`.
  void moveInto(platform::View& container);
  // Takes this view out of its superview.
  void takeOutOfSuperview();
  // The frame size of the view's slot type, else the ad's size.
  platform::Size displaySize() const;
  // A page (black at `blackAlpha`, or clear for a transparent ad) holding a container
  // that holds this view.
  std::unique_ptr<platform::View> makePage(platform::Rect pageFrame, platform::Size containerSize,
                                           float blackAlpha, platform::View*& container);
  void showInterstitialPage(std::unique_ptr<platform::View> page);
  void endOtherInterstitial();
  void hideStatusBarForInterstitial();
  // Adds the interstitial page to the app's first window and moves it in from `from`.
  void presentInterstitialPage(platform::Point from);
  void placeCloseButton(platform::View& pageView, bool landscapeLeft);
  void removeInterstitialPage();
  void removeWebPage();

  platform::Size adSlotSize_;
  std::int32_t adSlotType_ = 0;
  std::optional<std::string> adSlotKey_;
  Strings adSlotKeywords_;
  Strings adBlockKeywords_;
  std::unique_ptr<MedioraAdViewController> adVC_;
  MedioraAdViewDelegate* delegate_ = nullptr;
  bool adIsCurrentlyLoaded_ = false;
  std::int32_t blockers_ = 0;
  std::optional<platform::Dictionary> adKeyValuePairs_;
  std::unique_ptr<MMAdNetworkPromoSlider> promoSlider_;
  // The page this view shows: full screen (the process's interstitial page) or in a host.
  std::unique_ptr<platform::View> interstitialPage_;
  std::unique_ptr<platform::View> webPageView_;
  platform::NotificationCenter::Observation downloadObservation_;
  std::vector<platform::NotificationCenter::Observation> controllerObservations_;
};

}  // namespace ads::mediora
