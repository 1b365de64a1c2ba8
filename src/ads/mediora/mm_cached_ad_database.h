// MMCachedAdDatabase: the SQLite store of the ad cache, Library/Mediora/MMAdCache/
// MMAdCache.sql beside the ads' folders. It holds a row per cached ad (cachedAds), the
// impressions of each ad in this run (runImpressions), the requests of each slot in this
// run for forecasting (runForecasting), and the slot of each web view that hosts ads
// (webViewLocating). Older files gain the columns they lack when opened.
//
// Values are always bound, never pasted into SQL: ad ids, slot names, keywords and
// web-view keys may hold any text. Dictionaries and lists are kept as old-style
// property-list text (an XML property list is read as well; texts over
// kMaxStoredListBytes are not read); a missing date is written as 0 and read back as
// none; images are kept as PNG data.
//
// Ad ids name folders: an insert or update of an ad whose id is no safe folder name
// (cachedAdFolderPath) is refused with a log line.
//
// Life: init() answers the live instance or opens a new one; the class keeps only a weak
// reference. The live instance handles the tracking server's ad instructions
// (updateAdInfo) while it lives.
//
// Failures are logged through the Mediora log and answered as false or nothing.
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/mm_cached_ad.h"
#include "ads/mediora/mm_sqlite3_db.h"
#include "platform/base/value.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_geometry.h"

namespace platform {
class View;
}

namespace ads::mediora {

inline constexpr std::string_view kAdDatabaseName = "MMAdCache";
inline constexpr std::string_view kAdDatabaseSubdir = "Mediora/MMAdCache";
inline constexpr std::string_view kAdDatabaseFile = "MMAdCache.sql";
// Stored list and dictionary texts longer than this are not parsed.
inline constexpr std::size_t kMaxStoredListBytes = std::size_t{4} << 20;

class MMCachedAdDatabase : public MMSQLite3DB {
 public:
  // The create statements, as they stand in every store file.
  static const std::string_view kCreateAdsTable;
  static const std::string_view kCreateRunImpressionsTable;
  static const std::string_view kCreateRunForecastingTable;
  static const std::string_view kCreateWebViewLocatingTable;

  // The live instance, or a new one (tables created and brought up to date).
  static std::shared_ptr<MMCachedAdDatabase> init();
  ~MMCachedAdDatabase() override;
  static bool databaseExists();

  bool createTables() { return createAdsTable(); }
  bool createAdsTable();

  // ---- ads ----
  bool updateOrInsertCachedAd(const MMCachedAd& ad);
  // "resourceDict" builds the ad; "className", when given, is its controller class.
  bool updateOrInsertCachedAdFromDictionary(const platform::Dictionary& dictionary);
  bool insertCachedAd(const MMCachedAd& ad);
  // Rewrites the row, keeping its impressions and last display time.
  bool updateCachedAd(const MMCachedAd& ad);
  bool saveImpressionDataForAd(const MMCachedAd& ad);
  bool saveSelectionDateForAd(const MMCachedAd& ad);
  // The ad below its impression limit with that id.
  std::optional<MMCachedAd> adWithID(std::string_view adID);
  bool haveAdWithID(std::string_view adID);
  bool haveAdWithID(std::string_view adID, std::int32_t andVersion);
  // A row whose modification time is less than 30 s from the date; any row without one.
  bool haveAdWithID(std::string_view adID, std::optional<platform::Date> andLastModDate);
  std::optional<std::vector<MMCachedAd>> retrieveAdsForSlotType(std::int32_t slotType,
                                                                bool recursive);
  std::optional<std::vector<MMCachedAd>> retrieveAdsForSlotSize(platform::Size size);
  std::optional<std::vector<MMCachedAd>> retrieveAllAds();
  std::optional<std::vector<MMCachedAd>> retrieveAdsMatchingQueryDictionary(
      const platform::Dictionary& dictionary);
  // Ids of the ads whose end time (when they have one) is not after now.
  std::optional<std::vector<std::string>> retrieveExpiredAds();
  void deleteExpiredAds();
  // Removes the ad's folder; the row stays.
  bool deleteCachedAdWithID(std::string_view adID);
  bool deleteAllAds();
  // Removes every item of the ads folder that is no cached ad's folder, keeping the
  // database file and SQLite's companions of it.
  void cleanUpCacheFolder();
  // Removes every item of the ads folder but the database and its companions.
  void emptyCacheFolder();
  void fixCloseButtonNameValues();
  void fixCloseButtonValues();
  // The tracking server's ad instructions: property-list texts with an "adID".
  void updateAdInfo(const std::vector<std::string>& instructions);

  // ---- run tables ----
  bool clearRunImpressions();
  bool clearRunForecasting();
  // Forgets the web views of earlier processes (their rows are deleted).
  bool clearWebViewLocating();
  bool incrementRunImpressionsForAdWithID(std::string_view adID);
  bool incrementRunForecastingForAdSlotID(const std::string& adSlotID,
                                          const std::optional<std::string>& currentAdID,
                                          std::int32_t adSlotType, platform::Size adSlotSize,
                                          const std::optional<std::vector<std::string>>& blockList,
                                          const std::optional<std::vector<std::string>>&
                                              slotTargetKeywords);
  bool incrementWebViewLocatingForAdSlotID(
      const std::string& adSlotID, const std::optional<std::string>& currentAdID,
      std::int32_t adSlotType, platform::Size adSlotSize,
      const std::optional<std::vector<std::string>>& blockList,
      const std::optional<std::vector<std::string>>& slotTargetKeywords,
      std::string_view currentWebView);
  std::int32_t runImpressionsForAdID(std::string_view adID);
  // Slot name to its requests in this run (above 0).
  std::optional<platform::Dictionary> runForecastingData();
  // {"adID", "impressions"} of each ad shown in this run.
  std::optional<platform::Array> runImpressionData();
  std::optional<std::string> retrieveCurrentAdForSlotName(std::string_view slotName);
  std::optional<MMSlotData> slotWithWebView(std::string_view currentWebView);

  // ---- row readers (shared with the close-button store) ----
  // Nothing for a missing or empty text and for "(null)" and "null".
  static std::optional<std::string> stringFromCStringOrNil(const std::optional<std::string>& text);
  // Nothing within 0.1 s of 0.
  static std::optional<platform::Date> dateFromTimeIntervalOrNil(double secondsSince1970);
  // The stored text's list when it is a non-empty array.
  static std::optional<platform::Array> arrayFromCStringOrNil(const std::optional<std::string>& text);
  // The stored text's dictionary when it is a non-empty one (a log line otherwise).
  static std::optional<platform::Dictionary> dictionaryFromCStringOrNil(
      const std::optional<std::string>& text);
  // Nothing for an empty blob.
  static std::shared_ptr<const platform::Image> imageFromCStringOrNil(const platform::Data& bytes);
  // The text a stored list or dictionary is kept as; the empty text for none.
  static std::string storedListText(const std::optional<platform::Value>& value);

  // The key of a web view in webViewLocating: "WebView-<n>", one serial per view object
  // for the life of the process (a view made later at a dead view's address gets a new
  // one).
  static std::string currentWebViewKey(const platform::View& webView);

  // Forgets the live instance's registration. Tests only.
  static void resetForTesting();

 private:
  struct Token {};

 public:
  explicit MMCachedAdDatabase(Token);

 private:
  void upgradeTables();
  MMCachedAd adFromQueryStatement(const SQLiteStatement& statement) const;
  MMSlotData slotFromQueryStatement(const SQLiteStatement& statement) const;
  std::optional<std::vector<MMCachedAd>> adsFromStatement(std::optional<SQLiteStatement> statement,
                                                          std::string_view failure);
  std::optional<std::int64_t> count(std::string_view sql, std::string_view key,
                                    std::string_view failure);
  bool writeAd(const MMCachedAd& ad, bool insert);
  bool incrementSlotRow(bool webViewTable, std::string_view key, const std::string& adSlotID,
                        const std::optional<std::string>& currentAdID, std::int32_t adSlotType,
                        platform::Size adSlotSize,
                        const std::optional<std::vector<std::string>>& blockList,
                        const std::optional<std::vector<std::string>>& slotTargetKeywords);
  void removeFolderItems(bool keepCachedAds);
};

}  // namespace ads::mediora
