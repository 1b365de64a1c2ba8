/*
 * Stores tracked events in a SQLite file until the tracking server acknowledges them.
 * v2TrackedEvents holds a row per event, queued while wasBroadcast is 0; eventMaxTimestamps holds
 * each type's latest time and month, day and hour counts, mirrored in mostRecentEvents_;
 * nextEventID holds the id counter, backed by a floor in the app's settings. The constructor moves
 * an older file into place, opens it, creates and widens tables, migrates old rows, loads
 * statistics, applies acknowledgements kept in the settings and deletes confirmed rows. When
 * marking fails, acknowledged ids wait in the settings and retrieval skips them until marking
 * succeeds.
 */
#include "ads/mediora/mediora_tracked_event_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_date.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/string_utils.h"
#include "platform/base/user_defaults.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;

// The statements of the store. Each keeps the text the store files have always been
// written with; every value is a bound parameter.
constexpr std::string_view kCreateEvents =
    "CREATE TABLE IF NOT EXISTS v2TrackedEvents ( dbID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "wasBroadcast INTEGER NOT NULL, timestamp REAL NOT NULL, eventType CHAR(50) NOT NULL, adID "
    "CHAR(50), connStatus CHAR(20) NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL, "
    "altitude REAL NOT NULL, horizontalAccuracy REAL NOT NULL, verticalAccuracy REAL NOT NULL, "
    "isFirstEver INT NOT NULL, isFirstForMonth INT NOT NULL, isFirstForDay INT NOT NULL, "
    "isFirstForHour INT NOT NULL, countForMonth INT NOT NULL, countForDay INT NOT NULL, "
    "countForHour INT NOT NULL, runID INT NOT NULL, runNumber INT NOT NULL, runDuration INT NOT "
    "NULL, adExit INT NOT NULL, userCount INT, userDuration INT, userDict TEXT, stringValues TEXT, "
    "numericValues TEXT, durationValues TEXT, breadcrumbs TEXT, appVersion CHAR(20), systemVersion "
    "CHAR(20), hardwareVersion CHAR(20), eventID INTEGER,adChildAdID CHAR(50), adParentAdID "
    "CHAR(50), adIsAClone INT);  CREATE INDEX IF NOT EXISTS dbIDIndx ON v2TrackedEvents(dbID);  "
    "CREATE INDEX IF NOT EXISTS timestampIndx ON v2TrackedEvents(timestamp);";
constexpr std::string_view kCreateMaxTimestamps =
    "CREATE TABLE IF NOT EXISTS eventMaxTimestamps (eventType CHAR(50) NOT NULL, maxTimestamp REAL "
    "NOT NULL,countForMonth INT NOT NULL, countForDay INT NOT NULL, countForHour INT NOT NULL );";
// wasBroadcast is fixed at 0 in the text; the 34 placeholders follow bindEventColumns' order.
constexpr std::string_view kInsertEvent =
    "INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, "
    "\t\t\t\t\t\t\t latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy,           "
    "                   isFirstEver, isFirstForMonth, isFirstForDay, isFirstForHour,               "
    "               countForMonth, countForDay, countForHour,                              runID, "
    "runNumber, runDuration, adExit, userCount, userDuration, userDict, \t\t\t\t\t\t\t "
    "stringValues, numericValues, durationValues, breadcrumbs, \t\t\t\t\t\t\t appVersion, "
    "systemVersion, hardwareVersion, eventID,adChildAdID,adParentAdID,adIsAClone) VALUES (0, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?);";
// The same 34 columns in the same order, plus dbID as the 35th; a rewrite also puts the row back
// in the queue.
constexpr std::string_view kRewriteEvent =
    "UPDATE v2TrackedEvents SET wasBroadcast = 0, timestamp = ?, eventType = ?, adID = ?, "
    "connStatus = ?, latitude = ?, longitude = ?, altitude = ?, horizontalAccuracy = ?, "
    "verticalAccuracy = ?, isFirstEver = ?, isFirstForMonth = ?, isFirstForDay = ?, isFirstForHour "
    "= ?, countForMonth = ?, countForDay = ?, countForHour = ?, runID = ?, runNumber = ?, "
    "runDuration = ?, adExit = ?, userCount = ?, userDuration = ?, userDict = ?, stringValues = ?, "
    "numericValues = ?, durationValues = ?, breadcrumbs = ?, appVersion = ?, systemVersion = ?, "
    "hardwareVersion = ?, eventID = ?, adChildAdID = ?, adParentAdID = ?, adIsAClone = ? WHERE "
    "dbID = ?;";
// Parameters are the timestamp, the three counts and then the type, an order different from
// kInsertStats, which takes the type first.
constexpr std::string_view kUpdateStats =
    "UPDATE eventMaxTimestamps set maxTimestamp =  ?,                          countForMonth = ?, "
    "countForDay = ?, countForHour = ? where eventType = ?;";
constexpr std::string_view kInsertStats =
    "INSERT INTO eventMaxTimestamps (eventType, maxTimestamp, countForMonth, countForDay, "
    "countForHour)                          VALUES (?, ?, ?, ?, ?);";
// The column positions here are the indices the row reader uses: runID is 17 and eventID 31.
constexpr std::string_view kQueuedEvents =
    "SELECT dbID, timestamp, eventType, adID, connStatus, \t\t\t latitude, longitude, altitude, "
    "horizontalAccuracy, verticalAccuracy,              isFirstEver, isFirstForMonth, "
    "isFirstForDay, isFirstForHour,              countForMonth, countForDay, countForHour, \t\t\t "
    "runID, runNumber, runDuration, adExit, userCount, userDuration, userDict, \t\t\t "
    "stringValues, numericValues, durationValues, breadcrumbs, \t\t\t appVersion, systemVersion, "
    "hardwareVersion, eventID,adChildAdID,adParentAdID,adIsAClone FROM v2TrackedEvents WHERE "
    "wasBroadcast = 0;";
constexpr std::string_view kSelectStats =
    "SELECT eventType, maxTimestamp, countForMonth, countForDay, countForHour FROM "
    "eventMaxTimestamps;";
// Marking confirmed: "UPDATE v2TrackedEvents set wasBroadcast = 1 WHERE eventID in (…);"
// with up to this many bound ids in one statement. eventID has no index, so each
// statement scans the table once: one per id would take seconds for a large reply.
constexpr std::size_t kIDsPerStatement = 500;
constexpr std::string_view kDeleteConfirmed = "DELETE FROM v2TrackedEvents where wasBroadcast != 0";
constexpr std::string_view kDeleteAllEvents = "DELETE FROM v2TrackedEvents";
constexpr std::string_view kDeleteAllStats = "DELETE FROM eventMaxTimestamps";
constexpr std::string_view kSetLocation =
    "UPDATE v2TrackedEvents set latitude=?, longitude=?, altitude=? WHERE dbID in (?);";
// Seven parameters: type and start of month, type and start of day, type and start of hour, then
// the type to update; each count is the rows of that type strictly after its start.
constexpr std::string_view kRecountType =
    "update eventMaxTimestamps set countForMonth = (select count(*) from v2TrackedEvents where "
    "eventType = ? and timestamp > ?), countForDay = (select count(*) from v2TrackedEvents where "
    "eventType = ? and timestamp > ?), countForHour = (select count(*) from v2TrackedEvents where "
    "eventType = ? and timestamp > ?) where eventType = ?;";
// Answers 1 when a table named trackedEvents exists in the file, else 0.
constexpr std::string_view kOldTablePresent =
    "select count(*) from sqlite_master where type = 'table' and name = 'trackedEvents'";

// Copies an older store's rows and statistics (one script; nothing in it is outside
// input).
constexpr std::string_view kMigrateOldRows =
    "INSERT INTO v2TrackedEvents (dbID, wasBroadcast, timestamp, eventType, connStatus, latitude, "
    "longitude, altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, "
    "isFirstForDay, isFirstForHour, countForMonth, countForDay, countForHour, runID, runNumber, "
    "runDuration, adExit, userCount, userDuration, userDict, stringValues, numericValues, "
    "durationValues, appVersion, systemVersion) SELECT dbID, wasBroadcast, timestamp, eventType, "
    "connStatus, latitude, longitude, altitude, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
    "userDict, '{}', '{}', '{}', '', '' FROM trackedEvents; INSERT INTO eventMaxTimestamps "
    "(eventType, maxTimestamp, countForMonth, countForDay, countForHour) SELECT eventType, "
    "max(timestamp), 0, 0, 0 FROM trackedEvents group by eventType;";

// Gives queued events outside the current run that have no event id their row id.
constexpr std::string_view kRepairEventIDs =
    "UPDATE v2TrackedEvents SET eventID = dbID WHERE wasBroadcast = 0 AND (eventID IS NULL OR "
    "eventID = 0) AND runID != ?;";

// The next event id of the device, one row, taken and advanced inside each insert's
// transaction: ids stay unique across processes however quickly the app restarts.
constexpr std::string_view kCreateNextEventID =
    "CREATE TABLE IF NOT EXISTS nextEventID (slot INTEGER PRIMARY KEY CHECK (slot = 0), "
    "value INTEGER NOT NULL);";
// No row means the counter has not yet been created in this file.
constexpr std::string_view kSelectNextEventID = "SELECT value FROM nextEventID WHERE slot = 0;";
// Where the counter is missing (a store of an older version) it starts above every id
// already stored.
constexpr std::string_view kSelectLargestEventID = "SELECT max(eventID) FROM v2TrackedEvents;";
// The settings key of the next event id's floor.
constexpr std::string_view kEventIDFloorKey = "MMNextEventID";
// INSERT OR REPLACE on the fixed slot 0 keeps the table at one row.
constexpr std::string_view kStoreNextEventID =
    "INSERT OR REPLACE INTO nextEventID (slot, value) VALUES (0, ?);";

// The next event id: `atLeast`, raised to the floor in the app's settings; past the
// largest id, ids start again at 1.
std::uint32_t eventIDAtLeast(std::int64_t atLeast) {
  // The floor counts only when it is a number from 1 through 4294967295; anything else counts as
  // 1.
  const platform::Value floor = platform::UserDefaults::standard().objectForKey(kEventIDFloorKey);
  const std::int64_t kept =
      floor.isNumber() && floor.doubleValue() >= 1 &&
              floor.doubleValue() <= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
          ? static_cast<std::int64_t>(floor.doubleValue())
          : 1;
  // With atLeast 500 and floor 800 the id is 800; with atLeast 900 and floor 800 it is 900.
  const std::int64_t id = std::max<std::int64_t>({atLeast, kept, 1});
  // A counter of 4294967296, one past the largest id, wraps to 1 rather than truncating.
  return id > std::numeric_limits<std::uint32_t>::max() ? 1 : static_cast<std::uint32_t>(id);
}

// Raises the floor past `id` before the id goes out: a floor ahead of the ids only skips
// some, one behind them would give them again.
void raiseEventIDFloorPast(std::uint32_t id) {
  auto& defaults = platform::UserDefaults::standard();
  // Stored as the double id + 1, which holds every 32-bit value exactly.
  defaults.setObject(kEventIDFloorKey, platform::Value(static_cast<double>(id) + 1));
  (void)defaults.synchronize();
}

// The settings key of the events the tracking server acknowledged while the store could
// not mark them: an array of their ids, kept until the store takes the marks.
constexpr std::string_view kUnmarkedAcknowledgementsKey = "MMAcknowledgedEventIDs";

std::set<std::uint32_t> acknowledgedOutsideStore() {
  std::set<std::uint32_t> ids;
  const platform::Value kept =
      platform::UserDefaults::standard().objectForKey(kUnmarkedAcknowledgementsKey);
  // Anything but an array under the key reads as no ids.
  if (const auto* list = kept.asArray()) {
    for (const auto& id : *list) {
      const double value = id.doubleValue();
      // Non-numbers and values outside 1 through 4294967295 are dropped; a fractional number is
      // truncated.
      if (id.isNumber() && value >= 1 &&
          value <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        ids.insert(static_cast<std::uint32_t>(value));
    }
  }
  return ids;
}

void keepAcknowledgedOutsideStore(const std::set<std::uint32_t>& ids) {
  auto& defaults = platform::UserDefaults::standard();
  // An empty set removes the key, so a later read finds nothing rather than an empty array.
  if (ids.empty()) {
    defaults.removeObjectForKey(kUnmarkedAcknowledgementsKey);
  } else {
    platform::Array list;
    list.reserve(ids.size());
    for (const std::uint32_t id : ids) list.emplace_back(static_cast<double>(id));
    defaults.setObject(kUnmarkedAcknowledgementsKey, platform::Value(std::move(list)));
  }
  (void)defaults.synchronize();
}

constexpr std::string_view kEventsTable = "v2TrackedEvents";
constexpr std::string_view kNullText = "(null)";

// Whether the store was looked for in this process, and whether an older store was moved
// into place (its rows are then migrated when the store opens).
bool gMoveChecked = false;
bool gNeedsMigrationToV2 = false;

using Binder = SQLiteBinder;

// Runs `sql` once per item, each bound by `bind`, all in one transaction; on failure logs
// `failureLine` with SQLite's message and answers false, nothing of it kept.
template <class Item, class Bind>
bool runForEach(MMSQLite3DB& db, std::string_view sql, const std::vector<Item>& items,
                std::string_view failureLine, Bind bind) {
  // The message is taken inside the transaction at the failing step; the log below falls back to
  // the current message only when none was taken.
  std::string failure;
  const bool done = db.transaction([&] {
    auto statement = db.prepare(sql);
    // A false answer from the lambda makes the transaction give up every statement run so far.
    if (!statement) return failure = db.errorMessage(), false;
    for (const auto& item : items) {
      Binder binder(*statement);
      bind(binder, item);
      if (!binder.ok() || !statement->execute()) return failure = db.errorMessage(), false;
      // Resetting lets the one prepared statement run again for the next item.
      statement->reset();
    }
    return true;
  });
  if (!done)
    Manager::logInternal(std::string(failureLine) +
                         (failure.empty() ? db.errorMessage() : failure) + "'.");
  return done;
}

// A dictionary or the breadcrumbs as their text column holds them; "{}" when unset.
std::string columnText(const std::optional<platform::Dictionary>& dictionary) {
  // An unset collection is written as "{}", which the readers below treat as unset again.
  return dictionary ? platform::oldStylePropertyListText(platform::Value(*dictionary)) : "{}";
}
std::string columnText(const std::optional<platform::Array>& array) {
  return array ? platform::oldStylePropertyListText(platform::Value(*array)) : "{}";
}

// Binds every column of an event row, in the order of the insert and rewrite statements.
void bindEventColumns(Binder& bind, const MedioraTrackedEvent& event) {
  const platform::Location place = event.location.value_or(platform::Location{});
  // A missing timestamp binds 0 and a missing location binds zeros for all five fields; timestamps
  // are stored as seconds since 1970.
  bind.real(event.timestamp ? event.timestamp->timeIntervalSince1970() : 0)
      .optionalText(event.eventType)
      .optionalText(event.adID)
      .optionalText(event.connStatus)
      .real(event.location ? place.latitude : 0)
      .real(event.location ? place.longitude : 0)
      .real(event.location ? place.altitude : 0)
      .real(event.location ? place.horizontalAccuracy : 0)
      .real(event.location ? place.verticalAccuracy : 0)
      .integer(event.isFirstEver)
      .integer(event.isFirstForMonth)
      .integer(event.isFirstForDay)
      .integer(event.isFirstForHour)
      .integer(event.countForMonth)
      .integer(event.countForDay)
      .integer(event.countForHour)
      .integer(event.runID)
      .integer(event.runNumber)
      .integer(event.runDuration)
      .integer(event.adExit)
      .integer(event.userCount)
      .integer(event.userDuration)
      .text(platform::oldStylePropertyListText(platform::Value(event.userDict)))
      .text(columnText(event.stringValues))
      .text(columnText(event.numericValues))
      .text(columnText(event.durationValues))
      .text(columnText(event.breadcrumbs))
      .optionalText(event.appVersion)
      .optionalText(event.systemVersion)
      .optionalText(event.hardwareVersion)
      .integer(event.eventID)
      .optionalText(event.adChildAdID)
      .optionalText(event.adParentAdID)
      .integer(event.adIsAClone);
}

// A stored text form read back: as written, or (texts of older versions) normalised
// first. Nothing when it reads neither way.
std::optional<platform::Value> readTextColumn(const std::string& text, bool isArray) {
  // Dictionaries are parsed in the strings-file form; arrays as a property list that must come out
  // as an array.
  auto read = [isArray](std::string_view candidate) -> std::optional<platform::Value> {
    if (!isArray) return platform::oldStyleStringsFromText(candidate);
    auto value = platform::oldStylePropertyListFromText(candidate);
    if (value && value->isArray()) return value;
    return std::nullopt;
  };
  if (auto value = read(text)) return value;
  // The second try reads the text after fixPropertyListFromStringsString has quoted every value;
  // if both fail, nothing is returned.
  return read(MedioraTrackedEventDatabase::fixPropertyListFromStringsString(text));
}

std::optional<platform::Dictionary> dictionaryColumn(const std::optional<std::string>& text) {
  // Missing, empty or "{}" text is an unset collection, not a read failure, and is not logged.
  if (!text || text->empty() || *text == "{}") return std::nullopt;
  auto value = readTextColumn(*text, false);
  if (!value) {
    Manager::logInternal("could not read a stored dictionary: '" + *text + "'");
    return std::nullopt;
  }
  return *value->asDictionary();
}

std::optional<platform::Array> arrayColumn(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "{}") return std::nullopt;
  auto value = readTextColumn(*text, true);
  if (!value) {
    Manager::logInternal("could not read stored breadcrumbs: '" + *text + "'");
    return std::nullopt;
  }
  return *value->asArray();
}

std::optional<std::string> textColumn(const SQLiteStatement& row, int column) {
  return row.columnText(column);
}

std::int32_t int32Column(const SQLiteStatement& row, int column) {
  return static_cast<std::int32_t>(row.columnInt64(column));
}

std::uint32_t uint32Column(const SQLiteStatement& row, int column) {
  return static_cast<std::uint32_t>(row.columnInt64(column));
}

// An event id from the server: an unsigned 32-bit decimal number, nothing else.
std::optional<std::uint32_t> parseEventID(std::string_view text) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The first-digit check rejects empty text, signs and leading spaces; ec rejects values past
  // 4294967295 such as "4294967296"; ptr != end rejects trailing text such as "12a".
  if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc() || ptr != end)
    return std::nullopt;
  return value;
}

}  // namespace

const std::string_view MedioraTrackedEventDatabase::kCreateEventsTable = kCreateEvents;
const std::string_view MedioraTrackedEventDatabase::kCreateMaxTimestampsTable =
    kCreateMaxTimestamps;

void MedioraTrackedEventDatabase::resetForTesting() {
  gMoveChecked = false;
  gNeedsMigrationToV2 = false;
}

void MedioraTrackedEventDatabase::moveOldDatabaseIfNeeded() {
  // The file system is checked once per process; later calls return at once, even when the first
  // attempt failed.
  if (gMoveChecked) return;
  gMoveChecked = true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path oldFolder = Manager::documentsDirectory() / std::string(kOldTrackingFolder);
  const fs::path oldFile = oldFolder / "MMTracking" / (std::string(kTrackingDatabaseName) + ".sql");
  // symlink_status keeps a link in the old place from counting as the file; without a regular file
  // there is nothing to move.
  if (!fs::is_regular_file(fs::symlink_status(oldFile, ec))) return;
  Manager::logDebugOrInternal("Need to perform tracking database upgrade");
  // The upgrade flag is set as soon as an old file is found, before the move is tried.
  Manager::setBool("MMV1Upgrade", true);
  const fs::path newFile = databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir);
  const fs::path newFolder = newFile.parent_path();
  // When the new folder already exists, the old file stays where it is and no migration is
  // scheduled.
  if (fs::exists(fs::symlink_status(newFolder, ec))) return;
  fs::create_directories(newFolder, ec);
  if (ec) {
    Manager::log("Error upgrading tracking db: error while creating path '" + newFolder.string() +
                 "': " + ec.message());
    return;
  }
  fs::rename(oldFile, newFile, ec);
  if (ec) {
    Manager::log("Error upgrading tracking db: error while moving from '" + oldFile.string() +
                 "' to '" + newFile.string() + "': '" + ec.message() + "'");
    return;
  }
  // remove_all takes symbolic links away without following them.
  fs::remove_all(oldFolder, ec);
  if (ec) {
    Manager::log("Error upgrading tracking db: error while removing: '" + ec.message() + "'");
    return;
  }
  // Migration is scheduled only once the move and the removal have both succeeded; the opening of
  // the store that follows runs it once.
  gNeedsMigrationToV2 = true;
}

bool MedioraTrackedEventDatabase::databaseExists() {
  // The move runs first, so a store just moved from the old place counts as existing.
  moveOldDatabaseIfNeeded();
  return database(kTrackingDatabaseName, kTrackingDatabaseSubdir);
}

MedioraTrackedEventDatabase::MedioraTrackedEventDatabase(std::uint32_t currentRunID)
    : MMSQLite3DB(kTrackingDatabaseName, ""), currentRunID_(currentRunID) {
  // An older store must be in place before the file is opened (and its folder made).
  moveOldDatabaseIfNeeded();
  // When the file cannot be opened, nothing below runs and the object stays unopened.
  if (!openDBNamed(kTrackingDatabaseName, kTrackingDatabaseSubdir)) return;
  (void)createTables();

  struct Upgrade {
    std::string_view column;
    std::vector<std::string_view> definitions;
  };
  const Upgrade upgrades[] = {
      {"appVersion", {"appVersion CHAR(20)"}},
      {"systemVersion", {"systemVersion CHAR(20)"}},
      {"eventID", {"eventID INTEGER"}},
      {"stringValues", {"stringValues TEXT", "numericValues TEXT", "durationValues TEXT"}},
      {"hardwareVersion", {"hardwareVersion CHAR(20)"}},
      {"breadcrumbs", {"breadcrumbs TEXT"}},
      {"adChildAdID", {"adChildAdID CHAR(50)"}},
      {"adParentAdID", {"adParentAdID CHAR(50)"}},
      {"adIsAClone", {"adIsAClone INTEGER"}},
  };
  // Each upgrade is skipped when its key column exists; the stringValues group adds its three
  // columns together, judged by the first alone.
  for (const auto& upgrade : upgrades) {
    if (columnNamed(upgrade.column, kEventsTable)) continue;
    for (const auto definition : upgrade.definitions) (void)addColumn(definition, kEventsTable);
    // Rows from before the eventID column get their dbID as id, except those of the current run.
    if (upgrade.column == "eventID") fixEventIDs();
  }
  // A damaged file was moved aside at the opening: what of it still reads whole comes
  // along. An event needs its type, time and connection: an upload of one without them
  // would report an event that never happened. Its run and its id may be missing: events
  // migrated from the oldest store have neither.
  (void)carryOverDamagedRows(
      {{std::string(kEventsTable), {"timestamp", "eventType", "connStatus"}},
       {"eventMaxTimestamps", {"eventType", "maxTimestamp"}}});

  // The flag is cleared before migrating, so another store object in the same process does not
  // migrate again; after it the statistics are loaded before the kept acknowledgements are marked,
  // and those marks come before the deletion of confirmed rows.
  if (gNeedsMigrationToV2) {
    gNeedsMigrationToV2 = false;
    migrateDataIfNecessary();
  }
  (void)getMostRecentEvents();
  (void)applyAcknowledgementsKeptOutsideStore();
  (void)deleteBroadcastEvents();
}

bool MedioraTrackedEventDatabase::createTables() {
  // Stops at the first table that fails; the id counter table is made last.
  if (!executeScript(kCreateEvents)) {
    Manager::logInternal("Error upgrading tracking db: create v2TrackedEvents table failed: '" +
                         errorMessage() + "'");
    return false;
  }
  if (!executeScript(kCreateMaxTimestamps)) {
    Manager::logInternal("Error upgrading tracking db: create eventMaxTimestamps table failed: '" +
                         errorMessage() + "'");
    return false;
  }
  if (!executeScript(kCreateNextEventID)) {
    Manager::logInternal("Error upgrading tracking db: create nextEventID table failed: '" +
                         errorMessage() + "'");
    return false;
  }
  return true;
}

bool MedioraTrackedEventDatabase::createEventsTable() {
  if (!dbOK()) return false;
  sqlite3_stmt* raw = nullptr;
  // sqlite3_prepare_v2 compiles only the first statement of the text, so this runs the CREATE
  // TABLE alone and not the two index statements after it.
  if (sqlite3_prepare_v2(database(), kCreateEvents.data(), static_cast<int>(kCreateEvents.size()),
                         &raw, nullptr) != SQLITE_OK) {
    Manager::logInternal("Error upgrading tracking db: failed to prepare statement with message '" +
                         errorMessage() + "'.");
    // Finalizing a null statement is a no-op in SQLite.
    sqlite3_finalize(raw);
    return false;
  }
  const int status = sqlite3_step(raw);
  sqlite3_finalize(raw);
  // A CREATE that succeeded finishes with SQLITE_DONE; any other status counts as failure.
  if (status != SQLITE_DONE) {
    Manager::logInternal(
        "Error upgrading tracking db: failed to create v2TrackedEvents table with message '" +
        errorMessage() + "'.");
    return false;
  }
  return true;
}

void MedioraTrackedEventDatabase::fixEventIDs() {
  auto statement = prepare(kRepairEventIDs);
  // The current run's id is bound so that rows written by this process keep their ids.
  if (!statement || !statement->bindInt64(1, currentRunID_) || !statement->execute())
    Manager::logInternal("fixEventIDs failed: '" + errorMessage() + "'");
}

void MedioraTrackedEventDatabase::checkFirstsInEvent(MedioraTrackedEvent& event,
                                                     bool isFirstRun) const {
  // On a first run only, the event is first ever when no statistics of any type are loaded.
  event.isFirstEver = isFirstRun && mostRecentEvents_.empty();
  event.isFirstForMonth = event.isFirstForDay = event.isFirstForHour = true;
  event.countForMonth = event.countForDay = event.countForHour = 1;
  // On a first run every flag stays first and every count 1.
  if (isFirstRun) return;
  event.isFirstEver = false;
  // An unset type is looked up as "(null)", the key the insert stores under; a type with no
  // statistics keeps all its firsts.
  const auto it = mostRecentEvents_.find(event.eventType.value_or(std::string(kNullText)));
  if (it == mostRecentEvents_.end()) return;
  const EventStats& stats = it->second;
  const CalendarFields now = calendarFieldsOf(event.timestamp.value_or(platform::Date{}));
  const CalendarFields last =
      calendarFieldsOf(platform::Date::fromTimeIntervalSince1970(stats.maxTimestamp));
  // Each level is compared only when the larger one matched. Last at 10:15 and now 10:40 on the
  // same day clears all three flags and adds one to each count; now 11:05 the same day clears
  // month and day but leaves the hour first with count 1.
  if (now.year != last.year || now.month != last.month) return;
  event.isFirstForMonth = false;
  event.countForMonth = stats.countForMonth + 1;
  if (now.day != last.day) return;
  event.isFirstForDay = false;
  event.countForDay = stats.countForDay + 1;
  if (now.hour != last.hour) return;
  event.isFirstForHour = false;
  event.countForHour = stats.countForHour + 1;
}

bool MedioraTrackedEventDatabase::insertTrackedEventToQueue(MedioraTrackedEvent& event,
                                                            bool isFirstRun) {
  checkFirstsInEvent(event, isFirstRun);
  const std::string type = event.eventType.value_or(std::string(kNullText));
  // The statistics this event leaves behind: its time in seconds since 1970 and the counts just
  // computed.
  const EventStats stats{event.timestamp ? event.timestamp->timeIntervalSince1970() : 0,
                         event.countForMonth, event.countForDay, event.countForHour};
  // Chooses between updating the type's statistics row and inserting a new one; the two statements
  // take their parameters in different orders, matched below.
  const bool knownType = mostRecentEvents_.contains(type);
  std::string failure;
  std::int64_t rowID = -1;
  // Kept so that a failed insert can give the event back the id it came with.
  const std::uint32_t processID = event.eventID;
  const bool stored = transaction([&] {
    // The id is taken inside the transaction, so a rollback also leaves the counter row
    // unadvanced, while the floor in the settings stays raised.
    const auto id = takeEventID(event.eventID);
    if (!id) return failure = errorMessage(), false;
    event.eventID = *id;
    auto insert = prepare(kInsertEvent);
    if (!insert) return failure = errorMessage(), false;
    Binder bindEvent(*insert);
    bindEventColumns(bindEvent, event);
    if (!bindEvent.ok() || !insert->execute()) return failure = errorMessage(), false;
    // Read straight after the insert, before the statistics statement runs.
    rowID = sqlite3_last_insert_rowid(database());
    auto statistics = prepare(knownType ? kUpdateStats : kInsertStats);
    if (!statistics) return failure = errorMessage(), false;
    Binder bindStats(*statistics);
    if (knownType) {
      bindStats.real(stats.maxTimestamp)
          .integer(stats.countForMonth)
          .integer(stats.countForDay)
          .integer(stats.countForHour)
          .text(type);
    } else {
      bindStats.text(type)
          .real(stats.maxTimestamp)
          .integer(stats.countForMonth)
          .integer(stats.countForDay)
          .integer(stats.countForHour);
    }
    if (!bindStats.ok() || !statistics->execute()) return failure = errorMessage(), false;
    return true;
  });
  if (!stored) {
    event.eventID = processID;
    if (failure.empty()) failure = errorMessage();
    Manager::logInternal("insertTrackedEventToQueue insert failed: '" + failure + "'");
    // The failing message is also kept in lastInsertFailure_.
    lastInsertFailure_ = std::move(failure);
    return false;
  }
  // The counts follow the table only once the row is in it.
  mostRecentEvents_.insert_or_assign(type, stats);
  // dbID is set only for a stored row; on failure it keeps its earlier value.
  event.dbID = rowID;
  return true;
}

std::optional<std::uint32_t> MedioraTrackedEventDatabase::takeEventID(std::uint32_t atLeast) {
  auto stored = prepare(kSelectNextEventID);
  if (!stored) return std::nullopt;
  auto step = stored->step();
  if (step == SQLiteStatement::Step::Error) return std::nullopt;
  std::int64_t next = step == SQLiteStatement::Step::Row ? stored->columnInt64(0) : 0;
  stored.reset();
  // Without a counter row, the next id is one past the largest eventID stored.
  if (step != SQLiteStatement::Step::Row) {
    auto largest = prepare(kSelectLargestEventID);
    if (!largest || largest->step() != SQLiteStatement::Step::Row) return std::nullopt;
    next = largest->columnInt64(0) + 1;
  }
  // Never below the clock's id (the id's form since the first version): ids stay above
  // those handed out before the counter existed. Nor below the floor kept in the app's
  // settings, which outlives the store: a store moved aside, deleted or replaced starts
  // its counter again, and the server must not see an id it has already acknowledged.
  const std::uint32_t id = eventIDAtLeast(std::max<std::int64_t>(next, atLeast));
  auto advance = prepare(kStoreNextEventID);
  // The counter stores id + 1 in 64 bits, so after 4294967295 it holds 4294967296, which
  // eventIDAtLeast then turns into 1.
  if (!advance || !advance->bindInt64(1, std::int64_t{id} + 1) || !advance->execute())
    return std::nullopt;
  // The floor is raised only after the counter is written; a failure before that returns nothing
  // and leaves the floor as it was.
  raiseEventIDFloorPast(id);
  return id;
}

std::uint32_t MedioraTrackedEventDatabase::takeEventIDOutsideStore(std::uint32_t atLeast) {
  // The same floor rule as takeEventID without the store's counter: with floor 800 and atLeast 500
  // it returns 800 and leaves 801 as the floor.
  const std::uint32_t id = eventIDAtLeast(atLeast);
  raiseEventIDFloorPast(id);
  return id;
}

std::optional<std::vector<MedioraTrackedEvent>>
MedioraTrackedEventDatabase::retrieveQueuedEventsExcludeCurrentRun(bool exclude,
                                                                   std::uint32_t currentRunID,
                                                                   std::size_t limit) {
  auto statement = prepare(kQueuedEvents);
  if (!statement) {
    Manager::logInternal("queuedEvents select failed: '" + errorMessage() + "'");
    return std::nullopt;
  }
  // Events acknowledged while the store could not mark them are sent no more.
  const std::set<std::uint32_t> acknowledged = acknowledgedOutsideStore();
  std::vector<MedioraTrackedEvent> events;
  // limit counts only the events returned; skipped rows do not use it up.
  while (events.size() < limit) {
    const auto step = statement->step();
    if (step == SQLiteStatement::Step::Done) break;
    if (step == SQLiteStatement::Step::Error) {
      Manager::logInternal("queuedEvents select failed: '" + errorMessage() + "'");
      return std::nullopt;
    }
    const SQLiteStatement& row = *statement;
    // Column 17 is runID; with exclude set, the current run's rows stay queued and are not
    // returned.
    if (exclude && uint32Column(row, 17) == currentRunID) continue;
    // Column 31 is eventID.
    if (!acknowledged.empty() && acknowledged.contains(uint32Column(row, 31))) continue;
    MedioraTrackedEvent event;
    event.dbID = row.columnInt64(0);
    event.timestamp = platform::Date::fromTimeIntervalSince1970(row.columnDouble(1));
    event.eventType = textColumn(row, 2);
    event.adID = textColumn(row, 3);
    event.connStatus = textColumn(row, 4);
    platform::Location place;
    place.latitude = row.columnDouble(5);
    place.longitude = row.columnDouble(6);
    place.altitude = row.columnDouble(7);
    place.horizontalAccuracy = row.columnDouble(8);
    place.verticalAccuracy = row.columnDouble(9);
    // Every row gets a location, zeros included, stamped with the event's time.
    place.timestamp = *event.timestamp;
    event.location = place;
    event.isFirstEver = row.columnInt64(10) != 0;
    event.isFirstForMonth = row.columnInt64(11) != 0;
    event.isFirstForDay = row.columnInt64(12) != 0;
    event.isFirstForHour = row.columnInt64(13) != 0;
    event.countForMonth = int32Column(row, 14);
    event.countForDay = int32Column(row, 15);
    event.countForHour = int32Column(row, 16);
    event.runID = uint32Column(row, 17);
    event.runNumber = int32Column(row, 18);
    event.runDuration = uint32Column(row, 19);
    event.adExit = int32Column(row, 20);
    event.userCount = int32Column(row, 21);
    event.userDuration = uint32Column(row, 22);
    // An unreadable or absent user dictionary becomes empty; the other collections stay unset.
    event.userDict = dictionaryColumn(textColumn(row, 23)).value_or(platform::Dictionary{});
    event.stringValues = dictionaryColumn(textColumn(row, 24));
    event.numericValues = dictionaryColumn(textColumn(row, 25));
    event.durationValues = dictionaryColumn(textColumn(row, 26));
    event.breadcrumbs = arrayColumn(textColumn(row, 27));
    event.appVersion = textColumn(row, 28);
    event.systemVersion = textColumn(row, 29);
    event.hardwareVersion = textColumn(row, 30);
    event.eventID = uint32Column(row, 31);
    event.adChildAdID = textColumn(row, 32);
    event.adParentAdID = textColumn(row, 33);
    event.adIsAClone = row.columnInt64(34) != 0;
    events.push_back(std::move(event));
  }
  return events;
}

bool MedioraTrackedEventDatabase::updateEventsAsBroadcast(
    const std::vector<std::string>& eventIDs) {
  // Nothing to mark counts as success.
  if (eventIDs.empty()) return true;
  std::vector<std::uint32_t> ids;
  ids.reserve(eventIDs.size());
  for (const auto& text : eventIDs) {
    // Ids that are not plain decimal 32-bit numbers are logged and left out; the rest are still
    // marked.
    if (auto id = parseEventID(text)) {
      ids.push_back(*id);
    } else {
      Manager::logInternal("skipping an event id that is not a number: '" + text + "'");
    }
  }
  // When marking fails, the ids still queued in the store go to the settings, so retrieval skips
  // them.
  if (markConfirmed("eventID", ids)) return true;
  keepUnmarkedAcknowledgements("eventID", ids);
  return false;
}

bool MedioraTrackedEventDatabase::updateRowsAsBroadcast(const std::vector<std::int64_t>& rowIDs) {
  // The same as above by row id; the settings receive the event ids found for these rows.
  if (markConfirmed("dbID", rowIDs)) return true;
  keepUnmarkedAcknowledgements("dbID", rowIDs);
  return false;
}

namespace {

// "<column> in (?,…)" for `count` values; the column is our constant.
std::string inList(std::string_view column, std::size_t count) {
  // ("eventID", 3) gives "eventID in (?,?,?)".
  std::string sql(column);
  sql += " in (?";
  for (std::size_t i = 1; i < count; ++i) sql += ",?";
  return sql + ")";
}

}  // namespace

template <class ID>
void MedioraTrackedEventDatabase::keepUnmarkedAcknowledgements(std::string_view column,
                                                               const std::vector<ID>& ids) {
  // A store that cannot be written may still read: the ids kept are those of its queued
  // events (the events held in memory leave memory with the acknowledgement). One that
  // does not read keeps every id acknowledged, as any of them may be queued in it.
  std::set<std::uint32_t> kept = acknowledgedOutsideStore();
  // Its size shows afterwards whether anything new was added.
  const std::size_t before = kept.size();
  bool read = dbOK();
  // Batches of up to 500 ids; a failure to prepare, bind or step ends the loop with read false.
  for (std::size_t start = 0; read && start < ids.size(); start += kIDsPerStatement) {
    const std::size_t count = std::min(kIDsPerStatement, ids.size() - start);
    auto statement = prepare("SELECT eventID FROM v2TrackedEvents WHERE wasBroadcast = 0 AND " +
                             inList(column, count) + ";");
    read = statement.has_value();
    if (!read) break;
    Binder bind(*statement);
    for (std::size_t i = 0; i < count; ++i) bind.integer(static_cast<std::int64_t>(ids[start + i]));
    read = bind.ok();
    // Steps until the end: each row adds its event id when it lies in 1 through 4294967295, and a
    // final status other than Done marks the read as failed.
    for (auto step = read ? statement->step() : SQLiteStatement::Step::Error;;
         step = statement->step()) {
      if (step == SQLiteStatement::Step::Row) {
        const std::int64_t id = statement->columnInt64(0);
        if (id >= 1 && id <= std::numeric_limits<std::uint32_t>::max())
          kept.insert(static_cast<std::uint32_t>(id));
        continue;
      }
      read = read && step == SQLiteStatement::Step::Done;
      break;
    }
  }
  // Without a full read, every given event id is kept; row ids cannot become event ids without the
  // store, so they add nothing.
  if (!read && column == "eventID") {
    for (const auto id : ids) kept.insert(static_cast<std::uint32_t>(id));
  }
  // The settings are written and the loss logged only when new ids were added.
  if (kept.size() == before) return;
  keepAcknowledgedOutsideStore(kept);
  Manager::log("the tracked-event store cannot mark the events the tracking server "
               "acknowledged: " + std::to_string(kept.size() - before) +
               " of them are kept in the settings, not sent again, and marked once it can");
}

bool MedioraTrackedEventDatabase::applyAcknowledgementsKeptOutsideStore() {
  const std::set<std::uint32_t> kept = acknowledgedOutsideStore();
  if (kept.empty()) return true;
  // On failure the ids stay in the settings for the next attempt.
  if (!markConfirmed("eventID", std::vector<std::uint32_t>(kept.begin(), kept.end())))
    return false;
  // Cleared only after every kept id was marked in one transaction.
  keepAcknowledgedOutsideStore({});
  Manager::log("marked " + std::to_string(kept.size()) +
               " events sent that the tracking server acknowledged while the store could not "
               "be written");
  return true;
}

template <class ID>
bool MedioraTrackedEventDatabase::markConfirmed(std::string_view column,
                                                const std::vector<ID>& ids) {
  if (ids.empty()) return true;
  std::string failure;
  const bool done = transaction([&] {
    // 1200 ids run as three statements of 500, 500 and 200, committed together or not at all.
    for (std::size_t start = 0; start < ids.size(); start += kIDsPerStatement) {
      const std::size_t count = std::min(kIDsPerStatement, ids.size() - start);
      auto statement =
          prepare("UPDATE v2TrackedEvents set wasBroadcast = 1 WHERE " + inList(column, count) + ";");
      if (!statement) return failure = errorMessage(), false;
      Binder bind(*statement);
      for (std::size_t i = 0; i < count; ++i)
        bind.integer(static_cast<std::int64_t>(ids[start + i]));
      if (!bind.ok() || !statement->execute()) return failure = errorMessage(), false;
    }
    return true;
  });
  if (!done) {
    Manager::logInternal("updateEventsAsBroadcast failed: '" +
                         (failure.empty() ? errorMessage() : failure) + "'.");
  }
  return done;
}

bool MedioraTrackedEventDatabase::updateEvents(const std::vector<std::int64_t>& rowIDs,
                                               const platform::Location& withLocation) {
  if (rowIDs.empty()) return true;
  // One statement per row, all in one transaction.
  return runForEach(*this, kSetLocation, rowIDs, "updateEventsWithLocation: failed: '",
                    [&](Binder& bind, std::int64_t rowID) {
                      bind.real(withLocation.latitude)
                          .real(withLocation.longitude)
                          .real(withLocation.altitude)
                          .integer(rowID);
                    });
}

bool MedioraTrackedEventDatabase::updateTrackedEventInQueue(const MedioraTrackedEvent& event) {
  auto statement = prepare(kRewriteEvent);
  bool done = false;
  // A failed prepare skips the binding and falls through to the log.
  if (statement) {
    Binder bind(*statement);
    bindEventColumns(bind, event);
    // dbID fills the 35th placeholder, the one in the WHERE.
    bind.integer(event.dbID);
    done = bind.ok() && statement->execute();
  }
  if (!done)
    Manager::logInternal("updateTrackedEventInQueue insert failed: '" + errorMessage() + "'");
  return done;
}

bool MedioraTrackedEventDatabase::deleteBroadcastEvents() {
  // Removes every row marked broadcast, whichever way it was marked.
  return runStatement(kDeleteConfirmed, "Error: failed to delete broadcast events: '");
}

bool MedioraTrackedEventDatabase::deleteAllEvents() {
  return runStatement(kDeleteAllEvents, "Error: failed to delete broadcast events: '");
}

bool MedioraTrackedEventDatabase::deleteAllMaxTimestamps() {
  // Memory is cleared only after the table is, so a failure leaves both as they were.
  if (!runStatement(kDeleteAllStats, "Error: failed to delete broadcast events: '")) return false;
  mostRecentEvents_.clear();
  return true;
}

bool MedioraTrackedEventDatabase::getMostRecentEvents() {
  auto statement = prepare(kSelectStats);
  if (!statement) {
    Manager::logInternal("getMostRecentEvents select failed: '" + errorMessage() + "'");
    return false;
  }
  // Rows are gathered aside and swapped in only when the whole read succeeded; a failure keeps the
  // earlier map.
  std::map<std::string, EventStats, std::less<>> loaded;
  while (true) {
    const auto step = statement->step();
    if (step == SQLiteStatement::Step::Done) break;
    if (step == SQLiteStatement::Step::Error) {
      Manager::logInternal("getMostRecentEvents select failed: '" + errorMessage() + "'");
      return false;
    }
    // A null type reads as "(null)"; when a type appears twice, the later row's values win.
    loaded.insert_or_assign(statement->columnText(0).value_or(std::string(kNullText)),
                            EventStats{statement->columnDouble(1), int32Column(*statement, 2),
                                       int32Column(*statement, 3), int32Column(*statement, 4)});
  }
  mostRecentEvents_ = std::move(loaded);
  return true;
}

void MedioraTrackedEventDatabase::setMostRecentEventStats(std::string_view forKey,
                                                          const EventStats& stats) {
  // Changes only the copy in memory; the table is left as it is.
  mostRecentEvents_.insert_or_assign(std::string(forKey), stats);
}

bool MedioraTrackedEventDatabase::updateStatsForEventType(std::string_view eventType,
                                                          double withMaxTimestamp) {
  const platform::Date last = platform::Date::fromTimeIntervalSince1970(withMaxTimestamp);
  // Each count's window starts at the beginning of the month, day or hour that holds the type's
  // last time.
  const double month = startOfCalendarUnit(CalendarUnit::Month, last).timeIntervalSince1970();
  const double day = startOfCalendarUnit(CalendarUnit::Day, last).timeIntervalSince1970();
  const double hour = startOfCalendarUnit(CalendarUnit::Hour, last).timeIntervalSince1970();
  auto statement = prepare(kRecountType);
  bool done = false;
  if (statement) {
    Binder bind(*statement);
    // Seven binds, in the statement's order.
    bind.text(eventType).real(month).text(eventType).real(day).text(eventType).real(hour).text(
        eventType);
    done = bind.ok() && statement->execute();
  }
  if (!done) {
    Manager::logInternal("Error upgrading tracking db: update eventMaxTimestamps table failed: '" +
                         errorMessage() + "'");
  }
  return done;
}

void MedioraTrackedEventDatabase::migrateDataIfNecessary() {
  auto check = prepare(kOldTablePresent);
  if (!check || check->step() != SQLiteStatement::Step::Row) {
    Manager::logInternal("Error upgrading tracking db: checkTable select failed: '" +
                         errorMessage() + "'");
    return;
  }
  // No older table, nothing to migrate.
  if (check->columnInt64(0) == 0) return;
  // The check statement is released before the migration script runs.
  check.reset();
  std::string failure;
  if (!transaction(
          [&] { return executeScript(kMigrateOldRows) || (failure = errorMessage(), false); })) {
    Manager::logInternal("Error upgrading tracking db: create eventMaxTimestamps table failed: '" +
                         failure + "'");
    return;
  }
  if (!getMostRecentEvents()) return;
  // Iterates a copy of the loaded statistics.
  const auto types = mostRecentEvents_;
  // Counts are recomputed from the migrated rows, as the script writes zeros.
  for (const auto& [type, stats] : types) (void)updateStatsForEventType(type, stats.maxTimestamp);
  // The counts in memory mirror the table.
  (void)getMostRecentEvents();
}

std::string MedioraTrackedEventDatabase::idListFromArray(const std::vector<std::string>& ids) {
  std::string list;
  // {"1","2","3"} gives "1,2,3"; an empty list gives an empty text.
  for (const auto& id : ids) list += id + ",";
  if (!list.empty()) list.pop_back();
  return list;
}

std::string MedioraTrackedEventDatabase::fixPropertyListFromStringsString(std::string_view text) {
  // Text without " = " is returned unchanged.
  if (text.find(" = ") == std::string_view::npos) return std::string(text);
  using platform::replacingOccurrences;
  // The four replacements first unquote, then quote every value: both 'a = b;\n' and 'a = "b";\n'
  // end as 'a = "b";\n'.
  std::string out = replacingOccurrences(text, " = \"", " = ");
  out = replacingOccurrences(out, " = ", " = \"");
  out = replacingOccurrences(out, "\";\n", ";\n");
  return replacingOccurrences(out, ";\n", "\";\n");
}

}  // namespace ads::mediora
