// Progress reports, time-out retries and bandwidth throttling of HTTPRequest against a
// loopback server. Time-outs and the bandwidth windows run on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "http/input_stream.h"
#include "platform/net/network_reachability.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testsupport::Gate;
using testsupport::HttpTestReply;
using testsupport::urlOf;
using testsupport::waitFor;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

std::int64_t sum(const std::vector<std::int64_t>& v) {
  return std::accumulate(v.begin(), v.end(), std::int64_t(0));
}

// Records every progress report and whether each came on the main thread.
class ProgressRecorder : public ProgressDelegate {
 public:
  void setProgress(float progress) override { note(bars, progress); }
  void didSendBytes(HTTPRequest&, std::int64_t bytes) override { note(sent, bytes); }
  void didReceiveBytes(HTTPRequest&, std::int64_t bytes) override { note(received, bytes); }
  void incrementUploadSizeBy(HTTPRequest&, std::int64_t size) override { note(uploadSizes, size); }
  void incrementDownloadSizeBy(HTTPRequest&, std::int64_t size) override {
    note(downloadSizes, size);
  }

  int calls = 0;
  bool allOnMain = true;
  std::vector<float> bars;
  std::vector<std::int64_t> sent, received, uploadSizes, downloadSizes;

 private:
  template <typename T>
  void note(std::vector<T>& into, T value) {
    ++calls;
    if (!platform::RunLoop::isMainThread()) allOnMain = false;
    into.push_back(value);
  }
};

// A queue receiver: hears the request's events and its byte and size reports.
class ProgressQueueRecorder : public HTTPRequestDelegate, public ProgressRecorder {};

class Events : public HTTPRequestDelegate {
 public:
  void requestStarted(HTTPRequest&) override { ++started; }
  void requestFinished(HTTPRequest&) override { ++finished; }
  void requestFailed(HTTPRequest& r) override {
    if (auto e = r.error()) failCodes.push_back(e->code);
  }
  bool ended() const { return finished > 0 || !failCodes.empty(); }

  int started = 0;
  int finished = 0;
  std::vector<long> failCodes;
};

// Every receiver a request can have, attached to it at once.
struct Receivers {
  explicit Receivers(HTTPRequest& request) {
    request.setUploadProgressDelegate(&upload);
    request.setDownloadProgressDelegate(&download);
    request.setQueue(&queue);
    request.setDelegate(&events);
  }
  ProgressRecorder upload, download;
  ProgressQueueRecorder queue;
  Events events;
};

// A new, empty one-second window from the virtual present, with only an empty window in
// the history: whatever earlier tests left behind is gone.
void startFreshBandwidthWindow(platform::VirtualClock& clock) {
  clock.advance(5s);
  HTTPRequest::measureBandwidthUsage();
  clock.advance(5s);
  HTTPRequest::measureBandwidthUsage();
}

class HTTPRequestProgressTest : public testsupport::RequestFixture {
 protected:
  void SetUp() override {
    HTTPRequest::setMaxBandwidthPerSecond(0);
    RequestFixture::SetUp();
  }
  void TearDown() override {
    RequestFixture::TearDown();
    HTTPRequest::setMaxBandwidthPerSecond(0);
  }

  // A reply of `body`, framed as asked.
  void enqueueBody(std::string body,
                   HttpTestReply::Framing framing = HttpTestReply::Framing::ContentLength) {
    HttpTestReply reply;
    reply.body = std::move(body);
    reply.framing = framing;
    server.enqueue(reply);
  }
  // A reply held back until its gate opens: the server reads the request and waits.
  std::shared_ptr<Gate> enqueueStalledReply(std::string body = "") {
    HttpTestReply reply;
    reply.body = std::move(body);
    reply.holdBeforeHead = std::make_shared<Gate>();
    server.enqueue(reply);
    return reply.holdBeforeHead;
  }
};

TEST_F(HTTPRequestProgressTest, DownloadStepsAddUpAndEndTheBarAtOne) {
  struct Case {
    const char* name;
    HttpTestReply::Framing framing;
    std::vector<std::int64_t> sizes;  // announced by the response headers
    std::vector<std::int64_t> steps;  // empty: any steps adding up to 1000
  } cases[] = {
      {"content-length", HttpTestReply::Framing::ContentLength, {1000}, {}},
      // Without a length the request falls back to a single step.
      {"chunked", HttpTestReply::Framing::Chunked, {1}, {1}},
  };
  for (const auto& c : cases) {
    enqueueBody(pattern(1000), c.framing);
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/d")));
    Receivers rx(*r);
    r->startSynchronous();

    ASSERT_FALSE(r->error()) << c.name;
    EXPECT_EQ(rx.download.downloadSizes, c.sizes) << c.name;
    if (c.steps.empty()) {
      EXPECT_EQ(sum(rx.download.received), 1000) << c.name;
    } else {
      EXPECT_EQ(rx.download.received, c.steps) << c.name;
    }
    ASSERT_FALSE(rx.download.bars.empty()) << c.name;
    EXPECT_EQ(rx.download.bars.front(), 0.0f) << c.name;  // reset when the send started
    EXPECT_EQ(rx.download.bars.back(), 1.0f) << c.name;
    EXPECT_TRUE(rx.download.allOnMain) << c.name;
    // The queue hears the same steps and sizes, and has no bar of its own.
    EXPECT_EQ(rx.queue.received, rx.download.received) << c.name;
    EXPECT_EQ(rx.queue.downloadSizes, c.sizes) << c.name;
    EXPECT_TRUE(rx.queue.bars.empty()) << c.name;
    EXPECT_EQ(r->lastBytesRead(), 1000u) << c.name;
  }
}

TEST_F(HTTPRequestProgressTest, UploadStepsAddUpToTheAnnouncedSize) {
  struct Case {
    const char* name;
    bool compress;
  } cases[] = {{"plain", false}, {"gzip", true}};
  for (const auto& c : cases) {
    std::string body = pattern(300000);
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/u")));
    r->appendPostData(body);
    r->setShouldCompressRequestBody(c.compress);
    Receivers rx(*r);
    r->startSynchronous();

    ASSERT_FALSE(r->error()) << c.name;
    ASSERT_GT(r->postLength(), 0u) << c.name;
    EXPECT_EQ(r->totalBytesSent(), r->postLength()) << c.name;
    // The size is announced as the body length, less the stream layer's first buffer
    // when a status tick saw it; the steps add up to exactly that.
    EXPECT_EQ(sum(rx.upload.uploadSizes), std::int64_t(r->postLength() - r->uploadBufferSize()))
        << c.name;
    EXPECT_EQ(sum(rx.upload.sent), sum(rx.upload.uploadSizes)) << c.name;
    ASSERT_FALSE(rx.upload.bars.empty()) << c.name;
    EXPECT_EQ(rx.upload.bars.back(), 1.0f) << c.name;
    EXPECT_TRUE(rx.upload.allOnMain) << c.name;
    EXPECT_EQ(rx.queue.sent, rx.upload.sent) << c.name;
    EXPECT_EQ(rx.queue.uploadSizes, rx.upload.uploadSizes) << c.name;
  }
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[0].body, pattern(300000));
}

TEST_F(HTTPRequestProgressTest, OneStepProgressReportsOnceWhenDone) {
  enqueueBody(pattern(500));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/one")));
  r->appendPostData("abc");
  r->setShowAccurateProgress(false);
  Receivers rx(*r);
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  // One unit each way, reported at the end; the response's length is not announced.
  EXPECT_EQ(rx.upload.uploadSizes, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(rx.upload.sent, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(rx.upload.bars, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_TRUE(rx.download.downloadSizes.empty());
  EXPECT_EQ(rx.download.received, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(rx.download.bars, (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(HTTPRequestProgressTest, HeadRequestFindsOutTheSizeForItsMainRequest) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t announcedLength;  // Content-Length of the HEAD answer
    std::string raw;              // when set, the whole answer
    bool acceptGzip;
    std::vector<std::int64_t> sizes;
    bool accurateAfter;
    std::uint64_t contentLength;
  } cases[] = {
      {"length", {}, 1000, "", true, {1000}, true, 1000},
      // 20 bytes of gzip is an empty body: the real size is unknown.
      {"gzip of nothing", {{"Content-Encoding", "gzip"}}, 20, "", true, {1}, false, 0},
      {"gzip not asked for", {{"Content-Encoding", "gzip"}}, 20, "", false, {20}, true, 20},
      {"no length", {}, 0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true, {1}, false, 0},
  };
  for (const auto& c : cases) {
    HttpTestReply reply;
    reply.headOnly = true;
    reply.headers = c.headers;
    reply.body = pattern(c.announcedLength);
    reply.raw = c.raw;
    server.enqueue(reply);
    auto main = HTTPRequest::requestWithURL(urlOf(server.url("/big")));
    main->setAllowCompressedResponse(c.acceptGzip);
    ProgressRecorder mainDownload;
    main->setDownloadProgressDelegate(&mainDownload);
    auto head = main->HEADRequest();
    ProgressRecorder headDownload;
    head->setDownloadProgressDelegate(&headDownload);
    head->startSynchronous();

    EXPECT_EQ(mainDownload.downloadSizes, c.sizes) << c.name;
    EXPECT_EQ(main->showAccurateProgress(), c.accurateAfter) << c.name;
    EXPECT_EQ(main->contentLength(), c.contentLength) << c.name;
    EXPECT_EQ(headDownload.calls, 0) << c.name;  // a HEAD request serving another reports nothing
  }
}

TEST_F(HTTPRequestProgressTest, MainRequestAfterItsHeadRequestCountsOnlyItsBytes) {
  HttpTestReply head;
  head.headOnly = true;
  head.body = pattern(1000);
  server.enqueue(head);
  enqueueBody(pattern(1000));

  auto main = HTTPRequest::requestWithURL(urlOf(server.url("/big")));
  ProgressQueueRecorder queue;
  main->setQueue(&queue);
  // As an aggregating queue does: the HEAD request announces the size, so the main
  // request must not announce it again.
  main->setShouldResetDownloadProgress(false);
  main->HEADRequest()->startSynchronous();
  main->startSynchronous();

  ASSERT_FALSE(main->error());
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  EXPECT_EQ(queue.downloadSizes, (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(sum(queue.received), 1000);
}

TEST_F(HTTPRequestProgressTest, ClearedReceiversAreNeverCalled) {
  enqueueBody(pattern(1000));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/c")));
  Receivers rx(*r);
  // Run on another thread: every report waits on the main loop, which does not turn.
  std::thread worker([&] { r->startSynchronous(); });
  worker.join();
  r->setDownloadProgressDelegate(nullptr);
  r->setQueue(nullptr);
  // The finish callback was sent after every report.
  ASSERT_TRUE(waitFor([&] { return rx.events.ended(); }));
  EXPECT_EQ(rx.events.finished, 1);
  EXPECT_EQ(rx.download.calls, 0);
  EXPECT_EQ(rx.queue.calls, 0);
  EXPECT_EQ(rx.upload.bars, (std::vector<float>{0.0f}));  // the receiver left in place heard
}

TEST_F(HTTPRequestProgressTest, TimedOutSendIsRetriedWithItsUploadTakenBackThenFails) {
  platform::VirtualClock clock;
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 3; ++i) gates.push_back(enqueueStalledReply());  // never answered
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/stall")));
  r->appendPostData(pattern(1000));
  r->setTimeOutSeconds(1);
  r->setNumberOfTimesToRetryOnTimeout(2);
  Receivers rx(*r);
  r->startAsynchronous();

  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(waitFor([&] { return gates[attempt]->hasWaiter(); })) << attempt;
    clock.advance(300ms);  // a status tick sees the whole body sent
    ASSERT_TRUE(waitFor([&] { return rx.upload.sent.size() == 2 * attempt + 1; })) << attempt;
    // Idle past half as long again as the time-out: a body may wait that long.
    clock.advance(2s);
    if (attempt < 2) {
      ASSERT_TRUE(waitFor([&] { return rx.upload.sent.size() == 2 * attempt + 2; })) << attempt;
    }
  }
  ASSERT_TRUE(waitFor([&] { return rx.events.ended() && r->isFinished(); }));
  EXPECT_EQ(rx.events.failCodes, (std::vector<long>{2}));
  EXPECT_EQ(r->error()->localizedDescription(), "The request timed out");
  EXPECT_EQ(rx.events.started, 3);
  EXPECT_EQ(r->retryCount(), 2);
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(rx.upload.sent, (std::vector<std::int64_t>{1000, -1000, 1000, -1000, 1000}));
  EXPECT_EQ(rx.upload.uploadSizes, (std::vector<std::int64_t>{1000, 1000, 1000}));
  EXPECT_EQ(rx.queue.sent, rx.upload.sent);
  EXPECT_TRUE(rx.upload.allOnMain);
}

TEST_F(HTTPRequestProgressTest, BodyGetsHalfAsLongAgainBeforeTimingOut) {
  platform::VirtualClock clock;
  auto getGate = enqueueStalledReply();
  auto postGate = enqueueStalledReply();

  auto get = HTTPRequest::requestWithURL(urlOf(server.url("/get")));
  get->setTimeOutSeconds(1);
  Events getEvents;
  get->setDelegate(&getEvents);
  get->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return getGate->hasWaiter(); }));
  auto post = HTTPRequest::requestWithURL(urlOf(server.url("/post")));
  post->appendPostData(pattern(1000));
  post->setTimeOutSeconds(1);
  Events postEvents;
  post->setDelegate(&postEvents);
  post->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return postGate->hasWaiter(); }));

  clock.advance(300ms);  // a tick sees the body go: the body's activity is renewed
  ASSERT_TRUE(waitFor([&] { return post->totalBytesSent() == 1000; }));
  clock.advance(1100ms);
  ASSERT_TRUE(waitFor([&] { return getEvents.ended(); }));
  EXPECT_EQ(getEvents.failCodes, (std::vector<long>{2}));
  // 1.1 seconds idle: past the time-out, not past half as long again. The post's status
  // tick came due on the same step; once the network thread has had a turn after it, and
  // the main loop has run what that turn posted, a time-out would show.
  ASSERT_TRUE(testsupport::runPostedWork(HTTPRequest::threadForRequest(post.get())));
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_FALSE(postEvents.ended());
  clock.advance(500ms);
  ASSERT_TRUE(waitFor([&] { return postEvents.ended(); }));
  EXPECT_EQ(postEvents.failCodes, (std::vector<long>{2}));
  EXPECT_EQ(post->retryCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Bandwidth

TEST(HTTPRequestBandwidthTest, UploadReadLengthIsAQuarterOfTheLimitUntilTheWindowIsUsed) {
  platform::RunLoop::main();
  platform::VirtualClock clock;
  startFreshBandwidthWindow(clock);
  platform::TimePoint windowEnd = clock.now() + 1s;
  HTTPRequest::setMaxBandwidthPerSecond(16000);
  EXPECT_TRUE(HTTPRequest::isBandwidthThrottled());
  struct Step {
    std::uint64_t used;  // added before asking
    std::uint64_t allowed;
  } steps[] = {{0, 4000}, {12000, 4000}, {2000, 2000}, {2000, 0}};
  for (const auto& s : steps) {
    HTTPRequest::incrementBandwidthUsedInLastSecond(s.used);
    EXPECT_EQ(HTTPRequest::maxUploadReadLength(), s.allowed)
        << HTTPRequest::bandwidthUsedInLastSecond();
  }
  // Nothing left: reading waits for the window's end.
  EXPECT_EQ(HTTPRequest::throttleWakeUpTime(), windowEnd);
  // 4000 bytes over a 16000 limit: a quarter of a second longer.
  HTTPRequest::incrementBandwidthUsedInLastSecond(4000);
  HTTPRequest::measureBandwidthUsage();
  ASSERT_TRUE(HTTPRequest::throttleWakeUpTime());
  auto late = *HTTPRequest::throttleWakeUpTime() - windowEnd;
  EXPECT_NEAR(std::chrono::duration<double>(late).count(), 0.25, 1e-6);
  HTTPRequest::setMaxBandwidthPerSecond(0);
  EXPECT_FALSE(HTTPRequest::isBandwidthThrottled());
}

TEST(HTTPRequestBandwidthTest, AverageIsTheMeanOfTheRecentWindows) {
  platform::RunLoop::main();
  platform::VirtualClock clock;
  startFreshBandwidthWindow(clock);  // history: one empty window
  // Windows closed exactly at their end keep the history; it holds six at most.
  for (std::uint64_t k = 1; k <= 8; ++k) {
    HTTPRequest::incrementBandwidthUsedInLastSecond(1000 * k);
    clock.advance(1s);
    HTTPRequest::measureBandwidthUsage();
  }
  EXPECT_EQ(HTTPRequest::averageBandwidthUsedPerSecond(), 5500u);  // 3000 ... 8000
  EXPECT_EQ(HTTPRequest::bandwidthUsedInLastSecond(), 0u);
  // Seconds without a measurement age the oldest totals out.
  HTTPRequest::incrementBandwidthUsedInLastSecond(9000);
  clock.advance(3500ms);
  HTTPRequest::measureBandwidthUsage();
  EXPECT_EQ(HTTPRequest::averageBandwidthUsedPerSecond(), 7500u);  // 6000 ... 9000
  // An empty window clears the history.
  clock.advance(1s);
  HTTPRequest::measureBandwidthUsage();
  EXPECT_EQ(HTTPRequest::averageBandwidthUsedPerSecond(), 0u);
}

TEST(HTTPRequestBandwidthTest, InputStreamReadsAFileAtAPath) {
  HTTPRequest::setMaxBandwidthPerSecond(0);
  testsupport::TempDir dir;
  const std::string data = pattern(70000);
  testsupport::writeFile(dir.path() / "body", data);
  auto stream = InputStream::inputStreamWithFileAtPath((dir.path() / "body").string(), {});
  ASSERT_NE(stream, nullptr);
  std::string got;
  std::vector<std::uint8_t> buffer(32768);
  for (long n; (n = stream->read(buffer.data(), buffer.size())) > 0;) {
    got.append(reinterpret_cast<char*>(buffer.data()), std::size_t(n));
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(InputStream::inputStreamWithFileAtPath((dir.path() / "missing").string(), {}),
            nullptr);
}

// Bytes read into a buffer and bytes lent where they are (as the stream layer takes an
// in-memory body) are counted and cut alike.
TEST(HTTPRequestBandwidthTest, InputStreamPassesReadsThroughUnlessThrottled) {
  platform::RunLoop::main();
  platform::VirtualClock clock;
  for (bool lending : {false, true}) {
    HTTPRequest::setMaxBandwidthPerSecond(0);
    startFreshBandwidthWindow(clock);
    std::string data = pattern(60000);
    auto stream = InputStream::inputStreamWithData(data, {});
    EXPECT_TRUE(stream->lends());
    std::string got;
    std::vector<std::uint8_t> buffer(65536);
    auto read = [&](std::size_t size) {
      if (lending) {
        std::string_view lent = stream->lend(size);
        got.append(lent);
        return long(lent.size());
      }
      long n = stream->read(buffer.data(), size);
      if (n > 0) got.append(reinterpret_cast<char*>(buffer.data()), std::size_t(n));
      return n;
    };
    EXPECT_EQ(read(30000), 30000) << lending;
    EXPECT_EQ(HTTPRequest::bandwidthUsedInLastSecond(), 30000u) << lending;

    startFreshBandwidthWindow(clock);
    HTTPRequest::setMaxBandwidthPerSecond(16000);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read(30000), 4000) << i << " " << lending;
    // The window is used up: one byte at a time, so the stream layer keeps moving.
    EXPECT_EQ(read(30000), 1) << lending;
    EXPECT_EQ(HTTPRequest::bandwidthUsedInLastSecond(), 16001u) << lending;
    HTTPRequest::setMaxBandwidthPerSecond(0);
    while (read(65536) > 0) {
    }
    EXPECT_EQ(got, data) << lending;
  }
}

struct ThrottledRun {
  double seconds = 0;               // virtual time that passed
  std::uint64_t mostInAWindow = 0;  // the most a window had used when a stream paused
};

// Moves virtual time on by quarter seconds whenever every stream is paused, until `done`.
// After each step the network thread has had a turn begun after it, so the status tick
// due by then has run and has put the paused stream of `request` back if its window
// allows, and the main loop has run what that turn posted. A stream that moves no byte
// for two whole windows fails the test.
ThrottledRun advanceWhilePaused(platform::VirtualClock& clock, const HTTPRequest& request,
                                const std::function<bool()>& done) {
  constexpr int kMostStepsWithoutAByte = 8;
  ThrottledRun run;
  platform::TimePoint start = clock.now();
  platform::RunLoop& network = HTTPRequest::threadForRequest(&request);
  auto transferred = [&] { return request.totalBytesRead() + request.totalBytesSent(); };
  std::uint64_t lastTransferred = transferred();
  int stepsWithoutAByte = 0;
  while (!done()) {
    if (!waitFor([&] { return done() || !HTTPRequest::isNetworkInUse(); })) {
      ADD_FAILURE() << "the stream was never paused";
      break;
    }
    if (done()) break;
    if (transferred() != lastTransferred) {
      lastTransferred = transferred();
      stepsWithoutAByte = 0;
    } else if (++stepsWithoutAByte > kMostStepsWithoutAByte) {
      ADD_FAILURE() << "the paused stream was not put back once its window had passed";
      break;
    }
    run.mostInAWindow = std::max(run.mostInAWindow, HTTPRequest::bandwidthUsedInLastSecond());
    clock.advance(250ms);
    // The status tick due now, then what it handed the main loop (the end of the request).
    if (!testsupport::runPostedWork(network) || !testsupport::runPostedWork()) {
      ADD_FAILURE() << "the network thread or the main loop did not take its turn";
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(clock.now() - start).count();
  return run;
}

TEST_F(HTTPRequestProgressTest, ThrottledTransfersUseAtMostTheLimitPerWindow) {
  constexpr std::uint64_t kLimit = 16000;
  struct Case {
    const char* name;
    std::size_t download;
    std::size_t upload;
    double leastSeconds;  // each window gives at most the limit and one byte
  } cases[] = {
      {"download", 64000, 0, 3.0},  // four windows
      {"upload", 0, 40000, 2.0},    // three windows
  };
  for (const auto& c : cases) {
    platform::VirtualClock clock;
    startFreshBandwidthWindow(clock);
    HTTPRequest::setMaxBandwidthPerSecond(kLimit);
    enqueueBody(pattern(c.download));
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/throttled")));
    if (c.upload > 0) r->appendPostData(pattern(c.upload));
    Receivers rx(*r);
    r->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return rx.events.started == 1; })) << c.name;
    ThrottledRun run = advanceWhilePaused(clock, *r, [&] { return rx.events.ended(); });
    ASSERT_TRUE(rx.events.ended()) << c.name;
    HTTPRequest::setMaxBandwidthPerSecond(0);

    ASSERT_EQ(rx.events.finished, 1) << c.name;
    EXPECT_EQ(r->responseData(), pattern(c.download)) << c.name;
    EXPECT_EQ(server.requests().back().body, pattern(c.upload)) << c.name;
    // Every window stayed within the limit, and the stream was put back after each pause.
    EXPECT_LE(run.mostInAWindow, kLimit + 1) << c.name;
    EXPECT_LE(HTTPRequest::averageBandwidthUsedPerSecond(), kLimit + 1) << c.name;
    EXPECT_GE(run.seconds, c.leastSeconds) << c.name;
    EXPECT_LE(run.seconds, 10.0) << c.name;
    // Progress came through whole.
    EXPECT_EQ(sum(rx.upload.sent), sum(rx.upload.uploadSizes)) << c.name;
    if (c.download > 0) {
      EXPECT_EQ(sum(rx.download.received), std::int64_t(c.download)) << c.name;
    }
    EXPECT_EQ(rx.download.bars.back(), 1.0f) << c.name;
  }
}

// Starts a download of 64000 bytes under a 16000-byte limit. Its stream pauses once the
// first window is used up, and stays paused while the virtual clock stands still.
std::shared_ptr<HTTPRequest> startThrottledDownload(testsupport::HttpTestServer& server,
                                                    platform::VirtualClock& clock,
                                                    HTTPRequestDelegate& delegate) {
  startFreshBandwidthWindow(clock);
  HTTPRequest::setMaxBandwidthPerSecond(16000);
  HttpTestReply reply;
  reply.body = pattern(64000);
  server.enqueue(reply);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/paused")));
  r->setDelegate(&delegate);
  r->startAsynchronous();
  return r;
}

bool pausedByTheLimit(const HTTPRequest& r) {
  return r.totalBytesRead() > 0 && !HTTPRequest::isNetworkInUse();
}

TEST_F(HTTPRequestProgressTest, CancelledWhilePausedByTheLimitEndsAtOnce) {
  platform::VirtualClock clock;
  Events events;
  auto r = startThrottledDownload(server, clock, events);
  ASSERT_TRUE(waitFor([&] { return pausedByTheLimit(*r); }));
  ASSERT_FALSE(events.ended());
  r->cancel();
  ASSERT_TRUE(waitFor([&] { return r->isFinished(); }));
  EXPECT_EQ(events.failCodes, (std::vector<long>{4}));
  EXPECT_EQ(events.finished, 0);
  EXPECT_LT(r->totalBytesRead(), 64000u);
  EXPECT_FALSE(HTTPRequest::isNetworkInUse());
}

// The process ends while requests of the shared queue still run: its exit ends them,
// telling nobody (their receivers may be gone), instead of waiting for them for ever.
// Each case runs in a fresh process, which a hang fails by its alarm.
TEST_F(HTTPRequestProgressTest, ExitEndsTheRequestsStillRunningWithoutAReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A report at exit ends the process with a code of its own.
  class ExitOnReport : public HTTPRequestDelegate {
    void requestFinished(HTTPRequest&) override { std::_Exit(3); }
    void requestFailed(HTTPRequest&) override { std::_Exit(4); }
  };
  struct Case {
    const char* name;
    bool paused;  // by the bandwidth limit; else waiting for a reply that is held back
  } cases[] = {{"paused by the limit", true}, {"waiting for its reply", false}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          platform::VirtualClock clock;
          ExitOnReport delegate;
          std::shared_ptr<HTTPRequest> r;
          if (c.paused) {
            r = startThrottledDownload(server, clock, delegate);
            if (!waitFor([&] { return pausedByTheLimit(*r); })) std::_Exit(5);
          } else {
            auto gate = enqueueStalledReply();
            r = HTTPRequest::requestWithURL(urlOf(server.url("/held")));
            r->setDelegate(&delegate);
            r->startAsynchronous();
            if (!waitFor([&] { return gate->hasWaiter(); })) std::_Exit(5);
          }
          if (r->isFinished()) std::_Exit(6);
          ::alarm(unsigned(testsupport::kWaitTimeout.count()));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST_F(HTTPRequestProgressTest, UploadedBytesCountOnceTowardsTheBandwidth) {
  platform::VirtualClock clock;
  startFreshBandwidthWindow(clock);
  auto gate = enqueueStalledReply("done");
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/once")));
  r->appendPostData(pattern(5000));
  Receivers rx(*r);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  clock.advance(300ms);  // a status tick sees the body go; still the same window
  ASSERT_TRUE(waitFor([&] { return r->totalBytesSent() == 5000; }));
  gate->open();
  ASSERT_TRUE(waitFor([&] { return rx.events.ended(); }));
  ASSERT_EQ(rx.events.finished, 1);
  EXPECT_EQ(HTTPRequest::bandwidthUsedInLastSecond(), 5000u + 4u);
}

TEST(HTTPRequestBandwidthTest, MobileNetworkRuleAppliesOnlyOverTheMobileNetwork) {
  platform::RunLoop::main();
  std::atomic<bool> viaWWAN{true};
  platform::ScopedReachabilityFlagsForTesting flags(
      [&](const platform::ReachabilityTarget&) -> std::optional<platform::ReachabilityFlags> {
        return platform::kReachabilityFlagReachable |
               (viaWWAN ? platform::kReachabilityFlagIsWWAN : 0);
      });
  auto reachabilityChanged = [] {
    platform::NotificationCenter::defaultCenter().postNotification(
        "kNetworkReachabilityChangedNotification");
  };
  HTTPRequest::setShouldThrottleBandwidthForWWAN(true);
  EXPECT_EQ(HTTPRequest::maxBandwidthPerSecond(), 14800u);
  EXPECT_TRUE(HTTPRequest::isNetworkReachableViaWWAN());
  EXPECT_TRUE(HTTPRequest::isBandwidthThrottled());
  viaWWAN = false;
  reachabilityChanged();
  EXPECT_FALSE(HTTPRequest::isBandwidthThrottled());  // the limit is for WWAN only
  viaWWAN = true;
  reachabilityChanged();
  EXPECT_TRUE(HTTPRequest::isBandwidthThrottled());
  HTTPRequest::setShouldThrottleBandwidthForWWAN(false);
  EXPECT_EQ(HTTPRequest::maxBandwidthPerSecond(), 0u);
  EXPECT_FALSE(HTTPRequest::isBandwidthThrottled());
  reachabilityChanged();  // no longer observed
  EXPECT_FALSE(HTTPRequest::isBandwidthThrottled());
}

TEST(HTTPRequestBandwidthTest, MobileNetworkRuleNeverEngagesOnThisMachine) {
  platform::RunLoop::main();
  HTTPRequest::setShouldThrottleBandwidthForWWAN(true);
  EXPECT_EQ(HTTPRequest::maxBandwidthPerSecond(), 14800u);
  EXPECT_FALSE(HTTPRequest::isNetworkReachableViaWWAN());
  EXPECT_FALSE(HTTPRequest::isBandwidthThrottled());
  HTTPRequest::setShouldThrottleBandwidthForWWAN(false);
}

}  // namespace
}  // namespace http
