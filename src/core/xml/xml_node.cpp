#include "core/xml/xml_node.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <new>

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_support.h"
#include "platform/base/log.h"

namespace core {

namespace {

struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

bool isWrappedType(int type) {
  switch (type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Only elements and attributes carry a namespace; other node structs (the document above
// all) have different fields at that place.
xmlNs* namespaceOf(const xmlNode* node) {
  if (node->type == XML_ELEMENT_NODE) return node->ns;
  if (node->type == XML_ATTRIBUTE_NODE) return reinterpret_cast<const xmlAttr*>(node)->ns;
  return nullptr;
}

// XPath errors end in an empty result; libxml2 would otherwise print them.
void ignoreXPathError(void*, xmlError*) {}

// One XPath context for every query on this thread, whatever the document: making a
// context registers every XPath function anew, which would cost a small feed more than
// its query. Each query sets the document, node and namespaces it needs and clears them
// after. Freed when the thread ends; null when libxml2 could not make one.
xmlXPathContext* threadXPathContext() {
  struct Holder {
    ~Holder() {
      if (context) xmlXPathFreeContext(context);
    }
    xmlXPathContext* context = nullptr;
  };
  thread_local Holder holder;
  if (!holder.context) {
    holder.context = xmlXPathNewContext(nullptr);
    if (holder.context) holder.context->error = ignoreXPathError;
  }
  return holder.context;
}

constexpr std::array<std::string_view, 10> kVoidElements = {"br", "area",  "link", "img",  "param",
                                                            "hr", "input", "col",  "base", "meta"};

bool isVoidElement(std::string_view name) {
  for (auto v : kVoidElements) {
    if (v == name) return true;
  }
  return false;
}

void appendMarkup(std::string& out, const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      std::string name = xml::toString(node->name);
      out += '<';
      out += name;
      for (const xmlAttr* a = node->properties; a; a = a->next) {
        appendMarkup(out, reinterpret_cast<const xmlNode*>(a));
      }
      if (!node->children && isVoidElement(name)) {
        out += "/>";
        return;
      }
      out += '>';
      for (const xmlNode* c = node->children; c; c = c->next) appendMarkup(out, c);
      out += "</";
      out += name;
      out += '>';
      return;
    }
    case XML_ATTRIBUTE_NODE: {
      out += ' ';
      out += xml::toString(node->name);
      out += "=\"";
      xml::String value(xmlNodeGetContent(node));
      for (char ch : xml::toString(value.get())) {
        if (ch == '"') {
          out += "&quot;";
        } else {
          out += ch;
        }
      }
      out += '"';
      return;
    }
    case XML_TEXT_NODE:
      out += xml::toString(node->content);
      return;
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      return;
    default:
      platform::log("TODO not implemented type (" + std::to_string(node->type) + ").");
      return;
  }
}

}  // namespace

// Room for the wrappers of a few dozen nodes. Elements add nothing to a node's wrapper,
// so every slot takes either kind.
struct XMLNode::WrapperBlock {
  static constexpr std::size_t kSlots = 32;
  static_assert(sizeof(XMLElement) == sizeof(XMLNode) && alignof(XMLElement) == alignof(XMLNode));

  WrapperBlock() = default;
  WrapperBlock(const WrapperBlock&) = delete;
  WrapperBlock& operator=(const WrapperBlock&) = delete;
  ~WrapperBlock() {
    for (std::size_t i = 0; i < used; ++i) made[i]->~XMLNode();
  }

  bool full() const { return used == kSlots; }
  void* nextSlot() { return slots[used]; }
  XMLNode* keep(XMLNode* wrapper) { return made[used++] = wrapper; }

  alignas(XMLElement) std::byte slots[kSlots][sizeof(XMLElement)];
  XMLNode* made[kSlots];
  std::size_t used = 0;
};

// What an owner holds: the wrappers of its nodes in blocks, the first one inline (most
// documents need no other, and it saves the allocations), and what detached trees brought
// when they were added, their wrappers in place.
struct XMLNode::OwnedWrappers {
  OwnedWrappers() = default;
  OwnedWrappers(const OwnedWrappers&) = delete;
  OwnedWrappers& operator=(const OwnedWrappers&) = delete;
  ~OwnedWrappers() {
    nodePool.clear();
    adopted.clear();
    moreBlocks.clear();
  }

  // The block new wrappers go into, with room for one more.
  WrapperBlock& blockWithRoom() {
    WrapperBlock* last = moreBlocks.empty() ? &first : moreBlocks.back().get();
    if (!last->full()) return *last;
    // Default-initialised: the slots are not cleared first.
    moreBlocks.push_back(std::unique_ptr<WrapperBlock>(new WrapperBlock));
    return *moreBlocks.back();
  }

  WrapperBlock first;
  std::vector<std::unique_ptr<WrapperBlock>> moreBlocks;
  std::vector<std::unique_ptr<OwnedWrappers>> adopted;
  std::vector<std::unique_ptr<XMLNode>> nodePool;
};

XMLNode::OwnedWrappers& XMLNode::owned() const {
  // Default-initialised, as the blocks are.
  if (!owned_) owned_.reset(new OwnedWrappers);
  return *owned_;
}

XMLNode::XMLNode(_xmlNode* node, Ownership ownership)
    : node_(node), ownsTree_(ownership == Ownership::OwnsTree) {
  node_->_private = this;
}

XMLNode::XMLNode(_xmlNs* ns) : ns_(ns) {}

XMLNode::~XMLNode() {
  // The wrappers below go first: each one unhooks itself from its node, which must still
  // be alive then.
  owned_.reset();
  if (node_) {
    if (node_->_private == this) node_->_private = nullptr;
    if (ownsTree_) {
      if (node_->type == XML_DOCUMENT_NODE) {
        xmlFreeDoc(reinterpret_cast<xmlDoc*>(node_));
      } else {
        xmlFreeNode(node_);
      }
    }
  }
  if (ns_) xmlFreeNs(ns_);
}

void XMLNode::invariantFailure(std::string reason) {
  throw platform::Exception("NSInternalInconsistencyException", std::move(reason));
}

_xmlNode* XMLNode::requireNode() const {
  if (!node_) invariantFailure("XMLNode does not have attached libxml2 _node.");
  return node_;
}

XMLNode* XMLNode::poolOwner(_xmlNode* node) {
  if (node->doc && node->doc->_private) return static_cast<XMLNode*>(node->doc->_private);
  xmlNode* top = node;
  while (top->parent) top = top->parent;
  if (!top->_private) invariantFailure("XMLNode without an owning document or tree.");
  return static_cast<XMLNode*>(top->_private);
}

bool XMLNode::hasWrapperKind(const _xmlNode* node) {
  return isWrappedType(node->type);
}

XMLNode* XMLNode::wrap(_xmlNode* node) {
  if (!node) return nullptr;
  // The type is read first: libxml2 hands out namespace structs in XPath results, which
  // have no back pointer where a node has one.
  if (!isWrappedType(node->type)) {
    platform::log("TODO Unhandled type (" + std::to_string(node->type) + ").");
    return nullptr;
  }
  if (node->_private) return static_cast<XMLNode*>(node->_private);
  if (node->type == XML_DOCUMENT_NODE) return nullptr;  // documents are wrapped when made
  return poolOwner(node)->placeWrapper(node);
}

XMLNode* XMLNode::placeWrapper(_xmlNode* node) {
  WrapperBlock& block = owned().blockWithRoom();
  void* slot = block.nextSlot();
  return block.keep(node->type == XML_ELEMENT_NODE ? new (slot) XMLElement(node, Ownership::Pooled)
                                                   : new (slot) XMLNode(node, Ownership::Pooled));
}

std::unique_ptr<XMLNode> XMLNode::wrapDetached(_xmlNode* node) {
  if (node->type == XML_ELEMENT_NODE) {
    return std::unique_ptr<XMLNode>(new XMLElement(node, Ownership::OwnsTree));
  }
  return std::unique_ptr<XMLNode>(new XMLNode(node, Ownership::OwnsTree));
}

XMLNode* XMLNode::adopt(std::unique_ptr<XMLNode> child, _xmlNode* before) {
  xmlNode* parent = requireNode();
  if (!child) invariantFailure("Cannot addChild with no node.");
  xmlNode* node = child->requireNode();
  if (!child->ownsTree_ || node->doc || node->parent || node->type == XML_DOCUMENT_NODE) {
    invariantFailure(
        "Cannot addChild with a node that already is part of a document. Copy it first!");
  }
  for (xmlNode* a = parent; a; a = a->parent) {
    if (a == node) invariantFailure("Cannot addChild with an ancestor of the parent.");
  }
  if (node->type == XML_ATTRIBUTE_NODE) {
    // libxml2 would free an attribute of the same name, and with it a wrapper in use.
    xmlNs* ns = namespaceOf(node);
    if (parent->type != XML_ELEMENT_NODE || before ||
        xmlHasNsProp(parent, node->name, ns ? ns->href : nullptr)) {
      invariantFailure("Cannot addChild with this attribute.");
    }
  }
  XMLNode* owner = poolOwner(parent);
  xmlNode* linked = before ? xmlAddPrevSibling(before, node) : xmlAddChild(parent, node);
  if (!linked) invariantFailure("Cannot addChild with this node.");
  child->ownsTree_ = false;
  if (linked != node) {
    // libxml2 merged the text into a neighbour and freed our node.
    child->node_ = nullptr;
    return wrap(linked);
  }
  // What the tree brought moves whole, its wrappers in place.
  OwnedWrappers& taken = owner->owned();
  if (child->owned_) taken.adopted.push_back(std::move(child->owned_));
  XMLNode* result = child.get();
  taken.nodePool.push_back(std::move(child));
  return result;
}

XMLNode::Kind XMLNode::kind() const {
  if (ns_) return Kind::Namespace;
  return static_cast<Kind>(requireNode()->type);
}

std::optional<std::string> XMLNode::name() const {
  if (ns_) return xml::toOptional(ns_->prefix);
  return xml::toOptional(requireNode()->name);
}

std::string_view XMLNode::nameView() const {
  return xml::toView(ns_ ? ns_->prefix : requireNode()->name);
}

std::optional<std::string> XMLNode::prefix() const {
  if (ns_) return std::nullopt;
  xmlNs* ns = namespaceOf(requireNode());
  return ns ? xml::toOptional(ns->prefix) : std::nullopt;
}

std::string_view XMLNode::prefixView() const {
  if (ns_) return {};
  const xmlNs* ns = namespaceOf(requireNode());
  return ns ? xml::toView(ns->prefix) : std::string_view();
}

std::optional<std::string> XMLNode::URI() const {
  if (ns_) return xml::toOptional(ns_->href);
  xmlNs* ns = namespaceOf(requireNode());
  return ns ? xml::toOptional(ns->href) : std::nullopt;
}

std::string_view XMLNode::URIView() const {
  const xmlNs* ns = ns_ ? ns_ : namespaceOf(requireNode());
  return ns ? xml::toView(ns->href) : std::string_view();
}

std::optional<std::string> XMLNode::stringValue() const {
  if (ns_) return xml::toOptional(ns_->href);
  return textOf(requireNode());
}

std::optional<std::string_view> XMLNode::stringValueView(std::string& copy) const {
  auto view = [](const xmlChar* text) {
    return std::optional<std::string_view>(reinterpret_cast<const char*>(text));
  };
  if (ns_) return ns_->href ? view(ns_->href) : std::nullopt;
  xmlNode* node = requireNode();
  // The text that textOf() would copy, where it is one piece of the tree.
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return node->content ? view(node->content) : std::nullopt;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      if (const xmlNode* only = node->children;
          only && !only->next &&
          (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        return only->content && *only->content ? view(only->content) : std::nullopt;
      }
      break;
    default:
      break;
  }
  std::optional<std::string> text = textOf(node);
  if (!text) return std::nullopt;
  copy = std::move(*text);
  return copy;
}

std::optional<std::string> XMLNode::textOf(xmlNode* node) {
  xml::String text;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return xml::toOptional(node->content);
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      // Most elements and attributes hold one text node, which is all their text: read it
      // in place rather than through a copy that libxml2 allocates.
      if (const xmlNode* only = node->children;
          only && !only->next &&
          (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        return only->content && *only->content ? xml::toOptional(only->content) : std::nullopt;
      }
      [[fallthrough]];
    case XML_DOCUMENT_NODE:
      // All descendant text, not only the direct text children.
      text.reset(xmlNodeGetContent(node));
      break;
    default:
      text.reset(xmlNodeListGetString(node->doc, node->children, 1));
      break;
  }
  if (!text || !*text) return std::nullopt;
  return xml::toString(text.get());
}

std::vector<XMLNode*> XMLNode::children() const {
  std::vector<XMLNode*> result;
  for (xmlNode* c = requireNode()->children; c; c = c->next) {
    if (XMLNode* w = wrap(c)) result.push_back(w);
  }
  return result;
}

std::vector<XMLElement*> XMLNode::childElements() const {
  std::vector<XMLElement*> result;
  // Counted first: the list is made for every item of a feed, and grown it would be
  // allocated several times over.
  std::size_t elements = 0;
  for (xmlNode* c = requireNode()->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) ++elements;
  }
  result.reserve(elements);
  for (xmlNode* c = requireNode()->children; c; c = c->next) {
    // An element's wrapper is always an XMLElement.
    if (c->type == XML_ELEMENT_NODE) result.push_back(static_cast<XMLElement*>(wrap(c)));
  }
  return result;
}

namespace {

xmlNode* elementFrom(xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

XMLElement* XMLNode::firstElementChild() const {
  // An element's wrapper is always an XMLElement.
  return static_cast<XMLElement*>(wrap(elementFrom(requireNode()->children)));
}

XMLElement* XMLNode::nextElementSibling() const {
  return static_cast<XMLElement*>(wrap(elementFrom(requireNode()->next)));
}

std::vector<XMLElement*> XMLNode::descendantElementsForName(std::string_view localName,
                                                            std::size_t most,
                                                            InNamespace inNamespace) const {
  std::vector<XMLElement*> result;
  const xmlNode* top = requireNode();
  // Only elements hold elements: an entity reference's children are its declaration, and
  // a DTD's are declarations too, which the XPath axis does not enter either.
  xmlNode* node = top->children;
  while (node && result.size() < most) {
    if (node->type == XML_ELEMENT_NODE) {
      if ((!node->ns || inNamespace == InNamespace::Any) && node->name &&
          std::string_view(reinterpret_cast<const char*>(node->name)) == localName) {
        result.push_back(static_cast<XMLElement*>(wrap(node)));
      }
      if (node->children) {
        node = node->children;
        continue;
      }
    }
    while (node != top && !node->next) node = node->parent;
    node = node == top ? nullptr : node->next;
  }
  return result;
}

std::size_t XMLNode::childCount() const {
  std::size_t count = 0;
  for (xmlNode* c = requireNode()->children; c; c = c->next) ++count;
  return count;
}

XMLNode* XMLNode::childAtIndex(std::size_t index) const {
  xmlNode* c = requireNode()->children;
  for (; c && index > 0; c = c->next) --index;
  return wrap(c);
}

XMLNode* XMLNode::parent() const {
  xmlNode* p = requireNode()->parent;
  if (!p || !isWrappedType(p->type)) return nullptr;
  return static_cast<XMLNode*>(p->_private);
}

XMLNode* XMLNode::nextSibling() const {
  return wrap(requireNode()->next);
}

XMLNode* XMLNode::previousSibling() const {
  return wrap(requireNode()->prev);
}

XMLDocument* XMLNode::rootDocument() const {
  xmlNode* node = requireNode();
  xmlDoc* doc = node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDoc*>(node) : node->doc;
  return doc ? static_cast<XMLDocument*>(static_cast<XMLNode*>(doc->_private)) : nullptr;
}

std::size_t XMLNode::level() const {
  std::size_t level = 0;
  for (xmlNode* p = requireNode()->parent; p; p = p->parent) ++level;
  return level;
}

std::size_t XMLNode::index() const {
  std::size_t index = 0;
  for (xmlNode* p = requireNode()->prev; p; p = p->prev) ++index;
  return index;
}

std::vector<XMLNode*> XMLNode::nodesForXPath(std::string_view xpath, platform::Error* error) const {
  return nodesForXPath(xpath, {}, error);
}

std::vector<XMLNode*> XMLNode::nodesForXPath(
    std::string_view xpath, const std::map<std::string, std::string>& namespaceMappings,
    platform::Error*) const {
  xmlNode* node = requireNode();
  std::vector<XMLNode*> result;
  xmlDoc* doc = node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDoc*>(node) : node->doc;
  xmlXPathContext* context = threadXPathContext();
  if (!context) return result;
  // As a new context of this document has them: this query's node and namespaces, no
  // position.
  xmlXPathRegisteredNsCleanup(context);
  context->doc = doc;
  context->node = node;
  context->contextSize = -1;
  context->proximityPosition = -1;
  for (const auto& [prefix, uri] : namespaceMappings) {
    xmlXPathRegisterNs(context, xml::cast(prefix), xml::cast(uri));
  }
  std::string expression(xpath);
  std::unique_ptr<xmlXPathObject, XPathObjectFree> object(
      xmlXPathEvalExpression(xml::cast(expression), context));
  // The context keeps nothing of this document once the query is over.
  xmlXPathRegisteredNsCleanup(context);
  context->doc = nullptr;
  context->node = nullptr;
  if (!object || object->type != XPATH_NODESET || !object->nodesetval) return result;
  const xmlNodeSet* set = object->nodesetval;
  for (int i = 0; i < set->nodeNr; ++i) {
    if (XMLNode* w = wrap(set->nodeTab[i])) result.push_back(w);
  }
  return result;
}

std::string XMLNode::XMLStringWithOptions(int) const {
  std::string out;
  if (ns_) return out;
  appendMarkup(out, requireNode());
  return out;
}

std::unique_ptr<XMLNode> XMLNode::copy() const {
  if (ns_) {
    xmlNs* ns = xmlCopyNamespace(ns_);
    if (!ns) invariantFailure("xmlNewNs failed");
    return std::unique_ptr<XMLNode>(new XMLNode(ns));
  }
  xmlNode* node = requireNode();
  xmlNode* copied = nullptr;
  if (node->type == XML_ATTRIBUTE_NODE) {
    // libxml2 would copy a lone attribute into its old document (and its name dictionary),
    // which the copy may outlive; make a free-standing one with the resolved value instead.
    xml::String value(xmlNodeListGetString(node->doc, node->children, 1));
    copied = reinterpret_cast<xmlNode*>(xmlNewProp(
        nullptr, node->name, value ? value.get() : reinterpret_cast<const xmlChar*>("")));
  } else {
    copied = xmlDocCopyNode(node, nullptr, 1);
  }
  if (!copied) invariantFailure("xmlDocCopyNode failed");
  return wrapDetached(copied);
}

std::string XMLNode::description() const {
  const char* className = "XMLNode";
  if (node_ && node_->type == XML_ELEMENT_NODE) className = "XMLElement";
  return "<" + std::string(className) + " " + platform::addressText(this) + " [" +
         platform::addressText(node_) + "] " + name().value_or("(null)") + " " + XMLString() + ">";
}

std::unique_ptr<XMLElement> XMLNode::elementWithName(std::string_view name) {
  std::string n(name);
  xmlNode* node = xmlNewNode(nullptr, xml::cast(n));
  if (!node) invariantFailure("xmlNewNode failed");
  return std::unique_ptr<XMLElement>(new XMLElement(node, Ownership::OwnsTree));
}

std::unique_ptr<XMLElement> XMLNode::elementWithName(std::string_view name,
                                                     std::string_view stringValue) {
  auto element = elementWithName(name);
  element->setStringValue(std::string(stringValue));
  return element;
}

std::unique_ptr<XMLElement> XMLNode::elementWithNameURI(std::string_view name,
                                                        std::string_view URI) {
  auto element = elementWithName(name);
  std::string uri(URI);
  xmlNs* ns = xmlNewNs(element->node_, xml::cast(uri), nullptr);
  if (!ns) invariantFailure("xmlNewNs failed");
  xmlSetNs(element->node_, ns);
  return element;
}

std::unique_ptr<XMLNode> XMLNode::namespaceWithName(std::string_view name,
                                                    std::string_view stringValue) {
  std::string prefix(name);
  std::string uri(stringValue);
  xmlNs* ns = xmlNewNs(nullptr, xml::cast(uri), prefix.empty() ? nullptr : xml::cast(prefix));
  if (!ns) invariantFailure("xmlNewNs failed");
  return std::unique_ptr<XMLNode>(new XMLNode(ns));
}

std::unique_ptr<XMLNode> XMLNode::processingInstructionWithName(std::string_view name,
                                                                std::string_view stringValue) {
  std::string n(name);
  std::string value(stringValue);
  xmlNode* node = xmlNewPI(xml::cast(n), xml::cast(value));
  if (!node) invariantFailure("xmlNewPI failed");
  return wrapDetached(node);
}

void XMLNode::setStringValue(const std::optional<std::string>&) {
  invariantFailure("TODO");
}

}  // namespace core
