/*
 * Builds an ad record from a server or cache property-list dictionary, merges later dictionaries
 * into it, and answers the questions ad selection asks of it. Every key is read through the
 * tolerant readers in values and the helpers here, so a missing or wrongly typed key gives a
 * default or an empty field rather than a failure. The constructor fills every field;
 * updateWithDictionary changes most fields only when their key is present. Several blockedBy rules
 * come in pairs: one reads the clock, network status or run-impression count and hands it to an
 * overload holding the rule, so tests can supply the value. Keyword patterns are compiled once per
 * thread and kept, and random values come from a replaceable source.
 */
#include "ads/mediora/mm_cached_ad.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <system_error>
#include <utility>

#include "ads/mediora/cs_regex.h"
#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mediora_date.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "ads/mediora/mm_reachability.h"
#include "platform/base/error.h"
#include "platform/base/old_style_property_list.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Dictionary;
using platform::Value;

// Empty unless a test installs a source, and constructed on first call, so it exists whenever it
// is first used.
std::function<std::uint32_t()>& randomSource() {
  static std::function<std::uint32_t()> source;
  return source;
}

// Clamps instead of wrapping, so 5000000000 gives 2147483647. An absent or unreadable value gives
// nothing, and each caller's value_or then picks the default.
std::optional<std::int32_t> int32Of(const Dictionary& dictionary, std::string_view key) {
  const auto value = values::integer(dictionary, key);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      *value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A side of a size read from a text or a real, clamped like the integer keys: a server's
// size may be beyond an int's range, or no number at all (0 then).
std::int32_t int32OfSide(float side) {
  // Casting NaN or an out-of-range float to int is undefined behaviour, so those cases are settled
  // before the cast.
  if (std::isnan(side)) return 0;
  constexpr float kPastTop = 2147483648.0f;  // 2^31; -2^31 is still an int
  if (side >= kPastTop) return std::numeric_limits<std::int32_t>::max();
  if (side < -kPastTop) return std::numeric_limits<std::int32_t>::min();
  // Anything from -2^31 up to just under 2^31 converts, truncating toward zero: 12.9 gives 12.
  return static_cast<std::int32_t>(side);
}

// The width and height of a size or a rectangle as a property list can hold one: the
// platform's text forms "{w, h}" and "{{x, y}, {w, h}}", or a dictionary with "Width" and
// "Height". Nothing for anything else.
std::optional<platform::Size> sizeOf(const Value& value) {
  // Both keys are needed; if either is missing the result is nothing, and the caller falls through
  // to its next source.
  if (const auto* dictionary = value.asDictionary()) {
    const auto width = values::real(*dictionary, "Width");
    const auto height = values::real(*dictionary, "Height");
    if (!width || !height) return std::nullopt;
    return platform::Size{static_cast<float>(*width), static_cast<float>(*height)};
  }
  const auto text = value.asString();
  if (!text) return std::nullopt;
  // Scans the text for numbers and skips braces, commas and spaces. A run that starts with a
  // digit, minus or dot goes to from_chars, so a lone '-' or '.' makes the whole text unreadable.
  std::vector<double> numbers;
  const char* at = text->data();
  const char* const end = at + text->size();
  while (at < end) {
    if ((*at >= '0' && *at <= '9') || *at == '-' || *at == '.') {
      double number = 0;
      const auto [next, ec] = std::from_chars(at, end, number);
      if (ec != std::errc()) return std::nullopt;
      numbers.push_back(number);
      at = next;
    } else {
      ++at;
    }
  }
  // Two numbers are a size, and four are a rectangle whose last two are width and height. "{{10,
  // 20}, {320, 50}}" gives 10, 20, 320, 50, so w is 2 and the size is 320x50; "{320, 50}" gives w
  // = 0.
  if (numbers.size() != 2 && numbers.size() != 4) return std::nullopt;
  const std::size_t w = numbers.size() - 2;
  return platform::Size{static_cast<float>(numbers[w]), static_cast<float>(numbers[w + 1])};
}

// A value that is not data, or is empty data, gives no image, so the caller tries its next source.
std::shared_ptr<const platform::Image> imageFromData(const Value& value) {
  const auto* data = value.asData();
  if (!data || data->empty()) return nullptr;
  return platform::Image::imageWithData(*data);
}

bool present(const Dictionary& dictionary, std::string_view key) {
  return dictionary.contains(key);
}

bool hasItems(const std::optional<std::vector<std::string>>& list) {
  return list && !list->empty();
}

// Whether one of `patterns` matches one of `subjects`.
bool anyMatch(const std::optional<std::vector<std::string>>& subjects,
              const std::optional<std::vector<std::string>>& patterns) {
  // An absent or empty list on either side never matches; otherwise the first pair that matches
  // ends the search.
  if (!hasItems(subjects) || !hasItems(patterns)) return false;
  for (const auto& subject : *subjects)
    for (const auto& pattern : *patterns)
      if (MMCachedAd::stringMatchesWithPattern(subject, pattern)) return true;
  return false;
}

// These describe helpers print "(null)" for absent values, so loggingDescription can show every
// field.
std::string describe(const std::optional<std::string>& text) {
  return text ? *text : "(null)";
}
std::string describe(const std::optional<platform::Date>& date) {
  return date ? platform::oldStyleDateDescription(*date) : "(null)";
}
template <class List>
std::string describeList(const std::optional<List>& list) {
  if (!list) return "(null)";
  platform::Array items;
  for (const auto& item : *list) items.emplace_back(item);
  return platform::oldStylePropertyListText(Value(std::move(items)));
}
std::string describe(const std::optional<Dictionary>& dictionary) {
  return dictionary ? platform::oldStylePropertyListText(Value(*dictionary)) : "(null)";
}

}  // namespace

// Uses an installed test source if there is one. Otherwise it uses a per-thread Mersenne Twister
// seeded once from random_device.
std::uint32_t medioraRandomValue() {
  if (const auto& source = randomSource()) return source();
  // Rotation and cache-busting numbers, not secrets: a seeded engine is enough.
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// Passing an empty function restores the engine, because medioraRandomValue tests the source for
// emptiness.
void setRandomSourceForTesting(std::function<std::uint32_t()> source) {
  randomSource() = std::move(source);
}

namespace values {

// Only a string value counts; a number under the key gives nothing, not its digits.
std::optional<std::string> text(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const auto text = it->second.asString();
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Numbers, strings and booleans are converted by the Value. Arrays, dictionaries and data give
// nothing.
std::optional<std::int64_t> integer(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const Value& value = it->second;
  if (!value.isNumber() && !value.isString() && !value.isBoolean()) return std::nullopt;
  return value.integerValue();
}

std::optional<double> real(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const Value& value = it->second;
  if (!value.isNumber() && !value.isString() && !value.isBoolean()) return std::nullopt;
  return value.doubleValue();
}

std::optional<bool> boolean(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const Value& value = it->second;
  if (!value.isNumber() && !value.isString() && !value.isBoolean()) return std::nullopt;
  return value.boolValue();
}

// Non-string elements are dropped instead of failing the list, so an array holding only numbers
// becomes an empty vector, not nothing.
std::optional<std::vector<std::string>> texts(const Value& value) {
  const auto* array = value.asArray();
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array)
    if (const auto text = element.asString()) out.emplace_back(*text);
  return out;
}

}  // namespace values

namespace {

std::optional<std::vector<std::string>> textsOf(const Dictionary& dictionary,
                                                std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  return values::texts(it->second);
}

// Keeps only dictionary elements. A present array with none of them yields an empty array, which
// blockedByTimeSlices treats as no restriction.
std::optional<platform::Array> timeSlicesOf(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const auto* array = it->second.asArray();
  if (!array) return std::nullopt;
  platform::Array slices;
  for (const auto& element : *array)
    if (element.isDictionary()) slices.push_back(element);
  return slices;
}

std::optional<Dictionary> dictionaryOf(const Dictionary& dictionary, std::string_view key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  const auto* inner = it->second.asDictionary();
  if (!inner) return std::nullopt;
  return *inner;
}

}  // namespace

// Absent keys fall back to defaults: version 0, weight 1.0 and unlimited impressions. impressions
// starts at 0 whatever the dictionary holds; only updateWithDictionary reads a stored count.
MMCachedAd::MMCachedAd(const Dictionary& dictionary) {
  adID = values::text(dictionary, "adID");
  adVersion = int32Of(dictionary, "adVersion").value_or(0);
  mainFile = values::text(dictionary, "mainFile");
  expandedMainFile = values::text(dictionary, "expandedMainFile");
  expandedTitle = values::text(dictionary, "expandedTitle");
  // fetchDate falls back to now when it is absent or neither a number nor a text, and a text that
  // does not parse gives no date. The other dates stay empty when absent.
  fetchDate = dateFromObject(dictionary.contains("fetchDate") ? dictionary.at("fetchDate") : Value(),
                             platform::Date::now());
  const auto dateOf = [&](std::string_view key) -> std::optional<platform::Date> {
    const auto it = dictionary.find(key);
    return dateFromObject(it == dictionary.end() ? Value() : it->second, std::nullopt);
  };
  lastModDate = dateOf("lastModDate");
  // Cast from the 64-bit reading, so unlike the int32 fields it is not clamped.
  adType = static_cast<std::uint32_t>(values::integer(dictionary, "adType").value_or(0));
  adSlotType = int32Of(dictionary, "adSlotType").value_or(0);
  clipType = int32Of(dictionary, "clipType").value_or(0);

  // The size comes from viewFrame, then viewSize, then the slot type's standard frame. Explicit
  // width and height keys then override each side on its own: viewSize "{320, 50}" with height 100
  // gives 320x100.
  std::optional<platform::Size> size;
  if (const auto it = dictionary.find("viewFrame"); it != dictionary.end()) size = sizeOf(it->second);
  if (!size)
    if (const auto it = dictionary.find("viewSize"); it != dictionary.end()) size = sizeOf(it->second);
  if (!size) size = MedioraAdServer::frameSizeForSlotType(adSlotType);
  width = int32OfSide(size->width);
  height = int32OfSide(size->height);
  if (const auto w = int32Of(dictionary, "width")) width = *w;
  if (const auto h = int32Of(dictionary, "height")) height = *h;
  expandedWidth = int32Of(dictionary, "expandedWidth").value_or(0);
  expandedHeight = int32Of(dictionary, "expandedHeight").value_or(0);

  // Sources are tried in order: bytes under image, bytes under imageData, then a named image, so
  // the first that yields an image wins.
  if (const auto it = dictionary.find("image"); it != dictionary.end()) image = imageFromData(it->second);
  if (!image)
    if (const auto it = dictionary.find("imageData"); it != dictionary.end())
      image = imageFromData(it->second);
  imageName = values::text(dictionary, "imageName");
  if (!image && imageName) image = platform::Image::imageNamed(*imageName);

  clickThroughURLString = values::text(dictionary, "clickThroughURLString");
  htmlResources = dictionaryOf(dictionary, "htmlResources");
  otherResources = dictionaryOf(dictionary, "otherResources");
  impressions = 0;
  maxImpressions = int32Of(dictionary, "maxImpressions").value_or(kUnlimitedImpressions);
  maxRunImpressions = int32Of(dictionary, "maxRunImpressions").value_or(kUnlimitedImpressions);
  startDate = dateOf("startDate");
  endDate = dateOf("endDate");
  displayTimeSlices = timeSlicesOf(dictionary, "displayTimeSlices");
  // Targeting lists are lowercased once here, so matchesSlotName only has to lowercase the slot
  // name.
  if (auto list = textsOf(dictionary, "blockList")) blockList = lowercaseArray(*list);
  if (auto list = textsOf(dictionary, "slotTargetNames")) slotTargetNames = lowercaseArray(*list);
  if (auto list = textsOf(dictionary, "slotTargetKeywords"))
    slotTargetKeywords = lowercaseArray(*list);
  slotTargetKey = values::text(dictionary, "slotTargetKey");
  avcClassName = values::text(dictionary, "avcClassName");
  // When the dictionary names no class, one is derived from mainFile, which is why mainFile is
  // read first.
  if (!avcClassName) avcClassName = MedioraAdServer::defaultAvcClassNameForMainFile(mainFile);
  isTest = values::boolean(dictionary, "isTest").value_or(false);
  displaysCloseButton = values::boolean(dictionary, "displaysCloseButton").value_or(false);
  notForAdRotation = values::boolean(dictionary, "notForAdRotation").value_or(false);
  transparentBackground = values::boolean(dictionary, "transparentView").value_or(false);
  closeButtonLibID = values::text(dictionary, "closeButtonLibID");
  // Only a present key sets the orientation. A non-string value reads as "" and maps to 2.
  if (dictionary.contains("closeButtonOrientation"))
    closeButtonOrientation = closebuttonOrientationStringtoInt(
        values::text(dictionary, "closeButtonOrientation").value_or(""));
  // A missing weight counts as 1.0.
  adWeight = static_cast<float>(values::real(dictionary, "adWeight").value_or(1.0));
  trackingPixels = textsOf(dictionary, "trackingPixels");
  // Without a minNetwork text, minimumNetwork keeps its initial value.
  if (const auto network = values::text(dictionary, "minNetwork"))
    minimumNetwork = MMReachability::networkStatusFromString(*network);
}

// Merges a later dictionary. A present key whose value cannot be read resets its field to the
// default instead of keeping the old value; for example, "width" holding an array sets width to 0.
void MMCachedAd::updateWithDictionary(const Dictionary& dictionary) {
  // Every call follows a present() check, so the key exists when at() looks it up.
  const auto dateOf = [&](std::string_view key, std::optional<platform::Date> defaultDate) {
    return dateFromObject(dictionary.at(key), defaultDate);
  };
  if (present(dictionary, "adID")) adID = values::text(dictionary, "adID");
  if (present(dictionary, "adVersion")) adVersion = int32Of(dictionary, "adVersion").value_or(0);
  if (present(dictionary, "mainFile")) mainFile = values::text(dictionary, "mainFile");
  if (present(dictionary, "expandedMainFile"))
    expandedMainFile = values::text(dictionary, "expandedMainFile");
  if (present(dictionary, "expandedTitle")) expandedTitle = values::text(dictionary, "expandedTitle");
  if (present(dictionary, "fetchDate")) fetchDate = dateOf("fetchDate", platform::Date::now());
  if (present(dictionary, "lastModDate")) lastModDate = dateOf("lastModDate", std::nullopt);
  if (present(dictionary, "adType"))
    adType = static_cast<std::uint32_t>(values::integer(dictionary, "adType").value_or(0));
  if (present(dictionary, "adSlotType")) adSlotType = int32Of(dictionary, "adSlotType").value_or(0);
  if (present(dictionary, "clipType")) clipType = int32Of(dictionary, "clipType").value_or(0);
  // viewFrame is applied before viewSize, so when both can be read the viewSize values win. An
  // unreadable size leaves width and height as they were.
  for (const char* key : {"viewFrame", "viewSize"}) {
    if (!present(dictionary, key)) continue;
    if (const auto size = sizeOf(dictionary.at(key))) {
      width = int32OfSide(size->width);
      height = int32OfSide(size->height);
    }
  }
  // Applied after the sizes, so explicit sides override a frame given in the same update.
  if (present(dictionary, "width")) width = int32Of(dictionary, "width").value_or(0);
  if (present(dictionary, "height")) height = int32Of(dictionary, "height").value_or(0);
  if (present(dictionary, "expandedWidth"))
    expandedWidth = int32Of(dictionary, "expandedWidth").value_or(0);
  if (present(dictionary, "expandedHeight"))
    expandedHeight = int32Of(dictionary, "expandedHeight").value_or(0);
  // A present but empty image key clears the image before the imageData and imageName fallbacks
  // are tried.
  if (present(dictionary, "image")) image = imageFromData(dictionary.at("image"));
  if (!image && present(dictionary, "imageData")) image = imageFromData(dictionary.at("imageData"));
  if (present(dictionary, "imageName")) {
    imageName = values::text(dictionary, "imageName");
    // A named image is loaded only when no data image was found in this update or kept from
    // before.
    if (!image && imageName) image = platform::Image::imageNamed(*imageName);
  }
  if (present(dictionary, "clickThroughURLString"))
    clickThroughURLString = values::text(dictionary, "clickThroughURLString");
  if (present(dictionary, "htmlResources")) htmlResources = dictionaryOf(dictionary, "htmlResources");
  if (present(dictionary, "otherResources"))
    otherResources = dictionaryOf(dictionary, "otherResources");
  // Unlike the constructor, this restores a stored impressions count.
  if (present(dictionary, "impressions")) impressions = int32Of(dictionary, "impressions").value_or(0);
  if (present(dictionary, "maxImpressions"))
    maxImpressions = int32Of(dictionary, "maxImpressions").value_or(kUnlimitedImpressions);
  if (present(dictionary, "maxRunImpressions"))
    maxRunImpressions = int32Of(dictionary, "maxRunImpressions").value_or(kUnlimitedImpressions);
  if (present(dictionary, "startDate")) startDate = dateOf("startDate", std::nullopt);
  if (present(dictionary, "endDate")) endDate = dateOf("endDate", std::nullopt);
  if (present(dictionary, "displayTimes")) displayTimeSlices = timeSlicesOf(dictionary, "displayTimes");
  if (present(dictionary, "blockList")) blockList = textsOf(dictionary, "blockList");
  if (present(dictionary, "slotTargetNames")) {
    slotTargetNames = textsOf(dictionary, "slotTargetNames");
    if (slotTargetNames) slotTargetNames = lowercaseArray(*slotTargetNames);
  }
  if (present(dictionary, "slotTargetKeywords"))
    slotTargetKeywords = textsOf(dictionary, "slotTargetKeywords");
  if (present(dictionary, "slotTargetKey")) slotTargetKey = values::text(dictionary, "slotTargetKey");
  // Not guarded by present(). An update without the key replaces any earlier class name with the
  // default for the current mainFile.
  avcClassName = values::text(dictionary, "avcClassName");
  if (!avcClassName) avcClassName = MedioraAdServer::defaultAvcClassNameForMainFile(mainFile);
  if (present(dictionary, "isTest")) isTest = values::boolean(dictionary, "isTest").value_or(false);
  if (present(dictionary, "displaysCloseButton"))
    displaysCloseButton = values::boolean(dictionary, "displaysCloseButton").value_or(false);
  if (present(dictionary, "notForAdRotation"))
    notForAdRotation = values::boolean(dictionary, "notForAdRotation").value_or(false);
  if (present(dictionary, "transparentView"))
    transparentBackground = values::boolean(dictionary, "transparentView").value_or(false);
  if (present(dictionary, "closeButtonLibID")) {
    // Taken as the value's text: a number names a skin as well as its digits do.
    const Value& value = dictionary.at("closeButtonLibID");
    // Any other type clears the skin id.
    closeButtonLibID = value.isString() || value.isNumber()
                           ? std::optional<std::string>(value.stringValue())
                           : std::nullopt;
  }
  // Here the orientation is read as a number, with 0 when it cannot be read.
  if (present(dictionary, "closeButtonOrientation"))
    closeButtonOrientation = int32Of(dictionary, "closeButtonOrientation").value_or(0);
  if (present(dictionary, "adWeight"))
    adWeight = static_cast<float>(values::real(dictionary, "adWeight").value_or(1.0));
  if (present(dictionary, "trackingPixels")) trackingPixels = textsOf(dictionary, "trackingPixels");
  if (present(dictionary, "minNetwork"))
    minimumNetwork =
        MMReachability::networkStatusFromString(values::text(dictionary, "minNetwork").value_or(""));
}

// ---- paths ----

std::optional<std::filesystem::path> MMCachedAd::path() const {
  // Without an ID there is no folder; with one, cachedAdFolderPath derives it.
  if (!adID) return std::nullopt;
  return cachedAdFolderPath(*adID);
}

// Needs both an ID and a main file name, and joins the name under the ad's folder.
std::optional<std::filesystem::path> MMCachedAd::mainFilePath() const {
  const auto folder = path();
  if (!folder || !mainFile) return std::nullopt;
  return platform::childPath(*folder, *mainFile);
}

std::optional<std::filesystem::path> MMCachedAd::expandedMainFilePath() const {
  const auto folder = path();
  if (!folder || !expandedMainFile) return std::nullopt;
  return platform::childPath(*folder, *expandedMainFile);
}

bool MMCachedAd::availableInCacheFolder() const {
  // Asked of every candidate each time a slot appears: the name is checked as a folder
  // name, and one look-up tells whether it is there.
  if (!adID || !isCacheEntryName(*adID, kAdDatabaseFile)) return false;
  // The error_code overload makes an unreadable folder report false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(MedioraAdServer::cachedAdsFolderPath() / *adID, ec);
}

// ---- rules ----

bool MMCachedAd::blockedByNetworkRequirements() const {
  // Any status meets a requirement of nothing, without asking the machine.
  if (minimumNetwork <= 0) return false;
  return blockedByNetworkRequirements(
      MMReachability::sharedReachability().internetConnectionStatus());
}

// Statuses are compared by order: a status below the minimum blocks, and an equal or higher one
// passes.
bool MMCachedAd::blockedByNetworkRequirements(core::NetworkStatus current) const {
  return current < minimumNetwork;
}

bool MMCachedAd::blockedByStartEndDates() const {
  const platform::Date now = platform::Date::now();
  // Both bounds are optional and inclusive, so the ad shows at exactly its start or end instant.
  return (startDate && now < *startDate) || (endDate && now > *endDate);
}

bool MMCachedAd::blockedByTimeSlices() const {
  // Emptiness is checked first, so no clock reading is taken when there are no slices.
  if (!displayTimeSlices || displayTimeSlices->empty()) return false;
  return blockedByTimeSlices(secondsSinceStartOfDay(platform::Date::now()));
}

// Being inside any one slice, with inclusive bounds, allows display. A missing startTime counts as
// 0 and a missing endTime as 86400. With slices 0–3600 and 72000–86400, now = 50000 blocks and now
// = 3600 allows.
bool MMCachedAd::blockedByTimeSlices(int now) const {
  if (!displayTimeSlices || displayTimeSlices->empty()) return false;
  for (const auto& slice : *displayTimeSlices) {
    const auto* fields = slice.asDictionary();
    if (!fields) continue;
    const auto start = values::integer(*fields, "startTime").value_or(0);
    const auto end = values::integer(*fields, "endTime").value_or(86400);
    if (start <= now && now <= end) return false;
  }
  return true;
}

bool MMCachedAd::blockedByRunImpressions() const {
  // A maximum below 1 means no limit, and the database is not asked. An absent ID is looked up as
  // the empty string.
  if (maxRunImpressions < 1) return false;
  return blockedByRunImpressions(MMCachedAdDatabase::init()->runImpressionsForAdID(adID.value_or("")));
}

// Repeats the no-limit test so this overload stands alone: a maximum of 3 blocks at 3 run
// impressions but not at 2.
bool MMCachedAd::blockedByRunImpressions(std::int32_t runImpressions) const {
  return maxRunImpressions >= 1 && runImpressions >= maxRunImpressions;
}

bool MMCachedAd::matchesSlotName(const std::optional<std::string>& slotName) const {
  // No slot name, or no target names, means no restriction. Otherwise the lowercased slot name
  // must equal one of the stored names.
  if (!slotName || slotName->empty() || !hasItems(slotTargetNames)) return true;
  const std::string name = platform::lowercase(*slotName);
  return std::find(slotTargetNames->begin(), slotTargetNames->end(), name) !=
         slotTargetNames->end();
}

bool MMCachedAd::matchesSlotTargetKey(const std::optional<std::string>& slotKey) const {
  // Unlike names, a key matches only when both sides are non-empty, and the comparison ignores
  // case.
  if (!slotKey || slotKey->empty() || !slotTargetKey || slotTargetKey->empty()) return false;
  return platform::caseInsensitiveEquals(*slotKey, *slotTargetKey);
}

bool MMCachedAd::hasSlotTargetKeywords() const { return hasItems(slotTargetKeywords); }

bool MMCachedAd::matchesSlotTargetKeywords(
    const std::optional<std::vector<std::string>>& keywords) const {
  // The slot's keywords are the subjects and the ad's keywords are the patterns.
  return anyMatch(keywords, slotTargetKeywords);
}

bool MMCachedAd::blockedByBlockKeywords(
    const std::optional<std::vector<std::string>>& blockKeywords,
    const std::optional<std::vector<std::string>>& keyWords) const {
  // Checks two directions: the slot's block patterns against the ad's keywords, and the slot's
  // keywords against the ad's blockList patterns. Either match blocks the ad.
  return anyMatch(blockKeywords, slotTargetKeywords) || anyMatch(keyWords, blockList);
}

bool MMCachedAd::stringMatchesWithPattern(std::string_view text, std::string_view pattern) {
  // Patterns longer than kMaxKeywordPatternBytes are refused before compiling, and only their
  // first 64 bytes are logged.
  if (pattern.size() > kMaxKeywordPatternBytes) {
    Manager::logInternal("keyword pattern longer than " + std::to_string(kMaxKeywordPatternBytes) +
                         " bytes ignored: " + std::string(pattern.substr(0, 64)) + "...");
    return false;
  }
  // Selection matches the same few keywords against every ad each time a slot appears:
  // compiled expressions (and the failures of those that do not compile) are kept.
  struct Compiled {
    std::shared_ptr<const CSRegex> regex;
    std::string failure;
  };
  // Kept per thread, so no locking is needed. std::less<> lets find take the string_view without
  // building a string.
  thread_local std::map<std::string, Compiled, std::less<>> compiled;
  constexpr std::size_t kMaxKept = 256;
  auto it = compiled.find(pattern);
  if (it == compiled.end()) {
    // The cache is cleared wholesale at 256 entries to bound memory, so patterns seen later are
    // compiled again.
    if (compiled.size() >= kMaxKept) compiled.clear();
    Compiled entry;
    if (holdsBackReference(pattern)) {
      // Back-references make matching a search: a few dozen bytes from the server took
      // seconds per keyword, on the main thread, at every choice of an ad.
      entry.failure = "keyword pattern with a back-reference ignored: " +
                      std::string(pattern.substr(0, 64));
    } else {
      try {
        // REG_NOSUB asks only whether a match exists, not where its groups are.
        entry.regex = std::make_shared<const CSRegex>(pattern, REG_NOSUB);
      } catch (const platform::Exception& exception) {
        // A failed compile is kept with its message, so the pattern is logged on each use but
        // never compiled again.
        entry.failure = exception.name() + ": " + exception.reason();
      }
    }
    it = compiled.emplace(std::string(pattern), std::move(entry)).first;
  }
  // A refused or failed pattern logs its kept message on every use and never matches.
  if (!it->second.regex) {
    Manager::logInternal(it->second.failure);
    return false;
  }
  return it->second.regex->matchesString(text);
}

// ---- counters ----

void MMCachedAd::recordImpression() {
  // The count rises before saving, so the server stores the new value. When init() gives no
  // server, the count exists only in memory.
  ++impressions;
  Manager::logDebug("Impression Update for Ad:" + describe(adID) +
                    " Count:" + std::to_string(impressions));
  if (const auto server = MedioraAdServer::init()) server->saveImpressionDataForAd(*this);
}

void MMCachedAd::recordSelection() {
  // The selection time is stamped on the ad before the database writes it.
  lastDisplayDate = platform::Date::now();
  MMCachedAdDatabase::init()->saveSelectionDateForAd(*this);
}

// Builds one line listing every field: absent values print as "(null)", the image as its name and
// size, and booleans as 0 or 1.
std::string MMCachedAd::loggingDescription() const {
  const auto number = [](auto value) { return std::to_string(value); };
  std::string image_ = "(null)";
  if (image) {
    const auto size = image->size();
    image_ = "<Image " + image->name() + " " + platform::formatDouble(size.width, "%g") + "x" +
             platform::formatDouble(size.height, "%g") + ">";
  }
  return std::string("Ad (") + (isTest ? "Test" : "Live") + ") - adID: " + describe(adID) +
         ", fetchDate: " + describe(fetchDate) + ", lastModDate: " + describe(lastModDate) +
         ", lastDisplayDate: " + describe(lastDisplayDate) + ", adType: " + number(adType) +
         ", adSlotType: " + number(adSlotType) + ", clipType: " + number(clipType) +
         ", height: " + number(height) + ", width: " + number(width) + ", image: " + image_ +
         ", clickThroughURLString: " + describe(clickThroughURLString) +
         ", otherResources: " + describe(otherResources) + ", impressions: " + number(impressions) +
         ", maxImpressions: " + number(maxImpressions) +
         ", maxRunImpressions: " + number(maxRunImpressions) + ", startDate: " + describe(startDate) +
         ", endDate: " + describe(endDate) + ", displayTimeSlices: " + describeList(displayTimeSlices) +
         ", blockList: " + describeList(blockList) + ", slotTargetKey: " + describe(slotTargetKey) +
         ", slotTargetKeywords: " + describeList(slotTargetKeywords) +
         ", avcClassName: " + describe(avcClassName) +
         ", closeButtonLibID " + describe(closeButtonLibID) +
         ", closeButtonOrientation " + number(closeButtonOrientation) + ", adWeight " +
         platform::formatDouble(adWeight, "%f") + " trackingPixels " + describeList(trackingPixels) +
         " notForAdRotation " + number(int{notForAdRotation}) + " transparentBackground " +
         number(int{transparentBackground});
}

// ---- readings ----

std::optional<platform::Date> MMCachedAd::dateFromObject(const Value& value,
                                                         std::optional<platform::Date> defaultDate) {
  // A number is read as seconds since 1970, a text goes to the ISO 8601 reader, and any other type
  // gives the default.
  if (value.isNumber()) return dateFromTimeIntervalNumber(value, defaultDate);
  if (const auto text = value.asString()) return dateFromISO8601String(*text, defaultDate);
  return defaultDate;
}

std::optional<platform::Date> MMCachedAd::dateFromTimeIntervalNumber(
    const Value& value, std::optional<platform::Date> defaultDate) {
  if (!value.isNumber()) return defaultDate;
  const double seconds = value.doubleValue();
  // Infinite or NaN seconds cannot form a date, so the default is returned instead.
  if (!std::isfinite(seconds)) return defaultDate;
  return platform::Date::fromTimeIntervalSince1970(seconds);
}

std::optional<platform::Date> MMCachedAd::dateFromISO8601String(
    std::string_view text, std::optional<platform::Date> /*defaultDate*/) {
  // A text that does not parse gives no date, not the default.
  return dateFromCachedAdText(text);
}

std::optional<platform::Date> MMCachedAd::dateFromTimeIntervalString(
    std::string_view text, std::optional<platform::Date> defaultDate) {
  // The text is converted through a Value to a double and read as seconds since 1970, so "60" is
  // one minute after the epoch.
  return dateFromTimeIntervalNumber(Value(Value(text).doubleValue()), defaultDate);
}

std::vector<std::string> MMCachedAd::lowercaseArray(const std::vector<std::string>& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const auto& text : array) out.push_back(platform::lowercase(text));
  return out;
}

// Comparisons are exact and case-sensitive; any other text, the empty one included, gives 2.
std::int32_t MMCachedAd::closebuttonOrientationStringtoInt(std::string_view text) {
  if (text == "Vertical") return 0;
  if (text == "Horizonal") return 1;
  return 2;
}

int MMCachedAd::secondsSinceStartOfDay(platform::Date date) {
  // Forwards to the namespace-level function of the same name.
  return ads::mediora::secondsSinceStartOfDay(date);
}

}  // namespace ads::mediora
