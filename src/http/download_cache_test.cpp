// DownloadCache: keys, what is stored and how, ages, currency, store folders; fed by real
// requests against a loopback server.
#include "http/download_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/error.h"
#include "support/request_fixture.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using testsupport::HttpTestReply;
using testsupport::urlOf;

// Returns the permission bits of a path, or 0 when stat fails, so a missing file fails the mode
// comparisons instead of stopping the test.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // a folder compares equal to 0700 and a file to 0600.
  return info.st_mode & 07777;
}

HttpTestReply replyWith(std::vector<std::pair<std::string, std::string>> headers,
                        std::string body = "cached body", int status = 200) {
  // The defaults matter: tests that enqueue replyWith({}) and then expect the body "cached body"
  // rely on them.
  return testsupport::replyWith(status, std::move(headers), std::move(body));
}

class DownloadCacheTest : public testsupport::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    // Each test gets its own cache; setStoragePath makes "cache" under the fixture's home with its
    // two store folders, so every later path in these tests is known before any request runs.
    cache = std::make_shared<DownloadCache>();
    cache->setStoragePath(storage().string());
  }

  fs::path storage() const { return home.path() / "cache"; }
  fs::path sessionStore() const { return storage() / "SessionStore"; }
  fs::path permanentStore() const { return storage() / "PermanentStore"; }

  // Runs a GET of `path` through the cache and returns the finished request.
  std::shared_ptr<HTTPRequest> get(const std::string& path, int policy = kUseCacheDefaultPolicy,
                                   double maxAge = 0,
                                   int storagePolicy = kCacheForSessionStoragePolicy) {
    // The request gets this fixture's cache and the chosen cache policy; kUseCacheDefaultPolicy
    // leaves the choice to the cache's default.
    auto request = HTTPRequest::requestWithURL(urlOf(server.url(path)), cache, policy);
    // A maxAge of 0 writes no max-age into the stored headers, so only the server's own headers
    // decide the copy's age.
    request->setSecondsToCache(maxAge);
    request->setCacheStoragePolicy(storagePolicy);
    request->startSynchronous();
    // The streamed description runs only when the expectation fails, that is only when error() is
    // set. EXPECT rather than ASSERT lets the helper still return the request.
    EXPECT_FALSE(request->error()) << request->error()->localizedDescription();
    return request;
  }

  // A request for `path` that has not run: what the cache is asked about later.
  std::shared_ptr<HTTPRequest> lookup(const std::string& path) {
    // Never started: it only carries the URL whose key the cache looks up, so asking about it
    // sends nothing to the server.
    return HTTPRequest::requestWithURL(urlOf(server.url(path)), cache);
  }

  std::shared_ptr<DownloadCache> cache;
};

TEST(DownloadCacheKeyTest, KeyIsTheUpperCaseMD5OfTheURLText) {
  // Digests from Python's hashlib.
  struct Case {
    const char* url;
    const char* key;
  };
  // Every URL is looked up twice through separate requests, so the key must depend on the URL text
  // alone and not on the request object. The first two differ only in the query.
  static const Case kCases[] = {
      {"http://127.0.0.1/a?x=1", "457198BCAEF7BF17337721FFA0AE4375"},
      {"http://127.0.0.1/a?x=2", "39A8A17C60CB27C6AF01B261B3A00DFB"},
      {"http://127.0.0.1/a", "567D0F1C76BC972A108362CA7F8582E8"},
  };
  for (const auto& c : kCases) {
    auto request = HTTPRequest::requestWithURL(urlOf(c.url));
    EXPECT_EQ(DownloadCache::keyForRequest(*request), c.key) << c.url;
    auto again = HTTPRequest::requestWithURL(urlOf(c.url));
    EXPECT_EQ(DownloadCache::keyForRequest(*again), c.key) << c.url;
  }
}

TEST_F(DownloadCacheTest, NewCacheDefaults) {
  DownloadCache fresh;
  EXPECT_EQ(fresh.defaultCachePolicy(), kRevalidateCachePolicy);
  EXPECT_TRUE(fresh.shouldRespectCacheControlHeaders());
  EXPECT_EQ(fresh.storagePath(), "");
  fresh.setDefaultCachePolicy(kCacheFirstCachePolicy);
  EXPECT_EQ(fresh.defaultCachePolicy(), kCacheFirstCachePolicy);
  // Setting 0 stores the default, so the getter reads back kRevalidateCachePolicy and not 0.
  fresh.setDefaultCachePolicy(kUseCacheDefaultPolicy);
  EXPECT_EQ(fresh.defaultCachePolicy(), kRevalidateCachePolicy);
  // Without a storage path nothing is found.
  auto request = lookup("/none");
  // With an empty storage path there is no folder to search, so both lookups come back empty or
  // false.
  EXPECT_FALSE(fresh.cachedHeadersForRequest(*request));
  EXPECT_FALSE(fresh.isCachedDataCurrentForRequest(*request));
}

TEST_F(DownloadCacheTest, StoresHeadersAsAPropertyListBesideTheBody) {
  server.enqueue(replyWith({{"ETag", "\"v1\""}, {"X-Thing", "kept"}}, "the body"));
  auto request = get("/page");
  std::string key = DownloadCache::keyForRequest(*request);
  EXPECT_TRUE(fs::is_regular_file(sessionStore() / (key + ".cachedheaders")));
  EXPECT_TRUE(fs::is_regular_file(sessionStore() / (key + ".cacheddata")));
  EXPECT_EQ(platform::readWholeFile(sessionStore() / (key + ".cacheddata")).value_or(""),
            "the body");
  auto later = lookup("/page");
  auto headers = cache->cachedHeadersForRequest(*later);
  ASSERT_TRUE(headers);
  // The server sent "ETag" and the test looks up "Etag"; the stored map is expected to answer to
  // that spelling.
  EXPECT_EQ(headers->at("Etag"), "\"v1\"");
  EXPECT_EQ(headers->at("X-Thing"), "kept");
  // The cache adds the fetch date when it stores a response; it must parse as an RFC 1123 date,
  // because ages are counted from it.
  auto fetched = headers->at("X-HTTPRequest-Fetch-date");
  EXPECT_TRUE(HTTPRequest::dateFromRFC1123String(fetched)) << fetched;
  EXPECT_EQ(cache->cachedResponseDataForRequest(*later).value_or(""), "the body");
  EXPECT_EQ(cache->pathToCachedResponseDataForRequest(*later).value_or(""),
            (sessionStore() / (key + ".cacheddata")).string());
  // Another query of the same path is another response.
  EXPECT_FALSE(cache->cachedHeadersForRequest(*lookup("/page?other=1")));
}

// Each case runs a full request through the cache and then checks both halves of the stored pair,
// headers and body path, so neither half may be written without the other.
TEST_F(DownloadCacheTest, StoreRules) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool respectCacheControl;
    int policy;
    bool stored;
  };
  // Only a whole Cache-Control value of "no-cache" or "no-store" blocks storing, so "private,
  // no-cache" is still stored. With respect switched off, "no-store" is ignored. A 304 or 404 is
  // never stored.
  const Case kCases[] = {
      {"plain 200", 200, {}, true, kUseCacheDefaultPolicy, true},
      {"304", 304, {}, true, kUseCacheDefaultPolicy, false},
      {"404", 404, {}, true, kUseCacheDefaultPolicy, false},
      {"no-store", 200, {{"Cache-Control", "no-store"}}, true, kUseCacheDefaultPolicy, false},
      {"No-Cache", 200, {{"Cache-Control", "No-Cache"}}, true, kUseCacheDefaultPolicy, false},
      {"pragma", 200, {{"Pragma", "no-cache"}}, true, kUseCacheDefaultPolicy, false},
      {"no-store ignored",
       200,
       {{"Cache-Control", "no-store"}},
       false,
       kUseCacheDefaultPolicy,
       true},
      {"private, no-cache",
       200,
       {{"Cache-Control", "private, no-cache"}},
       true,
       kUseCacheDefaultPolicy,
       true},
      {"policy 1", 200, {}, true, kNoCachePolicy, false},
      {"policy 3", 200, {}, true, kCacheFirstCachePolicy, true},
  };
  // Each case gets its own path ("/rule0", "/rule1", ...), so a copy stored by an earlier case
  // cannot answer a later lookup.
  int n = 0;
  for (const auto& c : kCases) {
    // The setting stays on the shared cache, so it is set again in every case rather than only
    // where it changes.
    cache->setShouldRespectCacheControlHeaders(c.respectCacheControl);
    std::string path = "/rule" + std::to_string(n++);
    server.enqueue(replyWith(c.headers, c.status == 304 ? "" : "body", c.status));
    auto request = HTTPRequest::requestWithURL(urlOf(server.url(path)), cache, c.policy);
    request->startSynchronous();
    ASSERT_FALSE(request->error()) << c.name;
    EXPECT_EQ(bool(cache->cachedHeadersForRequest(*lookup(path))), c.stored) << c.name;
    EXPECT_EQ(bool(cache->pathToCachedResponseDataForRequest(*lookup(path))), c.stored) << c.name;
  }
}

TEST_F(DownloadCacheTest, PermanentStoragePolicyGoesToThePermanentStore) {
  server.enqueue(replyWith({}));
  // Storage policy 1 sends the pair to PermanentStore alone; the session folder must stay without
  // it.
  auto request = get("/kept", kUseCacheDefaultPolicy, 0, kCachePermanentlyStoragePolicy);
  std::string key = DownloadCache::keyForRequest(*request);
  EXPECT_TRUE(fs::exists(permanentStore() / (key + ".cacheddata")));
  EXPECT_FALSE(fs::exists(sessionStore() / (key + ".cacheddata")));
  EXPECT_EQ(cache->cachedResponseDataForRequest(*lookup("/kept")).value_or(""), "cached body");
}

TEST_F(DownloadCacheTest, MaxAgeReplacesExpiresAndAgesOnTheClock) {
  server.enqueue(
      replyWith({{"Expires", "Thu, 01 Jan 2099 00:00:00 GMT"}, {"Cache-Control", "public"}}));
  get("/aged", kUseCacheDefaultPolicy, 60);
  auto headers = cache->cachedHeadersForRequest(*lookup("/aged"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->at("Cache-Control"), "max-age=60");
  EXPECT_EQ(headers->count("Expires"), 0u);

  // From here the cache reads dates from this virtual clock; the copy's age is counted from the
  // stored fetch date.
  platform::VirtualClock clock;
  EXPECT_TRUE(cache->isCachedDataCurrentForRequest(*lookup("/aged")));
  clock.advance(std::chrono::seconds(58));
  EXPECT_TRUE(cache->isCachedDataCurrentForRequest(*lookup("/aged")));
  // Trace: 58 s is under the 60 s max-age, so the copy is current; 3 s more makes 61 s, past 60,
  // so it is stale.
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(cache->isCachedDataCurrentForRequest(*lookup("/aged")));
  // Without respect for cache-control headers the age does not matter.
  cache->setShouldRespectCacheControlHeaders(false);
  // Age counts only while cache-control headers are respected; switched off, the same 61 s old
  // copy is current again.
  EXPECT_TRUE(cache->isCachedDataCurrentForRequest(*lookup("/aged")));
}

TEST_F(DownloadCacheTest, ServerMaxAgeAndExpiresAgeTheCopy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool currentNow;
    bool currentInTwoMinutes;
  };
  // Max-age is read regardless of case and spacing: with "Max-Age = 100", two minutes (120 s) is
  // past 100 s, so the copy is stale. An Expires date already past makes the copy stale at once.
  const Case kCases[] = {
      {"no age", {}, true, true},
      {"max-age 100", {{"Cache-Control", "Max-Age = 100"}}, true, false},
      {"max-age later in the value", {{"Cache-Control", "public, max-age=100"}}, true, true},
      {"expired", {{"Expires", "Sat, 01 Jan 2000 00:00:00 GMT"}}, false, false},
      {"expires far away", {{"Expires", "Thu, 01 Jan 2099 00:00:00 GMT"}}, true, true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    std::string path = "/age" + std::to_string(n++);
    server.enqueue(replyWith(c.headers));
    get(path);
    // A fresh virtual clock in each case, made after the store, so two minutes are counted from
    // that case's fetch.
    platform::VirtualClock clock;
    EXPECT_EQ(cache->isCachedDataCurrentForRequest(*lookup(path)), c.currentNow) << c.name;
    clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(cache->isCachedDataCurrentForRequest(*lookup(path)), c.currentInTwoMinutes) << c.name;
  }
}

TEST_F(DownloadCacheTest, AFullAnswerMustCarryTheSameValidators) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<std::pair<std::string, std::string>> answer;
    int answerStatus;
    bool current;
  };
  // A full 200 answer keeps the copy current only when ETag and Last-Modified both match; with no
  // Last-Modified on either side the copy is not current. A 304 is taken as confirmation without
  // comparing headers.
  const Case kCases[] = {
      {"same",
       {{"ETag", "\"a\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       {{"ETag", "\"a\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       200,
       true},
      {"other etag",
       {{"ETag", "\"a\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       {{"ETag", "\"b\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       200,
       false},
      {"no last-modified on either side", {{"ETag", "\"a\""}}, {{"ETag", "\"a\""}}, 200, false},
      {"a 304 is not compared", {{"ETag", "\"a\""}}, {}, 304, true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    std::string path = "/validators" + std::to_string(n++);
    server.enqueue(replyWith(c.stored));
    get(path);
    // The answer comes to a request that does not use the cache itself.
    server.enqueue(replyWith(c.answer, "", c.answerStatus));
    // A null cache keeps this answer out of the store, so the stored copy from the first request
    // is the one the answer is compared against.
    auto answered = HTTPRequest::requestWithURL(urlOf(server.url(path)), nullptr);
    answered->startSynchronous();
    ASSERT_EQ(answered->responseStatusCode(), c.answerStatus) << c.name;
    EXPECT_EQ(cache->isCachedDataCurrentForRequest(*answered), c.current) << c.name;
  }
}

TEST_F(DownloadCacheTest, CompressedResponseIsStoredInflated) {
  // 5000 identical bytes, gzip-compressed by the request's own helper. The copy must hold the
  // inflated text and drop Content-Encoding, so it is not inflated a second time.
  std::string text(5000, 'z');
  server.enqueue(replyWith({{"Content-Encoding", "gzip"}}, *HTTPRequest::compressData(text)));
  get("/gz");
  auto headers = cache->cachedHeadersForRequest(*lookup("/gz"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->count("Content-Encoding"), 0u);
  EXPECT_EQ(cache->cachedResponseDataForRequest(*lookup("/gz")).value_or(""), text);
}

TEST_F(DownloadCacheTest, DownloadToAFileIsStoredFromTheFile) {
  // The body is written to a file rather than kept in memory; the cache must still store the full
  // 300000 bytes, taken from that file.
  server.enqueue(replyWith({}, std::string(300000, 'd')));
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/file")), cache);
  request->setDownloadDestinationPath((home.path() / "out.bin").string());
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_EQ(cache->cachedResponseDataForRequest(*lookup("/file")).value_or(""),
            std::string(300000, 'd'));
}

// A stored body cut to nothing is no answer: the request asks the server, in memory and
// for a download to a file alike.
TEST_F(DownloadCacheTest, EmptyStoredBodyIsFetchedAgain) {
  // Both ways of receiving a body are run, because a cache-first request reads an empty stored
  // body differently in memory and into a file.
  for (bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "to a file" : "in memory");
    const std::string path = toFile ? "/cut-file" : "/cut-memory";
    server.enqueue(replyWith({}, "the body"));
    auto first = get(path, kCacheFirstCachePolicy);
    const fs::path data = sessionStore() / (DownloadCache::keyForRequest(*first) + ".cacheddata");
    ASSERT_TRUE(fs::is_regular_file(data));
    // The headers stay and the body is cut to zero bytes; cache-first would otherwise answer from
    // this copy without asking the server.
    fs::resize_file(data, 0);
    server.enqueue(replyWith({}, "fetched again"));
    const std::size_t before = server.requestCount();
    auto again =
        HTTPRequest::requestWithURL(urlOf(server.url(path)), cache, kCacheFirstCachePolicy);
    // The path drops its leading slash, so "/cut-file" gives the file "outcut-file" in the home.
    const fs::path out = home.path() / ("out" + path.substr(1));
    if (toFile) again->setDownloadDestinationPath(out.string());
    again->startSynchronous();
    ASSERT_FALSE(again->error()) << again->error()->localizedDescription();
    EXPECT_FALSE(again->didUseCachedResponse());
    // Exactly one more request at the server shows the empty copy was skipped and the body was
    // fetched again.
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(toFile ? platform::readWholeFile(out).value_or("") : again->responseString(),
              "fetched again");
  }
}

TEST_F(DownloadCacheTest, RemoveDeletesBothFiles) {
  server.enqueue(replyWith({}));
  auto request = get("/gone");
  std::string key = DownloadCache::keyForRequest(*request);
  cache->removeCachedDataForRequest(*lookup("/gone"));
  EXPECT_FALSE(fs::exists(sessionStore() / (key + ".cacheddata")));
  EXPECT_FALSE(fs::exists(sessionStore() / (key + ".cachedheaders")));
  // Removing a response whose files are already gone must neither throw nor fail.
  cache->removeCachedDataForRequest(*lookup("/gone"));  // nothing left: no harm
}

TEST_F(DownloadCacheTest, SettingTheStoragePathEmptiesOnlyTheSessionStore) {
  server.enqueue(replyWith({}));
  server.enqueue(replyWith({}));
  get("/session");
  get("/permanent", kUseCacheDefaultPolicy, 0, kCachePermanentlyStoragePolicy);
  // A file with neither cache extension, put into the session folder to see whether clearing the
  // session store leaves it in place.
  testsupport::writeFile(sessionStore() / "notes.txt", "not ours");

  // A second cache over the same folder: setting its path clears the session responses and keeps
  // the permanent ones and the foreign file.
  DownloadCache again;
  again.setStoragePath(storage().string());
  EXPECT_FALSE(again.cachedHeadersForRequest(*lookup("/session")));
  EXPECT_TRUE(again.cachedHeadersForRequest(*lookup("/permanent")));
  EXPECT_TRUE(fs::exists(sessionStore() / "notes.txt"));

  again.clearCachedResponsesForStoragePolicy(kCachePermanentlyStoragePolicy);
  EXPECT_FALSE(again.cachedHeadersForRequest(*lookup("/permanent")));
}

TEST_F(DownloadCacheTest, StorageFoldersArePrivateToTheUser) {
  // Two levels that do not exist yet; each folder made on the way must also come out 0700, not
  // only the cache folder.
  fs::path nested = home.path() / "deeper" / "still" / "cache";
  DownloadCache own;
  own.setStoragePath(nested.string());
  for (const fs::path& folder :
       {nested.parent_path(), nested, nested / "SessionStore", nested / "PermanentStore"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  server.enqueue(replyWith({}));
  auto request = HTTPRequest::requestWithURL(urlOf(server.url("/p")), nullptr);
  // The cache lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // request must not outlive `own`.
  request->setDownloadCache(std::shared_ptr<CacheDelegate>(&own, [](CacheDelegate*) {}));
  request->startSynchronous();
  std::string key = DownloadCache::keyForRequest(*request);
  // Stored files are expected to be readable and writable by the owner alone (0600).
  EXPECT_EQ(modeOf(nested / "SessionStore" / (key + ".cacheddata")), 0600u);
  EXPECT_EQ(modeOf(nested / "SessionStore" / (key + ".cachedheaders")), 0600u);
}

TEST_F(DownloadCacheTest, SharedCacheLivesInTheUsersCaches) {
  auto shared = DownloadCache::sharedCache();
  ASSERT_TRUE(shared);
  // Repeated calls return the same object, not a new cache.
  EXPECT_EQ(shared, DownloadCache::sharedCache());
  EXPECT_EQ(fs::path(shared->storagePath()).filename(), "HTTPRequestCache");
  EXPECT_EQ(fs::path(shared->storagePath()).parent_path().filename(), "Caches");
}

TEST_F(DownloadCacheTest, AFileInTheWayRaises) {
  fs::path file = home.path() / "plain-file";
  testsupport::writeFile(file, "x");
  DownloadCache own;
  try {
    // A plain file already sits at the path, so the cache cannot make a folder there and must
    // throw before storing anything.
    own.setStoragePath(file.string());
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "FileExistsAtCachePath");
    EXPECT_EQ(e.reason(), "Cannot create a directory for the cache at '" + file.string() +
                              "', because a file already exists");
  }
}

// Needs no fixture or storage path: the formatter must give this instant in GMT with English day
// and month names, whatever the local time zone.
TEST(DownloadCacheDateTest, FormatterWritesRFC1123InGMT) {
  auto date = platform::Date::fromTimeIntervalSince1970(784111777);
  EXPECT_EQ(DownloadCache::rfc1123DateFormatter().stringFromDate(date),
            "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace http
