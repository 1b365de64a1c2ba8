// XMLElement: the wrapper of an element node, with attribute and child-element access.
//
// Ownership and thread rules are those of XMLNode (xml_node.h): elements inside a document are
// owned by it and handed out as plain pointers; a new or copied element is owned by the
// std::unique_ptr that returns it until it is added to a parent.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/xml_node.h"

namespace core {

class XMLElement : public XMLNode {
 public:
  // Wrappers of the element's attributes, in document order.
  std::vector<XMLNode*> attributes() const;
  // The first attribute whose local name equals `name` exactly; none when there is none.
  XMLNode* attributeForName(std::string_view name) const;
  // The stringValue() of that attribute, read without making its wrapper; none when there
  // is no such attribute.
  std::optional<std::string> valueOfAttribute(std::string_view name) const;
  // The value of the element's xml:base attribute (the attribute "base" in the XML
  // namespace, not another namespace's "base"); none when the element has none.
  std::optional<std::string> xmlBase() const;
  // valueOfAttribute() of each of `names` (at most 64), into the same place of `values`, in
  // one walk over the attributes.
  void valuesOfAttributes(std::span<const std::string_view> names,
                          std::span<std::optional<std::string>> values) const;
  // The child elements whose local name equals `name`, in order.
  std::vector<XMLElement*> elementsForName(std::string_view name) const;
  // The same among the first `firstChildren` child nodes, counted as children() counts them
  // (kinds without wrapper left out): no wrapper is made for the other children.
  std::vector<XMLElement*> elementsForName(std::string_view name, std::size_t firstChildren) const;

  // The child elements whose local name equals `localName` in the namespace `URI`, in
  // order; at most `most` of them, and no wrapper is made for the others.
  std::vector<XMLElement*> elementsForLocalName(std::string_view localName, std::string_view URI,
                                                std::size_t most) const;

  // Creation operations.
  //
  // Appends `child` (a detached node, as made by the creation operations or copy()) and
  // returns its wrapper, now owned by this element's owner. A document node, a node that
  // already belongs to a document, this element's own ancestor, or an attribute that the
  // element already carries is refused (invariant failure).
  XMLNode* addChild(std::unique_ptr<XMLNode> child);
  // Declares the namespace `ns` (made by namespaceWithName()) on the element and puts the
  // element in it.
  void addNamespace(const XMLNode& ns);
  // Appends a text child; an absent value is refused (invariant failure).
  void setStringValue(const std::optional<std::string>& value) override;
  // Creates a child element named `name`, appends it and returns it.
  XMLElement* subelement(std::string_view name);

 private:
  explicit XMLElement(_xmlNode* node, Ownership ownership) : XMLNode(node, ownership) {}
  friend class XMLNode;
};

}  // namespace core
