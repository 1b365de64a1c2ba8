// parseReplyXML: runs libxml2's event (SAX2) parser over one XML reply of a web service
// (Twitter, Facebook) under the rules every such reply is read by.
//
// A reply is outside input:
//   - no network access and no DTD loading;
//   - no entity but the five predefined ones is expanded: a reply's own declarations are
//     never used, so a few kilobytes cannot grow into gigabytes of text (a reply that
//     refers to an entity of its own is refused as not well-formed);
//   - elements nest at most kMaxReplyDepth deep. A deeper reply stops with an error, so
//     neither libxml2 nor the records the callbacks build can grow a recursion that runs
//     out of stack. Real replies nest a handful of levels.
//
// The caller's element and text callbacks get its own user data (never libxml2's context,
// which would let libxml2 look entities up behind the entity callback). Only the
// callbacks listed in ReplyXMLEvents are used.
//
// Thread safety: no shared state; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/error.h"

namespace social {

// How deep the elements of a reply may nest (libxml2's own default limit for documents).
inline constexpr int kMaxReplyDepth = 256;

// The callbacks of one parse, any of them may be null: libxml2's startElementNs,
// endElementNs, characters and cdataBlock (xmlChar is unsigned char), so that callers'
// headers need no libxml2. Without a cdataBlock, CDATA sections go to `characters`.
struct ReplyXMLEvents {
  void (*startElement)(void* userData, const unsigned char* localname, const unsigned char* prefix,
                       const unsigned char* uri, int namespaceCount,
                       const unsigned char** namespaces, int attributeCount, int defaultedCount,
                       const unsigned char** attributes) = nullptr;
  void (*endElement)(void* userData, const unsigned char* localname, const unsigned char* prefix,
                     const unsigned char* uri) = nullptr;
  void (*characters)(void* userData, const unsigned char* text, int length) = nullptr;
  void (*cdataBlock)(void* userData, const unsigned char* text, int length) = nullptr;
};

// Parses `xml`, calling `events` with `userData`. Nothing when the reply was read whole and
// well-formed; otherwise the error (in kXMLParserErrorDomain, libxml2's code and message;
// too deep a reply has the code XML_ERR_INTERNAL_ERROR and says so).
[[nodiscard]] std::optional<platform::Error> parseReplyXML(std::string_view xml,
                                                           const ReplyXMLEvents& events,
                                                           void* userData);

}  // namespace social
