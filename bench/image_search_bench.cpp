// The thumbnail search of a finished item on hostile descriptions: one RSS item whose
// description holds "<img " many times and no image source (60,000 times is 300 KB, 200,000
// times 1 MB), parsed whole (document, RSS parser, item finishing), against the libxml2
// parse of the same bytes alone (the floor), in alternating pairs. A search that restarts
// after each "<img" grows with the square of the size; a linear one keeps "ours / floor"
// about flat as the description grows.
//
// Before timing, each document must give one item without a thumbnail and, with a real image
// on a later line, that image.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/feed/feed.h"
#include "core/feed/feed_document.h"
#include "platform/base/log.h"

namespace {

// ours / floor at the largest size may be at most this many times what it is at the
// smallest: the search is linear when the ratio stays about flat.
constexpr double kGoalRatioGrowth = 2.0;

const std::vector<int> kSizes = {1000, 10000, 60000, 200000};

// One RSS item; the description is escaped markup, as feeds carry it.
std::string makeFeed(int imageTags, bool imageAtEnd) {
  std::string description;
  description.reserve(static_cast<std::size_t>(imageTags) * 8 + 64);
  for (int i = 0; i < imageTags; ++i) description += "&lt;img ";
  // U+2028 survives the item's removal of CR and LF and ends the line that the search looks
  // on, so the image after it is the first that matches.
  if (imageAtEnd) description += "\xE2\x80\xA8&lt;img src=\"https://img.example/late.png\"&gt;";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
         "<link>https://news.example/</link><item><title>Hostile</title>"
         "<link>https://news.example/1</link><description>" +
         description + "</description></item></channel></rss>\n";
}

std::unique_ptr<core::Feed> parseOurs(const std::string& body) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size());
  return core::parseFeedDocument(core::feedDocument(bytes), nullptr);
}

void parseFloor(const std::string& body) {
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  benchmark::DoNotOptimize(doc);
  xmlFreeDoc(doc);
}

struct Row {
  int tags;
  double ours;   // seconds per parse, median
  double floor;  // the same for the libxml2 floor
  double ratio;  // median of the pairs' ours / floor
};
std::vector<Row> rows;

// Each iteration is one pair: our parse and the floor's, in alternating order.
void BM_Compare(benchmark::State& state, int tags) {
  const std::string body = makeFeed(tags, false);
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs,
        [&] { return benchsupport::secondsOf([&] { benchmark::DoNotOptimize(parseOurs(body)); }); },
        [&] { return benchsupport::secondsOf([&] { parseFloor(body); }); });
  }
  rows.push_back({tags, pairs.medianA(), pairs.medianB(), pairs.medianRatio()});
  state.counters["ours_ms"] = pairs.medianA() * 1e3;
  state.counters["floor_ms"] = pairs.medianB() * 1e3;
  state.counters["ours/floor"] = pairs.medianRatio();
}

}  // namespace

int main(int argc, char** argv) {
  platform::ScopedLogCapture quiet;
  benchmark::Initialize(&argc, argv);

  for (int tags : {1000, 60000}) {
    auto none = parseOurs(makeFeed(tags, false));
    auto late = parseOurs(makeFeed(tags, true));
    if (none->entries.size() != 1 || none->entries[0].thumbnail || late->entries.size() != 1 ||
        late->entries[0].thumbnail.value_or("") != "https://img.example/late.png") {
      std::fprintf(stderr, "%d tags: the thumbnail search gave a wrong result\n", tags);
      return 1;
    }
  }
  std::printf("check: no thumbnail without a source; the later line's image is found\n");

  for (int tags : kSizes) {
    benchmark::RegisterBenchmark(("compare/" + std::to_string(tags)).c_str(), BM_Compare, tags)
        ->Iterations(11)
        ->Unit(benchmark::kMillisecond);
  }
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\nmedians of alternating pairs\n%8s %8s %10s %12s %14s\n", "tags", "KB", "ours ms",
              "floor ms", "ours / floor");
  for (const Row& r : rows) {
    std::printf("%8d %8d %10.2f %12.2f %13.2fx\n", r.tags, r.tags * 5 / 1000, r.ours * 1e3,
                r.floor * 1e3, r.ratio);
  }
  if (rows.size() < 2 || rows.front().ratio <= 0) return 0;
  const double growth = rows.back().ratio / rows.front().ratio;
  std::printf("goal: ours / floor at %d tags at most %.1fx what it is at %d tags: %.2fx %s\n",
              rows.back().tags, kGoalRatioGrowth, rows.front().tags, growth,
              benchsupport::verdict(growth <= kGoalRatioGrowth));
  return 0;
}
