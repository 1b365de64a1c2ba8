/*
 * Implements Link's media-kind tests, which look for a substring in the type, the live-stream
 * check, and the keyed-archive form. Encode and decode use the same four keys, so a decoded link
 * compares equal to the one encoded.
 */
#include "core/feed/link.h"

#include <utility>

#include "core/feed/archive_coding.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace core {

namespace {

// An unset type is never media, and the search is case-sensitive: "Video/mp4" is not a video.
bool typeContains(const std::optional<std::string>& type, std::string_view what) {
  return type && type->find(what) != std::string::npos;
}

}  // namespace

Link::Link(std::optional<std::string> href, std::optional<std::string> rel,
           std::optional<std::string> type, std::optional<std::string> title)
    : href(std::move(href)), title(std::move(title)), rel(std::move(rel)), type(std::move(type)) {}

bool Link::isVideo() const {
  return typeContains(type, "video");
}
bool Link::isImage() const {
  return typeContains(type, "image");
}
bool Link::isAudio() const {
  return typeContains(type, "audio");
}
bool Link::isMedia() const {
  return isImage() || isVideo() || isAudio();
}

bool Link::isHttpLiveStreaming() const {
  TESSIVANE_DLOG("the link to test: " + (href ? *href : std::string("(null)")));
  // Any set type qualifies, whatever its value; lower-casing the href lets ".M3U8" match too.
  const bool live = type && href && platform::lowercase(*href).find("m3u8") != std::string::npos;
  TESSIVANE_DLOG(live ? "returning YES for httplivestreaming"
                      : "returning NO for httplivestreaming");
  return live;
}

platform::Dictionary Link::encode() const {
  platform::Dictionary archive;
  archive_coding::put(archive, "link_title", title);
  archive_coding::put(archive, "link_href", href);
  archive_coding::put(archive, "link_rel", rel);
  archive_coding::put(archive, "link_type", type);
  return archive;
}

// Each field missing from the archive stays nullopt.
Link Link::decode(const platform::Dictionary& archive) {
  Link link;
  link.title = archive_coding::string(archive, "link_title");
  link.href = archive_coding::string(archive, "link_href");
  link.rel = archive_coding::string(archive, "link_rel");
  link.type = archive_coding::string(archive, "link_type");
  return link;
}

}  // namespace core
