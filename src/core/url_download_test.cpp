/*
 * Tests URLDownload against a local HTTP test server. It checks byte-exact delivery with the
 * requester's tag on the main thread, bodies of error statuses, percent-escaping, the
 * one-at-a-time queue and its priorities, each way a download is cancelled, failure reports, the
 * bound on a reply's size, and ending at process exit. The fixture marks the test thread as main
 * and starts the server, and start() makes a download whose callback records into a Sender. Each
 * test queues the server's reply before making its download. A Gate holds a reply so that a
 * download can be caught while it runs.
 */
#include "core/url_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/net/url_connection.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace core {
namespace {

using platform::Value;
using testsupport::HttpTestReply;
using testsupport::waitFor;

// Stands for a screen that asked for a download: records what its callback got.
struct Sender {
  // The callback adds one entry to each vector, so their size counts calls and their order is the
  // order of delivery.
  std::vector<std::string> bodies;
  std::vector<Value> tags;
  std::vector<bool> onMainThread;
};

class URLDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::setMainThread();
    ASSERT_TRUE(server_.start());
    reaper_ = testsupport::armReaper();
  }

  std::unique_ptr<URLDownload> start(
      const std::string& path, const std::shared_ptr<Sender>& sender, Value tag,
      platform::Operation::QueuePriority priority = platform::Operation::QueuePriority::Normal) {
    // The callback holds only a weak_ptr, so it does not keep the Sender alive, and the ASSERT
    // fails a callback that comes after the Sender is gone.
    std::weak_ptr<Sender> weak = sender;
    return std::make_unique<URLDownload>(
        server_.url(path), sender,
        [weak](const std::string& data, URLDownload& download, const Value& tag) {
          auto s = weak.lock();
          ASSERT_TRUE(s);
          // handBack stores the bytes in urlData() before calling, so both must be equal.
          EXPECT_EQ(download.urlData(), data);
          s->bodies.push_back(data);
          s->tags.push_back(tag);
          s->onMainThread.push_back(platform::RunLoop::isMainThread());
        },
        std::move(tag), priority);
  }

  testsupport::HttpTestServer server_;
  std::unique_ptr<platform::Timer> reaper_;
};

TEST_F(URLDownloadTest, DeliversBodyAndUnchangedTagOnMainThread) {
  const Value tags[] = {Value("thumb-3"), Value(42),
                        Value(platform::Dictionary{{"row", Value(7)}})};
  for (const Value& tag : tags) {
    SCOPED_TRACE(tag.stringValue());
    auto sender = std::make_shared<Sender>();
    HttpTestReply reply;
    // The explicit length of 10 keeps the NUL byte and what follows it, so delivery must be
    // byte-exact.
    reply.body = std::string("\x89PNG\0bytes", 10);
    server_.enqueue(reply);
    auto download = start("/image.png", sender, tag);
    ASSERT_TRUE(waitFor([&] { return !sender->bodies.empty(); }));
    EXPECT_EQ(sender->bodies[0], reply.body);
    EXPECT_EQ(sender->tags[0], tag);
    EXPECT_TRUE(sender->onMainThread[0]);
    // The operation is dropped once the bytes are handed back.
    EXPECT_EQ(download->operation(), nullptr);
  }
}

TEST_F(URLDownloadTest, ErrorStatusStillDeliversItsBody) {
  const int statuses[] = {404, 500};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    auto sender = std::make_shared<Sender>();
    HttpTestReply reply;
    reply.status = status;
    reply.reason = "Error";
    reply.body = "error page " + std::to_string(status);
    server_.enqueue(reply);
    auto download = start("/missing", sender, Value(1));
    ASSERT_TRUE(waitFor([&] { return !sender->bodies.empty(); }));
    EXPECT_EQ(sender->bodies[0], reply.body);
  }
}

TEST_F(URLDownloadTest, BlanksAreSentPercentEscapedAndCallbackMayDestroyTheDownload) {
  auto sender = std::make_shared<Sender>();
  std::unique_ptr<URLDownload> download;
  bool called = false;
  download = std::make_unique<URLDownload>(
      server_.url("/photos/my photo.jpg"), sender,
      [&](const std::string& data, URLDownload&, const Value& tag) {
        // handBack copies the selector, the tag and the bytes before calling, so they stay valid
        // after the download is destroyed here.
        download.reset();  // owners release the download inside the callback
        called = true;
        EXPECT_EQ(data, "OK");
        EXPECT_EQ(tag, Value("t"));
      },
      Value("t"));
  ASSERT_TRUE(waitFor([&] { return called; }));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/photos/my%20photo.jpg");
  EXPECT_EQ(server_.requests()[0].method, "GET");
}

TEST_F(URLDownloadTest, AnAlreadyEscapedURLIsSentAsItIs) {
  auto sender = std::make_shared<Sender>();
  bool called = false;
  URLDownload download(
      server_.url("/shorten?longUrl=http%3A%2F%2Fex.org%2Fa%3Fb%3D1%26c%3D2"), sender,
      [&](const std::string&, URLDownload&, const Value&) { called = true; }, Value(0),
      platform::Operation::QueuePriority::Normal, URLDownload::Escaping::AlreadyEscaped);
  ASSERT_TRUE(waitFor([&] { return called; }));
  ASSERT_EQ(server_.requestCount(), 1u);
  // The "%" signs of the caller's own escapes must not be escaped again to "%25".
  EXPECT_EQ(server_.requests()[0].target,
            "/shorten?longUrl=http%3A%2F%2Fex.org%2Fa%3Fb%3D1%26c%3D2");
}

TEST_F(URLDownloadTest, QueueRunsOneAtATimeInOrderUnlessPriorityRaised) {
  using P = platform::Operation::QueuePriority;
  struct Case {
    const char* name;
    P thirdPriority;
    bool raisedWhileWaiting;
    std::vector<std::string> expected;
  };
  // A third download made with High priority, or raised to High while it waits, goes ahead of
  // "/b".
  const Case cases[] = {
      {"plain order", P::Normal, false, {"/a", "/b", "/c"}},
      {"raised third", P::High, false, {"/a", "/c", "/b"}},
      {"third raised while waiting", P::Normal, true, {"/a", "/c", "/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sender = std::make_shared<Sender>();
    auto gate = std::make_shared<testsupport::Gate>();
    HttpTestReply held;
    held.holdBeforeHead = gate;
    held.body = "/a";
    server_.enqueue(held);
    auto a = start("/a", sender, Value("/a"));
    // The first download is running (its request reached the server) before the others
    // are queued, so the order of the rest is the queue's alone.
    ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
    // This count is taken again after two more downloads are queued, to show that nothing else
    // went out while the first was held.
    const std::size_t before = server_.requestCount();
    auto b = start("/b", sender, Value("/b"));
    auto third = start("/c", sender, Value("/c"), c.thirdPriority);
    if (c.raisedWhileWaiting) third->operation()->setQueuePriority(P::High);
    // Width 1: nothing else goes out while the first is held.
    EXPECT_EQ(server_.requestCount(), before);
    gate->open();
    ASSERT_TRUE(waitFor([&] { return sender->tags.size() == 3; }));
    std::vector<std::string> order;
    for (const Value& t : sender->tags) order.push_back(t.stringValue());
    EXPECT_EQ(order, c.expected);
  }
}

TEST_F(URLDownloadTest, CancelledOrDestroyedSenderOrDownloadGetsNothing) {
  enum class Mode { SenderDestroyed, SenderCancelled, DownloadCancelled, DownloadDestroyed };
  const struct {
    const char* name;
    Mode mode;
  } cases[] = {{"sender destroyed", Mode::SenderDestroyed},
               {"sender cancelled", Mode::SenderCancelled},
               {"download cancelled", Mode::DownloadCancelled},
               {"download destroyed", Mode::DownloadDestroyed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sender = std::make_shared<Sender>();
    bool called = false;
    auto gate = std::make_shared<testsupport::Gate>();
    HttpTestReply held;
    held.holdBeforeBody = gate;
    held.body = "late";
    server_.enqueue(held);
    auto download = std::make_unique<URLDownload>(
        server_.url("/slow"), sender,
        [&called](const std::string&, URLDownload&, const Value&) { called = true; }, Value(0));
    // This copy keeps the operation alive after the download is destroyed, so its end can still be
    // waited for.
    std::shared_ptr<URLDownloadOperation> operation = download->operation();
    ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
    switch (c.mode) {
      case Mode::SenderDestroyed:
        sender.reset();
        break;
      case Mode::SenderCancelled:
        URLDownload::cancelDownloadsForSender(sender);
        break;
      case Mode::DownloadCancelled:
        download->cancel();
        break;
      case Mode::DownloadDestroyed:
        download.reset();
        break;
    }
    gate->open();
    // No callback will come, so the test waits for the operation itself to finish.
    ASSERT_TRUE(waitFor([&] { return operation->isFinished(); }));
    // A later download still gets through: the queue moved on.
    auto other = std::make_shared<Sender>();
    auto next = start("/next", other, Value(1));
    ASSERT_TRUE(waitFor([&] { return !other->bodies.empty(); }));
    // This is checked after a later download has been delivered, so a late callback would already
    // have run.
    EXPECT_FALSE(called);
  }
}

TEST_F(URLDownloadTest, ConnectionFailureDeliversNothingTellsTheHandlerAndLogsNoQuery) {
  platform::ScopedLogCapture logs;
  auto sender = std::make_shared<Sender>();
  HttpTestReply broken;
  broken.body = "0123456789";
  // The server sends 3 of the 10 body bytes and then resets the connection, so the connection
  // fails before the reply ends.
  broken.sendBodyBytes = 3;
  broken.ending = HttpTestReply::Ending::Reset;
  server_.enqueue(broken);
  // Query values must not reach the logs, because urlForLog cuts the URL at "?".
  auto download = start("/ping?udid=SECRET-DEVICE&k=SIGNATURE", sender, Value(0));
  int failures = 0;
  // The handler is set after the download is queued, and the failure report reaches it on the main
  // thread.
  download->setFailureHandler([&](URLDownload& failed) {
    EXPECT_EQ(&failed, download.get());
    ++failures;
  });
  std::shared_ptr<URLDownloadOperation> operation = download->operation();
  ASSERT_TRUE(waitFor([&] { return operation->isFinished(); }));
  EXPECT_TRUE(sender->bodies.empty());
  // A failed download is reported exactly once.
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(logs.contains("Connection failed! Error - "));
  EXPECT_TRUE(logs.contains("URLDownload URL: "));
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("SECRET-DEVICE"), std::string::npos) << line;
    EXPECT_EQ(line.find("SIGNATURE"), std::string::npos) << line;
  }
}

// A server that sends without end cannot fill memory: past the bound of a reply kept in
// memory the download delivers nothing and tells its handler once, by name and by number.
TEST_F(URLDownloadTest, AnEndlessReplyEndsAtTheBoundWithNothingDelivered) {
  // The bound is lowered to 65536 bytes so that the reply crosses it quickly, and it is restored
  // when `bound` is destroyed.
  platform::ScopedSetting bound(platform::kMaxResponseBytesSetting, Value(65536));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    platform::ScopedLogCapture logs;
    // A chunked reply of 2^32 bytes gives no length up front, so only the running count of
    // received bytes can stop it.
    server_.enqueue(HttpTestReply::huge(std::size_t{1} << 32, HttpTestReply::Framing::Chunked));
    auto sender = std::make_shared<Sender>();
    std::weak_ptr<Sender> weak = sender;
    URLDownload download(
        "http://" + std::string(host) + ":" + std::to_string(server_.port()) + "/photo.jpg", sender,
        [weak](const std::string& data, URLDownload&, const Value&) {
          if (auto s = weak.lock()) s->bodies.push_back(data);
        },
        Value(0));
    int failures = 0;
    download.setFailureHandler([&](URLDownload&) { ++failures; });
    std::shared_ptr<URLDownloadOperation> operation = download.operation();
    ASSERT_TRUE(waitFor([&] { return operation->isFinished(); }));
    EXPECT_TRUE(sender->bodies.empty());
    EXPECT_EQ(failures, 1);
    // Ended by the bound, not by the download's time-out.
    EXPECT_TRUE(
        logs.contains("Connection failed! Error - The response is longer than 65536 bytes."));
  }
}

// The process ends while a download runs (waiting for its reply, or halfway through its
// body) and another waits behind it: the exit ends the running one at once, telling
// neither its callback nor its failure handler (their screens may be gone), instead of
// waiting out the download's time-out. Each case runs in a fresh process; its alarm,
// half the time-out, fails an exit that waits for it.
TEST_F(URLDownloadTest, ExitEndsTheRunningDownloadWithoutAReport) {
  // The threadsafe style runs the child in a fresh copy of the test binary instead of forking a
  // process that already runs other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool insideBody;  // else held before the reply's head
  } cases[] = {{"waiting for its reply", false}, {"halfway through its body", true}};
  for (const auto& c : cases) {
    // In the child, exit code 3 or 4 means a callback or a failure handler ran. Code 5 means the
    // first request never reached the server, and 6 means it finished before the exit.
    // std::exit(0) does not destroy the local downloads, so only the queue's handling at exit can
    // stop them. The 5-second alarm kills a child that waits instead, which fails
    // ExitedWithCode(0).
    EXPECT_EXIT(
        {
          auto sender = std::make_shared<Sender>();
          auto gate = std::make_shared<testsupport::Gate>();
          HttpTestReply held;
          held.body = std::string(4096, 'x');
          if (c.insideBody) {
            // The reply is held after 1024 of its 4096 body bytes.
            held.holdInsideBody = gate;
            held.holdInsideBodyAt = 1024;
          } else {
            held.holdBeforeHead = gate;
          }
          server_.enqueue(held);
          // A report at exit ends the process with a code of its own.
          auto report = [](const std::string&, URLDownload&, const Value&) { std::_Exit(3); };
          URLDownload running(server_.url("/held"), sender, report, Value(0));
          running.setFailureHandler([](URLDownload&) { std::_Exit(4); });
          URLDownload waiting(server_.url("/next"), sender, report, Value(1));
          waiting.setFailureHandler([](URLDownload&) { std::_Exit(4); });
          if (!waitFor([&] { return gate->hasWaiter(); })) std::_Exit(5);
          if (running.operation()->isFinished()) std::_Exit(6);
          ::alarm(unsigned(URLDownload::kTimeoutSeconds / 2));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace core
