#include "core/xml/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "core/xml/xml_support.h"

namespace core {

namespace {

// Lenient parsing for real-world feeds (recover, quiet), and nothing that reaches outside the
// bytes: no network, no DTD loading and no entity substitution, so external entities are
// never read. XML_PARSE_HUGE stays off: libxml2's limits stop entity expansion bombs.
constexpr int kParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET;

std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> parse(const char* bytes, std::size_t size,
                                                 const char* encoding) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(nullptr, xmlFreeDoc);
  if (!bytes || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return doc;
  doc.reset(xmlReadMemory(bytes, static_cast<int>(size), nullptr, encoding, kParseOptions));
  return doc;
}

std::string pointerText(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

}  // namespace

XMLDocument::XMLDocument(_xmlNode* doc) : XMLNode(doc, Ownership::OwnsTree) {}

std::unique_ptr<XMLDocument> XMLDocument::createWithData(std::span<const std::uint8_t> data,
                                                         std::string_view encoding, int,
                                                         platform::Error* error) {
  std::string charset(encoding);
  auto doc = parse(reinterpret_cast<const char*>(data.data()), data.size(),
                   charset.empty() ? nullptr : charset.c_str());
  if (!doc) {
    platform::fail(error, {"XMLErrorDomain", -1, {}});
    return nullptr;
  }
  return std::unique_ptr<XMLDocument>(new XMLDocument(reinterpret_cast<xmlNode*>(doc.release())));
}

std::unique_ptr<XMLDocument> XMLDocument::createWithData(std::span<const std::uint8_t> data,
                                                         int options, platform::Error* error) {
  return createWithData(data, "UTF-8", options, error);
}

std::unique_ptr<XMLDocument> XMLDocument::createWithXMLString(std::string_view text, int,
                                                              platform::Error* error) {
  auto doc = parse(text.data(), text.size(), "UTF-8");
  if (!doc) {
    platform::fail(error, {"XMLErrorDomain", 1, {}});
    return nullptr;
  }
  return std::unique_ptr<XMLDocument>(new XMLDocument(reinterpret_cast<xmlNode*>(doc.release())));
}

std::unique_ptr<XMLDocument> XMLDocument::document() {
  xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc) invariantFailure("xmlNewDoc failed");
  return std::unique_ptr<XMLDocument>(new XMLDocument(reinterpret_cast<xmlNode*>(doc)));
}

std::unique_ptr<XMLDocument> XMLDocument::documentWithRootElement(
    std::unique_ptr<XMLElement> root) {
  auto doc = document();
  doc->addChild(std::move(root));
  return doc;
}

XMLElement* XMLDocument::rootElement() const {
  xmlNode* root = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(requireNode()));
  return static_cast<XMLElement*>(wrap(root));
}

platform::Data XMLDocument::XMLData() const {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemory(reinterpret_cast<xmlDoc*>(requireNode()), &buffer, &size);
  xml::String owned(buffer);
  if (!buffer || size <= 0) return {};
  return platform::Data(buffer, buffer + size);
}

std::string XMLDocument::XMLStringWithOptions(int options) const {
  XMLElement* root = rootElement();
  return root ? root->XMLStringWithOptions(options) : std::string();
}

std::unique_ptr<XMLNode> XMLDocument::copy() const {
  xmlDoc* copied = xmlCopyDoc(reinterpret_cast<xmlDoc*>(requireNode()), 1);
  if (!copied) invariantFailure("xmlCopyDoc failed");
  return std::unique_ptr<XMLNode>(new XMLDocument(reinterpret_cast<xmlNode*>(copied)));
}

std::string XMLDocument::description() const {
  xmlDoc* doc = reinterpret_cast<xmlDoc*>(requireNode());
  std::string text = "<XMLDocument " + pointerText(this) + " [" + pointerText(doc) + "]> ";
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
  xml::String owned(buffer);
  if (buffer && size > 0) text.append(reinterpret_cast<const char*>(buffer), size);
  return text;
}

XMLNode* XMLDocument::addChild(std::unique_ptr<XMLNode> child) {
  return adopt(std::move(child), nullptr);
}

XMLNode* XMLDocument::insertChild(std::unique_ptr<XMLNode> child, std::size_t index) {
  xmlNode* before = requireNode()->children;
  for (; before && index > 0; before = before->next) --index;
  if (index > 0) invariantFailure("insertChild index beyond the children.");
  return adopt(std::move(child), before);
}

}  // namespace core
