#include "platform/net/cookie_storage.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

URL url(const char* text) {
  auto parsed = URL::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(URL());
}

// A jar whose clock the test moves.
class CookieStorageTest : public ::testing::Test {
 protected:
  Date now_ = Date::fromTimeIntervalSince1970(1623233894);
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
  EXPECT_EQ(header("http://h.example/a/b/c"), "deep=2; mid=3; first=1; second=4");
  EXPECT_EQ(header("http://h.example/a"), "mid=3; first=1; second=4");
}

TEST_F(CookieStorageTest, ReplacingKeepsTheOriginalCreationOrder) {
  receive("http://h.example/", {"a=1", "b=2"});
  now_ = now_.addingTimeInterval(5);
  receive("http://h.example/", {"a=new"});
  EXPECT_EQ(header("http://h.example/"), "a=new; b=2");
  ASSERT_EQ(storage_.cookies().size(), 2u);
}

TEST_F(CookieStorageTest, SameNameDifferentPathOrDomainAreDistinct) {
  receive("http://www.example.com/", {"a=host", "a=dom; Domain=example.com", "a=path; Path=/p"});
  EXPECT_EQ(storage_.cookies().size(), 3u);
  EXPECT_EQ(header("http://www.example.com/p/x"), "a=path; a=host; a=dom");
  EXPECT_EQ(header("http://other.example.com/p/x"), "a=dom");
}

TEST_F(CookieStorageTest, RefusesCookiesForAnotherSite) {
  receive("http://www.example.com/", {"a=1; Domain=evil.example", "b=2; Domain=com"});
  EXPECT_TRUE(storage_.cookies().empty());

  // Cookies made elsewhere are checked against the URL they are stored for.
  auto foreign = HTTPCookie::parse("c=3", url("http://evil.example/"), now_);
  ASSERT_TRUE(foreign);
  storage_.setCookies({*foreign}, url("http://www.example.com/"));
  EXPECT_TRUE(storage_.cookies().empty());
  EXPECT_EQ(header("http://evil.example/"), "");
}

TEST_F(CookieStorageTest, ExpiredCookiesDisappearAsTimePasses) {
  receive("http://h.example/",
          {"short=1; Max-Age=10", "dated=2; Expires=Wed, 09 Jun 2021 10:18:54 GMT", "session=3"});
  EXPECT_EQ(header("http://h.example/"), "short=1; dated=2; session=3");
  now_ = now_.addingTimeInterval(10);
  EXPECT_EQ(header("http://h.example/"), "dated=2; session=3");
  now_ = now_.addingTimeInterval(30);
  EXPECT_EQ(header("http://h.example/"), "session=3");
  EXPECT_EQ(storage_.cookies().size(), 1u);
}

TEST_F(CookieStorageTest, StoringAnExpiredCookieDeletesTheStoredOne) {
  receive("http://h.example/", {"a=1", "b=2"});
  receive("http://h.example/",
          {"a=gone; Max-Age=0", "b=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_TRUE(storage_.cookies().empty());
}

TEST_F(CookieStorageTest, SecureCookiesOnlyOverHttps) {
  receive("https://h.example/", {"s=1; Secure", "p=2"});
  EXPECT_EQ(header("https://h.example/"), "s=1; p=2");
  EXPECT_EQ(header("http://h.example/"), "p=2");
}

TEST_F(CookieStorageTest, DeleteCookieRemovesOnlyThatCookie) {
  receive("http://h.example/", {"a=1", "b=2"});
  auto stored = storage_.cookies();
  ASSERT_EQ(stored.size(), 2u);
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
        cookie.domain = "h.example";
        storage.setCookie(cookie);
        (void)storage.cookiesForURL(URL::parse("http://h.example/").value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(storage.cookies().size(), size_t(kThreads * kPerThread));
}

}  // namespace
}  // namespace platform
