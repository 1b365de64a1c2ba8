#include "core/feed/entry.h"

#include <algorithm>

#include "core/feed/archive_coding.h"
#include "core/html_entities.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/string_utils.h"
#include "platform/ui/bitmap.h"

namespace core {

namespace {

bool nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// The story page shows title and content as text inside its markup: entities encoded and
// each line break (LF, CR or both) made one blank, as the page template expects. A blank,
// not nothing: the words on either side of a break stay apart.
std::optional<std::string> pageText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string encoded = stringByEncodingXMLEntities(*text);
  if (encoded.find_first_of("\r\n") == std::string::npos) return encoded;
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '\r' && i + 1 < encoded.size() && encoded[i + 1] == '\n') continue;
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

// An unset value is written as the text "(null)", as the page has always received it.
// Ill-formed UTF-8 is written as U+FFFD: the page reads the script as UTF-8.
std::string literal(const std::optional<std::string>& value) {
  return platform::javascriptStringLiteral(value ? platform::sanitizedUtf8(*value) : "(null)");
}

std::vector<Link> decodeLinks(const platform::Dictionary& archive, std::string_view key) {
  std::vector<Link> links;
  const platform::Value* value = archive_coding::find(archive, key);
  if (!value || !value->isArray()) return links;
  for (const platform::Value& item : *value->asArray()) {
    if (const platform::Dictionary* dictionary = item.asDictionary()) {
      links.push_back(Link::decode(*dictionary));
    }
  }
  return links;
}

platform::Array encodeLinks(const std::vector<Link>& links) {
  platform::Array array;
  array.reserve(links.size());
  for (const Link& link : links) array.emplace_back(link.encode());
  return array;
}

}  // namespace

std::optional<std::string> Entry::getDisplayContent() const {
  if (nonEmpty(content)) return content;
  if (nonEmpty(summary)) return summary;
  return title;
}

std::optional<Link> Entry::getMediaLink() const {
  for (const Link& link : links) {
    if (link.isVideo() || link.isAudio()) return link;
  }
  return std::nullopt;
}

std::string Entry::toJavascript() const {
  // guid, author and updated are escaped like title and content: each value is a complete
  // string literal, so no text of a feed can end it early or add script of its own.
  const std::string tabs(8, '\t');
  std::string script;
  script += tabs + "brevora_entry = new Object(); ";
  script += tabs + "brevora_entry.guid=" + literal(guid) + ";";
  script += tabs + "brevora_entry.title=" + literal(pageText(title)) + "; ";
  script += tabs + "brevora_entry.author=" + literal(author) + ";";
  script += tabs + "brevora_entry.updated=" + literal(updated) + ";";
  script += tabs + "brevora_entry.content=" + literal(pageText(getDisplayContent())) + ";";
  return script;
}

platform::Dictionary Entry::encode() const {
  using archive_coding::put;
  platform::Dictionary archive;
  put(archive, "entry_title", title);
  put(archive, "entry_content", content);
  archive.emplace("entry_links", platform::Value(encodeLinks(links)));
  put(archive, "entry_guid", guid);
  put(archive, "entry_author", author);
  put(archive, "entry_updated", updated);
  put(archive, "entry_thumbnail", thumbnail);
  put(archive, "media_summary", mediaSummary);
  if (thumbnailImage && !thumbnailImage->empty()) {
    archive.emplace("entry_thumbnail_image", platform::Value(*thumbnailImage));
  }
  put(archive, "entry_summary", summary);
  put(archive, "entry_formatted_description", formattedDescription);
  put(archive, "entry_type", type);
  if (geoPoint) archive.emplace("geo_point", platform::Value(geoPoint->encode()));
  put(archive, "media_content_url", mediaContentURL);
  archive.emplace("media_content_is_downloaded", platform::Value(mediaContentIsDownloaded));
  archive.emplace("entry_is_saved", platform::Value(isSaved));
  archive.emplace("use_host", platform::Value(useHost));
  return archive;
}

Entry Entry::decode(const platform::Dictionary& archive) {
  using archive_coding::string;
  Entry entry;
  entry.title = string(archive, "entry_title");
  entry.content = string(archive, "entry_content");
  entry.links = decodeLinks(archive, "entry_links");
  entry.guid = string(archive, "entry_guid");
  entry.author = string(archive, "entry_author");
  // Older archives kept a date object here; only text is taken.
  entry.updated = string(archive, "entry_updated");
  entry.thumbnail = string(archive, "entry_thumbnail");
  entry.mediaSummary = string(archive, "media_summary");
  if (const platform::Value* image = archive_coding::find(archive, "entry_thumbnail_image")) {
    // A stored thumbnail whose bytes were damaged on disk would stay blank for good: the
    // lists fetch a thumbnail only where none is stored. One that no longer reads as a
    // picture is left out, so it is fetched again.
    if (const platform::Data* png = image->asData();
        png && !png->empty() && platform::decode(std::span<const std::uint8_t>(*png))) {
      entry.thumbnailImage = *png;
    }
  }
  entry.summary = string(archive, "entry_summary");
  entry.formattedDescription = string(archive, "entry_formatted_description");
  entry.type = string(archive, "entry_type");
  if (const platform::Value* point = archive_coding::find(archive, "geo_point")) {
    if (const platform::Dictionary* dictionary = point->asDictionary()) {
      entry.geoPoint = GeoPoint::decode(*dictionary);
    }
  }
  entry.mediaContentURL = string(archive, "media_content_url");
  entry.mediaContentIsDownloaded = archive_coding::boolean(archive, "media_content_is_downloaded");
  entry.isSaved = archive_coding::boolean(archive, "entry_is_saved");
  entry.useHost = archive_coding::boolean(archive, "use_host");
  return entry;
}

}  // namespace core
