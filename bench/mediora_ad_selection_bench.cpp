// The choice of a Mediora ad for a slot, which runs on the main thread each time a slot
// appears: nextAdForAdView over 200 cached ads of the slot's type on a real store file
// (the candidates read back into ads with their list texts parsed, then every rule of
// every ad: slot name, folder, network, dates, time slices, run impressions, keywords,
// the rotation), against the floor of raw SQLite selecting the same rows and columns with
// the same statement and copying their texts out.
// Same file, timed in alternating pairs. Goals: a median under 5 ms, and at most 4x the
// floor.
//
// Before timing, both sides must read the same 200 rows and the selection must answer an
// ad.
//
// Run by hand from a Release build; the figures depend on the machine and its disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "bench_support.h"
#include "platform/base/app_home.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MedioraAdServer;
using ads::mediora::MedioraAdSlot;
using ads::mediora::MMCachedAd;
using ads::mediora::MMCachedAdDatabase;
using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr int kAds = 200;
constexpr double kMedianGoalMs = 5.0;
constexpr double kRatioGoal = 4.0;

struct Slot : MedioraAdSlot {
  std::int32_t adSlotType() const override { return 3; }
  platform::Size adSlotSize() const override { return {}; }
  std::optional<std::string> adSlotKey() const override { return "iphone_main"; }
  std::optional<std::vector<std::string>> adSlotKeywords() const override {
    return std::vector<std::string>{"news", "local sports"};
  }
  std::optional<std::vector<std::string>> adBlockKeywords() const override {
    return std::vector<std::string>{"casino"};
  }
};

Value texts(std::vector<std::string> items) {
  Array array;
  for (auto& item : items) array.emplace_back(std::move(item));
  return Value(std::move(array));
}

// An ad as the bundles describe them: lists, resources, a day-long time slice, dates.
MMCachedAd makeAd(int i) {
  const double now = platform::Date::now().timeIntervalSince1970();
  MMCachedAd ad(Dictionary{
      {"adID", "ad-" + std::to_string(i)},
      {"adSlotType", 3},
      {"mainFile", "index.html"},
      {"maxRunImpressions", 1000},
      {"startDate", now - 86400},
      {"endDate", now + 86400 * 30},
      {"slotTargetNames", texts({"iphone_main", "iphone_other"})},
      {"slotTargetKeywords", texts(i % 4 ? std::vector<std::string>{"news", "sport(s)?"}
                                         : std::vector<std::string>{})},
      {"blockList", texts({"gambling", "adult"})},
      {"displayTimeSlices", Value(Array{Value(Dictionary{{"startTime", 0}, {"endTime", 86400}})})},
      {"trackingPixels", texts({"https://pixel.test/" + std::to_string(i)})},
      {"htmlResources", Value(Dictionary{{"style.css", "body { margin: 0 }"},
                                         {"click", "https://click.test/" + std::to_string(i)}})},
      {"adWeight", 1 + i % 3},
  });
  ad.lastDisplayDate = platform::Date::fromTimeIntervalSince1970(now - 1000 + i);
  return ad;
}

// The floor: the candidates' statement, every column read and texts copied out.
std::size_t rawSelect(sqlite3* db) {
  static const char* sql =
      "SELECT adID, fetchTimestamp, lastModTimestamp, lastDisplayTimestamp, adType, adSlotType, "
      "adClipType, width, height, expandedWidth, expandedHeight, image, imageName, "
      "clickThroughURLString, htmlResources, otherResources, impressions, maxImpressions, "
      "maxRunImpressions, startTimestamp, endTimestamp, displayTimeSlices, blockList, "
      "slotTargetKey, slotTargetNames, slotTargetKeywords, avcClassName, mainFile, "
      "expandedMainFile, expandedTitle, isTest, adVersion, minimumNetwork, displaysCloseButton, "
      "closeButtonLibID, closeButtonOrientation, adWeight, trackingPixels, notForAdRotation, "
      "transparentBackground FROM cachedAds WHERE impressions < maxImpressions and adSlotType = "
      "? ORDER BY lastDisplayTimestamp ASC;";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &select, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_int(select, 1, 3);
  std::size_t rows = 0;
  std::vector<std::string> row;
  while (sqlite3_step(select) == SQLITE_ROW) {
    row.clear();
    for (int c = 0; c < 40; ++c) {
      const int type = sqlite3_column_type(select, c);
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, c));
        row.emplace_back(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(select, c)));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_double(select, c));
      }
    }
    benchmark::DoNotOptimize(row.data());
    ++rows;
  }
  sqlite3_finalize(select);
  return rows;
}

struct Fixture {
  fs::path folder;
  std::shared_ptr<MedioraAdServer> server;
  sqlite3* raw = nullptr;
  Slot slot;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "mediora_selection_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    if (!platform::AppHome::setRoot(folder / "home")) std::abort();
    server = MedioraAdServer::init();
    if (!server) std::abort();
    for (int i = 0; i < kAds; ++i) {
      const MMCachedAd ad = makeAd(i);
      if (!server->adDB()->insertCachedAd(ad)) std::abort();
      fs::create_directories(*ad.path());
      if (i % 2 == 0) server->adDB()->incrementRunImpressionsForAdWithID(*ad.adID);
    }
    const auto file = MMCachedAdDatabase::databasePath("MMAdCache", "Mediora/MMAdCache");
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) std::abort();
  }
  ~Fixture() {
    sqlite3_close(raw);
    server.reset();
    fs::remove_all(folder);
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool sameRows() {
  Fixture& f = fixture();
  const auto candidates = f.server->availableAdsForAdView(f.slot);
  return candidates && candidates->size() == kAds && rawSelect(f.raw) == kAds &&
         f.server->qualifiedAdsFromList(*candidates, f.slot).size() == kAds &&
         f.server->nextAdForAdView(f.slot).has_value();
}

benchsupport::Pairs selections;  // seconds: ours, raw

void BM_NextAdForAdView(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        ++round, selections,
        [&] {
          return benchsupport::secondsOf([&] {
            if (!f.server->nextAdForAdView(f.slot)) std::abort();
          });
        },
        [&] {
          return benchsupport::secondsOf([&] {
            if (rawSelect(f.raw) != kAds) std::abort();
          });
        });
  }
  state.counters["ratio"] = selections.medianRatio();
}

}  // namespace

BENCHMARK(BM_NextAdForAdView)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameRows()) {
    std::fprintf(stderr, "the selection and raw SQLite did not read the same %d rows\n", kAds);
    return 1;
  }
  std::printf("check: both read the same %d rows, and every ad qualified\n", kAds);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  if (selections.a.empty()) return 0;
  const double ms = selections.medianA() * 1e3;
  std::printf("\n%d cached ads of the slot's type (medians of %zu alternating pairs)\n", kAds,
              selections.a.size());
  std::printf("  nextAdForAdView %7.2f ms, goal under %.0f ms: %s\n", ms, kMedianGoalMs,
              benchsupport::verdict(ms < kMedianGoalMs));
  std::printf("  raw select      %7.2f ms   ratio %.2fx, goal at most %.1fx: %s\n",
              selections.medianB() * 1e3, selections.medianRatio(), kRatioGoal,
              benchsupport::verdict(selections.medianRatio() <= kRatioGoal));
  return 0;
}
