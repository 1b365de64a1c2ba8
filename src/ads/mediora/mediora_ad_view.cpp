/*
 * Implements the ad slot view. prepare stores the slot's name, keywords, type or size and wrapped
 * key-value pairs. Then, inside one ad-database transaction, it either loads an ad now or installs
 * a placeholder controller whose first appearance loads it, and it records a forecast. Loading
 * finds an ad by ID or through the server's selection for this slot, makes its controller and
 * installs it through setAdVC, which moves the back-pointer and notification observations with the
 * controller. When nothing qualifies, the view watches for downloads; overlay events go to the
 * delegate and through a blocker count, and macro filling rewrites page text with slot, device,
 * app and ad values.
 */
#include "ads/mediora/mediora_ad_view.h"

#include <chrono>
#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_bridge_url.h"
#include "ads/mediora/mm_cached_ad_loader.h"
#include "ads/mediora/mm_clip_context.h"
#include "ads/mediora/mm_js_bridge.h"
#include "ads/mediora/mm_modal_ad_view_controller.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/color.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Value;

// Elapsed wall time since `start` in fractional seconds, used only for the load-time log lines.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

MedioraAdView::MedioraAdView() { commonInit(); }

MedioraAdView::MedioraAdView(platform::Rect frame) : platform::View(frame) {}

MedioraAdView::~MedioraAdView() {
  // A page this view shows goes with it (the view is inside it).
  removeInterstitialPage();
  removeWebPage();
  // This view is the slider's delegate; clearing it leaves the slider no pointer to this view
  // while the members are destroyed.
  if (promoSlider_) promoSlider_->setDelegate(nullptr);
  // The controller goes while this view is whole: its back-pointer first, then the
  // controller (which closes an in-ad browser that still calls this view).
  if (adVC_) {
    adVC_->setAdView(nullptr);
    adVC_.reset();
  }
}

void MedioraAdView::setFrame(platform::Rect frame) {
  // Captured before the base resize so the controller can move its touch capture relative to the
  // old bounds.
  const platform::Rect before = bounds();
  View::setFrame(frame);
  // A controller whose view is not made yet takes the bounds when it makes it.
  if (!adVC_ || !adVC_->isViewLoaded()) return;
  // The controller's view always fills this view from its own origin, whatever the new frame's
  // position.
  adVC_->view()->setFrame(platform::Rect({0, 0}, bounds().size));
  adVC_->touchCaptureTrackingRectChangedFrom(before);
}

void MedioraAdView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  // When the manager is unavailable nothing is drawn at all, not even the base view's content.
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot display the ad")) return;
  if (adVC_ && adVC_->ad()) {
    clipContextForClipType(context, *this, adVC_->ad()->clipType);
    // The ad's own view draws inside the same clip.
    if (adVC_->isViewLoaded()) {
      platform::View& adView = *adVC_->view();
      (void)adView.displayIfNeeded();
      // The ad view's last recorded drawing is replayed at its frame origin, so it lands inside
      // the clip set above; the base view then draws under the same clip.
      context.drawRecording(adView.lastDrawing().commands(), adView.frame().origin);
    }
  }
  View::drawRect(context, rect);
}

void MedioraAdView::commonInit() {
  setUserInteractionEnabled(true);
  setBackgroundColor(platform::Color::clearColor());
  setOpaque(false);
  setContentMode(platform::ContentMode::Redraw);
}

// ---- the slot ----

void MedioraAdView::setAdSlotType(std::int32_t slotType) {
  // The first non-zero type sticks: after setAdSlotType(5), a later setAdSlotType(3) or
  // setAdSlotType(0) changes nothing.
  if (adSlotType_ != 0 || slotType == 0) return;
  adSlotType_ = slotType;
  const platform::Size size = MedioraAdServer::frameSizeForSlotType(slotType);
  // An empty size (unknown type) or an unchanged size leaves the frame alone; otherwise setFrame
  // also resizes the controller's view.
  if (size == platform::Size{} || size == frame().size) return;
  setFrame(platform::Rect(frame().origin, size));
}

void MedioraAdView::recordForecast(MedioraAdServer* server, std::int32_t slotType,
                                   platform::Size slotSize) {
  // Without a server or a slot name there is nothing to key the forecast on, so no forecast is
  // counted.
  if (!server || !adSlotKey_) return;
  std::optional<std::string> currentAdID;
  if (adVC_ && adVC_->ad()) currentAdID = adVC_->ad()->adID;
  server->incrementRunForecastingForAdSlotID(*adSlotKey_, currentAdID, slotType, slotSize,
                                             adBlockKeywords_, adSlotKeywords_);
}

bool MedioraAdView::prepareWithSlotType(std::int32_t slotType, std::string slotName,
                                        Strings keywords, Strings blockKeywords,
                                        const std::optional<platform::Dictionary>& keyValuePairs,
                                        bool loadNow) {
  // The lambda captures by reference; that is sound only because prepare calls it synchronously
  // before returning.
  return prepare(std::move(slotName), std::move(keywords), std::move(blockKeywords), keyValuePairs,
                 loadNow, [&] {
                   setAdSlotType(slotType);
                   // Clearing the size marks this as a type-prepared slot; prepare reads the empty
                   // size to record the forecast with type 0.
                   adSlotSize_ = {};
                 });
}

bool MedioraAdView::prepareWithSlotSize(platform::Size slotSize, std::string slotName,
                                        Strings keywords, Strings blockKeywords,
                                        const std::optional<platform::Dictionary>& keyValuePairs,
                                        bool loadNow) {
  return prepare(std::move(slotName), std::move(keywords), std::move(blockKeywords), keyValuePairs,
                 loadNow, [&] { adSlotSize_ = slotSize; });
}

bool MedioraAdView::prepare(std::string slotName, Strings keywords, Strings blockKeywords,
                            const std::optional<platform::Dictionary>& keyValuePairs, bool loadNow,
                            const std::function<void()>& setSlot) {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad"))
    return false;
  // The slot fields are all set before selection runs, because the server reads them back through
  // the MedioraAdSlot getters.
  adSlotKey_ = std::move(slotName);
  adSlotKeywords_ = std::move(keywords);
  adBlockKeywords_ = std::move(blockKeywords);
  setSlot();
  adKeyValuePairs_ = prepareKeyValuePairs(keyValuePairs);
  // One ad server, and so one opening of its databases, serves the ad's selection and
  // the forecast: each would open them again otherwise, on the way to the ad's page.
  const auto server = MedioraAdServer::init();
  bool result = false;
  // `ran` tells whether the transaction actually invoked prepareNow; without it a missing server
  // or a transaction that never began would silently skip preparation.
  bool ran = false;
  const auto prepareNow = [&] {
    ran = true;
    if (loadNow) {
      result = loadAd();
      setNeedsDisplay();
    } else {
      // Only checks that some ad qualifies; the placeholder controller is installed even when none
      // does, so the result can be false while a controller exists.
      result = nextQualifiedAd().has_value();
      initializeAdView();
    }
    // A slot prepared by type is counted without its type and size, as the forecasts have
    // always been.
    recordForecast(server.get(), adSlotSize_ == platform::Size{} ? 0 : adSlotType_, adSlotSize_);
    // Returning true asks the transaction to commit; the preparation's own result travels
    // separately in `result`.
    return true;
  };
  // The ad's selection and the forecast reach the disk in one commit: a commit waits for
  // the disk, and the ad's page waits for the main thread meanwhile. (Nothing on this road
  // opens a transaction of its own on the ad cache.) Without the store, or when it cannot
  // begin one, the preparation runs as it is.
  const bool committed = server && server->adDB()->transaction(prepareNow);
  // Fallback for no server or a transaction that did not run the closure: the same steps run
  // without a commit. A run that did happen but failed to commit is only logged, not repeated.
  if (!ran)
    prepareNow();
  else if (!committed)
    Manager::logInternal("error storing the ad's selection and forecast: the commit failed");
  return result;
}

// ---- loading ----

bool MedioraAdView::loadAdWithID(const std::optional<std::string>& adID,
                                 const std::optional<std::string>& parentID) {
  const auto start = std::chrono::steady_clock::now();
  const auto server = MedioraAdServer::init();
  std::optional<MMCachedAd> ad;
  // Availability is checked only on the by-ID path; the selection path relies on the server's own
  // checks.
  if (adID) {
    if (Manager::sharedInstance().isUnavailableWithErrorMessage("Cannot prepare the ad"))
      return false;
    if (server) ad = server->adDB()->adWithID(*adID);
  } else {
    // A previously loaded controller is told it disappeared and is unloaded before the server
    // picks a replacement for the slot.
    if (adIsCurrentlyLoaded_ && adVC_) {
      Manager::logInternal("loading a new ad for a slot with an existing ad");
      adVC_->viewDidDisappear(false);
      adVC_->unloadAdViewController();
    }
    if (server) ad = server->nextAdForAdView(*this);
  }
  // A missing server, a missing ad or a failed controller all end here as false, which starts
  // watching for downloads.
  const bool result = ad && installAd(std::move(*ad), start);
  // The parent ID reaches the controller's event only after a successful install.
  if (result && parentID && adVC_ && adVC_->mutableEvent())
    adVC_->mutableEvent()->setString(kMMAdParentAdID, *parentID);
  if (!result) watchForAd();
  return result;
}

bool MedioraAdView::installAd(MMCachedAd ad, std::chrono::steady_clock::time_point start) {
  // The current controller is unloaded even if no controller can be made for the new ad; in that
  // case it stays installed but unloaded.
  if (adVC_) adVC_->unloadAdViewController();
  auto controller = MedioraAdViewController::adViewControllerForAd(ad);
  if (!controller) return false;
  // The ID is copied before the ad is moved into the controller.
  const std::string id = ad.adID.value_or("(null)");
  controller->setAd(std::move(ad));
  MedioraAdViewController* installed = controller.get();
  setAdVC(std::move(controller));
  // Recorded once its page is on its way: the write waits for the disk, the engine does
  // not wait for it meanwhile.
  if (adVC_.get() == installed) installed->recordSelection();
  adIsCurrentlyLoaded_ = true;
  Manager::logInternal("Ad " + id + " took this much time to load " +
                       platform::formatDouble(secondsSince(start), "%f"));
  return true;
}

bool MedioraAdView::loadAdIfNeeded() {
  // A controller that already holds an ad counts as loaded; a placeholder without an ad does not.
  if (adVC_ && adVC_->ad()) return true;
  const bool loaded = loadAd();
  setNeedsDisplay();
  return loaded;
}

std::optional<MMCachedAd> MedioraAdView::nextQualifiedAd() {
  const auto server = MedioraAdServer::init();
  if (!server) return std::nullopt;
  auto ad = server->nextAdForAdView(*this);
  // A controller is built only to prove the ad can be shown; it is discarded here.
  if (!ad || !MedioraAdViewController::adViewControllerForAd(*ad)) return std::nullopt;
  return ad;
}

void MedioraAdView::watchForAd() {
  // Assigning replaces any earlier observation, so at most one download watch is held; it is keyed
  // on the current controller as sender.
  downloadObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kMMNewAdDidDownloadNotification), adVC_.get(),
      [this](const platform::Notification&) { newAdDidDownload(); });
}

void MedioraAdView::newAdDidDownload() {
  // Each download re-runs selection; the watch stays until some ad qualifies.
  if (!nextQualifiedAd()) return;
  downloadObservation_ = {};
  // A delegate that returns true takes over loading; otherwise the view loads the ad itself.
  if (!delegate_ || !delegate_->adViewDidBecomeAvailable(*this)) loadAdIfNeeded();
}

void MedioraAdView::initializeAdView() {
  setBackgroundColor(platform::Color::clearColor());
  setOpaque(false);
  // The flag is set below with no ad yet, so a later loadAd without an ID will unload this
  // placeholder before selecting.
  if (adIsCurrentlyLoaded_ && adVC_) {
    Manager::logInternal("initializeAdView: loading ad for existing slot");
    adVC_->viewDidDisappear(false);
    adVC_->unloadAdViewController();
    adIsCurrentlyLoaded_ = false;
  }
  // The default controller has no ad, so setAdVC installs it without loading it.
  setAdVC(std::make_unique<MedioraAdViewController>());
  auto& center = platform::NotificationCenter::defaultCenter();
  controllerObservations_.push_back(center.addObserver(
      std::string(AdVCDidAppear), adVC_.get(), [this](const platform::Notification&) { loadAdView(); }));
  controllerObservations_.push_back(center.addObserver(
      std::string(AdVCDidDisappear), adVC_.get(),
      [this](const platform::Notification&) { unloadAdView(); }));
  setNeedsDisplay();
  adIsCurrentlyLoaded_ = true;
}

void MedioraAdView::loadAdView() {
  // The placeholder has done its work: the real ad replaces it (on the next turn, as the
  // placeholder is still posting).
  platform::performAfterDelay(weakHandle(), platform::Duration::zero(), [this] {
    loadAd();
    setNeedsDisplay();
  });
}

void MedioraAdView::unloadAdView() { setNeedsDisplay(); }

// ---- the controller ----

void MedioraAdView::setAdVC(std::unique_ptr<MedioraAdViewController> controller) {
  // Reinstalling the current controller is a no-op; passing nullptr still tears the current one
  // down.
  if (controller && controller.get() == adVC_.get()) return;
  if (adVC_) {
    adVC_->setAdView(nullptr);
    // Dropping the observations stops the placeholder's appear/disappear callbacks from reaching
    // this view for the outgoing controller.
    controllerObservations_.clear();
    adVC_->unloadAdViewController();
    // Released on the next turn: the old controller may be what called us.
    platform::RunLoop::current().releaseLater(
        std::shared_ptr<MedioraAdViewController>(std::move(adVC_)));
  }
  adVC_ = std::move(controller);
  if (!adVC_) return;
  adVC_->setAdView(this);
  // Only a controller that carries an ad is loaded; a placeholder waits for its appearance
  // notification.
  if (adVC_->ad()) adVC_->loadAdViewController();
}

void MedioraAdView::placeAdOnPage(int y, int adWidth) {
  if (Manager::sharedInstance().isUnavailableWithErrorMessage("cannot display the ad")) return;
  loadAdIfNeeded();
  // Slot types 5 and 6 are interstitials, which are shown full screen rather than placed on a
  // page.
  if (adSlotType_ == 5 || adSlotType_ == 6) {
    Manager::log("error: -placeAdOnPage called on a interstitial ad");
    return;
  }
  setFrame(platform::Rect({float(adWidth), float(y)}, MedioraAdServer::frameSizeForSlotType(adSlotType_)));
  loadAdIfNeeded();
}

// ---- the in-ad browser's host ----

std::string MedioraAdView::adID() const {
  // An empty string stands for no controller, no ad or an ad without an ID; the macro path uses
  // "(null)" instead.
  return adVC_ && adVC_->ad() ? adVC_->ad()->adID.value_or("") : std::string();
}

std::filesystem::path MedioraAdView::adPath() const {
  const auto path = adVC_ ? adVC_->getPath() : std::nullopt;
  return path.value_or(std::filesystem::path());
}

bool MedioraAdView::willStartLoadWithRequest(const platform::URLRequest& request,
                                             platform::WebViewNavigationType navigationType,
                                             const std::filesystem::path& basePath) {
  // Without a delegate every request is allowed; an unparsable URL gives the delegate an empty
  // host and scheme.
  if (!delegate_) return true;
  const auto url = platform::URL::parse(request.url());
  return delegate_
      ->adViewCustomInteractionInterrogator(*this, request, url ? url->host() : std::string(),
                                            url ? url->scheme() : std::string(),
                                            static_cast<unsigned>(navigationType), basePath.string())
      .value_or(true);
}

bool MedioraAdView::downloadNewAdIntoBrowser(const std::string& adID, const std::string& parentID) {
  return adVC_ && adVC_->downloadNewAdIntoBrowser(adID, parentID);
}

void MedioraAdView::showClickThroughInMiniBrowser(const std::string& url) {
  if (adVC_) adVC_->showClickThroughInMiniBrowser(url);
}

void MedioraAdView::adViewDismissEmbeddedBrowser() {
  if (adVC_) adVC_->dismissEmbeddedBrowser();
}

// ---- overlays ----

void MedioraAdView::willAddBlocker() {
  // The counter turns nested overlays into one full-screen span. Example: expand (0→1, will/did
  // start sent), browser over it (1→2, nothing), browser gone (2→1, nothing), collapse (1→0,
  // will/did end sent).
  if (blockers_++ == 0 && delegate_) delegate_->adViewWillStartFullScreen(*this);
}
void MedioraAdView::didAddBlocker() {
  if (blockers_ == 1 && delegate_) delegate_->adViewDidStartFullScreen(*this);
}
void MedioraAdView::willRemoveBlocker() {
  if (blockers_ == 1 && delegate_) delegate_->adViewWillEndFullScreen(*this);
}
void MedioraAdView::didRemoveBlocker() {
  // Post-decrement: the end notice fires only on the 1→0 step.
  if (blockers_-- == 1 && delegate_) delegate_->adViewDidEndFullScreen(*this);
}

// The ad's page hears of the expansion when the ad is expanded (collapsed, at the end).
platform::WebView* MedioraAdView::expandingWebView(bool needsModal) const {
  // With needsModal, a page is returned only while a modal controller exists; didCollapse passes
  // false so the page hears of the completed collapse without one.
  if (!adVC_ || (needsModal && !adVC_->modalAdVC())) return nullptr;
  return adVC_->getWebView();
}

void MedioraAdView::willExpand() {
  if (delegate_) delegate_->adViewWillExpand(*this);
  if (auto* page = expandingWebView(true)) MMJSBridge::sharedInstance().setOnExpandStart(*page);
  willAddBlocker();
}
void MedioraAdView::didExpand() {
  if (delegate_) delegate_->adViewDidExpand(*this);
  if (auto* page = expandingWebView(true)) MMJSBridge::sharedInstance().setOnExpandComplete(*page);
  didAddBlocker();
}
void MedioraAdView::willCollapse() {
  if (delegate_) delegate_->adViewWillCollapse(*this);
  if (auto* page = expandingWebView(true)) MMJSBridge::sharedInstance().setOnCollapseStart(*page);
  willRemoveBlocker();
}
void MedioraAdView::didCollapse() {
  if (delegate_) delegate_->adViewDidCollapse(*this);
  if (auto* page = expandingWebView(false)) MMJSBridge::sharedInstance().setOnCollapseComplete(*page);
  didRemoveBlocker();
}

void MedioraAdView::expandAd() {
  if (adVC_) adVC_->expandAdExternal();
}

void MedioraAdView::modalWillDisplayEmbeddedBrowser(MMEmbeddedBrowserController&) {
  if (adVC_ && adVC_->modalAdVC()) adVC_->modalAdVC()->willDisplayEmbeddedBrowser();
}

void MedioraAdView::modalWillDismissEmbeddedBrowser(MMEmbeddedBrowserController&) {
  if (adVC_ && adVC_->modalAdVC()) adVC_->modalAdVC()->willDismissEmbeddedBrowser();
}

// Each generated method tells the delegate first, then steps the blocker count, so the delegate's
// own notice precedes any full-screen start or end.
#define MM_FORWARD(operation, delegateOperation, blocker) \
  void MedioraAdView::operation() {                       \
    if (delegate_) delegate_->delegateOperation(*this);   \
    blocker();                                            \
  }
MM_FORWARD(willDisplayEmbeddedBrowser, adViewWillDisplayEmbeddedBrowser, willAddBlocker)
MM_FORWARD(didDisplayEmbeddedBrowser, adViewDidDisplayEmbeddedBrowser, didAddBlocker)
MM_FORWARD(willDismissEmbeddedBrowser, adViewWillDismissEmbeddedBrowser, willRemoveBlocker)
MM_FORWARD(didDismissEmbeddedBrowser, adViewDidDismissEmbeddedBrowser, didRemoveBlocker)
MM_FORWARD(willDisplayInterstitialAd, adViewWillDisplayInterstitial, willAddBlocker)
MM_FORWARD(didDisplayInterstitialAd, adViewDidDisplayInterstitial, didAddBlocker)
MM_FORWARD(willDismissInterstitialAd, adViewWillDismissInterstitial, willRemoveBlocker)
MM_FORWARD(didDismissInterstitialAd, adViewDidDismissInterstitial, didRemoveBlocker)
#undef MM_FORWARD

// ---- macros ----

std::optional<platform::Dictionary> MedioraAdView::prepareKeyValuePairs(
    const std::optional<platform::Dictionary>& pairs) {
  if (!pairs) return std::nullopt;
  platform::Dictionary wrapped;
  for (const auto& [key, value] : *pairs) {
    // A key that already has a marker keeps it: "city" becomes "$$_city_$$", "$$_city" becomes
    // "$$_city_$$". Keys that wrap to the same name keep the value met later in iteration.
    const bool front = key.starts_with("$$_");
    const bool back = key.size() >= 3 && key.ends_with("_$$");
    std::string name = key;
    if (!front) name = "$$_" + name;
    if (!back) name += "_$$";
    wrapped.insert_or_assign(std::move(name), value);
  }
  return wrapped;
}

std::string MedioraAdView::updateURLWithKeyValuePairs(std::string_view html) const {
  const auto start = std::chrono::steady_clock::now();
  std::string text(html);
  // Slot pairs are replaced before the fixed macros, so a pair whose key wraps to a fixed macro
  // name (for example "ADID") wins over it.
  if (adKeyValuePairs_)
    for (const auto& [key, value] : *adKeyValuePairs_) text = platform::replacingOccurrences(text, key, value.stringValue());
  auto& manager = Manager::sharedInstance();
  // Without a controller or ad, an empty ad supplies its default ID, size and random value.
  const MMCachedAd ad = adVC_ && adVC_->ad() ? *adVC_->ad() : MMCachedAd();
  const auto& location = manager.currentLocation();
  const platform::Rect resolution = MedioraAdServer::determineAppResolution();
  // Width and height are truncated to integers, e.g. 320.7 by 480 gives "320x480"; screen and app
  // resolution both use this value.
  const std::string res = std::to_string(int(resolution.width())) + "x" +
                          std::to_string(int(resolution.height()));
  const std::pair<const char*, std::string> macros[] = {
      {"$$_ADID_$$", ad.adID.value_or("(null)")},
      {"$$_DEVICEID_$$", manager.md5DeviceID()},
      {"$$_SDKVER_$$", std::string(Manager::versionString())},
      {"$$_ADHEIGHT_$$", std::to_string(ad.height)},
      {"$$_ADWIDTH_$$", std::to_string(ad.width)},
      {"$$_RANDOM_$$", std::to_string(ad.randomValue)},
      {"$$_LAT_$$", platform::formatDouble(location ? location->latitude : 0.0, "%f")},
      {"$$_LON_$$", platform::formatDouble(location ? location->longitude : 0.0, "%f")},
      {"$$_OSVER_$$", manager.systemVersion()},
      {"$$_SCREENRES_$$", res},
      {"$$_APPRES_$$", res},
      {"$$_APPVER_$$", manager.appVersion().value_or("(null)")},
      {"$$_APPID_$$", manager.appID().value_or("(null)")},
  };
  for (const auto& [macro, value] : macros) text = platform::replacingOccurrences(text, macro, value);
  Manager::logInternal("Ad " + ad.adID.value_or("(null)") +
                       " took this much time to update with key value pairs " +
                       platform::formatDouble(secondsSince(start), "%f"));
  return text;
}

std::optional<platform::Dictionary> MedioraAdView::argumentsFromBridgeString(std::string_view text) {
  // Text with no "?" yields nothing, not an empty dictionary.
  if (text.find('?') == std::string_view::npos) return std::nullopt;
  platform::Dictionary arguments;
  // The qualified name calls the namespace-level function, not this static member; each string
  // value is wrapped as a Value, and a repeated key keeps the value met later.
  for (const auto& [key, value] : ads::mediora::argumentsFromBridgeString(text))
    arguments.insert_or_assign(key, Value(value));
  return arguments;
}

}  // namespace ads::mediora
