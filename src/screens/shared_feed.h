// Reads of a feed that a screen shares with its list and the archive writer. Each takes
// the feed's mutex() for the read and hands back a copy, so a screen never sees a feed
// half-way through a merge. A null feed reads as one without entries.
//
// Thread safety: any thread; each call holds the feed's lock only while it reads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/feed.h"

namespace screens {

inline std::size_t feedEntryCount(const std::shared_ptr<core::Feed>& feed) {
  if (!feed) return 0;
  std::lock_guard lock(feed->mutex());
  return feed->entries.size();
}

// The entry at `index`; nothing outside the feed.
inline std::optional<core::Entry> feedEntryAt(const std::shared_ptr<core::Feed>& feed, int index) {
  if (!feed || index < 0) return std::nullopt;
  std::lock_guard lock(feed->mutex());
  if (static_cast<std::size_t>(index) >= feed->entries.size()) return std::nullopt;
  return feed->entries[static_cast<std::size_t>(index)];
}

inline std::vector<core::Entry> feedEntries(const std::shared_ptr<core::Feed>& feed) {
  if (!feed) return {};
  std::lock_guard lock(feed->mutex());
  return {feed->entries.begin(), feed->entries.end()};
}

}  // namespace screens
