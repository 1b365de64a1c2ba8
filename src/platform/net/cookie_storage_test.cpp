/*
 * Drives the cookie jar through its public calls, using a date source the test moves by hand. Most
 * tests receive Set-Cookie headers for a URL, then check the Cookie header built for another URL.
 * This covers send order, replacement, distinct keys, refusal of foreign, public-suffix, insecure
 * and oversized cookies, eviction at both bounds, expiry, deletion and concurrent use. The
 * fixture's receive() parses and stores with the same URL, so each header goes through the same
 * checks a real response would.
 */
#include "platform/net/cookie_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace platform {
namespace {

URL url(const char* text) {
  auto parsed = URL::parse(text);
  // A URL that does not parse fails the test; the empty URL returned instead then makes the
  // caller's checks fail too.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(URL());
}

// A jar whose clock the test moves.
class CookieStorageTest : public ::testing::Test {
 protected:
  Date now_ = Date::fromTimeIntervalSince1970(1623233894);
  // The lambda reads now_ at each call, so assigning now_ moves the jar's clock between steps.
  CookieStorage storage_{[this] { return now_; }};

  void receive(const char* from, std::vector<std::string> headers) {
    storage_.setCookies(HTTPCookie::cookiesWithResponseHeaderFields(headers, url(from), now_),
                        url(from));
  }
  std::string header(const char* to) { return storage_.cookieHeaderForURL(url(to)); }
};

TEST_F(CookieStorageTest, OrdersByLongerPathThenEarlierCreation) {
  receive("http://h.example/a/b/c", {"first=1; Path=/"});
  now_ = now_.addingTimeInterval(1);
  receive("http://h.example/a/b/c", {"deep=2; Path=/a/b", "mid=3; Path=/a"});
  now_ = now_.addingTimeInterval(1);
  receive("http://h.example/a/b/c", {"second=4; Path=/"});
  // deep has the longest path (/a/b), then mid (/a). first and second share "/" and go by
  // creation, one second apart. For /a, deep's path does not match.
  EXPECT_EQ(header("http://h.example/a/b/c"), "deep=2; mid=3; first=1; second=4");
  EXPECT_EQ(header("http://h.example/a"), "mid=3; first=1; second=4");
}

TEST_F(CookieStorageTest, ReplacingKeepsTheOriginalCreationOrder) {
  receive("http://h.example/", {"a=1", "b=2"});
  now_ = now_.addingTimeInterval(5);
  receive("http://h.example/", {"a=new"});
  // a was replaced five seconds later but kept its creation date, so it still comes before b.
  EXPECT_EQ(header("http://h.example/"), "a=new; b=2");
  ASSERT_EQ(storage_.cookies().size(), 2u);
}

TEST_F(CookieStorageTest, SameNameDifferentPathOrDomainAreDistinct) {
  receive("http://www.example.com/", {"a=host", "a=dom; Domain=example.com", "a=path; Path=/p"});
  EXPECT_EQ(storage_.cookies().size(), 3u);
  // All three have the same creation time, so the /p cookie goes first by path length, and the
  // host and domain cookies follow in the order they were stored. other.example.com gets only the
  // domain cookie.
  EXPECT_EQ(header("http://www.example.com/p/x"), "a=path; a=host; a=dom");
  EXPECT_EQ(header("http://other.example.com/p/x"), "a=dom");
}

TEST_F(CookieStorageTest, RefusesCookiesForAnotherSite) {
  receive("http://www.example.com/", {"a=1; Domain=evil.example", "b=2; Domain=com"});
  EXPECT_TRUE(storage_.cookies().empty());

  // Cookies made elsewhere are checked against the URL they are stored for.
  auto foreign = HTTPCookie::parse("c=3", url("http://evil.example/"), now_);
  ASSERT_TRUE(foreign);
  // The parsed cookie is host-only for evil.example, which is not the host of the URL it is stored
  // for.
  storage_.setCookies({*foreign}, url("http://www.example.com/"));
  EXPECT_TRUE(storage_.cookies().empty());
  EXPECT_EQ(header("http://evil.example/"), "");
}

// A domain cookie for a public suffix would go to every site under it; the suffix's own
// host may still set a cookie for itself alone.
TEST_F(CookieStorageTest, RefusesDomainCookiesForPublicSuffixes) {
  // co.uk is a public suffix and is refused, while example.co.uk is an ordinary domain and is
  // kept.
  receive("http://shop.example.co.uk/", {"a=1; Domain=co.uk", "b=2; Domain=example.co.uk"});
  receive("http://me.github.io/", {"c=3; Domain=github.io", "d=4; Domain=me.github.io"});
  EXPECT_EQ(header("http://other.co.uk/"), "");
  EXPECT_EQ(header("http://you.github.io/"), "");
  EXPECT_EQ(header("http://shop.example.co.uk/"), "b=2");
  EXPECT_EQ(header("http://me.github.io/"), "d=4");
  // The suffix's own host may set it, stored host-only, which is what the last check shows.
  receive("http://github.io/", {"e=5; Domain=github.io"});
  EXPECT_EQ(header("http://github.io/"), "e=5");
  EXPECT_EQ(header("http://you.github.io/"), "") << "held to its own host";
}

// Past the bounds the least recently stored or sent cookie goes, per domain and in all.
TEST_F(CookieStorageTest, KeepsAtMostItsBoundsDroppingTheLeastRecentlyUsed) {
  const std::size_t perDomain = CookieStorage::kMaxCookiesPerDomain;
  for (std::size_t i = 0; i < perDomain; ++i) {
    receive("http://h.example/", {"c" + std::to_string(i) + "=v"});
  }
  // Storing c0 again bumps its use, so c1 becomes the least recently used of the 50. The 51st
  // cookie, late, then evicts c1.
  receive("http://h.example/", {"c0=again"});  // c0 is now the most recently used
  receive("http://h.example/", {"late=1"});
  auto kept = storage_.cookies();
  ASSERT_EQ(kept.size(), perDomain);
  auto has = [&](const std::string& name) {
    return std::any_of(kept.begin(), kept.end(), [&](const HTTPCookie& c) { return c.name == name; });
  };
  EXPECT_TRUE(has("c0"));
  EXPECT_FALSE(has("c1")) << "the least recently used of the domain went";
  EXPECT_TRUE(has("late"));

  storage_.removeAllCookies();
  // 305 hosts of 10 cookies each make 3050 stores, so 50 cookies go jar-wide, and the per-domain
  // bound of 50 is never reached.
  const std::size_t hosts = CookieStorage::kMaxCookies / 10 + 5;
  for (std::size_t h = 0; h < hosts; ++h) {
    const std::string from = "http://h" + std::to_string(h) + ".example/";
    std::vector<std::string> headers;
    for (int i = 0; i < 10; ++i) headers.push_back("c" + std::to_string(i) + "=v");
    receive(from.c_str(), headers);
    if (h == 10) {
      // Sending h0's cookies after h10 is stored makes them newer than h1 to h10. The 50 evicted
      // are then the cookies of h1 to h5.
      EXPECT_NE(header("http://h0.example/"), "");  // sent: kept longer than h1 to h10
    }
  }
  EXPECT_EQ(storage_.cookies().size(), CookieStorage::kMaxCookies);
  EXPECT_EQ(header("http://h1.example/"), "") << "the first stored and never sent went";
  // All 10 of h0's cookies are still sent: "c0=v; " is 6 characters, times 10, less the final ";
  // ", gives 58.
  EXPECT_EQ(header("http://h0.example/").size(), std::string("c0=v; ").size() * 10 - 2);
  EXPECT_NE(header(("http://h" + std::to_string(hosts - 1) + ".example/").c_str()), "");
}

TEST_F(CookieStorageTest, ExpiredCookiesDisappearAsTimePasses) {
  receive("http://h.example/",
          {"short=1; Max-Age=10", "dated=2; Expires=Wed, 09 Jun 2021 10:18:54 GMT", "session=3"});
  // short has Max-Age=10 and is gone at the 10-second mark; dated is gone by 40 seconds; session
  // has no expiry and stays.
  EXPECT_EQ(header("http://h.example/"), "short=1; dated=2; session=3");
  now_ = now_.addingTimeInterval(10);
  EXPECT_EQ(header("http://h.example/"), "dated=2; session=3");
  now_ = now_.addingTimeInterval(30);
  EXPECT_EQ(header("http://h.example/"), "session=3");
  EXPECT_EQ(storage_.cookies().size(), 1u);
}

TEST_F(CookieStorageTest, StoringAnExpiredCookieDeletesTheStoredOne) {
  receive("http://h.example/", {"a=1", "b=2"});
  // Max-Age=0 and a past Expires both delete the stored cookie of the same key.
  receive("http://h.example/",
          {"a=gone; Max-Age=0", "b=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_TRUE(storage_.cookies().empty());
}

TEST_F(CookieStorageTest, SecureCookiesOnlyOverHttps) {
  receive("https://h.example/", {"s=1; Secure", "p=2"});
  EXPECT_EQ(header("https://h.example/"), "s=1; p=2");
  EXPECT_EQ(header("http://h.example/"), "p=2");
}

TEST_F(CookieStorageTest, ASecureCookieFromPlainHttpIsNeverStoredNorSentOverHttps) {
  // The Secure cookie arrived over http, so it is refused, and only p is stored.
  receive("http://h.example/", {"s=planted; Secure", "p=2"});
  EXPECT_EQ(header("https://h.example/"), "p=2");
  // A cookie made elsewhere is checked against the URL it is stored for, too.
  auto secure = HTTPCookie::parse("t=1; Secure", url("https://h.example/"), now_);
  ASSERT_TRUE(secure);
  // The same Secure cookie is refused when stored for an http URL and accepted for https.
  storage_.setCookies({*secure}, url("http://h.example/"));
  EXPECT_EQ(header("https://h.example/"), "p=2");
  storage_.setCookies({*secure}, url("https://h.example/"));
  EXPECT_EQ(header("https://h.example/"), "p=2; t=1");
}

TEST_F(CookieStorageTest, CookiesPastTheSizeBoundAreNotStored) {
  std::vector<std::string> big;
  // Each of the 15 cookies has a 5000-byte value, and the test expects every one of them to be
  // refused.
  for (int i = 0; i < 15; ++i) big.push_back("big" + std::to_string(i) + "=" + std::string(5000, 'x'));
  receive("http://h.example/", big);
  EXPECT_TRUE(storage_.cookies().empty());
  HTTPCookie made;
  made.name = "made";
  // The name adds to a value already at kMaxNameValueBytes, so the pair is past the bound.
  made.value = std::string(HTTPCookie::kMaxNameValueBytes, 'x');
  made.domain = "h.example";
  storage_.setCookies({made}, url("http://h.example/"));
  EXPECT_TRUE(storage_.cookies().empty());
}

TEST_F(CookieStorageTest, DeleteCookieRemovesOnlyThatCookie) {
  receive("http://h.example/", {"a=1", "b=2"});
  auto stored = storage_.cookies();
  ASSERT_EQ(stored.size(), 2u);
  // stored[0] is a, the first stored cookie, so only b is left.
  storage_.deleteCookie(stored[0]);
  EXPECT_EQ(header("http://h.example/"), "b=2");
  storage_.removeAllCookies();
  EXPECT_TRUE(storage_.cookies().empty());
}

TEST(CookieStorageSharedTest, SharedJarIsOneInstanceAcrossThreads) {
  CookieStorage* fromThread = nullptr;
  std::thread t([&] { fromThread = &sharedHTTPCookieStorage(); });
  t.join();
  EXPECT_EQ(fromThread, &sharedHTTPCookieStorage());
}

TEST(CookieStorageSharedTest, ConcurrentWritersAndReadersKeepEveryCookie) {
  CookieStorage storage;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        HTTPCookie cookie;
        cookie.name = "c" + std::to_string(t) + "_" + std::to_string(i);
        cookie.value = "v";
        // A domain of each writer's own: together they hold more than one domain keeps.
        cookie.domain = "h" + std::to_string(t) + ".example";
        storage.setCookie(cookie);
        (void)storage.cookiesForURL(URL::parse("http://" + cookie.domain + "/").value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(storage.cookies().size(), size_t(kThreads * kPerThread));
}

}  // namespace
}  // namespace platform
