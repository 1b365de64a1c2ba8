// Helpers shared by the HTTP benchmarks (http_stream_bench, http_request_bench): the bytes
// they serve from the loopback nginx, libcurl's body sink, a console reporter that keeps
// each benchmark's throughput, and the ours/curl ratio lines printed at the end.
//
// Header-only; used from the benchmark's main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/nginx_server.h"

namespace benchsupport {

// Deterministic bytes that neither compress nor repeat, so no layer can shortcut them.
inline std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x & 0xff);
  }
  return out;
}

// Starts the loopback nginx (plain HTTP and HTTPS) serving "/small.bin" and "/large.bin":
// pseudo-random bytes of the given sizes, also put in *small and *large. Null, with the
// reason on stderr, when nginx cannot start.
inline std::unique_ptr<testsupport::NginxServer> startServing(std::size_t smallSize,
                                                              std::string* small,
                                                              std::size_t largeSize,
                                                              std::string* large) {
  std::string whyNot;
  auto server = testsupport::NginxServer::start({}, &whyNot);
  if (!server) {
    std::fprintf(stderr, "nginx did not start: %s\n", whyNot.c_str());
    return nullptr;
  }
  *small = pseudoRandomBytes(smallSize, 0x1234567u);
  *large = pseudoRandomBytes(largeSize, 0x89abcdefu);
  for (auto [name, data] : {std::pair{"small.bin", small}, std::pair{"large.bin", large}}) {
    std::ofstream out(server->documentRoot() / name, std::ios::binary);
    out.write(data->data(), std::streamsize(data->size()));
  }
  return server;
}

// CURLOPT_WRITEFUNCTION that appends to the std::string given as CURLOPT_WRITEDATA.
inline std::size_t appendToString(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Prints as usual and keeps the throughput (items or bytes per second) of every run, so
// the ratios can be printed at the end. With repetitions the median counts (the one the
// library reports, or else the median of the runs seen).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      for (const char* key : {"items_per_second", "bytes_per_second"}) {
        auto it = run.counters.find(key);
        if (it == run.counters.end() || double(it->second) <= 0) continue;
        if (median)
          medians_[run.run_name.str()] = double(it->second);
        else
          samples_[run.run_name.str()].push_back(double(it->second));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median throughput of the first benchmark whose name starts with `prefix`; 0 when
  // none ran.
  double rate(std::string_view prefix) const {
    for (const auto& [name, value] : medians_) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    for (auto [name, values] : samples_) {
      if (name.rfind(prefix, 0) != 0 || values.empty()) continue;
      std::sort(values.begin(), values.end());
      std::size_t n = values.size();
      return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return 0;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

// One line of the closing table, when both sides ran.
inline void printRatio(const char* label, double ours, double curl, const char* unit) {
  if (ours <= 0 || curl <= 0) return;
  std::printf("  %-22s ours %14.1f  curl %14.1f  ratio %.2f  (%s)\n", label, ours, curl,
              ours / curl, unit);
}

}  // namespace benchsupport
