// Authentication of HTTPRequest against loopback peers: Basic with the scripted server,
// Digest with a real Apache httpd (mod_auth_digest), NTLMv2 with a scripted responder
// checked by an independent computation, and Basic proxy authentication with a real squid.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "platform/base/app_home.h"
#include "platform/net/http_authentication.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/apache_server.h"
#include "support/http_test_server.h"
#include "support/ntlm_verifier.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/squid_proxy.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::urlOf;
using testsupport::waitFor;
namespace ntlm = testsupport::ntlm;

HttpTestReply challengeReply(const std::string& value, int status = 401) {
  HttpTestReply reply;
  reply.status = status;
  reply.reason = status == 407 ? "Proxy Authentication Required" : "Unauthorized";
  if (!value.empty()) {
    reply.headers = {{status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", value}};
  }
  reply.body = "challenge body";
  return reply;
}

HttpTestReply ok(const std::string& body = "welcome") {
  HttpTestReply reply;
  reply.body = body;
  return reply;
}

std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + HTTPRequest::base64forData(user + ":" + password);
}

long errorCode(const HTTPRequest& r) {
  return r.error() ? r.error()->code : 0;
}

// Answers the credentials question with fixed credentials, at once or when told.
class CredentialsDelegate : public HTTPRequestDelegate {
 public:
  bool answersAuthenticationNeededForRequest() const override { return answers; }
  bool answersProxyAuthenticationNeededForRequest() const override { return answers; }
  void authenticationNeededForRequest(HTTPRequest& request) override {
    ++questions;
    storeSizeWhenAsked = HTTPRequest::sessionCredentialsStore().size();
    asked = request.shared_from_this();
    if (answerAtOnce) answer();
  }
  void proxyAuthenticationNeededForRequest(HTTPRequest& request) override {
    ++proxyQuestions;
    asked = request.shared_from_this();
    if (answerAtOnce) answer();
  }
  void answer() {
    ASSERT_TRUE(asked);
    if (asked->authenticationNeeded() == 2) {
      asked->setProxyUsername(user);
      asked->setProxyPassword(password);
    } else {
      asked->setUsername(user);
      asked->setPassword(password);
    }
    asked->retryUsingSuppliedCredentials();
  }

  bool answers = true;
  bool answerAtOnce = true;
  std::string user = "alice";
  std::string password = "s3cret";
  int questions = 0;
  int proxyQuestions = 0;
  std::size_t storeSizeWhenAsked = 0;
  std::shared_ptr<HTTPRequest> asked;
};

void forgetSessionCredentials() {
  HTTPRequest::clearSession();
  for (const auto& e : HTTPRequest::sessionProxyCredentialsStore()) {
    HTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
  }
  platform::HttpCredentialStorage::shared().removeAllSessionCredentials();
}

// Each test has a fresh home (the credential storage's file) and empty session stores.
class HTTPRequestAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    forgetSessionCredentials();
    ASSERT_TRUE(server.start());
  }
  void TearDown() override {
    server.stop();
    forgetSessionCredentials();
  }

  std::shared_ptr<HTTPRequest> request(const std::string& path) {
    return HTTPRequest::requestWithURL(urlOf(server.url(path)));
  }
  std::shared_ptr<HTTPRequest> request(const std::string& path, const std::string& user,
                                       const std::string& password) {
    auto r = request(path);
    r->setUsername(user);
    r->setPassword(password);
    return r;
  }
  static void runAsynchronously(const std::shared_ptr<HTTPRequest>& r) {
    r->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return r->complete() && !r->inProgress(); }));
  }

  testsupport::TempDir home;
  HttpTestServer server;
};

// ---- Basic before any challenge

TEST_F(HTTPRequestAuthTest, BasicGoesBeforeAnyChallengeOnlyWithUserAndPasswordAndNoDomain) {
  struct Case {
    std::optional<std::string> user, password, domain;
    bool beforeChallenge;
    std::string expected;
  } cases[] = {
      {"alice", "s3cret", std::nullopt, true, "Basic YWxpY2U6czNjcmV0"},
      {"alice", "", std::nullopt, true, "Basic YWxpY2U6"},
      {"alice", "s3cret", "CORP", true, ""},
      {"alice", std::nullopt, std::nullopt, true, ""},
      {"alice", "s3cret", std::nullopt, false, ""},
  };
  std::size_t i = 0;
  for (const auto& c : cases) {
    server.enqueue(ok());
    auto r = request("/");
    r->setUsername(c.user);
    r->setPassword(c.password);
    r->setDomain(c.domain);
    r->setUseSessionPersistence(false);
    r->setShouldPresentCredentialsBeforeChallenge(c.beforeChallenge);
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << i;
    EXPECT_EQ(server.requests()[i].header("Authorization"), c.expected) << i;
    ++i;
  }
}

// The push registration's request: a PUT with a body and a user name and password.
TEST_F(HTTPRequestAuthTest, PutWithCredentialsIsSentOnceWithBasic) {
  server.enqueue(ok());
  auto r = request("/devices/abc");
  r->setRequestMethod("PUT");
  r->appendPostData("{\"token\":\"abc\"}");
  r->setUsername("app-key");
  r->setPassword("app-secret");
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].body, "{\"token\":\"abc\"}");
  EXPECT_EQ(server.requests()[0].header("Authorization"), basic("app-key", "app-secret"));
}

TEST_F(HTTPRequestAuthTest, ASecondRequestToTheOriginReusesTheSessionEntry) {
  server.enqueue(ok());
  server.enqueue(ok());
  auto first = request("/a", "alice", "s3cret");
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  auto store = HTTPRequest::sessionCredentialsStore();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].authenticationScheme, "Basic");
  EXPECT_FALSE(store[0].authentication);

  auto second = request("/b/c");
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(server.requests()[1].header("Authorization"), basic("alice", "s3cret"));

  HttpTestServer other;
  ASSERT_TRUE(other.start());
  auto elsewhere = HTTPRequest::requestWithURL(urlOf(other.url("/")));
  elsewhere->startSynchronous();
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
  // The same request again does not pile up entries.
  auto again = request("/a", "alice", "s3cret");
  server.enqueue(ok());
  again->startSynchronous();
  EXPECT_EQ(HTTPRequest::sessionCredentialsStore().size(), 1u);
}

TEST_F(HTTPRequestAuthTest, ARedirectToAnotherOriginCarriesNoCredentials) {
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  HttpTestReply moved;
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", other.url("/landing")}};
  server.enqueue(moved);
  other.enqueue(ok());
  auto r = request("/start", "alice", "s3cret");
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(server.requests()[0].header("Authorization"), basic("alice", "s3cret"));
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
  for (const auto& e : HTTPRequest::sessionCredentialsStore()) {
    EXPECT_NE(e.url.port(), std::optional<int>(other.port())) << e.url.string();
  }
}

// A user name and password are given for the request's first origin: a server that a
// redirect leads to (another port here: another origin) may challenge, but it never gets
// them, whether they went before any challenge or answered the first server's challenge.
TEST_F(HTTPRequestAuthTest, TheRequestsCredentialsAnswerNoChallengeOfAnotherOrigin) {
  struct Case {
    const char* name;
    bool firstServerChallenges;
    int redirect;
  };
  for (const Case& c : {Case{"Basic before the challenge, 302", false, 302},
                        Case{"answered the first challenge, 302", true, 302},
                        Case{"answered the first challenge, 307", true, 307}}) {
    SCOPED_TRACE(c.name);
    forgetSessionCredentials();
    HttpTestServer other;
    ASSERT_TRUE(other.start());
    if (c.firstServerChallenges) server.enqueue(challengeReply("Basic realm=\"first\""));
    HttpTestReply moved;
    moved.status = c.redirect;
    moved.reason = "Moved";
    moved.headers = {{"Location", other.url("/landing")}};
    server.enqueue(moved);
    other.enqueue(challengeReply("Basic realm=\"other\""));
    other.enqueue(ok("taken"));
    std::size_t before = server.requestCount();
    auto r = request("/start", "u", "p");
    r->setShouldPresentCredentialsBeforeChallenge(!c.firstServerChallenges);
    r->startSynchronous();
    // The first server had them; the other one asked and got nothing: nobody else can
    // answer, so the request fails as unauthenticated.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Basic dTpw");
    EXPECT_EQ(server.requestCount() - before, c.firstServerChallenges ? 2u : 1u);
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), "");
    EXPECT_EQ(errorCode(*r), AuthenticationErrorType);
    for (const auto& e : HTTPRequest::sessionCredentialsStore()) {
      EXPECT_NE(e.url.port(), std::optional<int>(other.port())) << e.url.string();
    }
  }
}

// The delegate is asked for the other server's challenge instead, and what it sets then
// answers that server.
TEST_F(HTTPRequestAuthTest, TheDelegateAnswersTheChallengeOfTheServerARedirectLedTo) {
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  HttpTestReply moved;
  moved.status = 302;
  moved.reason = "Found";
  moved.headers = {{"Location", other.url("/landing")}};
  server.enqueue(moved);
  other.enqueue(challengeReply("Basic realm=\"other\""));
  other.enqueue(ok("inside"));
  CredentialsDelegate answers;
  answers.user = "bob";
  answers.password = "b";
  auto r = request("/start", "u", "p");
  r->setDelegate(&answers);
  r->startAsynchronous();
  ASSERT_TRUE(waitFor([&] { return r->complete() && !r->inProgress(); }));
  r->setDelegate(nullptr);
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->responseString(), "inside");
  EXPECT_EQ(answers.questions, 1);
  ASSERT_EQ(other.requestCount(), 2u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
  EXPECT_EQ(other.requests()[1].header("Authorization"), basic("bob", "b"));
}

// ---- answering a challenge

TEST_F(HTTPRequestAuthTest, AChallengeIsAnsweredWithTheRequestsCredentials) {
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(ok("inside"));
  auto r = request("/secret", "alice", "s3cret");
  r->setShouldPresentCredentialsBeforeChallenge(false);
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->responseString(), "inside");
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "");
  EXPECT_EQ(server.requests()[1].header("Authorization"), basic("alice", "s3cret"));
  EXPECT_EQ(r->authenticationScheme(), "Basic");
  EXPECT_EQ(r->authenticationRealm(), "vault");
  EXPECT_EQ(r->authenticationRetryCount(), 1);
  ASSERT_TRUE(r->requestCredentials());
  EXPECT_EQ(r->requestCredentials()->username, "alice");
  auto store = HTTPRequest::sessionCredentialsStore();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].authenticationRealm, "vault");
  EXPECT_TRUE(store[0].authentication);
  EXPECT_EQ(store[0].credentials, r->requestCredentials());
}

TEST_F(HTTPRequestAuthTest, CredentialsInTheURLAnswerAChallenge) {
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(ok());
  auto r = HTTPRequest::requestWithURL(
      urlOf("http://bob:pa%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/"));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(server.requests()[1].header("Authorization"), basic("bob", "pa:ss"));
}

TEST_F(HTTPRequestAuthTest, WithoutAnySourceOfCredentialsTheRequestFails) {
  struct Case {
    HttpTestReply reply;
    bool delegateAnswers;
    long code;
    std::string description;
  } cases[] = {
      {challengeReply("Basic realm=\"vault\""), false, 3, "Authentication needed"},
      {challengeReply("Digest realm=\"vault\", nonce=\"abc\""), false, 3, "Authentication needed"},
      {challengeReply("Negotiate"), true, 7,
       "Failed to get authentication object from response headers"},
      {challengeReply(""), true, 7, "Failed to get authentication object from response headers"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    CredentialsDelegate delegate;
    delegate.answers = c.delegateAnswers;
    auto r = request("/");
    r->setDelegate(&delegate);
    r->startSynchronous();
    ASSERT_TRUE(r->error()) << c.description;
    EXPECT_EQ(r->error()->code, c.code) << c.description;
    EXPECT_EQ(r->error()->localizedDescription(), c.description);
    EXPECT_EQ(server.requestCount(), ++sent);
    EXPECT_EQ(delegate.questions, 0);
    r->setDelegate(nullptr);
  }
}

TEST_F(HTTPRequestAuthTest, ARepeatedChallengeAfterCredentialsFailsWithoutLooping) {
  for (int i = 0; i < 5; ++i) server.enqueue(challengeReply("Basic realm=\"vault\""));
  auto r = request("/", "alice", "wrong");
  r->startSynchronous();
  EXPECT_EQ(errorCode(*r), AuthenticationErrorType);
  // Sent before the challenge, then once as its answer: refused twice, no third try.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(HTTPRequest::sessionCredentialsStore().empty());
}

TEST_F(HTTPRequestAuthTest, AWrongPasswordLeavesTheSessionStoreBeforeTheDelegateIsAsked) {
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(ok("inside"));
  CredentialsDelegate delegate;
  auto r = request("/", "alice", "wrong");
  r->setShouldPresentCredentialsBeforeChallenge(false);
  r->setDelegate(&delegate);
  runAsynchronously(r);
  r->setDelegate(nullptr);
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(delegate.questions, 1);
  EXPECT_EQ(delegate.storeSizeWhenAsked, 0u);
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.requests()[1].header("Authorization"), basic("alice", "wrong"));
  EXPECT_EQ(server.requests()[2].header("Authorization"), basic("alice", "s3cret"));
  auto store = HTTPRequest::sessionCredentialsStore();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].credentials->password, "s3cret");
  EXPECT_EQ(r->authenticationRetryCount(), 2);
}

TEST_F(HTTPRequestAuthTest, ASynchronousRequestOnTheMainThreadIsAnsweredOrFailsInsteadOfHanging) {
  for (bool answerAtOnce : {true, false}) {
    forgetSessionCredentials();
    server.enqueue(challengeReply("Basic realm=\"vault\""));
    if (answerAtOnce) server.enqueue(ok());
    CredentialsDelegate delegate;
    delegate.answerAtOnce = answerAtOnce;
    auto r = request("/");
    r->setDelegate(&delegate);
    auto reaper = testsupport::armReaper();
    r->startSynchronous();
    r->setDelegate(nullptr);
    EXPECT_EQ(delegate.questions, 1);
    EXPECT_EQ(errorCode(*r), answerAtOnce ? 0L : long(AuthenticationErrorType)) << answerAtOnce;
    // A late answer changes nothing.
    delegate.answer();
    EXPECT_TRUE(r->complete());
  }
}

TEST_F(HTTPRequestAuthTest, AnAsynchronousRequestWaitsForALateAnswerOrACancel) {
  for (bool cancel : {false, true}) {
    forgetSessionCredentials();
    server.enqueue(challengeReply("Basic realm=\"vault\""));
    if (!cancel) server.enqueue(ok());
    CredentialsDelegate delegate;
    delegate.answerAtOnce = false;
    auto r = request("/");
    r->setDelegate(&delegate);
    r->startAsynchronous();
    ASSERT_TRUE(waitFor([&] { return delegate.questions == 1; }));
    EXPECT_FALSE(r->complete());
    EXPECT_EQ(r->authenticationNeeded(), 1);
    if (cancel) {
      r->cancel();
    } else {
      delegate.answer();
    }
    ASSERT_TRUE(waitFor([&] { return r->complete() && !r->inProgress(); }));
    r->setDelegate(nullptr);
    EXPECT_EQ(errorCode(*r), cancel ? long(RequestCancelledErrorType) : 0L);
  }
}

TEST_F(HTTPRequestAuthTest, KeychainPersistenceKeepsCredentialsInAnOwnerOnlyFile) {
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(ok());
  auto first = request("/", "alice", "s3cret");
  first->setShouldPresentCredentialsBeforeChallenge(false);
  first->setUseKeychainPersistence(true);
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  auto saved = HTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "vault");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->password, "s3cret");
  struct stat st {};
  ASSERT_EQ(::stat(platform::HttpCredentialStorage::shared().permanentFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  forgetSessionCredentials();
  server.enqueue(challengeReply("Basic realm=\"vault\""));
  server.enqueue(ok());
  auto second = request("/other");
  second->setUseKeychainPersistence(true);
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(server.requests()[3].header("Authorization"), basic("alice", "s3cret"));

  HTTPRequest::removeCredentialsForHost("127.0.0.1", server.port(), "http", "vault");
  EXPECT_FALSE(HTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "vault"));
}

TEST_F(HTTPRequestAuthTest, ClearSessionEmptiesTheServerStoreButNotTheProxyStore) {
  auto credentials =
      std::make_shared<const platform::HttpCredentials>(platform::HttpCredentials{"u", "p", ""});
  HTTPRequest::storeAuthenticationCredentialsInSessionStore(
      {credentials, urlOf(server.url("/")), "Basic", std::nullopt, nullptr});
  HTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(
      {credentials, "127.0.0.1", 3128, "Basic", nullptr});
  // The same credentials object stored again replaces its entry.
  HTTPRequest::storeAuthenticationCredentialsInSessionStore(
      {credentials, urlOf(server.url("/x")), "Basic", std::nullopt, nullptr});
  ASSERT_EQ(HTTPRequest::sessionCredentialsStore().size(), 1u);
  EXPECT_EQ(HTTPRequest::sessionCredentialsStore()[0].url.path(), "/x");
  HTTPRequest::clearSession();
  EXPECT_TRUE(HTTPRequest::sessionCredentialsStore().empty());
  EXPECT_EQ(HTTPRequest::sessionProxyCredentialsStore().size(), 1u);
}

TEST_F(HTTPRequestAuthTest, CopiesKeepTheCredentialSettings) {
  auto r = request("/", "alice", "s3cret");
  r->setDomain("CORP");
  r->setProxyUsername("pu");
  r->setUseKeychainPersistence(true);
  r->setUseSessionPersistence(false);
  r->setShouldPresentAuthenticationDialog(true);
  r->setShouldPresentProxyAuthenticationDialog(false);
  r->setShouldPresentCredentialsBeforeChallenge(false);
  for (const auto& c : {r->copy(), r->HEADRequest()}) {
    EXPECT_EQ(c->username(), "alice");
    EXPECT_EQ(c->password(), "s3cret");
    EXPECT_EQ(c->domain(), "CORP");
    EXPECT_EQ(c->proxyUsername(), "pu");
    EXPECT_TRUE(c->useKeychainPersistence());
    EXPECT_FALSE(c->useSessionPersistence());
    EXPECT_TRUE(c->shouldPresentAuthenticationDialog());
    EXPECT_FALSE(c->shouldPresentProxyAuthenticationDialog());
    EXPECT_FALSE(c->shouldPresentCredentialsBeforeChallenge());
  }
  auto fresh = request("/");
  EXPECT_TRUE(fresh->useSessionPersistence());
  EXPECT_FALSE(fresh->useKeychainPersistence());
  EXPECT_TRUE(fresh->shouldPresentCredentialsBeforeChallenge());
  EXPECT_FALSE(fresh->shouldPresentAuthenticationDialog());
  EXPECT_TRUE(fresh->shouldPresentProxyAuthenticationDialog());
}

TEST(HTTPRequestBase64Test, EncodesStandardBase64OnOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(HTTPRequest::base64forData(c.in), c.out) << c.in;
  std::string longText = HTTPRequest::base64forData(std::string(300, 'x'));
  EXPECT_EQ(longText.size(), 400u);
  EXPECT_EQ(longText.find('\n'), std::string::npos);
  auto r = HTTPRequest::requestWithURL(urlOf("http://127.0.0.1/"));
  r->addBasicAuthenticationHeaderWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(r->requestHeaders().at("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// ---- NTLM against a scripted responder

TEST_F(HTTPRequestAuthTest, NtlmNegotiatesAndAuthenticatesOnOneConnection) {
  server.enqueue(challengeReply("NTLM"));
  server.enqueue(challengeReply("NTLM " + ntlm::base64Encode(ntlm::challengeMessage())));
  server.enqueue(ok("ntlm ok"));
  auto r = request("/intranet", "User", "Password");
  r->setDomain("Domain");
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->responseString(), "ntlm ok");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "");  // a domain: nothing before the challenge
  std::string negotiate = requests[1].header("Authorization");
  ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u) << negotiate;
  EXPECT_TRUE(ntlm::isMessageOfType(ntlm::base64Decode(negotiate.substr(5)), 1));
  std::string authenticate = requests[2].header("Authorization");
  ASSERT_EQ(authenticate.rfind("NTLM ", 0), 0u) << authenticate;
  auto type3 = ntlm::parseAuthenticate(ntlm::base64Decode(authenticate.substr(5)));
  ASSERT_TRUE(type3);
  EXPECT_EQ(type3->user, ntlm::utf16le("User"));
  EXPECT_EQ(type3->domain, ntlm::utf16le("Domain"));
  EXPECT_TRUE(ntlm::proofsMatch(*type3, ntlm::testServerChallenge(), "User", "Password", "Domain"));
  // The server's challenge belongs to the connection that carried the NEGOTIATE message.
  EXPECT_EQ(requests[1].connectionIndex, requests[2].connectionIndex);
  EXPECT_EQ(r->authenticationScheme(), "NTLM");
  EXPECT_FALSE(r->authenticationRealm());
}

TEST_F(HTTPRequestAuthTest, NtlmWithWrongCredentialsFailsAfterItsSecondAnswer) {
  server.enqueue(challengeReply("NTLM"));
  server.enqueue(challengeReply("NTLM " + ntlm::base64Encode(ntlm::challengeMessage())));
  server.enqueue(challengeReply("NTLM"));
  server.enqueue(challengeReply("NTLM"));
  auto r = request("/intranet", "User", "wrong");
  r->setDomain("Domain");
  r->startSynchronous();
  EXPECT_EQ(errorCode(*r), AuthenticationErrorType);
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(r->authenticationRetryCount(), 2);
}

// ---- Digest against Apache httpd

class HTTPRequestDigestTest : public HTTPRequestAuthTest {
 protected:
  void SetUp() override {
    HTTPRequestAuthTest::SetUp();
    std::string whyNot;
    apache = testsupport::ApacheServer::start({}, &whyNot);
    ASSERT_TRUE(apache) << whyNot;
    testsupport::writeFile(apache->documentRoot() / "index.html", "digest ok");
    testsupport::writeFile(apache->documentRoot() / "other.html", "other");
  }
  std::unique_ptr<testsupport::ApacheServer> apache;
};

TEST_F(HTTPRequestDigestTest, RightPasswordIsTakenAndReusedForTheSession) {
  auto r = HTTPRequest::requestWithURL(urlOf(apache->url("/index.html")));
  r->setUsername("alice");
  r->setPassword("s3cret");
  r->setShouldPresentCredentialsBeforeChallenge(false);
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription() << apache->errorLog();
  EXPECT_EQ(r->responseString(), "digest ok");
  EXPECT_EQ(r->authenticationScheme(), "Digest");
  EXPECT_EQ(r->authenticationRealm(), "Digest Realm");

  // Another page of the same server: the session's Digest answer goes at once.
  auto again = HTTPRequest::requestWithURL(urlOf(apache->url("/other.html")));
  again->startSynchronous();
  ASSERT_FALSE(again->error()) << again->error()->localizedDescription();
  EXPECT_EQ(again->responseString(), "other");
  // httpd writes a request's log line after its answer: wait for the lines.
  ASSERT_TRUE(apache->awaitAccessLogLines(3)) << apache->errorLog();
  auto log = apache->accessLogLines();
  ASSERT_EQ(log.size(), 3u) << apache->errorLog();
  EXPECT_NE(log[0].find(" 401"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" 200"), std::string::npos) << log[1];
  EXPECT_NE(log[2].find("GET /other.html HTTP/1.1 200"), std::string::npos) << log[2];
}

TEST_F(HTTPRequestDigestTest, WrongPasswordFailsWithCode3) {
  auto r = HTTPRequest::requestWithURL(urlOf(apache->url("/index.html")));
  r->setUsername("alice");
  r->setPassword("wrong");
  r->setShouldPresentCredentialsBeforeChallenge(false);
  r->startSynchronous();
  EXPECT_EQ(errorCode(*r), AuthenticationErrorType);
  ASSERT_TRUE(apache->awaitAccessLogLines(2)) << apache->errorLog();
  auto log = apache->accessLogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find(" 401"), std::string::npos) << log[1];
  EXPECT_TRUE(HTTPRequest::sessionCredentialsStore().empty());
}

// ---- Basic proxy authentication against squid

class HTTPRequestProxyAuthTest : public HTTPRequestAuthTest {
 protected:
  void SetUp() override {
    HTTPRequestAuthTest::SetUp();
    std::string whyNot;
    testsupport::SquidOptions options;
    options.basicAuthUser = "proxyuser";
    options.basicAuthPassword = "proxypass";
    options.basicAuthRealm = "Squid realm";
    squid = testsupport::SquidProxy::start(options, &whyNot);
    ASSERT_TRUE(squid) << whyNot;
    proxySetting = std::make_unique<platform::ScopedSetting>(
        "http_proxy", platform::Value("http://127.0.0.1:" + std::to_string(squid->port())));
  }
  void TearDown() override {
    proxySetting.reset();
    HTTPRequestAuthTest::TearDown();
  }
  // The test programs keep 127.0.0.1 out of proxies; here it must go through one.
  testsupport::EnvVar noProxy{"no_proxy", std::nullopt};
  testsupport::EnvVar noProxyUpper{"NO_PROXY", std::nullopt};
  std::unique_ptr<testsupport::SquidProxy> squid;
  std::unique_ptr<platform::ScopedSetting> proxySetting;
};

TEST_F(HTTPRequestProxyAuthTest, ProxyCredentialsAnswerA407AndServeTheSession) {
  server.enqueue(ok("via proxy"));
  server.enqueue(ok("again"));
  auto r = request("/through");
  r->setProxyUsername("proxyuser");
  r->setProxyPassword("proxypass");
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription() << squid->cacheLog();
  EXPECT_EQ(r->responseString(), "via proxy");
  EXPECT_EQ(r->proxyHost(), "127.0.0.1");
  EXPECT_EQ(r->proxyPort(), squid->port());
  EXPECT_EQ(r->proxyAuthenticationScheme(), "Basic");
  EXPECT_EQ(r->proxyAuthenticationRealm(), "Squid realm");
  auto store = HTTPRequest::sessionProxyCredentialsStore();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].port, squid->port());

  // Without credentials of its own, the next request is let through at once.
  auto again = request("/again");
  again->startSynchronous();
  ASSERT_FALSE(again->error()) << again->error()->localizedDescription();
  EXPECT_EQ(again->responseString(), "again");
  // squid logs a request once it is done with it, after the answer: the 407 and the two
  // requests let through.
  ASSERT_TRUE(squid->awaitAccessLogLines(3)) << squid->accessLog();
  std::string log = squid->accessLog();
  std::size_t denials = 0;
  for (std::size_t at = log.find("/407"); at != std::string::npos; at = log.find("/407", at + 1)) {
    ++denials;
  }
  EXPECT_EQ(denials, 1u) << log;
  EXPECT_EQ(server.requests()[0].header("Proxy-Authorization"), "");  // the proxy keeps it
}

TEST_F(HTTPRequestProxyAuthTest, MissingOrWrongProxyCredentialsFailWithCode3) {
  for (std::optional<std::string> password :
       {std::optional<std::string>(), std::optional<std::string>("nope")}) {
    auto r = request("/through");
    r->setProxyUsername("proxyuser");
    r->setProxyPassword(password);
    r->startSynchronous();
    EXPECT_EQ(errorCode(*r), AuthenticationErrorType) << password.value_or("(none)");
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(HTTPRequest::sessionProxyCredentialsStore().empty());
}

TEST_F(HTTPRequestProxyAuthTest, TheDelegateIsAskedForProxyCredentials) {
  server.enqueue(ok("via proxy"));
  CredentialsDelegate delegate;
  delegate.user = "proxyuser";
  delegate.password = "proxypass";
  auto r = request("/through");
  r->setDelegate(&delegate);
  runAsynchronously(r);
  r->setDelegate(nullptr);
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(delegate.proxyQuestions, 1);
  EXPECT_EQ(delegate.questions, 0);
  EXPECT_EQ(r->proxyUsername(), "proxyuser");
}

}  // namespace
}  // namespace http
