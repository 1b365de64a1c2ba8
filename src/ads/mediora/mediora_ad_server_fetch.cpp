// The ad server client's fetch cycle: house keeping, onboard ads, the fetch decision, the
// request to the ad server, its reply, the ad and close-button downloads, manual media
// download mode, and the success and failure records.
#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_thrift.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_bundle_loader.h"
#include "ads/mediora/mm_cached_ad_loader.h"
#include "ads/mediora/mm_cached_close_button.h"
#include "ads/mediora/mm_cached_close_button_loader.h"
#include "platform/base/bundle.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/property_list.h"
#include "platform/base/run_loop.h"
#include "platform/base/safe_path.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"
#include "platform/base/user_defaults.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::mediora {

namespace fs = std::filesystem;
using Manager = MedioraAnalyticsManager;

namespace {

// User-defaults key for the date of the last successful fetch. attemptCacheLoad fetches at once
// while it is absent, and resetForImmediateAdDownload removes it to force that path.
constexpr std::string_view kLastCacheLoadDateKey = "MMLastCacheLoadDate";
// User-defaults key for the number of failed fetches since the last success. recordCacheLoadFail
// raises it by one; recordCacheLoadSuccess reports it with the fetch event and then sets it back
// to 0.
constexpr std::string_view kAttemptsSinceLastCacheLoadKey = "MMAttemptsSinceLastCacheLoad";
// Seconds until the next attempt after an offline skip, unless the setting MMCacheLoadRetryDelay
// is present.
constexpr double kDefaultCacheLoadRetryDelay = 120.0;
// Seconds the last fetch must be older than before another one runs: 7200 s is two hours. This
// does not apply while firstTimeLaunched holds or MMCacheLoadInterval is set.
constexpr double kDefaultCacheLoadInterval = 7200.0;
// Cap on an Info.plist read, both for onboard ads and for setUpAdFromURL: 4 << 20 is 4,194,304
// bytes.
constexpr std::size_t kMaxInfoPlistBytes = std::size_t{4} << 20;

// What the fetch cycle keeps for the whole process; it outlives every server instance.
struct FetchState {
  // houseKeeping sets this and then returns early for the rest of the process, until
  // resetForImmediateAdDownload clears it.
  bool onceOnlyTasksCompleted = false;
  // Written only by anyAdsOnDevice and read by readyForDisplayingAds.
  bool adsOnDevice = false;
  // Read by adControlDownloadFailed; resetForImmediateAdDownload sets it back to false.
  bool slotZeroRequestFailed = false;
  // Downloads started across the process. It gives the delegate's ordinal, and in manual mode it
  // is the count that adNotAlreadyDownloaded skips on a resumed pass.
  std::int32_t numberAdsDownloaded = 0;
  // Manual mode only: ads that adNotAlreadyDownloaded has looked at in the current pass.
  // resumeMediaDownload sets it back to 0 before going over the stored reply again.
  std::int32_t adsDownloadedThisRun = 0;
  // The last reply that decoded. A later unreadable reply leaves it in place, so
  // resumeMediaDownload can still go over it.
  std::optional<thrift::MMSlotZeroResponse> mmSlotZeroResponse;
  // Delay in seconds of the first attempt that start() schedules; the setters below change it, and
  // the zero setter makes that attempt due at once.
  double initialCacheLoadAttemptInterval = 5.0;
  // pauseMediaDownload clears it, and while it is false downloadAdsFromAdServer skips every listed
  // ad.
  bool manualDownloadingAllowed = true;
  // Stays true until slotZeroURLRequest first runs. Meanwhile cacheLoadInterval answers 0, so any
  // stored date that lies in the past allows a fetch.
  bool firstTimeLaunched = true;
};

// A function-local static, built on first use. It outlives every server instance, and only
// resetFetchCycleForTesting replaces it.
FetchState& fetchState() {
  static FetchState state;
  return state;
}

// The target of every delayed attempt, so that a test's reset can cancel them all.
platform::WeakFactory& attemptTarget() {
  static platform::WeakFactory target;
  return target;
}

// An empty stored string counts as unset, so the callers fall through to their next source instead
// of answering "".
std::optional<std::string> nonEmptySetting(std::string_view key) {
  auto value = Manager::stringForKey(key);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// The configured address of `setting` followed by `path`; nothing when unset.
std::optional<std::string> serverAddress(const platform::Setting<platform::ServerURL>& setting,
                                         std::string_view path) {
  // An empty setting means no server address, and the caller answers nothing rather than the bare
  // path.
  const std::string base = platform::Settings::shared().get(setting);
  if (base.empty()) return std::nullopt;
  return base + std::string(path);
}

// The part of a reply's bundle URL before its first white space.
std::string cutAtWhiteSpace(const std::string& text) {
  // The byte is converted to unsigned char so that std::isspace stays defined for bytes above 127.
  // Text without white space is kept whole.
  const auto blank = std::find_if(text.begin(), text.end(),
                                  [](unsigned char c) { return std::isspace(c) != 0; });
  return std::string(text.begin(), blank);
}

// The ad's control text as a dictionary: an XML or binary property list, else the
// old-style form.
std::optional<platform::Dictionary> controlDictionary(const std::string& text) {
  // A binary or XML property list is tried first, then the old-style text form. A value that
  // parses but is not a dictionary also yields nothing.
  std::optional<platform::Value> value = platform::PropertyList::fromData(std::string_view(text));
  if (!value) value = platform::oldStylePropertyListFromText(text);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

std::string escapedQueryValue(std::string_view value) {
  // Every character outside the OAuth unreserved set is percent-escaped.
  return platform::addingPercentEscapes(value, platform::kOAuthUnreservedCharacters);
}

// The range is half open: 204 succeeds, 300 fails.
bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

}  // namespace

// ---- settings ----

std::optional<std::string> MedioraAdServer::configURL() {
  // Precedence runs: MedioraAdServerURL, then the Mediora test flag, then MMAdServerURL, then the
  // MM test flag, then the production setting. A test flag counts only when its key exists and
  // reads true.
  if (auto explicitURL = nonEmptySetting("MedioraAdServerURL")) return explicitURL;
  if (Manager::keyExists("MedioraUseTestServers") && Manager::boolForKey("MedioraUseTestServers")) {
    return serverAddress(kTestAdServerSetting, "/ad");
  }
  if (auto stored = nonEmptySetting("MMAdServerURL")) return stored;
  if (Manager::keyExists("MMUseTestServers") && Manager::boolForKey("MMUseTestServers")) {
    return serverAddress(kTestAdServerSetting, "/ad");
  }
  return serverAddress(kAdServerSetting, "/ad");
}

std::optional<std::string> MedioraAdServer::configLibURL() {
  // The library address has no Mediora-prefixed keys; only MMLibServerURL and MMUseTestServers
  // rank above the settings.
  if (auto explicitURL = nonEmptySetting("MMLibServerURL")) return explicitURL;
  if (Manager::keyExists("MMUseTestServers") && Manager::boolForKey("MMUseTestServers")) {
    return serverAddress(kTestLibServerSetting, "/lib");
  }
  return serverAddress(kLibServerSetting, "/lib");
}

void MedioraAdServer::setConfigURL(std::string url) {
  // This writes the highest-ranked key of configURL, so a non-empty value overrides every other
  // source. An empty one is passed over by nonEmptySetting.
  Manager::setString("MedioraAdServerURL", std::move(url));
}

bool MedioraAdServer::cacheLoadDisabled() {
  return Manager::keyExists("MMCacheLoadDisabled") && Manager::boolForKey("MMCacheLoadDisabled");
}

bool MedioraAdServer::cacheDebugEnabled() {
  // When the stored level equals the manager's debug access code, attemptCacheLoad fetches even
  // though the interval has not passed.
  return Manager::stringForKey("MMCacheDebugLevel") == Manager::debugAccessCode();
}

double MedioraAdServer::cacheLoadRetryDelay() {
  // A stored value wins outright, even a zero or negative one.
  if (Manager::keyExists("MMCacheLoadRetryDelay")) {
    return Manager::floatForKey("MMCacheLoadRetryDelay");
  }
  return kDefaultCacheLoadRetryDelay;
}

double MedioraAdServer::cacheLoadInterval() {
  // The explicit setting applies on the first launch too, where the default would be 0.
  if (Manager::keyExists("MMCacheLoadInterval")) return Manager::floatForKey("MMCacheLoadInterval");
  return fetchState().firstTimeLaunched ? 0.0 : kDefaultCacheLoadInterval;
}

bool MedioraAdServer::isManualMediaDownload() {
  return Manager::boolForKey("MMManualMediaDownload");
}

bool MedioraAdServer::isMediaOverrideDisabled() {
  // When the Mediora key exists it decides, even as false, and the MM key is then not read.
  if (Manager::keyExists("MedioraDisableAdDataOverride")) {
    return Manager::boolForKey("MedioraDisableAdDataOverride");
  }
  return Manager::boolForKey("MMDisableAdDataOverride");
}

bool MedioraAdServer::areGesturesShared() { return Manager::boolForKey("MedioraShareGesturesWithApp"); }

void MedioraAdServer::setInitialCacheLoadAttemptInterval(double seconds) {
  fetchState().initialCacheLoadAttemptInterval = seconds;
}

void MedioraAdServer::setCacheLoadAttemptIntervalToZero() {
  fetchState().initialCacheLoadAttemptInterval = 0;
}

// ---- records ----

std::int32_t MedioraAdServer::cacheLoadAttemptsSinceLastConnect() {
  return static_cast<std::int32_t>(
      platform::UserDefaults::standard().integerForKey(kAttemptsSinceLastCacheLoadKey));
}

std::optional<platform::Date> MedioraAdServer::lastCacheLoadDate() {
  const platform::Value stored = platform::UserDefaults::standard().objectForKey(
      kLastCacheLoadDateKey);
  // A stored value that is not a date counts as no date, so the next attempt fetches at once.
  if (const auto date = stored.asDate()) return *date;
  return std::nullopt;
}

void MedioraAdServer::recordCacheLoadSuccess() {
  const auto last = lastCacheLoadDate();
  // Seconds since the previous success, or 0 on the first one. Both values are read before the two
  // records are overwritten below; reversing that order would report a zero count.
  const double sinceLast =
      last ? platform::Date::now().timeIntervalSinceReferenceDate - last->timeIntervalSinceReferenceDate
           : 0.0;
  Manager::sharedInstance().trackEvent("MMADAdConfigFetch", cacheLoadAttemptsSinceLastConnect(),
                                       sinceLast);
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kAttemptsSinceLastCacheLoadKey, platform::Value(0));
  defaults.setObject(kLastCacheLoadDateKey, platform::Value(platform::Date::now()));
  defaults.synchronize();
}

void MedioraAdServer::recordCacheLoadFail() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kAttemptsSinceLastCacheLoadKey,
                     platform::Value(cacheLoadAttemptsSinceLastConnect() + 1));
  defaults.synchronize();
}

// ---- flags ----

void MedioraAdServer::anyAdsOnDevice() {
  // A null result and an empty list both leave the flag false.
  const auto ads = adDB_->retrieveAllAds();
  fetchState().adsOnDevice = ads && !ads->empty();
}

bool MedioraAdServer::readyForDisplayingAds() { return fetchState().adsOnDevice; }

bool MedioraAdServer::adControlDownloadFailed() { return fetchState().slotZeroRequestFailed; }

// With the date gone the next attempt takes the "never connected" branch. With
// onceOnlyTasksCompleted cleared the next start() runs the house keeping again.
void MedioraAdServer::resetForImmediateAdDownload() {
  auto& state = fetchState();
  state.onceOnlyTasksCompleted = false;
  state.adsOnDevice = false;
  state.slotZeroRequestFailed = false;
  platform::UserDefaults::standard().removeObjectForKey(kLastCacheLoadDateKey);
}

// ---- start and house keeping ----

void MedioraAdServer::start() {
  // House keeping cleans the cache folder before the onboard zips are unpacked into it; only then
  // is the first attempt scheduled.
  houseKeeping();
  expandOnboardAds();
  scheduleCacheLoadAttempt(fetchState().initialCacheLoadAttemptInterval);
}

void MedioraAdServer::scheduleCacheLoadAttempt(double seconds) {
  // The pending attempt holds the server until it runs.
  platform::performAfterDelay(attemptTarget().handle(), platform::durationFromSeconds(seconds),
                              [self = shared_from_this()] { self->attemptCacheLoad(); });
}

void MedioraAdServer::houseKeeping() {
  auto& state = fetchState();
  // The steps below run once per process and are not repeated on later start() calls.
  if (state.onceOnlyTasksCompleted) return;
  adDB_->clearRunImpressions();
  adDB_->clearRunForecasting();
  adDB_->clearWebViewLocating();
  adDB_->deleteExpiredAds();
  adDB_->cleanUpCacheFolder();
  MMBundleLoader::removeStaleTemporaryFiles();
  state.onceOnlyTasksCompleted = true;
  // Cleared after the database work, so each skin may be requested once more in this run.
  clearActiveCloseButtonDownloads();
}

std::set<fs::path> MedioraAdServer::cachedAdPaths() {
  return subfolderPaths(cachedAdsFolderPath());
}

std::set<fs::path> MedioraAdServer::cachedCloseButtonPaths() {
  return subfolderPaths(cachedCloseButtonsFolderPath());
}

std::set<fs::path> MedioraAdServer::subfolderPaths(const fs::path& folder) {
  std::set<fs::path> paths;
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable folder into an empty set instead of an
  // exception. Only subfolders are collected.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_directory(ec)) paths.insert(entry.path());
  }
  return paths;
}

void MedioraAdServer::expandOnboardAds() {
  std::set<std::string> cached;
  // Folder names are ad ids. A zip named "promo.zip" is therefore skipped once a folder "promo"
  // exists, so onboard ads are unpacked only once.
  for (const auto& path : cachedAdPaths()) cached.insert(path.filename().string());
  for (const auto& zip : platform::Bundle::main().pathsForResourcesOfType("zip")) {
    if (cached.contains(zip.stem().string())) continue;
    Manager::logInternal("expanding onboard ad: " + zip.filename().string());
    expandOnboardAdAtPath(zip);
  }
}

void MedioraAdServer::expandOnboardAdAtPath(const fs::path& zip) {
  const std::string name = zip.stem().string();
  // installBundle unpacks the zip into the ads folder under the zip's stem. When it fails, no row
  // is written.
  if (!MMBundleLoader::installBundle(zip, cachedAdsFolderPath(), name, kAdDatabaseFile)) {
    Manager::logDebugOrInternal("folder for onboard ad not found after unzipping: " + name);
    return;
  }
  // A name that cachedAdFolderPath refuses gets no row, even though it was unpacked.
  if (const auto folder = cachedAdFolderPath(name)) loadInfoForAdAtPath(*folder);
}

bool MedioraAdServer::loadInfoForAdAtPath(const fs::path& folder) {
  // No Info.plist child path means false, and no row is written.
  const auto file = platform::childFilePath(folder, "Info.plist");
  if (!file) return false;
  const auto info = platform::PropertyList::fromFile(*file, nullptr, nullptr, kMaxInfoPlistBytes);
  if (!info || !info->asDictionary()) return false;
  platform::Dictionary entry;
  // The whole plist becomes the row's resourceDict, with the HTML controller fixed as its class.
  entry["resourceDict"] = *info;
  entry["className"] = platform::Value("MMHTMLAdViewController");
  return adDB_->updateOrInsertCachedAdFromDictionary(entry);
}

// ---- the fetch decision ----

void MedioraAdServer::attemptCacheLoad() {
  auto& manager = Manager::sharedInstance();
  // While tracking is off, only the flag is refreshed. No retry is scheduled, so the cycle stops
  // here until the next start().
  if (!manager.isTracking()) {
    anyAdsOnDevice();
    return;
  }
  Manager::logInternal("checking if a cache load is needed and possible");
  // A disabled load likewise schedules no retry.
  if (cacheLoadDisabled()) {
    Manager::logInternal("cache load disabled");
    anyAdsOnDevice();
    return;
  }
  manager.updateConnStatus();
  // Status 0 means offline. This is the only branch that schedules a further attempt, after
  // cacheLoadRetryDelay().
  if (manager.internetConnectionStatusCode() == 0) {
    Manager::logInternal("skipping cache load - no connection to server");
    retryCacheLoadAgainLater();
    anyAdsOnDevice();
    return;
  }
  const auto last = lastCacheLoadDate();
  // Without a stored date the fetch runs whatever the interval.
  if (!last) {
    Manager::logDebugOrInternal("never connected - attempting cache load");
    startCacheLoad();
    return;
  }
  const double elapsed = platform::Date::now().timeIntervalSinceReferenceDate -
                         last->timeIntervalSinceReferenceDate;
  const double interval = cacheLoadInterval();
  // Worked numbers: with a last fetch 3600 s ago and an interval of 7200, it skips unless debug is
  // on; at 7300 s it fetches. A skip schedules no further attempt.
  if (elapsed <= interval && !cacheDebugEnabled()) {
    Manager::logInternal("skipping cache load - time since last update is less than " +
                         platform::formatDouble(interval, "%.2f") + " seconds");
    anyAdsOnDevice();
    return;
  }
  // This choice only selects the log line; both branches fetch.
  if (elapsed > interval) {
    Manager::logDebugOrInternal("max time between cache updates reached - attempting cache load");
  } else {
    Manager::logInternal("debugging - attempting cache load");
  }
  startCacheLoad();
}

void MedioraAdServer::retryCacheLoadAgainLater() { scheduleCacheLoadAttempt(cacheLoadRetryDelay()); }

// ---- the request ----

platform::Rect MedioraAdServer::determineAppResolution() {
  const auto& windows = platform::Application::sharedApplication().windows();
  // Without a window the zero rectangle makes the screen value "0x0".
  if (windows.empty()) return {};
  return windows.front()->frame();
}

std::optional<platform::URLRequest> MedioraAdServer::slotZeroURLRequest() {
  // Cleared before the address check, so from the first request on, cacheLoadInterval uses its
  // default even when no address is set.
  fetchState().firstTimeLaunched = false;
  const auto base = configURL();
  if (!base) return std::nullopt;
  const auto& manager = Manager::sharedInstance();
  const auto& location = manager.currentLocation();
  // Without a location, both coordinates are sent as 0.
  const double latitude = location ? location->latitude : 0.0;
  const double longitude = location ? location->longitude : 0.0;
  const platform::Rect frame = determineAppResolution();
  // Sizes are truncated to whole numbers, so 320.7 by 480.0 gives "320x480". The same text is sent
  // as AR and as SR.
  const std::string screen = std::to_string(static_cast<int>(frame.size.width)) + "x" +
                             std::to_string(static_cast<int>(frame.size.height));
  std::string url = *base;
  url += "?appID=" + escapedQueryValue(manager.appIdentifier().value_or(""));
  url += "&appv=" + escapedQueryValue(manager.appVersion().value_or(""));
  url += "&p=1&d=" + escapedQueryValue(Manager::deviceHardware());
  url += "&v=" + escapedQueryValue(manager.systemVersion());
  // The version is escaped and then joined to the build number, which gives "2.3.2" here.
  url += "&build=" + escapedQueryValue(std::string(versionString())) + "." +
         std::to_string(buildNumber());
  url += "&udid=" + manager.md5DeviceID();
  // "%f" writes six decimals, so 0 becomes "0.000000".
  url += "&lat=" + platform::formatDouble(latitude, "%f");
  url += "&lon=" + platform::formatDouble(longitude, "%f");
  url += "&AR=" + screen + "&SR=" + screen;
  Manager::logInternal("contacting ad server: " + url);
  return platform::URLRequest(url);
}

void MedioraAdServer::startCacheLoad() {
  Manager::logInternal("starting cache load");
  auto request = slotZeroURLRequest();
  if (!request) {
    Manager::log("no ad server address is set: the ad cache is not loaded");
    return;
  }
  const auto parsed = platform::URL::parse(request->url());
  // Only an http or https request opens a connection. Otherwise nothing is recorded as a failure
  // and no retry follows.
  if (!parsed || !parsed->isHttp()) {
    Manager::logInternal("can't create a connection for " + request->url());
    Manager::logDebug("ad server connection could not be established");
    return;
  }
  // Buffer and status are reset before the connection starts, so a reply never mixes with an
  // earlier one.
  receivedData_.clear();
  replyStatus_ = 0;
  connection_ = std::make_unique<platform::URLConnection>(std::move(*request), this);
  // The connection enforces both bounds: 30 s for the whole fetch and 4 MiB for the reply.
  // Breaking either one ends in didFailWithError.
  connection_->setLimits(platform::URLLoadLimits{kReplyDeadline, kMaxReplyBytes});
  connection_->start();
  // The open connection holds the server until it ends, or until its loop goes (at exit
  // the main thread's loop dies first, and nothing else would ever end the connection).
  self_ = shared_from_this();
  platform::RunLoop::current().atTeardown(weak_from_this(), [this] {
    // Moving self_ into a local keeps the instance alive until the lambda returns, although the
    // connection it resets may hold the last other reference.
    auto keep = std::move(self_);  // released when this returns
    connection_.reset();
  });
}

// ---- the reply ----

void MedioraAdServer::didReceiveResponse(platform::URLConnection&,
                                         const platform::URLResponse& response) {
  // The reply is held whole until it is read, up to the cap: its room is taken once (its
  // announced length, else the cap), so that a growing buffer never stands beside its own
  // copies. Room not written to stays out of resident memory.
  receivedData_.clear();
  // This is negative when the length is unknown. Announced 10,000 bytes reserves 10,000; unknown
  // or above 4 MiB reserves the cap.
  const std::int64_t announced = response.expectedContentLength();
  receivedData_.reserve(announced >= 0 && std::uint64_t(announced) <= kMaxReplyBytes
                            ? std::size_t(announced)
                            : kMaxReplyBytes);
  const auto* http = response.asHTTP();
  // A reply that is not HTTP is treated as status 200.
  replyStatus_ = http ? http->statusCode() : 200;
}

// The connection keeps the reply within kMaxReplyBytes (its limits).
void MedioraAdServer::didReceiveData(platform::URLConnection&, std::string_view data) {
  receivedData_.append(data);
}

void MedioraAdServer::didFinishLoading(platform::URLConnection&) {
  // The local keeps the instance alive through the processing below, even though self_ held its
  // last owner.
  auto keep = std::move(self_);  // released when this returns
  connection_.reset();
  // A non-2xx status counts as a failed attempt and the body is not read.
  if (!isSuccessStatus(replyStatus_)) {
    Manager::logDebugOrInternal("the ad server answered with status " +
                                std::to_string(replyStatus_));
    // Assigning a fresh string releases the reserved room; clear() would keep it.
    receivedData_ = std::string();
    recordCacheLoadFail();
    return;
  }
  processReceivedData();
  // The room taken for the reply goes with it, not with the next fetch hours later.
  receivedData_ = std::string();
}

void MedioraAdServer::didFailWithError(platform::URLConnection&, const platform::Error& error) {
  auto keep = std::move(self_);  // released when this returns
  connection_.reset();
  receivedData_ = std::string();
  // Only the size-limit error is recorded as a failed attempt.
  if (error.domain == platform::kURLErrorDomain &&
      error.code == platform::kURLErrorDataLengthExceedsMaximum) {
    // A reply too large to be the ad list is a bad reply, not a lost connection.
    Manager::logDebugOrInternal("the ad server's reply is larger than " +
                                std::to_string(kMaxReplyBytes) + " bytes");
    recordCacheLoadFail();
    return;
  }
  // Every other error, the deadline included, is only logged: no failure is recorded and no retry
  // is scheduled here.
  const auto failing = error.userInfo.find(std::string(platform::kURLErrorFailingURLStringKey));
  Manager::logInternal("ad server connection failed! Error: " + error.localizedDescription() +
                       " " + (failing == error.userInfo.end() ? "" : failing->second));
  Manager::logDebug("could not fetch ad cache instructions");
}

void MedioraAdServer::processReceivedData() {
  // A first byte '<' is taken as HTML. The body is logged as lenient Latin-1 so that any bytes can
  // be shown.
  if (!receivedData_.empty() && receivedData_.front() == '<') {
    recordCacheLoadFail();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(receivedData_.data()),
                                 receivedData_.size());
    Manager::logDebugOrInternal(
        "received an unexpected HTML response from the ad server: " +
        platform::convertToUTF8(bytes, platform::StringEncoding::ISOLatin1,
                                platform::ConversionMode::Lenient)
            .value_or(""));
    return;
  }
  // A decode failure leaves mmSlotZeroResponse unchanged.
  auto reply = decode<thrift::MMSlotZeroResponse>(receivedData_);
  if (!reply) {
    // An unreadable reply is no reply: the last good one stays for a manual resume.
    recordCacheLoadFail();
    Manager::logDebugOrInternal("could not read the ad server's reply (" +
                                std::to_string(receivedData_.size()) + " bytes)");
    return;
  }
  auto& state = fetchState();
  state.mmSlotZeroResponse = std::move(*reply);
  if (isManualMediaDownload()) recordCacheLoadSuccess();
  // The downloads work on a copy, so replacing the stored reply during them cannot invalidate the
  // loop's elements.
  const thrift::MMSlotZeroResponse response = *state.mmSlotZeroResponse;
  downloadAdsFromAdServer(response);
  recordCacheLoadSuccess();
  receivedData_.clear();
  // This runs before the close-button pass, which reads each cached ad's closeButtonLibID.
  adDB_->fixCloseButtonNameValues();
  downloadAnyNewCloseButtons();
  // The hook runs last, after the close-button requests; the variants refresh adsOnDevice there.
  didProcessReceivedData();
}

// ---- downloads ----

void MedioraAdServer::downloadAdsFromAdServer(const thrift::MMSlotZeroResponse& response) {
  auto& state = fetchState();
  // The total handed to the delegate is the number of ads listed in this reply. The ordinal
  // continues across fetches, so a second reply of 3 ads reports 4, 5 and 6 of 3.
  const auto count = static_cast<std::int32_t>(response.adDownloads.size());
  for (const auto& download : response.adDownloads) {
    // The pause check comes first, so a paused pass does not advance adsDownloadedThisRun.
    if (!state.manualDownloadingAllowed || !adNotAlreadyDownloaded()) continue;
    if (delegate_) delegate_->downloadingAd(state.numberAdsDownloaded + 1, count);
    downloadAd(download);
    // The count rises even when downloadAd refused the URL or logged an exception.
    ++state.numberAdsDownloaded;
  }
}

void MedioraAdServer::downloadAd(const thrift::MMAdDownload& download) {
  try {
    // Only the text before the first white space is used, so "u x" becomes "u".
    const std::string url = cutAtWhiteSpace(download.bundleURL);
    const auto parsed = platform::URL::parse(url);
    // A URL that does not parse, or is not http or https, is refused and logged. No loader is made
    // for it.
    if (!parsed || !parsed->isHttp()) {
      Manager::logDebugOrInternal("refused the bundle URL of ad " + download.adID + ": " + url);
      return;
    }
    std::optional<platform::Dictionary> control;
    // The control text is parsed only when the optional field was set. Text that parses to no
    // dictionary sends no control.
    if (download.__isset.adControlPlist) control = controlDictionary(download.adControlPlist);
    mmCachedAdLoader()->downloadAd(download.adID, download.adVersion, std::move(control), url);
  } catch (const platform::Exception& exception) {
    Manager::logDebug("Exception Handled: " + exception.name() + " " + exception.reason());
  }
}

void MedioraAdServer::loadAdsForSlotZeroArray(const platform::Array& ads) {
  Manager::logInternal("starting ad loads for slot zero data");
  for (const auto& item : ads) {
    const auto* entry = item.asDictionary();
    if (!entry) continue;
    std::optional<platform::Date> lastModDate;
    // lastModDate counts seconds since 1970. Without it, the loader gets no date.
    if (const auto found = entry->find("lastModDate"); found != entry->end()) {
      lastModDate = platform::Date::fromTimeIntervalSince1970(found->second.doubleValue());
    }
    const auto url = entry->find("bundleURL");
    const auto id = entry->find("adID");
    // Entries without both bundleURL and adID are skipped, like entries that are not dictionaries.
    if (url == entry->end() || id == entry->end()) continue;
    mmCachedAdLoader()->loadAd(id->second.stringValue(), lastModDate, url->second.stringValue());
  }
}

void MedioraAdServer::downloadAnyNewCloseButtons() {
  const auto ads = adDB_->retrieveAllAds();
  if (!ads) return;
  for (const auto& ad : *ads) {
    // Ads with no name or an empty name are passed over. A name that many ads share is handled by
    // the once-per-process rule of the callee.
    if (ad.closeButtonLibID && !ad.closeButtonLibID->empty()) {
      verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
    }
  }
}

std::shared_ptr<MMCachedAdLoader> MedioraAdServer::mmCachedAdLoader() {
  // A fresh loader for each download; the variants override this to choose theirs.
  return MMCachedAdLoader::make();
}

std::shared_ptr<MMCachedCloseButtonLoader> MedioraAdServer::mmCachedCloseButtonLoader() {
  return MMCachedCloseButtonLoader::make();
}

// ---- manual media download ----

void MedioraAdServer::pauseMediaDownload() {
  // Outside manual mode, pause and resume do nothing.
  if (!isManualMediaDownload()) return;
  fetchState().manualDownloadingAllowed = false;
  Manager::logDebug("Manual media downloads paused");
}

void MedioraAdServer::resumeMediaDownload() {
  if (!isManualMediaDownload()) return;
  auto& state = fetchState();
  state.manualDownloadingAllowed = true;
  // Without a stored reply nothing is downloaded. Otherwise the run counter restarts at 0, so the
  // ads already counted in numberAdsDownloaded are skipped again.
  if (state.mmSlotZeroResponse) {
    state.adsDownloadedThisRun = 0;
    const thrift::MMSlotZeroResponse response = *state.mmSlotZeroResponse;
    downloadAdsFromAdServer(response);
  }
  Manager::logDebug("Manual media downloads allowed to resume");
}

bool MedioraAdServer::adNotAlreadyDownloaded() {
  // Outside manual mode the answer is always true and the counter is not touched.
  if (!isManualMediaDownload()) return true;
  auto& state = fetchState();
  // Post-increment: after 3 downloads and a resume, the calls see 0, 1 and 2 and answer false, and
  // the fourth call sees 3 and answers true.
  const std::int32_t before = state.adsDownloadedThisRun++;
  return before >= state.numberAdsDownloaded;
}

// ---- other operations ----

void MedioraAdServer::deleteAllAdArtifacts() {
  // Each cache folder is cleaned before its rows are deleted.
  adDB_->cleanUpCacheFolder();
  adDB_->deleteAllAds();
  closebuttonDB_->cleanUpCacheFolder();
  closebuttonDB_->deleteAllCloseButtons();
}

bool MedioraAdServer::checkDirPath(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  // create_directories answers false when the folder already exists, so is_directory decides then.
  return fs::create_directories(path, ec) || fs::is_directory(path, ec);
}

bool MedioraAdServer::setUpAdFromURL(const std::string& url) {
  // A local set-up step: only files are read.
  const auto parsed = platform::URL::parse(url);
  // Any scheme other than file is refused before anything is read.
  if (!parsed || parsed->scheme() != "file") return false;
  const auto value =
      platform::PropertyList::fromFile(parsed->path(), nullptr, nullptr, kMaxInfoPlistBytes);
  if (!value || !value->asDictionary()) return false;
  return setUpAdFromDictionary(*value->asDictionary());
}

bool MedioraAdServer::setUpAdFromDictionary(const platform::Dictionary& dictionary) {
  const auto id = dictionary.find("adID");
  // An ad id that is already held answers false without loading. A dictionary without adID is
  // loaded.
  if (id != dictionary.end() && adDB_->haveAdWithID(id->second.stringValue())) return false;
  loadAdFromDictionary(dictionary);
  return true;
}

bool MedioraAdServer::loadAdFromDictionary(const platform::Dictionary& dictionary) {
  MMCachedAd ad(dictionary);
  // Without a class name, the class comes from adType, which counts as 0 when missing.
  if (!ad.avcClassName) {
    const auto type = dictionary.find("adType");
    ad.avcClassName = defaultAvcClassNameForAdType(
        type == dictionary.end() ? 0 : static_cast<std::uint32_t>(type->second.intValue()));
  }
  return adDB_->updateOrInsertCachedAd(ad);
}

// ---- variants ----

std::shared_ptr<MMCachedAdLoader> MedioraAdServerPersistent::mmCachedAdLoader() {
  return MMCachedAdLoaderPersistent::make();
}

std::shared_ptr<MMCachedCloseButtonLoader> MedioraAdServerPersistent::mmCachedCloseButtonLoader() {
  return MMCachedCloseButtonLoaderSynchronous::make();
}

std::shared_ptr<MMCachedAdLoader> MedioraAdServerNonPersistent::mmCachedAdLoader() {
  return MMCachedAdLoaderNonPersistent::make();
}

std::shared_ptr<MMCachedCloseButtonLoader>
MedioraAdServerNonPersistent::mmCachedCloseButtonLoader() {
  return MMCachedCloseButtonLoaderSynchronous::make();
}

// ---- tests ----

void MedioraAdServer::resetFetchCycleForTesting() {
  // Pending attempts are cancelled and the handles invalidated, so no queued call reaches a
  // server. Then the bundle loads stop and the state returns to its defaults.
  platform::cancelPreviousPerformRequests(attemptTarget().handle());
  attemptTarget().invalidateHandles();
  MMBundleLoader::cancelAllForTesting();
  fetchState() = FetchState{};
}

void MedioraAdServer::cancelFetchForTesting() {
  // Moving self_ out keeps the instance alive until the reset below has finished.
  auto keep = std::move(self_);
  connection_.reset();
  receivedData_.clear();
}

}  // namespace ads::mediora
