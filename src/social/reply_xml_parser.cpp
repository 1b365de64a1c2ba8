#include "social/reply_xml_parser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "social/zu_twitter_parser_delegate.h"

namespace social {
namespace {

static_assert(std::is_same_v<xmlChar, unsigned char>, "ReplyXMLEvents spells xmlChar out");

// What libxml2 hands every callback: the caller's events and data, and the depth reached.
struct Run {
  const ReplyXMLEvents& events;
  void* userData;
  xmlParserCtxtPtr context = nullptr;
  int depth = 0;
  bool tooDeep = false;
};

Run& runOf(void* ctx) {
  return *static_cast<Run*>(ctx);
}

void onStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount,
                    int defaultedCount, const xmlChar** attributes) {
  Run& run = runOf(ctx);
  if (run.tooDeep) return;
  if (++run.depth > kMaxReplyDepth) {
    run.tooDeep = true;
    xmlStopParser(run.context);
    return;
  }
  if (run.events.startElement) {
    run.events.startElement(run.userData, localname, prefix, uri, namespaceCount, namespaces,
                            attributeCount, defaultedCount, attributes);
  }
}

void onEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  Run& run = runOf(ctx);
  if (run.tooDeep) return;
  --run.depth;
  if (run.events.endElement) run.events.endElement(run.userData, localname, prefix, uri);
}

void onCharacters(void* ctx, const xmlChar* text, int length) {
  Run& run = runOf(ctx);
  if (!run.tooDeep && run.events.characters) run.events.characters(run.userData, text, length);
}

void onCDATA(void* ctx, const xmlChar* text, int length) {
  Run& run = runOf(ctx);
  if (!run.tooDeep && run.events.cdataBlock) run.events.cdataBlock(run.userData, text, length);
}

// Only the predefined entities exist. Declarations in the reply's DTD are kept by libxml2
// in a side document, but it looks there only when the user data is its own context,
// which it never is here.
xmlEntityPtr onGetEntity(void*, const xmlChar* name) {
  return xmlGetPredefinedEntity(name);
}

struct ContextFree {
  void operator()(xmlParserCtxtPtr context) const {
    // A DTD's declarations are kept in a side document, ours to free.
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  }
};

}  // namespace

std::optional<platform::Error> parseReplyXML(std::string_view xml, const ReplyXMLEvents& events,
                                             void* userData) {
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = &onStartElement;
  sax.endElementNs = &onEndElement;
  sax.characters = &onCharacters;
  // Without a CDATA callback libxml2 hands CDATA sections to the text callback.
  sax.cdataBlock = events.cdataBlock ? &onCDATA : nullptr;
  sax.getEntity = &onGetEntity;

  Run run{events, userData};
  std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreatePushParserCtxt(&sax, &run, nullptr, 0, nullptr));
  if (!context) return xmlParserError(XML_ERR_NO_MEMORY, "no XML parser could be made");
  run.context = context.get();
  // Entities are not substituted (XML_PARSE_NOENT stays off) and no DTD is loaded.
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);

  // libxml2 takes an int length: a reply is fed in parts.
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t offset = 0;
  int status = 0;
  do {
    const std::size_t length = std::min(kChunk, xml.size() - offset);
    const bool last = offset + length == xml.size();
    status = xmlParseChunk(context.get(), xml.data() + offset, static_cast<int>(length), last);
    offset += length;
  } while (status == 0 && !run.tooDeep && offset < xml.size());

  if (run.tooDeep) {
    return xmlParserError(XML_ERR_INTERNAL_ERROR, ("The reply nests elements deeper than " +
                                                   std::to_string(kMaxReplyDepth) + " levels.")
                                                      .c_str());
  }
  if (status == 0 && context->wellFormed) return std::nullopt;
  if (const xmlError* last = xmlCtxtGetLastError(context.get()); last && last->code != 0)
    return xmlParserError(last->code, last->message);
  return xmlParserError(XML_ERR_DOCUMENT_EMPTY, "The reply is empty.");
}

}  // namespace social
