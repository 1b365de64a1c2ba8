/*
 * Keeps one file per image name in a fixed folder under the app's caches. Each call first resolves
 * the name with childFilePath and returns false or null if it is refused. Whether an image is
 * cached depends only on the file's type and modification time. Fetching decodes whatever bytes
 * the file holds, and storing re-encodes the image's pixels as PNG.
 */
#include "ads/adloom/adloom_image_cache.h"

#include <chrono>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/date.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bitmap.h"

namespace ads::adloom {
namespace {

// A cached PNG is one icon or video asset; anything far larger was not written by us.
constexpr std::size_t kMaxImageFileBytes = std::size_t{32} << 20;

// The holder is a function-local static, so it exists from the first sharedCache() or
// resetForTesting() call onward.
detail::Singleton<AdLoomImageCache>& singleton() {
  static detail::Singleton<AdLoomImageCache> holder;
  return holder;
}

}  // namespace

AdLoomImageCache::AdLoomImageCache() : folder_(platform::AppHome::caches() / "adloom" / "image_cache") {
  std::error_code ec;
  // A failure here is ignored; storeImage tries again before each write.
  std::filesystem::create_directories(folder_, ec);
}

AdLoomImageCache& AdLoomImageCache::sharedCache() {
  return singleton().instance();
}

void AdLoomImageCache::resetForTesting() {
  singleton().reset();
}

bool AdLoomImageCache::imageIsInCache(std::string_view name) const {
  auto path = platform::childFilePath(folder_, name);
  if (!path) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return false;
  const auto modified = std::filesystem::last_write_time(*path, ec);
  // A file whose time cannot be read counts as not cached.
  if (ec) return false;
  // to_sys turns the file clock into system time, so the age can be compared with Date::now(). A
  // file 36 days old is 3,110,400 s old, under 3,141,592, so it counts as cached. At 37 days it is
  // 3,196,800 s old and counts as absent.
  const double modifiedSince1970 = std::chrono::duration<double>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
  const double age = platform::Date::now().timeIntervalSince1970() - modifiedSince1970;
  return age < kMaxAgeSeconds;
}

std::shared_ptr<const platform::Image> AdLoomImageCache::fetchImageNamed(std::string_view name) const {
  auto path = platform::childFilePath(folder_, name);
  if (!path) return nullptr;
  // The read is capped at 32 MiB; a larger or unreadable file gives null.
  auto bytes = platform::readWholeFile(*path, nullptr, kMaxImageFileBytes);
  if (!bytes) return nullptr;
  // Bytes that do not decode give null, even when imageIsInCache said true.
  return platform::Image::imageWithData(platform::bytesOf(*bytes), std::string(name));
}

bool AdLoomImageCache::storeImage(const platform::Image* image, std::string_view name) {
  if (!image || !image->bitmap()) return false;
  auto path = platform::childFilePath(folder_, name);
  if (!path) return false;
  auto png = platform::encodePNG(*image->bitmap());
  if (!png) return false;
  std::error_code ec;
  // The folder may have been removed since construction; if it still cannot be made, the write
  // below fails.
  std::filesystem::create_directories(folder_, ec);
  return platform::writeFileAtomically(
      *path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

}  // namespace ads::adloom
