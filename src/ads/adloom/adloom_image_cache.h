// AdLoomImageCache: the AdLoom client's downloaded images (browser and action icons, video
// assets), kept as PNG files in Caches/adloom/image_cache for a little over a month.
//
// One file per image, named by the image's name. Names come from ad replies, so each must
// be a single file name inside the folder (platform::childFilePath); a name it refuses is
// never read or written and counts as not cached. Files are written whole (temporary
// file, then rename) and read back only when they are regular files of a sensible size.
// Images without decoded pixels (known only by a header or a drawing) cannot be stored.
//
// One instance per process (sharedCache()); it makes its folder when it is first used.
//
// Thread safety: every member may be called from any thread (downloads finish on the main
// loop, but the cache keeps no state besides its folder).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "ads/adloom/adloom_singleton.h"
#include "platform/ui/image.h"

namespace ads::adloom {

class AdLoomImageCache {
 public:
  // Files older than this many seconds count as absent.
  static constexpr double kMaxAgeSeconds = 3141592;

  static AdLoomImageCache& sharedCache();
  // Makes the next sharedCache() take its folder from the current app home (tests).
  static void resetForTesting();

  const std::filesystem::path& cacheFolder() const { return folder_; }

  // True when the image's file exists and was modified less than kMaxAgeSeconds ago.
  [[nodiscard]] bool imageIsInCache(std::string_view name) const;
  // The image read from its file (decoded), or null.
  [[nodiscard]] std::shared_ptr<const platform::Image> fetchImageNamed(std::string_view name) const;
  // Writes the image's PNG encoding to its file, replacing it. False when either is missing,
  // the name is refused, the image has no pixels, or the file cannot be written.
  bool storeImage(const platform::Image* image, std::string_view name);

 private:
  friend class detail::Singleton<AdLoomImageCache>;
  AdLoomImageCache();

  std::filesystem::path folder_;
};

}  // namespace ads::adloom
