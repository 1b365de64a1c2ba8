// Feed: one parsed feed, its items and its own links.
//
// The parsers build a Feed on their own thread and hand it over; a feed screen then keeps
// its stored Feed in a std::shared_ptr that it shares with the archive writer
// (FeedArchiver). Once shared, the public fields are read and written only under mutex():
// the merge and the background archive write both hold it for their whole run, so an
// archive never holds a half-merged feed.
//
// Thread safety: see above; mergeFeed takes the lock itself.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/link.h"
#include "platform/base/value.h"

namespace core {

// A feed's items. A deque, so that a merge puts the fresh items in front without moving
// the stored ones or asking for a block the size of the whole list.
using EntryList = std::deque<Entry>;

class Feed {
 public:
  // The items, in feed order.
  EntryList entries;
  // The feed's own links; the parser puts an "alternate" link first.
  std::vector<Link> links;
  // Base URL of the feed's site ("http://host" or the root's base attribute).
  std::optional<std::string> host;

  Feed() = default;
  Feed(const Feed& other);
  Feed& operator=(const Feed& other);

  // The lock of the merge and of the archive writer.
  std::mutex& mutex() const { return mutex_; }

  // Merges the fresh copy `fresh` into this stored feed (items matched by guid keep their
  // downloaded thumbnail, download flag and type; items that left the feed are kept after
  // the fresh ones, up to configuration::maxStories()). Returns *this. The fresh feed's
  // items, links and host move here (it is left empty); it must not be this feed and is
  // not locked. Looks each guid up once, and moves only the fresh items and the stored ones
  // up to the last matched one: the stored items after it stay where they are.
  Feed& mergeFeed(Feed&& fresh);

  // Keyed-archive form: "feed_entries", "feed_links", "feed_host". Does not lock.
  [[nodiscard]] platform::Dictionary encode() const;
  [[nodiscard]] static std::shared_ptr<Feed> decode(const platform::Dictionary& archive);

 private:
  mutable std::mutex mutex_;
};

}  // namespace core
