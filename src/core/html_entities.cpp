/*
 * Converts between character references and text for feed content. convertEntiesInString replaces
 * the references in a fixed table with set replacement text, decodes other numeric references
 * (mapping 0x80–0x9F through Windows-1252), and reports unknown ones once through the innermost
 * UnknownReferenceLog open on the thread. stringByDecodingXMLEntities decodes numeric references
 * and the full HTML 4.01 named set. The encoder escapes the five markup characters, and the
 * remaining functions strip tags and normalise white space and line breaks. Each lookup table and
 * NameEndsFilter is built once, on first use, in a function-local static.
 */
#include "core/html_entities.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/xml/reference_repair.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace core {
namespace {

// The name of the reference `reference` ("&name;"): what is between its "&" and its ";".
std::string_view referenceName(std::string_view reference) {
  // Precondition: `reference` starts with "&" and ends with ";", so it is at least 2 bytes long;
  // for example "&amp;" gives "amp" and "&;" gives "".
  return std::string_view(reference.data() + 1, reference.size() - 2);
}

std::string utf8(char32_t c) {
  std::string out;
  // Encodes one code point as UTF-8, so the table below can hold its replacements as strings.
  platform::appendUTF8(out, c);
  return out;
}

// The references feeds commonly carry. Most decode to their HTML 4.01 character; a few
// are simplified on purpose for titles ("&rsquo;" to an apostrophe, "&nbsp;" to a blank,
// "&ndash;" and "&shy;" to a hyphen).
const std::unordered_map<std::string, std::string>& converterTable() {
  static const std::unordered_map<std::string, std::string> table = [] {
    struct Entry {
      const char* reference;
      char32_t character;
    };
    static const Entry kEntries[] = {
        // Numeric.
        {"&#038;", U'&'},
        {"&#039;", U'\''},
        {"&#34;", U'"'},
        {"&#38;", U'&'},
        {"&#39;", U'\''},
        {"&#60;", U'<'},
        {"&#62;", U'>'},
        {"&#124;", U'|'},
        {"&#160;", 0x00A0},
        {"&#169;", 0x00A9},
        {"&#196;", 0x00C4},
        {"&#215;", 0x00D7},
        {"&#220;", 0x00DC},
        {"&#223;", 0x00DF},
        {"&#228;", 0x00E4},
        {"&#233;", 0x00E9},
        {"&#246;", 0x00F6},
        {"&#252;", 0x00FC},
        {"&#8217;", U'\''},
        {"&#8211;", 0x2013},
        {"&#8212;", 0x2014},
        {"&#8220;", 0x201C},
        {"&#8221;", U'"'},
        {"&#8230;", 0x2026},
        {"&#8243;", 0x2033},
        {"&#8820;", 0x2274},
        {"&#8821;", 0x2275},
        // Named.
        {"&aacute;", 0x00E1},
        {"&Aacute;", 0x00C1},
        {"&acirc;", 0x00E2},
        {"&agrave;", 0x00E0},
        {"&Agrave;", 0x00C0},
        {"&amp;", U'&'},
        {"&apos;", U'\''},
        {"&atilde;", 0x00E3},
        {"&ccedil;", 0x00E7},
        {"&copy;", 0x00A9},
        {"&bull;", 0x2022},
        {"&deg;", 0x00B0},
        {"&eacute;", 0x00E9},
        {"&Eacute;", 0x00C9},
        {"&ecirc;", 0x00EA},
        {"&euro;", 0x20AC},
        {"&gt;", U'>'},
        {"&hellip;", 0x2026},
        {"&iacute;", 0x00ED},
        {"&Iacute;", 0x00CD},
        {"&iquest;", 0x00BF},
        {"&laquo;", 0x00AB},
        {"&ldquo;", 0x201C},
        {"&lsquo;", 0x2018},
        {"&lt;", U'<'},
        {"&mdash;", 0x2014},
        {"&middot;", 0x00B7},
        {"&nbsp;", U' '},
        {"&ndash;", U'-'},
        {"&ntilde;", 0x00F1},
        {"&oacute;", 0x00F3},
        {"&ocirc;", 0x00F4},
        {"&ordf;", 0x00AA},
        {"&ordm;", 0x00BA},
        {"&otilde;", 0x00F5},
        {"&pound;", 0x00A3},
        {"&quot;", U'"'},
        {"&raquo;", 0x00BB},
        {"&rdquo;", 0x201D},
        {"&rsquo;", U'\''},
        {"&sect;", 0x00A7},
        {"&shy;", U'-'},
        {"&sum;", 0x2211},
        {"&uacute;", 0x00FA},
    };
    std::unordered_map<std::string, std::string> map;
    // Keys keep their "&" and ";" so a matched reference can be looked up as it appears in the
    // text; emplace keeps the first entry if a key repeats.
    for (const Entry& e : kEntries) map.emplace(e.reference, utf8(e.character));
    return map;
  }();
  return table;
}

// The filter of converterTable()'s references, without their "&" and ";".
const NameEndsFilter& converterFilter() {
  // A name the filter rejects skips building a string and hashing it; a name it accepts is still
  // looked up in the table, which has the final say.
  static const NameEndsFilter filter = [] {
    NameEndsFilter f;
    for (const auto& [reference, text] : converterTable()) f.add(referenceName(reference));
    return f;
  }();
  return filter;
}

// Every named reference of HTML 4.01, plus XML's "apos".
const std::unordered_map<std::string_view, char32_t>& htmlNames() {
  // The keys are views of string literals, which have static storage, so the views stay valid for
  // as long as the map exists.
  static const std::unordered_map<std::string_view, char32_t> names = [] {
    std::unordered_map<std::string_view, char32_t> map;
    // Latin-1: U+00A0 to U+00FF in order.
    static const char* const kLatin1[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
        "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
        "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
        "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
        "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
        "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
        "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
        "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
        "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
        "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
    };
    // Names take consecutive code points: the list must hold exactly 96 names in order, for
    // example "copy", the tenth name, gets 0xA0 + 9 = 0xA9.
    char32_t c = 0xA0;
    for (const char* name : kLatin1) map.emplace(name, c++);
    struct Named {
      const char* name;
      char32_t character;
    };
    static const Named kOthers[] = {
        // Markup-significant and internationalisation characters.
        {"quot", 34},
        {"amp", 38},
        {"apos", 39},
        {"lt", 60},
        {"gt", 62},
        {"OElig", 338},
        {"oelig", 339},
        {"Scaron", 352},
        {"scaron", 353},
        {"Yuml", 376},
        {"circ", 710},
        {"tilde", 732},
        {"ensp", 8194},
        {"emsp", 8195},
        {"thinsp", 8201},
        {"zwnj", 8204},
        {"zwj", 8205},
        {"lrm", 8206},
        {"rlm", 8207},
        {"ndash", 8211},
        {"mdash", 8212},
        {"lsquo", 8216},
        {"rsquo", 8217},
        {"sbquo", 8218},
        {"ldquo", 8220},
        {"rdquo", 8221},
        {"bdquo", 8222},
        {"dagger", 8224},
        {"Dagger", 8225},
        {"permil", 8240},
        {"lsaquo", 8249},
        {"rsaquo", 8250},
        {"euro", 8364},
        // Symbols, mathematical symbols and Greek letters.
        {"fnof", 402},
        {"Alpha", 913},
        {"Beta", 914},
        {"Gamma", 915},
        {"Delta", 916},
        {"Epsilon", 917},
        {"Zeta", 918},
        {"Eta", 919},
        {"Theta", 920},
        {"Iota", 921},
        {"Kappa", 922},
        {"Lambda", 923},
        {"Mu", 924},
        {"Nu", 925},
        {"Xi", 926},
        {"Omicron", 927},
        {"Pi", 928},
        {"Rho", 929},
        {"Sigma", 931},
        {"Tau", 932},
        {"Upsilon", 933},
        {"Phi", 934},
        {"Chi", 935},
        {"Psi", 936},
        {"Omega", 937},
        {"alpha", 945},
        {"beta", 946},
        {"gamma", 947},
        {"delta", 948},
        {"epsilon", 949},
        {"zeta", 950},
        {"eta", 951},
        {"theta", 952},
        {"iota", 953},
        {"kappa", 954},
        {"lambda", 955},
        {"mu", 956},
        {"nu", 957},
        {"xi", 958},
        {"omicron", 959},
        {"pi", 960},
        {"rho", 961},
        {"sigmaf", 962},
        {"sigma", 963},
        {"tau", 964},
        {"upsilon", 965},
        {"phi", 966},
        {"chi", 967},
        {"psi", 968},
        {"omega", 969},
        {"thetasym", 977},
        {"upsih", 978},
        {"piv", 982},
        {"bull", 8226},
        {"hellip", 8230},
        {"prime", 8242},
        {"Prime", 8243},
        {"oline", 8254},
        {"frasl", 8260},
        {"weierp", 8472},
        {"image", 8465},
        {"real", 8476},
        {"trade", 8482},
        {"alefsym", 8501},
        {"larr", 8592},
        {"uarr", 8593},
        {"rarr", 8594},
        {"darr", 8595},
        {"harr", 8596},
        {"crarr", 8629},
        {"lArr", 8656},
        {"uArr", 8657},
        {"rArr", 8658},
        {"dArr", 8659},
        {"hArr", 8660},
        {"forall", 8704},
        {"part", 8706},
        {"exist", 8707},
        {"empty", 8709},
        {"nabla", 8711},
        {"isin", 8712},
        {"notin", 8713},
        {"ni", 8715},
        {"prod", 8719},
        {"sum", 8721},
        {"minus", 8722},
        {"lowast", 8727},
        {"radic", 8730},
        {"prop", 8733},
        {"infin", 8734},
        {"ang", 8736},
        {"and", 8743},
        {"or", 8744},
        {"cap", 8745},
        {"cup", 8746},
        {"int", 8747},
        {"there4", 8756},
        {"sim", 8764},
        {"cong", 8773},
        {"asymp", 8776},
        {"ne", 8800},
        {"equiv", 8801},
        {"le", 8804},
        {"ge", 8805},
        {"sub", 8834},
        {"sup", 8835},
        {"nsub", 8836},
        {"sube", 8838},
        {"supe", 8839},
        {"oplus", 8853},
        {"otimes", 8855},
        {"perp", 8869},
        {"sdot", 8901},
        {"lceil", 8968},
        {"rceil", 8969},
        {"lfloor", 8970},
        {"rfloor", 8971},
        {"lang", 9001},
        {"rang", 9002},
        {"loz", 9674},
        {"spades", 9824},
        {"clubs", 9827},
        {"hearts", 9829},
        {"diams", 9830},
    };
    // emplace leaves any Latin-1 entry already present unchanged.
    for (const Named& n : kOthers) map.emplace(n.name, n.character);
    return map;
  }();
  return names;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Gives -1 for any character that is not a digit in the chosen base; hex letters count only when
// `hex` is set, in either case.
int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length in bytes of the white-space character at `i`, or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t i) {
  // Precondition: i < text.size(). A byte that starts none of the listed single-byte or multi-byte
  // sequences gives 0.
  const char c = text[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') return 1;
  if (text.substr(i, 2) == "\xC2\x85") return 2;
  if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

}  // namespace

namespace {
// The innermost log open on this thread; each log links to the one it hides, so they form a stack
// per thread.
thread_local UnknownReferenceLog* currentUnknownReferenceLog = nullptr;
}  // namespace

// Opening a log makes it current until it is destroyed; logs must therefore close in reverse order
// of opening, on the thread that opened them.
UnknownReferenceLog::UnknownReferenceLog() : outer_(currentUnknownReferenceLog) {
  currentUnknownReferenceLog = this;
}

UnknownReferenceLog::~UnknownReferenceLog() {
  currentUnknownReferenceLog = outer_;
  // A log that saw no unknown reference writes nothing. Otherwise it writes one line naming the
  // first reference; three unknowns give "... &foo; (and 2 more unknown references)".
  if (count_ == 0) return;
  std::string line = "Please add this entity to our dictionary: " + first_;
  if (count_ > 1) line += " (and " + std::to_string(count_ - 1) + " more unknown references)";
  platform::debugLog(this, __FILE__, __LINE__, line);
}

UnknownReferenceLog* UnknownReferenceLog::current() {
  return currentUnknownReferenceLog;
}

namespace {

// The character of the numeric reference `reference` ("&#233;", "&#xE9;") as a page reads
// it (see windows1252ReferenceCharacter); none for any other reference, and for a number
// that names no character XML allows.
std::optional<char32_t> numericReferenceCharacter(std::string_view reference) {
  // "&#1;" is the shortest numeric reference, at 4 bytes, so `digits` is non-empty before an "x"
  // is removed from it.
  if (reference.size() < 4 || reference[1] != '#') return std::nullopt;
  std::string_view digits = referenceName(reference).substr(1);
  const bool hex = digits.front() == 'x' || digits.front() == 'X';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      // OR-ing with 0x20 lowercases an ASCII letter, so 'A' and 'a' both give 10.
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    number = number * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    // The loop stops as soon as the value passes 0x10FFFF; since the value is at most 0x10FFFF
    // before each step, number * 16 + 15 cannot overflow 32 bits, however long the digit run.
    if (number > 0x10FFFF) return std::nullopt;
  }
  // Numbers 0x80 to 0x9F are read as Windows-1252 bytes first; only numbers that table does not
  // map must be XML characters.
  if (auto character = windows1252ReferenceCharacter(number)) return character;
  if (!isXMLCharacter(number)) return std::nullopt;
  return static_cast<char32_t>(number);
}

}  // namespace

// Builds the filter, and through it the table, when the converter is constructed rather than on
// the first conversion.
HTMLEntitiesConverter::HTMLEntitiesConverter() {
  (void)converterFilter();
}

std::string HTMLEntitiesConverter::convertEntiesInString(std::string_view text) const {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // A reference is what the expression "&[#a-zA-Z0-9]*;" matches: "&", a run of those
  // characters, then ";". The text is read as the regex kit read it, ill-formed UTF-8 as
  // U+FFFD. One pass: what a reference turns into is never looked at again.
  std::string copy;
  // From here on every position indexes `valid`, the sanitised text, and never `text`.
  const std::string_view valid = platform::sanitizedUtf8View(text, copy);
  const auto& table = converterTable();
  const NameEndsFilter& filter = converterFilter();
  // The references no table knows are logged once: for the document being read when a log
  // of it is open, else for this text.
  std::optional<UnknownReferenceLog> ownLog;
  // When no log is open on the thread, ownLog lives only until this call returns, so its unknown
  // references are logged once, for this text.
  UnknownReferenceLog& unknown = UnknownReferenceLog::current() ? *UnknownReferenceLog::current()
                                                                : ownLog.emplace();
  std::string out;
  out.reserve(valid.size());
  const std::size_t n = valid.size();
  // The text from `from` on is not yet in `out`: a reference that stays as it is goes with
  // the text around it rather than on its own, and a text of a hundred thousand unknown
  // references is copied in one piece.
  std::size_t from = 0;
  for (std::size_t amp = valid.find('&'); amp != std::string_view::npos;) {
    std::size_t end = amp + 1;
    while (end < n && (isAsciiAlnum(valid[end]) || valid[end] == '#')) ++end;
    // Without ";", no reference starts here, nor inside the run (it holds no "&").
    if (end < n && valid[end] == ';') {
      const std::string_view reference(valid.data() + amp, end + 1 - amp);
      ++end;
      // The table is tried before numeric decoding, so "&#8217;" becomes the table's apostrophe
      // rather than its own code point.
      const auto it = filter.mayHold(referenceName(reference)) ? table.find(std::string(reference))
                                                                : table.end();
      if (it != table.end()) {
        out.append(valid.substr(from, amp - from));
        out += it->second;
        from = end;
      } else if (const std::optional<char32_t> character = numericReferenceCharacter(reference)) {
        // A feed that escaped its text once more than XML asks ("&amp;#146;") still means
        // the character, as the story page shows it.
        out.append(valid.substr(from, amp - from));
        platform::appendUTF8(out, *character);
        from = end;
      } else {
        // Unknown names, "&;" and numbers that give no character stay in the text as written,
        // since `from` is not moved past them.
        unknown.add(reference);
      }
    }
    // References often come one right after another.
    amp = end < n && valid[end] == '&' ? end : valid.find('&', end);
  }
  // Copies the text after the last replaced reference, or the whole text if nothing was replaced.
  out.append(valid.substr(from));
  return out;
}

const NameEndsFilter& htmlEntityNameEnds() {
  static const NameEndsFilter filter = [] {
    NameEndsFilter f;
    for (const auto& [known, character] : htmlNames()) f.add(known);
    return f;
  }();
  return filter;
}

// The lookup is case-sensitive: "Eacute" and "eacute" give different characters, and "EACUTE"
// gives none.
std::optional<char32_t> htmlEntityCharacter(std::string_view name) {
  if (!htmlEntityNameEnds().mayHold(name)) return std::nullopt;
  const auto& names = htmlNames();
  auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::optional<char32_t> windows1252ReferenceCharacter(std::uint32_t number) {
  // Bytes 0x80-0x9F of Windows-1252; 0 where it defines none.
  static constexpr char16_t kCharacters[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
  };
  // Numbers outside 0x80 to 0x9F, and the table's zero entries, give no character.
  if (number < 0x80 || number > 0x9F || kCharacters[number - 0x80] == 0) return std::nullopt;
  return kCharacters[number - 0x80];
}

std::string stringByEncodingXMLEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // Only the five markup characters are escaped. Every other byte is copied as is, and the bytes
    // of UTF-8 multi-byte sequences never equal them, so those sequences pass through intact.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Numeric references need no ";", and a ";" that follows one is consumed; named references need
// ";" and must be in htmlNames, or they stay as written.
std::string stringByDecodingXMLEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));

    if (amp + 1 < n && text[amp + 1] == '#') {
      std::size_t j = amp + 2;
      // Only a lowercase "x" marks hex. "&#X41;" has no digits right after "#", so "&#X41" is
      // copied as is and the ";" follows as plain text.
      const bool hex = j < n && text[j] == 'x';
      if (hex) ++j;
      std::size_t k = j;
      char32_t value = 0;
      bool tooLarge = false;
      // Digits after an overflow are still consumed, so "&#99999999;" becomes a single U+FFFD
      // rather than a character followed by leftover digits.
      for (int d; k < n && (d = digitValue(text[k], hex)) >= 0; ++k) {
        if (!tooLarge) {
          value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
          if (value > 0x10FFFF) tooLarge = true;
        }
      }
      if (k == j) {
        // No number: keep the text as it came, up to the next blank or ";".
        std::size_t end = j;
        while (end < n && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
               text[end] != '\n' && text[end] != ';') {
          ++end;
        }
        out.append(text.substr(amp, end - amp));
        i = end;
        continue;
      }
      // Only Unicode scalar values make a character; NUL, surrogates and numbers beyond
      // U+10FFFF would make invalid or truncated text.
      if (tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
      platform::appendUTF8(out, value);
      // For example, "&#65 b" gives "A b": the number ends at the blank.
      if (k < n && text[k] == ';') ++k;
      i = k;
      continue;
    }

    std::size_t end = amp + 1;
    while (end < n && isAsciiAlnum(text[end])) ++end;
    // A name must be non-empty and end in ";" to be decoded.
    if (end > amp + 1 && end < n && text[end] == ';') {
      if (std::optional<char32_t> c = htmlEntityCharacter(text.substr(amp + 1, end - amp - 1))) {
        platform::appendUTF8(out, *c);
        i = end + 1;
        continue;
      }
    }
    // Only the "&" is copied, and scanning resumes right after it, so "&&amp;" gives "&&" and
    // "&foo;" stays as it is.
    out += '&';
    i = amp + 1;
  }
  return out;
}

std::string stringByStrippingTags(std::string_view text) {
  // No "<" means there are no tags to strip, so the text comes back unchanged, without the
  // white-space collapsing done below.
  if (text.find('<') == std::string_view::npos) return std::string(text);
  // Inline tags vanish so that words they wrap stay joined to their neighbours; any other
  // tag may separate words and becomes a blank.
  static const std::set<std::string_view> kInline = {"<a>",      "</a>",      "<span>", "</span>",
                                                     "<strong>", "</strong>", "<em>",   "</em>"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('<', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
    // A "<" with no later ">" is not a tag; the rest of the text is copied as it is.
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    // Only these exact tags count as inline: "<a href='x'>" is not in the set and becomes a blank.
    // Collapsing then turns "<p>one</p><p>two</p>" into "one two", while "un<em>do</em>ne" gives
    // "undone".
    if (!kInline.contains(text.substr(open, close + 1 - open))) out += ' ';
    i = close + 1;
  }
  return stringByRemovingNewLinesAndWhitespace(out);
}

// Each line break becomes "<br />", with "\r\n" counted as one, so "a\r\nb" gives "a<br />b"; the
// multi-byte sequences checked below count as breaks as well.
std::string stringWithNewLinesAsBRs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t breakLength = 0;
    if (c == '\r') {
      breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == '\f') {
      breakLength = 1;
    } else if (text.substr(i, 2) == "\xC2\x85") {
      breakLength = 2;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      breakLength = 3;
    }
    if (breakLength > 0) {
      out += "<br />";
      i += breakLength;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Each run of white space becomes one blank, and leading and trailing runs are dropped: "  a \n b
// " gives "a b".
std::string stringByRemovingNewLinesAndWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t w = whiteSpaceAt(text, i); w > 0) {
      // A run at the start sets no pending blank. A trailing run leaves a pending blank that
      // nothing emits, because the blank is written only before a following character.
      pendingBlank = !out.empty();
      i += w;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += text[i++];
  }
  return out;
}

}  // namespace core
