// The HTTP read stream against libcurl on a loopback nginx: 1 KB keep-alive GETs in
// sequence on one connection (requests per second), 1 KB GETs over TLS on a new
// connection each (handshake and certificate check included: libcurl keeps its easy
// handle, and with it its CA store, but connects afresh, closes after each request and
// resumes no TLS session, as ours does not) and 10 MB downloads (MB/s), over plain HTTP
// and over TLS (both verify the server with the fixture's test CA, nothing else differs).
// Both keep a body in one reserved string: ours in the stream, handed over whole at the
// end, as the request engine does. Every body is checked against the served file before
// timing starts; then nginx stops logging and uses sendfile. Each iteration is one round
// of each client (200 small GETs, 20 on new connections or one large one), the order
// switching every round; at the end the program prints the medians, the median of the
// pairs' ratios, the goal (1.0 or more of libcurl in every case) and whether each met it,
// with the machine's load average, the CPU time each client spent per request in the
// same rounds, and the CPU time nginx's one worker spent per request serving each (where
// it ran through the rounds, nginx set the pace for both clients).
//
// Run by hand from a Release build; loopback numbers depend on the machine's load.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "http_bench_support.h"
#include "platform/net/http_message.h"
#include "platform/net/http_read_stream.h"
#include "platform/base/run_loop.h"
#include "support/nginx_server.h"

namespace {

constexpr std::size_t kSmallSize = 1024;
constexpr std::size_t kLargeSize = 10 * 1024 * 1024;

struct Fixture {
  std::unique_ptr<testsupport::NginxServer> server;
  std::string small;
  std::string large;
  std::string ca;
};
Fixture* fixture = nullptr;

std::string urlFor(bool tls, const char* file) {
  int port = tls ? fixture->server->httpsPort() : fixture->server->httpPort();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/" + file;
}

// ---- ours: one stream per request, all in one connection group ----

class OurClient {
 public:
  explicit OurClient(bool tls, bool fresh = false) : tls_(tls), fresh_(fresh) {}

  // GET url into *body; false on any failure. The body collects in the stream, in the
  // room *body had, and changes hands whole at the end, as the request engine keeps a body
  // in memory. The finished stream is kept until the next one has taken its idle
  // connection over. A reused connection that the server closed before answering is
  // tried once more on a new one, as the request engine (and libcurl) do.
  bool get(const std::string& url, std::string* body, bool* reused = nullptr) {
    bool lost = false;
    if (attempt(url, body, reused, &lost)) return true;
    if (!lost) return false;
    ++retries;
    return attempt(url, body, reused, &lost);
  }

  // Requests sent again after a lost reused connection, by every client.
  static inline int retries = 0;

 private:
  bool attempt(const std::string& url, std::string* body, bool* reused, bool* lost) {
    using Stream = platform::HttpReadStream;
    auto stream = Stream::create(platform::HttpRequestMessage("GET", url));
    stream->keepBodyIn(std::move(*body));
    stream->setProxy(std::nullopt);
    stream->setAttemptPersistentConnection(!fresh_);
    stream->setConnectionGroup(1);
    if (tls_) stream->setAdditionalTrustedCAFiles({fixture->ca});
    bool done = false;
    bool ok = false;
    Stream* s = stream.get();
    stream->setClient([&, s](Stream::Event e) {
      switch (e) {
        case Stream::Event::OpenCompleted:
        case Stream::Event::HeadComplete:
          break;
        case Stream::Event::HasBytesAvailable:
          while (s->readKeeping(kReadSize) > 0) {
          }
          break;
        case Stream::Event::EndEncountered:
          done = ok = true;
          break;
        case Stream::Event::ErrorOccurred:
          done = true;
          break;
      }
    });
    auto& loop = platform::RunLoop::current();
    stream->scheduleInRunLoop(loop);
    if (!stream->open()) return false;
    if (!loop.runUntil([&] { return done; }, std::chrono::seconds(30))) return false;
    *body = stream->takeKeptBody();
    if (reused) *reused = stream->isReusedConnection();
    ok = ok && stream->responseHeader() && stream->responseHeader()->statusCode() == 200;
    *lost = !ok && stream->isReusedConnection() && stream->error() &&
            stream->error()->code == platform::kHttpStreamConnectionLost;
    if (!ok && !*lost) {
      std::fprintf(stderr, "ours: %s%s\n",
                   stream->error() ? stream->error()->localizedDescription().c_str()
                                   : "no error, but not a whole 200 response",
                   stream->isReusedConnection() ? " (on a reused connection)" : "");
    }
    previous_ = std::move(stream);
    return ok;
  }

  static constexpr std::size_t kReadSize = 64 * 1024;
  bool tls_;
  bool fresh_;
  std::unique_ptr<platform::HttpReadStream> previous_;
};

// ---- libcurl: one easy handle, reused (its connection cache keeps the connection) ----

class CurlClient {
 public:
  explicit CurlClient(bool tls, bool fresh = false) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    if (fresh) {
      curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(curl_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &benchsupport::appendToString);
    if (tls) {
      curl_easy_setopt(curl_, CURLOPT_CAINFO, fixture->ca.c_str());
      curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(curl_, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    }
  }
  ~CurlClient() { curl_easy_cleanup(curl_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  bool get(const std::string& url, std::string* body, bool* reused = nullptr) {
    body->clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
    if (CURLcode result = curl_easy_perform(curl_); result != CURLE_OK) {
      std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(result));
      return false;
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (reused) {
      long connects = 0;
      curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connects);
      *reused = connects == 0;
    }
    return status == 200;
  }

 private:
  CURL* curl_;
};

// ---- benchmarks: each iteration is one pair, ours and curl in alternating order ----

benchsupport::Comparisons comparisons;

// What one round of a client measured: its throughput (requests or bytes per second), -1
// on a failure; the CPU time this process spent per request meanwhile; and nginx's worker's
// CPU time per request and the part of the round it ran (negative when unreadable).
struct Round {
  double rate = -1;
  double cpuPerRequest = 0;
  double serverPerRequest = -1;
  double serverShare = -1;
};

// One round of a client: `count` GETs of `file` on its kept connection.
template <class Client>
Round timedRound(Client& client, const std::string& url, int count, std::size_t size,
                 bool perByte, const benchsupport::NginxWorkerClock& server) {
  std::string body;
  body.reserve(size);
  double cpuBefore = benchsupport::processCpuSeconds();
  double serverBefore = server.seconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!client.get(url, &body) || body.size() != size) return {};
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double serverAfter = server.seconds();
  Round round;
  round.rate = (perByte ? double(size) * count : double(count)) / seconds;
  round.cpuPerRequest = (benchsupport::processCpuSeconds() - cpuBefore) / count;
  if (serverBefore >= 0 && serverAfter >= 0) {
    round.serverPerRequest = (serverAfter - serverBefore) / count;
    round.serverShare = (serverAfter - serverBefore) / seconds;
  }
  return round;
}

void compare(benchmark::State& state, bool tls, bool large, bool fresh = false) {
  OurClient ours(tls, fresh);
  CurlClient curl(tls, fresh);
  std::string url = urlFor(tls, large ? "large.bin" : "small.bin");
  std::size_t size = large ? kLargeSize : kSmallSize;
  int count = large ? 1 : fresh ? 20 : 200;
  std::string body;
  // Connect (and handshake) outside the timed rounds.
  if (!ours.get(url, &body) || !curl.get(url, &body)) {
    state.SkipWithError("warm-up request failed");
    return;
  }
  const benchsupport::NginxWorkerClock server(*fixture->server);
  benchsupport::Pairs pairs;
  benchsupport::Pairs cpu;
  benchsupport::ServerLoad load;
  bool serverMeasured = true;
  int n = 0;
  for (auto _ : state) {
    Round a;
    Round b;
    benchsupport::runPair(
        n++, pairs,
        [&] {
          a = timedRound(ours, url, count, size, large, server);
          return a.rate;
        },
        [&] {
          b = timedRound(curl, url, count, size, large, server);
          return b.rate;
        });
    if (a.rate < 0 || b.rate < 0) {
      state.SkipWithError("request failed");
      return;
    }
    cpu.add(a.cpuPerRequest, b.cpuPerRequest);
    serverMeasured = serverMeasured && a.serverPerRequest >= 0 && b.serverPerRequest >= 0;
    load.cpuPerRequest.add(a.serverPerRequest, b.serverPerRequest);
    load.share.add(a.serverShare, b.serverShare);
  }
  state.counters["ours"] = pairs.medianA();
  state.counters["curl"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
  std::string label = std::string(large   ? "10 MB GET "
                                  : fresh ? "1 KB GET, new connection, "
                                          : "1 KB keep-alive GET ") +
                      (tls ? "https" : "http");
  comparisons.add(label, large ? "bytes/s" : "req/s", pairs, &cpu,
                  serverMeasured ? &load : nullptr);
}

// Both clients must return the served bytes, over both schemes, on a reused connection.
template <class Client>
bool checkClient(const char* name, bool tls) {
  Client client(tls);
  std::string body;
  bool reused = false;
  const char* scheme = tls ? "https" : "http";
  if (!client.get(urlFor(tls, "small.bin"), &body) || body != fixture->small) {
    std::fprintf(stderr, "%s %s: 1 KB body differs from the file\n", name, scheme);
    return false;
  }
  if (!client.get(urlFor(tls, "large.bin"), &body, &reused) || body != fixture->large) {
    std::fprintf(stderr, "%s %s: 10 MB body differs from the file\n", name, scheme);
    return false;
  }
  if (!reused) {
    std::fprintf(stderr, "%s %s: the second request did not reuse the connection\n", name, scheme);
    return false;
  }
  return true;
}

}  // namespace

void BM_KeepAlive1K(benchmark::State& s, bool tls) {
  compare(s, tls, false);
}
void BM_Download10M(benchmark::State& s, bool tls) {
  compare(s, tls, true);
}
void BM_NewConnection1K(benchmark::State& s, bool tls) {
  compare(s, tls, false, true);
}

BENCHMARK_CAPTURE(BM_KeepAlive1K, http, false)->Iterations(41)->UseRealTime();
BENCHMARK_CAPTURE(BM_KeepAlive1K, https, true)->Iterations(41)->UseRealTime();
BENCHMARK_CAPTURE(BM_NewConnection1K, https, true)->Iterations(41)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M, http, false)->Iterations(41)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M, https, true)->Iterations(41)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  platform::RunLoop::setMainThread();

  Fixture f;
  f.server = benchsupport::startServing(kSmallSize, &f.small, kLargeSize, &f.large);
  if (!f.server) return 1;
  f.ca = f.server->caFile().string();
  fixture = &f;

  bool same = checkClient<OurClient>("ours", false) && checkClient<CurlClient>("curl", false) &&
              checkClient<OurClient>("ours", true) && checkClient<CurlClient>("curl", true);
  if (!same) return 1;
  std::printf("bodies checked: both clients return the served files over http and https\n");

  // Checked; from here on nginx logs nothing and uses sendfile.
  int status = benchsupport::runComparisons(
      *f.server, [] { return benchsupport::curlStatus(urlFor(false, "small.bin")) == 200; },
      comparisons);
  if (OurClient::retries > 0) {
    std::printf("ours sent %d requests again after the server had closed their reused "
                "connection\n",
                OurClient::retries);
  }
  fixture = nullptr;
  curl_global_cleanup();
  return status;
}
