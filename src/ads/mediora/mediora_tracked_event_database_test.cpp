#include "ads/mediora/mediora_tracked_event_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "ads/mediora/mediora_damaged_store.h"
#include "ads/mediora/mediora_test_home.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using Database = MedioraTrackedEventDatabase;

constexpr std::uint32_t kRun = 800'000'000;

// A connection of the test's own to a store file, apart from the store's.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& path) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~RawDatabase() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // The first column of each row of `sql`, as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class MedioraTrackedEventDatabaseTest : public testing::MedioraTestHome {
 protected:
  void SetUp() override {
    MedioraTestHome::SetUp();
    Database::resetForTesting();
  }

  static fs::path storePath() {
    return MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir);
  }

  static MedioraTrackedEvent event(std::string type, double since1970, std::uint32_t runID = kRun) {
    MedioraTrackedEvent e = MedioraTrackedEvent::makeNew(1, "1.0");
    e.eventType = std::move(type);
    e.timestamp = platform::Date::fromTimeIntervalSince1970(since1970);
    e.runID = runID;
    e.connStatus = "WiFiConnected";
    return e;
  }

  testsupport::EnvVar verbose_{"MMLogLevel", "VERBOSE"};
};

// 2026-03-04 10:15:00 UTC.
constexpr double kMorning = 1772619300;

TEST_F(MedioraTrackedEventDatabaseTest, CreatesTheTablesWithTheirSchemaTexts) {
  EXPECT_FALSE(Database::databaseExists());
  Database db(kRun);
  ASSERT_TRUE(db.dbOK());
  EXPECT_TRUE(Database::databaseExists());
  RawDatabase raw(storePath());
  // SQLite keeps each statement as written, without its IF NOT EXISTS.
  auto expected = [](std::string_view script, std::size_t index) {
    std::string text(script);
    std::vector<std::string> statements;
    for (std::size_t at; (at = text.find(';')) != std::string::npos; text.erase(0, at + 1)) {
      std::string statement = text.substr(0, at);
      statement.erase(0, statement.find_first_not_of(' '));
      statement.replace(statement.find(" IF NOT EXISTS"), 14, "");
      statements.push_back(statement);
    }
    return statements.at(index);
  };
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'v2TrackedEvents'"),
            std::vector{expected(Database::kCreateEventsTable, 0)});
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'dbIDIndx'"),
            std::vector{expected(Database::kCreateEventsTable, 1)});
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'timestampIndx'"),
            std::vector{expected(Database::kCreateEventsTable, 2)});
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'eventMaxTimestamps'"),
            std::vector{expected(Database::kCreateMaxTimestampsTable, 0)});
  EXPECT_EQ(raw.column("SELECT count(*) FROM pragma_table_info('v2TrackedEvents')"),
            std::vector<std::string>{"36"});
  EXPECT_TRUE(db.createEventsTable());
}

TEST_F(MedioraTrackedEventDatabaseTest, FirstsAndCounts) {
  Database db(kRun);
  auto first = event("E", kMorning);
  ASSERT_TRUE(db.insertTrackedEventToQueue(first, /*isFirstRun=*/true));
  EXPECT_TRUE(first.isFirstEver);
  auto again = event("E", kMorning + 60);
  ASSERT_TRUE(db.insertTrackedEventToQueue(again, true));
  EXPECT_FALSE(again.isFirstEver);  // the statistics are no longer empty
  EXPECT_TRUE(again.isFirstForHour && again.countForHour == 1);  // first run: all firsts

  struct Case {
    const char* name;
    double previous;  // the type's last event
    double now;
    bool month, day, hour;
    int countMonth, countDay, countHour;
  };
  // Stored counts are 4 (month), 3 (day), 2 (hour).
  const Case cases[] = {
      {"same hour", kMorning, kMorning + 600, false, false, false, 5, 4, 3},
      {"next hour", kMorning, kMorning + 3600, false, false, true, 5, 4, 1},
      {"next day", kMorning, kMorning + 86400, false, true, true, 5, 1, 1},
      // 2026-02-28 23:30 and 2026-03-01 00:10 UTC.
      {"28 February to 1 March", 1772321400, 1772323800, true, true, true, 1, 1, 1},
      // 2025-12-31 23:50 and 2026-01-01 00:05 UTC.
      {"31 December to 1 January", 1767225000, 1767225900, true, true, true, 1, 1, 1},
      // A year apart, same month and day.
      {"a year later", kMorning - 365 * 86400, kMorning, true, true, true, 1, 1, 1},
  };
  for (const auto& c : cases) {
    db.setMostRecentEventStats("T", {c.previous, 4, 3, 2});
    auto e = event("T", c.now);
    db.checkFirstsInEvent(e, false);
    EXPECT_FALSE(e.isFirstEver) << c.name;
    EXPECT_EQ(e.isFirstForMonth, c.month) << c.name;
    EXPECT_EQ(e.isFirstForDay, c.day) << c.name;
    EXPECT_EQ(e.isFirstForHour, c.hour) << c.name;
    EXPECT_EQ(e.countForMonth, c.countMonth) << c.name;
    EXPECT_EQ(e.countForDay, c.countDay) << c.name;
    EXPECT_EQ(e.countForHour, c.countHour) << c.name;
  }
  auto unknown = event("Unknown", kMorning);
  db.checkFirstsInEvent(unknown, false);
  EXPECT_TRUE(unknown.isFirstForMonth && unknown.countForMonth == 1);
}

TEST_F(MedioraTrackedEventDatabaseTest, PeriodsFollowTheDevicesTimeZone) {
  testsupport::EnvVar zone("TZ", "America/New_York");
  Database db(kRun);
  struct Case {
    const char* name;
    double previous, now;
    bool day, hour;
  };
  const Case cases[] = {
      // 2026-03-08 04:30Z and 05:30Z: 23:30 on the 7th and 00:30 on the 8th in New York.
      {"midnight in the zone", 1772944200, 1772947800, true, true},
      // 2026-03-08 01:30 EST and 03:30 EDT, one hour apart across the change.
      {"daylight saving starts", 1772951400, 1772955000, false, true},
      // 2026-11-01 01:30 EDT and 01:30 EST: the same wall-clock hour, an hour apart.
      {"daylight saving ends", 1793511000, 1793514600, false, false},
  };
  for (const auto& c : cases) {
    db.setMostRecentEventStats("T", {c.previous, 1, 1, 1});
    auto e = event("T", c.now);
    db.checkFirstsInEvent(e, false);
    EXPECT_FALSE(e.isFirstForMonth) << c.name;
    EXPECT_EQ(e.isFirstForDay, c.day) << c.name;
    EXPECT_EQ(e.isFirstForHour, c.hour) << c.name;
  }
}

TEST_F(MedioraTrackedEventDatabaseTest, HostileValuesRoundTripUnchanged) {
  Database db(kRun);
  const std::string texts[] = {"it's",
                               "a \"quoted\" id",
                               "x = y",
                               "a \";\nb",
                               "line\nend",
                               "back\\slash",
                               "emoji \xF0\x9F\x98\x80",
                               "'); DROP TABLE x; --"};
  for (const auto& text : texts) {
    auto e = event(text, kMorning);
    e.adID = text;
    e.adChildAdID = text;
    e.stringValues = platform::Dictionary{{text, Value(text)}, {"plain", Value("v")}};
    e.numericValues = platform::Dictionary{{"n", Value(2.5)}};
    e.userDict = platform::Dictionary{{"u", Value(text)}};
    e.breadcrumbs = platform::Array{
        Value(platform::Dictionary{{"URL", Value(text)}, {"Timestamp", Value(12.5)}})};
    ASSERT_TRUE(db.insertTrackedEventToQueue(e, false)) << text;
  }
  const auto queued = db.retrieveQueuedEvents();
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), std::size(texts));
  for (std::size_t i = 0; i < queued->size(); ++i) {
    const auto& e = (*queued)[i];
    const auto& text = texts[i];
    EXPECT_EQ(e.eventType, text);
    EXPECT_EQ(e.adID, text);
    EXPECT_EQ(e.adChildAdID, text);
    EXPECT_EQ(e.adParentAdID, "(null)");
    EXPECT_EQ(Value(*e.stringValues),
              Value(platform::Dictionary{{text, Value(text)}, {"plain", Value("v")}}));
    // Every value comes back as a string.
    EXPECT_EQ(e.numericValues->at("n"), Value("2.5"));
    EXPECT_EQ(e.userDict.at("u"), Value(text));
    EXPECT_EQ((*e.breadcrumbs)[0]["URL"], Value(text));
    EXPECT_EQ((*e.breadcrumbs)[0]["Timestamp"].doubleValue(), 12.5);
    EXPECT_FALSE(e.durationValues);
    EXPECT_EQ(e.appVersion, "1.0");
  }
  RawDatabase raw(storePath());
  EXPECT_EQ(raw.column("SELECT count(*) FROM eventMaxTimestamps"),
            std::vector<std::string>{std::to_string(std::size(texts))});
}

TEST_F(MedioraTrackedEventDatabaseTest, NonAdEventKeepsItsAdIDAsNullTextAndALocationOfZeros) {
  Database db(kRun);
  auto e = event("E", kMorning);
  ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
  EXPECT_GT(e.dbID, 0);
  RawDatabase raw(storePath());
  EXPECT_EQ(raw.column("SELECT adID FROM v2TrackedEvents"), std::vector<std::string>{"(null)"});
  EXPECT_EQ(raw.column("SELECT stringValues || breadcrumbs || userDict FROM v2TrackedEvents"),
            std::vector<std::string>{"{}{}{}"});
  const auto queued = db.retrieveQueuedEvents();
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_FALSE((*queued)[0].isAdEvent());
  ASSERT_TRUE((*queued)[0].location);
  EXPECT_EQ((*queued)[0].location->latitude, 0);
  EXPECT_EQ((*queued)[0].location->timestamp, *e.timestamp);
}

TEST_F(MedioraTrackedEventDatabaseTest, QueueLeavesOutTheCurrentRunAndConfirmedRows) {
  {
    Database db(kRun);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 4; ++i) {
      auto e = event("E", kMorning + i, i < 3 ? kRun - 10 : kRun);
      e.eventID = 17 + static_cast<std::uint32_t>(i);
      ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
    }
    EXPECT_EQ(db.retrieveQueuedEventsExcludeCurrentRun(true, kRun)->size(), 3u);
    EXPECT_EQ(db.retrieveQueuedEventsExcludeCurrentRun(false, kRun)->size(), 4u);
    platform::ScopedLogCapture log;
    ASSERT_TRUE(db.updateEventsAsBroadcast(
        {"17", "18", "1) OR 1=1 --", "x", "-1", "4294967296", "", " 19"}));
    for (const char* bad : {"'1) OR 1=1 --'", "'x'", "'-1'", "'4294967296'", "''", "' 19'"})
      EXPECT_TRUE(log.contains(std::string("not a number: ") + bad)) << bad;
    const auto queued = db.retrieveQueuedEvents();
    ASSERT_EQ(queued->size(), 2u);
    EXPECT_EQ((*queued)[0].eventID, 19u);
    EXPECT_EQ((*queued)[1].eventID, 20u);
    EXPECT_TRUE(db.updateEventsAsBroadcast({}));
    RawDatabase raw(storePath());
    // Confirmed rows stay in the file until the store opens again.
    EXPECT_EQ(raw.column("SELECT eventID FROM v2TrackedEvents WHERE wasBroadcast = 1"),
              (std::vector<std::string>{"17", "18"}));
  }
  Database reopened(kRun);
  RawDatabase raw(storePath());
  EXPECT_EQ(raw.column("SELECT eventID FROM v2TrackedEvents"),
            (std::vector<std::string>{"19", "20"}));
  EXPECT_EQ(Database::idListFromArray({"17", "18"}), "17,18");
  // The statistics come back with the store.
  ASSERT_TRUE(reopened.mostRecentEvents().contains("E"));
  EXPECT_EQ(reopened.mostRecentEvents().at("E").countForMonth, 4);
}

TEST_F(MedioraTrackedEventDatabaseTest, LongReplyConfirmsEveryIDItNames) {
  Database db(kRun);
  for (std::uint32_t id : {17u, 18u, 19u}) {
    auto e = event("E", kMorning, kRun - 1);
    e.eventID = id;
    ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
  }
  // Ids in several statements: the first, one past the first statement's end, the last.
  std::vector<std::string> ids(1201, "5");
  ids[0] = "17";
  ids[500] = "19";
  ids[1200] = "18";
  ASSERT_TRUE(db.updateEventsAsBroadcast(ids));
  EXPECT_TRUE(db.retrieveQueuedEvents()->empty());
}

TEST_F(MedioraTrackedEventDatabaseTest, OtherStatements) {
  Database db(kRun);
  auto a = event("E", kMorning);
  auto b = event("F", kMorning);
  ASSERT_TRUE(db.insertTrackedEventToQueue(a, false));
  ASSERT_TRUE(db.insertTrackedEventToQueue(b, false));
  platform::Location place;
  place.latitude = 51.5;
  place.longitude = -0.125;
  place.altitude = 12;
  ASSERT_TRUE(db.updateEvents({b.dbID}, place));
  auto queued = *db.retrieveQueuedEvents();
  EXPECT_EQ(queued[0].location->latitude, 0);
  EXPECT_EQ(queued[1].location->latitude, 51.5);
  EXPECT_EQ(queued[1].location->longitude, -0.125);

  queued[0].eventType = "Renamed";
  queued[0].adExit = 3;
  ASSERT_TRUE(db.updateTrackedEventInQueue(queued[0]));
  EXPECT_EQ((*db.retrieveQueuedEvents())[0].eventType, "Renamed");
  EXPECT_EQ((*db.retrieveQueuedEvents())[0].adExit, 3);

  ASSERT_TRUE(db.deleteAllEvents());
  EXPECT_TRUE(db.retrieveQueuedEvents()->empty());
  ASSERT_TRUE(db.deleteAllMaxTimestamps());
  EXPECT_TRUE(db.mostRecentEvents().empty());
}

TEST_F(MedioraTrackedEventDatabaseTest, FailedInsertLeavesNothingAndLaterInsertsSucceed) {
  Database db(kRun);
  auto before = event("E", kMorning);
  ASSERT_TRUE(db.insertTrackedEventToQueue(before, false));
  {
    RawDatabase raw(storePath());
    raw.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON eventMaxTimestamps BEGIN "
        "SELECT RAISE(ABORT, 'refused by the test'); END;");
  }
  platform::ScopedLogCapture log;
  auto failing = event("E", kMorning + 10);
  EXPECT_FALSE(db.insertTrackedEventToQueue(failing, false));
  EXPECT_TRUE(log.contains("insertTrackedEventToQueue insert failed: 'refused by the test'"));
  EXPECT_EQ(db.retrieveQueuedEvents()->size(), 1u);
  EXPECT_EQ(db.mostRecentEvents().at("E").countForHour, 1);
  EXPECT_EQ(db.mostRecentEvents().at("E").maxTimestamp, kMorning);
  {
    RawDatabase raw(storePath());
    raw.exec("DROP TRIGGER refuse;");
  }
  auto after = event("E", kMorning + 20);
  ASSERT_TRUE(db.insertTrackedEventToQueue(after, false));
  EXPECT_EQ(after.countForHour, 2);
  EXPECT_EQ(db.retrieveQueuedEvents()->size(), 2u);
}

// A store that cannot be opened or read is moved aside for a fresh one, which gets every
// row that still reads; later events are stored as before.
TEST_F(MedioraTrackedEventDatabaseTest, DamagedStoreIsMovedAsideAndItsReadableRowsCarriedOver) {
  constexpr int kRows = 120;
  auto marker = [](int row) {
    std::string text = "row-" + std::to_string(1000 + row);
    return text + std::string(180, 'p');
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    int fewest;  // rows that must come through
    int most;
  };
  const Case cases[] = {
      // Every page is whole: read under a rebuilt header, every row comes through.
      {"not a database",
       [](const fs::path& file) {
         auto bytes = testing::storeBytes(file);
         bytes.replace(0, 100, std::string(100, 'x'));
         testing::writeStoreBytes(file, bytes);
       },
       kRows, kRows},
      {"cut in half",
       [](const fs::path& file) {
         auto bytes = testing::storeBytes(file);
         bytes.resize(bytes.size() / 2);
         testing::writeStoreBytes(file, bytes);
       },
       1, kRows - 1},
      // One leaf of the events table: the rows on it go, the others come through.
      {"page overwritten",
       [&](const fs::path& file) {
         const std::size_t page = testing::storePageHolding(file, marker(kRows / 2));
         ASSERT_GT(page, 2u);
         testing::overwriteStorePage(file, page);
       },
       kRows - 30, kRows - 1},
  };
  int index = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::AppHome::setRoot(dir() / ("case" + std::to_string(++index))));
    {
      Database db(kRun);
      for (int row = 0; row < kRows; ++row) {
        auto e = event("E", kMorning + row);
        e.stringValues = platform::Dictionary{{"pad", platform::Value(marker(row))}};
        ASSERT_TRUE(db.insertTrackedEventToQueue(e, false)) << c.name;
      }
    }
    c.damage(storePath());
    platform::ScopedLogCapture log;
    Database db(kRun);
    ASSERT_TRUE(db.dbOK()) << c.name;
    EXPECT_EQ(testing::damagedCopiesOf(storePath()).size(), 1u) << c.name;
    EXPECT_TRUE(log.contains("moved aside to 'MMTracking.sql.damaged-")) << c.name;
    const auto queued = db.retrieveQueuedEvents();
    ASSERT_TRUE(queued) << c.name;
    const int carried = static_cast<int>(queued->size());
    EXPECT_GE(carried, c.fewest) << c.name << [&] {
      std::string lines;
      for (const auto& line : log.lines()) lines += "\n" + line;
      return lines;
    }();
    EXPECT_LE(carried, c.most) << c.name;
    for (const auto& e : *queued) {
      EXPECT_EQ(e.eventType, "E") << c.name;
      if (c.fewest < kRows - 30) continue;  // a file cut short may give a row cut short
      const platform::Dictionary values = e.stringValues.value_or(platform::Dictionary{});
      const auto pad = values.find("pad");
      EXPECT_TRUE(pad != values.end() && pad->second.stringValue().starts_with("row-"))
          << c.name << " " << e.loggingDescription();
    }
    auto later = event("E", kMorning + kRows);
    EXPECT_TRUE(db.insertTrackedEventToQueue(later, false)) << c.name;
    EXPECT_EQ(db.retrieveQueuedEvents()->size(), queued->size() + 1) << c.name;
  }
}

// Salvage reads the table itself: whatever the damage, every row on a page that still
// reads comes back, and none other. Two stores: one of many pages, with pages of another
// table after its own; and a few queued events on one page, whose indexes lie past half
// the file, so that a cut in half leaves every row whole while a walk through the index
// (no error, no row) would give none back.
TEST_F(MedioraTrackedEventDatabaseTest, SalvageGivesBackEveryRowOnAPageThatStillReads) {
  int index = 0;
  for (const auto& store : testing::damagedStoreShapes(120, true)) {
    ASSERT_TRUE(platform::AppHome::setRoot(dir() / ("sound" + std::to_string(++index))));
    std::vector<std::string> markers;
    for (int row = 0; row < store.rows; ++row)
      markers.push_back("row-" + std::to_string(1000 + row) + std::string(store.pad, 'p'));
    {
      Database db(kRun);
      for (int row = 0; row < store.rows; ++row) {
        auto e = event("E", kMorning + row);
        e.stringValues = platform::Dictionary{{"pad", platform::Value(markers[row])}};
        ASSERT_TRUE(db.insertTrackedEventToQueue(e, false)) << store.name;
      }
    }
    if (store.foreignPages) testing::appendForeignPages(storePath());
    const std::string sound = testing::storeBytes(storePath());
    const auto cases = testing::storeDamageTable(storePath(), "v2TrackedEvents",
                                                 {"dbIDIndx", "timestampIndx"}, markers);
    ASSERT_EQ(testing::storeDamageNames(cases), store.expected) << store.name;
    for (const auto& c : cases) {
      ASSERT_TRUE(platform::AppHome::setRoot(dir() / ("salvage" + std::to_string(++index))));
      fs::create_directories(storePath().parent_path());
      testing::writeStoreBytes(storePath(), sound);
      c.damage(storePath());
      platform::ScopedLogCapture log;
      Database db(kRun);
      ASSERT_TRUE(db.dbOK()) << store.name << ": " << c.name;
      EXPECT_EQ(testing::damagedCopiesOf(storePath()).size(), 1u) << store.name << ": " << c.name;
      const auto queued = db.retrieveQueuedEvents();
      ASSERT_TRUE(queued) << store.name << ": " << c.name;
      std::set<int> rows;
      for (const auto& e : *queued) {
        const auto values = e.stringValues.value_or(platform::Dictionary{});
        const auto pad = values.find("pad");
        const auto at = pad == values.end()
                            ? markers.end()
                            : std::find(markers.begin(), markers.end(), pad->second.stringValue());
        EXPECT_TRUE(at != markers.end())
            << store.name << ": " << c.name << " " << e.loggingDescription();
        if (at != markers.end()) rows.insert(static_cast<int>(at - markers.begin()));
      }
      EXPECT_EQ(rows, c.rows) << store.name << ": " << c.name << [&] {
        std::string lines;
        for (const auto& line : log.lines()) lines += "\n" + line;
        return lines;
      }();
    }
  }
}

// SQLite reads the missing end of a store cut inside a table page as zeros. No event
// comes over with zeros for its cut part (id 0, run 0, NUL-filled texts): every row
// carried is one the store held, read whole, and the log counts the rows left out.
TEST_F(MedioraTrackedEventDatabaseTest, SalvageLeavesOutRowsCutByTheFileEnd) {
  std::vector<std::string> markers;
  {
    Database db(kRun);
    for (int row = 0; row < 120; ++row) {
      markers.push_back("row-" + std::to_string(1000 + row) + std::string(180, 'p'));
      auto e = event("E", kMorning + row);
      e.stringValues = platform::Dictionary{{"pad", platform::Value(markers.back())}};
      ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
    }
  }
  testing::checkCutsThroughARow(storePath(), "v2TrackedEvents", markers, [] {
    platform::ScopedLogCapture log;
    Database db(kRun);
    EXPECT_TRUE(db.dbOK());
    return log.lines();
  });
}

// A store whose table lost its root page (every leaf whole) gives back every queued event
// as it was, read from the table's leaves (those of run 0 and without an event id, as
// migrated events are, among them); events sent and deleted before stay gone, though free
// pages still hold them.
TEST_F(MedioraTrackedEventDatabaseTest, SalvageReadsTheLeavesOfATableWhoseRootPageIsLost) {
  {
    Database db(kRun);
    for (int row = 0; row < 800; ++row) {
      // Events migrated from the oldest store carry run 0: they are events all the same.
      auto e = event(row % 3 ? "E" : "F", kMorning + row, row % 10 ? kRun - 1 : 0);
      e.adID = row % 2 ? std::optional<std::string>("ad-" + std::to_string(row)) : std::nullopt;
      e.stringValues = platform::Dictionary{
          {"pad", platform::Value("row-" + std::to_string(row) + std::string(row % 7 * 40, 'p'))}};
      ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
    }
  }
  {
    RawDatabase raw(storePath());
    // Freed pages keep their rows unless overwritten; the store's own deletes may not be.
    raw.exec("PRAGMA secure_delete = OFF;");
    raw.exec("UPDATE v2TrackedEvents SET wasBroadcast = 1 WHERE dbID <= 200;");
    raw.exec("DELETE FROM v2TrackedEvents WHERE wasBroadcast != 0;");
    // Events migrated from the oldest store have no event id either.
    raw.exec("UPDATE v2TrackedEvents SET eventID = NULL WHERE runID = 0;");
    ASSERT_EQ(raw.column("SELECT count(*) FROM v2TrackedEvents;"), std::vector<std::string>{"600"});
    ASSERT_NE(raw.column("SELECT count(*) FROM v2TrackedEvents WHERE eventID IS NULL;"),
              std::vector<std::string>{"0"});
    ASSERT_NE(raw.column("PRAGMA freelist_count;"), std::vector<std::string>{"0"});
  }
  testing::checkLostRootPage(storePath(), "v2TrackedEvents", [] {
    platform::ScopedLogCapture log;
    Database db(kRun);
    EXPECT_TRUE(db.dbOK());
    EXPECT_EQ(db.retrieveQueuedEvents().value_or(std::vector<MedioraTrackedEvent>{}).size(), 600u);
    return log.lines();
  });
}

// Each damaged copy is kept next to the store with its date; only the last few stay.
TEST_F(MedioraTrackedEventDatabaseTest, OnlyTheLastFewDamagedCopiesAreKept) {
  platform::VirtualClock clock;
  for (int round = 0; round < 5; ++round) {
    fs::create_directories(storePath().parent_path());
    testsupport::writeFile(storePath(), "round " + std::to_string(round) + std::string(4096, 'x'));
    Database db(kRun);
    ASSERT_TRUE(db.dbOK());
    clock.advance(std::chrono::seconds(1));
  }
  const auto copies = testing::damagedCopiesOf(storePath());
  ASSERT_EQ(copies.size(), kKeptDamagedCopies);
  std::vector<std::string> kept;
  for (const auto& copy : copies) kept.push_back(testing::storeBytes(copy).substr(0, 7));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"round 2", "round 3", "round 4"}));
}

// Ids come from the store's counter: a new process (here a second store object on the
// same file, the clock standing still) goes on where the last one stopped.
TEST_F(MedioraTrackedEventDatabaseTest, EventIDsGoOnAcrossOpenings) {
  platform::VirtualClock clock;
  std::vector<std::uint32_t> ids;
  for (int opening = 0; opening < 3; ++opening) {
    Database db(kRun);
    for (int i = 0; i < 4; ++i) {
      auto e = event("E", kMorning);
      e.eventID = 0;  // as from a process whose own count is behind the store's
      ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
      ids.push_back(e.eventID);
    }
  }
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << i;
  Database db(kRun);
  std::set<std::uint32_t> stored;
  const auto queued = db.retrieveQueuedEvents();
  for (const auto& e : *queued) stored.insert(e.eventID);
  EXPECT_EQ(stored, std::set<std::uint32_t>(ids.begin(), ids.end()));
}

// The store's counter goes with the store; the floor kept in the app's settings does not:
// a store deleted or replaced (and moved aside) gives no id that was given before.
TEST_F(MedioraTrackedEventDatabaseTest, EventIDsAreNeverGivenAgainWhenTheStoreIsLost) {
  platform::VirtualClock clock;
  const std::vector<std::pair<const char*, std::function<void()>>> losses = {
      {"deleted", [] { fs::remove(storePath()); }},
      {"replaced by a damaged file",
       [] { testsupport::writeFile(storePath(), std::string(4096, 'x')); }},
      {"replaced by an empty store",
       [] {
         fs::remove(storePath());
         RawDatabase(storePath()).exec("CREATE TABLE unrelated (x);");
       }},
  };
  std::set<std::uint32_t> given;
  auto insertSome = [&](const char* name) {
    Database db(kRun);
    ASSERT_TRUE(db.dbOK()) << name;
    for (int i = 0; i < 3; ++i) {
      auto e = event("E", kMorning);
      e.eventID = 0;  // the process's own count gives no floor
      ASSERT_TRUE(db.insertTrackedEventToQueue(e, false)) << name;
      EXPECT_TRUE(given.insert(e.eventID).second) << name << ": id " << e.eventID << " again";
    }
  };
  insertSome("first store");
  for (const auto& [name, lose] : losses) {
    lose();
    insertSome(name);
  }
}

TEST_F(MedioraTrackedEventDatabaseTest, OldTextFormsAreNormalisedWhenRead) {
  EXPECT_EQ(Database::fixPropertyListFromStringsString("{\n    a = b;\n    c = \"d e\";\n}"),
            "{\n    a = \"b\";\n    c = \"d e\";\n}");
  EXPECT_EQ(Database::fixPropertyListFromStringsString("no pairs"), "no pairs");
  Database db(kRun);
  auto e = event("E", kMorning);
  ASSERT_TRUE(db.insertTrackedEventToQueue(e, false));
  {
    RawDatabase raw(storePath());
    // An older version's description: a value with blanks and quotes stands bare.
    raw.exec(
        "UPDATE v2TrackedEvents SET stringValues = '{\n    MMAdSlot = iphone main (x);\n    "
        "k = \"v\";\n}', numericValues = '{\n    n = 3;\n}';");
  }
  const auto queued = db.retrieveQueuedEvents();
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ(Value(*(*queued)[0].stringValues),
            Value(platform::Dictionary{{"MMAdSlot", Value("iphone main (x)")}, {"k", Value("v")}}));
  EXPECT_EQ((*queued)[0].numericValues->at("n"), Value("3"));
}

TEST_F(MedioraTrackedEventDatabaseTest, OldestTableGainsItsColumnsAndEventIDs) {
  {
    RawDatabase raw(storePath());
    raw.exec(
        "CREATE TABLE v2TrackedEvents ( dbID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
        "wasBroadcast INTEGER NOT NULL, timestamp REAL NOT NULL, eventType CHAR(50) NOT NULL, adID "
        "CHAR(50), connStatus CHAR(20) NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL, "
        "altitude REAL NOT NULL, horizontalAccuracy REAL NOT NULL, verticalAccuracy REAL NOT NULL, "
        "isFirstEver INT NOT NULL, isFirstForMonth INT NOT NULL, isFirstForDay INT NOT NULL, "
        "isFirstForHour INT NOT NULL, countForMonth INT NOT NULL, countForDay INT NOT NULL, "
        "countForHour INT NOT NULL, runID INT NOT NULL, runNumber INT NOT NULL, runDuration INT "
        "NOT NULL, adExit INT NOT NULL, userCount INT, userDuration INT, userDict TEXT);");
    for (int i = 0; i < 3; ++i) {
      raw.exec("INSERT INTO v2TrackedEvents VALUES (NULL, " + std::string(i == 2 ? "1" : "0") +
               ", 1000, 'Old', '(null)', 'WiFiConnected', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, " +
               std::to_string(kRun - 5) + ", 1, 0, 0, 0, 0, '{}');");
    }
  }
  Database db(kRun);
  RawDatabase raw(storePath());
  EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('v2TrackedEvents') WHERE cid >= 25"),
            (std::vector<std::string>{"appVersion", "systemVersion", "eventID", "stringValues",
                                      "numericValues", "durationValues", "hardwareVersion",
                                      "breadcrumbs", "adChildAdID", "adParentAdID", "adIsAClone"}));
  const auto queued = db.retrieveQueuedEvents();
  ASSERT_EQ(queued->size(), 2u);  // the confirmed one is gone
  EXPECT_EQ((*queued)[0].eventID, 1u);
  EXPECT_EQ((*queued)[1].eventID, 2u);
  EXPECT_FALSE((*queued)[0].appVersion);
}

TEST_F(MedioraTrackedEventDatabaseTest, OlderStoreIsMovedMigratedAndRecounted) {
  const fs::path oldFolder = platform::AppHome::documents() / std::string(kOldTrackingFolder);
  {
    RawDatabase raw(oldFolder / "MMTracking" / "MMTracking.sql");
    raw.exec(
        "CREATE TABLE trackedEvents (dbID INTEGER PRIMARY KEY, wasBroadcast INTEGER, "
        "timestamp REAL, eventType CHAR(50), connStatus CHAR(20), latitude REAL, longitude "
        "REAL, altitude REAL, userDict TEXT);");
    // Two "Launch" events in one hour and one a month before; one "Tap".
    raw.exec("INSERT INTO trackedEvents VALUES (5, 0, " + std::to_string(kMorning - 40 * 86400) +
             ", 'Launch', 'WiFiConnected', 1.5, 2.5, 3, '{\n    level = 3;\n}');");
    raw.exec("INSERT INTO trackedEvents VALUES (6, 0, " + std::to_string(kMorning) +
             ", 'Launch', 'WiFiConnected', 0, 0, 0, '{}');");
    raw.exec("INSERT INTO trackedEvents VALUES (7, 0, " + std::to_string(kMorning + 60) +
             ", 'Launch', 'NotConnected', 0, 0, 0, NULL);");
    raw.exec("INSERT INTO trackedEvents VALUES (8, 0, " + std::to_string(kMorning) +
             ", 'Tap', 'WiFiConnected', 0, 0, 0, NULL);");
  }
  testsupport::writeFile(platform::AppHome::root() / "outside" / "keep", "x");
  fs::create_directory_symlink(platform::AppHome::root() / "outside", oldFolder / "link");

  EXPECT_TRUE(Database::databaseExists());  // the upgraded device is not on its first run
  EXPECT_FALSE(fs::exists(oldFolder));
  EXPECT_TRUE(fs::exists(platform::AppHome::root() / "outside" / "keep"));
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("MMV1Upgrade").boolValue());

  Database db(kRun);
  const auto queued = db.retrieveQueuedEvents();
  ASSERT_EQ(queued->size(), 4u);
  EXPECT_EQ((*queued)[0].dbID, 5);
  EXPECT_EQ((*queued)[0].runID, 0u);
  EXPECT_EQ((*queued)[0].location->latitude, 1.5);
  EXPECT_EQ((*queued)[0].userDict.at("level"), Value("3"));
  EXPECT_EQ((*queued)[0].appVersion, "");
  EXPECT_EQ((*queued)[2].connStatus, "NotConnected");
  const auto& launch = db.mostRecentEvents().at("Launch");
  EXPECT_EQ(launch.maxTimestamp, kMorning + 60);
  // The two of the last hour; the one of the month before is not counted.
  EXPECT_EQ(launch.countForMonth, 2);
  EXPECT_EQ(launch.countForDay, 2);
  EXPECT_EQ(launch.countForHour, 2);
  EXPECT_EQ(db.mostRecentEvents().at("Tap").countForHour, 1);
}

TEST_F(MedioraTrackedEventDatabaseTest, OlderStoreStaysWhenTheNewFolderExists) {
  const fs::path oldFile = platform::AppHome::documents() / std::string(kOldTrackingFolder) /
                           "MMTracking/MMTracking.sql";
  testsupport::writeFile(oldFile, "");
  fs::create_directories(storePath().parent_path());
  EXPECT_FALSE(Database::databaseExists());
  EXPECT_TRUE(fs::exists(oldFile));
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("MMV1Upgrade").boolValue());
}

}  // namespace
}  // namespace ads::mediora
