// The Glint cached file's revalidation of a loader script (a conditional GET answered 304,
// the file kept) against its floor: a bare URLConnection GET of the same path with the
// same "If-Modified-Since", on the same loopback nginx in the same run, the two taken in
// alternating rounds. The difference is what the cached file adds (reading the file's
// date, writing the header, its bookkeeping and the delegate call); goal: under 0.5 ms. A
// bare unconditional GET of the whole script is printed for scale.
//
// Before timing, the program checks that the script is cached whole and that both
// conditional requests get 304 and keep it.
//
// Run by hand from a Release build; loopback numbers depend on the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ads/glint/gla_cached_file.h"
#include "bench_support.h"
#include "http_bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/net/url_connection.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kScriptSize = 24 * 1024;  // about the size of an ad loader script
constexpr int kRequestsPerRound = 50;
constexpr double kGoalMicroseconds = 500;
constexpr auto kLimit = 10s;  // a hung request, not a measurement

struct Fixture {
  std::unique_ptr<testsupport::NginxServer> server;
  std::string script;
  std::string url;
  std::string modified;  // the cached file's date, as it sends it
};
Fixture* fixture = nullptr;

struct Figures {
  benchsupport::Pairs pairs;  // a: cached file, b: bare conditional GET (microseconds)
  std::vector<double> extra;  // a - b of each pair
  double fullGet = 0;         // microseconds
};
Figures figures;

// Waits on the main loop for a cached file's fetch to end.
class Waiter : public ads::glint::GLACachedFileDelegate {
 public:
  void cachedFileDownloadDidEnd(ads::glint::GLACachedFile&) override { ended = true; }
  void cachedFileDownloadDidFail(ads::glint::GLACachedFile&, const platform::Error*) override {
    failed = ended = true;
  }
  std::optional<platform::Error> cachedFileShouldRedirectToURL(ads::glint::GLACachedFile&,
                                                               const platform::URL&) override {
    return std::nullopt;
  }
  // One fetch; false when it failed or did not end in time.
  bool run(ads::glint::GLACachedFile& file) {
    ended = failed = false;
    file.validate();
    return platform::RunLoop::current().runUntil([this] { return ended; }, kLimit) && !failed;
  }
  bool ended = false;
  bool failed = false;
};

// One bare URLConnection load: its status and body.
class BareGet : public platform::URLConnectionDelegate {
 public:
  bool run(const std::string& url, const std::string* ifModifiedSince) {
    status = 0;
    body.clear();
    done = ok = false;
    platform::URLRequest request(url,
                                 platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    if (ifModifiedSince) request.setValue(*ifModifiedSince, "If-Modified-Since");
    auto connection = platform::URLConnection::connectionWithRequest(std::move(request), this);
    return platform::RunLoop::current().runUntil([this] { return done; }, kLimit) && ok;
  }
  void didReceiveResponse(platform::URLConnection&,
                          const platform::URLResponse& response) override {
    if (const auto* http = response.asHTTP()) status = http->statusCode();
  }
  void didReceiveData(platform::URLConnection&, std::string_view data) override {
    body.append(data);
  }
  void didFinishLoading(platform::URLConnection&) override { done = ok = true; }
  void didFailWithError(platform::URLConnection&, const platform::Error&) override { done = true; }

  int status = 0;
  std::string body;
  bool done = false;
  bool ok = false;
};

// Microseconds per request of kRequestsPerRound calls of `request`; -1 when one fails.
template <class Request>
double timedRound(Request&& request) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequestsPerRound; ++i) {
    if (!request()) return -1;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(elapsed).count() / kRequestsPerRound;
}

void BM_RevalidationAgainstBareConditionalGet(benchmark::State& state) {
  Waiter waiter;
  ads::glint::GLACachedFile file(&waiter, *platform::URL::parse(fixture->url));
  BareGet get;
  auto revalidate = [&] { return waiter.run(file) && file.httpStatusCode() == 304; };
  auto bare = [&] { return get.run(fixture->url, &fixture->modified) && get.status == 304; };
  int round = 0;
  for (auto _ : state) {
    benchsupport::runPair(
        round++, figures.pairs, [&] { return timedRound(revalidate); },
        [&] { return timedRound(bare); });
    if (figures.pairs.a.back() < 0 || figures.pairs.b.back() < 0) {
      state.SkipWithError("a conditional GET did not end in 304");
      return;
    }
    figures.extra.push_back(figures.pairs.a.back() - figures.pairs.b.back());
  }
  state.counters["cached_us"] = figures.pairs.medianA();
  state.counters["bare_us"] = figures.pairs.medianB();
  state.counters["extra_us"] = benchsupport::median(figures.extra);
}

void BM_BareFullGet(benchmark::State& state) {
  BareGet get;
  std::vector<double> rounds;
  for (auto _ : state) {
    rounds.push_back(timedRound(
        [&] { return get.run(fixture->url, nullptr) && get.body.size() == kScriptSize; }));
    if (rounds.back() < 0) {
      state.SkipWithError("the GET did not bring the script");
      return;
    }
  }
  figures.fullGet = benchsupport::median(rounds);
  state.counters["full_us"] = figures.fullGet;
}

BENCHMARK(BM_RevalidationAgainstBareConditionalGet)->Iterations(40)->UseRealTime();
BENCHMARK(BM_BareFullGet)->Iterations(20)->UseRealTime();

// The script is cached whole, and both conditional requests get 304 and keep it.
bool checkRevalidation(Fixture& f) {
  Waiter waiter;
  ads::glint::GLACachedFile file(&waiter, *platform::URL::parse(f.url));
  if (!waiter.run(file) || file.httpStatusCode() != 200 || file.content() != f.script) {
    std::fprintf(stderr, "the first fetch did not cache the script\n");
    return false;
  }
  f.modified = file.fileModificationDate().value_or("");
  if (!waiter.run(file) || file.httpStatusCode() != 304 || file.content() != f.script) {
    std::fprintf(stderr, "revalidation with \"%s\" did not end in 304 with the file kept\n",
                 f.modified.c_str());
    return false;
  }
  BareGet get;
  if (!get.run(f.url, &f.modified) || get.status != 304) {
    std::fprintf(stderr, "the bare conditional GET did not end in 304\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  platform::RunLoop::setMainThread();
  testsupport::TempDir home;
  if (!platform::AppHome::setRoot(home.path())) return 1;

  Fixture f;
  std::string unused;
  f.server = benchsupport::startServing(kScriptSize, &f.script, 1, &unused);
  if (!f.server) return 1;
  f.url = "http://127.0.0.1:" + std::to_string(f.server->httpPort()) + "/small.bin";
  fixture = &f;
  if (!checkRevalidation(f)) return 1;
  std::printf("checked: the script is cached whole; both conditional GETs get 304 and keep it\n");

  // Checked; from here on nginx logs nothing.
  std::string whyNot;
  if (!benchsupport::quietNginx(
          *f.server, [&] { return benchsupport::curlStatus(f.url) == 200; }, &whyNot)) {
    std::fprintf(stderr, "%s\n", whyNot.c_str());
    return 1;
  }
  std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());

  const double extra = benchsupport::median(figures.extra);
  std::printf(
      "\nmedians of %zu alternating rounds of %d requests: cached-file revalidation %.1f us,"
      " bare conditional GET %.1f us (bare full GET of %zu KB: %.1f us)\n",
      figures.extra.size(), kRequestsPerRound, figures.pairs.medianA(), figures.pairs.medianB(),
      kScriptSize / 1024, figures.fullGet);
  std::printf("the cached file adds %.1f us per revalidation (goal: under %.0f us)  %s\n", extra,
              kGoalMicroseconds, benchsupport::verdict(extra < kGoalMicroseconds));
  fixture = nullptr;
  return 0;
}
