// An AdLoom flex banner from its reply body to the built container: the JSON reader, then
// the flex ad builder making 50 views (labels, gradients, plain views, pages of views)
// with 100 animations (basic and key-frame, two per view), against the floor of reading
// the same body with the JSON reader alone. Timed in alternating pairs. Goal: the build's
// median under 5 ms; the ratio to the floor is printed beside it, with the heap the built
// flex ad holds.
//
// Before timing, the build must hold every view and animation of the markup.
//
// Run by hand from a Release build; the figures depend on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "bench_support.h"
#include "codec/json_deserializer.h"
#include "heap_count.h"

namespace {

using ads::adloom::AdLoomFlexAd;
using ads::adloom::AdLoomFlexAdViewProtocol;

constexpr int kViews = 50;
constexpr double kBuildGoalSeconds = 0.005;

struct NoOwner : ads::adloom::AdLoomFlexAdDelegate {
  void flexAdDidLoad(AdLoomFlexAd&) override {}
  void flexAdDidFailLoadWithError(AdLoomFlexAd&, const std::optional<platform::Error>&) override {}
} noOwner;

// Two animations per view: a basic fade and a key-frame move.
std::string animations(int i) {
  const std::string n = std::to_string(i % 7);
  return R"("a": [{"t": "B", "kp": "opacity", "vt": "F", "fv": 0, "tv": 1, "tf": "io", "bt": 0.)" +
         n + R"(, "d": 0.5},
      {"t": "K", "kp": "transform", "vt": "AT", "vs": [[1, 0, 0, 0, 1, 0, 0, 0, 1],
       [1.2, 0, 0, 0, 1.2, 0, 5, )" + n + R"(, 1], [1, 0, 0, 0, 1, 0, 0, 0, 1]],
       "kt": [0, 0.4, 1], "tfs": ["i", "o"], "rc": 2, "ar": true}], "ag": {"fm": "f"})";
}

std::string view(int i) {
  const std::string frame = R"("f": [)" + std::to_string(i % 300) + R"(, 4, 40, 40], )";
  const std::string tag = R"(, "ut": "v)" + std::to_string(i) + "\"";
  switch (i % 3) {
    case 0:
      return R"({"t": "l", )" + frame + R"("x": "Offer number )" + std::to_string(i) +
             R"(", "fs": 13, "fn": "Helvetica-Bold", "fco": [1, 1, 1, 1], )" + animations(i) +
             tag + "}";
    case 1:
      return R"({"t": "bg", )" + frame + R"("ia": 0.4, "bc": [0.2, 0.3, 0.5, 1], )" +
             animations(i) + tag + "}";
    default:
      return R"({"t": "P", )" + frame + R"("bgc": [1, 0, 0, 0.5], "ap": [0, 0], )" +
             animations(i) + tag + "}";
  }
}

// 50 views: 40 at the top level, 10 on the two pages of a pages view (which is one of the
// 40), all with their animations.
std::string replyBody() {
  std::string top;
  for (int i = 0; i < 39; ++i) top += view(i) + ",";
  std::string page0, page1;
  for (int i = 39; i < 44; ++i) page0 += (page0.empty() ? "" : ",") + view(i);
  for (int i = 44; i < 49; ++i) page1 += (page1.empty() ? "" : ",") + view(i);
  top += R"({"t": "p", "f": [0, 0, 320, 48], "ip": 0, "p": [{"v": [)" + page0 + R"(]}, {"v": [)" +
         page1 + R"(]}], )" + animations(49) + "}";
  return R"({"refreshInterval": 30, "jsonp_url": "http://ads.example/click/1",
      "markup": {"ta": [0, 0, 320, 48], "itid": 0.5, "v": [)" +
         top + "]}}";
}

const platform::Data& body() {
  static const platform::Data bytes = [] {
    const std::string text = replyBody();
    return platform::Data(text.begin(), text.end());
  }();
  return bytes;
}

std::shared_ptr<AdLoomFlexAd> build() {
  auto reply = codec::JSONDeserializer::deserializer().deserializeAsDictionary(body());
  if (!reply) std::abort();
  const platform::Dictionary* markup = reply->valueForKey("markup").asDictionary();
  if (!markup) std::abort();
  return AdLoomFlexAd::create(*markup, &noOwner, {}, platform::Rect(0, 0, 320, 48));
}

// The flex views and the animations of the built tree.
struct Counts {
  int views = 0;
  std::size_t animations = 0;
};
Counts count(AdLoomFlexAd& flexAd) {
  Counts counts;
  AdLoomFlexAdViewProtocol::forEachInTree(
      flexAd.containerView(), [&](AdLoomFlexAdViewProtocol& v) {
        ++counts.views;
        if (const auto* group = dynamic_cast<const platform::AnimationGroup*>(v.animation()))
          counts.animations += group->animations().size();
      });
  return counts;
}

benchsupport::Pairs pairs;
std::size_t heldByTree = 0;

void BM_FlexAdBuild(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs,
        [] {
          std::shared_ptr<AdLoomFlexAd> made;
          const double seconds = benchsupport::secondsOf([&] { made = build(); });
          benchmark::DoNotOptimize(made.get());
          return seconds;
        },
        [] {
          return benchsupport::secondsOf([] {
            auto reply = codec::JSONDeserializer::deserializer().deserializeAsDictionary(body());
            if (!reply) std::abort();
            benchmark::DoNotOptimize(reply->size());
          });
        });
  }
  state.counters["ratio"] = pairs.medianRatio();
}

}  // namespace

BENCHMARK(BM_FlexAdBuild)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    // One build first, so that what the process makes once (the run loop, the tables of
    // names) is not counted as the tree's.
    (void)build();
    const std::size_t before = heapcount::heldBytes();
    auto flexAd = build();
    heldByTree = heapcount::heldBytes() - before;
    const Counts counts = count(*flexAd);
    // The container itself is a flex view too.
    if (counts.views != kViews + 1 || counts.animations != 2 * kViews) {
      std::fprintf(stderr, "the build holds %d views and %zu animations, not %d and %d\n",
                   counts.views - 1, counts.animations, kViews, 2 * kViews);
      return 1;
    }
    std::printf("check: the build holds all %d views and %d animations of the markup\n", kViews,
                2 * kViews);
  }
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  if (pairs.a.empty()) return 0;
  std::printf("\nreply of %zu bytes, %d views, %d animations (medians of %zu alternating pairs)\n",
              body().size(), kViews, 2 * kViews, pairs.a.size());
  std::printf("  read and build %7.3f ms   JSON read alone %7.3f ms   ratio %.1fx\n",
              pairs.medianA() * 1e3, pairs.medianB() * 1e3, pairs.medianRatio());
  std::printf("  build goal under %.1f ms: %s\n", kBuildGoalSeconds * 1e3,
              benchsupport::verdict(pairs.medianA() < kBuildGoalSeconds));
  std::printf("  heap held by the built flex ad: %.1f KB\n", double(heldByTree) / 1024);
  return 0;
}
