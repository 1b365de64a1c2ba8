/*
 * Tests the shared image cache only through its public calls. It covers a store-and-fetch round
 * trip with a pixel comparison and replacement, the age cut-off, refusal of names that are not
 * plain file names, and which files and images count. Each test first builds an AdLoomTestHome and
 * only then asks for sharedCache().
 */
#include "ads/adloom/adloom_image_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ads/adloom/adloom_test_home.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/ui/bitmap.h"
#include "support/temp_dir.h"

namespace ads::adloom {
namespace {

namespace fs = std::filesystem;

platform::Image testImage() {
  platform::Bitmap bitmap = platform::Bitmap::filled(3, 2, 0x336699ff);
  // Changing one channel of pixel (1,1) makes the image non-uniform, so a decoder that returned a
  // flat colour or swapped positions would fail the pixel comparison.
  bitmap.pixelAt(1, 1)[0] = 0xee;  // one pixel apart, so a round trip shows the pixels
  return platform::Image("icon", std::move(bitmap));
}

std::vector<fs::path> filesUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  // Sorting makes two listings of the same tree compare equal whatever order the iterator yields.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(AdLoomImageCacheTest, StoresImagesAsPngFilesAndFetchesThemDecoded) {
  AdLoomTestHome home;
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  EXPECT_EQ(cache.cacheFolder(), platform::AppHome::caches() / "adloom" / "image_cache");
  EXPECT_TRUE(fs::is_directory(cache.cacheFolder()));
  EXPECT_FALSE(cache.imageIsInCache("close"));
  EXPECT_FALSE(cache.fetchImageNamed("close"));

  const platform::Image image = testImage();
  ASSERT_TRUE(cache.storeImage(&image, "close"));
  EXPECT_TRUE(cache.imageIsInCache("close"));
  const std::string file = platform::readWholeFile(cache.cacheFolder() / "close").value_or("");
  // The first eight bytes must be the PNG signature, which shows the stored file is a PNG
  // encoding.
  EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");

  auto fetched = cache.fetchImageNamed("close");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->name(), "close");
  ASSERT_TRUE(fetched->bitmap());
  // Equal raw pixels show the PNG round trip loses nothing.
  EXPECT_EQ(fetched->bitmap()->pixels, image.bitmap()->pixels);

  // Storing again replaces the file.
  const platform::Image other("icon", platform::Bitmap::filled(1, 1, 0xff0000ff));
  ASSERT_TRUE(cache.storeImage(&other, "close"));
  // A width of 1 instead of 3 shows the second store replaced the first file.
  EXPECT_EQ(cache.fetchImageNamed("close")->size().width, 1);
}

TEST(AdLoomImageCacheTest, AnImageOlderThanItsTermCountsAsAbsent) {
  AdLoomTestHome home;
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  const platform::Image image = testImage();
  ASSERT_TRUE(cache.storeImage(&image, "old"));
  const fs::path file = cache.cacheFolder() / "old";
  using namespace std::chrono_literals;
  // At 36 days the age is 3,110,400 s, just under kMaxAgeSeconds (3,141,592).
  fs::last_write_time(file, fs::file_time_type::clock::now() - 36 * 24h);
  EXPECT_TRUE(cache.imageIsInCache("old"));
  // At 37 days the age is 3,196,800 s, over the limit, so the file counts as absent.
  fs::last_write_time(file, fs::file_time_type::clock::now() - 37 * 24h);
  EXPECT_FALSE(cache.imageIsInCache("old"));
}

TEST(AdLoomImageCacheTest, NamesThatAreNoPlainFileNameAreNeitherWrittenNorRead) {
  AdLoomTestHome home;
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  const fs::path caches = platform::AppHome::caches();
  // This file sits beside the cache folder's parent directory, where "../secret" would lead if
  // names were not checked.
  testsupport::writeFile(caches / "adloom" / "secret", "not an image of ours");
  const auto before = filesUnder(caches);
  const platform::Image image = testImage();
  // Each name tries a different escape: a separator, the parent, empty, the current directory, a
  // climb to a sibling, and an absolute path.
  for (const char* name : {"a/b", "..", "", ".", "../secret", "/tmp/x"}) {
    EXPECT_FALSE(cache.storeImage(&image, name)) << name;
    EXPECT_FALSE(cache.imageIsInCache(name)) << name;
    EXPECT_FALSE(cache.fetchImageNamed(name)) << name;
  }
  // An unchanged listing shows no call created or overwrote anything, including the secret file.
  EXPECT_EQ(filesUnder(caches), before);
}

TEST(AdLoomImageCacheTest, OnlyDecodableRegularFilesAndImagesWithPixelsCount) {
  AdLoomTestHome home;
  AdLoomImageCache& cache = AdLoomImageCache::sharedCache();
  EXPECT_FALSE(cache.storeImage(nullptr, "none"));
  const platform::Image headerOnly("header", platform::Size{10, 10});
  // The image has a size but no bitmap, so nothing can be encoded and no file appears.
  EXPECT_FALSE(cache.storeImage(&headerOnly, "header"));
  EXPECT_FALSE(fs::exists(cache.cacheFolder() / "header"));

  testsupport::writeFile(cache.cacheFolder() / "garbage", "GIF89a not decoded here");
  // Freshness looks only at the file's type and age, so undecodable bytes still count as cached,
  // while fetching them gives null.
  EXPECT_TRUE(cache.imageIsInCache("garbage"));
  EXPECT_FALSE(cache.fetchImageNamed("garbage"));

  fs::create_directory(cache.cacheFolder() / "folder");
  // A directory is not a regular file, so it is neither cached nor fetchable.
  EXPECT_FALSE(cache.imageIsInCache("folder"));
  EXPECT_FALSE(cache.fetchImageNamed("folder"));
}

}  // namespace
}  // namespace ads::adloom
