#include "core/feed/feed_archiver.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/safe_path.h"
#include "platform/base/stored_file.h"
#include "platform/base/thread.h"

namespace core {

namespace {

// How the log names a feed archive.
constexpr std::string_view kWhat = "the feed archive";

std::string fileNameOfTitle(std::string_view title) {
  std::string name(title);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// The archive of `feed`, without the stories that would take it past what can be read back
// (an archive too large to read back is not written at all, and the stories already on
// disk would then be lost with the next one that is). The stories come freshest first, so
// these are kept first; each one that does not fit stays in memory only, logged.
platform::Value archiveOf(const Feed& feed, const std::filesystem::path& path) {
  platform::Dictionary archive = feed.encode();
  if (platform::KeyedArchiver::costOf(platform::Value(archive)).readable()) {
    return platform::Value(std::move(archive));
  }
  platform::Value entries = archive["feed_entries"];
  const platform::Array& all = *entries.asArray();
  archive["feed_entries"] = platform::Value(platform::Array{});
  const std::vector<bool> kept = platform::PropertyList::itemsThatFit(
      platform::KeyedArchiver::costOf(platform::Value(archive)), all);
  platform::Array fitting;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (kept[i]) fitting.push_back(all[i]);
  }
  platform::log("the feed archive " + path.string() + " leaves out " +
                std::to_string(all.size() - fitting.size()) + " of " + std::to_string(all.size()) +
                " stories: the archive could not be read back");
  archive["feed_entries"] = platform::Value(std::move(fitting));
  return platform::Value(std::move(archive));
}

}  // namespace

std::optional<std::filesystem::path> FeedArchiver::archivePath(std::string_view title) {
  return platform::childPath(archiveDirectory(), fileNameOfTitle(title));
}

std::optional<std::filesystem::path> FeedArchiver::usableArchivePath(std::string_view title) {
  return platform::storedFilePath(archiveDirectory(), fileNameOfTitle(title), kWhat);
}

void FeedArchiver::archiveWithFeed(std::shared_ptr<Feed> feed, std::string_view title) {
  feed_ = std::move(feed);
  title_ = fileNameOfTitle(title);
  if (!feed_) return;
  std::optional<std::filesystem::path> path = usableArchivePath(title);
  if (!path) {
    platform::log("Write Object Failed.");
    platform::log("the feed archive of \"" + std::string(title) +
                  "\" has no usable place inside " + archiveDirectory().string());
    return;
  }
  // The thread holds its own references: the archiver may go away before the write ends.
  platform::Thread::detach(
      [feed = feed_, path = *path] { (void)startBackgroundArchiveWrite(feed, path); });
}

bool FeedArchiver::startBackgroundArchiveWrite(const std::shared_ptr<Feed>& feed,
                                               const std::filesystem::path& path) {
  std::lock_guard lock(feed->mutex());
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // A folder or a link that came into the file's place since it was chosen goes aside too.
  (void)platform::clearPlaceOfStoredFile(path, kWhat);
  platform::Error error;
  if (!platform::KeyedArchiver::archiveRootObject(archiveOf(*feed, path), path, &error)) {
    platform::log("Write Object Failed.");
    platform::log(error.localizedDescription());
    return false;
  }
  return true;
}

std::shared_ptr<Feed> FeedArchiver::unarchiveWithTitle(std::string_view title) {
  title_ = fileNameOfTitle(title);
  feed_.reset();
  std::optional<std::filesystem::path> path = usableArchivePath(title);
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
