// Reading large binary property lists (the shape of a big feed archive: one array of
// dictionaries) through platform::PropertyList, against libplist's own parse alone (the
// floor: ours parses with libplist, then converts). Sizes of 50,000 to 200,000 items show
// that the read stays linear; an indexed walk of libplist's arrays made it quadratic.
//
// Before timing, both reads must see the same number of items.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/base/property_list.h"

namespace {

std::string archiveLike(int items) {
  platform::Array entries;
  entries.reserve(items);
  for (int i = 0; i < items; ++i) {
    entries.emplace_back(platform::Dictionary{{"guid", platform::Value(std::to_string(i))},
                                              {"isSaved", platform::Value(i % 2 == 0)}});
  }
  auto data = platform::PropertyList::toData(platform::Value(std::move(entries)),
                                             platform::PropertyListFormat::Binary);
  if (!data) std::abort();
  return std::string(data->begin(), data->end());
}

const std::string& input(int items) {
  static std::map<int, std::string> made;
  auto it = made.find(items);
  if (it == made.end()) it = made.emplace(items, archiveLike(items)).first;
  return it->second;
}

std::size_t libplistItems(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  std::size_t n = root ? plist_array_get_size(root) : 0;
  plist_free(root);
  return n;
}

void BM_PropertyListRead(benchmark::State& state) {
  const std::string& bytes = input(static_cast<int>(state.range(0)));
  auto first = platform::PropertyList::fromData(std::string_view(bytes));
  if (!first || first->asArray()->size() != libplistItems(bytes)) {
    state.SkipWithError("the two reads disagree");
    return;
  }
  for (auto _ : state) {
    auto value = platform::PropertyList::fromData(std::string_view(bytes));
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_LibplistParseOnly(benchmark::State& state) {
  const std::string& bytes = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(libplistItems(bytes));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_PropertyListRead)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistParseOnly)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
