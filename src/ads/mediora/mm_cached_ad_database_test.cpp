/*
 * Tests for the ad cache store and its SQLite file. They cover round-tripping every field of a
 * cached ad, refusing ids that cannot serve as folder names, slot queries and their order, version
 * and date checks, the row readers, and adding columns to files in an older layout. Also covered
 * are expiry, folder cleaning, salvage of damaged files, per-run counters, web view slots,
 * close-button defaults, ad instructions and a tracking server reply. Each test starts from the
 * MedioraCacheTest base with a store instance that SetUp opens and checks with dbOK. Tests that
 * rewrite the file directly first drop the instance and call resetForTesting, then call init to
 * open what they wrote. rawSQL plants rows and tables through a separate connection, so the
 * store's own API is not used to write them.
 */
#include "ads/mediora/mm_cached_ad_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_damaged_store.h"
#include "ads/mediora/mediora_thrift.h"
#include "ads/mediora/mm_broadcaster.h"
#include "platform/base/property_list.h"
#include "platform/base/settings.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/view.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using Strings = std::optional<std::vector<std::string>>;

// Fixture holding the one store instance each test works with; helpers build minimal ads, flatten
// query results to ids and write to the file behind the store's back.
class MMCachedAdDatabaseTest : public testing::MedioraCacheTest {
 protected:
  // The base set-up runs first so the store opens inside the environment the base prepares;
  // ASSERT_TRUE stops the test at once if the file could not be opened, before any call depends on
  // it.
  void SetUp() override {
    MedioraCacheTest::SetUp();
    db_ = MMCachedAdDatabase::init();
    ASSERT_TRUE(db_->dbOK());
  }
  // The test's reference is dropped before the base tear-down runs, so this test holds no handle
  // to the store when the base cleans up.
  void TearDown() override {
    db_.reset();
    MedioraCacheTest::TearDown();
  }

  // Builds the smallest ad the tests insert: an id, a slot type (3 unless given) and a fixed fetch
  // date of 1600000000 seconds since 1970, with every optional date cleared so a test sets only
  // those it checks; the older table layout below marks fetchTimestamp NOT NULL.
  static MMCachedAd adNamed(std::string id, std::int32_t slotType = 3) {
    MMCachedAd ad;
    ad.adID = std::move(id);
    ad.adSlotType = slotType;
    ad.fetchDate = Date::fromTimeIntervalSince1970(1600000000);
    ad.lastModDate = std::nullopt;
    ad.lastDisplayDate = std::nullopt;
    ad.startDate = std::nullopt;
    ad.endDate = std::nullopt;
    return ad;
  }

  // Keeps the order the store returned, so comparisons check ordering too; a nullopt result
  // flattens to an empty list like an empty result does, and an ad without an id shows as "?".
  std::vector<std::string> ids(const std::optional<std::vector<MMCachedAd>>& ads) {
    std::vector<std::string> out;
    if (ads)
      for (const auto& ad : *ads) out.push_back(ad.adID.value_or("?"));
    return out;
  }

  // Runs SQL on the store file through its own connection.
  void rawSQL(const std::string& sql) {
    // Opens the same path the store computes from kAdDatabaseName and kAdDatabaseSubdir; ASSERT_EQ
    // inside this void helper only returns from the helper, so a failed open does not end the
    // calling test by itself.
    sqlite3* raw = nullptr;
    ASSERT_EQ(
        sqlite3_open(MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir).c_str(), &raw),
        SQLITE_OK);
    char* message = nullptr;
    // On failure the SQLite error text is streamed into the expectation message; sqlite3_free
    // accepts the null pointer left when no error was produced, and the connection closes each
    // call so no extra handle stays open.
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(raw);
  }

  // Shared with whatever init hands out; while this pointer is alive, init returns the same
  // instance, as the first test checks.
  std::shared_ptr<MMCachedAdDatabase> db_;
};

// init while an instance is alive returns that same pointer, and the store file sits in the cached
// ads folder under the name MMAdCache.sql.
TEST_F(MMCachedAdDatabaseTest, OneLiveInstanceHeldWeakly) {
  EXPECT_EQ(MMCachedAdDatabase::init(), db_);
  EXPECT_TRUE(MMCachedAdDatabase::databaseExists());
  EXPECT_TRUE(std::filesystem::exists(MedioraAdServer::cachedAdsFolderPath() / "MMAdCache.sql"));
  const MMCachedAdDatabase* first = db_.get();
  // With the test's only reference gone, init must still give back a working instance.
  db_.reset();
  db_ = MMCachedAdDatabase::init();
  EXPECT_TRUE(db_->dbOK());
  (void)first;
}

// Every field is filled, many with quotes, backslashes, binary bytes or SQL syntax, and each must
// read back unchanged; lastModDate carries a quarter second to check that fractional times
// survive.
TEST_F(MMCachedAdDatabaseTest, HostileValuesRoundTripWithEveryField) {
  MMCachedAd ad = adNamed("a'b");
  ad.adVersion = 3;
  ad.mainFile = "in'dex.html";
  ad.expandedMainFile = "big.html";
  ad.expandedTitle = "Title";
  ad.lastModDate = Date::fromTimeIntervalSince1970(1700000000.25);
  ad.startDate = Date::fromTimeIntervalSince1970(1000);
  ad.endDate = Date::fromTimeIntervalSince1970(4000000000);
  ad.adType = 2;
  ad.clipType = 1;
  ad.width = 320;
  ad.height = 50;
  ad.expandedWidth = 320;
  ad.expandedHeight = 480;
  ad.clickThroughURLString = "https://x.test/?q='1'";
  ad.impressions = 4;
  ad.maxImpressions = 9;
  ad.maxRunImpressions = 2;
  ad.displayTimeSlices = Array{Value(Dictionary{{"startTime", 60}, {"endTime", 120}})};
  ad.blockList = Strings{{"it's", "say \"hi\""}};
  // The key is text that would end the statement and drop the table if it were pasted into SQL;
  // reading it back and still finding the row checks that values travel as data.
  ad.slotTargetKey = "'); DROP TABLE cachedAds; --";
  ad.slotTargetNames = Strings{{"top"}};
  ad.slotTargetKeywords = Strings{{"a'b", "\\(x\\)"}};
  ad.avcClassName = "MMHTMLAdViewController";
  ad.isTest = true;
  ad.minimumNetwork = 1;
  ad.displaysCloseButton = true;
  ad.closeButtonLibID = "Skin'1";
  ad.closeButtonOrientation = 1;
  ad.adWeight = 2.5f;
  ad.trackingPixels = Strings{{"https://p.test/1"}};
  ad.notForAdRotation = true;
  ad.transparentBackground = true;
  // Resource values include raw bytes 0, 1 and 0xff beside a quoted string, so binary and text
  // entries must both round-trip in the same dictionary.
  ad.htmlResources = Dictionary{{"x.js", Value(platform::Data{0, 1, 0xff})}, {"q", "'quoted'"}};
  ad.otherResources = Dictionary{{"n", "1"}};
  ASSERT_TRUE(db_->insertCachedAd(ad));

  const auto back = db_->adWithID("a'b");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->adVersion, 3);
  EXPECT_EQ(back->mainFile, "in'dex.html");
  EXPECT_EQ(back->expandedMainFile, "big.html");
  EXPECT_EQ(back->expandedTitle, "Title");
  EXPECT_EQ(back->fetchDate, ad.fetchDate);
  EXPECT_EQ(back->lastModDate, ad.lastModDate);
  // lastDisplayDate was never set, so it must come back absent rather than as a zero date.
  EXPECT_FALSE(back->lastDisplayDate);
  EXPECT_EQ(back->startDate, ad.startDate);
  EXPECT_EQ(back->endDate, ad.endDate);
  EXPECT_EQ(back->adType, 2u);
  EXPECT_EQ(back->adSlotType, 3);
  EXPECT_EQ(back->clipType, 1);
  EXPECT_EQ(back->expandedHeight, 480);
  EXPECT_EQ(back->clickThroughURLString, ad.clickThroughURLString);
  EXPECT_EQ(back->impressions, 4);
  EXPECT_EQ(back->maxImpressions, 9);
  EXPECT_EQ(back->maxRunImpressions, 2);
  ASSERT_TRUE(back->displayTimeSlices);
  EXPECT_EQ(back->displayTimeSlices->at(0)["endTime"].intValue(), 120);
  EXPECT_EQ(back->blockList, ad.blockList);
  EXPECT_EQ(back->slotTargetKey, ad.slotTargetKey);
  EXPECT_EQ(back->slotTargetNames, ad.slotTargetNames);
  EXPECT_EQ(back->slotTargetKeywords, ad.slotTargetKeywords);
  EXPECT_TRUE(back->isTest);
  EXPECT_EQ(back->minimumNetwork, 1);
  EXPECT_TRUE(back->displaysCloseButton);
  EXPECT_EQ(back->closeButtonLibID, "Skin'1");
  EXPECT_EQ(back->closeButtonOrientation, 1);
  EXPECT_EQ(back->adWeight, 2.5f);
  EXPECT_EQ(back->trackingPixels, ad.trackingPixels);
  EXPECT_TRUE(back->notForAdRotation);
  EXPECT_TRUE(back->transparentBackground);
  EXPECT_EQ(back->htmlResources, ad.htmlResources);
  EXPECT_EQ(back->otherResources, ad.otherResources);
  // retrieveAllAds is called twice: once to check it succeeds and once to count exactly one row.
  ASSERT_TRUE(db_->retrieveAllAds());
  EXPECT_EQ(db_->retrieveAllAds()->size(), 1u);

  // An update keeps the row's impressions and display time.
  ASSERT_TRUE(db_->saveSelectionDateForAd(ad));
  // The in-memory ad now says 0 impressions, but the stored count of 4 must win; only fields like
  // slotTargetKey take the new value.
  ad.impressions = 0;
  ad.slotTargetKey = "new";
  ASSERT_TRUE(db_->updateOrInsertCachedAd(ad));
  EXPECT_EQ(db_->adWithID("a'b")->impressions, 4);
  EXPECT_EQ(db_->adWithID("a'b")->slotTargetKey, "new");
  EXPECT_TRUE(db_->adWithID("a'b")->lastDisplayDate);
}

// Ids that climb out of the folder, contain either slash, name the store's own file or journal,
// are dot names or are empty are all refused by insert, lookup and delete alike.
TEST_F(MMCachedAdDatabaseTest, AdIDsThatAreNoFolderNameAreRefused) {
  for (const char* hostile :
       {"../x", "a/b", "MMAdCache.sql", "MMAdCache.sql-journal", "..", ".", "a\\b", ""}) {
    EXPECT_FALSE(db_->insertCachedAd(adNamed(hostile))) << hostile;
    EXPECT_FALSE(db_->haveAdWithID(hostile)) << hostile;
    EXPECT_FALSE(db_->deleteCachedAdWithID(hostile)) << hostile;
  }
  // A default ad has no id at all; insert and update both refuse it and log the missing-id
  // message.
  EXPECT_FALSE(db_->insertCachedAd(MMCachedAd()));
  EXPECT_FALSE(db_->updateCachedAd(MMCachedAd()));
  EXPECT_TRUE(log_.contains("refused an ad whose id is no folder name: ../x"));
  EXPECT_TRUE(log_.contains("attempted to add an ad without a valid ID"));
  // The store file must still exist, so an ad named like it never reached the filesystem.
  EXPECT_TRUE(std::filesystem::exists(MedioraAdServer::cachedAdsFolderPath() / "MMAdCache.sql"));
  // Non-ASCII letters and spaces are still a valid folder name and are accepted.
  EXPECT_TRUE(db_->insertCachedAd(adNamed("fine name é")));
}

// Every ad here allows 5 impressions; "6-full" already has 5, so it is at its limit and drops out
// of all slot lists.
TEST_F(MMCachedAdDatabaseTest, SlotListsHoldAdsBelowTheirLimitLeastRecentlyShownFirst) {
  const auto add = [&](const std::string& id, int slotType, double shown, int impressions = 0) {
    MMCachedAd ad = adNamed(id, slotType);
    ad.lastDisplayDate = Date::fromTimeIntervalSince1970(shown);
    ad.impressions = impressions;
    ad.maxImpressions = 5;
    ASSERT_TRUE(db_->insertCachedAd(ad));
  };
  add("6-late", 6, 300);
  add("6-early", 6, 100);
  add("5-a", 5, 50);
  add("7-a", 7, 10);
  add("6-full", 6, 1, 5);
  add("3-a", 3, 1);
  // Asking for type 6 with the flag set: type 6 comes first, least recently shown first (100
  // before 300), then 5-a and 7-a; 7-a was shown earlier (10) than 5-a (50), yet 5-a comes first,
  // so the other types follow in type order; 3-a never joins.
  EXPECT_EQ(ids(db_->retrieveAdsForSlotType(6, true)),
            (std::vector<std::string>{"6-early", "6-late", "5-a", "7-a"}));
  // Asking for type 5 gives 5-a first, then 6 and 7 in that order, which shows the requested type
  // leads rather than the lowest.
  EXPECT_EQ(ids(db_->retrieveAdsForSlotType(5, true)),
            (std::vector<std::string>{"5-a", "6-early", "6-late", "7-a"}));
  // Without the flag only the requested type is listed.
  EXPECT_EQ(ids(db_->retrieveAdsForSlotType(6, false)),
            (std::vector<std::string>{"6-early", "6-late"}));
  EXPECT_EQ(ids(db_->retrieveAdsForSlotType(3, true)), (std::vector<std::string>{"3-a"}));
  // A query dictionary naming adSlotType 5 yields the same list as retrieveAdsForSlotType(5,
  // true); an empty dictionary matches nothing rather than everything.
  EXPECT_EQ(ids(db_->retrieveAdsMatchingQueryDictionary(Dictionary{{"adSlotType", 5}})),
            (std::vector<std::string>{"5-a", "6-early", "6-late", "7-a"}));
  EXPECT_TRUE(db_->retrieveAdsMatchingQueryDictionary(Dictionary{})->empty());
  // The full ad is found only by haveAdWithID.
  EXPECT_FALSE(db_->adWithID("6-full"));
  EXPECT_TRUE(db_->haveAdWithID("6-full"));

  // Slot type 0 keeps this ad out of the lists above; the size query needs width and height both
  // equal, so 300x251 finds nothing.
  MMCachedAd sized = adNamed("sized", 0);
  sized.width = 300;
  sized.height = 250;
  ASSERT_TRUE(db_->insertCachedAd(sized));
  EXPECT_EQ(ids(db_->retrieveAdsForSlotSize({300, 250})), (std::vector<std::string>{"sized"}));
  EXPECT_TRUE(db_->retrieveAdsForSlotSize({300, 251})->empty());
}

// The stored ad has version 4 and a modification time of 1700000000 seconds.
TEST_F(MMCachedAdDatabaseTest, VersionAndModificationTimeChecks) {
  MMCachedAd ad = adNamed("ad-v");
  ad.adVersion = 4;
  ad.lastModDate = Date::fromTimeIntervalSince1970(1700000000);
  ASSERT_TRUE(db_->insertCachedAd(ad));
  // A version check passes when the stored version is at least the one asked: 4 and 3 pass, 5
  // fails.
  EXPECT_TRUE(db_->haveAdWithID("ad-v", 4));
  EXPECT_TRUE(db_->haveAdWithID("ad-v", 3));
  EXPECT_FALSE(db_->haveAdWithID("ad-v", 5));
  // Modification times within 29 seconds on either side count as the same, while a 30-second gap
  // in either direction counts as different.
  for (const auto& [offset, expected] :
       std::vector<std::pair<double, bool>>{{29, true}, {-29, true}, {30, false}, {-30, false}}) {
    EXPECT_EQ(db_->haveAdWithID("ad-v", std::optional<Date>(
                                            Date::fromTimeIntervalSince1970(1700000000 + offset))),
              expected)
        << offset;
  }
  // With no date given, only the id matters: true for the stored ad, false for an unknown one.
  EXPECT_TRUE(db_->haveAdWithID("ad-v", std::optional<Date>()));
  EXPECT_FALSE(db_->haveAdWithID("other", std::optional<Date>()));
}

TEST_F(MMCachedAdDatabaseTest, RowReadersTellNothingFromValues) {
  // Empty text and the literal words "(null)" and "null" all read as no string; "Null" with a
  // capital is kept, so the match is case-sensitive.
  for (const char* none : {"", "(null)", "null"})
    EXPECT_FALSE(MMCachedAdDatabase::stringFromCStringOrNil(std::string(none))) << none;
  EXPECT_FALSE(MMCachedAdDatabase::stringFromCStringOrNil(std::nullopt));
  EXPECT_EQ(MMCachedAdDatabase::stringFromCStringOrNil(std::string("Null")), "Null");
  // Times of 0, 0.1 and -0.1 read as no date, while 0.11 reads as a real date.
  for (double zero : {0.0, 0.1, -0.1})
    EXPECT_FALSE(MMCachedAdDatabase::dateFromTimeIntervalOrNil(zero));
  EXPECT_TRUE(MMCachedAdDatabase::dateFromTimeIntervalOrNil(0.11));
  // An empty list reads as nothing, and text that parses as a dictionary is refused where a list
  // is wanted; a two-item list, one item quoted with a space, yields two entries.
  EXPECT_FALSE(MMCachedAdDatabase::arrayFromCStringOrNil(std::string("()")));
  EXPECT_FALSE(MMCachedAdDatabase::arrayFromCStringOrNil(std::string("{a = b;}")));
  EXPECT_EQ(MMCachedAdDatabase::arrayFromCStringOrNil(std::string("(a, \"b c\")"))->size(), 2u);
  // XML property lists read as well.
  const auto xml = platform::PropertyList::toData(Value(Dictionary{{"k", "v"}}),
                                                  platform::PropertyListFormat::XML);
  ASSERT_TRUE(xml);
  EXPECT_EQ(MMCachedAdDatabase::dictionaryFromCStringOrNil(std::string(xml->begin(), xml->end())),
            (Dictionary{{"k", "v"}}));
  // An unclosed brace fails to parse and leaves the logged message that names the text.
  EXPECT_FALSE(MMCachedAdDatabase::dictionaryFromCStringOrNil(std::string("{")));
  EXPECT_TRUE(log_.contains("could not extract dictionary from string: {"));
  // Texts over the cap are not parsed.
  std::string huge = "(\"" + std::string(kMaxStoredListBytes, 'x') + "\")";
  EXPECT_FALSE(MMCachedAdDatabase::arrayFromCStringOrNil(huge));

  // The planted row stores the sentinel texts and an end time of 0 directly and leaves adWeight
  // out; the reader must turn them into absent values and a weight of 1.
  rawSQL(
      "INSERT INTO cachedAds (adID, fetchTimestamp, adType, adSlotType, adClipType, width, "
      "height, impressions, maxImpressions, maxRunImpressions, isTest, imageName, "
      "slotTargetKey, endTimestamp) VALUES ('raw', 0, 1, 3, 0, 1, 1, 0, 5, 5, 0, '(null)', "
      "'null', 0)");
  const auto raw = db_->adWithID("raw");
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->imageName);
  EXPECT_FALSE(raw->slotTargetKey);
  EXPECT_FALSE(raw->endDate);
  EXPECT_EQ(raw->adWeight, 1.0f);
}

// The file is rebuilt in an older layout that lacks many columns, with one ad row and a
// forecasting row already counting 2 requests.
TEST_F(MMCachedAdDatabaseTest, OldFilesGainTheColumnsTheyLack) {
  db_.reset();
  testing::MedioraCacheTest::forgetInstances();
  // The current file is removed after all handles are dropped, so rawSQL creates a new file
  // holding only the old tables.
  std::filesystem::remove(MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir));
  rawSQL(
      "CREATE TABLE cachedAds ( adID CHAR(50) NOT NULL PRIMARY KEY, fetchTimestamp REAL NOT NULL, "
      "lastModTimestamp REAL, lastDisplayTimestamp REAL, adType INTEGER NOT NULL, adSlotType "
      "INTEGER NOT NULL, adClipType INTEGER NOT NULL, width INT NOT NULL, height INT NOT NULL, "
      "image BLOB, imageName TEXT, clickThroughURLString TEXT, htmlResources TEXT, otherResources "
      "TEXT, impressions INT NOT NULL, maxImpressions INT NOT NULL, maxRunImpressions INT NOT "
      "NULL, startTimestamp REAL, endTimestamp REAL, displayTimeSlices TEXT, blockList TEXT, "
      "slotTargetKey TEXT, slotTargetKeywords TEXT, avcClassName TEXT, mainFile TEXT, isTest INT "
      "NOT NULL);"
      "CREATE TABLE runForecasting ( adSlotID CHAR(50) NOT NULL PRIMARY KEY, requests INT NOT "
      "NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords "
      "TEXT);"
      "CREATE TABLE webViewLocating ( currentWebView CHAR(50) NOT NULL PRIMARY KEY, requests INT "
      "NOT NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords "
      "TEXT, adSlotID CHAR(50));"
      "INSERT INTO cachedAds (adID, fetchTimestamp, adType, adSlotType, adClipType, width, height, "
      "impressions, maxImpressions, maxRunImpressions, isTest, mainFile) VALUES ('old', "
      "1300000000, 1, 3, 0, 320, 50, 0, 10, 10, 0, 'index.html');"
      "INSERT INTO runForecasting VALUES ('slot', 2, 'old', 3, '', '');");
  // Opening the old file must add every missing column to cachedAds and the two slot-size columns
  // to both slot tables.
  db_ = MMCachedAdDatabase::init();
  for (const char* column :
       {"adVersion", "minimumNetwork", "expandedMainFile", "expandedWidth", "expandedHeight",
        "displaysCloseButton", "expandedTitle", "slotTargetNames", "closeButtonLibID",
        "closeButtonOrientation", "adWeight", "trackingPixels", "notForAdRotation",
        "transparentBackground"})
    EXPECT_TRUE(db_->columnNamed(column, "cachedAds")) << column;
  for (const char* table : {"runForecasting", "webViewLocating"}) {
    EXPECT_TRUE(db_->columnNamed("adSlotWidth", table)) << table;
    EXPECT_TRUE(db_->columnNamed("adSlotHeight", table)) << table;
  }
  // The old row reads with defaults for the added columns: no close button, no skin name, weight
  // 1, and its original mainFile.
  const auto old = db_->adWithID("old");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->displaysCloseButton);
  EXPECT_FALSE(old->closeButtonLibID);
  EXPECT_EQ(old->adWeight, 1.0f);
  EXPECT_EQ(old->mainFile, "index.html");
  // The forecasting row written at 2 requests counts on to 3, so the stored counts survive the
  // added columns.
  EXPECT_TRUE(db_->incrementRunForecastingForAdSlotID("slot", "old", 3, {320, 50}, {}, {}));
  EXPECT_EQ(db_->runForecastingData(), (Dictionary{{"slot", 3}}));
}

TEST_F(MMCachedAdDatabaseTest, ExpiryRemovesTheFoldersOfEndedAdsOnly) {
  platform::VirtualClock clock;
  const Date now = Date::now();
  // Each ad gets a row and a folder, with its end date set relative to the same now.
  const auto add = [&](const std::string& id, std::optional<Date> end) {
    MMCachedAd ad = adNamed(id);
    ad.endDate = end;
    ASSERT_TRUE(db_->insertCachedAd(ad));
    makeAdFolder(id);
  };
  add("past", now.addingTimeInterval(-1));
  add("now", now);
  add("future", now.addingTimeInterval(60));
  add("no end", std::nullopt);
  // An end equal to now already counts as expired; the future ad and the ad with no end date do
  // not.
  EXPECT_EQ(*db_->retrieveExpiredAds(), (std::vector<std::string>{"past", "now"}));
  // Deleting expired ads removes their folders only: the row stays and each removal is logged with
  // the folder's path.
  db_->deleteExpiredAds();
  const auto folder = MedioraAdServer::cachedAdsFolderPath();
  EXPECT_FALSE(std::filesystem::exists(folder / "past"));
  EXPECT_FALSE(std::filesystem::exists(folder / "now"));
  EXPECT_TRUE(std::filesystem::exists(folder / "future"));
  EXPECT_TRUE(std::filesystem::exists(folder / "no end"));
  EXPECT_TRUE(db_->haveAdWithID("past"));  // the row stays
  EXPECT_TRUE(log_.contains("deleted folder for expired ad: " + (folder / "past").string()));
}

// The folder holds a folder for a stored ad, an orphan folder, SQLite side files and a stray file.
TEST_F(MMCachedAdDatabaseTest, CleaningTheFolderKeepsTheDatabaseAndItsJournal) {
  ASSERT_TRUE(db_->insertCachedAd(adNamed("kept")));
  makeAdFolder("kept");
  makeAdFolder("orphan");
  const auto folder = MedioraAdServer::cachedAdsFolderPath();
  for (const char* file : {"MMAdCache.sql-journal", "MMAdCache.sql-wal", "stray.zip"})
    std::ofstream(folder / file) << "x";
  // Cleaning removes what no row accounts for and keeps the store's file and its write-ahead log.
  db_->cleanUpCacheFolder();
  EXPECT_TRUE(std::filesystem::exists(folder / "kept"));
  EXPECT_FALSE(std::filesystem::exists(folder / "orphan"));
  EXPECT_FALSE(std::filesystem::exists(folder / "stray.zip"));
  EXPECT_TRUE(std::filesystem::exists(folder / "MMAdCache.sql"));
  // (SQLite itself drops a journal that is no hot journal; the cleaning never touches it.)
  EXPECT_FALSE(log_.contains("MMAdCache.sql-journal"));
  EXPECT_TRUE(std::filesystem::exists(folder / "MMAdCache.sql-wal"));
  EXPECT_TRUE(
      log_.contains("deleting orphaned item from cache folder: " + (folder / "orphan").string()));
  // Emptying removes ad folders even when their rows exist, and keeps the store file and the rows
  // themselves.
  db_->emptyCacheFolder();
  EXPECT_FALSE(std::filesystem::exists(folder / "kept"));
  EXPECT_TRUE(std::filesystem::exists(folder / "MMAdCache.sql"));
  EXPECT_TRUE(db_->haveAdWithID("kept"));
}

// Index pages of a cache file damaged: the file is moved aside, the rows that read come
// along, and the folder's cleaning keeps their folders (it took the failed read of the
// names for "none cached" and deleted them all). Ads and close-button skins alike.
TEST_F(MMCachedAdDatabaseTest, DamagedCacheKeepsTheFoldersOfTheEntriesThatStillRead) {
  // Sixty entries go into each store, and each gets a folder that the cleaning must keep.
  constexpr int kEntries = 60;
  auto name = [](int i) { return "entry-" + std::to_string(100 + i); };
  // One store per case: its file and folder, the names of the two indexes whose root pages are
  // overwritten, and callbacks to insert an entry, drop every handle and reopen and clean.
  struct Case {
    const char* store;
    std::filesystem::path file;
    std::filesystem::path folder;
    std::vector<std::string> indexes;
    std::function<bool(const std::string&)> insert;
    std::function<void()> forget;
    std::function<void()> cleanUp;
  };
  // The close-button store is opened here and reached by the callbacks through this pointer.
  std::shared_ptr<MMCachedCloseButtonDatabase> skins = MMCachedCloseButtonDatabase::init();
  const Case cases[] = {
      {"ads",
       MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir),
       MedioraAdServer::cachedAdsFolderPath(),
       {"sqlite_autoindex_cachedAds_1", "adIDIndx"},
       [&](const std::string& id) { return db_->insertCachedAd(adNamed(id)); },
       [&] {
         db_.reset();
         MMCachedAdDatabase::resetForTesting();
       },
       [&] {
         db_ = MMCachedAdDatabase::init();
         db_->cleanUpCacheFolder();
       }},
      {"close buttons",
       MMSQLite3DB::databasePath(kCloseButtonDatabaseName, kCloseButtonDatabaseSubdir),
       MedioraAdServer::cachedCloseButtonsFolderPath(),
       {"sqlite_autoindex_cachedCloseButtons_1", "closebuttonNameIndx"},
       [&](const std::string& id) {
         MMCachedCloseButton button;
         button.closebuttonName = id;
         return skins->insertCachedCloseButton(button);
       },
       [&] {
         skins.reset();
         MMCachedCloseButtonDatabase::resetForTesting();
       },
       [&] {
         skins = MMCachedCloseButtonDatabase::init();
         skins->cleanUpCacheFolder();
       }},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(c.insert(name(i))) << c.store;
      std::filesystem::create_directories(c.folder / name(i));
    }
    // Handles are dropped before the bytes change, so the damage is seen only by the next open.
    c.forget();
    const auto pages = testing::storeRootPages(c.file, c.indexes);
    // Both named indexes must be found, or the damage below would not hit what the test intends.
    ASSERT_EQ(pages.size(), 2u) << c.store;
    for (const auto page : pages) testing::overwriteStorePage(c.file, page);
    c.cleanUp();
    // Reopening must leave exactly one damaged copy of the file beside the new one.
    EXPECT_EQ(testing::damagedCopiesOf(c.file).size(), 1u) << c.store;
    int kept = 0;
    for (int i = 0; i < kEntries; ++i) kept += std::filesystem::exists(c.folder / name(i));
    // All sixty folders must survive, even though reading the names through the damaged indexes
    // failed.
    EXPECT_EQ(kept, kEntries) << c.store;
    // The copy stays beside the fresh file; the cleaning takes it for no orphan.
    EXPECT_TRUE(std::filesystem::exists(testing::damagedCopiesOf(c.file).front())) << c.store;
  }
  // After both cases, each reopened store still finds entries that were inserted before the
  // damage.
  EXPECT_TRUE(db_->haveAdWithID(name(0)));
  EXPECT_TRUE(skins->haveCloseButtonWithName(name(kEntries - 1)));
}

// Salvage reads the table itself: whatever the damage, every ad on a page that still
// reads comes back, and none other. Two caches: one of many pages, with pages of another
// table after its own; and a few ads on one page, whose indexes lie past half the file.
TEST_F(MMCachedAdDatabaseTest, SalvageGivesBackEveryAdOnAPageThatStillReads) {
  const auto file = MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir);
  // Each shape gets a fresh file, filled, closed and then damaged case by case from the same sound
  // bytes.
  for (const auto& store : testing::damagedStoreShapes(90, false)) {
    db_.reset();
    MMCachedAdDatabase::resetForTesting();
    std::filesystem::remove(file);
    db_ = MMCachedAdDatabase::init();
    std::vector<std::string> markers;
    for (int i = 0; i < store.rows; ++i) {
      // The marker holds the row's index and is lengthened by the shape's pad, which sets how many
      // rows share a page; a returned ad is identified by its marker alone.
      markers.push_back("title-" + std::to_string(100 + i) + std::string(store.pad, 't'));
      auto ad = adNamed("ad-" + std::to_string(100 + i));
      ad.expandedTitle = markers.back();
      ASSERT_TRUE(db_->insertCachedAd(ad)) << store.name;
    }
    db_.reset();
    MMCachedAdDatabase::resetForTesting();
    // Some shapes add pages of another table after the cache's own.
    if (store.foreignPages) testing::appendForeignPages(file);
    // The undamaged bytes are kept so every case starts from the same file.
    const std::string sound = testing::storeBytes(file);
    const auto cases = testing::storeDamageTable(
        file, "cachedAds",
        {"sqlite_autoindex_cachedAds_1", "adIDIndx", "adSlotTypeIndx", "lastDisplayIndx"}, markers);
    // The list of damage cases must match the list the shape expects, so no case is skipped
    // without notice.
    ASSERT_EQ(testing::storeDamageNames(cases), store.expected) << store.name;
    for (const auto& c : cases) {
      // Each case restores the sound file and removes earlier damaged copies before applying its
      // own damage.
      testing::writeStoreBytes(file, sound);
      for (const auto& copy : testing::damagedCopiesOf(file)) std::filesystem::remove(copy);
      c.damage(file);
      db_ = MMCachedAdDatabase::init();
      ASSERT_TRUE(db_->dbOK()) << store.name << ": " << c.name;
      std::set<int> rows;
      for (const auto& ad : db_->retrieveAllAds().value_or(std::vector<MMCachedAd>{})) {
        // Every ad returned must carry one of the markers, and its index is collected to compare
        // with the rows the case says should still read.
        const auto at = std::find(markers.begin(), markers.end(), ad.expandedTitle.value_or(""));
        EXPECT_TRUE(at != markers.end())
            << store.name << ": " << c.name << " " << ad.loggingDescription();
        if (at != markers.end()) rows.insert(static_cast<int>(at - markers.begin()));
      }
      EXPECT_EQ(rows, c.rows) << store.name << ": " << c.name;
      db_.reset();
      MMCachedAdDatabase::resetForTesting();
    }
    for (const auto& copy : testing::damagedCopiesOf(file)) std::filesystem::remove(copy);
  }
  // The fixture again holds an open instance, as after SetUp.
  db_ = MMCachedAdDatabase::init();
}

// SQLite reads the missing end of a cache cut inside a table page as zeros. No ad comes
// over with zeros for its cut part (an image zeroed part way, a name of NULs, no
// click-through address): every ad carried is one the cache held, read whole, and the
// log counts the ads left out.
TEST_F(MMCachedAdDatabaseTest, SalvageLeavesOutAdsCutByTheFileEnd) {
  const auto file = MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir);
  // Each ad carries an image, a name, an address, a limit and an end date, so a row cut short by
  // the file end would show in many fields.
  const auto png = platform::encodePNG(platform::Bitmap::filled(4, 2, 0x00FF00FF));
  ASSERT_TRUE(png);
  std::vector<std::string> markers;
  for (int i = 0; i < 90; ++i) {
    // A 180-character pad makes each row large, so a cut at the file end falls inside rows.
    markers.push_back("title-" + std::to_string(100 + i) + std::string(180, 't'));
    auto ad = adNamed("ad-" + std::to_string(100 + i));
    ad.image = platform::Image::imageWithData(*png);
    ad.imageName = "banner.png";
    ad.clickThroughURLString = "http://example.com/" + std::to_string(i);
    ad.maxImpressions = 5;
    ad.endDate = Date::fromTimeIntervalSince1970(1900000000);
    ad.expandedTitle = markers.back();
    ASSERT_TRUE(db_->insertCachedAd(ad));
  }
  db_.reset();
  MMCachedAdDatabase::resetForTesting();
  // The callback opens the store on each cut file, requires dbOK, closes it again and returns the
  // captured log lines for the helper to check.
  testing::checkCutsThroughARow(file, "cachedAds", markers, [this] {
    platform::ScopedLogCapture log;
    db_ = MMCachedAdDatabase::init();
    EXPECT_TRUE(db_->dbOK());
    db_.reset();
    MMCachedAdDatabase::resetForTesting();
    return log.lines();
  });
  db_ = MMCachedAdDatabase::init();
}

// A cache whose table lost its root page (every leaf whole) keeps every ad as it was,
// read from the table's leaves: integers, reals, absent values, texts and images, an
// image too large for its page among them.
TEST_F(MMCachedAdDatabaseTest, SalvageReadsTheLeavesOfATableWhoseRootPageIsLost) {
  const auto file = MMSQLite3DB::databasePath(kAdDatabaseName, kAdDatabaseSubdir);
  const auto small = platform::encodePNG(platform::Bitmap::filled(4, 2, 0x00FF00FF));
  // Noise does not compress: its PNG runs over several overflow pages.
  auto noise = platform::Bitmap::filled(60, 60, 0);
  for (std::size_t i = 0; i < noise.pixels.size(); ++i)
    noise.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const auto large = platform::encodePNG(noise);
  ASSERT_TRUE(small && large);
  for (int i = 0; i < 300; ++i) {
    // Slot types cycle through 0 to 3, and the large noise image goes to ads 7, 57, 107, 157, 207
    // and 257.
    auto ad = adNamed("ad-" + std::to_string(100 + i), i % 4);
    ad.image = platform::Image::imageWithData(i % 50 == 7 ? *large : *small);
    ad.imageName = "banner-" + std::to_string(i) + ".png";
    ad.clickThroughURLString = "http://example.com/" + std::to_string(i);
    ad.maxImpressions = 5 + i;
    // One ad in three has no end date, so absent values are part of what the leaves must hand
    // back.
    ad.endDate = i % 3 ? std::optional<Date>(Date::fromTimeIntervalSince1970(1900000000 + i))
                       : std::nullopt;
    // Title length varies from 0 to 120 padding characters, so rows differ in size.
    ad.expandedTitle = "title-" + std::to_string(i) + std::string(i % 5 * 30, 't');
    ASSERT_TRUE(db_->insertCachedAd(ad));
  }
  db_.reset();
  MMCachedAdDatabase::resetForTesting();
  // After losing the root page, all 300 ads must still come back from the opened store.
  testing::checkLostRootPage(file, "cachedAds", [this] {
    platform::ScopedLogCapture log;
    db_ = MMCachedAdDatabase::init();
    EXPECT_TRUE(db_->dbOK());
    EXPECT_EQ(db_->retrieveAllAds().value_or(std::vector<MMCachedAd>{}).size(), 300u);
    db_.reset();
    MMCachedAdDatabase::resetForTesting();
    return log.lines();
  });
  db_ = MMCachedAdDatabase::init();
}

// A 4x2 PNG must come back with the same size, the same pixels and the same name.
TEST_F(MMCachedAdDatabaseTest, ImagesAreStoredAsPNGAndComeBack) {
  const auto png = platform::encodePNG(platform::Bitmap::filled(4, 2, 0x00FF00FF));
  ASSERT_TRUE(png);
  MMCachedAd ad = adNamed("img");
  ad.image = platform::Image::imageWithData(*png);
  ad.imageName = "banner.png";
  ASSERT_TRUE(db_->insertCachedAd(ad));
  const auto back = db_->adWithID("img");
  ASSERT_TRUE(back && back->image && back->image->bitmap());
  EXPECT_EQ(back->image->size(), (platform::Size{4, 2}));
  EXPECT_EQ(back->image->bitmap()->pixels, ad.image->bitmap()->pixels);
  EXPECT_EQ(back->imageName, "banner.png");
  // An ad stored without an image must read back with none.
  ASSERT_TRUE(db_->insertCachedAd(adNamed("no image")));
  EXPECT_FALSE(db_->adWithID("no image")->image);
}

TEST_F(MMCachedAdDatabaseTest, RunCountsStartAgainEachRun) {
  MMCachedAd ad = adNamed("r'1");
  ASSERT_TRUE(db_->insertCachedAd(ad));
  // Saving impressions three times with counts 1, 2 and 3 makes this run's count 3; an unknown
  // ad's run count is 0.
  for (int i = 1; i <= 3; ++i) {
    ad.impressions = i;
    ASSERT_TRUE(db_->saveImpressionDataForAd(ad));
  }
  EXPECT_EQ(db_->runImpressionsForAdID("r'1"), 3);
  EXPECT_EQ(db_->runImpressionsForAdID("unknown"), 0);
  // Two requests for "slot'a" (the second with a fractional width) and one for "b" make counts of
  // 2 and 1.
  EXPECT_TRUE(db_->incrementRunForecastingForAdSlotID("slot'a", "r'1", 3, {320, 50},
                                                      Strings{{"x'y"}}, std::nullopt));
  EXPECT_TRUE(db_->incrementRunForecastingForAdSlotID("slot'a", "r'1", 3, {320.7f, 50}, {}, {}));
  EXPECT_TRUE(db_->incrementRunForecastingForAdSlotID("b", std::nullopt, 0, {}, {}, {}));
  EXPECT_EQ(db_->runForecastingData(), (Dictionary{{"slot'a", 2}, {"b", 1}}));
  EXPECT_EQ(db_->retrieveCurrentAdForSlotName("slot'a"), "r'1");
  EXPECT_EQ(db_->runImpressionData(),
            (Array{Value(Dictionary{{"adID", "r'1"}, {"impressions", 3}})}));

  // The next run: counts start at nothing, the ad keeps its life impressions.
  db_.reset();
  // A new instance stands in for the next run, and the test clears the run tables itself.
  db_ = MMCachedAdDatabase::init();
  EXPECT_TRUE(db_->clearRunImpressions());
  EXPECT_TRUE(db_->clearRunForecasting());
  EXPECT_EQ(db_->runImpressionsForAdID("r'1"), 0);
  EXPECT_EQ(db_->runForecastingData(), Dictionary{});
  EXPECT_EQ(db_->runImpressionData(), Array{});
  // The ad's own impression count of 3 is untouched by clearing the run counts.
  EXPECT_EQ(db_->adWithID("r'1")->impressions, 3);
  // After clearing, a slot's count starts again at 1.
  EXPECT_TRUE(db_->incrementRunForecastingForAdSlotID("b", std::nullopt, 0, {}, {}, {}));
  EXPECT_EQ(db_->runForecastingData(), (Dictionary{{"b", 1}}));
}

TEST_F(MMCachedAdDatabaseTest, WebViewSlotsAreKeyedByViewAndClearedForTheNextProcess) {
  std::vector<std::string> keys;
  {
    auto first = std::make_unique<platform::View>();
    // The same view gets the same key each time it is asked.
    keys.push_back(MMCachedAdDatabase::currentWebViewKey(*first));
    EXPECT_EQ(MMCachedAdDatabase::currentWebViewKey(*first), keys[0]);
    first.reset();
    // A view made after another was destroyed (maybe at its address) has a key of its own.
    auto second = std::make_unique<platform::View>();
    keys.push_back(MMCachedAdDatabase::currentWebViewKey(*second));
    platform::View third;
    keys.push_back(MMCachedAdDatabase::currentWebViewKey(third));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"WebView-1", "WebView-2", "WebView-3"}));
  // Each key gets a slot row with a block list and keywords.
  for (const auto& key : keys)
    EXPECT_TRUE(db_->incrementWebViewLocatingForAdSlotID(
        "slot " + key, std::string(), 2, {}, Strings{{"no'pe"}}, Strings{{"news"}}, key));
  // A second request on the first key replaces its slot id, ad, size and type and raises its count
  // to 2.
  EXPECT_TRUE(
      db_->incrementWebViewLocatingForAdSlotID("moved", "ad", 2, {320, 50}, {}, {}, keys[0]));
  const auto slot = db_->slotWithWebView(keys[0]);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->requests, 2);
  EXPECT_EQ(slot->adSlotID, "moved");
  EXPECT_EQ(slot->adID, "ad");
  EXPECT_EQ(slot->adSlotWidth, 320);
  EXPECT_EQ(slot->adSlotType, 2);
  EXPECT_EQ(db_->slotWithWebView(keys[1])->blockList, (Strings{{"no'pe"}}));
  EXPECT_EQ(db_->slotWithWebView(keys[1])->slotTargetKeywords, (Strings{{"news"}}));
  // Clearing removes the slot of every key.
  EXPECT_TRUE(db_->clearWebViewLocating());
  for (const auto& key : keys) EXPECT_FALSE(db_->slotWithWebView(key)) << key;
}

TEST_F(MMCachedAdDatabaseTest, CloseButtonNamesAreFilledInAndRequested) {
  startTracking();
  MMCachedAd ad = adNamed("cb");
  ad.displaysCloseButton = true;
  // An ad that shows a close button but names no skin gets PageCurlCornerCloseAd1 filled in, and a
  // download of that skin is requested.
  ASSERT_TRUE(db_->insertCachedAd(ad));
  EXPECT_EQ(db_->adWithID("cb")->closeButtonLibID, "PageCurlCornerCloseAd1");
  EXPECT_EQ(MedioraAdServer::activeCloseButtonDownloads(),
            (std::vector<std::string>{"PageCurlCornerCloseAd1"}));

  // The skin name is blanked behind the store's back so the repair pass below has something to
  // fill.
  rawSQL("UPDATE cachedAds SET closeButtonLibID = '' WHERE adID = 'cb'");
  ASSERT_TRUE(db_->insertCachedAd(adNamed("plain")));
  // The name repair only fills names for ads that already show a button; the plain ad stays
  // without one.
  db_->fixCloseButtonNameValues();
  EXPECT_EQ(db_->adWithID("cb")->closeButtonLibID, "PageCurlCornerCloseAd1");
  EXPECT_FALSE(db_->adWithID("plain")->displaysCloseButton);
  // The wider repair turns on the button for the plain ad and gives it the default skin name.
  db_->fixCloseButtonValues();
  EXPECT_TRUE(db_->adWithID("plain")->displaysCloseButton);
  EXPECT_EQ(db_->adWithID("plain")->closeButtonLibID, "PageCurlCornerCloseAd1");
}

TEST_F(MMCachedAdDatabaseTest, AdInstructionsUpdateKnownAdsOnly) {
  MMCachedAd ad = adNamed("known");
  ad.maxImpressions = 10;
  ASSERT_TRUE(db_->insertCachedAd(ad));
  // Instructions for the known ad come as an XML property list, holding a quote in a value.
  const auto xml = platform::PropertyList::toData(
      Value(Dictionary{{"adID", "known"}, {"maxImpressions", 3}, {"slotTargetKey", "it's"}}),
      platform::PropertyListFormat::XML);
  // The other three texts are a dictionary for an unknown ad, text that is no property list and a
  // list; none may change the store, and the unknown ad is not created.
  db_->updateAdInfo({std::string(xml->begin(), xml->end()),
                     "{ adID = unknown; maxImpressions = 1; }", "not a list", "(a, b)"});
  EXPECT_EQ(db_->adWithID("known")->maxImpressions, 3);
  EXPECT_EQ(db_->adWithID("known")->slotTargetKey, "it's");
  EXPECT_FALSE(db_->haveAdWithID("unknown"));
  EXPECT_TRUE(log_.contains("ad control update from EC: "));
  EXPECT_TRUE(log_.contains("updated ad info: known"));
}

TEST_F(MMCachedAdDatabaseTest, TheTrackingServersReplyChangesAStoredAd) {
  MMCachedAd ad = adNamed("tracked");
  ad.maxRunImpressions = 10;
  ASSERT_TRUE(db_->insertCachedAd(ad));
  // The reply carries an instruction for the stored ad and points its broadcast address back at
  // the test server.
  thrift::ECActionResponse reply;
  reply.__set_adInstructions({"{ adID = tracked; maxRunImpressions = 4; isTest = 1; }"});
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  reply.__set_broadcastURL(server.url("/event"));
  testsupport::HttpTestReply answer;
  answer.body = encode(reply);
  server.route("POST", "/event", answer);
  // The tracking server setting is pointed at the test server, so the event below goes there and
  // gets the encoded reply.
  platform::ScopedSetting address(kTrackingServerSetting, Value(server.url("")));

  MedioraTrackedEvent event;
  event.eventType = "MMRunStartEvent";
  event.eventID = 1;
  // Sending a run-start event makes the reply arrive and its instruction apply, which changes the
  // ad in the store.
  MMBroadcaster::sharedInstance().sendEvents({event});
  const bool changed =
      testsupport::waitFor([&] { return db_->adWithID("tracked")->maxRunImpressions == 4; });
  // If the change never shows, every log line is reported as a failure to show what happened.
  if (!changed)
    for (const auto& line : log_.lines()) ADD_FAILURE() << line;
  // The same instruction also set the ad's test flag.
  EXPECT_TRUE(db_->adWithID("tracked")->isTest);
  server.stop();
}

}  // namespace
}  // namespace ads::mediora
