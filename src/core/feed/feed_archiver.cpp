#include "core/feed/feed_archiver.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/thread.h"

namespace core {

namespace {

std::string fileNameOfTitle(std::string_view title) {
  std::string name(title);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

}  // namespace

std::optional<std::filesystem::path> FeedArchiver::archivePath(std::string_view title) {
  return platform::childPath(archiveDirectory(), fileNameOfTitle(title));
}

void FeedArchiver::archiveWithFeed(std::shared_ptr<Feed> feed, std::string_view title) {
  feed_ = std::move(feed);
  title_ = fileNameOfTitle(title);
  std::optional<std::filesystem::path> path = archivePath(title);
  if (!path) {
    platform::log("Write Object Failed.");
    return;
  }
  if (!feed_) return;
  // The thread holds its own references: the archiver may go away before the write ends.
  platform::Thread::detach(
      [feed = feed_, path = *path] { (void)startBackgroundArchiveWrite(feed, path); });
}

bool FeedArchiver::startBackgroundArchiveWrite(const std::shared_ptr<Feed>& feed,
                                               const std::filesystem::path& path) {
  std::lock_guard lock(feed->mutex());
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  if (!platform::KeyedArchiver::archiveRootObject(platform::Value(feed->encode()), path)) {
    platform::log("Write Object Failed.");
    return false;
  }
  return true;
}

std::shared_ptr<Feed> FeedArchiver::unarchiveWithTitle(std::string_view title) {
  title_ = fileNameOfTitle(title);
  feed_.reset();
  std::optional<std::filesystem::path> path = archivePath(title);
  if (!path) return nullptr;
  platform::Error error;
  std::optional<platform::Value> root =
      platform::KeyedUnarchiver::unarchiveObjectWithFile(*path, &error);
  if (!root || !root->isDictionary()) {
    // A bad archive is left for the next good refresh to replace.
    if (root || error.code != platform::kFileNoSuchFileError) {
      platform::log(
          "ignoring the feed archive " + path->string() + ": " +
          (root ? std::string("its root is not a dictionary") : error.localizedDescription()));
    }
    return nullptr;
  }
  feed_ = Feed::decode(*root->asDictionary());
  return feed_;
}

std::filesystem::path FeedArchiver::archiveDirectory() {
  return platform::AppHome::documents() / "feed_archives";
}

void FeedArchiver::removeAllArchivedData() {
  std::error_code ignored;
  std::filesystem::remove_all(archiveDirectory(), ignored);
}

}  // namespace core
