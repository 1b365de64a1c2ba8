/*
 * Implements XMLElement's attribute and child-element lookups by walking libxml2's property and
 * child lists directly. A wrapper is made only for a node that is returned; values are read with
 * textOf() and need no wrapper. The creation operations append nodes through the base class's
 * adopt(), which moves a detached tree and its wrappers to this element's owner. Every method
 * starts with requireNode(), which throws when no libxml2 node is attached.
 */
#include "core/xml/xml_element.h"

#include <libxml/tree.h>

#include <cstdint>

#include "core/xml/xml_support.h"

namespace core {

namespace {

// Compares the unprefixed local name exactly and case-sensitively, so "x:prefixed" or "HREF" never
// match. A node without a name never matches.
bool hasName(const xmlNode* node, std::string_view name) {
  return node->name && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

}  // namespace

std::vector<XMLNode*> XMLElement::attributes() const {
  std::vector<XMLNode*> result;
  for (xmlAttr* a = requireNode()->properties; a; a = a->next) {
    if (XMLNode* w = wrap(reinterpret_cast<xmlNode*>(a))) result.push_back(w);
  }
  return result;
}

XMLNode* XMLElement::attributeForName(std::string_view name) const {
  for (xmlAttr* a = requireNode()->properties; a; a = a->next) {
    auto* node = reinterpret_cast<xmlNode*>(a);
    if (hasName(node, name)) return wrap(node);
  }
  return nullptr;
}

std::optional<std::string> XMLElement::valueOfAttribute(std::string_view name) const {
  for (xmlAttr* a = requireNode()->properties; a; a = a->next) {
    auto* node = reinterpret_cast<xmlNode*>(a);
    // Returns at the first match, so a later attribute of the same local name in another namespace
    // is never read. An empty value gives none, because textOf() maps empty text to none.
    if (hasName(node, name)) return textOf(node);
  }
  return std::nullopt;
}

std::optional<std::string> XMLElement::xmlBase() const {
  for (xmlAttr* a = requireNode()->properties; a; a = a->next) {
    // Matches by namespace URI, not by prefix, so a "base" attribute in another namespace is
    // skipped.
    if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) &&
        xmlStrEqual(a->name, BAD_CAST "base")) {
      return textOf(reinterpret_cast<xmlNode*>(a));
    }
  }
  return std::nullopt;
}

void XMLElement::valuesOfAttributes(std::span<const std::string_view> names,
                                    std::span<std::optional<std::string>> values) const {
  // Each name needs one bit of the 64-bit `found` mask, which is why the limit is 64.
  if (names.size() > 64 || values.size() != names.size()) {
    invariantFailure("valuesOfAttributes takes one value for each of at most 64 names.");
  }
  for (std::optional<std::string>& value : values) value.reset();
  // The first attribute of each name decides, even when it has no value.
  std::uint64_t found = 0;
  // For example, 3 names give all = 0b111. Shifting by 64 would be undefined, so a full set is
  // written as all ones.
  const std::uint64_t all =
      names.size() == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << names.size()) - 1;
  // Stops as soon as every name has been found, without walking the remaining attributes.
  for (xmlAttr* a = requireNode()->properties; a && found != all; a = a->next) {
    auto* node = reinterpret_cast<xmlNode*>(a);
    if (!node->name) continue;
    const std::string_view name(reinterpret_cast<const char*>(node->name));
    // There is no break here, so a name repeated in `names` takes the same first attribute in each
    // of its places.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if ((found >> i & 1) == 0 && names[i] == name) {
        found |= std::uint64_t(1) << i;
        values[i] = textOf(node);
      }
    }
  }
}

std::vector<XMLElement*> XMLElement::elementsForName(std::string_view name) const {
  std::vector<XMLElement*> result;
  for (xmlNode* c = requireNode()->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && hasName(c, name)) {
      result.push_back(static_cast<XMLElement*>(wrap(c)));
    }
  }
  return result;
}

std::vector<XMLElement*> XMLElement::elementsForName(std::string_view name,
                                                     std::size_t firstChildren) const {
  std::vector<XMLElement*> result;
  std::size_t counted = 0;
  // For example, with "t<link>1</link><!--c--><?pi x?><link>2</link>" and firstChildren = 3, the
  // counted nodes are the text, the first link and the comment. The processing instruction is not
  // counted, so the result is {"1"}.
  for (xmlNode* c = requireNode()->children; c && counted < firstChildren; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      ++counted;
      if (hasName(c, name)) result.push_back(static_cast<XMLElement*>(wrap(c)));
    } else if (hasWrapperKind(c)) {
      ++counted;
    } else {
      (void)wrap(c);  // says, as children() does, that this kind has no wrapper
    }
  }
  return result;
}

std::vector<XMLElement*> XMLElement::elementsForLocalName(std::string_view localName,
                                                          std::string_view URI,
                                                          std::size_t most) const {
  std::vector<XMLElement*> result;
  // With most = 0, no child is visited.
  for (xmlNode* c = requireNode()->children; c && result.size() < most; c = c->next) {
    // An element with no namespace never matches, even when `URI` is empty.
    if (c->type == XML_ELEMENT_NODE && hasName(c, localName) && c->ns && c->ns->href &&
        std::string_view(reinterpret_cast<const char*>(c->ns->href)) == URI) {
      result.push_back(static_cast<XMLElement*>(wrap(c)));
    }
  }
  return result;
}

XMLNode* XMLElement::addChild(std::unique_ptr<XMLNode> child) {
  // When libxml2 merges a text child into an existing last text child, the returned wrapper is
  // that neighbour's.
  return adopt(std::move(child), nullptr);
}

void XMLElement::addNamespace(const XMLNode& ns) {
  xmlNode* node = requireNode();
  if (!ns.ns_) invariantFailure("addNamespace needs a namespace node.");
  xmlNs* declared = xmlNewNs(node, ns.ns_->href, ns.ns_->prefix);
  if (!declared) invariantFailure("xmlNewNs failed");
  // Puts the element itself in the newly declared namespace, which is what gives it the prefix and
  // URI.
  xmlSetNs(node, declared);
}

void XMLElement::setStringValue(const std::optional<std::string>& value) {
  xmlNode* node = requireNode();
  if (!value) invariantFailure("XMLElement setStringValue should not be null");
  xmlNode* text = xmlNewDocTextLen(node->doc, xml::cast(*value), static_cast<int>(value->size()));
  if (!text) invariantFailure("xmlNewText failed");
  // libxml2 may merge the new text into a last text child and free it; it has no wrapper.
  if (!xmlAddChild(node, text)) {
    // The text was not linked into the tree, so it is freed here before the throw.
    xmlFreeNode(text);
    invariantFailure("Cannot add text");
  }
}

XMLElement* XMLElement::subelement(std::string_view name) {
  // The cast holds because an element node's wrapper is always an XMLElement, and adopt() returns
  // that same object.
  return static_cast<XMLElement*>(addChild(elementWithName(name)));
}

}  // namespace core
