/*
 * Table-driven tests of the cookie code. ParsesSetCookieValues runs each kParseCases row through
 * HTTPCookie::parse at the fixed kNow and compares every field; MatchesDomainPathAndSecure parses
 * a cookie from one URL and asks matches about another. Further tests cover cookie dates, escaping
 * of values, Max-Age expiry, the name-and-value size limit and the Cookie header bound, which
 * changes a shared setting through ScopedSetting. A fixed kNow makes every expiry comparison
 * exact.
 */
#include "platform/net/http_cookie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/settings.h"

namespace platform {
namespace {

// 2021-06-09 10:18:14 UTC.
const Date kNow = Date::fromTimeIntervalSince1970(1623233894);

// A URL that fails to parse is reported with its text, and a default URL comes back so the table
// loop keeps running.
URL cookieURL(const char* text) {
  auto parsed = URL::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(URL());
}

// One parse case: the header, the URL it came from, whether parse accepts it and, for accepted
// rows, the expected fields; refused rows leave those fields unread.
struct ParseCase {
  const char* name;
  const char* header;
  const char* from;
  bool accepted;
  const char* cookieName;
  const char* value;
  const char* domain;
  bool hostOnly;
  const char* path;
  double expiresIn;  // seconds after kNow; NAN: session cookie
  bool secure;
  bool httpOnly;
};

const ParseCase kParseCases[] = {
    {"plain", "SID=31d4d96e407aad42", "http://www.example.com/", true, "SID", "31d4d96e407aad42",
     "www.example.com", true, "/", NAN, false, false},
    {"whitespace trimmed", "  lang =  en-US ; Path = /docs ", "http://Example.com/", true, "lang",
     "en-US", "example.com", true, "/docs", NAN, false, false},
    {"domain cookie, leading dot", "a=1; Domain=.Example.COM", "http://www.example.com/x", true,
     "a", "1", "example.com", false, "/", NAN, false, false},
    {"default path is the directory", "a=1", "http://h.example/dir/page.html", true, "a", "1",
     "h.example", true, "/dir", NAN, false, false},
    {"relative path attribute falls back", "a=1; Path=docs", "http://h.example/d/p", true, "a", "1",
     "h.example", true, "/d", NAN, false, false},
    {"secure and httponly", "a=1; Secure; HttpOnly", "https://h.example/", true, "a", "1",
     "h.example", true, "/", NAN, true, true},
    {"expires", "a=1; Expires=Wed, 09 Jun 2021 11:18:14 GMT", "http://h.example/", true, "a", "1",
     "h.example", true, "/", 3600, false, false},
    {"max-age wins over expires", "a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 11:18:14 GMT",
     "http://h.example/", true, "a", "1", "h.example", true, "/", 60, false, false},
    {"bad max-age ignored", "a=1; Max-Age=1x", "http://h.example/", true, "a", "1", "h.example",
     true, "/", NAN, false, false},
    {"bad expires ignored", "a=1; Expires=someday", "http://h.example/", true, "a", "1",
     "h.example", true, "/", NAN, false, false},
    {"empty value", "a=", "http://h.example/", true, "a", "", "h.example", true, "/", NAN, false,
     false},
    {"own ip as domain is host-only", "a=1; Domain=127.0.0.1", "http://127.0.0.1:8080/", true, "a",
     "1", "127.0.0.1", true, "/", NAN, false, false},
    {"no equals sign", "justtext", "http://h.example/", false, "", "", "", true, "", NAN, false,
     false},
    {"empty name", "=v", "http://h.example/", false, "", "", "", true, "", NAN, false, false},
    {"foreign domain", "a=1; Domain=evil.example", "http://www.example.com/", false, "", "", "",
     true, "", NAN, false, false},
    {"subdomain of host", "a=1; Domain=sub.www.example.com", "http://www.example.com/", false, "",
     "", "", true, "", NAN, false, false},
    {"suffix without dot", "a=1; Domain=ample.com", "http://example.com/", false, "", "", "", true,
     "", NAN, false, false},
    {"single label domain", "a=1; Domain=com", "http://www.example.com/", false, "", "", "", true,
     "", NAN, false, false},
    {"other ip as domain", "a=1; Domain=0.0.1", "http://127.0.0.1/", false, "", "", "", true, "",
     NAN, false, false},
    {"no host", "a=1", "file:///tmp/x", false, "", "", "", true, "", NAN, false, false},
    // Plain http could otherwise plant a cookie that the secure site later trusts.
    {"secure from plain http", "a=1; Secure", "http://h.example/", false, "", "", "", true, "",
     NAN, false, false},
    {"secure from plain http by ip", "a=1; secure", "http://127.0.0.1/", false, "", "", "", true,
     "", NAN, false, false},
};

TEST(HTTPCookieTest, ParsesSetCookieValues) {
  for (const auto& c : kParseCases) {
    auto cookie = HTTPCookie::parse(c.header, cookieURL(c.from), kNow);
    // ASSERT ends the test on a wrong accept or refuse, so an empty optional is never dereferenced
    // below.
    ASSERT_EQ(cookie.has_value(), c.accepted) << c.name;
    if (!c.accepted) continue;
    EXPECT_EQ(cookie->name, c.cookieName) << c.name;
    EXPECT_EQ(cookie->value, c.value) << c.name;
    EXPECT_EQ(cookie->domain, c.domain) << c.name;
    EXPECT_EQ(cookie->hostOnly, c.hostOnly) << c.name;
    EXPECT_EQ(cookie->path, c.path) << c.name;
    EXPECT_EQ(cookie->isSessionOnly(), std::isnan(c.expiresIn)) << c.name;
    // The exact time is compared only when both the row and the cookie have one; the session check
    // above already covers a mismatch.
    if (!std::isnan(c.expiresIn) && cookie->expiresDate) {
      EXPECT_DOUBLE_EQ(cookie->expiresDate->timeIntervalSince1970(),
                       kNow.timeIntervalSince1970() + c.expiresIn)
          << c.name;
    }
    EXPECT_EQ(cookie->secure, c.secure) << c.name;
    EXPECT_EQ(cookie->httpOnly, c.httpOnly) << c.name;
    // creationDate must be the `now` handed to parse.
    EXPECT_EQ(cookie->creationDate, kNow) << c.name;
  }
}

// "a%20b+c" decodes %20 and then turns '+' into a blank, giving "a b c"; the encoding escapes
// blanks as %20; the last value's escapes do not decode to UTF-8, so decoding yields nothing.
TEST(HTTPCookieTest, EncodesAndDecodesItsValue) {
  HTTPCookie cookie;
  cookie.value = "a%20b+c";
  EXPECT_EQ(cookie.decodedValue(), "a b c");
  cookie.value = "caf\xC3\xA9 au lait";
  EXPECT_EQ(cookie.encodedValue(), "caf%C3%A9%20au%20lait");
  cookie.value = "bad%E9";
  EXPECT_EQ(cookie.decodedValue(), std::nullopt);
}

// Both 0 and -5 store minus infinity, so the cookie is already expired at kNow itself.
TEST(HTTPCookieTest, MaxAgeZeroOrNegativeIsAlreadyExpired) {
  for (const char* header : {"a=1; Max-Age=0", "a=1; Max-Age=-5"}) {
    auto cookie = HTTPCookie::parse(header, cookieURL("http://h.example/"), kNow);
    ASSERT_TRUE(cookie) << header;
    EXPECT_TRUE(cookie->isExpired(kNow)) << header;
  }
}

// One cookie date and its expected Unix seconds.
struct DateCase {
  const char* text;
  double unixTime;  // NAN: not a date
};

// Three layouts of one instant must all give kNow's seconds. 24:00:00 fails the hour limit; a
// missing time, an unknown month and empty text each leave a needed field unset.
const DateCase kDateCases[] = {
    {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
    {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
    {"Wed Jun  9 10:18:14 2021", 1623233894},
    {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
    {"Sat, 29 Feb 2020 23:59:59 GMT", 1583020799},
    {"Fri, 29 Feb 2019 00:00:00 GMT", NAN},
    {"Wed, 09 Jun 2021 24:00:00 GMT", NAN},
    {"Wed, 09 Jun 2021", NAN},
    {"09 Foo 2021 10:18:14", NAN},
    {"", NAN},
};

TEST(HTTPCookieTest, ReadsCookieDatesWithoutLocale) {
  for (const auto& c : kDateCases) {
    auto date = parseCookieDate(c.text);
    ASSERT_EQ(date.has_value(), !std::isnan(c.unixTime)) << c.text;
    // For refused texts both sides fall back to Date(), so only has_value is really tested there.
    EXPECT_DOUBLE_EQ(date.value_or(Date()).timeIntervalSince1970(),
                     date ? c.unixTime : Date().timeIntervalSince1970())
        << c.text;
  }
}

// One match case: a cookie set by a response from setFrom, and whether it goes with a request to
// requestTo.
struct MatchCase {
  const char* name;
  const char* header;
  const char* setFrom;
  const char* requestTo;
  bool sent;
};

// "domain to itself" is set from www yet sent to the bare domain; "port ignored" holds because
// neither parse nor matches looks at the port; "ip not to other ip" fails on the exact host-only
// check.
const MatchCase kMatchCases[] = {
    {"host-only same host", "a=1", "http://example.com/", "http://example.com/x", true},
    {"host-only not to subdomain", "a=1", "http://example.com/", "http://www.example.com/", false},
    {"host-only not to parent", "a=1", "http://www.example.com/", "http://example.com/", false},
    {"domain to subdomain", "a=1; Domain=example.com", "http://example.com/",
     "http://a.b.example.com/", true},
    {"domain to itself", "a=1; Domain=example.com", "http://www.example.com/",
     "http://example.com/", true},
    {"domain not to lookalike", "a=1; Domain=example.com", "http://example.com/",
     "http://badexample.com/", false},
    {"host case ignored", "a=1", "http://Example.com/", "http://EXAMPLE.COM/", true},
    {"port ignored", "a=1", "http://example.com:8080/", "http://example.com:9090/", true},
    {"path prefix at slash", "a=1; Path=/docs", "http://h.example/", "http://h.example/docs/x",
     true},
    {"path exact", "a=1; Path=/docs", "http://h.example/", "http://h.example/docs", true},
    {"path not a name prefix", "a=1; Path=/docs", "http://h.example/", "http://h.example/docsx",
     false},
    {"path with trailing slash", "a=1; Path=/docs/", "http://h.example/", "http://h.example/docs/a",
     true},
    {"path other directory", "a=1; Path=/docs", "http://h.example/", "http://h.example/", false},
    {"secure over https", "a=1; Secure", "https://h.example/", "https://h.example/", true},
    {"secure not over http", "a=1; Secure", "https://h.example/", "http://h.example/", false},
    {"ip host-only", "a=1", "http://127.0.0.1/", "http://127.0.0.1/", true},
    {"ip not to other ip", "a=1", "http://127.0.0.1/", "http://127.0.0.2/", false},
};

TEST(HTTPCookieTest, MatchesDomainPathAndSecure) {
  for (const auto& c : kMatchCases) {
    // Every row must parse, so a refusal stops the test before matches is asked.
    auto cookie = HTTPCookie::parse(c.header, cookieURL(c.setFrom), kNow);
    ASSERT_TRUE(cookie) << c.name;
    EXPECT_EQ(cookie->matches(cookieURL(c.requestTo)), c.sent) << c.name;
  }
}

TEST(HTTPCookieTest, NameAndValueTogetherAreBoundedAsBrowsersBoundThem) {
  const URL from = cookieURL("http://h.example/");
  const std::string name(96, 'n');
  // With a 96-byte name, 4000 reaches exactly 4096 and is accepted; 4001 and 5000 are refused. The
  // expected result is computed, which ties the test to kMaxNameValueBytes.
  for (std::size_t valueSize : {std::size_t{4000}, std::size_t{4001}, std::size_t{5000}}) {
    auto cookie = HTTPCookie::parse(name + "=" + std::string(valueSize, 'v') + "; Path=/", from, kNow);
    EXPECT_EQ(cookie.has_value(), name.size() + valueSize <= HTTPCookie::kMaxNameValueBytes)
        << valueSize;
  }
}

TEST(HTTPCookieTest, CookieHeaderLeavesOutWhatWouldPassItsBound) {
  auto cookie = [](std::string name, std::size_t valueSize) {
    HTTPCookie c;
    c.name = std::move(name);
    c.value = std::string(valueSize, 'v');
    return c;
  };
  // Two of 4,003 bytes and their separator fit the default bound; a third does not, but a
  // small one after it still does.
  const std::vector<HTTPCookie> cookies = {cookie("a", 4001), cookie("b", 4001),
                                           cookie("c", 4001), cookie("d", 1)};
  const std::string header = HTTPCookie::requestHeaderValue(cookies);
  // Whatever the default bound, the header never grows past it.
  EXPECT_LE(header.size(), kMaxCookieHeaderBytesSetting.fallback);
  EXPECT_EQ(header, "a=" + cookies[0].value + "; b=" + cookies[1].value + "; d=v");

  // With the bound at 4003, "a=" plus 4001 bytes fills it exactly; "b" would add 2+4003, and even
  // "d=v" would add 5, so only "a" is left.
  ScopedSetting bound(kMaxCookieHeaderBytesSetting, Value(4003));
  EXPECT_EQ(HTTPCookie::requestHeaderValue(cookies), "a=" + cookies[0].value);
}

TEST(HTTPCookieTest, BuildsCookieHeaderInOrder) {
  std::vector<HTTPCookie> cookies(2);
  cookies[0].name = "b", cookies[0].value = "2";
  cookies[1].name = "a", cookies[1].value = "x=y";
  // Order follows the vector, not the names, and '=' inside a value passes through unescaped.
  EXPECT_EQ(HTTPCookie::requestHeaderValue(cookies), "b=2; a=x=y");
  EXPECT_EQ(HTTPCookie::requestHeaderValue({}), "");
}

}  // namespace
}  // namespace platform
