// MedioraTrackedEventDatabase: the Mediora client's queue of tracked events, an SQLite
// file at Library/Mediora/MMTracking/MMTracking.sql. Every tracked event is kept in a row
// of v2TrackedEvents until the tracking server confirms its event id; confirmed rows stay
// until the next opening of the store, which deletes them. Per event type the table
// eventMaxTimestamps (mirrored in memory) keeps the time of the type's last event and its
// counts in that hour, day and month, from which each new event learns whether it is the
// first of its hour, day or month (in the device's time zone) and how many came before.
//
// Values are always bound, never pasted into SQL, so event types, ad ids and server ids
// may hold any text. Dictionaries and breadcrumbs are kept as old-style property-list text
// (platform/base/old_style_property_list.h) whose strings are always quoted; texts written
// by older versions (bare platform descriptions) are normalised before they are read.
// An insert and its statistics are one transaction: when either fails, neither stays and
// the counts in memory are unchanged. The insert also takes the event's id from the
// store's counter (table nextEventID) in that transaction, so ids are unique on the
// device across processes, however quickly they follow each other. The next id's floor is
// also kept in the app's settings ("MMNextEventID", beside the run ids), so a store that is
// moved aside, deleted or replaced starts above every id given before.
//
// An older version kept its store under Documents/<kOldTrackingFolder>/MMTracking; the
// first use of the store in a process moves that file into place (when the new folder does
// not exist yet) and its rows are migrated on opening, so an upgraded device is not taken
// for a first run.
//
// The tracking manager owns the one instance and passes what it knows of the run (its id,
// whether this is the first run on the device).
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mediora_tracked_event.h"
#include "ads/mediora/mm_sqlite3_db.h"

namespace ads::mediora {

// The older version's first-level folder under Documents.
inline constexpr std::string_view kOldTrackingFolder = "MedioraV1";
inline constexpr std::string_view kTrackingDatabaseName = "MMTracking";
inline constexpr std::string_view kTrackingDatabaseSubdir = "Mediora/MMTracking";

class MedioraTrackedEventDatabase : public MMSQLite3DB {
 public:
  struct EventStats {
    double maxTimestamp = 0;  // seconds since 1970
    std::int32_t countForMonth = 0;
    std::int32_t countForDay = 0;
    std::int32_t countForHour = 0;
  };

  // The create statements, as they stand in every store file.
  static const std::string_view kCreateEventsTable;
  static const std::string_view kCreateMaxTimestampsTable;

  // Whether the store file exists (after moving an older store into place).
  static bool databaseExists();

  // Opens the store, brings its tables up to date, migrates a moved older store, loads
  // the statistics and deletes the rows confirmed before. `currentRunID` is the run that
  // event-id repair leaves alone.
  explicit MedioraTrackedEventDatabase(std::uint32_t currentRunID);

  // Runs both create statements (indexes included). True when both ran.
  bool createTables();
  // Prepares and steps only the event table's create statement.
  bool createEventsTable();

  // Computes the event's firsts and counts, gives it the store's next event id (at least
  // the id it had), stores it with its type's statistics, and answers whether it was
  // stored. `isFirstRun`: this is the device's first run. When it was not, the event keeps
  // the id it had and lastInsertFailure() says why.
  bool insertTrackedEventToQueue(MedioraTrackedEvent& event, bool isFirstRun);
  // SQLite's message for the last insert that failed.
  const std::string& lastInsertFailure() const { return lastInsertFailure_; }
  // The next event id (at least `atLeast`) for an event no store could keep: taken from the
  // floor in the app's settings alone, which is raised past it first, so that neither a
  // stored event nor another unstored one is given it.
  static std::uint32_t takeEventIDOutsideStore(std::uint32_t atLeast);
  // The queued (unconfirmed) events in table order, less those acknowledged while the
  // store could not mark them; with `exclude`, without those of `currentRunID`; the first
  // `limit` of them at most. Nothing when the query fails.
  std::optional<std::vector<MedioraTrackedEvent>> retrieveQueuedEventsExcludeCurrentRun(
      bool exclude, std::uint32_t currentRunID,
      std::size_t limit = std::numeric_limits<std::size_t>::max());
  std::optional<std::vector<MedioraTrackedEvent>> retrieveQueuedEvents() {
    return retrieveQueuedEventsExcludeCurrentRun(false, 0);
  }

  // Marks the events with these ids (decimal texts from the server) confirmed. Texts that
  // are no unsigned 32-bit decimal number are skipped with a log line. Where the store
  // cannot be written, the ids of its queued events among them are kept in the app's
  // settings instead: the queue leaves them out, and they are marked once it can.
  bool updateEventsAsBroadcast(const std::vector<std::string>& eventIDs);
  // Marks the rows with these row ids confirmed; kept as above where it cannot.
  bool updateRowsAsBroadcast(const std::vector<std::int64_t>& rowIDs);
  // Marks the events acknowledged while the store could not be written, and forgets them
  // once marked. True when there were none or they are marked.
  bool applyAcknowledgementsKeptOutsideStore();
  // Gives the rows with these row ids the location.
  bool updateEvents(const std::vector<std::int64_t>& rowIDs,
                    const platform::Location& withLocation);
  // Rewrites the event's row (by its row id), queued again.
  bool updateTrackedEventInQueue(const MedioraTrackedEvent& event);
  bool deleteBroadcastEvents();
  bool deleteAllEvents();
  bool deleteAllMaxTimestamps();

  // Sets the event's firsts and counts from the statistics.
  void checkFirstsInEvent(MedioraTrackedEvent& event, bool isFirstRun) const;
  // Reloads the statistics from the table.
  bool getMostRecentEvents();
  void setMostRecentEventStats(std::string_view forKey, const EventStats& stats);
  const std::map<std::string, EventStats, std::less<>>& mostRecentEvents() const {
    return mostRecentEvents_;
  }
  // Recounts a type's events in the hour, day and month of `withMaxTimestamp`.
  bool updateStatsForEventType(std::string_view eventType, double withMaxTimestamp);
  // Copies the rows of an older store's trackedEvents table, when there is one.
  void migrateDataIfNecessary();
  // Gives every queued event outside the current run whose id is 0 its row id.
  void fixEventIDs();

  // The ids joined with commas, for log lines.
  static std::string idListFromArray(const std::vector<std::string>& ids);
  // Quotes every value of an older store's text exactly once, so that it reads as a
  // strings file: a text without " = " stays as it is.
  static std::string fixPropertyListFromStringsString(std::string_view text);

  // Forgets that the older store was looked for in this process (tests use a new home
  // each).
  static void resetForTesting();

 private:
  // Marks the rows whose `column` (our constant) holds one of `ids` confirmed.
  template <class ID>
  bool markConfirmed(std::string_view column, const std::vector<ID>& ids);
  // Keeps in the settings the event ids of the queued rows whose `column` holds one of
  // `ids`, acknowledged but not marked.
  template <class ID>
  void keepUnmarkedAcknowledgements(std::string_view column, const std::vector<ID>& ids);
  // The next event id, at least `atLeast`, with the counter advanced past it.
  // REQUIRES: inside a transaction.
  std::optional<std::uint32_t> takeEventID(std::uint32_t atLeast);
  // Moves an older store into place, once per process.
  static void moveOldDatabaseIfNeeded();

  std::uint32_t currentRunID_ = 0;
  std::map<std::string, EventStats, std::less<>> mostRecentEvents_;
  std::string lastInsertFailure_;
};

}  // namespace ads::mediora
