/*
 * Tests HTTPRequest against a loopback HttpTestServer: field defaults, the user agent, the shared
 * errors, header checks, copying, synchronous and asynchronous runs, charset decoding, failures
 * (closed port, cancel, time-out, exceptions, unbuildable bodies), HEAD requests tied to a main
 * request, and the network thread with its shared queue. Recorder logs each delegate callback by
 * name and notes whether it ran off the main thread, and tests compare those logs with an expected
 * order. HTTPRequestTest makes the main run loop exist and starts one server per test, stopping it
 * afterwards. Asynchronous failure tests wait for both a reported end and isFinished, then run
 * posted work once more so a second report would be caught.
 */
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/bundle.h"
#include "platform/base/property_list.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/ui/application.h"
#include "support/host_names.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace http {
namespace {

using testsupport::Gate;
using testsupport::HttpTestReply;
using testsupport::HttpTestServer;
using testsupport::urlOf;

// Records every callback with the thread it ran on.
class Recorder : public HTTPRequestDelegate {
 public:
  // Each callback only logs its name, so tests can compare the sequence with an expected vector.
  void requestStarted(HTTPRequest&) override { add("started"); }
  void requestReceivedResponseHeaders(HTTPRequest&) override { add("headers"); }
  void requestFinished(HTTPRequest&) override { add("finished"); }
  // Also keeps each failure's code, so a test can check both how many failures there were and
  // which codes.
  void requestFailed(HTTPRequest& r) override {
    add("failed");
    if (auto e = r.error()) failCodes.push_back(e->code);
  }
  // True once a finish or a failure has been logged. Waits use it as the sign that the request has
  // reported its end.
  bool ended() const {
    return std::count(events.begin(), events.end(), "finished") +
               std::count(events.begin(), events.end(), "failed") >
           0;
  }

  std::vector<std::string> events;
  std::vector<long> failCodes;
  // Starts true, and any callback on another thread clears it for good.
  bool allOnMain = true;

 private:
  void add(const std::string& e) {
    events.push_back(e);
    if (!platform::RunLoop::isMainThread()) allOnMain = false;
  }
};

class HTTPRequestTest : public ::testing::Test {
 protected:
  // The main loop must exist before requests post their callbacks to it. A server that fails to
  // start ends the test here.
  void SetUp() override {
    platform::RunLoop::main();
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { server.stop(); }

  HttpTestServer server;
};

TEST(HTTPRequestFieldsTest, NewRequestHoldsDefaults) {
  auto r = HTTPRequest::requestWithURL(urlOf("http://127.0.0.1/x"));
  EXPECT_EQ(r->requestMethod(), "GET");
  EXPECT_DOUBLE_EQ(r->timeOutSeconds(), 10.0);
  EXPECT_TRUE(r->validatesSecureCertificate());
  EXPECT_FALSE(r->useHTTPVersionOne());
  EXPECT_EQ(r->defaultResponseEncoding(), ResponseEncoding::ISOLatin1);
  EXPECT_FALSE(r->complete());
  EXPECT_FALSE(r->inProgress());
  EXPECT_FALSE(r->error());
  EXPECT_EQ(r->responseStatusCode(), 0);
  EXPECT_FALSE(r->responseData());
  EXPECT_TRUE(r->isConcurrent());
}

// The user agent is built from the bundle's Info.plist (name, short version, build after "rv:"),
// the device model, the system name and version, and the locale from LC_ALL with its ".UTF-8"
// suffix dropped. The real main bundle is restored at the end.
TEST(HTTPRequestFieldsTest, DefaultUserAgentNamesTheAppAndTheDevice) {
  testsupport::TempDir bundle;
  const std::filesystem::path previousBundle = platform::Bundle::main().bundlePath();
  ASSERT_TRUE(platform::PropertyList::writeToFile(
      platform::Value(platform::Dictionary{{"CFBundleName", platform::Value("Reader")},
                                           {"CFBundleShortVersionString", platform::Value("2.0")},
                                           {"CFBundleVersion", platform::Value("2.0.1")}}),
      bundle.path() / "Info.plist", platform::PropertyListFormat::XML));
  platform::Bundle::setMain(bundle.path());
  platform::ScopedSetting model("device_model", platform::Value("iPhone"));
  platform::ScopedSetting name("system_name", platform::Value("iPhone OS"));
  platform::ScopedSetting version("system_version", platform::Value("3.1.3"));
  testsupport::EnvVar locale("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(HTTPRequest::defaultUserAgentString(),
            "Reader 2.0 rv:2.0.1 (iPhone; iPhone OS 3.1.3; de_DE)");
  platform::Bundle::setMain(previousBundle);
}

// Each shared error carries the HTTPRequestErrorDomain domain, a fixed code and a fixed
// description.
TEST(HTTPRequestFieldsTest, SharedErrorsCarryDomainCodeAndText) {
  struct Case {
    const platform::Error& error;
    long code;
    const char* text;
  } cases[] = {
      {RequestTimedOutError(), 2, "The request timed out"},
      {AuthenticationError(), 3, "Authentication needed"},
      {RequestCancelledError(), 4, "The request was cancelled"},
      {UnableToCreateRequestError(), 5, "Unable to create request (bad url?)"},
      {TooMuchRedirectionError(), 9, "The request failed because it redirected too many times"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.domain, "HTTPRequestErrorDomain") << c.code;
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.localizedDescription(), c.text);
  }
  // Each call returns the same object, so the cancelled error is one shared instance.
  EXPECT_EQ(&RequestCancelledError(), &RequestCancelledError());
}

// Values with CR or LF, or names with a space or colon, are refused with false and nothing is
// stored, which blocks header injection such as "Injected: yes". Only X-Good remains.
TEST(HTTPRequestFieldsTest, RefusesHeadersThatCouldSplitTheRequest) {
  auto r = HTTPRequest::requestWithURL(urlOf("http://127.0.0.1/"));
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"X-Good", "value", true}, {"X-Bad", "a\r\nInjected: yes", false},
      {"X-Bad", "a\nb", false},  {"X-Bad", "a\rb", false},
      {"Bad Name", "v", false},  {"Bad:Name", "v", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r->addRequestHeader(c.name, c.value), c.accepted) << c.name << " " << c.value;
  }
  ASSERT_EQ(r->requestHeaders().size(), 1u);
  // Header names compare without regard to case: "x-good" replaces the existing entry, and
  // "X-GOOD" finds it.
  EXPECT_TRUE(r->addRequestHeader("x-good", "second"));
  EXPECT_EQ(r->requestHeaders().size(), 1u);  // same name in other case replaces it
  EXPECT_EQ(r->requestHeaders().at("X-GOOD"), "second");
}

// copy() keeps the URL, method, body, headers, time-out, HTTP version, fallback encoding, userInfo
// and delegate, but no response state. The copy can start again and sends the same PUT body.
TEST_F(HTTPRequestTest, CopyKeepsSettingsAndNoResponse) {
  HttpTestReply reply;
  reply.body = "first";
  server.enqueue(reply);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/c")));
  r->setRequestMethod("PUT");
  r->appendPostData("body");
  ASSERT_TRUE(r->addRequestHeader("X-A", "1"));
  r->setTimeOutSeconds(7);
  r->setUseHTTPVersionOne(true);
  r->setDefaultResponseEncoding(ResponseEncoding::UTF8);
  r->setUserInfo({{"k", "v"}});
  Recorder rec;
  r->setDelegate(&rec);
  r->startSynchronous();
  ASSERT_EQ(r->responseStatusCode(), 200);

  auto c = r->copy();
  EXPECT_EQ(c->url(), r->url());
  EXPECT_EQ(c->requestMethod(), "PUT");
  EXPECT_EQ(c->postBody(), "body");
  EXPECT_EQ(c->requestHeaders().at("X-A"), "1");
  EXPECT_DOUBLE_EQ(c->timeOutSeconds(), 7);
  EXPECT_TRUE(c->useHTTPVersionOne());
  EXPECT_EQ(c->defaultResponseEncoding(), ResponseEncoding::UTF8);
  EXPECT_EQ(c->userInfo().at("k"), "v");
  EXPECT_EQ(c->delegate(), &rec);
  EXPECT_EQ(c->responseStatusCode(), 0);
  EXPECT_FALSE(c->responseData());
  EXPECT_FALSE(c->complete());

  // The copy runs again.
  c->startSynchronous();
  EXPECT_EQ(c->responseStatusCode(), 200);
  EXPECT_FALSE(c->error());
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].body, "body");
  EXPECT_EQ(server.requests()[1].method, "PUT");
}

// "héllo" is six bytes in UTF-8 because é takes two, so contentLength and totalBytesRead are 6.
// The charset in Content-Type selects UTF8. Response field lookup ignores case ("x-reply"). After
// a synchronous run nothing is left in progress, and isNetworkInUse is false.
TEST_F(HTTPRequestTest, SynchronousGetReadsStatusHeadersAndBody) {
  HttpTestReply reply;
  reply.status = 201;
  reply.reason = "Created";
  reply.headers = {{"X-Reply", "yes"}, {"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = "h\xC3\xA9llo";
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/get?q=1")));
  ASSERT_TRUE(r->addRequestHeader("X-Asked", "1"));
  Recorder rec;
  r->setDelegate(&rec);
  r->startSynchronous();

  // On the main thread, every callback has run before startSynchronous returned.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"started", "headers", "finished"}));
  EXPECT_TRUE(rec.allOnMain);
  EXPECT_TRUE(r->complete());
  EXPECT_FALSE(r->inProgress());
  EXPECT_FALSE(r->error());
  EXPECT_EQ(r->responseStatusCode(), 201);
  // The status message is the whole status line, including the version, not just the reason
  // phrase.
  EXPECT_EQ(r->responseStatusMessage(), "HTTP/1.1 201 Created");
  EXPECT_EQ(r->responseHeaders().at("x-reply"), "yes");
  EXPECT_EQ(r->contentLength(), 6u);
  EXPECT_EQ(r->totalBytesRead(), 6u);
  EXPECT_EQ(r->responseData(), "h\xC3\xA9llo");
  EXPECT_EQ(r->responseEncoding(), ResponseEncoding::UTF8);
  EXPECT_EQ(r->responseString(), "h\xC3\xA9llo");
  EXPECT_EQ(r->originalURL(), r->url());

  ASSERT_EQ(server.requestCount(), 1u);
  auto got = server.requests()[0];
  EXPECT_EQ(got.requestLine, "GET /get?q=1 HTTP/1.1");
  EXPECT_EQ(got.header("X-Asked"), "1");
  EXPECT_FALSE(HTTPRequest::isNetworkInUse());
}

// A synchronous run waits in the request's private mode: the name look-up's result, which
// comes from another thread, must reach it there, on the main thread and on a worker. An
// unknown name fails as a connection failure at once, not as a time-out.
TEST_F(HTTPRequestTest, SynchronousRunResolvesHostNamesOnAnyThread) {
  // Each host-name case runs once on the main thread and once on a worker. The 30-second time-out
  // is long enough that a real lookup is not cut short, so a name that does not resolve must fail
  // with ConnectionFailureErrorType rather than a time-out.
  for (bool onWorker : {false, true}) {
    for (const auto& c : testsupport::hostNameCases()) {
      SCOPED_TRACE(c.host + (onWorker ? " on a worker" : " on the main thread"));
      HttpTestReply reply;
      reply.body = "found";
      server.route("GET", "/named", reply);
      auto r = HTTPRequest::requestWithURL(
          urlOf("http://" + c.host + ":" + std::to_string(server.port()) + "/named"));
      r->setTimeOutSeconds(30);
      if (onWorker) {
        // startSynchronous blocks the worker until the request ends, and join makes its results
        // visible here.
        std::thread worker([&] { r->startSynchronous(); });
        worker.join();
        // Its callbacks went to the main loop; let them run so nothing is left queued.
        ASSERT_TRUE(testsupport::waitFor([] { return true; }));
      } else {
        r->startSynchronous();
      }
      ASSERT_TRUE(r->complete());
      if (c.resolves) {
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData(), "found");
      } else {
        ASSERT_TRUE(r->error());
        const platform::Error error = *r->error();
        EXPECT_EQ(error.code, ConnectionFailureErrorType);
        const auto& info = error.userInfo;
        // The underlying error's text is read from userInfo, or "" if absent, so a missing entry
        // fails the check below instead of throwing from at().
        const std::string underlying =
            info.count("NSUnderlyingError") ? info.at("NSUnderlyingError") : std::string();
        EXPECT_NE(underlying.find("-1003"), std::string::npos) << underlying;
      }
    }
  }
}

// Fields are looked up without regard to case, and a name that comes more than once reads
// as its values joined, in the order they came, under the first spelling.
TEST_F(HTTPRequestTest, RepeatedAndDifferentlyCasedResponseFieldsReadAsOne) {
  // The Location field is lower case here and is still followed.
  server.enqueue(testsupport::replyWith(302, {{"location", "/there"}}, ""));
  server.enqueue(testsupport::replyWith(200,
                                        {{"X-Tag", "a"},
                                         {"content-type", "text/plain; charset=utf-8"},
                                         {"x-tag", "b"},
                                         {"Set-Cookie", "first=1; Path=/"},
                                         {"set-cookie", "second=2; Path=/"},
                                         {"X-TAG", "c"}},
                                        "h\xC3\xA9"));

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/here")));
  r->setUseCookiePersistence(false);
  r->startSynchronous();
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  EXPECT_EQ(r->url().path(), "/there");
  // X-Tag came three times in three spellings. The map holds one key, spelled as it first arrived,
  // with the values joined as "a, b, c". The two Set-Cookie fields are joined the same way, yet
  // responseCookies still holds two cookies.
  HeaderMap headers = r->responseHeaders();
  EXPECT_EQ(headers.count("X-Tag"), 1u);
  ASSERT_TRUE(headers.count("x-tag"));
  EXPECT_EQ(headers.find("x-tag")->first, "X-Tag");
  EXPECT_EQ(headers.at("X-TAG"), "a, b, c");
  EXPECT_EQ(headers.at("Set-Cookie"), "first=1; Path=/, second=2; Path=/");
  EXPECT_EQ(r->responseEncoding(), ResponseEncoding::UTF8);
  EXPECT_EQ(r->responseString(), "h\xC3\xA9");
  EXPECT_EQ(r->responseCookies().size(), 2u);
}

// Rows: Content-Type, body, expected encoding, expected string, and expected responseCharset
// (default ""). With no charset, or one not recognised, bytes are read as Latin-1, so 0xE9 becomes
// C3 A9. A quoted charset followed by another parameter is still read. Invalid UTF-8 under utf-8
// gives nullopt. windows-1252 has its own encoding, and UTF-16 uses the byte-order mark. Charsets
// with no enum value (utf-16le, koi8-r) report ISOLatin1 but keep their name in responseCharset
// and are decoded by it.
TEST_F(HTTPRequestTest, ResponseStringFollowsTheCharset) {
  struct Case {
    const char* contentType;
    std::string body;
    ResponseEncoding encoding;
    std::optional<std::string> text;
    std::string charset = "";
  } cases[] = {
      {"", "caf\xE9", ResponseEncoding::ISOLatin1, "caf\xC3\xA9"},
      {"text/html", "caf\xE9", ResponseEncoding::ISOLatin1, "caf\xC3\xA9"},
      {"text/html; charset=UTF-8", "caf\xC3\xA9", ResponseEncoding::UTF8, "caf\xC3\xA9"},
      {"text/html; charset=\"utf-8\"; x=1", "ok", ResponseEncoding::UTF8, "ok"},
      {"text/html; charset=ISO-8859-1", "\xE9", ResponseEncoding::ISOLatin1, "\xC3\xA9"},
      {"text/html; charset=utf-8", "bad \xE9", ResponseEncoding::UTF8, std::nullopt},
      {"text/html; charset=klingon", "\xE9", ResponseEncoding::ISOLatin1, "\xC3\xA9"},
      {"text/html; charset=windows-1252", "\x80 \x93x\x94", ResponseEncoding::WindowsCP1252,
       "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"text/plain; charset=UTF-16", std::string("\xFE\xFF\x00h\x00\xE9", 6),
       ResponseEncoding::UTF16, "h\xC3\xA9"},
      {"text/plain; charset=utf-16le", std::string("h\x00\xE9\x00", 4),
       ResponseEncoding::ISOLatin1, "h\xC3\xA9", "utf-16le"},
      {"text/plain; charset=koi8-r", "\xC1", ResponseEncoding::ISOLatin1, "\xD0\xB0", "koi8-r"},
  };
  for (const auto& c : cases) {
    HttpTestReply reply;
    // An empty contentType means no Content-Type field is sent at all.
    if (*c.contentType) reply.headers = {{"Content-Type", c.contentType}};
    reply.body = c.body;
    server.enqueue(reply);
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/s")));
    r->startSynchronous();
    EXPECT_EQ(r->responseEncoding(), c.encoding) << c.contentType;
    EXPECT_EQ(r->responseCharset(), c.charset) << c.contentType;
    EXPECT_EQ(r->responseString(), c.text) << c.contentType;
  }
}

// The two appends are joined into a 7-byte body (3 + 4). Because a GET with a body goes out as a
// POST, Content-Length, postLength and totalBytesSent all read 7.
TEST_F(HTTPRequestTest, PostBodyFromMemoryTurnsGetIntoPost) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/p")));
  r->appendPostData("a=1");
  r->appendPostData("&b=2");
  r->startSynchronous();
  ASSERT_EQ(server.requestCount(), 1u);
  auto got = server.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "a=1&b=2");
  EXPECT_EQ(got.header("Content-Length"), "7");
  EXPECT_EQ(r->postLength(), 7u);
  EXPECT_EQ(r->totalBytesSent(), 7u);
}

// The stored headers go out in their map's order (names without regard to case) with the
// body's Content-Length in its place: one the caller set is replaced, keeping its spelling.
TEST_F(HTTPRequestTest, HeadersGoOutInOrderWithTheBodysContentLength) {
  // Order is alphabetical without regard to case, with Content-Length placed among the others. A
  // caller's "content-length: 99" is overwritten with the real length 5 but keeps its spelling and
  // its place after "Aa". With no body, the caller's "Content-Length: 0" goes out as given.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> set;  // by the caller, in this order
    std::string body;
    std::vector<std::string> expected;  // "name: value", Host and the automatic ones left out
  };
  const std::vector<Case> cases = {
      {"before and after", {{"Zed", "1"}, {"Accept", "a"}}, "abc",
       {"Accept: a", "Content-Length: 3", "Zed: 1"}},
      {"caller's length replaced", {{"content-length", "99"}, {"Aa", "x"}}, "abcde",
       {"Aa: x", "content-length: 5"}},
      {"all before it", {{"Accept", "a"}, {"Connection", "x"}}, "ab",
       {"Accept: a", "Connection: x", "Content-Length: 2"}},
      {"no body, caller's length kept", {{"Content-Length", "0"}, {"Zed", "1"}}, "",
       {"Content-Length: 0", "Zed: 1"}},
  };
  for (const auto& c : cases) {
    std::size_t before = server.requestCount();
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/h")));
    // Keeps Accept-Encoding out of what was sent, since only Host and User-Agent are filtered
    // below.
    r->setAllowCompressedResponse(false);
    for (const auto& [name, value] : c.set) ASSERT_TRUE(r->addRequestHeader(name, value));
    if (!c.body.empty()) r->appendPostData(c.body);
    r->startSynchronous();
    ASSERT_EQ(server.requestCount(), before + 1) << c.label;
    // Requests build up across cases, so back() is this case's request.
    const auto received = server.requests();
    std::vector<std::string> sent;
    for (const auto& [name, value] : received.back().headers) {
      if (name == "Host" || name == "User-Agent") continue;
      sent.push_back(name + ": " + value);
    }
    EXPECT_EQ(sent, c.expected) << c.label;
  }
}

// A chunked 100000-byte body takes more than one read. Both the delegate and the queue get
// started, headers and finished, in that order, on the main thread. Once the request is finished,
// takeResponseData moves the body out instead of copying it.
TEST_F(HTTPRequestTest, AsynchronousGetCallsBackOnMainInOrder) {
  HttpTestReply reply;
  reply.body = std::string(100000, 'x');  // more than one read chunk
  reply.framing = HttpTestReply::Framing::Chunked;
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/a")));
  Recorder rec;
  Recorder queue;
  r->setDelegate(&rec);
  r->setQueue(&queue);
  r->startAsynchronous();
  // The queue gets the same callbacks as the delegate, so its end is what the test waits on here.
  ASSERT_TRUE(testsupport::waitFor([&] { return queue.ended(); }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"started", "headers", "finished"}));
  EXPECT_EQ(queue.events, rec.events);
  EXPECT_TRUE(rec.allOnMain);
  EXPECT_EQ(r->responseData()->size(), 100000u);
  EXPECT_EQ(r->responseStatusCode(), 200);
  ASSERT_TRUE(testsupport::waitFor([&] { return r->isFinished(); }));
  EXPECT_EQ(r->takeResponseData(), reply.body);
  EXPECT_EQ(r->responseData(), std::nullopt) << "the body was handed over, not copied";
}

// The start and finish selectors replace the delegate's start and finish methods. No headers
// selector is set, so the delegate still receives the headers callback.
TEST_F(HTTPRequestTest, NamedCallbacksReplaceTheDelegateMethods) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/n")));
  Recorder rec;
  std::vector<std::string> named;
  r->setDelegate(&rec);
  r->setDidStartSelector([&](HTTPRequest&) { named.push_back("myStart"); });
  r->setDidFinishSelector([&](HTTPRequest&) { named.push_back("myFinish"); });
  r->startSynchronous();
  EXPECT_EQ(named, (std::vector<std::string>{"myStart", "myFinish"}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"headers"}));
}

// A delegate that overrides only requestFinished is called once on success and not at all on
// failure. The failure comes from a port that was just freed by stopping a server.
TEST_F(HTTPRequestTest, DelegateAnsweringOnlyFinishGetsOneCallOnSuccessNoneOnFailure) {
  struct OnlyFinish : HTTPRequestDelegate {
    int calls = 0;
    void requestFinished(HTTPRequest&) override { ++calls; }
  } d;
  auto ok = HTTPRequest::requestWithURL(urlOf(server.url("/ok")));
  ok->setDelegate(&d);
  ok->startSynchronous();
  EXPECT_EQ(d.calls, 1);

  HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  std::string dead = closed.url("/dead");
  closed.stop();
  auto bad = HTTPRequest::requestWithURL(urlOf(dead));
  bad->setDelegate(&d);
  bad->startSynchronous();
  EXPECT_EQ(d.calls, 1);
  ASSERT_TRUE(bad->error());
}

// Stopping a started server leaves its URL pointing at a port with no listener. The request then
// fails exactly once, with code 1 and its fixed text, after "started".
TEST_F(HTTPRequestTest, ClosedPortFailsOnceWithConnectionFailure) {
  HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  std::string dead = closed.url("/dead");
  closed.stop();

  auto r = HTTPRequest::requestWithURL(urlOf(dead));
  Recorder rec;
  r->setDelegate(&rec);
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended() && r->isFinished(); }));
  // A stray second report would have been posted before the request was marked finished.
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(rec.events, (std::vector<std::string>{"started", "failed"}));
  EXPECT_EQ(rec.failCodes, (std::vector<long>{1}));
  EXPECT_EQ(r->error()->localizedDescription(), "A connection failure occurred");
  EXPECT_EQ(r->error()->domain, "HTTPRequestErrorDomain");
}

// A cache whose every answer throws, as a broken cache delegate might.
class ThrowingCache : public CacheDelegate {
 public:
  // Each member throws through fail(). fail() is declared to return int so defaultCachePolicy can
  // return its call, and [[noreturn]] lets the others end without a return.
  int defaultCachePolicy() override { return fail(); }
  std::optional<HeaderMap> cachedHeadersForRequest(HTTPRequest&) override { fail(); }
  std::optional<std::string> cachedResponseDataForRequest(HTTPRequest&) override { fail(); }
  std::optional<std::string> pathToCachedResponseDataForRequest(HTTPRequest&) override {
    fail();
  }
  void storeResponseForRequest(HTTPRequest&, double) override { fail(); }
  bool isCachedDataCurrentForRequest(HTTPRequest&) override { fail(); }
  void removeCachedDataForRequest(HTTPRequest&) override { fail(); }
  void clearCachedResponsesForStoragePolicy(int) override { fail(); }

 private:
  [[noreturn]] static int fail() {
    throw platform::Exception("NSInternalInconsistencyException", "the cache is broken");
  }
};

// An exception from the cache delegate while the request is being prepared becomes one
// UnhandledExceptionError, both synchronously and asynchronously. The exception's name becomes the
// description, its reason goes under NSLocalizedFailureReason, and nothing is sent.
TEST_F(HTTPRequestTest, AnExceptionWhilePreparingFailsWithCodeTenOnce) {
  for (bool async : {false, true}) {
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/x")));
    r->setDownloadCache(std::make_shared<ThrowingCache>());
    Recorder rec;
    r->setDelegate(&rec);
    if (async) {
      r->startAsynchronous();
      ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended() && r->isFinished(); }));
      ASSERT_TRUE(testsupport::runPostedWork());  // a stray second report
    } else {
      r->startSynchronous();
      // The synchronous case still waits for the report rather than assuming it arrived before
      // startSynchronous returned.
      ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended(); }));
    }
    EXPECT_EQ(rec.failCodes, std::vector<long>{UnhandledExceptionError}) << async;
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->localizedDescription(), "NSInternalInconsistencyException");
    EXPECT_EQ(r->error()->userInfo.at("NSLocalizedFailureReason"), "the cache is broken");
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

// Streaming the body from a missing file fails with FileManagementError before the request starts,
// so only "failed" is logged, with no "started".
TEST_F(HTTPRequestTest, ABodyThatCannotBeBuiltFailsBeforeStarting) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/upload")));
  r->setShouldStreamPostDataFromDisk(true);
  r->setPostBodyFilePath("/nonexistent/body.bin");
  Recorder rec;
  r->setDelegate(&rec);
  r->startSynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended(); }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"failed"});
  EXPECT_EQ(rec.failCodes, std::vector<long>{FileManagementError});
}

// A URL with a non-http scheme fails with code 5 (UnableToCreateRequest in the shared table).
TEST_F(HTTPRequestTest, BadUrlFailsWithCodeFive) {
  auto r = HTTPRequest::requestWithURL(urlOf("ftp://127.0.0.1/file"));
  r->startSynchronous();
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, 5);
}

// The server holds the reply before its head, so the request stays running while the indicator is
// checked. Once the gate opens and the request finishes, the indicator hides again.
TEST_F(HTTPRequestTest, NetworkActivityIndicatorShowsWhileARequestRuns) {
  auto& app = platform::Application::sharedApplication();
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.holdBeforeHead = gate;
  reply.body = "ok";
  server.enqueue(reply);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/held")));
  r->startAsynchronous();
  // hasWaiter turns true once the request has reached the server and is held at the gate.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_TRUE(testsupport::waitFor([&] { return app.networkActivityIndicatorVisible(); }));
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return r->isFinished(); }));
  EXPECT_TRUE(testsupport::waitFor([&] { return !app.networkActivityIndicatorVisible(); }));
}

// The request is cancelled while the server holds the reply. Two cancels give exactly one failure,
// with code 4. Opening the gate afterwards lets the late reply arrive, and it must not produce a
// finish.
TEST_F(HTTPRequestTest, CancelGivesCodeFourOnceAndNoFinish) {
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.holdBeforeHead = gate;
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/slow")));
  Recorder rec;
  r->setDelegate(&rec);
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  r->cancel();
  r->cancel();  // a second cancel does nothing
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended() && r->isFinished(); }));
  ASSERT_TRUE(testsupport::runPostedWork());  // a stray second report
  EXPECT_EQ(rec.events, (std::vector<std::string>{"started", "failed"}));
  EXPECT_EQ(rec.failCodes, (std::vector<long>{4}));
  EXPECT_EQ(r->error()->localizedDescription(), "The request was cancelled");
  EXPECT_TRUE(r->isCancelled());
  EXPECT_FALSE(r->inProgress());
}

// Cancelling before start still reports one failure when startSynchronous is called, and no
// connection is made.
TEST_F(HTTPRequestTest, CancelBeforeStartReportsOnceAndNeverRuns) {
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/never")));
  Recorder rec;
  r->setDelegate(&rec);
  r->cancel();
  r->startSynchronous();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"failed"}));
  EXPECT_EQ(server.requestCount(), 0u);
}

// The head is sent and the body is held, so the 0.5-second time-out fires with code 2. The gate
// opens only after the end has been reported, so the body can never arrive in time.
TEST_F(HTTPRequestTest, StalledReplyTimesOutWithCodeTwo) {
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.body = "late";
  reply.holdBeforeBody = gate;
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/stall")));
  r->setTimeOutSeconds(0.5);
  Recorder rec;
  r->setDelegate(&rec);
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return rec.ended() && r->isFinished(); }));
  gate->open();
  EXPECT_EQ(rec.failCodes, (std::vector<long>{2}));
  EXPECT_EQ(rec.events.back(), "failed");
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "finished"), 0);
  EXPECT_EQ(r->error()->localizedDescription(), "The request timed out");
}

// A body kept in memory that stops coming: the bytes that did come are the response data
// by the time the failure is told, in order, and none is lost or doubled.
TEST_F(HTTPRequestTest, PartOfABodyThatStoppedComingIsReadableAtTheFailure) {
  // The body's byte i is 'a' + i * 7 % 26 (i = 1 gives 'h'), so a lost or doubled stretch shifts
  // the pattern. The server stops after 300000 bytes. The failure selector captures responseData
  // at the moment of failure, and it must be exactly those first bytes.
  std::string body;
  for (std::size_t i = 0; i < 700000; ++i) body += char('a' + i * 7 % 26);
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.body = body;
  reply.holdInsideBody = gate;
  reply.holdInsideBodyAt = 300000;  // past the stream's buffering limit and a read chunk
  server.enqueue(reply);

  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/stops")));
  r->setTimeOutSeconds(0.5);
  std::optional<std::string> atFailure;
  r->setDidFailSelector([&](HTTPRequest& failed) { atFailure = failed.responseData(); });
  r->startAsynchronous();
  ASSERT_TRUE(testsupport::waitFor([&] { return atFailure.has_value() && r->isFinished(); }));
  gate->open();
  EXPECT_EQ(r->error()->code, 2);
  EXPECT_EQ(atFailure->size(), 300000u);
  EXPECT_TRUE(*atFailure == body.substr(0, 300000));
  EXPECT_EQ(r->totalBytesRead(), 300000u);
}

// The server holds the head past the 0.3-second time-out, so the synchronous run on another thread
// returns with code 2.
TEST_F(HTTPRequestTest, SynchronousRequestOnAnotherThreadTimesOut) {
  auto gate = std::make_shared<Gate>();
  HttpTestReply reply;
  reply.holdBeforeHead = gate;
  server.enqueue(reply);
  auto r = HTTPRequest::requestWithURL(urlOf(server.url("/stall")));
  r->setTimeOutSeconds(0.3);
  std::atomic<bool> done{false};
  std::thread t([&] {
    r->startSynchronous();
    done = true;
  });
  // finished is taken before the gate opens, so it shows that the time-out, not the reply, ended
  // the run. Opening the gate then frees the server before join.
  bool finished = testsupport::waitFor([&] { return done.load(); });
  gate->open();
  t.join();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->code, 2);
  // Its callbacks went to the main loop; let them run so nothing is left queued.
  ASSERT_TRUE(testsupport::waitFor([] { return true; }));
}

// HEADRequest() makes a HEAD copy that points back at main and carries main's headers. Its result,
// Content-Length 40 from the head-only reply, goes into main. Its own delegate gets no start,
// headers or finish.
TEST_F(HTTPRequestTest, HeadRequestServesItsMainRequest) {
  HttpTestReply reply;
  reply.headOnly = true;
  reply.body = std::string(40, 'z');
  server.enqueue(reply);
  auto main = HTTPRequest::requestWithURL(urlOf(server.url("/big")));
  ASSERT_TRUE(main->addRequestHeader("X-From-Main", "1"));
  Recorder mainRec;
  main->setDelegate(&mainRec);
  auto head = main->HEADRequest();
  EXPECT_EQ(head->requestMethod(), "HEAD");
  EXPECT_EQ(head->mainRequest(), main);
  Recorder headRec;
  head->setDelegate(&headRec);
  head->startSynchronous();
  EXPECT_TRUE(headRec.events.empty());  // no start, headers or finish of its own
  EXPECT_EQ(main->contentLength(), 40u);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  EXPECT_EQ(server.requests()[0].header("X-From-Main"), "1");
}

TEST_F(HTTPRequestTest, FailedHeadRequestEndsItsMainRequestWithOneFailure) {
  // The server reads each request and closes without an answer (a lost connection is
  // tried once more, so each HEAD request goes out twice).
  for (int i = 0; i < 4; ++i) {
    // Four closing replies cover two HEAD runs, since each run goes out twice.
    HttpTestReply reply;
    reply.ending = HttpTestReply::Ending::CloseBeforeReply;
    server.enqueue(reply);
  }
  auto main = HTTPRequest::requestWithURL(urlOf(server.url("/gone")));
  // Persistent connections are off for this request and its HEAD requests.
  main->setShouldAttemptPersistentConnection(false);
  Recorder mainRec;
  main->setDelegate(&mainRec);
  main->HEADRequest()->startSynchronous();
  ASSERT_TRUE(main->error());
  EXPECT_EQ(main->error()->code, ConnectionFailureErrorType);

  // The main request does not go out after its HEAD request failed, and a second failing
  // HEAD request does not report the failure again.
  const std::size_t sentByHead = server.requestCount();
  // After its HEAD request failed, main is complete and sends nothing. A second HEAD run sends
  // again, doubling the count, but main still has exactly one failure logged.
  main->startSynchronous();
  EXPECT_TRUE(main->complete());
  EXPECT_EQ(server.requestCount(), sentByHead);
  main->HEADRequest()->startSynchronous();
  EXPECT_EQ(server.requestCount(), 2 * sentByHead);
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(mainRec.events, std::vector<std::string>{"failed"});
  EXPECT_EQ(mainRec.failCodes, std::vector<long>{ConnectionFailureErrorType});
}

// Every request maps to one network run loop that is not the main loop, and work posted to it runs
// off the main thread.
TEST(NetworkThreadTest, OneLongLivedThreadForEveryRequest) {
  platform::RunLoop::main();
  auto a = HTTPRequest::requestWithURL(urlOf("http://127.0.0.1/a"));
  auto b = HTTPRequest::requestWithURL(urlOf("http://127.0.0.1/b"));
  platform::RunLoop& loop = HTTPRequest::threadForRequest(a.get());
  EXPECT_EQ(&loop, &HTTPRequest::threadForRequest(b.get()));
  EXPECT_NE(&loop, &platform::RunLoop::main());
  std::atomic<bool> ran{false};
  std::atomic<bool> onMain{true};
  loop.post([&] {
    onMain = platform::RunLoop::isMainThread();
    ran = true;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return ran.load(); }));
  EXPECT_FALSE(onMain.load());
}

class NetworkThreadQueueTest : public HTTPRequestTest {};

// Six requests are each held at the server's gate. Exactly four reach the server and no more
// within 300 ms, four report isExecuting, and the peak count of started requests is 4. Once the
// gates open, all six finish.
TEST_F(NetworkThreadQueueTest, SharedQueueRunsAtMostFourAtOnce) {
  constexpr int kRequests = 6;
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < kRequests; ++i) {
    gates.push_back(std::make_shared<Gate>());
    HttpTestReply reply;
    reply.holdBeforeHead = gates.back();
    server.enqueue(reply);
  }
  struct Counter : HTTPRequestDelegate {
    int running = 0, peak = 0, finished = 0;
    // running goes up on each start and down on each finish, and peak keeps the highest value it
    // reached.
    void requestStarted(HTTPRequest&) override { peak = std::max(peak, ++running); }
    void requestFinished(HTTPRequest&) override {
      --running;
      ++finished;
    }
  } counter;
  std::vector<std::shared_ptr<HTTPRequest>> requests;
  for (int i = 0; i < kRequests; ++i) {
    auto r = HTTPRequest::requestWithURL(urlOf(server.url("/q" + std::to_string(i))));
    r->setDelegate(&counter);
    requests.push_back(r);
    r->startAsynchronous();
  }
  // Four reach the server; the other two wait in the queue.
  auto waiting = [&] {
    int n = 0;
    for (auto& g : gates) n += g->hasWaiter() ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return waiting() == 4; }));
  ASSERT_FALSE(testsupport::waitFor([&] { return waiting() > 4; }, std::chrono::milliseconds(300)));
  int executing = 0;
  for (auto& r : requests) executing += r->isExecuting() ? 1 : 0;
  EXPECT_EQ(executing, 4);
  for (auto& g : gates) g->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return counter.finished == kRequests; }));
  EXPECT_EQ(counter.peak, 4);
  ASSERT_TRUE(testsupport::waitFor([&] {
    return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->isFinished(); });
  }));
}

}  // namespace
}  // namespace http
