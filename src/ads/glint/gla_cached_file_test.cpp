// Cached files against the routed loopback server: first fetches, revalidation with the
// zone-less date, failures that keep the older file, redirects the delegate decides on,
// and fetches stopped while the server holds its reply.
#include "ads/glint/gla_cached_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/glint/gla_test_home.h"
#include "codec/md5.h"
#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/net/url_connection.h"
#include "platform/base/atomic_file.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::glint {
namespace {

using testsupport::HttpTestReply;
using testsupport::HttpTestRequest;
using testsupport::RouteUse;
using testsupport::waitFor;

// The Last-Modified every script reply sends. Below it is the form If-Modified-Since should carry:
// the same text cut before "GMT".
constexpr std::string_view kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
constexpr std::string_view kZonelessDate = "Wed, 21 Oct 2015 07:28:00";
constexpr double kLastModified1970 = 1445412480;  // the same date as seconds since 1970
// A non-empty body, since an empty one is never stored.
constexpr std::string_view kScript = "window.glintLoader = function () { return 1; };";

// Records what a cached file tells its delegate; redirects are decided by `redirect`.
class CachedFileRecorder : public GLACachedFileDelegate {
 public:
  // Counts the end, then lets a test act on the file inside the callback through onEnd, for
  // example by destroying it.
  void cachedFileDownloadDidEnd(GLACachedFile& file) override {
    ++ended;
    if (onEnd) onEnd(file);
  }
  void cachedFileDownloadDidFail(GLACachedFile& file, const platform::Error* error) override {
    // Copies the error, because the pointer is valid only during the call. A null pointer is kept
    // as nothing, so tests can tell failures with an error from those without.
    failures.push_back(error ? std::optional<platform::Error>(*error) : std::nullopt);
    if (onFail) onFail(file);
  }
  std::optional<platform::Error> cachedFileShouldRedirectToURL(GLACachedFile&,
                                                               const platform::URL& url) override {
    // Records every target before asking redirect. With no redirect set, every target is followed.
    redirects.push_back(url.string());
    return redirect ? redirect(url) : std::nullopt;
  }
  // The sum of ends and failures; tests wait for it to grow by one per fetch.
  int callbacks() const { return ended + static_cast<int>(failures.size()); }

  int ended = 0;
  std::vector<std::optional<platform::Error>> failures;
  std::vector<std::string> redirects;
  std::function<std::optional<platform::Error>(const platform::URL&)> redirect;
  std::function<void(GLACachedFile&)> onEnd;
  std::function<void(GLACachedFile&)> onFail;
};

// A 200 with a Last-Modified, so a stored file gets dated and the next fetch on it is conditional.
HttpTestReply scriptReply(std::string body = std::string(kScript)) {
  HttpTestReply reply;
  reply.headers = {{"Content-Type", "text/javascript"},
                   {"Last-Modified", std::string(kLastModified)}};
  reply.body = std::move(body);
  return reply;
}

// A reply that sets only the status and the reason.
HttpTestReply statusReply(int status, std::string reason) {
  HttpTestReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  return reply;
}

HttpTestReply redirectReply(std::string location) {
  HttpTestReply reply = statusReply(302, "Found");
  // A 302 whose Location names the target.
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

// Reads the modification time as seconds since 1970 with its nanoseconds, the way
// fileModificationDate does; -1 marks a missing file.
double modificationTime(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
}

class GLACachedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user agent is process-wide and the first one given wins, so each test starts and ends
    // without one.
    GLACachedFile::resetUserAgentForTesting();
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    server_.stop();
    GLACachedFile::resetUserAgentForTesting();
  }

  std::unique_ptr<GLACachedFile> makeFile(const std::string& path) {
    auto url = platform::URL::parse(server_.url(path));
    EXPECT_TRUE(url) << path;
    // Every file shares delegate_, so its counts cover all the files of a test.
    return std::make_unique<GLACachedFile>(&delegate_, *url);
  }
  // Validates and waits for the fetch's one callback.
  [[nodiscard]] bool validated(GLACachedFile& file) {
    const int before = delegate_.callbacks();
    file.validate();
    // Counts callbacks beforehand, so this also works for a file that has already reported; true
    // when one more arrives.
    return waitFor([&] { return delegate_.callbacks() > before; });
  }
  // A file that already holds the script, fetched from `path` (whose first GET is the
  // script; later routes decide the rest).
  std::unique_ptr<GLACachedFile> cachedScript(const std::string& path) {
    // RouteUse::Once serves this reply to the first GET only, so later GETs fall to the test's
    // other routes.
    server_.route("GET", path, scriptReply(), RouteUse::Once);
    auto file = makeFile(path);
    EXPECT_TRUE(validated(*file));
    // Expects this to be the first end the recorder has seen, so callers reset delegate_ before
    // calling.
    EXPECT_EQ(delegate_.ended, 1);
    EXPECT_EQ(file->content(), kScript);
    return file;
  }

  GlintTestHome home_;
  testsupport::HttpTestServer server_;
  CachedFileRecorder delegate_;
};

TEST_F(GLACachedFileTest, AFirstFetchStoresTheFileDatedByLastModified) {
  server_.route("GET", "/pagead/glma_load_ads.js", scriptReply());
  auto file = makeFile("/pagead/glma_load_ads.js");
  // Before any fetch there is no file, hence no content and no date to send.
  EXPECT_FALSE(file->hasContent());
  EXPECT_FALSE(file->fileModificationDate());
  ASSERT_TRUE(validated(*file));

  EXPECT_EQ(delegate_.ended, 1);
  EXPECT_TRUE(delegate_.failures.empty());
  EXPECT_EQ(file->httpStatusCode(), 200);
  EXPECT_TRUE(file->hasContent());
  EXPECT_EQ(file->content(), kScript);
  // The file is dated by Last-Modified, not by the time of the write.
  EXPECT_EQ(modificationTime(file->filePath()), kLastModified1970);
  EXPECT_EQ(file->fileModificationDate(), kZonelessDate);
  // The test server listens on the loopback address, and that address becomes the host folder.
  EXPECT_EQ(file->filePath(),
            platform::AppHome::caches() / "127.0.0.1" /
                platform::hexString(codec::MD5::digest(server_.url("/pagead/glma_load_ads.js")),
                                    platform::HexCase::Lower));
  // The first fetch has nothing to compare with.
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("If-Modified-Since"), "");
}

TEST_F(GLACachedFileTest, RevalidationSendsTheZonelessDateAndA304KeepsTheFile) {
  std::string seenDate;
  server_.route("GET", "/loader.js", [&](const HttpTestRequest& request) {
    seenDate = request.header("If-Modified-Since");
    // Answers 304 only to the exact zone-less date. Anything else, such as a date ending in "GMT",
    // gets a newer body that the content check would catch.
    return request.header("If-Modified-Since") == kZonelessDate ? statusReply(304, "Not Modified")
                                                                : scriptReply("a newer script");
  });
  auto file = cachedScript("/loader.js");
  // This handler answers the second fetch, because cachedScript's one-time route took the first.
  ASSERT_TRUE(validated(*file));

  EXPECT_EQ(delegate_.ended, 2);
  EXPECT_TRUE(delegate_.failures.empty());
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(server_.requests()[1].header("If-Modified-Since"), kZonelessDate);
  // The 304 ends the fetch with both the file and its date untouched.
  EXPECT_EQ(file->httpStatusCode(), 304);
  EXPECT_EQ(file->content(), kScript);
  EXPECT_EQ(modificationTime(file->filePath()), kLastModified1970);
}

TEST_F(GLACachedFileTest, AFailedFetchReportsOnceAndKeepsTheOlderFile) {
  HttpTestReply cutShort = scriptReply("a script that the server never finishes sending");
  // Sends 10 body bytes and then closes, so the connection reports an error instead of finishing.
  cutShort.sendBodyBytes = 10;
  cutShort.ending = HttpTestReply::Ending::Close;
  HttpTestReply empty = scriptReply("");
  struct Case {
    const char* what;
    HttpTestReply reply;
    bool error;  // whether the failure carries an error
  };
  // The 404, the 500 and the empty 200 fail without an error; only the broken connection carries
  // one.
  const Case cases[] = {
      {"404", statusReply(404, "Not Found"), false},
      {"500", statusReply(500, "Internal Server Error"), false},
      {"body cut short", cutShort, true},
      {"empty 200", empty, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = "/script" + std::to_string(index++) + ".js";
    // Assigning a fresh recorder resets the counts while its address, held by every file, stays
    // the same.
    delegate_ = CachedFileRecorder();
    server_.route("GET", path, c.reply);
    auto file = cachedScript(path);
    // Taken after the first fetch, to show the failed one leaves the date as it was too.
    const double dated = modificationTime(file->filePath());

    ASSERT_TRUE(validated(*file)) << c.what;
    // ended stays 1: that is the first fetch's end, and the failure is added beside it.
    EXPECT_EQ(delegate_.ended, 1) << c.what;
    ASSERT_EQ(delegate_.failures.size(), 1u) << c.what;
    EXPECT_EQ(delegate_.failures[0].has_value(), c.error) << c.what;
    EXPECT_EQ(file->content(), kScript) << c.what;
    EXPECT_EQ(modificationTime(file->filePath()), dated) << c.what;
  }
}

// A 304 keeps a file only when one is held: to a first fetch, or for a file emptied
// meanwhile, it is a failure, and the next fetch asks without a condition.
TEST_F(GLACachedFileTest, A304ForAFileNotHeldFailsAndTheNextFetchAsksUnconditionally) {
  // Runs with no file at all, then with a file emptied behind the cached file's back.
  for (bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "file emptied" : "first fetch");
    delegate_ = CachedFileRecorder();
    const std::string path = emptied ? "/emptied.js" : "/first.js";
    std::unique_ptr<GLACachedFile> file;
    if (emptied) {
      file = cachedScript(path);
      delegate_ = CachedFileRecorder();
      // The emptied file still has a date, so the request is conditional, but it fails hasContent,
      // so the 304 cannot keep it.
      ASSERT_TRUE(platform::writeFileAtomically(file->filePath(), ""));
    } else {
      file = makeFile(path);
    }
    // Two one-time routes in order: the 304 answers the first request and the script the second.
    server_.route("GET", path, statusReply(304, "Not Modified"), RouteUse::Once);
    server_.route("GET", path, scriptReply("the script at last"), RouteUse::Once);
    ASSERT_TRUE(validated(*file));
    EXPECT_EQ(delegate_.ended, 0);
    ASSERT_EQ(delegate_.failures.size(), 1u);
    ASSERT_TRUE(delegate_.failures[0]);
    EXPECT_EQ(delegate_.failures[0]->code, platform::kURLErrorBadServerResponse);
    // The failure removes what is left of the file, so fileModificationDate gives nothing on the
    // next fetch.
    EXPECT_FALSE(std::filesystem::exists(file->filePath()));

    ASSERT_TRUE(validated(*file));
    EXPECT_EQ(delegate_.ended, 1);
    // With no file there is no condition, and the 200 stores the script.
    EXPECT_EQ(server_.requests().back().header("If-Modified-Since"), "");
    EXPECT_EQ(file->content(), "the script at last");
  }
}

// A loader script that trickles, never comes or is far too large: the fetch fails once,
// within its 30 s as a whole, and the older file stays.
TEST_F(GLACachedFileTest, SlowSilentAndHugeServersFailTheFetchInTime) {
  using Framing = HttpTestReply::Framing;
  // The gap that the trickling replies leave between the pieces they send.
  const auto interval = std::chrono::milliseconds(20);
  struct Case {
    const char* what;
    HttpTestReply reply;
    long code;
  };
  // The slow and silent servers time out. Both huge ones exceed the maximum: one byte over the
  // bound with a length, or twice the bound chunked.
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(std::string(100000, 's'), Framing::Chunked, interval),
       platform::kURLErrorTimedOut},
      {"trickle with length",
       HttpTestReply::trickle(std::string(100000, 's'), Framing::ContentLength, interval),
       platform::kURLErrorTimedOut},
      {"silent", HttpTestReply::silent(), platform::kURLErrorTimedOut},
      {"huge with length", HttpTestReply::huge(kMaxCachedFileBytes + 1, Framing::ContentLength),
       platform::kURLErrorDataLengthExceedsMaximum},
      {"huge chunked", HttpTestReply::huge(2 * kMaxCachedFileBytes, Framing::Chunked),
       platform::kURLErrorDataLengthExceedsMaximum},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/hostile" + std::to_string(index++) + ".js";
    delegate_ = CachedFileRecorder();
    server_.route("GET", path, c.reply);
    auto file = cachedScript(path);
    // Handed to passDeadline together with kCachedFileDeadline to bring the fetch past its
    // deadline.
    platform::VirtualClock clock;
    const std::size_t before = server_.requestCount();
    file->validate();
    // Waits until the request has reached the server, or the fetch has already failed.
    ASSERT_TRUE(waitFor([&] { return delegate_.callbacks() > 1 || server_.requestCount() > before; }));
    const auto ended = [&] { return delegate_.callbacks() > 1; };
    testsupport::passDeadline(
        clock, server_, c.reply, kCachedFileDeadline, ended,
        [&] {
          ASSERT_TRUE(testsupport::runPostedWork());
          EXPECT_FALSE(ended()) << "ended before its 30 s";
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(waitFor(ended));
    // ended 1 is the first fetch's end. The hostile fetch adds only one failure, with the expected
    // code.
    EXPECT_EQ(delegate_.ended, 1);
    ASSERT_EQ(delegate_.failures.size(), 1u);
    ASSERT_TRUE(delegate_.failures[0]);
    EXPECT_EQ(delegate_.failures[0]->code, c.code);
    EXPECT_EQ(file->content(), kScript);
  }
}

TEST_F(GLACachedFileTest, AnEmptyBodyIsNeverStored) {
  // An empty 200 to a first fetch fails without an error and leaves no file at all, not even an
  // empty one.
  server_.route("GET", "/empty.js", scriptReply(""));
  auto file = makeFile("/empty.js");
  ASSERT_TRUE(validated(*file));
  EXPECT_EQ(delegate_.ended, 0);
  ASSERT_EQ(delegate_.failures.size(), 1u);
  EXPECT_FALSE(delegate_.failures[0]);
  EXPECT_FALSE(file->hasContent());
  EXPECT_FALSE(std::filesystem::exists(file->filePath()));
}

TEST_F(GLACachedFileTest, TheDelegateDecidesOnEveryRedirect) {
  // /ad redirects to /landing, and with no redirect decision set the delegate follows.
  server_.route("GET", "/ad", redirectReply(server_.url("/landing")));
  server_.route("GET", "/landing", scriptReply("<html>the ad</html>"));

  auto followed = makeFile("/ad");
  ASSERT_TRUE(validated(*followed));
  EXPECT_EQ(delegate_.ended, 1);
  // The delegate was asked once, with the target URL.
  EXPECT_EQ(delegate_.redirects, std::vector<std::string>{server_.url("/landing")});
  EXPECT_EQ(followed->content(), "<html>the ad</html>");

  platform::Error refusal;
  refusal.domain = "GLAErrorDomain";
  refusal.code = 8;
  // From here on, every redirect target is refused with the delegate's own error.
  delegate_.redirect = [&](const platform::URL&) { return refusal; };
  // Deleting the file first shows that the refused fetch stores nothing, and it makes the request
  // unconditional.
  followed->invalidate();
  ASSERT_TRUE(validated(*followed));
  ASSERT_EQ(delegate_.failures.size(), 1u);
  // The delegate's error reaches cachedFileDownloadDidFail unchanged.
  EXPECT_EQ(delegate_.failures[0], refusal);
  EXPECT_FALSE(std::filesystem::exists(followed->filePath()));
  // The refused target was never asked for.
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(GLACachedFileTest, OnlyHttpTargetsAreFetched) {
  testsupport::writeFile(home_.root() / "secret.txt", "not for ads");
  server_.route("GET", "/to-file",
                redirectReply("file://" + (home_.root() / "secret.txt").string()));
  server_.route("GET", "/to-gmsg", redirectReply("gmsg://mobileads.example/loadAdURL?src=x"));

  // Followed by the delegate, the connection still refuses the file.
  auto toFile = makeFile("/to-file");
  ASSERT_TRUE(validated(*toFile));
  ASSERT_EQ(delegate_.failures.size(), 1u);
  ASSERT_TRUE(delegate_.failures[0]);
  EXPECT_EQ(delegate_.failures[0]->code, platform::kURLErrorUnsupportedURL);
  EXPECT_FALSE(std::filesystem::exists(toFile->filePath()));

  // The delegate hears of a private-scheme target and may turn it into its own error.
  delegate_.redirect = [](const platform::URL& url) -> std::optional<platform::Error> {
    // Other schemes are still followed; only gmsg targets become the delegate's error, which
    // carries the target URL.
    if (url.scheme() != "gmsg") return std::nullopt;
    platform::Error message;
    message.domain = "GLAErrorDomain";
    message.code = 8;
    message.userInfo["url"] = url.string();
    return message;
  };
  auto toMessage = makeFile("/to-gmsg");
  ASSERT_TRUE(validated(*toMessage));
  ASSERT_EQ(delegate_.failures.size(), 2u);
  ASSERT_TRUE(delegate_.failures[1]);
  EXPECT_EQ(delegate_.failures[1]->code, 8);
  EXPECT_EQ(delegate_.failures[1]->userInfo["url"], "gmsg://mobileads.example/loadAdURL?src=x");

  // A source that is no http URL is not read either.
  GLACachedFile fileSource(
      &delegate_, *platform::URL::parse("file://" + (home_.root() / "secret.txt").string()));
  ASSERT_TRUE(validated(fileSource));
  ASSERT_EQ(delegate_.failures.size(), 3u);
  // The file source fails the same way, and nothing is stored.
  EXPECT_EQ(delegate_.failures[2]->code, platform::kURLErrorUnsupportedURL);
  EXPECT_FALSE(fileSource.hasContent());
}

std::size_t requestsFor(const testsupport::HttpTestServer& server, const std::string& path) {
  std::size_t count = 0;
  // Counts the server's requests for one path; each match adds its bool as 1.
  for (const HttpTestRequest& request : server.requests()) count += request.path == path;
  return count;
}

TEST_F(GLACachedFileTest, ASecondValidateWhileTheServerHoldsTheReplyStartsNothing) {
  auto gate = std::make_shared<testsupport::Gate>();
  HttpTestReply held = scriptReply();
  // The server waits at the gate before sending the reply head, so the fetch stays in flight.
  held.holdBeforeHead = gate;
  server_.route("GET", "/held.js", held);

  auto file = makeFile("/held.js");
  file->validate();
  ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
  // connection_ is still set, so this second validate returns at once.
  file->validate();
  gate->open();
  ASSERT_TRUE(waitFor([&] { return delegate_.callbacks() > 0; }));
  // A fetch of another path ends after anything a second request could have brought.
  server_.route("GET", "/after.js", scriptReply());
  auto after = makeFile("/after.js");
  ASSERT_TRUE(validated(*after));

  // Only one request reached the path, and ended 2 counts the held fetch and the later one.
  EXPECT_EQ(requestsFor(server_, "/held.js"), 1u);
  EXPECT_EQ(delegate_.ended, 2);
  EXPECT_EQ(file->content(), kScript);
}

TEST_F(GLACachedFileTest, CancellingOrDestroyingAHeldFetchEndsItWithoutACallback) {
  // Runs cancellation first and destruction second, each on its own path.
  for (const bool destroy : {false, true}) {
    auto gate = std::make_shared<testsupport::Gate>();
    HttpTestReply held = scriptReply();
    held.holdBeforeHead = gate;
    const std::string path = destroy ? "/held-destroyed.js" : "/held-cancelled.js";
    server_.route("GET", path, held);

    auto file = makeFile(path);
    file->validate();
    ASSERT_TRUE(waitFor([&] { return gate->hasWaiter(); }));
    EXPECT_TRUE(file->isFetching());
    if (destroy) {
      // Destroying the file destroys its connection with it.
      file.reset();
    } else {
      file->cancel();
      EXPECT_FALSE(file->isFetching());
    }
    gate->open();
    // A fetch of another path ends after the held reply went out.
    const std::string afterPath = destroy ? "/after-destroyed.js" : "/after-cancelled.js";
    server_.route("GET", afterPath, scriptReply());
    auto after = makeFile(afterPath);
    ASSERT_TRUE(validated(*after));

    EXPECT_EQ(requestsFor(server_, path), 1u);
    // The only callback is the later fetch's; the stopped fetch never reports.
    EXPECT_EQ(delegate_.callbacks(), 1) << (destroy ? "destroyed" : "cancelled");
    if (file) {
      // In the cancel case the held reply was never stored.
      EXPECT_FALSE(file->hasContent());
    }
    // A fresh recorder for the next run.
    delegate_ = CachedFileRecorder();
  }
}

TEST_F(GLACachedFileTest, TheDelegateMayDestroyTheFileInsideItsCallbacks) {
  server_.route("GET", "/ok.js", scriptReply());
  server_.route("GET", "/missing.js", statusReply(404, "Not Found"));
  for (const char* path : {"/ok.js", "/missing.js"}) {
    auto file = makeFile(path);
    // Both callbacks reset the unique_ptr and so destroy the file inside the callback. The lambda
    // is set anew for each path, so it captures that iteration's file.
    delegate_.onEnd = delegate_.onFail = [&](GLACachedFile&) { file.reset(); };
    file->validate();
    // The test moves on only once the callback has destroyed the file.
    ASSERT_TRUE(waitFor([&] { return file == nullptr; })) << path;
  }
  // One end for /ok.js and one failure for the 404.
  EXPECT_EQ(delegate_.callbacks(), 2);
}

TEST_F(GLACachedFileTest, OneUserAgentForTheProcessTheFirstGivenWins) {
  EXPECT_FALSE(GLACachedFile::userAgent());
  GLACachedFile::updateUserAgent("Mozilla/5.0 (the first ad web view)");
  // This later value is ignored, and the kept one is what the server sees.
  GLACachedFile::updateUserAgent("Mozilla/5.0 (a later one)");
  EXPECT_EQ(GLACachedFile::userAgent(), "Mozilla/5.0 (the first ad web view)");

  server_.route("GET", "/ua.js", scriptReply());
  auto file = makeFile("/ua.js");
  ASSERT_TRUE(validated(*file));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("User-Agent"), "Mozilla/5.0 (the first ad web view)");
}

TEST_F(GLACachedFileTest, FilesLieInOneFolderPerHostInsideCaches) {
  const auto caches = platform::AppHome::caches();
  auto pathOf = [&](std::string_view url) {
    auto parsed = platform::URL::parse(url);
    EXPECT_TRUE(parsed) << url;
    // Builds a temporary file only for its path. The lambda returns by value, so the path is
    // copied out before the file is destroyed.
    return GLACachedFile(&delegate_, *parsed).filePath();
  };
  const auto first = pathOf("http://ads.example/pagead/glma_load_ads.js");
  const auto second = pathOf("http://ads.example/pagead/show_gloa_ads.js");
  EXPECT_EQ(first.parent_path(), caches / "ads.example");
  EXPECT_EQ(first.parent_path(), second.parent_path());
  EXPECT_NE(first, second);
  // The name is the URL's full MD5, so two URLs never share a file.
  EXPECT_EQ(first.filename().string().size(), 32u);

  // None of these hosts can name a folder of its own, so all three fall to "no host".
  for (std::string_view odd : {"http://../x.js", "file:///etc/passwd", "http://./x.js"}) {
    const auto path = pathOf(odd);
    EXPECT_EQ(path.parent_path(), caches / "no host") << odd;
  }
}

TEST_F(GLACachedFileTest, InvalidateDeletesTheFileAndDescriptionNamesBoth) {
  auto file = cachedScript("/gone.js");
  // The address text, the URL and the path, joined the way description builds them.
  EXPECT_EQ(file->description(), "<GLACachedFile: " + platform::addressText(file.get()) +
                                     "> url: " + server_.url("/gone.js") +
                                     "  file: " + file->filePath().string());
  // With no fetch running, invalidate only removes the file.
  file->invalidate();
  EXPECT_FALSE(file->hasContent());
  EXPECT_FALSE(std::filesystem::exists(file->filePath()));
}

}  // namespace
}  // namespace ads::glint
