/*
 * Tests the synchronous OADataFetcher against a local HTTP server. fetchDataWithRequest returns
 * only after a callback has run, so each test queues replies, fetches once and checks the recorded
 * Outcome at once, without waiting on a loop. The cases cover success, the status boundary at 400,
 * a refused connection, oauthlib acceptance of the signed header, re-signing after a change,
 * refusal of a plain-http reply after an https start, and the deadline and body-size limits.
 */
#include "oauth/oa_data_fetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oauth/oa_fetcher_test_fixture.h"
#include "platform/net/url_connection.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/oauth_fetch_outcome.h"
#include "support/oauth_verifier.h"
#include "support/temp_dir.h"

namespace oauth {
namespace {

using testing::makeRequest;
using testing::oauthlibAccepts;


using Outcome = testsupport::OAuthFetchOutcome;

class OADataFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override { server_.stop(); }

  testsupport::HttpTestServer server_;
};

TEST_F(OADataFetcherTest, SuccessReachesFinishWithBody) {
  testsupport::HttpTestReply reply;
  reply.body = "oauth_token=abc&oauth_token_secret=def";
  server_.enqueue(reply);
  auto request = makeRequest(server_.url("/request_token"));
  Outcome outcome;
  OADataFetcher fetcher;
  fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
  EXPECT_EQ(outcome.finishCalls, 1);
  EXPECT_EQ(outcome.failCalls, 0);
  EXPECT_TRUE(outcome.didSucceed);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.data, "oauth_token=abc&oauth_token_secret=def");
  // The ticket refers to the caller's own request object, the same one passed in.
  EXPECT_EQ(outcome.request, &request);
}

struct StatusCase {
  int status;
  bool succeeds;
};

TEST_F(OADataFetcherTest, StatusBelow400SucceedsAndHttpErrorsStillReachFinishWithTheirBody) {
  // 399 is the highest status counted as success and 400 the lowest that is not; 401 and 500 cover
  // client and server errors, and every case still reaches finish with its body.
  static const StatusCase kCases[] = {{399, true}, {400, false}, {401, false}, {500, false}};
  for (const auto& c : kCases) {
    testsupport::HttpTestReply reply;
    reply.status = c.status;
    reply.reason = "Status";
    reply.body = "Failed to validate oauth signature and token";
    // Only the 401 reply carries a WWW-Authenticate challenge.
    if (c.status == 401) reply.headers.push_back({"WWW-Authenticate", "OAuth realm=\"x\""});
    server_.enqueue(reply);
    auto request = makeRequest(server_.url("/access_token"));
    Outcome outcome;
    OADataFetcher fetcher;
    fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
    EXPECT_EQ(outcome.finishCalls, 1) << c.status;
    EXPECT_EQ(outcome.failCalls, 0) << c.status;
    EXPECT_EQ(outcome.didSucceed, c.succeeds) << c.status;
    EXPECT_EQ(outcome.status, c.status) << c.status;
    EXPECT_EQ(outcome.data, "Failed to validate oauth signature and token") << c.status;
  }
}

TEST_F(OADataFetcherTest, ClosedPortReachesFailWithErrorAndNoResponse) {
  testsupport::HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  const std::string url = closed.url("/request_token");
  // The port was bound a moment ago and is now closed, so the connection is refused.
  closed.stop();
  auto request = makeRequest(url);
  Outcome outcome;
  OADataFetcher fetcher;
  fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
  EXPECT_EQ(outcome.finishCalls, 0);
  EXPECT_EQ(outcome.failCalls, 1);
  EXPECT_FALSE(outcome.didSucceed);
  EXPECT_FALSE(outcome.hadResponse);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->domain, platform::kURLErrorDomain);
}

TEST_F(OADataFetcherTest, SentAuthorizationIsAcceptedByOauthlib) {
  auto request = makeRequest(server_.url("/statuses/update.json"));
  request.setHTTPMethod("POST");
  request.setParameters(
      {OARequestParameter("status", "Hello Ladies + Gentlemen, a signed OAuth request!")});
  Outcome outcome;
  OADataFetcher fetcher;
  fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
  ASSERT_EQ(outcome.finishCalls, 1);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "POST");
  // The server received exactly the form-encoded body that setParameters built, unchanged by the
  // fetch.
  EXPECT_EQ(r.body, request.HTTPBody());
  const std::string authorization = r.header("Authorization");
  ASSERT_FALSE(authorization.empty());
  EXPECT_TRUE(oauthlibAccepts(r.method, server_.url(r.target), authorization, r.body))
      << authorization;
}

TEST_F(OADataFetcherTest, SignsAgainAfterTheRequestChanged) {
  // The fetch prepares the request itself, so a change made after an earlier prepare()
  // is signed, not the stale header.
  auto request = makeRequest(server_.url("/a"));
  request.prepare();
  // After prepare(), the Authorization header is signed for /a; the fetch must re-sign for /b with
  // the query x=1 in the base string, or oauthlib rejects it.
  request.setURL(server_.url("/b?x=1"));
  Outcome outcome;
  OADataFetcher fetcher;
  fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
  ASSERT_EQ(outcome.finishCalls, 1);
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  // A GET with an empty body; the query reaches the verifier through the received target.
  EXPECT_TRUE(oauthlibAccepts("GET", server_.url(received[0].target),
                              received[0].header("Authorization"), ""));
}

// A token step made for https holds to https on every hop: a real https server (nginx,
// its test CA trusted) redirects to plain http, whose reply (a token) is not trusted.
TEST_F(OADataFetcherTest, AReplyOverPlainHttpAfterAnHttpsStartIsNotTrusted) {
  std::string whyNot;
  testsupport::NginxOptions options;
  // The https server redirects /request_token with a 302 to the plain-http test server.
  options.redirects = {{"/request_token", 302,
                        "http://127.0.0.1:" + std::to_string(server_.port()) + "/request_token"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  // Makes the https hop verify against the test CA, so the failure can only come from the
  // downgrade.
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  testsupport::HttpTestReply reply;
  reply.body = "oauth_token=planted&oauth_token_secret=planted";
  server_.enqueue(reply);
  const std::string https = "https://127.0.0.1:" + std::to_string(nginx->httpsPort());
  auto request = makeRequest(https + "/request_token");
  Outcome outcome;
  OADataFetcher fetcher;
  fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
  testing::expectPlainReplyRefused(outcome, server_);
}

// A trickling reply (each byte resets the idle time-out) ends at the fetch's deadline and
// a reply past its most bytes ends at once, by name and by number: one fail callback each.
TEST_F(OADataFetcherTest, ATricklingOrHugeReplyEndsAtTheFetchersLimits) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (const testing::LimitCase& c : testing::limitCases()) {
      SCOPED_TRACE(std::string(host) + " " + c.name);
      server_.enqueue(c.reply);
      auto request = makeRequest("http://" + std::string(host) + ":" +
                                 std::to_string(server_.port()) + "/request_token");
      // A 60-second request time-out outlasts the 1.5-second test deadline, so only the fetcher's
      // deadline ends the trickle.
      request.setTimeoutInterval(60);
      Outcome outcome;
      OADataFetcher fetcher;
      // The default maximum is 1<<20 = 1048576 bytes before the test lowers it to 64 KB; the huge
      // replies of 64<<20 bytes exceed both.
      EXPECT_EQ(fetcher.limits().maxBodyBytes, std::size_t{1} << 20);
      fetcher.setLimits(testing::kTestLimits);
      fetcher.fetchDataWithRequest(request, outcome.finish(), outcome.fail());
      EXPECT_EQ(outcome.finishCalls, 0);
      EXPECT_EQ(outcome.failCalls, 1);
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain, platform::kURLErrorDomain);
      EXPECT_EQ(outcome.error->code, c.code);
    }
  }
}

}  // namespace
}  // namespace oauth
