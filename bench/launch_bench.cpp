// Launch: the time from starting the tessivane program on the demo bundle (--once, a
// fresh home each run, reachability none) to its "tabs built" line, without a display and
// with one (Xvfb, when DISPLAY is set), against the floor measured in the same run: a
// program that loads the shared libraries the app links, less the web engine and its
// toolkit, and prints the line at once (launch_floor). Each size is timed in alternating pairs with the floor;
// the medians and the goals are printed (tabs built in under 50 ms without a display,
// under 80 ms with one). A second row times a launch whose first tab (the demo's News list)
// has an 8 MB stored archive against one with an empty home, in alternating pairs, without
// a display: the list reads an archive that large in the background, so the launch stays
// within 1.2x of the empty one (the main thread reads at most
// FeedViewController::kArchiveReadAtOnceBytes of stored feed before "tabs built").
//
// Run by hand from a Release build: the figures depend on the machine's load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/feed/feed.h"
#include "core/feed/feed_archiver.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalWithoutDisplayMs = 50;
constexpr double kGoalWithDisplayMs = 80;

// Milliseconds from starting `argv` to the first line of its output that contains
// `line`; negative when it never came. The program runs to its end either way. Its
// output goes through stdbuf so that each line arrives as it is printed.
double millisecondsToLine(std::vector<std::string> argv, const char* line, bool display) {
  argv.insert(argv.begin(), {"/usr/bin/stdbuf", "-oL"});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!display && std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
    env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  double ms = -1;
  if (spawned == 0) {
    std::string seen;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, std::size_t(n));
      if (ms < 0 && seen.find(line) != std::string::npos)
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return ms;
}

double appMs(bool display, const std::filesystem::path& home) {
  return millisecondsToLine({TESSIVANE_BINARY, "--bundle", TESSIVANE_DEMO_BUNDLE, "--home",
                             home.string(), "--once", "--set", "reachability=none"},
                            "tabs built: yes", display);
}

double appMs(bool display) {
  testsupport::TempDir home;
  return appMs(display, home.path());
}

constexpr double kArchiveGoalRatio = 1.2;
constexpr std::uintmax_t kArchiveBytes = 8 * 1024 * 1024;

// A home that the demo has launched in once (so that its version rules keep the archives),
// with an archive of about 8 MB for the first tab, News. False when it could not be made.
bool prepareHomeWithLargeArchive(const std::filesystem::path& home) {
  if (appMs(false, home) < 0) return false;
  auto feed = std::make_shared<core::Feed>();
  std::uintmax_t bytes = 0;
  for (int i = 0; bytes < kArchiveBytes; ++i) {
    core::Entry entry;
    entry.guid = "stored-" + std::to_string(i);
    entry.title = "Stored story " + std::to_string(i);
    // Each its own text: the archive keeps one copy of equal strings.
    entry.summary = std::to_string(i) + std::string(1000, 'x');
    bytes += entry.summary->size() + 40;
    feed->entries.push_back(std::move(entry));
  }
  const auto path = home / "Documents" / "feed_archives" / "News";
  if (!core::FeedArchiver::startBackgroundArchiveWrite(feed, path)) return false;
  std::error_code error;
  return std::filesystem::file_size(path, error) >= kArchiveBytes && !error;
}

struct ArchiveRow {
  double withArchive = -1;
  double empty = -1;
};
ArchiveRow archiveRow;

void BM_LaunchWithLargeArchive(benchmark::State& state) {
  testsupport::TempDir home;
  if (!prepareHomeWithLargeArchive(home.path())) {
    state.SkipWithError("could not prepare a home with an 8 MB archive");
    return;
  }
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs, [&] { return appMs(false, home.path()); }, [&] { return appMs(false); });
  }
  archiveRow = {pairs.medianA(), pairs.medianB()};
  state.counters["archive_ms"] = pairs.medianA();
  state.counters["empty_ms"] = pairs.medianB();
}
BENCHMARK(BM_LaunchWithLargeArchive)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shared libraries the app names (its NEEDED entries), less those of the web engine
// and its toolkit: what the floor loads.
std::vector<std::string> floorLibraries() {
  static const char* const kEngine[] = {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-",
                                        "libgdk-", "libsoup-"};
  std::vector<std::string> libraries;
  FILE* in = popen("/usr/bin/readelf -d '" TESSIVANE_BINARY "'", "r");
  if (!in) return libraries;
  char line[512];
  while (std::fgets(line, sizeof line, in)) {
    const char* open = std::strstr(line, "(NEEDED)") ? std::strchr(line, '[') : nullptr;
    const char* close = open ? std::strchr(open, ']') : nullptr;
    if (!close) continue;
    std::string name(open + 1, close);
    bool engine = false;
    for (const char* prefix : kEngine) engine = engine || name.rfind(prefix, 0) == 0;
    if (!engine) libraries.push_back(name);
  }
  pclose(in);
  return libraries;
}

double floorMs(bool display) {
  static const std::vector<std::string> libraries = floorLibraries();
  std::vector<std::string> argv{LAUNCH_FLOOR_BINARY};
  argv.insert(argv.end(), libraries.begin(), libraries.end());
  return millisecondsToLine(argv, "tabs built: yes", display);
}

struct Row {
  bool display;
  double app;
  double floor;
};
std::vector<Row> rows;

void BM_Launch(benchmark::State& state) {
  const bool display = state.range(0) != 0;
  if (display && !std::getenv("DISPLAY")) {
    state.SkipWithError("no display (DISPLAY is not set)");
    return;
  }
  if (appMs(display) < 0 || floorMs(display) < 0) {  // warm-up: files in the page cache
    state.SkipWithError("a launch did not print \"tabs built: yes\"");
    return;
  }
  benchsupport::Pairs pairs;
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, pairs, [&] { return appMs(display); }, [&] { return floorMs(display); });
  }
  rows.push_back({display, pairs.medianA(), pairs.medianB()});
  state.counters["app_ms"] = pairs.medianA();
  state.counters["floor_ms"] = pairs.medianB();
}
BENCHMARK(BM_Launch)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  std::printf("\nlaunch of the demo bundle to \"tabs built\", medians of alternating pairs\n");
  for (const Row& r : rows) {
    const double goal = r.display ? kGoalWithDisplayMs : kGoalWithoutDisplayMs;
    std::printf("  %-17s app %7.1f ms  floor %6.1f ms  (goal: under %.0f ms) %s\n",
                r.display ? "with a display" : "without a display", r.app, r.floor, goal,
                benchsupport::verdict(r.app < goal));
  }
  if (archiveRow.withArchive >= 0 && archiveRow.empty > 0) {
    const double ratio = archiveRow.withArchive / archiveRow.empty;
    std::printf("  first tab with an 8 MB stored archive %7.1f ms  empty home %6.1f ms  "
                "ratio %.2f (goal: within %.1fx) %s\n",
                archiveRow.withArchive, archiveRow.empty, ratio, kArchiveGoalRatio,
                benchsupport::verdict(ratio <= kArchiveGoalRatio));
  }
  return 0;
}
