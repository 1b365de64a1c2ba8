#include "platform/net/http_read_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/settings.h"
#include "platform/net/host_lookup.h"
#include "support/http_test_server.h"
#include "support/name_server.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using testsupport::Gate;
using testsupport::HttpTestReply;
using testsupport::waitFor;
using Event = HttpReadStream::Event;

// Drives one stream the way the request engine does: reads `readSize` bytes per
// has-bytes event and records every event.
struct Exchange {
  std::unique_ptr<HttpReadStream> stream;
  std::vector<Event> events;
  std::string body;
  std::size_t readSize = 16384;
  bool inCallback = false;
  bool reentered = false;

  Exchange(HttpRequestMessage m, std::size_t size = 16384,
           std::unique_ptr<HttpBodySource> bodySource = nullptr, std::uint64_t length = 0)
      : stream(HttpReadStream::create(std::move(m), std::move(bodySource), length)),
        readSize(size) {
    // The exchange owns the stream, which is destroyed first.
    stream->setClient([this](Event e) {
      if (inCallback) reentered = true;
      inCallback = true;
      events.push_back(e);
      if (e == Event::HasBytesAvailable) {
        std::vector<std::uint8_t> buf(readSize);
        long n = stream->read(buf.data(), buf.size());
        if (n > 0) body.append(reinterpret_cast<char*>(buf.data()), std::size_t(n));
      }
      inCallback = false;
    });
  }

  bool finished() const {
    return !events.empty() &&
           (events.back() == Event::EndEncountered || events.back() == Event::ErrorOccurred);
  }
  void start() {
    stream->scheduleInRunLoop(RunLoop::current());
    ASSERT_TRUE(stream->open());
  }
  void run() {
    start();
    ASSERT_TRUE(waitFor([this] { return finished(); }));
    EXPECT_FALSE(reentered);
  }
  long errorCode() const { return stream->error() ? stream->error()->code : 0; }
};

class HttpReadStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    reaper = testsupport::armReaper();
  }
  void TearDown() override { server.stop(); }

  HttpRequestMessage get(const std::string& path = "/", const std::string& method = "GET") {
    return HttpRequestMessage(method, server.url(path));
  }

  testsupport::HttpTestServer server;
  std::unique_ptr<Timer> reaper;
};

HttpTestReply replyWith(std::string body,
                        HttpTestReply::Ending ending = HttpTestReply::Ending::Normal) {
  HttpTestReply r;
  r.body = std::move(body);
  r.ending = ending;
  return r;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

TEST_F(HttpReadStreamTest, ReadsBodiesOfEveryFramingWithAnyReadSize) {
  struct Case {
    HttpTestReply::Framing framing;
    std::size_t length;
    std::size_t readSize;
  };
  const Case cases[] = {
      {HttpTestReply::Framing::ContentLength, 100000, 16384},
      {HttpTestReply::Framing::ContentLength, 5000, 1},
      {HttpTestReply::Framing::Chunked, 3000, 5},
      {HttpTestReply::Framing::Chunked, 0, 16},
      {HttpTestReply::Framing::Close, 70000, 4096},
      {HttpTestReply::Framing::Close, 0, 4096},
  };
  for (const auto& c : cases) {
    HttpTestReply reply;
    reply.framing = c.framing;
    reply.body = pattern(c.length);
    reply.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    server.enqueue(reply);
    Exchange ex(get("/f"), c.readSize);
    ex.run();
    SCOPED_TRACE(::testing::Message() << int(c.framing) << " " << c.length << " " << c.readSize);
    EXPECT_EQ(ex.events.front(), Event::OpenCompleted);
    ASSERT_EQ(ex.events.back(), Event::EndEncountered) << ex.errorCode();
    EXPECT_EQ(ex.body, reply.body);
    ASSERT_NE(ex.stream->responseHeader(), nullptr);
    EXPECT_EQ(ex.stream->responseHeader()->statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(ex.stream->responseHeader()->rawHeaders().size() >= 2, true);
    EXPECT_EQ(ex.stream->responseHeader()->header("set-cookie"), "a=1");
  }
  ASSERT_EQ(server.requestCount(), std::size(cases));
  EXPECT_EQ(server.requests()[0].requestLine, "GET /f HTTP/1.1");
  EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

// A long body of known length wakes its reader only for large steps of it. No step may
// wait for bytes that are not coming: every framing of a long body ends, and the kept
// connection answers the next short reply, while the clock stands still (so no check of
// the stream's own can rescue a wait).
TEST_F(HttpReadStreamTest, LongBodiesEndAndLeaveTheirConnectionReadyForAShortReply) {
  VirtualClock clock;
  struct Case {
    HttpTestReply::Framing framing;
    std::size_t length;
    std::size_t readSize;
  };
  const Case cases[] = {
      {HttpTestReply::Framing::ContentLength, 3 * 1024 * 1024 + 17, 16384},
      {HttpTestReply::Framing::ContentLength, 600 * 1024, 1 << 20},
      {HttpTestReply::Framing::Chunked, 3 * 1024 * 1024, 65536},
  };
  long group = 31;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.framing) << " " << c.length);
    HttpTestReply reply;
    reply.framing = c.framing;
    reply.body = pattern(c.length);
    server.enqueue(reply);
    server.enqueue(replyWith("short"));
    std::vector<std::unique_ptr<Exchange>> exchanges;
    for (const char* path : {"/long", "/short"}) {
      exchanges.push_back(std::make_unique<Exchange>(get(path), c.readSize));
      exchanges.back()->stream->setAttemptPersistentConnection(true);
      exchanges.back()->stream->setConnectionGroup(group);
      exchanges.back()->run();
      ASSERT_EQ(exchanges.back()->events.back(), Event::EndEncountered)
          << exchanges.back()->errorCode();
    }
    EXPECT_EQ(exchanges[0]->body, reply.body);
    EXPECT_EQ(exchanges[1]->body, "short");
    EXPECT_TRUE(exchanges[1]->stream->isReusedConnection());
    ++group;
  }
}

// Bytes of a long body that stall below the step its reader waits for still reach the
// reader, within two of the stream's checks, so that progress and time-outs see them.
TEST_F(HttpReadStreamTest, LongBodyThatStallsStillHandsOverWhatCame) {
  VirtualClock clock;
  auto beforeBody = std::make_shared<Gate>();
  auto insideBody = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.body = pattern(4 * 1024 * 1024);
  reply.holdBeforeBody = beforeBody;
  reply.holdInsideBody = insideBody;
  reply.holdInsideBodyAt = 1000;  // far below any step, and too little to press on the window
  server.enqueue(reply);
  Exchange ex(get("/stalls"));
  ex.start();
  ASSERT_TRUE(waitFor([&] { return std::ranges::count(ex.events, Event::HeadComplete) == 1; }));
  beforeBody->open();
  ASSERT_TRUE(waitFor([&] { return insideBody->hasWaiter(); }));
  for (int tick = 0; tick < 3 && ex.body.size() < 1000; ++tick) {
    clock.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(testsupport::runPostedWork());
  }
  ASSERT_TRUE(waitFor([&] { return ex.body.size() == 1000; })) << ex.body.size();
  insideBody->open();
  ASSERT_TRUE(waitFor([&] { return ex.finished(); }));
  ASSERT_EQ(ex.events.back(), Event::EndEncountered) << ex.errorCode();
  EXPECT_EQ(ex.body, reply.body);
}

TEST_F(HttpReadStreamTest, HeadNoContentAndNotModifiedHaveNoBody) {
  struct Case {
    std::string method;
    int status;
  };
  for (const Case& c : {Case{"HEAD", 200}, Case{"GET", 204}, Case{"GET", 304}}) {
    HttpTestReply reply;
    reply.status = c.status;
    reply.body = "this body must not be read";
    reply.headOnly = true;
    if (c.status == 304) reply.headers = {{"Content-Length", "26"}};
    server.enqueue(reply);
    Exchange ex(get("/", c.method));
    ex.run();
    ASSERT_EQ(ex.events.back(), Event::EndEncountered) << c.method << c.status;
    EXPECT_EQ(ex.body, "") << c.status;
    EXPECT_EQ(ex.stream->responseHeader()->statusCode(), c.status);
  }
}

TEST_F(HttpReadStreamTest, SkipsInterimResponses) {
  HttpTestReply reply;
  reply.interim = {100};
  reply.status = 201;
  reply.reason = "Created";
  reply.body = "made";
  server.enqueue(reply);
  HttpRequestMessage m("POST", server.url("/up"));
  m.setBody("payload");
  Exchange ex(std::move(m));
  ex.run();
  ASSERT_EQ(ex.events.back(), Event::EndEncountered);
  EXPECT_EQ(ex.stream->responseHeader()->statusCode(), 201);
  EXPECT_EQ(ex.body, "made");
  EXPECT_EQ(server.requests()[0].body, "payload");
}

TEST_F(HttpReadStreamTest, ConnectionClosedInsideBodyIsAnError) {
  for (auto framing : {HttpTestReply::Framing::ContentLength, HttpTestReply::Framing::Chunked}) {
    HttpTestReply reply;
    reply.framing = framing;
    reply.body = pattern(1000);
    reply.sendBodyBytes = 400;
    server.enqueue(reply);
    Exchange ex(get());
    ex.run();
    EXPECT_EQ(ex.events.back(), Event::ErrorOccurred) << int(framing);
    EXPECT_EQ(ex.errorCode(), kHttpStreamResponseTruncated);
    EXPECT_EQ(std::count(ex.events.begin(), ex.events.end(), Event::EndEncountered), 0);
  }
}

TEST_F(HttpReadStreamTest, ResetIsAnError) {
  HttpTestReply reply;
  reply.body = pattern(1000);
  reply.sendBodyBytes = 10;
  reply.ending = HttpTestReply::Ending::Reset;
  server.enqueue(reply);
  Exchange ex(get());
  ex.run();
  ASSERT_EQ(ex.events.back(), Event::ErrorOccurred);
  // Depending on timing the reset arrives as a reset or as an early end.
  EXPECT_TRUE(ex.errorCode() == kHttpStreamConnectionReset ||
              ex.errorCode() == kHttpStreamResponseTruncated)
      << ex.errorCode();
  EXPECT_EQ(ex.stream->read(nullptr, 0), -1);
}

TEST_F(HttpReadStreamTest, RefusedConnectionAndBadUrlsFail) {
  std::uint16_t port = server.port();
  server.stop();
  Exchange ex(HttpRequestMessage("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  ex.start();
  // Opened on its loop's thread, the stream starts at once, but tells its client only
  // from the loop, even of a failure.
  EXPECT_TRUE(ex.events.empty()) << "the client was told inside open()";
  ASSERT_TRUE(waitFor([&] { return ex.finished(); }));
  EXPECT_EQ(ex.errorCode(), kHttpStreamConnectionRefused);

  auto s = HttpReadStream::create(HttpRequestMessage("GET", "ftp://127.0.0.1/"));
  Error error;
  EXPECT_FALSE(s->open(&error));
  EXPECT_EQ(error.code, kHttpStreamUnsupportedUrl);
}

TEST_F(HttpReadStreamTest, NamesAreLookedUpWithTheConfiguredNameServer) {
  testsupport::NameServer names;
  ASSERT_TRUE(names.started());
  names.add("feeds.example.test", "127.0.0.1");
  ScopedSetting servers(kNameServersSetting, Value(names.nameServersSetting()));
  const std::string port = std::to_string(server.port());
  server.route("GET", "/named", replyWith("found"));

  Exchange found(HttpRequestMessage("GET", "http://feeds.example.test:" + port + "/named"));
  found.run();
  ASSERT_EQ(found.events.back(), Event::EndEncountered) << found.errorCode();
  EXPECT_EQ(found.body, "found");

  struct Case {
    std::string label;
    std::optional<HttpProxy> proxy;
    std::string named;  // the host the error names
  };
  const Case cases[] = {
      {"the site", std::nullopt, "Cannot resolve nowhere.example.test: "},
      {"its proxy", HttpProxy{HttpProxy::Type::Http, "proxy.example.test", 3128},
       "Cannot resolve the proxy proxy.example.test:3128: "},
      {"its SOCKS proxy", HttpProxy{HttpProxy::Type::Socks5, "socks.example.test", 1080},
       "Cannot resolve the proxy socks.example.test:1080: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Exchange lost(HttpRequestMessage("GET", "http://nowhere.example.test:" + port + "/named"));
    lost.stream->setProxy(c.proxy);
    lost.run();
    ASSERT_EQ(lost.errorCode(), kHttpStreamHostNotFound);
    EXPECT_EQ(lost.stream->error()->localizedDescription(), c.named + "Name or service not known");
  }
}

TEST_F(HttpReadStreamTest, ALookUpThatEndsWhileTheStreamIsUnscheduledWaitsForItsNextSchedule) {
  testsupport::NameServer names;
  ASSERT_TRUE(names.started());
  names.add("feeds.example.test", "127.0.0.1");
  ScopedSetting servers(kNameServersSetting, Value(names.nameServersSetting()));
  server.route("GET", "/named", replyWith("found"));
  Exchange ex(HttpRequestMessage(
      "GET", "http://feeds.example.test:" + std::to_string(server.port()) + "/named"));
  ex.start();
  ex.stream->unscheduleFromRunLoop();
  ASSERT_TRUE(waitFor([&] { return !names.questions().empty(); }));
  ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
  EXPECT_TRUE(ex.events.empty());
  EXPECT_TRUE(server.requests().empty());
  ex.stream->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(waitFor([&] { return ex.finished(); }));
  EXPECT_EQ(ex.body, "found");
}

TEST_F(HttpReadStreamTest, AStreamWhoseNameADeadNameServerHoldsClosesAndGoesAtOnce) {
  testsupport::NameServer silent(testsupport::NameServer::Mode::Silent);
  ASSERT_TRUE(silent.started());
  ScopedSetting servers(kNameServersSetting, Value(silent.nameServersSetting()));
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    const std::string host = destroy ? "destroyed.example.test" : "closed.example.test";
    Exchange ex(HttpRequestMessage("GET", "http://" + host + "/"));
    ex.start();
    ASSERT_TRUE(waitFor([&] { return silent.awaitQuestion(host, std::chrono::milliseconds(0)); }));
    const auto before = std::chrono::steady_clock::now();
    if (destroy) {
      ex.stream.reset();
    } else {
      ex.stream->close();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
    EXPECT_TRUE(ex.events.empty());
  }
}

TEST_F(HttpReadStreamTest, UnscheduledStreamDoesNoIoAndResumesWhenScheduled) {
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.body = pattern(50000);
  reply.holdBeforeBody = gate;
  server.enqueue(reply);
  server.enqueue(HttpTestReply{});

  // Never scheduled: opening sends nothing.
  auto idle = HttpReadStream::create(get("/never"));
  ASSERT_TRUE(idle->open());

  Exchange ex(get("/paused"), 1000);
  ex.start();
  ASSERT_TRUE(waitFor([&] { return ex.body.size() == 0 && gate->hasWaiter(); }));
  ex.stream->unscheduleFromRunLoop();
  gate->open();
  // Let the loop turn while the body arrives at the socket: nothing may be delivered.
  std::size_t eventsBefore = ex.events.size();
  Exchange probe(get("/probe"));
  probe.run();
  EXPECT_EQ(ex.events.size(), eventsBefore);
  EXPECT_EQ(ex.body.size(), 0u);
  ex.stream->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(waitFor([&] { return ex.finished(); }));
  EXPECT_EQ(ex.events.back(), Event::EndEncountered);
  EXPECT_EQ(ex.body, reply.body);
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/never");
}

TEST_F(HttpReadStreamTest, PersistentConnectionIsTakenOverByTheNextStreamOfItsGroup) {
  server.enqueue(replyWith("one"));
  server.enqueue(replyWith("two"));
  server.enqueue(replyWith("three"));
  auto run = [&](long group) {
    auto ex = std::make_unique<Exchange>(get("/k"));
    ex->stream->setAttemptPersistentConnection(true);
    ex->stream->setConnectionGroup(group);
    ex->run();
    EXPECT_EQ(ex->events.back(), Event::EndEncountered);
    return ex;
  };
  auto first = run(7);
  auto second = run(7);
  EXPECT_TRUE(second->stream->isReusedConnection());
  first.reset();  // closing the old stream must not close the taken connection
  auto third = run(8);
  EXPECT_FALSE(third->stream->isReusedConnection());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].peerPort, requests[1].peerPort);
  EXPECT_NE(requests[1].peerPort, requests[2].peerPort);
}

// What the request engine does when one request ends and the next of its queue starts:
// the next stream is opened from inside the end event of the one before, and takes over
// the connection that one has just left.
TEST_F(HttpReadStreamTest, StreamOpenedInsideAnotherOnesEndEventTakesOverItsConnection) {
  server.enqueue(replyWith("one"));
  server.enqueue(replyWith("two"));
  auto first = HttpReadStream::create(get("/one"));
  first->setAttemptPersistentConnection(true);
  first->setConnectionGroup(9);
  std::unique_ptr<Exchange> second;
  bool toldInsideOpen = false;
  first->setClient([&](Event e) {
    std::uint8_t buf[64];
    if (e == Event::HasBytesAvailable) (void)first->read(buf, sizeof buf);
    if (e != Event::EndEncountered) return;
    // The first stream stays, keeping its idle connection, as the engine keeps it.
    second = std::make_unique<Exchange>(get("/two"));
    second->stream->setAttemptPersistentConnection(true);
    second->stream->setConnectionGroup(9);
    second->start();
    toldInsideOpen = !second->events.empty();
  });
  first->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(first->open());
  ASSERT_TRUE(waitFor([&] { return second && second->finished(); }));
  EXPECT_FALSE(toldInsideOpen);
  EXPECT_FALSE(second->reentered);
  EXPECT_EQ(second->events.back(), Event::EndEncountered) << second->errorCode();
  EXPECT_EQ(second->body, "two");
  EXPECT_TRUE(second->stream->isReusedConnection());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].peerPort, requests[1].peerPort);
}

TEST_F(HttpReadStreamTest, ServerCloseOfIdleConnectionIsNoticed) {
  server.enqueue(replyWith("one", HttpTestReply::Ending::Close));
  auto first = std::make_unique<Exchange>(get());
  first->stream->setAttemptPersistentConnection(true);
  first->stream->setConnectionGroup(3);
  first->run();
  ASSERT_EQ(first->events.back(), Event::EndEncountered);
  // Let the loop see the close.
  Exchange probe(get("/probe"));
  probe.run();
  Exchange second(get("/again"));
  second.stream->setAttemptPersistentConnection(true);
  second.stream->setConnectionGroup(3);
  second.run();
  EXPECT_EQ(second.events.back(), Event::EndEncountered);
  EXPECT_FALSE(second.stream->isReusedConnection());
}

// The idle check comes back after every exchange on a kept connection, not only the
// first: a connection the server closes after its second answer is not taken again.
TEST_F(HttpReadStreamTest, ServerCloseAfterAReusedExchangeIsNoticed) {
  server.enqueue(replyWith("one"));
  server.enqueue(replyWith("two", HttpTestReply::Ending::Close));
  server.enqueue(replyWith("probe"));
  server.enqueue(replyWith("three"));
  auto run = [&](const std::string& path) {
    auto ex = std::make_unique<Exchange>(get(path));
    ex->stream->setAttemptPersistentConnection(true);
    ex->stream->setConnectionGroup(4);
    ex->run();
    EXPECT_EQ(ex->events.back(), Event::EndEncountered) << path;
    return ex;
  };
  auto first = run("/one");
  auto second = run("/two");
  EXPECT_TRUE(second->stream->isReusedConnection());
  Exchange probe(get("/probe"));  // lets the loop see the close
  probe.run();
  auto third = run("/three");
  EXPECT_FALSE(third->stream->isReusedConnection());
  EXPECT_EQ(third->body, "three");
}

TEST_F(HttpReadStreamTest, ClientMayDestroyItsStreamFromInsideAnEvent) {
  for (Event last : {Event::HasBytesAvailable, Event::EndEncountered}) {
    server.enqueue(replyWith(pattern(50000)));
    auto stream = HttpReadStream::create(get("/gone"));
    std::vector<Event> events;
    stream->setAttemptPersistentConnection(true);
    stream->setConnectionGroup(5);
    stream->setClient([&](Event e) {
      events.push_back(e);
      std::uint8_t buf[1024];
      if (e == Event::HasBytesAvailable) (void)stream->read(buf, sizeof buf);
      if (e == last) stream.reset();  // the client, and the stream it belongs to, go here
    });
    stream->scheduleInRunLoop(RunLoop::current());
    ASSERT_TRUE(stream->open());
    ASSERT_TRUE(waitFor([&] { return !stream; })) << int(last);
    EXPECT_EQ(events.back(), last);
    // The loop goes on without the stream.
    Exchange after(get("/after"));
    after.run();
    EXPECT_EQ(after.events.back(), Event::EndEncountered);
  }
}

TEST_F(HttpReadStreamTest, SharedBodyIsSentAsItIsAndBodiesCanBeReadOntoAString) {
  auto shared = std::make_shared<const std::string>(pattern(300000));
  server.enqueue(replyWith(pattern(70000)));
  auto stream = HttpReadStream::create(HttpRequestMessage("PUT", server.url("/up")),
                                       HttpBodySource::fromSharedData(shared), shared->size());
  std::string body = "kept:";
  bool ended = false;
  stream->setClient([&](Event e) {
    if (e == Event::HasBytesAvailable) {
      EXPECT_GT(stream->readAppending(body, 5000), 0);
    }
    if (e == Event::EndEncountered || e == Event::ErrorOccurred) ended = true;
  });
  stream->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(stream->open());
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_EQ(stream->status(), HttpReadStream::Status::AtEnd);
  EXPECT_EQ(body, "kept:" + pattern(70000));
  EXPECT_EQ(*shared, pattern(300000));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, *shared);
}

// Reading onto an empty string takes the stream's buffer over when it holds just what was
// asked for; partial reads, later reads and room the caller made beforehand still see
// every byte once, in order, and keep that room.
TEST_F(HttpReadStreamTest, BodiesReadOntoAnEmptyStringArriveWholeAndKeepTheCallersRoom) {
  struct Case {
    std::size_t length;
    std::size_t readSize;
    std::size_t reserved;  // room made in the string before the first read
  };
  for (const Case& c : {Case{1024, 16384, 0}, Case{1000, 100, 0}, Case{70000, 262144, 0},
                        Case{1024, 16384, 1 << 20}}) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, reads of " << c.readSize
                                    << ", room " << c.reserved);
    server.enqueue(replyWith(pattern(c.length)));
    auto stream = HttpReadStream::create(get("/body"));
    std::string body;
    body.reserve(c.reserved);
    const char* room = body.data();
    bool ended = false;
    stream->setClient([&](Event e) {
      if (e == Event::HasBytesAvailable) {
        EXPECT_GT(stream->readAppending(body, c.readSize), 0);
      }
      if (e == Event::EndEncountered || e == Event::ErrorOccurred) ended = true;
    });
    stream->scheduleInRunLoop(RunLoop::current());
    ASSERT_TRUE(stream->open());
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(stream->status(), HttpReadStream::Status::AtEnd);
    EXPECT_EQ(body, pattern(c.length));
    EXPECT_FALSE(stream->hasBytesAvailable());
    if (c.reserved > 0) {
      EXPECT_EQ(body.data(), room) << "the caller's room was given up";
    }
  }
}

// Bytes read and kept in the stream come out of takeKeptBody whole and in order: all at the
// end, or taken now and then while more wait unread; a body longer than the stream's
// buffering limit still arrives (kept bytes do not stop the reading), and room made for
// it beforehand is what the body ends up in.
TEST_F(HttpReadStreamTest, KeptBodiesArriveWholeAndInOrderWheneverTheyAreTaken) {
  struct Case {
    std::size_t length;
    std::size_t readSize;
    std::size_t reserved;  // room asked for before the first read
    int takeEvery;         // reads between takes; 0: once, at the end
    std::size_t given;     // room handed over with keepBodyIn before opening
  };
  for (const Case& c : {Case{1024, 16384, 0, 0, 0}, Case{700000, 262144, 0, 0, 0},
                        Case{700000, 5000, 700000, 0, 0}, Case{300000, 10000, 0, 7, 0},
                        Case{700000, 262144, 0, 0, 1 << 20}}) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, reads of " << c.readSize
                                    << ", room " << c.reserved << ", taken every "
                                    << c.takeEvery << ", given " << c.given);
    server.enqueue(replyWith(pattern(c.length)));
    auto stream = HttpReadStream::create(get("/kept"));
    const char* givenRoom = nullptr;
    if (c.given > 0) {
      std::string room = "left over";
      room.reserve(c.given);
      givenRoom = room.data();
      stream->keepBodyIn(std::move(room));
    }
    std::string body;
    int reads = 0;
    bool ended = false;
    stream->setClient([&](Event e) {
      if (e == Event::HasBytesAvailable) {
        if (reads++ == 0 && c.reserved > 0) stream->reserveKeptBody(c.reserved);
        EXPECT_GT(stream->readKeeping(c.readSize), 0);
        if (c.takeEvery > 0 && reads % c.takeEvery == 0) body += stream->takeKeptBody();
      }
      if (e == Event::EndEncountered || e == Event::ErrorOccurred) ended = true;
    });
    stream->scheduleInRunLoop(RunLoop::current());
    ASSERT_TRUE(stream->open());
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(stream->status(), HttpReadStream::Status::AtEnd);
    EXPECT_FALSE(stream->hasBytesAvailable());
    std::string last = stream->takeKeptBody();
    if (c.reserved > 0) {
      EXPECT_GE(last.capacity(), c.reserved) << "the room made was not used";
    }
    if (givenRoom) {
      EXPECT_EQ(last.data(), givenRoom) << "the room given was not used";
    }
    body += last;
    EXPECT_EQ(body.size(), c.length);
    EXPECT_TRUE(body == pattern(c.length));
    EXPECT_TRUE(stream->takeKeptBody().empty()) << "a second take has nothing left";
  }
}

// A caller that has parsed the URL hands its parts over; the stream goes where they say
// and refuses a scheme it does not speak just as it would after parsing.
TEST_F(HttpReadStreamTest, TakesTheUrlPartsItIsGiven) {
  server.enqueue(replyWith("parts"));
  HttpRequestMessage m = get("/parts");
  auto parts = parseHttpUrl(m.url());
  ASSERT_TRUE(parts);
  auto stream = HttpReadStream::create(std::move(m), *parts, nullptr, 0);
  std::string body;
  bool ended = false;
  stream->setClient([&](Event e) {
    if (e == Event::HasBytesAvailable) (void)stream->readAppending(body, 16384);
    if (e == Event::EndEncountered || e == Event::ErrorOccurred) ended = true;
  });
  stream->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(stream->open());
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_EQ(body, "parts");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/parts");

  HttpUrlParts ftp = *parts;
  ftp.scheme = "ftp";
  auto refused = HttpReadStream::create(HttpRequestMessage("GET", "ftp://127.0.0.1/"), ftp,
                                        nullptr, 0);
  Error error;
  EXPECT_FALSE(refused->open(&error));
  EXPECT_EQ(error.code, kHttpStreamUnsupportedUrl);
}

TEST_F(HttpReadStreamTest, CountsUploadedBodyBytes) {
  std::string payload = pattern(3 * 1024 * 1024);
  HttpRequestMessage m("PUT", server.url("/up"));
  Exchange ex(std::move(m), 16384, HttpBodySource::fromData(payload), payload.size());
  ex.run();
  ASSERT_EQ(ex.events.back(), Event::EndEncountered);
  EXPECT_EQ(ex.stream->bodyBytesWritten(), payload.size());
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, payload);
  EXPECT_EQ(server.requests()[0].header("Content-Length"), std::to_string(payload.size()));
}

// A body source that unschedules its stream on the first read, as a bandwidth limit does.
TEST_F(HttpReadStreamTest, BodySourceThatUnschedulesItsStreamPausesTheUpload) {
  struct PausingSource : HttpBodySource {
    std::string data;
    std::size_t offset = 0;
    int reads = 0;
    HttpReadStream* stream = nullptr;
    long read(std::uint8_t* buffer, std::size_t size) override {
      ++reads;
      std::size_t n = std::min({size, std::size_t(1000), data.size() - offset});
      std::memcpy(buffer, data.data() + offset, n);
      offset += n;
      if (reads == 1) stream->unscheduleFromRunLoop();
      return long(n);
    }
  };
  const std::string sent = pattern(200000);
  auto source = std::make_unique<PausingSource>();
  PausingSource& body = *source;  // gone once the exchange is at its end
  body.data = sent;
  std::uint64_t length = sent.size();
  Exchange ex(HttpRequestMessage("PUT", server.url("/up")), 16384, std::move(source), length);
  body.stream = ex.stream.get();
  ex.start();
  ASSERT_TRUE(waitFor([&] { return body.reads > 0; }));
  // Let the loop turn: the paused stream must not read the body any further.
  Exchange probe(get("/probe"));
  probe.run();
  EXPECT_EQ(body.reads, 1);
  EXPECT_LE(ex.stream->bodyBytesWritten(), 1000u);
  ex.stream->scheduleInRunLoop(RunLoop::current());
  ASSERT_TRUE(waitFor([&] { return ex.finished(); }));
  ASSERT_EQ(ex.events.back(), Event::EndEncountered);
  EXPECT_EQ(ex.stream->bodyBytesWritten(), length);
  auto requests = server.requests();
  auto upload = std::find_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.target == "/up"; });
  ASSERT_NE(upload, requests.end());
  EXPECT_EQ(upload->body, sent);
}

// Over plain TCP the head leaves in one write with the body's first bytes, so a short
// upload is one segment, not a head the server wakes up for alone and then its body. A
// long head with a body of several slices still arrives whole, every byte counted once.
TEST_F(HttpReadStreamTest, HeadLeavesWithTheFirstBodyBytes) {
  // Hands its bytes out by read(), as a file does, instead of lending them.
  struct ReadOnlySource : HttpBodySource {
    std::string data;
    std::size_t offset = 0;
    long read(std::uint8_t* buffer, std::size_t size) override {
      std::size_t n = std::min(size, data.size() - offset);
      std::memcpy(buffer, data.data() + offset, n);
      offset += n;
      return long(n);
    }
  };
  struct Case {
    std::size_t bodySize;
    bool lent;
    std::size_t headerSize;  // an extra header's value, to make the head long
    std::uint32_t segments;  // data segments the server sees; 0: not checked
  };
  for (const Case& c : {Case{1000, true, 0, 1}, Case{1000, false, 0, 1},
                        Case{700000, true, 100000, 0}, Case{700000, false, 100000, 0}}) {
    SCOPED_TRACE(testing::Message() << c.bodySize << " bytes, " << (c.lent ? "lent" : "read")
                                    << ", header of " << c.headerSize);
    const std::string sent = pattern(c.bodySize);
    std::unique_ptr<HttpBodySource> source;
    if (c.lent) {
      source = HttpBodySource::fromData(sent);
    } else {
      auto reading = std::make_unique<ReadOnlySource>();
      reading->data = sent;
      source = std::move(reading);
    }
    HttpRequestMessage m("POST", server.url("/up"));
    if (c.headerSize > 0) {
      ASSERT_TRUE(m.setHeader("X-Long", std::string(c.headerSize, 'h')));
    }
    Exchange ex(std::move(m), 16384, std::move(source), sent.size());
    ex.run();
    ASSERT_EQ(ex.events.back(), Event::EndEncountered) << ex.errorCode();
    EXPECT_EQ(ex.stream->bodyBytesWritten(), sent.size());
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const auto& got = requests.back();
    EXPECT_TRUE(got.body == sent);
    EXPECT_EQ(got.header("X-Long").size(), c.headerSize);
    if (c.segments > 0) {
      EXPECT_EQ(got.dataSegmentsIn, c.segments);
    }
  }
}

TEST_F(HttpReadStreamTest, ShortBodySourceIsAnError) {
  HttpRequestMessage m("PUT", server.url("/up"));
  Exchange ex(std::move(m), 16384, HttpBodySource::fromData("abc"), 10);
  ex.run();
  EXPECT_EQ(ex.errorCode(), kHttpStreamBodyExhausted);
}

TEST(HttpTestServerTest, RecordsRequestsAndPeerPorts) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  EXPECT_NE(server.port(), 0);
  server.stop();
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace platform
