/*
 * Tests the request and response messages on their own, with no socket: which headers setHeader
 * refuses, how a repeated header name replaces the earlier one and what serializeHead writes, how
 * parseHttpUrl splits or refuses URLs, and how response lookups treat case and repeated fields.
 * Each case builds a fresh message, so what is checked is the message's own state (header list,
 * error, head bytes) and not anything sent.
 */
#include "platform/net/http_message.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(HttpMessageTest, RefusesHeadersThatCouldSplitTheHead) {
  struct Case {
    std::string name;
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"X-Ok", "plain value", true},
      {"X-Ok", "", true},
      {"X-Bad", "a\r\nInjected: 1", false},
      {"X-Bad", "a\nb", false},
      {"X-Bad", "a\rb", false},
      {"X-Bad", std::string("a\0b", 3), false},
      {"Bad Name", "v", false},
      {"Bad:Name", "v", false},
      {"Bad\r\nName", "v", false},
      {"", "v", false},
  };
  // A new message per case means the header list starts empty, so a refused header must leave 0
  // entries and an accepted one exactly 1.
  for (const auto& c : cases) {
    HttpRequestMessage m("GET", "http://127.0.0.1/");
    Error error;
    EXPECT_EQ(m.setHeader(c.name, c.value, &error), c.accepted) << c.name << " / " << c.value;
    EXPECT_EQ(m.headers().size(), c.accepted ? 1u : 0u) << c.name;
    if (!c.accepted) {
      // A refusal must fill the error, not only return false.
      EXPECT_FALSE(error.domain.empty()) << c.name;
    }
  }
}

TEST(HttpMessageTest, SetHeaderReplacesWithoutRegardToCaseAndKeepsOrder) {
  HttpRequestMessage m("POST", "http://example.test:8080/a/b?q=1#frag");
  ASSERT_TRUE(m.setHeader("Accept", "x"));
  ASSERT_TRUE(m.setHeader("X-Two", "2"));
  ASSERT_TRUE(m.setHeader("accept", "y"));
  EXPECT_EQ(m.header("ACCEPT"), "y");
  // Host is written first because the message has none; it keeps ":8080" and drops the fragment.
  // The later "accept" removes the earlier Accept and is written with its new spelling after
  // X-Two.
  EXPECT_EQ(m.serializeHead(),
            "POST /a/b?q=1 HTTP/1.1\r\nHost: example.test:8080\r\nX-Two: 2\r\naccept: y\r\n\r\n");
  // In absolute form the target is the whole URL, fragment included; the 44 bytes end at the first
  // letter of the version.
  EXPECT_EQ(m.serializeHead(true).substr(0, 44), "POST http://example.test:8080/a/b?q=1#frag H");
}

TEST(HttpMessageTest, ParsesHttpUrls) {
  // The scheme is lower-cased, the IPv6 brackets are stripped, and the empty path becomes "/"
  // ahead of the query.
  auto p = parseHttpUrl("HTTP://[::1]:81?x");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "http");
  EXPECT_EQ(p->host, "::1");
  EXPECT_EQ(p->port, 81);
  EXPECT_EQ(p->target, "/?x");
  // With no port given, https takes 443.
  EXPECT_EQ(parseHttpUrl("https://h")->port, 443);
  // These are refused for a scheme other than http(s), an empty host, and a port above 65535.
  EXPECT_FALSE(parseHttpUrl("ftp://h/"));
  EXPECT_FALSE(parseHttpUrl("http:///x"));
  EXPECT_FALSE(parseHttpUrl("http://h:99999/"));
}

TEST(HttpMessageTest, ResponseLookupIgnoresCaseAndKeepsEverySetCookie) {
  HttpResponseMessage r;
  r.setStatus(404, 1, 1, "Not Found");
  r.addHeader("Set-Cookie", "a=1");
  r.addHeader("set-cookie", "b=2");
  r.addHeader("Vary", "A");
  r.addHeader("vary", "B");
  EXPECT_EQ(r.statusLine(), "HTTP/1.1 404 Not Found");
  // The two Vary fields are joined in arrival order, while Set-Cookie gives only its first value;
  // all four stay in rawHeaders.
  EXPECT_EQ(r.header("VARY"), "A, B");
  EXPECT_EQ(r.header("Set-Cookie"), "a=1");
  EXPECT_EQ(r.rawHeaders().size(), 4u);
  EXPECT_FALSE(r.header("Missing"));
  // setStatus alone leaves the head incomplete; only setHeaderComplete marks it.
  EXPECT_FALSE(r.isHeaderComplete());
}

}  // namespace
}  // namespace platform
