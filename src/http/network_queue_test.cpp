// NetworkQueue against loopback servers: counting, cancelling on failure, HEAD requests
// for accurate progress, the width of 4, reset, copy, credentials questions, and that no
// request reaches a queue that is gone.
#include "http/network_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http/download_cache.h"
#include "http/http_request.h"
#include "platform/base/error.h"
#include "platform/base/operation_queue.h"
#include "platform/base/run_loop.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace http {
namespace {

using testsupport::CountingDelegate;
using testsupport::Gate;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::replyWith;
using testsupport::urlOf;
using testsupport::waitFor;

// What the queue's callbacks saw, in order ("start /a", "fail /a 4", "finish /b" ...).
struct QueueRecorder {
  void attach(NetworkQueue& q) {
    q.setRequestDidStartSelector([this](HTTPRequest& r) { note("start", r); });
    q.setRequestDidReceiveResponseHeadersSelector([this](HTTPRequest& r) { note("headers", r); });
    q.setRequestDidFinishSelector([this](HTTPRequest& r) { note("finish", r); });
    q.setRequestDidFailSelector([this](HTTPRequest& r) {
      note("fail", r);
      failCodes.push_back(r.error() ? r.error()->code : 0);
    });
    q.setQueueDidFinishSelector([this](NetworkQueue& queue) {
      ++queueFinished;
      countWhenQueueFinished = queue.requestsCount();
    });
  }
  void note(const std::string& what, HTTPRequest& r) {
    events.push_back(what + " " + r.url().path());
  }
  int count(const std::string& what) const {
    return int(std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.rfind(what + " ", 0) == 0; }));
  }

  std::vector<std::string> events;
  std::vector<long> failCodes;
  int queueFinished = 0;
  int countWhenQueueFinished = -1;
};

class BarRecorder : public ProgressDelegate {
 public:
  void setProgress(float progress) override { bars.push_back(progress); }
  std::vector<float> bars;
};

// Every receiver a queue can have, set at once.
struct AllReceivers {
  explicit AllReceivers(NetworkQueue& q) {
    recorder.attach(q);
    q.setDelegate(&delegate);
    q.setUploadProgressDelegate(&upload);
    q.setDownloadProgressDelegate(&download);
  }
  QueueRecorder recorder;
  CountingDelegate delegate;
  BarRecorder upload, download;
};

HttpTestReply heldReply(const std::shared_ptr<Gate>& gate) {
  HttpTestReply reply = replyWith(200, {}, "held");
  reply.holdBeforeHead = gate;
  return reply;
}

// The answer to a HEAD request: the length of `body`, and no body.
HttpTestReply headReply(const std::string& body) {
  HttpTestReply reply = replyWith(200, {}, body);
  reply.headOnly = true;
  return reply;
}

// Reads the request, then closes the connection without a byte of reply.
HttpTestReply dropReply() {
  HttpTestReply reply;
  reply.ending = HttpTestReply::Ending::CloseBeforeReply;
  return reply;
}

// A queue with accurate progress whose callbacks `recorder` records.
std::unique_ptr<NetworkQueue> accurateQueue(QueueRecorder& recorder) {
  auto q = NetworkQueue::queue();
  q->setShowAccurateProgress(true);
  recorder.attach(*q);
  return q;
}

std::vector<std::string> methodsSeenBy(const HttpTestServer& server, std::size_t from = 0) {
  std::vector<std::string> methods;
  auto requests = server.requests();
  for (std::size_t i = from; i < requests.size(); ++i) methods.push_back(requests[i].method);
  return methods;
}

class NetworkQueueTest : public testsupport::RequestFixture {
 protected:
  std::shared_ptr<HTTPRequest> request(const std::string& path, const HttpTestServer& on) {
    return HTTPRequest::requestWithURL(urlOf(on.url(path)));
  }
  std::shared_ptr<HTTPRequest> request(const std::string& path) { return request(path, server); }
};

TEST_F(NetworkQueueTest, StartsSuspendedFourWideAndCancellingOnFailure) {
  auto q = NetworkQueue::queue();
  EXPECT_TRUE(q->isSuspended());
  EXPECT_EQ(q->maxConcurrentOperationCount(), 4);
  EXPECT_TRUE(q->shouldCancelAllRequestsOnFailure());
  EXPECT_FALSE(q->showAccurateProgress());
  EXPECT_EQ(q->requestsCount(), 0);
  q->go();
  EXPECT_FALSE(q->isSuspended());
}

TEST_F(NetworkQueueTest, FirstFailureCancelsTheOthersAndTheQueueFinishesOnce) {
  // The first request's server drops every connection without a reply (also the one
  // resend on a new connection); the other two are held until the test ends.
  HttpTestServer failing;
  ASSERT_TRUE(failing.start());
  for (int i = 0; i < 3; ++i) failing.enqueue(dropReply());
  auto gate = std::make_shared<Gate>();
  server.enqueue(heldReply(gate));
  server.enqueue(heldReply(gate));

  auto q = NetworkQueue::queue();
  QueueRecorder recorder;
  recorder.attach(*q);
  std::vector<std::shared_ptr<HTTPRequest>> requests = {request("/first", failing),
                                                        request("/second"), request("/third")};
  for (const auto& r : requests) q->addOperation(r);
  EXPECT_EQ(q->requestsCount(), 3);
  q->go();

  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished > 0; }));
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->isFinished(); });
  }));
  ASSERT_TRUE(testsupport::runPostedWork());

  EXPECT_EQ(recorder.queueFinished, 1);
  EXPECT_EQ(recorder.countWhenQueueFinished, 0);
  EXPECT_EQ(q->requestsCount(), 0);
  EXPECT_EQ(recorder.count("finish"), 0);
  ASSERT_EQ(recorder.count("fail"), 3);
  auto firstFail = std::find_if(recorder.events.begin(), recorder.events.end(),
                                [](const std::string& e) { return e.rfind("fail ", 0) == 0; });
  EXPECT_EQ(*firstFail, "fail /first");
  EXPECT_EQ(recorder.failCodes[0], ConnectionFailureErrorType);
  EXPECT_EQ(recorder.failCodes[1], RequestCancelledErrorType);
  EXPECT_EQ(recorder.failCodes[2], RequestCancelledErrorType);
}

TEST_F(NetworkQueueTest, WithoutAccurateProgressEachRequestCountsOneUnit) {
  auto q = NetworkQueue::queue();
  QueueRecorder recorder;
  recorder.attach(*q);
  BarRecorder downloadBar;
  q->setDownloadProgressDelegate(&downloadBar);
  std::vector<std::shared_ptr<HTTPRequest>> requests;
  for (const char* path : {"/a", "/b", "/c"}) {
    server.enqueue(replyWith(200, {}, std::string(500, 'x')));
    requests.push_back(request(path));
    q->addOperation(requests.back());
  }
  EXPECT_EQ(q->totalBytesToUpload(), 3u);
  EXPECT_EQ(q->totalBytesToDownload(), 3u);
  for (const auto& r : requests) {
    EXPECT_FALSE(r->showAccurateProgress());
    EXPECT_FALSE(r->shouldResetUploadProgress());
    EXPECT_EQ(r->queue(), q.get());
  }
  q->go();
  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; }));
  ASSERT_TRUE(testsupport::runPostedWork());

  EXPECT_EQ(recorder.count("finish"), 3);
  EXPECT_EQ(q->totalBytesToDownload(), 3u);
  EXPECT_EQ(q->bytesDownloadedSoFar(), 3u);
  ASSERT_FALSE(downloadBar.bars.empty());
  EXPECT_EQ(downloadBar.bars.front(), 0.0f);  // set to 0 when the receiver was set
  EXPECT_EQ(downloadBar.bars.back(), 1.0f);
}

TEST_F(NetworkQueueTest, AccurateProgressSendsAHEADRequestFirstOnlyForAGETAddedBeforeGo) {
  const std::string body(1234, 'b');
  struct Case {
    const char* name;
    std::string postBody;
    bool addBeforeGo;
    std::vector<std::string> methods;
  } cases[] = {
      {"GET before go", "", true, {"HEAD", "GET"}},
      {"GET after go", "", false, {"GET"}},
      // A body makes the GET a POST, which has no download size to find out first.
      {"body before go", "name=value", true, {"POST"}},
  };
  for (const auto& c : cases) {
    std::size_t seen = server.requestCount();
    bool head = c.methods.front() == "HEAD";
    auto headGate = std::make_shared<Gate>();
    if (head) {
      HttpTestReply reply = headReply(body);
      reply.holdBeforeHead = headGate;
      server.enqueue(reply);
    }
    server.enqueue(replyWith(200, {}, body));
    QueueRecorder recorder;
    auto q = accurateQueue(recorder);
    auto r = request("/file");
    r->appendPostData(c.postBody);
    if (!c.addBeforeGo) q->go();
    q->addOperation(r);
    EXPECT_EQ(q->totalBytesToUpload(), c.postBody.size()) << c.name;
    q->go();
    if (head) {
      // The request depends on its HEAD request: while that answer is held, it waits.
      ASSERT_TRUE(waitFor([&] { return server.requestCount() == seen + 1; })) << c.name;
      EXPECT_FALSE(r->inProgress()) << c.name;
      headGate->open();
    }
    ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; })) << c.name;

    EXPECT_EQ(methodsSeenBy(server, seen), c.methods) << c.name;
    for (const auto& received : server.requests()) EXPECT_EQ(received.target, "/file") << c.name;
    EXPECT_EQ(recorder.events.front(), "start /file") << c.name;  // the HEAD sends no start
    EXPECT_EQ(recorder.count("finish"), 1) << c.name;
    EXPECT_EQ(r->responseData(), body) << c.name;
    // The size comes from the HEAD answer or from the request's own headers, once.
    EXPECT_EQ(q->totalBytesToDownload(), body.size()) << c.name;
    EXPECT_EQ(q->bytesDownloadedSoFar(), body.size()) << c.name;
  }
}

TEST_F(NetworkQueueTest, RequestWhoseHEADRequestFailedIsNotSent) {
  // Every connection is dropped without a reply (the HEAD request resends once).
  for (int i = 0; i < 4; ++i) server.enqueue(dropReply());
  QueueRecorder recorder;
  auto q = accurateQueue(recorder);
  auto r = request("/file");
  q->addOperation(r);
  q->go();
  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1 && r->isFinished(); }));
  ASSERT_TRUE(testsupport::runPostedWork());

  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fail /file"}));
  EXPECT_EQ(recorder.failCodes, (std::vector<long>{ConnectionFailureErrorType}));
  for (const auto& method : methodsSeenBy(server)) EXPECT_EQ(method, "HEAD");
  EXPECT_EQ(q->requestsCount(), 0);
}

TEST_F(NetworkQueueTest, AggregateDownloadProgressOfTwoRequestsEndsAtOne) {
  // One server per request: each sees its HEAD request, then its GET.
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  const std::string small(1000, 's'), large(3000, 'l');
  server.enqueue(headReply(small));
  server.enqueue(replyWith(200, {}, small));
  other.enqueue(headReply(large));
  other.enqueue(replyWith(200, {}, large));

  QueueRecorder recorder;
  auto q = accurateQueue(recorder);
  BarRecorder bar;
  q->setDownloadProgressDelegate(&bar);
  q->addOperation(request("/small"));
  q->addOperation(request("/large", other));
  q->go();
  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; }));
  ASSERT_TRUE(testsupport::runPostedWork());

  EXPECT_EQ(methodsSeenBy(server), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(methodsSeenBy(other), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(q->totalBytesToDownload(), 4000u);
  EXPECT_EQ(q->bytesDownloadedSoFar(), 4000u);
  ASSERT_FALSE(bar.bars.empty());
  EXPECT_EQ(bar.bars.front(), 0.0f);
  EXPECT_EQ(bar.bars.back(), 1.0f);
}

TEST_F(NetworkQueueTest, AddingAnythingButARequestThrows) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::Operation> operation;
  } cases[] = {
      {"block operation", std::make_shared<platform::BlockOperation>([] {})},
      {"nothing", nullptr},
  };
  auto q = NetworkQueue::queue();
  for (const auto& c : cases) {
    try {
      q->addOperation(c.operation);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest") << c.name;
      EXPECT_EQ(e.reason(),
                "Attempted to add an object that was not an HTTPRequest to an NetworkQueue")
          << c.name;
    }
    EXPECT_NO_THROW(q->addHEADOperation(c.operation)) << c.name;  // ignored
  }
  EXPECT_EQ(q->requestsCount(), 0);
  EXPECT_EQ(q->totalBytesToUpload(), 0u);
}

TEST_F(NetworkQueueTest, AtMostFourRequestsRunAtOnce) {
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 6; ++i) server.enqueue(heldReply(gate));
  auto q = NetworkQueue::queue();
  QueueRecorder recorder;
  recorder.attach(*q);
  std::vector<std::shared_ptr<HTTPRequest>> requests;
  for (int i = 0; i < 6; ++i) {
    requests.push_back(request("/r" + std::to_string(i)));
    q->addOperation(requests.back());
  }
  q->go();
  // Four replies are held; the workers of the four places wait for them, so the other
  // two cannot have started.
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 4; }));
  auto running = std::count_if(requests.begin(), requests.end(),
                               [](const auto& r) { return r->inProgress(); });
  EXPECT_EQ(running, 4);
  EXPECT_EQ(server.requestCount(), 4u);

  gate->open();
  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; }));
  EXPECT_EQ(server.requestCount(), 6u);
  EXPECT_EQ(recorder.count("finish"), 6);
}

TEST_F(NetworkQueueTest, ResetCancelsForgetsReceiversAndCallbacksAndSuspends) {
  auto gate = std::make_shared<Gate>();
  server.enqueue(heldReply(gate));
  auto q = NetworkQueue::queue();
  AllReceivers receivers(*q);
  QueueRecorder& recorder = receivers.recorder;
  auto held = request("/held");
  q->addOperation(held);
  q->go();
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));

  q->reset();
  EXPECT_TRUE(q->isSuspended());
  EXPECT_EQ(q->delegate(), nullptr);
  EXPECT_EQ(q->uploadProgressDelegate(), nullptr);
  EXPECT_EQ(q->downloadProgressDelegate(), nullptr);
  ASSERT_TRUE(held->error());
  EXPECT_EQ(held->error()->code, RequestCancelledErrorType);
  EXPECT_EQ(q->requestsCount(), 0);
  EXPECT_EQ(q->totalBytesToUpload(), 0u);
  auto before = recorder.events;
  int finishedBefore = recorder.queueFinished;

  // A request run after the reset reaches none of the old callbacks.
  auto after = request("/after");
  q->addOperation(after);
  EXPECT_FALSE(after->inProgress());
  q->go();
  ASSERT_TRUE(waitFor([&] { return after->isFinished(); }));
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_FALSE(after->error());
  EXPECT_EQ(recorder.events, before);
  EXPECT_EQ(recorder.queueFinished, finishedBefore);
  EXPECT_EQ(q->requestsCount(), 0);
}

TEST_F(NetworkQueueTest, CopyKeepsSettingsAndCallbacksButNotTheResponseHeadersOne) {
  auto q = NetworkQueue::queue();
  AllReceivers receivers(*q);
  QueueRecorder& recorder = receivers.recorder;
  q->setShouldCancelAllRequestsOnFailure(false);
  q->setShowAccurateProgress(true);
  q->setUserInfo(platform::Value(platform::Dictionary{{"tag", platform::Value("photos")}}));
  q->addOperation(request("/left-behind"));

  auto c = q->copy();
  EXPECT_EQ(c->delegate(), &receivers.delegate);
  EXPECT_EQ(c->uploadProgressDelegate(), &receivers.upload);
  EXPECT_EQ(c->downloadProgressDelegate(), &receivers.download);
  EXPECT_FALSE(c->shouldCancelAllRequestsOnFailure());
  EXPECT_TRUE(c->showAccurateProgress());
  EXPECT_EQ(c->userInfo(), q->userInfo());
  EXPECT_TRUE(c->isSuspended());
  EXPECT_EQ(c->requestsCount(), 0);

  server.enqueue(replyWith(200, {}, "copied"));
  c->setShowAccurateProgress(false);  // no HEAD request, one reply
  auto r = request("/copy");
  c->addOperation(r);
  c->go();
  ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; }));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start /copy", "finish /copy"}));
  EXPECT_EQ(server.requestCount(), 1u);  // the original queue never went
}

// Takes the credentials question, or declines it.
class CredentialsDelegate : public HTTPRequestDelegate {
 public:
  explicit CredentialsDelegate(bool answers) : answers_(answers) {}
  bool answersAuthenticationNeededForRequest() const override { return answers_; }
  void authenticationNeededForRequest(HTTPRequest& request) override {
    ++questions;
    request.setUsername("alice");
    request.setPassword("s3cret");
    request.retryUsingSuppliedCredentials();
  }
  int questions = 0;

 private:
  bool answers_;
};

TEST_F(NetworkQueueTest, CredentialsQuestionsGoToTheDelegateOnlyWhenItTakesThem) {
  struct Case {
    const char* name;
    bool answers;
    long failCode;  // 0: finishes
  } cases[] = {{"taken", true, 0}, {"declined", false, AuthenticationErrorType}};
  for (const auto& c : cases) {
    HTTPRequest::clearSession();
    std::size_t seen = server.requestCount();
    server.enqueue(replyWith(401, {{"WWW-Authenticate", "Basic realm=\"queue\""}}, "no"));
    server.enqueue(replyWith(200, {}, "yes"));
    auto q = NetworkQueue::queue();
    QueueRecorder recorder;
    recorder.attach(*q);
    CredentialsDelegate delegate(c.answers);
    q->setDelegate(&delegate);
    EXPECT_EQ(q->answersAuthenticationNeededForRequest(), c.answers) << c.name;
    EXPECT_FALSE(q->answersProxyAuthenticationNeededForRequest()) << c.name;
    auto r = request("/private");
    q->addOperation(r);
    q->go();
    ASSERT_TRUE(waitFor([&] { return recorder.queueFinished == 1; })) << c.name;

    EXPECT_EQ(delegate.questions, c.answers ? 1 : 0) << c.name;
    EXPECT_EQ(r->error() ? r->error()->code : 0, c.failCode) << c.name;
    auto received = server.requests();
    if (c.answers) {
      ASSERT_EQ(received.size(), seen + 2) << c.name;
      EXPECT_EQ(received.back().header("Authorization"),
                "Basic " + HTTPRequest::base64forData("alice:s3cret"))
          << c.name;
    }
  }
  HTTPRequest::clearSession();
}

// A request running on the network thread fails on the main thread (cancelled there, or
// its credentials question turned down), and a receiver of that failure lets its queue
// go, which waits for the request's run to end on the network thread. The failure, told
// before the call that caused it returns, must not hold what that thread needs to end the
// run. A hang would block the test itself: each case runs in a fresh process, which its
// alarm ends.
TEST_F(NetworkQueueTest, ReceiverOfAFailureFromTheMainThreadMayLetTheQueueGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Turns the credentials question down.
  class DecliningDelegate : public HTTPRequestDelegate {
   public:
    bool answersAuthenticationNeededForRequest() const override { return true; }
    void authenticationNeededForRequest(HTTPRequest& request) override {
      request.cancelAuthentication();
    }
  };
  // Lets the queue go when its request fails.
  class ReleasingDelegate : public HTTPRequestDelegate {
   public:
    explicit ReleasingDelegate(std::unique_ptr<NetworkQueue>& queue) : queue_(queue) {}
    void requestFailed(HTTPRequest&) override {
      ++failed;
      queue_.reset();
    }
    int failed = 0;

   private:
    std::unique_ptr<NetworkQueue>& queue_;
  };
  enum class Trigger { CancelRequest, CancelQueue, DeclineCredentials };
  struct Case {
    const char* name;
    Trigger trigger;
    long failCode;
  } cases[] = {
      {"request cancelled, queue let go when it finishes", Trigger::CancelRequest,
       RequestCancelledErrorType},
      {"queue cancelled, let go by the request's delegate", Trigger::CancelQueue,
       RequestCancelledErrorType},
      {"credentials declined, queue let go when it finishes", Trigger::DeclineCredentials,
       AuthenticationErrorType},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          auto gate = std::make_shared<Gate>();
          if (c.trigger == Trigger::DeclineCredentials) {
            server.enqueue(replyWith(401, {{"WWW-Authenticate", "Basic realm=\"queue\""}}, "no"));
          } else {
            server.enqueue(heldReply(gate));
          }
          std::unique_ptr<NetworkQueue> q = NetworkQueue::queue();
          int queueFinished = 0;
          ReleasingDelegate releasing(q);
          DecliningDelegate declining;
          auto r = request("/running");
          if (c.trigger == Trigger::CancelQueue) {
            r->setDelegate(&releasing);
          } else {
            q->setQueueDidFinishSelector([&](NetworkQueue&) {
              ++queueFinished;
              q.reset();
            });
          }
          if (c.trigger == Trigger::DeclineCredentials) q->setDelegate(&declining);
          q->addOperation(r);
          q->go();
          if (c.trigger != Trigger::DeclineCredentials) {
            if (!waitFor([&] { return gate->hasWaiter(); })) std::_Exit(5);
            ::alarm(unsigned(testsupport::kWaitTimeout.count()));
            if (c.trigger == Trigger::CancelRequest) {
              r->cancel();
            } else {
              q->cancelAllOperations();
            }
            // Told before the cancel returned.
            if (q) std::_Exit(6);
          } else {
            ::alarm(unsigned(testsupport::kWaitTimeout.count()));
          }
          if (!waitFor([&] { return !q && r->isFinished(); })) std::_Exit(7);
          if (!r->error() || r->error()->code != c.failCode) std::_Exit(8);
          if (queueFinished + releasing.failed != 1) std::_Exit(9);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

// A request waiting on the network thread for credentials may end on the main thread and
// still finish there: its question turned down, it answers from the cache (policy 4) and
// reports its one step of progress from there. A progress receiver that lets the queue go
// then waits for the run to end on the network thread: the progress, told before the
// call that ended the request returns, must not hold what that thread needs to end the
// run, and still comes before the request's own finish. (A cancel ends with no progress.)
// A hang would block the test itself: each case runs in a fresh process, which its alarm
// ends.
TEST_F(NetworkQueueTest, ProgressReceiverOfAnEndOnTheMainThreadMayLetTheQueueGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Lets the queue go at the first progress it hears while the question is answered.
  class ReleasingBar : public ProgressDelegate {
   public:
    ReleasingBar(std::unique_ptr<NetworkQueue>& queue, std::vector<std::string>& heard)
        : queue_(queue), heard_(heard) {}
    void setProgress(float) override { note(); }
    void didReceiveBytes(HTTPRequest&, std::int64_t) override { note(); }
    bool armed = false;

   private:
    void note() {
      if (!armed) return;
      heard_.push_back("progress");
      queue_.reset();
    }
    std::unique_ptr<NetworkQueue>& queue_;
    std::vector<std::string>& heard_;
  };
  // Turns the credentials question down; notes the request's finish and when the call
  // that turned it down returned.
  class DecliningDelegate : public HTTPRequestDelegate {
   public:
    DecliningDelegate(ReleasingBar& bar, std::vector<std::string>& heard)
        : bar_(bar), heard_(heard) {}
    bool answersAuthenticationNeededForRequest() const override { return true; }
    void authenticationNeededForRequest(HTTPRequest& request) override {
      bar_.armed = true;
      request.cancelAuthentication();
      bar_.armed = false;
      heard_.push_back("returned");
    }
    void requestFinished(HTTPRequest&) override { heard_.push_back("finished"); }
    void requestFailed(HTTPRequest&) override { heard_.push_back("failed"); }

   private:
    ReleasingBar& bar_;
    std::vector<std::string>& heard_;
  };
  enum class Receiver { Request, Queue };
  struct Case {
    const char* name;
    Receiver receiver;
  } cases[] = {
      {"the request's download receiver", Receiver::Request},
      {"the queue's download receiver, through the queue", Receiver::Queue},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          auto cache = std::make_shared<DownloadCache>();
          cache->setStoragePath((home.path() / "cache").string());
          std::string url = server.url("/guarded");
          server.enqueue(replyWith(200, {}, "kept"));
          auto first = HTTPRequest::requestWithURL(urlOf(url), cache);
          first->startSynchronous();
          if (first->error()) std::_Exit(5);
          server.enqueue(replyWith(401, {{"WWW-Authenticate", "Basic realm=\"queue\""}}, "no"));

          std::unique_ptr<NetworkQueue> q = NetworkQueue::queue();
          std::vector<std::string> heard;
          ReleasingBar bar(q, heard);
          DecliningDelegate declining(bar, heard);
          auto r = HTTPRequest::requestWithURL(urlOf(url), cache, kCacheIfLoadFailsCachePolicy);
          r->setDelegate(&declining);
          if (c.receiver == Receiver::Request) {
            r->setDownloadProgressDelegate(&bar);
          } else {
            q->setDownloadProgressDelegate(&bar);
          }
          q->addOperation(r);
          q->go();
          ::alarm(unsigned(testsupport::kWaitTimeout.count()));
          if (!waitFor([&] { return !heard.empty() && r->isFinished(); })) std::_Exit(6);
          if (q) std::_Exit(7);
          // Progress first (the receiver let go at the first), then the finish, all
          // before the call returned.
          heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
          if (heard != std::vector<std::string>{"progress", "finished", "returned"}) std::_Exit(8);
          if (r->error() || !r->didUseCachedResponse()) std::_Exit(9);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST_F(NetworkQueueTest, BodyThatCannotBeBuiltCountsAsAFailureOfTheQueue) {
  QueueRecorder recorder;
  auto q = accurateQueue(recorder);
  auto r = request("/upload");
  r->setShouldStreamPostDataFromDisk(true);
  r->setPostBodyFilePath((home.path() / "no-such-body").string());
  q->addOperation(r);
  ASSERT_TRUE(testsupport::runPostedWork());

  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, FileManagementError);
  EXPECT_EQ(recorder.count("fail"), 1);
  EXPECT_EQ(recorder.queueFinished, 1);
  EXPECT_EQ(q->requestsCount(), 0);
  EXPECT_EQ(q->totalBytesToUpload(), 0u);
}

TEST_F(NetworkQueueTest, StepsTakenBackAfterTheCountersWereResetStopAtZero) {
  auto q = NetworkQueue::queue();
  auto r = request("/any");
  q->incrementUploadSizeBy(*r, 10);
  q->didSendBytes(*r, 10);
  q->cancelAllOperations();
  q->didSendBytes(*r, -10);  // a cancelled request takes back what it had sent
  q->incrementUploadSizeBy(*r, -4);
  EXPECT_EQ(q->bytesUploadedSoFar(), 0u);
  EXPECT_EQ(q->totalBytesToUpload(), 0u);
}

// A request whose last callbacks are still on their way when the queue is destroyed
// must not reach it (AddressSanitizer reports the use of the freed queue).
TEST_F(NetworkQueueTest, RequestThatEndsAfterTheQueueIsGoneDoesNotCallIt) {
  auto gate = std::make_shared<Gate>();
  server.enqueue(heldReply(gate));
  server.enqueue(replyWith(200, {}, "done"));
  auto q = NetworkQueue::queue();
  QueueRecorder recorder;
  recorder.attach(*q);
  BarRecorder bar;
  q->setDownloadProgressDelegate(&bar);
  CountingDelegate finishedDelegate, runningDelegate;
  auto running = request("/running");
  running->setDelegate(&runningDelegate);
  q->addOperation(running);
  q->go();
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  auto finished = request("/finished");
  finished->setDelegate(&finishedDelegate);
  q->addOperation(finished);
  // Block the main thread until the request is over: its finish callback and progress
  // reports are then posted to the main loop and not yet delivered.
  finished->waitUntilFinished();
  std::size_t barsBefore = bar.bars.size();
  int finishedBefore = recorder.count("finish");

  q.reset();
  EXPECT_EQ(finished->queue(), nullptr);
  EXPECT_EQ(running->queue(), nullptr);
  // The running request was cancelled; its own delegate hears it.
  ASSERT_TRUE(running->error());
  EXPECT_EQ(running->error()->code, RequestCancelledErrorType);
  EXPECT_EQ(runningDelegate.failed, 1);
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(finishedDelegate.finished, 1);
  EXPECT_EQ(recorder.count("finish"), finishedBefore);
  EXPECT_EQ(recorder.count("fail"), 0);
  EXPECT_EQ(bar.bars.size(), barsBefore);
}

}  // namespace
}  // namespace http
