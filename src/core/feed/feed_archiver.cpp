#include "core/feed/feed_archiver.h"

#include <system_error>

#include "platform/app_home.h"

namespace core {

std::filesystem::path FeedArchiver::archiveDirectory() {
  return platform::AppHome::documents() / "feed_archives";
}

void FeedArchiver::removeAllArchivedData() {
  std::error_code ignored;
  std::filesystem::remove_all(archiveDirectory(), ignored);
}

}  // namespace core
