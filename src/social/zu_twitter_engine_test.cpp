/*
 * Exercises ZuTwitterEngine against a local HTTP test server, checking both the requests it builds
 * and the delegate callbacks its replies cause. The fixture starts the server, points the engine's
 * API domain at it over plain HTTP, and passes a Recorder that logs each callback as "kind:id", so
 * tests can compare whole sequences. Each test queues canned replies before making a call, then
 * polls with waitFor until enough requests or callbacks have arrived. Further cases cover
 * deadlines, response size bounds, closing connections, destroying the engine inside a callback,
 * cookie clearing, settings defaults and HTTP date conversion.
 */
#include "social/zu_twitter_engine.h"

#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/net/cookie_storage.h"
#include "platform/ui/bitmap.h"
#include "social/twitter_test_fixtures.h"
#include "support/http_test_server.h"
#include "support/request_fixture.h"
#include "support/run_loop_wait.h"

namespace social {
namespace {

using social::testing::twitterFixture;
using testsupport::waitFor;

// Records every callback in order as "kind:identifier".
struct Recorder : ZuTwitterEngineDelegate {
  // The event is logged before onSucceeded runs, so a hook that destroys the engine still leaves
  // this success in events.
  void requestSucceeded(const std::string& id) override {
    events.push_back("succeeded:" + id);
    if (onSucceeded) onSucceeded();
  }
  void requestFailed(const std::string& id, const platform::Error& e) override {
    events.push_back("failed:" + id);
    // Only the latest failure is kept; each failure overwrites the previous one.
    error = e;
  }
  void statusesReceived(const platform::Array& a, const std::string& id) override {
    events.push_back("statuses:" + id);
    // Each data callback replaces objects, so tests clear it between cases and read it only after
    // waiting.
    objects = a;
  }
  void userInfoReceived(const platform::Array& a, const std::string& id) override {
    events.push_back("users:" + id);
    objects = a;
  }
  void directMessagesReceived(const platform::Array& a, const std::string& id) override {
    events.push_back("messages:" + id);
    objects = a;
  }
  void miscInfoReceived(const platform::Array& a, const std::string& id) override {
    events.push_back("misc:" + id);
    objects = a;
  }
  void imageReceived(const std::shared_ptr<const platform::Image>& i,
                     const std::string& id) override {
    events.push_back("image:" + id);
    image = i;
  }

  std::vector<std::string> events;
  platform::Error error;
  platform::Array objects;
  std::shared_ptr<const platform::Image> image;
  // Empty by default; a test sets it to act at the moment of the first success.
  std::function<void()> onSucceeded;
};

// The status defaults to 200, so error and not-modified cases pass their own code with the same
// XML content type.
testsupport::HttpTestReply xmlReply(std::string body, int status = 200) {
  return testsupport::replyWith(status, {{"Content-Type", "application/xml; charset=utf-8"}},
                                std::move(body));
}

class ZuTwitterEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The engine is created after the server is up. Because of member order it is destroyed before
    // the recorder it reports to and the server it talks to.
    engine = std::make_unique<ZuTwitterEngine>(&recorder);
    engine->setAPIDomain("127.0.0.1:" + std::to_string(server.port()));
    // The test server speaks plain HTTP on loopback, so a secure connection would never reach it.
    engine->setUsesSecureConnection(false);
  }

  // Waits until `count` callbacks have come.
  [[nodiscard]] bool waitForEvents(std::size_t count) {
    return waitFor([&] { return recorder.events.size() >= count; });
  }
  [[nodiscard]] bool waitForRequests(std::size_t count) {
    return waitFor([&] { return server.requestCount() >= count; });
  }
  // A public-timeline call to the test server at `host` ends with one failure of URL
  // loading, `code`, and nothing after it.
  void expectTheTimelineCallToFailOnce(const char* host, long code) {
    // Clearing first makes the exact one-element comparison below see only this call.
    recorder.events.clear();
    engine->setAPIDomain(std::string(host) + ":" + std::to_string(server.port()));
    auto id = engine->getPublicTimelineSinceID(0);
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitForEvents(1));
    // Draining posted work lets any second failure or late callback show up in the comparison that
    // follows.
    EXPECT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(recorder.events, std::vector<std::string>{"failed:" + *id});
    EXPECT_EQ(recorder.error.domain, platform::kURLErrorDomain);
    EXPECT_EQ(recorder.error.code, code);
  }

  testsupport::HttpTestServer server;
  Recorder recorder;
  std::unique_ptr<ZuTwitterEngine> engine;
};

// target is the path plus query as the server received it; body is the form body, empty for GET.
struct CallCase {
  const char* name;
  std::function<ZuTwitterEngine::ConnectionID(ZuTwitterEngine&)> call;
  const char* method;
  const char* target;
  const char* body;
};

TEST_F(ZuTwitterEngineTest, CallsSendTheirMethodPathQueryAndBody) {
  // 139 'a' plus a two-byte é plus 'z' is 141 characters in 142 bytes. Cutting to 140 characters
  // keeps é whole and drops 'z', so the body ends in %C3%A9.
  const std::string longStatus = std::string(139, 'a') + "\xC3\xA9" + "z";  // 141 characters
  const platform::Date since = platform::Date{260838000};  // 2009-04-07 23:00:00 UTC
  // A count of 0 becomes count=20. The user-timeline id is 2^53+1, which a round trip through a
  // double would alter. The show id sits just below the top of int64. The update status
  // percent-encodes space, &, #, + and %. An empty delivery device is sent as none.
  const CallCase kCases[] = {
      {"count 0 sends the default", [](auto& e) { return e.getFollowedTimelineFor(std::nullopt, std::int64_t{0}, 0, 0); },
       "GET", "/statuses/friends_timeline.xml?count=20", ""},
      {"user timeline with id, page, count",
       [](auto& e) { return e.getUserTimelineFor(std::string("ana"), std::int64_t{9007199254740993}, 2, 5); },
       "GET", "/statuses/user_timeline/ana.xml?since_id=9007199254740993&page=2&count=5", ""},
      {"date in HTTP form",
       [since](auto& e) { return e.getDirectMessagesSince(since, 0); }, "GET",
       "/direct_messages.xml?since=Tue%2C%2007%20Apr%202009%2023%3A00%3A00%20GMT", ""},
      {"64-bit id in the path", [](auto& e) { return e.getUpdate(9223372036854775806); }, "GET",
       "/statuses/show/9223372036854775806.xml", ""},
      {"status in query and body, cut to 140, source appended",
       [&](auto& e) { return e.sendUpdate("a b&c#d+%e", 42); }, "POST",
       "/statuses/update.xml?status=a%20b%26c%23d%2B%25e&in_reply_to_status_id=42",
       "status=a%20b%26c%23d%2B%25e&in_reply_to_status_id=42&source=zutwitterengine"},
      {"POST without a body", [](auto& e) { return e.deleteUpdate(7); }, "POST",
       "/statuses/destroy/7.xml", "?source=zutwitterengine"},
      {"favourite", [](auto& e) { return e.markUpdate(8, false); }, "POST",
       "/favorites/destroy/8.xml", "?source=zutwitterengine"},
      {"followers lite", [](auto& e) { return e.getFollowersIncludingCurrentStatus(false); }, "GET",
       "/statuses/followers.xml?lite=true", ""},
      {"friendship test", [](auto& e) { return e.isUser(std::string("a"), std::string("b")); },
       "GET", "/friendships/exists.xml?user_a=a&user_b=b", ""},
      {"delivery device none", [](auto& e) { return e.setNotificationsDeliveryMethod(""); },
       "POST", "/account/update_delivery_device.xml?device=none", "?source=zutwitterengine"},
      {"direct message", [](auto& e) { return e.sendDirectMessage("hi there", "ana"); }, "POST",
       "/direct_messages/new.xml?text=hi%20there&user=ana",
       "text=hi%20there&user=ana&source=zutwitterengine"},
  };
  for (const auto& c : kCases) {
    // Noting the count before each call ensures back() is the request this case made, not an
    // earlier one.
    const std::size_t before = server.requestCount();
    auto id = c.call(*engine);
    ASSERT_TRUE(id.has_value()) << c.name;
    ASSERT_TRUE(waitForRequests(before + 1)) << c.name;
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
  }

  // A 141-character status goes out as its first 140 characters.
  ASSERT_TRUE(engine->sendUpdate(longStatus).has_value());
  // 11 table cases plus the long status make 12 requests.
  ASSERT_TRUE(waitForRequests(std::size(kCases) + 1));
  EXPECT_EQ(server.requests().back().body,
            "status=" + std::string(139, 'a') + "%C3%A9&source=zutwitterengine");
}

TEST_F(ZuTwitterEngineTest, MissingRequiredArgumentsStartNothing) {
  // Each call lacks a required argument, so it returns an empty ConnectionID and sends nothing.
  EXPECT_FALSE(engine->sendUpdate(std::nullopt));
  EXPECT_FALSE(engine->sendDirectMessage("text", std::nullopt));
  EXPECT_FALSE(engine->sendDirectMessage(std::nullopt, "ana"));
  EXPECT_FALSE(engine->isUser("a", std::nullopt));
  EXPECT_FALSE(engine->getUserInformationFor(std::nullopt));
  EXPECT_FALSE(engine->getImageAtURL(std::nullopt));
  // The space makes every URL invalid, so even the argument-free testService cannot start.
  engine->setAPIDomain("bad host");  // no URL can be formed
  EXPECT_FALSE(engine->testService());
  EXPECT_EQ(engine->numberOfConnections(), 0u);
}

// The long user name and pass phrase produce a base64 credential long enough to expose any line
// wrapping in the Authorization header.
TEST_F(ZuTwitterEngineTest, ClientHeadersAndBasicCredentialsOnOneLine) {
  const std::string user = "a-rather-long-user-name@example.test";
  const std::string password = "and a long pass phrase with blanks: 0123456789";
  engine->setUsername(user, password);
  engine->setClientName("Tessivane", "2.5", "https://app.example/", "tessivane");
  ASSERT_TRUE(engine->testService());
  ASSERT_TRUE(waitForRequests(1));
  const auto request = server.requests()[0];
  EXPECT_EQ(request.header("X-Twitter-Client"), "Tessivane");
  EXPECT_EQ(request.header("X-Twitter-Client-Version"), "2.5");
  EXPECT_EQ(request.header("X-Twitter-Client-URL"), "https://app.example/");
  EXPECT_EQ(request.header("Authorization"),
            "Basic YS1yYXRoZXItbG9uZy11c2VyLW5hbWVAZXhhbXBsZS50ZXN0OmFuZCBhIGxvbmcgcGFzcyBwaHJhc2Ug"
            "d2l0aCBibGFua3M6IDAxMjM0NTY3ODk=");
}

TEST_F(ZuTwitterEngineTest, StatusesArriveAfterSuccessWithNestedUsers) {
  // The statuses fixture holds two statuses; the second carries a nested user.
  server.enqueue(xmlReply(twitterFixture("twitter_statuses.xml")));
  auto id = engine->getPublicTimelineSinceID(0);
  ASSERT_TRUE(id);
  // The connection is counted as soon as the call returns, before any reply arrives.
  EXPECT_EQ(engine->numberOfConnections(), 1u);
  EXPECT_EQ(engine->connectionIdentifiers(), std::vector<std::string>{*id});
  ASSERT_TRUE(waitForEvents(2));
  // Success is always reported before the parsed data.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"succeeded:" + *id, "statuses:" + *id}));
  ASSERT_EQ(recorder.objects.size(), 2u);
  EXPECT_EQ(recorder.objects[1]["user"]["screen_name"].stringValue(), "ana");
  // The parser stamps every status with the type of the request that fetched it.
  EXPECT_EQ(recorder.objects[1][kSourceAPIRequestTypeKey].integerValue(),
            kZuTwitterStatusesRequest);
  // By the time both callbacks have arrived, the connection is no longer listed.
  EXPECT_EQ(engine->numberOfConnections(), 0u);
}

struct ReplyCase {
  const char* name;
  std::function<ZuTwitterEngine::ConnectionID(ZuTwitterEngine&)> call;
  int status;
  const char* fixture;  // or inline XML when it starts with "<"
  std::vector<std::string> kinds;
};

// A 304 still yields a data callback with an empty array. checkUserCredentials reports success
// alone without parsing, so invalid XML does not matter. A truncated users document reports
// success and then the parser's failure.
TEST_F(ZuTwitterEngineTest, EachReplyReachesItsCallback) {
  const ReplyCase kCases[] = {
      {"not modified gives an empty array", [](auto& e) { return e.getRepliesStartingAtPage(0); },
       304, "", {"succeeded", "statuses"}},
      {"404 is an HTTP error", [](auto& e) { return e.getUpdate(1); }, 404, "twitter_error.xml",
       {"failed"}},
      {"users", [](auto& e) { return e.getFeaturedUsers(); }, 200, "twitter_users.xml",
       {"succeeded", "users"}},
      {"one user", [](auto& e) { return e.enableUpdatesFor(std::string("ana")); }, 200,
       "<user><id>1</id></user>", {"succeeded", "users"}},
      {"direct messages", [](auto& e) { return e.getSentDirectMessagesSinceID(0, 0); }, 200,
       "twitter_direct_messages.xml", {"succeeded", "messages"}},
      {"rate limit", [](auto& e) { return e.getRateLimitStatus(); }, 200, "twitter_rate_limit.xml",
       {"succeeded", "misc"}},
      {"generic: the body is not read", [](auto& e) { return e.checkUserCredentials(); }, 200,
       "<not xml", {"succeeded"}},
      {"malformed XML fails after success", [](auto& e) { return e.getFeaturedUsers(); }, 200,
       "<users><user>", {"succeeded", "failed"}},
  };
  for (const auto& c : kCases) {
    recorder.events.clear();
    recorder.objects.clear();
    // An empty fixture, used for the 304 case, is sent as an empty body; text starting with '<' is
    // sent as written; anything else is loaded as a fixture file.
    const std::string body =
        c.fixture[0] == '<' || c.fixture[0] == 0 ? c.fixture : twitterFixture(c.fixture);
    server.enqueue(xmlReply(body, c.status));
    auto id = c.call(*engine);
    ASSERT_TRUE(id) << c.name;
    ASSERT_TRUE(waitForEvents(c.kinds.size())) << c.name;
    // Nothing more follows.
    ASSERT_TRUE(waitFor([&] { return engine->numberOfConnections() == 0; })) << c.name;
    std::vector<std::string> expected;
    for (const auto& kind : c.kinds) expected.push_back(kind + ":" + *id);
    EXPECT_EQ(recorder.events, expected) << c.name;
    if (c.status == 404) {
      EXPECT_EQ(recorder.error.domain, kTwitterHTTPErrorDomain);
      EXPECT_EQ(recorder.error.code, 404);
    }
    if (c.status == 304) {
      EXPECT_TRUE(recorder.objects.empty());
    }
    if (std::string(c.name).starts_with("malformed")) {
      EXPECT_EQ(recorder.error.domain, kXMLParserErrorDomain);
    }
  }
}

TEST_F(ZuTwitterEngineTest, ConnectionFailureIsPassedThrough) {
  // Starting and then stopping a server yields a local port that refuses connections.
  testsupport::HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  engine->setAPIDomain("127.0.0.1:" + std::to_string(closed.port()));
  closed.stop();
  auto id = engine->testService();
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"failed:" + *id});
  EXPECT_EQ(recorder.error.domain, platform::kURLErrorDomain);
}

// A server that trickles its reply (each byte resets the idle time-out) cannot hold a
// call: at the deadline it fails once with a time-out, by name and by number.
TEST_F(ZuTwitterEngineTest, ATricklingServerFailsTheCallAtTheDeadline) {
  // The deadline is 1.5 seconds, applied through a scoped setting that is restored when the test
  // ends.
  platform::ScopedSetting deadline(kTwitterDeadlineSetting, platform::Value(1.5));
  // Both the numeric and the named loopback host must hit the same deadline.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    server.enqueue(testsupport::HttpTestReply::trickle(
        twitterFixture("twitter_statuses.xml") + std::string(100000, ' '),
        testsupport::HttpTestReply::Framing::Chunked, std::chrono::milliseconds(40)));
    expectTheTimelineCallToFailOnce(host, platform::kURLErrorTimedOut);
    // The server did send bytes, so the failure comes from the overall deadline, not from an idle
    // connection.
    EXPECT_GT(server.trickledBytes(), 0u);
  }
}

// A server that sends without end cannot fill memory: past the bound the call fails once,
// however the body is framed, by name and by number.
TEST_F(ZuTwitterEngineTest, AnEndlessReplyFailsTheCallAtItsBound) {
  // The bound is 65536 bytes; each reply below offers 2^32 bytes, far past it.
  platform::ScopedSetting bound(kTwitterMaxResponseBytesSetting, platform::Value(65536));
  using Framing = testsupport::HttpTestReply::Framing;
  // Each framing is paired with a host, so length-delimited, chunked and close-delimited bodies
  // are all checked against the bound.
  const struct {
    Framing framing;
    const char* host;
  } cases[] = {{Framing::ContentLength, "localhost"},
               {Framing::Chunked, "127.0.0.1"},
               {Framing::Close, "localhost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.framing));
    SCOPED_TRACE(c.host);
    server.enqueue(testsupport::HttpTestReply::huge(std::size_t{1} << 32, c.framing));
    expectTheTimelineCallToFailOnce(c.host, platform::kURLErrorDataLengthExceedsMaximum);
  }
}

TEST_F(ZuTwitterEngineTest, ImageArrivesDecoded) {
  // A 3x2 image of a single fill, with byte 1 of pixel (2,1) changed so that decoded pixels can be
  // told apart from a uniform fill.
  platform::Bitmap picture = platform::Bitmap::filled(3, 2, 0xFF0000FF);
  picture.pixelAt(2, 1)[1] = 0x80;  // one pixel of its own, so the pixels are read
  auto png = platform::encodePNG(picture);
  ASSERT_TRUE(png);
  testsupport::HttpTestReply reply;
  reply.headers = {{"Content-Type", "image/png"}};
  reply.body.assign(png->begin(), png->end());
  server.enqueue(reply);
  // The space in the path must reach the server percent-encoded, as checked below.
  auto id = engine->getImageAtURL(server.url("/avatars/a b.png"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"succeeded:" + *id, "image:" + *id}));
  ASSERT_TRUE(recorder.image);
  EXPECT_EQ(recorder.image->size(), (platform::Size{3, 2}));
  // The pixels came too (once only the size did).
  ASSERT_TRUE(recorder.image->bitmap());
  const std::uint8_t* pixel = recorder.image->bitmap()->pixelAt(2, 1);
  EXPECT_EQ((std::vector<std::uint8_t>(pixel, pixel + 4)),
            (std::vector<std::uint8_t>{0xFF, 0x80, 0x00, 0xFF}));
  EXPECT_EQ(recorder.image->bitmap()->pixelAt(0, 0)[1], 0x00);
  EXPECT_EQ(server.requests()[0].target, "/avatars/a%20b.png");
  // Image fetches are expected to carry no client header.
  EXPECT_EQ(server.requests()[0].header("X-Twitter-Client"), "");
}

TEST_F(ZuTwitterEngineTest, ClosedConnectionsReportNothing) {
  // Each gate holds its reply before the headers, keeping both connections open while they are
  // closed.
  std::shared_ptr<testsupport::Gate> gates[] = {std::make_shared<testsupport::Gate>(),
                                                std::make_shared<testsupport::Gate>()};
  for (const auto& gate : gates) {
    testsupport::HttpTestReply held = xmlReply(twitterFixture("twitter_statuses.xml"));
    held.holdBeforeHead = gate;
    server.enqueue(held);
  }
  auto first = engine->getPublicTimelineSinceID(0);
  auto second = engine->getPublicTimelineSinceID(0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(engine->numberOfConnections(), 2u);
  // Both requests are at the server, their replies held.
  ASSERT_TRUE(waitFor([&] { return gates[0]->hasWaiter() && gates[1]->hasWaiter(); }));
  // Closing the first leaves only the second listed.
  engine->closeConnection(*first);
  EXPECT_EQ(engine->connectionIdentifiers(), std::vector<std::string>{*second});
  engine->closeAllConnections();
  EXPECT_EQ(engine->numberOfConnections(), 0u);
  // Replies now arrive for connections that were closed and must cause no callbacks.
  for (const auto& gate : gates) gate->open();
  // A later call still works, and is the only one reported.
  server.enqueue(xmlReply("<statuses/>"));
  auto third = engine->getPublicTimelineSinceID(0);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"succeeded:" + *third, "statuses:" + *third}));
}

TEST_F(ZuTwitterEngineTest, DelegateMayDestroyTheEngineInsideACallback) {
  server.enqueue(xmlReply(twitterFixture("twitter_statuses.xml")));
  server.enqueue(xmlReply(twitterFixture("twitter_statuses.xml")));
  // The engine is destroyed inside the first success callback. The single recorded event shows
  // that neither that reply's statuses nor the other connection reported afterwards.
  recorder.onSucceeded = [&] { engine.reset(); };
  ASSERT_TRUE(engine->getPublicTimelineSinceID(0));
  ASSERT_TRUE(engine->getPublicTimelineSinceID(0));
  ASSERT_TRUE(waitFor([&] { return !engine; }));
  // Both requests reached the server, so the second connection had a reply it could have reported.
  ASSERT_TRUE(waitForRequests(2));
  // The first success is all: no statuses, nothing from the other connection.
  EXPECT_EQ(recorder.events.size(), 1u);
}

// The cookie is stored by a synchronous request made outside the engine. setUsername clears the
// API host's cookies only after setClearsCookies(true).
TEST_F(ZuTwitterEngineTest, ClearsCookiesOfTheAPIHostWhenAsked) {
  auto& jar = platform::sharedHTTPCookieStorage();
  const auto url = platform::URL::parse(server.url("/"));
  ASSERT_TRUE(url);
  testsupport::HttpTestReply reply;
  reply.headers = {{"Set-Cookie", "session=abc; Path=/"}};
  server.enqueue(reply);
  auto stored = platform::URLConnection::sendSynchronousRequest(platform::URLRequest(server.url("/")));
  ASSERT_TRUE(stored);
  ASSERT_FALSE(jar.cookiesForURL(*url).empty());
  engine->setUsername("u", "p");
  EXPECT_FALSE(jar.cookiesForURL(*url).empty());
  engine->setClearsCookies(true);
  engine->setUsername("u", "p");
  EXPECT_TRUE(jar.cookiesForURL(*url).empty());
}

// With no setting and a null delegate, the engine uses the setting's fallback domain, a secure
// connection and its own client name and source token. An empty domain restores the setting's
// value, not the previous "other.test".
TEST(ZuTwitterEngineSettingsTest, APIDomainComesFromTheSettingAndEmptyRestoresIt) {
  {
    ZuTwitterEngine engine(nullptr);
    EXPECT_EQ(engine.APIDomain(), kTwitterAPIDomainSetting.fallback);
    EXPECT_TRUE(engine.usesSecureConnection());
    EXPECT_EQ(engine.clientName(), "ZuTwitterEngine");
    EXPECT_EQ(engine.clientSourceToken(), "zutwitterengine");
  }
  platform::ScopedSetting setting(kTwitterAPIDomainSetting, "api.example.test");
  ZuTwitterEngine engine(nullptr);
  EXPECT_EQ(engine.APIDomain(), "api.example.test");
  engine.setAPIDomain("other.test");
  engine.setAPIDomain("");
  EXPECT_EQ(engine.APIDomain(), "api.example.test");
}

// dateToHTTP and HTTPToDate map the same instant and text onto each other.
TEST(ZuTwitterEngineHelpersTest, HTTPDatesRoundTrip) {
  const platform::Date date{260838000};
  EXPECT_EQ(ZuTwitterEngine::dateToHTTP(date), "Tue, 07 Apr 2009 23:00:00 GMT");
  EXPECT_EQ(ZuTwitterEngine::HTTPToDate("Tue, 07 Apr 2009 23:00:00 GMT"), date);
}

}  // namespace
}  // namespace social
