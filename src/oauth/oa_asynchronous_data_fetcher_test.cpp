/*
 * Tests the asynchronous OAuth fetcher against a local HTTP test server. Each test queues scripted
 * replies and builds a fetcher whose finish and fail callbacks record into an Outcome. It calls
 * start(), then runs the loop with waitFor until a callback is recorded. Replies held behind a
 * Gate let a test cancel, destroy or restart the fetcher while a load is in flight, open the gate,
 * and wait kQuietPeriod to show that no stale callback follows. Other tests check the signed
 * Authorization header with oauthlib, the refusal of a plain-http reply after an https start, and
 * the deadline and size limits.
 */
#include "oauth/oa_asynchronous_data_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oauth/oa_fetcher_test_fixture.h"
#include "platform/net/url_connection.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/oauth_fetch_outcome.h"
#include "support/oauth_verifier.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace oauth {
namespace {

using testing::makeRequest;
using testing::oauthlibAccepts;

using namespace std::chrono_literals;

// How long a test waits to see that no callback comes after a cancel: the held reply is
// released before, so a callback that wrongly survived would arrive well within it.
constexpr auto kQuietPeriod = 300ms;

using Outcome = testsupport::OAuthFetchOutcome;

// Each test gets a freshly started server; the assertion in SetUp stops the test before any fetch
// when the server cannot start.
class OAAsynchronousDataFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override { server_.stop(); }

  // The callbacks come from outcome, so every result is read there; the fetcher is returned
  // unstarted, so a test can still change its request or limits.
  std::unique_ptr<OAAsynchronousDataFetcher> fetcherFor(const std::string& url, Outcome& outcome) {
    return OAAsynchronousDataFetcher::asynchronousFetcherWithRequest(
        makeRequest(url), outcome.finish(), outcome.fail());
  }

  // Queued replies are served one per incoming request in queue order, which the redirect and
  // restart tests rely on.
  testsupport::HttpTestServer server_;
};

TEST_F(OAAsynchronousDataFetcherTest, SuccessReachesFinishWithBody) {
  testsupport::HttpTestReply reply;
  reply.body = "oauth_token=abc&oauth_token_secret=def";
  server_.enqueue(reply);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/request_token"), outcome);
  fetcher->start();
  EXPECT_EQ(outcome.calls(), 0) << "callbacks come from the loop, not from start()";
  // waitFor returns true once any callback was recorded; asserting it stops the test on a time-out
  // instead of checking an empty outcome.
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  EXPECT_EQ(outcome.finishCalls, 1);
  EXPECT_EQ(outcome.failCalls, 0);
  EXPECT_TRUE(outcome.didSucceed);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.data, "oauth_token=abc&oauth_token_secret=def");
}

// A 401 still goes to finish rather than fail, because a response and body arrived; didSucceed is
// false since 401 is 400 or more.
TEST_F(OAAsynchronousDataFetcherTest, UnauthorizedWithBodyReachesFinishWithoutSuccess) {
  testsupport::HttpTestReply reply;
  reply.status = 401;
  reply.reason = "Unauthorized";
  reply.headers.push_back({"WWW-Authenticate", "OAuth realm=\"x\""});
  reply.body = "Invalid / expired Token";
  server_.enqueue(reply);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/access_token"), outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  EXPECT_EQ(outcome.finishCalls, 1);
  EXPECT_EQ(outcome.failCalls, 0);
  EXPECT_FALSE(outcome.didSucceed);
  EXPECT_EQ(outcome.status, 401);
  EXPECT_EQ(outcome.data, "Invalid / expired Token");
}

TEST_F(OAAsynchronousDataFetcherTest, ClosedPortReachesFailWithErrorAndNoResponse) {
  testsupport::HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  const std::string url = closed.url("/request_token");
  // Starting and then stopping a server gives a URL whose port was just bound and is now closed,
  // so the connection is refused and no response exists.
  closed.stop();
  Outcome outcome;
  auto fetcher = fetcherFor(url, outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  EXPECT_EQ(outcome.finishCalls, 0);
  EXPECT_EQ(outcome.failCalls, 1);
  EXPECT_FALSE(outcome.didSucceed);
  EXPECT_FALSE(outcome.hadResponse);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->domain, platform::kURLErrorDomain);
}

// The fetcher follows the 302 to /final itself; the "moved" body of the redirect must not reach
// data, and finish runs once with the final 200.
TEST_F(OAAsynchronousDataFetcherTest, RedirectReportsOnlyTheFinalBody) {
  testsupport::HttpTestReply redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers.push_back({"Location", "/final"});
  redirect.body = "moved";
  server_.enqueue(redirect);
  testsupport::HttpTestReply final;
  final.body = "final body";
  server_.enqueue(final);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/start"), outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  EXPECT_EQ(outcome.finishCalls, 1);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.data, "final body");
}

TEST_F(OAAsynchronousDataFetcherTest, SentAuthorizationIsAcceptedByOauthlib) {
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/statuses/update.json"), outcome);
  fetcher->request().setHTTPMethod("POST");
  // The value mixes reserved characters, a space, a tilde and non-ASCII bytes, so the escaping
  // sent on the wire must match the escaping that was signed.
  fetcher->request().setParameters({OARequestParameter("status", "a b&c=d ~ caf\xC3\xA9")});
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  ASSERT_EQ(outcome.finishCalls, 1);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  const std::string authorization = r.header("Authorization");
  ASSERT_FALSE(authorization.empty());
  // server_.url(r.target) rebuilds the absolute URL the server saw, since the signature covers the
  // full URL, query included.
  EXPECT_TRUE(oauthlibAccepts(r.method, server_.url(r.target), authorization, r.body))
      << authorization;
}

TEST_F(OAAsynchronousDataFetcherTest, CancelBeforeReplyGivesNoCallback) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply reply;
  reply.body = "late";
  reply.holdBeforeHead = gate;
  // holdBeforeHead keeps the server from sending even the status line until the gate opens.
  server_.enqueue(reply);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/slow"), outcome);
  fetcher->start();
  // Waiting for a waiter at the gate proves the request already reached the server, so the cancel
  // hits a load in flight, not an unsent one.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  fetcher->cancel();
  gate->open();
  // A false result means the whole quiet period passed without any callback.
  EXPECT_FALSE(testsupport::waitFor([&] { return outcome.calls() > 0; }, kQuietPeriod));
  EXPECT_EQ(outcome.calls(), 0);
  fetcher->cancel();  // a second cancel does nothing
}

TEST_F(OAAsynchronousDataFetcherTest, DestroyedMidFlightGivesNoCallback) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply reply;
  reply.body = "late";
  // holdBeforeBody lets the status and headers through but withholds the body.
  reply.holdBeforeBody = gate;
  server_.enqueue(reply);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/slow"), outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // Let the head reach the fetcher, so it dies holding a response and a connection.
  (void)testsupport::waitFor([] { return false; }, 50ms);
  fetcher.reset();
  // Opening only after the reset makes the server finish a reply for a fetcher that no longer
  // exists; no callback may come of it.
  gate->open();
  EXPECT_FALSE(testsupport::waitFor([&] { return outcome.calls() > 0; }, kQuietPeriod));
  EXPECT_EQ(outcome.calls(), 0);
}

TEST_F(OAAsynchronousDataFetcherTest, FinishCallbackMayDestroyTheFetcher) {
  testsupport::HttpTestReply reply;
  reply.body = "body";
  server_.enqueue(reply);
  std::unique_ptr<OAAsynchronousDataFetcher> fetcher;
  std::string data;
  int calls = 0;
  fetcher = OAAsynchronousDataFetcher::asynchronousFetcherWithRequest(
      makeRequest(server_.url("/x")),
      [&](const OAServiceTicket&, const std::string& body) {
        // The fetcher is captured by reference, so the reset destroys it from inside its own
        // finish callback and empties the test's pointer, which the later nullptr check confirms.
        fetcher.reset();
        ++calls;
        data = body;  // still valid after the fetcher is gone
      },
      [&](const OAServiceTicket&, const platform::Error*) { ++calls; });
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return calls > 0; }));
  EXPECT_EQ(fetcher, nullptr);
  EXPECT_EQ(data, "body");
}

TEST_F(OAAsynchronousDataFetcherTest, RestartOnlyReportsTheLatestLoad) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply first;
  first.body = "first";
  // Only the first reply is held; the second is served at once.
  first.holdBeforeHead = gate;
  server_.enqueue(first);
  testsupport::HttpTestReply second;
  second.body = "second";
  server_.enqueue(second);
  Outcome outcome;
  auto fetcher = fetcherFor(server_.url("/again"), outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // A second start while the first load waits at the gate sends a new request, which takes the
  // unheld "second" reply.
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  // The gate opens only after the second load has reported, so the first reply arrives late; the
  // quiet-period wait shows that it gives no second callback.
  gate->open();
  EXPECT_FALSE(testsupport::waitFor([&] { return outcome.calls() > 1; }, kQuietPeriod));
  EXPECT_EQ(outcome.finishCalls, 1);
  EXPECT_EQ(outcome.data, "second");
}

// A token step made for https holds to https on every hop: a real https server (nginx,
// its test CA trusted) redirects to plain http, whose reply (a token) is not trusted.
TEST_F(OAAsynchronousDataFetcherTest, AReplyOverPlainHttpAfterAnHttpsStartIsNotTrusted) {
  std::string whyNot;
  testsupport::NginxOptions options;
  // The https server answers /request_token with a 302 to the same path on the plain-http test
  // server.
  options.redirects = {{"/request_token", 302,
                        "http://127.0.0.1:" + std::to_string(server_.port()) + "/request_token"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  // Points SSL_CERT_FILE at the https server's CA file, so the https hop verifies and only the
  // downgrade can cause the failure.
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  testsupport::HttpTestReply reply;
  // This token body must never reach the caller; expectPlainReplyRefused checks that data stays
  // empty.
  reply.body = "oauth_token=planted&oauth_token_secret=planted";
  server_.enqueue(reply);
  const std::string https = "https://127.0.0.1:" + std::to_string(nginx->httpsPort());
  Outcome outcome;
  auto fetcher = fetcherFor(https + "/request_token", outcome);
  fetcher->start();
  ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
  testing::expectPlainReplyRefused(outcome, server_);
}

// The asynchronous fetcher keeps the same limits: a trickling reply ends at the deadline
// and a reply past the most bytes at once, by name and by number, with one fail callback.
TEST_F(OAAsynchronousDataFetcherTest, ATricklingOrHugeReplyEndsAtTheFetchersLimits) {
  // Every limit case runs against both a numeric address and a host name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (const testing::LimitCase& c : testing::limitCases()) {
      SCOPED_TRACE(std::string(host) + " " + c.name);
      server_.enqueue(c.reply);
      Outcome outcome;
      auto fetcher = fetcherFor(
          "http://" + std::string(host) + ":" + std::to_string(server_.port()) + "/token", outcome);
      // The default deadline is checked before the test limits replace it.
      EXPECT_EQ(fetcher->limits().deadline, kDefaultFetchLimits.deadline);
      // A 60-second request time-out is far longer than the 1.5-second test deadline, so only the
      // fetcher's own deadline can end the trickle.
      fetcher->request().setTimeoutInterval(60);
      fetcher->setLimits(testing::kTestLimits);
      fetcher->start();
      ASSERT_TRUE(testsupport::waitFor([&] { return outcome.calls() > 0; }));
      // Drains work still posted to the loop after the fail callback, so a second, late callback
      // would be counted before the checks below.
      EXPECT_TRUE(testsupport::runPostedWork());
      EXPECT_EQ(outcome.finishCalls, 0);
      EXPECT_EQ(outcome.failCalls, 1);
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code, c.code);
    }
  }
}

}  // namespace
}  // namespace oauth
