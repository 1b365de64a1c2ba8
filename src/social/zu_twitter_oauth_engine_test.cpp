/*
 * Tests drive ZuTwitterOAuthEngine against a local Twitter-like peer and a plain HTTP test server,
 * with a Keeper delegate that holds the stored token body and records each hook. The fixture's
 * startPeer points every engine endpoint at the peer, and logIn runs the two asynchronous token
 * steps in order: the request token, then the access token for the peer's PIN. The tests then
 * check what the engine stored, what it reports, and the peer's verdict on each request it signed.
 * The standalone tests cover the engine's behaviour without a peer: an unreachable endpoint, the
 * step deadline, authorization read from a stored body, clearing, and the defaults.
 */
#include "social/zu_twitter_oauth_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/host_names.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/twitter_peer.h"

namespace social {
namespace {

using testsupport::waitFor;

// Keeps the stored body as the share screen would, and records every hook.
struct Keeper : ZuTwitterOAuthEngineDelegate {
  std::optional<std::string> cachedTwitterOAuthDataForUsername(
      const std::optional<std::string>& username) override {
    asked.push_back(username.value_or("<none>"));
    // Presetting `stored` stands in for a body kept by an earlier run; nullopt means nothing was
    // kept.
    return stored;
  }
  void storeCachedTwitterOAuthData(const std::string& data,
                                   const std::optional<std::string>& username) override {
    stores.emplace_back(data, username.value_or("<none>"));
    // Replacing `stored` means a later lookup through the same keeper sees the body just written.
    stored = data;
  }
  void twitterOAuthConnectionFailed(const platform::Error* error) override {
    ++connectionFailures;
    // A null error still counts as a failure but leaves lastError as it was.
    if (error) lastError = *error;
  }
  // Events are kept in order as "kind:id", so a test can compare the whole sequence against the id
  // sendUpdate returned.
  void requestSucceeded(const std::string& id) override { events.push_back("succeeded:" + id); }
  void requestFailed(const std::string& id, const platform::Error& e) override {
    events.push_back("failed:" + id);
    lastError = e;
  }
  void statusesReceived(const platform::Array& a, const std::string& id) override {
    events.push_back("statuses:" + id);
    statuses = a;
  }

  std::optional<std::string> stored;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> stores;
  int connectionFailures = 0;
  platform::Error lastError;
  std::vector<std::string> events;
  platform::Array statuses;
};

// Runs an asynchronous token step to its end; false when it did not end.
[[nodiscard]] bool takeRequestTokenStep(ZuTwitterOAuthEngine& engine) {
  bool done = false;
  engine.requestRequestToken([&done] { done = true; });
  // waitFor returns false when `done` never became true, which the callers turn into an assertion
  // failure.
  return waitFor([&] { return done; });
}
[[nodiscard]] bool takeAccessTokenStep(ZuTwitterOAuthEngine& engine) {
  bool done = false;
  engine.requestAccessToken([&done] { done = true; });
  return waitFor([&] { return done; });
}

// A token reply that takes about 80 seconds to trickle in: without a deadline a step would
// end as a success.
testsupport::HttpTestReply slowTokenReply() {
  // The 2000 padding ampersands are what stretch the reply out; with a 1.5 s deadline, the step
  // ends long before the body is complete.
  return testsupport::HttpTestReply::trickle(
      "oauth_token=abc&oauth_token_secret=def&screen_name=ana" + std::string(2000, '&'),
      testsupport::HttpTestReply::Framing::Chunked, std::chrono::milliseconds(40));
}

// `path` on the test server, reached at `host`.
std::string urlAt(const testsupport::HttpTestServer& server, const char* host,
                  std::string_view path) {
  return "http://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
}

// startPeer must run before anything touches `engine`. Because it uses ASSERT inside a void
// helper, a failure only returns from the helper, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
class ZuTwitterOAuthEngineTest : public ::testing::Test {
 protected:
  // The engine reaches the peer at `host`: its address, or the name that resolves to it.
  void startPeer(testsupport::TwitterPeerOptions options = {},
                 const std::string& host = "127.0.0.1") {
    // Kept so that logIn and the tests read the same PIN and consumer credentials the peer
    // expects.
    options_ = options;
    std::string why;
    peer = testsupport::TwitterPeer::start(options, &why);
    ASSERT_TRUE(peer) << why;
    engine = std::make_unique<ZuTwitterOAuthEngine>(&keeper);
    engine->setConsumerKey(options.consumerKey);
    engine->setConsumerSecret(options.consumerSecret);
    // The token, access and authorize endpoints all name `host`, so a test that passes "localhost"
    // exercises name resolution and signing for that host.
    const std::string base = testsupport::withHost(peer->baseURL(), host);
    engine->setRequestTokenURL(base + "/oauth/request_token");
    engine->setAccessTokenURL(base + "/oauth/access_token");
    engine->setAuthorizeURL(base + "/oauth/authorize");
    // The API domain is host and port without a scheme; the token URLs above carry a full URL.
    engine->setAPIDomain(host + ":" + std::to_string(peer->port()));
    engine->setUsesSecureConnection(false);
  }

  // The PIN login: the request token, then the access token for the peer's PIN.
  void logIn() {
    ASSERT_TRUE(takeRequestTokenStep(*engine));
    ASSERT_TRUE(engine->requestToken());
    engine->setPin(options_.pin);
    ASSERT_TRUE(takeAccessTokenStep(*engine));
    ASSERT_TRUE(engine->isAuthorized());
  }

  testsupport::TwitterPeerOptions options_;
  std::unique_ptr<testsupport::TwitterPeer> peer;
  Keeper keeper;
  // Declared after `keeper`, so the engine is destroyed first, while the delegate pointer it holds
  // still refers to a live Keeper.
  std::unique_ptr<ZuTwitterOAuthEngine> engine;
};

TEST_F(ZuTwitterOAuthEngineTest, PinLoginThenSignedUpdateAllAcceptedByThePeer) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  EXPECT_FALSE(engine->isAuthorized());
  ASSERT_TRUE(takeRequestTokenStep(*engine));
  ASSERT_TRUE(engine->requestToken());
  EXPECT_EQ(engine->requestToken()->key(), "request-1");
  auto authorize = engine->authorizeURLRequest();
  ASSERT_TRUE(authorize);
  // The authorize URL is the configured authorize endpoint with the request token added as the
  // oauth_token query parameter.
  EXPECT_EQ(authorize->url(), peer->baseURL() + "/oauth/authorize?oauth_token=request-1");

  engine->setPin(options_.pin);
  ASSERT_TRUE(takeAccessTokenStep(*engine));
  // The reply had no verifier: the PIN is appended to what is stored.
  ASSERT_EQ(keeper.stores.size(), 1u);
  EXPECT_EQ(keeper.stores[0].first,
            "oauth_token=access-2&oauth_token_secret=access-secret-2&user_id=16&screen_name=ana"
            "&oauth_verifier=" + options_.pin);
  // The body is stored under the screen_name taken from the access reply, and that same name
  // becomes username().
  EXPECT_EQ(keeper.stores[0].second, "ana");
  EXPECT_EQ(engine->username(), "ana");
  EXPECT_FALSE(engine->password());
  EXPECT_TRUE(engine->isAuthorized());
  ASSERT_TRUE(engine->accessToken());
  EXPECT_EQ(engine->accessToken()->pin(), options_.pin);

  // The text contains '+', ',', '#' and '%' so the percent-encoding of both the signature and the
  // body is checked; see the expected body below.
  auto id = engine->sendUpdate("Hello Ladies + Gentlemen, a signed OAuth request! #tag 100%");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return keeper.events.size() >= 2; }));
  // The request's success is reported before the parsed statuses.
  EXPECT_EQ(keeper.events, (std::vector<std::string>{"succeeded:" + *id, "statuses:" + *id}));
  ASSERT_EQ(keeper.statuses.size(), 1u);
  EXPECT_EQ(keeper.statuses[0]["text"].stringValue(),
            "Hello Ladies + Gentlemen, a signed OAuth request! #tag 100%");

  // There are three requests: the request token, the access token and the update.
  ASSERT_TRUE(peer->awaitRequests(3));
  const auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    // The verdict is the peer's own check of the OAuth signature.
    EXPECT_EQ(r.verdict, "signed-ok") << r.target;
    EXPECT_EQ(r.status, 200) << r.target;
  }
  EXPECT_EQ(requests[0].target, "/oauth/request_token");
  EXPECT_EQ(requests[1].target, "/oauth/access_token");
  EXPECT_EQ(requests[1].oauthVerifier, options_.pin);
  // The update is signed with the access token and still carries the verifier; its
  // parameters travel in the body only.
  EXPECT_EQ(requests[2].target, "/statuses/update.xml");
  EXPECT_EQ(requests[2].oauthToken, "access-2");
  EXPECT_EQ(requests[2].oauthVerifier, options_.pin);
  // Worked example: "Ladies + Gentlemen," becomes "Ladies%20%2B%20Gentlemen%2C", '#' becomes %23
  // and '%' becomes %25, while '!' is sent unchanged.
  EXPECT_EQ(requests[2].body,
            "status=Hello%20Ladies%20%2B%20Gentlemen%2C%20a%20signed%20OAuth%20request!%20%23tag"
            "%20100%25&source=zutwitterengine");
}

// The token steps and a signed call reach the peer by its name as they do by its address,
// each signed for the host the request names.
TEST_F(ZuTwitterOAuthEngineTest, TheLoginAndACallReachThePeerByName) {
  ASSERT_NO_FATAL_FAILURE(startPeer({}, "localhost"));
  ASSERT_NO_FATAL_FAILURE(logIn());
  auto id = engine->sendUpdate("by name");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return keeper.events.size() >= 2; }));
  EXPECT_EQ(keeper.events, (std::vector<std::string>{"succeeded:" + *id, "statuses:" + *id}));
  ASSERT_TRUE(peer->awaitRequests(3));
  for (const auto& r : peer->requests()) EXPECT_EQ(r.verdict, "signed-ok") << r.target;
}

TEST_F(ZuTwitterOAuthEngineTest, RestoredTokenSignsCallsWithoutALogin) {
  ASSERT_NO_FATAL_FAILURE(startPeer());
  // This test skips the requestToken check; only the stored body matters here.
  ASSERT_TRUE(takeRequestTokenStep(*engine));
  engine->setPin(options_.pin);
  ASSERT_TRUE(takeAccessTokenStep(*engine));
  ASSERT_TRUE(keeper.stored);

  // A later run: a new engine, the body given back by the delegate.
  Keeper later;
  // The new engine reaches the earlier body only through its delegate's lookup.
  later.stored = keeper.stored;
  ZuTwitterOAuthEngine restored(&later);
  restored.setConsumerKey(options_.consumerKey);
  restored.setConsumerSecret(options_.consumerSecret);
  // No token endpoints are set: calls on a restored token need only the consumer and the API
  // domain.
  restored.setAPIDomain("127.0.0.1:" + std::to_string(peer->port()));
  restored.setUsesSecureConnection(false);
  EXPECT_TRUE(restored.isAuthorized());
  EXPECT_EQ(restored.username(), "ana");
  auto id = restored.sendUpdate("again");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return later.events.size() >= 2; }));
  EXPECT_EQ(later.events[0], "succeeded:" + *id);
  ASSERT_TRUE(peer->awaitRequests(3));
  // Index 2 is the update, after the first engine's two token steps.
  EXPECT_EQ(peer->requests()[2].verdict, "signed-ok");
}

TEST_F(ZuTwitterOAuthEngineTest, AnUpdateReplyNestedTooDeepFailsAsAParseError) {
  // 100,000 nested users in the reply to an update once overflowed the stack.
  ASSERT_NO_FATAL_FAILURE(startPeer());
  ASSERT_NO_FATAL_FAILURE(logIn());
  // This status text makes the peer reply with deeply nested users. The HTTP exchange succeeds,
  // then parsing fails, hence "succeeded" followed by "failed".
  auto id = engine->sendUpdate("nest 100000");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return keeper.events.size() >= 2; }));
  EXPECT_EQ(keeper.events, (std::vector<std::string>{"succeeded:" + *id, "failed:" + *id}));
  // The failure carries the XML parser's error domain (see xmlParserError), not a URL error.
  EXPECT_EQ(keeper.lastError.domain, kXMLParserErrorDomain);
  ASSERT_TRUE(peer->awaitRequests(3));
  EXPECT_EQ(peer->requests()[2].verdict, "signed-ok");
}

TEST_F(ZuTwitterOAuthEngineTest, AccessReplyWithoutScreenNameStoresNothingButSetsTheToken) {
  testsupport::TwitterPeerOptions options;
  // With no screen name there is nothing to store the body under, yet the access token is still
  // set.
  options.screenName = "";
  ASSERT_NO_FATAL_FAILURE(startPeer(options));
  ASSERT_TRUE(takeRequestTokenStep(*engine));
  engine->setPin(options.pin);
  ASSERT_TRUE(takeAccessTokenStep(*engine));
  EXPECT_TRUE(keeper.stores.empty());
  ASSERT_TRUE(engine->accessToken());
  EXPECT_EQ(engine->accessToken()->key(), "access-2");
  EXPECT_TRUE(engine->isAuthorized());
}

TEST_F(ZuTwitterOAuthEngineTest, RefusedTokenStepsLeaveNoTokenAndReportNothing) {
  testsupport::TwitterPeerOptions options;
  ASSERT_NO_FATAL_FAILURE(startPeer(options));
  // A wrong secret makes the peer's signature check fail with 401. The exchange itself worked, so
  // no connection failure is reported.
  engine->setConsumerSecret("not the secret");
  ASSERT_TRUE(takeRequestTokenStep(*engine));
  EXPECT_FALSE(engine->requestToken());
  EXPECT_FALSE(engine->authorizeURLRequest());
  EXPECT_EQ(keeper.connectionFailures, 0);
  // A wrong PIN: the access token step is refused too.
  engine->setConsumerSecret(options.consumerSecret);
  ASSERT_TRUE(takeRequestTokenStep(*engine));
  // A PIN that the peer does not accept.
  engine->setPin("0000000");
  ASSERT_TRUE(takeAccessTokenStep(*engine));
  EXPECT_FALSE(engine->accessToken());
  EXPECT_TRUE(keeper.stores.empty());
  ASSERT_TRUE(peer->awaitRequests(3));
  const auto requests = peer->requests();
  // requests[0] is the refused request token, [1] the accepted one, and [2] the refused access
  // token.
  EXPECT_EQ(requests[0].verdict, "signed-bad");
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_EQ(requests[2].status, 401);
}

TEST(ZuTwitterOAuthEngineAloneTest, UnreachableTokenEndpointIsReported) {
  testsupport::HttpTestServer closed;
  // Starting and then stopping the server yields a URL with a port on which nothing listens.
  ASSERT_TRUE(closed.start());
  const std::string url = closed.url("/oauth/request_token");
  closed.stop();
  Keeper keeper;
  ZuTwitterOAuthEngine engine(&keeper);
  engine.setConsumerKey("key");
  engine.setConsumerSecret("secret");
  engine.setRequestTokenURL(url);
  ASSERT_TRUE(takeRequestTokenStep(engine));
  EXPECT_EQ(keeper.connectionFailures, 1);
  EXPECT_EQ(keeper.lastError.domain, platform::kURLErrorDomain);
  EXPECT_FALSE(engine.requestToken());
}

// A server that trickles its reply (each byte resets the idle time-out) holds a token step
// only until the step's deadline, which then reports a time-out once, by name and by
// number. Neither step waits on the calling thread: the main loop keeps turning (a timer
// fires) until it ends.
TEST(ZuTwitterOAuthEngineAloneTest, ATricklingTokenEndpointEndsEachStepAtTheDeadline) {
  platform::RunLoop::main();
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  // The token-step deadline is set to 1.5 seconds while `deadline` lives.
  platform::ScopedSetting deadline(kTwitterOAuthDeadlineSetting, platform::Value(1.5));
  // Four runs in total: each step kind, at each form of the host.
  for (const bool access : {false, true}) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(std::string(access ? "access token at " : "request token at ") + host);
      server.enqueue(slowTokenReply());
      Keeper keeper;
      ZuTwitterOAuthEngine engine(&keeper);
      engine.setConsumerKey("key");
      engine.setConsumerSecret("secret");
      engine.setRequestTokenURL(urlAt(server, host, "/oauth/request_token"));
      engine.setAccessTokenURL(urlAt(server, host, "/oauth/access_token"));
      engine.setPin("1234567");
      const auto step = [&](std::function<void()> done) {
        if (access) {
          engine.requestAccessToken(std::move(done));
        } else {
          engine.requestRequestToken(std::move(done));
        }
      };
      int ends = 0;
      step([&ends] { ++ends; });
      // Still zero right after the call: the step returns before it ends.
      EXPECT_EQ(ends, 0);  // nothing waited
      int ticks = 0;
      // A timer that ticks every 100 ms. At least 3 ticks shows the loop ran for about 300 ms or
      // more while the step was waiting; with a 1.5 s deadline, about 15 are possible.
      const auto timer = platform::Timer::scheduled(
          std::chrono::milliseconds(100), platform::Timer::Repeats::Yes, [&] { ++ticks; });
      ASSERT_TRUE(waitFor([&] { return ends > 0; }));
      EXPECT_GE(ticks, 3) << "the loop stood still while the step waited";
      EXPECT_EQ(keeper.connectionFailures, 1);
      EXPECT_EQ(keeper.lastError.domain, platform::kURLErrorDomain);
      EXPECT_EQ(keeper.lastError.code, platform::kURLErrorTimedOut);
      EXPECT_FALSE(access ? engine.accessToken() : engine.requestToken());
      EXPECT_TRUE(keeper.stores.empty());
      // A further step runs to its end after this one: nothing of the first follows.
      server.enqueue(testsupport::HttpTestReply{});
      engine.setRequestTokenURL(server.url("/oauth/request_token"));
      engine.setAccessTokenURL(server.url("/oauth/access_token"));
      bool further = false;
      step([&further] { further = true; });
      ASSERT_TRUE(waitFor([&] { return further; }));
      EXPECT_EQ(ends, 1);
      EXPECT_EQ(keeper.connectionFailures, 1);
    }
  }
  // Confirms the server really did send bytes slowly, instead of the step failing for some other
  // reason.
  EXPECT_GT(server.trickledBytes(), 0u);
}

TEST(ZuTwitterOAuthEngineAloneTest, IsAuthorizedFromTheStoredBody) {
  // The cases: no body and an empty body give no authorization and no username; a full body is
  // authorized with the verifier as PIN; a token without a secret still yields its screen name but
  // no authorization.
  struct Case {
    std::optional<std::string> stored;
    bool authorized;
    const char* username;
  } kCases[] = {
      {std::nullopt, false, "<none>"},
      {std::string(), false, "<none>"},
      {std::string("oauth_token=k&oauth_token_secret=s&screen_name=bo&oauth_verifier=1"), true,
       "bo"},
      {std::string("oauth_token=k&screen_name=bo"), false, "bo"},
  };
  for (const auto& c : kCases) {
    Keeper keeper;
    keeper.stored = c.stored;
    ZuTwitterOAuthEngine engine(&keeper);
    EXPECT_EQ(engine.isAuthorized(), c.authorized) << c.stored.value_or("<nil>");
    EXPECT_EQ(engine.username().value_or("<none>"), c.username);
    // Even with no usable body, accessToken() is present, holding an empty token.
    ASSERT_TRUE(engine.accessToken());
    if (!c.authorized) {
      // An access token with neither key nor secret.
      EXPECT_FALSE(engine.accessToken()->key());
      EXPECT_FALSE(engine.accessToken()->secret());
    } else {
      EXPECT_EQ(engine.accessToken()->pin(), "1");
    }
  }
}

TEST(ZuTwitterOAuthEngineAloneTest, ClearAccessTokenForgetsTheStoredBody) {
  Keeper keeper;
  // There is no oauth_verifier here, yet the engine is authorized; compare the last case above,
  // where the missing secret is what denies authorization.
  keeper.stored = "oauth_token=k&oauth_token_secret=s&screen_name=bo";
  ZuTwitterOAuthEngine engine(&keeper);
  ASSERT_TRUE(engine.isAuthorized());
  engine.clearAccessToken();
  ASSERT_EQ(keeper.stores.size(), 1u);
  // Clearing stores an empty body under the stored screen name "bo".
  EXPECT_EQ(keeper.stores[0], (std::pair<std::string, std::string>{"", "bo"}));
  EXPECT_FALSE(engine.accessToken());
  EXPECT_FALSE(engine.isAuthorized());
}

TEST(ZuTwitterOAuthEngineAloneTest, ConsumerWithoutKeyOrSecretIsAProgrammingError) {
  // A null delegate is accepted by the constructor; these checks never reach a hook.
  ZuTwitterOAuthEngine engine(nullptr);
  EXPECT_THROW(engine.consumer(), platform::Exception);
  engine.setConsumerKey("k");
  // Consumer checks fail even when only the secret is missing.
  EXPECT_THROW(engine.requestRequestToken(), platform::Exception);
  engine.setConsumerSecret("s");
  EXPECT_EQ(engine.consumer().key(), "k");
}

TEST(ZuTwitterOAuthEngineAloneTest, TokenEndpointsDefaultToHttps) {
  ZuTwitterOAuthEngine engine(nullptr);
  EXPECT_EQ(engine.requestTokenURL(), "https://twitter.com/oauth/request_token");
  EXPECT_EQ(engine.accessTokenURL(), "https://twitter.com/oauth/access_token");
  EXPECT_EQ(engine.authorizeURL(), "https://twitter.com/oauth/authorize");
  // The last screen_name wins, and its value is everything after its first '='. A key with no '='
  // at all gives "".
  EXPECT_EQ(ZuTwitterOAuthEngine::screenNameFromBody("a=1&screen_name=x=y&screen_name=z"), "z");
  EXPECT_EQ(ZuTwitterOAuthEngine::screenNameFromBody("screen_name"), "");
}

}  // namespace
}  // namespace social
