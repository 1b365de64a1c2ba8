// FeedArchiver: the stored copies of the feeds under Documents/feed_archives.
//
// Each feed screen keeps one stored Feed (a std::shared_ptr it shares with the archiver).
// archiveWithFeed() writes it in the background, on a thread the process joins before it
// exits (platform::Thread), holding the feed's mutex() for the whole write so that a merge
// waits for it and the archive never holds a half-merged feed. unarchiveWithTitle() reads it
// back when the screen is created. The file of a feed is named after its module title with
// every blank replaced by "_"; a "/" in a title makes a subfolder, but no title can name a
// file outside the archive folder (such titles are neither written nor read). A folder or a
// link in the place of an archive is moved aside (logged) before it is read or written, so
// the archive is written afresh; an archive that does not read is left for the next write.
// removeAllArchivedData() deletes the whole folder at launch when the app asks for it.
//
// Ownership: the archiver keeps the feed it was last given; the write thread keeps the feed
// and the path alive until it ends, so the archiver may be destroyed at once.
// Thread safety: an archiver object is used from one thread (the screen's); the static
// functions may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/feed/feed.h"

namespace core {

class FeedArchiver {
 public:
  // Keeps `feed` and `title` and starts the background write; returns at once. A title that
  // names no file inside the archive folder writes nothing (logged).
  void archiveWithFeed(std::shared_ptr<Feed> feed, std::string_view title);
  // The stored feed of `title` (also kept as feed()), or null when there is no readable
  // archive.
  std::shared_ptr<Feed> unarchiveWithTitle(std::string_view title);

  // The body of the background write: creates the folders of `path`, writes `feed` as a
  // keyed archive under its lock. Logs "Write Object Failed." and returns false on failure.
  static bool startBackgroundArchiveWrite(const std::shared_ptr<Feed>& feed,
                                          const std::filesystem::path& path);

  // The archive file of a module title, or nothing when the title would leave the folder.
  [[nodiscard]] static std::optional<std::filesystem::path> archivePath(std::string_view title);
  // archivePath, with whatever stands in the file's place that is no regular file (a folder,
  // a link wherever it leads) moved aside first, logged, so that the archive is written
  // afresh. Nothing when the title would leave the folder or the place stays blocked.
  [[nodiscard]] static std::optional<std::filesystem::path> usableArchivePath(
      std::string_view title);

  // Documents/feed_archives of the app's home.
  static std::filesystem::path archiveDirectory();
  // Removes the archive folder with everything in it; errors are ignored.
  static void removeAllArchivedData();

  const std::shared_ptr<Feed>& feed() const { return feed_; }
  const std::string& title() const { return title_; }

 private:
  std::shared_ptr<Feed> feed_;
  std::string title_;
};

}  // namespace core
