// Makes the references in the bytes of a real-world XML document safe to hand to libxml2.
//
// Feeds carry HTML entities that no DTD of theirs declares ("&nbsp;", "&eacute;"), bare
// ampersands in links ("?a=1&b=2") and numeric references to characters XML forbids
// ("&#0;"). libxml2's recovery drops such a reference, and from the first one on it also
// drops every later "&amp;", "&lt;" and "&gt;" of the document, so one bad item loses the
// markup characters of all the items after it (any other well-formedness error does the
// same: numberedReferences() gives the bytes to read such a document again with).
// repairedReferences() rewrites exactly those references before parsing:
// - a named HTML 4.01 reference becomes the numeric reference of its character
//   ("&eacute;" -> "&#233;"), which reads the same in every encoding;
// - an "&" that starts no reference libxml2 can resolve becomes "&amp;", so the text
//   keeps the characters the feed showed ("&foo;", "&#0;", "& ");
// - a numeric reference to 128-159 becomes the reference of the character an HTML page
//   reads it as ("&#146;" -> "&#8217;", see windows1252ReferenceCharacter): the text is
//   shown in pages, and feeds use these for Windows-1252 punctuation, not C1 controls.
// The five predefined entities and other numeric references to XML characters stay as they
// are, as does everything inside comments, CDATA sections and processing instructions. The
// internal DTD subset of the DOCTYPE declaration is taken out, brackets and all: the parser
// never reads its declarations (a document may declare millions of entities, each costing
// the parser a name), and a reference to an entity it declared is repaired as any other.
//
// The same pass bounds the attributes of each start tag: those past the first
// kMaxAttributesPerElement, and the namespace declarations past the first
// kMaxNamespaceDeclarationsPerElement, are taken out with the blanks before them. libxml2
// checks each attribute of a tag against all those before it, so a tag of n attributes
// costs it n * n steps before any handler of ours sees one: 100,000 attributes (1 MB) held
// a parse for minutes. A tag is read as libxml2 reads it, and where libxml2 would stop
// reading it (an attribute without a quoted value, a "<" inside a value) nothing past that
// point is taken out.
//
// It also bounds the links of each story: an element named "link" (in any namespace) past
// the first kMaxLinksPerStory since the last start tag of an item, an entry, a channel or a
// feed is taken out whole, where it reads plainly (an empty tag, or a start tag, text
// without markup and its end tag). Each link costs the parser an element and the feed
// readers a stored link, and a story of tens of thousands of them held a parse for seconds
// at twenty times the memory of its bytes.
//
// And it bounds rows of markup without content: past the first kMostEmptyMarkupInARow
// comments of a row, processing instructions (other than a declaration), empty elements of
// a name no reader looks at (without prefix or attribute: "<x/>", "<x></x>"; once names are
// bounded, also "<x a='1'/>" where every attribute goes for its name), or empty stories
// ("<item/>", "<entry></entry>", without prefix or attribute; those past the first of a row
// are past the stories any parser reads), each kind counted apart, with nothing but blanks
// between them, the rest of the row is taken out. The parse would leave them out of the
// tree all the same (see StoryFilter), but only after reading each: millions of them held a
// parse for seconds. No other byte changes.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

// Whether XML allows the character `c`: a numeric reference to any other resolves to
// nothing.
constexpr bool isXMLCharacter(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The most attributes, and apart from them the most namespace declarations, one element
// keeps. Real elements carry a handful (an XHTML image in a story a dozen at most, a feed's
// root element a few dozen namespaces at most). Past the bound, what a reader needs still
// stays: the first attribute of each name readers look at (isReadAttributeName), the
// default namespace declaration, the first declaration of each prefix readers' elements
// are written with (isReadNamespacePrefix), and the first declaration of each prefix some
// element or attribute of the document is written with (of its first kMaxDistinctNames
// prefixes).
inline constexpr int kMaxAttributesPerElement = 64;
inline constexpr int kMaxNamespaceDeclarationsPerElement = 64;

// The attribute names (local names) the feed readers look at, and those of the media and
// link elements they read: its number in [0, 32) for such a name, -1 for any other.
int readAttributeNameIndex(std::string_view localName);
inline bool isReadAttributeName(std::string_view localName) {
  return readAttributeNameIndex(localName) >= 0;
}
// The prefixes the elements feed readers look at are written with ("media", "content",
// "dc", "rdf", "atom", "georss" ...): its number in [0, 32) for such a prefix, -1 otherwise.
int readNamespacePrefixIndex(std::string_view prefix);
inline bool isReadNamespacePrefix(std::string_view prefix) {
  return readNamespacePrefixIndex(prefix) >= 0;
}
// Whether feed readers look at elements of the local name `localName` ("item", "title",
// "link", "thumbnail" ...).
bool isReadElementName(std::string_view localName);

// The most links one story keeps. Real stories carry a handful (an alternate page, an
// enclosure, a comments page, a few related ones).
inline constexpr int kMaxLinksPerStory = 256;

// The most comments, and apart from them the most processing instructions, empty elements
// no reader looks at, or empty stories, a row of them keeps; above what the parse keeps of
// them (the first empty elements of markup read whole, the first comments and processing
// instructions among the root's children, the first stories).
inline constexpr int kMostEmptyMarkupInARow = 1024;

// The most distinct names (of elements, attributes and processing instructions, as written,
// with their prefixes) boundedNames() lets through. Real feeds use a few dozen; each name
// let through costs the parse an entry of its name table, and its elements their nodes.
inline constexpr std::size_t kMaxDistinctNames = 512;

// How a document's bytes hold its characters: one byte per unit for the encodings that
// keep ASCII in single bytes (UTF-8, ISO Latin-1, Windows-1256, ASCII), or UTF-16 units in
// one of the two byte orders.
enum class CodeUnits { Bytes, UTF16LE, UTF16BE };

// The byte order of UTF-16 bytes: little-endian after the byte-order mark FF FE,
// big-endian with the mark FE FF and without a mark.
CodeUnits utf16ByteOrder(std::span<const std::uint8_t> bytes);

// The most parts of names (prefixes and local names apart, of elements and of the first
// attributes of each, past the first kUncountedStartTags) a document may bring before the repair
// bounds its names as boundedNames() does: far above what feeds use, and what the parser's name
// table takes in without slowing down to speak of.
inline constexpr std::size_t kMostNamesUnbounded = 4096;
// The names of a document's first start tags are not counted: feeds of a few hundred tags,
// most of them, pay nothing for the count, and too many names are found a little later.
inline constexpr std::size_t kUncountedStartTags = 1024;

// What a repair took out that its caller may want to tell of.
struct RepairReport {
  std::size_t linksLeftOut = 0;  // links past kMaxLinksPerStory
  bool namesBounded = false;     // the names were bounded (kMostNamesUnbounded)
};

// `bytes` with the references repaired as described above, in the same code units;
// nullopt when nothing needed repair (the bytes can be parsed as they are). A trailing
// odd byte of UTF-16 is kept. A document of more than kMostNamesUnbounded parts of names
// is given as boundedNames() gives it, decided in the same pass: the parser never reads
// its names past the bound. `report`, when given, receives what was taken out.
std::optional<std::string> repairedReferences(std::span<const std::uint8_t> bytes, CodeUnits units,
                                              RepairReport* report = nullptr);

// `bytes` (in which every reference resolves: repaired, or found needing no repair) with
// the predefined references of text and attribute values written as numeric ones
// ("&lt;" -> "&#60;"), in the same code units; nullopt when there are none. The document
// reads the same either way, except once libxml2 has recovered from a well-formedness error
// of any kind: from there on it drops every named reference it meets in text, and no
// numeric one. Comments, CDATA sections, processing instructions and the DOCTYPE
// declaration stay as they are.
std::optional<std::string> numberedReferences(std::span<const std::uint8_t> bytes,
                                              CodeUnits units);

// `bytes` (repaired as above) with the names past the first kMaxDistinctNames taken out,
// in the same code units: the start and end tags of elements of a name past them (what the
// element holds stays, in the element around it), attributes and namespace declarations of
// such a name, and processing instructions of such a target. Names readers look at
// (isReadElementName, isReadAttributeName, in no namespace or one of isReadNamespacePrefix)
// always stay and count for nothing. nullopt when nothing is taken out. The parser keeps
// every distinct name in a table whose lookups grow slower as it fills: a document of
// hundreds of thousands of names would take it minutes.
std::optional<std::string> boundedNames(std::span<const std::uint8_t> bytes, CodeUnits units);

// Both in one pass: what numberedReferences() gives for the bytes repairedReferences() gives
// (a repaired "&" is written "&#38;"); nullopt when that is `bytes` as they are. libxml2
// reads a numeric reference in well under half the time of a named one.
std::optional<std::string> repairedAndNumberedReferences(std::span<const std::uint8_t> bytes,
                                                         CodeUnits units,
                                                         RepairReport* report = nullptr);

}  // namespace core
