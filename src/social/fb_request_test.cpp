// Facebook REST calls: the signature, the reply's values, and real calls against the
// loopback peer, which checks every signature.
#include "social/fb_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/base/app_home.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "social/fb_session.h"
#include "social/fb_xml_handler.h"
#include "social/zu_twitter_parser_delegate.h"
#include "support/facebook_peer.h"
#include "support/host_names.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace social {
namespace {

using platform::Value;
using testsupport::waitFor;

// The signature text joins the string parameters as name=value, sorted by name regardless of case.
// It then appends the session secret when that secret is non-empty and the method is not
// facebook.auth.getSession; otherwise it appends the app secret.
TEST(FBRequestSignatureTest, SortsNamesWithoutCaseAndAppendsTheRightSecret) {
  struct Case {
    const char* name;
    platform::Dictionary params;
    std::string method, apiSecret, sessionSecret, text;
  } cases[] = {
      {"session secret", {{"b", Value("2")}, {"a", Value("1")}}, "x", "app", "s", "a=1b=2s"},
      {"no session secret", {{"b", Value("2")}, {"a", Value("1")}}, "x", "app", "", "a=1b=2app"},
      {"auth call uses the app secret",
       {{"a", Value("1")}},
       "facebook.auth.getSession",
       "app",
       "s",
       "a=1app"},
      {"case-insensitive order",
       {{"B", Value("2")}, {"a", Value("1")}, {"C", Value("3")}},
       "x",
       "",
       "",
       "a=1B=2C=3"},
      {"non-strings left out", {{"a", Value("1")}, {"n", Value(5)}}, "x", "", "s", "a=1s"},
  };
  // In the fourth case both secrets are empty, so nothing follows "C=3". In the last case the
  // number 5 under "n" is dropped, leaving "a=1" plus the secret "s".
  for (const auto& c : cases) {
    EXPECT_EQ(FBRequest::signatureText(c.params, c.method, c.apiSecret, c.sessionSecret), c.text)
        << c.name;
  }
  // MD5 of "a=1b=2s", lower-case.
  EXPECT_EQ(FBRequest::generateSig({{"b", Value("2")}, {"a", Value("1")}}, "x", "app", "s"),
            "7a6643dba2345e0f26b44b068e967357");
}

// A root marked list="true" becomes an array with one dictionary per child. An element that is
// empty or holds only whitespace becomes null. A root with only text becomes a string with its
// entities decoded. A root with list="false" reads as if the attribute were absent.
TEST(FBXMLHandlerTest, BuildsArraysDictionariesStringsAndNulls) {
  struct Case {
    const char* xml;
    Value expected;
  } cases[] = {
      {"<r list=\"true\"><user><first_name>Ann</first_name></user></r>",
       Value(platform::Array{Value(platform::Dictionary{{"first_name", Value("Ann")}})})},
      {"<r><a>1</a><b/><c> </c></r>",
       Value(platform::Dictionary{{"a", Value("1")}, {"b", Value()}, {"c", Value()}})},
      {"<r list=\"true\"><uid>5</uid><uid>6</uid></r>",
       Value(platform::Array{Value(platform::Dictionary{{"uid", Value("5")}}),
                             Value(platform::Dictionary{{"uid", Value("6")}})})},
      {"<r>text &amp; more</r>", Value("text & more")},
      {"<r list=\"false\"><a>1</a></r>", Value(platform::Dictionary{{"a", Value("1")}})},
  };
  for (const auto& c : cases) {
    FBXMLHandler handler;
    ASSERT_TRUE(handler.parse(c.xml)) << c.xml;
    EXPECT_EQ(handler.rootObject(), c.expected) << c.xml << "\n"
                                                << handler.rootObject().description();
    EXPECT_EQ(handler.rootName(), "r");
  }
  // A closing tag that doesn't match fails the parse and leaves a parse error behind.
  FBXMLHandler broken;
  EXPECT_FALSE(broken.parse("<r><a></r>"));
  EXPECT_TRUE(broken.parseError());
}

// The first case nests 100,000 elements inside request_args. The second declares entities in which
// c stands for eight b's, each b for eight a's and each a for ten characters, so 640 characters in
// all. Each case must fail with an XML parser error and a null root.
TEST(FBXMLHandlerTest, RefusesHostileRepliesWithoutExpandingOrRecursing) {
  std::string deepText = "<error_response><request_args>";
  for (int i = 0; i < 100'000; ++i) deepText += "<arg>";
  for (int i = 0; i < 100'000; ++i) deepText += "</arg>";
  const std::string deep = deepText + "</request_args></error_response>";
  const std::string bomb =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><r><t>&c;</t></r>";
  for (const std::string* xml : {&deep, &bomb}) {
    FBXMLHandler handler;
    EXPECT_FALSE(handler.parse(*xml)) << xml->substr(0, 60);
    ASSERT_TRUE(handler.parseError());
    EXPECT_EQ(handler.parseError()->domain, kXMLParserErrorDomain);
    EXPECT_TRUE(handler.rootObject().isNull());
  }
  // The predefined entities and character references still read.
  FBXMLHandler plain;
  // "&#233;" is é, which comes back as its two UTF-8 bytes C3 A9.
  ASSERT_TRUE(plain.parse("<r>&lt;&amp;&#233;</r>"));
  EXPECT_EQ(plain.rootObject(), Value("<&\xC3\xA9"));
}

// The error's domain is the API host setting without its port, so "api.example.test:8443" gives
// "api.example.test". The code and description come from error_code and error_msg.
TEST(FBRequestReplyTest, AnErrorResponseBecomesAnErrorOfTheAPIHost) {
  platform::ScopedSetting api(kFacebookAPIHostSetting, "api.example.test:8443");
  platform::Error error;
  auto result = FBRequest::parseXMLResponse(
      "<error_response><error_code>104</error_code><error_msg>Incorrect signature</error_msg>"
      "<request_args list=\"true\"><arg><key>v</key><value>1.0</value></arg></request_args>"
      "</error_response>",
      &error);
  EXPECT_FALSE(result);
  EXPECT_EQ(error.domain, "api.example.test");
  EXPECT_EQ(error.code, 104);
  EXPECT_EQ(error.localizedDescription(), "Incorrect signature");
  // request_args is kept as text, so the argument value "1.0" must appear somewhere in it.
  EXPECT_NE(error.userInfo["request_args"].find("1.0"), std::string::npos);
}

// Each string parameter becomes a part of its own, and the upload follows as a part named "data"
// of type content/unknown. Every part starts with "--" plus the boundary and ends with CRLF, and
// the body closes with the boundary followed by "--".
TEST(FBRequestBodyTest, TheMultipartBodyEndsWithTheClosingBoundary) {
  std::string body = FBRequest::generatePostBody({{"a", Value("1")}}, platform::Data{'x', 'y'});
  const std::string b(kStringBoundary);
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                      "\r\nContent-Disposition: form-data; filename=\"data\"\r\n"
                      "Content-Type: content/unknown\r\n\r\nxy\r\n--" +
                      b + "--\r\n");
}

// Records each delegate call in order, along with the last result and error.
struct RecordingRequestDelegate : FBRequestDelegate {
  void requestLoading(FBRequest&) override { calls.push_back("loading"); }
  void requestDidReceiveResponse(FBRequest&, const platform::URLResponse&) override {
    calls.push_back("response");
  }
  void requestDidLoad(FBRequest&, const Value& r) override {
    calls.push_back("load");
    result = r;
  }
  void requestDidFailWithError(FBRequest&, const platform::Error& e) override {
    calls.push_back("fail");
    error = e;
  }
  void requestWasCancelled(FBRequest&) override { calls.push_back("cancelled"); }
  // Only a load or a failure ends a request, so a cancel alone never satisfies a wait on ended().
  bool ended() const {
    return !calls.empty() && (calls.back() == "load" || calls.back() == "fail");
  }
  std::vector<std::string> calls;
  Value result;
  std::optional<platform::Error> error;
};

class FBRequestPeerTest : public ::testing::Test {
 protected:
  // Points the app home at a fresh temp dir and resets the user defaults, so no session saved by
  // another test is read. The peer's CA file goes into SSL_CERT_FILE so the https connection to
  // the peer is trusted. The API host setting is pointed at the peer.
  void start(testsupport::FacebookPeerOptions options) {
    platform::RunLoop::main();
    ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
    platform::UserDefaults::resetStandardForTesting();
    std::string whyNot;
    peer = testsupport::FacebookPeer::start(options, &whyNot);
    ASSERT_NE(peer, nullptr) << whyNot;
    trust.emplace("SSL_CERT_FILE", peer->caFile().string());
    api.emplace(kFacebookAPIHostSetting, peer->apiHost());
    session = FBSession::sessionForApplication("the-key", options.apiSecret, nullptr);
  }
  void run(const std::shared_ptr<FBRequest>& request) {
    (void)request;
    // Waits until the delegate has heard either a load or a failure.
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }));
  }
  // A signed FQL query in a session with its own secret, which the peer answers with Ann.
  void queryTheUsers() {
    // Begins a session as user 7 with no expiry; begin() also saves it.
    session->begin(7, "session-key", "sess-secret", std::nullopt);
    auto request = FBRequest::requestWithSession(session, &delegate);
    request->call("facebook.fql.query", {{"query", Value("SELECT first_name FROM user")}});
    run(request);
    // The delegate hears the start, the HTTP response and the parsed result, in that order and
    // with nothing else between them.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"loading", "response", "load"}));
    EXPECT_EQ(delegate.result,
              Value(platform::Array{Value(platform::Dictionary{{"first_name", Value("Ann")}})}));
  }

  testsupport::TempDir home;
  std::unique_ptr<testsupport::FacebookPeer> peer;
  std::optional<testsupport::EnvVar> trust;
  std::optional<platform::ScopedSetting> api;
  std::shared_ptr<FBSession> session;
  RecordingRequestDelegate delegate;
};

TEST_F(FBRequestPeerTest, ASignedQueryOverHttpsGivesTheListOfUsers) {
  start({.apiSecret = "app-secret", .sessionSecret = "sess-secret"});
  queryTheUsers();
  // The peer records each request it received, and its sig field reads "ok" only when the
  // signature checked out.
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.sig, "ok");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path(), "/restserver.php");
  // "ss" is sent as "1" because the session secret, rather than the app secret, signed the call.
  EXPECT_EQ(*r.field("ss"), "1");
  EXPECT_EQ(*r.field("session_key"), "session-key");
  EXPECT_EQ(*r.field("api_key"), "the-key");
  EXPECT_EQ(*r.field("v"), "1.0");
  EXPECT_EQ(*r.field("format"), "XML");
  EXPECT_NE(r.field("call_id"), nullptr);
}

// The API host reached by its name (the peer's certificate names it too) as by its address.
TEST_F(FBRequestPeerTest, ASignedQueryReachesTheAPIHostByName) {
  start({.apiSecret = "app-secret", .sessionSecret = "sess-secret"});
  api.reset();
  // Same peer and port, but the host part of the API host is now "localhost".
  api.emplace(kFacebookAPIHostSetting, testsupport::withHost(peer->apiHost(), "localhost"));
  queryTheUsers();
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].sig, "ok");
}

// begin() is given an empty session secret, so the app secret signs the call and the request
// carries no "ss" field.
TEST_F(FBRequestPeerTest, WithoutASessionSecretNoSsIsSentAndTheAppSecretSigns) {
  start({});
  session->begin(7, "session-key", "", std::nullopt);
  auto request = FBRequest::requestWithSession(session, &delegate);
  request->call("facebook.fql.query", {{"query", Value("q")}});
  run(request);
  ASSERT_EQ(delegate.calls.back(), "load");
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].sig, "ok");
  EXPECT_EQ(received[0].field("ss"), nullptr);
}

// No session is begun here. The peer answers the unknown method with error_response code 100, and
// the error's domain is the host part of the peer's API host.
TEST_F(FBRequestPeerTest, AnErrorResponseReachesTheDelegateAsAnError) {
  start({});
  auto request = FBRequest::requestWithSession(session, &delegate);
  request->call("facebook.users.unknown", {});
  run(request);
  ASSERT_TRUE(delegate.error);
  EXPECT_EQ(delegate.error->domain, "127.0.0.1");
  EXPECT_EQ(delegate.error->code, 100);
  EXPECT_EQ(delegate.error->localizedDescription(), "Invalid parameter");
}

TEST_F(FBRequestPeerTest, HostileRepliesFailAsParseErrors) {
  // An error_response nesting 100,000 deep once overflowed the stack when its arguments
  // were written out; declared entities once grew a kilobyte into a megabyte of text.
  struct Case {
    const char* method;
    platform::Dictionary params;
  };
  // Each of these hostile replies must surface as an XML parser error, not as the server's
  // error_response.
  const Case cases[] = {
      {"test.nestedError", {{"depth", Value("100000")}}},
      {"test.entities", {}},
  };
  start({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A fresh delegate for each case, so calls.back() and error belong to this case alone.
    delegate = RecordingRequestDelegate();
    auto request = FBRequest::requestWithSession(session, &delegate);
    request->call(c.method, c.params);
    run(request);
    EXPECT_EQ(delegate.calls.back(), "fail");
    ASSERT_TRUE(delegate.error);
    EXPECT_EQ(delegate.error->domain, kXMLParserErrorDomain);
  }
  // Within the depth limit the error is the server's, its arguments written out whole.
  delegate = RecordingRequestDelegate();
  auto request = FBRequest::requestWithSession(session, &delegate);
  request->call("test.nestedError", {{"depth", Value("200")}});
  run(request);
  ASSERT_TRUE(delegate.error);
  EXPECT_EQ(delegate.error->domain, "127.0.0.1");
  EXPECT_EQ(delegate.error->localizedDescription(), "Nested");
  // The written-out arguments grow by nine characters per level of nesting, plus three: 200 × 9 +
  // 3 = 1803.
  EXPECT_EQ(delegate.error->userInfo["request_args"].size(), 200 * 9 + 3u);
}

// The session is never begun, so the reply's session_key comes from the peer. The request itself
// carries neither a session key nor a call_id.
TEST_F(FBRequestPeerTest, GetSessionIsSignedWithTheAppSecretAndCarriesNoSessionKey) {
  start({.apiSecret = "app-secret", .sessionSecret = "sess-secret", .expires = "0"});
  auto request = FBRequest::requestWithSession(session, &delegate);
  request->call("facebook.auth.getSession", {{"auth_token", Value("abc")}});
  run(request);
  ASSERT_EQ(delegate.calls.back(), "load");
  EXPECT_EQ(delegate.result["session_key"].stringValue(), "session-key");
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].sig, "ok");
  EXPECT_EQ(received[0].field("session_key"), nullptr);
  EXPECT_EQ(received[0].field("call_id"), nullptr);
}

TEST_F(FBRequestPeerTest, AGetWithoutMethodEscapesItsQueryValues) {
  start({});
  auto request = FBRequest::requestWithSession(session, &delegate);
  // With no method set, post() loads the URL by GET. The query "x=1" already in the URL is kept,
  // and the parameters are added to it escaped.
  request->post(peer->webURL() + "/getsession?x=1",
                {{"auth_token", Value("a&b=c d/é")}, {"generate_session_secret", Value("1")}});
  run(request);
  ASSERT_EQ(delegate.calls.back(), "load");
  auto received = peer->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(*received[0].field("x"), "1");
  // The peer decodes the query, so "&", "=", the space, "/" and "é" come back exactly as they were
  // sent.
  EXPECT_EQ(*received[0].field("auth_token"), "a&b=c d/é");
  EXPECT_EQ(*received[0].field("generate_session_secret"), "1");
}

TEST_F(FBRequestPeerTest, CancelStopsTheLoadAndTellsTheDelegate) {
  start({});
  auto request = FBRequest::requestWithSession(session, &delegate);
  request->call("facebook.fql.query", {{"query", Value("q")}});
  // The session's burst is empty, so call() connects at once and the request is already loading
  // when it returns.
  ASSERT_TRUE(request->loading());
  request->cancel();
  EXPECT_FALSE(request->loading());
  // A cancelled request hears neither a load nor a failure, only requestWasCancelled.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"loading", "cancelled"}));
}

// Posts to the test server at `host`: the load ends with a failure of URL loading,
// `code`, and nothing after it. Returns what the delegate heard.
std::vector<std::string> postAndExpectOneFailure(const testsupport::HttpTestServer& server,
                                                 const char* host, long code) {
  RecordingRequestDelegate delegate;
  // Sent through the shared session, since no session is named here.
  auto request = FBRequest::request(&delegate);
  request->post("http://" + std::string(host) + ":" + std::to_string(server.port()) + "/slow",
                {});
  EXPECT_TRUE(waitFor([&] { return delegate.ended(); }));
  // Runs any work still posted to the run loop, so a second failure after the first would show up
  // in calls.
  EXPECT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(delegate.calls.back(), "fail");
  EXPECT_TRUE(delegate.error);
  if (delegate.error) {
    EXPECT_EQ(delegate.error->domain, platform::kURLErrorDomain);
    EXPECT_EQ(delegate.error->code, code);
  }
  EXPECT_FALSE(request->loading());
  return delegate.calls;
}

// A server that trickles its reply (each byte resets the long idle time-out) cannot hold
// a load: at the deadline the delegate hears one time-out, by name and by number.
TEST(FBRequestDeadlineTest, ATricklingServerFailsTheLoadAtTheDeadline) {
  platform::RunLoop::main();
  testsupport::TempDir home;
  ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  platform::ScopedSetting deadline(kFacebookDeadlineSetting, Value(1.5));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    server.enqueue(testsupport::HttpTestReply::trickle(
        "<?xml version=\"1.0\"?><users_getLoggedInUser_response>7" + std::string(100000, ' '),
        testsupport::HttpTestReply::Framing::Chunked, std::chrono::milliseconds(40)));
    // Each byte arrives 40 ms after the last, so the 100,000 trailing spaces would take far longer
    // than the 1.5 second deadline. The load can only end by timing out.
    const auto calls = postAndExpectOneFailure(server, host, platform::kURLErrorTimedOut);
    EXPECT_EQ(calls, (std::vector<std::string>{"loading", "response", "fail"}));
  }
  // Shows the server really trickled bytes before the deadline ended the load.
  EXPECT_GT(server.trickledBytes(), 0u);
}

// A server that sends without end cannot fill memory: past the bound the delegate hears
// one failure, however the body is framed, by name and by number.
TEST(FBRequestSizeTest, AnEndlessReplyFailsTheLoadAtItsBound) {
  platform::RunLoop::main();
  testsupport::TempDir home;
  ASSERT_TRUE(platform::AppHome::setRoot(home.path()));
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  // A 64 KiB bound against a reply of 2^32 bytes, four GiB.
  platform::ScopedSetting bound(kFacebookMaxResponseBytesSetting, Value(65536));
  using Framing = testsupport::HttpTestReply::Framing;
  const struct {
    Framing framing;
    const char* host;
  } cases[] = {{Framing::ContentLength, "127.0.0.1"},
               {Framing::Chunked, "localhost"},
               {Framing::Close, "127.0.0.1"}};
  // With ContentLength framing the size is announced, so the load can fail before the body
  // arrives. With Chunked or Close framing it fails once more than the bound has arrived. Every
  // framing must still yield exactly one failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.framing));
    SCOPED_TRACE(c.host);
    server.enqueue(testsupport::HttpTestReply::huge(std::size_t{1} << 32, c.framing));
    const auto calls =
        postAndExpectOneFailure(server, c.host, platform::kURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail"), 1);
  }
}

}  // namespace
}  // namespace social
