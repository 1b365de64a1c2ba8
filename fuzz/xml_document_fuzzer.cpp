// Feeds arbitrary bytes to the XML document reader and walks the resulting tree the way the
// feed parsers do: children, attributes, text, markup and the XPath queries of RSS and Atom.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/xml/xml_document.h"
#include "platform/base/log.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void walk(core::XMLNode* node, int depth) {
  (void)node->kind();
  (void)node->name();
  (void)node->prefix();
  (void)node->URI();
  (void)node->stringValue();
  (void)node->level();
  (void)node->index();
  if (node->kind() == core::XMLNode::Kind::Element) {
    auto* element = static_cast<core::XMLElement*>(node);
    for (core::XMLNode* attribute : element->attributes()) {
      check(attribute->parent() == node);
      (void)attribute->stringValue();
      (void)attribute->XMLString();
      if (auto name = attribute->name()) check(element->attributeForName(*name) != nullptr);
    }
    (void)element->elementsForName("link");
  }
  if (depth > 64) return;
  for (core::XMLNode* child : node->children()) {
    check(child->parent() == node);
    check(child->rootDocument() == node->rootDocument());
    walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ScopedLogCapture quiet;  // unhandled node kinds are logged
  // The first byte picks how the feed download would read the rest.
  std::string_view encoding = "UTF-8";
  if (size > 0) {
    switch (data[0] % 3) {
      case 1:
        encoding = "";
        break;
      case 2:
        encoding = "ISO-8859-1";
        break;
      default:
        break;
    }
    ++data;
    --size;
  }
  auto doc = core::XMLDocument::createWithData(std::span(data, size), encoding, 0);
  if (!doc) return 0;
  core::XMLElement* root = doc->rootElement();
  check(root == doc->rootElement());
  walk(doc.get(), 0);
  (void)doc->XMLString();
  (void)doc->XMLData();
  (void)doc->description();
  for (core::XMLNode* item : doc->nodesForXPath(".//item")) (void)item->XMLString();
  (void)doc->nodesForXPath(".//rdf:RDF", {{"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"}});
  (void)doc->nodesForXPath("./atom:feed/atom:entry", {{"atom", "http://www.w3.org/2005/Atom"}});
  if (root) {
    // A copy belongs to no document, so entity references in it no longer resolve and its
    // markup may differ; it must still be walkable on its own, after the document is gone.
    auto copied = root->copy();
    doc.reset();
    (void)copied->XMLString();
    walk(copied.get(), 0);
  }
  return 0;
}
