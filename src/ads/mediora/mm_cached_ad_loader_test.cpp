/*
 * Drives MMCachedAdLoader end to end against a local HTTP host and the test ad database. The
 * fixture records the ad id of each kMMNewAdDidDownloadNotification in notified_. Asynchronous
 * tests release the loader right after downloadAd and wait on the run loop for an announcement or
 * for the loader to expire; synchronous variants are checked as soon as they return. Each test
 * then compares the ads folder tree, the rows, the queued MMADAdFetchFail events, the log and the
 * temporary folder.
 */
#include "ads/mediora/mm_cached_ad_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_test_peers.h"
#include "platform/base/app_home.h"
#include "platform/base/notification_center.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using testing::adBundleBytes;
using testing::fileTree;
using testing::zipBytes;
using testing::zipReply;

// The bundle host and the ad database, with the tracking manager running.
class MMCachedAdLoaderTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    server_ = MedioraAdServer::init();
    ASSERT_TRUE(server_);
    ASSERT_TRUE(host_.start());
    // Registered after the host is up. The observer copies the id at once because the ad pointer
    // is valid only during delivery; "(no ad)" marks a null object and "?" an ad without an id.
    announced_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kMMNewAdDidDownloadNotification), nullptr,
        [this](const platform::Notification& notification) {
          const auto* ad = static_cast<const MMCachedAd*>(notification.object);
          notified_.push_back(ad ? ad->adID.value_or("?") : "(no ad)");
          EXPECT_TRUE(notification.userInfo.isNull());
        });
  }
  void TearDown() override {
    // Outstanding loaders are cancelled before the host stops, so no transfer runs on into the
    // next test.
    MMBundleLoader::cancelAllForTesting();
    host_.stop();
    server_.reset();
    MedioraCacheTest::TearDown();
  }

  // Each failed fetch queues one event of this name.
  static int fetchFailures() { return testing::queuedEventCount("MMADAdFetchFail"); }

  static fs::path adsFolder() { return MedioraAdServer::cachedAdsFolderPath(); }
  std::vector<std::string> cacheTree() {
    auto names = fileTree(adsFolder());
    // Files named from "MMAdCache.sql" on are left out, so only ad folders and their files are
    // compared.
    std::erase_if(names, [](const std::string& name) { return name.starts_with("MMAdCache.sql"); });
    return names;
  }

  // These are minimal control data. The slot type is the marker that shows whether control data
  // reached the row.
  static Dictionary control(const std::string& id, int slotType) {
    Dictionary dictionary;
    dictionary["adID"] = Value(id);
    dictionary["adSlotType"] = Value(slotType);
    dictionary["mainFile"] = Value("index.html");
    return dictionary;
  }

  std::shared_ptr<MedioraAdServer> server_;
  testsupport::HttpTestServer host_;
  platform::NotificationCenter::Observation announced_;
  std::vector<std::string> notified_;
};

TEST_F(MMCachedAdLoaderTest, NewAdGetsItsFolderItsRowAndItsAnnouncement) {
  host_.route("GET", "/bundles/ad42.zip", zipReply(adBundleBytes("ad42")));
  auto loader = MMCachedAdLoader::make();
  EXPECT_TRUE(loader->downloadAd("ad42", 3, control("ad42", 3), host_.url("/bundles/ad42.zip")));
  // Read before the loader is released; the temporary file's name ends with the ad id and ".zip".
  const fs::path temporary = loader->filePath();
  EXPECT_TRUE(temporary.filename().string().ends_with("ad42.zip")) << temporary;
  // Dropping the only outside reference does not stop the download: the asynchronous loader holds
  // itself until its connection ends.
  loader.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return !notified_.empty(); }));

  EXPECT_EQ(notified_, std::vector<std::string>{"ad42"});
  EXPECT_EQ(cacheTree(), (std::vector<std::string>{"ad42/", "ad42/index.html"}));
  const auto ad = server_->adDB()->adWithID("ad42");
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->adVersion, 3);
  EXPECT_EQ(ad->adSlotType, 3);  // from the control data
  EXPECT_EQ(ad->mainFile, "index.html");
  // The temporary archive is removed after installing, and nothing else is left in the temporary
  // folder.
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fileTree(platform::AppHome::tmp()).empty());
  EXPECT_TRUE(log_.contains("downloaded new ad: ad42"));
}

// A row at version 4 or 6 meets a request for version 4. With the override enabled the answer is
// true and slot type 5 from the control data replaces 3. With it disabled the answer is false and
// the row keeps 3.
TEST_F(MMCachedAdLoaderTest, AnAdHeldAtThisVersionOrNewerIsNotDownloadedAgain) {
  struct Case {
    const char* name;
    int heldVersion;
    bool overrideDisabled;
    bool answer;
    int slotTypeAfter;  // the control data give 5
  };
  const Case cases[] = {
      {"same version, override enabled", 4, false, true, 5},
      {"newer version held, override enabled", 6, false, true, 5},
      {"same version, override disabled", 4, true, false, 3},
  };
  for (const auto& c : cases) {
    // Each case starts from exactly one held row.
    server_->adDB()->deleteAllAds();
    Dictionary held = control("ad1", 3);
    held["adVersion"] = Value(c.heldVersion);
    ASSERT_TRUE(server_->adDB()->insertCachedAd(MMCachedAd(held)));
    // Turns the override off for the third case only.
    platform::UserDefaults::standard().setObject("MedioraDisableAdDataOverride",
                                                 Value(c.overrideDisabled));
    EXPECT_EQ(MMCachedAdLoader::make()->downloadAd("ad1", 4, control("ad1", 5),
                                                  host_.url("/ad1.zip")),
              c.answer)
        << c.name;
    EXPECT_EQ(server_->adDB()->adWithID("ad1")->adSlotType, c.slotTypeAfter) << c.name;
  }
  // No route exists for /ad1.zip, and no case sent any request.
  EXPECT_EQ(host_.requestCount(), 0u);
}

// An existing ad9 folder and row stand by. The 404 and the cut-off body are fetch failures, one
// event each. The other three archives arrive intact but hold no clean top folder named ad1, so
// nothing is installed. In every case ad9 keeps its file, ad1 gets no row and the temporary folder
// ends empty.
TEST_F(MMCachedAdLoaderTest, BadBundlesChangeNoRowNoFolderAndAnnounceNothing) {
  testsupport::writeFile(adsFolder() / "ad9" / "index.html", "ad9's own");
  ASSERT_TRUE(server_->adDB()->insertCachedAd(MMCachedAd(control("ad9", 3))));
  struct Case {
    const char* name;
    testsupport::HttpTestReply reply;
    bool fetchFails;
  };
  testsupport::HttpTestReply notFound;
  notFound.status = 404;
  notFound.body = "<html><body>Not Found</body></html>";
  auto truncated = zipReply(adBundleBytes("ad1"));
  // Half the body is sent and then the connection closes, so the length check fails.
  truncated.sendBodyBytes = truncated.body.size() / 2;
  truncated.ending = testsupport::HttpTestReply::Ending::Close;
  // "another ad's folder" holds only ad9's folder, which must not replace the bystander's file.
  // "hostile entries" adds a traversal entry next to a valid ad1 folder, and the whole archive
  // installs nothing.
  const Case cases[] = {
      {"404 with an HTML body", notFound, true},
      {"truncated", truncated, true},
      {"wrong top folder", zipReply(adBundleBytes("ad2")), false},
      {"another ad's folder", zipReply(zipBytes({{"ad9/index.html", "taken over"}})), false},
      {"hostile entries",
       zipReply(zipBytes({{"ad1/index.html", "x"}, {"../../escaped.txt", "x"}})), false},
  };
  const auto before = cacheTree();
  int failures = 0;
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = "/case" + std::to_string(++index) + ".zip";
    host_.route("GET", path, c.reply);
    auto loader = MMCachedAdLoader::make();
    // The loader expiring marks the end of its transfer, successful or not, because it holds
    // itself until then.
    std::weak_ptr<MMCachedAdLoader> watch = loader;
    ASSERT_TRUE(loader->downloadAd("ad1", 1, control("ad1", 3), host_.url(path))) << c.name;
    loader.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return watch.expired(); })) << c.name;
    if (c.fetchFails) ++failures;
    EXPECT_EQ(fetchFailures(), failures) << c.name;
    EXPECT_TRUE(notified_.empty()) << c.name;
    EXPECT_EQ(cacheTree(), before) << c.name;
    EXPECT_FALSE(server_->adDB()->haveAdWithID("ad1")) << c.name;
    EXPECT_EQ(testsupport::readTextFile(adsFolder() / "ad9" / "index.html"), "ad9's own");
    EXPECT_TRUE(fileTree(platform::AppHome::tmp()).empty()) << c.name;
  }
  // The traversal entry created no file in the library folder either.
  EXPECT_FALSE(fs::exists(platform::AppHome::library() / "escaped.txt"));
}

TEST_F(MMCachedAdLoaderTest, AdIDsThatAreNoFolderNameAreNeverRequested) {
  // Ids with a separator, dot names, the empty id and the database's name are refused by setAd
  // before any request.
  for (const char* id : {"../x", "a/b", "", "..", "MMAdCache.sql"}) {
    EXPECT_FALSE(MMCachedAdLoader::make()->downloadAd(id, 1, std::nullopt, host_.url("/x.zip")))
        << id;
  }
  EXPECT_EQ(host_.requestCount(), 0u);
}

// Synchronous loaders finish inside downloadAd, so every check follows the call directly, with no
// waiting.
TEST_F(MMCachedAdLoaderTest, SynchronousVariantsAreDoneWhenTheyReturn) {
  host_.route("GET", "/ad1.zip", zipReply(adBundleBytes("ad1")));
  Dictionary held = control("ad1", 3);
  held["adVersion"] = Value(1);
  ASSERT_TRUE(server_->adDB()->insertCachedAd(MMCachedAd(held)));

  // Persistent: a held ad is not fetched again.
  EXPECT_TRUE(MMCachedAdLoaderPersistent::make()->downloadAd("ad1", 1, control("ad1", 4),
                                                             host_.url("/ad1.zip")));
  // The held ad was not fetched, yet its row took slot type 4 from the control data.
  EXPECT_EQ(host_.requestCount(), 0u);
  EXPECT_EQ(server_->adDB()->adWithID("ad1")->adSlotType, 4);
  // NonPersistent: fetched all the same, installed before it returns.
  EXPECT_TRUE(MMCachedAdLoaderNonPersistent::make()->downloadAd("ad1", 1, control("ad1", 6),
                                                                host_.url("/ad1.zip")));
  EXPECT_EQ(host_.requestCount(), 1u);
  // Only the nonpersistent fetch announced; the held path of the persistent loader posts nothing.
  EXPECT_EQ(notified_, std::vector<std::string>{"ad1"});
  EXPECT_TRUE(fs::is_regular_file(adsFolder() / "ad1" / "index.html"));
  EXPECT_EQ(server_->adDB()->adWithID("ad1")->adSlotType, 6);
  // A new ad through the persistent loader.
  host_.route("GET", "/ad2.zip", zipReply(adBundleBytes("ad2")));
  EXPECT_TRUE(MMCachedAdLoaderPersistent::make()->downloadAd("ad2", 2, std::nullopt,
                                                             host_.url("/ad2.zip")));
  // Without control data the new row still gets the loader's version.
  EXPECT_EQ(server_->adDB()->adWithID("ad2")->adVersion, 2);
  EXPECT_TRUE(fileTree(platform::AppHome::tmp()).empty());
}

// The announcement tells the ad views that an ad is in the cache: not for a row that
// was never written.
TEST_F(MMCachedAdLoaderTest, AdWhoseRowCannotBeWrittenIsNotAnnounced) {
  host_.route("GET", "/ad7.zip", zipReply(adBundleBytes("ad7")));
  // The trigger aborts every insert into cachedAds, so the downloaded ad's row cannot be written
  // and the loader stops before posting.
  ASSERT_TRUE(server_->adDB()->executeScript(
      "CREATE TRIGGER refuse BEFORE INSERT ON cachedAds BEGIN "
      "SELECT RAISE(ABORT, 'refused by the test'); END;"));
  EXPECT_TRUE(MMCachedAdLoaderPersistent::make()->downloadAd("ad7", 1, std::nullopt,
                                                             host_.url("/ad7.zip")));
  // The archive was fetched; only recording and announcing fail.
  EXPECT_EQ(host_.requestCount(), 1u);
  EXPECT_FALSE(server_->adDB()->haveAdWithID("ad7"));
  EXPECT_TRUE(notified_.empty());
  EXPECT_TRUE(log_.contains("could not record downloaded ad: ad7"));
}

// A download cut off with its process leaves its temporary file; house keeping removes
// such files once they are an hour old, and nothing else of the temporary folder.
TEST_F(MMCachedAdLoaderTest, HouseKeepingRemovesDownloadsLeftByAnEarlierRun) {
  const fs::path tmp = platform::AppHome::tmp();
  fs::create_directories(tmp);
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::minutes age;
    bool removed;
  };
  // Two loader-shaped names sit on either side of the hour, and a much older file with another
  // name must be left alone.
  const Case cases[] = {
      {"MMBundle-a1b2c3-ad1.zip", std::chrono::minutes(61), true},
      {"MMBundle-d4e5f6-ad2.zip", std::chrono::minutes(59), false},
      {"other-download.zip", std::chrono::minutes(600), false},
  };
  for (const auto& c : cases) {
    testsupport::writeFile(tmp / c.name, "PK");
    // Back-dates each file to its case's age.
    fs::last_write_time(tmp / c.name, now - c.age);
  }
  server_->houseKeeping();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(tmp / c.name), c.removed) << c.name;
}

TEST_F(MMCachedAdLoaderTest, LoadAdSkipsAnAdModifiedWithinHalfAMinute) {
  host_.route("GET", "/ad1.zip", zipReply(adBundleBytes("ad1")));
  const auto modified = platform::Date::fromTimeIntervalSince1970(1300000000);
  Dictionary held = control("ad1", 3);
  // Stored as seconds since 1970, the same instant as modified.
  held["lastModDate"] = Value(1300000000.0);
  ASSERT_TRUE(server_->adDB()->insertCachedAd(MMCachedAd(held)));
  // 29 s after the row's date falls in the 30 s window: false, and no request.
  EXPECT_FALSE(MMCachedAdLoader::make()->loadAd("ad1", modified.addingTimeInterval(29),
                                                host_.url("/ad1.zip")));
  EXPECT_EQ(host_.requestCount(), 0u);
  // 40 s after is outside the window, so the download runs and announces.
  EXPECT_TRUE(MMCachedAdLoader::make()->loadAd("ad1", modified.addingTimeInterval(40),
                                               host_.url("/ad1.zip")));
  ASSERT_TRUE(testsupport::waitFor([&] { return !notified_.empty(); }));
}

}  // namespace
}  // namespace ads::mediora
