// XMLDocument: a parsed XML document and the owner of every wrapper of its nodes.
//
// The feed download parses each feed's bytes into an XMLDocument, and the feed parsers walk
// it from rootElement() or query it with XPath. Parsing is lenient (libxml2's recover mode):
// many malformed inputs still give a document, possibly without any child, so callers check
// for an empty document. Parsing never touches the network or the file system: external
// entities and DTDs are not loaded, and entities are not substituted.
//
// Ownership: the caller owns the document (std::unique_ptr); the document owns the libxml2
// tree and every wrapper it hands out, which stay valid until the document is destroyed.
//
// Thread safety: a document and its wrappers are used by one thread at a time; different
// documents may be used on different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/base/error.h"
#include "platform/base/value.h"

namespace core {

// Decides, as a parse opens each element, whether what the element holds (its children and
// attributes) is to be dropped once it closes: a reader that looks at part of a large
// document keeps only that part in memory. The element stays in its place, empty. Called
// on the parsing thread, once per element, in document order.
class XMLParseFilter {
 public:
  struct Element {
    std::string_view localName;
    int depth;  // 1 for the root element
    // The other names are read when asked: most filters look at few elements' names.
    std::string_view namespaceURI() const;  // empty: none
    std::string_view parentLocalName() const;  // empty for the root element
    std::string_view parentNamespaceURI() const;
    // Whether an ancestor deeper than `depth` has one of the local `names`.
    bool hasAncestorAmong(std::span<const std::string_view> names, int depth) const;

    const unsigned char* uri = nullptr;  // the parser's, as it reported the element
    const _xmlNode* parent = nullptr;    // the parent element; null for the root element
  };
  virtual ~XMLParseFilter() = default;
  virtual bool dropWhenClosed(const Element& element) = 0;
  // Whether whitespace the element holds between its children, where it holds no other
  // text, may be left out: a reader that never reads the element's own text saves a node
  // for each line break of the document. Asked right after dropWhenClosed, for the same
  // element.
  virtual bool dropsBlankText(const Element& /*element*/) { return false; }
  // Whether the element, should it close holding nothing at all, may be left out of the
  // document: a reader that never looks for it then spends no node on each. Asked after
  // dropsBlankText, only for an element with neither attributes nor namespace declarations
  // that the filter neither drops nor lets lose its blank text; the element is built as
  // soon as anything comes inside it.
  virtual bool dropsWhenEmpty(const Element& /*element*/) { return false; }
  // Whether a comment may be left out of the document; `depth` is that of the element it
  // stands in (0: outside the root element). Asked for each comment, in document order.
  virtual bool dropsComment(int /*depth*/) { return false; }
  // Whether the parse is to stop at once (the reader no longer wants the document): then
  // it gives no document. Asked as each element opens, from the parsing thread.
  virtual bool stopsNow() { return false; }
  // The most distinct names (of elements, attributes, prefixes and namespaces) the
  // document may bring the parser; 0: no bound. Each new name costs the parser's table of
  // names more than the last, so a document of very many costs time out of all proportion
  // to its size. Past the bound the parse stops, gives no document, and namesPastBound()
  // is called: the caller may read the document again with its names bounded.
  virtual std::size_t maxDistinctNames() const { return 0; }
  virtual void namesPastBound() {}
  // The parse starts again from the first element: what earlier calls saw is forgotten.
  virtual void startOver() = 0;
};

class XMLDocument : public XMLNode {
 public:
  // Parses `data` read in the character set `encoding` (an IANA charset name such as
  // "ISO-8859-1"; empty lets libxml2 detect it). UTF-16 takes its byte order from the
  // byte-order mark, big-endian without one. Empty bytes, or bytes that give no
  // document, return null and set "XMLErrorDomain" code -1. `options` is not used.
  static std::unique_ptr<XMLDocument> createWithData(std::span<const std::uint8_t> data,
                                                     std::string_view encoding, int options,
                                                     platform::Error* error = nullptr);
  // What the caller knows of bytes named UTF-8: nothing, or that they are well-formed UTF-8
  // (then they are not checked once more).
  enum class KnownUTF8 { No, WellFormed };
  // The same, emptying the elements `filter` drops and leaving out what it lets go (see
  // XMLParseFilter); the filter is used during the call only. An element nested past the
  // depth bound (256 below the root) is left out with all it holds, and the parse reads on,
  // where an unfiltered parse stops there. The document shares a table of names with the
  // thread's other filtered parses: it is read, changed and freed on the thread that parsed
  // it.
  static std::unique_ptr<XMLDocument> createWithData(std::span<const std::uint8_t> data,
                                                     std::string_view encoding, int options,
                                                     platform::Error* error,
                                                     XMLParseFilter& filter,
                                                     KnownUTF8 known = KnownUTF8::No);
  // The same, read as UTF-8.
  static std::unique_ptr<XMLDocument> createWithData(std::span<const std::uint8_t> data,
                                                     int options, platform::Error* error = nullptr);
  // The most createWithContentsOfURL reads: as much as a feed may hold.
  static constexpr std::size_t kMaxURLBytes = std::size_t{32} << 20;
  // The longest createWithContentsOfURL waits for the whole read, however slowly a server
  // keeps sending: the request's own idle time-out.
  static constexpr std::chrono::seconds kURLDeadline{60};
  // Reads the bytes at `url` (http, https or file) synchronously and without cached data,
  // then parses them as createWithData does; a failed read returns null with the read's
  // error (a body past kMaxURLBytes or a read past kURLDeadline fails it). Blocks the
  // calling thread until the read ends.
  static std::unique_ptr<XMLDocument> createWithContentsOfURL(std::string_view url,
                                                              std::string_view encoding,
                                                              int options,
                                                              platform::Error* error = nullptr);
  // The same, read as UTF-8.
  static std::unique_ptr<XMLDocument> createWithContentsOfURL(std::string_view url, int options,
                                                              platform::Error* error = nullptr);
  // Parses `text` (UTF-8); failure returns null and sets "XMLErrorDomain" code 1.
  static std::unique_ptr<XMLDocument> createWithXMLString(std::string_view text, int options,
                                                          platform::Error* error = nullptr);

  // Creation: a new empty document of version "1.0", and one with `root` as root element.
  static std::unique_ptr<XMLDocument> document();
  static std::unique_ptr<XMLDocument> documentWithRootElement(std::unique_ptr<XMLElement> root);

  // The document's root element; none when it has none.
  XMLElement* rootElement() const;

  // Whether the parse that made this document found it well-formed: false once the parse
  // has recovered from an error, and for a document made otherwise.
  bool isWellFormed() const;

  // The document as libxml2 serialises it. `options` is not used.
  platform::Data XMLData() const;
  platform::Data XMLDataWithOptions(int /*options*/) const { return XMLData(); }
  // The markup of the root element (see XMLNode::XMLString); empty without root element.
  std::string XMLStringWithOptions(int options) const override;

  // A new document holding a deep copy of this one.
  std::unique_ptr<XMLNode> copy() const override;
  // "<XMLDocument 0x.. [0x..]> " followed by libxml2's indented dump of the document.
  std::string description() const override;

  // Creation: appends `child` (a detached node) to the document, or inserts it before the
  // child at `index` (at the end when `index` equals childCount()); returns its wrapper, now
  // owned by the document. An index past the end is refused (invariant failure).
  XMLNode* addChild(std::unique_ptr<XMLNode> child);
  XMLNode* insertChild(std::unique_ptr<XMLNode> child, std::size_t index);

 private:
  explicit XMLDocument(_xmlNode* doc);
  // createWithData's parse, with a filter or none.
  static std::unique_ptr<XMLDocument> parsed(std::span<const std::uint8_t> data,
                                             std::string_view encoding, platform::Error* error,
                                             XMLParseFilter* filter, KnownUTF8 known);
};

}  // namespace core
