// MedioraAnalyticsManager: the Mediora client's tracking manager, and the ground every
// Mediora class stands on: the settings lookup, the client's log line and its levels, and
// the identity of the app and the device.
//
// Settings: objectForKey() looks a key up in the process environment, then the standard
// user defaults, then the main bundle's Info.plist. Environment values are text; a text
// reads as a boolean and as a number by the platform's conversions in the POSIX locale
// ("YES", "true" and "1" are true; "2.5" is 2.5), so a switch set in the environment
// works like one stored as a number.
//
// Log: every line goes through platform::log as "*MMT* <text>  (run ID <hex>)". The
// level comes from the setting "MedioraLogLevel" (else "MMLogLevel"): "VERBOSE" or the
// debug access code turn on the internal lines, "DEBUG" the debug lines (any letter case).
// Secrets never reach the log: every line passes through redactSecrets() first.
//
// Identity: the application id and version and the server's tokens live in the user
// defaults (with Info.plist values as fall-backs); the device identifier is the app home's
// (platform::AppHome), and md5DeviceID() its lower-case MD5; the device's model, system
// and machine come from platform::DeviceInfo.
//
// Tracking: the app's start-up hands it the application id when the configured ad network
// is Mediora (initializeWithAppID), which starts tracking for the whole process. Each
// start is a run (its id: the whole seconds since 2001 at start; a count of runs on the
// device) that records a "MMRunStartEvent"; the app's and the ad views' events are turned
// into tracked events and queued in the tracked-event store. A broadcast is attempted 10
// seconds after start and every 120 seconds (the server may set another period), uploading
// the queued events of earlier runs once the last upload is older than the broadcast
// interval; at termination the events of every run, this one included, are uploaded with
// the app waiting (at most MMBroadcaster::kSynchronousDeadline). The tracking server may
// shut tracking down on the device, set the interval and the tokens, and announce a newer
// version of the app, which is shown once in an alert.
//
// A backlog goes in batches: one upload carries the first kMaxEventsPerUpload queued events
// at most (and the events held in memory), so that it can be built, sent and answered well
// within the upload's deadline; once its reply has come, the next batch follows at once,
// whatever the interval. A run cut between two batches keeps its start row for the batch
// that carries the rest of it.
//
// An event the store cannot keep (no store can be written: a folder that cannot be moved
// from the store's place, a file the system refuses to write) is held in memory instead,
// with an id from the floor in the settings and a row id below -1 of its own, and goes in
// the uploads as a stored one would until the server acknowledges it; an upload that
// carries such events is not held back by the interval, as they cannot wait for a later
// process. The first such event of a run logs, at the default level, that what is held
// only in memory is lost if the app ends before it is sent; at termination one line counts
// those the last upload did not carry away. An acknowledgement the store cannot take is
// kept in the settings (the store's queue leaves its events out) and applied at the next
// upload or opening that finds the store writable.
//
// With location tracking the manager stands in front of the location manager's delegate
// (passing every callback on) and holds events back until the first fix.
//
// Thread safety: the class operations (settings, log, identity) may be called from any
// thread; the instance belongs to the main thread, with its timers and notifications.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/mediora/mediora_event.h"
#include "ads/mediora/mediora_settings.h"
#include "ads/mediora/mediora_tracked_event.h"
#include "ads/mediora/mediora_tracked_event_database.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"
#include "platform/device/location_manager.h"
#include "platform/ui/alert_view.h"

namespace ads::mediora {

// What a location delegate of the app may answer when the manager, which stands in
// front of it, got a fix: whether location updates should stop now (the manager stops them
// unless the answer is no).
class MedioraLocationDelegate {
 public:
  virtual ~MedioraLocationDelegate() = default;
  virtual std::optional<bool> locationManagerShouldStopUpdatingLocation(
      platform::LocationManager& manager) = 0;
};

class MedioraAnalyticsManager : public platform::LocationManagerDelegate,
                                public platform::AlertViewDelegate {
 public:
  // The one manager of the process, made on first use (main thread).
  static MedioraAnalyticsManager& sharedInstance();
  ~MedioraAnalyticsManager() override;
  MedioraAnalyticsManager(const MedioraAnalyticsManager&) = delete;
  MedioraAnalyticsManager& operator=(const MedioraAnalyticsManager&) = delete;

  // Forgets every process-wide value of the client: the shared manager (its timers, run,
  // counters, pending events and impressions), the run id, the shared broadcaster and the
  // store's one-time look for an older store. Tests only.
  static void resetForTesting();

  // ---- Start ----

  // Stores the application id and the version when given, then starts tracking: with the
  // location manager when one is given, else with location tracking as `locationTracking`
  // says (a new location manager of the client's own).
  void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                           platform::LocationManager* locationManager, bool locationTracking);
  void initializeWithLocationManager(platform::LocationManager* locationManager);
  void initializeWithLocationTracking() { initialize(true); }
  void initialize() { initialize(false); }
  void initialize(bool locationTracking);

  // ---- Recording ----

  void trackEvent(std::string_view eventKey);
  void trackEvent(const MedioraEvent& event);
  void trackEvent(std::string_view eventKey, const platform::Dictionary& userDict);
  void trackEvent(std::string_view eventKey, int userCount, double userDuration);
  // A count and a duration that are not 0 become "MMUserCount" and "MMUserDuration"; each
  // text or number of the dictionary a string or number value (others are skipped).
  void trackEvent(std::string_view eventKey, int userCount, double userDuration,
                  const platform::Dictionary& userDict);
  void trackEventWithEvent(const MedioraEvent& event, bool endOfRun);

  // Records notifications of `fromObject` (any sender for nullptr): those named, or every
  // one it posts when `names` is nothing. An ad event posted under kMMAdEvent is recorded
  // as it is; any other notification as an event of its name.
  void observeNotifications(const std::optional<std::vector<std::string>>& names,
                            const void* fromObject);
  void observeNotification(std::string_view name, const void* fromObject);
  void stopObservingNotifications(const std::optional<std::vector<std::string>>& names,
                                  const void* fromObject);
  void stopObservingNotification(std::string_view name, const void* fromObject);
  // The user dictionary recorded with a notification of that name that brings none.
  void setUserDict(platform::Dictionary userDict, std::string_view forEventKey);
  std::optional<platform::Dictionary> userDictForEventKey(std::string_view eventKey) const;

  // ---- Broadcast (the timers, and the broadcaster's reply) ----

  // The most stored events one upload carries.
  static constexpr std::size_t kMaxEventsPerUpload = 2000;

  void attemptBroadcast() { attemptBroadcastExcludingCurrentRun(true, false); }
  void attemptBroadcastExcludingCurrentRun(bool exclude, bool synchronously);
  void recordBroadcastSuccess();
  std::optional<platform::Date> lastBroadcastDate() const;
  void markEventsAsBroadcast(const std::vector<std::string>& eventIDs);
  // Marks the stored rows with these row ids confirmed (the rows an acknowledged upload
  // carried).
  void markRowsAsBroadcast(const std::vector<std::int64_t>& rowIDs);
  // Below 10 seconds the interval is ignored.
  void setBroadcastInterval(double seconds);
  double broadcastInterval() const { return broadcastInterval_; }
  // The period of the broadcast timer when one is scheduled.
  std::optional<double> broadcastTimerInterval() const;
  void setShutdown(bool shutdown);
  bool isShutdown() const;
  void recordVersionMessage(std::optional<std::string> message, std::optional<std::string> url);
  bool haveUpdateVersion() const;
  void displayVersionMessageIfAppropriate();
  // Deletes every stored event.
  void reset();

  // ---- Run and state ----

  std::int32_t runCount() const { return currentRunCount_; }
  bool isFirstRun() const { return isFirstRun_; }
  std::optional<platform::Date> firstLaunchDate() const { return firstLaunchDate_; }
  std::optional<platform::Date> lastTermDate() const { return lastTermDate_; }
  // Reads the connection status from reachability now (updateConnStatus:).
  void updateConnStatus();
  std::int32_t internetConnectionStatusCode() const { return internetConnectionStatus_; }
  std::string internetConnectionStatus() const;
  MedioraEvent& getForecastingEvent() { return forecastEvent_; }
  // Tracking started and not shut down.
  bool isTracking() const { return tracking_ && !isShutdown(); }
  bool locationTrackingEnabled() const { return useLocationTracking_; }
  const std::optional<platform::Location>& currentLocation() const { return currentLocation_; }
  const std::vector<std::string>& activeImpressions() const { return activeImpressions_; }
  MedioraTrackedEventDatabase* trackedEventDB() const { return trackedEventDB_.get(); }
  // When shut down (or not started), logs "<text> because the Mediora Tracking Library
  // ..." and answers true.
  bool isUnavailableWithErrorMessage(std::string_view text) const;
  bool isShutdownWithErrorMessage(std::string_view text) const;

  // ---- Location ----

  void refreshLocation();
  void startLocationTracking();
  void stopLocationTracking();
  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const platform::Location* oldLocation) override;
  void didFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

  // The version alert's buttons.
  void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;

  // ---- Settings lookup (environment, user defaults, Info.plist) ----

  // The first layer's value for `key`, or the null Value. Environment values are strings.
  static platform::Value objectForKey(std::string_view key);
  // The value when it is a text; nothing otherwise.
  static std::optional<std::string> stringForKey(std::string_view key);
  // A number or a text by the platform's conversions; false and 0 for anything else.
  static bool boolForKey(std::string_view key);
  static float floatForKey(std::string_view key);
  static bool keyExists(std::string_view key);
  // Write the standard user defaults and synchronise them.
  static void setObject(std::string_view key, platform::Value value);
  static void setString(std::string_view key, std::string value);
  static void setBool(std::string_view key, bool value);
  static void setFloat(std::string_view key, float value);

  // ---- Log ----

  // Always written.
  static void log(std::string_view text);
  // Written only at the internal level, the debug level, or either.
  static void logInternal(std::string_view text);
  static void logDebug(std::string_view text);
  static void logDebugOrInternal(std::string_view text);
  static bool logInternalEnabled();
  static bool logDebugEnabled();
  // "MMBroadcastDebugLevel" equals the debug access code exactly (letter case counts).
  static bool broadcastDebugEnabled();
  // The setting kDebugAccessCodeSetting (the code the client was built with, unless set).
  static std::string debugAccessCode();
  // The run identifier every log line shows; 0 until tracking starts.
  static std::uint32_t runID();

  // `text` with its secrets replaced by "<redacted>": the value of the query parameter
  // "udid", and the values of the form parts "tok", "dev", "appTok", "devTok",
  // "clientToken" and "deviceID" (the client token, the tokens the server issued, the
  // device identifier and its MD5), so that requests and bodies can be logged whole.
  static std::string redactSecrets(std::string_view text);

  // ---- Identity ----

  // User default "MedioraAppID", else "MMAppID", else the Info.plist "MedioraAppID", else
  // the Info.plist "MMAppID". setAppID writes "MMAppID" (nullopt removes it).
  std::optional<std::string> appID() const;
  void setAppID(std::optional<std::string> appID);
  // Info.plist "CFBundleShortVersion" (that key), else user default "MedioraAppVersion",
  // else "MMAppVersion", else Info.plist "CFBundleVersion". setAppVersion writes
  // "MMAppVersion" (nullopt removes it).
  std::optional<std::string> appVersion() const;
  void setAppVersion(std::optional<std::string> appVersion);
  // The user default "MMAppToken" / "MMDeviceToken", else the Info.plist value of that key;
  // the setters write the user default (nullopt removes it).
  std::optional<std::string> appToken() const;
  std::optional<std::string> deviceToken() const;
  void setAppToken(std::optional<std::string> token);
  void setDeviceToken(std::optional<std::string> token);
  // The app token when not empty, else appID(); the device token when not empty, else
  // deviceID().
  std::optional<std::string> appIdentifier() const;
  std::string deviceIdentifier() const;
  // The MD5 of deviceID() as 32 lower-case hexadecimal digits.
  std::string md5DeviceID() const;

  // The app home's device identifier.
  static std::string deviceID();
  // The device's facts (platform::DeviceInfo): its model, its system's name and version,
  // and its hardware's machine name (the system value "hw.machine").
  static std::string deviceModel();
  static std::string deviceSystemName();
  static std::string deviceSystemVersion();
  static std::string deviceHardware();
  // The system version, as deviceSystemVersion().
  std::string systemVersion() const;
  static constexpr std::string_view versionString() { return "2.3"; }
  static constexpr int buildNumber() { return 2; }
  // "<versionString>.<buildNumber>", that is "2.3.2".
  static std::string version();

  static std::filesystem::path libraryDirectory();
  static std::filesystem::path documentsDirectory();

 private:
  MedioraAnalyticsManager() = default;

  void startTrackingWithLocationManager(platform::LocationManager* locationManager);
  void initializeTracking(platform::LocationManager* locationManager);
  void insertEvent(MedioraTrackedEvent& event);
  // Holds an event the store could not keep (`cause`: SQLite's message) for the uploads.
  void holdUnstoredEvent(MedioraTrackedEvent& event, std::string_view cause);
  // `stored` (table order) with the unstored events (of earlier runs only when
  // `excludeCurrentRun`): each among its run's stored events by its time, or at the end
  // when its run has none.
  std::vector<MedioraTrackedEvent> withUnstoredEvents(std::vector<MedioraTrackedEvent> stored,
                                                      bool excludeCurrentRun) const;
  void writeEventsPendingLocation();
  void shutDownImpressionDisplay();
  platform::Dictionary userDictOf(const platform::Notification& notification) const;
  void receivedNotification(const platform::Notification& notification);
  void receivedAppNotification(const platform::Notification& notification);
  void scheduleBroadcastTimer(double seconds);

  std::unique_ptr<platform::Timer> broadcastTimer_;
  std::unique_ptr<platform::Timer> firstBroadcastTimer_;
  // The last upload left queued events behind: the next batch goes without waiting for
  // the interval, started by nextBatchTimer_ once the reply has come.
  bool backlogLeft_ = false;
  std::unique_ptr<platform::Timer> nextBatchTimer_;
  double broadcastInterval_ = 3600.0;
  std::unique_ptr<platform::Timer> connStatusTimer_;
  double connStatusRefreshInterval_ = 30.0;
  std::optional<platform::Location> currentLocation_;
  std::unique_ptr<platform::LocationManager> ownLocationManager_;
  platform::LocationManager* internalLocationManager_ = nullptr;
  platform::LocationManagerDelegate* locationManagerDelegate_ = nullptr;
  double locRefreshInterval_ = 60.0;
  std::unique_ptr<MedioraTrackedEventDatabase> trackedEventDB_;
  // Events the store could not keep, in the order they came, until acknowledged; each with
  // a row id of its own below -1 (-1 is no row), taken from nextUnstoredRowID_.
  std::vector<MedioraTrackedEvent> unstoredEvents_;
  std::int64_t nextUnstoredRowID_ = -2;
  bool unstoredReported_ = false;  // this run has said that events are held in memory
  std::map<std::string, platform::Dictionary, std::less<>> eventKeyUserDict_;
  bool tracking_ = false;

  std::int32_t currentRunCount_ = 0;
  bool isFirstRun_ = true;
  bool useLocationTracking_ = false;
  std::optional<platform::Date> firstLaunchDate_;
  std::optional<platform::Date> lastTermDate_;
  std::int32_t internetConnectionStatus_ = 0;
  std::vector<MedioraTrackedEvent> eventsPendingLocation_;
  std::vector<std::string> activeImpressions_;
  bool impressionNameDisplayed_ = false;
  MedioraEvent forecastEvent_;

  std::vector<platform::NotificationCenter::Observation> appObservations_;
  // Observed notifications by name ("" for every name) and sender.
  std::map<std::pair<std::string, const void*>, platform::NotificationCenter::Observation>
      observations_;
  std::weak_ptr<platform::AlertView> versionAlert_;
  platform::WeakFactory weak_;
};

}  // namespace ads::mediora
