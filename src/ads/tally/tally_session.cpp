/*
 * Records one analytics session (events, errors, ad impressions, location, pauses) and keeps it in
 * a process-wide slot under gCurrentMutex. Each change to the slot's session is also written to
 * the current-session file. Ending a session moves it into the stored-sessions file, which uploads
 * read, hold, remove and release under gStoreMutex. A session has two encodings: archive and
 * fromArchive for the files, and data for the upload body. All file names carry a hash of the API
 * key, so createActiveTallySession must set the key before any path is built. The three mutexes
 * are always taken in the order noted below.
 */
#include "ads/tally/tally_session.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "ads/tally/tally_location.h"
#include "ads/tally/tally_protocol_data.h"
#include "ads/tally/tally_upload.h"
#include "ads/tally/tally_util.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/bundle.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/stored_file.h"
#include "platform/device/device_info.h"

namespace ads::tally {

namespace {

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using PD = TallyProtocolData;

// Every time stamp here goes through TallyUtil::now, whose date source the tests replace.
Date now() {
  return TallyUtil::now();
}

// Lock order: gStoreMutex, then gCurrentMutex, then gKeyMutex.
std::mutex gCurrentMutex;
// The session being recorded: null before createActiveTallySession and again after saveSession
// takes it out.
std::unique_ptr<TallySession> gCurrentSession;

// The key that names the files; its own lock, since saving the current session (under
// gCurrentMutex) builds a file name.
std::mutex gKeyMutex;
std::string gTallyApiKey;

// Every read-modify-write of the stored-sessions file.
std::mutex gStoreMutex;
// The archives of the stored sessions that uploads hold (each once per holding), under
// gStoreMutex.
std::vector<Value> gHeldForUpload;

// Returned as a copy so the lock is held only for the read.
std::string fileKey() {
  std::lock_guard lock(gKeyMutex);
  return gTallyApiKey;
}

std::string currentLocaleIdentifier() {
  return icu::Locale::getDefault().getName();
}

std::string currentTimeZoneName() {
  // createDefault hands over ownership of the zone, which the unique_ptr frees.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  return name;
}

// A file of the Files table: the older name without the dot when it exists.
std::filesystem::path sessionFile(std::string_view stem) {
  // The hash is a signed int32 turned into decimal text, so a negative hash puts a minus sign in
  // the name.
  std::string name =
      std::string(stem) + std::to_string(TallySession::apiKeyHash(fileKey())) + ".archive";
  std::filesystem::path library = platform::AppHome::library();
  // The folder is reached without following a link: one in its way goes aside (logged).
  (void)platform::ownFolderPath(library, "Tally: the stored sessions");
  std::error_code ec;
  // symlink_status does not follow links, so a link at the undotted name still counts as present.
  // Otherwise the dotted name is used. The error_code keeps a failed check from throwing.
  if (std::filesystem::exists(std::filesystem::symlink_status(library / name, ec)))
    return library / name;
  return library / ("." + name);
}

std::optional<Date> dateAt(const Value& archive, std::string_view key) {
  // A missing key or a value of another type gives nullopt.
  if (const Date* d = archive[key].asDate()) return *d;
  return std::nullopt;
}

std::vector<TallySession> readStored() {
  std::vector<TallySession> sessions;
  const std::filesystem::path path = TallySession::sessionsFilePath();
  // A store that cannot be read is kept beside it, under a name of its own, rather than
  // letting the next write replace the sessions it may still hold.
  if (platform::clearPlaceOfStoredFile(path, "Tally: the stored sessions") !=
      platform::StoredFilePlace::Free)
    return sessions;
  platform::Error error;
  auto root = platform::KeyedUnarchiver::unarchiveObjectWithFile(path, &error);
  // A root that is not a list is moved aside. A read error is moved aside unless the file simply
  // does not exist, which counts as an empty store.
  if (!root || !root->isArray()) {
    if (root) {
      (void)platform::moveStoredFileAside(
          path, "Tally: the stored sessions could not be read (not a list of sessions)");
    } else if (error.code != platform::kFileNoSuchFileError) {
      (void)platform::moveStoredFileAside(path, "Tally: the stored sessions could not be read (" +
                                                    error.localizedDescription() + ")");
    }
    return sessions;
  }
  // Entries keep their file order, oldest first, as writeStored writes them.
  for (const Value& entry : *root->asArray()) {
    // An entry that is no session cannot be sent; it is dropped with the next write.
    if (auto session = TallySession::fromArchive(entry)) sessions.push_back(std::move(*session));
  }
  return sessions;
}

// Equal archives, but for dates a few microseconds apart: a date read from the file and
// written back may lose a microsecond (the file keeps seconds as a double, read back by
// truncation), so a session rewritten while an upload ran still matches what was sent.
bool sameArchive(const Value& a, const Value& b) {
  // Only dates get the tolerance: 1e-5 s, ten microseconds. Everything else must compare equal.
  if (a.isDate() && b.isDate())
    return std::fabs(a.asDate()->timeIntervalSinceReferenceDate -
                     b.asDate()->timeIntervalSinceReferenceDate) < 1e-5;
  if (a.isArray() && b.isArray()) {
    const Array& x = *a.asArray();
    const Array& y = *b.asArray();
    // The four-iterator form also requires equal lengths.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameArchive);
  }
  if (a.isDictionary() && b.isDictionary()) {
    const Dictionary& x = *a.asDictionary();
    const Dictionary& y = *b.asDictionary();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
      // Pairs are compared in iteration order, so both dictionaries must hold the same keys.
      return p.first == q.first && sameArchive(p.second, q.second);
    });
  }
  return a == b;
}

// Writes the stored sessions, newest first in what is kept: the oldest that would take the
// file past what can be read back are dropped (logged), since a file too large to read back
// is not written, and the sessions already stored would go with the next one that is.
void writeStored(const std::vector<TallySession>& sessions) {
  Array newestFirst;
  newestFirst.reserve(sessions.size());
  // sessions is oldest first, so this list runs newest first; entries reverses it back to the
  // caller's order.
  for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) newestFirst.push_back(s->archive());
  Array entries(newestFirst.rbegin(), newestFirst.rend());
  if (!platform::KeyedArchiver::costOf(Value(entries)).readable()) {
    const std::vector<bool> kept = platform::PropertyList::itemsThatFit(
        platform::KeyedArchiver::costOf(Value(Array{})), newestFirst);
    entries.clear();
    // Walks backwards so the kept entries come out oldest first again. For A, B, C with
    // newestFirst C, B, A and kept flags 1, 1, 0, entries becomes B, C.
    for (std::size_t i = newestFirst.size(); i-- > 0;) {
      if (kept[i]) entries.push_back(newestFirst[i]);
    }
    platform::log("Tally: dropping " + std::to_string(sessions.size() - entries.size()) + " of " +
                  std::to_string(sessions.size()) +
                  " stored sessions, the oldest that do not fit: the store could not be read "
                  "back with them");
  }
  (void)platform::KeyedArchiver::archiveRootObject(Value(std::move(entries)),
                                                   TallySession::sessionsFilePath());
}

}  // namespace

// ---- TallyEvent ----

TallyEvent::TallyEvent(std::string name, bool timed, std::optional<Parameters> parameters,
                       Date started)
    : name_(std::move(name)),
      started_(started),
      timed_(timed),
      parameters_(std::move(parameters)) {}

std::int64_t TallyEvent::duration() const {
  // 0 for an event that is not timed or has not ended.
  if (!timed_ || !ended_) return 0;
  return PD::timeIntervalFrom(started_, ended_);
}

std::int64_t TallyEvent::startOffsetFromSessionStart(Date sessionStart) const {
  return PD::timeIntervalFrom(sessionStart, started_);
}

void TallyEvent::dataRelativeToSessionStart(Date sessionStart, std::string& data) const {
  PD::appendString(name_, data);
  const std::size_t count = parameters_ ? parameters_->size() : 0;
  // The count is capped at 65535, and the loop stops after 65535 pairs so the pairs written always
  // match it.
  PD::appendUshort(PD::cappedCount(count), data);
  if (parameters_) {
    std::size_t written = 0;
    for (const auto& [key, value] : *parameters_) {
      if (written++ == PD::kMaxCount) break;
      PD::appendString(key, data);
      PD::appendString(value, data);
    }
  }
  // The offsets are 64-bit here: long sessions do not wrap.
  PD::appendLong(startOffsetFromSessionStart(sessionStart), data);
  PD::appendLong(duration(), data);
}

Value TallyEvent::archive() const {
  Dictionary d;
  d["name"] = name_;
  d["started"] = started_;
  if (ended_) d["ended"] = *ended_;
  d["timed"] = timed_;
  // Written only when present, so fromArchive can tell no parameters from an empty set.
  if (parameters_) {
    Dictionary p;
    for (const auto& [key, value] : *parameters_) p[key] = value;
    d["parameters"] = Value(std::move(p));
  }
  d["automaticallyEnded"] = automaticallyEnded_;
  return Value(std::move(d));
}

std::optional<TallyEvent> TallyEvent::fromArchive(const Value& value) {
  // Only a missing name or start date rejects the entry; every other key is read through the value
  // accessors.
  if (!value.isDictionary() || !value["name"].isString() || !value["started"].isDate())
    return std::nullopt;
  std::optional<Parameters> parameters;
  if (const Dictionary* p = value["parameters"].asDictionary()) {
    parameters.emplace();
    for (const auto& [key, v] : *p) parameters->emplace(key, v.stringValue());
  }
  TallyEvent event(value["name"].stringValue(), value["timed"].boolValue(), std::move(parameters),
                   *value["started"].asDate());
  event.ended_ = dateAt(value, "ended");
  event.automaticallyEnded_ = value["automaticallyEnded"].boolValue();
  return event;
}

// ---- TallySession: recording ----

TallySession::TallySession(std::string apiKey, std::string appVersion)
    : startTime_(now()),
      apiKey_(std::move(apiKey)),
      appVersion_(std::move(appVersion)),
      locale_(currentLocaleIdentifier()),
      timeZone_(currentTimeZoneName()) {}

void TallySession::save() const {
  // Only the slot's session carries isCurrent_; copies have it cleared, so changing one never
  // overwrites the current-session file.
  if (isCurrent_) saveToDisk();
}

void TallySession::saveToDisk() const {
  (void)platform::KeyedArchiver::archiveRootObject(archive(), currentSessionFilePath());
}

bool TallySession::recordEvent(std::string_view name,
                               std::optional<TallyEvent::Parameters> parameters, bool timed) {
  // Rejected for too many parameters, an empty name, or a new name once the counts table is full.
  // A name already in the table is still counted when it is full.
  const bool rejected =
      (parameters && parameters->size() > std::size_t(MAX_EVENT_PARAMETERS)) || name.empty() ||
      (!eventCounts_.contains(name) && eventCounts_.size() >= std::size_t(MAX_EVENT_COUNTS));
  if (rejected) {
    eventLogComplete_ = false;
    save();
    return false;
  }
  auto it = eventCounts_.find(name);
  if (it == eventCounts_.end()) it = eventCounts_.emplace(std::string(name), 0).first;
  // Saturates at INT32_MAX instead of wrapping.
  if (it->second < INT32_MAX) ++it->second;
  // The count rises even when the log is full or logging is off; the log is then marked
  // incomplete.
  if (eventLog_.size() < std::size_t(MAX_EVENT_LOG_COUNT) && eventLoggingEnabled_)
    eventLog_.emplace_back(std::string(name), timed, std::move(parameters), now());
  else
    eventLogComplete_ = false;
  save();
  return true;
}

void TallySession::endTimedEvent(std::string_view name) {
  const Date end = now();
  // Ends every unterminated event of that name, not only the latest; nothing is saved here.
  for (auto& event : eventLog_)
    if (event.isUnterminated() && event.name() == name) event.setEnded(end);
}

void TallySession::endTimedEvents() {
  for (auto& event : eventLog_) {
    // Events ended automatically before are moved to the new endTime_, while events ended by
    // endTimedEvent keep their end. endSessionNow sets endTime_ before calling this.
    if (event.isUnterminated() || event.automaticallyEnded()) {
      event.setEnded(endTime_);
      event.setAutomaticallyEnded(true);
    }
  }
}

void TallySession::recordAdImpression(const TallyAdImpression& impression) {
  // Once the log is full, even an impression that would replace one with the same serial is
  // dropped.
  if (adLog_.size() >= std::size_t(MAX_IMPRESSIONS)) return;
  auto same = std::find_if(adLog_.begin(), adLog_.end(), [&](const TallyAdImpression& entry) {
    // Serial 0 never matches, so each impression with serial 0 is appended.
    return entry.serial() != 0 && entry.serial() == impression.serial();
  });
  if (same != adLog_.end())
    *same = impression;
  else
    adLog_.push_back(impression);
  save();
}

void TallySession::recordError(std::optional<std::string_view> errorId,
                               std::optional<std::string_view> message, std::string exceptionText) {
  if (totalErrorCount_ < INT32_MAX) ++totalErrorCount_;
  // The total counts every error, but only the first MAX_ERRORS are kept; a missing id or message
  // is stored as an empty string.
  if (errors_.size() < std::size_t(MAX_ERRORS))
    errors_.push_back({now(), std::string(errorId.value_or("")), std::string(message.value_or("")),
                       std::move(exceptionText)});
  save();
}

void TallySession::setAge(int age) {
  // Ages outside 1 to 150 leave the stored age unchanged.
  if (age < 1 || age > 150) return;
  const std::time_t seconds = static_cast<std::time_t>(std::floor(now().timeIntervalSince1970()));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::tm birth{};
  // January 1st at local midnight, age years before the current local year: tm_year 125 and age 30
  // give tm_year 95. tm_isdst -1 lets mktime work out daylight saving.
  birth.tm_year = local.tm_year - age;
  birth.tm_mday = 1;
  birth.tm_isdst = -1;
  age_ = Date::fromTimeIntervalSince1970(static_cast<double>(std::mktime(&birth)));
}

void TallySession::setGender(std::string_view gender) {
  // 1 for "m", 0 for "f", -1 otherwise; data writes it as one byte.
  gender_ = gender == "m" ? 1 : gender == "f" ? 0 : -1;
}

void TallySession::setLocation(double latitude, double longitude, double horizontalAccuracy,
                               double verticalAccuracy) {
  takeLocation(latitude, longitude, horizontalAccuracy, verticalAccuracy);
  save();
}

void TallySession::takeLocation(double latitude, double longitude, double horizontalAccuracy,
                                double verticalAccuracy) {
  latitude_ = latitude;
  longitude_ = longitude;
  // The mean of the absolute accuracies: 50 and 80 give 65.
  accuracy_ =
      static_cast<float>((std::fabs(horizontalAccuracy) + std::fabs(verticalAccuracy)) * 0.5);
}

void TallySession::pauseSession() {
  // A second pause overwrites the first, so only the time since the last pause is added on resume.
  pauseTime_ = now();
  save();
}

void TallySession::resumeSession() {
  // A resume without a pause does nothing.
  if (!pauseTime_) return;
  totalPauseIntervalMillis_ += PD::timeIntervalFrom(pauseTime_, now());
  pauseTime_.reset();
  save();
}

void TallySession::endSessionNow() {
  endTime_ = now();
  endTimedEvents();
}

std::int64_t TallySession::sessionLength() const {
  // -1 until the session has ended, and data writes it as it is.
  if (!endTime_) return -1;
  return PD::timeIntervalFrom(startTime_, endTime_);
}

std::int64_t TallySession::timeIntervalSinceSessionStart(Date date) const {
  return PD::timeIntervalFrom(startTime_, date);
}

// ---- TallySession: upload record ----

std::string TallySession::data() const {
  // The order of these appends is the record layout; moving one shifts every field after it.
  std::string d;
  PD::appendString(appVersion_, d);
  PD::appendTimestamp(startTime_, d);
  PD::appendLong(sessionLength(), d);
  PD::appendLong(totalPauseIntervalMillis_, d);
  PD::appendString(locale_, d);
  PD::appendString(timeZone_, d);
  PD::appendBoolean(internetAvailable_, d);
  PD::appendString(userID_, d);
  PD::appendBoolean(true, d);
  PD::appendDouble(latitude_, d);
  PD::appendDouble(longitude_, d);
  PD::appendFloat(accuracy_, d);
  PD::appendInt(pageViewCount_, d);
  PD::appendByte(static_cast<std::int8_t>(gender_), d);
  // A presence flag, followed by the birth timestamp only when an age is set.
  PD::appendBoolean(age_.has_value(), d);
  if (age_) PD::appendTimestamp(*age_, d);
  // The limits keep these lists far below the 16-bit counts; the caps only guard them.
  PD::appendUshort(PD::cappedCount(eventCounts_.size()), d);
  std::size_t written = 0;
  for (const auto& [name, count] : eventCounts_) {
    if (written++ == PD::kMaxCount) break;
    PD::appendString(name, d);
    PD::appendInt(count, d);
  }
  const std::size_t events = PD::cappedCount(eventLog_.size());
  // The capped count is also the loop bound, so the count and the entries written always agree.
  PD::appendUshort(static_cast<std::uint16_t>(events), d);
  // Event times are offsets from this session's start, not absolute times.
  for (std::size_t i = 0; i < events; ++i) eventLog_[i].dataRelativeToSessionStart(startTime_, d);
  PD::appendBoolean(eventLogComplete_, d);
  PD::appendInt(totalErrorCount_, d);
  const std::size_t errors = PD::cappedCount(errors_.size());
  PD::appendUshort(static_cast<std::uint16_t>(errors), d);
  for (std::size_t i = 0; i < errors; ++i) {
    PD::appendTimestamp(errors_[i].recorded, d);
    PD::appendString(errors_[i].errorId, d);
    PD::appendString(errors_[i].message, d);
    PD::appendString(errors_[i].exceptionText, d);
  }
  const std::size_t impressions = PD::cappedCount(adLog_.size());
  PD::appendUshort(static_cast<std::uint16_t>(impressions), d);
  for (std::size_t i = 0; i < impressions; ++i) d += adLog_[i].data();
  return d;
}

// ---- TallySession: archive ----

Value TallySession::archive() const {
  Dictionary d;
  d["startTime"] = startTime_;
  if (endTime_) d["endTime"] = *endTime_;
  if (pauseTime_) d["pauseTime"] = *pauseTime_;
  // Stored as a 64-bit integer value.
  d["pauseIntervalMillis"] = static_cast<long long>(totalPauseIntervalMillis_);
  Dictionary counts;
  for (const auto& [name, count] : eventCounts_) counts[name] = count;
  d["eventCounts"] = Value(std::move(counts));
  Array log;
  for (const auto& event : eventLog_) log.push_back(event.archive());
  d["eventLog"] = Value(std::move(log));
  d["eventLogComplete"] = eventLogComplete_;
  Array errors;
  for (const auto& e : errors_)
    errors.push_back(Value(Array{e.recorded, e.errorId, e.message, e.exceptionText}));
  d["errors"] = Value(std::move(errors));
  d["totalErrorCount"] = totalErrorCount_;
  Array adLog;
  for (const auto& impression : adLog_) adLog.push_back(impression.archive());
  d["adLog"] = Value(std::move(adLog));
  d["latitude"] = latitude_;
  d["longitude"] = longitude_;
  d["accuracy"] = static_cast<double>(accuracy_);
  d["crashed"] = crashed_;
  d["apiKey"] = apiKey_;
  d["appVersion"] = appVersion_;
  d["userID"] = userID_;
  d["locale"] = locale_;
  d["timeZone"] = timeZone_;
  d["pageViewCount"] = pageViewCount_;
  d["internetAvailable"] = internetAvailable_;
  if (age_) d["age"] = *age_;
  d["gender"] = gender_;
  return Value(std::move(d));
}

std::optional<TallySession> TallySession::fromArchive(const Value& value) {
  // Only a start date is required; missing fields fall back to what the accessors give.
  if (!value.isDictionary() || !value["startTime"].isDate()) return std::nullopt;
  TallySession s;
  s.startTime_ = *value["startTime"].asDate();
  s.endTime_ = dateAt(value, "endTime");
  s.pauseTime_ = dateAt(value, "pauseTime");
  s.totalPauseIntervalMillis_ = value["pauseIntervalMillis"].integerValue();
  if (const Dictionary* counts = value["eventCounts"].asDictionary())
    for (const auto& [name, count] : *counts) s.eventCounts_.emplace(name, count.intValue());
  if (const Array* log = value["eventLog"].asArray())
    for (const Value& entry : *log)
      if (auto event = TallyEvent::fromArchive(entry)) s.eventLog_.push_back(std::move(*event));
  s.eventLogComplete_ = value["eventLogComplete"].boolValue();
  if (const Array* errors = value["errors"].asArray()) {
    for (const Value& e : *errors) {
      if (!e.isArray() || !e[0].isDate()) continue;
      s.errors_.push_back(
          {*e[0].asDate(), e[1].stringValue(), e[2].stringValue(), e[3].stringValue()});
    }
  }
  s.totalErrorCount_ = value["totalErrorCount"].intValue();
  if (const Array* adLog = value["adLog"].asArray())
    for (const Value& entry : *adLog)
      if (auto impression = TallyAdImpression::fromArchive(entry))
        s.adLog_.push_back(std::move(*impression));
  s.latitude_ = value["latitude"].doubleValue();
  s.longitude_ = value["longitude"].doubleValue();
  s.accuracy_ = value["accuracy"].floatValue();
  s.crashed_ = value["crashed"].boolValue();
  s.apiKey_ = value["apiKey"].stringValue();
  s.appVersion_ = value["appVersion"].stringValue();
  s.userID_ = value["userID"].stringValue();
  s.locale_ = value["locale"].stringValue();
  s.timeZone_ = value["timeZone"].stringValue();
  s.pageViewCount_ = value["pageViewCount"].intValue();
  s.internetAvailable_ = value["internetAvailable"].boolValue();
  s.age_ = dateAt(value, "age");
  // An absent gender becomes -1, the same as setGender's unknown value.
  s.gender_ = value.contains("gender") ? value["gender"].intValue() : -1;
  // A restored session logs no further events and does not report on close.
  s.eventLoggingEnabled_ = false;
  s.sessionReportsOnCloseEnabled_ = false;
  return s;
}

// ---- class side ----

TallySession TallySession::createActiveTallySession(std::string apiKey, std::string appVersion) {
  {
    // Set first, because every path built below hashes this key.
    std::lock_guard lock(gKeyMutex);
    gTallyApiKey = apiKey;
  }
  // A session left behind was being recorded when the app last stopped without ending it.
  // Only a file of ours is read: a link or a FIFO in its place goes aside.
  const std::filesystem::path current = currentSessionFilePath();
  // Anything other than a free place, such as a link or FIFO, means no leftover is read.
  const bool ours = platform::clearPlaceOfStoredFile(current, "Tally: the current session") ==
                    platform::StoredFilePlace::Free;
  if (auto root =
          ours ? platform::KeyedUnarchiver::unarchiveObjectWithFile(current) : std::nullopt) {
    if (auto leftover = fromArchive(*root)) {
      // The leftover is stored as crashed before saveToDisk below overwrites its file.
      leftover->crashed_ = true;
      addToSavedSessions(*leftover);
    }
  }
  TallySession session(std::move(apiKey), std::move(appVersion));
  // The slot's copy keeps isCurrent_ true so its saves reach the file; the returned copy has it
  // cleared so its changes stay local.
  session.isCurrent_ = true;
  session.saveToDisk();
  std::lock_guard lock(gCurrentMutex);
  gCurrentSession = std::make_unique<TallySession>(session);
  session.isCurrent_ = false;
  return session;
}

std::optional<TallySession> TallySession::currentSession() {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrentSession) return std::nullopt;
  // The copy has isCurrent_ cleared, so changing or saving it never writes the file.
  TallySession copy = *gCurrentSession;
  copy.isCurrent_ = false;
  return copy;
}

bool TallySession::withCurrentSession(const std::function<void(TallySession&)>& fn) {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrentSession) return false;
  // fn runs holding gCurrentMutex. It must not call currentSession, withCurrentSession,
  // saveSession or initialTimestamp, because the mutex is not recursive and the last takes
  // gStoreMutex against the lock order.
  fn(*gCurrentSession);
  return true;
}

void TallySession::endSessionAndSend(bool send, bool removeCurrentSession) {
  // Read before the lock is taken, so the location lookup never runs while gCurrentMutex is held.
  const std::optional<platform::Location> where = TallyLocation::sharedInstance().location();
  bool reportsOnClose = false;
  const bool hadSession = withCurrentSession([&](TallySession& s) {
    s.endSessionNow();
    // Not saved here: the pause keeps the saved state, the end stores the session.
    if (where)
      s.takeLocation(where->latitude, where->longitude, where->horizontalAccuracy,
                     where->verticalAccuracy);
    reportsOnClose = s.sessionReportsOnCloseEnabled_;
  });
  // Nothing to send or store when no session is recorded.
  if (!hadSession) return;
  if (send && reportsOnClose) {
    // A launch upload that has not sent the stored sessions yet leaves them to this one.
    TallyUpload::cancelUnsentLaunchUploads();
    TallyUpload::sendSessionsToServerForEndOfSession();
  }
  if (removeCurrentSession) saveSession();
}

void TallySession::saveSession() {
  std::unique_ptr<TallySession> session;
  {
    std::lock_guard lock(gCurrentMutex);
    // Taken out under the lock, then stored after it is released, because gStoreMutex must come
    // before gCurrentMutex.
    session = std::move(gCurrentSession);
  }
  if (!session) return;
  session->isCurrent_ = false;
  addToSavedSessions(*session);
  std::error_code ec;
  // The file goes only after the session is stored, so a stop in between leaves a copy. The next
  // createActiveTallySession stores that copy again as crashed rather than losing it.
  std::filesystem::remove(currentSessionFilePath(), ec);
}

std::vector<TallySession> TallySession::savedSessions() {
  std::lock_guard lock(gStoreMutex);
  return readStored();
}

void TallySession::setSavedSessions(const std::vector<TallySession>& sessions) {
  std::lock_guard lock(gStoreMutex);
  // Replaces the whole store with exactly these sessions.
  writeStored(sessions);
}

void TallySession::addToSavedSessions(const TallySession& session) {
  std::lock_guard lock(gStoreMutex);
  // Read, append and write all happen under one lock, so two concurrent adds cannot lose each
  // other's session.
  auto sessions = readStored();
  sessions.push_back(session);
  sessions.back().isCurrent_ = false;
  writeStored(sessions);
}

void TallySession::removeSavedSessions(const std::vector<TallySession>& sent) {
  std::lock_guard lock(gStoreMutex);
  auto stored = readStored();
  std::vector<Value> pending;
  pending.reserve(sent.size());
  for (const auto& s : sent) pending.push_back(s.archive());
  std::vector<TallySession> kept;
  for (auto& s : stored) {
    const Value archived = s.archive();
    auto match = std::find_if(pending.begin(), pending.end(),
                              [&](const Value& p) { return sameArchive(p, archived); });
    // Each sent archive matches at most one stored session. With two equal sessions stored and one
    // sent, one stays; sessions stored after the upload began have no match and stay.
    if (match != pending.end())
      pending.erase(match);
    else
      kept.push_back(std::move(s));
  }
  writeStored(kept);
}

std::vector<TallySession> TallySession::holdSavedSessionsForUpload() {
  std::lock_guard lock(gStoreMutex);
  // Each hold cancels one equal stored session. With A stored twice and one A held elsewhere, this
  // call gets the other A and holds it.
  std::vector<Value> othersHold = gHeldForUpload;
  std::vector<TallySession> free;
  for (auto& s : readStored()) {
    Value archived = s.archive();
    auto held = std::find_if(othersHold.begin(), othersHold.end(),
                             [&](const Value& h) { return sameArchive(h, archived); });
    if (held != othersHold.end()) {
      othersHold.erase(held);
    } else {
      gHeldForUpload.push_back(std::move(archived));
      free.push_back(std::move(s));
    }
  }
  return free;
}

void TallySession::releaseHeldSessions(const std::vector<TallySession>& held) {
  std::lock_guard lock(gStoreMutex);
  for (const auto& s : held) {
    const Value archived = s.archive();
    auto match = std::find_if(gHeldForUpload.begin(), gHeldForUpload.end(),
                              [&](const Value& h) { return sameArchive(h, archived); });
    // Removes one matching hold per session, so an equal archive held by another upload stays
    // held.
    if (match != gHeldForUpload.end()) gHeldForUpload.erase(match);
  }
}

bool TallySession::sentSession() {
  std::error_code ec;
  // A link at that path counts as sent without being followed.
  return std::filesystem::exists(std::filesystem::symlink_status(sessionSentFilePath(), ec));
}

void TallySession::setSentSession() {
  if (sentSession()) return;
  (void)platform::writeFileAtomically(sessionSentFilePath(), "");
}

Date TallySession::initialTimestamp() {
  // Under the store lock, so that two threads never write two different first dates.
  std::lock_guard lock(gStoreMutex);
  const std::filesystem::path path = initialTimestampFilePath();
  // A folder or a link in the file's place, or a file that holds no date, would keep every
  // run from storing the first date: it goes aside and the date is stored afresh.
  (void)platform::clearPlaceOfStoredFile(path, "Tally: the initial timestamp");
  platform::Error error;
  auto root = platform::KeyedUnarchiver::unarchiveObjectWithFile(path, &error);
  if (root && root->isDate()) return *root->asDate();
  if (root || error.code != platform::kFileNoSuchFileError) {
    (void)platform::moveStoredFileAside(
        path, "Tally: the initial timestamp could not be read (" +
                  (root ? std::string("it holds no date") : error.localizedDescription()) + ")");
  }
  // The current session's start is preferred over now, so the first date matches the session that
  // stored it.
  Date first = now();
  {
    // Taken inside gStoreMutex, which is the lock order.
    std::lock_guard current(gCurrentMutex);
    if (gCurrentSession) first = gCurrentSession->startTime_;
  }
  if (!platform::KeyedArchiver::archiveRootObject(Value(first), path, &error))
    platform::log("Tally: the initial timestamp could not be stored: " +
                  error.localizedDescription());
  return first;
}

std::string TallySession::phoneId() {
  return "IPHONE" + platform::AppHome::deviceIdentifier();
}

platform::Dictionary TallySession::iTunesMetadataPlist() {
  // The store's file holds a handful of keys.
  constexpr std::size_t kMaxMetadataBytes = std::size_t{1} << 20;
  const std::filesystem::path file =
      platform::Bundle::main().bundlePath().parent_path() / "iTunesMetadata.plist";
  const std::optional<Value> read =
      platform::PropertyList::fromFile(file, nullptr, nullptr, kMaxMetadataBytes);
  if (!read || !read->isDictionary()) return {};
  const Value& metadata = *read;
  // text turns a value into its string; object keeps it as it is, such as a date. Both give "" for
  // null.
  auto text = [](const Value& v) { return v.isNull() ? Value("") : Value(v.stringValue()); };
  auto object = [](const Value& v) { return v.isNull() ? Value("") : v; };
  return platform::Dictionary{
      {"store.id", text(metadata["itemId"])},
      {"pur.date", object(metadata["com.apple.iTunesStore.downloadInfo"]["purchaseDate"])},
      {"pur.price", text(metadata["price"])},
      {"rel.date", object(metadata["releaseDate"])},
  };
}

std::string TallySession::devicePlatform() {
  return platform::DeviceInfo::hardwareMachine();
}

std::int64_t TallySession::deviceCPUFrequency() {
  return platform::DeviceInfo::cpuFrequency();
}

std::int64_t TallySession::deviceMemory() {
  // Bytes to MiB: 2147483648 bytes gives 2048.
  return platform::DeviceInfo::physicalMemory() / 1048576;
}

std::filesystem::path TallySession::initialTimestampFilePath() {
  return sessionFile("initialTimestamp");
}
std::filesystem::path TallySession::sessionSentFilePath() {
  return sessionFile("tallySent");
}
std::filesystem::path TallySession::currentSessionFilePath() {
  return sessionFile("tallyCurrent");
}
std::filesystem::path TallySession::sessionsFilePath() {
  return sessionFile("tallyStored");
}

std::int32_t TallySession::apiKeyHash(std::string_view apiKey) {
  // FNV-1a over the UTF-8 bytes: the same number for the same key in every run and build.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : apiKey) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Hashes at or above 2^31 come out negative: the key "a" hashes to 0xe40c292c, which is
  // -468965076.
  return static_cast<std::int32_t>(hash);
}

// Each lock is taken and released on its own, in the lock order. Files on disk are left as they
// are.
void TallySession::resetForTesting() {
  {
    std::lock_guard lock(gStoreMutex);
    gHeldForUpload.clear();
  }
  {
    std::lock_guard lock(gCurrentMutex);
    gCurrentSession.reset();
  }
  std::lock_guard lock(gKeyMutex);
  gTallyApiKey.clear();
}

}  // namespace ads::tally
