// Entry: one item of a feed (an RSS item or an Atom entry) as the parsers build it, the
// merge combines it, the archive stores it and the screens show it.
//
// A plain value owned by its Feed; copy it freely. Strings may be unset (std::nullopt),
// which differs from empty where the display fallbacks and the script form look.
// Thread safety: like any value; an Entry inside a shared Feed is guarded by the feed's
// mutex().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/feed/geo_point.h"
#include "core/feed/link.h"
#include "platform/base/value.h"

namespace core {

struct Entry {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::vector<Link> links;
  std::optional<std::string> guid;
  std::optional<std::string> author;
  std::optional<std::string> updated;
  std::optional<std::string> thumbnail;
  // The downloaded thumbnail as PNG bytes (set by the feed list screen); unset: none yet.
  std::optional<platform::Data> thumbnailImage;
  std::optional<std::string> mediaContentURL;
  bool mediaContentIsDownloaded = false;
  std::optional<std::string> mediaSummary;
  std::optional<std::string> summary;
  std::optional<std::string> formattedDescription;
  // Unset for ordinary items; "twitterSearch" or "twitterUserTimeline".
  std::optional<std::string> type;
  bool useHost = false;
  bool isSaved = false;
  std::optional<GeoPoint> geoPoint;

  // `content` when set and non-empty, else `summary` when set and non-empty, else `title`.
  [[nodiscard]] std::optional<std::string> getDisplayContent() const;
  // The first link whose type contains "video" or "audio"; links without type are skipped.
  [[nodiscard]] std::optional<Link> getMediaLink() const;
  // The entry as the script that fills `brevora_entry` for the story page. Every value is
  // written as a safely escaped JavaScript string literal of well-formed UTF-8 (ill-formed
  // bytes as U+FFFD); an unset value as "(null)".
  [[nodiscard]] std::string toJavascript() const;

  // Keyed-archive form with the "entry_*" keys (the stored feed archives' format). Unknown
  // keys and values of the wrong kind are ignored; an "entry_updated" date (older
  // archives) leaves `updated` unset.
  [[nodiscard]] platform::Dictionary encode() const;
  [[nodiscard]] static Entry decode(const platform::Dictionary& archive);

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace core
