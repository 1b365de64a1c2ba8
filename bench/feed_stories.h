// The stored stories the feed benchmarks work on (feed_merge_bench, archive_write_bench):
// what a feed list keeps of an item of a news feed.
//
// Header-only.
#pragma once

#include <optional>
#include <string>

#include "core/feed/entry.h"
#include "core/feed/link.h"

namespace benchsupport {

// Story `n`: its guid and link name it; a title, thumbnail, summary, author and date as a
// news feed gives them; every seventh one saved.
inline core::Entry storedStory(int n) {
  core::Entry e;
  const std::string id = std::to_string(n);
  e.guid = "https://news.example/story/" + id;
  e.title = "Story " + id + ": the harbour at dawn";
  e.links = {core::Link("https://news.example/story/" + id, "alternate", "text/html",
                        std::nullopt)};
  e.thumbnail = "https://img.example/thumb/" + id + ".jpg";
  e.summary = "Boats and tides, story " + id + ".";
  e.author = "Keeper " + std::to_string(n % 40);
  e.updated = "2025-01-06T10:00:00Z";
  e.isSaved = n % 7 == 0;
  return e;
}

}  // namespace benchsupport
