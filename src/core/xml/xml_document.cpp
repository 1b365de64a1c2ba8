#include "core/xml/xml_document.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/xml/cdata_stand_ins.h"
#include "core/xml/reference_repair.h"
#include "core/xml/xml_support.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_request.h"

namespace core {

namespace {

// Lenient parsing for real-world feeds (recover, quiet), and nothing that reaches outside the
// bytes: no network, no DTD loading and no entity substitution, so external entities are
// never read. Huge mode lifts libxml2's limit on the length of one text (of an element, a
// CDATA section, an attribute value: 10,000,000 bytes), at which it cut the text short and
// dropped the rest of the document without a word: the bytes the caller hands over bound
// every text. It also lifts two limits that ParseLimits keeps.
constexpr int kParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET | XML_PARSE_HUGE;

// The options of a parse that keeps the encoding it is given over the one the XML
// declaration names. libxml2 does so by itself for any name it knows, but gives no document
// at all for a declared name it does not know ("win-1252", "none"): such a parse is made
// again with these options, and only such a parse, since they also leave the declared name
// off the document, whose serialisation then uses UTF-8.
constexpr int kParseOptionsIgnoringDeclaredEncoding = kParseOptions | XML_PARSE_IGNORE_ENC;

// The deepest elements nest, as libxml2 lets them outside huge mode: the tree is walked
// recursively (its markup, for one), and a deeper document would exhaust the stack.
constexpr int kMaxElementDepth = 256;

// The limits huge mode lifts that are kept, by handlers installed on each parser context
// (their `ctx` is the context).
struct ParseLimits {
  static void install(xmlSAXHandler& sax) {
    sax.entityDecl = &entityDeclaration;
    sax.startElementNs = &startElement;
  }

  // libxml2's checks of entity expansion are what stop entity expansion bombs, including the
  // expansion it does itself while reading an attribute value, and huge mode turns them off.
  // An entity is expanded only after its declaration: from a document's first declaration
  // on, the rest of its parse is read under all of libxml2's limits (the next parse in the
  // same context sets huge mode again).
  static void entityDeclaration(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                                const xmlChar* systemId, xmlChar* content) {
    static_cast<xmlParserCtxtPtr>(ctx)->options &= ~XML_PARSE_HUGE;
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
  }

  // Whether the element the parser is opening is one too deep; then the parse stops there,
  // short of a well-formed document, as at libxml2's own limit.
  static bool stopsTooDeep(xmlParserCtxtPtr context) {
    if (context->nameNr <= kMaxElementDepth) return false;
    context->wellFormed = 0;
    xmlStopParser(context);
    return true;
  }

  // Drops the attributes of an element past the most kept (kMaxAttributesPerElement),
  // whatever the bytes hold (a feed's are bounded before the parse, see reference_repair.h),
  // except the first of each name a reader looks at (isReadAttributeName): each attribute
  // put in the tree is appended at the end of the element's list, found by walking it, so n
  // of them would cost n * n / 2 steps. The defaulted ones (from a DTD) are the last of
  // them. When some go, the attributes handed on are put in `kept` (empty otherwise).
  static void boundAttributes(int& attributeCount, int& defaultedCount,
                              const xmlChar** attributes, std::vector<const xmlChar*>& kept) {
    kept.clear();
    if (attributeCount <= kMaxAttributesPerElement) return;
    constexpr int kFields = 5;  // local name, prefix, URI, value, value end
    std::uint32_t readNamesSeen = 0;
    int keptCount = 0;
    int keptDefaulted = 0;
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** attribute = attributes + kFields * i;
      const int read = readAttributeNameIndex(xml::toView(attribute[0]));
      const bool firstOfReadName = read >= 0 && !(readNamesSeen & (1u << read));
      if (read >= 0) readNamesSeen |= 1u << read;
      if (i >= kMaxAttributesPerElement && !firstOfReadName) continue;
      kept.insert(kept.end(), attribute, attribute + kFields);
      ++keptCount;
      keptDefaulted += i >= attributeCount - defaultedCount;
    }
    attributeCount = keptCount;
    defaultedCount = keptDefaulted;
  }

  static void startElement(void* ctx, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int attributeCount, int defaultedCount, const xmlChar** attributes) {
    if (stopsTooDeep(static_cast<xmlParserCtxtPtr>(ctx))) return;
    std::vector<const xmlChar*> kept;
    boundAttributes(attributeCount, defaultedCount, attributes, kept);
    xmlSAX2StartElementNs(ctx, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, kept.empty() ? attributes : kept.data());
  }

  // Whether the parse that just ended in `context` read under libxml2's limits (the document
  // declares an entity) and met an error, as a text cut at the limits is reported.
  static bool erredUnderLimits(const xmlParserCtxt& context) {
    return !(context.options & XML_PARSE_HUGE) &&
           (!context.wellFormed || context.errNo != XML_ERR_OK);
  }

  // Whether a document of `size` bytes can hold a text past the limits: libxml2 counts a
  // text's length in UTF-8, at most three bytes for a byte of any encoding, and one for a
  // byte of well-formed UTF-8.
  static bool canHoldTextPastLimits(std::size_t size, bool wellFormedUTF8) {
    return (wellFormedUTF8 ? size : 3 * size) > XML_MAX_TEXT_LENGTH;
  }
};

// Entities stay unsubstituted in the tree, so each reference costs nothing until its text
// is read; then every reference expands in full. A document whose references would expand
// to more than this (a small multiple of its own size, with room for ordinary use) is
// refused whole: 50,000 references to a 50 KB entity would otherwise make gigabytes.
constexpr std::uint64_t kEntityTextAllowance = 4 << 20;
constexpr std::uint64_t kEntityTextPerInputByte = 4;
// Entities that refer to entities nest no deeper than libxml2 itself allows.
constexpr int kMaxEntityNesting = 40;

class EntityExpansion {
 public:
  EntityExpansion(xmlDoc* doc, std::uint64_t limit) : doc_(doc), limit_(limit) {}

  // False once the references in the tree starting at `node` (its siblings included)
  // expand beyond the limit.
  bool withinLimit(xmlNode* node) { return textOf(node, 0) <= limit_; }

 private:
  // The text that references within this list of nodes (and their subtrees and
  // attributes) expand to, capped just past the limit.
  std::uint64_t textOf(xmlNode* first, int nesting) {
    std::uint64_t sum = 0;
    for (xmlNode* node = first; node && sum <= limit_; node = node->next) {
      switch (node->type) {
        case XML_ENTITY_REF_NODE:
          sum += entityText(xmlGetDocEntity(doc_, node->name), nesting);
          break;
        case XML_ELEMENT_NODE:
          for (xmlAttr* a = node->properties; a; a = a->next) {
            sum += textOf(a->children, nesting);
          }
          sum += textOf(node->children, nesting);
          break;
        default:
          break;
      }
      sum = std::min(sum, limit_ + 1);
    }
    return sum;
  }

  std::uint64_t entityText(xmlEntity* entity, int nesting) {
    if (!entity) return 0;
    if (auto known = sizes_.find(entity); known != sizes_.end()) return known->second;
    if (nesting >= kMaxEntityNesting) return limit_ + 1;
    sizes_[entity] = limit_ + 1;  // a reference loop counts as too much
    std::uint64_t size = static_cast<std::uint64_t>(std::max(entity->length, 0));
    size += textOf(entity->children, nesting + 1);
    sizes_[entity] = std::min(size, limit_ + 1);
    return sizes_[entity];
  }

  xmlDoc* doc_;
  std::uint64_t limit_;
  std::map<xmlEntity*, std::uint64_t> sizes_;
};

bool entityExpansionIsBounded(xmlDoc* doc, std::size_t inputSize) {
  if (!doc->intSubset && !doc->extSubset) return true;  // no entities of its own
  EntityExpansion expansion(doc, kEntityTextAllowance + kEntityTextPerInputByte * inputSize);
  return expansion.withinLimit(doc->children);
}

// The length of the byte-order mark `bytes` start with when it is the mark of `encoding`
// (UTF-8, UTF-16BE or UTF-16LE by name); 0 otherwise.
std::size_t byteOrderMarkOf(const char* bytes, std::size_t size, const char* encoding) {
  if (!encoding) return 0;
  const std::string_view start(bytes, std::min<std::size_t>(size, 3));
  auto named = [&](std::string_view name) { return platform::caseInsensitiveEquals(encoding, name); };
  if (named("UTF-8") && start.starts_with("\xEF\xBB\xBF")) return 3;
  if (named("UTF-16BE") && start.starts_with("\xFE\xFF")) return 2;
  if (named("UTF-16LE") && start.starts_with("\xFF\xFE")) return 2;
  return 0;
}

bool isXMLBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether libxml2, told no encoding, reads `text` (well-formed UTF-8 without a byte-order
// mark) as UTF-8 as well: no NUL among its first bytes (which would make it guess UTF-16 or
// UCS-4), and no XML declaration naming an encoding other than UTF-8. What this cannot tell
// for sure counts as no.
bool readsAsUTF8Unnamed(std::string_view text) {
  if (text.substr(0, 4).find('\0') != std::string_view::npos) return false;
  if (!text.starts_with("<?xml") || text.size() < 6 || !isXMLBlank(text[5])) return true;
  // Real declarations are short; one that does not end early is left to the converter.
  const std::size_t end = text.substr(0, 512).find("?>");
  if (end == std::string_view::npos) return false;
  const std::string_view declaration = text.substr(0, end);
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t i = at + 8;
  while (i < declaration.size() && isXMLBlank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return false;
  ++i;
  while (i < declaration.size() && isXMLBlank(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return false;
  const std::size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view name = declaration.substr(i + 1, close - i - 1);
  return platform::encodingFromName(name) == platform::StringEncoding::UTF8;
}

// Up to this size a filtered document is read as one block (see parse()).
constexpr std::size_t kWholeBlockLimit = 64 * 1024;

// Whether `bytes` may hold markup longer than half of kWholeBlockLimit (a start tag with a
// long attribute value, most likely). libxml2 reads a value that is not whole in its buffer
// one character at a time, copying it into a growing buffer, many times slower than one
// that is (as in a block); a document read in pieces is whole in the buffer only piece by
// piece. Such a tag holds a window of that length without a ">" and after a "<": each window
// is searched once from its end for a ">", which most often lies in its last few bytes.
bool mayHoldLongMarkup(const char* bytes, std::size_t size) {
  constexpr std::size_t kWindow = kWholeBlockLimit / 2;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t open = kNone;  // the first "<" after the last ">" found
  std::size_t searched = 0;  // where the search for that "<" goes on
  for (std::size_t at = 0; size - at >= kWindow; at += kWindow) {
    const std::size_t end = at + kWindow;
    if (const void* gt = ::memrchr(bytes + at, '>', kWindow)) {
      open = kNone;
      searched = static_cast<std::size_t>(static_cast<const char*>(gt) - bytes) + 1;
      continue;
    }
    if (open == kNone) {
      const void* lt = std::memchr(bytes + searched, '<', end - searched);
      searched = end;
      if (lt) open = static_cast<std::size_t>(static_cast<const char*>(lt) - bytes);
    }
    if (open != kNone && end - open >= kWindow) return true;
  }
  return false;
}

// The bytes of a document handed to libxml2 a piece at a time.
struct MemoryReader {
  const char* bytes;
  std::size_t left;

  static int read(void* context, char* buffer, int length) {
    auto& self = *static_cast<MemoryReader*>(context);
    const std::size_t n = std::min(self.left, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(buffer, self.bytes, n);
    self.bytes += n;
    self.left -= n;
    return static_cast<int>(n);
  }
};

// The parse of one document with a filter: the SAX handlers that build the tree, wrapped so
// that what each element the filter drops holds goes as soon as it closes, so that the
// texts handed over as stand-ins come back, and so that what the filter lets go is never
// built: an element it lets go while empty is built only once something comes inside it,
// a comment it lets go not at all, and neither is a subtree past kMaxElementDepth (the
// rest of the document is read on).
struct FilteredParse {
  XMLParseFilter* filter = nullptr;
  CDATAStandIns* standIns = nullptr;
  startElementNsSAX2Func start = nullptr;
  endElementNsSAX2Func end = nullptr;
  charactersSAXFunc characters = nullptr;
  cdataBlockSAXFunc cdata = nullptr;
  commentSAXFunc comment = nullptr;
  processingInstructionSAXFunc instruction = nullptr;
  referenceSAXFunc reference = nullptr;
  struct Open {
    bool dropped;
    xmlNode* blankless;  // the element, when the filter lets its blank text go
    // Not built yet: the filter lets the element go while it holds nothing. Its names, the
    // parser's (they live as long as its dictionary), to build it with.
    bool pending = false;
    const xmlChar* localName = nullptr;
    const xmlChar* prefix = nullptr;
    const xmlChar* uri = nullptr;
  };
  std::vector<Open> open;  // per open element
  int droppedOpen = 0;     // open elements that are dropped
  int skipped = 0;         // open elements past kMaxElementDepth, none of them built
  bool strayed = false;    // the parser read the stand-ins otherwise than planned
  bool stopped = false;    // the filter stopped the parse
  bool tooManyNames = false;  // the parse stopped with the document's names past the bound
  std::size_t maxNames = 0;   // the filter's bound on the names the document brings; 0: none
  std::size_t namesAtStart = 0;  // the dictionary's size when the parse started

  static FilteredParse& of(void* ctx) {
    return *static_cast<FilteredParse*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }

  // Whether the parse is to go on; stops it when the filter says so, or when the document
  // has brought the parser more names than the filter allows.
  bool goesOn(xmlParserCtxtPtr context) {
    if (filter->stopsNow()) {
      stopped = true;
    } else if (maxNames != 0 &&
               static_cast<std::size_t>(xmlDictSize(context->dict)) - namesAtStart > maxNames) {
      tooManyNames = true;
      filter->namesPastBound();
    } else {
      return true;
    }
    xmlStopParser(context);
    return false;
  }

  // Before content of the innermost open element: false when it is not to be built (it is
  // past the depth); an element still pending is built first.
  static bool admits(void* ctx) {
    FilteredParse& self = of(ctx);
    if (self.skipped > 0) return false;
    if (!self.open.empty() && self.open.back().pending) {
      Open& element = self.open.back();
      element.pending = false;
      self.start(ctx, element.localName, element.prefix, element.uri, 0, nullptr, 0, 0, nullptr);
    }
    return true;
  }

  static void startElement(void* ctx, const xmlChar* localName, const xmlChar* prefix,
                           const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                           int attributeCount, int defaultedCount, const xmlChar** attributes) {
    const auto context = static_cast<xmlParserCtxtPtr>(ctx);
    FilteredParse& self = of(ctx);
    if (!self.goesOn(context)) return;
    // Too deep to walk: this element and all it holds are left out, the rest is read on.
    if (self.skipped > 0 || self.open.size() > static_cast<std::size_t>(kMaxElementDepth)) {
      ++self.skipped;
      return;
    }
    admits(ctx);
    xmlNode* parentNode = context->node;
    const xmlNode* parent =
        parentNode && parentNode->type == XML_ELEMENT_NODE ? parentNode : nullptr;
    const XMLParseFilter::Element element{xml::toView(localName), int(self.open.size()) + 1, uri,
                                          parent};
    const bool drop = self.filter->dropWhenClosed(element);
    const bool blankless = self.filter->dropsBlankText(element);
    if (!drop && !blankless && namespaceCount == 0 && attributeCount == 0 &&
        self.filter->dropsWhenEmpty(element)) {
      self.open.push_back({false, nullptr, true, localName, prefix, uri});
      return;
    }
    ParseLimits::boundAttributes(attributeCount, defaultedCount, attributes, self.kept);
    self.start(ctx, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
               defaultedCount, self.kept.empty() ? attributes : self.kept.data());
    self.open.push_back({drop, blankless ? context->node : nullptr});
    self.droppedOpen += drop;
  }

  // Whitespace the parser finds between tags in an element without other text (it asks
  // only once this handler differs from the text handler). It stays, as text, unless the
  // filter lets the open element's blank text go.
  static void blankText(void* ctx, const xmlChar* characters, int length) {
    FilteredParse& self = of(ctx);
    const xmlNode* node = static_cast<xmlParserCtxtPtr>(ctx)->node;
    if (self.skipped == 0 && node && !self.open.empty() && self.open.back().blankless == node) {
      return;
    }
    text(ctx, characters, length);
  }

  static void text(void* ctx, const xmlChar* characters, int length) {
    if (admits(ctx)) of(ctx).characters(ctx, characters, length);
  }

  static void commentNode(void* ctx, const xmlChar* value) {
    FilteredParse& self = of(ctx);
    if (self.filter->dropsComment(int(self.open.size()))) return;
    if (admits(ctx)) self.comment(ctx, value);
  }

  static void processingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    // Each target is a name of its own, as an end tag that closes nothing is.
    FilteredParse& self = of(ctx);
    if (self.goesOn(static_cast<xmlParserCtxtPtr>(ctx)) && admits(ctx)) {
      self.instruction(ctx, target, data);
    }
  }

  static void entityReference(void* ctx, const xmlChar* name) {
    if (admits(ctx)) of(ctx).reference(ctx, name);
  }

  static void endElement(void* ctx, const xmlChar* localName, const xmlChar* prefix,
                         const xmlChar* uri) {
    FilteredParse& self = of(ctx);
    (void)self.goesOn(static_cast<xmlParserCtxtPtr>(ctx));
    if (self.skipped > 0) {
      --self.skipped;
      return;
    }
    if (!self.open.empty() && self.open.back().pending) {
      // It held nothing: never built, it leaves nothing behind.
      self.open.pop_back();
      return;
    }
    xmlNode* node = static_cast<xmlParserCtxtPtr>(ctx)->node;
    self.end(ctx, localName, prefix, uri);
    if (self.open.empty()) return;
    const bool drop = self.open.back().dropped;
    self.open.pop_back();
    self.droppedOpen -= drop;
    if (drop && node && node->type == XML_ELEMENT_NODE) {
      // Emptied rather than unlinked: the parser appends the next text to its parent's last
      // child in place when that child is text, with lengths it kept for the text it was
      // last building (inside this element). The element itself stays, as an empty shell.
      xmlFreeNodeList(node->children);
      node->children = node->last = nullptr;
      xmlFreePropList(node->properties);
      node->properties = nullptr;
    }
  }

  static void cdataBlock(void* ctx, const xmlChar* value, int length) {
    FilteredParse& self = of(ctx);
    if (!self.standIns) {
      if (admits(ctx)) self.cdata(ctx, value, length);
      return;
    }
    const auto context = static_cast<xmlParserCtxtPtr>(ctx);
    const std::optional<CDATAStandIns::Text> taken = self.standIns->take(
        std::string_view(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length)),
        !context->wellFormed);
    if (!taken) {
      // The parse went another way than the stand-ins were planned for: it is of no use.
      self.strayed = true;
      xmlStopParser(context);
      return;
    }
    // A section inside a dropped element would go with the element's other children when
    // it closes, so it is not made at all. (Stand-ins are planned only where every element
    // closes.)
    if (self.droppedOpen > 0 || !admits(ctx)) return;
    const auto* text = reinterpret_cast<const xmlChar*>(taken->text.data());
    const int size = static_cast<int>(taken->text.size());
    if (taken->characterData) {
      // Character data in the place of its stand-in, in one piece rather than one for each
      // reference and each run between them: the parser joins those into one text node.
      self.characters(ctx, text, size);
    } else {
      self.cdata(ctx, text, size);
    }
  }

  // The attributes handed on when some were left out (see ParseLimits::boundAttributes).
  std::vector<const xmlChar*> kept;
};

// The most the kept context's name dictionary may hold: past either bound, the context goes
// after the parse that took it there and the next parse makes a new one. Ordinary feeds share
// few names: the demo feeds and the benchmark's documents, read one after another, leave 58
// in it, all in libxml2's first 1,000-byte block of text. A feed with thousands of names of
// its own would otherwise stay in the dictionary for as long as the thread lives, and every
// later parse would look its names up in the larger, slower table it leaves behind (a 1 KB
// feed parsed 3-5% slower after one with 4,000 names). The bounds leave room for the names of
// many feeds, since a new context costs about one small parse; the byte bound stops long names.
constexpr int kKeptDictionaryNames = 1000;
constexpr std::size_t kKeptDictionaryBytes = 64 * 1024;

// The context filtered parses run in, one per thread, kept from one parse to the next:
// making a context (its name dictionary above all) costs as much as parsing a small feed.
// The documents parsed in it share its dictionary, which is not locked; they are read,
// changed and freed on the thread that parsed them. Each holds a reference to it, so a
// document outlives the context it was parsed in: the dictionary goes with the last of them.
class ThreadParserContext {
 public:
  ThreadParserContext() = default;
  ThreadParserContext(const ThreadParserContext&) = delete;
  ThreadParserContext& operator=(const ThreadParserContext&) = delete;
  ~ThreadParserContext() { release(); }

  // The context, with the filtering handlers installed, for a parse filtered by `parse`;
  // null when none can be made.
  xmlParserCtxtPtr begin(FilteredParse& parse) {
    if (!context_) {
      context_ = xmlNewParserCtxt();
      if (!context_) return nullptr;
      start_ = context_->sax->startElementNs;
      end_ = context_->sax->endElementNs;
      characters_ = context_->sax->characters;
      cdata_ = context_->sax->cdataBlock;
      comment_ = context_->sax->comment;
      instruction_ = context_->sax->processingInstruction;
      reference_ = context_->sax->reference;
      ParseLimits::install(*context_->sax);
      context_->sax->startElementNs = &FilteredParse::startElement;
      context_->sax->endElementNs = &FilteredParse::endElement;
      context_->sax->characters = &FilteredParse::text;
      context_->sax->ignorableWhitespace = &FilteredParse::blankText;
      context_->sax->cdataBlock = &FilteredParse::cdataBlock;
      context_->sax->comment = &FilteredParse::commentNode;
      context_->sax->processingInstruction = &FilteredParse::processingInstruction;
      context_->sax->reference = &FilteredParse::entityReference;
    }
    parse.start = start_;
    parse.end = end_;
    parse.characters = characters_;
    parse.cdata = cdata_;
    parse.comment = comment_;
    parse.instruction = instruction_;
    parse.reference = reference_;
    parse.maxNames = parse.filter->maxDistinctNames();
    parse.namesAtStart = static_cast<std::size_t>(xmlDictSize(context_->dict));
    context_->_private = &parse;
    // libxml2 adds the options of each parse to those the context already has: one that
    // ignores the declared encoding must not carry over to a parse that names none.
    context_->options &= ~XML_PARSE_IGNORE_ENC;
    // The stack of open elements keeps its room from one parse to the next.
    parse.open = std::move(open_);
    parse.open.clear();
    return context_;
  }

  // After the parse filtered by `parse`: the input, and what the parser still holds of the
  // document, go now rather than at the next parse; so does the context once its dictionary
  // has outgrown the bounds above (the dictionary then goes with the last document that holds
  // it, rather than in the middle of a later parse).
  void end(FilteredParse& parse) {
    if (!context_) return;
    xmlCtxtReset(context_);
    context_->_private = nullptr;
    open_ = std::move(parse.open);
    if (xmlDictSize(context_->dict) > kKeptDictionaryNames ||
        xmlDictGetUsage(context_->dict) > kKeptDictionaryBytes) {
      release();
    }
  }

 private:
  void release() {
    if (context_) xmlFreeParserCtxt(context_);
    context_ = nullptr;
  }

  xmlParserCtxtPtr context_ = nullptr;
  startElementNsSAX2Func start_ = nullptr;
  endElementNsSAX2Func end_ = nullptr;
  charactersSAXFunc characters_ = nullptr;
  cdataBlockSAXFunc cdata_ = nullptr;
  commentSAXFunc comment_ = nullptr;
  processingInstructionSAXFunc instruction_ = nullptr;
  referenceSAXFunc reference_ = nullptr;
  std::vector<FilteredParse::Open> open_;
};

using DocumentHandle = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;

// A parse's document, and what the parse tells of it.
struct Parsed {
  DocumentHandle doc{nullptr, xmlFreeDoc};
  // The parser read the stand-ins otherwise than planned, which makes the document of no use.
  bool strayed = false;
  // See ParseLimits::erredUnderLimits.
  bool erredUnderLimits = false;
  // The XML declaration names an encoding libxml2 does not know.
  bool unknownEncoding = false;
  // The filter stopped the parse (see FilteredParse::goesOn): there is no document to make.
  bool stopped = false;
};

int readStandIns(void* context, char* buffer, int length) {
  const std::size_t n = static_cast<CDATAStandIns*>(context)->read(
      buffer, static_cast<std::size_t>(std::max(length, 0)));
  return static_cast<int>(n);
}

// One parse of `bytes` in a context of its own.
Parsed wholeParse(const char* bytes, std::size_t size, const char* encoding, int options) {
  Parsed parsed;
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
  if (!context) return parsed;
  ParseLimits::install(*context->sax);
  parsed.doc.reset(xmlCtxtReadMemory(context.get(), bytes, static_cast<int>(size), nullptr,
                                     encoding, options));
  parsed.erredUnderLimits = ParseLimits::erredUnderLimits(*context);
  parsed.unknownEncoding = context->errNo == XML_ERR_UNSUPPORTED_ENCODING;
  return parsed;
}

// One parse of `bytes` with `filter`, reading the CDATA sections of `standIns` (made of the
// bytes past their byte-order mark) as stand-ins when given.
Parsed filteredParse(const char* bytes, std::size_t size, const char* encoding, int options,
                     XMLParseFilter& filter, CDATAStandIns* standIns) {
  thread_local ThreadParserContext threadContext;
  Parsed parsed;
  FilteredParse parse;
  parse.filter = &filter;
  parse.standIns = standIns;
  xmlParserCtxtPtr context = threadContext.begin(parse);
  if (!context) return parsed;
  // A byte-order mark of the encoding named is skipped here, as the parser skips it in a
  // block: read through a callback, it would be taken for text before the root.
  const std::size_t mark = byteOrderMarkOf(bytes, size, encoding);
  if (size <= kWholeBlockLimit || mayHoldLongMarkup(bytes, size)) {
    // A small document is cheaper to read as one block, and its copy costs little; one that
    // may hold long markup is copied rather than read many times slower.
    std::string block;
    if (standIns) {
      block.assign(bytes, mark);
      block += standIns->readAll();
      bytes = block.data();
      size = block.size();
    }
    parsed.doc.reset(xmlCtxtReadMemory(context, bytes, static_cast<int>(size), nullptr, encoding,
                                       options));
  } else if (standIns) {
    parsed.doc.reset(xmlCtxtReadIO(context, &readStandIns, nullptr, standIns, nullptr, encoding,
                                   options));
  } else {
    // Read through a callback, a piece at a time, rather than as one block of memory:
    // the parser then keeps (and converts to UTF-8) only what it has not read yet, where
    // a block would be copied whole, and once more when converted.
    MemoryReader reader{bytes + mark, size - mark};
    parsed.doc.reset(xmlCtxtReadIO(context, &MemoryReader::read, nullptr, &reader, nullptr,
                                   encoding, options));
  }
  parsed.erredUnderLimits = ParseLimits::erredUnderLimits(*context);
  parsed.unknownEncoding = context->errNo == XML_ERR_UNSUPPORTED_ENCODING;
  threadContext.end(parse);
  parsed.stopped = parse.stopped || parse.tooManyNames;
  parsed.strayed = !parsed.stopped && standIns && (parse.strayed || !standIns->allTaken());
  if (parsed.stopped) parsed.doc.reset();
  return parsed;
}

// `wellFormedUTF8`: the bytes are well-formed UTF-8, and read as UTF-8.
DocumentHandle parse(const char* bytes, std::size_t size, const char* encoding,
                     XMLParseFilter* filter = nullptr, bool wellFormedUTF8 = false) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (!bytes || size == 0 || size > static_cast<std::size_t>(INT_MAX)) {
    return DocumentHandle(nullptr, xmlFreeDoc);
  }
  auto parseWith = [&](int options) {
    if (!filter) return wholeParse(bytes, size, encoding, options);
    std::optional<CDATAStandIns> standIns;
    if (wellFormedUTF8) {
      const std::size_t mark = byteOrderMarkOf(bytes, size, encoding);
      standIns = CDATAStandIns::of(std::string_view(bytes + mark, size - mark));
    }
    Parsed parsed =
        filteredParse(bytes, size, encoding, options, *filter, standIns ? &*standIns : nullptr);
    if (parsed.strayed) {
      // Rare: the document as it is, from the start.
      parsed.doc.reset();
      filter->startOver();
      parsed = filteredParse(bytes, size, encoding, options, *filter, nullptr);
    }
    return parsed;
  };
  Parsed parsed = parseWith(kParseOptions);
  if (parsed.stopped) return DocumentHandle(nullptr, xmlFreeDoc);
  if (!parsed.doc && parsed.unknownEncoding && encoding) {
    // The parse stopped at the declaration, having read nothing: the cost of a second one is
    // that of the document alone.
    if (filter) filter->startOver();
    parsed = parseWith(kParseOptionsIgnoringDeclaredEncoding);
  }
  DocumentHandle doc = std::move(parsed.doc);
  if (doc && parsed.erredUnderLimits && ParseLimits::canHoldTextPastLimits(size, wellFormedUTF8)) {
    // Rather than a document that may have lost text without a word.
    platform::log("XML document refused: it declares entities, and the parser's limits that "
                  "keep them in check may have cut one of its texts short");
    doc.reset();
  }
  if (doc && !entityExpansionIsBounded(doc.get(), size)) doc.reset();
  return doc;
}

}  // namespace

std::string_view XMLParseFilter::Element::namespaceURI() const {
  return xml::toView(uri);
}

std::string_view XMLParseFilter::Element::parentLocalName() const {
  return parent ? xml::toView(parent->name) : std::string_view();
}

std::string_view XMLParseFilter::Element::parentNamespaceURI() const {
  return parent && parent->ns ? xml::toView(parent->ns->href) : std::string_view();
}

bool XMLParseFilter::Element::hasAncestorAmong(std::span<const std::string_view> names,
                                               int depth) const {
  int at = this->depth - 1;
  for (const xmlNode* node = parent; node && at > depth; node = node->parent, --at) {
    if (std::find(names.begin(), names.end(), xml::toView(node->name)) != names.end()) return true;
  }
  return false;
}

XMLDocument::XMLDocument(_xmlNode* doc) : XMLNode(doc, Ownership::OwnsTree) {}

std::unique_ptr<XMLDocument> XMLDocument::parsed(std::span<const std::uint8_t> data,
                                                 std::string_view encoding,
                                                 platform::Error* error,
                                                 XMLParseFilter* filter, KnownUTF8 known) {
  std::string charset(encoding);
  // Named once: a UTF-16 name below becomes one with its byte order, which names no UTF-8.
  const std::optional<platform::StringEncoding> kind = platform::encodingFromName(charset);
  const bool namesUTF8 = kind == platform::StringEncoding::UTF8;
  if (kind == platform::StringEncoding::UTF16) {
    // libxml2 reads "UTF-16" as little-endian whatever the bytes say: name the byte order
    // the byte-order mark gives (big-endian without one).
    charset = utf16ByteOrder(data) == CodeUnits::UTF16LE ? "UTF-16LE" : "UTF-16BE";
  }
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const char* named = charset.empty() ? nullptr : charset.c_str();
  // libxml2 reads UTF-8 itself; named, UTF-8 goes through a converter that copies every byte
  // once more, in small pieces. Bytes that read as UTF-8 unnamed are handed over unnamed
  // (their byte-order mark taken off, as the converter skips it), and the document is given
  // the encoding name the converter would have left on it.
  bool unnamedUTF8 = false;
  if (named && namesUTF8) {
    std::string_view rest = text;
    if (rest.starts_with(platform::kUTF8ByteOrderMark))
      rest.remove_prefix(platform::kUTF8ByteOrderMark.size());
    if (!rest.empty() && readsAsUTF8Unnamed(rest) &&
        (known == KnownUTF8::WellFormed || platform::isValidUTF8(rest))) {
      text = rest;
      named = nullptr;
      unnamedUTF8 = true;
    }
  }
  const bool wellFormedUTF8 = unnamedUTF8 || (known == KnownUTF8::WellFormed && namesUTF8);
  auto doc = parse(text.data(), text.size(), named, filter, wellFormedUTF8);
  if (!doc) {
    platform::fail(error, {"XMLErrorDomain", -1, {}});
    return nullptr;
  }
  if (unnamedUTF8 && !doc->encoding) doc->encoding = xmlStrdup(xml::cast(charset));
  return std::unique_ptr<XMLDocument>(new XMLDocument(reinterpret_cast<xmlNode*>(doc.release())));
}

std::unique_ptr<XMLDocument> XMLDocument::createWithData(std::span<const std::uint8_t> data,
                                                         std::string_view encoding, int,
                                                         platform::Error* error) {
  return parsed(data, encoding, error, nullptr, KnownUTF8::No);
}

std::unique_ptr<XMLDocument> XMLDocument::createWithData(std::span<const std::uint8_t> data,
                                                         std::string_view encoding, int,
                                                         platform::Error* error,
                                                         XMLParseFilter& filter, KnownUTF8 known) {
  return parsed(data, encoding, error, &filter, known);
}

std::unique_ptr<XMLDocument> XMLDocument::createWithData(std::span<const std::uint8_t> data,
                                                         int options, platform::Error* error) {
  return createWithData(data, "UTF-8", options, error);
}

std::unique_ptr<XMLDocument> XMLDocument::createWithContentsOfURL(std::string_view url,
                                                                  std::string_view encoding,
                                                                  int options,
                                                                  platform::Error* error) {
  platform::URLRequest request{std::string(url),
                               platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData};
  std::optional<std::string> body = platform::URLConnection::sendSynchronousRequest(
      request, nullptr, error, kMaxURLBytes, kURLDeadline);
  if (!body) return nullptr;
  return createWithData(platform::bytesOf(*body), encoding, options, error);
}

std::unique_ptr<XMLDocument> XMLDocument::createWithContentsOfURL(std::string_view url,
                                                                  int options,
                                                                  platform::Error* error) {
  return createWithContentsOfURL(url, "UTF-8", options, error);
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

bool XMLDocument::isWellFormed() const {
  return (reinterpret_cast<xmlDoc*>(requireNode())->properties & XML_DOC_WELLFORMED) != 0;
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
  std::string text =
      "<XMLDocument " + platform::addressText(this) + " [" + platform::addressText(doc) + "]> ";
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
