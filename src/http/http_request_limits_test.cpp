// The bounds a caller puts on an HTTPRequest as a whole: its deadline, which a server
// trickling a byte now and then cannot put off, and the most body bytes kept in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace http {
namespace {

using testsupport::HttpTestReply;
using Framing = testsupport::HttpTestReply::Framing;
using testsupport::urlOf;
using std::chrono::milliseconds;

// Counts the outcomes a request reports, with the codes of its failures.
class Outcomes : public HTTPRequestDelegate {
 public:
  void requestFinished(HTTPRequest&) override { ++finished; }
  void requestFailed(HTTPRequest& r) override {
    if (auto e = r.error()) {
      codes.push_back(e->code);
      descriptions.push_back(e->localizedDescription());
    }
  }
  bool ended() const { return finished > 0 || !codes.empty(); }

  int finished = 0;
  std::vector<long> codes;
  std::vector<std::string> descriptions;
};

using HTTPRequestDeadlineTest = testsupport::RequestFixture;
using HTTPRequestBodyBoundTest = testsupport::RequestFixture;

std::string urlAt(const testsupport::HttpTestServer& server, const std::string& host,
                  const std::string& path) {
  return "http://" + host + ":" + std::to_string(server.port()) + path;
}

// A body that trickles for far longer than the test (one byte every 40 ms, each resetting
// the idle time-out) ends at the deadline with one failure, code 2, asynchronously and
// synchronously, by name and by number; a time-out retry does not send it again.
TEST_F(HTTPRequestDeadlineTest, ATricklingBodyFailsOnceAtTheDeadline) {
  constexpr double kDeadline = 1.5;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (Framing framing : {Framing::ContentLength, Framing::Chunked}) {
      for (bool synchronous : {false, true}) {
        SCOPED_TRACE(std::string(host) + (framing == Framing::Chunked ? " chunked" : " length") +
                     (synchronous ? " synchronous" : " asynchronous"));
        const std::size_t before = server.requestCount();
        server.enqueue(HttpTestReply::trickle(std::string(100000, 't'), framing, milliseconds(40)));
        auto r = HTTPRequest::requestWithURL(urlOf(urlAt(server, host, "/trickle")));
        r->setTimeOutSeconds(1);
        r->setTotalTimeOutSeconds(kDeadline);
        r->setNumberOfTimesToRetryOnTimeout(2);
        Outcomes outcomes;
        r->setDelegate(&outcomes);
        const auto started = std::chrono::steady_clock::now();
        if (synchronous) {
          r->startSynchronous();
        } else {
          r->startAsynchronous();
          ASSERT_TRUE(testsupport::waitFor([&] { return outcomes.ended() && r->isFinished(); }));
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code, RequestTimedOutErrorType);
        EXPECT_EQ(r->error()->localizedDescription(),
                  "The request did not finish within its deadline of 1.5 seconds");
        EXPECT_GE(took, kDeadline);
        EXPECT_EQ(outcomes.finished, 0);
        EXPECT_EQ(outcomes.codes, std::vector<long>{RequestTimedOutErrorType});
        EXPECT_EQ(server.requestCount(), before + 1);  // no resend
        EXPECT_GT(r->totalBytesRead(), 0u);  // bytes did come; only the deadline ended it
        EXPECT_TRUE(testsupport::runPostedWork());
        EXPECT_EQ(outcomes.codes.size(), 1u);  // once
        r->setDelegate(nullptr);
      }
    }
  }
}

// Redirects count towards the deadline: a chain whose every hop is answered at once but
// whose last hop trickles ends at the deadline of the whole request.
TEST_F(HTTPRequestDeadlineTest, RedirectsCountTowardsTheDeadline) {
  HttpTestReply moved;
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", "/slow"}};
  server.route("GET", "/start", moved);
  server.route("GET", "/slow",
               HttpTestReply::trickle(std::string(100000, 's'), Framing::Chunked, milliseconds(40)));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/start")));
  r->setTotalTimeOutSeconds(1);
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, RequestTimedOutErrorType);
  EXPECT_EQ(r->redirectCount(), 1);
}

// Without a deadline of its own a request keeps the idle time-out only; a deadline longer
// than the exchange changes nothing.
TEST_F(HTTPRequestDeadlineTest, AnExchangeWithinTheDeadlineFinishes) {
  server.enqueue(HttpTestReply::trickle("quick", Framing::ContentLength, milliseconds(5)));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/quick")));
  EXPECT_EQ(r->totalTimeOutSeconds(), 0);
  r->setTotalTimeOutSeconds(30);
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->responseData(), "quick");
  // Copies keep both bounds.
  r->setMaxResponseBodyBytes(1234);
  auto copy = r->copy();
  EXPECT_EQ(copy->totalTimeOutSeconds(), 30);
  EXPECT_EQ(copy->maxResponseBodyBytes(), 1234u);
}

// A body kept in memory past the bound fails with code 1 and a clear reason, announced or
// not, and none of it stays; one of exactly the bound's size is whole.
TEST_F(HTTPRequestBodyBoundTest, ABodyInMemoryPastTheBoundFails) {
  constexpr std::size_t kBound = 256 * 1024;
  struct Case {
    const char* name;
    std::size_t bytes;
    Framing framing;
    bool fits;
  };
  const Case cases[] = {
      {"announced by Content-Length", std::size_t{512} << 20, Framing::ContentLength, false},
      {"chunked", std::size_t{512} << 20, Framing::Chunked, false},
      {"until the connection closes", std::size_t{512} << 20, Framing::Close, false},
      {"exactly the bound", kBound, Framing::Chunked, true},
  };
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(host) + " " + c.name);
      server.enqueue(HttpTestReply::huge(c.bytes, c.framing));
      auto r = HTTPRequest::requestWithURL(urlOf(urlAt(server, host, "/huge")));
      r->setMaxResponseBodyBytes(kBound);
      r->startSynchronous();
      if (c.fits) {
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData()->size(), kBound);
        continue;
      }
      ASSERT_TRUE(r->error());
      EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
      EXPECT_EQ(r->error()->localizedDescription(),
                "The response body is larger than 262144 bytes (setting http_max_response_bytes)");
      EXPECT_FALSE(r->responseData() && !r->responseData()->empty());
      EXPECT_LT(r->totalBytesRead(), std::uint64_t{4} << 20);  // it stopped reading
    }
  }
}

// Unset, the bound is the setting's; a body that goes to a file is not held to it.
TEST_F(HTTPRequestBodyBoundTest, TheSettingBoundsMemoryAndNotDownloadsToAFile) {
  platform::ScopedSetting bound(platform::kMaxResponseBytesSetting, platform::Value(100000));
  server.enqueue(HttpTestReply::huge(200000, Framing::Chunked));
  auto inMemory = HTTPRequest::requestWithURL(urlOf(server.url("/memory")));
  EXPECT_EQ(inMemory->maxResponseBodyBytes(), 100000u);
  inMemory->startSynchronous();
  ASSERT_TRUE(inMemory->error());
  EXPECT_EQ(inMemory->error()->code, ConnectionFailureErrorType);

  server.enqueue(HttpTestReply::huge(200000, Framing::Chunked));
  auto toFile = HTTPRequest::requestWithURL(urlOf(server.url("/file")));
  const std::string path = (home.path() / "body.bin").string();
  toFile->setDownloadDestinationPath(path);
  toFile->startSynchronous();
  ASSERT_FALSE(toFile->error()) << toFile->error()->localizedDescription();
  EXPECT_EQ(std::filesystem::file_size(path), 200000u);
}

}  // namespace
}  // namespace http
