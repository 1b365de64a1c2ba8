// Feeds arbitrary bytes through the whole feed pipeline, the chain the feed download runs on
// a body: the encoding plan, one document per candidate encoding until one has children,
// then the Atom parser for a "feed" root and the RSS parser otherwise. The resulting feed
// and its items are read back field by field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/feed/atom_parser.h"
#include "core/feed/feed.h"
#include "core/feed/rss_parser.h"
#include "core/xml/xml_document.h"
#include "platform/base/log.h"
#include "platform/base/text_encoding.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void touch(const std::optional<std::string>& text) {
  if (text) (void)text->size();
}

void touch(const core::Link& link) {
  touch(link.href);
  touch(link.title);
  touch(link.rel);
  touch(link.type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ScopedLogCapture quiet;
  std::span<const std::uint8_t> bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  platform::FeedEncodingPlan plan = platform::feedEncodingPlan(bytes);
  const bool fallbacks = plan.candidates.size() > 1;
  const bool validUTF8 = platform::isValidUTF8(text);
  std::shared_ptr<const core::XMLDocument> doc;
  for (platform::StringEncoding encoding : plan.candidates) {
    // Every candidate conversion must succeed leniently and give valid UTF-8.
    auto converted = platform::convertToUTF8(bytes, encoding, platform::ConversionMode::Lenient);
    if (converted) check(platform::isValidUTF8(*converted));
    (void)platform::convertToUTF8(bytes, encoding, platform::ConversionMode::Strict);
    if (fallbacks && encoding == platform::StringEncoding::UTF8 && !validUTF8) continue;
    std::shared_ptr<core::XMLDocument> attempt =
        core::XMLDocument::createWithData(bytes, platform::ianaName(encoding), 0);
    doc = attempt;
    if (attempt && attempt->childCount() > 0) break;
  }

  core::XMLElement* root = doc ? doc->rootElement() : nullptr;
  std::unique_ptr<core::Feed> feed;
  if (root && root->name() == "feed") {
    core::ATOMParser parser(doc, nullptr);
    feed = parser.parse();
  } else {
    core::RSSParser parser(doc, nullptr);
    feed = parser.parse();
  }
  // Both parsers must also survive the other format's documents.
  if (doc) {
    core::ATOMParser atom(doc, nullptr);
    (void)atom.parse();
    core::RSSParser rss(doc, nullptr);
    (void)rss.parse();
  }
  if (!feed) return 0;
  touch(feed->host);
  for (const core::Link& link : feed->links) touch(link);
  for (const core::Entry& entry : feed->entries) {
    touch(entry.title);
    touch(entry.content);
    touch(entry.guid);
    touch(entry.author);
    touch(entry.updated);
    touch(entry.thumbnail);
    touch(entry.summary);
    touch(entry.formattedDescription);
    for (const core::Link& link : entry.links) touch(link);
    (void)entry.getDisplayContent();
    (void)entry.getMediaLink();
    (void)entry.toJavascript();
  }
  core::Feed copy(*feed);
  check(copy.entries.size() == feed->entries.size());
  return 0;
}
