/*
 * Turns an ad's click description, given as a dictionary or as JSON, into one action: a browser, a
 * full-screen page, a canvas, a video player, a call alert, or a launch of a store or another app.
 * open() fires the accounting and tracking pings first. Each ping is a download owned by its own
 * opener, and a launch is parked in pendingLaunch until the file-wide download count reaches zero.
 * The same download path also fetches the video player's images and follows store links. While an
 * opener has downloads running it holds a strong reference to itself. For an interstitial, the
 * page or player is built ahead of time and shown later by displayInterstitial.
 */
#include "ads/adloom/adloom_opener.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_canvas_controller.h"
#include "ads/adloom/adloom_click_to_call_alert.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_interstitial_ad.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_url_download.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_view.h"
#include "codec/json_deserializer.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/device/device_info.h"
#include "platform/ui/application.h"

namespace ads::adloom {
namespace {

// Identifier that marks the store-link download, so downloadDidEnd can tell it apart from pings
// and image downloads.
constexpr std::string_view kAffiliateLinkIdentifier = "affiliateLink";

// A launch waiting for the pings in flight, and the app it is made for.
struct PendingLaunch {
  // Every candidate URL is kept. The launch opens the first one the application reports it can
  // open.
  std::vector<platform::URL> urls;
  // Weak, so a parked launch does not keep the app's wrapper alive. If the wrapper has gone by
  // launch time, no notice is sent.
  std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate;
};

// Main thread only, like every opener.
int downloadsInFlightCount = 0;
// Only one launch is parked at a time. A second launchApplication before the pings finish replaces
// the first, and only the later URLs are tried.
std::optional<PendingLaunch> pendingLaunch;

// Two whole numbers of a description ("fss", "co", "cs"), when both are there.
std::optional<std::pair<float, float>> numberPair(const platform::Value& value, bool notNegative) {
  const platform::Array* pair = value.asArray();
  if (!pair || pair->size() < 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber())
    return std::nullopt;
  auto first = static_cast<float>((*pair)[0].intValue());
  auto second = static_cast<float>((*pair)[1].intValue());
  if (notNegative) {
    first = std::max(first, 0.0f);
    second = std::max(second, 0.0f);
  }
  return std::pair{first, second};
}

}  // namespace

// The opener calls shared_from_this throughout, so every instance has to live in a shared_ptr.
// Both factories below go through this one.
std::shared_ptr<AdLoomOpener> AdLoomOpener::create() {
  return std::shared_ptr<AdLoomOpener>(new AdLoomOpener());
}

// Returns null when the description has no known action, or has neither "u" nor "ua".
std::shared_ptr<AdLoomOpener> AdLoomOpener::createWithDictionary(
    const platform::Dictionary& description, std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  auto opener = create();
  if (!opener->populateWithDictionary(description, std::move(publisherDelegate))) return nullptr;
  return opener;
}

std::shared_ptr<AdLoomOpener> AdLoomOpener::createWithJSON(
    std::string_view json, std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  auto opener = create();
  if (!opener->populateWithJSON(json, std::move(publisherDelegate))) return nullptr;
  return opener;
}

AdLoomOpener::~AdLoomOpener() {
  // Pages still up keep themselves alive, and the app they were shown for: its wrapper goes
  // with its owner, and until then the app hears them go.
  // Only at exit can an opener go with downloads (it keeps itself alive while it has any).
  downloadsInFlightCount -= static_cast<int>(activeDownloads_.size());
}

// Linear, case-sensitive exact match against the eleven names. Anything else, including an empty
// string, gives kActionUnknown.
int AdLoomOpener::actionFromString(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, int>, 11> kActions = {{
      {"url", kActionURL},
      {"screen", kActionScreen},
      {"canvas", kActionCanvas},
      {"call", kActionCall},
      {"contact", kActionContact},
      {"app", kActionApp},
      {"itunes", kActionITunes},
      {"map", kActionMap},
      {"video", kActionVideo},
      {"movie", kActionMovie},
      {"audio", kActionAudio},
  }};
  for (const auto& [name, number] : kActions) {
    if (name == action) return number;
  }
  return kActionUnknown;
}

bool AdLoomOpener::populateWithDictionary(const platform::Dictionary& description,
                                          std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  // The raw description is kept whole. open, createFullScreenBrowser, loadVideoPlayer and
  // displayVideoPlayer read further keys from it later.
  openParameters_ = description;
  publisherDelegate_ = std::move(publisherDelegate);
  const platform::Value params(description);
  action_ = actionFromString(params["a"].asString().value_or(""));
  // The delegate and parameters are already stored when this returns false. The factories then
  // drop the opener.
  if (action_ == kActionUnknown || (!params.contains("u") && !params.contains("ua"))) return false;

  urlArray_.clear();
  // "u" comes first in the list, ahead of every parsable entry of "ua". Unparsable entries are
  // skipped without failing the whole description.
  if (auto url = platform::URL::parse(params["u"].stringValue()); url && params.contains("u"))
    urlArray_.push_back(std::move(*url));
  if (const platform::Array* more = params["ua"].asArray()) {
    for (const platform::Value& text : *more) {
      if (auto url = platform::URL::parse(text.stringValue())) urlArray_.push_back(std::move(*url));
    }
  }
  // A key that is absent or null gives nullopt, so a field stays unset instead of holding an empty
  // string.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    if (!params.contains(key) || params[key].isNull()) return std::nullopt;
    return params[key].stringValue();
  };
  accountingURL_ = text("au");
  thirdPartyTrackingURL_ = text("tu");
  // Analytics pair the reply's stats id and url with the publisher id taken through orEmpty on the
  // delegate wrapper.
  if (const platform::Value& stats = params["stats"]; stats.isDictionary()) {
    analytics_ = std::make_shared<AdLoomAnalyticsData>(
        stats["id"].stringValue(), AdLoomDelegateWrapper::orEmpty(publisherDelegate_)->publisherId(),
        stats["url"].stringValue());
  }
  // "l" gives 1 and any other present value gives 0. An absent key leaves the current value.
  if (params.contains("or")) allowedOrientations_ = params["or"].stringValue() == "l" ? 1 : 0;
  if (params.contains("p")) prompt_ = params["p"].stringValue() == "1";
  acquisitionURL_ = text("acquisition_url");
  contactInfo_ = params["contact"];
  transparentBackground_ = params.contains("t");
  title_ = text("title");
  // Only "s", "p", "f" and "c" change the style, to 0 to 3. An unknown letter leaves it as it was.
  // The number is later cast straight to ModalPresentationStyle.
  if (auto style = params["mps"].asString()) {
    static constexpr std::array<std::pair<std::string_view, int>, 4> kStyles = {
        {{"s", 0}, {"p", 1}, {"f", 2}, {"c", 3}}};
    for (const auto& [name, number] : kStyles) {
      if (*style == name) modalPresentationStyle_ = number;
    }
  }
  if (auto size = numberPair(params["fss"], true)) formSheetModalSize_ = {size->first, size->second};
  if (auto origin = numberPair(params["co"], false))
    closeButtonOrigin_ = {origin->first, origin->second};
  if (auto size = numberPair(params["cs"], true)) contentSize_ = {size->first, size->second};
  // With "pf", a screen action's page is built and starts loading now, at parse time.
  // displayFullScreenBrowser then reuses it instead of building another.
  if (action_ == kActionScreen && params.contains("pf")) createFullScreenBrowser();
  return true;
}

bool AdLoomOpener::populateWithJSON(std::string_view json,
                                    std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  // The text is copied into a Data buffer for the deserializer. Malformed JSON or a top-level
  // value that is not an object fails population.
  const platform::Data bytes(json.begin(), json.end());
  auto value = codec::JSONDeserializer::deserializer().deserialize(bytes);
  if (!value || !value->isDictionary()) return false;
  return populateWithDictionary(*value->asDictionary(), std::move(publisherDelegate));
}

// Replaces every candidate URL. Passing nullopt leaves the list empty, and the display and launch
// paths then do nothing.
void AdLoomOpener::setURL(const std::optional<platform::URL>& url) {
  urlArray_.clear();
  if (url) urlArray_.push_back(*url);
}

std::optional<platform::URL> AdLoomOpener::getFirstUrl() const {
  if (urlArray_.empty()) return std::nullopt;
  return urlArray_.front();
}

// Treated as a store link when the scheme is itms, when the host equals a non-empty redirector
// host, or when the host appears in storeHosts.
bool AdLoomOpener::isITunesURL(const platform::URL& url) {
  if (url.scheme() == "itms") return true;
  const std::string redirector = storeRedirectorHost();
  if (!redirector.empty() && url.host() == redirector) return true;
  return !iTunesURLMightHaveRedirects(url);
}

// True for an empty host or any host not in storeHosts. So a link to an unlisted host is followed
// first, to learn where it lands.
bool AdLoomOpener::iTunesURLMightHaveRedirects(const platform::URL& url) {
  const std::vector<std::string> hosts = storeHosts();
  return url.host().empty() || std::find(hosts.begin(), hosts.end(), url.host()) == hosts.end();
}

void AdLoomOpener::fireAccountingURL(const std::optional<std::string>& url,
                                     std::optional<std::string> postBody,
                                     std::optional<std::string> contentType) {
  // Nothing is sent for an absent or empty URL. Each ping gets a fresh opener, which holds itself
  // alive through addDownload until the ping ends.
  if (!url || url->empty()) return;
  // The opener keeps itself alive until its download ends.
  create()->addDownload(*url, "", std::move(postBody), std::move(contentType), {},
                        platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
}

void AdLoomOpener::open() {
  // An opener with no URL does nothing at all, not even its pings.
  if (urlArray_.empty()) return;
  // Kept alive through the actions: a launch or an alert may make the owner let go.
  auto self = shared_from_this();
  // std::exchange and reset clear the accounting and tracking URLs, so a second open on the same
  // opener sends neither ping again. The accounting ping carries the stored post body as JSON; the
  // tracking ping has no body.
  fireAccountingURL(accountingURL_, std::exchange(accountingURLPostBody_, std::nullopt),
                    std::string("application/json"));
  accountingURL_.reset();
  fireAccountingURL(std::exchange(thirdPartyTrackingURL_, std::nullopt));

  switch (action_) {
    case kActionCall:
      // A "p" in the description has already set prompt_ during parsing. Without it, the OS
      // version decides.
      if (openParameters_.contains("p")) {
        call();
      } else {
        callWithBestGuessForWhetherToPrompt();
      }
      break;
    case kActionApp:
    case kActionITunes:
      launchStoreOrApplication();
      break;
    case kActionMap:
    case kActionVideo:
    case kActionAudio:
      launchApplication();
      break;
    case kActionURL:
      displayBrowser();
      break;
    case kActionScreen:
      displayFullScreenBrowser();
      break;
    case kActionCanvas:
      displayCanvas();
      break;
    case kActionMovie:
      loadVideoPlayer();
      break;
    default:
      // A contact opens nothing.
      break;
  }
}

// Points the opener at one URL and a new delegate, then takes the store-or-app path, skipping
// open()'s pings.
void AdLoomOpener::launchNewApplication(const platform::URL& url,
                                        std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  setURL(url);
  publisherDelegate_ = std::move(publisherDelegate);
  launchStoreOrApplication();
}

void AdLoomOpener::displayMovie(const platform::URL& url,
                                std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  setURL(url);
  publisherDelegate_ = std::move(publisherDelegate);
  // Defaults for a movie shown directly: control mode 0, used unless the description has "mc", and
  // orientation 1.
  movieControls_ = 0;
  allowedOrientations_ = 1;
  displayVideoPlayer();
}

void AdLoomOpener::setOpenAnimation(int animation, AdLoomView* fromAd) {
  animation_ = animation;
  animationFromAdView_ = fromAd;
  // The weak handle lets animationFromAdView return null once the banner is gone, instead of the
  // stale pointer.
  animationFromAdViewAlive_ = fromAd ? fromAd->weakHandle() : platform::WeakHandle();
}

AdLoomView* AdLoomOpener::animationFromAdView() const {
  return animationFromAdViewAlive_.isAlive() ? animationFromAdView_ : nullptr;
}

// Pages already up are moved over to the new wrapper. When the new one has already expired, they
// keep telling the old one.
void AdLoomOpener::setPublisherDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper) {
  publisherDelegate_ = std::move(wrapper);
  // An ad let go of (a fresh one took its place) leaves its pages still up the app they
  // tell when they go.
  if (publisherDelegate_.expired()) return;
  for (auto& weak : controllers_) {
    if (auto controller = weak.lock()) controller->setPubDelegate(publisherDelegate_);
  }
}

void AdLoomOpener::displayBrowser(const platform::URL& url,
                                  std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  setURL(url);
  publisherDelegate_ = std::move(publisherDelegate);
  displayBrowser();
}

void AdLoomOpener::displayBrowser() {
  auto first = getFirstUrl();
  if (!first) return;
  // A new browser is made on every call. Unlike the full-screen page, it is never cached.
  auto browser = std::make_shared<AdLoomBrowserController>();
  preparePage(*browser);
  browser->load(*first);
  joinControllers(browser);
  browser->commandeerScreenFromAdView(animationFromAdView(), animation_, publisherDelegate_);
}

void AdLoomOpener::displayFullScreenBrowser() {
  // Reuses a page preloaded through "pf". A second check is needed because creation does nothing
  // without a URL.
  if (!webViewController_) createFullScreenBrowser();
  if (!webViewController_) return;
  joinControllers(webViewController_);
  webViewController_->commandeerScreenFromAdView(animationFromAdView(), animation_,
                                                 publisherDelegate_);
}

void AdLoomOpener::createFullScreenBrowser() {
  auto first = getFirstUrl();
  if (!first) return;
  auto page = std::make_shared<AdLoomWebViewController>(transparentBackground_);
  preparePage(*page);
  // Presentation style, form-sheet size and content size apply only on an iPad-idiom device.
  if (platform::DeviceInfo::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad) {
    page->setModalPresentationStyle(
        static_cast<platform::ModalPresentationStyle>(modalPresentationStyle_));
    page->setResizeFormSheetSize(formSheetModalSize_);
    page->setContentSize(contentSize_);
  }
  const platform::Value params(openParameters_);
  // "sc" shows the close button only when non-zero; without "sc", the page keeps its own setting.
  // The close button's origin is always passed.
  if (params.contains("sc")) page->setShowCloseButton(params["sc"].intValue() != 0);
  page->setCloseButtonOrigin(closeButtonOrigin_);
  page->setInterstitialAd(interstitialAd_.lock());
  // An interstitial's page that never finishes loading would be held for ever: it fails
  // once it has gone the interstitial's time-out without progress, and is let go.
  if (auto interstitial = interstitialAd_.lock(); interstitial && interstitial->ad()) {
    // The ad's own timeout is used when it is positive, otherwise the default interstitial
    // timeout.
    const double timeout = interstitial->ad()->timeoutInterval() > 0
                               ? interstitial->ad()->timeoutInterval()
                               : AdLoomAd::kDefaultInterstitialTimeout;
    page->webView()->setProgressTimeout(platform::durationFromSeconds(timeout));
    // A page cut short is not the ad; its dialogs come only while it can be seen.
    page->webView()->setFailsCutDocuments(true);
    page->webView()->setDialogsOnlyWhileVisible(true);
  }
  page->load(*first);
  webViewController_ = std::move(page);
}

void AdLoomOpener::setInterstitialAd(
    const std::shared_ptr<AdLoomInterstitialAdInternal>& interstitial) {
  interstitialAd_ = interstitial;
  if (!interstitial) return;
  // An interstitial whose ad is missing or is not a page medium goes down the video player path.
  // That path keeps the player and posts interstitialReady.
  if (!interstitial->ad() || interstitial->ad()->medium() != AdLoomAd::kMediumInterstitialPage) {
    loadVideoPlayer();
    return;
  }
  // Made for the interstitial, even when the reply asked for the page at once.
  webViewController_.reset();
  createFullScreenBrowser();
  interstitialViewController_ = std::move(webViewController_);
  if (!interstitialViewController_) interstitial->interstitialDidFailToLoad();
}

void AdLoomOpener::displayInterstitial(std::weak_ptr<AdLoomDelegateWrapper> publisherDelegate) {
  // Moved out of the slot, so a second call finds it empty and does nothing. Presentation uses
  // animation 2 and no banner.
  auto page = std::move(interstitialViewController_);
  if (!page) return;
  joinControllers(page);
  // The page keeps itself alive while it is up.
  page->commandeerScreenFromAdView(nullptr, 2, std::move(publisherDelegate));
}

// Every page, browser, canvas and player gets the same orientations, analytics and delegate. So
// these must be set before any display call.
void AdLoomOpener::preparePage(AdLoomModalViewController& page) const {
  page.setAllowedOrientations(allowedOrientations_);
  page.setAnalytics(analytics_);
  page.setPubDelegate(publisherDelegate_);
}

void AdLoomOpener::joinControllers(const std::shared_ptr<AdLoomModalViewController>& page) {
  // Drops dead entries and any earlier entry for this page, so each live page is listed once and
  // the newest is last.
  std::erase_if(controllers_, [&](const auto& weak) {
    return weak.expired() || weak.lock() == page;
  });
  controllers_.push_back(page);
}

void AdLoomOpener::displayCanvas() {
  auto first = getFirstUrl();
  if (!first) return;
  auto canvas = std::make_shared<AdLoomCanvasController>(transparentBackground_);
  preparePage(*canvas);
  joinControllers(canvas);
  canvas->presentCanvasFromView(animationFromAdView(), *first, title_, publisherDelegate_);
}

void AdLoomOpener::loadVideoPlayer() {
  // "$" maps each asset name to an object with a URL "u", plus optional "c" (cache the image) and
  // "s" (make it stretchable). Only the presence of "c" and "s" matters.
  const platform::Value assets = platform::Value(openParameters_)["$"];
  if (const platform::Dictionary* described = assets.asDictionary()) {
    // A download that ends at once does not play the movie before the rest have started.
    queuingAssets_ = true;
    for (const auto& [name, asset] : *described) {
      addImageDownload(asset["u"].stringValue(), name, asset.contains("c"), asset.contains("s"));
    }
    queuingAssets_ = false;
    // Downloads still running: the last one to end starts the player. If every one ended during
    // queuing, or the cache answered all of them, the player is posted below.
    if (loadingAssets_ && !activeDownloads_.empty()) return;
    loadingAssets_ = false;
  }
  // Posted to a later turn of the main loop, with the opener kept alive by the captured pointer.
  platform::RunLoop::main().post([self = shared_from_this()] { self->displayVideoPlayer(); });
}

void AdLoomOpener::addImageDownload(const std::string& url, const std::string& identifier,
                                    bool cacheResult, bool makeImageStretchable) {
  // A cached image is used at once and sets no loading flag. With every asset cached, no download
  // is made.
  if (cacheResult) {
    AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
    if (cache.imageIsInCache(identifier)) {
      if (auto image = cache.fetchImageNamed(identifier)) {
        assets_[identifier] = makeImageStretchable ? stretchable(*image) : image;
        return;
      }
    }
  }
  loadingAssets_ = true;
  platform::Dictionary userInfo;
  if (cacheResult) userInfo.emplace("c", platform::Value("1"));
  if (makeImageStretchable) userInfo.emplace("s", platform::Value("1"));
  addDownload(url, identifier, std::nullopt, std::nullopt, std::move(userInfo),
              platform::URLRequest::CachePolicy::UseProtocolCachePolicy);
}

std::shared_ptr<const platform::Image> AdLoomOpener::stretchable(const platform::Image& image) {
  const platform::Size size = image.size();
  // Cap insets sit one point short of the middle. A 40 by 20 image gives a left cap of 19 and a
  // top cap of 9.
  return image.stretchableImage(static_cast<int>(size.width / 2 - 1),
                                static_cast<int>(size.height / 2 - 1));
}

void AdLoomOpener::assetDownloadDidEnd(AdLoomURLDownload& download) {
  const std::string& body = download.data();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // An empty body gives no image, the same as data that will not decode.
  auto image = body.empty() ? nullptr : platform::Image::imageWithData(bytes, download.identifier());
  if (!image) return;  // a failed or unreadable picture: the movie plays without it
  const platform::Value userInfo(download.userInfo());
  // Cache storage is tried only when the description asked for it, and its result is ignored.
  if (userInfo.contains("c")) (void)AdLoomImageCache::sharedCache().storeImage(image.get(), download.identifier());
  assets_[download.identifier()] = userInfo.contains("s") ? stretchable(*image) : image;
}

void AdLoomOpener::displayVideoPlayer() {
  if (auto playing = AdLoomVideoViewController::lastPlayerOrNil()) playing->stopForAnotherMovie();
  const platform::Value params(openParameters_);
  // A name with no downloaded or cached image gives null, and that element is drawn without a
  // picture.
  auto asset = [this](const platform::Value& name) -> std::shared_ptr<const platform::Image> {
    auto found = assets_.find(name.stringValue());
    return found == assets_.end() ? nullptr : found->second;
  };
  AdLoomVideoInfo info;
  if (auto first = getFirstUrl()) info.videoURL = first->string();
  info.title = title_.value_or("");
  // "mc" in the description takes precedence over movieControls_, which is 0 only when set by
  // displayMovie.
  info.controlMode = params.contains("mc") ? params["mc"].intValue() : movieControls_;
  if (params.contains("msm")) info.scalingMode = params["msm"].intValue();
  if (const platform::Array* buttons = params["buttons"].asArray()) {
    for (const platform::Value& button : *buttons) {
      std::shared_ptr<AdLoomOpener> opener;
      // A button with a valid "o" description gets its own opener, animated with 2 and no banner.
      // An invalid one leaves the button with no opener.
      if (const platform::Dictionary* description = button["o"].asDictionary()) {
        opener = createWithDictionary(*description, publisherDelegate_);
        if (opener) opener->setOpenAnimation(2, nullptr);
      }
      auto made = std::make_unique<AdLoomVideoPlayerButton>(asset(button["$"]), button["x"].stringValue(),
                                                            asset(button["h"]), std::move(opener));
      made->setAnalyticsPageName(button["analytics_page_name"].stringValue());
      info.overlayButtons.push_back(std::move(made));
    }
  }
  info.splash = asset(params["splash"]);
  if (params.contains("splash_duration")) info.splashDuration = params["splash_duration"].doubleValue();
  info.doneButtonDownState = asset(params["skip_down"]);
  info.doneButtonUpState = asset(params["skip_up"]);
  info.replayButtonDownState = asset(params["replay_down"]);
  info.replayButtonUpState = asset(params["replay_up"]);
  // The done button appears on the splash only in control mode 2, unless "no_splash_skip" is true.
  info.doneButtonOnSplash = info.controlMode == 2 && !params["no_splash_skip"].boolValue();

  auto player = std::make_shared<AdLoomVideoViewController>(std::move(info));
  preparePage(*player);
  if (platform::DeviceInfo::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad)
    player->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
  joinControllers(player);
  // An interstitial's player is kept in the interstitial slot, not shown. Readiness is reported on
  // a later turn, and only if the interstitial still exists then.
  if (auto interstitial = interstitialAd_.lock()) {
    player->setInterstitialAd(interstitial);
    interstitialViewController_ = player;
    platform::RunLoop::main().post([weak = std::weak_ptr(interstitial)] {
      if (auto ready = weak.lock()) ready->interstitialReady();
    });
    return;
  }
  player->commandeerScreenFromAdView(animationFromAdView(), animation_, publisherDelegate_);
}

void AdLoomOpener::launchStoreOrApplication() {
  auto first = getFirstUrl();
  // With no URL, this falls to launchApplication, which parks an empty URL list.
  if (first && isITunesURL(*first)) {
    launchStore();
  } else {
    launchApplication();
  }
}

void AdLoomOpener::launchStore() {
  auto first = getFirstUrl();
  // The store link is fetched. downloadDidEnd then launches toward the URL the chain ended at.
  if (first && iTunesURLMightHaveRedirects(*first)) {
    // Follow the link to learn where it leads; the launch goes there.
    addDownload(first->string(), std::string(kAffiliateLinkIdentifier), std::nullopt, std::nullopt,
                {}, platform::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
  } else {
    launchApplication();
  }
}

void AdLoomOpener::launchApplication() {
  // The launch remembers whose app it leaves, so the notice reaches that app even when
  // another opener's ping is the last to end.
  pendingLaunch = PendingLaunch{urlArray_, publisherDelegate_};
  openNewApplicationIfSupposedTo();
}

void AdLoomOpener::openNewApplicationIfSupposedTo() {
  // Any download in flight, from any opener, holds the launch back. Each finishing download
  // re-checks this.
  if (!pendingLaunch || downloadsInFlightCount > 0) return;
  PendingLaunch launch = std::move(*pendingLaunch);
  pendingLaunch.reset();
  // The app is warned before the launch. If nothing can be opened, the warning has still been
  // sent.
  if (auto wrapper = launch.publisherDelegate.lock()) wrapper->applicationWillTerminate();
  platform::Application& application = platform::Application::sharedApplication();
  // Only the first URL the application can open is opened. If none can, nothing is launched.
  for (const platform::URL& url : launch.urls) {
    const std::string text = url.string();
    if (application.canOpenURL(text)) {
      (void)application.openURL(text);
      break;
    }
  }
}

void AdLoomOpener::callWithBestGuessForWhetherToPrompt() {
  int major = 0;
  int minor = 0;
  platform::DeviceInfo::getOSMajor(&major, &minor, nullptr);
  // Prompts on every OS version except 3.0.
  prompt_ = !(major == 3 && minor == 0);
  call();
}

void AdLoomOpener::call() {
  std::optional<std::string> number;
  if (auto first = getFirstUrl()) number = first->string();
  // create can return null, in which case no alert is shown.
  if (auto alert = AdLoomClickToCallAlert::create(number, prompt_, acquisitionURL_, publisherDelegate_))
    alert->show();
}

void AdLoomOpener::addDownload(const std::string& url, std::string identifier,
                               std::optional<std::string> postBody,
                               std::optional<std::string> contentType,
                               platform::Dictionary userInfo,
                               platform::URLRequest::CachePolicy cachePolicy) {
  // An empty URL starts nothing and does not take the self-reference.
  if (url.empty()) return;
  // The first download takes the self-reference; the last one to end hands it to releaseLater.
  if (!selfWhileLoading_) selfWhileLoading_ = shared_from_this();
  auto download = std::make_unique<AdLoomURLDownload>();
  download->setIdentifier(std::move(identifier));
  download->setUserInfo(std::move(userInfo));
  download->setCachePolicy(cachePolicy);
  // The opener owns its downloads and stays alive while it has any.
  download->setSuccessSelector([this](AdLoomURLDownload& d) { downloadDidEnd(d); });
  download->setFailureSelector([this](AdLoomURLDownload& d) { downloadDidEnd(d); });
  AdLoomURLDownload& started = *download;
  activeDownloads_.push_back(std::move(download));
  // The file-wide counter goes up for every download of every opener, pings included. It comes
  // down in downloadDidEnd, or in the destructor for downloads still listed.
  ++downloadsInFlightCount;
  // May end at once (an unusable URL): nothing of this function runs after it.
  started.loadContentsOfURLAtString(url, std::move(postBody), std::move(contentType));
}

void AdLoomOpener::downloadDidEnd(AdLoomURLDownload& download) {
  auto found = std::find_if(activeDownloads_.begin(), activeDownloads_.end(),
                            [&](const auto& d) { return d.get() == &download; });
  // A callback for a download this opener no longer lists is ignored, so the counter is not
  // decremented twice.
  if (found == activeDownloads_.end()) return;
  std::unique_ptr<AdLoomURLDownload> ended = std::move(*found);
  activeDownloads_.erase(found);
  --downloadsInFlightCount;

  // While assets are loading, every ending download is treated as an image, even one with the
  // affiliate identifier.
  if (loadingAssets_) {
    assetDownloadDidEnd(*ended);
  } else if (ended->identifier() == kAffiliateLinkIdentifier) {
    // Where the chain led, also a store's own scheme the connection would not follow.
    setURL(ended->redirectFreeURL() ? ended->redirectFreeURL() : getFirstUrl());
    launchApplication();
  } else {
    openNewApplicationIfSupposedTo();
  }
  ended->cancel();
  // The download is destroyed here, inside its own callback, which it allows; the opener
  // lets go of itself on a later turn, once nothing of it is running.
  ended.reset();
  // The last image download to end starts the player, except during the queuing loop, where
  // loadVideoPlayer decides instead.
  if (loadingAssets_ && activeDownloads_.empty() && !queuingAssets_) {
    loadingAssets_ = false;
    displayVideoPlayer();
  }
  if (activeDownloads_.empty() && selfWhileLoading_)
    platform::RunLoop::main().releaseLater(std::move(selfWhileLoading_));
}

// Lists the action number and its name, each URL, and the full raw description.
std::string AdLoomOpener::description() const {
  platform::Array urls;
  for (const platform::URL& url : urlArray_) urls.emplace_back(url.string());
  const platform::Value params(openParameters_);
  return "<AdLoomOpener: action=" + std::to_string(action_) + " (" + params["a"].stringValue() +
         ") url=" + platform::Value(std::move(urls)).description() +
         " openParameters=" + params.description() + ">";
}

// Counts downloads across all openers, matching what openNewApplicationIfSupposedTo waits on.
int AdLoomOpener::downloadsInFlight() {
  return downloadsInFlightCount;
}

void AdLoomOpener::resetForTesting() {
  // Clears only the parked launch. The download counter is left as it is.
  pendingLaunch.reset();
}

}  // namespace ads::adloom
