/*
 * Keeps the device's cached ads and their per-run counters in an SQLite database, with four
 * tables: cachedAds (one row per ad), runImpressions (impressions per ad in the current run),
 * runForecasting (requests per slot name) and webViewLocating (requests per web view key). One
 * live instance is shared through init, which also routes the broadcaster's ad instructions to
 * updateAdInfo. Writers bind an MMCachedAd's fields in the exact placeholder order of their
 * statement, and adFromQueryStatement reads a row back by column index in the order of the shared
 * column list. Lists and dictionaries are stored as old-style property-list text, and a missing
 * value is stored as empty text or 0, which the readers turn back into nothing. An ad's id also
 * names its folder in the ads folder, so writes and deletes check that the id is a usable folder
 * name.
 */
#include "ads/mediora/mm_cached_ad_database.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_broadcaster.h"
#include "ads/mediora/mm_reachability.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/property_list.h"
#include "platform/base/run_loop.h"
#include "platform/ui/view.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Dictionary;
using platform::Value;

// The selects and the insert name their columns, so columns that upgradeTables appends to older
// files in another physical order still land at the indexes adFromQueryStatement reads. IF NOT
// EXISTS lets the script run again on an existing file without harm.
constexpr std::string_view kCreateAds =
    "CREATE TABLE IF NOT EXISTS cachedAds ( adID CHAR(50) NOT NULL PRIMARY KEY, fetchTimestamp "
    "REAL NOT NULL, lastModTimestamp REAL, lastDisplayTimestamp REAL, adType INTEGER NOT NULL, "
    "adSlotType INTEGER NOT NULL, adClipType INTEGER NOT NULL, width INT NOT NULL, height INT NOT "
    "NULL, expandedWidth INT, expandedHeight INT, image BLOB, imageName TEXT, "
    "clickThroughURLString TEXT, htmlResources TEXT, otherResources TEXT, impressions INT NOT "
    "NULL, maxImpressions INT NOT NULL, maxRunImpressions INT NOT NULL, startTimestamp REAL, "
    "endTimestamp REAL, displayTimeSlices TEXT, blockList TEXT, slotTargetKey TEXT, "
    "slotTargetNames TEXT, slotTargetKeywords TEXT, avcClassName TEXT, mainFile TEXT, "
    "expandedMainFile TEXT, expandedTitle TEXT, isTest INT NOT NULL, adVersion INT, "
    "minimumNetwork TEXT, displaysCloseButton INT, closeButtonLibID TEXT, closeButtonOrientation "
    "INT, adWeight FLOAT, trackingPixels TEXT, notForAdRotation INT, transparentBackground "
    "INT);CREATE INDEX IF NOT EXISTS adIDIndx ON cachedAds(adID); CREATE INDEX IF NOT EXISTS "
    "adSlotTypeIndx ON cachedAds(adSlotType); CREATE INDEX IF NOT EXISTS lastDisplayIndx ON "
    "cachedAds(lastDisplayTimestamp);";
// One row per ad id, holding the impressions of the current run; kClearRunImpressions resets the
// counts to 0 and keeps the rows.
constexpr std::string_view kCreateRunImpressions =
    "CREATE TABLE IF NOT EXISTS runImpressions ( adID CHAR(50) NOT NULL PRIMARY KEY, impressions "
    "INT NOT NULL);";
// Keyed by slot name. kClearRunForecasting sets requests back to 0, whereas webViewLocating rows
// are deleted outright.
constexpr std::string_view kCreateRunForecasting =
    "CREATE TABLE IF NOT EXISTS runForecasting ( adSlotID CHAR(50) NOT NULL PRIMARY KEY, requests "
    "INT NOT NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, "
    "slotTargetKeywords TEXT, adSlotWidth INTEGER NOT NULL, adSlotHeight INTEGER NOT NULL);";
// Keyed by the "WebView-<serial>" text from currentWebViewKey, which only means something within
// one process; this is why the table is emptied rather than reset.
constexpr std::string_view kCreateWebViewLocating =
    "CREATE TABLE IF NOT EXISTS webViewLocating ( currentWebView CHAR(50) NOT NULL PRIMARY KEY, "
    "requests INT NOT NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, "
    "slotTargetKeywords TEXT, adSlotID CHAR(50), adSlotWidth INTEGER NOT NULL, adSlotHeight "
    "INTEGER NOT NULL);";

// These 40 names, in this order, give the column indexes 0 to 39 that adFromQueryStatement reads
// and the placeholder order that writeAd follows for an insert. Changing one of them means
// changing all three places together.
#define MM_AD_COLUMNS                                                                             \
  "adID, fetchTimestamp, lastModTimestamp, lastDisplayTimestamp, adType, adSlotType, "           \
  "adClipType, width, height, expandedWidth, expandedHeight, image, imageName, "                  \
  "clickThroughURLString, htmlResources, otherResources, impressions, maxImpressions, "           \
  "maxRunImpressions, startTimestamp, endTimestamp, displayTimeSlices, blockList, slotTargetKey, " \
  "slotTargetNames, slotTargetKeywords, avcClassName, mainFile, expandedMainFile, expandedTitle, " \
  "isTest, adVersion, minimumNetwork, displaysCloseButton, closeButtonLibID, "                    \
  "closeButtonOrientation, adWeight, trackingPixels, notForAdRotation, transparentBackground"

// Has no WHERE clause, so retrieveAllAds also returns ads that have used up their maxImpressions,
// unlike the per-slot selects.
constexpr std::string_view kStandardSelect = "SELECT " MM_AD_COLUMNS " FROM cachedAds ";
// Returns only ads with impressions left, with the least recently displayed first. A never-shown
// ad is stored with the distant past or 0 as its last display and so sorts ahead of any shown ad.
constexpr std::string_view kAdsForSlotType =
    "SELECT " MM_AD_COLUMNS
    " FROM cachedAds WHERE impressions < maxImpressions and adSlotType = ? ORDER BY "
    "lastDisplayTimestamp ASC;";
// Width and height must equal the slot's size exactly; retrieveAdsForSlotSize binds them already
// rounded.
constexpr std::string_view kAdsForSlotSize =
    "SELECT " MM_AD_COLUMNS
    " FROM cachedAds WHERE impressions < maxImpressions and width = ? and height = ? ORDER BY "
    "lastDisplayTimestamp ASC;";
// The impression filter means an exhausted ad is not found here, so adWithID returns nothing for
// it and updateAdInfo skips it.
constexpr std::string_view kAdWithID =
    "SELECT " MM_AD_COLUMNS " FROM cachedAds WHERE impressions < maxImpressions and adID = ?;";
constexpr std::string_view kInsertAd =
    "INSERT INTO cachedAds (" MM_AD_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
#undef MM_AD_COLUMNS
// Leaves adID, lastDisplayTimestamp and impressions unchanged, so refreshing an ad from the server
// keeps its counters. The adID placeholder comes last, in the WHERE clause.
constexpr std::string_view kUpdateAd =
    "UPDATE cachedAds set fetchTimestamp = ?, lastModTimestamp = ?, adType = ?, adSlotType = ?, "
    "adClipType = ?, width = ?, height = ?, expandedWidth = ?, expandedHeight = ?, image = ?, "
    "imageName = ?, clickThroughURLString = ?, htmlResources = ?, otherResources = ?, "
    "maxImpressions = ?, maxRunImpressions = ?, startTimestamp = ?, endTimestamp = ?, "
    "displayTimeSlices = ?, blockList = ?, slotTargetKey = ?, slotTargetNames = ?, "
    "slotTargetKeywords = ?, avcClassName = ?, mainFile = ?, expandedMainFile = ?, expandedTitle "
    "= ?, isTest = ?, adVersion = ?, minimumNetwork = ?, displaysCloseButton = ?, "
    "closeButtonLibID = ?, closeButtonOrientation = ?, adWeight = ?, trackingPixels = ?, "
    "notForAdRotation = ?, transparentBackground = ? where adID = ?;";
// The abs check skips rows whose end is stored as 0 (no end date, from secondsOrZero), using the
// same 0.1 threshold as dateFromTimeIntervalOrNil.
constexpr std::string_view kExpiredAds =
    "SELECT adID FROM cachedAds WHERE endTimestamp <= ? and abs(endTimestamp) > 0.1";
constexpr std::string_view kAllAdIDs = "SELECT adID FROM cachedAds";
constexpr std::string_view kDeleteAllAds = "DELETE FROM cachedAds";
constexpr std::string_view kUpdateDisplay =
    "UPDATE cachedAds set lastDisplayTimestamp = ? where adID = ?;";
constexpr std::string_view kUpdateImpressions =
    "UPDATE cachedAds set impressions = ? where adID = ?;";
constexpr std::string_view kCountAds = "select count(*) from cachedAds where adID = ?";
// True when the stored version is at least the one asked for.
constexpr std::string_view kCountAdsWithVersion =
    "select count(*) from cachedAds where adID = ? and adVersion >= ?";
// Both bounds are strict, so a stored time exactly 30 seconds away does not count.
constexpr std::string_view kCountAdsNearDate =
    "select count(*) from cachedAds where adID = ? and lastModTimestamp > ? and lastModTimestamp "
    "< ?";

constexpr std::string_view kClearRunImpressions = "update runImpressions set impressions = 0";
constexpr std::string_view kClearRunForecasting = "update runForecasting set requests = 0";
constexpr std::string_view kClearWebViewLocating = "delete from webViewLocating";
constexpr std::string_view kCountRunImpressions =
    "select count(*) from runImpressions where adID = ?";
// Runs only after a count has found the row; kInsertRunImpression creates the row with 1 instead.
constexpr std::string_view kAddRunImpression =
    "update runImpressions set impressions = impressions+1 where adID = ?;";
constexpr std::string_view kInsertRunImpression =
    "insert into runImpressions (adID, impressions) values (?, 1);";
constexpr std::string_view kRunImpressions = "select impressions from runImpressions where adID = ?";
// Only slots with at least one request in this run are reported.
constexpr std::string_view kRunForecastingData =
    "select adSlotID, requests from runForecasting where requests > 0";
constexpr std::string_view kRunImpressionData =
    "select adID, impressions from runImpressions where impressions > 0";
constexpr std::string_view kCurrentAdForSlot =
    "select currentadID from runForecasting where adSlotID = ?";
constexpr std::string_view kSlotWithWebView =
    "SELECT currentWebView,requests,currentadID,adSlotType,blockList,slotTargetKeywords,adSlotID,"
    "adSlotWidth,adSlotHeight FROM webViewLocating WHERE currentWebView = ?;";

// The slot tables: the forecasting rows by slot name, the web views' rows by view key.
struct SlotTable {
  std::string_view count;
  std::string_view update;
  std::string_view insert;
  // Log prefixes end with an opening quote; logFailure appends the SQLite message after it.
  std::string_view checkFailure;
  std::string_view createFailure;
  std::string_view updateFailure;
};
// The forecasting update has six placeholders: current ad, block list, keywords, width, height,
// and last the slot name in the WHERE clause.
constexpr SlotTable kForecasting{
    "select count(*) from runForecasting where adSlotID = ?",
    "update runForecasting set requests = requests+1, currentadID = ?, blockList = ?, "
    "slotTargetKeywords = ?, adSlotWidth = ?, adSlotHeight = ? where adSlotID = ?;",
    "insert into runForecasting (adSlotID, requests, currentadID, adSlotType, blockList, "
    "slotTargetKeywords, adSlotWidth, adSlotHeight) values (?, 1, ?, ?, ?, ?, ?, ?);",
    "Error checking run forecasting for adSlot existance: '",
    "Error creating forecasting record for adSlot: '",
    "Error updating forecasting record for adSlot: '"};
// Same as forecasting, except the update and insert also write adSlotID, and the key is the web
// view key in the WHERE clause (the last placeholder).
constexpr SlotTable kWebViewLocating{
    "select count(*) from webViewLocating where currentWebView = ?",
    "update webViewLocating set requests = requests+1, currentadID = ?, blockList = ?, "
    "slotTargetKeywords = ?, adSlotWidth = ?, adSlotHeight = ?, adSlotID = ? where currentWebView "
    "= ?;",
    "insert into webViewLocating (currentWebView, requests, currentadID, adSlotType, blockList, "
    "slotTargetKeywords, adSlotWidth, adSlotHeight, adSlotID) values (?, 1, ?, ?, ?, ?, ?, ?, ?);",
    "Error checking run webViewLocating for currentWebView existance: '",
    "Error creating webViewLocating record for adSlot: '",
    "Error updating webViewLocating record for currentWebView: '"};

// The live instance; the class holds it only weakly.
std::weak_ptr<MMCachedAdDatabase>& liveAdDatabase() {
  // Held weakly, so the database closes once the last outside owner releases it; the next init
  // then opens a new one.
  static std::weak_ptr<MMCachedAdDatabase> instance;
  return instance;
}

// A missing date is stored as 0, which dateFromTimeIntervalOrNil reads back as nothing.
double secondsOrZero(const std::optional<platform::Date>& date) {
  return date ? date->timeIntervalSince1970() : 0.0;
}

// Nothing stays nothing and is stored as empty text through storedListText; arrayFromCStringOrNil
// reads that back as nothing.
std::optional<Value> listValue(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  platform::Array items;
  items.reserve(list->size());
  for (const auto& item : *list) items.emplace_back(item);
  return Value(std::move(items));
}
std::optional<Value> listValue(const std::optional<platform::Array>& list) {
  if (!list) return std::nullopt;
  return Value(*list);
}

// Drops the non-text elements, so a stored list (1, "a") reads back as just "a".
std::optional<std::vector<std::string>> textsOf(const std::optional<platform::Array>& array) {
  if (!array) return std::nullopt;
  return values::texts(Value(*array));
}

// A stored property-list text as a value: XML (or binary) lists by their header, anything
// else in the old-style form. Nothing for texts over the cap or that do not parse.
std::optional<Value> storedListValue(std::string_view text, platform::Error* error) {
  // Texts over the cap get error domain "MMCachedAdDatabase", code 1, which
  // dictionaryFromCStringOrNil puts into its log line.
  if (text.size() > kMaxStoredListBytes) {
    if (error) *error = platform::Error{"MMCachedAdDatabase", 1, {}};
    return std::nullopt;
  }
  // Leading whitespace is skipped only to recognise an XML or binary header; the old-style parser
  // receives the whole text, and its failures set no error.
  const auto start = text.find_first_not_of(" \t\r\n");
  const std::string_view body = start == std::string_view::npos ? "" : text.substr(start);
  if (body.starts_with("<?xml") || body.starts_with("<!DOCTYPE") || body.starts_with("<plist") ||
      body.starts_with("bplist"))
    return platform::PropertyList::fromData(body, nullptr, error);
  return platform::oldStylePropertyListFromText(text);
}

std::optional<platform::Data> pngOf(const std::shared_ptr<const platform::Image>& image) {
  // An image with no bitmap is stored as a null blob, which reads back as no image.
  if (!image || !image->bitmap()) return std::nullopt;
  return platform::encodePNG(*image->bitmap());
}


// The web views seen in this process, each with its serial.
struct WebViewKeys {
  std::vector<std::pair<platform::WeakHandle, std::uint64_t>> views;
  std::uint64_t next = 1;
};
WebViewKeys& webViewKeys() {
  static WebViewKeys keys;
  return keys;
}

}  // namespace

const std::string_view MMCachedAdDatabase::kCreateAdsTable = kCreateAds;
const std::string_view MMCachedAdDatabase::kCreateRunImpressionsTable = kCreateRunImpressions;
const std::string_view MMCachedAdDatabase::kCreateRunForecastingTable = kCreateRunForecasting;
const std::string_view MMCachedAdDatabase::kCreateWebViewLocatingTable = kCreateWebViewLocating;

// ---- life ----

std::shared_ptr<MMCachedAdDatabase> MMCachedAdDatabase::init() {
  if (auto live = liveAdDatabase().lock()) return live;
  auto database = std::make_shared<MMCachedAdDatabase>(Token{});
  liveAdDatabase() = database;
  MMBroadcaster::setAdInstructionsHandler([](const std::vector<std::string>& instructions) {
    MMCachedAdDatabase::init()->updateAdInfo(instructions);
  });
  return database;
}

// The Token parameter keeps construction inside init. When the file did not open, no tables are
// made; when table creation fails, no upgrade or row carry-over runs.
MMCachedAdDatabase::MMCachedAdDatabase(Token) : MMSQLite3DB(kAdDatabaseName, kAdDatabaseSubdir) {
  if (!dbOK()) return;
  if (createTables()) {
    upgradeTables();
    // A damaged file was moved aside at the opening: the ads that still read whole stay
    // cached. Each row needs its key; an ad needs its fetch time as well.
    (void)carryOverDamagedRows({{"cachedAds", {"adID", "fetchTimestamp"}},
                                {"runImpressions", {"adID"}},
                                {"runForecasting", {"adSlotID"}},
                                {"webViewLocating", {"currentWebView"}}});
  }
}

MMCachedAdDatabase::~MMCachedAdDatabase() = default;

bool MMCachedAdDatabase::databaseExists() {
  // Asks the base class whether the ad database file exists, without opening this class's
  // instance.
  return MMSQLite3DB::database(kAdDatabaseName, kAdDatabaseSubdir);
}

void MMCachedAdDatabase::resetForTesting() {
  // Drops the weak record, so the next init makes a new instance even if a test still holds the
  // old one; web view serials start again at 1.
  liveAdDatabase().reset();
  webViewKeys() = {};
}

// Runs the four table scripts in order and stops at the first failure. The log text names
// cachedAds whichever script failed.
bool MMCachedAdDatabase::createAdsTable() {
  for (const std::string_view script :
       {kCreateAds, kCreateRunImpressions, kCreateRunForecasting, kCreateWebViewLocating}) {
    if (!executeScript(script))
      return logFailure("Error creating ad db: failed to create cachedAds table with message '",
                    "'.");
  }
  return true;
}

// Adds the columns that older files lack. addColumn appends each one, and the reads name their
// columns, so the order in which they are added does not matter. Both checks gate a group of
// columns: a file without displaysCloseButton gets the expanded file and size columns together
// with it.
void MMCachedAdDatabase::upgradeTables() {
  constexpr std::string_view kAds = "cachedAds";
  const auto addMissing = [&](std::string_view column, std::string_view definition,
                              std::string_view table) {
    if (!columnNamed(column, table)) addColumn(definition, table);
  };
  addMissing("adVersion", "adVersion INT", kAds);
  addMissing("minimumNetwork", "minimumNetwork TEXT", kAds);
  if (!columnNamed("displaysCloseButton", kAds)) {
    addColumn("expandedMainFile TEXT", kAds);
    addColumn("expandedWidth INT", kAds);
    addColumn("expandedHeight INT", kAds);
    addColumn("displaysCloseButton INT", kAds);
  }
  addMissing("expandedTitle", "expandedTitle TEXT", kAds);
  addMissing("slotTargetNames", "slotTargetNames TEXT", kAds);
  if (!columnNamed("closeButtonLibID", kAds)) {
    addColumn("closeButtonLibID TEXT", kAds);
    addMissing("closeButtonOrientation", "closeButtonOrientation INT", kAds);
  }
  addMissing("adWeight", "adWeight FLOAT", kAds);
  addMissing("trackingPixels", "trackingPixels TEXT", kAds);
  addMissing("notForAdRotation", "notForAdRotation INT", kAds);
  addMissing("transparentBackground", "transparentBackground INT", kAds);
  // Both slot tables gained the slot size at the same point, so each is checked separately.
  for (const std::string_view table : {"webViewLocating", "runForecasting"}) {
    addMissing("adSlotWidth", "adSlotWidth INT", table);
    addMissing("adSlotHeight", "adSlotHeight INT", table);
  }
}

// ---- readers ----

std::optional<std::string> MMCachedAdDatabase::stringFromCStringOrNil(
    const std::optional<std::string>& text) {
  // Writers store a missing text as empty text; reading it back here gives nothing again. Example:
  // clickThroughURLString nothing → "" in the row → nothing. The literal "(null)" and "null" are
  // treated as missing too.
  if (!text || text->empty() || *text == "(null)" || *text == "null") return std::nullopt;
  return text;
}

std::optional<platform::Date> MMCachedAdDatabase::dateFromTimeIntervalOrNil(double seconds) {
  // Example: a row's 0 (stored for a missing start date) gives nothing; 0.05 also gives nothing;
  // 1.5 gives a date 1.5 s after 1970. NaN and infinities give nothing.
  if (!std::isfinite(seconds) || std::fabs(seconds) <= 0.1) return std::nullopt;
  return platform::Date::fromTimeIntervalSince1970(seconds);
}

std::optional<platform::Array> MMCachedAdDatabase::arrayFromCStringOrNil(
    const std::optional<std::string>& text) {
  // An empty stored list such as "()" also comes back as nothing, not as an empty array.
  if (!text || text->empty()) return std::nullopt;
  const auto value = storedListValue(*text, nullptr);
  const auto* array = value ? value->asArray() : nullptr;
  if (!array || array->empty()) return std::nullopt;
  return *array;
}

std::optional<Dictionary> MMCachedAdDatabase::dictionaryFromCStringOrNil(
    const std::optional<std::string>& text) {
  // An empty dictionary also counts as a failure and is logged.
  if (!text || text->empty()) return std::nullopt;
  platform::Error error;
  const auto value = storedListValue(*text, &error);
  if (const auto* dictionary = value ? value->asDictionary() : nullptr;
      dictionary && !dictionary->empty())
    return *dictionary;
  // The logged text is cut to its first 256 characters plus "...", so a large bad resource text
  // does not flood the log.
  const std::string shown = text->size() > 256 ? text->substr(0, 256) + "..." : *text;
  if (!value && !error.domain.empty())
    Manager::logInternal("could not extract dictionary from string: " + shown + " (" +
                         error.domain + " " + std::to_string(error.code) + ")");
  else
    Manager::logInternal("could not extract dictionary from string: " + shown + ":");
  return std::nullopt;
}

std::shared_ptr<const platform::Image> MMCachedAdDatabase::imageFromCStringOrNil(
    const platform::Data& bytes) {
  if (bytes.empty()) return nullptr;
  return platform::Image::imageWithData(bytes);
}

// Nothing is stored as an empty text rather than NULL.
std::string MMCachedAdDatabase::storedListText(const std::optional<Value>& value) {
  return value ? platform::oldStylePropertyListText(*value) : std::string();
}

// Removes dead views first and then looks for this view; an unknown view gets the next serial.
// Example: the first two views seen become "WebView-1" and "WebView-2", and asking again for the
// first returns "WebView-1" for as long as it lives.
std::string MMCachedAdDatabase::currentWebViewKey(const platform::View& webView) {
  auto& keys = webViewKeys();
  const platform::WeakHandle handle = webView.weakHandle();
  std::erase_if(keys.views, [](const auto& entry) { return !entry.first.isAlive(); });
  for (const auto& [known, serial] : keys.views)
    if (known.sameTarget(handle)) return "WebView-" + std::to_string(serial);
  const std::uint64_t serial = keys.next++;
  keys.views.emplace_back(handle, serial);
  return "WebView-" + std::to_string(serial);
}

// Column indexes follow MM_AD_COLUMNS, for example 11 the image and 39 transparentBackground.
// Fields read as nothing keep no default, because each assignment replaces the MMCachedAd default.
MMCachedAd MMCachedAdDatabase::adFromQueryStatement(const SQLiteStatement& row) const {
  MMCachedAd ad;
  const auto text = [&](int column) { return stringFromCStringOrNil(row.columnText(column)); };
  const auto int32 = [&](int column) { return static_cast<std::int32_t>(row.columnInt64(column)); };
  ad.adID = text(0);
  // fetchTimestamp is NOT NULL and is read without the 0.1 threshold, so 0 gives the 1970 date
  // rather than nothing.
  ad.fetchDate = platform::Date::fromTimeIntervalSince1970(row.columnDouble(1));
  ad.lastModDate = dateFromTimeIntervalOrNil(row.columnDouble(2));
  ad.lastDisplayDate = dateFromTimeIntervalOrNil(row.columnDouble(3));
  ad.adType = static_cast<std::uint32_t>(row.columnInt64(4));
  ad.adSlotType = int32(5);
  ad.clipType = int32(6);
  ad.width = int32(7);
  ad.height = int32(8);
  ad.expandedWidth = int32(9);
  ad.expandedHeight = int32(10);
  ad.image = imageFromCStringOrNil(row.columnBlob(11));
  ad.imageName = text(12);
  ad.clickThroughURLString = text(13);
  ad.htmlResources = dictionaryFromCStringOrNil(row.columnText(14));
  ad.otherResources = dictionaryFromCStringOrNil(row.columnText(15));
  ad.impressions = int32(16);
  ad.maxImpressions = int32(17);
  ad.maxRunImpressions = int32(18);
  ad.startDate = dateFromTimeIntervalOrNil(row.columnDouble(19));
  ad.endDate = dateFromTimeIntervalOrNil(row.columnDouble(20));
  // Entries that are not dictionaries are dropped; a list holding only such entries becomes an
  // empty array, not nothing.
  if (auto slices = arrayFromCStringOrNil(row.columnText(21))) {
    std::erase_if(*slices, [](const Value& slice) { return !slice.isDictionary(); });
    ad.displayTimeSlices = std::move(slices);
  }
  ad.blockList = textsOf(arrayFromCStringOrNil(row.columnText(22)));
  ad.slotTargetKey = text(23);
  ad.slotTargetNames = textsOf(arrayFromCStringOrNil(row.columnText(24)));
  ad.slotTargetKeywords = textsOf(arrayFromCStringOrNil(row.columnText(25)));
  ad.avcClassName = text(26);
  ad.mainFile = text(27);
  ad.expandedMainFile = text(28);
  ad.expandedTitle = text(29);
  ad.isTest = row.columnInt64(30) != 0;
  ad.adVersion = int32(31);
  // A NULL column is passed as an empty text to the conversion.
  ad.minimumNetwork = MMReachability::networkStatusFromString(row.columnText(32).value_or(""));
  ad.displaysCloseButton = row.columnInt64(33) != 0;
  ad.closeButtonLibID = text(34);
  ad.closeButtonOrientation = int32(35);
  // Rows of files older than the weight column have none: they keep the default weight
  // rather than dropping out of the rotation.
  ad.adWeight = row.columnIsNull(36) ? 1.0f : static_cast<float>(row.columnDouble(36));
  ad.trackingPixels = textsOf(arrayFromCStringOrNil(row.columnText(37)));
  ad.notForAdRotation = row.columnInt64(38) != 0;
  ad.transparentBackground = row.columnInt64(39) != 0;
  return ad;
}

// Indexes follow the column list of kSlotWithWebView.
MMSlotData MMCachedAdDatabase::slotFromQueryStatement(const SQLiteStatement& row) const {
  MMSlotData slot;
  slot.currentWebView = stringFromCStringOrNil(row.columnText(0));
  slot.requests = static_cast<std::int32_t>(row.columnInt64(1));
  slot.adID = stringFromCStringOrNil(row.columnText(2));
  slot.adSlotType = static_cast<std::int32_t>(row.columnInt64(3));
  slot.blockList = textsOf(arrayFromCStringOrNil(row.columnText(4)));
  slot.slotTargetKeywords = textsOf(arrayFromCStringOrNil(row.columnText(5)));
  slot.adSlotID = stringFromCStringOrNil(row.columnText(6));
  slot.adSlotWidth = static_cast<std::int32_t>(row.columnInt64(7));
  slot.adSlotHeight = static_cast<std::int32_t>(row.columnInt64(8));
  return slot;
}

// ---- ads ----

bool MMCachedAdDatabase::updateOrInsertCachedAd(const MMCachedAd& ad) {
  // The existence check has no impression filter, so an exhausted ad is updated in place rather
  // than inserted again under the same primary key. An ad without an id goes to the insert, where
  // writeAd refuses it.
  if (ad.adID && haveAdWithID(*ad.adID)) return updateCachedAd(ad);
  return insertCachedAd(ad);
}

// A missing or non-dictionary "resourceDict" builds the ad from an empty dictionary. A text
// "className" next to it replaces the class name from the resources.
bool MMCachedAdDatabase::updateOrInsertCachedAdFromDictionary(const Dictionary& dictionary) {
  const auto it = dictionary.find("resourceDict");
  const auto* resources = it == dictionary.end() ? nullptr : it->second.asDictionary();
  MMCachedAd ad(resources ? *resources : Dictionary{});
  if (const auto className = values::text(dictionary, "className")) ad.avcClassName = className;
  return updateOrInsertCachedAd(ad);
}

bool MMCachedAdDatabase::insertCachedAd(const MMCachedAd& ad) { return writeAd(ad, true); }

bool MMCachedAdDatabase::updateCachedAd(const MMCachedAd& ad) {
  // Refuses a missing or empty id before writeAd's folder-name check.
  if (!ad.adID || ad.adID->empty()) {
    Manager::logInternal("attempted to add an ad without a valid ID: " + ad.loggingDescription());
    return false;
  }
  return writeAd(ad, false);
}

// Insert and update share one bind sequence that follows each statement's placeholder order. The
// id goes first for an insert and last (the WHERE) for an update, and the last display date and
// impressions are bound only for an insert, because the update does not write them.
bool MMCachedAdDatabase::writeAd(const MMCachedAd& original, bool insert) {
  // The id names the ad's folder: only a safe folder name is stored.
  if (!original.adID || !cachedAdFolderPath(*original.adID)) {
    Manager::logInternal("refused an ad whose id is no folder name: " +
                         original.adID.value_or("(null)"));
    return false;
  }
  // Works on a copy, so filling in the default close-button name does not change the caller's ad.
  MMCachedAd ad = original;
  // Every stored ad that shows a close button has a close-button name, and that skin is checked or
  // downloaded before the row is written.
  if (ad.displaysCloseButton) {
    if (!ad.closeButtonLibID) ad.closeButtonLibID = std::string(kDefaultCloseButtonName);
    if (const auto server = MedioraAdServer::init())
      server->verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
  }
  auto statement = prepare(insert ? kInsertAd : kUpdateAd);
  if (!statement) {
    // A failed insert prepare is logged at debug level and returns false; a failed update prepare
    // goes through logFailure.
    if (insert) {
      Manager::logDebug("insert ad failed: '" + errorMessage() + "'");
      return false;
    }
    return logFailure("update ad failed: '");
  }
  SQLiteBinder bind(*statement);
  const auto png = pngOf(ad.image);
  const auto bindImage = [&] {
    if (png) bind.blob(*png);
    else bind.null();
  };
  const auto bindDictionary = [&](const std::optional<Dictionary>& dictionary) {
    // Dictionaries are stored as old-style text; dictionaryFromCStringOrNil parses that back.
    if (dictionary) bind.text(platform::oldStylePropertyListText(Value(*dictionary)));
    else bind.null();
  };
  const auto bindList = [&](const auto& list) { bind.text(storedListText(listValue(list))); };
  const auto bindText = [&](const std::optional<std::string>& text) { bind.optionalText(text, ""); };
  if (insert) {
    // A missing fetch date is stored as the time of writing.
    bind.text(*ad.adID).real(
        ad.fetchDate ? ad.fetchDate->timeIntervalSince1970()
                     : platform::Date::now().timeIntervalSince1970());
  } else {
    bind.real(ad.fetchDate ? ad.fetchDate->timeIntervalSince1970()
                           : platform::Date::now().timeIntervalSince1970());
  }
  bind.real(secondsOrZero(ad.lastModDate));
  if (insert) bind.real(secondsOrZero(ad.lastDisplayDate));
  bind.integer(ad.adType)
      .integer(ad.adSlotType)
      .integer(ad.clipType)
      .integer(ad.width)
      .integer(ad.height)
      .integer(ad.expandedWidth)
      .integer(ad.expandedHeight);
  bindImage();
  bindText(ad.imageName);
  bindText(ad.clickThroughURLString);
  bindDictionary(ad.htmlResources);
  bindDictionary(ad.otherResources);
  if (insert) bind.integer(ad.impressions);
  bind.integer(ad.maxImpressions)
      .integer(ad.maxRunImpressions)
      .real(secondsOrZero(ad.startDate))
      .real(secondsOrZero(ad.endDate));
  bindList(ad.displayTimeSlices);
  bindList(ad.blockList);
  bindText(ad.slotTargetKey);
  bindList(ad.slotTargetNames);
  bindList(ad.slotTargetKeywords);
  bindText(ad.avcClassName);
  bindText(ad.mainFile);
  bindText(ad.expandedMainFile);
  bindText(ad.expandedTitle);
  bind.integer(ad.isTest)
      .integer(ad.adVersion)
      .text(MMReachability::stringFromNetworkStatus(ad.minimumNetwork))
      .integer(ad.displaysCloseButton);
  bindText(ad.closeButtonLibID);
  bind.integer(ad.closeButtonOrientation).real(ad.adWeight);
  bindList(ad.trackingPixels);
  bind.integer(ad.notForAdRotation).integer(ad.transparentBackground);
  if (!insert) bind.text(*ad.adID);
  // bind.ok reports whether all the binds succeeded; a failed bind or execute is logged with the
  // matching prefix.
  if (!bind.ok() || !statement->execute())
    return logFailure(insert ? "insert ad failed: '" : "update ad failed: '");
  Manager::logInternal((insert ? "inserted ad with id: " : "updated ad with id: ") + *ad.adID);
  return true;
}

// Writes the ad's total impressions, then adds one run impression; the result of that second write
// does not change the return value. An ad without an id binds an empty text, which matches no row.
bool MMCachedAdDatabase::saveImpressionDataForAd(const MMCachedAd& ad) {
  auto statement = prepare(kUpdateImpressions);
  if (!statement) return logFailure("error updating ad impressions: '");
  SQLiteBinder bind(*statement);
  bind.integer(ad.impressions).text(ad.adID.value_or(""));
  if (!bind.ok() || !statement->execute())
    return logFailure("error updating ad impressions: '");
  incrementRunImpressionsForAdWithID(ad.adID.value_or(""));
  Manager::logInternal("updated ad impressions for: " + ad.adID.value_or("(null)"));
  return true;
}

bool MMCachedAdDatabase::saveSelectionDateForAd(const MMCachedAd& ad) {
  auto statement = prepare(kUpdateDisplay);
  if (!statement) return logFailure("error updating ad display timestamp: '");
  SQLiteBinder bind(*statement);
  // A missing last display date is stored as the time of the call.
  bind.real(ad.lastDisplayDate.value_or(platform::Date::now()).timeIntervalSince1970())
      .text(ad.adID.value_or(""));
  if (!bind.ok() || !statement->execute())
    return logFailure("error updating ad display timestamp: '");
  Manager::logInternal("updated ad display timestamp for: " + ad.adID.value_or("(null)"));
  return true;
}

// adID is the primary key, so the loop keeps at most one row; exhausted ads give nothing. A step
// error is logged, but any row already read is still returned.
std::optional<MMCachedAd> MMCachedAdDatabase::adWithID(std::string_view adID) {
  auto statement = prepare(kAdWithID);
  if (!statement) {
    logFailure("Error checking db for ad existance: '");
    return std::nullopt;
  }
  statement->bindText(1, adID);
  std::optional<MMCachedAd> ad;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row) ad = adFromQueryStatement(*statement);
  if (step == SQLiteStatement::Step::Error) logFailure("Error checking db for ad existance: '");
  return ad;
}

// Binds the key as the only parameter and returns the single count. Any failure is logged and
// gives nothing; haveAdWithID treats that as no ad, and the increment methods treat it as failure.
std::optional<std::int64_t> MMCachedAdDatabase::count(std::string_view sql, std::string_view key,
                                                      std::string_view failure) {
  auto statement = prepare(sql);
  if (!statement || !statement->bindText(1, key)) {
    logFailure(failure);
    return std::nullopt;
  }
  if (statement->step() != SQLiteStatement::Step::Row) {
    logFailure(failure);
    return std::nullopt;
  }
  return statement->columnInt64(0);
}

bool MMCachedAdDatabase::haveAdWithID(std::string_view adID) {
  return count(kCountAds, adID, "Error checking db for ad existance: '").value_or(0) != 0;
}

// Example: stored version 3 and asked 2 → true; asked 4 → false.
bool MMCachedAdDatabase::haveAdWithID(std::string_view adID, std::int32_t andVersion) {
  auto statement = prepare(kCountAdsWithVersion);
  if (!statement) return logFailure("Error checking db for ad existance: '");
  SQLiteBinder bind(*statement);
  bind.text(adID).integer(andVersion);
  if (!bind.ok() || statement->step() != SQLiteStatement::Step::Row)
    return logFailure("Error checking db for ad existance: '");
  return statement->columnInt64(0) != 0;
}

// Matches a stored modification time within 30 seconds of the given one, whole seconds only.
// Example: 1000.7 becomes 1000, and stored times strictly between 970 and 1030 count. A missing
// date falls back to the plain id check.
bool MMCachedAdDatabase::haveAdWithID(std::string_view adID,
                                      std::optional<platform::Date> andLastModDate) {
  if (!andLastModDate) return haveAdWithID(adID);
  auto statement = prepare(kCountAdsNearDate);
  if (!statement) return logFailure("Error checking db for ad existance: '");
  const auto seconds = static_cast<std::int64_t>(andLastModDate->timeIntervalSince1970());
  SQLiteBinder bind(*statement);
  bind.text(adID).integer(seconds - 30).integer(seconds + 30);
  if (!bind.ok() || statement->step() != SQLiteStatement::Step::Row)
    return logFailure("Error checking db for ad existance: '");
  return statement->columnInt64(0) != 0;
}

// All or nothing: a step error drops the rows already read and returns nothing, so callers never
// see a partial list as complete.
std::optional<std::vector<MMCachedAd>> MMCachedAdDatabase::adsFromStatement(
    std::optional<SQLiteStatement> statement, std::string_view failure) {
  if (!statement) {
    logFailure(failure);
    return std::nullopt;
  }
  std::vector<MMCachedAd> ads;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row)
    ads.push_back(adFromQueryStatement(*statement));
  if (step == SQLiteStatement::Step::Error) {
    logFailure(failure);
    return std::nullopt;
  }
  return ads;
}

// Slot types 5 and 6 also take in each other's ads and those of type 7. Example: 5 returns the ads
// of 5, then 6, then 7, each group ordered by last display but not across groups. recursive false
// stops the inner calls from recursing again, and any failing part makes the whole result nothing.
std::optional<std::vector<MMCachedAd>> MMCachedAdDatabase::retrieveAdsForSlotType(
    std::int32_t slotType, bool recursive) {
  auto statement = prepare(kAdsForSlotType);
  if (statement) statement->bindInt64(1, slotType);
  auto ads = adsFromStatement(std::move(statement), "ads for slot type select failed: '");
  if (!ads || !recursive || (slotType != 5 && slotType != 6)) return ads;
  for (const std::int32_t related : {slotType == 5 ? 6 : 5, 7}) {
    auto more = retrieveAdsForSlotType(related, false);
    if (!more) return std::nullopt;
    ads->insert(ads->end(), std::make_move_iterator(more->begin()),
                std::make_move_iterator(more->end()));
  }
  return ads;
}

std::optional<std::vector<MMCachedAd>> MMCachedAdDatabase::retrieveAdsForSlotSize(
    platform::Size size) {
  auto statement = prepare(kAdsForSlotSize);
  if (statement) {
    // Rounded to match stored whole-number sizes. Example: 320.4 × 49.6 looks for 320 × 50.
    statement->bindDouble(1, std::round(size.width));
    statement->bindDouble(2, std::round(size.height));
  }
  return adsFromStatement(std::move(statement), "ads for slot size select failed: '");
}

std::optional<std::vector<MMCachedAd>> MMCachedAdDatabase::retrieveAllAds() {
  return adsFromStatement(prepare(kStandardSelect), "retrieve all ads failed: '");
}

std::optional<std::vector<MMCachedAd>> MMCachedAdDatabase::retrieveAdsMatchingQueryDictionary(
    const Dictionary& dictionary) {
  // A dictionary without a readable "adSlotType" gives an empty list, not a failure.
  const auto slotType = values::integer(dictionary, "adSlotType");
  if (!slotType) return std::vector<MMCachedAd>{};
  return retrieveAdsForSlotType(static_cast<std::int32_t>(*slotType), true);
}

// Lists the ids whose end date is at or before now; rows with no end date are never listed.
std::optional<std::vector<std::string>> MMCachedAdDatabase::retrieveExpiredAds() {
  auto statement = prepare(kExpiredAds);
  if (!statement) {
    logFailure("expired ads select failed: '");
    return std::nullopt;
  }
  statement->bindDouble(1, platform::Date::now().timeIntervalSince1970());
  std::vector<std::string> ids;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row)
    if (auto id = statement->columnText(0)) ids.push_back(std::move(*id));
  if (step == SQLiteStatement::Step::Error) {
    logFailure("expired ads select failed: '");
    return std::nullopt;
  }
  return ids;
}

// Removes each expired ad's folder through deleteCachedAdWithID, which works only on the folder. A
// failed select deletes nothing.
void MMCachedAdDatabase::deleteExpiredAds() {
  if (const auto ids = retrieveExpiredAds())
    for (const auto& id : *ids) deleteCachedAdWithID(id);
}

// Refuses ids that cachedAdFolderPath does not accept, so removal never leaves the ads folder.
// remove_all reports no error for a folder that is already gone, so that case counts as success.
bool MMCachedAdDatabase::deleteCachedAdWithID(std::string_view adID) {
  const auto folder = cachedAdFolderPath(adID);
  if (!folder) {
    Manager::logInternal("error deleting cached ad folder (" + std::string(adID) +
                         "): not a folder name");
    return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);
  if (ec) {
    Manager::logInternal("error deleting cached ad folder (" + folder->string() + "): " +
                         ec.message());
    return false;
  }
  Manager::logInternal("deleted folder for expired ad: " + folder->string());
  return true;
}

bool MMCachedAdDatabase::deleteAllAds() {
  return runStatement(kDeleteAllAds, "delete all ads failed: '");
}

// When keeping cached ads, every id in the table is kept, exhausted ads included. When the ids
// cannot be prepared or read to the end, nothing is removed; emptyCacheFolder passes an empty keep
// list.
void MMCachedAdDatabase::removeFolderItems(bool keepCachedAds) {
  std::vector<std::string> ids;
  if (keepCachedAds) {
    auto statement = prepare(kAllAdIDs);
    if (!statement) return;
    SQLiteStatement::Step step;
    while ((step = statement->step()) == SQLiteStatement::Step::Row)
      if (auto id = statement->columnText(0)) ids.push_back(std::move(*id));
    // A list that did not read to its end is no list of what to keep.
    if (step == SQLiteStatement::Step::Error) {
      logFailure("not cleaning up the ad cache folder: the cached ad ids cannot be read: '");
      return;
    }
  }
  removeCacheFolderItems(MedioraAdServer::cachedAdsFolderPath(), kAdDatabaseFile, ids);
}

void MMCachedAdDatabase::cleanUpCacheFolder() { removeFolderItems(true); }

void MMCachedAdDatabase::emptyCacheFolder() { removeFolderItems(false); }

// For ads that show a close button but have no name, sets the default name. updateCachedAd's write
// then also checks or downloads that skin.
void MMCachedAdDatabase::fixCloseButtonNameValues() {
  const auto ads = retrieveAllAds();
  if (!ads) return;
  for (auto ad : *ads) {
    if (!ad.displaysCloseButton || ad.closeButtonLibID) continue;
    ad.closeButtonLibID = std::string(kDefaultCloseButtonName);
    updateCachedAd(ad);
  }
}

// Turns the close button on for each ad that has it off; writeAd then gives those without a name
// the default one.
void MMCachedAdDatabase::fixCloseButtonValues() {
  const auto ads = retrieveAllAds();
  if (!ads) return;
  for (auto ad : *ads) {
    if (ad.displaysCloseButton) continue;
    ad.displaysCloseButton = true;
    updateCachedAd(ad);
  }
}

// Each instruction is a property-list text. It is logged whether or not it parses;
// non-dictionaries, entries without a text "adID", and ads that are unknown or exhausted are
// skipped. The known ad is read, changed by updateWithDictionary, and written back through the
// update path, because its row exists.
void MMCachedAdDatabase::updateAdInfo(const std::vector<std::string>& instructions) {
  for (const auto& instruction : instructions) {
    const auto value = storedListValue(instruction, nullptr);
    const auto* dictionary = value ? value->asDictionary() : nullptr;
    Manager::logInternal("ad control update from EC: " +
                         (value ? platform::oldStylePropertyListText(*value) : instruction));
    if (!dictionary) continue;
    const auto adID = values::text(*dictionary, "adID");
    if (!adID) continue;
    auto ad = adWithID(*adID);
    if (!ad) continue;
    ad->updateWithDictionary(*dictionary);
    if (updateOrInsertCachedAd(*ad)) Manager::logDebugOrInternal("updated ad info: " + *adID);
  }
}

// ---- run tables ----

bool MMCachedAdDatabase::clearRunImpressions() {
  return runStatement(kClearRunImpressions, "Error clearing run impressions: '");
}

bool MMCachedAdDatabase::clearRunForecasting() {
  return runStatement(kClearRunForecasting, "Error clearing run impressions: '");
}

bool MMCachedAdDatabase::clearWebViewLocating() {
  return runStatement(kClearWebViewLocating, "Error clearing webViewLocating: '");
}

// Example: the first impression of a run inserts a row with 1, the next one updates it to 2. When
// the existence check fails, nothing is written and false is returned.
bool MMCachedAdDatabase::incrementRunImpressionsForAdWithID(std::string_view adID) {
  const auto existing =
      count(kCountRunImpressions, adID, "Error checking run impressions for ad existance: '");
  if (!existing) return false;
  auto statement = prepare(*existing ? kAddRunImpression : kInsertRunImpression);
  const std::string_view failure = *existing ? "Error updating impression record for ad: '"
                                             : "Error creating impression record for ad: '";
  if (!statement) return logFailure(failure);
  if (!statement->bindText(1, adID) || !statement->execute()) return logFailure(failure, "'.");
  return true;
}

// Shared by both slot tables: key is the slot name for forecasting and the web view key for
// webViewLocating. An existing row gets one more request and a new current ad, lists and size,
// keeping its slot type; a new row starts with one request.
bool MMCachedAdDatabase::incrementSlotRow(
    bool webViewTable, std::string_view key, const std::string& adSlotID,
    const std::optional<std::string>& currentAdID, std::int32_t adSlotType,
    platform::Size adSlotSize, const std::optional<std::vector<std::string>>& blockList,
    const std::optional<std::vector<std::string>>& slotTargetKeywords) {
  const SlotTable& table = webViewTable ? kWebViewLocating : kForecasting;
  const auto existing = count(table.count, key, table.checkFailure);
  if (!existing) return false;
  auto statement = prepare(*existing ? table.update : table.insert);
  const std::string_view failure = *existing ? table.updateFailure : table.createFailure;
  if (!statement) return logFailure(failure);
  SQLiteBinder bind(*statement);
  // Converted to integers by cutting off the fraction. Example: a 320.9 × 50.2 slot is stored as
  // 320 × 50.
  const auto width = static_cast<std::int64_t>(adSlotSize.width);
  const auto height = static_cast<std::int64_t>(adSlotSize.height);
  // The bind order follows the update's placeholders: the key is last because it sits in the WHERE
  // clause, and adSlotID comes just before it for web views.
  if (*existing) {
    bind.optionalText(currentAdID, "")
        .text(storedListText(listValue(blockList)))
        .text(storedListText(listValue(slotTargetKeywords)))
        .integer(width)
        .integer(height);
    if (webViewTable) bind.text(adSlotID);
    bind.text(key);
  } else {
    bind.text(key)
        .optionalText(currentAdID, "")
        .integer(adSlotType)
        .text(storedListText(listValue(blockList)))
        .text(storedListText(listValue(slotTargetKeywords)))
        .integer(width)
        .integer(height);
    if (webViewTable) bind.text(adSlotID);
  }
  if (!bind.ok() || !statement->execute()) return logFailure(failure, "'.");
  return true;
}

bool MMCachedAdDatabase::incrementRunForecastingForAdSlotID(
    const std::string& adSlotID, const std::optional<std::string>& currentAdID,
    std::int32_t adSlotType, platform::Size adSlotSize,
    const std::optional<std::vector<std::string>>& blockList,
    const std::optional<std::vector<std::string>>& slotTargetKeywords) {
  // The slot name is both the row key and the slot id.
  return incrementSlotRow(false, adSlotID, adSlotID, currentAdID, adSlotType, adSlotSize, blockList,
                          slotTargetKeywords);
}

bool MMCachedAdDatabase::incrementWebViewLocatingForAdSlotID(
    const std::string& adSlotID, const std::optional<std::string>& currentAdID,
    std::int32_t adSlotType, platform::Size adSlotSize,
    const std::optional<std::vector<std::string>>& blockList,
    const std::optional<std::vector<std::string>>& slotTargetKeywords,
    std::string_view currentWebView) {
  return incrementSlotRow(true, currentWebView, adSlotID, currentAdID, adSlotType, adSlotSize,
                          blockList, slotTargetKeywords);
}

// No row and a failed read both give 0; only the failure is logged.
std::int32_t MMCachedAdDatabase::runImpressionsForAdID(std::string_view adID) {
  auto statement = prepare(kRunImpressions);
  if (!statement || !statement->bindText(1, adID)) {
    logFailure("run impressions select failed: '");
    return 0;
  }
  switch (statement->step()) {
    case SQLiteStatement::Step::Row:
      return static_cast<std::int32_t>(statement->columnInt64(0));
    case SQLiteStatement::Step::Done:
      return 0;
    case SQLiteStatement::Step::Error:
      break;
  }
  logFailure("run impressions select failed: '");
  return 0;
}

// Maps each slot name with requests in this run to its count. A step error drops what was read and
// gives nothing.
std::optional<Dictionary> MMCachedAdDatabase::runForecastingData() {
  auto statement = prepare(kRunForecastingData);
  if (!statement) {
    logFailure("run impressions select failed: '");
    return std::nullopt;
  }
  Dictionary data;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row)
    data.insert_or_assign(statement->columnText(0).value_or(""),
                          Value(static_cast<std::int64_t>(statement->columnInt64(1))));
  if (step == SQLiteStatement::Step::Error) {
    logFailure("run impressions select failed: '");
    return std::nullopt;
  }
  return data;
}

// One dictionary {"adID", "impressions"} per ad with impressions in this run.
std::optional<platform::Array> MMCachedAdDatabase::runImpressionData() {
  auto statement = prepare(kRunImpressionData);
  if (!statement) {
    logFailure("run impressions select failed: '");
    return std::nullopt;
  }
  platform::Array data;
  SQLiteStatement::Step step;
  while ((step = statement->step()) == SQLiteStatement::Step::Row)
    data.emplace_back(Dictionary{
        {"adID", Value(statement->columnText(0).value_or(""))},
        {"impressions", Value(static_cast<std::int64_t>(statement->columnInt64(1)))}});
  if (step == SQLiteStatement::Step::Error) {
    logFailure("run impressions select failed: '");
    return std::nullopt;
  }
  return data;
}

// Returns the stored column as it is, so a slot written without a current ad gives an empty text
// rather than nothing. A slot with no row gives nothing without a log line.
std::optional<std::string> MMCachedAdDatabase::retrieveCurrentAdForSlotName(
    std::string_view slotName) {
  auto statement = prepare(kCurrentAdForSlot);
  if (!statement || !statement->bindText(1, slotName)) {
    logFailure("retrive current ad for slotname failed: '");
    return std::nullopt;
  }
  switch (statement->step()) {
    case SQLiteStatement::Step::Row:
      return statement->columnText(0);
    case SQLiteStatement::Step::Done:
      return std::nullopt;
    case SQLiteStatement::Step::Error:
      break;
  }
  logFailure("retrive current ad for slotname failed: '");
  return std::nullopt;
}

// Unlike the other readers, failures are not logged and give nothing, the same as a view with no
// row.
std::optional<MMSlotData> MMCachedAdDatabase::slotWithWebView(std::string_view currentWebView) {
  auto statement = prepare(kSlotWithWebView);
  if (!statement || !statement->bindText(1, currentWebView)) return std::nullopt;
  std::optional<MMSlotData> slot;
  while (statement->step() == SQLiteStatement::Step::Row) slot = slotFromQueryStatement(*statement);
  return slot;
}

}  // namespace ads::mediora
