// TallySession: one analytics session (one run of the app, from launch or from a resume
// after a long pause, to its end) with its event counts, event log, errors, page views,
// user attributes and position; TallyEvent: one logged event.
//
// A session is a plain value. The process-wide current session and the session files live
// on the class side (static functions below), each guarded by its own lock, because the
// launch upload reads and rewrites the stored sessions on its own thread while the main
// thread keeps recording:
//   - the current session is reached through withCurrentSession(), which runs its function
//     under the lock, or copied out with currentSession();
//   - every read-modify-write of the stored-sessions file holds the store lock, and an
//     upload removes only the sessions it sent (removeSavedSessions), so a session stored
//     while an upload is under way is kept for the next one;
//   - an upload holds the stored sessions it carries (holdSavedSessionsForUpload) until
//     its answer is in, and no other upload carries a held one, so a session goes to the
//     server in one upload at a time (TallyUpload's header says when a launch upload gives
//     them back before its answer).
//
// Files (in the app's Library folder, named with a stable hash of the application key):
//   .tallyCurrent<h>.archive     the current session, rewritten after each saving change
//   .tallyStored<h>.archive      the stored sessions, waiting to be uploaded
//   .tallySent<h>.archive        empty marker: a launch upload has succeeded once
//   .initialTimestamp<h>.archive the start of the first session ever recorded
// The same names without the leading dot are used when such a file exists already. Every
// file is written whole (temporary file, then rename).
//
// Thread safety: a TallySession value is used by one thread at a time; the static
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/tally/tally_ad_impression.h"
#include "platform/base/date.h"
#include "platform/base/value.h"

namespace ads::tally {

// Limits of one session's records.
inline constexpr int MAX_EVENT_COUNTS = 100;
inline constexpr int MAX_EVENT_LOG_COUNT = 1000;
inline constexpr int MAX_EVENT_PARAMETERS = 10;
inline constexpr int MAX_ERRORS = 10;
inline constexpr int MAX_IMPRESSIONS = 1000;

class TallyEvent {
 public:
  // Parameter names and values, written in key order.
  using Parameters = std::map<std::string, std::string, std::less<>>;

  TallyEvent(std::string name, bool timed, std::optional<Parameters> parameters,
             platform::Date started);

  const std::string& name() const { return name_; }
  platform::Date started() const { return started_; }
  const std::optional<platform::Date>& ended() const { return ended_; }
  void setEnded(std::optional<platform::Date> ended) { ended_ = ended; }
  bool timed() const { return timed_; }
  bool automaticallyEnded() const { return automaticallyEnded_; }
  void setAutomaticallyEnded(bool on) { automaticallyEnded_ = on; }
  const std::optional<Parameters>& parameters() const { return parameters_; }

  // Timed and not yet ended.
  bool isUnterminated() const { return timed_ && !ended_; }
  // Milliseconds from start to end of a timed, ended event; else 0.
  std::int64_t duration() const;
  // Milliseconds from the session start to the event's start.
  std::int64_t startOffsetFromSessionStart(platform::Date sessionStart) const;
  // Appends the event's upload record.
  void dataRelativeToSessionStart(platform::Date sessionStart, std::string& data) const;

  platform::Value archive() const;
  // Nothing when the value is no archived event.
  static std::optional<TallyEvent> fromArchive(const platform::Value& value);

 private:
  std::string name_;
  platform::Date started_;
  std::optional<platform::Date> ended_;
  bool timed_ = false;
  bool automaticallyEnded_ = false;
  std::optional<Parameters> parameters_;
};

// One kept error: when it was recorded, its id, message and exception text. A missing id
// or message is stored as "", so every entry can be sent.
struct TallyErrorEntry {
  platform::Date recorded;
  std::string errorId;
  std::string message;
  std::string exceptionText;
};

class TallySession {
 public:
  // A new session starting now, with the process's locale and time zone. Not saved: the
  // class side's createActiveTallySession makes and saves the current one.
  TallySession(std::string apiKey, std::string appVersion);

  // ---- recording (each saving change rewrites the current-session file) ----

  // False when rejected (too many parameters, no name, or a new name past the limit of
  // counted names).
  bool recordEvent(std::string_view name, std::optional<TallyEvent::Parameters> parameters,
                   bool timed);
  void endTimedEvent(std::string_view name);
  void endTimedEvents();
  void recordError(std::optional<std::string_view> errorId, std::optional<std::string_view> message,
                   std::string exceptionText);
  // Enters the impression in the ad log, replacing its earlier state; nothing once the
  // log holds MAX_IMPRESSIONS entries.
  void recordAdImpression(const TallyAdImpression& impression);
  // Ages 1 to 150 store 1 January of the birth year; other values change nothing.
  void setAge(int age);
  // "m" male, "f" female, anything else not given.
  void setGender(std::string_view gender);
  void setLocation(double latitude, double longitude, double horizontalAccuracy,
                   double verticalAccuracy);
  void pauseSession();
  void resumeSession();
  // End time now and running timed events closed; uploading and storing are the class
  // side's (endSessionAndSend).
  void endSessionNow();
  void saveToDisk() const;

  // ---- accessors ----
  const std::string& apiKey() const { return apiKey_; }
  const std::string& appVersion() const { return appVersion_; }
  void setAppVersion(std::string version) { appVersion_ = std::move(version); }
  // "" when none was set.
  const std::string& userID() const { return userID_; }
  void setUserID(std::string id) { userID_ = std::move(id); }
  platform::Date startTime() const { return startTime_; }
  const std::optional<platform::Date>& endTime() const { return endTime_; }
  const std::optional<platform::Date>& pauseTime() const { return pauseTime_; }
  std::int64_t totalPauseIntervalMillis() const { return totalPauseIntervalMillis_; }
  bool crashed() const { return crashed_; }
  void setCrashed(bool crashed) { crashed_ = crashed; }
  int pageViewCount() const { return pageViewCount_; }
  void setPageViewCount(int count) { pageViewCount_ = count; }
  bool internetAvailable() const { return internetAvailable_; }
  void setInternetAvailable(bool available) { internetAvailable_ = available; }
  void setEventLoggingEnabled(bool on) { eventLoggingEnabled_ = on; }
  void setSessionReportsOnCloseEnabled(bool on) { sessionReportsOnCloseEnabled_ = on; }
  bool sessionReportsOnCloseEnabled() const { return sessionReportsOnCloseEnabled_; }
  const std::map<std::string, std::int32_t, std::less<>>& eventCounts() const {
    return eventCounts_;
  }
  const std::vector<TallyEvent>& eventLog() const { return eventLog_; }
  bool eventLogComplete() const { return eventLogComplete_; }
  const std::vector<TallyErrorEntry>& errors() const { return errors_; }
  int totalErrorCount() const { return totalErrorCount_; }
  const std::vector<TallyAdImpression>& adLog() const { return adLog_; }
  int gender() const { return gender_; }
  const std::optional<platform::Date>& age() const { return age_; }
  const std::string& locale() const { return locale_; }
  const std::string& timeZone() const { return timeZone_; }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  float accuracy() const { return accuracy_; }

  // Milliseconds from start to end; -1 while no end time is set.
  std::int64_t sessionLength() const;
  std::int64_t timeIntervalSinceSessionStart(platform::Date date) const;

  // The session's upload record.
  std::string data() const;

  platform::Value archive() const;
  // Nothing when the value is no archived session. A decoded session has event logging
  // and reports on close off (neither is archived).
  static std::optional<TallySession> fromArchive(const platform::Value& value);

  // ---- the process-wide current session and the session files ----

  // Keeps `apiKey` for the file names, stores a session left in the current-session file
  // (marked crashed), then makes, saves and returns the new current session.
  static TallySession createActiveTallySession(std::string apiKey, std::string appVersion);
  // A copy of the current session, or nothing.
  static std::optional<TallySession> currentSession();
  // Runs `fn` on the current session under its lock; false when there is none.
  // REQUIRES: `fn` does not call back into the class side's current-session functions.
  static bool withCurrentSession(const std::function<void(TallySession&)>& fn);
  // Ends the current session: end time now, running timed events closed, the position of
  // the location search taken; then, when `send` and reports on close are enabled, the
  // end-of-session upload; then, when `removeCurrentSession`, saveSession().
  // REQUIRES: main thread (the location search lives there).
  static void endSessionAndSend(bool send, bool removeCurrentSession);
  static void endSession() { endSessionAndSend(true, true); }
  // Adds the current session to the stored sessions, removes the current-session file and
  // clears the current session.
  static void saveSession();

  static std::vector<TallySession> savedSessions();
  static void setSavedSessions(const std::vector<TallySession>& sessions);
  static void addToSavedSessions(const TallySession& session);
  // Removes each of `sent` once from the stored sessions; sessions stored since they were
  // read stay.
  static void removeSavedSessions(const std::vector<TallySession>& sent);
  // The stored sessions that no upload holds, held from now on by the caller's upload.
  static std::vector<TallySession> holdSavedSessionsForUpload();
  // Gives back each of `held` once: other uploads may carry them again.
  static void releaseHeldSessions(const std::vector<TallySession>& held);

  static bool sentSession();
  static void setSentSession();
  // The start of the first session ever recorded, written once.
  static platform::Date initialTimestamp();
  static std::string phoneId();
  // The store's facts about this copy of the app, from "iTunesMetadata.plist" in the folder
  // that holds the app bundle: "store.id" (the item id as text), "pur.date" (the purchase
  // date of "com.apple.iTunesStore.downloadInfo"), "pur.price" (the price as text) and
  // "rel.date" (the release date), each the empty string when missing; an empty dictionary
  // without a readable file. Nothing in the client sends them.
  static platform::Dictionary iTunesMetadataPlist();
  // The device's hardware machine name ("hw.machine").
  static std::string devicePlatform();
  // The processor's clock rate in hertz ("hw.cpufrequency"); 64 bits wide, as today's
  // rates pass what 32 bits hold.
  static std::int64_t deviceCPUFrequency();
  // The physical memory in megabytes ("hw.physmem").
  static std::int64_t deviceMemory();

  static std::filesystem::path initialTimestampFilePath();
  static std::filesystem::path sessionSentFilePath();
  static std::filesystem::path currentSessionFilePath();
  static std::filesystem::path sessionsFilePath();

  // The stable hash of the application key that numbers the file names.
  static std::int32_t apiKeyHash(std::string_view apiKey);

  // Tests: forgets the current session and key.
  static void resetForTesting();

 private:
  TallySession() = default;
  void save() const;
  void takeLocation(double latitude, double longitude, double horizontalAccuracy,
                    double verticalAccuracy);

  platform::Date startTime_;
  std::optional<platform::Date> endTime_;
  std::optional<platform::Date> pauseTime_;
  std::int64_t totalPauseIntervalMillis_ = 0;
  double latitude_ = 0;
  double longitude_ = 0;
  float accuracy_ = 0;
  bool crashed_ = false;
  std::string apiKey_;
  std::string appVersion_;
  std::string userID_;
  std::map<std::string, std::int32_t, std::less<>> eventCounts_;
  std::vector<TallyEvent> eventLog_;
  bool eventLogComplete_ = true;
  std::vector<TallyErrorEntry> errors_;
  int totalErrorCount_ = 0;
  std::vector<TallyAdImpression> adLog_;
  bool eventLoggingEnabled_ = true;
  bool sessionReportsOnCloseEnabled_ = true;
  int pageViewCount_ = 0;
  std::string locale_;
  std::string timeZone_;
  bool internetAvailable_ = true;
  int gender_ = -1;
  std::optional<platform::Date> age_;
  // Only the current session writes the current-session file.
  bool isCurrent_ = false;
};

}  // namespace ads::tally
