/*
 * Exercises the file cache and the image cache against a fresh temporary app home. Each test
 * points AppHome at its own folder and resets both process-wide instances before and after, so no
 * files or singletons carry over between tests. The cases cover archive naming and removal,
 * least-recently-used eviction, forgetting images whose files vanished, state surviving a
 * simulated relaunch, and concurrent saves and reads.
 */
#include "ads/tally/tally_file_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/base/app_home.h"
#include "support/temp_dir.h"

namespace ads::tally {
namespace {

using platform::Value;

// Three bytes all equal to n, so images made from different numbers compare unequal.
Value image(int n) {
  return Value(platform::Dictionary{{"png", Value(platform::Data(3, std::uint8_t(n)))}});
}

class TallyImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All cache paths hang off AppHome::caches(), so the root must be set before any cache is
    // made.
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path()));
    TallyFileCache::resetForTesting();
  }
  void TearDown() override { TallyFileCache::resetForTesting(); }

  // Rebuilds the name createFilePath gives the prefix "tallyImage<id>" under key KEY123; it must
  // match that scheme.
  std::filesystem::path imageFile(std::int64_t id) {
    return platform::AppHome::caches() / "Tally" /
           ("tallyCache_tallyImage" + std::to_string(id) + "_KEY123.archive");
  }

  testsupport::TempDir home_;
};

TEST_F(TallyImageCacheTest, FileCacheStoresOneArchivePerPrefix) {
  TallyFileCache files("KEY123");
  auto path = files.save(Value("tables"), "adParser");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, platform::AppHome::caches() / "Tally" / "tallyCache_adParser_KEY123.archive");
  EXPECT_EQ(files.get("adParser"), Value("tables"));
  EXPECT_FALSE(files.get("missing"));
  EXPECT_TRUE(files.remove("adParser"));
  // The first remove deleted the file, so there is nothing left to remove.
  EXPECT_FALSE(files.remove("adParser"));
  // A key that would reach another folder names no file.
  TallyFileCache odd("../../escape");
  EXPECT_FALSE(odd.save(Value(1), "adParser"));
}

TEST_F(TallyImageCacheTest, EvictsTheLeastRecentlyUsedImage) {
  TallyFileCache files("KEY123");
  TallyImageCache cache(&files);
  for (int id = 1; id <= 40; ++id) cache.save(image(id), id);
  ASSERT_TRUE(cache.get(1));  // 1 becomes the most recently used
  // Touching 2 leaves the order 3..40, 1, 2.
  cache.save(image(99), 2);   // an indexed id: overwritten, nothing evicted
  EXPECT_EQ(cache.storedIds().size(), 40u);
  // The index already holds 40 ids, so the front id, 3, is evicted.
  cache.save(image(41), 41);  // the 41st: evicts 3, the least recently used
  EXPECT_FALSE(cache.get(3));
  EXPECT_FALSE(std::filesystem::exists(imageFile(3)));
  // This read moves 2 to the back, giving 4..40, 1, 41, 2.
  EXPECT_EQ(cache.get(2), image(99));
  auto ids = cache.storedIds();
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.front(), 4);
  EXPECT_EQ(ids.back(), 2);
}

TEST_F(TallyImageCacheTest, ForgetsAnImageWhoseFileIsGone) {
  TallyFileCache files("KEY123");
  TallyImageCache cache(&files);
  cache.save(image(5), 5);
  std::filesystem::remove(imageFile(5));
  EXPECT_FALSE(cache.get(5));
  EXPECT_TRUE(cache.storedIds().empty());
  EXPECT_FALSE(cache.remove(5));
}

TEST_F(TallyImageCacheTest, AnImageWhoseFileIsGoneStillMakesRoomWhenEvicted) {
  TallyFileCache files("KEY123");
  TallyImageCache cache(&files);
  for (int id = 1; id <= 40; ++id) cache.save(image(id), id);
  // The state an earlier launch kept can list images whose files were evicted after it
  // was written (an answer that ended before its end-of-message chunk).
  std::filesystem::remove(imageFile(1));
  std::filesystem::remove(imageFile(2));
  // Removing 1 fails because its file is gone, so evictLocked drops its entry anyway; 42 then does
  // the same for 2.
  cache.save(image(41), 41);
  cache.save(image(42), 42);
  auto ids = cache.storedIds();
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
  EXPECT_EQ(ids.front(), 3);
  EXPECT_EQ(ids.back(), 42);
}

TEST_F(TallyImageCacheTest, StateSurvivesARestartAndAMissingStateClearsTheFolder) {
  TallyFileCache::createInstanceWithApiKey("KEY123");
  TallyImageCache::createInstanceWithFileCache(TallyFileCache::instance());
  TallyImageCache* cache = TallyImageCache::instance();
  cache->save(image(1), 1);
  cache->save(image(2), 2);
  (void)cache->get(1);
  cache->setCacheUpdateTimestamp(123456789012);
  ASSERT_TRUE(cache->saveState());

  // Both instances are reset because each create call keeps an existing one.
  TallyFileCache::resetForTesting();  // the next launch
  TallyFileCache::createInstanceWithApiKey("KEY123");
  TallyImageCache::createInstanceWithFileCache(TallyFileCache::instance());
  cache = TallyImageCache::instance();
  // get(1) made 1 the most recently used before saving, so the restored order is 2, 1.
  EXPECT_EQ(cache->storedIds(), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(cache->cacheUpdateTimestamp(), 123456789012);
  EXPECT_EQ(cache->get(1), image(1));

  // Without a stored state the files cannot be trusted: the whole folder goes.
  ASSERT_TRUE(TallyFileCache::instance()->remove("imageCache"));
  TallyFileCache::resetForTesting();
  TallyFileCache::createInstanceWithApiKey("KEY123");
  TallyImageCache::createInstanceWithFileCache(TallyFileCache::instance());
  // No "imageCache" entry was found, so removeCache deleted the whole Caches/Tally folder, image
  // files included.
  EXPECT_TRUE(TallyImageCache::instance()->storedIds().empty());
  EXPECT_FALSE(std::filesystem::exists(imageFile(1)));
}

TEST_F(TallyImageCacheTest, ConcurrentSavesAndReadsKeepIndexAndOrderInStep) {
  TallyFileCache files("KEY123");
  TallyImageCache cache(&files);
  std::thread saver([&] {
    for (int id = 0; id < 120; ++id) cache.save(image(id), id);
  });
  // Reads of ids not yet saved return nothing; they only contend for the lock.
  for (int i = 0; i < 120; ++i) (void)cache.get(i % 50);
  saver.join();
  auto ids = cache.storedIds();
  // 120 new ids against a limit of 40 leave exactly 40 entries.
  EXPECT_EQ(ids.size(), 40u);
  std::sort(ids.begin(), ids.end());
  // After sorting, no two neighbours are equal, so each id appears once in the use order.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace ads::tally
