// HTTPRequest with a response cache: revalidation (against nginx and a scripted server),
// answers from the cache before sending and after a failed load, what is stored, and the
// HTTP date reader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "http/download_cache.h"
#include "http/http_request.h"
#include "platform/base/atomic_file.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpTestReply;
using testsupport::urlOf;
// The reply builder under a short name; each call below passes a status, a header list and a body.
constexpr auto reply = testsupport::replyWith;

// Runs requests against the fixture's scripted `server`, which answers the enqueued replies in the
// order they were enqueued and records every request it received. Each test also gets a cache of
// its own.
class HTTPRequestCacheTest : public testsupport::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    // A new cache for every test, so no stored copy carries over from one test into the next.
    cache = std::make_shared<DownloadCache>();
    cache->setStoragePath((home.path() / "cache").string());
  }
  void TearDown() override {
    RequestFixture::TearDown();
    // The default cache is process-wide; clearing it keeps a cache installed by one test out of
    // the requests of the tests after it.
    HTTPRequest::setDefaultCache(nullptr);
  }

  // Sends one request synchronously with this test's cache and the given policy, and returns it
  // finished. `maxAge` goes to setSecondsToCache, and 0 leaves it at its default. The delegate is
  // detached afterwards so the returned request no longer points at the fixture's delegate.
  std::shared_ptr<HTTPRequest> run(const std::string& url, int policy = kUseCacheDefaultPolicy,
                                   double maxAge = 0) {
    auto request = HTTPRequest::requestWithURL(urlOf(url), cache, policy);
    request->setSecondsToCache(maxAge);
    request->setDelegate(&delegate);
    // The tests read the delegate's counters right after `run` returns, so they count on the
    // synchronous start having delivered the finish callback by then.
    request->startSynchronous();
    request->setDelegate(nullptr);
    return request;
  }

  std::shared_ptr<DownloadCache> cache;
  testsupport::CountingDelegate delegate;
};

TEST_F(HTTPRequestCacheTest, RevalidationAgainstNginxServesTheCachedBody) {
  std::string whyNot;
  auto nginx = testsupport::NginxServer::start({}, &whyNot);
  // nginx may not be available on the machine; `whyNot` carries the reason into the failure
  // message.
  ASSERT_TRUE(nginx) << whyNot;
  testsupport::writeFile(nginx->documentRoot() / "page.txt", "static page");
  std::string url = "http://127.0.0.1:" + std::to_string(nginx->httpPort()) + "/page.txt";

  // The first load must come from the network, because the cache is empty.
  auto first = run(url);
  ASSERT_FALSE(first->error()) << first->error()->localizedDescription();
  EXPECT_FALSE(first->didUseCachedResponse());
  auto second = run(url);
  ASSERT_FALSE(second->error()) << second->error()->localizedDescription();
  EXPECT_TRUE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseData().value_or(""), "static page");
  EXPECT_EQ(delegate.finished, 2);

  // nginx writes its log line after it has answered, so the line may trail the answer.
  ASSERT_TRUE(testsupport::waitFor([&] { return nginx->accessLogLines().size() >= 2; }))
      << nginx->errorLog();
  auto log = nginx->accessLogLines();
  // Exactly two log lines: the revalidation was a single conditional request answered 304, with no
  // full refetch after it.
  ASSERT_EQ(log.size(), 2u) << nginx->errorLog();
  EXPECT_NE(log[0].find(" 200"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" 304"), std::string::npos) << log[1];
}

// With the scripted server the test can read each request's headers: the first request carries no
// validators, and the second echoes the stored ETag and Last-Modified.
TEST_F(HTTPRequestCacheTest, RevalidationSendsTheStoredValidators) {
  server.enqueue(reply(
      200, {{"ETag", "\"v1\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}}, "first"));
  server.enqueue(reply(304, {}, ""));
  run(server.url("/v"));
  auto second = run(server.url("/v"));
  auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  // An absent header reads as an empty string, so this checks that the first request sent no
  // If-None-Match.
  EXPECT_EQ(received[0].header("If-None-Match"), "");
  EXPECT_EQ(received[1].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(received[1].header("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_TRUE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseData().value_or(""), "first");
}

// A 304 to our own validators confirms the copy even when its age has run out; the
// caller must not get an empty 304 it never asked for.
TEST_F(HTTPRequestCacheTest, StaleCopyConfirmedByA304IsServed) {
  server.enqueue(reply(200, {{"ETag", "\"v1\""}}, "kept body"));
  server.enqueue(reply(304, {}, ""));
  // The copy is given 60 seconds of freshness.
  run(server.url("/stale"), kUseCacheDefaultPolicy, 60);
  platform::VirtualClock clock;
  // Five minutes is 300 seconds, well past the 60 given above, so the lookup below must find the
  // copy out of date.
  clock.advance(std::chrono::minutes(5));
  auto lookup = HTTPRequest::requestWithURL(urlOf(server.url("/stale")));
  // This request is made only as a key for asking the cache. Asserting staleness here shows that
  // the copy is served below because of the 304, not because it was still fresh.
  ASSERT_FALSE(cache->isCachedDataCurrentForRequest(*lookup));

  auto second = run(server.url("/stale"));
  ASSERT_FALSE(second->error());
  EXPECT_TRUE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseData().value_or(""), "kept body");
  EXPECT_EQ(server.requests().at(1).header("If-None-Match"), "\"v1\"");
}

// A 200 carrying a new ETag in answer to the revalidation is a changed resource. It is not counted
// as a cached answer, and the stored body is replaced by the new one.
TEST_F(HTTPRequestCacheTest, ChangedResponseReplacesTheCopy) {
  server.enqueue(reply(200, {{"ETag", "\"v1\""}}, "old"));
  server.enqueue(reply(200, {{"ETag", "\"v2\""}}, "new"));
  run(server.url("/c"));
  auto second = run(server.url("/c"));
  EXPECT_FALSE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseData().value_or(""), "new");
  EXPECT_EQ(cache->cachedResponseDataForRequest(*second).value_or(""), "new");
}

TEST_F(HTTPRequestCacheTest, A304IsNeverStoredAsTheBody) {
  // The server answers 304 although nothing was cached: nothing to serve, nothing stored.
  server.enqueue(reply(304, {{"ETag", "\"v1\""}}, ""));
  auto request = run(server.url("/empty"));
  EXPECT_EQ(request->responseStatusCode(), 304);
  EXPECT_FALSE(request->didUseCachedResponse());
  // No stored headers means nothing at all was kept for this URL.
  EXPECT_FALSE(cache->cachedHeadersForRequest(*request));
}

TEST_F(HTTPRequestCacheTest, CacheFirstAnswersWithoutSending) {
  server.enqueue(reply(200, {}, "from the server"));
  run(server.url("/first"));
  auto second = run(server.url("/first"), kCacheFirstCachePolicy);
  // The count stays at 1, so the cache-first request sent nothing.
  EXPECT_EQ(server.requestCount(), 1u);
  ASSERT_FALSE(second->error());
  EXPECT_TRUE(second->didUseCachedResponse());
  // A cached answer must look like a finished load: complete, with its content length equal to the
  // 15 bytes of "from the server".
  EXPECT_TRUE(second->complete());
  EXPECT_EQ(second->responseData().value_or(""), "from the server");
  EXPECT_EQ(second->contentLength(), std::string("from the server").size());
  // The delegate hears a finish for the cached answer just as it does for the network one.
  EXPECT_EQ(delegate.finished, 2);
  // Nothing cached yet: policy 3 sends.
  auto other = run(server.url("/other"), kCacheFirstCachePolicy);
  EXPECT_FALSE(other->didUseCachedResponse());
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HTTPRequestCacheTest, CachedBodyForADownloadIsTheCachedFile) {
  server.enqueue(reply(200, {}, "file body"));
  run(server.url("/dl"));
  auto request =
      HTTPRequest::requestWithURL(urlOf(server.url("/dl")), cache, kCacheFirstCachePolicy);
  request->setDownloadDestinationPath((home.path() / "mine.txt").string());
  request->startSynchronous();
  ASSERT_TRUE(request->didUseCachedResponse());
  // A cache hit does not copy the body to the chosen path. The request's destination is switched
  // to the cache's own file for this URL, and that file holds the body.
  EXPECT_EQ(request->downloadDestinationPath(),
            cache->pathToCachedResponseDataForRequest(*request).value_or("?"));
  EXPECT_EQ(platform::readWholeFile(request->downloadDestinationPath()).value_or(""), "file body");
}

TEST_F(HTTPRequestCacheTest, FailedLoadFallsBackToTheCache) {
  server.enqueue(reply(200, {}, "last good"));
  std::string url = server.url("/fallback");
  run(url);
  server.stop();  // the next load fails to connect
  // The connection failure is turned into a cached answer: no error, reported to the delegate as
  // finished rather than failed.
  auto second = run(url, kCacheIfLoadFailsCachePolicy);
  EXPECT_FALSE(second->error());
  EXPECT_TRUE(second->didUseCachedResponse());
  EXPECT_EQ(second->responseData().value_or(""), "last good");
  EXPECT_EQ(delegate.finished, 2);
  EXPECT_EQ(delegate.failed, 0);
  // Without the policy the failure is reported.
  auto third = run(url, kRevalidateCachePolicy);
  ASSERT_TRUE(third->error());
  EXPECT_EQ(third->error()->code, ConnectionFailureErrorType);
}

TEST_F(HTTPRequestCacheTest, CancelIsNotAnsweredFromTheCache) {
  server.enqueue(reply(200, {}, "last good"));
  run(server.url("/cancel"));
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held = reply(200, {}, "late");
  // The gate keeps the server from sending this reply's head until it is opened.
  held.holdBeforeHead = gate;
  server.enqueue(held);
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/cancel")), cache,
                                             kCacheIfLoadFailsCachePolicy);
  request->setDelegate(&delegate);
  request->startAsynchronous();
  // Once the server is waiting at the gate, the request is known to be in flight when it is
  // cancelled.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  request->cancel();
  // The gate opens only after the cancel has been reported, so the late reply cannot arrive first.
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.failed == 1; }));
  gate->open();
  EXPECT_FALSE(request->didUseCachedResponse());
  ASSERT_TRUE(request->error());
  // A cancel is not a failed load, so the if-load-fails policy must not answer it from the cache.
  EXPECT_EQ(request->error()->code, RequestCancelledErrorType);
  request->setDelegate(nullptr);
}

TEST_F(HTTPRequestCacheTest, OnlyGETUsesTheCache) {
  server.enqueue(reply(200, {}, "posted"));
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/post")), cache);
  // Appending post data turns the request into a POST. The POST must then have no cache and leave
  // nothing stored.
  request->appendPostData("a=1");
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_EQ(request->requestMethod(), "POST");
  EXPECT_FALSE(request->downloadCache());
  EXPECT_FALSE(cache->cachedHeadersForRequest(*request));
}

TEST_F(HTTPRequestCacheTest, NewRequestsTakeTheDefaultCache) {
  // With no default set, a request made without a cache has none.
  EXPECT_FALSE(HTTPRequest::requestWithURL(urlOf(server.url("/")))->downloadCache());
  HTTPRequest::setDefaultCache(cache);
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/")));
  EXPECT_EQ(request->downloadCache(), cache);
  EXPECT_EQ(request->cachePolicy(), kUseCacheDefaultPolicy);
  // Unless changed, copies are kept only for the session.
  EXPECT_EQ(request->cacheStoragePolicy(), kCacheForSessionStoragePolicy);
  EXPECT_EQ(request->secondsToCache(), 0);
  EXPECT_FALSE(request->didUseCachedResponse());
}

TEST_F(HTTPRequestCacheTest, ClearSessionEmptiesTheSessionStoreOfTheDefaultCache) {
  HTTPRequest::setDefaultCache(cache);
  server.enqueue(reply(200, {}, "for now"));
  server.enqueue(reply(200, {}, "for good"));
  run(server.url("/session"));
  // Made without a cache, so it takes the default cache; its storage policy is raised to permanent
  // before the start.
  auto kept = HTTPRequest::requestWithURL(urlOf(server.url("/permanent")));
  kept->setCacheStoragePolicy(kCachePermanentlyStoragePolicy);
  kept->startSynchronous();
  ASSERT_TRUE(cache->cachedHeadersForRequest(*kept));

  // Only the session copies go; the permanent copy of "/permanent" survives.
  HTTPRequest::clearSession();
  EXPECT_FALSE(
      cache->cachedHeadersForRequest(*HTTPRequest::requestWithURL(urlOf(server.url("/session")))));
  EXPECT_EQ(cache->cachedResponseDataForRequest(*kept).value_or(""), "for good");
}

TEST(HTTPRequestDateTest, ReadsRFC1123Dates) {
  struct Case {
    const char* text;
    double since1970;  // < 0: no date
  };
  // Accepted: the full form, forms without the weekday or the seconds, and UTC for GMT. Dropping
  // ":37" gives 784111777 - 37 = 784111740. Refused: the dash form with a two-digit year, the form
  // with the year at the end, a date without a zone, and text that is no date.
  static const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov 1994 08:49 GMT", 784111740},
      {"06 Nov 1994 08:49 GMT", 784111740},
      {"Sun, 06 Nov 1994 08:49:37 UTC", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", -1},
      {"Sun Nov  6 08:49:37 1994", -1},
      {"Sun, 06 Nov 1994 08:49:37", -1},
      {"yesterday", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    auto date = HTTPRequest::dateFromRFC1123String(c.text);
    // A negative expected value means the reader must return no date.
    if (c.since1970 < 0) {
      EXPECT_FALSE(date) << c.text;
    } else {
      ASSERT_TRUE(date) << c.text;
      // Compared as seconds since 1970.
      EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), c.since1970) << c.text;
    }
  }
}

}  // namespace
}  // namespace http
