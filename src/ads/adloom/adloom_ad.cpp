/*
 * Loads and shows one AdLoom ad as a state machine on state_. The chain runs request, then
 * checkViewController after 10 ms, then finishCheckViewController (which arms the interstitial
 * time-out), then loadBrowserIcons, requestAdFromServer and readAdReply, and ends in LoadImages, a
 * flex ad or plain success. Every download is owned in activeDownloads_, and its callback
 * dispatches on the state it finds, so each step must set its state before starting its downloads.
 * A click writes a last-click record to the caches folder; the next request reports it once and
 * deletes it. Only state_, size_ and nextRefresh_ are guarded by mutex_.
 */
#include "ads/adloom/adloom_ad.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ads/adloom/adloom_app_data.h"
#include "ads/adloom/adloom_browser_controller.h"
#include "ads/adloom/adloom_flex_ad_parsing.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_modal_view_controller.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_url_download.h"
#include "ads/adloom/adloom_video_view_controller.h"
#include "codec/json_deserializer.h"
#include "codec/json_serializer.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;

// The process's ad requests so far and the time of the first (main thread only).
int requestCount = 0;
// Stays default-constructed until the first request sets it; resetRequestStatsForTesting returns
// it and the count to that.
platform::Date firstRequestDate;

// saveClick and setEngagementInterval write this record, and buildParamsWithLastClickInfo reads it
// and then removes it.
std::filesystem::path lastClickPath() {
  return platform::AppHome::caches() / std::string(AdLoomAd::kLastClickFileName);
}

// The last-click record, when it is a small regular file holding a dictionary.
std::optional<platform::Dictionary> readLastClick() {
  // An unreadable file, or one over the byte cap, gives no bytes and so no record.
  auto bytes = platform::readWholeFile(lastClickPath(), nullptr, AdLoomAd::kMaxLastClickFileBytes);
  if (!bytes) return std::nullopt;
  // Any format the reader accepts is taken, though writeLastClick always writes binary.
  auto list = platform::PropertyList::fromData(std::string_view(*bytes));
  if (!list || !list->asDictionary()) return std::nullopt;
  return *list->asDictionary();
}

// A failed write is ignored: the next request then finds no record, or an older one.
void writeLastClick(const platform::Dictionary& record) {
  (void)platform::PropertyList::writeToFile(platform::Value(record), lastClickPath(),
                                            platform::PropertyListFormat::Binary);
}

// The last component of a URL's path ("/click/abc" gives "abc").
std::string lastPathComponent(std::string_view urlText) {
  // Text that does not parse as a URL is taken as the path itself.
  auto url = platform::URL::parse(urlText);
  std::string_view path = url ? std::string_view(url->path()) : urlText;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  // Trailing slashes go first: "/click/abc/" becomes "/click/abc", then "abc". "/" stays "/", and
  // "abc" with no slash stays "abc".
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path);
}

// The last component of a URL's path ("banner.png"); "" when it has none.
std::string imageNameOf(const std::string& url) {
  const auto parsed = platform::URL::parse(url);
  if (!parsed) return {};
  const std::string& path = parsed->path();
  // With no slash, npos + 1 wraps to 0 and the whole path is kept; a path ending in "/" gives "".
  return path.substr(path.find_last_of('/') + 1);
}

// A reply value as text: strings as they are, numbers in their plain form.
std::optional<std::string> textOf(const platform::Dictionary& reply, std::string_view key) {
  // A missing key, null, bool, array or dictionary gives nullopt. A present empty string gives "",
  // so callers that need text test for emptiness themselves.
  auto found = reply.find(key);
  if (found == reply.end() || found->second.isNull()) return std::nullopt;
  if (found->second.isString() || found->second.isNumber()) return found->second.stringValue();
  return std::nullopt;
}

}  // namespace

// Always held by a shared_ptr, because the ad's methods call shared_from_this and weak_from_this,
// which need that owner.
std::shared_ptr<AdLoomAd> AdLoomAd::create(int format) {
  return std::shared_ptr<AdLoomAd>(new AdLoomAd(format));
}

AdLoomAd::AdLoomAd(int format) : format_(format) {}

AdLoomAd::~AdLoomAd() {
  // The downloads and the time-out go with the ad: nothing of theirs reaches it later.
  cancelDownloads();
  // Clearing the flex ad's delegate keeps any later callback of it from reaching this ad.
  if (flexAd_) flexAd_->setDelegate(nullptr);
}

// ---- State

int AdLoomAd::state() const {
  // These three accessors pair with the setters below; they are the only fields here that mutex_
  // guards.
  std::lock_guard lock(mutex_);
  return state_;
}

void AdLoomAd::setState(int state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

platform::Size AdLoomAd::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void AdLoomAd::setSize(platform::Size size) {
  std::lock_guard lock(mutex_);
  size_ = size;
}

double AdLoomAd::nextRefresh() const {
  std::lock_guard lock(mutex_);
  return nextRefresh_;
}

void AdLoomAd::setNextRefresh(double seconds) {
  std::lock_guard lock(mutex_);
  nextRefresh_ = seconds;
}

bool AdLoomAd::readyForDisplay() const {
  const int current = state();
  // A click in flight keeps the ad displayable.
  return current == kStateReady || current == kStateClicking;
}

bool AdLoomAd::needsToFinishLoading() const {
  // States are compared by number, so this relies on their order. It is true only when a time-out
  // fired before the flex-ad stage was reached.
  return hasTimedOut_ && state() < kStateLoadingFlexAd;
}

// The flex ad and opener that already exist get the new delegate here; ones made later take
// delegate_ when they are created.
void AdLoomAd::setDelegate(std::weak_ptr<AdLoomDelegateWrapper> wrapper) {
  delegate_ = std::move(wrapper);
  if (flexAd_) flexAd_->setPubDelegate(delegate_);
  if (opener_) opener_->setPublisherDelegate(delegate_);
}

// ---- The request

void AdLoomAd::request() {
  {
    std::lock_guard lock(mutex_);
    // Only a new ad starts. A second call, even from another thread, finds the state changed under
    // the same lock and returns.
    if (state_ != kStateNew) return;
    state_ = kStateCheckingViewController;
  }
  // The ad's weak handle drops the check when the ad is gone by then.
  platform::performAfterDelay(weak_from_this(), 10ms, [this] { checkViewController(); });
}

void AdLoomAd::checkViewController() {
  // Held because requestDidFail notifies the owner, who may drop the ad.
  auto self = shared_from_this();
  platform::ViewController* controller =
      AdLoomDelegateWrapper::orEmpty(delegate_)->currentViewController();
  // System versions below "3.0" skip the check; later ones need a controller the modal helper
  // accepts.
  const bool passes =
      platform::compareVersions(platform::DeviceInfo::systemVersion(), "3.0") < 0 ||
      AdLoomModalHelper::isValidViewController(controller);
  if (!passes) {
    platform::log(
        "<AdLoom> The AdLoom SDK requires a valid view controller to be returned from "
        "currentViewController (AdLoomDelegateProtocol).  Cancelling ad request.");
    return requestDidFail();
  }
  finishCheckViewController();
}

void AdLoomAd::finishCheckViewController() {
  // Only interstitials get a time-out. initTimeoutInterval leaves a positive interval unless the
  // default itself is not positive. cancelInterstitialTimeout drops the scheduled call through
  // timeoutToken_.
  if (format_ == kFormatInterstitial) {
    initTimeoutInterval();
    if (timeoutInterval_ > 0) {
      platform::performAfterDelay(
          timeoutToken_.handle(),
          platform::durationFromSeconds(timeoutInterval_),
          // The token is the ad's: the call is dropped once the ad is gone.
          [this] { timeoutAd(); });
    }
  }
  AdLoomLocalizer::sharedLocalizer().downloadResourcesIfNecessary();
  loadBrowserIcons();
}

void AdLoomAd::loadBrowserIcons() {
  // Set before any download starts, since a download that fails inside startDownload dispatches on
  // this state.
  setState(kStateLoadingIcons);
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  const std::string media = mediaServerURL();
  bool started = false;
  for (std::string_view name : AdLoomBrowserController::browserIcons()) {
    if (cache.imageIsInCache(name)) continue;
    started = true;
    // False means the failure path already failed the request, so no further downloads are
    // started.
    if (!startDownload(media + "/static/iphone/browser/" + std::string(name) + ".png",
                       std::string(name), Mode::Background))
      return;
  }
  if (!cache.imageIsInCache("close")) {
    started = true;
    if (!startDownload(media + "/static/iphone/img/close.png", "close", Mode::Background)) return;
  }
  // With every icon cached, the server is asked at once. Otherwise the last icon download to
  // finish makes this call from downloadDidSucceed.
  if (!started) browserIconsDidFinishLoading();
}

void AdLoomAd::browserIconsDidFinishLoading() {
  setState(kStateIconsLoaded);
  requestAdFromServer();
}

void AdLoomAd::requestAdFromServer() {
  auto wrapper = delegate_.lock();
  // Anything but icons loaded, or a gone delegate, leaves the request silently where it is.
  if (state() != kStateIconsLoaded || !wrapper) return;
  const std::string query =
      AdLoomURLDownload::queryStringFromDictionary(buildParamsWithLastClickInfo(true));
  setState(kStateRequesting);
  (void)startDownload(wrapper->adserverEndpoint() + "?" + query, "", Mode::Background);
}

// This has side effects: it deletes the last-click record and counts the request in the
// process-wide statistics.
platform::Dictionary AdLoomAd::buildParamsWithLastClickInfo(bool lastClickInfo) {
  auto wrapper = AdLoomDelegateWrapper::orEmpty(delegate_);
  platform::Dictionary params;
  params["s"] = wrapper->publisherId();
  params["f"] = "jsonp";
  params["v"] = std::string(kAdLoomSDKVersion);
  params["ex"] = "1";
  params["client_sdk"] = "1";
  // Interstitial sends "full_screen", the other format sends "view", and every remaining format
  // sends "bar".
  params["ad_type"] = format_ == kFormatInterstitial ? "full_screen"
                      : format_ == kFormatOther      ? "view"
                                                     : "bar";
  if (format_ == kFormatInterstitial) params["event"] = std::to_string(event_);
  if (format_ == kFormatOther) {
    const platform::Size adSize = size();
    // printf's "%.3g" as the server has always read it: 1024 is "1.02e+03".
    params["dim"] = platform::formatDouble(adSize.width, "%.3g") + "x" +
                    platform::formatDouble(adSize.height, "%.3g");
  }
  params["audio"] = std::to_string(AdLoomVideoViewController::audioRoute());
  const int orientation = platform::Application::sharedApplication().statusBarOrientation();
  // Orientation values 3 and 4 send "l", and any other sends "p".
  params["so"] = orientation == 3 || orientation == 4 ? "l" : "p";

  if (lastClickInfo) {
    std::error_code ec;
    // The file is removed even when it is unreadable or its data is unusable, so a click is
    // reported with one request at most.
    if (std::filesystem::exists(lastClickPath(), ec)) {
      if (auto record = readLastClick()) {
        const platform::Value click(*record);
        const double elapsed =
            platform::Date::now().timeIntervalSinceReferenceDate - click["c"].doubleValue();
        auto clicked = click["t"].asString();
        // A record with c = 1000, t = "abc" and now at 1012.5 sends "abc,12.50"; with e = 3 it
        // sends "abc,12.50,3.00".
        if (elapsed > 0 && clicked && click["c"].isNumber()) {
          std::string value = std::string(*clicked) + "," + platform::formatDouble(elapsed, "%.2f");
          if (click["e"].isNumber()) value += "," + platform::formatDouble(click["e"].doubleValue(), "%.2f");
          params["pub_data[sc]"] = value;
        }
      }
      std::filesystem::remove(lastClickPath(), ec);
    }
  }

  if (auto isu = AdLoomURLDownload::hashedISU()) params["isu"] = *isu;
  const AdLoomAppData& app = AdLoomAppData::sharedAppData();
  if (app.bundleDisplayName()) params["pub_data[display_name]"] = *app.bundleDisplayName();
  if (app.bundleName()) params["pub_data[name]"] = *app.bundleName();
  if (app.bundleIdentifier()) params["pub_data[identifier]"] = *app.bundleIdentifier();

  if (auto devices = wrapper->testDevices()) {
    const std::string self = platform::AppHome::deviceIdentifier();
    // Test mode needs this device's identifier to be non-empty and listed.
    if (!self.empty() && std::find(devices->begin(), devices->end(), self) != devices->end()) {
      params["m"] = "test";
      if (auto action = wrapper->testAdAction()) params["test_action"] = *action;
    }
  }
  // Demographic keys overwrite any same-named parameter set above, and "l", "search" and "k" below
  // overwrite theirs.
  for (auto& [key, value] : wrapper->userDemographicInfo()) params[key] = value;
  params["l"] = AdLoomLocalizer::sharedLocalizer().preferredLanguage();
  if (auto search = wrapper->searchString()) params["search"] = *search;
  if (auto keywords = wrapper->keywords()) params["k"] = *keywords;

  const platform::Date now = platform::Date::now();
  // The first request only records its date. For example, the third request, 40 s later, sends
  // reqs "3" and time "40.000000".
  if (++requestCount == 1) {
    firstRequestDate = now;
  } else {
    params["stats[reqs]"] = std::to_string(requestCount);
    params["stats[time]"] = platform::formatDouble(
        now.timeIntervalSinceReferenceDate - firstRequestDate.timeIntervalSinceReferenceDate, "%f");
  }
  return params;
}

void AdLoomAd::resetRequestStatsForTesting() {
  requestCount = 0;
  firstRequestDate = {};
}

// ---- The reply

void AdLoomAd::loadAdWithData(const std::string& body) {
  switch (readAdReply(body)) {
    case ReplyOutcome::Failed:
      return requestDidFail();
    case ReplyOutcome::Loaded:
      return requestDidSucceed();
    case ReplyOutcome::BuildFlexAd: {
      setState(kStateLoadingFlexAd);
      // Dereferencing is sound because readAdReply returns BuildFlexAd only when "markup" is a
      // dictionary. The flex ad reports back through flexAdDidLoad or flexAdDidFailLoadWithError.
      const platform::Dictionary& markup = *adData_->valueForKey("markup").asDictionary();
      flexAd_ = AdLoomFlexAd::create(markup, this, delegate_, platform::Rect({0, 0}, size()));
      return;
    }
    case ReplyOutcome::LoadImages:
      break;
  }
  // LoadImages guarantees that imageURL_ and actionImageName_ are set. Success comes when the last
  // image download finishes in this state.
  setState(kStateLoadingImages);
  if (!startDownload(*imageURL_, "userImage", Mode::Background)) return;
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  // A cached action image needs no download, and "search" is never fetched.
  if (cache.imageIsInCache(*actionImageName_)) {
    actionImage_ = cache.fetchImageNamed(*actionImageName_);
  } else if (*actionImageName_ != "search") {
    (void)startDownload(mediaServerURL() + "/static/iphone/img/" + *actionImageName_ + ".png",
                        "actionIcon", Mode::Background);
  }
}

AdLoomAd::ReplyOutcome AdLoomAd::readAdReply(std::string_view body) {
  const platform::Data bytes(body.begin(), body.end());
  std::optional<platform::Value> value;
  // An empty or non-UTF-8 body is not parsed and fails.
  if (!body.empty() && platform::isValidUTF8(body))
    value = codec::JSONDeserializer::deserializer().deserialize(bytes);
  if (!value || !value->isDictionary()) return ReplyOutcome::Failed;
  // Kept even when the reply goes on to fail.
  adData_ = *value->asDictionary();
  const platform::Dictionary& reply = *adData_;
  const platform::Value data(reply);

  // An interstitial is described entirely by its opener and needs no images: a screen action
  // becomes a page, a movie action becomes a movie, and anything else fails.
  if (format_ == kFormatInterstitial) {
    if (data["timeout"].isNumber() && data["timeout"].doubleValue() > 0)
      setTimeoutIntervalDefault(data["timeout"].doubleValue());
    opener_ = AdLoomOpener::createWithDictionary(reply, delegate_);
    openerIsSet_ = opener_ != nullptr;
    if (!opener_) return ReplyOutcome::Failed;
    if (opener_->action() == AdLoomOpener::kActionScreen) {
      medium_ = kMediumInterstitialPage;
    } else if (opener_->action() == AdLoomOpener::kActionMovie) {
      medium_ = kMediumInterstitialMovie;
    } else {
      return ReplyOutcome::Failed;
    }
    accountingPixelUrl_ = opener_->accountingURL();
    trackingPixelUrl_ = opener_->thirdPartyTrackingURL();
    return ReplyOutcome::Loaded;
  }

  // An empty "cpm_url" keeps the earlier URL.
  if (auto cpm = textOf(reply, "cpm_url"); cpm && !cpm->empty()) accountingPixelUrl_ = cpm;
  if (auto pixel = textOf(reply, "tracking_pixel"); pixel && !pixel->empty()) {
    // Text that does not parse as a URL is encoded before use.
    trackingPixelUrl_ = platform::URL::parse(*pixel) ? *pixel : AdLoomURLDownload::encodeURL(*pixel);
  }
  jsonpUrl_ = textOf(reply, "jsonp_url");
  // Only a number counts: a text "30" schedules nothing.
  if (data["refreshInterval"].isNumber()) setNextRefresh(data["refreshInterval"].doubleValue());

  imageURL_.reset();
  if (auto banner = textOf(reply, "banner")) {
    imageURL_ = banner;
    medium_ = kMediumImageBanner;
  } else if (auto path = textOf(reply, "204")) {
    imageURL_ = mediaServerURL() + *path;
    medium_ = kMediumText;
  }
  // The key's presence alone, even with a null value, makes a search ad, overriding banner or
  // text.
  if (reply.contains("20")) medium_ = kMediumSearch;

  if (const platform::Dictionary* described = data["o"].asDictionary()) {
    opener_ = AdLoomOpener::createWithDictionary(*described, delegate_);
    openerIsSet_ = opener_ != nullptr;
  } else {
    text_ = textOf(reply, "text");
    const auto actionName = textOf(reply, "6");
    action_ = AdLoomOpener::actionFromString(actionName.value_or(""));
    actionImageName_ = textOf(reply, "18");
    // With no "18", the action name doubles as the action image's name. A reply with "banner", "6"
    // and "jsonp_url" thus goes on to LoadImages.
    if (!actionImageName_) actionImageName_ = actionName;
    userString_ = textOf(reply, "8");
    suggestionUrl_ = textOf(reply, "suggestion_url");
    searchPlaceholder_ = textOf(reply, "21");
    searchHelpURL_ = textOf(reply, "22");
    opener_ = AdLoomOpener::create();
    opener_->setAction(action_);
    opener_->setTitle(userString_);
    opener_->setPublisherDelegate(delegate_);
    // The opener is built before this test, so a failed reply still leaves one in opener_.
    if (!actionName || !jsonpUrl_) return ReplyOutcome::Failed;
  }
  // Only the other format takes its size from "d", with the current size passed along.
  if (format_ == kFormatOther) setSize(flex_parsing::sizeWithValue(data["d"], size()));
  if (data["markup"].isDictionary()) return ReplyOutcome::BuildFlexAd;

  // A text ad also needs text, while banner and search ads need only their images.
  if (actionImageName_ && imageURL_ && (text_ || medium_ != kMediumText))
    return ReplyOutcome::LoadImages;
  return ReplyOutcome::Failed;
}

void AdLoomAd::requestDidSucceed() {
  setState(kStateReady);
  if (adDelegate_) adDelegate_->adDidLoad(*this);
}

void AdLoomAd::flexAdDidLoad(AdLoomFlexAd& flexAd) {
  (void)flexAd;
  requestDidSucceed();
}

void AdLoomAd::flexAdDidFailLoadWithError(AdLoomFlexAd& flexAd,
                                          const std::optional<platform::Error>& error) {
  (void)flexAd;
  // A page of the ad that failed says so; what else fails a flex ad is no download's.
  if (error && error->domain == platform::kWebViewErrorDomain)
    failureReason_ = "its page failed (" + error->domain + " " + std::to_string(error->code) + ")";
  requestDidFail();
}

void AdLoomAd::requestDidFail() {
  // Order matters here. The time-out is cancelled so it cannot report again, downloads are
  // cancelled so no callback dispatches, and the state is Failed before the delegate hears.
  cancelInterstitialTimeout();
  cancelDownloads();
  setState(kStateFailed);
  if (adDelegate_) adDelegate_->adDidFailToLoad(*this);
}

void AdLoomAd::timeoutAd() {
  // A movie interstitial is past loading its images while its opener still fetches the
  // movie's pictures: the app hears of a time-out then too, rather than of nothing until
  // the last picture ends.
  const bool openerLoading = opener_ && opener_->isLoadingAssets();
  // Past the image stage, with the opener idle, the ad has already loaded or failed, so the
  // time-out says nothing.
  if (state() > kStateLoadingImages && !openerLoading) return;
  auto self = shared_from_this();
  hasTimedOut_ = true;
  platform::log("<AdLoom> Ad request has timed out.");
  // The state stays: the ad may still load, and its owner may still show it then.
  if (adDelegate_) adDelegate_->adDidFailToLoad(*this);
}

// ---- Interstitial time-out

void AdLoomAd::setTimeoutIntervalDefault(double seconds) {
  // The negated test also rejects NaN, and an unchanged value is not written again.
  if (!(seconds > 0) || seconds == timeoutInterval_) return;
  timeoutInterval_ = seconds;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // Stored as a float, so a later read returns the float's value, not the exact double.
  defaults.setFloat(kInterstitialTimeoutKey, static_cast<float>(seconds));
  (void)defaults.synchronize();
}

void AdLoomAd::initTimeoutInterval() {
  const double stored = platform::UserDefaults::standard().floatForKey(kInterstitialTimeoutKey);
  // A stored positive value wins. Otherwise the default is stored, unless it already equals the
  // current interval.
  if (stored > 0) {
    timeoutInterval_ = stored;
  } else {
    setTimeoutIntervalDefault(kDefaultInterstitialTimeout);
  }
}

void AdLoomAd::cancelInterstitialTimeout() {
  if (format_ == kFormatInterstitial) timeoutToken_.invalidateHandles();
}

// ---- Downloads

bool AdLoomAd::startDownload(const std::string& url, std::string identifier, Mode mode,
                             std::optional<std::string> postBody,
                             std::optional<std::string> contentType) {
  // The failure path is set before loading, so it can run during this call.
  auto download = std::make_unique<AdLoomURLDownload>();
  download->setIdentifier(std::move(identifier));
  download->setInBackground(mode == Mode::Background);
  // The ad owns its downloads, and destroying one silences it: `this` outlives them.
  download->setSuccessSelector([this](AdLoomURLDownload& d) { downloadDidSucceed(d); });
  download->setFailureSelector([this](AdLoomURLDownload& d) { downloadDidFail(d); });
  AdLoomURLDownload* started = download.get();
  // Owned before loading starts, so a failure inside the load still finds it in takeDownload.
  activeDownloads_.push_back(std::move(download));
  // An unusable URL fails inside this call: the failure path may already have failed the
  // request (and cancelled the rest) when it returns. The ad itself stays alive: every
  // caller is reached from a method that holds a reference, or from the owner.
  auto self = shared_from_this();
  const int before = state();
  started->loadContentsOfURLAtString(url, std::move(postBody), std::move(contentType));
  // For example, a bad icon URL runs downloadDidFail and requestDidFail within the call: the state
  // moves from LoadingIcons to Failed, and false is returned.
  return state() == before;
}

std::unique_ptr<AdLoomURLDownload> AdLoomAd::takeDownload(AdLoomURLDownload& download) {
  auto found = std::find_if(activeDownloads_.begin(), activeDownloads_.end(),
                            [&](const auto& d) { return d.get() == &download; });
  // A download already cancelled or cleared is no longer owned, so its late callback is ignored.
  if (found == activeDownloads_.end()) return nullptr;
  std::unique_ptr<AdLoomURLDownload> taken = std::move(*found);
  activeDownloads_.erase(found);
  return taken;
}

void AdLoomAd::cancelDownloads() {
  for (auto& download : activeDownloads_) download->cancel();
  // A download may be the one whose callback is running: it allows its destruction there.
  activeDownloads_.clear();
}

void AdLoomAd::downloadDidSucceed(AdLoomURLDownload& download) {
  // The owner may drop the ad in any notice below.
  auto self = shared_from_this();
  // The taken download lives to the end of this call, so its data stays valid while it is handled.
  std::unique_ptr<AdLoomURLDownload> done = takeDownload(download);
  if (!done) return;
  switch (state()) {
    case kStateLoadingIcons: {
      const std::string& body = done->data();
      // An icon that does not decode is skipped without failing the request.
      if (auto image = platform::Image::imageWithData(
              std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())))
        (void)AdLoomImageCache::sharedCache().storeImage(image.get(), done->identifier());
      if (activeDownloads_.empty()) browserIconsDidFinishLoading();
      return;
    }
    case kStateRequesting:
      return loadAdWithData(done->data());
    case kStateLoadingImages: {
      const std::string& body = done->data();
      // Named after the file it came from, so that a screen dump tells banners apart.
      auto image = platform::Image::imageWithData(
          std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
          imageNameOf(done->targetURL()));
      // An image that does not decode fails the whole request.
      if (!image) return requestDidFail();
      if (done->identifier() == "userImage") {
        userImage_ = std::move(image);
      } else if (done->identifier() == "actionIcon") {
        actionImage_ = std::move(image);
      }
      if (activeDownloads_.empty()) requestDidSucceed();
      return;
    }
    case kStateClicking:
      return performClickWithData(done->data());
    // Other states, such as Failed or Ready, ignore a finished download.
    default:
      return;
  }
}

void AdLoomAd::downloadDidFail(AdLoomURLDownload& download) {
  auto self = shared_from_this();
  std::unique_ptr<AdLoomURLDownload> failed = takeDownload(download);
  if (!failed) return;
  // Which download it was, when it was not the ad server's reply: a stalled icon is no
  // ad server's answer. Its address without the query.
  const auto url = platform::URL::parse(failed->targetURL());
  const std::string from =
      url ? url->scheme() + "://" + url->host() +
                (url->explicitPort() ? ":" + std::to_string(*url->explicitPort()) : "") +
                url->path()
          : std::string("an unusable address");
  const std::string why =
      failed->error() ? " (" + failed->error()->localizedDescription() + ")" : std::string();
  switch (state()) {
    case kStateLoadingIcons:
      failureReason_ = "the browser's icon from " + from + " did not come" + why +
                       "; the ad server was not asked";
      return requestDidFail();
    case kStateRequesting:
      return requestDidFail();  // the ad server sent no ad
    case kStateLoadingImages:
      failureReason_ = "the ad's image from " + from + " did not come" + why;
      return requestDidFail();
    case kStateClicking:
      return clickDidFail();
    default:
      return;
  }
}

// ---- Clicks

void AdLoomAd::clickWithData(const std::optional<platform::Dictionary>& data) {
  auto self = shared_from_this();
  // A repeat click while the state is not Ready is a click in flight and is ignored.
  if (clicked_) {
    // A click that already succeeded replays its reply; one in flight is left to finish.
    // A search ad's clicks carry the user's query, so each search is asked anew.
    if (state() != kStateReady) return;
    if (medium_ != kMediumSearch || !data) {
      if (openerIsSet_ && opener_) opener_->open();
      // With no stored reply, the replay passes nullopt.
      return clickDidSucceedWithResponse(clickData_);
    }
  }
  clicked_ = true;
  setState(kStateClicking);
  // The record is written before the request, so it exists even if the click fails.
  saveClick();
  std::optional<std::string> body;
  if (data) body = codec::JSONSerializer::serializer().serializeDictionary(*data);

  // Without an opener, the reply goes through performClickWithData, which sets clickData_.
  if (!openerIsSet_ || !opener_) {
    // Click data goes as a JSON POST; a click without data has no body, hence a GET.
    std::optional<std::string> type;
    if (body) type = "application/json";
    (void)startDownload(jsonpUrl_.value_or(""), "", Mode::Foreground, std::move(body),
                        std::move(type));
    return;
  }
  opener_->setAccountingURL(jsonpUrl_);
  opener_->setAccountingURLPostBody(std::move(body));
  // With an opener, success is reported at once and carries no reply.
  opener_->open();
  clickDidSucceedWithResponse(std::nullopt);
}

void AdLoomAd::saveClick() {
  if (!jsonpUrl_) return;
  writeLastClick({{"t", platform::Value(lastPathComponent(*jsonpUrl_))},
                  {"c", platform::Value(platform::Date::now().timeIntervalSinceReferenceDate)}});
}

void AdLoomAd::setEngagementInterval(double seconds) {
  std::error_code ec;
  if (!std::filesystem::exists(lastClickPath(), ec)) return;
  // An unreadable record becomes one holding only "e", which buildParamsWithLastClickInfo, lacking
  // "t" and "c", does not send.
  platform::Dictionary record = readLastClick().value_or(platform::Dictionary{});
  record["e"] = platform::Value(seconds);
  writeLastClick(record);
}

void AdLoomAd::performClickWithData(const std::string& body) {
  // An empty reply is a failure, not an empty success.
  if (body.empty()) return clickDidFail();
  const platform::Data bytes(body.begin(), body.end());
  auto value = codec::JSONDeserializer::deserializer().deserialize(bytes);
  // A reply cut short, or one that is no object, tells nothing of what the click opens:
  // taken as success it would leave the ad clicked and every later tap replaying nothing.
  if (!value || !value->isDictionary()) {
    clickData_.reset();
    return clickDidFail();
  }
  clickData_ = *value->asDictionary();
  clickDidSucceedWithResponse(clickData_);
}

void AdLoomAd::clickDidSucceedWithResponse(const std::optional<platform::Dictionary>& response) {
  setState(kStateReady);
  if (adDelegate_) adDelegate_->clickDidSucceed(*this, response);
}

void AdLoomAd::clickDidFail() {
  setState(kStateReady);
  // Clearing the flag makes the next tap ask the server anew.
  clicked_ = false;
  if (adDelegate_) adDelegate_->clickDidFail(*this);
}

void AdLoomAd::loadAccountingPixel() {
  // Fires at most once per ad, however often it is called.
  if (accountingPixelLoaded_) return;
  accountingPixelLoaded_ = true;
  AdLoomOpener::fireAccountingURL(accountingPixelUrl_);
  AdLoomOpener::fireAccountingURL(trackingPixelUrl_);
}

}  // namespace ads::adloom
