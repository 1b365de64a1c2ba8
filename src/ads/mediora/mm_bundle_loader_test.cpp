/*
 * Tests MMBundleLoader through RecordingLoader, a subclass that stores each processed archive's
 * path and bytes and counts failure log lines in a LoadRecord that outlives the loader. Loads run
 * against a local HTTP test server whose replies can fail, stall, trickle, be truncated or hold at
 * a gate. Each case is usually run in both transfers and checks processing, the failure event
 * queued with the analytics manager, the loading flag and the tmp folder being empty. The fixture
 * makes this thread the main one and resets the manager; TearDown cancels every load before
 * stopping the server. Installation tests use a temporary cache holding a database file and two ad
 * folders.
 */
#include "ads/mediora/mm_bundle_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_test_home.h"
#include "ads/mediora/mediora_test_peers.h"
#include "ads/mediora/mediora_test_zip.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/peer_process.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using testing::fileTree;
using testing::ZipEntry;
using testing::zipBytes;
using testing::zipReply;
using Manager = MedioraAnalyticsManager;

// What a loader was handed (the archives' paths and bytes) and how often it failed; kept
// apart from the loader, which may be gone by the time the test looks.
struct LoadRecord {
  std::vector<fs::path> archives;
  std::vector<std::string> contents;
  int failures = 0;
};

class RecordingLoader : public MMBundleLoader {
 public:
  explicit RecordingLoader(Transfer transfer,
                           std::size_t maxBundleBytes = MMBundleLoader::kMaxBundleBytes)
      : MMBundleLoader(transfer, "MMTestFetchFail", maxBundleBytes) {}
  void load(const std::string& url) { startLoadFromURL(url); }

  // A shared record, so a test can still read what happened after the loader has let go of itself.
  const std::shared_ptr<LoadRecord> record = std::make_shared<LoadRecord>();

 protected:
  void processDownloadedBundle(const fs::path& archive) override {
    record->archives.push_back(archive);
    // Reads the bytes here, because the file is removed as soon as this returns.
    record->contents.push_back(testsupport::readTextFile(archive));
  }
  // Counts calls of the subclass's failure hook; failureEvents counts the manager's recorded
  // events separately.
  void logFetchFailure() override { ++record->failures; }
};


class MMBundleLoaderTest : public testing::MedioraTestHome {
 protected:
  void SetUp() override {
    MedioraTestHome::SetUp();
    platform::RunLoop::setMainThread();
    Manager::resetForTesting();
    Manager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Cancels loads before the server stops, so no loader outlives the test or reports into the
    // next one.
    MMBundleLoader::cancelAllForTesting();
    server_.stop();
    Manager::resetForTesting();
  }

  // Counts events queued under the key every RecordingLoader passes as its failure event key.
  static int failureEvents() { return testing::queuedEventCount("MMTestFetchFail"); }

  std::vector<std::string> temporaryFiles() { return fileTree(platform::AppHome::tmp()); }

  testsupport::EnvVar verbose_{"MMLogLevel", "VERBOSE"};
  testsupport::HttpTestServer server_;
};

TEST_F(MMBundleLoaderTest, DownloadsIntoAPrivateFileThatIsRemovedAfterProcessing) {
  const std::string bundle = zipBytes({{"ad42/index.html", "<html/>"}});
  server_.route("GET", "/bundles/ad42.zip", zipReply(bundle));

  auto loader = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  std::weak_ptr<RecordingLoader> watch = loader;
  const auto record = loader->record;
  loader->load(server_.url("/bundles/ad42.zip"));
  EXPECT_TRUE(loader->isLoading());
  const fs::path temporary = loader->filePath();
  EXPECT_EQ(temporary.parent_path(), platform::AppHome::tmp());
  // The mkstemps suffix keeps the URL's last component after the random part.
  EXPECT_TRUE(temporary.filename().string().ends_with("-ad42.zip")) << temporary;
  // The file is created readable only by its owner, so others_read is absent.
  EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::others_read, fs::perms::none);
  // The loader keeps itself alive while its connection is open.
  loader.reset();
  // Only the loader's self_ holds it now; the load must still go on.
  ASSERT_FALSE(watch.expired());
  ASSERT_TRUE(testsupport::waitFor([&] { return record->archives.size() == 1; }));
  EXPECT_EQ(record->archives[0], temporary);
  EXPECT_EQ(record->contents, std::vector<std::string>{bundle});
  // finishLoad released self_, so processing was the loader's last act.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(MMBundleLoaderTest, TwoLoadsOfOneNameWriteTwoFiles) {
  server_.route("GET", "/a/ad.zip", zipReply("first"));
  server_.route("GET", "/b/ad.zip", zipReply("second"));
  auto first = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  auto second = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  first->load(server_.url("/a/ad.zip"));
  second->load(server_.url("/b/ad.zip"));
  // Same last component, yet each load gets its own file from mkstemps.
  EXPECT_NE(first->filePath(), second->filePath());
  ASSERT_TRUE(testsupport::waitFor([&] {
    return first->record->contents.size() == 1 && second->record->contents.size() == 1;
  }));
  EXPECT_EQ(first->record->contents[0], "first");
  EXPECT_EQ(second->record->contents[0], "second");
}

// A cap small enough that a test body passes it without streaming megabytes.
constexpr std::size_t kSmallCap = 4096;

struct FailingLoad {
  const char* name;
  testsupport::HttpTestReply reply;
  std::size_t cap = kSmallCap;
};

std::vector<FailingLoad> failingLoads() {
  // The 5000-byte entry makes the archive larger than kSmallCap, which the truncated case avoids
  // by using the default cap.
  const std::string bundle = zipBytes({{"ad1/index.html", std::string(5000, 'x')}});
  std::vector<FailingLoad> cases;
  {
    testsupport::HttpTestReply reply;
    reply.status = 404;
    reply.reason = "Not Found";
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = "<html><body>Not Found</body></html>";
    // Fails on the status with the small cap; the small HTML body never comes near the cap.
    cases.push_back({"404 with an HTML body", reply});
  }
  {
    auto reply = zipReply(bundle);
    // Half the body and then a closed connection: shorter than its Content-Length, so the load
    // must fail instead of processing half an archive.
    reply.sendBodyBytes = bundle.size() / 2;
    reply.ending = testsupport::HttpTestReply::Ending::Close;
    cases.push_back({"truncated body", reply, MMBundleLoader::kMaxBundleBytes});
  }
  // Only the head goes out: a load that took the announced length at its word would wait.
  for (const std::size_t cap : {MMBundleLoader::kMaxBundleBytes, kSmallCap}) {
    // One byte past the cap is announced, so the size check in didReceiveResponse, or the
    // connection's own cap, must fail the load.
    auto reply = zipReply(std::string(cap + 1, 'z'));
    reply.headOnly = true;
    reply.ending = testsupport::HttpTestReply::Ending::Close;
    cases.push_back({"announced past the cap", reply, cap});
  }
  {
    auto reply = zipReply(std::string(kSmallCap + 1, 'z'));
    // Chunked framing announces no length, so the overflow is found only as the bytes arrive.
    reply.framing = testsupport::HttpTestReply::Framing::Chunked;
    cases.push_back({"grows past the cap", reply});
  }
  return cases;
}

TEST_F(MMBundleLoaderTest, FailedDownloadsAreNeverProcessedAndRecordTheFailure) {
  int index = 0;
  for (auto& c : failingLoads()) {
    for (const auto transfer :
         {MMBundleLoader::Transfer::Asynchronous, MMBundleLoader::Transfer::Synchronous}) {
      // A fresh path per case and transfer, so routes added earlier do not answer this load.
      const std::string path = "/case" + std::to_string(++index) + ".zip";
      server_.route("GET", path, c.reply);
      // Events accumulate over iterations, so each load is checked for exactly one more.
      const int eventsBefore = failureEvents();
      platform::ScopedLogCapture log;
      auto loader = std::make_shared<RecordingLoader>(transfer, c.cap);
      loader->load(server_.url(path));
      ASSERT_TRUE(testsupport::waitFor([&] { return loader->record->failures == 1; })) << c.name;
      EXPECT_TRUE(loader->record->archives.empty()) << c.name;
      EXPECT_FALSE(loader->isLoading()) << c.name;
      EXPECT_EQ(failureEvents(), eventsBefore + 1) << c.name;
      EXPECT_TRUE(log.contains("Ad Server connection failed: ")) << c.name;
      EXPECT_TRUE(temporaryFiles().empty()) << c.name;
    }
  }
}

// A bundle that trickles or never comes fails the load within its 30 s as a whole, in
// either transfer: the synchronous one no longer blocks its thread on such a server.
TEST_F(MMBundleLoaderTest, SlowAndSilentServersFailTheLoadWithinItsDeadline) {
  using Framing = testsupport::HttpTestReply::Framing;
  const auto interval = std::chrono::milliseconds(10);
  struct Case {
    const char* name;
    testsupport::HttpTestReply reply;
  };
  const Case cases[] = {
      {"trickle chunked", testsupport::HttpTestReply::trickle(std::string(2000, 'z'),
                                                              Framing::Chunked, interval)},
      {"trickle with length", testsupport::HttpTestReply::trickle(std::string(2000, 'z'),
                                                                  Framing::ContentLength, interval)},
      {"silent", testsupport::HttpTestReply::silent()},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (const auto transfer :
         {MMBundleLoader::Transfer::Asynchronous, MMBundleLoader::Transfer::Synchronous}) {
      const bool sync = transfer == MMBundleLoader::Transfer::Synchronous;
      SCOPED_TRACE(std::string(c.name) + (sync ? " synchronous" : " asynchronous"));
      const std::string path = "/slow" + std::to_string(++index) + ".zip";
      server_.route("GET", path, c.reply);
      // A virtual clock lets the 30 s deadline pass without the test waiting that long.
      platform::VirtualClock clock;
      const std::size_t before = server_.requestCount();
      // Trickling replies need the server fed as time moves; the silent one needs only the clock
      // moved.
      const bool trickles = c.reply.trickleInterval.count() > 0;
      auto loader = std::make_shared<RecordingLoader>(transfer);
      const auto failed = [&] { return loader->record->failures > 0; };
      if (sync) {
        // The load blocks this thread: another one moves the clock.
        testsupport::BackgroundClockPusher pusher(
            clock, server_, [&] { return server_.requestCount() > before; }, trickles,
            std::chrono::seconds(31));
        loader->load(server_.url(path));
      } else {
        loader->load(server_.url(path));
        ASSERT_TRUE(testsupport::waitFor([&] { return server_.requestCount() > before; }));
        if (trickles) {
          (void)testsupport::advanceWhileTrickling(clock, server_, std::chrono::seconds(29), failed);
          ASSERT_TRUE(testsupport::runPostedWork());
          EXPECT_FALSE(failed()) << "failed before its 30 s";
          (void)testsupport::advanceWhileTrickling(clock, server_, std::chrono::seconds(2), failed);
        } else {
          clock.advance(std::chrono::seconds(31));
        }
      }
      ASSERT_TRUE(testsupport::waitFor(failed));
      EXPECT_EQ(loader->record->failures, 1);
      EXPECT_TRUE(loader->record->archives.empty());
      EXPECT_FALSE(loader->isLoading());
      EXPECT_TRUE(temporaryFiles().empty());
    }
  }
}

TEST_F(MMBundleLoaderTest, ABundleOfExactlyTheCapLoads) {
  // Exactly the cap: writeToFile refuses only a body longer than the room left, so this must load.
  const std::string body(kSmallCap, 'b');
  int index = 0;
  // Both framings: with Content-Length the announced-size check is also passed at its limit.
  for (const auto framing : {testsupport::HttpTestReply::Framing::ContentLength,
                             testsupport::HttpTestReply::Framing::Chunked}) {
    for (const auto transfer :
         {MMBundleLoader::Transfer::Asynchronous, MMBundleLoader::Transfer::Synchronous}) {
      const std::string path = "/full" + std::to_string(++index) + ".zip";
      auto reply = zipReply(body);
      reply.framing = framing;
      server_.route("GET", path, reply);
      auto loader = std::make_shared<RecordingLoader>(transfer, kSmallCap);
      loader->load(server_.url(path));
      ASSERT_TRUE(testsupport::waitFor([&] { return !loader->record->contents.empty(); }))
          << path;
      EXPECT_EQ(loader->record->contents, std::vector<std::string>{body}) << path;
      EXPECT_EQ(loader->record->failures, 0) << path;
    }
  }
}

TEST_F(MMBundleLoaderTest, RefusesWhatItCannotConnectTo) {
  // A port with nothing listening, so the URL is http and the file opens, but the connection
  // fails.
  testsupport::RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
    const char* logLine;
  };
  const Case cases[] = {
      {"file URL", "file:///etc/passwd", "can't create a connection for file:///etc/passwd"},
      {"ftp URL", "ftp://127.0.0.1/ad.zip", "can't create a connection for ftp://"},
      {"no URL", "not a url", "can't create a connection for not a url"},
      {"refused", refusing.url("/ad.zip"), "Ad Server connection failed: "},
  };
  int expectedEvents = 0;
  for (const auto& c : cases) {
    for (const auto transfer :
         {MMBundleLoader::Transfer::Asynchronous, MMBundleLoader::Transfer::Synchronous}) {
      platform::ScopedLogCapture log;
      auto loader = std::make_shared<RecordingLoader>(transfer);
      loader->load(c.url);
      // Each case and transfer must record exactly one more event.
      ++expectedEvents;
      ASSERT_TRUE(testsupport::waitFor([&] { return failureEvents() == expectedEvents; }))
          << c.name;
      EXPECT_TRUE(log.contains(c.logLine)) << c.name;
      EXPECT_TRUE(loader->record->archives.empty()) << c.name;
      // Refused URLs never create a file, and the refused connection removes the one it made.
      EXPECT_TRUE(temporaryFiles().empty()) << c.name;
    }
  }
}

TEST_F(MMBundleLoaderTest, TerminationDuringALoadRecordsTheFailureOnceAndInstallsNothing) {
  const std::string bundle = zipBytes({{"ad1/index.html", std::string(5000, 'x')}});
  auto gate = std::make_shared<testsupport::Gate>();
  auto reply = zipReply(bundle);
  reply.holdInsideBody = gate;
  // The server stops 100 bytes into the body, so termination arrives in the middle of a load.
  reply.holdInsideBodyAt = 100;
  server_.route("GET", "/held.zip", reply);

  auto loader = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  std::weak_ptr<RecordingLoader> watch = loader;
  loader->load(server_.url("/held.zip"));
  // From here on only the loader's own self_ keeps it alive.
  loader.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));

  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification);
  // setStopped recorded the failure while the loader was still loading.
  EXPECT_EQ(failureEvents(), 1);
  EXPECT_TRUE(watch.expired());  // it let go of itself: nothing can arrive any more
  EXPECT_TRUE(temporaryFiles().empty());
  gate->open();
  // The loader is gone with its observation, so a second notification records nothing more.
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::kApplicationWillTerminateNotification);
  EXPECT_EQ(failureEvents(), 1);
}

TEST_F(MMBundleLoaderTest, StoppingRecordsAFailureOnlyWhileLoading) {
  auto gate = std::make_shared<testsupport::Gate>();
  auto reply = zipReply("bytes");
  reply.holdBeforeHead = gate;
  server_.route("GET", "/held.zip", reply);
  auto idle = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  // An idle loader becomes stopped without recording an event.
  idle->setStopped(true);
  EXPECT_TRUE(idle->isStopped());
  EXPECT_EQ(failureEvents(), 0);

  auto loading = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  loading->load(server_.url("/held.zip"));
  loading->setStopped(true);
  // The second call finds stopped_ already set and records nothing.
  loading->setStopped(true);
  EXPECT_EQ(failureEvents(), 1);
}

TEST_F(MMBundleLoaderTest, CancellingForTestsEndsEveryLoad) {
  auto gate = std::make_shared<testsupport::Gate>();
  auto reply = zipReply(zipBytes({{"ad1/a.txt", "a"}}));
  reply.holdBeforeHead = gate;
  server_.route("GET", "/held.zip", reply);
  auto loader = std::make_shared<RecordingLoader>(MMBundleLoader::Transfer::Asynchronous);
  std::weak_ptr<RecordingLoader> watch = loader;
  loader->load(server_.url("/held.zip"));
  loader.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  // The loader is reachable only through the registry, and its self_ keeps it alive until
  // cancelled.
  MMBundleLoader::cancelAllForTesting();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(temporaryFiles().empty());
  gate->open();
  // Cancelling for tests records no failure, and opening the gate reaches no loader.
  EXPECT_EQ(failureEvents(), 0);
}

// ---- Installation ----

class MMBundleInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cache());
    // A database file, another ad's folder and an older ad1 that the install must replace.
    testsupport::writeFile(cache() / "MMAdCache.sql", "database");
    testsupport::writeFile(cache() / "ad9" / "index.html", "ad9's own");
    testsupport::writeFile(cache() / "ad1" / "old.html", "old version");
  }
  fs::path cache() const { return dir_.path() / "cache"; }
  fs::path archive() const { return dir_.path() / "bundle.zip"; }

  testsupport::TempDir dir_;
};

TEST_F(MMBundleInstallTest, MovesOnlyTheNamedFolderIntoPlace) {
  testing::makeZip(archive(), {{"ad1/index.html", "new version"},
                               {"ad1/img/a.png", "png"},
                               {"ad9/index.html", "overwritten"},
                               {"MMAdCache.sql", "overwritten"},
                               {"__MACOSX/ad1/._index.html", "fork"},
                               {"ad1/__MACOSX/._a", "fork"}});
  ASSERT_TRUE(MMBundleLoader::installBundle(archive(), cache(), "ad1", "MMAdCache.sql"));
  // The top-level __MACOSX folder is removed after expansion, while the one inside ad1 stays. ad9
  // and the database entry of the archive are discarded with staging, and old.html is gone because
  // the whole ad1 folder was replaced.
  EXPECT_EQ(fileTree(cache()),
            (std::vector<std::string>{"MMAdCache.sql", "ad1/", "ad1/__MACOSX/", "ad1/__MACOSX/._a",
                                      "ad1/img/", "ad1/img/a.png", "ad1/index.html", "ad9/",
                                      "ad9/index.html"}));
  EXPECT_EQ(testsupport::readTextFile(cache() / "ad1" / "index.html"), "new version");
  EXPECT_EQ(testsupport::readTextFile(cache() / "ad9" / "index.html"), "ad9's own");
  EXPECT_EQ(testsupport::readTextFile(cache() / "MMAdCache.sql"), "database");
}

TEST_F(MMBundleInstallTest, InstallsNothingFromABadArchiveOrForABadName) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;  // empty: the archive is no zip at all
    std::string bundleName;
  };
  // The last six names are refused before expansion; the first six fail on the archive's content.
  const Case cases[] = {
      {"top folder of another name", {{"ad2/index.html", "x"}}, "ad1"},
      {"another ad's folder only", {{"ad9/index.html", "x"}}, "ad1"},
      {"file where the folder should be", {{"ad1", "x"}}, "ad1"},
      {"hostile entry", {{"ad1/index.html", "x"}, {"../escaped.txt", "x"}}, "ad1"},
      {"absolute entry", {{"/tmp/absolute-mediora.txt", "x"}, {"ad1/index.html", "x"}}, "ad1"},
      {"not a zip", {}, "ad1"},
      {"name with a separator", {{"a/b/index.html", "x"}}, "a/b"},
      {"name going up", {{"x/index.html", "x"}}, "../x"},
      {"the database's name", {{"MMAdCache.sql/x", "x"}}, "MMAdCache.sql"},
      {"a database companion", {{"MMAdCache.sql-journal/x", "x"}}, "MMAdCache.sql-journal"},
      {"empty name", {{"x/index.html", "x"}}, ""},
      {"dot", {{"./index.html", "x"}}, "."},
  };
  // Every case must leave the cache exactly as it was, with no staging folder left behind.
  const auto before = fileTree(cache());
  for (const auto& c : cases) {
    if (c.entries.empty()) {
      testsupport::writeFile(archive(), "PK but not really a zip");
    } else {
      testing::makeZip(archive(), c.entries);
    }
    EXPECT_FALSE(MMBundleLoader::installBundle(archive(), cache(), c.bundleName, "MMAdCache.sql"))
        << c.name;
    EXPECT_EQ(fileTree(cache()), before) << c.name;
    // The escaping entry must land neither beside nor above the cache folder.
    EXPECT_FALSE(fs::exists(dir_.path() / "escaped.txt")) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute-mediora.txt"));
}

TEST_F(MMBundleInstallTest, ExpandingRemovesTheMacResourceFolder) {
  testing::makeZip(archive(), {{"ad1/index.html", "x"}, {"__MACOSX/ad1/._index.html", "fork"}});
  const fs::path target = dir_.path() / "target";
  fs::create_directories(target);
  // Expansion into an existing folder succeeds here, and only the top-level __MACOSX folder is
  // removed.
  EXPECT_EQ(expandZipFileAtPath(archive(), target), 0);
  EXPECT_EQ(fileTree(target), (std::vector<std::string>{"ad1/", "ad1/index.html"}));
}

}  // namespace
}  // namespace ads::mediora
