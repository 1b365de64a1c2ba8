// TallyFileCache: keyed archives of the ad side's objects, one file per prefix, in the
// folder Caches/Tally; TallyImageCache: at most 40 ad images on top of it, evicting the
// least recently used one, with the ids and update time stamp that every upload announces.
//
// A file is "tallyCache_<prefix>_<application key>.archive", written whole (temporary file,
// then rename) and built with the safe-path helper, so an odd key cannot leave the folder.
// The image cache's own state (index, limit, use order, time stamp) is itself stored as
// the entry "imageCache"; a launch that finds none clears the folder, since the files in
// it can then not be trusted.
//
// Thread safety: every function may be called from any thread. Images are saved on the
// upload's thread and read on the main thread, so the image cache guards its index and
// use order with a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace ads::tally {

class TallyFileCache {
 public:
  // Makes the one instance when there is none; later calls keep the first.
  static void createInstanceWithApiKey(std::string apiKey);
  static TallyFileCache* instance();

  explicit TallyFileCache(std::string apiKey);

  // The Caches/Tally folder, created when missing.
  std::filesystem::path createDirectoryPath() const;
  // Nothing when the prefix or key cannot name a file inside the folder.
  std::optional<std::filesystem::path> createFilePath(std::string_view prefix) const;

  // The path written, or nothing.
  std::optional<std::filesystem::path> save(const platform::Value& object, std::string_view prefix);
  // The stored object, or nothing when there is no readable file.
  std::optional<platform::Value> get(std::string_view prefix) const;
  bool remove(std::string_view prefix);
  // Removes the whole folder.
  bool removeCache();

  static void resetForTesting();

 private:
  std::string apiKey_;
};

class TallyImageCache {
 public:
  static constexpr int kDefaultMaxImageCached = 40;

  // Makes the one instance from the stored "imageCache" entry, or clears the folder and
  // starts empty when there is none.
  static void createInstanceWithFileCache(TallyFileCache* fileCache);
  static TallyImageCache* instance();

  explicit TallyImageCache(TallyFileCache* fileCache);

  // Stores an image (its archived form) under an id; evicts the least recently used image
  // first when a new id would go past the limit.
  void save(const platform::Value& image, std::int64_t imageId);
  // The image, made most recently used; nothing (and the id forgotten) when its file is
  // gone or unreadable.
  std::optional<platform::Value> get(std::int64_t imageId);
  bool remove(std::int64_t imageId);
  void setAsMostRecentlyUsed(std::int64_t imageId);
  // The ids, least recently used first.
  std::vector<std::int64_t> storedIds() const;
  static std::string imageIdToFileName(std::int64_t imageId);

  std::int64_t cacheUpdateTimestamp() const;
  void setCacheUpdateTimestamp(std::int64_t timestamp);

  // The cache's own state for the "imageCache" entry, and back.
  platform::Value archive() const;
  void restore(const platform::Value& archive);
  // Writes the cache's own state as the "imageCache" entry.
  bool saveState();

  static void resetForTesting();

 private:
  bool removeLocked(std::int64_t imageId);
  // Makes room: removes the image, or forgets it when its file is gone already.
  void evictLocked(std::int64_t imageId);
  void touchLocked(std::int64_t imageId);

  TallyFileCache* fileCache_;  // not owned; lives for the process
  mutable std::mutex mutex_;
  // id -> file prefix; the ids of lru_ are exactly its keys, each once.
  std::map<std::int64_t, std::string> index_;
  int maxImageCached_ = kDefaultMaxImageCached;
  std::vector<std::int64_t> lru_;  // least recently used first
  std::int64_t cacheUpdateTimestamp_ = 0;
};

}  // namespace ads::tally
