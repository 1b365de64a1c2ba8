// The HTTP read stream against libcurl on a loopback nginx: 1 KB keep-alive GETs in
// sequence on one connection (requests per second) and 10 MB downloads (MB/s), over plain
// HTTP and over TLS (both verify the server with the fixture's test CA, nothing else
// differs). Every body is checked against the served file before timing starts; at the
// end the program prints ours/curl throughput ratios.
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
  explicit OurClient(bool tls) : tls_(tls) {}

  // GET url into *body; false on any failure. The finished stream is kept until the next
  // one has taken its idle connection over.
  bool get(const std::string& url, std::string* body, bool* reused = nullptr) {
    using Stream = platform::HttpReadStream;
    body->clear();
    auto stream = Stream::create(platform::HttpRequestMessage("GET", url));
    stream->setProxy(std::nullopt);
    stream->setAttemptPersistentConnection(true);
    stream->setConnectionGroup(1);
    if (tls_) stream->setAdditionalTrustedCAFiles({fixture->ca});
    bool done = false;
    bool ok = false;
    Stream* s = stream.get();
    stream->setClient([&, s](Stream::Event e) {
      switch (e) {
        case Stream::Event::OpenCompleted:
          break;
        case Stream::Event::HasBytesAvailable:
          for (;;) {
            long n = s->read(buffer_.data(), buffer_.size());
            if (n <= 0) break;
            body->append(reinterpret_cast<const char*>(buffer_.data()), std::size_t(n));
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
    if (reused) *reused = stream->isReusedConnection();
    ok = ok && stream->responseHeader() && stream->responseHeader()->statusCode() == 200;
    previous_ = std::move(stream);
    return ok;
  }

 private:
  bool tls_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::unique_ptr<platform::HttpReadStream> previous_;
};

// ---- libcurl: one easy handle, reused (its connection cache keeps the connection) ----

class CurlClient {
 public:
  explicit CurlClient(bool tls) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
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
    if (curl_easy_perform(curl_) != CURLE_OK) return false;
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

// ---- benchmarks ----

template <class Client>
void BM_KeepAlive1K(benchmark::State& state, bool tls) {
  Client client(tls);
  std::string url = urlFor(tls, "small.bin");
  std::string body;
  body.reserve(kSmallSize);
  if (!client.get(url, &body)) {  // connect (and handshake) outside the timed loop
    state.SkipWithError("warm-up request failed");
    return;
  }
  for (auto _ : state) {
    if (!client.get(url, &body) || body.size() != kSmallSize) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

template <class Client>
void BM_Download10M(benchmark::State& state, bool tls) {
  Client client(tls);
  std::string url = urlFor(tls, "large.bin");
  std::string body;
  body.reserve(kLargeSize);
  if (!client.get(url, &body)) {
    state.SkipWithError("warm-up request failed");
    return;
  }
  for (auto _ : state) {
    if (!client.get(url, &body) || body.size() != kLargeSize) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kLargeSize));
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

void BM_KeepAlive1K_ours(benchmark::State& s, bool tls) {
  BM_KeepAlive1K<OurClient>(s, tls);
}
void BM_KeepAlive1K_curl(benchmark::State& s, bool tls) {
  BM_KeepAlive1K<CurlClient>(s, tls);
}
void BM_Download10M_ours(benchmark::State& s, bool tls) {
  BM_Download10M<OurClient>(s, tls);
}
void BM_Download10M_curl(benchmark::State& s, bool tls) {
  BM_Download10M<CurlClient>(s, tls);
}

BENCHMARK_CAPTURE(BM_KeepAlive1K_ours, http, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_KeepAlive1K_curl, http, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_KeepAlive1K_ours, https, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_KeepAlive1K_curl, https, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M_ours, http, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M_curl, http, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M_ours, https, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_Download10M_curl, https, true)->UseRealTime();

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

  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nours/curl throughput (goal: >= 0.8)\n");
  for (const char* bench : {"BM_KeepAlive1K", "BM_Download10M"}) {
    for (const char* scheme : {"http", "https"}) {
      auto rate = [&](const char* who) {
        return reporter.rate(std::string(bench) + "_" + who + "/" + scheme + "/");
      };
      std::string label = std::string(bench) + " " + scheme;
      benchsupport::printRatio(label.c_str(), rate("ours"), rate("curl"),
                               std::string(bench) == "BM_KeepAlive1K" ? "req/s" : "bytes/s");
    }
  }
  fixture = nullptr;
  curl_global_cleanup();
  return 0;
}
