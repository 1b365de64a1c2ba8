// MMCachedAd: one ad of the device's ad cache, as the ad server's bundle describes it
// (its Info.plist "resourceDict"), as a row of the ad database holds it, or as a control
// instruction of the tracking server changes it. It carries the ad's identity, geometry,
// resources, targeting and blocking rules and impression counters, and answers the rules
// by which the ad server picks an ad for a slot.
//
// Values from servers and bundles are checked for their type: a value of another type
// (a number where a list is expected, a list where a text is) counts as missing, and
// list elements of another type are left out. Keywords and block entries are POSIX
// extended expressions (CSRegex); one that does not compile (repeating too much included),
// is longer than kMaxKeywordPatternBytes or refers back to a group ("\1", whose matching
// is a search that a short pattern can make last seconds), matches nothing and is logged,
// so the rules never throw and one choice of an ad stays quick.
//
// A missing start or end date sets no limit. Dates read from numbers are seconds since
// 1970 as doubles; texts are the cached-ad date form in the device's zone.
//
// MMSlotData is one row of the slot bookkeeping tables (a web view's slot).
//
// The random source gives every new ad its randomValue and the rotation its draw; tests
// fix it with setRandomSourceForTesting.
//
// Ownership: plain values; an ad is made per use and never shared between the database
// and the views. Thread safety: main thread (the rules read the ad database).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reachability.h"
#include "platform/base/date.h"
#include "platform/base/value.h"
#include "platform/ui/image.h"

namespace platform {
class WebView;
}

namespace ads::mediora {

// The distant past and future of the platform: the initial dates of a new ad.
inline constexpr platform::Date kDistantPast{-63114076800.0};
inline constexpr platform::Date kDistantFuture{63113904000.0};
// An ad's limits when its data name none.
inline constexpr std::int32_t kUnlimitedImpressions = std::numeric_limits<std::int32_t>::max();
// Longer keyword patterns are not compiled (they count as no match).
inline constexpr std::size_t kMaxKeywordPatternBytes = 256;
// The close-button skin of an ad that shows a close button and names none.
inline constexpr std::string_view kDefaultCloseButtonName = "PageCurlCornerCloseAd1";

// A 32-bit random value from the client's one random source.
std::uint32_t medioraRandomValue();
// Replaces the random source (nullptr: the system's again). Tests only.
void setRandomSourceForTesting(std::function<std::uint32_t()> source);

struct MMCachedAd {
  std::optional<std::string> adID;
  std::int32_t adVersion = 0;
  std::optional<std::string> mainFile;
  std::optional<std::string> expandedMainFile;
  std::optional<std::string> expandedTitle;
  std::optional<platform::Date> fetchDate = kDistantPast;
  std::optional<platform::Date> lastModDate = kDistantPast;
  std::optional<platform::Date> lastDisplayDate = kDistantPast;
  std::uint32_t adType = 0;
  std::int32_t adSlotType = 0;
  std::int32_t adSlotOrientation = 0;
  std::int32_t clipType = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t expandedWidth = 0;
  std::int32_t expandedHeight = 0;
  std::optional<std::string> clickThroughURLString;
  std::int32_t impressions = 0;
  std::int32_t maxImpressions = kUnlimitedImpressions;
  std::int32_t maxRunImpressions = kUnlimitedImpressions;
  std::optional<platform::Date> startDate = kDistantPast;
  std::optional<platform::Date> endDate = kDistantFuture;
  // Dictionaries with "startTime" and "endTime" (seconds of the local day).
  std::optional<platform::Array> displayTimeSlices;
  core::NetworkStatus minimumNetwork = 0;
  std::optional<std::vector<std::string>> blockList;
  std::optional<std::string> slotTargetKey;
  std::optional<std::vector<std::string>> slotTargetNames;
  std::optional<std::vector<std::string>> slotTargetKeywords;
  std::optional<std::string> avcClassName;
  bool isTest = false;
  bool displaysCloseButton = false;
  std::optional<std::string> closeButtonLibID;
  // 0 vertical, 1 horizontal, 2 other.
  std::int32_t closeButtonOrientation = 0;
  float adWeight = 1.0f;
  std::optional<std::vector<std::string>> trackingPixels;
  bool notForAdRotation = false;
  bool transparentBackground = false;
  std::uint32_t randomValue = medioraRandomValue();
  std::optional<platform::Dictionary> htmlResources;
  std::optional<platform::Dictionary> otherResources;
  std::shared_ptr<const platform::Image> image;
  std::optional<std::string> imageName;
  std::optional<std::string> MMAdParentAdID;
  std::optional<std::string> MMAdChildAdID;
  // The web view showing the ad; not owned.
  platform::WebView* currentWebView = nullptr;

  MMCachedAd() = default;
  // initWithDictionary: an ad dictionary (a bundle's "resourceDict").
  explicit MMCachedAd(const platform::Dictionary& dictionary);
  // updateWithDictionary: an ad-control dictionary changes the fields whose keys it has.
  void updateWithDictionary(const platform::Dictionary& dictionary);

  // ---- paths ----
  // The ad's folder in the ads folder; nothing when the ad id is no safe folder name.
  // (availableInCacheFolder checks the name and looks the folder up, without resolving
  // the path.)
  std::optional<std::filesystem::path> path() const;
  std::optional<std::filesystem::path> mainFilePath() const;
  std::optional<std::filesystem::path> expandedMainFilePath() const;
  bool availableInCacheFolder() const;

  // ---- rules ----
  // Each rule that reads the device's state (network, time of day, run impressions) has
  // a form that takes it, so that selection reads it once for a whole list of ads.
  bool blockedByNetworkRequirements() const;
  bool blockedByNetworkRequirements(core::NetworkStatus current) const;
  bool blockedByStartEndDates() const;
  bool blockedByTimeSlices() const;
  bool blockedByTimeSlices(int secondsSinceStartOfDay) const;
  bool blockedByRunImpressions() const;
  bool blockedByRunImpressions(std::int32_t runImpressions) const;
  bool matchesSlotName(const std::optional<std::string>& slotName) const;
  bool matchesSlotTargetKey(const std::optional<std::string>& slotKey) const;
  bool hasSlotTargetKeywords() const;
  bool matchesSlotTargetKeywords(const std::optional<std::vector<std::string>>& keywords) const;
  // blockedByBlockKeywords:keyWords: the slot's block keywords, the slot's keywords.
  bool blockedByBlockKeywords(const std::optional<std::vector<std::string>>& blockKeywords,
                              const std::optional<std::vector<std::string>>& keyWords) const;
  // stringMatchesWithPattern:pattern: false (and a log line) for a pattern that does not
  // compile, is too long or holds a back-reference.
  static bool stringMatchesWithPattern(std::string_view text, std::string_view pattern);

  // ---- counters ----
  // Adds an impression and has it saved (with a run impression).
  void recordImpression();
  // Sets the last display date to now and has it saved.
  void recordSelection();

  std::string loggingDescription() const;
  std::string description() const { return loggingDescription(); }
  platform::Dictionary dictionaryRepresentation() const { return {}; }

  // ---- readings shared with the close-button model ----
  // dateFromObject:defaultDate: a number as seconds since 1970, a text in the cached-ad
  // date form (nothing when it does not parse), anything else the default.
  static std::optional<platform::Date> dateFromObject(
      const platform::Value& value, std::optional<platform::Date> defaultDate);
  static std::optional<platform::Date> dateFromTimeIntervalNumber(
      const platform::Value& value, std::optional<platform::Date> defaultDate);
  static std::optional<platform::Date> dateFromISO8601String(
      std::string_view text, std::optional<platform::Date> defaultDate);
  static std::optional<platform::Date> dateFromTimeIntervalString(
      std::string_view text, std::optional<platform::Date> defaultDate);
  static std::vector<std::string> lowercaseArray(const std::vector<std::string>& array);
  // "Vertical" 0, "Horizonal" 1, anything else 2.
  static std::int32_t closebuttonOrientationStringtoInt(std::string_view text);
  static int secondsSinceStartOfDay(platform::Date date);
};

// One web view's slot, as the slot bookkeeping keeps it.
struct MMSlotData {
  std::optional<std::string> currentWebView;
  std::int32_t requests = 0;
  std::optional<std::string> adID;
  std::int32_t adSlotType = 0;
  std::optional<std::vector<std::string>> blockList;
  std::optional<std::vector<std::string>> slotTargetKeywords;
  std::optional<std::string> adSlotID;
  std::int32_t adSlotWidth = 0;
  std::int32_t adSlotHeight = 0;
};

// Typed reads of outside values: what a dictionary's key holds when it has the expected
// type, nothing otherwise.
namespace values {
std::optional<std::string> text(const platform::Dictionary& dictionary, std::string_view key);
// A number, text or boolean read by the platform's conversions.
std::optional<std::int64_t> integer(const platform::Dictionary& dictionary, std::string_view key);
std::optional<double> real(const platform::Dictionary& dictionary, std::string_view key);
std::optional<bool> boolean(const platform::Dictionary& dictionary, std::string_view key);
// The text elements of an array (others left out); nothing when it is no array.
std::optional<std::vector<std::string>> texts(const platform::Value& value);
}  // namespace values

}  // namespace ads::mediora
