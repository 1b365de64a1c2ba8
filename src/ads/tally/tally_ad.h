// The Tally ad model: ads, their images, hooks (named ad places), themes (banner layouts)
// with their text styles, positions and sizes, and the two process-wide ad properties.
//
// All of these are plain values, copied freely: the ad parser keeps the tables and hands
// out copies, so a banner never shares state with the parser's tables. Images are shared
// (std::shared_ptr<const TallyAdImage>) since they are immutable once made.
//
// Each value has an archived form (a platform::Value dictionary with the keys of the
// stored ad tables) and a reader for it that answers nothing for a value of another shape.
//
// Thread safety: plain values; TallyAdProperties may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/ui/color.h"

namespace ads::tally {

struct TallyAdLocation {
  std::int32_t x = 0;
  std::int32_t y = 0;

  platform::Value archive() const;
  static TallyAdLocation fromArchive(const platform::Value& value);
  friend bool operator==(const TallyAdLocation&, const TallyAdLocation&) = default;
};

struct TallyAdDimension {
  std::int32_t width = 0;
  std::int32_t height = 0;

  platform::Value archive() const;
  static TallyAdDimension fromArchive(const platform::Value& value);
  friend bool operator==(const TallyAdDimension&, const TallyAdDimension&) = default;
};

struct TallyAdTextStyle {
  platform::Color fontColor = platform::Color::blackColor();
  std::int32_t fontSize = 0;
  std::string font;
  TallyAdLocation location;
  TallyAdDimension dimension;

  platform::Value archive() const;
  static TallyAdTextStyle fromArchive(const platform::Value& value);
  friend bool operator==(const TallyAdTextStyle&, const TallyAdTextStyle&) = default;
};

// One ad image as the server sent it. The picture is kept as its encoded bytes (PNG or
// whatever `mimeFormat` says); it counts as present when there are bytes.
struct TallyAdImage {
  std::int64_t imageId = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string mimeFormat;
  std::int32_t imageDataSize = 0;
  std::string imageData;
  std::string fileName;

  bool hasImage() const { return !imageData.empty(); }

  platform::Value archive() const;
  // Nothing when the value is no archived image.
  static std::optional<TallyAdImage> fromArchive(const platform::Value& value);
  friend bool operator==(const TallyAdImage&, const TallyAdImage&) = default;
};

using TallyAdImageRef = std::shared_ptr<const TallyAdImage>;

struct TallyAd {
  std::int64_t adId = 0;
  std::int64_t projectId = 0;
  std::string adText;
  std::string advertiser;
  std::int64_t canvasId = 0;
  std::int64_t imageId = 0;
  std::int32_t adCookieSize = 0;
  std::string adCookie;     // exactly adCookieSize bytes
  TallyAdImageRef adImage;  // set by the lookups; not archived

  // The cookie's bytes as lower-case hex digits; "" without a cookie.
  std::string adCookieString() const;
  // The upper-case hex MD5 digest of `bytes`.
  static std::string md5(std::string_view bytes);

  platform::Value archive() const;
  static std::optional<TallyAd> fromArchive(const platform::Value& value);
};

struct TallyAdTheme {
  std::int32_t themeId = 0;
  std::string sellMessage;
  std::int64_t portraitAdImageId = 0;
  std::int64_t landscapeAdImageId = 0;
  TallyAdTextStyle portraitAppNameTextStyle;
  TallyAdTextStyle portraitSellMessageTextStyle;
  TallyAdTextStyle portraitAdvertiserTextStyle;
  TallyAdTextStyle landscapeAppNameTextStyle;
  TallyAdTextStyle landscapeSellMessageTextStyle;
  TallyAdTextStyle landscapeAdvertiserTextStyle;
  TallyAdDimension portraitAdDimension;
  TallyAdDimension portraitAppImageDimension;
  TallyAdLocation portraitAppImageLocation;
  TallyAdDimension landscapeAdDimension;
  TallyAdDimension landscapeAppImageDimension;
  TallyAdLocation landscapeAppImageLocation;
  TallyAdImageRef portraitAdImage;   // set by the lookups; not archived
  TallyAdImageRef landscapeAdImage;  // set by the lookups; not archived

  platform::Value archive() const;
  static std::optional<TallyAdTheme> fromArchive(const platform::Value& value);
};

struct TallyAdHook {
  std::string name;
  std::int32_t adBlockId = 0;
  std::int32_t themeId = 0;
  // 1 (or 0, unset): the canvas; other values: the App Store.
  std::int64_t clickAction = 0;
  std::optional<TallyAdTheme> adTheme;  // set by the lookups; not archived

  platform::Value archive() const;
  static std::optional<TallyAdHook> fromArchive(const platform::Value& value);
};

// Two process-wide values that the ad reply sets and the banners read.
class TallyAdProperties {
 public:
  static constexpr std::int32_t kDefaultBannerRefreshInSeconds = 20;
  // A banner shows each ad at least this long, whatever a reply asks: each refresh records
  // an impression and rewrites the session file, and an ad shown for less is not read.
  static constexpr std::int32_t kMinBannerRefreshInSeconds = 5;

  // Values below kMinBannerRefreshInSeconds (0 and negative ones too) set the minimum.
  static void setBannerRefreshInSeconds(std::int32_t seconds);
  static std::int32_t getBannerRefreshInSeconds();
  static void setCacheUpdateTimestamp(std::int64_t timestamp);
  static std::int64_t getCacheUpdateTimestamp();
  static void resetForTesting();
};

}  // namespace ads::tally
