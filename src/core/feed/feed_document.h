// From a downloaded feed body to a Feed: the document built with the body's encoding plan,
// then the parser its root element calls for.
//
// Real-world feeds break the XML rules in ways that must not cost their text: HTML
// entities and bare ampersands (repaired before parsing, see reference_repair.h), UTF-16
// and UTF-32 in either byte order with or without a byte-order mark, an encoding named only
// by the server, a declaration the bytes belie, and stray bytes in a UTF-8 body. Whatever
// the bytes, every string of the resulting document, and so of the feed, is well-formed
// UTF-8.
//
// Thread safety: free functions; the document and the feed belong to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/feed/feed.h"

namespace core {

class FeedParserProgressTarget;
class XMLDocument;

// The document of `body`: built with each candidate encoding of the body's plan
// (platform::feedEncodingPlan, told the server's `httpCharset`) in turn until one has
// children; the last attempt otherwise, null when no attempt gave a document.
// - Bytes read as UTF-8 that hold ill-formed sequences are read as UTF-8 (those sequences
//   as U+FFFD) when the body starts with the UTF-8 byte-order mark or is mostly UTF-8
//   (platform::isMostlyUTF8: a story pasted from elsewhere); otherwise they go to the next
//   candidate, or, where UTF-8 was the only one (a declaration or a server's label of
//   UTF-8), are read as Windows-1252 with a log line. A declared encoding of another name
//   the bytes do not read in is passed over the same way (FeedEncodingPlan::belied), logged.
// - UTF-16 takes the byte order the plan found; any other encoding is read by ICU, with
//   U+FFFD for what it cannot read. UTF-32, told by its byte-order mark or its first "<" as
//   XML tells it, is read as the UTF-8 it holds; the two unusual byte orders of UCS-4,
//   which no converter reads, give no document and a log line.
// - NUL bytes (U+0000 units in UTF-16) are dropped before any of this.
// - A body that does not read as a feed (its root element is not one a feed starts with,
//   Atom's feed only in Atom's namespace, and it holds no items) is read again from where a
//   feed may start when other text comes before it (a server's warning printed ahead of
//   the feed): UTF-16 found past that text, else its XML declarations and the start tags of
//   rss, feed or RDF roots in turn, the first few of them (that text may name a root of its
//   own). The first document that reads as a feed is taken, and the skip is logged.
// - A declared encoding name no converter knows costs nothing but a log line: the plan
//   reads the body by the server's charset, a byte-order mark or the bytes themselves, and
//   the parse keeps the encoding it is given over the declaration.
// - A document of more distinct names than any feed uses is read without the names past
//   the first ones (see StoryFilter and boundedNames()), and logged.
// - A story's links past the first kMaxLinksPerStory are left out (their number logged),
//   as are the comments and empty elements of a row past its first ones (see
//   reference_repair.h).
// The document stays on the calling thread (see XMLDocument::createWithData with a filter).
// When `stop` is given and turns true (the app is quitting), the parse ends at once and
// gives no document.
std::shared_ptr<XMLDocument> feedDocument(std::span<const std::uint8_t> body,
                                          std::string_view httpCharset = {},
                                          const std::atomic<bool>* stop = nullptr);

// The feed of `doc`: the Atom parser for a root element named "feed", the RSS parser (which
// also reads RDF) otherwise; an empty feed for no document. `object` receives the parsers'
// progress and may be null. `documentURL`, the address the document was read from, is the
// base of its relative addresses (AbstractParser::setDocumentURL); empty when unknown.
// References no table knows are logged once for the document (see UnknownReferenceLog).
// `stop` as for feedDocument: no further item is read.
std::unique_ptr<Feed> parseFeedDocument(std::shared_ptr<const XMLDocument> doc,
                                        FeedParserProgressTarget* object,
                                        std::string_view documentURL = {},
                                        const std::atomic<bool>* stop = nullptr);

}  // namespace core
