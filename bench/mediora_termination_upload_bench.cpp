// The Mediora termination upload, which holds the app's exit: with 5,000 queued events,
// from the will-terminate notification to a processed reply (queue read, run building,
// encoding, zlib, Base64, the post to a loopback server, the 5,000 events marked
// confirmed), against two floors measured in the same run:
//   - posting the same body bytes with a bare URLConnection::sendSynchronousRequest to the
//     same server (the network part alone);
//   - encoding the same BroadcastData through the Thrift runtime's own TMemoryBuffer,
//     against our encode() (goal: at most 1.1x).
// Goal for the whole path: a median under 300 ms on this machine class.
//
// The loopback server is a small one of the benchmark's own: it reads one request and
// answers the prepared ECActionResponse naming every queued event.
//
// Run by hand from a Release build; the figures depend on the machine's load.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_thrift.h"
#include "ads/mediora/mm_broadcaster.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/net/network_reachability.h"
#include "platform/ui/application.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MedioraAnalyticsManager;
using ads::mediora::MedioraTrackedEvent;
using ads::mediora::MedioraTrackedEventDatabase;
using ads::mediora::MMBroadcaster;
using platform::Value;

constexpr int kEvents = 5'000;
constexpr double kPathGoalMs = 300;
constexpr double kEncodeGoal = 1.1;

// Answers every request on 127.0.0.1 with one prepared body, then closes the connection.
class ReplyServer {
 public:
  // Binding to port 0 (the zeroed sin_port) lets the kernel pick a free port; getsockname then
  // reads that port back into addr, so url() names a port that is really listening. Any failure of
  // the three calls ends the process.
  ReplyServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown and close of the listening socket make the accept blocked in serve fail, so serve
  // returns and the join can finish.
  ~ReplyServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Set before the first request.
  void setBody(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

 private:
  // Handles one connection at a time: it reads until the whole request has arrived, answers, and
  // closes, so each request needs its own connection.
  void serve() {
    while (!stopping_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[65536];
      std::size_t needed = std::string::npos;
      while (true) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        // The body length is worked out once, at the first read that holds the blank line ending
        // the headers.
        const std::size_t head = request.find("\r\n\r\n");
        if (head != std::string::npos && needed == std::string::npos) {
          const std::size_t at = request.find("Content-Length: ");
          // The request is complete at the header end plus its four-byte separator plus
          // Content-Length. For example, a separator found at 200 and "Content-Length: 1000" give
          // needed = 200 + 4 + 1000 = 1204. stoul stops at the "\r" after the digits. Without that
          // header, the headers alone are the whole request.
          needed = head + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
        }
        if (needed != std::string::npos && request.size() >= needed) break;
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        // "Connection: close" and the close after the write tell the client the reply ends with
        // the connection.
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\nConnection: close\r\n\r\n" + body_;
      }
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(client);
    }
  }

  std::mutex mutex_;
  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Fixture {
  fs::path folder;
  fs::path preparedStore;
  std::vector<MedioraTrackedEvent> queued;
  std::unique_ptr<ReplyServer> server;
  std::unique_ptr<platform::ScopedSetting> address;
  platform::ScopedReachabilityFlagsForTesting reachable{[](const platform::ReachabilityTarget&) {
    return std::optional<platform::ReachabilityFlags>(platform::kReachabilityFlagReachable);
  }};

  Fixture() {
    // This is the first thing the Fixture does, so the thread that builds it, the benchmark's own,
    // is the one set as the main thread.
    platform::RunLoop::setMainThread();
    std::string pattern = (fs::temp_directory_path() / "mediora_upload_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    // One store with 5,000 events of an earlier run, copied into each fresh home.
    freshHome("prepare");
    {
      MedioraTrackedEventDatabase store(1);
      const char* types[] = {"MMAdViewed", "Launch", "Tap", "Scroll", "Share"};
      for (int i = 0; i < kEvents; ++i) {
        MedioraTrackedEvent e = MedioraTrackedEvent::makeNew(2, "1.0");
        e.eventType = types[i % 5];
        // Every 1,000 events share a runID, so the 5,000 events come from five runs: 790,000,000
        // for events 0 to 999, up to 790,000,004 for events 4,000 to 4,999.
        e.runID = 790'000'000 + static_cast<std::uint32_t>(i / 1000);
        e.timestamp = platform::Date{790'000'000.0 + i};
        e.connStatus = "WiFiConnected";
        // Only every fifth event, the "MMAdViewed" ones, gets an adID, taken from 37 values. For
        // example, i = 40 gives "ad-3".
        if (i % 5 == 0) e.adID = "ad-" + std::to_string(i % 37);
        e.stringValues =
            platform::Dictionary{{"MMAdSlot", Value("iphone_main")}, {"MMAdVersion", Value("4")}};
        e.numericValues = platform::Dictionary{{"taps", Value(i % 7)}};
        e.durationValues = platform::Dictionary{{"MMAdViewDuration", Value(12.5)}};
        if (!store.insertTrackedEventToQueue(e, false)) std::abort();
      }
      // The events are read back from the store, so queued carries the eventIDs the store gave
      // them.
      queued = *store.retrieveQueuedEvents();
    }
    // The store object has gone out of scope by here, so the file is copied after the store is
    // done with it.
    preparedStore = folder / "prepared.sql";
    fs::copy_file(MedioraTrackedEventDatabase::databasePath(ads::mediora::kTrackingDatabaseName,
                                                            ads::mediora::kTrackingDatabaseSubdir),
                  preparedStore);
    ads::mediora::thrift::ECActionResponse reply;
    std::vector<std::string> ids;
    // The reply lists every queued eventID, so processing it confirms all 5,000 events.
    for (const auto& e : queued) ids.push_back(std::to_string(e.eventID));
    reply.__set_receivedEvents(ids);
    server = std::make_unique<ReplyServer>();
    // The reply names the same address, so later uploads go to the same server.
    reply.__set_broadcastURL(server->url() + "/event");
    server->setBody(ads::mediora::encode(reply));
  }
  // The manager is reset before the folder is removed, so it holds no state from the homes being
  // deleted.
  ~Fixture() {
    MedioraAnalyticsManager::resetForTesting();
    fs::remove_all(folder);
  }

  void freshHome(const std::string& name) {
    // The manager is reset before the home root moves, and the user defaults are reset after it,
    // so neither keeps state from the previous home.
    MedioraAnalyticsManager::resetForTesting();
    const fs::path home = folder / name;
    fs::remove_all(home);
    if (!platform::AppHome::setRoot(home)) std::abort();
    platform::UserDefaults::resetStandardForTesting();
  }

  // A home holding the 5,000 queued events and a started manager, ready to terminate.
  void ready(int round) {
    // Rounds alternate between two homes, "run0" and "run1", and each is emptied by freshHome
    // before the prepared store is copied in.
    freshHome("run" + std::to_string(round % 2));
    const fs::path store = MedioraTrackedEventDatabase::databasePath(
        ads::mediora::kTrackingDatabaseName, ads::mediora::kTrackingDatabaseSubdir);
    fs::create_directories(store.parent_path());
    fs::copy_file(preparedStore, store);
    // The previous ScopedSetting is destroyed before a new one for the same key is made.
    address.reset();
    address = std::make_unique<platform::ScopedSetting>(
        std::string(ads::mediora::kTrackingServerSetting.key), Value(server->url()));
    // The manager is started only after the store and the server address are in place, so it finds
    // the 5,000 events and the loopback URL.
    MedioraAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  }

  std::size_t stillQueued() {
    // Counts the events the store still returns as queued for the manager's current runID. main
    // and the path benchmark require zero here after terminate.
    return MedioraAnalyticsManager::sharedInstance()
        .trackedEventDB()
        ->retrieveQueuedEventsExcludeCurrentRun(true, MedioraAnalyticsManager::runID())
        ->size();
  }
};

Fixture& fixture() {
  // Built on the first call and shared by both benchmarks and main, so the store, the server and
  // the reply are prepared only once per process.
  static Fixture made;
  return made;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void terminate() {
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification, &platform::Application::sharedApplication());
}

std::string runtimeEncoding(const ads::mediora::thrift::BroadcastData& data) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  // Zero string and container size limits, with non-strict read and write, to match what encode()
  // must reproduce byte for byte.
  apache::thrift::protocol::TBinaryProtocol protocol(buffer, 0, 0, false, false);
  data.write(&protocol);
  return buffer->getBufferAsString();
}

// In each Pairs, a holds the first lambda's time and b the second's.
benchsupport::Pairs paths;      // seconds: termination path, bare post
benchsupport::Pairs encodings;  // seconds: encode(), TMemoryBuffer

void BM_TerminationUpload(benchmark::State& state) {
  Fixture& f = fixture();
  f.ready(0);
  // The bare request is built once, outside any timing, from the same queued events, so both
  // halves of a pair post the same body.
  const auto request = MMBroadcaster::sharedInstance().URLRequestForEvents(f.queued);
  if (!request) std::abort();
  int round = 0;
  for (auto _ : state) {
    // A fresh home and a restarted manager each round, because the previous terminate confirmed
    // every event. Only the lambdas' own seconds are recorded.
    f.ready(++round);
    benchsupport::runPair(
        round, paths,
        [&] {
          // The time covers terminate alone; the stillQueued check that follows is not counted.
          const double seconds = secondsOf(terminate);
          if (f.stillQueued() != 0) std::abort();
          return seconds;
        },
        [&] {
          return secondsOf([&] {
            // The server answers this post with the same reply, but nothing processes it, so only
            // the network part is measured.
            if (!platform::URLConnection::sendSynchronousRequest(*request)) std::abort();
          });
        });
  }
  state.counters["path_ms"] = paths.medianA() * 1e3;
}

void BM_Encoding(benchmark::State& state) {
  Fixture& f = fixture();
  f.ready(0);
  const auto data = MMBroadcaster::sharedInstance().broadcastDataForEvents(f.queued);
  // Before any timing, both encodings must produce identical bytes, or the process aborts.
  if (ads::mediora::encode(data) != runtimeEncoding(data)) std::abort();
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        ++round, encodings,
        [&] { return secondsOf([&] { benchmark::DoNotOptimize(ads::mediora::encode(data)); }); },
        [&] { return secondsOf([&] { benchmark::DoNotOptimize(runtimeEncoding(data)); }); });
  }
  // The median of the per-pair ratios of encode() to TMemoryBuffer, compared with kEncodeGoal in
  // main.
  state.counters["ratio"] = encodings.medianRatio();
}

}  // namespace

// Real time is used because the work waits on sockets and another thread.
BENCHMARK(BM_TerminationUpload)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encoding)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = fixture();
  // One full termination is checked before any timing, so a path that fails to confirm the events
  // ends the run with status 1.
  f.ready(0);
  terminate();
  if (f.stillQueued() != 0) {
    std::fprintf(stderr, "the termination upload did not confirm the queued events\n");
    return 1;
  }
  std::printf(
      "check: the termination upload confirmed all %d queued events; encode() writes "
      "the runtime's bytes\n",
      kEvents);
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
  // The vectors stay empty when a benchmark filter skips that benchmark, and its summary is then
  // left out.
  if (!paths.a.empty()) {
    std::printf("\ntermination with %d queued events (medians of %zu alternating pairs)\n", kEvents,
                paths.a.size());
    std::printf("  will-terminate to processed reply %7.1f ms, goal under %.0f ms: %s\n",
                paths.medianA() * 1e3, kPathGoalMs,
                benchsupport::verdict(paths.medianA() * 1e3 < kPathGoalMs));
    std::printf("  the same body posted bare          %7.1f ms\n", paths.medianB() * 1e3);
  }
  if (!encodings.a.empty()) {
    std::printf(
        "encoding the BroadcastData: encode() %.2f ms, TMemoryBuffer %.2f ms, ratio "
        "%.2fx, goal at most %.1fx: %s\n",
        encodings.medianA() * 1e3, encodings.medianB() * 1e3, encodings.medianRatio(), kEncodeGoal,
        benchsupport::verdict(encodings.medianRatio() <= kEncodeGoal));
  }
  return 0;
}
