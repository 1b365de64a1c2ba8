#include "core/feed/feed.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/configuration.h"
#include "core/feed/archive_coding.h"
#include "core/global_variables.h"

namespace core {

namespace {

bool sameSetString(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An unset URL never equals anything, not even another unset one.
  return a && b && *a == *b;
}

// The first position of each guid among the merge's items, by open addressing over one
// array: no allocation per item. `guidAt(position)` gives the guid of an item indexed.
// Each slot keeps the high half of its guid's hash beside the position, so a probe reads
// another item's guid only when the two hashes agree. Positions fit in 32 bits: a list
// of 4 billion items would need terabytes.
template <class GuidAt>
class GuidIndex {
 public:
  GuidIndex(std::size_t items, GuidAt guidAt) : guidAt_(std::move(guidAt)) {
    std::size_t size = 16;
    while (size < 2 * items) size *= 2;
    slots_.assign(size, 0);
  }

  // The position of the first item indexed with `guid`; `position` (now indexed) when
  // there was none.
  std::size_t insertIfNew(std::string_view guid, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = std::hash<std::string_view>()(guid);
    const std::uint64_t tag = hash & ~kPositionBits;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t value = slots_[slot];
      if (value == 0) {
        slots_[slot] = tag | (position + 1);
        return position;
      }
      const std::size_t at = (value & kPositionBits) - 1;
      if ((value & ~kPositionBits) == tag && guidAt_(at) == guid) return at;
    }
  }

 private:
  static constexpr std::uint64_t kPositionBits = 0xffffffffu;
  GuidAt guidAt_;
  std::vector<std::uint64_t> slots_;  // hash's high half | position + 1; 0: empty
};

}  // namespace

Feed::Feed(const Feed& other) : entries(other.entries), links(other.links), host(other.host) {}

Feed& Feed::operator=(const Feed& other) {
  if (this != &other) {
    entries = other.entries;
    links = other.links;
    host = other.host;
  }
  return *this;
}

Feed& Feed::mergeFeed(Feed&& fresh) {
  std::lock_guard lock(mutex_);

  // A feed that moved to another site keeps nothing of the old one.
  if (!links.empty() && !fresh.links.empty() && links.front().href && fresh.links.front().href &&
      *links.front().href != *fresh.links.front().href) {
    entries.clear();
    links.clear();
  }
  links = std::move(fresh.links);
  host = std::move(fresh.host);

  // The merged list is the fresh items, then the stored ones no fresh or earlier kept item
  // has the guid of. A matched stored item hands its state to the first item with its
  // guid and goes. Everything is matched before any item moves.
  EntryList& incoming = fresh.entries;
  const std::size_t freshCount = incoming.size();
  const std::size_t storedCount = entries.size();
  GuidIndex index(freshCount + storedCount, [&](std::size_t at) -> std::string_view {
    return at < freshCount ? *incoming[at].guid : *entries[at - freshCount].guid;
  });
  for (std::size_t i = 0; i < freshCount; ++i) {
    if (incoming[i].guid) index.insertIfNew(*incoming[i].guid, i);
  }
  std::vector<bool> matched(storedCount);
  std::size_t unmatched = storedCount;
  std::size_t lastMatched = 0;  // one past the last matched stored item; 0: none
  for (std::size_t j = 0; j < storedCount; ++j) {
    Entry& old = entries[j];
    if (!old.guid) continue;
    const std::size_t at = index.insertIfNew(*old.guid, freshCount + j);
    if (at == freshCount + j) continue;  // kept: later stored items may match it
    matched[j] = true;
    --unmatched;
    lastMatched = j + 1;
    Entry& match = at < freshCount ? incoming[at] : entries[at - freshCount];
    if (sameSetString(match.thumbnail, old.thumbnail)) {
      match.thumbnailImage = std::move(old.thumbnailImage);
    } else {
      match.thumbnailImage.reset();
    }
    match.mediaContentIsDownloaded = old.mediaContentIsDownloaded;
    match.type = std::move(old.type);
  }

  // A negative cap is a huge one: nothing is removed.
  const auto cap = static_cast<std::size_t>(
      static_cast<unsigned>(configuration::maxStories(GlobalVariables::getPlist())));
  if (incoming.size() > cap) incoming.resize(cap);
  const std::size_t room = cap - incoming.size();
  const std::size_t kept = std::min(room, unmatched);

  // The stored items after the last one the cap keeps go. Then the kept ones before the
  // last matched item close up toward the back over the matched ones, and the slots this
  // frees at the front go: the stored items after the last matched one do not move.
  std::size_t end = storedCount;
  if (kept < unmatched) {
    std::size_t seen = 0;
    for (end = 0; seen < kept; ++end) {
      if (!matched[end]) ++seen;
    }
  }
  std::size_t last = std::min(lastMatched, end);  // as lastMatched, before `end`
  while (last > 0 && !matched[last - 1]) --last;
  entries.resize(end);
  std::size_t to = last;
  for (std::size_t j = last; j-- > 0;) {
    if (matched[j]) continue;
    if (--to != j) entries[to] = std::move(entries[j]);
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(to));

  entries.insert(entries.begin(), std::make_move_iterator(incoming.begin()),
                 std::make_move_iterator(incoming.end()));
  return *this;
}

platform::Dictionary Feed::encode() const {
  platform::Array entryArray;
  entryArray.reserve(entries.size());
  for (const Entry& entry : entries) entryArray.emplace_back(entry.encode());
  platform::Array linkArray;
  linkArray.reserve(links.size());
  for (const Link& link : links) linkArray.emplace_back(link.encode());
  platform::Dictionary archive{{"feed_entries", platform::Value(std::move(entryArray))},
                               {"feed_links", platform::Value(std::move(linkArray))}};
  archive_coding::put(archive, "feed_host", host);
  return archive;
}

std::shared_ptr<Feed> Feed::decode(const platform::Dictionary& archive) {
  auto feed = std::make_shared<Feed>();
  if (const platform::Value* list = archive_coding::find(archive, "feed_entries")) {
    if (const platform::Array* array = list->asArray()) {
      for (const platform::Value& item : *array) {
        if (const platform::Dictionary* dictionary = item.asDictionary()) {
          feed->entries.push_back(Entry::decode(*dictionary));
        }
      }
    }
  }
  if (const platform::Value* list = archive_coding::find(archive, "feed_links")) {
    if (const platform::Array* array = list->asArray()) {
      for (const platform::Value& item : *array) {
        if (const platform::Dictionary* dictionary = item.asDictionary()) {
          feed->links.push_back(Link::decode(*dictionary));
        }
      }
    }
  }
  feed->host = archive_coding::string(archive, "feed_host");
  return feed;
}

}  // namespace core
