// The request engine (http::HTTPRequest) against libcurl's multi interface on a loopback
// nginx over plain HTTP: 1 KB keep-alive GETs, 64 and then 1,024 to 100,000 queued at once
// with four in flight (requests per second: the cost per request must not grow with the
// queue), 10 MB downloads to memory and to a file, and 10 MB POST bodies from memory
// (bytes per second).
//
// The engine runs as the app runs it: asynchronous requests through the shared queue
// (four at once) on the network thread, callbacks on this thread, persistent connections
// pooled, no bandwidth limit. libcurl runs the same transfers through one multi handle
// with at most four easy handles, keeping a body in memory as the engine does (room for
// the announced length made first). Before timing, every body either client received,
// wrote or sent is compared with the original (size and FNV-1a hash), and both are seen
// to keep their connections alive; then nginx stops logging and uses sendfile. Each
// iteration is one round of each client, the order switching every round; the program
// prints the medians, the median of the pairs' ratios, the goal (1.0 or more of libcurl
// in every case) and whether each met it, with the machine's load average, and beside them
// the CPU time each client spent per request in the same rounds: on a loaded machine the
// throughput ratio wanders, the CPU time much less. What a round hands to its caller (the
// bodies, our finished requests) and the file a download leaves are let go before the
// next round, untimed, for both clients alike.
//
// Run by hand from a Release build; loopback numbers depend on the machine's load.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "bench_support.h"
#include "http_bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using http::HTTPRequest;
using RequestPtr = std::shared_ptr<HTTPRequest>;

constexpr std::size_t kSmallSize = 1024;
constexpr std::size_t kLargeSize = 10 * 1024 * 1024;
constexpr int kInFlight = 4;  // the shared queue's width; libcurl gets as many handles
constexpr int kBatch = 64;    // 1 KB requests per timed iteration
constexpr auto kTimeout = std::chrono::seconds(60);

struct Fixture {
  std::unique_ptr<testsupport::NginxServer> server;
  testsupport::TempDir files;  // the app home and the download destinations
  std::string small;
  std::string large;
  std::string upload;
  fs::path keptBodies;  // where nginx leaves the bodies posted to /upload-kept
};
Fixture* fixture = nullptr;

std::string urlFor(const char* path) {
  return "http://127.0.0.1:" + std::to_string(fixture->server->httpPort()) + "/" + path;
}

std::uint64_t fnv1a(std::string_view data) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : data) {
    h ^= std::uint8_t(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Same size and hash as `expected`; says what differs on stderr.
bool sameBytes(const char* what, std::string_view got, std::string_view expected) {
  if (got.size() == expected.size() && fnv1a(got) == fnv1a(expected)) return true;
  std::fprintf(stderr,
               "%s: %zu bytes, hash %016" PRIx64 "; expected %zu bytes, hash %016" PRIx64 "\n",
               what, got.size(), fnv1a(got), expected.size(), fnv1a(expected));
  return false;
}

// ---- nginx: a location that takes a POST body

// The status of a small POST on a new connection; 0 when there is no answer.
long postStatus(const char* path) {
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, urlFor(path).c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "ping");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &benchsupport::appendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

// nginx answers a POST to a static file with 405 and refuses bodies above 1 MB (413).
// These locations read the whole body, hand it to an upstream that does not exist (a
// socket path nobody listens on) and answer the resulting 502 with a small 200. /upload
// keeps the body in memory; /upload-kept leaves it in a file, for the check. NginxOptions
// has no hook for extra configuration, so the server's nginx.conf gets them and the
// master reloads it.
bool addUploadLocations(const testsupport::NginxServer& server, fs::path* kept,
                        std::string* whyNot) {
  fs::path dir = server.documentRoot().parent_path();
  *kept = dir / "kept";
  auto edit = [&](std::string& conf) {
    std::size_t root = conf.find("\n    root ");
    if (root == std::string::npos) return false;
    std::string passOn = "      proxy_pass http://unix:" + (dir / "nobody.sock").string() + ";\n";
    passOn += "      error_page 502 =200 @posted;\n";
    std::string locations = "\n    location = /upload {\n";
    locations += "      client_max_body_size 64m;\n";
    locations += "      client_body_buffer_size 16m;\n";
    locations += passOn + "    }\n";
    locations += "    location = /upload-kept {\n";
    locations += "      client_max_body_size 64m;\n";
    locations += "      client_body_in_file_only on;\n";
    locations += "      client_body_temp_path " + kept->string() + ";\n";
    locations += passOn + "    }\n";
    locations += "    location @posted { return 200 \"posted\\n\"; }";
    conf.insert(root, locations);
    return true;
  };
  return benchsupport::reconfigureNginx(
      server, edit, [] { return postStatus("upload") == 200; }, whyNot);
}

// The one body nginx kept since the last call, which removes it.
std::string takeKeptBody() {
  std::string body;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fixture->keptBodies, ec)) {
    body = readWholeFile(entry.path());
    fs::remove(entry.path(), ec);
  }
  return body;
}

// ---- ours: asynchronous requests through the shared queue

RequestPtr newRequest(const char* path) {
  return HTTPRequest::requestWithURL(*platform::URL::parse(urlFor(path)));
}

// What the last round of either client handed to its caller (ours: the bodies taken from
// the finished requests, and the requests; curl: the bodies). Kept past the round and let
// go before the next one starts its clock, so that neither client's time includes the
// caller freeing a 10 MB body.
struct CurlBody;
struct LastRound {
  std::vector<RequestPtr> requests;
  std::vector<std::string> oursBodies;
  std::vector<CurlBody> curlBodies;
  void release();
};
LastRound lastRound;

// Starts the requests make(0) ... make(count - 1) at once; the shared queue runs four at a
// time. Turns this thread's loop until each has called back; check() looks at each
// finished one here. False when one failed, a check did not pass or time ran out. The
// finished requests go to lastRound.
bool runOurs(int count, const std::function<RequestPtr(int)>& make,
             const std::function<bool(HTTPRequest&, int)>& check) {
  int ended = 0;
  bool ok = true;
  std::vector<RequestPtr> requests;
  requests.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    RequestPtr r = make(i);
    // The callbacks run on this thread inside runUntil below; on a time-out they are
    // cleared before the locals they capture go.
    r->setDidFinishSelector([&ok, &ended, &check, i](HTTPRequest& done) {
      bool passed = done.responseStatusCode() == 200 && check(done, i);
      if (!passed) {
        std::fprintf(stderr, "request %d: status %d, %llu bytes read, not as expected\n", i,
                     done.responseStatusCode(),
                     static_cast<unsigned long long>(done.totalBytesRead()));
      }
      ok = passed && ok;
      ++ended;
    });
    r->setDidFailSelector([&ok, &ended](HTTPRequest& failed) {
      std::fprintf(stderr, "request failed: %s\n",
                   failed.error() ? failed.error()->localizedDescription().c_str() : "?");
      ok = false;
      ++ended;
    });
    requests.push_back(std::move(r));
  }
  for (const auto& r : requests) r->startAsynchronous();
  if (platform::RunLoop::current().runUntil([&] { return ended == count; }, kTimeout)) {
    lastRound.requests = std::move(requests);
    return ok;
  }
  for (const auto& r : requests) {
    r->setDidFinishSelector(nullptr);
    r->setDidFailSelector(nullptr);
    r->cancel();
  }
  return false;
}

// ---- libcurl: one multi handle, at most four transfers at once

class CurlMulti {
 public:
  CurlMulti() : multi_(curl_multi_init()) {
    for (CURL*& e : easy_) {
      e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(e, CURLOPT_TIMEOUT, long(kTimeout.count()));
    }
  }
  ~CurlMulti() {
    for (CURL* e : easy_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
  }
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Runs transfers 0 ... count - 1, at most four at once: setUp(easy, i) prepares the
  // handle for transfer i, check(easy, i) looks at it when it is done. False when one
  // failed, answered other than 200 or did not pass its check.
  bool run(int count, const std::function<void(CURL*, int)>& setUp,
           const std::function<bool(CURL*, int)>& check) {
    int next = 0;
    int done = 0;
    bool ok = true;
    auto add = [&](CURL* e) {
      setUp(e, next);
      curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(std::intptr_t(next)));
      ++next;
      curl_multi_add_handle(multi_, e);
    };
    for (CURL* e : easy_) {
      if (next < count) add(e);
    }
    while (done < count) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return false;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* e = m->easy_handle;
        CURLcode result = m->data.result;  // read before the message goes with the handle
        curl_multi_remove_handle(multi_, e);
        void* index = nullptr;
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, &index);
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || status != 200) {
          std::fprintf(stderr, "curl transfer: %s, status %ld\n", curl_easy_strerror(result),
                       status);
          ok = false;
        }
        ok = check(e, int(std::intptr_t(index))) && ok;
        ++done;
        if (next < count) add(e);
      }
      if (done < count && curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK)
        return false;
    }
    return ok;
  }

 private:
  CURLM* multi_;
  CURL* easy_[kInFlight] = {};
};

// A body libcurl keeps in memory: room for the announced Content-Length is made before
// the first bytes (up to the same cap), as the engine does for a body it keeps, so that
// both fill their buffers alike.
struct CurlBody {
  CURL* easy = nullptr;
  std::string bytes;
};

void LastRound::release() {
  requests = {};
  oursBodies = {};
  curlBodies = {};
}

// CURLOPT_WRITEFUNCTION appending to the CurlBody given as CURLOPT_WRITEDATA.
std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<CurlBody*>(user);
  if (body->bytes.empty()) {
    constexpr curl_off_t kMaxReservation = 32 * 1024 * 1024;
    curl_off_t length = -1;
    curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) body->bytes.reserve(std::size_t(std::min(length, kMaxReservation)));
  }
  body->bytes.append(data, size * count);
  return size * count;
}

// The handle writes the body to `file` (opened by the caller).
std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Sets every option a transfer depends on, since a handle keeps what the one before set.
void setUpCurlGet(CURL* e, const std::string& url, curl_write_callback write, void* sink) {
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);  // a POST's list may be gone
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, sink);
}

// Request headers libcurl adds that the engine does not send: without "Expect:" a large
// POST would wait for a 100 Continue first.
struct CurlPostHeaders {
  CurlPostHeaders() : list(curl_slist_append(nullptr, "Expect:")) {}
  ~CurlPostHeaders() { curl_slist_free_all(list); }
  CurlPostHeaders(const CurlPostHeaders&) = delete;
  CurlPostHeaders& operator=(const CurlPostHeaders&) = delete;
  curl_slist* list;
};

// ---- the transfers, each for both clients. An ours function runs `count` of them and
// says whether all passed; `bodies` (when given) gets what each received.

bool getOurs(int count, const char* path, std::size_t size,
             std::vector<std::string>* bodies = nullptr) {
  if (bodies) bodies->assign(std::size_t(count), std::string());
  else lastRound.oursBodies.reserve(std::size_t(count));
  return runOurs(
      count, [&](int) { return newRequest(path); },
      [&](HTTPRequest& r, int i) {
        // Handed to the caller as libcurl's body is: kept, not copied.
        std::string body = r.takeResponseData().value_or("");
        bool whole = r.totalBytesRead() == size && body.size() == size;
        if (bodies) (*bodies)[std::size_t(i)] = std::move(body);
        else lastRound.oursBodies.push_back(std::move(body));
        return whole;
      });
}

// The bodies go to `bodies` when given, else to lastRound.
bool getCurl(CurlMulti& curl, int count, const char* path, std::size_t size,
             std::vector<std::string>* bodies = nullptr) {
  std::vector<CurlBody> received(static_cast<std::size_t>(count));
  std::string url = urlFor(path);
  bool ok = curl.run(
      count,
      [&](CURL* e, int i) {
        CurlBody& body = received[std::size_t(i)];
        body.easy = e;
        setUpCurlGet(e, url, &appendToBody, &body);
      },
      [&](CURL*, int i) { return received[std::size_t(i)].bytes.size() == size; });
  if (bodies) {
    bodies->clear();
    for (CurlBody& body : received) bodies->push_back(std::move(body.bytes));
  } else {
    lastRound.curlBodies = std::move(received);
  }
  return ok;
}

fs::path destination(const char* who) {
  return fixture->files.path() / (std::string(who) + ".bin");
}

bool downloadToFileOurs() {
  fs::path to = destination("ours");
  return runOurs(
      1,
      [&](int) {
        RequestPtr r = newRequest("large.bin");
        r->setDownloadDestinationPath(to.string());
        return r;
      },
      [&](HTTPRequest&, int) {
        std::error_code ec;
        return fs::file_size(to, ec) == kLargeSize;
      });
}

bool downloadToFileCurl(CurlMulti& curl) {
  fs::path to = destination("curl");
  std::string url = urlFor("large.bin");
  std::FILE* file = nullptr;
  return curl.run(
      1,
      [&](CURL* e, int) {
        file = std::fopen(to.c_str(), "wb");
        setUpCurlGet(e, url, &writeToFile, file);
      },
      [&](CURL*, int) {
        bool closed = file && std::fclose(file) == 0;
        file = nullptr;
        std::error_code ec;
        return closed && fs::file_size(to, ec) == kLargeSize;
      });
}

// `body` is the request's own (moved in, as a caller hands its data over).
bool postOurs(const char* path, std::string body, std::string* reply = nullptr) {
  return runOurs(
      1,
      [&](int) {
        RequestPtr r = newRequest(path);
        r->setRequestMethod("POST");
        r->setPostBody(std::move(body));
        return r;
      },
      [&](HTTPRequest& r, int) {
        if (reply) *reply = r.responseData().value_or("");
        return r.totalBytesSent() == kLargeSize;
      });
}

bool postCurl(CurlMulti& curl, const char* path, const std::string& body,
              std::string* reply = nullptr) {
  CurlPostHeaders headers;
  std::string url = urlFor(path);
  std::string answer;
  bool ok = curl.run(
      1,
      [&](CURL* e, int) {
        setUpCurlGet(e, url, &benchsupport::appendToString, &answer);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
      },
      [&](CURL* e, int) {
        curl_off_t sent = 0;
        curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &sent);
        return std::size_t(sent) == body.size();
      });
  if (reply) *reply = std::move(answer);
  return ok;
}

// ---- checks before timing

// The distinct nginx connections that served the GETs of `path` logged after the first
// `from` lines. (nginx logs a request after answering it, so a line of an earlier request
// may still come in late.)
std::size_t connectionsSince(std::size_t from, const std::string& path) {
  auto log = fixture->server->accessLogLines();
  std::set<std::string> ids;
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].find(" GET " + path + " ") != std::string::npos)
      ids.insert(log[i].substr(0, log[i].find(' ')));
  }
  return ids.size();
}

// One client's transfers, as the checks call them.
struct Client {
  const char* name;
  std::function<bool(int count, const char* path, std::size_t size,
                     std::vector<std::string>* bodies)>
      get;
  std::function<bool()> downloadToFile;
  std::function<bool(const char* path, const std::string& body, std::string* reply)> post;
};

// Every body the client receives, writes or sends matches the original, and its 1 KB
// GETs share at most four connections.
bool checkClient(const Client& c) {
  std::string what = std::string(c.name) + " ";
  std::size_t logLines = fixture->server->accessLogLines().size();
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> bodies;
    if (!c.get(16, "small.bin", kSmallSize, &bodies)) {
      std::fprintf(stderr, "%s1 KB GETs failed\n", what.c_str());
      return false;
    }
    for (const auto& body : bodies) {
      if (!sameBytes((what + "1 KB GET").c_str(), body, fixture->small)) return false;
    }
  }
  std::size_t connections = connectionsSince(logLines, "/small.bin");
  if (connections > std::size_t(kInFlight)) {
    std::fprintf(stderr, "%s32 GETs used %zu connections\n", what.c_str(), connections);
    return false;
  }
  std::vector<std::string> large;
  if (!c.get(1, "large.bin", kLargeSize, &large)) {
    std::fprintf(stderr, "%s10 MB GET to memory failed\n", what.c_str());
    return false;
  }
  if (!sameBytes((what + "10 MB GET to memory").c_str(), large.front(), fixture->large)) {
    return false;
  }
  if (!c.downloadToFile()) {
    std::fprintf(stderr, "%s10 MB GET to a file failed\n", what.c_str());
    return false;
  }
  if (!sameBytes((what + "10 MB GET to a file").c_str(), readWholeFile(destination(c.name)),
                 fixture->large)) {
    return false;
  }
  (void)takeKeptBody();  // nothing should be there; start clean all the same
  std::string reply;
  if (!c.post("upload-kept", fixture->upload, &reply) || reply != "posted\n") {
    std::fprintf(stderr, "%s10 MB POST failed (reply \"%s\")\n", what.c_str(), reply.c_str());
    return false;
  }
  if (!sameBytes((what + "10 MB POST as nginx received it").c_str(), takeKeptBody(),
                 fixture->upload)) {
    return false;
  }
  std::printf(
      "%s: bodies match (1 KB, 10 MB to memory and to a file, 10 MB POST); "
      "32 GETs on %zu connections\n",
      c.name, connections);
  return true;
}

// ---- benchmarks: each iteration is one pair, ours and curl in alternating order

benchsupport::Comparisons comparisons;

// One round of a client: its throughput, `amount` (requests or bytes) over the seconds the
// transfers took, -1 when they failed; and the CPU time the process spent meanwhile per
// request.
struct Round {
  double rate = -1;
  double cpuPerRequest = 0;
};

// Times `transfer`, which makes `requests` requests moving `amount` in all. What the round
// before handed over is let go first, and `prepare`, when given, runs, both untimed.
Round timed(const std::function<bool()>& transfer, double amount, int requests,
            const std::function<void()>& prepare = nullptr) {
  lastRound.release();
  if (prepare) prepare();
  double cpuBefore = benchsupport::processCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  if (!transfer()) return {};
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {amount / seconds, (benchsupport::processCpuSeconds() - cpuBefore) / requests};
}

// Runs one round of each untimed (the connections open there), then one pair per
// iteration, and records the comparison.
void comparePairs(benchmark::State& state, const std::string& label, const char* unit,
                  const std::function<Round()>& ours, const std::function<Round()>& curl) {
  if (ours().rate < 0 || curl().rate < 0) {
    state.SkipWithError("warm-up failed");
    return;
  }
  benchsupport::Pairs pairs;
  benchsupport::Pairs cpu;
  int round = 0;
  for (auto _ : state) {
    Round a;
    Round b;
    benchsupport::runPair(
        round++, pairs,
        [&] {
          a = ours();
          return a.rate;
        },
        [&] {
          b = curl();
          return b.rate;
        });
    if (a.rate < 0 || b.rate < 0) {
      state.SkipWithError("transfer failed");
      return;
    }
    cpu.add(a.cpuPerRequest, b.cpuPerRequest);
  }
  state.counters["ours"] = pairs.medianA();
  state.counters["curl"] = pairs.medianB();
  state.counters["ratio"] = pairs.medianRatio();
  state.counters["cpu_ratio"] = cpu.medianRatio();
  comparisons.add(label, unit, pairs, &cpu);
}

// `count` 1 KB GETs queued at once; four run at a time.
void BM_Queued1K(benchmark::State& state) {
  const int count = int(state.range(0));
  CurlMulti curl;
  std::string label = "1 KB GET, " + std::to_string(count) + " queued";
  comparePairs(
      state, label, "req/s",
      [&] { return timed([&] { return getOurs(count, "small.bin", kSmallSize); }, count, count); },
      [&] {
        return timed([&] { return getCurl(curl, count, "small.bin", kSmallSize); }, count, count);
      });
}

void BM_Download10MToMemory(benchmark::State& state) {
  CurlMulti curl;
  comparePairs(
      state, "10 MB GET to memory", "bytes/s",
      [&] { return timed([] { return getOurs(1, "large.bin", kLargeSize); }, kLargeSize, 1); },
      [&] {
        return timed([&] { return getCurl(curl, 1, "large.bin", kLargeSize); }, kLargeSize, 1);
      });
}

// Each round writes a new file: the one the round before left is removed untimed, so
// neither client's time includes truncating or unlinking 10 MB of cached pages.
void BM_Download10MToFile(benchmark::State& state) {
  CurlMulti curl;
  auto removeDestination = [](const char* who) {
    return [who] {
      std::error_code ec;
      fs::remove(destination(who), ec);
    };
  };
  comparePairs(
      state, "10 MB GET to a file", "bytes/s",
      [&] { return timed(&downloadToFileOurs, kLargeSize, 1, removeDestination("ours")); },
      [&] {
        return timed([&] { return downloadToFileCurl(curl); }, kLargeSize, 1,
                     removeDestination("curl"));
      });
}

void BM_Post10M(benchmark::State& state) {
  CurlMulti curl;
  // The caller's copy of the body, made untimed, is handed over to the request.
  std::string body;
  comparePairs(
      state, "10 MB POST", "bytes/s",
      [&] {
        return timed([&] { return postOurs("upload", std::move(body)); }, kLargeSize, 1,
                     [&] { body = fixture->upload; });
      },
      [&] { return timed([&] { return postCurl(curl, "upload", fixture->upload); }, kLargeSize, 1); });
}

}  // namespace

// 64 with four in flight: the keep-alive case; then the queue growing. Enough pairs that
// a median stands while other work comes and goes on the machine: a round of 64 lasts a
// few milliseconds, so that case gets many.
BENCHMARK(BM_Queued1K)->Arg(kBatch)->Iterations(1001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Queued1K)->Arg(1024)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Queued1K)->Arg(5000)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Queued1K)->Arg(32000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Queued1K)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// A large round lasts a few milliseconds (tens when writing a file): enough pairs that one
// noisy pair does not decide the median.
BENCHMARK(BM_Download10MToMemory)->Iterations(101)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download10MToFile)->Iterations(61)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Post10M)->Iterations(101)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Only loopback peers: a proxy set on the machine must not catch the requests.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  platform::RunLoop::setMainThread();

  Fixture f;
  f.server = benchsupport::startServing(kSmallSize, &f.small, kLargeSize, &f.large);
  if (!f.server) return 1;
  f.upload = benchsupport::pseudoRandomBytes(kLargeSize, 0x2468aceu);
  fixture = &f;
  std::string whyNot;
  if (!addUploadLocations(*f.server, &f.keptBodies, &whyNot)) {
    std::fprintf(stderr, "%s\n", whyNot.c_str());
    return 1;
  }
  // The engine's temporary files go under the app home, beside the destinations, so a
  // finished download is renamed into place rather than copied.
  if (!platform::AppHome::setRoot(f.files.path() / "home")) {
    std::fprintf(stderr, "cannot make the app home under %s\n", f.files.path().c_str());
    return 1;
  }
  HTTPRequest::setMaxBandwidthPerSecond(0);

  CurlMulti curl;
  Client ours{"ours", &getOurs, &downloadToFileOurs,
              [](const char* path, const std::string& body, std::string* reply) {
                return postOurs(path, body, reply);
              }};
  Client theirs{
      "curl",
      [&](int count, const char* path, std::size_t size, std::vector<std::string>* bodies) {
        return getCurl(curl, count, path, size, bodies);
      },
      [&] { return downloadToFileCurl(curl); },
      [&](const char* path, const std::string& body, std::string* reply) {
        return postCurl(curl, path, body, reply);
      }};
  if (!checkClient(ours) || !checkClient(theirs)) return 1;
  if (HTTPRequest::isBandwidthThrottled()) {
    std::fprintf(stderr, "bandwidth throttling is on\n");
    return 1;
  }
  // Checked; from here on nginx logs nothing and uses sendfile.
  int status = benchsupport::runComparisons(
      *f.server, [] { return benchsupport::curlStatus(urlFor("small.bin")) == 200; },
      comparisons);
  fixture = nullptr;
  curl_global_cleanup();
  return status;
}
