// From a downloaded feed body to a Feed: the document built with the body's encoding plan,
// then the parser its root element calls for.
//
// Real-world feeds break the XML rules in ways that must not cost their text: HTML
// entities and bare ampersands (repaired before parsing, see reference_repair.h), UTF-16
// in either byte order, and stray bytes in a UTF-8 body. Whatever the bytes, every string
// of the resulting document, and so of the feed, is well-formed UTF-8.
//
// Thread safety: free functions; the document and the feed belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/feed/feed.h"

namespace core {

class FeedParserProgressTarget;
class XMLDocument;

// The document of `body`: built with each candidate encoding of the body's plan
// (platform::feedEncodingPlan) in turn until one has children; the last attempt
// otherwise, null when no attempt gave a document.
// - UTF-8 is the reading of a declared UTF-8 body even with ill-formed bytes, which read
//   as U+FFFD. Among the fallbacks of an undeclared body, ill-formed UTF-8 is skipped so
//   that ISO Latin-1 reads it, unless the body starts with the UTF-8 byte-order mark.
// - UTF-16 takes its byte order from the byte-order mark, big-endian without one.
std::shared_ptr<XMLDocument> feedDocument(std::span<const std::uint8_t> body);

// The feed of `doc`: the Atom parser for a root element named "feed", the RSS parser (which
// also reads RDF) otherwise; an empty feed for no document. `object` receives the parsers'
// progress and may be null.
std::unique_ptr<Feed> parseFeedDocument(std::shared_ptr<const XMLDocument> doc,
                                        FeedParserProgressTarget* object);

}  // namespace core
