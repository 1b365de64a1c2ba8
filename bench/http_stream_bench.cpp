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
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_message.h"
#include "platform/http_read_stream.h"
#include "platform/run_loop.h"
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

std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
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
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlClient::write);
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
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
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

// Collects throughput per benchmark name while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      for (const char* key : {"items_per_second", "bytes_per_second"}) {
        auto it = run.counters.find(key);
        if (it != run.counters.end()) rates[run.benchmark_name()] = double(it->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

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
  std::string whyNot;
  f.server = testsupport::NginxServer::start({}, &whyNot);
  if (!f.server) {
    std::fprintf(stderr, "nginx did not start: %s\n", whyNot.c_str());
    return 1;
  }
  f.small = pseudoRandomBytes(kSmallSize, 0x1234567u);
  f.large = pseudoRandomBytes(kLargeSize, 0x89abcdefu);
  f.ca = f.server->caFile().string();
  for (auto [file, data] : {std::pair{"small.bin", &f.small}, std::pair{"large.bin", &f.large}}) {
    std::ofstream out(f.server->documentRoot() / file, std::ios::binary);
    out.write(data->data(), std::streamsize(data->size()));
  }
  fixture = &f;

  bool same = checkClient<OurClient>("ours", false) && checkClient<CurlClient>("curl", false) &&
              checkClient<OurClient>("ours", true) && checkClient<CurlClient>("curl", true);
  if (!same) return 1;
  std::printf("bodies checked: both clients return the served files over http and https\n");

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nours/curl throughput (goal: >= 0.8)\n");
  for (const char* bench : {"BM_KeepAlive1K", "BM_Download10M"}) {
    for (const char* scheme : {"http", "https"}) {
      auto find = [&](const char* who) -> double {
        std::string prefix = std::string(bench) + "_" + who + "/" + scheme + "/";
        for (const auto& [name, rate] : reporter.rates)
          if (name.rfind(prefix, 0) == 0) return rate;
        return 0;
      };
      double ours = find("ours");
      double curl = find("curl");
      if (ours > 0 && curl > 0)
        std::printf("  %-15s %-5s ours %12.1f  curl %12.1f  ratio %.2f  (%s)\n", bench, scheme,
                    ours, curl, ours / curl,
                    std::string(bench) == "BM_KeepAlive1K" ? "req/s" : "bytes/s");
    }
  }
  fixture = nullptr;
  curl_global_cleanup();
  return 0;
}
