// HTML and XML character references in feed text.
//
// Feed titles and descriptions arrive with HTML character references ("&eacute;",
// "&#8217;"), and entry text goes into JavaScript inside an HTML page.
// HTMLEntitiesConverter replaces the references that feeds commonly carry, from a fixed
// table; the free functions encode the five XML special characters, decode every HTML 4.01
// reference, strip tags and tidy white space and line breaks.
//
// All text is UTF-8. Decoding is one left-to-right pass: the text a reference decodes to
// is never decoded again, so "&amp;lt;" becomes "&lt;", not "<".
//
// Thread safety: everything here may be used from any thread. The converter's table is
// built once for the process (on first use, under the language's static-initialisation
// lock) and only read afterwards; converters are cheap and may be shared.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class HTMLEntitiesConverter {
 public:
  // Builds the shared table when this is the first converter.
  HTMLEntitiesConverter();

  // `text` with the references of the table replaced, and every other numeric reference
  // ("&#146;", "&#x41;") to a character XML allows replaced by that character as a page reads
  // it (see windows1252ReferenceCharacter): feeds escape text twice, and the story page
  // shows the character. Any other reference that is not in the table (matching is
  // case-sensitive, so "&EACUTE;" is not) stays as it is and is logged as
  // "Please add this entity to our dictionary: <reference>", once for the text (or for the
  // document, see UnknownReferenceLog) with the number of the others:
  // " (and <n> more unknown references)".
  std::string convertEntiesInString(std::string_view text) const;
};

// While one is open on a thread, the references convertEntiesInString() does not know are
// counted in it rather than logged, and logged in one line when it closes: the first of
// them and how many more there were. A feed's parse opens one for its document, so a title
// of a hundred thousand unknown references is one log line, not a hundred thousand. Opened
// and closed on one thread, innermost first.
class UnknownReferenceLog {
 public:
  UnknownReferenceLog();
  ~UnknownReferenceLog();
  UnknownReferenceLog(const UnknownReferenceLog&) = delete;
  UnknownReferenceLog& operator=(const UnknownReferenceLog&) = delete;

  // The innermost one open on this thread; null when none is.
  static UnknownReferenceLog* current();
  // Inline: a text may bring a hundred thousand unknown references.
  void add(std::string_view reference) {
    if (count_++ == 0) first_ = reference;
  }

 private:
  UnknownReferenceLog* outer_;
  std::string first_;
  std::size_t count_ = 0;
};

// The pairs of first and last characters of a set of names, one bit each: most names that
// are no reference (a document may bring a hundred thousand distinct ones) are turned away
// by it, inline, before a lookup.
class NameEndsFilter {
 public:
  void add(std::string_view name) { pairs_.set(indexOf(name)); }
  bool mayHold(std::string_view name) const { return !name.empty() && pairs_[indexOf(name)]; }

 private:
  static std::size_t indexOf(std::string_view name) {
    return (static_cast<unsigned char>(name.front()) & 0x7Fu) << 7 |
           (static_cast<unsigned char>(name.back()) & 0x7Fu);
  }
  std::bitset<(1u << 14)> pairs_;
};

// The filter of the names htmlEntityCharacter() knows: a name it turns away gives nullopt.
const NameEndsFilter& htmlEntityNameEnds();

// The character of a named HTML 4.01 reference (or XML's "apos") without "&" and ";":
// "eacute" gives U+00E9. Names are case-sensitive; an unknown name gives nullopt.
std::optional<char32_t> htmlEntityCharacter(std::string_view name);

// The character an HTML page reads a numeric reference to `number` as, where that differs
// from the character of the number: references to 128-159, which name C1 controls, stand
// for the Windows-1252 characters of those bytes ("&#146;" is U+2019, the apostrophe).
// nullopt for any other number, and for the five bytes Windows-1252 leaves undefined
// (129, 141, 143, 144, 157), whose references keep the controls they name, as in a page.
std::optional<char32_t> windows1252ReferenceCharacter(std::uint32_t number);

// `text` with & ' " < > replaced by "&amp;", "&apos;", "&quot;", "&lt;" and "&gt;".
std::string stringByEncodingXMLEntities(std::string_view text);

// `text` with the named references of HTML 4.01 (and "&apos;") and the numeric references
// ("&#233;", "&#xE9;", the ";" optional) decoded. A number that is not a Unicode scalar
// value decodes to U+FFFD. Anything else, such as "fish & chips" or "&#zz;", is kept.
std::string stringByDecodingXMLEntities(std::string_view text);

// `text` without tags: "<a>", "</a>", "<span>", "</span>", "<strong>", "</strong>",
// "<em>" and "</em>" go away, every other tag becomes a blank, then white space is
// collapsed as by stringByRemovingNewLinesAndWhitespace().
std::string stringByStrippingTags(std::string_view text);

// `text` with each line break (LF, CR, CR LF, U+0085, U+000C, U+2028, U+2029) as "<br />".
std::string stringWithNewLinesAsBRs(std::string_view text);

// `text` with each run of white space (blank, tab, LF, CR, U+0085, U+000C, U+2028, U+2029)
// between other characters made one blank, and the runs at both ends removed.
std::string stringByRemovingNewLinesAndWhitespace(std::string_view text);

}  // namespace core
