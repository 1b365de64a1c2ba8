// The Mediora ad-server fetch against a loopback server whose reply is 256 MiB, announced
// with its length, chunked, and sent until the connection closes: the fetch is refused
// once the reply is known to pass its 4 MiB cap, and the process's resident memory meanwhile
// (its peak, from just before the fetch) grows by at most twice the cap. Goal: each
// refusal within 2x the cap, and within 30 s.
//
// Before measuring, each fetch must end as a failed attempt for the reply's size.
//
// Run by hand from a Release build; the peak is read from the kernel (VmHWM, reset
// through /proc/self/clear_refs before each fetch, after the allocator has given back
// what it held free).
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ads/mediora/mediora_ad_server.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "support/http_test_server.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MedioraAdServer;
using Framing = testsupport::HttpTestReply::Framing;

constexpr std::size_t kReplyBytes = std::size_t{256} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long statusKB(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// Makes the peak the present figure; false when the kernel does not allow it.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

std::int64_t attempts() {
  return platform::UserDefaults::standard().integerForKey("MMAttemptsSinceLastCacheLoad");
}

struct Outcome {
  bool refused = false;
  double seconds = 0;
  double growthMiB = 0;
};

Outcome fetchOnce(testsupport::HttpTestServer& peer, Framing framing) {
  peer.route("GET", "/ad", testsupport::HttpTestReply::huge(kReplyBytes, framing));
  platform::ScopedLogCapture log;
  const auto before = attempts();
  Outcome outcome;
  // A server of its own for each fetch (made before measuring: its stores are not what
  // the figure is about), so that no buffer of the fetch before is there to be reused.
  auto server = MedioraAdServer::init();
  if (!server) return outcome;
  // Memory freed by the fetch before stays resident for the allocator to reuse, which
  // would hide this fetch's growth: it goes back to the system first.
  ::malloc_trim(0);
  if (!resetPeak()) return outcome;
  const long baseKB = statusKB("VmRSS");
  outcome.seconds = benchsupport::secondsOf([&] {
    server->startCacheLoad();
    (void)platform::RunLoop::main().runUntil([&] { return attempts() > before; },
                                             std::chrono::seconds(60));
  });
  outcome.growthMiB = double(statusKB("VmHWM") - baseKB) / 1024.0;
  outcome.refused = attempts() == before + 1 && log.contains("reply is larger than");
  return outcome;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "mediora_huge_reply_bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  // The refusal's reason is a line of the client's detailed log.
  ::setenv("MMLogLevel", "VERBOSE", 1);
  platform::RunLoop::setMainThread();
  if (!platform::AppHome::setRoot(folder / "home")) return 1;
  testsupport::HttpTestServer peer;
  if (!peer.start()) return 1;
  platform::ScopedSetting address(ads::mediora::kAdServerSetting, platform::Value(peer.url("")));
  const double cap = double(MedioraAdServer::kMaxReplyBytes) / kMiB;
  const double goal = 2 * cap;
  std::printf("a %.0f MiB reply to the ad-server fetch, whose cap is %.0f MiB\n",
              double(kReplyBytes) / kMiB, cap);
  bool met = true;
  const std::pair<const char*, Framing> framings[] = {{"with its length", Framing::ContentLength},
                                                      {"chunked", Framing::Chunked},
                                                      {"until close", Framing::Close}};
  for (const auto& [name, framing] : framings) {
    const Outcome outcome = fetchOnce(peer, framing);
    const bool ok = outcome.refused && outcome.growthMiB <= goal && outcome.seconds < 30;
    met = met && ok;
    std::printf("  %-16s refused: %-3s in %6.2f s; resident peak +%6.2f MiB, goal at most %.0f "
                "MiB: %s\n",
                name, outcome.refused ? "yes" : "NO", outcome.seconds, outcome.growthMiB, goal,
                benchsupport::verdict(ok));
  }
  std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
  peer.stop();
  fs::remove_all(folder);
  return met ? 0 : 1;
}
