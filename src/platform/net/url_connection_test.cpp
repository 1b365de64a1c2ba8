/*
 * Drives URLConnection end to end against a local HttpTestServer that serves its queued replies in
 * order; a few cases use a real server process, a silent name server or the local disk instead.
 * Most tests go through the fixture's load(), which starts a connection on the current thread's
 * loop, turns that loop through waitFor until the Recorder delegate hears didFinishLoading or
 * didFailWithError, and returns the Recorder with every callback it heard, in order. The server's
 * request log then shows what actually went out: methods, bodies, headers and how many requests
 * arrived. Stopped or failing loads are followed by drainWithMarkerLoad, so that a late callback
 * from a dead connection would show up before the events are checked. The synchronous entry point
 * is tested on its own for its size cap, deadline, stop condition and threads.
 */
#include "platform/net/url_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/thread.h"
#include "platform/net/cookie_storage.h"
#include "platform/net/host_lookup.h"
#include "support/host_names.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/name_server.h"
#include "support/nginx_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::Gate;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::waitFor;

// Records every callback in order.
class Recorder : public URLConnectionDelegate {
 public:
  // Logs the redirect's status, then lets the test's onRedirect choose the next request. Without
  // one, the base class's default returns the proposed request unchanged, so the redirect is
  // followed.
  std::optional<URLRequest> willSendRequest(URLConnection& connection, const URLRequest& request,
                                            const HTTPURLResponse& redirect) override {
    events.push_back("redirect " + std::to_string(redirect.statusCode()));
    if (onRedirect) return onRedirect(request);
    return URLConnectionDelegate::willSendRequest(connection, request, redirect);
  }
  // Every challenge gets the same challengeAnswer. A test whose credential is refused therefore
  // records "challenge 401" twice under one disposition.
  AuthenticationChallengeDisposition didReceiveAuthenticationChallenge(
      URLConnection&, const HTTPURLResponse& challenge) override {
    events.push_back("challenge " + std::to_string(challenge.statusCode()));
    return challengeAnswer;
  }
  // Keeps a clone, since the callback is given only a const reference for the length of the call.
  void didReceiveResponse(URLConnection&, const URLResponse& r) override {
    events.push_back("response");
    response = r.clone();
  }
  // Appends each chunk, so body ends up as the whole delivered body. onData runs after the chunk
  // is recorded, which lets a test destroy the connection from inside this callback.
  void didReceiveData(URLConnection&, std::string_view data) override {
    events.push_back("data");
    body += data;
    if (onData) onData();
  }
  // done is set by both terminal callbacks; waitFor loops on it.
  void didFinishLoading(URLConnection&) override {
    events.push_back("finish");
    done = true;
  }
  void didFailWithError(URLConnection&, const Error& e) override {
    events.push_back("fail");
    error = e;
    done = true;
  }

  // Entries are "redirect <status>", "challenge <status>", "response", "data", "finish" and
  // "fail", in the order the callbacks came.
  std::vector<std::string> events;
  std::string body;
  std::unique_ptr<URLResponse> response;
  std::optional<Error> error;
  bool done = false;
  // Returning nothing stops at the redirect, and the redirect reply is then delivered as the
  // response.
  std::function<std::optional<URLRequest>(const URLRequest&)> onRedirect;
  std::function<void()> onData;
  AuthenticationChallengeDisposition challengeAnswer =
      AuthenticationChallengeDisposition::ContinueWithoutCredential;
};

// Builds a reply with a fixed reason phrase "R" and the server's default framing.
HttpTestReply reply(int status, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpTestReply r;
  r.status = status;
  r.reason = "R";
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A redirect with an empty body and only a Location header. The location may be relative and is
// resolved against the URL that answered.
HttpTestReply redirectTo(int status, std::string location) {
  return reply(status, {}, {{"Location", std::move(location)}});
}

class URLConnectionTest : public ::testing::Test {
 protected:
  // Clears the shared cookie jar, so cookies stored by one test never ride on the next test's
  // requests. The reaper timer lives as long as the fixture unless a test replaces or resets it.
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    sharedHTTPCookieStorage().removeAllCookies();
    reaper_ = testsupport::armReaper();
  }
  // The server stops before the jar is cleared again, so no load still under way can store cookies
  // into the emptied jar from this server.
  void TearDown() override {
    server_.stop();
    sharedHTTPCookieStorage().removeAllCookies();
  }

  // Loads `request` to the end and returns what the delegate saw.
  std::unique_ptr<Recorder> load(
      URLRequest request, bool allowFiles = false,
      std::function<std::optional<URLRequest>(const URLRequest&)> onRedirect = {},
      AuthenticationChallengeDisposition challengeAnswer =
          AuthenticationChallengeDisposition::ContinueWithoutCredential) {
    // The Recorder is on the heap so that it outlives the connection and can be returned. The
    // connection lives on the stack and is destroyed on return, after its terminal callback, so
    // nothing can follow.
    auto rec = std::make_unique<Recorder>();
    rec->onRedirect = std::move(onRedirect);
    rec->challengeAnswer = challengeAnswer;
    URLConnection connection(std::move(request), rec.get());
    connection.setAllowsFileURLs(allowFiles);
    connection.start();
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; a load
    // that never ends still returns what was heard.
    EXPECT_TRUE(waitFor([&] { return rec->done; }));
    return rec;
  }

  // Runs a second load on the server to its end: afterwards, whatever an earlier,
  // stopped connection could still have delivered would have been delivered.
  void drainWithMarkerLoad() {
    // The server answers requests in order, so the marker reply is taken only after any earlier
    // held or stalled exchange has been served. Once the marker body arrives, an earlier stopped
    // connection has had every chance to call back.
    server_.enqueue(reply(200, "marker"));
    auto marker = load(URLRequest(server_.url("/marker")));
    EXPECT_EQ(marker->body, "marker");
  }

  HttpTestServer server_;
  std::unique_ptr<Timer> reaper_;
};

// Covers all three body framings. Only Content-Length lets the response announce a length; chunked
// and close-delimited bodies report -1.
TEST_F(URLConnectionTest, DeliversResponseThenDataThenFinishWithAnnouncedLength) {
  struct Case {
    HttpTestReply::Framing framing;
    std::int64_t expectedLength;
  };
  // 100000 bytes is far more than one socket read, so several didReceiveData calls are expected
  // between response and finish.
  const std::string body(100000, 'x');  // large enough to arrive in several reads
  const Case cases[] = {
      {HttpTestReply::Framing::ContentLength, std::int64_t(body.size())},
      {HttpTestReply::Framing::Chunked, -1},
      {HttpTestReply::Framing::Close, -1},
  };
  for (const Case& c : cases) {
    HttpTestReply r = reply(200, body, {{"Content-Type", "text/xml; charset=UTF-8"}});
    r.framing = c.framing;
    server_.enqueue(r);
    auto rec = load(URLRequest(server_.url("/feed")));
    SCOPED_TRACE(int(c.framing));
    // On failure, the streamed message reads the error itself; ASSERT_FALSE stops the test first
    // when there is none.
    ASSERT_FALSE(rec->error) << rec->error->localizedDescription();
    ASSERT_GE(rec->events.size(), 3u);
    EXPECT_EQ(rec->events.front(), "response");
    EXPECT_EQ(rec->events.back(), "finish");
    // Every event between the first and the last must be "data": no second response and no late
    // failure.
    for (std::size_t i = 1; i + 1 < rec->events.size(); ++i) EXPECT_EQ(rec->events[i], "data");
    EXPECT_EQ(rec->body, body);
    ASSERT_TRUE(rec->response && rec->response->asHTTP());
    EXPECT_EQ(rec->response->asHTTP()->statusCode(), 200);
    EXPECT_EQ(rec->response->expectedContentLength(), c.expectedLength);
    // The MIME type drops the charset parameter, and the encoding name comes back lower-cased,
    // "UTF-8" becoming "utf-8".
    EXPECT_EQ(rec->response->mimeType(), "text/xml");
    EXPECT_EQ(rec->response->textEncodingName(), "utf-8");
  }
}

// The gate lets the server send the head and hold the body until it is opened.
TEST_F(URLConnectionTest, TheResponseIsToldWhenItsHeadArrives) {
  // The body is held back until the response has been told.
  auto gate = std::make_shared<Gate>();
  HttpTestReply slow = reply(200, "late body");
  slow.holdBeforeBody = gate;
  server_.enqueue(slow);
  Recorder rec;
  URLConnection connection(URLRequest(server_.url("/slow")), &rec);
  connection.start();
  // The first event is checked while the body is still held, so a lone "response" proves the head
  // is told before any body byte exists.
  ASSERT_TRUE(waitFor([&] { return !rec.events.empty(); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"response"});
  gate->open();
  ASSERT_TRUE(waitFor([&] { return rec.done; }));
  EXPECT_EQ(rec.body, "late body");

  // A response without a body: response, then finish.
  server_.enqueue(reply(204));
  // A 204 carries no body, so no "data" event comes between response and finish.
  auto empty = load(URLRequest(server_.url("/empty")));
  EXPECT_EQ(empty->events, (std::vector<std::string>{"response", "finish"}));
}

// One table covers the four outcomes of a Basic challenge. The credential goes out only when it is
// stored and the delegate asks for it. A refused credential is not tried a second time, so the
// second 401 is delivered as the response.
TEST_F(URLConnectionTest, AChallengeIsAnsweredWithTheProposedCredentialOnlyWhenAsked) {
  using D = AuthenticationChallengeDisposition;
  // The realm "vault" must match the realm of the protection space below, or the stored credential
  // would not answer this challenge.
  const HttpTestReply challenge = reply(401, "who?", {{"WWW-Authenticate", "Basic realm=\"vault\""}});
  struct Case {
    const char* what;
    D answer;
    bool stored;
    bool refused;  // the server refuses the credential too
    int status;
    std::size_t requests;
    std::vector<std::string> events;
  } const cases[] = {
      {"proposed credential", D::UseProposedCredential, true, false, 200, 2,
       {"challenge 401", "response", "data", "finish"}},
      {"proposed credential refused", D::UseProposedCredential, true, true, 401, 2,
       {"challenge 401", "challenge 401", "response", "data", "finish"}},
      {"nothing stored", D::UseProposedCredential, false, false, 401, 1,
       {"challenge 401", "response", "data", "finish"}},
      {"not asked for", D::ContinueWithoutCredential, true, false, 401, 1,
       {"challenge 401", "response", "data", "finish"}},
  };
  // Host, port, scheme and realm of the fixture server. A credential stored for this space answers
  // only this server's challenges.
  const ProtectionSpace space{"127.0.0.1", server_.port(), "http", "vault"};
  for (const Case& c : cases) {
    // Cleared before each case, so the stored flag alone decides whether a credential exists.
    HttpCredentialStorage::shared().removeAllSessionCredentials();
    if (c.stored) {
      ASSERT_TRUE(HttpCredentialStorage::shared().setDefaultCredential(
          {"ann", "s3cret", CredentialPersistence::ForSession}, space));
    }
    // The server's log grows across cases, so each case counts and indexes from this point.
    const std::size_t before = server_.requestCount();
    server_.enqueue(challenge);
    // A second reply is queued only when a second request is expected. In the refused case it is
    // the same challenge again.
    if (c.requests == 2) server_.enqueue(c.refused ? challenge : reply(200, "the vault"));
    auto rec = load(URLRequest(server_.url("/vault")), false, {}, c.answer);
    EXPECT_EQ(rec->events, c.events) << c.what;
    ASSERT_TRUE(rec->response) << c.what;
    EXPECT_EQ(rec->response->asHTTP()->statusCode(), c.status) << c.what;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size() - before, c.requests) << c.what;
    // The first request never carries Authorization: the credential is sent only in answer to a
    // challenge.
    EXPECT_EQ(requests[before].header("Authorization"), "") << c.what;
    if (c.requests == 2) {
      // The Basic answer built from the stored user and password.
      EXPECT_EQ(requests[before + 1].header("Authorization"), "Basic YW5uOnMzY3JldA==") << c.what;
    }
  }
  // The shared credential storage outlives the test; emptying it keeps later tests free of this
  // credential.
  HttpCredentialStorage::shared().removeAllSessionCredentials();
}

TEST_F(URLConnectionTest, IgnoringRemoteCachesAsksTheWayForAFreshAnswer) {
  using P = URLRequest::CachePolicy;
  struct Case {
    P policy;
    std::optional<std::string> own;  // the request's own Cache-Control
    std::string cacheControl, pragma;
  } const cases[] = {
      {P::ReloadIgnoringLocalAndRemoteCacheData, std::nullopt, "no-cache", "no-cache"},
      {P::ReloadIgnoringLocalAndRemoteCacheData, "max-age=0", "max-age=0", ""},
      {P::ReloadIgnoringLocalCacheData, std::nullopt, "", ""},
      {P::UseProtocolCachePolicy, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    server_.enqueue(reply(200, "fresh"));
    URLRequest request(server_.url("/fresh"), c.policy);
    if (c.own) request.setValue(*c.own, "Cache-Control");
    auto rec = load(std::move(request));
    EXPECT_EQ(rec->body, "fresh");
    // The last logged request is the one this case just made.
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.header("Cache-Control"), c.cacheControl) << int(c.policy);
    EXPECT_EQ(sent.header("Pragma"), c.pragma) << int(c.policy);
  }
}

// An HTTP error status is a normal response: the body is delivered and didFailWithError is not
// called.
TEST_F(URLConnectionTest, ErrorStatusIsAResponseNotAFailure) {
  server_.enqueue(reply(404, "missing"));
  auto rec = load(URLRequest(server_.url("/nope")));
  EXPECT_FALSE(rec->error);
  ASSERT_TRUE(rec->response);
  EXPECT_EQ(rec->response->asHTTP()->statusCode(), 404);
  EXPECT_EQ(rec->body, "missing");
}

// Runs exactly kMaxRedirects hops, which must succeed, then one hop more, which must fail.
TEST_F(URLConnectionTest, FollowsRedirectChainUpToTheLimit) {
  for (int hops : {URLConnection::kMaxRedirects, URLConnection::kMaxRedirects + 1}) {
    SCOPED_TRACE(hops);
    std::size_t before = server_.requestCount();
    // Hop i redirects to /hop<i>. With 20 hops the landing request is /hop19.
    for (int i = 0; i < hops; ++i) server_.enqueue(redirectTo(302, "/hop" + std::to_string(i)));
    // The landing reply is queued only when the chain is within the limit. Past it, the connection
    // must stop before asking for a 22nd reply.
    if (hops <= URLConnection::kMaxRedirects) server_.enqueue(reply(200, "landed"));
    auto rec = load(URLRequest(server_.url("/start")));
    if (hops <= URLConnection::kMaxRedirects) {
      ASSERT_FALSE(rec->error) << rec->error->localizedDescription();
      EXPECT_EQ(rec->body, "landed");
      // The response carries the URL of the last hop that answered, not the original URL.
      EXPECT_EQ(rec->response->url(), server_.url("/hop" + std::to_string(hops - 1)));
      // 20 redirects plus the landing make 21 requests. In the failing case the 21st redirect is
      // refused, so 21 requests arrive and no more.
      EXPECT_EQ(server_.requestCount() - before, std::size_t(hops + 1));
    } else {
      ASSERT_TRUE(rec->error);
      EXPECT_EQ(rec->error->domain, kURLErrorDomain);
      EXPECT_EQ(rec->error->code, kURLErrorHTTPTooManyRedirects);
      EXPECT_EQ(rec->events.back(), "fail");
      // No response is told: a redirect refused for the limit ends the load with a failure only.
      EXPECT_EQ(std::count(rec->events.begin(), rec->events.end(), "response"), 0);
      EXPECT_EQ(server_.requestCount() - before, std::size_t(hops));
    }
  }
}

// 303 always turns into a GET without a body; 301 and 302 do so only after a POST. 307 and 308
// keep the method and body, as does 302 after a PUT.
TEST_F(URLConnectionTest, RedirectMethodRules) {
  struct Case {
    int status;
    std::string method;
    std::string expectedMethod;
    bool keepsBody;
  };
  const Case cases[] = {
      {303, "POST", "GET", false}, {303, "PUT", "GET", false},  {302, "POST", "GET", false},
      {301, "POST", "GET", false}, {307, "POST", "POST", true}, {308, "POST", "POST", true},
      {302, "PUT", "PUT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    std::size_t before = server_.requestCount();
    // The relative "next" resolves against /form/submit to /form/next, which the target check
    // below relies on.
    server_.enqueue(redirectTo(c.status, "next"));  // relative to /form/submit
    server_.enqueue(reply(200, "done"));
    URLRequest request(server_.url("/form/submit"));
    request.setHTTPMethod(c.method);
    request.setHTTPBody("a=1");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    auto rec = load(request);
    ASSERT_FALSE(rec->error);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto& second = requests.back();
    EXPECT_EQ(second.target, "/form/next");
    EXPECT_EQ(second.method, c.expectedMethod);
    EXPECT_EQ(second.body, c.keepsBody ? "a=1" : "");
    // Content-Type is kept exactly when the body is kept. When the body is dropped, the header
    // that describes it goes too.
    EXPECT_EQ(second.header("Content-Type").empty(), !c.keepsBody);
  }
}

// On the same origin the request's Authorization and Cookie headers follow the redirect; to
// another server both are dropped. Any other header goes along either way.
TEST_F(URLConnectionTest, CredentialsStayWithTheirOriginOnRedirect) {
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  struct Case {
    bool crossOrigin;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.crossOrigin);
    // A second server on another port counts as another origin, even on the same host.
    HttpTestServer& target = c.crossOrigin ? other : server_;
    server_.enqueue(redirectTo(302, target.url("/landing")));
    target.enqueue(reply(200, "ok"));
    URLRequest request(server_.url("/private"));
    request.setValue("Bearer secret", "Authorization");
    request.setValue("session=s1", "Cookie");
    request.setValue("kept", "X-Other");
    auto rec = load(request);
    ASSERT_FALSE(rec->error);
    auto landed = target.requests().back();
    EXPECT_EQ(landed.target, "/landing");
    EXPECT_EQ(landed.header("Authorization"), c.crossOrigin ? "" : "Bearer secret");
    // The jar was emptied in SetUp, so the cross-origin request has no cookie the jar could add
    // back.
    EXPECT_EQ(landed.header("Cookie"), c.crossOrigin ? "" : "session=s1");
    EXPECT_EQ(landed.header("X-Other"), "kept");
  }
}

// The body gate is asked before any byte of a body leaves, at each hop that sends one;
// kept shut, the load fails as cancelled and the server never gets the request.
TEST_F(URLConnectionTest, ABodyGoesOutOnlyThroughItsGate) {
  // The shut gate fails the load after one question. The open gate is asked once per hop that
  // sends a body, and a 307 keeps the body, so it is asked twice.
  struct Case {
    bool open;
    int hops;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(c.open);
    const std::size_t before = server_.requestCount();
    // With the gate shut no request reaches the server, so nothing is queued for it.
    if (c.open) {
      server_.enqueue(redirectTo(307, "next"));
      server_.enqueue(reply(200, "done"));
    }
    URLRequest request(server_.url("/form/submit"));
    request.setHTTPMethod("POST");
    request.setHTTPBody("a=1");
    Recorder rec;
    int asked = 0;
    URLConnection connection(std::move(request), &rec);
    connection.setBodyGate([&] {
      ++asked;
      return c.open;
    });
    connection.start();
    ASSERT_TRUE(waitFor([&] { return rec.done; }));
    // The gate is asked once per hop with a body, never per write.
    EXPECT_EQ(asked, c.hops);
    if (c.open) {
      ASSERT_FALSE(rec.error);
      EXPECT_EQ(rec.body, "done");
      ASSERT_EQ(server_.requestCount(), before + 2);
      EXPECT_EQ(server_.requests().back().body, "a=1");
    } else {
      ASSERT_TRUE(rec.error);
      EXPECT_EQ(rec.error->code, kURLErrorCancelled);
      // An unchanged request count shows that not even the head went out: over plain TCP the head
      // waits with the body.
      EXPECT_EQ(server_.requestCount(), before);
    }
  }
}

// A body is given for one origin: a redirect that keeps it (307, 308, or 302 after a PUT)
// is followed on that origin only; towards another server the load fails and nothing
// reaches that server.
TEST_F(URLConnectionTest, ARedirectThatWouldCarryTheBodyToAnotherOriginIsRefused) {
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  struct Case {
    int status;
    std::string method;
  };
  // Each case is a redirect that would keep the body, sent towards the other server.
  for (const Case& c : {Case{307, "POST"}, Case{308, "POST"}, Case{302, "PUT"}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    server_.enqueue(redirectTo(c.status, other.url("/collect")));
    other.enqueue(reply(200, "taken"));
    URLRequest request(server_.url("/login"));
    request.setHTTPMethod(c.method);
    request.setHTTPBody("username=u&password=p");
    auto rec = load(request);
    ASSERT_TRUE(rec->error);
    EXPECT_EQ(rec->error->code, kURLErrorUnsupportedURL);
    // The description must name the reason, so a caller can tell this refusal from an ordinary
    // unsupported scheme.
    EXPECT_NE(rec->error->localizedDescription().find("another origin"), std::string::npos)
        << rec->error->localizedDescription();
    // The count is checked after every case, so a single request leaked in any case fails it.
    EXPECT_EQ(other.requestCount(), 0u);
    // The refusal comes before any response is told; the redirect reply itself is not delivered.
    EXPECT_FALSE(rec->response);
  }
  // Without a body the same redirect is followed.
  server_.enqueue(redirectTo(307, other.url("/collect")));
  other.enqueue(reply(200, "taken"));
  // A load without a body follows the same cross-origin 307, so the refusal depends on the body
  // alone.
  auto rec = load(URLRequest(server_.url("/page")));
  ASSERT_FALSE(rec->error);
  EXPECT_EQ(rec->body, "taken");
  EXPECT_EQ(other.requestCount(), 1u);
}

// An https start never sends its body on over plain http: a real https server (nginx,
// its test CA trusted) answers a POST with a 307 to http, and the load fails there.
TEST_F(URLConnectionTest, A307FromHttpsDownToHttpKeepsTheBodyBack) {
  std::string whyNot;
  testsupport::NginxOptions options;
  options.redirects = {
      {"/login", 307, "http://127.0.0.1:" + std::to_string(server_.port()) + "/login"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  // Points the TLS library at the test CA for as long as trust lives, so the https hop can be
  // made.
  testsupport::EnvVar trust("SSL_CERT_FILE", nginx->caFile().string());
  server_.enqueue(reply(200, "taken"));
  URLRequest request("https://127.0.0.1:" + std::to_string(nginx->httpsPort()) + "/login");
  request.setHTTPMethod("POST");
  request.setHTTPBody("username=u&password=p");
  auto rec = load(request);
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->code, kURLErrorUnsupportedURL) << rec->error->localizedDescription();
  // The fixture server is fresh in each test, so zero means the plain http hop never happened.
  EXPECT_EQ(server_.requestCount(), 0u);
  // The https hop itself was made: the redirect came from nginx.
  ASSERT_TRUE(nginx->awaitAccessLogLines(1));
  // The access log confirms the POST reached the https side, so the failure is the refused
  // redirect, not a failed connection.
  EXPECT_NE(nginx->accessLogLines()[0].find("POST /login"), std::string::npos);
}

TEST_F(URLConnectionTest, CookiesFromEveryHopGoWithLaterRequests) {
  // The redirect hop itself sets a cookie, so storage must happen on redirect replies and not only
  // on the final response.
  HttpTestReply hop = redirectTo(302, "/next");
  hop.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
  server_.enqueue(hop);
  server_.enqueue(reply(200, "one", {{"Set-Cookie", "theme=dark; Path=/"}}));
  auto first = load(URLRequest(server_.url("/login")));
  ASSERT_FALSE(first->error);
  // The first request goes out with an empty jar.
  EXPECT_EQ(server_.requests().at(0).header("Cookie"), "");
  // The /next request already carries the cookie set by the redirect that led to it. theme is not
  // sent yet, because the reply that sets it has not arrived.
  EXPECT_EQ(server_.requests().at(1).header("Cookie"), "sid=abc");

  auto second = load(URLRequest(server_.url("/again")));
  ASSERT_FALSE(second->error);
  // A later load sends both stored cookies in one Cookie header.
  EXPECT_EQ(server_.requests().at(2).header("Cookie"), "sid=abc; theme=dark");

  URLRequest noCookies(server_.url("/plain"));
  // With cookie handling off, the jar's cookies are not attached, even though they match the URL.
  noCookies.setHTTPShouldHandleCookies(false);
  auto third = load(noCookies);
  ASSERT_FALSE(third->error);
  EXPECT_EQ(server_.requests().at(3).header("Cookie"), "");
}

// A site that sets many big cookies still gets requests a real server takes: nginx refuses
// a Cookie line longer than its 8 KB header buffers.
TEST_F(URLConnectionTest, ManyBigCookiesStillMakeARequestARealServerTakes) {
  std::string whyNot;
  auto nginx = testsupport::NginxServer::start({}, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  testsupport::writeFile(nginx->documentRoot() / "hello.txt", "hello");
  HttpTestReply setter = reply(200, "set");
  // Fifteen cookies of about 3000 bytes each come to roughly 45000 bytes, far past the 8 KB header
  // buffer of the real server.
  for (int i = 0; i < 15; ++i)
    setter.headers.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(3000, 'x'));
  server_.enqueue(setter);
  ASSERT_FALSE(load(URLRequest(server_.url("/set")))->error);
  // All fifteen must be stored, or the request below would not test the size at all.
  ASSERT_EQ(sharedHTTPCookieStorage().cookies().size(), 15u);

  // Cookies go by host, whatever the port: nginx on 127.0.0.1 gets them too.
  auto rec = load(URLRequest("http://127.0.0.1:" + std::to_string(nginx->httpPort()) + "/hello.txt"));
  ASSERT_FALSE(rec->error) << rec->error->localizedDescription();
  auto* http = dynamic_cast<HTTPURLResponse*>(rec->response.get());
  ASSERT_NE(http, nullptr);
  // A 200 shows the real server took the request's headers; on failure its error log explains the
  // refusal.
  EXPECT_EQ(http->statusCode(), 200) << nginx->errorLog();
  EXPECT_EQ(rec->body, "hello");
}

TEST_F(URLConnectionTest, DelegateCanStopAtARedirect) {
  server_.enqueue(reply(302, "moved", {{"Location", "/elsewhere"}}));
  auto rec = std::make_unique<Recorder>();
  // Returning nothing stops at the redirect. The 302 reply, body included, becomes the response,
  // and /elsewhere is never asked for.
  rec->onRedirect = [](const URLRequest&) { return std::nullopt; };
  URLConnection connection(URLRequest(server_.url("/a")), rec.get());
  connection.start();
  ASSERT_TRUE(waitFor([&] { return rec->done; }));
  EXPECT_EQ(rec->events.front(), "redirect 302");
  ASSERT_TRUE(rec->response);
  EXPECT_EQ(rec->response->asHTTP()->statusCode(), 302);
  EXPECT_EQ(rec->body, "moved");
  // A single request proves the redirect was not followed.
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(URLConnectionTest, CancelBeforeAnyReplyGivesNoCallback) {
  // The server holds the reply before its head.
  auto gate = std::make_shared<Gate>();
  HttpTestReply held = reply(200, "late");
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  Recorder rec;
  auto connection = URLConnection::connectionWithRequest(URLRequest(server_.url("/slow")), &rec);
  // A waiter on the gate means the request has reached the server, which is now holding its reply.
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  connection->cancel();
  // The gate is opened only after cancel, so the server's reply reaches a connection that may no
  // longer report anything.
  gate->open();
  drainWithMarkerLoad();
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(URLConnectionTest, CancelRightAfterStartGivesNoCallback) {
  Recorder rec;
  auto connection = URLConnection::connectionWithRequest(URLRequest(server_.url("/x")), &rec);
  // Cancelled before the loop has turned once, so the first step of the load, posted by start(),
  // runs (if at all) after cancel.
  connection->cancel();
  drainWithMarkerLoad();
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(URLConnectionTest, StalledServerTimesOut) {
  // The load must time out while the server still holds the head.
  auto gate = std::make_shared<Gate>();  // never opened: stop() releases it
  HttpTestReply held = reply(200, "never");
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  URLRequest request(server_.url("/stall"));
  // A 0.3 s idle time-out, so the silence of the held head ends the load quickly.
  request.setTimeoutInterval(0.3);
  auto rec = load(request);
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->domain, kURLErrorDomain);
  EXPECT_EQ(rec->error->code, kURLErrorTimedOut);
  // The failure is the only event: no response was ever told.
  EXPECT_EQ(rec->events, std::vector<std::string>{"fail"});
}

// A dead name server holds a look-up for more than a minute; the load still ends at its
// time limit, and ending it waits for nothing.
TEST_F(URLConnectionTest, EveryTimeLimitHoldsWhileADeadNameServerHoldsTheLookUp) {
  // The silent name server takes questions and never answers, so a look-up through it hangs.
  testsupport::NameServer silent(testsupport::NameServer::Mode::Silent);
  ASSERT_TRUE(silent.started());
  // Points name resolution at the silent server for the test's length.
  ScopedSetting servers(kNameServersSetting, Value(silent.nameServersSetting()));
  constexpr auto kLimit = std::chrono::milliseconds(300);
  // Far below the look-up's own time-outs (seconds), far above a busy machine's delays.
  constexpr auto kLate = std::chrono::seconds(4);
  // The same hang is ended three ways: the request's idle time-out, a setLimits deadline, and the
  // deadline of a synchronous send.
  enum class Limit { IdleTimeOut, Deadline, SynchronousDeadline };
  for (Limit limit : {Limit::IdleTimeOut, Limit::Deadline, Limit::SynchronousDeadline}) {
    SCOPED_TRACE(int(limit));
    // A different host name in each case.
    URLRequest request("http://hangs" + std::to_string(int(limit)) + ".example.test/feed");
    // In the two deadline cases the idle time-out is 600 s, so only the 300 ms deadline can end
    // the load.
    request.setTimeoutInterval(limit == Limit::IdleTimeOut ? 0.3 : 600);
    const auto before = std::chrono::steady_clock::now();
    Error error;
    if (limit == Limit::SynchronousDeadline) {
      EXPECT_FALSE(URLConnection::sendSynchronousRequest(request, nullptr, &error, 4096, kLimit));
    } else {
      Recorder rec;
      URLConnection connection(request, &rec);
      // A 300 ms deadline with a 4096-byte cap; only the deadline matters here.
      if (limit == Limit::Deadline) connection.setLimits({kLimit, 4096});
      connection.start();
      ASSERT_TRUE(waitFor([&] { return rec.done; }));
      ASSERT_TRUE(rec.error);
      error = *rec.error;
    }
    // Measured after the asynchronous connection has gone out of scope and been destroyed, so the
    // bound also covers ending the load, which must not wait for the hung look-up.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kLate);
    EXPECT_EQ(error.code, kURLErrorTimedOut) << error.localizedDescription();
    // The name server saw a question, so the load really was stuck in the look-up and not failing
    // early.
    EXPECT_FALSE(silent.questions().empty());
  }
}

// Slow, silent and huge servers: each load ends once, by its limits, whatever the server
// does, and nothing of it reaches the delegate afterwards.
TEST_F(URLConnectionTest, LimitsEndEveryLoadOnceWhateverTheServerDoes) {
  using Framing = HttpTestReply::Framing;
  // Each case gives a hostile reply, the error it must end with, and the events that may come
  // before the failure.
  struct Case {
    const char* name;
    HttpTestReply reply;
    bool reachesServerOnly;  // no byte arrives before the deadline must end it
    long code;
    std::vector<std::string> firstEvents;  // what comes before the failure
  };
  // The cap is 262144 bytes; each huge reply sends eight times that, 2 MiB.
  constexpr std::size_t kCap = 256 * 1024;
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(std::string(1000, 't'), Framing::Chunked), false,
       kURLErrorTimedOut, {"response", "data"}},
      {"trickle with length", HttpTestReply::trickle(std::string(1000, 't'), Framing::ContentLength),
       false, kURLErrorTimedOut, {"response", "data"}},
      {"silent", HttpTestReply::silent(), true, kURLErrorTimedOut, {}},
      // An announced length past the cap fails before the response is told.
      {"huge with length", HttpTestReply::huge(8 * kCap, Framing::ContentLength), false,
       kURLErrorDataLengthExceedsMaximum, {}},
      {"huge chunked", HttpTestReply::huge(8 * kCap, Framing::Chunked), false,
       kURLErrorDataLengthExceedsMaximum, {"response", "data"}},
      {"huge until close", HttpTestReply::huge(8 * kCap, Framing::Close), false,
       kURLErrorDataLengthExceedsMaximum, {"response", "data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    // Re-armed for each case after that case's VirtualClock exists, and reset before that clock
    // goes away at the end of the iteration.
    reaper_ = testsupport::armReaper();
    server_.enqueue(c.reply);
    URLRequest request(server_.url("/hostile"));
    // The idle time-out is 60 s on a clock moved by only 6 s, so the only time limit that can fire
    // is the 5 s deadline.
    request.setTimeoutInterval(60);  // the idle time-out never fires in this test
    Recorder rec;
    URLConnection connection(request, &rec);
    // A 5 s deadline on the virtual clock and the 262144-byte cap.
    connection.setLimits(URLLoadLimits{std::chrono::seconds(5), kCap});
    // The server has served the earlier cases: only a request past those is this one's.
    // Ending the load before its request arrived would leave the silent reply queued for
    // the marker load that follows.
    const std::size_t requestsBefore = server_.requestCount();
    connection.start();
    // Only the time-out cases move the clock; the cap cases end by themselves once enough bytes
    // arrive.
    if (c.code == kURLErrorTimedOut) {
      ASSERT_TRUE(waitFor([&] {
        // The silent case waits until its own request has reached the server and the load is still
        // running. The trickle cases wait for the first delivered byte.
        return c.reachesServerOnly ? server_.requestCount() > requestsBefore && !rec.done
                                   : !rec.body.empty();
      }));
      // 4 s is short of the 5 s deadline, so the load must still be running.
      clock.advance(std::chrono::seconds(4));
      // Runs the work the clock move made due, so any timer firing early would end the load before
      // the check below.
      ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
      EXPECT_FALSE(rec.done) << "the deadline is not reached yet";
      // 4 + 2 = 6 s passes the 5 s deadline, so the load must now fail.
      clock.advance(std::chrono::seconds(2));
    }
    ASSERT_TRUE(waitFor([&] { return rec.done; }));
    ASSERT_TRUE(rec.error);
    EXPECT_EQ(rec.error->domain, kURLErrorDomain);
    EXPECT_EQ(rec.error->code, c.code);
    // No byte beyond the cap reaches the delegate.
    EXPECT_LE(rec.body.size(), kCap);
    drainWithMarkerLoad();
    std::vector<std::string> expected = c.firstEvents;
    expected.push_back("fail");
    // Data events collapse: how many reads a body took is not the point.
    std::vector<std::string> seen = rec.events;
    // Runs of "data" collapse into one, so a case expecting {"response", "data", "fail"} matches
    // however many reads the body took.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, expected) << ::testing::PrintToString(rec.events);
    reaper_.reset();
  }
}

// The cap is inclusive: a body of exactly 4096 bytes loads whole, whether announced by
// Content-Length or chunked.
TEST_F(URLConnectionTest, ABodyOfExactlyTheCapLoadsWholeWithinTheDeadline) {
  // The replies are served in order: the first to /length and the second to /chunked.
  server_.enqueue(reply(200, std::string(4096, 'z')));
  server_.enqueue(HttpTestReply::huge(4096, HttpTestReply::Framing::Chunked));
  for (const char* path : {"/length", "/chunked"}) {
    Recorder rec;
    URLConnection connection(URLRequest(server_.url(path)), &rec);
    connection.setLimits(URLLoadLimits{std::chrono::seconds(5), 4096});
    connection.start();
    ASSERT_TRUE(waitFor([&] { return rec.done; })) << path;
    EXPECT_FALSE(rec.error) << path;
    EXPECT_EQ(rec.body.size(), 4096u) << path;
  }
}

// A 5000-byte file against a 4096-byte cap.
TEST_F(URLConnectionTest, AFileURLPastTheCapFails) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "big.txt").string();
  {
    std::ofstream out(path);
    out << std::string(5000, 'f');
  }
  Recorder rec;
  URLConnection connection(URLRequest("file://" + path), &rec);
  connection.setAllowsFileURLs(true);
  connection.setLimits(URLLoadLimits{std::nullopt, 4096});
  connection.start();
  ASSERT_TRUE(waitFor([&] { return rec.done; }));
  ASSERT_TRUE(rec.error);
  EXPECT_EQ(rec.error->code, kURLErrorDataLengthExceedsMaximum);
  // The failure is the only event: no response and no byte are delivered before it.
  EXPECT_EQ(rec.events, std::vector<std::string>{"fail"});
}

// The same hostile servers against the synchronous send: a 64 KiB cap and a 300 ms deadline in
// real time.
TEST_F(URLConnectionTest, SynchronousSendIsBoundedAgainstSlowSilentAndHugeServers) {
  using Framing = HttpTestReply::Framing;
  struct Case {
    const char* name;
    HttpTestReply reply;
    long code;
  };
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(std::string(1000, 't'), Framing::Chunked),
       kURLErrorTimedOut},
      {"trickle with length", HttpTestReply::trickle(std::string(1000, 't'), Framing::ContentLength),
       kURLErrorTimedOut},
      {"silent", HttpTestReply::silent(), kURLErrorTimedOut},
      {"huge with length", HttpTestReply::huge(std::size_t{64} << 20, Framing::ContentLength),
       kURLErrorDataLengthExceedsMaximum},
      {"huge chunked", HttpTestReply::huge(std::size_t{64} << 20, Framing::Chunked),
       kURLErrorDataLengthExceedsMaximum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    URLRequest request(server_.url("/hostile"));
    // The 60 s idle time-out is far past the 300 ms deadline, so the time-out cases fail by the
    // deadline.
    request.setTimeoutInterval(60);
    Error error;
    EXPECT_FALSE(URLConnection::sendSynchronousRequest(request, nullptr, &error, 64 * 1024,
                                                       std::chrono::milliseconds(300)));
    EXPECT_EQ(error.domain, kURLErrorDomain);
    EXPECT_EQ(error.code, c.code);
  }
}

// A synchronous load's deadline passes in real time or on a test's virtual clock, which
// moves on here from another thread while this one waits.
TEST_F(URLConnectionTest, SynchronousDeadlinePassesOnTheVirtualClockToo) {
  // The deadline is 60 s, and this case must not wait a real minute for it.
  VirtualClock clock;
  server_.enqueue(HttpTestReply::silent());
  URLRequest request(server_.url("/silent"));
  // A 600 s idle time-out, so only the 60 s deadline can end the load.
  request.setTimeoutInterval(600);
  // Once the request has reached the server, another thread moves the virtual clock on by 61 s,
  // past the 60 s deadline, while sendSynchronousRequest blocks this thread.
  testsupport::BackgroundClockPusher pusher(
      clock, server_, [&] { return server_.requestCount() > 0; }, false, std::chrono::seconds(61));
  Error error;
  EXPECT_FALSE(URLConnection::sendSynchronousRequest(request, nullptr, &error, 4096,
                                                     std::chrono::seconds(60)));
  EXPECT_EQ(error.code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, DestroyingTheConnectionMidTransferGivesNoCallback) {
  HttpTestReply partial;
  // Announces 1000 bytes, sends 10 and keeps the connection open: the rest never comes.
  partial.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'y');
  server_.enqueue(partial);
  auto rec = std::make_unique<Recorder>();
  auto connection = std::make_unique<URLConnection>(URLRequest(server_.url("/big")), rec.get());
  // Captures the unique_ptr by reference; reset destroys the connection while its own
  // didReceiveData is still on the stack.
  rec->onData = [&] { connection.reset(); };  // from inside the callback
  connection->start();
  // Stops waiting on destruction or on a terminal callback, whichever comes first. The check below
  // requires destruction, with the events and error printed if not.
  ASSERT_TRUE(waitFor([&] { return connection == nullptr || rec->done; }))
      << ::testing::PrintToString(rec->events);
  ASSERT_EQ(connection, nullptr) << ::testing::PrintToString(rec->events) << " "
                                 << (rec->error ? ::testing::PrintToString(rec->error->userInfo)
                                                : "");
  drainWithMarkerLoad();
  // Exactly one response and one data event: after destruction no failure and no finish are
  // reported, even once the marker load has drained the server.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"response", "data"}));
}

TEST_F(URLConnectionTest, SynchronousSendReturnsBodyAndResponse) {
  // A 201 with a body shows that any status the server sends comes back, together with its
  // response.
  server_.enqueue(reply(201, "created", {{"Content-Type", "text/plain"}}));
  URLRequest request(server_.url("/sync"));
  request.setHTTPMethod("POST");
  request.setHTTPBody("payload");
  std::unique_ptr<URLResponse> response;
  Error error;
  std::optional<std::string> body =
      URLConnection::sendSynchronousRequest(request, &response, &error);
  ASSERT_TRUE(body) << error.localizedDescription();
  EXPECT_EQ(*body, "created");
  ASSERT_TRUE(response && response->asHTTP());
  EXPECT_EQ(response->asHTTP()->statusCode(), 201);
  // The POST body reached the server intact.
  EXPECT_EQ(server_.requests().back().body, "payload");
}

// A synchronous load turns its loop in a private mode: the name look-up's result, which
// comes from another thread, must reach it there, on the main thread and on a worker.
TEST_F(URLConnectionTest, SynchronousSendResolvesHostNamesOnAnyThread) {
  // Every host-name case runs both on the main thread and on a thread of its own.
  for (bool onWorker : {false, true}) {
    for (const auto& c : testsupport::hostNameCases()) {
      SCOPED_TRACE(c.host + (onWorker ? " on a worker" : " on the main thread"));
      // A route rather than a queued reply: GET /named is answered however many requests arrive,
      // including none when a name does not resolve.
      server_.route("GET", "/named", reply(200, "found", {}));
      const std::string url = "http://" + c.host + ":" + std::to_string(server_.port()) + "/named";
      std::optional<std::string> body;
      Error error;
      auto send = [&] {
        // Bounded well below the idle time-out, so a look-up that never arrives fails
        // as a time-out, not as the outcome each case expects.
        body = URLConnection::sendSynchronousRequest(URLRequest(url), nullptr, &error, 4096,
                                                     std::chrono::seconds(30));
      };
      if (onWorker) {
        // The worker is joined at once, so send runs on another thread while this one only waits
        // for it.
        std::thread worker(send);
        worker.join();
      } else {
        send();
      }
      if (c.resolves) {
        ASSERT_TRUE(body) << error.localizedDescription();
        EXPECT_EQ(*body, "found");
      } else {
        // A name that does not resolve ends with kURLErrorCannotFindHost, not with the 30 s
        // deadline.
        EXPECT_FALSE(body);
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, kURLErrorCannotFindHost) << error.localizedDescription();
      }
    }
  }
}

TEST_F(URLConnectionTest, SynchronousSendStopsAtItsSizeLimit) {
  // 5000 bytes exceed the 4096-byte limit; the second reply is exactly 4096 bytes.
  server_.enqueue(reply(200, std::string(5000, 'x'), {}));
  server_.enqueue(reply(200, std::string(4096, 'y'), {}));
  Error error;
  EXPECT_FALSE(URLConnection::sendSynchronousRequest(URLRequest(server_.url("/big")), nullptr,
                                                     &error, 4096));
  EXPECT_EQ(error.domain, kURLErrorDomain);
  EXPECT_EQ(error.code, kURLErrorDataLengthExceedsMaximum);
  auto body =
      URLConnection::sendSynchronousRequest(URLRequest(server_.url("/fits")), nullptr, &error, 4096);
  ASSERT_TRUE(body) << error.localizedDescription();
  // A limit of n admits a body of exactly n bytes.
  EXPECT_EQ(body->size(), 4096u) << "exactly the limit fits";
}

TEST_F(URLConnectionTest, SynchronousSendEndsAtItsDeadline) {
  // The server sends half the body, then stalls: only the overall deadline ends the wait.
  auto gate = std::make_shared<testsupport::Gate>();
  // The server sends 50 of 100 announced bytes, then holds at the gate.
  auto stalled = reply(200, std::string(100, 'x'), {});
  stalled.holdInsideBody = gate;
  stalled.holdInsideBodyAt = 50;
  server_.enqueue(stalled);
  URLRequest request(server_.url("/slow"));
  // The 60 s idle time-out is far past the 300 ms deadline, so the deadline must end the wait.
  request.setTimeoutInterval(60);
  Error error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(URLConnection::sendSynchronousRequest(request, nullptr, &error,
                                                     std::numeric_limits<std::size_t>::max(),
                                                     std::chrono::milliseconds(300)));
  // 30 s is far above 300 ms and still below the 60 s idle time-out, so a pass cannot come from
  // the idle time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(error.domain, kURLErrorDomain);
  EXPECT_EQ(error.code, kURLErrorTimedOut);
  EXPECT_EQ(error.localizedDescription(), "The request did not end within its time limit.");
  // The failing URL is recorded in userInfo under kURLErrorFailingURLStringKey.
  EXPECT_EQ(error.userInfo[std::string(kURLErrorFailingURLStringKey)], request.url());
  // Releases the held server thread, so the next exchange is served.
  gate->open();
  server_.enqueue(reply(200, "quick", {}));
  // A later load on the same server still succeeds, so the stopped load left nothing behind.
  auto body = URLConnection::sendSynchronousRequest(URLRequest(server_.url("/quick")), nullptr,
                                                    &error, 4096, std::chrono::seconds(20));
  ASSERT_TRUE(body) << error.localizedDescription();
  EXPECT_EQ(*body, "quick");
}

TEST_F(URLConnectionTest, SynchronousSendEndsWhenToldToStop) {
  // The server holds its reply; the caller's stop condition (here: the request has reached
  // the server, which another thread tells) ends the wait long before the idle time-out.
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, "late", {});
  held.holdBeforeHead = gate;
  server_.enqueue(held);
  URLRequest request(server_.url("/held"));
  // A 600 s idle time-out, so only the stop condition can end this wait.
  request.setTimeoutInterval(600);
  Error error;
  EXPECT_FALSE(URLConnection::sendSynchronousRequest(request, nullptr, &error,
                                                     std::numeric_limits<std::size_t>::max(),
                                                     std::nullopt, [&] { return gate->hasWaiter(); }));
  EXPECT_EQ(error.domain, kURLErrorDomain);
  EXPECT_EQ(error.code, kURLErrorCancelled);
  EXPECT_EQ(error.localizedDescription(), "The request was cancelled.");
  EXPECT_EQ(error.userInfo[std::string(kURLErrorFailingURLStringKey)], request.url());
  gate->open();
  // A stop condition that never holds changes nothing.
  server_.enqueue(reply(200, "quick", {}));
  // A stop condition that is always false lets the load end normally.
  auto body = URLConnection::sendSynchronousRequest(URLRequest(server_.url("/quick")), nullptr,
                                                    &error, 4096, std::nullopt, [] { return false; });
  ASSERT_TRUE(body) << error.localizedDescription();
  EXPECT_EQ(*body, "quick");
}

TEST_F(URLConnectionTest, SynchronousSendReportsFailure) {
  std::unique_ptr<URLResponse> response;
  Error error;
  EXPECT_FALSE(
      URLConnection::sendSynchronousRequest(URLRequest("ftp://127.0.0.1/x"), &response, &error));
  EXPECT_EQ(error.code, kURLErrorUnsupportedURL);
  // On failure before any response, the response pointer is left empty.
  EXPECT_FALSE(response);
}

TEST_F(URLConnectionTest, FileURLsLoadOnlyWhenAllowed) {
  testsupport::TempDir dir;
  // A space in the file name tests that the URL's percent-encoding is decoded into the path.
  auto path = dir.path() / "page one.html";
  testsupport::writeFile(path, "<p>local</p>");
  // "%20" in the URL names the file "page one.html" on disk.
  std::string url = "file://" + dir.path().string() + "/page%20one.html";

  // Without permission a file URL fails as unsupported, and the failure is its only event.
  auto refused = load(URLRequest(url), /*allowFiles=*/false);
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code, kURLErrorUnsupportedURL);
  EXPECT_EQ(refused->events, std::vector<std::string>{"fail"});

  auto allowed = load(URLRequest(url), /*allowFiles=*/true);
  ASSERT_FALSE(allowed->error) << allowed->error->localizedDescription();
  EXPECT_EQ(allowed->body, "<p>local</p>");
  ASSERT_TRUE(allowed->response);
  // A file response is not an HTTP response; asHTTP gives nothing.
  EXPECT_FALSE(allowed->response->asHTTP());
  // The type comes from the .html extension.
  EXPECT_EQ(allowed->response->mimeType(), "text/html");
  // "<p>local</p>" is 3 + 5 + 4 = 12 bytes, the file's size.
  EXPECT_EQ(allowed->response->expectedContentLength(), 12);

  auto missing = load(URLRequest("file://" + dir.path().string() + "/none"), true);
  ASSERT_TRUE(missing->error);
  // A file that does not exist gets its own code, kURLErrorFileDoesNotExist.
  EXPECT_EQ(missing->error->code, kURLErrorFileDoesNotExist);
}

TEST_F(URLConnectionTest, RedirectToAFileURLIsRefusedEvenWhenFilesAreAllowed) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.path() / "secret", "local");
  server_.enqueue(redirectTo(302, "file://" + (dir.path() / "secret").string()));
  // File URLs are allowed, yet the redirect to one fails: the permission covers only the first
  // URL.
  auto rec = load(URLRequest(server_.url("/r")), /*allowFiles=*/true);
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->code, kURLErrorUnsupportedURL);
  // None of the file's content reaches the delegate.
  EXPECT_TRUE(rec->body.empty());
}

TEST_F(URLConnectionTest, DelegateHearsOfARedirectToAnotherSchemeButItIsNotFollowed) {
  for (bool stopThere : {false, true}) {
    SCOPED_TRACE(stopThere);
    // A redirect to a scheme that is neither http nor https.
    server_.enqueue(redirectTo(302, "itms-apps://store.example/app/id7"));
    std::vector<std::string> targets;
    auto rec = load(URLRequest(server_.url("/r")), false, [&](const URLRequest& next) {
      // The delegate still hears of the target, with its URL unchanged.
      targets.push_back(next.url());
      return stopThere ? std::nullopt : std::optional<URLRequest>(next);
    });
    EXPECT_EQ(targets, std::vector<std::string>{"itms-apps://store.example/app/id7"});
    if (stopThere) {
      ASSERT_FALSE(rec->error);
      ASSERT_TRUE(rec->response);
      // When the delegate stops there, the 302 is delivered as a response without error.
      EXPECT_EQ(rec->response->asHTTP()->statusCode(), 302);
    } else {
      ASSERT_TRUE(rec->error);
      // When the delegate lets it go on, the load fails as unsupported.
      EXPECT_EQ(rec->error->code, kURLErrorUnsupportedURL);
    }
  }
}

TEST_F(URLConnectionTest, MalformedURLAndUnknownSchemeFail) {
  struct Case {
    std::string url;
    long code;
  };
  // Text that does not parse as a URL gives kURLErrorBadURL; a well-formed URL with an unknown
  // scheme gives kURLErrorUnsupportedURL.
  const Case cases[] = {
      {"not a url", kURLErrorBadURL},
      {"gopher://127.0.0.1/", kURLErrorUnsupportedURL},
  };
  for (const Case& c : cases) {
    auto rec = load(URLRequest(c.url));
    ASSERT_TRUE(rec->error) << c.url;
    EXPECT_EQ(rec->error->code, c.code) << c.url;
  }
}

// Starts a detached thread's https load at a peer that takes the connection and never
// answers the client's hello, and exits once the hello has arrived.
[[noreturn]] void exitWhileADetachedHttpsLoadWaitsForTheHandshake() {
  // Port 0 in the zeroed address lets bind pick a free loopback port; getsockname then reads that
  // port back.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Distinct exit codes 5, 6 and 7 tell set-up failures apart from the expected exit code 0.
    std::_Exit(5);
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/held";
  // The detached thread's synchronous send stops once Thread::isExiting holds, that is, only after
  // the exit is under way.
  Thread::detach([url] {
    Error error;
    (void)URLConnection::sendSynchronousRequest(URLRequest(url), nullptr, &error, 4096,
                                                std::nullopt, &Thread::isExiting);
  });
  // Both waits below are bounded by the support library's usual wait time-out.
  const int waitMs = int(std::chrono::milliseconds(testsupport::kWaitTimeout).count());
  pollfd incoming{listener, POLLIN, 0};
  // First wait: the load connects to the listener.
  if (::poll(&incoming, 1, waitMs) != 1) std::_Exit(6);
  pollfd hello{::accept(listener, nullptr, nullptr), POLLIN, 0};
  // Second wait: readable data on the accepted socket, the client's hello. The peer never answers
  // it, so the load stays in the handshake.
  if (hello.fd < 0 || ::poll(&hello, 1, waitMs) != 1) std::_Exit(7);
  ::alarm(10);  // an exit that waits for the load fails
  // std::exit runs static destructors while the detached thread is still inside its https load.
  std::exit(0);
}

// The process exits while a detached thread's https load waits for the server's half of
// the handshake. That thread ends only once the exit is under way (it stops when told the
// process is exiting), after the static objects made since it began are gone; the TLS
// library, first used by that very thread, must still be whole for it. In a fresh process,
// so that the thread is the first to use TLS there; the leak checker reports the thread's
// TLS state lost when the library was torn down first.
TEST(URLConnectionExitTest, ADetachedHttpsLoadEndedAtExitFindsTheTlsLibraryWhole) {
  // The threadsafe style runs the death test in a freshly executed test binary, so the detached
  // thread is the first in that process to use TLS.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only a clean exit with code 0 passes; stderr is not checked.
  EXPECT_EXIT(exitWhileADetachedHttpsLoadWaitsForTheHandshake(), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
}  // namespace platform
