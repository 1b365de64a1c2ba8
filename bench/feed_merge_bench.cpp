// Merging a fresh feed into a large stored one (core::Feed::mergeFeed) with the story cap
// off (max_stories -1), so the stored list only grows: 100 fresh items (90 already stored,
// 10 new) into 10,000, 30,000 and 100,000 stored ones.
//
// The stored list is made the two ways the app makes one: decoded from its archive (the
// parsers build theirs item by item the same way), and left by an earlier merge (the
// decoded list after a refresh that brought its 100 newest items again). The floor, timed
// in the same run in alternating pairs, is the least any merge by guid does here: hash
// every stored and fresh guid once and put the fresh items in front. Before timing, the
// merge's result is checked: fresh items first, matched ones keep their stored state, the
// rest of the stored ones follow in order. Goal: 100,000 stored + 100 fresh in under 50 ms.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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
// thumbnail; and a fresh copy: the `newer` ones after them and the newest stored ones, 100
// in all.
core::Feed storedFeed(int size) {
  core::Feed feed;
  for (int n = size - 1; n >= 0; --n) {
    feed.entries.push_back(benchsupport::storedStory(n));
    feed.entries.back().thumbnailImage = platform::Data{1, 2, 3};
  }
  return feed;
}
core::Feed freshFeed(int size, int newer = kFreshNew) {
  core::Feed feed;
  for (int n = size + newer - 1; n >= size + newer - kFresh; --n) {
    feed.entries.push_back(benchsupport::storedStory(n));
  }
  return feed;
}

// How the stored list was made.
enum class Made { kDecoded, kMerged };
const char* nameOf(Made made) { return made == Made::kDecoded ? "decoded" : "merged"; }

// The stored feed of `size` stories read back from `archive`, its archive; after a refresh
// that brought its 100 newest again when `made` says so.
std::shared_ptr<core::Feed> storedList(const platform::Dictionary& archive, int size, Made made) {
  std::shared_ptr<core::Feed> feed = core::Feed::decode(archive);
  if (made == Made::kMerged) feed->mergeFeed(freshFeed(size, 0));
  return feed;
}

double oursMs(const platform::Dictionary& archive, int size, Made made, const core::Feed& fresh) {
  std::shared_ptr<core::Feed> into = storedList(archive, size, made);
  core::Feed from(fresh);
  auto start = Clock::now();
  into->mergeFeed(std::move(from));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  benchmark::DoNotOptimize(into->entries.front());
  return ms;
}

double floorMs(const platform::Dictionary& archive, int size, Made made, const core::Feed& fresh) {
  std::shared_ptr<core::Feed> into = storedList(archive, size, made);
  core::Feed from(fresh);
  auto start = Clock::now();
  std::size_t hashes = 0;
  for (const core::Entry& e : into->entries) hashes += std::hash<std::string_view>()(*e.guid);
  for (const core::Entry& e : from.entries) hashes += std::hash<std::string_view>()(*e.guid);
  benchmark::DoNotOptimize(hashes);
  into->entries.insert(into->entries.begin(), std::make_move_iterator(from.entries.begin()),
                       std::make_move_iterator(from.entries.end()));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  benchmark::DoNotOptimize(into->entries.front());
  return ms;
}

bool checkMerge(Made made) {
  const int size = 1000;
  std::shared_ptr<core::Feed> stored = storedList(storedFeed(size).encode(), size, made);
  stored->mergeFeed(freshFeed(size));
  if (stored->entries.size() != std::size_t(size + kFreshNew)) return false;
  for (int i = 0; i < size + kFreshNew; ++i) {
    const core::Entry& e = stored->entries[std::size_t(i)];
    if (e.guid != benchsupport::storedStory(size + kFreshNew - 1 - i).guid) return false;
    // The new ones have no thumbnail yet; matched and kept ones keep theirs.
    if (bool(e.thumbnailImage) != (i >= kFreshNew)) return false;
  }
  return true;
}

struct Row {
  int size;
  Made made;
  double ours;
  double floor;
  double ratio;
};
std::vector<Row> rows;

void BM_Merge(benchmark::State& state) {
  const int size = int(state.range(0));
  const Made made = Made(state.range(1));
  const platform::Dictionary archive = storedFeed(size).encode();
  const core::Feed fresh = freshFeed(size);
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs, [&] { return oursMs(archive, size, made, fresh); },
        [&] { return floorMs(archive, size, made, fresh); });
  }
  rows.push_back({size, made, pairs.medianA(), pairs.medianB(), pairs.medianRatio()});
  state.counters["merge_ms"] = rows.back().ours;
  state.counters["floor_ms"] = rows.back().floor;
}
BENCHMARK(BM_Merge)
    ->ArgsProduct({{10000, 30000, kGoalSize}, {int(Made::kDecoded), int(Made::kMerged)}})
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
  if (!checkMerge(Made::kDecoded) || !checkMerge(Made::kMerged)) {
    std::fprintf(stderr, "the merge did not keep the fresh items first and the stored state\n");
    return 1;
  }
  std::printf("check: fresh items first, matched ones keep their thumbnails, the rest follow\n");
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\n%d fresh into N stored, cap off (medians of alternating pairs)\n", kFresh);
  std::printf("%8s %-12s %10s %10s %8s\n", "N", "stored list", "merge ms", "floor ms", "ratio");
  for (const Row& r : rows) {
    std::printf("%8d %-12s %10.2f %10.2f %8.2f\n", r.size, nameOf(r.made), r.ours, r.floor,
                r.ratio);
  }
  for (const Row& r : rows) {
    if (r.size != kGoalSize) continue;
    std::printf("goal: %d stored + %d fresh in under %.0f ms (stored list %s): %.2f ms, %s\n",
                kGoalSize, kFresh, kGoalMs, nameOf(r.made), r.ours,
                benchsupport::verdict(r.ours < kGoalMs));
  }
  return 0;
}
