// The salvage of a damaged Mediora tracked-event store, which runs on the main thread at
// launch when the store's file fails its check: a store of 100,000 queued events with one
// table page in its middle overwritten is moved aside, and carryOverDamagedRows walks the
// copy's table row by row (never trusting an index) into the fresh store. Beside it, the
// time to copy the same store whole while sound, into a fresh store with the same schema
// in one transaction, two ways:
//   - "INSERT INTO ... SELECT *": SQLite moves each record and index entry as it is stored,
//     without reading its columns (its transfer of whole records between like tables);
//   - the same rows column by column ("INSERT INTO t (columns) SELECT columns"): each row
//     decoded and encoded again, which the salvage must do as well, since no page of a
//     damaged copy can be taken on trust.
// Fresh files in the same folder, same default pragmas, timed in alternating pairs. Goal:
// the carry-over at most 3x the column-by-column copy. Both decode every row once and write
// it once in one transaction; the walk also keeps each row's values until the reading is
// done (a read that met damage inside the write transaction would end it) and binds them
// one by one, about twice the work per row, so within 3x leaves room for that and no more.
// Beyond it the walk is doing more than one step per row (probing row ids one by one past
// the damaged page, say). The whole-record copy is printed as the floor of any copy.
//
// A second row times the same store with the table's root page overwritten instead: no
// row can be reached through the b-tree, and the carry-over reads the table's leaf pages
// from the file itself, against the same goal.
//
// Before timing, the carry-over must give back every row but those of the damaged page
// (every row when the root is lost), and each copy every row.
//
// Run by hand from a Release build; the figures depend on the machine and its disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ads/mediora/mediora_tracked_event_database.h"
#include "ads/mediora/mm_sqlite3_db.h"
#include "bench_home.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::kTrackingDatabaseName;
using ads::mediora::kTrackingDatabaseSubdir;
using ads::mediora::MedioraTrackedEventDatabase;
using ads::mediora::MMSQLite3DB;

constexpr int kRows = 100'000;
constexpr const char* kColumns[] = {"dbID",
                                    "wasBroadcast",
                                    "timestamp",
                                    "eventType",
                                    "adID",
                                    "connStatus",
                                    "latitude",
                                    "longitude",
                                    "altitude",
                                    "horizontalAccuracy",
                                    "verticalAccuracy",
                                    "isFirstEver",
                                    "isFirstForMonth",
                                    "isFirstForDay",
                                    "isFirstForHour",
                                    "countForMonth",
                                    "countForDay",
                                    "countForHour",
                                    "runID",
                                    "runNumber",
                                    "runDuration",
                                    "adExit",
                                    "userCount",
                                    "userDuration",
                                    "userDict",
                                    "stringValues",
                                    "numericValues",
                                    "durationValues",
                                    "breadcrumbs",
                                    "appVersion",
                                    "systemVersion",
                                    "hardwareVersion",
                                    "eventID",
                                    "adChildAdID",
                                    "adParentAdID",
                                    "adIsAClone"};
constexpr double kGoal = 3.0;

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "");
    std::abort();
  }
}

std::int64_t count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    n = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return n;
}

// A fresh store file with the tracked-event store's schema.
sqlite3* freshStore(const fs::path& file) {
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  exec(db, std::string(MedioraTrackedEventDatabase::kCreateEventsTable));
  exec(db, std::string(MedioraTrackedEventDatabase::kCreateMaxTimestampsTable));
  return db;
}

// A store of kRows queued events as the app writes them; each row's stringValues holds
// "row-<n>;" once, so the page of any row can be found in the file.
void buildStore(const fs::path& file) {
  sqlite3* db = freshStore(file);
  exec(db, "BEGIN;");
  exec(db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(kRows) +
           ") INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, "
           "latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, "
           "isFirstForMonth, isFirstForDay, isFirstForHour, countForMonth, countForDay, "
           "countForHour, runID, runNumber, runDuration, adExit, userCount, userDuration, "
           "userDict, stringValues, numericValues, durationValues, breadcrumbs, appVersion, "
           "systemVersion, hardwareVersion, eventID, adChildAdID, adParentAdID, adIsAClone) "
           "SELECT 0, 1772619300 + i, CASE i % 5 WHEN 0 THEN 'MMAdViewed' WHEN 1 THEN 'Launch' "
           "WHEN 2 THEN 'Tap' WHEN 3 THEN 'Scroll' ELSE 'Share' END, 'ad-' || (i % 37), "
           "'WiFiConnected', 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 799999900 + i / 1000, i / "
           "1000, 0, 0, 0, 0, '{}', '{\n    MMAdSlot = \"iphone_main\";\n    row = \"row-' || i "
           "|| ';\";\n}', '{\n    MMAdStartTimeKey = 791000000.5;\n    taps = ' || (i % 7) || "
           "';\n}', '{\n    MMAdViewDuration = 12.5;\n}', '(\n)', '1.0', '17.4', 'iPhone15,2', "
           "i, '(null)', '(null)', 0 FROM n;");
  exec(db, "COMMIT;");
  sqlite3_close(db);
}

// The page (from 1) that holds `marker`.
std::size_t pageHolding(const std::string& bytes, const std::string& marker) {
  const std::size_t pageSize = (std::size_t{static_cast<unsigned char>(bytes.at(16))} << 8) |
                               static_cast<unsigned char>(bytes.at(17));
  return bytes.find(marker) / pageSize + 1;
}

// The root page of `table` in the store `file`.
std::size_t rootPage(const fs::path& file, const char* table) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  const std::int64_t root =
      count(db, std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "';");
  sqlite3_close(db);
  if (root <= 1) std::abort();
  return static_cast<std::size_t>(root);
}

// Damage to the sound store, and the rows a carry-over gives back after it.
struct Damage {
  std::string bytes;
  int rows = 0;
};

struct Fixture {
  benchsupport::ScopedBenchHome home{"mediora_salvage_bench"};
  fs::path store = MMSQLite3DB::databasePath(kTrackingDatabaseName, kTrackingDatabaseSubdir);
  fs::path sound = home.root() / "sound.sql";
  fs::path copy = home.root() / "copy.sql";
  Damage page;          // one table page overwritten
  Damage root;          // the table's root page overwritten
  int rowsOnPage = 0;   // the rows that page held

  Fixture() {
    if (!home.ok()) std::abort();
    buildStore(sound);
    const std::string bytes = fileBytes(sound);
    const std::size_t pageSize = (std::size_t{static_cast<unsigned char>(bytes.at(16))} << 8) |
                                 static_cast<unsigned char>(bytes.at(17));
    const std::size_t middle = pageHolding(bytes, "row-" + std::to_string(kRows / 2) + ";");
    const auto overwritten = [&](std::size_t number) {
      std::string damaged = bytes;
      damaged.replace((number - 1) * pageSize, pageSize, std::string(pageSize, '\x7f'));
      return damaged;
    };
    const std::string lost = bytes.substr((middle - 1) * pageSize, pageSize);
    for (std::size_t at = 0; (at = lost.find("row = \"row-", at)) != std::string::npos; ++at)
      ++rowsOnPage;
    page = {overwritten(middle), kRows - rowsOnPage};
    root = {overwritten(rootPage(sound, "v2TrackedEvents")), kRows};
  }

  // Puts the damaged store in place and opens it, which moves it aside for a fresh one
  // with the tables; the carry-over is left to the caller.
  std::unique_ptr<MMSQLite3DB> openDamaged(const Damage& damage) {
    std::error_code ec;
    fs::create_directories(store.parent_path(), ec);
    for (const auto& entry : fs::directory_iterator(store.parent_path(), ec))
      if (entry.path() != store) fs::remove(entry.path(), ec);
    writeBytes(store, damage.bytes);
    auto db = std::make_unique<MMSQLite3DB>(kTrackingDatabaseName, kTrackingDatabaseSubdir);
    if (!db->dbOK() || !db->damagedCopy() ||
        !db->executeScript(MedioraTrackedEventDatabase::kCreateEventsTable) ||
        !db->executeScript(MedioraTrackedEventDatabase::kCreateMaxTimestampsTable))
      std::abort();
    return db;
  }

  // Copies the sound store whole into a fresh one, as whole records or column by column;
  // the rows copied.
  std::int64_t copyWhole(bool byColumns, double* seconds) {
    sqlite3* db = freshStore(copy);
    exec(db, "ATTACH DATABASE '" + sound.string() + "' AS sound;");
    std::string columns;
    for (const char* name : kColumns) columns += std::string(columns.empty() ? "" : ", ") + name;
    const std::string insert =
        byColumns ? "INSERT INTO main.v2TrackedEvents (" + columns + ") SELECT " + columns +
                        " FROM sound.v2TrackedEvents;"
                  : "INSERT INTO main.v2TrackedEvents SELECT * FROM sound.v2TrackedEvents;";
    *seconds = benchsupport::secondsOf([&] {
      exec(db, "BEGIN;");
      exec(db, insert);
      exec(db, "COMMIT;");
    });
    const std::int64_t rows = count(db, "SELECT count(*) FROM main.v2TrackedEvents;");
    sqlite3_close(db);
    return rows;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool sameRows() {
  Fixture& f = fixture();
  double seconds = 0;
  for (const Damage* damage : {&f.page, &f.root}) {
    auto db = f.openDamaged(*damage);
    const auto carried = static_cast<std::int64_t>(db->carryOverDamagedRows());
    const std::int64_t stored = count(db->database(), "SELECT count(*) FROM v2TrackedEvents;");
    std::printf("%s: carried over %lld, stored %lld, expected %d\n",
                damage == &f.page ? "a table page overwritten" : "the root page overwritten",
                static_cast<long long>(carried), static_cast<long long>(stored), damage->rows);
    if (carried != damage->rows || stored != carried) return false;
  }
  std::printf("the damaged page held %d rows\n", f.rowsOnPage);
  return f.rowsOnPage > 0 && f.copyWhole(false, &seconds) == kRows &&
         f.copyWhole(true, &seconds) == kRows;
}

benchsupport::Pairs salvage;  // seconds: carry-over, copy column by column
benchsupport::Pairs salvageRoot;  // the same, the root page lost
benchsupport::Pairs records;  // seconds: copy of whole records, copy column by column
benchsupport::Pairs opening;  // seconds: opening the damaged store (check, move aside)

void runSalvage(benchmark::State& state, const Damage& damage, benchsupport::Pairs& pairs) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    ++round;
    benchsupport::runPair(
        round, pairs,
        [&] {
          std::unique_ptr<MMSQLite3DB> db;
          const double open = benchsupport::secondsOf([&] { db = f.openDamaged(damage); });
          if (&pairs == &salvage) opening.add(open, open);
          return benchsupport::secondsOf([&] {
            if (static_cast<int>(db->carryOverDamagedRows()) != damage.rows) std::abort();
          });
        },
        [&] {
          double byColumns = 0;
          double whole = 0;
          if (f.copyWhole(true, &byColumns) != kRows || f.copyWhole(false, &whole) != kRows)
            std::abort();
          records.add(whole, byColumns);
          return byColumns;
        });
  }
  state.counters["salvage_ratio"] = pairs.medianRatio();
}

void BM_Salvage(benchmark::State& state) { runSalvage(state, fixture().page, salvage); }
void BM_SalvageLostRoot(benchmark::State& state) {
  runSalvage(state, fixture().root, salvageRoot);
}

}  // namespace

BENCHMARK(BM_Salvage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalvageLostRoot)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameRows()) {
    std::fprintf(stderr, "the carry-over or the copy did not give back the rows expected\n");
    return 1;
  }
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  if (salvage.a.empty()) return 0;
  std::printf("\n%d queued events, one table page overwritten (medians of %zu alternating pairs)\n",
              kRows, salvage.a.size());
  std::printf("  opening the damaged store (check, move aside) %8.1f ms\n",
              opening.medianA() * 1e3);
  std::printf("  whole copy as records (SELECT *)  %8.1f ms\n", records.medianA() * 1e3);
  std::printf(
      "  carry-over %8.1f ms   whole copy column by column %8.1f ms   ratio %.2fx, goal at "
      "most %.1fx: %s\n",
      salvage.medianA() * 1e3, salvage.medianB() * 1e3, salvage.medianRatio(), kGoal,
      benchsupport::verdict(salvage.medianRatio() <= kGoal));
  std::printf("  carry-over against the copy of whole records: %.2fx\n",
              salvage.medianA() / records.medianA());
  if (!salvageRoot.a.empty()) {
    std::printf(
        "  root page lost: carry-over %8.1f ms   whole copy column by column %8.1f ms   ratio "
        "%.2fx, goal at most %.1fx: %s\n",
        salvageRoot.medianA() * 1e3, salvageRoot.medianB() * 1e3, salvageRoot.medianRatio(),
        kGoal, benchsupport::verdict(salvageRoot.medianRatio() <= kGoal));
  }
  return 0;
}
