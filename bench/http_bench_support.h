// Helpers shared by the HTTP benchmarks (http_stream_bench, http_request_bench): the bytes
// they serve from the loopback nginx, reconfiguring that nginx, libcurl's body sink, and
// the table of ours/curl comparisons printed at the end.
//
// Header-only; used from the benchmark's main thread.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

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

// The children of nginx's master: its workers, as the configuration runs no cache helpers.
inline std::vector<long> nginxWorkers(pid_t master) {
  std::vector<long> workers;
  for (const auto& [pid, parent] : parentProcesses()) {
    if (parent == master) workers.push_back(pid);
  }
  return workers;
}

// The process id of the test server's nginx master; 0 when its pid file says none.
inline long nginxMaster(const testsupport::NginxServer& server) {
  long pid = std::atol(fileText(server.documentRoot().parent_path() / "nginx.pid").c_str());
  return pid > 0 ? pid : 0;
}

// The CPU time nginx's one worker has had, as the scheduler accounts it to the
// nanosecond (/proc/<pid>/schedstat): both clients talk to that worker, and a round in
// which it ran nearly all the time was bound by it, whichever client it served. Made
// once the configuration the rounds use is loaded (a reload starts a new worker).
class NginxWorkerClock {
 public:
  explicit NginxWorkerClock(const testsupport::NginxServer& server) {
    std::vector<long> workers = nginxWorkers(pid_t(nginxMaster(server)));
    if (workers.size() == 1) path_ = "/proc/" + std::to_string(workers.front()) + "/schedstat";
  }

  // Seconds so far; negative when the worker's account cannot be read.
  double seconds() const {
    if (path_.empty()) return -1;
    std::ifstream in(path_);
    double ns = -1;
    if (!(in >> ns)) return -1;
    return ns * 1e-9;
  }

 private:
  std::string path_;
};

// Rewrites the test server's nginx.conf with `edit` and has the master reload it (SIGHUP).
// The reload is over when every worker of the old configuration has gone, one new worker
// runs and `ready()` holds (a request the new configuration answers): until then an old
// worker may still take a connection, answer it by the old configuration and close it
// later. (Counting workers alone is not enough: just after the signal the old one is the
// only one.) False, with *whyNot set, when that does not happen within 10 s.
inline bool reconfigureNginx(const testsupport::NginxServer& server,
                             const std::function<bool(std::string& conf)>& edit,
                             const std::function<bool()>& ready, std::string* whyNot) {
  std::filesystem::path dir = server.documentRoot().parent_path();
  std::string conf = fileText(dir / "nginx.conf");
  long pid = nginxMaster(server);
  if (pid == 0 || !edit(conf)) {
    *whyNot = "the nginx.conf or nginx.pid of the test server is not what the bench expects";
    return false;
  }
  testsupport::writeFile(dir / "nginx.conf", conf);
  const std::vector<long> old = nginxWorkers(pid_t(pid));
  if (::kill(pid_t(pid), SIGHUP) != 0) {
    *whyNot = "cannot signal nginx to reload";
    return false;
  }
  auto reloaded = [&] {
    std::vector<long> now = nginxWorkers(pid_t(pid));
    if (now.size() != 1) return false;
    return std::find(old.begin(), old.end(), now.front()) == old.end();
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reloaded() || !ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      *whyNot = "nginx did not take the new configuration: " + server.errorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// For the timed runs, once the checks have read the access log: nginx logs nothing and
// sends files with sendfile, so the peer costs as little as it can and the clients'
// own costs show. `ready()` as for reconfigureNginx.
inline bool quietNginx(const testsupport::NginxServer& server, const std::function<bool()>& ready,
                       std::string* whyNot) {
  return reconfigureNginx(
      server,
      [](std::string& conf) {
        std::size_t at = conf.find("  access_log ");
        if (at == std::string::npos) return false;
        std::size_t end = conf.find('\n', at);
        conf.replace(at, end - at, "  access_log off;\n  sendfile on;\n  tcp_nopush on;");
        return true;
      },
      ready, whyNot);
}

// The status of a GET of `url` on a new libcurl connection; 0 when there is no answer.
inline long curlStatus(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);  // a probe of our own loopback server
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

// What nginx's worker did in a comparison's rounds: the CPU seconds it spent per request
// serving ours (a) and curl (b), and the part of each round's time that was.
struct ServerLoad {
  Pairs cpuPerRequest;
  Pairs share;
};

// The ours/curl comparisons of a run: each measured in alternating pairs (one round of
// ours, one of curl, the order switching each round), so that one noisy moment on the
// machine does not decide a ratio. Printed at the end with the goal and whether each met
// it, and, where measured, the CPU time each client spent per request (the throughput
// ratio moves with the machine's load, the CPU time hardly) and the CPU time nginx spent
// per request serving each (when nginx ran through the rounds, it set the pace for both).
class Comparisons {
 public:
  // Records one comparison: `pairs` holds ours (a) and curl (b) throughputs in `unit`;
  // `cpu`, when given, the CPU seconds per request of each in the same rounds; `server`,
  // when given, what nginx did in them.
  void add(std::string label, std::string unit, const benchsupport::Pairs& pairs,
           const benchsupport::Pairs* cpu = nullptr, const ServerLoad* server = nullptr) {
    Row row{std::move(label), std::move(unit), pairs.medianA(), pairs.medianB(),
            pairs.medianRatio(), pairs.ratio.size(), std::nullopt, std::nullopt};
    if (cpu) row.cpu = Cpu{cpu->medianA(), cpu->medianB(), cpu->medianRatio()};
    if (server) {
      const Pairs& c = server->cpuPerRequest;
      row.server = Server{{c.medianA(), c.medianB(), c.medianRatio()},
                          server->share.medianA(),
                          server->share.medianB()};
    }
    rows_.push_back(std::move(row));
  }

  // Prints the table; true when every ratio meets `goal`.
  bool print(double goal) const {
    std::printf("\nours/curl throughput, medians of alternating pairs (goal: %.1f or more of "
                "libcurl in every case)\n",
                goal);
    bool all = true;
    for (const Row& r : rows_) {
      bool met = r.ratio >= goal;
      all = all && met;
      std::printf("  %-30s ours %14.1f  curl %14.1f  ratio %.2f  (%s, %zu pairs)  %s\n",
                  r.label.c_str(), r.ours, r.curl, r.ratio, r.unit.c_str(), r.pairs,
                  benchsupport::verdict(met));
    }
    if (std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.cpu.has_value(); })) {
      std::printf("\nCPU time per request (user + system, all threads of this process; nginx's "
                  "not counted), medians of the same pairs\n");
      for (const Row& r : rows_) {
        if (!r.cpu) continue;
        std::printf("  %-30s ours %10.2f us  curl %10.2f us  ours/curl %.2f\n", r.label.c_str(),
                    r.cpu->ours * 1e6, r.cpu->curl * 1e6, r.cpu->ratio);
      }
    }
    if (std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.server.has_value(); })) {
      std::printf("\nnginx's CPU time per request serving each client (its one worker; in "
                  "brackets the part of the round it ran: near 100%%, nginx bound the round), "
                  "medians of the same pairs\n");
      for (const Row& r : rows_) {
        if (!r.server) continue;
        std::printf("  %-30s ours %10.2f us (%3.0f%%)  curl %10.2f us (%3.0f%%)  ours/curl %.2f\n",
                    r.label.c_str(), r.server->cpu.ours * 1e6, r.server->oursShare * 100,
                    r.server->cpu.curl * 1e6, r.server->curlShare * 100, r.server->cpu.ratio);
      }
    }
    return all;
  }

 private:
  struct Cpu {
    double ours;
    double curl;
    double ratio;
  };
  struct Server {
    Cpu cpu;
    double oursShare;
    double curlShare;
  };
  struct Row {
    std::string label;
    std::string unit;
    double ours;
    double curl;
    double ratio;
    std::size_t pairs;
    std::optional<Cpu> cpu;
    std::optional<Server> server;
  };
  std::vector<Row> rows_;
};

// What the HTTP benchmarks do once their checks have passed: quiet nginx (`ready()` as
// for reconfigureNginx), run the benchmarks, which fill `comparisons`, and print them with
// the load average. The program's exit status.
inline int runComparisons(const testsupport::NginxServer& server,
                          const std::function<bool()>& ready, const Comparisons& comparisons) {
  std::string whyNot;
  if (!quietNginx(server, ready, &whyNot)) {
    std::fprintf(stderr, "%s\n", whyNot.c_str());
    return 1;
  }
  std::printf("load average before: %s\n", loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  std::printf("load average after: %s\n", loadAverage().c_str());
  comparisons.print(1.0);
  return 0;
}

}  // namespace benchsupport
