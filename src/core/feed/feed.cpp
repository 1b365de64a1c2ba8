#include "core/feed/feed.h"

#include "core/configuration.h"
#include "core/feed/archive_coding.h"
#include "core/global_variables.h"

namespace core {

namespace {

bool sameSetString(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An unset URL never equals anything, not even another unset one.
  return a && b && *a == *b;
}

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

Feed& Feed::mergeFeed(const Feed& fresh) {
  std::lock_guard lock(mutex_);

  // A feed that moved to another site keeps nothing of the old one.
  if (!links.empty() && !fresh.links.empty() && links.front().href && fresh.links.front().href &&
      *links.front().href != *fresh.links.front().href) {
    entries.clear();
    links.clear();
  }
  links = fresh.links;

  std::vector<Entry> merged = fresh.entries;
  for (Entry& old : entries) {
    Entry* match = nullptr;
    if (old.guid) {
      // The search also sees old items appended before this one.
      for (Entry& candidate : merged) {
        if (candidate.guid && *candidate.guid == *old.guid) {
          match = &candidate;
          break;
        }
      }
    }
    if (!match) {
      merged.push_back(std::move(old));
      continue;
    }
    if (sameSetString(match->thumbnail, old.thumbnail)) {
      match->thumbnailImage = std::move(old.thumbnailImage);
    } else {
      match->thumbnailImage.reset();
    }
    match->mediaContentIsDownloaded = old.mediaContentIsDownloaded;
    match->type = std::move(old.type);
  }
  entries = std::move(merged);
  host = fresh.host;

  // A negative cap is a huge one: nothing is removed.
  const auto cap = static_cast<std::size_t>(
      static_cast<unsigned>(configuration::maxStories(GlobalVariables::getPlist())));
  if (entries.size() > cap) entries.resize(cap);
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
