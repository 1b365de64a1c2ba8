// Persistent connections, Keep-Alive, the resend on a dead reused connection, read sizes,
// resume, received data, body files and the PAC script of HTTPRequest, against loopback
// servers (the scripted in-process one and a real nginx).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "platform/base/atomic_file.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::replyWith;
using testsupport::urlOf;
using testsupport::writeFile;

// A file that cannot be read yields "<missing>" rather than an empty string, so an expected empty
// or partial content never matches a file that is absent.
std::string readFile(const fs::path& path) {
  return platform::readWholeFile(path).value_or("<missing>");
}

// Bytes that differ at every offset of a few hundred kilobytes, so that a misplaced
// piece shows.
std::string patternedBytes(std::size_t size) {
  std::string s(size, '\0');
  // Each byte is (7·i + i/251) mod 256: for example i=1 gives 7, and i=251 gives (1757+1)&0xff =
  // 222. The 7·i term alone repeats every 256 bytes; the i/251 term shifts it every 251 bytes, so
  // a piece copied from the wrong offset shows.
  for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
  return s;
}

std::string errorText(const HTTPRequest& r) {
  // Yields an empty string when the request has no error, so it can be streamed into any assertion
  // message.
  return r.error() ? r.error()->localizedDescription() : "";
}

std::shared_ptr<HTTPRequest> runSynchronously(const std::string& url) {
  auto r = HTTPRequest::requestWithURL(urlOf(url));
  r->startSynchronous();
  // Uses EXPECT rather than ASSERT, so a failed request is reported but still returned and the
  // caller keeps going.
  EXPECT_FALSE(r->error()) << url << ": " << errorText(*r);
  return r;
}

HttpTestReply okReply(std::string body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  // A plain 200 reply; headers default to none, so the peer's own framing decides how the body is
  // delimited.
  return replyWith(200, std::move(headers), std::move(body));
}

using HTTPRequestConnectionsTest = testsupport::RequestFixture;

// ---- the pool

TEST_F(HTTPRequestConnectionsTest, SameOriginReusesTheConnectionAnotherPortGetsANewOne) {
  // A second server listens on another port, which makes a different origin from the fixture's
  // server.
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  auto first = runSynchronously(server.url("/a"));
  auto second = runSynchronously(server.url("/b"));
  auto third = runSynchronously(other.url("/c"));
  // A pooled connection gets an ID above zero; compare the zero expected when persistence is
  // turned off.
  EXPECT_GT(first->connectionID(), 0);
  EXPECT_EQ(second->connectionID(), first->connectionID());
  EXPECT_NE(third->connectionID(), first->connectionID());
  // Two requests to the same origin must have shared one TCP connection on the server's side.
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(other.connectionCount(), 1);
  EXPECT_NE(first->requestID(), 0);
  EXPECT_NE(second->requestID(), first->requestID());
}

TEST_F(HTTPRequestConnectionsTest, WithoutPersistentConnectionsEveryRequestConnectsAnew) {
  for (int i = 0; i < 2; ++i) {
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/x")));
    r->setShouldAttemptPersistentConnection(false);
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << errorText(*r);
    // Zero marks a request that took no pooled connection.
    EXPECT_EQ(r->connectionID(), 0);
  }
  // One fresh connection for each of the two loop passes.
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(HTTPRequestConnectionsTest, RedirectToTheSameOriginKeepsItsConnection) {
  server.enqueue(replyWith(302, {{"Location", "/final"}}, ""));
  auto r = runSynchronously(server.url("/start"));
  EXPECT_EQ(r->redirectCount(), 1);
  // The 302 and the follow-up to /final both arrive, and on the same connection.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.connectionCount(), 1);
}

struct KeepAliveCase {
  const char* name;
  // Holds the whole first reply as raw bytes, for the HTTP/1.0 cases that the scripted reply
  // cannot produce.
  std::string raw;  // the whole first reply; empty: a scripted HTTP/1.1 reply
  std::vector<std::pair<std::string, std::string>> headers;
  // Expected value of connectionCanBeReused() after the first reply.
  bool reusable;
  // Expected keep-alive timeout in seconds; 60 appears wherever the reply gives no timeout, or
  // gives one the request is expected not to use.
  double timeout;
  // 1 when the second request reuses the first connection, 2 when it has to open a new one.
  int connectionsForTwoRequests;
};

TEST_F(HTTPRequestConnectionsTest, KeepAliveRulesOfTheResponse) {
  // A max of 100 keeps the connection and takes timeout 15, while a max of 5 is expected to make
  // it non-reusable with the timeout left at 60. HTTP/1.0 is reusable only with an explicit
  // Connection: Keep-Alive.
  const KeepAliveCase cases[] = {
      {"timeout 15 max 100", "", {{"Keep-Alive", "timeout=15, max=100"}}, true, 15, 1},
      {"max 5", "", {{"Keep-Alive", "timeout=15, max=5"}}, false, 60, 2},
      {"connection close", "", {{"Connection", "close"}}, false, 60, 2},
      {"no header", "", {}, true, 60, 1},
      {"HTTP/1.0 without keep-alive",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK",
       {},
       false,
       60,
       2},
      {"HTTP/1.0 with keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nOK",
       {},
       true,
       60,
       1},
  };
  for (const auto& c : cases) {
    // A fresh peer for each case, so its connectionCount starts from zero.
    HttpTestServer peer;
    ASSERT_TRUE(peer.start()) << c.name;
    HttpTestReply first;
    first.body = "OK";
    first.raw = c.raw;
    first.headers = c.headers;
    peer.enqueue(first);
    auto r = runSynchronously(peer.url("/first"));
    EXPECT_EQ(r->connectionCanBeReused(), c.reusable) << c.name;
    EXPECT_EQ(r->persistentConnectionTimeoutSeconds(), c.timeout) << c.name;
    // Nothing is queued for this request, so it gets the peer's unscripted reply, which the last
    // check expects to read "OK" as well.
    auto again = runSynchronously(peer.url("/again"));
    EXPECT_EQ(peer.connectionCount(), c.connectionsForTwoRequests) << c.name;
    EXPECT_EQ(again->responseString(), "OK") << c.name;
  }
}

TEST_F(HTTPRequestConnectionsTest, KeptConnectionExpiresAfterTheKeepAliveTimeout) {
  // The virtual clock stands in for wall time here, so the keep-alive expiry is tested without
  // sleeping.
  platform::VirtualClock clock;
  server.enqueue(okReply("one", {{"Keep-Alive", "timeout=15, max=100"}}));
  server.enqueue(okReply("two", {{"Keep-Alive", "timeout=15, max=100"}}));
  auto first = runSynchronously(server.url("/1"));
  // 14 s is still inside the 15 s keep-alive, so the second request must reuse the connection.
  clock.advance(std::chrono::seconds(14));
  auto second = runSynchronously(server.url("/2"));
  EXPECT_EQ(second->connectionID(), first->connectionID());
  EXPECT_EQ(server.connectionCount(), 1);
  // The clock now reads 30 s. That is 16 s after the second reply and 30 s after the first, past
  // the 15 s limit counted from either, so the kept connection must be dropped.
  clock.advance(std::chrono::seconds(16));
  auto third = runSynchronously(server.url("/3"));
  EXPECT_NE(third->connectionID(), first->connectionID());
  EXPECT_EQ(server.connectionCount(), 2);
}

// ---- a dead reused connection

TEST_F(HTTPRequestConnectionsTest, DeadReusedConnectionIsResentOnceOnANewOne) {
  // Queue order matters: /1 gets "first", the first send of /2 meets the close, and the resend of
  // /2 gets "second".
  server.enqueue(okReply("first"));
  HttpTestReply dropped;
  dropped.ending = HttpTestReply::Ending::CloseBeforeReply;
  server.enqueue(dropped);
  server.enqueue(okReply("second"));
  auto first = runSynchronously(server.url("/1"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/2")));
  r->setRequestMethod("PUT");
  // Streaming from disk makes appendPostData write to a temporary file the request owns. This
  // checks that the resend can still read that file and that it is deleted only at the very end.
  r->setShouldStreamPostDataFromDisk(true);
  r->appendPostData("body made by the request");
  std::string bodyFile = r->postBodyFilePath();
  ASSERT_TRUE(r->didCreateTemporaryPostDataFile());
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << errorText(*r);
  EXPECT_EQ(r->responseString(), "second");
  // Exactly one resend on a new connection, which the differing connection ID confirms.
  EXPECT_EQ(r->retryCount(), 1);
  EXPECT_NE(r->connectionID(), first->connectionID());
  auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  // The connection index counts the server's accepted connections from zero.
  EXPECT_EQ(received[1].connectionIndex, 0);  // sent on the kept connection, which died
  EXPECT_EQ(received[2].connectionIndex, 1);
  // The resend still had the body file the request made; it is gone now.
  EXPECT_EQ(received[2].body, "body made by the request");
  EXPECT_FALSE(fs::exists(bodyFile));
}

TEST_F(HTTPRequestConnectionsTest, SecondLostConnectionFailsWithCode1) {
  server.enqueue(okReply("first"));
  HttpTestReply dropped;
  dropped.ending = HttpTestReply::Ending::CloseBeforeReply;
  server.enqueue(dropped);
  // Both the first send and its one resend are dropped, so the request has no third try.
  server.enqueue(dropped);
  runSynchronously(server.url("/1"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/2")));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
  EXPECT_EQ(errorText(*r), "A connection failure occurred");
  EXPECT_EQ(r->retryCount(), 1);
  // Three requests arrive: /1, /2, and the single resend of /2.
  EXPECT_EQ(server.requestCount(), 3u);
  // The failed entry is gone: the next request opens a connection of its own.
  auto next = runSynchronously(server.url("/3"));
  EXPECT_NE(next->connectionID(), r->connectionID());
}

TEST_F(HTTPRequestConnectionsTest, TlsFailureGetsTheSSLDescription) {
  std::string whyNot;
  // The empty argument starts nginx with its default configuration; whyNot receives the reason
  // when nginx cannot start.
  auto nginx = testsupport::NginxServer::start({}, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  auto r = HTTPRequest::requestWithURL(
      urlOf("https://127.0.0.1:" + std::to_string(nginx->httpsPort()) + "/"));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
  EXPECT_EQ(errorText(*r),
            "A connection failure occurred: SSL problem (possibly a bad/expired/self-signed "
            "certificate)");
  // A TLS failure is not resent, unlike a dead reused connection.
  EXPECT_EQ(r->retryCount(), 0);
}

// ---- threads

TEST_F(HTTPRequestConnectionsTest, SynchronousRequestsKeepToTheConnectionsOfTheirThread) {
  // Asynchronous requests run on the network thread, so they are expected to draw on that thread's
  // pool of connections.
  auto runAsynchronously = [&](const std::string& path) {
    auto r = HTTPRequest::requestWithURL(urlOf(server.url(path)));
    r->startAsynchronous();
    EXPECT_TRUE(testsupport::waitFor([&] { return r->isFinished(); }));
    EXPECT_FALSE(r->error()) << errorText(*r);
    return r->connectionID();
  };
  auto runOnAThread = [&](const std::string& path) {
    long id = 0;
    // id is captured by reference, and join() finishes before it is read, so the worker's write is
    // complete.
    std::thread worker([&] { id = runSynchronously(server.url(path))->connectionID(); });
    worker.join();
    return id;
  };
  long network = runAsynchronously("/async1");
  long mainThread = runSynchronously(server.url("/sync1"))->connectionID();
  // The main thread's synchronous requests use a pool separate from the network thread's pool.
  EXPECT_NE(mainThread, network);
  EXPECT_EQ(runSynchronously(server.url("/sync2"))->connectionID(), mainThread);
  EXPECT_EQ(runAsynchronously("/async2"), network);
  // So far there are two connections: one for the network thread and one for the main thread.
  EXPECT_EQ(server.connectionCount(), 2);
  long worker = runOnAThread("/worker1");
  EXPECT_NE(worker, network);
  EXPECT_NE(worker, mainThread);
  // A thread's connections end with it.
  long nextWorker = runOnAThread("/worker2");
  EXPECT_NE(nextWorker, worker);
  // Four in total: network, main, the first worker, and the second worker, which could not inherit
  // the first worker's connection.
  EXPECT_EQ(server.connectionCount(), 4);
}

// ---- read sizes and received data

TEST(HTTPRequestReadSizeTest, ChunkSizeFollowsTheContentLength) {
  // 0, an unknown length, reads 16384 at a time. Up to 65536 also gives 16384; 65537 through
  // 262144 give 65536; anything larger gives 262144, up to the 2^40 case.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 16384},      {65536, 16384},   {65537, 65536},
      {262144, 65536}, {262145, 262144}, {std::uint64_t(1) << 40, 262144},
  };
  for (const auto& [length, chunk] : cases) {
    EXPECT_EQ(HTTPRequest::readChunkSizeForContentLength(length), chunk) << length;
  }
}

struct ReadSizeCase {
  const char* name;
  std::size_t bodySize;
  HttpTestReply::Framing framing;
  std::size_t largestRead;
};

TEST_F(HTTPRequestConnectionsTest, BodyIsReadInChunksOfTheContentLengthSize) {
  const ReadSizeCase cases[] = {
      {"2 MB without Content-Length", 2 * 1024 * 1024, HttpTestReply::Framing::Close, 16384},
      {"Content-Length 300000", 300000, HttpTestReply::Framing::ContentLength, 262144},
  };
  for (const auto& c : cases) {
    HttpTestReply reply;
    reply.body = patternedBytes(c.bodySize);
    reply.framing = c.framing;
    server.enqueue(reply);
    std::vector<std::size_t> reads;
    std::string received;
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/big")));
    r->setDidReceiveDataSelector([&](HTTPRequest&, std::string_view data) {
      reads.push_back(data.size());
      received.append(data);
    });
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << c.name << ": " << errorText(*r);
    EXPECT_TRUE(received == reply.body) << c.name;
    // Only an upper bound is checked, since the socket may hand over less than a full chunk.
    for (std::size_t n : reads) EXPECT_LE(n, c.largestRead) << c.name;
    // Handed to the callback, kept nowhere else.
    EXPECT_EQ(r->responseData().value_or("x"), "") << c.name;
  }
}

class DataDelegate : public HTTPRequestDelegate {
 public:
  // Returning true makes the request hand its body to requestDidReceiveData instead of writing it
  // anywhere.
  bool answersRequestDidReceiveData() const override { return true; }
  void requestDidReceiveData(HTTPRequest&, std::string_view data) override {
    // The flag is ANDed on every call, so a single call off the main thread keeps it false.
    onMainThread = onMainThread && platform::RunLoop::isMainThread();
    bytes.append(data);
  }
  void requestFinished(HTTPRequest&) override { finished = true; }
  std::string bytes;
  bool onMainThread = true;
  bool finished = false;
};

TEST_F(HTTPRequestConnectionsTest, DelegateThatTakesTheDataGetsItInsteadOfTheDownloadFile) {
  HttpTestReply reply = okReply(patternedBytes(100000));
  server.enqueue(reply);
  fs::path dest = home.path() / "never.bin";
  DataDelegate delegate;
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/data")));
  r->setDelegate(&delegate);
  // A download destination is set, yet the test expects that no file is ever created there because
  // the delegate takes the data.
  r->setDownloadDestinationPath(dest.string());
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.finished; }));
  r->setDelegate(nullptr);
  EXPECT_TRUE(delegate.bytes == reply.body);
  EXPECT_TRUE(delegate.onMainThread);
  EXPECT_FALSE(fs::exists(dest));
}

// ---- resume

class HTTPRequestResumeTest : public HTTPRequestConnectionsTest {
 protected:
  std::shared_ptr<HTTPRequest> resumableRequest(const std::string& url) {
    auto r = HTTPRequest::requestWithURL(urlOf(url));
    r->setAllowResumeForFileDownloads(true);
    r->setDownloadDestinationPath(dest.string());
    r->setTemporaryFileDownloadPath(partial.string());
    return r;
  }
  // Base-class members are built before these initializers run, so home is valid here.
  fs::path dest = home.path() / "file.bin";
  fs::path partial = home.path() / "file.bin.download";
};

TEST_F(HTTPRequestResumeTest, ResumedDownloadFromNginxIsByteIdentical) {
  std::string whyNot;
  auto nginx = testsupport::NginxServer::start({}, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  std::string whole = patternedBytes(300000);
  writeFile(nginx->documentRoot() / "file.bin", whole);
  // Only the first 123457 of 300000 bytes are in the partial file, so the request must ask nginx
  // for the rest.
  writeFile(partial, whole.substr(0, 123457));
  auto r = resumableRequest("http://127.0.0.1:" + std::to_string(nginx->httpPort()) + "/file.bin");
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << errorText(*r);
  EXPECT_EQ(r->responseStatusCode(), 206);
  EXPECT_EQ(r->partialDownloadSize(), 123457u);
  EXPECT_TRUE(readFile(dest) == whole);
  // On success the partial file is expected to be gone, leaving only the destination.
  EXPECT_FALSE(fs::exists(partial));
  // nginx writes its log line once the answer is out, maybe after we have read it.
  ASSERT_TRUE(testsupport::waitFor([&] { return !nginx->accessLogLines().empty(); }));
  auto log = nginx->accessLogLines();
  // The last access-log line must also show a 206, proving that nginx served a range and not the
  // whole file.
  EXPECT_NE(log.back().find(" 206"), std::string::npos) << log.back();
}

TEST_F(HTTPRequestResumeTest, FailedDownloadKeepsItsPartAndACopyAsksForTheRest) {
  std::string whole = patternedBytes(50000);
  // 20000 bytes, a pause until the client has them, one more byte and the close.
  HttpTestReply cut;
  cut.body = whole;
  // The server stops after 20001 of the 50000 bytes and then closes, which fails the download
  // partway through.
  cut.sendBodyBytes = 20001;
  cut.holdInsideBody = std::make_shared<testsupport::Gate>();
  cut.holdInsideBodyAt = 20000;
  server.enqueue(cut);
  auto r = resumableRequest(server.url("/file.bin"));
  r->startAsynchronous();
  // The gate holds the server at byte 20000 until the client has read that much. The kept size may
  // then be 20000 or 20001, so the checks below use what was actually read.
  ASSERT_TRUE(testsupport::waitFor([&] { return r->totalBytesRead() == 20000; }));
  cut.holdInsideBody->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return r->isFinished(); }));
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
  std::string kept = readFile(partial);
  // The partial file must hold exactly the bytes counted as read, as a prefix of the whole body.
  ASSERT_EQ(kept.size(), r->totalBytesRead());
  EXPECT_TRUE(kept == whole.substr(0, kept.size()));

  server.enqueue(
      replyWith(206, {{"Content-Range", "bytes " + std::to_string(kept.size()) + "-49999/50000"}},
                whole.substr(kept.size())));
  // The copy carries over the resume settings and file paths, so it finds the partial file and
  // sends a Range header for it.
  auto again = r->copy();
  again->startSynchronous();
  ASSERT_FALSE(again->error()) << errorText(*again);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_TRUE(readFile(dest) == whole);
}

TEST_F(HTTPRequestResumeTest, WholeBodyAnswerToARangeReplacesThePartialFile) {
  writeFile(partial, "PARTIAL");
  server.enqueue(okReply("the whole body, from its first byte"));
  auto r = resumableRequest(server.url("/file.bin"));
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << errorText(*r);
  // "PARTIAL" is 7 bytes long, hence the range starting at 7. The server ignores the range and
  // answers 200.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=7-");
  EXPECT_EQ(readFile(dest), "the whole body, from its first byte");
  // A full 200 body replaces the partial file instead of being appended to it, so nothing counts
  // as resumed.
  EXPECT_EQ(r->partialDownloadSize(), 0u);
}

TEST_F(HTTPRequestResumeTest, UnsatisfiableRangeLeavesBothFilesAlone) {
  writeFile(partial, "PARTIAL");
  server.enqueue(replyWith(416, {{"Content-Range", "bytes */5"}}, "no such range"));
  auto r = resumableRequest(server.url("/file.bin"));
  r->startSynchronous();
  // A 416 counts as a completed response, not as a request error.
  ASSERT_FALSE(r->error()) << errorText(*r);
  EXPECT_EQ(r->responseStatusCode(), 416);
  EXPECT_EQ(r->responseString(), "no such range");
  EXPECT_EQ(readFile(partial), "PARTIAL");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(HTTPRequestResumeTest, CancelKeepsThePartialFileOnlyWhenResumeIsAllowed) {
  // Runs once with resume allowed and once with it forbidden; each pass queues its own held reply.
  for (bool resume : {true, false}) {
    std::string whole = patternedBytes(50000);
    HttpTestReply held;
    held.body = whole;
    held.holdInsideBody = std::make_shared<testsupport::Gate>();
    held.holdInsideBodyAt = 30000;
    server.enqueue(held);
    auto r = resumableRequest(server.url("/file.bin"));
    r->setAllowResumeForFileDownloads(resume);
    std::vector<std::string> events;
    r->setDidFailSelector([&](HTTPRequest& failed) {
      // Records every failure callback, so a second call or a missing call would show up in the
      // comparison below.
      events.push_back("failed " + std::to_string(failed.error()->code));
    });
    r->startAsynchronous();
    ASSERT_TRUE(testsupport::waitFor([&] { return r->totalBytesRead() == 30000; })) << resume;
    r->cancel();
    ASSERT_TRUE(testsupport::waitFor([&] { return r->isFinished() && !events.empty(); }));
    // The server side is released only after the cancel has finished, so its send is not left
    // stuck on the gate.
    held.holdInsideBody->open();
    // Both modes expect a single failure callback carrying code 4.
    EXPECT_EQ(events, std::vector<std::string>{"failed 4"}) << resume;
    if (resume) {
      EXPECT_TRUE(readFile(partial) == whole.substr(0, 30000));
    } else {
      EXPECT_FALSE(fs::exists(partial));
    }
    EXPECT_FALSE(fs::exists(dest)) << resume;
    // The callback captures events, which lives only for this loop pass, so it is cleared before
    // the next pass.
    r->setDidFailSelector(nullptr);
  }
}

TEST_F(HTTPRequestResumeTest, RangeAsksForTheBytesAfterThePartialFile) {
  writeFile(partial, std::string(1000, 'p'));
  // The 1000-byte partial file asks for bytes=1000-; the reply's range 1000-1001 covers exactly
  // the two bytes "qq".
  server.enqueue(replyWith(206, {{"Content-Range", "bytes 1000-1001/1002"}}, "qq"));
  auto r = resumableRequest(server.url("/file.bin"));
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << errorText(*r);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
  EXPECT_EQ(readFile(dest), std::string(1000, 'p') + "qq");
}

// A part must be as long as the range it names: one that runs past it (however it is
// framed), or ends short of it, fails the request, and the partial file is put back as it
// was, for a later attempt to continue; the destination is never touched.
TEST_F(HTTPRequestResumeTest, PartThatBreaksItsRangeIsRefusedAndTheFilesStayAsTheyWere) {
  using Framing = HttpTestReply::Framing;
  struct Case {
    const char* what;
    Framing framing;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"longer, with its length", Framing::ContentLength, "qqRUNS ON", "runs past"},
      {"longer, chunked", Framing::Chunked, "qqRUNS ON", "runs past"},
      {"longer, to the close", Framing::Close, std::string(300000, 'r'), "runs past"},
      {"shorter, to the close", Framing::Close, "q", "ended before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(partial, std::string(1000, 'p'));
    // A stale destination is written first so that the test can check it survives the failure
    // unchanged.
    writeFile(dest, "the old file");
    HttpTestReply part = replyWith(206, {{"Content-Range", "bytes 1000-1001/1002"}}, c.body);
    part.framing = c.framing;
    server.enqueue(part);
    auto r = resumableRequest(server.url("/file.bin"));
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
    EXPECT_NE(errorText(*r).find(c.error), std::string::npos) << errorText(*r);
    // Any bytes of the refused part must not stay in the partial file.
    EXPECT_EQ(readFile(partial), std::string(1000, 'p'));
    EXPECT_EQ(readFile(dest), "the old file");
  }
  // What was kept is continued by the next attempt.
  server.enqueue(replyWith(206, {{"Content-Range", "bytes 1000-1001/1002"}}, "qq"));
  auto again = resumableRequest(server.url("/file.bin"));
  again->startSynchronous();
  ASSERT_FALSE(again->error()) << errorText(*again);
  EXPECT_EQ(readFile(dest), std::string(1000, 'p') + "qq");
}

// A part that does not start where the partial file ends is never appended: the request
// fails, nothing reaches the destination, and the partial file goes so that the next
// attempt asks for the whole body.
TEST_F(HTTPRequestResumeTest, PartThatDoesNotContinueThePartialFileIsRefused) {
  const std::vector<std::optional<std::string>> ranges = {
      "bytes 0-1/2", "bytes 999-1000/1002", "bytes 1001-1002/1003", "bytes 1000-999/1002",
      "bytes=1000-1001/1002", "garbage", std::nullopt};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.value_or("no Content-Range"));
    writeFile(partial, std::string(1000, 'p'));
    std::vector<std::pair<std::string, std::string>> headers;
    if (range) headers.emplace_back("Content-Range", *range);
    server.enqueue(replyWith(206, headers, "qq"));
    auto r = resumableRequest(server.url("/file.bin"));
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ConnectionFailureErrorType);
    EXPECT_NE(errorText(*r).find("does not continue"), std::string::npos) << errorText(*r);
    EXPECT_FALSE(fs::exists(dest));
    // Unlike the too-long and too-short parts, here the partial file is deleted rather than kept.
    EXPECT_FALSE(fs::exists(partial));
  }
  server.enqueue(okReply("the whole body"));
  auto again = resumableRequest(server.url("/file.bin"));
  again->startSynchronous();
  ASSERT_FALSE(again->error()) << errorText(*again);
  // With the partial file gone, no Range header is sent; the test expects header() to give an
  // empty string.
  EXPECT_EQ(server.requests().back().header("Range"), "");
  EXPECT_EQ(readFile(dest), "the whole body");
}

// ---- body files and helpers

TEST_F(HTTPRequestConnectionsTest, AppendPostDataFromFileCopiesTheWholeFile) {
  // Patterned bytes make any piece copied out of order or twice change the result.
  std::string bytes = patternedBytes(600000);  // more than two copy pieces
  fs::path source = home.path() / "source.bin";
  writeFile(source, bytes);
  auto inMemory = HTTPRequest::requestWithURL(urlOf(server.url("/m")));
  inMemory->appendPostDataFromFile(source.string());
  EXPECT_TRUE(inMemory->postBody() == bytes);
  // Without streaming from disk, the file's bytes go into the in-memory body and no temporary file
  // is made.
  EXPECT_FALSE(inMemory->didCreateTemporaryPostDataFile());

  auto onDisk = HTTPRequest::requestWithURL(urlOf(server.url("/d")));
  onDisk->setShouldStreamPostDataFromDisk(true);
  onDisk->appendPostDataFromFile(source.string());
  // The in-memory append goes after the file's bytes in the same temporary body file.
  onDisk->appendPostData("!");
  ASSERT_TRUE(onDisk->didCreateTemporaryPostDataFile());
  std::string bodyFile = onDisk->postBodyFilePath();
  // When streaming from disk, the in-memory body stays empty and all bytes live in the file.
  EXPECT_TRUE(onDisk->postBody().empty());
  onDisk->startSynchronous();
  ASSERT_FALSE(onDisk->error()) << errorText(*onDisk);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].body == bytes + "!");
  // The temporary body file is removed once the request completes.
  EXPECT_FALSE(fs::exists(bodyFile));
}

TEST_F(HTTPRequestConnectionsTest, MimeTypeComesFromTheExtension) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"photo.png", "image/png"},
      {"PHOTO.JPG", "image/jpeg"},
      {"page.html", "text/html"},
      {"data.unknownextension", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    // Each file is created first, since a path that does not exist gets nullopt instead of a type.
    writeFile(home.path() / name, "x");
    // Matching on the extension ignores case, as the .JPG case shows. An unknown extension or no
    // extension at all falls back to application/octet-stream.
    EXPECT_EQ(HTTPRequest::mimeTypeForFileAtPath((home.path() / name).string()), type) << name;
  }
  EXPECT_EQ(HTTPRequest::mimeTypeForFileAtPath((home.path() / "missing.png").string()),
            std::nullopt);
}

TEST_F(HTTPRequestConnectionsTest, FileCompressionRoundTripsAndReportsFailures) {
  std::string text = patternedBytes(100000);
  fs::path plain = home.path() / "plain", packed = home.path() / "packed",
           unpacked = home.path() / "unpacked";
  writeFile(plain, text);
  EXPECT_EQ(HTTPRequest::compressDataFromFile(plain.string(), packed.string()), 0);
  // Round trip in memory; on a failure the empty fallback cannot equal the 100000-byte text.
  EXPECT_EQ(HTTPRequest::uncompressZippedData(readFile(packed)).value_or(""), text);
  EXPECT_EQ(HTTPRequest::uncompressZippedDataFromFile(packed.string(), unpacked.string()), 0);
  EXPECT_TRUE(readFile(unpacked) == text);
  // Not gzip, cut short, unreadable source, destination that cannot be made.
  EXPECT_EQ(HTTPRequest::uncompressZippedDataFromFile(plain.string(), unpacked.string()), -3);
  // Keeping the first 1000 bytes of the gzip stream leaves a stream that ends partway through.
  writeFile(packed, readFile(packed).substr(0, 1000));
  EXPECT_EQ(HTTPRequest::uncompressZippedDataFromFile(packed.string(), unpacked.string()), -3);
  EXPECT_EQ(
      HTTPRequest::compressDataFromFile((home.path() / "missing").string(), unpacked.string()), -1);
  EXPECT_EQ(HTTPRequest::compressDataFromFile(plain.string(),
                                              (home.path() / "no/such/folder/x").string()),
            1);
}

// ---- proxy auto-configuration

TEST_F(HTTPRequestConnectionsTest, UnloadablePACScriptSendsTheRequestWithoutAProxy) {
  {
    // The script cannot be fetched through this proxy, which refuses every connection;
    // the request itself must not use it either.
    platform::ScopedSetting proxy("http_proxy", platform::Value("127.0.0.1:1"));
    // An empty no_proxy means loopback is not exempt, so any use of the refusing proxy would be
    // visible.
    platform::ScopedSetting noProxy("no_proxy", platform::Value(""));
    server.enqueue(okReply("direct"));
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/data")));
    r->setPACurl(urlOf(server.url("/proxy.pac")));
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << errorText(*r);
    EXPECT_EQ(r->responseString(), "direct");
    ASSERT_EQ(server.requestCount(), 1u);
    // Only /data reaches the server, showing the script fetch went to the refusing proxy and the
    // request then went direct.
    EXPECT_EQ(server.requests()[0].target, "/data");
  }
  // A script the server does not have.
  server.enqueue(replyWith(404, {}, ""));
  server.enqueue(okReply("direct again"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/data")));
  r->setPACurl(urlOf(server.url("/proxy.pac")));
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << errorText(*r);
  EXPECT_EQ(r->responseString(), "direct again");
  EXPECT_EQ(server.requests().back().target, "/data");
}

// A script server that trickles, or sends without end, holds the request (and the network
// thread it loads on) no longer than the request's time-out and no further than the
// script's bound: such a script counts as not loaded.
TEST_F(HTTPRequestConnectionsTest, PACScriptPastItsBoundsCountsAsNotLoaded) {
  using Framing = HttpTestReply::Framing;
  testsupport::TempDir scripts;
  // The file is one byte over the script limit, covering the case where no server is involved.
  writeFile(scripts.path() / "big.pac", std::string(HTTPRequest::kMaxProxyScriptBytes + 1, ' '));
  struct Case {
    const char* what;
    std::optional<HttpTestReply> script;  // none: the file
  };
  const Case cases[] = {
      {"trickling", HttpTestReply::trickle(std::string(1000, ' '), Framing::Chunked,
                                           std::chrono::milliseconds(100))},
      {"huge with length", HttpTestReply::huge(std::size_t{64} << 20, Framing::ContentLength)},
      {"huge chunked", HttpTestReply::huge(std::size_t{64} << 20, Framing::Chunked)},
      {"too big a file", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file case queues no script reply, so the only request the server sees is the one for
    // /data.
    if (c.script) server.enqueue(*c.script);
    server.enqueue(okReply("direct"));
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/data")));
    // The 1-second time-out, together with the size bound, caps how long loading the script may
    // hold the request.
    r->setTimeOutSeconds(1);
    r->setPACurl(c.script ? urlOf(server.url("/proxy.pac"))
                          : urlOf("file://" + (scripts.path() / "big.pac").string()));
    const auto start = std::chrono::steady_clock::now();
    r->startSynchronous();
    // Far below the minutes the trickle would take; far above a busy machine's delays.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_FALSE(r->error()) << errorText(*r);
    EXPECT_EQ(r->responseString(), "direct");
  }
}

TEST_F(HTTPRequestConnectionsTest, LoadedPACScriptFailsWithCode6) {
  // The script itself loads, but the request is still expected to fail while it is being built.
  server.enqueue(okReply("function FindProxyForURL(url, host) { return \"DIRECT\"; }"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/data")));
  r->setPACurl(urlOf(server.url("/proxy.pac")));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, InternalErrorWhileBuildingRequestType);
  EXPECT_EQ(errorText(*r), "Unable to obtain information on proxy servers needed for request");
  // The failure comes before /data is sent, so the server sees the script fetch alone.
  EXPECT_EQ(server.requestCount(), 1u);  // only the script was asked for
}

}  // namespace
}  // namespace http
