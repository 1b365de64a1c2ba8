// FeedArchiver: the stored copies of the feeds under Documents/feed_archives.
//
// So far only the launch's clean-up is here: removeAllArchivedData() deletes the whole
// archive folder when the app version changes or the user asks for a reset. Writing and
// reading single feed archives arrive with the feed engine.
//
// Thread safety: removeAllArchivedData() may be called from any thread.
#pragma once

#include <filesystem>

namespace core {

class FeedArchiver {
 public:
  // Documents/feed_archives of the app's home.
  static std::filesystem::path archiveDirectory();
  // Removes the archive folder with everything in it; errors are ignored.
  static void removeAllArchivedData();
};

}  // namespace core
