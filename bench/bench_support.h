// Helpers shared by the benchmarks: two figures measured in the same run are taken in
// alternating pairs (A then B, B then A, ...), so that a noisy moment on a shared machine
// falls on both, and the medians are what is printed; the machine's load beside them; and
// the processes below this one, whose memory or number a benchmark reads.
//
// Header-only; used from the benchmark's main thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace benchsupport {

// The seconds `work()` takes, on the steady clock.
template <class Work>
double secondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time (user and system, every thread) this process has used so far, in seconds:
// unlike a throughput, it moves little when other processes load the machine.
inline double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The median of `values` (0 when empty).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What each side measured in each pair, and the pairs' ratios a / b.
struct Pairs {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratio;
  double medianA() const { return median(a); }
  double medianB() const { return median(b); }
  double medianRatio() const { return median(ratio); }
  void add(double x, double y) {
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(y != 0 ? x / y : 0);
  }
};

// Runs one pair: a() and b() in the order that alternates with `round`; each returns its
// measurement (seconds, bytes per second, ...), which is added to `pairs`.
template <class A, class B>
void runPair(int round, Pairs& pairs, A&& a, B&& b) {
  double x = 0;
  double y = 0;
  if (round % 2 == 0) {
    x = a();
    y = b();
  } else {
    y = b();
    x = a();
  }
  pairs.add(x, y);
}

// Runs `rounds` pairs of a() and b(), each returning its measurement or a negative number
// when it failed; false (stopping there) at the first failure.
template <typename A, typename B>
bool runCheckedPairs(int rounds, Pairs& pairs, A&& a, B&& b) {
  for (int round = 0; round < rounds; ++round) {
    bool ok = true;
    runPair(
        round, pairs,
        [&] {
          const double x = a();
          ok = ok && x >= 0;
          return x;
        },
        [&] {
          const double y = b();
          ok = ok && y >= 0;
          return y;
        });
    if (!ok) return false;
  }
  return true;
}

inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// Whether an X display is there for the web engine; says so on stderr, under the
// benchmark's name, when there is none.
inline bool haveDisplay(const char* bench) {
  if (std::getenv("DISPLAY")) return true;
  std::fprintf(stderr, "%s: needs an X display (DISPLAY is not set)\n", bench);
  return false;
}

// The whole of a small file, empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each process's parent, by process id, as /proc shows them now.
inline std::map<long, long> parentProcesses() {
  std::map<long, long> parents;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    // /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces.
    std::string stat = fileText(entry.path() / "stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (fields >> state >> ppid) parents[std::atol(name.c_str())] = ppid;
  }
  return parents;
}

// The processes below this one (the web engine's, among others), as /proc shows them now.
inline std::vector<long> descendantProcesses() {
  std::map<long, std::vector<long>> children;
  for (const auto& [pid, parent] : parentProcesses()) children[parent].push_back(pid);
  std::vector<long> found;
  std::vector<long> pending{long(getpid())};
  while (!pending.empty()) {
    long pid = pending.back();
    pending.pop_back();
    for (long child : children[pid]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them: the
// figures of a run are read beside them.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Proportional set size (MB) of one process (0 once it is gone): each shared page counts
// split among the processes that map it, where the resident size counts it in each.
inline double proportionalMB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long kb = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) kb += std::atol(line.c_str() + 4);
  }
  return double(kb) / 1024.0;
}

// Proportional set size (MB) of this process and of every process below it (the web
// engine's): each shared page counts once in all.
inline double proportionalMB() {
  double mb = proportionalMB(long(getpid()));
  for (long pid : descendantProcesses()) mb += proportionalMB(pid);
  return mb;
}

}  // namespace benchsupport
