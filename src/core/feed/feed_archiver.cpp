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

// The archive's file name: the title with its spaces as underscores. A title that holds a
// "/" would name a file inside the folder of another title's archive ("News/Local" inside
// "News"), so such a title has "%" written "%25" and "/" written "%2F". Titles that already
// hold "%25" or "%2F" are written the same way, so no two titles share a file, and every
// other title keeps the name its archive has always had.
std::string fileNameOfTitle(std::string_view title) {
  std::string name(title);
  std::replace(name.begin(), name.end(), ' ', '_');
  if (name.find('/') == std::string::npos && name.find("%25") == std::string::npos &&
      name.find("%2F") == std::string::npos)
    return name;
  std::string escaped;
  escaped.reserve(name.size() + 8);
  for (char c : name) {
    if (c == '%') {
      escaped += "%25";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  return escaped;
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
  // A folder or a link that came into the file's place (or a folder's on the way) since it
  // was chosen goes aside too; a place that stays blocked is not written through.
  if (platform::clearPlaceOfStoredFile(path, kWhat) == platform::StoredFilePlace::Blocked) {
    platform::log("Write Object Failed.");
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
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
  // Reached without a link: what a link in the way leads to is not ours to remove.
  const std::optional<std::filesystem::path> folder =
      platform::ownFolderPath(archiveDirectory(), kWhat, platform::MissingFolders::Leave);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
}

}  // namespace core
