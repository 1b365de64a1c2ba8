// XMLNode: the read-only wrapper of one node of a libxml2 tree, the base of XMLElement and
// XMLDocument.
//
// The feed download and the feed parsers read feeds through these wrappers: a node's name,
// kind, text, children and attributes, XPath queries with namespace prefixes, and the markup
// that the story page shows when an element has no text. A few creation operations build new
// trees; the app itself only reads.
//
// Ownership: every wrapper of a node inside a document is owned by that document, and the
// node points back to its wrapper, so asking twice for the same node gives the same object.
// Wrappers are handed out as plain pointers that stay valid as long as the document. A node
// made by a creation operation or by copy() belongs to no document: its wrapper comes back as
// a std::unique_ptr that owns the detached libxml2 tree (and the wrappers of its nodes) until
// addChild() hands it to a parent, whose owner then takes it over.
//
// Nodes of kinds that are not wrapped (entity references, DTD nodes, namespaces found by
// XPath...) are never handed out: an operation that would return one returns none for it.
//
// Invariant failures (a wrapper without a node, a node added under two parents, libxml2
// running out of memory while creating nodes) are programming errors: they throw
// platform::Exception("NSInternalInconsistencyException", ...). Input errors never throw.
//
// Thread safety: a document and its wrappers are used by one thread at a time; no locks.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

struct _xmlNode;
struct _xmlNs;

namespace core {

class XMLDocument;
class XMLElement;

class XMLNode {
 public:
  // The libxml2 node type numbers of the kinds that have wrappers (processing instructions
  // and namespaces exist only as products of the creation operations).
  enum class Kind : int {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CDATASection = 4,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    Namespace = 18,
  };

  virtual ~XMLNode();
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;

  Kind kind() const;
  // Elements and attributes: the local name, without prefix ("thumbnail" for
  // media:thumbnail). Other nodes: libxml2's name ("text", "comment"); none for a document.
  std::optional<std::string> name() const;
  std::optional<std::string> localName() const { return name(); }
  // The same name, viewed in place (empty for none): for comparisons, valid as long as the
  // node.
  std::string_view nameView() const;
  // Prefix and URI of the node's namespace; none without one.
  std::optional<std::string> prefix() const;
  std::optional<std::string> URI() const;
  // The same prefix and URI, viewed in place (empty for none), as nameView() is.
  std::string_view prefixView() const;
  std::string_view URIView() const;

  // Text and CDATA nodes: their own content. Elements, attributes and documents: the text of
  // all their descendants, entity references resolved (<a>x<b>y</b>z</a> gives "xyz").
  // None when there is no text (an empty element).
  std::optional<std::string> stringValue() const;
  // The same text viewed in place where the node holds it in one piece (most elements and
  // attributes hold one text node), and otherwise copied into `copy`, which the view then
  // shows; valid as long as the node, or `copy`.
  std::optional<std::string_view> stringValueView(std::string& copy) const;

  // Wrappers of the child nodes in order (children of kinds without wrapper are left out).
  std::vector<XMLNode*> children() const;
  // The element children alone, in order: no wrapper is made for the others.
  std::vector<XMLElement*> childElements() const;
  // The same one at a time, without a list: the first element child, and the next element
  // after this node among its siblings; none when there is none.
  XMLElement* firstElementChild() const;
  XMLElement* nextElementSibling() const;
  // Which namespaces a search by local name takes its elements from.
  enum class InNamespace {
    None,  // those in no namespace, as an XPath name without prefix finds them
    Any,
  };
  // The elements below this node named `localName`, in document order: in no namespace, as
  // the XPath ".//localName" finds them, or in any; at most `most` of them, and no wrapper is
  // made for the others.
  std::vector<XMLElement*> descendantElementsForName(
      std::string_view localName, std::size_t most,
      InNamespace inNamespace = InNamespace::None) const;
  // The number of child nodes, and the n-th of them (none past the end or for a kind
  // without wrapper).
  std::size_t childCount() const;
  XMLNode* childAtIndex(std::size_t index) const;

  // The wrapper that already exists for the parent; none when the parent has none yet.
  XMLNode* parent() const;
  XMLNode* nextSibling() const;
  XMLNode* previousSibling() const;
  // The wrapper of the node's document; none for a node that belongs to no document.
  XMLDocument* rootDocument() const;
  // Number of ancestors, and number of preceding siblings.
  std::size_t level() const;
  std::size_t index() const;

  // Evaluates `xpath` with this node as the context node and returns the wrappers of the
  // resulting node set, in order. A result that is not a node set, an empty set or an
  // expression that fails gives an empty array. `error` is never set.
  std::vector<XMLNode*> nodesForXPath(std::string_view xpath,
                                      platform::Error* error = nullptr) const;
  // The same, with each prefix of `namespaceMappings` bound to its namespace URI.
  std::vector<XMLNode*> nodesForXPath(std::string_view xpath,
                                      const std::map<std::string, std::string>& namespaceMappings,
                                      platform::Error* error = nullptr) const;

  // The node's markup: an element as "<name attrs>children</name>" (or "<name attrs/>" for
  // the void elements br, area, link, img, param, hr, input, col, base, meta without
  // children), an attribute as ` name="value"` with '"' written as "&quot;", text as it
  // stands; CDATA, comments and other kinds give nothing. `options` is not used.
  std::string XMLString() const { return XMLStringWithOptions(0); }
  virtual std::string XMLStringWithOptions(int options) const;

  // A wrapper of a deep copy of the node; the copy belongs to no document.
  virtual std::unique_ptr<XMLNode> copy() const;

  // "<XMLNode 0x.. [0x..] name markup>" for logs.
  virtual std::string description() const;

  // Creation operations. Each returns a detached node that its wrapper owns.
  static std::unique_ptr<XMLElement> elementWithName(std::string_view name);
  static std::unique_ptr<XMLElement> elementWithName(std::string_view name,
                                                     std::string_view stringValue);
  // elementWithName:URI: -- an element in the default namespace `URI`.
  static std::unique_ptr<XMLElement> elementWithNameURI(std::string_view name,
                                                        std::string_view URI);
  // A namespace declaration: name() is the prefix, stringValue() the URI.
  static std::unique_ptr<XMLNode> namespaceWithName(std::string_view name,
                                                    std::string_view stringValue);
  static std::unique_ptr<XMLNode> processingInstructionWithName(std::string_view name,
                                                                std::string_view stringValue);

  // Not supported on plain nodes: throws. XMLElement appends a text child instead.
  virtual void setStringValue(const std::optional<std::string>& value);

 protected:
  enum class Ownership { Pooled, OwnsTree };
  XMLNode(_xmlNode* node, Ownership ownership);

  // The wrapper of `node`, made on first use and owned by the node's document (or by the
  // root of its detached tree). Null for null and for kinds without wrapper.
  static XMLNode* wrap(_xmlNode* node);
  // Whether nodes of this node's kind get a wrapper.
  static bool hasWrapperKind(const _xmlNode* node);
  // What stringValue() gives for `node`.
  static std::optional<std::string> textOf(_xmlNode* node);
  // Wraps a freshly made detached tree whose root wrapper will own it.
  static std::unique_ptr<XMLNode> wrapDetached(_xmlNode* node);
  // Links the detached tree of `child` under this node, before `before` or at the end, and
  // moves its wrappers to this node's owner. Returns the wrapper of the linked node (libxml2
  // merges a text node into a neighbouring one; then that neighbour's wrapper).
  XMLNode* adopt(std::unique_ptr<XMLNode> child, _xmlNode* before);
  // Throws the invariant failure when the wrapper has no node.
  _xmlNode* requireNode() const;
  [[noreturn]] static void invariantFailure(std::string reason);

  _xmlNode* node_ = nullptr;

 private:
  XMLNode(_xmlNs* ns);
  static XMLNode* poolOwner(_xmlNode* node);

  // A namespace made by namespaceWithName(); such a wrapper has no node.
  _xmlNs* ns_ = nullptr;
  bool ownsTree_ = false;
  // Makes the wrapper of `node` in this owner's blocks.
  XMLNode* placeWrapper(_xmlNode* node);

  // Wrappers of the nodes below this one, when this wrapper owns a document or a detached
  // tree: those added as detached trees, and those made on first use, side by side in
  // blocks (a parse wraps hundreds of nodes; an allocation for each was a good part of
  // its cost). They go before the tree is freed, so each wrapper can still unhook itself.
  // Made when the first one is: the other wrappers own none, and are made and destroyed
  // for every node a parser reads.
  struct WrapperBlock;
  struct OwnedWrappers;
  mutable std::unique_ptr<OwnedWrappers> owned_;
  OwnedWrappers& owned() const;

  friend class XMLDocument;
  friend class XMLElement;
};

}  // namespace core
