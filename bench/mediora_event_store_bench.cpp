// The Mediora tracked-event store on a real file: every tracked event is stored on the
// main thread in a transaction of its own, and termination reads the whole queue.
//   - inserts: 10,000 events one by one through insertTrackedEventToQueue (statement,
//     statistics and firsts) against the floor of raw SQLite doing one prepared insert of
//     the same row values per transaction;
//   - queue read: retrieveQueuedEvents of 10,000 events (it reads five text columns a row
//     back into dictionaries) against one select of the same columns with raw SQLite.
// Same schema, same default pragmas, fresh files in the same folder, timed in alternating
// pairs. Goals: inserts at most 1.5x the floor, the queue read at most 3x.
//
// Before timing, both sides must store and read the same number of rows with the same
// values in the columns compared.
//
// Run by hand from a Release build; the figures depend on the machine and its disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ads/mediora/mediora_tracked_event_database.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/old_style_property_list.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MedioraTrackedEvent;
using ads::mediora::MedioraTrackedEventDatabase;
using platform::Value;

constexpr int kEvents = 10'000;
constexpr std::uint32_t kRun = 800'000'000;
constexpr double kInsertGoal = 1.5;
constexpr double kReadGoal = 3.0;

std::vector<MedioraTrackedEvent> makeEvents() {
  std::vector<MedioraTrackedEvent> events;
  const char* types[] = {"MMAdViewed", "Launch", "Tap", "Scroll", "Share"};
  for (int i = 0; i < kEvents; ++i) {
    MedioraTrackedEvent e = MedioraTrackedEvent::makeNew(3, "1.0");
    e.eventType = types[i % 5];
    e.runID = kRun - 100;
    e.timestamp = platform::Date::fromTimeIntervalSince1970(1772619300 + i);
    e.connStatus = "WiFiConnected";
    if (i % 5 == 0) e.adID = "ad-" + std::to_string(i % 37);
    e.stringValues = platform::Dictionary{{"MMAdSlot", Value("iphone_main")},
                                          {"MMAdVersion", Value("4")},
                                          {"MMAdID", Value("ad-" + std::to_string(i % 37))}};
    e.numericValues =
        platform::Dictionary{{"MMAdStartTimeKey", Value(791000000.5 + i)}, {"taps", Value(i % 7)}};
    e.durationValues = platform::Dictionary{{"MMAdViewDuration", Value(12.5)}};
    events.push_back(std::move(e));
  }
  return events;
}

std::string text(const std::optional<platform::Dictionary>& d) {
  return d ? platform::oldStylePropertyListText(Value(*d)) : "{}";
}

// The floor: the same table, one prepared insert of the same row values per transaction.
class RawStore {
 public:
  explicit RawStore(const fs::path& path) {
    fs::remove(path);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
    exec(std::string(MedioraTrackedEventDatabase::kCreateEventsTable));
    exec(std::string(MedioraTrackedEventDatabase::kCreateMaxTimestampsTable));
    const char* insert =
        "INSERT INTO v2TrackedEvents (wasBroadcast, timestamp, eventType, adID, connStatus, "
        "latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy, isFirstEver, "
        "isFirstForMonth, isFirstForDay, isFirstForHour, countForMonth, countForDay, "
        "countForHour, runID, runNumber, runDuration, adExit, userCount, userDuration, userDict, "
        "stringValues, numericValues, durationValues, breadcrumbs, appVersion, systemVersion, "
        "hardwareVersion, eventID,adChildAdID,adParentAdID,adIsAClone) VALUES (0, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
    if (sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) != SQLITE_OK) std::abort();
  }
  ~RawStore() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void insert(const MedioraTrackedEvent& e) {
    exec("BEGIN;");
    int p = 0;
    auto t = [&](const std::string& s) {
      sqlite3_bind_text(insert_, ++p, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    auto d = [&](double v) { sqlite3_bind_double(insert_, ++p, v); };
    auto n = [&](std::int64_t v) { sqlite3_bind_int64(insert_, ++p, v); };
    d(e.timestamp->timeIntervalSince1970());
    t(*e.eventType);
    t(e.adID.value_or("(null)"));
    t(*e.connStatus);
    for (int i = 0; i < 5; ++i) d(0);
    n(0), n(1), n(1), n(1), n(1), n(1), n(1);
    n(e.runID), n(e.runNumber), n(e.runDuration), n(e.adExit), n(e.userCount), n(e.userDuration);
    t("{}");
    t(text(e.stringValues)), t(text(e.numericValues)), t(text(e.durationValues)), t("{}");
    t(*e.appVersion), t(*e.systemVersion), t(*e.hardwareVersion);
    n(e.eventID);
    t("(null)"), t("(null)");
    n(0);
    if (sqlite3_step(insert_) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert_);
    exec("COMMIT;");
  }
  // Reads every queued row's columns as the store does, texts copied out.
  std::size_t readQueue(std::size_t* textBytes = nullptr) {
    sqlite3_stmt* select = nullptr;
    const std::string sql(
        "SELECT dbID, timestamp, eventType, adID, connStatus, latitude, longitude, altitude, "
        "horizontalAccuracy, verticalAccuracy, isFirstEver, isFirstForMonth, isFirstForDay, "
        "isFirstForHour, countForMonth, countForDay, countForHour, runID, runNumber, runDuration, "
        "adExit, userCount, userDuration, userDict, stringValues, numericValues, durationValues, "
        "breadcrumbs, appVersion, systemVersion, hardwareVersion, eventID,adChildAdID,"
        "adParentAdID,adIsAClone FROM v2TrackedEvents WHERE wasBroadcast = 0;");
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) std::abort();
    std::size_t rows = 0, bytes = 0;
    std::vector<std::string> texts;
    while (sqlite3_step(select) == SQLITE_ROW) {
      texts.clear();
      for (int c = 0; c < 35; ++c) {
        if (sqlite3_column_type(select, c) == SQLITE_TEXT) {
          const auto* s = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
          texts.emplace_back(s, static_cast<std::size_t>(sqlite3_column_bytes(select, c)));
          bytes += texts.back().size();
        } else {
          benchmark::DoNotOptimize(sqlite3_column_double(select, c));
        }
      }
      ++rows;
    }
    sqlite3_finalize(select);
    if (textBytes) *textBytes = bytes;
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

struct Fixture {
  fs::path folder;
  std::vector<MedioraTrackedEvent> events = makeEvents();
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "mediora_store_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
  }
  ~Fixture() { fs::remove_all(folder); }
  // A fresh app home, so the store starts with a new file.
  void freshHome(int round) {
    const fs::path home = folder / ("home" + std::to_string(round));
    fs::remove_all(home);
    if (!platform::AppHome::setRoot(home)) std::abort();
    MedioraTrackedEventDatabase::resetForTesting();
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool sameResults() {
  Fixture& f = fixture();
  f.freshHome(0);
  MedioraTrackedEventDatabase ours(kRun);
  RawStore raw(f.folder / "check_raw.sql");
  for (auto e : f.events) {
    if (!ours.insertTrackedEventToQueue(e, false)) return false;
    raw.insert(e);
  }
  const auto queue = ours.retrieveQueuedEvents();
  if (!queue || queue->size() != kEvents || raw.readQueue() != kEvents) return false;
  for (std::size_t i = 0; i < queue->size(); i += 997) {
    const auto& e = (*queue)[i];
    if (e.eventType != f.events[i].eventType || e.eventID != f.events[i].eventID ||
        e.stringValues->at("MMAdSlot") != Value("iphone_main"))
      return false;
  }
  return true;
}

benchsupport::Pairs inserts;  // seconds: ours, raw
benchsupport::Pairs reads;

void BM_InsertEvents(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    f.freshHome(++round);
    auto ours = std::make_unique<MedioraTrackedEventDatabase>(kRun);
    auto raw = std::make_unique<RawStore>(f.folder / "raw.sql");
    benchsupport::runPair(
        round, inserts,
        [&] {
          return benchsupport::secondsOf([&] {
            for (auto e : f.events)
              if (!ours->insertTrackedEventToQueue(e, false)) std::abort();
          });
        },
        [&] {
          return benchsupport::secondsOf([&] {
            for (const auto& e : f.events) raw->insert(e);
          });
        });
    // The filled stores are read next.
    benchsupport::runPair(
        round, reads,
        [&] {
          return benchsupport::secondsOf([&] {
            if (ours->retrieveQueuedEvents()->size() != kEvents) std::abort();
          });
        },
        [&] {
          return benchsupport::secondsOf([&] {
            if (raw->readQueue() != kEvents) std::abort();
          });
        });
  }
  state.counters["insert_ratio"] = inserts.medianRatio();
  state.counters["read_ratio"] = reads.medianRatio();
}

}  // namespace

BENCHMARK(BM_InsertEvents)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameResults()) {
    std::fprintf(stderr, "the store and raw SQLite did not keep the same rows\n");
    return 1;
  }
  std::printf("check: both stored and read back the same %d rows\n", kEvents);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  if (inserts.a.empty()) return 0;
  std::printf("\n%d events, one transaction each (medians of %zu alternating pairs)\n", kEvents,
              inserts.a.size());
  std::printf(
      "  store inserts %8.1f ms   raw SQLite %8.1f ms   ratio %.2fx, goal at most %.1fx: %s\n",
      inserts.medianA() * 1e3, inserts.medianB() * 1e3, inserts.medianRatio(), kInsertGoal,
      benchsupport::verdict(inserts.medianRatio() <= kInsertGoal));
  std::printf(
      "  queue read    %8.1f ms   raw SQLite %8.1f ms   ratio %.2fx, goal at most %.1fx: %s\n",
      reads.medianA() * 1e3, reads.medianB() * 1e3, reads.medianRatio(), kReadGoal,
      benchsupport::verdict(reads.medianRatio() <= kReadGoal));
  return 0;
}
