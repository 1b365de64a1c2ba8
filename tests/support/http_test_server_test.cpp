/*
 * Tests HttpTestServer through the platform's own synchronous URL client, so each check covers
 * what a real client sends and receives. The fixture starts a fresh server for every test, and the
 * destructor stops it. fetch() turns one load into a Fetched value, and reply() builds plain
 * replies. The tests cover matching by method and path, the order in which Once and Repeatable
 * routes answer, handlers, falling back to the script, and gates that hold one connection while
 * others go on.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"
#include "platform/net/url_response.h"
#include "support/run_loop_wait.h"

namespace testsupport {
namespace {

// Response headers are copied into a std::map, so header() looks names up with their exact case
// and returns "" when the name is absent.
struct Fetched {
  int status = 0;
  std::string body;
  std::string header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? "" : it->second;
  }
  std::map<std::string, std::string> headers;
};

// One request through the platform's own client; status 0 when the load failed.
Fetched fetch(const std::string& url, const std::string& method = "GET",
              const std::string& body = "") {
  platform::URLRequest request(url, platform::URLRequest::CachePolicy::UseProtocolCachePolicy, 10);
  request.setHTTPMethod(method);
  if (!body.empty()) request.setHTTPBody(body);
  std::unique_ptr<platform::URLResponse> response;
  auto data = platform::URLConnection::sendSynchronousRequest(request, &response);
  Fetched out;
  // A missing body, a missing response or a non-HTTP response all leave status 0, which tells a
  // failed load apart from any real status.
  if (!data || !response || !response->asHTTP()) return out;
  out.status = response->asHTTP()->statusCode();
  out.body = *data;
  for (const auto& [k, v] : response->asHTTP()->allHeaderFields()) out.headers[k] = v;
  return out;
}

HttpTestReply reply(int status, std::string body) {
  HttpTestReply r;
  r.status = status;
  // Non-200 replies get the reason "Other"; the tests check only the status and the body.
  r.reason = status == 200 ? "OK" : "Other";
  r.body = std::move(body);
  return r;
}

class HttpTestServerTest : public ::testing::Test {
 protected:
  // If binding fails, the ASSERT ends the test before any fetch runs.
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  HttpTestServer server_;
};

TEST_F(HttpTestServerTest, RoutesByMethodAndPathAndAnswersTheRest404) {
  server_.route("GET", "/a", reply(200, "get a"));
  server_.route("POST", "/a", reply(201, "post a"));
  server_.route("GET", "/b", reply(200, "get b"));

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/b?x=1&y=2", 200, "get b"},  // the query plays no part in the match
      {"POST", "/a", 201, "post a"},       {"GET", "/a", 200, "get a"},
      {"PUT", "/a", 404, "Not Found"},     {"GET", "/a/", 404, "Not Found"},
      {"GET", "/c", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    Fetched got = fetch(server_.url(c.target), c.method, c.method == "GET" ? "" : "data");
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
  }

  // Every request is recorded, in arrival order, routed or not.
  auto requests = server_.requests();
  // Every case gives exactly one recorded request, including the three that were answered 404.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, cases[i].method);
    EXPECT_EQ(requests[i].target, cases[i].target);
  }
  EXPECT_EQ(requests[0].path, "/b");
  EXPECT_EQ(requests[0].query, "x=1&y=2");
  EXPECT_EQ(requests[1].path, "/a");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].body, "data");
  // "4" is the size of "data". The lowercase name still finds the header because header() ignores
  // case.
  EXPECT_EQ(requests[1].header("content-length"), "4");
}

TEST_F(HttpTestServerTest, OnceRoutesAnswerFirstInOrderThenTheLastRepeatable) {
  // The Repeatable route added last (304) wins over the earlier one. The two Once routes answer
  // first, in the order they were added: "first", then "second", then 304 every time after.
  server_.route("GET", "/script", reply(200, "stale"));  // replaced by the later one
  server_.route("GET", "/script", reply(304, ""));
  server_.route("GET", "/script", reply(200, "first"), RouteUse::Once);
  server_.route("GET", "/script", reply(200, "second"), RouteUse::Once);

  EXPECT_EQ(fetch(server_.url("/script")).body, "first");
  EXPECT_EQ(fetch(server_.url("/script")).body, "second");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fetch(server_.url("/script")).status, 304) << i;
}

TEST_F(HttpTestServerTest, UsedUpOnceRoutesLeaveA404) {
  server_.route("GET", "/one", reply(200, "only"), RouteUse::Once);
  EXPECT_EQ(fetch(server_.url("/one")).status, 200);
  // Once the only route on "/one" is used up, nothing answers the path, and a server that has
  // routes answers 404.
  EXPECT_EQ(fetch(server_.url("/one")).status, 404);
}

TEST_F(HttpTestServerTest, HandlerMakesTheReplyFromTheWholeRequest) {
  server_.route("POST", "/echo", [](const HttpTestRequest& request) {
    // The handler runs on a connection thread after the body has arrived, so "/echo?k=v" with body
    // "payload" gives "k=v|payload". It captures nothing, so nothing is shared across threads.
    HttpTestReply r = reply(200, request.query + "|" + request.body);
    r.headers.emplace_back("X-Agent", request.header("User-Agent"));
    return r;
  });
  platform::URLRequest request(server_.url("/echo?k=v"));
  request.setHTTPMethod("POST");
  request.setHTTPBody("payload");
  request.setValue("tester/1", "User-Agent");
  std::unique_ptr<platform::URLResponse> response;
  auto body = platform::URLConnection::sendSynchronousRequest(request, &response);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "k=v|payload");
  ASSERT_TRUE(response && response->asHTTP());
  EXPECT_EQ(response->asHTTP()->valueForHTTPHeaderField("X-Agent"), "tester/1");
}

TEST_F(HttpTestServerTest, ScriptAnswersWhatNoRouteTakes) {
  // A server with a script only keeps answering 200 "OK" once the script runs out.
  server_.enqueue(reply(500, "scripted"));
  // The server has only a script: the 500 uses up the script, and the next request gets the plain
  // 200 "OK".
  EXPECT_EQ(fetch(server_.url("/x")).status, 500);
  EXPECT_EQ(fetch(server_.url("/x")).body, "OK");

  server_.route("GET", "/routed", reply(200, "routed"));
  server_.enqueue(reply(202, "scripted"));
  // A routed request does not take the script's entry, so it is still there for "/other". After
  // that, with routes present, an unanswered request gets 404.
  EXPECT_EQ(fetch(server_.url("/routed")).body, "routed");  // the script stays
  EXPECT_EQ(fetch(server_.url("/other")).status, 202);
  EXPECT_EQ(fetch(server_.url("/other")).status, 404);
}

TEST_F(HttpTestServerTest, HeldRouteDoesNotHoldOthers) {
  auto gate = std::make_shared<Gate>();
  HttpTestReply held = reply(200, "slow");
  held.holdBeforeHead = gate;
  server_.route("GET", "/slow", held);
  server_.route("GET", "/fast", reply(200, "fast"));

  std::optional<Fetched> slow;
  // slow is written on the client thread and read only after join().
  std::thread client([&] { slow = fetch(server_.url("/slow")); });
  // The fast reply comes while the slow one waits at its gate.
  EXPECT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_EQ(fetch(server_.url("/fast")).body, "fast");
  EXPECT_FALSE(gate->isOpen());
  gate->open();
  client.join();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "slow");
}

TEST_F(HttpTestServerTest, StopOpensGatesOfHandlerReplies) {
  auto gate = std::make_shared<Gate>();
  // The gate is set only inside a reply that the handler makes, so this checks that stop() also
  // opens gates it learns of while serving.
  server_.route("GET", "/held", [gate](const HttpTestRequest&) {
    HttpTestReply r = reply(200, "never");
    r.holdBeforeBody = gate;
    return r;
  });
  // Only the fact that fetch returns matters here, so its result is dropped.
  std::thread client([&] { (void)fetch(server_.url("/held")); });
  EXPECT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  server_.stop();  // returns: the gate was opened, the connection closed
  EXPECT_TRUE(gate->isOpen());
  client.join();
}

}  // namespace
}  // namespace testsupport
