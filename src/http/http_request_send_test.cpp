// Cookies, redirects and gzip of HTTPRequest against loopback servers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "http/http_request.h"
#include "platform/net/cookie_storage.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "support/dante_proxy.h"
#include "support/peer_process.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace http {
namespace {

using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::urlOf;

// Builds a one-shot redirect reply for the server's queue. The location may be relative ("/b") or
// absolute (server.url("/c")), and both forms are used below. The reason phrase is "Moved"
// whatever the status.
HttpTestReply redirectTo(int status, const std::string& location) {
  HttpTestReply reply;
  reply.status = status;
  reply.reason = "Moved";
  reply.headers = {{"Location", location}};
  reply.body = "moved";
  return reply;
}

// The shared jar and the session list start and end empty in every test.
class HTTPRequestSendTest : public ::testing::Test {
 protected:
  // RunLoop::main() comes first so the main loop exists before any request posts to it. The shared
  // jar and the static session list are process-wide, so a cookie left by an earlier test would
  // otherwise show up in this test's Cookie header. The server starts last, and a failed start
  // aborts the test before any request is made.
  void SetUp() override {
    platform::RunLoop::main();
    platform::sharedHTTPCookieStorage().removeAllCookies();
    HTTPRequest::setSessionCookies({});
    ASSERT_TRUE(server.start());
  }
  // Clears both cookie stores again so this suite leaves nothing behind for tests that run later
  // in the same process.
  void TearDown() override {
    server.stop();
    platform::sharedHTTPCookieStorage().removeAllCookies();
    HTTPRequest::setSessionCookies({});
  }

  // One loopback server per test. Replies are served in the order they were enqueued, and
  // requests() records what each incoming request carried.
  HttpTestServer server;
};

using HTTPRequestCookiesTest = HTTPRequestSendTest;
using HTTPRequestRedirectTest = HTTPRequestSendTest;
using HTTPRequestGzipTest = HTTPRequestSendTest;

// Two Set-Cookie fields in one reply are parsed into responseCookies in order and both become
// session cookies. The next request, to another path, sends them joined with "; " in the order
// they arrived, while the first request sent none.
TEST_F(HTTPRequestCookiesTest, SetCookieIsStoredAndSentBack) {
  HttpTestReply first;
  first.headers = {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "lang=en; Path=/"}};
  server.enqueue(first);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/login")));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  ASSERT_EQ(r->responseCookies().size(), 2u);
  EXPECT_EQ(r->responseCookies()[0].name, "sid");
  EXPECT_EQ(HTTPRequest::sessionCookies().size(), 2u);

  auto again = HTTPRequest::requestWithURL(urlOf(server.url("/page")));
  again->startSynchronous();
  ASSERT_EQ(server.requestCount(), 2u);
  // header() yields "" for a field that is absent, so this checks that the first request had no
  // Cookie field at all.
  EXPECT_EQ(server.requests()[0].header("Cookie"), "");
  EXPECT_EQ(server.requests()[1].header("Cookie"), "sid=abc; lang=en");
}

// With cookie persistence off, the request neither reads the shared jar (old=1 is not sent) nor
// writes to it or to the session list. Only its own requestCookies go out. The reply's cookie
// still shows in responseCookies, but the jar keeps just old=1.
TEST_F(HTTPRequestCookiesTest, WithoutPersistenceTheJarIsNeitherReadNorWritten) {
  platform::sharedHTTPCookieStorage().setCookies(
      {*platform::HTTPCookie::parse("old=1", urlOf(server.url("/")))}, urlOf(server.url("/")));
  HttpTestReply reply;
  reply.headers = {{"Set-Cookie", "new=2"}};
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/")));
  r->setUseCookiePersistence(false);
  r->setRequestCookies({*platform::HTTPCookie::parse("mine=3", urlOf(server.url("/")))});
  r->startSynchronous();
  EXPECT_EQ(server.requests()[0].header("Cookie"), "mine=3");
  EXPECT_EQ(r->responseCookies().size(), 1u);
  EXPECT_EQ(platform::sharedHTTPCookieStorage().cookies().size(), 1u);
  EXPECT_TRUE(HTTPRequest::sessionCookies().empty());
}

// Two replies set the same name k for the same URL. The session list replaces the cookie by name
// instead of adding a second one, so one cookie remains and it holds the later value.
TEST_F(HTTPRequestCookiesTest, SameCookieTwiceLeavesOneSessionCookieTheLater) {
  for (const char* value : {"k=first", "k=second"}) {
    HttpTestReply reply;
    reply.headers = {{"Set-Cookie", value}};
    server.enqueue(reply);
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/")));
    r->startSynchronous();
  }
  auto cookies = HTTPRequest::sessionCookies();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].value, "second");
}

// A 301 with a relative Location and a 302 with an absolute one are followed in turn.
// redirectCount is 2, url() moves to "/c" while originalURL() keeps "/a", and the server saw three
// requests: /a, /b and /c.
TEST_F(HTTPRequestRedirectTest, FollowsAChainToTheEnd) {
  server.enqueue(redirectTo(301, "/b"));
  server.enqueue(redirectTo(302, server.url("/c")));
  HttpTestReply last;
  last.body = "arrived";
  server.enqueue(last);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/a")));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(r->responseStatusCode(), 200);
  EXPECT_EQ(r->responseString(), "arrived");
  EXPECT_EQ(r->redirectCount(), 2);
  EXPECT_EQ(r->url().string(), server.url("/c"));
  EXPECT_EQ(r->originalURL()->string(), server.url("/a"));
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.requests()[1].target, "/b");
  EXPECT_EQ(server.requests()[2].target, "/c");
}

// Each row gives status, RFC 2616 flag, and the method and body the redirected request must carry.
// Without the flag, 301, 302 and 303 become a GET with no body, while 307 keeps POST and its body.
// With the flag, 302 keeps POST and its body, but 303 still turns into a GET.
TEST_F(HTTPRequestRedirectTest, StatusDecidesWhetherMethodAndBodyStay) {
  struct Case {
    int status;
    bool rfc2616;
    const char* method;
    const char* body;
  } cases[] = {
      {301, false, "GET", ""},      {302, false, "GET", ""},     {303, false, "GET", ""},
      {307, false, "POST", "data"}, {302, true, "POST", "data"}, {303, true, "GET", ""},
  };
  for (const auto& c : cases) {
    // A body stays on its origin (see ARedirectThatWouldCarryTheBodyToAnotherOriginIsRefused):
    // the redirects that keep it lead to the same server.
    HttpTestServer other;
    ASSERT_TRUE(other.start());
    // Rows that keep the body must point back at server, since a body may not cross origins. The
    // other rows go to a fresh server, so that server's count shows only the redirected request.
    HttpTestServer& target = *c.body ? server : other;
    server.enqueue(redirectTo(c.status, target.url("/next")));
    std::size_t before = target.requestCount();
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/form")));
    r->appendPostData("data");
    r->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << c.status;
    // The same server also got the first request.
    ASSERT_EQ(target.requestCount(), before + (&target == &server ? 2 : 1)) << c.status;
    auto got = target.requests().back();
    EXPECT_EQ(got.target, "/next");
    EXPECT_EQ(got.method, c.method) << c.status << " " << c.rfc2616;
    EXPECT_EQ(got.body, c.body) << c.status << " " << c.rfc2616;
  }
}

// The 303 is followed on the network thread without any action from the caller, and exactly one
// callback reports the end: a finish for the last hop, not one per hop and no failure.
TEST_F(HTTPRequestRedirectTest, AsynchronousRequestFollowsOnTheNetworkThread) {
  server.enqueue(redirectTo(303, "/done"));
  HttpTestReply last;
  last.body = "async";
  server.enqueue(last);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/go")));
  std::vector<std::string> events;
  r->setDidFinishSelector([&](HTTPRequest&) { events.push_back("finished"); });
  r->setDidFailSelector([&](HTTPRequest&) { events.push_back("failed"); });
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"finished"});
  EXPECT_EQ(r->responseString(), "async");
  EXPECT_EQ(r->redirectCount(), 1);
  // Nothing else arrives for this request once it is over.
  ASSERT_TRUE(testsupport::waitFor([&] { return r->isFinished(); }));
  r->setDidFinishSelector(nullptr);
  r->setDidFailSelector(nullptr);
}

// Six 302s are queued, each to a new path. The request sends the first request plus five
// redirects, six in all. It fails on the sixth redirect reply with TooMuchRedirectionErrorType
// (code 9 in the shared error table) and is still marked complete.
TEST_F(HTTPRequestRedirectTest, SixthRedirectFailsWithCode9) {
  for (int i = 0; i < 6; ++i) server.enqueue(redirectTo(302, "/loop" + std::to_string(i)));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/loop")));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, TooMuchRedirectionErrorType);
  EXPECT_TRUE(r->complete());
  EXPECT_EQ(server.requestCount(), 6u);
}

// Runs a same-origin 307 and then a cross-origin one. Authorization set by the caller survives the
// same-origin hop but is dropped when the host changes. The caller's Cookie field goes out on the
// first request, as checked after the loop, but on neither redirected request.
TEST_F(HTTPRequestRedirectTest, AnotherOriginGetsNoAuthorizationOrCookie) {
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  for (bool crossOrigin : {false, true}) {
    std::string target = crossOrigin ? other.url("/there") : server.url("/here");
    server.enqueue(redirectTo(307, target));
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/start")));
    // addRequestHeader returns false when it refuses a header, so a refusal stops the test here.
    ASSERT_TRUE(r->addRequestHeader("Authorization", "Basic dTpw"));
    ASSERT_TRUE(r->addRequestHeader("Cookie", "secret=1"));
    r->startSynchronous();
    ASSERT_FALSE(r->error());
    auto& s = crossOrigin ? other : server;
    auto got = s.requests().back();
    EXPECT_EQ(got.header("Authorization"), crossOrigin ? "" : "Basic dTpw") << crossOrigin;
    EXPECT_EQ(got.header("Cookie"), "") << crossOrigin;
  }
  // requests()[0] is the /start request of the first, same-origin iteration.
  EXPECT_EQ(server.requests()[0].header("Cookie"), "secret=1");
}

// A body (a password, a consumer secret, a device registration) goes only to the origin
// it was given for: a redirect that would carry it to another server fails with code 5,
// and that server gets nothing.
TEST_F(HTTPRequestRedirectTest, ARedirectThatWouldCarryTheBodyToAnotherOriginIsRefused) {
  // Every row would carry the body to other: 307 keeps any method, and with RFC 2616 behaviour 301
  // and 302 keep POST. Each row must fail with UnableToCreateRequestErrorType and a description
  // containing "another origin", and other must record no request at all.
  struct Case {
    int status;
    bool rfc2616;
    const char* method;
  } cases[] = {{307, false, "POST"}, {307, false, "PUT"}, {302, true, "POST"}, {301, true, "POST"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    HttpTestServer other;
    ASSERT_TRUE(other.start());
    server.enqueue(redirectTo(c.status, other.url("/collect")));
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/login")));
    r->setRequestMethod(c.method);
    r->appendPostData("username=u&password=p");
    r->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, UnableToCreateRequestErrorType);
    EXPECT_NE(r->error()->localizedDescription().find("another origin"), std::string::npos)
        << r->error()->localizedDescription();
    EXPECT_EQ(other.requestCount(), 0u);
  }
  // Without a body, a 307 to another origin is followed.
  HttpTestServer other;
  ASSERT_TRUE(other.start());
  // Same status and a different host, but no body is appended, so the redirect is allowed.
  server.enqueue(redirectTo(307, other.url("/page")));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/page")));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(other.requestCount(), 1u);
}

// With requiresHTTPS, an address that is not https is never sent to: neither the first
// one nor a redirect target.
TEST_F(HTTPRequestRedirectTest, RequiresHTTPSRefusesAPlainHttpAddress) {
  // requiresHTTPS is checked before any connection. The plain http URL fails with code 5 and a
  // "requires https" description, the server sees nothing, and copy() carries the flag over.
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/login")));
  r->setRequiresHTTPS(true);
  r->appendPostData("password=p");
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, UnableToCreateRequestErrorType);
  EXPECT_NE(r->error()->localizedDescription().find("requires https"), std::string::npos);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(r->copy()->requiresHTTPS());
}

// Against a real https server (nginx) that redirects to plain http: what went to https
// never follows to http. A 307 keeps the body back; a 302 carries no username and
// password to the http server's challenge; and with requiresHTTPS the http server gets
// nothing at all, so no reply over http is ever taken.
TEST_F(HTTPRequestRedirectTest, HttpsToHttpRedirectsKeepBodyCredentialsAndTrustBack) {
  // nginx serves https and redirects /login with a 307 and /page with a 302 to the plain server.
  // That server is on the same loopback address but a different scheme and port, so it is another
  // origin.
  std::string whyNot;
  testsupport::NginxOptions options;
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
  options.redirects = {{"/login", 307, plain + "/login"}, {"/page", 302, plain + "/page"}};
  auto nginx = testsupport::NginxServer::start(options, &whyNot);
  ASSERT_TRUE(nginx) << whyNot;
  const std::string https = "https://127.0.0.1:" + std::to_string(nginx->httpsPort());
  auto makeRequest = [&](const std::string& path) {
    auto r = HTTPRequest::requestWithURL(urlOf(https + path));
    r->setValidatesSecureCertificate(false);  // the test CA is not trusted here
    return r;
  };
  // A Basic challenge from the plain server. Two are queued so that a second request answering the
  // challenge with the username and password would also be served and counted. The count of 1 and
  // the empty Authorization show that no such request was sent.
  HttpTestReply challenge;
  challenge.status = 401;
  challenge.reason = "Unauthorized";
  challenge.headers = {{"WWW-Authenticate", "Basic realm=\"plain\""}};

  // The 307 would carry the POST body to http, so it is refused as a cross-origin body and the
  // plain server gets nothing.
  auto post = makeRequest("/login");
  post->appendPostData("username=u&password=p");
  post->startSynchronous();
  ASSERT_TRUE(post->error());
  EXPECT_EQ(post->error()->code, UnableToCreateRequestErrorType)
      << post->error()->localizedDescription();
  EXPECT_EQ(server.requestCount(), 0u);

  server.enqueue(challenge);
  server.enqueue(challenge);
  // The 302 turns this into a bodyless GET that does reach http, but the 401 there ends in
  // AuthenticationErrorType. Session persistence is off, so only this request's own username and
  // password are in play.
  auto get = makeRequest("/page");
  get->setUsername("u");
  get->setPassword("p");
  get->setUseSessionPersistence(false);
  get->startSynchronous();
  ASSERT_TRUE(get->error());
  EXPECT_EQ(get->error()->code, AuthenticationErrorType);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "");

  // nginx's 302 is read (the status shows as 302), but its http Location is refused under
  // requiresHTTPS, and the plain server's count stays at the 1 from the previous step.
  auto secure = makeRequest("/page");
  secure->setRequiresHTTPS(true);
  secure->startSynchronous();
  ASSERT_TRUE(secure->error());
  EXPECT_EQ(secure->error()->code, UnableToCreateRequestErrorType);
  EXPECT_NE(secure->error()->localizedDescription().find("requires https"), std::string::npos);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(secure->responseStatusCode(), 302);
}

// A Location with a non-http scheme fails with code 5 after the first request, and no second
// request goes out.
TEST_F(HTTPRequestRedirectTest, NonHttpLocationFails) {
  server.enqueue(redirectTo(302, "ftp://127.0.0.1/file"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/")));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, UnableToCreateRequestErrorType);
  EXPECT_EQ(server.requestCount(), 1u);
}

// With redirects off, the 302 reply is the final result and counts as no error.
TEST_F(HTTPRequestRedirectTest, WithRedirectsOffTheResponseIsTheAnswer) {
  server.enqueue(redirectTo(302, "/elsewhere"));
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/")));
  r->setShouldRedirect(false);
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(r->responseStatusCode(), 302);
  EXPECT_EQ(server.requestCount(), 1u);
}

// Records a test failure if inflation fails, then returns "" so the caller's comparison still runs
// and reports the difference.
std::string gunzip(const std::string& data) {
  auto out = HTTPRequest::uncompressZippedData(data);
  EXPECT_TRUE(out);
  return out.value_or("");
}

// text is 100000 bytes of 'x' with every seventh byte set to 'a' + i % 26; for example i = 7 gives
// 'h'. The codec must round-trip it. Empty input compresses to "" and inflates to "", both as
// values rather than nullopt. Half a stream, or bytes that are not gzip, give nullopt.
TEST(HTTPRequestGzipCodecTest, RoundTripsAndRefusesBrokenData) {
  std::string text(100000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
  auto packed = HTTPRequest::compressData(text);
  ASSERT_TRUE(packed);
  ASSERT_GE(packed->size(), 2u);
  EXPECT_EQ(std::uint8_t((*packed)[0]), 0x1f);  // gzip magic
  EXPECT_EQ(std::uint8_t((*packed)[1]), 0x8b);
  EXPECT_EQ(gunzip(*packed), text);
  EXPECT_EQ(HTTPRequest::compressData(""), "");
  EXPECT_EQ(HTTPRequest::uncompressZippedData(""), "");
  EXPECT_FALSE(HTTPRequest::uncompressZippedData(packed->substr(0, packed->size() / 2)));
  EXPECT_FALSE(HTTPRequest::uncompressZippedData("not gzip at all"));
}

// The request sends Accept-Encoding: gzip by default, and the gzip reply body is inflated for
// responseData and responseString. takeResponseData hands back the inflated text and moves it out,
// so both later reads give nullopt.
TEST_F(HTTPRequestGzipTest, CompressedResponseIsInflated) {
  std::string text = "hello, compressed world";
  HttpTestReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  reply.body = *HTTPRequest::compressData(text);
  server.enqueue(reply);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/z")));
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(r->isResponseCompressed());
  EXPECT_EQ(r->responseData(), text);
  EXPECT_EQ(r->responseString(), text);
  // Handed over, inflated all the same; the request keeps nothing.
  EXPECT_EQ(r->takeResponseData(), text);
  EXPECT_EQ(r->responseData(), std::nullopt);
  EXPECT_EQ(r->takeResponseData(), std::nullopt);
}

// The limit is inclusive: exactly 1 MiB (text.size()) inflates, and one byte less fails with
// nullopt.
TEST(HTTPRequestGzipCodecTest, InflationStopsAtTheLimit) {
  const std::string text(1 << 20, 'z');
  const std::string packed = *HTTPRequest::compressData(text);
  EXPECT_EQ(HTTPRequest::uncompressZippedData(packed, text.size()), text);
  EXPECT_FALSE(HTTPRequest::uncompressZippedData(packed, text.size() - 1));
}

// A small body that inflates to 1 GB: the request fails with its reason, and the process
// never holds more than the limit (measured in a child process of its own).
TEST_F(HTTPRequestGzipTest, BodyInflatingBeyondTheLimitFailsTheRequest) {
  std::string packed;
  {
    // Deflated in slices, so the test itself never holds the gigabyte.
    z_stream z{};
    // windowBits 31 is 15 plus 16, which in zlib selects the gzip wrapper; level 9 with memLevel 9
    // gives the highest compression.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    // 1024 slices of 1 MiB of zeros make 1 GiB of input, but only one slice is held at a time.
    for (int i = 0; i < 1024; ++i) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = uInt(zeros.size());
      // Only the last slice finishes the stream. The earlier ones use Z_NO_FLUSH, so zlib keeps a
      // single stream going across slices.
      const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
      // A full output chunk (avail_out == 0) may leave output pending, so deflate is called again
      // on the same input until it leaves room in the chunk.
      do {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = uInt(chunk.size());
        deflate(&z, flush);
        packed.append(chunk.data(), chunk.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  // Zeros compress so well that the gigabyte packs into under 2 MiB, making the reply body small
  // compared with what it inflates to.
  ASSERT_LT(packed.size(), 2u << 20);
  HttpTestReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  reply.body = packed;
  server.enqueue(reply);
  // Sets a 16 MiB inflation limit while this scope lasts. It is set before the fork, so the child,
  // which copies the parent's memory, sees it too.
  platform::ScopedSetting limit(platform::kMaxInflatedBytesSetting, platform::Value(16 << 20));
  pid_t child = testsupport::forkTiedToParent();
  ASSERT_GE(child, 0);
  // The child runs the request alone. Its peak resident size (ru_maxrss, in kilobytes on Linux) is
  // compared before and after, so 200 * 1024 means 200 MB.
  if (child == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/bomb")));
    r->startSynchronous();
    const bool failed = r->error() && r->error()->localizedDescription().find(
                                          "inflates to more than") != std::string::npos;
    const bool noData = !r->responseData();
    ::getrusage(RUSAGE_SELF, &after);
    const long grewKb = after.ru_maxrss - before.ru_maxrss;
    ::_exit(!failed ? 1 : !noData ? 2 : grewKb > 200 * 1024 ? 3 : 0);
  }
  int status = 0;
  // The parent waits for the child. A crash fails at WIFEXITED; otherwise the exit code names
  // which check failed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: did not fail, 2: data kept, 3: grew beyond 200 MB";
}

// With compressed responses not allowed, no Accept-Encoding field is sent at all; header() returns
// "" for a missing field.
TEST_F(HTTPRequestGzipTest, NoAcceptEncodingWhenNotAllowed) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/")));
  r->setAllowCompressedResponse(false);
  r->startSynchronous();
  EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "");
}

// The 5000-byte body is gzipped before sending. Content-Length gives the compressed size, which is
// less than 5000, and inflating what arrived gives back the original body.
TEST_F(HTTPRequestGzipTest, RequestBodyIsSentCompressed) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/up")));
  std::string body(5000, 'q');
  r->appendPostData(body);
  r->setShouldCompressRequestBody(true);
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  auto got = server.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.header("Content-Encoding"), "gzip");
  EXPECT_LT(got.body.size(), body.size());
  EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body.size()));
  EXPECT_EQ(gunzip(got.body), body);
}

TEST_F(HTTPRequestSendTest, TheProxyTypeChoosesBetweenHTTPAndSOCKS) {
  std::string whyNot;
  auto dante = testsupport::DanteProxy::start(&whyNot);
  ASSERT_NE(dante, nullptr) << whyNot;
  auto through = [&](std::optional<std::string> type) {
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/socks")));
    r->setProxyHost("127.0.0.1");
    r->setProxyPort(dante->port());
    if (type) r->setProxyType(*type);
    r->setTimeOutSeconds(5);
    r->startSynchronous();
    return r;
  };
  HttpTestReply reply;
  reply.body = "through dante";
  server.enqueue(reply);
  auto socks = through(std::string(kProxyTypeSOCKS));
  ASSERT_FALSE(socks->error()) << socks->error()->localizedDescription() << dante->log();
  EXPECT_EQ(socks->responseString(), "through dante");
  // Through SOCKS the server sees an ordinary origin-form request line, with no proxy-style
  // absolute URL.
  EXPECT_EQ(server.requests().at(0).requestLine, "GET /socks HTTP/1.1");

  // Unset, the type is HTTP: a SOCKS proxy does not understand what it is sent.
  auto http = through(std::nullopt);
  EXPECT_EQ(http->proxyType(), kProxyTypeHTTP);
  EXPECT_TRUE(http->error());
  // The HTTP-type attempt fails before reaching the server, so the count stays at the one SOCKS
  // request.
  EXPECT_EQ(server.requestCount(), 1u);

  // A SOCKS proxy from the settings shows as the request's proxy.
  platform::ScopedSetting noProxy("no_proxy", platform::Value(""));
  // With no_proxy empty and http_proxy set to a socks5 URL, a request with no proxy set of its own
  // picks up type, host and port from the settings.
  platform::ScopedSetting proxy("http_proxy",
                                platform::Value("socks5://127.0.0.1:" + std::to_string(dante->port())));
  server.enqueue(reply);
  auto fromSettings = HTTPRequest::requestWithURL(urlOf(server.url("/settings")));
  fromSettings->startSynchronous();
  ASSERT_FALSE(fromSettings->error()) << fromSettings->error()->localizedDescription();
  EXPECT_EQ(fromSettings->proxyType(), kProxyTypeSOCKS);
  EXPECT_EQ(fromSettings->proxyHost(), "127.0.0.1");
  EXPECT_EQ(fromSettings->proxyPort(), dante->port());

  // A setting that names no usable proxy fails the request; it never goes out directly.
  platform::ScopedSetting unusableProxy("http_proxy", platform::Value("ftp://127.0.0.1:1"));
  const std::size_t served = server.requestCount();
  auto unusable = HTTPRequest::requestWithURL(urlOf(server.url("/unusable")));
  unusable->startSynchronous();
  ASSERT_TRUE(unusable->error());
  EXPECT_EQ(unusable->error()->code, InternalErrorWhileBuildingRequestType);
  EXPECT_EQ(server.requestCount(), served);
}

}  // namespace
}  // namespace http
