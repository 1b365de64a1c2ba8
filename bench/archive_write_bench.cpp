// Writing a feed archive's bytes (platform::KeyedArchiver over PropertyList::toData's binary
// writer) for 10,000 to 200,000 stored stories, against two figures measured in the same
// run: libplist's own binary writer on the same list (at 10,000 stories only: its object
// table makes it quadratic, minutes at 200,000), and libplist's reading of the bytes
// written (the floor: one linear pass over the same file).
//
// Before timing, ours must write exactly the bytes libplist writes, and read back with as
// many stories. Memory is the most heap the write holds at once beside the size of what it
// wrote. Goals: 200,000 stories in under 1 s, memory under 3x
// the file.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <benchmark/benchmark.h>
#include <plist/plist.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "feed_stories.h"
#include "heap_count.h"
#include "core/feed/feed.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/property_list.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGoalStories = 200000;
constexpr double kGoalSeconds = 1.0;
constexpr double kGoalMemory = 3.0;  // times the file
constexpr int kPeerStories = 10000;

platform::Value archiveValue(int stories) {
  core::Feed feed;
  feed.links = {core::Link("https://news.example/", "alternate", "text/html", std::nullopt)};
  feed.host = "https://news.example";
  for (int n = stories - 1; n >= 0; --n) feed.entries.push_back(benchsupport::storedStory(n));
  return platform::Value(feed.encode());
}

std::string bytesOf(const platform::Data& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::optional<platform::Data> oursWrite(const platform::Value& root) {
  return platform::KeyedArchiver::archivedDataWithRootObject(root);
}

// libplist's binary writer on the same list: its tree read from the XML libplist itself
// writes of the list (these stories hold strings, booleans, arrays and dictionaries only,
// which the XML form keeps exactly).
struct LibplistTree {
  explicit LibplistTree(const platform::Value& root) {
    platform::Dictionary envelope{{"$archiver", platform::Value("TessivaneKeyedArchiver")},
                                  {"$version", platform::Value(1)},
                                  {"$top", platform::Value(platform::Dictionary{{"root", root}})}};
    auto xml = platform::PropertyList::toData(platform::Value(std::move(envelope)),
                                              platform::PropertyListFormat::XML);
    if (xml) plist_from_xml(reinterpret_cast<const char*>(xml->data()), std::uint32_t(xml->size()), &tree);
  }
  ~LibplistTree() { plist_free(tree); }
  LibplistTree(const LibplistTree&) = delete;
  LibplistTree& operator=(const LibplistTree&) = delete;

  std::string write() const {
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(tree, &raw, &length);
    std::string out(raw ? raw : "", length);
    std::free(raw);
    return out;
  }
  plist_t tree = nullptr;
};

struct Row {
  int stories;
  double oursSeconds;
  double readSeconds;     // libplist reading the same bytes
  double libplistSeconds; // libplist writing (0: not run at this size)
  double fileMB;
  double peakMB;
};
std::vector<Row> rows;

// Each iteration is one pair: our write and libplist's read of its bytes, in alternating
// order; libplist's write joins at the size it can manage.
void BM_ArchiveWrite(benchmark::State& state) {
  const int stories = int(state.range(0));
  const platform::Value root = archiveValue(stories);
  std::string written;
  double peakMB = 0;
  {
    const std::size_t before = heapcount::heldBytes();
    heapcount::resetPeak();
    auto data = oursWrite(root);
    const std::size_t peak = heapcount::peakBytes();
    if (!data) {
      state.SkipWithError("the write failed");
      return;
    }
    written = bytesOf(*data);
    peakMB = double(peak - before) / (1 << 20);
  }
  std::unique_ptr<LibplistTree> peer;
  if (stories == kPeerStories) peer = std::make_unique<LibplistTree>(root);
  benchsupport::Pairs pairs;
  std::vector<double> libplistSeconds;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs,
        [&] { return benchsupport::secondsOf([&] { benchmark::DoNotOptimize(oursWrite(root)); }); },
        [&] {
          return benchsupport::secondsOf([&] {
            plist_t back = nullptr;
            plist_from_bin(written.data(), std::uint32_t(written.size()), &back);
            plist_free(back);
          });
        });
    if (peer) libplistSeconds.push_back(benchsupport::secondsOf([&] { benchmark::DoNotOptimize(peer->write()); }));
  }
  rows.push_back({stories, pairs.medianA(), pairs.medianB(), benchsupport::median(libplistSeconds),
                  double(written.size()) / (1 << 20), peakMB});
  state.counters["ours_ms"] = pairs.medianA() * 1e3;
  state.counters["read_ms"] = pairs.medianB() * 1e3;
}
BENCHMARK(BM_ArchiveWrite)
    ->Arg(kPeerStories)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(kGoalStories)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Ours writes libplist's bytes exactly, and they read back with every story.
bool check() {
  const platform::Value root = archiveValue(2000);
  auto ours = oursWrite(root);
  if (!ours || bytesOf(*ours) != LibplistTree(root).write()) {
    std::fprintf(stderr, "ours and libplist wrote different bytes\n");
    return false;
  }
  auto back = platform::KeyedUnarchiver::unarchiveObjectWithData(*ours);
  if (!back || (*back)["feed_entries"].count() != 2000) {
    std::fprintf(stderr, "the archive did not read back with every story\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!check()) return 1;
  std::printf("check: ours writes libplist's bytes, and they read back with every story\n");
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\nfeed archive bytes, medians of alternating pairs\n");
  std::printf("%8s %9s %10s %16s %18s %10s %8s\n", "stories", "file MB", "ours ms",
              "libplist read ms", "libplist write ms", "peak MB", "x file");
  for (const Row& r : rows) {
    std::printf("%8d %9.1f %10.1f %16.1f %18s %10.1f %8.2f\n", r.stories, r.fileMB,
                r.oursSeconds * 1e3, r.readSeconds * 1e3,
                r.libplistSeconds > 0 ? std::to_string(int(r.libplistSeconds * 1e3)).c_str() : "-",
                r.peakMB, r.peakMB / r.fileMB);
  }
  for (const Row& r : rows) {
    if (r.stories != kGoalStories) continue;
    std::printf("goal: %d stories in under %.0f s: %.3f s, %s\n", kGoalStories, kGoalSeconds,
                r.oursSeconds, benchsupport::verdict(r.oursSeconds < kGoalSeconds));
    std::printf("goal: memory under %.0fx the file: %.2fx, %s\n", kGoalMemory, r.peakMB / r.fileMB,
                benchsupport::verdict(r.peakMB / r.fileMB < kGoalMemory));
  }
  return 0;
}
