// Link: one link of a feed or of a feed item (RSS link/enclosure/media content, Atom link).
//
// A plain value; every string may be unset (std::nullopt), which is not the same as empty:
// the media tests ask whether a type is set at all. Thread safety: like any value.
#pragma once

#include <optional>
#include <string>

#include "platform/base/value.h"

namespace core {

struct Link {
  std::optional<std::string> href;
  std::optional<std::string> title;
  std::optional<std::string> rel;
  std::optional<std::string> type;

  Link() = default;
  // initWithHref:rel:type:title:
  Link(std::optional<std::string> href, std::optional<std::string> rel,
       std::optional<std::string> type, std::optional<std::string> title);

  // `type` is set and contains "video" / "image" / "audio" (case-sensitive).
  [[nodiscard]] bool isVideo() const;
  [[nodiscard]] bool isImage() const;
  [[nodiscard]] bool isAudio() const;
  // isImage() || isVideo() || isAudio().
  [[nodiscard]] bool isMedia() const;
  // `type` is set (any value) and the lower-cased href contains "m3u8". Writes debug log lines.
  [[nodiscard]] bool isHttpLiveStreaming() const;

  // Keyed-archive form: "link_title", "link_href", "link_rel", "link_type"; unset fields
  // are left out, and missing or non-string keys read as unset.
  [[nodiscard]] platform::Dictionary encode() const;
  [[nodiscard]] static Link decode(const platform::Dictionary& archive);

  friend bool operator==(const Link&, const Link&) = default;
};

}  // namespace core
