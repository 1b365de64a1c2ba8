/*
 * Implements the ad library's analytics manager. It looks up settings in the environment, then the
 * user defaults, then the bundle's info dictionary. It writes log lines that hide identifiers and
 * tokens and carry the run id, reports app and device identity, and records events for upload.
 * startTrackingWithLocationManager assigns the run id, loads persisted counters, opens the
 * tracked-event store and schedules the timers. Events go from trackEvent through
 * trackEventWithEvent into the store, into an in-memory hold when the store rejects them, or into
 * a pending list while a location fix is awaited. Broadcast attempts merge stored and held events
 * and pass them to MMBroadcaster, and the mark calls clear what was acknowledged.
 */
#include "ads/mediora/mediora_analytics_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "ads/mediora/mm_broadcaster.h"
#include "ads/mediora/mm_reachability.h"
#include "codec/md5.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device_info.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace ads::mediora {
namespace {

// The run identifier that log lines show; set when tracking starts.
std::atomic<std::uint32_t> gRunID{0};

// Gives a copy of the text only when the value holds a string; numbers and other types give
// nullopt rather than a converted form.
std::optional<std::string> stringOf(const platform::Value& value) {
  if (auto text = value.asString()) return std::string(*text);
  return std::nullopt;
}

// Where an identity value is looked for: the user defaults or the app's Info.plist.
enum class Layer { Defaults, Info };

// The first text found under the keys, in order.
std::optional<std::string> firstString(
    std::initializer_list<std::pair<Layer, std::string_view>> keys) {
  // Keys are tried in list order, each at its own layer, so one key can be checked in the defaults
  // and later in the info dictionary; a non-string value at an earlier key is passed over rather
  // than ending the search.
  for (const auto& [layer, key] : keys) {
    const platform::Value value = layer == Layer::Defaults
                                      ? platform::UserDefaults::standard().objectForKey(key)
                                      : platform::Bundle::main().objectForInfoDictionaryKey(key);
    if (auto text = stringOf(value)) return text;
  }
  return std::nullopt;
}

// Every setter in this file ends here; a null Value is what writeText passes to remove a key, and
// a failed synchronize is never reported to the caller.
void writeDefault(std::string_view key, platform::Value value) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(key, std::move(value));
  if (!defaults.synchronize()) {
    // The store has logged it; the value stays pending and is written with the next sync.
  }
}

// Writes a text, or removes the key for nothing.
void writeText(std::string_view key, std::optional<std::string> text) {
  writeDefault(key, text ? platform::Value(std::move(*text)) : platform::Value());
}

// Booleans, integers, reals and strings pass; any other type, null included, fails, so boolForKey
// and floatForKey give false and 0 for those instead of converting them.
bool isNumberOrText(const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
    case Type::String:
      return true;
    default:
      return false;
  }
}

// The run id is printed as uppercase hex without padding; 16 bytes hold the 8 digits of any 32-bit
// value plus the terminator. Before tracking starts the id is 0, and the text is redacted before
// the "*MMT* " prefix is added.
void writeLine(std::string_view text) {
  char runID[16];
  std::snprintf(runID, sizeof runID, "%X", gRunID.load());
  platform::log("*MMT* " + MedioraAnalyticsManager::redactSecrets(text) + "  (run ID " + runID +
                ")");
}

// The newer key wins; the older one is read only when the first is absent or not text, and both go
// through the environment, defaults and info chain of objectForKey.
std::optional<std::string> logLevel() {
  if (auto level = MedioraAnalyticsManager::stringForKey("MedioraLogLevel")) return level;
  return MedioraAnalyticsManager::stringForKey("MMLogLevel");
}

// ---- Redaction ----

constexpr std::string_view kRedacted = "<redacted>";

// Replaces text[from, end of value) where the value ends at the first of `stoppers`.
void redactValueAt(std::string& text, std::size_t from, std::string_view stoppers) {
  // The value runs from `from` to the first stopper or the end of the text. An empty value is left
  // alone, so "udid=&x" is unchanged. For "a?udid=123&b" with from 7, the '&' at 10 ends it and 3
  // characters become "<redacted>".
  std::size_t end = text.find_first_of(stoppers, from);
  if (end == std::string::npos) end = text.size();
  if (end == from) return;
  text.replace(from, end - from, kRedacted);
}

// The query parameter "udid" (the device identifier or its MD5).
void redactQueryValue(std::string& text, std::string_view name) {
  const std::string key = std::string(name) + "=";
  // The next search starts just past the key, inside the inserted "<redacted>", which cannot
  // contain the key, so each occurrence is replaced once.
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + key.size())) {
    // The key counts only at the start of the text or after a separator or quote, so "myudid=5" is
    // not touched.
    const bool starts =
        at == 0 || std::string_view("?&; \t\r\n\"'").find(text[at - 1]) != std::string_view::npos;
    if (!starts) continue;
    redactValueAt(text, at + key.size(), "&#; \t\r\n\"'<>");
  }
}

// The value of a form part: after its disposition line and the blank line, up to the end
// of the line.
void redactFormPart(std::string& text, std::string_view name) {
  // The closing quote in the marker keeps short names from matching longer ones: name="dev" does
  // not match name="devTok".
  const std::string marker = "name=\"" + std::string(name) + "\"";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + marker.size())) {
    std::size_t headerEnd = at + marker.size();
    // Both CRLF and bare LF blank lines are accepted; whichever comes first after the marker is
    // used, with skip set to step over its 4 or 2 characters.
    std::size_t blank = text.find("\r\n\r\n", headerEnd);
    std::size_t skip = 4;
    const std::size_t bare = text.find("\n\n", headerEnd);
    if (bare != std::string::npos && (blank == std::string::npos || bare < blank)) {
      blank = bare;
      skip = 2;
    }
    // Without a blank line after the name there is no value to hide for this occurrence.
    if (blank == std::string::npos) continue;
    // Only the part's own headers may stand between its name and the blank line.
    if (text.find("--", headerEnd) < blank) continue;
    // The value ends at its line end: in `name="tok"\r\n\r\nabc123\r\n--b` only "abc123" is
    // replaced.
    redactValueAt(text, blank + skip, "\r\n");
  }
}

}  // namespace

// (the tracking part of the manager is at the end of this file)

// ---- Settings lookup ----

platform::Value MedioraAnalyticsManager::objectForKey(std::string_view key) {
  // An environment variable wins over both stored layers, even when it is set but empty, and it is
  // always text, so boolForKey and floatForKey then depend on how Value converts that text.
  const std::string name(key);
  if (const char* value = std::getenv(name.c_str())) return platform::Value(std::string(value));
  platform::Value stored = platform::UserDefaults::standard().objectForKey(key);
  if (!stored.isNull()) return stored;
  return platform::Bundle::main().objectForInfoDictionaryKey(key);
}

std::optional<std::string> MedioraAnalyticsManager::stringForKey(std::string_view key) {
  return stringOf(objectForKey(key));
}

// Absent keys and values that are not scalars read as false.
bool MedioraAnalyticsManager::boolForKey(std::string_view key) {
  const platform::Value value = objectForKey(key);
  return isNumberOrText(value) && value.boolValue();
}

float MedioraAnalyticsManager::floatForKey(std::string_view key) {
  const platform::Value value = objectForKey(key);
  return isNumberOrText(value) ? value.floatValue() : 0.0f;
}

// True when any of the three layers has the key, an empty environment variable included.
bool MedioraAnalyticsManager::keyExists(std::string_view key) {
  return !objectForKey(key).isNull();
}

// These setters write only to the user defaults, so an environment variable with the same key
// still overrides the written value on the next read.
void MedioraAnalyticsManager::setObject(std::string_view key, platform::Value value) {
  writeDefault(key, std::move(value));
}

void MedioraAnalyticsManager::setString(std::string_view key, std::string value) {
  writeDefault(key, platform::Value(std::move(value)));
}

void MedioraAnalyticsManager::setBool(std::string_view key, bool value) {
  writeDefault(key, platform::Value(value));
}

void MedioraAnalyticsManager::setFloat(std::string_view key, float value) {
  // The float is widened to double before it is stored.
  writeDefault(key, platform::Value(static_cast<double>(value)));
}

// ---- Log ----

void MedioraAnalyticsManager::log(std::string_view text) {
  // Writes unconditionally; the three variants below check the log level, which is read afresh on
  // each call, so a changed setting takes effect at once.
  writeLine(text);
}

void MedioraAnalyticsManager::logInternal(std::string_view text) {
  if (logInternalEnabled()) writeLine(text);
}

void MedioraAnalyticsManager::logDebug(std::string_view text) {
  if (logDebugEnabled()) writeLine(text);
}

void MedioraAnalyticsManager::logDebugOrInternal(std::string_view text) {
  if (logDebugEnabled() || logInternalEnabled()) writeLine(text);
}

// The level matches "VERBOSE" or the debug access code, ignoring case.
bool MedioraAnalyticsManager::logInternalEnabled() {
  const auto level = logLevel();
  return level && (platform::caseInsensitiveEquals(*level, "VERBOSE") ||
                   platform::caseInsensitiveEquals(*level, debugAccessCode()));
}

bool MedioraAnalyticsManager::logDebugEnabled() {
  const auto level = logLevel();
  return level && platform::caseInsensitiveEquals(*level, "DEBUG");
}

// Unlike the log levels, the broadcast debug code must match exactly, case included.
bool MedioraAnalyticsManager::broadcastDebugEnabled() {
  const auto level = stringForKey("MMBroadcastDebugLevel");
  return level && *level == debugAccessCode();
}

std::string MedioraAnalyticsManager::debugAccessCode() {
  return platform::Settings::shared().get(kDebugAccessCodeSetting);
}

std::uint32_t MedioraAnalyticsManager::runID() {
  return gRunID.load();
}

// Each log line passes through here by way of writeLine: the "udid" query value and the values of
// six named form parts are replaced.
std::string MedioraAnalyticsManager::redactSecrets(std::string_view text) {
  std::string out(text);
  redactQueryValue(out, "udid");
  for (std::string_view part : {"tok", "dev", "appTok", "devTok", "clientToken", "deviceID"})
    redactFormPart(out, part);
  return out;
}

// ---- Identity ----

std::optional<std::string> MedioraAnalyticsManager::appID() const {
  // Defaults come before the info dictionary, so a stored id overrides the bundle's; within each
  // layer the "MedioraAppID" key is read first.
  return firstString({{Layer::Defaults, "MedioraAppID"},
                      {Layer::Defaults, "MMAppID"},
                      {Layer::Info, "MedioraAppID"},
                      {Layer::Info, "MMAppID"}});
}

void MedioraAnalyticsManager::setAppID(std::optional<std::string> appID) {
  // Writes only "MMAppID"; a "MedioraAppID" value in the defaults is still read before it by
  // appID().
  writeText("MMAppID", std::move(appID));
}

std::optional<std::string> MedioraAnalyticsManager::appVersion() const {
  // The bundle's short version comes first, so a version stored by setAppVersion is used only when
  // the info dictionary lacks "CFBundleShortVersion".
  return firstString({{Layer::Info, "CFBundleShortVersion"},
                      {Layer::Defaults, "MedioraAppVersion"},
                      {Layer::Defaults, "MMAppVersion"},
                      {Layer::Info, "CFBundleVersion"}});
}

void MedioraAnalyticsManager::setAppVersion(std::optional<std::string> appVersion) {
  writeText("MMAppVersion", std::move(appVersion));
}

std::optional<std::string> MedioraAnalyticsManager::appToken() const {
  return firstString({{Layer::Defaults, "MMAppToken"}, {Layer::Info, "MMAppToken"}});
}

std::optional<std::string> MedioraAnalyticsManager::deviceToken() const {
  return firstString({{Layer::Defaults, "MMDeviceToken"}, {Layer::Info, "MMDeviceToken"}});
}

void MedioraAnalyticsManager::setAppToken(std::optional<std::string> token) {
  writeText("MMAppToken", std::move(token));
}

void MedioraAnalyticsManager::setDeviceToken(std::optional<std::string> token) {
  writeText("MMDeviceToken", std::move(token));
}

std::optional<std::string> MedioraAnalyticsManager::appIdentifier() const {
  // An empty token falls through to the app id, just as an absent one does.
  if (auto token = appToken(); token && !token->empty()) return token;
  return appID();
}

std::string MedioraAnalyticsManager::deviceIdentifier() const {
  // An empty device token falls back to the platform device identifier.
  if (auto token = deviceToken(); token && !token->empty()) return *token;
  return deviceID();
}

std::string MedioraAnalyticsManager::md5DeviceID() const {
  // The digest is taken over the raw device id, never the device token, and given as 32 lowercase
  // hex characters.
  return platform::hexString(codec::MD5::digest(deviceID()), platform::HexCase::Lower);
}

std::string MedioraAnalyticsManager::deviceID() {
  return platform::AppHome::deviceIdentifier();
}

std::string MedioraAnalyticsManager::deviceModel() {
  return platform::DeviceInfo::model();
}

std::string MedioraAnalyticsManager::deviceSystemName() {
  return platform::DeviceInfo::systemName();
}

std::string MedioraAnalyticsManager::deviceSystemVersion() {
  return platform::DeviceInfo::systemVersion();
}

std::string MedioraAnalyticsManager::deviceHardware() {
  return platform::DeviceInfo::hardwareMachine();
}

std::string MedioraAnalyticsManager::systemVersion() const {
  return deviceSystemVersion();
}

std::string MedioraAnalyticsManager::version() {
  // Joins the version text and the build number with a dot, as "4.2" and 17 give "4.2.17".
  return std::string(versionString()) + "." + std::to_string(buildNumber());
}

std::filesystem::path MedioraAnalyticsManager::libraryDirectory() {
  return platform::AppHome::library();
}

std::filesystem::path MedioraAnalyticsManager::documentsDirectory() {
  return platform::AppHome::documents();
}

// ---- Tracking ----

namespace {

constexpr std::string_view kRunStartEventName = "MMRunStartEvent";
constexpr std::string_view kForecastEvent = "MMInventoryTrackingForSession";
constexpr double kMinimumBroadcastInterval = 10.0;
constexpr double kDefaultBroadcastInterval = 3600.0;
constexpr auto kBroadcastPeriod = std::chrono::seconds(120);
constexpr auto kFirstBroadcastDelay = std::chrono::seconds(10);
constexpr auto kVersionMessageDelay = std::chrono::seconds(1);

// The slot is a function-local static; the manager in it is made on first use and destroyed only
// by resetForTesting.
std::unique_ptr<MedioraAnalyticsManager>& sharedManagerSlot() {
  static std::unique_ptr<MedioraAnalyticsManager> shared;
  return shared;
}

platform::Duration seconds(double value) {
  return platform::durationFromSeconds(value);
}

platform::Value storedDefault(std::string_view key) {
  return platform::UserDefaults::standard().objectForKey(key);
}

std::optional<platform::Date> storedDate(std::string_view key) {
  const platform::Value value = storedDefault(key);
  if (const auto* date = value.asDate()) return *date;
  return std::nullopt;
}

std::string describeLocation(const platform::Location& location) {
  return "<" + platform::formatDouble(location.latitude, "%+.8f") + ", " +
         platform::formatDouble(location.longitude, "%+.8f") + "> +/- " +
         platform::formatDouble(location.horizontalAccuracy, "%.2f") + "m (alt " +
         platform::formatDouble(location.altitude, "%.2f") + ")";
}

}  // namespace

// References taken from here must not be used after resetForTesting has destroyed the instance.
MedioraAnalyticsManager& MedioraAnalyticsManager::sharedInstance() {
  auto& shared = sharedManagerSlot();
  if (!shared) shared.reset(new MedioraAnalyticsManager());
  return *shared;
}

// Destroying the manager runs its destructor, which cancels its timers and observations; the
// zeroed run id makes trackEventWithEvent refuse events until tracking starts again.
void MedioraAnalyticsManager::resetForTesting() {
  sharedManagerSlot().reset();
  gRunID = 0;
  MMBroadcaster::resetForTesting();
  MedioraTrackedEventDatabase::resetForTesting();
}

// tracking_ is cleared first so no further batch is chained. The alert's delegate is cleared so a
// later button press does not reach a destroyed manager.
MedioraAnalyticsManager::~MedioraAnalyticsManager() {
  tracking_ = false;
  appObservations_.clear();
  observations_.clear();
  stopLocationTracking();
  if (auto alert = versionAlert_.lock()) alert->setDelegate(nullptr);
}

// An id or version is stored only when given, so nullopt keeps whatever is stored already; a
// supplied location manager takes precedence over the locationTracking flag.
void MedioraAnalyticsManager::initializeWithAppID(std::optional<std::string> appID,
                                                  std::optional<std::string> appVersion,
                                                  platform::LocationManager* locationManager,
                                                  bool locationTracking) {
  if (appID) setAppID(std::move(appID));
  if (appVersion) setAppVersion(std::move(appVersion));
  if (locationManager) {
    initializeWithLocationManager(locationManager);
  } else {
    initialize(locationTracking);
  }
}

void MedioraAnalyticsManager::initializeWithLocationManager(platform::LocationManager* manager) {
  startTrackingWithLocationManager(manager);
}

// With location wanted, the manager makes its own LocationManager and keeps it in
// ownLocationManager_, which stopLocationTracking releases.
void MedioraAnalyticsManager::initialize(bool locationTracking) {
  if (!locationTracking) {
    startTrackingWithLocationManager(nullptr);
    return;
  }
  auto own = std::make_unique<platform::LocationManager>();
  platform::LocationManager* manager = own.get();
  ownLocationManager_ = std::move(own);
  startTrackingWithLocationManager(manager);
}

void MedioraAnalyticsManager::startTrackingWithLocationManager(platform::LocationManager* manager) {
  // Shutdown is logged, but a missing or whitespace-only app id makes the start return without a
  // message and leaves tracking off.
  if (isShutdownWithErrorMessage("Cannot start the tracking library")) return;
  const auto id = appID();
  if (!id || platform::trimWhitespaceAndNewlines(*id).empty()) return;
  useLocationTracking_ = manager != nullptr;
  logDebugOrInternal("starting tracking (" + std::string(versionString()) + " build " +
                     std::to_string(buildNumber()) + ") " +
                     (useLocationTracking_ ? "with location" : "without location"));
  // This has to come before trackEvent: it sets a nonzero run id, without which
  // trackEventWithEvent discards events, and it opens the store that insertEvent writes to.
  initializeTracking(manager);
  if (isFirstRun_) log("first run of application on device");
  trackEvent(kRunStartEventName);

  auto& center = platform::NotificationCenter::defaultCenter();
  const void* application = &platform::Application::sharedApplication();
  // Clearing first means a second start replaces the earlier observations instead of adding
  // duplicate handlers.
  appObservations_.clear();
  for (const auto name : {platform::kApplicationDidFinishLaunchingNotification,
                          platform::kApplicationWillTerminateNotification}) {
    // The manager outlives its observations: they are members, removed when it goes.
    appObservations_.push_back(center.addObserver(
        std::string(name), application, [this](const platform::Notification& notification) {
          receivedAppNotification(notification);
        }));
  }
  // Destroying a timer cancels it, and the timers are members: `this` outlives them.
  connStatusTimer_ =
      platform::Timer::scheduled(seconds(connStatusRefreshInterval_), platform::Timer::Repeats::Yes,
                                 [this] { updateConnStatus(); });
  // Checks start at a fixed 120-second period; setBroadcastInterval later replaces this timer with
  // one at the chosen interval.
  broadcastTimer_ = platform::Timer::scheduled(kBroadcastPeriod, platform::Timer::Repeats::Yes,
                                               [this] { attemptBroadcast(); });
  if (useLocationTracking_) refreshLocation();
  // A one-shot check 10 seconds after start lets a first-run or overdue queue go out without
  // waiting a full period.
  firstBroadcastTimer_ = platform::Timer::scheduled(
      kFirstBroadcastDelay, platform::Timer::Repeats::No, [this] { attemptBroadcast(); });
  log(std::string("finished tracking ") +
      (useLocationTracking_ ? "with location start-up" : "without location start-up"));
  // The version alert is shown one second after start.
  platform::performAfterDelay(weak_.handle(), kVersionMessageDelay,
                              [this] { displayVersionMessageIfAppropriate(); });
  // Set last, so isUnavailableWithErrorMessage reports the library as not started during start-up,
  // and recordBroadcastSuccess chains batches only from here on.
  tracking_ = true;
}

void MedioraAnalyticsManager::initializeTracking(platform::LocationManager* manager) {
  // The run id is the whole seconds since the reference date, capped at the largest 32-bit value;
  // a time at or before the reference gives 0. For example, 700000000.7 gives 700000000.
  const double now = std::floor(platform::Date::now().timeIntervalSinceReferenceDate);
  gRunID = now > 0 ? static_cast<std::uint32_t>(std::min(
                         now, static_cast<double>(std::numeric_limits<std::uint32_t>::max())))
                   : 0;
  // A run's id is the second it began in. A relaunch within that second would share the
  // earlier run's id, whose events would then count as this run's and wait for a later
  // launch to be sent: each launch takes an id above the last one given.
  const platform::Value lastRunID = storedDefault("MMLastRunID");
  // With a stored last id of 700000000 and a new id of 700000000, this run becomes 700000001; a
  // stored id already at the 32-bit maximum is not bumped, and an id of 0 is never stored.
  if (gRunID != 0 && lastRunID.isNumber() && lastRunID.doubleValue() >= gRunID &&
      lastRunID.doubleValue() < static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    gRunID = static_cast<std::uint32_t>(lastRunID.doubleValue()) + 1;
  }
  if (gRunID != 0) setObject("MMLastRunID", platform::Value(static_cast<double>(gRunID)));
  // A first run means the store file is missing, not that the defaults are empty, so a deleted
  // store makes the next launch a first run and renews the first-launch date.
  isFirstRun_ = !MedioraTrackedEventDatabase::databaseExists();
  if (isFirstRun_ || !storedDate("MMFirstLaunchDate"))
    setObject("MMFirstLaunchDate", platform::Value(platform::Date::now()));
  lastTermDate_ = storedDate("MMLastTermDate");
  firstLaunchDate_ = storedDate("MMFirstLaunchDate");
  // The count is raised and written back before any event is built, so each event of this run
  // carries the new count.
  currentRunCount_ = storedDefault("MMCurrentRunCount").intValue() + 1;
  setObject("MMCurrentRunCount", platform::Value(currentRunCount_));
  const platform::Value interval = storedDefault("MMBroadcastInterval");
  // A stored interval is used as it is; only an absent key gives the default of 3600 seconds.
  broadcastInterval_ = interval.isNull() ? kDefaultBroadcastInterval : interval.doubleValue();
  forecastEvent_ = MedioraEvent(kForecastEvent);
  // startTrackingWithLocationManager reads this after this method returns, so the status timer
  // runs every 30 seconds.
  connStatusRefreshInterval_ = 30.0;
  locRefreshInterval_ = 60.0;
  std::string host;
  // An absent or unparsable broadcast address leaves the host empty, and updateConnStatus then
  // uses the general internet status.
  if (const auto address = MMBroadcaster::broadcastURL()) {
    if (const auto url = platform::URL::parse(*address)) host = url->host();
  }
  MMReachability::sharedReachability().setHostName(std::move(host));
  trackedEventDB_ = std::make_unique<MedioraTrackedEventDatabase>(gRunID.load());
  unstoredReported_ = false;
  if (manager) {
    internalLocationManager_ = manager;
    // The earlier delegate is kept so location callbacks are passed on to it and it is restored
    // when location tracking stops.
    locationManagerDelegate_ = manager->delegate();
    manager->setDelegate(this);
    manager->setDesiredAccuracy(platform::kCLLocationAccuracyBest);
  }
}

void MedioraAnalyticsManager::updateConnStatus() {
  auto& reachability = MMReachability::sharedReachability();
  // With a host set, the status is the reachability of that host, not of the internet in general.
  internetConnectionStatus_ = reachability.hostName().empty()
                                  ? reachability.internetConnectionStatus()
                                  : reachability.remoteHostStatus();
}

std::string MedioraAnalyticsManager::internetConnectionStatus() const {
  return std::string(MMReachability::stringFromNetworkStatus(internetConnectionStatus_));
}

// ---- Recording ----

void MedioraAnalyticsManager::trackEvent(std::string_view eventKey) {
  trackEvent(eventKey, 0, 0, {});
}

void MedioraAnalyticsManager::trackEvent(const MedioraEvent& event) {
  trackEventWithEvent(event, false);
}

void MedioraAnalyticsManager::trackEvent(std::string_view eventKey,
                                         const platform::Dictionary& userDict) {
  trackEvent(eventKey, 0, 0, userDict);
}

void MedioraAnalyticsManager::trackEvent(std::string_view eventKey, int userCount,
                                         double userDuration) {
  trackEvent(eventKey, userCount, userDuration, {});
}

void MedioraAnalyticsManager::trackEvent(std::string_view eventKey, int userCount,
                                         double userDuration,
                                         const platform::Dictionary& userDict) {
  MedioraEvent event(eventKey);
  // A zero count or duration is left out entirely, so an event cannot record an explicit 0 for
  // them.
  if (userCount != 0) event.setNumber(kMMUserCount, platform::Value(userCount));
  if (userDuration != 0) event.setDuration(kMMUserDuration, userDuration);
  for (const auto& [key, value] : userDict) {
    if (auto text = value.asString()) {
      event.setString(key, std::string(*text));
    } else if (value.isNumber() || value.isBoolean()) {
      // Booleans are stored as the numbers 1 and 0; other numbers are kept as they are.
      event.setNumber(key, value.isBoolean() ? platform::Value(value.boolValue() ? 1 : 0) : value);
    } else {
      // Entries of other types are dropped with a message, and the event is still tracked without
      // them.
      logDebugOrInternal("skipping object in dictionary that is not an NSString or an NSNumber: " +
                         key);
    }
  }
  trackEventWithEvent(event, false);
}

void MedioraAnalyticsManager::trackEventWithEvent(const MedioraEvent& event, bool endOfRun) {
  // A shut-down library drops events silently; a run id of 0 means tracking never started, and
  // that is logged.
  if (isShutdown()) return;
  if (gRunID == 0) {
    log("Error: trackEvent called with tracking off. Event discarded.");
    return;
  }
  // The status is refreshed for each event so that each records the connection at its own time.
  updateConnStatus();
  auto built = trackedEventFromEvent(
      event, {gRunID.load(), currentRunCount_, internetConnectionStatus(), appVersion()});
  // Once shutDownImpressionDisplay has run, impressions from end-of-run events are only logged;
  // any other impression is kept in activeImpressions_ for the listing at termination.
  if (built.impression) {
    if (impressionNameDisplayed_ && endOfRun) {
      logDebug("Impression: Slot:" + *built.impression);
    } else {
      activeImpressions_.push_back(std::move(*built.impression));
    }
  }
  // With location tracking on and no fix yet, events wait in eventsPendingLocation_ until
  // didUpdateToLocation or termination stores them.
  if (!useLocationTracking_ || currentLocation_) {
    built.event.location = currentLocation_;
    insertEvent(built.event);
  } else {
    eventsPendingLocation_.push_back(std::move(built.event));
  }
}

// Without a store the event is dropped; a store that refuses it sends it to the in-memory hold
// with the store's reason.
void MedioraAnalyticsManager::insertEvent(MedioraTrackedEvent& event) {
  if (!trackedEventDB_) return;
  if (!trackedEventDB_->insertTrackedEventToQueue(event, isFirstRun_)) {
    holdUnstoredEvent(event, trackedEventDB_->lastInsertFailure());
    return;
  }
  if (logInternalEnabled()) logInternal("tracked event " + event.loggingDescription());
}

void MedioraAnalyticsManager::holdUnstoredEvent(MedioraTrackedEvent& event,
                                                std::string_view cause) {
  // A store that cannot be written must not cost the run its events: they wait here for
  // the uploads, under ids no other event is given.
  event.eventID = MedioraTrackedEventDatabase::takeEventIDOutsideStore(event.eventID);
  // These negative row ids count down and are how markRowsAsBroadcast and the held count in
  // attemptBroadcastExcludingCurrentRun tell held events, below -1, from the store's rows.
  event.dbID = nextUnstoredRowID_--;
  // The store failure is reported once per run; initializeTracking resets the flag.
  if (!unstoredReported_) {
    unstoredReported_ = true;
    log("the tracked-event store cannot keep this run's events ('" + std::string(cause) +
        "'): they are held in memory for the uploads, and those not sent before the app ends "
        "are lost");
  }
  if (logInternalEnabled()) logInternal("holding tracked event " + event.loggingDescription());
  unstoredEvents_.push_back(event);
}

std::vector<MedioraTrackedEvent> MedioraAnalyticsManager::withUnstoredEvents(
    std::vector<MedioraTrackedEvent> stored, bool excludeCurrentRun) const {
  // With nothing held, the batch from the store is returned untouched.
  if (unstoredEvents_.empty()) return stored;
  // A run's held events go among its stored ones by their time, so that the upload carries
  // the run whole, from its first event to its last.
  const auto seconds = [](const MedioraTrackedEvent& event) {
    return event.timestamp ? event.timestamp->timeIntervalSinceReferenceDate : 0.0;
  };
  // Maps each run to its stored events' (time, index) pairs in batch order; upper_bound below
  // relies on each run's times rising in that order. An event without a timestamp counts as time
  // 0.
  std::map<std::uint32_t, std::vector<std::pair<double, std::size_t>>> runs;  // table order
  for (std::size_t i = 0; i < stored.size(); ++i)
    runs[stored[i].runID].emplace_back(seconds(stored[i]), i);
  std::map<std::size_t, std::vector<const MedioraTrackedEvent*>> heldBefore;
  std::size_t held = 0;
  for (const auto& event : unstoredEvents_) {
    // When the current run is excluded, its held events stay back just as its stored ones do.
    if (excludeCurrentRun && event.runID == gRunID.load()) continue;
    // A held event whose run has no stored event in the batch goes after all of them.
    std::size_t position = stored.size();
    if (const auto run = runs.find(event.runID); run != runs.end()) {
      // After the last of its run's stored events that is not later than it.
      const auto& times = run->second;
      const auto later =
          std::upper_bound(times.begin(), times.end(), seconds(event),
                           [](double time, const std::pair<double, std::size_t>& entry) {
                             return time < entry.first;
                           });
      // With run 5 stored at indices 2, 3 and 4 at times 10, 20 and 30, a held event at 25 gets
      // position 4 and goes before stored[4]; one at 5 gets position 2, before the run's first
      // event; one at 40 gets position 5.
      position = later == times.begin() ? times.front().second : std::prev(later)->second + 1;
    }
    heldBefore[position].push_back(&event);
    ++held;
  }
  std::vector<MedioraTrackedEvent> events;
  events.reserve(stored.size() + held);
  std::size_t next = 0;
  // heldBefore is ordered by position, so a single pass merges; held events at one position keep
  // their order in unstoredEvents_.
  for (const auto& [position, group] : heldBefore) {
    // stored is a by-value parameter, so its events are moved, not copied.
    for (; next < position; ++next) events.push_back(std::move(stored[next]));
    for (const auto* event : group) events.push_back(*event);
  }
  for (; next < stored.size(); ++next) events.push_back(std::move(stored[next]));
  return events;
}

void MedioraAnalyticsManager::writeEventsPendingLocation() {
  // The list is taken and emptied before inserting, so the loop works on its own copy; at
  // termination events are stored even with no fix.
  if (eventsPendingLocation_.empty()) return;
  updateConnStatus();
  auto pending = std::move(eventsPendingLocation_);
  eventsPendingLocation_.clear();
  for (auto& event : pending) {
    event.location = currentLocation_;
    event.connStatus = internetConnectionStatus();
    insertEvent(event);
  }
}

// Sets the flag that makes later end-of-run impressions only logged, not kept.
void MedioraAnalyticsManager::shutDownImpressionDisplay() {
  log("Session Impressions ==========================================================");
  for (const auto& impression : activeImpressions_) log("Impression: Slot:" + impression);
  impressionNameDisplayed_ = true;
}

// ---- Notifications ----

void MedioraAnalyticsManager::observeNotifications(
    const std::optional<std::vector<std::string>>& names, const void* fromObject) {
  // Without names, the empty name stands for every notification from the sender.
  if (!names) {
    observeNotification("", fromObject);
    return;
  }
  for (const auto& name : *names) observeNotification(name, fromObject);
}

void MedioraAnalyticsManager::observeNotification(std::string_view name, const void* fromObject) {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations are members: removed before the manager goes.
  auto callback = [this](const platform::Notification& notification) {
    receivedNotification(notification);
  };
  // Observations are keyed by name and sender, so observing the same pair again replaces the
  // earlier observation instead of adding a second one.
  observations_.insert_or_assign(
      std::pair(std::string(name), fromObject),
      name.empty() ? center.addObserverForAllNames(fromObject, std::move(callback))
                   : center.addObserver(std::string(name), fromObject, std::move(callback)));
}

void MedioraAnalyticsManager::stopObservingNotifications(
    const std::optional<std::vector<std::string>>& names, const void* fromObject) {
  if (!names) {
    stopObservingNotification("", fromObject);
    return;
  }
  for (const auto& name : *names) stopObservingNotification(name, fromObject);
}

void MedioraAnalyticsManager::stopObservingNotification(std::string_view name,
                                                        const void* fromObject) {
  // Erasing the entry drops its observation. Only the exact pair is removed, so stopping the empty
  // name leaves named observations in place.
  observations_.erase(std::pair(std::string(name), fromObject));
}

void MedioraAnalyticsManager::setUserDict(platform::Dictionary userDict,
                                          std::string_view forEventKey) {
  // A later call for the same event key replaces the earlier dictionary.
  eventKeyUserDict_.insert_or_assign(std::string(forEventKey), std::move(userDict));
}

std::optional<platform::Dictionary> MedioraAnalyticsManager::userDictForEventKey(
    std::string_view eventKey) const {
  const auto it = eventKeyUserDict_.find(eventKey);
  if (it == eventKeyUserDict_.end()) return std::nullopt;
  return it->second;
}

platform::Dictionary MedioraAnalyticsManager::userDictOf(
    const platform::Notification& notification) const {
  // A dictionary carried by the notification is used whole; the registered one is used only when
  // none is carried, and the two are never merged.
  if (const auto* dictionary = notification.userInfo.asDictionary()) return *dictionary;
  return userDictForEventKey(notification.name).value_or(platform::Dictionary{});
}

void MedioraAnalyticsManager::receivedNotification(const platform::Notification& notification) {
  logInternal("received notification: " + notification.name);
  const platform::Dictionary userDict = userDictOf(notification);
  // An ad event payload is tracked as an end-of-run event; a payload that does not parse falls
  // back to tracking the notification with its dictionary.
  if (const auto it = userDict.find(kMMAdEvent); it != userDict.end()) {
    if (auto event = MedioraEvent::fromValue(it->second)) {
      trackEventWithEvent(*event, true);
      return;
    }
  }
  trackEvent(notification.name, userDict);
}

void MedioraAnalyticsManager::receivedAppNotification(const platform::Notification& notification) {
  log("start handling app notification: " + notification.name);
  trackEvent(notification.name, userDictOf(notification));
  // At termination the forecast event is tracked, events still waiting for a fix are stored, and
  // then a synchronous upload that includes this run sends them before the process ends. Only
  // after that are the termination date and the impression listing written.
  if (notification.name == platform::kApplicationWillTerminateNotification) {
    trackEventWithEvent(forecastEvent_, false);
    writeEventsPendingLocation();
    attemptBroadcastExcludingCurrentRun(false, true);
    setObject("MMLastTermDate", platform::Value(platform::Date::now()));
    shutDownImpressionDisplay();
    // What the store could not keep and the last upload did not carry goes with the
    // process: said once, with its count.
    if (!unstoredEvents_.empty())
      log(std::to_string(unstoredEvents_.size()) +
          " tracked events held in memory were not sent before the app ended and are lost");
  }
  logInternal("finish handling app notification: " + notification.name);
}

// ---- Broadcast ----

void MedioraAnalyticsManager::attemptBroadcastExcludingCurrentRun(bool exclude,
                                                                  bool synchronously) {
  logInternal("checking if a broadcast is possible / needed");
  updateConnStatus();
  // A status of 0 is taken as no connection, and nothing is read or sent.
  if (internetConnectionStatus_ == 0) {
    log("skipping broadcast - no connection to server");
    return;
  }
  const auto last = lastBroadcastDate();
  // The age is 0 when no broadcast was ever recorded; the checks below test `last` for that case.
  const double age = last ? platform::Date::now().timeIntervalSinceReferenceDate -
                                last->timeIntervalSinceReferenceDate
                          : 0;
  std::optional<std::vector<MedioraTrackedEvent>> stored;
  if (trackedEventDB_) {
    // Acknowledgements the store could not take before: it may take them now.
    (void)trackedEventDB_->applyAcknowledgementsKeptOutsideStore();
    // One more than a batch holds says whether more are queued.
    stored = trackedEventDB_->retrieveQueuedEventsExcludeCurrentRun(exclude, gRunID.load(),
                                                                    kMaxEventsPerUpload + 1);
  } else {
    // With no store, an empty batch stands in so that held events can still be sent.
    stored.emplace();
  }
  const bool backlogBefore = backlogLeft_;
  // A backlog exists when the store returned more events than one upload may carry.
  backlogLeft_ = stored && stored->size() > kMaxEventsPerUpload;
  if (backlogLeft_) {
    stored->resize(kMaxEventsPerUpload);
    // A run whose start row alone came into the batch waits, whole, for the next one.
    while (!stored->empty() && stored->back().isRunEvent()) stored->pop_back();
  }
  // An unreadable queue gives an empty list here, so held events can still go.
  auto events = withUnstoredEvents(stored.value_or(std::vector<MedioraTrackedEvent>{}), exclude);
  // A queue that cannot be read is not empty: its events wait for a store that reads.
  if (!stored) {
    if (events.empty()) {
      log("skipping broadcast - the queued events cannot be read");
      return;
    }
    log("the queued events cannot be read: only the " + std::to_string(events.size()) +
        " events held in memory are sent");
  }
  const std::string count = std::to_string(events.size());
  if (events.empty()) {
    log("skipping broadcast of " + count + " events - no events to send");
    return;
  }
  const bool debugging = broadcastDebugEnabled();
  // Events held in memory cannot wait for a later upload: the process may end first.
  const auto held = std::count_if(events.begin(), events.end(),
                                  [](const MedioraTrackedEvent& event) { return event.dbID < -1; });
  // An upload is skipped only when all six conditions hold. With an interval of 3600, a last
  // broadcast 1200 seconds ago is skipped, and one 3700 seconds ago is sent.
  if (!isFirstRun_ && last && age <= broadcastInterval_ && !debugging && held == 0 &&
      !backlogBefore) {
    log("skipping broadcast of " + count + " events - max queued event age < " +
        platform::formatDouble(broadcastInterval_, "%.2f") + " seconds");
    return;
  }
  // The first matching reason names the attempt in the log; a send that needs none of them is made
  // because broadcast debugging is on.
  if (backlogLeft_) {
    log("a backlog of queued events goes in batches: attempting broadcast of " + count + " events");
  } else if (backlogBefore) {
    log("attempting broadcast of the last " + count + " events of a backlog");
  } else if (isFirstRun_) {
    log("attempting first run broadcast of " + count + " events");
  } else if (!last) {
    log("never connected - attempting broadcast of " + count + " events");
  } else if (age > broadcastInterval_) {
    log("max queued event age reached - attempting broadcast of " + count + " events");
  } else if (held > 0) {
    log("attempting broadcast of " + count + " events - " + std::to_string(held) +
        " of them are held in memory only");
  } else {
    logInternal("debugging - attempting broadcast of " + count + " events");
  }
  auto& broadcaster = MMBroadcaster::sharedInstance();
  // Termination is what calls this with the synchronous send.
  if (synchronously) {
    broadcaster.sendEventsSynchronously(events);
  } else {
    broadcaster.sendEvents(events);
  }
}

void MedioraAnalyticsManager::recordBroadcastSuccess() {
  // When a backlog remains and tracking runs, a zero-delay timer sends the next batch after the
  // current call returns.
  setObject("MMLastBroadcastDate", platform::Value(platform::Date::now()));
  // The reply has come: the next batch of a backlog goes on the loop's next turn.
  if (backlogLeft_ && tracking_)
    nextBatchTimer_ =
        platform::Timer::scheduled(std::chrono::seconds(0), platform::Timer::Repeats::No,
                                   // The timer is a member: it goes with `this`.
                                   [this] { attemptBroadcast(); });
}

std::optional<platform::Date> MedioraAnalyticsManager::lastBroadcastDate() const {
  return storedDate("MMLastBroadcastDate");
}

void MedioraAnalyticsManager::markEventsAsBroadcast(const std::vector<std::string>& eventIDs) {
  if (eventIDs.empty()) return;
  if (!unstoredEvents_.empty()) {
    // Acknowledged ids are matched against the decimal text of each held event's eventID, and both
    // the hold and the store are updated.
    const std::set<std::string, std::less<>> ids(eventIDs.begin(), eventIDs.end());
    std::erase_if(unstoredEvents_, [&](const MedioraTrackedEvent& event) {
      return ids.contains(std::to_string(event.eventID));
    });
  }
  if (trackedEventDB_) (void)trackedEventDB_->updateEventsAsBroadcast(eventIDs);
}

void MedioraAnalyticsManager::markRowsAsBroadcast(const std::vector<std::int64_t>& rowIDs) {
  // Row ids below -1 are the events held in memory; the others are the store's.
  std::vector<std::int64_t> storedRows;
  std::set<std::int64_t> heldRows;
  for (const std::int64_t row : rowIDs) {
    // -1 goes to the store with the other rows; only ids below it are held events.
    if (row < -1) {
      heldRows.insert(row);
    } else {
      storedRows.push_back(row);
    }
  }
  if (!heldRows.empty()) {
    std::erase_if(unstoredEvents_,
                  [&](const MedioraTrackedEvent& event) { return heldRows.contains(event.dbID); });
  }
  if (!storedRows.empty() && trackedEventDB_)
    (void)trackedEventDB_->updateRowsAsBroadcast(storedRows);
}

void MedioraAnalyticsManager::scheduleBroadcastTimer(double period) {
  // Destroying a timer cancels it; the timer is a member, so `this` outlives it.
  broadcastTimer_ = platform::Timer::scheduled(seconds(period), platform::Timer::Repeats::Yes,
                                               [this] { attemptBroadcast(); });
}

void MedioraAnalyticsManager::setBroadcastInterval(double value) {
  // The negated test also rejects NaN. Values below 10 seconds are ignored.
  if (!(value >= kMinimumBroadcastInterval)) return;
  broadcastInterval_ = value;
  // The stored value is truncated to whole seconds, so 90.5 is kept as 90.5 for this run but read
  // back as 90 on the next launch.
  setObject("MMBroadcastInterval", platform::Value(static_cast<long long>(value)));
  // Only a running timer is rescheduled; an invalidated one, left by setShutdown, is dropped so no
  // timer starts.
  if (broadcastTimer_ && broadcastTimer_->isValid()) {
    scheduleBroadcastTimer(value);
  } else {
    // Shut down: the new period is kept, and no timer runs.
    broadcastTimer_.reset();
  }
}

std::optional<double> MedioraAnalyticsManager::broadcastTimerInterval() const {
  // No value while no timer runs or after shutdown invalidated it.
  if (!broadcastTimer_ || !broadcastTimer_->isValid()) return std::nullopt;
  return std::chrono::duration<double>(broadcastTimer_->interval()).count();
}

void MedioraAnalyticsManager::setShutdown(bool shutdown) {
  // The flag is persisted, so later launches see it. Clearing it only stores false and restarts
  // nothing.
  setBool("MMShutdown", shutdown);
  if (!shutdown) return;
  stopLocationTracking();
  connStatusTimer_.reset();
  // The broadcast timer is invalidated rather than destroyed, so setBroadcastInterval and
  // broadcastTimerInterval can see that it stopped.
  if (broadcastTimer_) broadcastTimer_->invalidate();
  firstBroadcastTimer_.reset();
  appObservations_.clear();
  observations_.clear();
}

bool MedioraAnalyticsManager::isShutdown() const {
  // Read from the defaults on each call, so it holds across launches and
  // startTrackingWithLocationManager refuses to start while it is set.
  const platform::Value stored = storedDefault("MMShutdown");
  return !stored.isNull() && stored.boolValue();
}

void MedioraAnalyticsManager::recordVersionMessage(std::optional<std::string> message,
                                                   std::optional<std::string> url) {
  // A missing message removes the stored one; an address is written only when given, so an earlier
  // one can remain.
  setObject("MMVersionMsg", message ? platform::Value(std::move(*message)) : platform::Value());
  if (url) setString("MMVersionMsgURL", std::move(*url));
}

bool MedioraAnalyticsManager::haveUpdateVersion() const {
  const platform::Value message = storedDefault("MMVersionMsg");
  // An update is offered when a stored message differs from the app version, which includes the
  // case of no app version.
  return message.isString() && std::optional(message.stringValue()) != appVersion();
}

void MedioraAnalyticsManager::displayVersionMessageIfAppropriate() {
  if (!haveUpdateVersion()) return;
  const std::string version = storedDefault("MMVersionMsg").stringValue();
  const std::string name =
      platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").stringValue();
  const std::string title = name + " Version Alert";
  const std::string message = "Version " + version +
                              " of this application is now available from the App Store. Would "
                              "you like to update now?";
  std::shared_ptr<platform::AlertView> alert;
  // The OK button, and the manager as delegate, are offered only when an address is stored.
  if (storedDefault("MMVersionMsgURL").isString()) {
    alert = platform::AlertView::create(title, message, this, "Cancel", {"OK"});
  } else {
    alert = platform::AlertView::create(title, message, nullptr, "Dismiss");
  }
  // Kept weakly: the alert's lifetime is its own, and the destructor uses this to clear its
  // delegate.
  versionAlert_ = alert;
  alert->show();
}

void MedioraAnalyticsManager::clickedButtonAtIndex(platform::AlertView&, int buttonIndex) {
  // The message is cleared on any button, so each message is shown once; index 0 is the cancel
  // button and opens nothing.
  setObject("MMVersionMsg", platform::Value());
  if (buttonIndex < 1) return;
  const std::string url = storedDefault("MMVersionMsgURL").stringValue();
  setObject("MMVersionMsgURL", platform::Value());
  // The address comes from the server: only a web page is opened.
  const auto parsed = platform::URL::parse(url);
  // The address must parse as http or https and have a host before it is opened.
  if (parsed && parsed->isHttp() && !parsed->host().empty()) {
    (void)platform::Application::sharedApplication().openURL(url);
  } else {
    logDebugOrInternal("not opening a version address that is not http or https: " + url);
  }
}

void MedioraAnalyticsManager::reset() {
  // Clears the held events and the stored queue; events waiting for a location fix are not
  // touched.
  unstoredEvents_.clear();
  if (trackedEventDB_) (void)trackedEventDB_->deleteAllEvents();
}

bool MedioraAnalyticsManager::isUnavailableWithErrorMessage(std::string_view text) const {
  // Shutdown is checked first, so its message takes precedence over the not-started one.
  if (isShutdownWithErrorMessage(text)) return true;
  if (tracking_) return false;
  log(std::string(text) + " because the Mediora Tracking Library has not been started.");
  return true;
}

bool MedioraAnalyticsManager::isShutdownWithErrorMessage(std::string_view text) const {
  if (!isShutdown()) return false;
  log(std::string(text) +
      " because the Mediora Tracking Library has been shut down on this device.");
  return true;
}

// ---- Location ----

void MedioraAnalyticsManager::refreshLocation() {
  // Updates start only when tracking wants location, a manager is attached and the system's
  // location services are on.
  if (useLocationTracking_ && internalLocationManager_ &&
      platform::LocationManager::locationServicesEnabled())
    internalLocationManager_->startUpdatingLocation();
}

void MedioraAnalyticsManager::startLocationTracking() {
  // Needs a started run, that is, a nonzero run id.
  if (gRunID == 0) return;
  useLocationTracking_ = true;
  refreshLocation();
}

void MedioraAnalyticsManager::stopLocationTracking() {
  useLocationTracking_ = false;
  currentLocation_.reset();
  // The earlier delegate is restored only if the manager still points at this one; an owned
  // manager is released here too.
  if (internalLocationManager_) {
    if (internalLocationManager_->delegate() == this)
      internalLocationManager_->setDelegate(locationManagerDelegate_);
    internalLocationManager_ = nullptr;
    ownLocationManager_.reset();
    log("location tracking disabled");
  }
}

void MedioraAnalyticsManager::didUpdateToLocation(platform::LocationManager& manager,
                                                  const platform::Location& newLocation,
                                                  const platform::Location* oldLocation) {
  // A new location is logged only when latitude, longitude, altitude or accuracy changed.
  if (!currentLocation_ || currentLocation_->latitude != newLocation.latitude ||
      currentLocation_->longitude != newLocation.longitude ||
      currentLocation_->altitude != newLocation.altitude ||
      currentLocation_->horizontalAccuracy != newLocation.horizontalAccuracy)
    log("got new location: " + describeLocation(newLocation));
  currentLocation_ = newLocation;
  // The earlier delegate may decide whether updates continue; when it cannot answer or gives no
  // answer, updates stop after this fix.
  auto* asker = dynamic_cast<MedioraLocationDelegate*>(locationManagerDelegate_);
  const auto stop =
      asker ? asker->locationManagerShouldStopUpdatingLocation(manager) : std::nullopt;
  if (stop.value_or(true)) manager.stopUpdatingLocation();
  if (locationManagerDelegate_)
    locationManagerDelegate_->didUpdateToLocation(manager, newLocation, oldLocation);
  // Events held back for a fix are stored now rather than only at termination.
  writeEventsPendingLocation();
}

void MedioraAnalyticsManager::didFailWithError(platform::LocationManager& manager,
                                               const platform::Error& error) {
  log("LocationManager did fail with error: " + error.localizedDescription());
  // The earlier delegate is still told of the error after a denial has stopped location tracking.
  auto* remembered = locationManagerDelegate_;
  // A denial ends location tracking for this run and releases an owned manager.
  if (error.code == platform::kCLErrorDenied) stopLocationTracking();
  if (remembered) remembered->didFailWithError(manager, error);
}

}  // namespace ads::mediora
