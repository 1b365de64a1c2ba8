/*
 * Converts each Tally ad value to and from its archived dictionary and keeps the two process-wide
 * ad properties. Each archive() writes one key per archived field, nesting the archives of
 * locations, dimensions and text styles, and storing byte strings as platform::Data. The
 * fromArchive readers of images, ads, themes and hooks first check the value is a dictionary whose
 * key field has the expected type and otherwise answer nothing; the nested readers of locations,
 * dimensions and styles do no such check. The banner refresh and cache timestamp live in atomics,
 * so they can be set and read from any thread.
 */
#include "ads/tally/tally_ad.h"

#include <algorithm>
#include <atomic>

#include "codec/md5.h"

namespace ads::tally {

namespace {

using platform::Dictionary;
using platform::Value;

// Wraps raw bytes as platform::Data so they archive as data, not as text.
Value dataValue(std::string_view bytes) {
  return Value(platform::Data(bytes.begin(), bytes.end()));
}

// Gives an empty string when the key is missing or does not hold data, so a reader never fails on
// it.
std::string bytesAt(const Value& archive, std::string_view key) {
  const platform::Data* data = archive[key].asData();
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// Archives a colour as a four-number array in red, green, blue, alpha order; colorAt reads the
// same order back.
Value colorValue(const platform::Color& c) {
  return Value(platform::Array{static_cast<double>(c.red), static_cast<double>(c.green),
                               static_cast<double>(c.blue), static_cast<double>(c.alpha)});
}

platform::Color colorAt(const Value& v) {
  // Any shape other than four entries, including a missing key, falls back to black, the same
  // default a new text style has.
  if (v.count() != 4) return platform::Color::blackColor();
  return platform::Color::fromRGBA(v[0].floatValue(), v[1].floatValue(), v[2].floatValue(),
                                   v[3].floatValue());
}

// Start at the same values resetForTesting restores.
std::atomic<std::int32_t> gBannerRefreshInSeconds{
    TallyAdProperties::kDefaultBannerRefreshInSeconds};
std::atomic<std::int64_t> gCacheUpdateTimestamp{0};

}  // namespace

Value TallyAdLocation::archive() const {
  return Value(Dictionary{{"x", x}, {"y", y}});
}

TallyAdLocation TallyAdLocation::fromArchive(const Value& value) {
  return {value["x"].intValue(), value["y"].intValue()};
}

Value TallyAdDimension::archive() const {
  return Value(Dictionary{{"width", width}, {"height", height}});
}

TallyAdDimension TallyAdDimension::fromArchive(const Value& value) {
  return {value["width"].intValue(), value["height"].intValue()};
}

Value TallyAdTextStyle::archive() const {
  return Value(Dictionary{{"fontColor", colorValue(fontColor)},
                          {"fontSize", fontSize},
                          {"font", font},
                          {"location", location.archive()},
                          {"dimension", dimension.archive()}});
}

TallyAdTextStyle TallyAdTextStyle::fromArchive(const Value& value) {
  return {colorAt(value["fontColor"]), value["fontSize"].intValue(), value["font"].stringValue(),
          TallyAdLocation::fromArchive(value["location"]),
          TallyAdDimension::fromArchive(value["dimension"])};
}

Value TallyAdImage::archive() const {
  // Int64 ids are widened to long long to pick the matching Value constructor.
  return Value(Dictionary{{"imageId", static_cast<long long>(imageId)},
                          {"width", width},
                          {"height", height},
                          {"mimeFormat", mimeFormat},
                          {"imageDataSize", imageDataSize},
                          {"fileName", fileName},
                          {"imageData", dataValue(imageData)}});
}

// Only a dictionary with a numeric imageId counts as an image; the other fields are read as they
// are.
std::optional<TallyAdImage> TallyAdImage::fromArchive(const Value& value) {
  if (!value.isDictionary() || !value["imageId"].isNumber()) return std::nullopt;
  TallyAdImage image;
  image.imageId = value["imageId"].integerValue();
  image.width = value["width"].intValue();
  image.height = value["height"].intValue();
  image.mimeFormat = value["mimeFormat"].stringValue();
  // Kept as stored, not recomputed from the bytes, unlike the cookie size of an ad.
  image.imageDataSize = value["imageDataSize"].intValue();
  image.fileName = value["fileName"].stringValue();
  image.imageData = bytesAt(value, "imageData");
  return image;
}

// Each byte becomes two digits, high nibble first: bytes 0x0A 0xFF give "0aff".
std::string TallyAd::adCookieString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(adCookie.size() * 2);
  for (unsigned char c : adCookie) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string TallyAd::md5(std::string_view bytes) {
  return codec::MD5::hash(bytes);
}

// adImage is left out; it is attached again by the lookups after reading.
Value TallyAd::archive() const {
  return Value(Dictionary{{"adId", static_cast<long long>(adId)},
                          {"projectId", static_cast<long long>(projectId)},
                          {"adText", adText},
                          {"advertiser", advertiser},
                          {"canvasId", static_cast<long long>(canvasId)},
                          {"imageId", static_cast<long long>(imageId)},
                          {"adCookieSize", adCookieSize},
                          {"adCookie", dataValue(adCookie)}});
}

// A value without a numeric adId is not an ad.
std::optional<TallyAd> TallyAd::fromArchive(const Value& value) {
  if (!value.isDictionary() || !value["adId"].isNumber()) return std::nullopt;
  TallyAd ad;
  ad.adId = value["adId"].integerValue();
  ad.projectId = value["projectId"].integerValue();
  ad.adText = value["adText"].stringValue();
  ad.advertiser = value["advertiser"].stringValue();
  ad.canvasId = value["canvasId"].integerValue();
  ad.imageId = value["imageId"].integerValue();
  ad.adCookie = bytesAt(value, "adCookie");
  // The size always describes the bytes kept.
  ad.adCookieSize = static_cast<std::int32_t>(ad.adCookie.size());
  return ad;
}

Value TallyAdTheme::archive() const {
  return Value(
      Dictionary{{"themeId", themeId},
                 {"sellMessage", sellMessage},
                 {"portraitAdImageId", static_cast<long long>(portraitAdImageId)},
                 {"landscapeAdImageId", static_cast<long long>(landscapeAdImageId)},
                 {"portraitAppNameTextStyle", portraitAppNameTextStyle.archive()},
                 {"portraitSellMessageTextStyle", portraitSellMessageTextStyle.archive()},
                 {"portraitAdvertiserTextStyle", portraitAdvertiserTextStyle.archive()},
                 {"landscapeAppNameTextStyle", landscapeAppNameTextStyle.archive()},
                 {"landscapeSellMessageTextStyle", landscapeSellMessageTextStyle.archive()},
                 {"landscapeAdvertiserTextStyle", landscapeAdvertiserTextStyle.archive()},
                 {"portraitAdDimension", portraitAdDimension.archive()},
                 {"portraitAppImageDimension", portraitAppImageDimension.archive()},
                 {"portraitAppImageLocation", portraitAppImageLocation.archive()},
                 {"landscapeAdDimension", landscapeAdDimension.archive()},
                 {"landscapeAppImageDimension", landscapeAppImageDimension.archive()},
                 {"landscapeAppImageLocation", landscapeAppImageLocation.archive()}});
}

// Only themeId is checked; a missing nested style reads with black as its colour.
std::optional<TallyAdTheme> TallyAdTheme::fromArchive(const Value& v) {
  if (!v.isDictionary() || !v["themeId"].isNumber()) return std::nullopt;
  TallyAdTheme t;
  t.themeId = v["themeId"].intValue();
  t.sellMessage = v["sellMessage"].stringValue();
  t.portraitAdImageId = v["portraitAdImageId"].integerValue();
  t.landscapeAdImageId = v["landscapeAdImageId"].integerValue();
  t.portraitAppNameTextStyle = TallyAdTextStyle::fromArchive(v["portraitAppNameTextStyle"]);
  t.portraitSellMessageTextStyle = TallyAdTextStyle::fromArchive(v["portraitSellMessageTextStyle"]);
  t.portraitAdvertiserTextStyle = TallyAdTextStyle::fromArchive(v["portraitAdvertiserTextStyle"]);
  t.landscapeAppNameTextStyle = TallyAdTextStyle::fromArchive(v["landscapeAppNameTextStyle"]);
  t.landscapeSellMessageTextStyle =
      TallyAdTextStyle::fromArchive(v["landscapeSellMessageTextStyle"]);
  t.landscapeAdvertiserTextStyle = TallyAdTextStyle::fromArchive(v["landscapeAdvertiserTextStyle"]);
  t.portraitAdDimension = TallyAdDimension::fromArchive(v["portraitAdDimension"]);
  t.portraitAppImageDimension = TallyAdDimension::fromArchive(v["portraitAppImageDimension"]);
  t.portraitAppImageLocation = TallyAdLocation::fromArchive(v["portraitAppImageLocation"]);
  t.landscapeAdDimension = TallyAdDimension::fromArchive(v["landscapeAdDimension"]);
  t.landscapeAppImageDimension = TallyAdDimension::fromArchive(v["landscapeAppImageDimension"]);
  t.landscapeAppImageLocation = TallyAdLocation::fromArchive(v["landscapeAppImageLocation"]);
  return t;
}

Value TallyAdHook::archive() const {
  return Value(Dictionary{{"name", name},
                          {"adBlockId", adBlockId},
                          {"themeId", themeId},
                          {"clickAction", static_cast<long long>(clickAction)}});
}

// A hook is recognised by its string name rather than by a number.
std::optional<TallyAdHook> TallyAdHook::fromArchive(const Value& value) {
  if (!value.isDictionary() || !value["name"].isString()) return std::nullopt;
  TallyAdHook hook;
  hook.name = value["name"].stringValue();
  hook.adBlockId = value["adBlockId"].intValue();
  hook.themeId = value["themeId"].intValue();
  hook.clickAction = value["clickAction"].integerValue();
  return hook;
}

void TallyAdProperties::setBannerRefreshInSeconds(std::int32_t seconds) {
  // Raises short intervals to the minimum: 3 becomes 5, 30 stays 30.
  gBannerRefreshInSeconds = std::max(seconds, kMinBannerRefreshInSeconds);
}

std::int32_t TallyAdProperties::getBannerRefreshInSeconds() {
  return gBannerRefreshInSeconds;
}

void TallyAdProperties::setCacheUpdateTimestamp(std::int64_t timestamp) {
  gCacheUpdateTimestamp = timestamp;
}

std::int64_t TallyAdProperties::getCacheUpdateTimestamp() {
  return gCacheUpdateTimestamp;
}

// Puts both values back to their starting values so tests do not see each other's settings.
void TallyAdProperties::resetForTesting() {
  gBannerRefreshInSeconds = kDefaultBannerRefreshInSeconds;
  gCacheUpdateTimestamp = 0;
}

}  // namespace ads::tally
