// Merging a fresh feed into a large stored one (core::Feed::mergeFeed) with the story cap
// off (max_stories -1), so the stored list only grows: 100 fresh items (90 already stored,
// 10 new) into 10,000, 30,000 and 100,000 stored ones.
//
// The floor, timed in the same run in alternating pairs, is the least any merge of this
// shape does: the fresh items first, then every stored one moved behind them into a new
// list. The stored list is timed with spare room for the fresh items (as a list read from
// its archive item by item has) and without (as one the last merge left at its size). Before timing,
// the merge's result is checked: fresh items first, matched ones keep their stored state,
// the rest of the stored ones follow in order. Goal: 100,000 stored + 100 fresh in under
// 50 ms.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "feed_stories.h"
#include "core/feed/feed.h"
#include "core/global_variables.h"
#include "platform/base/bundle.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFresh = 100;
constexpr int kFreshNew = 10;  // the others are already stored
constexpr double kGoalMs = 50;
constexpr int kGoalSize = 100000;

// `size` stored stories, the newest (highest number) first, each with a downloaded
// thumbnail; and the fresh copy: the 10 newer ones and the 90 newest stored.
core::Feed storedFeed(int size) {
  core::Feed feed;
  feed.entries.reserve(std::size_t(size));
  for (int n = size - 1; n >= 0; --n) {
    feed.entries.push_back(benchsupport::storedStory(n));
    feed.entries.back().thumbnailImage = platform::Data{1, 2, 3};
  }
  return feed;
}
core::Feed freshFeed(int size) {
  core::Feed feed;
  for (int n = size + kFreshNew - 1; n >= size + kFreshNew - kFresh; --n) {
    feed.entries.push_back(benchsupport::storedStory(n));
  }
  return feed;
}

// A copy of `stored` whose list has spare room for the fresh items (as a list read from
// its archive item by item has), or none (as one the last merge left at its size).
core::Feed copyOf(const core::Feed& stored, bool spareRoom) {
  core::Feed copy;
  if (spareRoom) copy.entries.reserve(stored.entries.size() * 2);
  copy.entries = stored.entries;  // keeps the reserved room: it fits
  return copy;
}

double oursMs(const core::Feed& stored, const core::Feed& fresh, bool spareRoom) {
  core::Feed into = copyOf(stored, spareRoom);
  core::Feed from(fresh);
  auto start = Clock::now();
  into.mergeFeed(std::move(from));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  benchmark::DoNotOptimize(into.entries.data());
  return ms;
}

double floorMs(const core::Feed& stored, const core::Feed& fresh) {
  core::Feed into = copyOf(stored, false);
  core::Feed from(fresh);
  auto start = Clock::now();
  std::vector<core::Entry> merged = std::move(from.entries);
  merged.reserve(merged.size() + into.entries.size());
  for (core::Entry& e : into.entries) merged.push_back(std::move(e));
  into.entries = std::move(merged);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  benchmark::DoNotOptimize(into.entries.data());
  return ms;
}

bool checkMerge() {
  const int size = 1000;
  core::Feed stored = storedFeed(size);
  stored.mergeFeed(freshFeed(size));
  if (stored.entries.size() != std::size_t(size + kFreshNew)) return false;
  for (int i = 0; i < size + kFreshNew; ++i) {
    const core::Entry& e = stored.entries[std::size_t(i)];
    if (e.guid != benchsupport::storedStory(size + kFreshNew - 1 - i).guid) return false;
    // The new ones have no thumbnail yet; matched and kept ones keep theirs.
    if (bool(e.thumbnailImage) != (i >= kFreshNew)) return false;
  }
  return true;
}

struct Row {
  int size;
  bool spareRoom;
  double ours;
  double floor;
  double ratio;
};
std::vector<Row> rows;

void BM_Merge(benchmark::State& state) {
  const int size = int(state.range(0));
  const bool spareRoom = state.range(1) != 0;
  const core::Feed stored = storedFeed(size);
  const core::Feed fresh = freshFeed(size);
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs, [&] { return oursMs(stored, fresh, spareRoom); },
        [&] { return floorMs(stored, fresh); });
  }
  rows.push_back({size, spareRoom, pairs.medianA(), pairs.medianB(), pairs.medianRatio()});
  state.counters["merge_ms"] = rows.back().ours;
  state.counters["floor_ms"] = rows.back().floor;
}
BENCHMARK(BM_Merge)
    ->ArgsProduct({{10000, 30000, kGoalSize}, {0, 1}})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The story cap off: every stored item stays.
  testsupport::TempDir bundle;
  testsupport::writeFile(bundle.path() / "global.plist",
                         "<plist version=\"1.0\"><dict><key>configuration</key><dict>"
                         "<key>max_stories</key><integer>-1</integer></dict></dict></plist>");
  platform::Bundle::setMain(bundle.path());
  core::GlobalVariables::resetForTesting();
  if (!checkMerge()) {
    std::fprintf(stderr, "the merge did not keep the fresh items first and the stored state\n");
    return 1;
  }
  std::printf("check: fresh items first, matched ones keep their thumbnails, the rest follow\n");
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\n%d fresh into N stored, cap off (medians of alternating pairs)\n", kFresh);
  std::printf("%8s %-12s %10s %10s %8s\n", "N", "spare room", "merge ms", "floor ms", "ratio");
  for (const Row& r : rows) {
    std::printf("%8d %-12s %10.2f %10.2f %8.2f\n", r.size, r.spareRoom ? "yes" : "no", r.ours,
                r.floor, r.ratio);
  }
  for (const Row& r : rows) {
    if (r.size != kGoalSize) continue;
    std::printf("goal: %d stored + %d fresh in under %.0f ms (%s spare room): %.2f ms, %s\n",
                kGoalSize, kFresh, kGoalMs, r.spareRoom ? "with" : "without", r.ours,
                benchsupport::verdict(r.ours < kGoalMs));
  }
  return 0;
}
