// Expanding a Mediora ad bundle, which the app does on its main thread: MedioraZip::expand
// of an archive of 300 deflated files (20 MB in all, sizes from 1 KB to 400 KB, text that
// compresses about as web assets do), against the floor of Info-ZIP's `unzip -q -o -d` on
// the same archive in the same run, timed in alternating pairs, each into a fresh folder.
// Goal: at most 1.3x unzip's time (the median of the pairs' ratios).
//
// Before timing, both expansions must give the same files with the same bytes.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "ads/mediora/mediora_zip.h"
#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kMakeArchive = R"(
import random, sys, zipfile
random.seed(48)
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz<>/=\" ") for _ in range(random.randint(2, 9))))
         for _ in range(2000)]
target, sizes = 20 * 1024 * 1024, []
while len(sizes) < 300:
    sizes.append(random.randint(1024, 400 * 1024))
scale = target / sum(sizes)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for i, size in enumerate(sizes):
        size = max(1024, int(size * scale))
        text, length = [], 0
        while length < size:
            w = random.choice(words) + (" " if random.random() < 0.9 else "\n")
            text.append(w)
            length += len(w)
        archive.writestr("ad/assets/%02d/file%03d.%s" % (i % 12, i, "html" if i % 3 else "js"),
                         "".join(text)[:size])
)";

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  fs::path folder;
  fs::path archive;
  std::string unzip;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "mediora_zip_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    archive = folder / "bundle.zip";
    if (run({"/usr/bin/python3", "-c", kMakeArchive, archive.string()}) != 0) std::abort();
    unzip = UNZIP_PROGRAM;
  }
  ~Fixture() { fs::remove_all(folder); }

  fs::path freshTarget(const char* name) {
    const fs::path target = folder / name;
    fs::remove_all(target);
    fs::create_directories(target);
    return target;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

bool sameResults() {
  Fixture& f = fixture();
  const fs::path ours = f.freshTarget("check_ours");
  const fs::path theirs = f.freshTarget("check_unzip");
  ads::mediora::MedioraZip::Options options;
  options.quiet = true;
  options.overwrite = true;
  if (ads::mediora::MedioraZip::expand(f.archive, ours, options) != 0) return false;
  if (run({f.unzip, "-q", "-o", "-d", theirs.string(), f.archive.string()}) != 0) return false;
  const auto a = contents(ours);
  const auto b = contents(theirs);
  return a.size() == 300 && a == b;
}

std::int64_t expandedBytes() {
  static const std::int64_t total = [] {
    std::int64_t sum = 0;
    for (const auto& [name, bytes] : contents(fixture().folder / "check_ours")) sum += bytes.size();
    return sum;
  }();
  return total;
}

constexpr double kGoal = 1.3;  // at most this many times unzip's time

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

benchsupport::Pairs results;  // seconds: MedioraZip::expand, unzip

// Each iteration is one pair: our expansion and unzip's, in alternating order, each into
// a fresh folder (made and emptied outside the timing).
void BM_ZipExpansion(benchmark::State& state) {
  Fixture& f = fixture();
  ads::mediora::MedioraZip::Options options;
  options.quiet = true;
  options.overwrite = true;
  int round = 0;
  for (auto _ : state) {
    const fs::path ours = f.freshTarget("ours");
    const fs::path theirs = f.freshTarget("unzip");
    benchsupport::runPair(
        round++, results,
        [&] {
          return secondsOf([&] {
            if (ads::mediora::MedioraZip::expand(f.archive, ours, options) != 0) std::abort();
          });
        },
        [&] {
          return secondsOf([&] {
            if (run({f.unzip, "-q", "-o", "-d", theirs.string(), f.archive.string()}) != 0)
              std::abort();
          });
        });
  }
  state.counters["ours_ms"] = results.medianA() * 1e3;
  state.counters["unzip_ms"] = results.medianB() * 1e3;
  state.counters["ratio"] = results.medianRatio();
}

}  // namespace

BENCHMARK(BM_ZipExpansion)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameResults()) {
    std::fprintf(stderr, "MedioraZip::expand and unzip did not write the same files\n");
    return 1;
  }
  std::printf("check: both expansions wrote the same 300 files, %.1f MB\n",
              static_cast<double>(expandedBytes()) / (1 << 20));
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  if (results.a.empty()) return 0;
  const double ratio = results.medianRatio();
  std::printf("\nexpanding the bundle (medians of %zu alternating pairs)\n", results.a.size());
  std::printf("  MedioraZip::expand %7.1f ms\n  unzip -q -o -d     %7.1f ms\n",
              results.medianA() * 1e3, results.medianB() * 1e3);
  std::printf("  ratio %.2fx, goal at most %.1fx: %s\n", ratio, kGoal,
              benchsupport::verdict(ratio <= kGoal));
  return 0;
}
