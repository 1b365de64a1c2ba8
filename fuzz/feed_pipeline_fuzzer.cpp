// Feeds arbitrary bytes through the whole feed pipeline, the chain the feed download runs on
// a body: the encoding plan, one document per candidate encoding until one has children,
// then the Atom parser for a "feed" root and the RSS parser otherwise. Every text field of
// the resulting feed and its items, and each item's script form, must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/feed/atom_parser.h"
#include "core/feed/feed.h"
#include "core/feed/feed_document.h"
#include "core/feed/rss_parser.h"
#include "core/xml/xml_document.h"
#include "platform/base/log.h"
#include "platform/base/text_encoding.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Whatever the bytes, every text that leaves the pipeline is well-formed UTF-8.
void checkText(const std::optional<std::string>& text) {
  if (text) check(platform::isValidUTF8(*text));
}

void checkText(const core::Link& link) {
  checkText(link.href);
  checkText(link.title);
  checkText(link.rel);
  checkText(link.type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ScopedLogCapture quiet;
  std::span<const std::uint8_t> bytes(data, size);

  for (const std::string& encoding : platform::feedEncodingPlan(bytes).candidates) {
    // Every candidate conversion must succeed leniently and give valid UTF-8.
    auto converted = platform::convertToUTF8(bytes, encoding, platform::ConversionMode::Lenient);
    if (converted) check(platform::isValidUTF8(*converted));
    (void)platform::convertToUTF8(bytes, encoding, platform::ConversionMode::Strict);
  }
  std::shared_ptr<const core::XMLDocument> doc = core::feedDocument(bytes);
  std::unique_ptr<core::Feed> feed = core::parseFeedDocument(doc, nullptr);
  // Both parsers must also survive the other format's documents.
  if (doc) {
    core::ATOMParser atom(doc, nullptr);
    (void)atom.parse();
    core::RSSParser rss(doc, nullptr);
    (void)rss.parse();
  }
  if (!feed) return 0;
  checkText(feed->host);
  for (const core::Link& link : feed->links) checkText(link);
  for (const core::Entry& entry : feed->entries) {
    checkText(entry.title);
    checkText(entry.content);
    checkText(entry.guid);
    checkText(entry.author);
    checkText(entry.updated);
    checkText(entry.thumbnail);
    checkText(entry.summary);
    checkText(entry.formattedDescription);
    for (const core::Link& link : entry.links) checkText(link);
    checkText(entry.mediaContentURL);
    checkText(entry.mediaSummary);
    checkText(entry.type);
    (void)entry.getDisplayContent();
    (void)entry.getMediaLink();
    check(platform::isValidUTF8(entry.toJavascript()));
  }
  core::Feed copy(*feed);
  check(copy.entries.size() == feed->entries.size());
  return 0;
}
