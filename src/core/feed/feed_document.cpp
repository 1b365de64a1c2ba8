#include "core/feed/feed_document.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/feed/atom_parser.h"
#include "core/feed/rss_parser.h"
#include "core/xml/reference_repair.h"
#include "core/xml/xml_document.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"

namespace core {

namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::shared_ptr<XMLDocument> feedDocument(std::span<const std::uint8_t> body) {
  const platform::FeedEncodingPlan plan = platform::feedEncodingPlan(body);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  const bool fallbacks = plan.candidates.size() > 1;
  const bool validUTF8 = platform::isValidUTF8(text);

  // The repair for the encodings with single-byte ASCII is the same for all of them: made
  // once, when the first of them is tried.
  std::optional<std::string> singleByteRepair;
  bool singleByteRepaired = false;
  std::string scratch;
  std::shared_ptr<XMLDocument> doc;
  for (platform::StringEncoding encoding : plan.candidates) {
    std::string_view input = text;
    if (encoding == platform::StringEncoding::UTF16) {
      std::optional<std::string> repaired = repairedReferences(body, utf16ByteOrder(body));
      if (repaired) input = scratch = std::move(*repaired);
    } else {
      if (!singleByteRepaired) {
        singleByteRepair = repairedReferences(body, CodeUnits::Bytes);
        singleByteRepaired = true;
      }
      if (singleByteRepair) input = *singleByteRepair;
      if (encoding == platform::StringEncoding::UTF8 && !validUTF8) {
        // libxml2's recovery passes a stray byte through and reads the rest of the document
        // as ISO Latin-1, so ill-formed UTF-8 never reaches it.
        if (fallbacks && !text.starts_with(kUTF8ByteOrderMark)) continue;
        input = scratch = platform::sanitizedUtf8(input);
      }
    }
    std::shared_ptr<XMLDocument> attempt =
        XMLDocument::createWithData(platform::bytesOf(input), platform::ianaName(encoding), 0);
    doc = attempt;
    if (attempt && attempt->childCount() > 0) break;
  }
  return doc;
}

std::unique_ptr<Feed> parseFeedDocument(std::shared_ptr<const XMLDocument> doc,
                                        FeedParserProgressTarget* object) {
  XMLElement* root = doc ? doc->rootElement() : nullptr;
  std::unique_ptr<Feed> feed;
  if (root && root->name() == "feed") {
    ATOMParser parser(std::move(doc), object);
    feed = parser.parse();
  } else {
    RSSParser parser(std::move(doc), object);
    feed = parser.parse();
  }
  return feed ? std::move(feed) : std::make_unique<Feed>();
}

}  // namespace core
