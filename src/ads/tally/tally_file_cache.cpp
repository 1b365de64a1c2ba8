#include "ads/tally/tally_file_cache.h"

#include <algorithm>
#include <memory>

#include "platform/base/app_home.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/safe_path.h"
#include "platform/base/stored_file.h"

namespace ads::tally {

namespace {

using platform::Value;

std::mutex gInstancesMutex;
// Both live for the process once made (the image cache keeps a plain pointer to the file
// cache); tests reset them.
std::unique_ptr<TallyFileCache> gFileCache;
std::unique_ptr<TallyImageCache> gImageCache;

}  // namespace

// ---- TallyFileCache ----

void TallyFileCache::createInstanceWithApiKey(std::string apiKey) {
  std::lock_guard lock(gInstancesMutex);
  if (!gFileCache) gFileCache = std::make_unique<TallyFileCache>(std::move(apiKey));
}

TallyFileCache* TallyFileCache::instance() {
  std::lock_guard lock(gInstancesMutex);
  return gFileCache.get();
}

TallyFileCache::TallyFileCache(std::string apiKey) : apiKey_(std::move(apiKey)) {}

std::filesystem::path TallyFileCache::createDirectoryPath() const {
  std::filesystem::path dir = platform::AppHome::caches() / "Tally";
  // Each folder from the home's root on is reached without following a link.
  (void)platform::ownFolderPath(dir, "Tally: the cache");
  return dir;
}

std::optional<std::filesystem::path> TallyFileCache::createFilePath(std::string_view prefix) const {
  const std::string name = "tallyCache_" + std::string(prefix) + "_" + apiKey_ + ".archive";
  // One file directly in the folder: a key holding a separator names no file.
  if (name.find('/') != std::string::npos) return std::nullopt;
  // A link or a folder in the file's place goes aside rather than being read or followed.
  return platform::storedFilePath(createDirectoryPath(), name, "Tally: the cache file");
}

std::optional<std::filesystem::path> TallyFileCache::save(const Value& object,
                                                          std::string_view prefix) {
  auto path = createFilePath(prefix);
  if (!path || !platform::KeyedArchiver::archiveRootObject(object, *path)) return std::nullopt;
  return path;
}

std::optional<Value> TallyFileCache::get(std::string_view prefix) const {
  auto path = createFilePath(prefix);
  if (!path) return std::nullopt;
  return platform::KeyedUnarchiver::unarchiveObjectWithFile(*path);
}

bool TallyFileCache::remove(std::string_view prefix) {
  auto path = createFilePath(prefix);
  std::error_code ec;
  return path && std::filesystem::remove(*path, ec);
}

bool TallyFileCache::removeCache() {
  std::error_code ec;
  // What a link in the way leads to is not ours to remove.
  const auto dir = platform::ownFolderPath(platform::AppHome::caches() / "Tally",
                                           "Tally: the cache", platform::MissingFolders::Leave);
  if (!dir) return false;
  const auto removed = std::filesystem::remove_all(*dir, ec);
  return !ec && removed > 0;
}

void TallyFileCache::resetForTesting() {
  std::lock_guard lock(gInstancesMutex);
  gImageCache.reset();
  gFileCache.reset();
}

// ---- TallyImageCache ----

void TallyImageCache::createInstanceWithFileCache(TallyFileCache* fileCache) {
  std::lock_guard lock(gInstancesMutex);
  if (gImageCache || !fileCache) return;
  auto cache = std::make_unique<TallyImageCache>(fileCache);
  if (auto stored = fileCache->get("imageCache"))
    cache->restore(*stored);
  else
    fileCache->removeCache();
  gImageCache = std::move(cache);
}

TallyImageCache* TallyImageCache::instance() {
  std::lock_guard lock(gInstancesMutex);
  return gImageCache.get();
}

TallyImageCache::TallyImageCache(TallyFileCache* fileCache) : fileCache_(fileCache) {
  lru_.reserve(kDefaultMaxImageCached);
}

std::string TallyImageCache::imageIdToFileName(std::int64_t imageId) {
  return "tallyImage" + std::to_string(imageId);
}

void TallyImageCache::touchLocked(std::int64_t imageId) {
  std::erase(lru_, imageId);
  lru_.push_back(imageId);
}

void TallyImageCache::setAsMostRecentlyUsed(std::int64_t imageId) {
  std::lock_guard lock(mutex_);
  touchLocked(imageId);
}

void TallyImageCache::save(const Value& image, std::int64_t imageId) {
  if (image.isNull()) return;
  std::lock_guard lock(mutex_);
  if (!index_.contains(imageId) && !lru_.empty() &&
      index_.size() >= static_cast<std::size_t>(std::max(maxImageCached_, 1)))
    evictLocked(lru_.front());
  const std::string prefix = imageIdToFileName(imageId);
  if (!fileCache_->save(image, prefix)) return;
  index_[imageId] = prefix;
  touchLocked(imageId);
}

std::optional<Value> TallyImageCache::get(std::int64_t imageId) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(imageId);
  if (it == index_.end()) return std::nullopt;
  touchLocked(imageId);
  auto image = fileCache_->get(it->second);
  if (!image) {
    index_.erase(it);
    std::erase(lru_, imageId);
  }
  return image;
}

bool TallyImageCache::remove(std::int64_t imageId) {
  std::lock_guard lock(mutex_);
  return removeLocked(imageId);
}

bool TallyImageCache::removeLocked(std::int64_t imageId) {
  auto it = index_.find(imageId);
  if (it == index_.end()) return false;
  if (!fileCache_->remove(it->second)) return false;
  index_.erase(it);
  std::erase(lru_, imageId);
  return true;
}

void TallyImageCache::evictLocked(std::int64_t imageId) {
  if (removeLocked(imageId)) return;
  // A file that is gone already (the state an earlier launch kept may list images evicted
  // since) takes its entry with it; kept, it would hold a place for good, so the cache
  // would outgrow its limit and keep announcing an image it does not hold.
  auto it = index_.find(imageId);
  if (it == index_.end()) return;
  const auto path = fileCache_->createFilePath(it->second);
  std::error_code ec;
  if (path && std::filesystem::exists(*path, ec)) return;
  index_.erase(it);
  std::erase(lru_, imageId);
}

std::vector<std::int64_t> TallyImageCache::storedIds() const {
  std::lock_guard lock(mutex_);
  return lru_;
}

std::int64_t TallyImageCache::cacheUpdateTimestamp() const {
  std::lock_guard lock(mutex_);
  return cacheUpdateTimestamp_;
}

void TallyImageCache::setCacheUpdateTimestamp(std::int64_t timestamp) {
  std::lock_guard lock(mutex_);
  cacheUpdateTimestamp_ = timestamp;
}

Value TallyImageCache::archive() const {
  std::lock_guard lock(mutex_);
  platform::Dictionary index;
  for (const auto& [id, prefix] : index_) index[std::to_string(id)] = prefix;
  platform::Array lru;
  for (auto id : lru_) lru.push_back(static_cast<long long>(id));
  return Value(platform::Dictionary{
      {"index", Value(std::move(index))},
      {"maxImageCached", maxImageCached_},
      {"lru", Value(std::move(lru))},
      {"cacheUpdateTimestamp", static_cast<long long>(cacheUpdateTimestamp_)}});
}

void TallyImageCache::restore(const Value& archive) {
  std::lock_guard lock(mutex_);
  index_.clear();
  lru_.clear();
  if (archive.contains("maxImageCached")) maxImageCached_ = archive["maxImageCached"].intValue();
  cacheUpdateTimestamp_ = archive["cacheUpdateTimestamp"].integerValue();
  const Value& index = archive["index"];
  // Only ids that are both indexed and in the use order are kept, each once, so the two
  // stay in step whatever the stored entry held.
  if (const platform::Array* lru = archive["lru"].asArray()) {
    for (const Value& entry : *lru) {
      const std::int64_t id = entry.integerValue();
      const Value& prefix = index[std::to_string(id)];
      if (!prefix.isString() || index_.contains(id)) continue;
      index_[id] = prefix.stringValue();
      lru_.push_back(id);
    }
  }
}

bool TallyImageCache::saveState() {
  return fileCache_->save(archive(), "imageCache").has_value();
}

void TallyImageCache::resetForTesting() {
  std::lock_guard lock(gInstancesMutex);
  gImageCache.reset();
}

}  // namespace ads::tally
