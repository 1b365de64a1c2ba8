// Helpers shared by the benchmarks that compare two figures measured in the same run:
// the two sides are run in alternating pairs (A then B, B then A, ...), so that a noisy
// moment on a shared machine falls on both, and the medians are what is printed.
//
// Header-only; used from the benchmark's main thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace benchpairs {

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

inline const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them: the
// figures of a run are read beside them.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace benchpairs
