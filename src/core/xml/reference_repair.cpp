#include "core/xml/reference_repair.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/html_entities.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

#if defined(__SSE2__)
// The first four of `bytes` as one number, as x86 reads them from memory.
constexpr std::uint32_t littleEndianWord(const char (&bytes)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

// Whether "&lt;", "&gt;", "&amp;", "&quot;" or "&apos;" starts at `p` (at "&"), whose next
// five bytes may be read.
bool startsPredefinedReference(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  switch (word) {
    case littleEndianWord("&lt;"):
    case littleEndianWord("&gt;"):
      return true;
    case littleEndianWord("&amp"):
      return p[4] == ';';
    case littleEndianWord("&quo"):
      return p[4] == 't' && p[5] == ';';
    case littleEndianWord("&apo"):
      return p[4] == 's' && p[5] == ';';
    default:
      return false;
  }
}
#endif

// The code units of the document, read as numbers, and ASCII written back in their form.
template <std::size_t Width, bool BigEndian>
class Units {
 public:
  static constexpr std::size_t kWidth = Width;

  explicit Units(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size() / Width; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  char32_t operator[](std::size_t i) const {
    if constexpr (Width == 1) {
      return bytes_[i];
    } else if constexpr (BigEndian) {
      return static_cast<char32_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
    } else {
      return static_cast<char32_t>(bytes_[2 * i + 1] << 8 | bytes_[2 * i]);
    }
  }

  // Writes `ascii` in code units at `to`, which has room for them; returns the end.
  static char* writeAscii(char* to, std::string_view ascii) {
    for (char c : ascii) {
      if constexpr (Width == 2 && BigEndian) *to++ = '\0';
      *to++ = c;
      if constexpr (Width == 2 && !BigEndian) *to++ = '\0';
    }
    return to;
  }

  // The first position at or after `from` where `ascii` starts; size() when none.
  std::size_t find(std::size_t from, std::string_view ascii) const {
    if constexpr (Width == 1) {
      std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
      std::size_t at = text.find(ascii, std::min(from, text.size()));
      return at == std::string_view::npos ? size() : at;
    } else {
      for (std::size_t i = from; i < size(); ++i) {
        if (startsWith(i, ascii)) return i;
      }
      return size();
    }
  }

  // Whether the unit `ascii` occurs in [from, to).
  bool occursWithin(std::size_t from, std::size_t to, char ascii) const {
    to = std::min(to, size());
    if (from >= to) return false;
    if constexpr (Width == 1) {
#if defined(__SSE2__)
      // Inline, sixteen bytes at a time: the span is short and the sought unit most often
      // in its first few blocks, where a call of memchr would cost more than the search.
      const __m128i sought = _mm_set1_epi8(ascii);
      for (; to - from >= 16; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + from));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, sought)) != 0) return true;
      }
#endif
      return std::memchr(bytes_.data() + from, ascii, to - from) != nullptr;
    } else {
      for (std::size_t i = from; i < to; ++i) {
        if ((*this)[i] == static_cast<unsigned char>(ascii)) return true;
      }
      return false;
    }
  }

  // The first position at or after `from` whose unit may end an attribute value or need a
  // look there: a quote, "<", "&", a control character or a unit past ASCII; size() when
  // there is none. Wider units are looked at one by one: this returns `from`.
  std::size_t findValueStop(std::size_t from) const {
    if constexpr (Width == 1) {
#if defined(__SSE2__)
      // Sixteen bytes at a time: a value may be a long address.
      const std::size_t n = size();
      auto is = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
      for (; n - std::min(from, n) >= 16; from += 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + from));
        // Signed, the units past ASCII are below the controls' bound too.
        __m128i look = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
        look = _mm_or_si128(look, _mm_or_si128(is(block, '"'), is(block, '\'')));
        look = _mm_or_si128(look, _mm_or_si128(is(block, '<'), is(block, '&')));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(look)); mask != 0)
          return from + static_cast<std::size_t>(std::countr_zero(mask));
      }
#endif
    }
    return std::min(from, size());
  }

  // The first position at or after `from` that may need work: every "&" and "<" may, but
  // the SSE2 scan also passes over "&" that starts a predefined reference (unless
  // `Predefined` references need work too) and "</", which need none. size() when there is
  // none.
  template <bool Predefined>
  std::size_t findReferenceOrMarkup(std::size_t from) const {
    const std::size_t n = size();
    if constexpr (Width == 1) {
      const std::uint8_t* p = bytes_.data();
#if defined(__SSE2__)
      // Sixteen places at a time: a feed of escaped HTML has an "&lt;" or "&gt;" every few
      // words, which a search for each "&" in turn would stop at one by one. Each "&" the
      // block holds is then looked at alone: few blocks hold more than one or two.
      auto load = [p](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      };
      auto is = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
      constexpr std::size_t kAhead = 5;  // "&quot;" and "&apos;" are read to their ";"
      for (; n - std::min(from, n) >= 16 + kAhead; from += 16) {
        const __m128i c0 = load(from);
        const __m128i less = is(c0, '<');
        unsigned work = 0;
        if (_mm_movemask_epi8(less) != 0) {
          const __m128i c1 = load(from + 1);
          work = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(is(c1, '/'), less)));
        }
        for (auto amps = static_cast<unsigned>(_mm_movemask_epi8(is(c0, '&'))); amps != 0;
             amps &= amps - 1) {
          const int at = std::countr_zero(amps);
          if (Predefined || !startsPredefinedReference(p + from + static_cast<std::size_t>(at))) {
            work |= 1u << at;
            break;  // any later "&" of the block comes after this one
          }
        }
        if (work) return from + static_cast<std::size_t>(std::countr_zero(work));
      }
#endif
      for (; from < n; ++from) {
        if (p[from] == '&' || p[from] == '<') return from;
      }
      return n;
    } else {
      for (; from < n; ++from) {
        const char32_t c = (*this)[from];
        if (c == '&' || c == '<') return from;
      }
      return n;
    }
  }

  // The first position at or after `from` whose unit is one of `ascii` (at most four);
  // size() when there is none.
  std::size_t findAnyOf(std::size_t from, std::string_view ascii) const {
    const std::size_t n = size();
    if constexpr (Width == 1) {
#if defined(__SSE2__)
      // Sixteen bytes at a time: an internal subset may be megabytes of declarations.
      __m128i sought[4];
      for (std::size_t k = 0; k < 4; ++k) {
        sought[k] = _mm_set1_epi8(ascii[std::min(k, ascii.size() - 1)]);
      }
      for (; n - std::min(from, n) >= 16; from += 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + from));
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, sought[0]), _mm_cmpeq_epi8(block, sought[1])),
                         _mm_or_si128(_mm_cmpeq_epi8(block, sought[2]), _mm_cmpeq_epi8(block, sought[3])));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found)); mask != 0)
          return from + static_cast<std::size_t>(std::countr_zero(mask));
      }
#endif
    }
    for (; from < n; ++from) {
      const char32_t c = (*this)[from];
      if (c < 0x80 && ascii.find(static_cast<char>(c)) != std::string_view::npos) return from;
    }
    return n;
  }

  // The first "&" or "<" at or after `from`; size() when there is none.
  std::size_t findAmpersandOrLess(std::size_t from) const {
    if constexpr (Width == 1) {
      const std::size_t n = size();
#if defined(__SSE2__)
      // Sixteen bytes at a time: past the bound of names every tag is looked at, and the
      // text between tags is short.
      const __m128i less = _mm_set1_epi8('<');
      const __m128i ampersand = _mm_set1_epi8('&');
      for (; n - std::min(from, n) >= 16; from += 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.data() + from));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, less), _mm_cmpeq_epi8(block, ampersand))));
        if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
      }
#endif
      for (; from < n; ++from) {
        if (bytes_[from] == '&' || bytes_[from] == '<') return from;
      }
      return n;
    } else {
      for (; from < size(); ++from) {
        const char32_t c = (*this)[from];
        if (c == '&' || c == '<') return from;
      }
      return size();
    }
  }

  bool startsWith(std::size_t i, std::string_view ascii) const {
    if (size() - std::min(i, size()) < ascii.size()) return false;
    // Unit by unit, not by a call of memcmp: the strings are short, and most often their
    // first unit differs.
    for (std::size_t k = 0; k < ascii.size(); ++k) {
      if ((*this)[i + k] != static_cast<unsigned char>(ascii[k])) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr bool isNameStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

constexpr bool isNameCharacter(char32_t c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// What a unit below 0x80 is inside a start tag, looked up: a tag of many attributes is
// read unit by unit.
enum TagClass : std::uint8_t {
  // It may start, or continue, the name of an element or an attribute: those of
  // isNameStart() and isNameCharacter(), and any character outside ASCII, which names read
  // by libxml2 may hold.
  kTagNameStart = 1,
  kTagNameCharacter = 2,
  // It needs a look inside an attribute value: a quote, "<", "&", or a control character
  // XML forbids.
  kValueStop = 4,
};
constexpr std::array<std::uint8_t, 0x80> kTagClasses = [] {
  std::array<std::uint8_t, 0x80> classes{};
  for (char32_t c = 0; c < 0x80; ++c) {
    if (isNameStart(c)) classes[c] |= kTagNameStart;
    if (isNameCharacter(c)) classes[c] |= kTagNameCharacter;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == '"' || c == '\'' || c == '<' ||
        c == '&') {
      classes[c] |= kValueStop;
    }
  }
  return classes;
}();

// The bytes that continue a name in ASCII, but for ":": one look each, where a name is read
// byte by byte and a prefix or a character outside ASCII is left to slower steps.
constexpr std::array<bool, 0x100> kPlainNameBytes = [] {
  std::array<bool, 0x100> plain{};
  for (char32_t c = 0; c < 0x80; ++c) plain[c] = isNameCharacter(c) && c != ':';
  return plain;
}();

// The class of any character; past ASCII, a value stop is left to endsAttributeValue().
std::uint8_t tagClassOf(char32_t c) {
  return c < 0x80 ? kTagClasses[c] : kTagNameStart | kTagNameCharacter;
}

bool isTagNameStart(char32_t c) {
  return tagClassOf(c) & kTagNameStart;
}

bool isSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int digitValue(char32_t c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (hex && c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (hex && c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

constexpr std::string_view kReadAttributeNames[] = {
    "href",   "url",    "rel",    "type",        "title", "length",   "medium",
    "base",   "src",    "lang",   "width",       "height", "term",    "label",
    "scheme", "version", "isPermaLink", "hreflang", "duration", "fileSize", "expression",
    "isDefault"};
static_assert(std::size(kReadAttributeNames) <= 32);

constexpr std::string_view kReadNamespacePrefixes[] = {
    "media", "content", "dc", "dcterms", "rdf", "atom", "rss", "geo", "georss", "gml", "itunes",
    "xhtml", "slash", "wfw", "thr", "feedburner"};
static_assert(std::size(kReadNamespacePrefixes) <= 32);

constexpr std::string_view kReadElementNames[] = {
    "rss",     "channel",  "item",   "title",   "link",      "description", "encoded",
    "thumbnail", "content", "url",   "enclosure", "guid",    "author",      "nickName",
    "creator", "pubDate",  "date",   "lat",     "long",      "point",       "feed",
    "entry",   "summary",  "id",     "name",    "updated",   "published",   "RDF"};

// A table of names looked up often, and mostly for names it does not hold: each unread
// name of a document is. A name whose length and first character no entry has is
// turned away before any comparison.
template <std::size_t N>
class NameTable {
 public:
  static constexpr std::size_t kLongest = 16;

  constexpr explicit NameTable(const std::string_view (&names)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
      names_[k] = names[k];
      const std::string_view name = names[k];
      if (name.empty() || name.size() > kLongest) throw "a name the table cannot hold";
      starts_[name.size()][static_cast<unsigned char>(name[0]) & 0x7F] = true;
    }
  }

  // The entry's number for `name`, -1 when the table does not hold it.
  constexpr int indexOf(std::string_view name) const {
    if (!mayHold(name)) return -1;
    for (std::size_t k = 0; k < N; ++k) {
      if (names_[k] == name) return static_cast<int>(k);
    }
    return -1;
  }

  // False when the table cannot hold `name`, told by its length and first character.
  constexpr bool mayHold(std::string_view name) const {
    return !name.empty() && name.size() <= kLongest &&
           starts_[name.size()][static_cast<unsigned char>(name[0]) & 0x7F];
  }

 private:
  std::array<std::string_view, N> names_{};
  std::array<std::array<bool, 0x80>, kLongest + 1> starts_{};
};

constexpr NameTable kReadAttributeNameTable(kReadAttributeNames);
constexpr NameTable kReadNamespacePrefixTable(kReadNamespacePrefixes);
constexpr NameTable kReadElementNameTable(kReadElementNames);

// A set of byte strings that live elsewhere (in the document's own bytes), in one block
// rather than a node each: a document of many names looks one up for nearly every tag, and
// past the bound of names mostly one the set does not hold. Each slot's hash is kept apart
// in a small array, so that a lookup seldom reads a key, and a filter of one bit per hash
// turns most such names away before the table is read at all.
class ViewSet {
 public:
  std::size_t size() const { return size_; }

  [[gnu::always_inline]] bool contains(std::string_view key) const {
    if (slots_.empty()) return false;
    const std::uint32_t hash = hashOf(key);
    return mayHold(hash) && holds(key, hash);
  }

  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    if (2 * count > slots_.size()) grow(std::bit_ceil(2 * count));
  }

  // `key` (not null) is added unless the set holds it.
  void insert(std::string_view key) {
    if (2 * (size_ + 1) > slots_.size()) grow(std::max<std::size_t>(64, 2 * slots_.size()));
    const std::uint32_t hash = hashOf(key);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      if (hashes_[i] == kEmpty) {
        hashes_[i] = hash;
        slots_[i] = key;
        seen_[filterBit(hash) / 64] |= std::uint64_t{1} << (filterBit(hash) % 64);
        ++size_;
        return;
      }
      if (hashes_[i] == hash && slots_[i] == key) return;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0;

  static std::uint64_t word(const char* p, std::size_t n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
  // Names are short: a name of up to eight bytes is read as two overlapping words rather
  // than byte by byte. Never kEmpty.
  [[gnu::always_inline]] static std::uint32_t hashOf(std::string_view key) {
    const char* p = key.data();
    const std::size_t n = key.size();
    std::uint64_t a;
    std::uint64_t b;
    if (n >= 4) {
      a = word(p, 4);
      b = word(p + n - 4, 4);
      for (std::size_t k = 4; k + 4 < n; k += 4) a = (a ^ word(p + k, 4)) * 0x9E3779B97F4A7C15u;
    } else {
      a = n > 0 ? static_cast<unsigned char>(p[0]) : 0;
      b = n > 0 ? static_cast<unsigned char>(p[n / 2]) << 8 | static_cast<unsigned char>(p[n - 1])
                : 0;
    }
    const std::uint64_t h = ((a << 32 | b) ^ (n * 0xC2B2AE3D27D4EB4Fu)) * 0x9E3779B97F4A7C15u;
    const auto hash = static_cast<std::uint32_t>(h >> 32);
    return hash == kEmpty ? 1 : hash;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  bool holds(std::string_view key, std::uint32_t hash) const {
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      if (hashes_[i] == kEmpty) return false;
      if (hashes_[i] == hash && slots_[i] == key) return true;
    }
  }
  // The filter's bit of a hash: taken from its high half, the slots from its low one.
  static std::size_t filterBit(std::uint32_t hash) { return hash >> (32 - kFilterBitsLog2); }
  bool mayHold(std::uint32_t hash) const {
    return (seen_[filterBit(hash) / 64] >> (filterBit(hash) % 64)) & 1;
  }
  void grow(std::size_t slots) {
    std::vector<std::string_view> old = std::move(slots_);
    slots_.assign(slots, std::string_view());
    hashes_.assign(slots_.size(), kEmpty);
    seen_.assign((std::size_t{1} << kFilterBitsLog2) / 64, 0);
    size_ = 0;
    for (std::string_view key : old) {
      if (key.data() != nullptr) insert(key);
    }
  }

  std::vector<std::string_view> slots_;  // a power of two of them, at most half taken
  std::vector<std::uint32_t> hashes_;    // the hash of each slot's key; kEmpty when none
  std::size_t size_ = 0;
  // One bit for each hash of a key held, folded: a key whose bit is clear is not held. A
  // lookup past the bound of names is most often for a name never let through, and is
  // answered here without reading the table. Made with the slots: a set that holds
  // nothing, as most do, costs nothing.
  static constexpr int kFilterBitsLog2 = 16;
  std::vector<std::uint64_t> seen_;
};

template <typename U>
class Repairer {
 public:
  explicit Repairer(U units) : units_(units) {}

  // The repair; with `numbering`, every predefined reference, and every repaired "&",
  // written as a numeric reference. A document of more names than kMostNamesUnbounded has
  // them bounded as well (see repairedReferences()).
  std::optional<std::string> run(RepairReport* report, bool numbering = false) {
    numbering_ = numbering;
    boundingAttributes_ = true;
    boundingStories_ = true;
    countingNames_ = true;
    std::optional<std::string> repaired = numbering ? repair<true>() : repair<false>();
    if (namesPastCount_) {
      Repairer bounding(units_);
      bounding.boundingStories_ = true;
      repaired = bounding.boundNames();
      linksLeftOut_ = bounding.linksLeftOut_;
    }
    if (report) {
      report->linksLeftOut = linksLeftOut_;
      report->namesBounded = namesPastCount_;
    }
    return repaired;
  }

  // The names past the first kMaxDistinctNames taken out (see boundedNames()).
  std::optional<std::string> boundNames() {
    boundingAttributes_ = true;
    boundingNames_ = true;
    return repair<false>();
  }

  // The predefined references of text and attribute values written as numeric ones.
  std::optional<std::string> number() {
    numbering_ = true;
    const std::size_t n = units_.size();
    for (std::size_t i = units_.findAmpersandOrLess(0); i < n; i = units_.findAmpersandOrLess(i)) {
      if (units_[i] == '<') {
        i = markup(i);
      } else if (const std::size_t end = predefinedEnd(i)) {
        replace(i, end, numbered(i));
        i = end;
      } else {
        ++i;
      }
    }
    return result();
  }

 private:
  template <bool Numbering>
  std::optional<std::string> repair() {
    // Only "&" and "<" matter; the text between them is skipped.
    const std::size_t n = units_.size();
    if (boundingNames_) {
      // Every tag is looked at, end tags too.
      for (std::size_t i = units_.findAmpersandOrLess(0); i < n;
           i = units_.findAmpersandOrLess(i)) {
        if (units_[i] == '&') {
          i = reference(i);
        } else if (const std::size_t end = plainTagLeftOut(i)) {
          i = end;
        } else {
          i = markup(i);
        }
      }
      return result();
    }
    for (std::size_t i = units_.template findReferenceOrMarkup<Numbering>(0); i < n;
         i = units_.template findReferenceOrMarkup<Numbering>(i)) {
      i = units_[i] == '&' ? reference(i) : markup(i);
    }
    return result();
  }

  std::optional<std::string> result() {
    if (!repaired_) return std::nullopt;
    const auto bytes = units_.bytes();
    put(reinterpret_cast<const char*>(bytes.data()) + copied_, bytes.size() - copied_);
    out_.resize(written_);
    return std::move(out_);
  }

  // At "<": the position after a comment, CDATA section, processing instruction or DOCTYPE
  // declaration that starts here (their "&" are no references), or after a start tag whose
  // attributes are bounded; else the next position.
  std::size_t markup(std::size_t i) {
    if (!boundingStories_) return markupAt(i);
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // Inside the last element of a row (its end tag): read as any markup.
    if (runEnd_ != kNone && i < runEnd_) return markupAt(i);
    if (runEnd_ == kNone || !onlyBlanks(runEnd_, i)) endRow();
    runEnd_ = kNone;
    PlainEmptyTag plain;
    if constexpr (U::kWidth == 1) plain = plainEmptyTag(i);
    RowKind kind = RowKind::Element;
    const std::size_t end = plain.end != 0 ? plain.end : emptyMarkupEnd(i, &kind);
    if (end == 0) return markupAt(i);
    runEnd_ = end;
    if (++inRow_[static_cast<int>(kind)] > kMostEmptyMarkupInARow) {
      // The rest of the row goes, as far as it is markup of the same kind without blanks
      // between: taken out in one piece, and the same markup again is told at a glance.
      const std::size_t length = end - i;
      std::size_t to = end;
      for (std::size_t next; to < units_.size() && units_[to] == '<'; to = next) {
        if (sameUnits(i, to, length)) {
          next = to + length;
          continue;
        }
        RowKind nextKind = RowKind::Element;
        next = 0;
        if constexpr (U::kWidth == 1) {
          if (kind == RowKind::Element) next = plainEmptyTag(to).end;
        }
        if (next == 0) next = emptyMarkupEnd(to, &nextKind);
        if (next == 0 || nextKind != kind) break;
      }
      runEnd_ = to;
      replace(i, to, "");
      return to;
    }
    if (plain.end != 0) {
      // What startTag() leaves of it: the element without its attributes, where its name
      // was let through; nothing where it was not.
      const std::string_view name = unitBytes(i + 1, plain.nameEnd);
      if (names_.contains(name)) {
        leaveOut(plain.nameEnd, plain.attributesEnd);
      } else {
        leaveOut(i, plain.end);
      }
      return plain.end;
    }
    return markupAt(i);
  }

  // At "<", once no new name is let through: takes out a start tag without attributes
  // ("<n>", not followed by an end tag) or an end tag ("</n>") of a name past the bound and
  // without prefix, as markup() would, and returns the position after it; 0 when the tag
  // is another. A document past the bound of names is mostly such tags: they are told
  // reading their name once, without the steps of markup() that cannot apply to them (no
  // such name is one of a story or a link, and such a tag ends any row of empty markup).
  std::size_t plainTagLeftOut(std::size_t lt) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    if (!boundingStories_ || names_.size() < kMaxDistinctNames ||
        (runEnd_ != kNone && lt < runEnd_)) {
      return 0;
    }
    if constexpr (U::kWidth == 1) {
      if (const std::size_t end = plainElementsLeftOut(lt)) return end;
    }
    const std::size_t n = units_.size();
    const bool end = lt + 1 < n && units_[lt + 1] == '/';
    const std::size_t name = lt + 1 + (end ? 1 : 0);
    if (name >= n || !isTagNameStart(units_[name])) return 0;
    const std::size_t nameEnds = nameEnd(name);
    if (nameEnds >= n || units_[nameEnds] != '>' || (!end && units_.startsWith(nameEnds + 1, "</")))
      return 0;
    if (localStart(name, nameEnds) != name) return 0;
    const auto bytes = units_.bytes();
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()) + name * U::kWidth,
                               (nameEnds - name) * U::kWidth);
    // The end tag of an element whose start tag went is told by the name alone.
    if (!sameKey(key, lastLeftOut_)) {
      NameBuffer buffer;
      if (names_.contains(key) || isReadElementName(asciiName(name, nameEnds, buffer))) return 0;
      lastLeftOut_ = key;
    }
    endRow();
    runEnd_ = kNone;
    replace(lt, nameEnds + 1, "");
    if (end) return nameEnds + 1;
    // Most such elements hold a little plain text and then their own end tag, which would
    // go next for the same name: it goes at once, without reading the name again.
    const std::size_t close = units_.findAmpersandOrLess(nameEnds + 1);
    const std::size_t length = nameEnds - name;
    const std::size_t closeEnds = close + 2 + length;
    if (closeEnds >= n || units_[close] != '<' || units_[close + 1] != '/' ||
        units_[closeEnds] != '>' || !sameUnits(name, close + 2, length)) {
      return nameEnds + 1;
    }
    replace(close, closeEnds + 1, "");
    return closeEnds + 1;
  }

  // The end of the plain name of ASCII characters that starts at `i` in bytes; `i` when
  // there is none, or when the name goes on with a character the fast paths below leave to
  // the general ones (":", or one outside ASCII).
  std::size_t plainNameEnd(std::size_t i) const {
    const std::uint8_t* const p = units_.bytes().data();
    const std::size_t n = units_.size();
    const std::size_t name = i;
    if (i >= n || p[i] >= 0x80 || !(kTagClasses[p[i]] & kTagNameStart) || p[i] == ':') return name;
    while (++i < n && kPlainNameBytes[p[i]]) {
    }
    return i < n && p[i] < 0x80 && p[i] != ':' ? i : name;
  }

  // An empty tag of a name no reader looks at whose attributes all go for their names, in
  // bytes: the end of its name, of its last attribute, and of the tag; all 0 for any
  // other tag.
  struct PlainEmptyTag {
    std::size_t nameEnd = 0;
    std::size_t attributesEnd = 0;
    std::size_t end = 0;
  };

  // At "<", in bytes, once no new name is let through: the empty tag that starts here where
  // emptyMarkupEnd() finds one whose attributes all go (and startTag() takes them out), and
  // it is written plainly (names in ASCII without prefix, each attribute after blanks, its
  // "=" and quoted value without blanks between, values without references); none for any
  // other tag, which the general steps then read. A document past the bound of names may
  // bring a hundred thousand such tags, each of a new attribute name.
  [[gnu::always_inline]] PlainEmptyTag plainEmptyTag(std::size_t lt) const {
    if (!boundingNames_ || names_.size() < kMaxDistinctNames) return {};
    const std::uint8_t* const p = units_.bytes().data();
    const std::size_t n = units_.size();
    const std::size_t name = lt + 1;
    const std::size_t nameEnds = plainNameEnd(name);
    if (nameEnds == name) return {};
    const std::string_view element(reinterpret_cast<const char*>(p) + name, nameEnds - name);
    if (kReadElementNameTable.mayHold(element) && isReadElementName(element)) return {};
    std::size_t attributesEnd = 0;
    for (std::size_t i = nameEnds; i < n;) {
      const std::size_t blanks = i;
      while (i < n && isSpace(p[i])) ++i;
      if (i + 1 < n && p[i] == '/' && p[i + 1] == '>') {
        if (attributesEnd == 0) return {};
        return {nameEnds, attributesEnd, i + 2};
      }
      const std::size_t attribute = i;
      i = plainNameEnd(i);
      if (i == blanks || i == attribute || i + 1 >= n || p[i] != '=' ||
          (p[i + 1] != '"' && p[i + 1] != '\'')) {
        return {};
      }
      const std::string_view key(reinterpret_cast<const char*>(p) + attribute, i - attribute);
      if ((key[0] == 'x' && key == "xmlns") || names_.contains(key) ||
          (kReadAttributeNameTable.mayHold(key) && readAttributeNameIndex(key) >= 0)) {
        return {};
      }
      const std::uint8_t quote = p[i + 1];
      i = shortPlainValueEnd(i + 2);
      if (i < n && p[i] != quote) i = valueStop(i, quote);
      if (i >= n || p[i] != quote) return {};
      attributesEnd = ++i;
    }
    return {};
  }

  // At "<", in bytes, on the terms of plainTagLeftOut(): takes out the tags it would, as
  // long as they come one after another with plain text between, in one loop on the
  // bytes; the position after the last tag that went, 0 when the first is another (or
  // one of its names is written with a character outside ASCII, left to
  // plainTagLeftOut()). A document of a hundred thousand distinct names past the bound is
  // little else.
  std::size_t plainElementsLeftOut(std::size_t lt) {
    const std::uint8_t* const p = units_.bytes().data();
    const std::size_t n = units_.size();
    // The next "&" or "<", most often a few bytes on.
    auto nextStop = [this, p, n](std::size_t i) {
      for (const std::size_t near = std::min(n, i + 8); i < near; ++i) {
        if (p[i] == '<' || p[i] == '&') return i;
      }
      return units_.findAmpersandOrLess(i);
    };
    std::size_t done = 0;
    for (std::size_t at = lt; at + 1 < n && p[at] == '<';) {
      const bool end = p[at + 1] == '/';
      const std::size_t name = at + 1 + (end ? 1 : 0);
      const std::size_t nameEnds = plainNameEnd(name);
      if (nameEnds == name || p[nameEnds] != '>' ||
          (!end && nameEnds + 2 < n && p[nameEnds + 1] == '<' && p[nameEnds + 2] == '/')) {
        break;
      }
      const std::string_view key(reinterpret_cast<const char*>(p) + name, nameEnds - name);
      if (names_.contains(key) ||
          (kReadElementNameTable.mayHold(key) && isReadElementName(key))) {
        break;
      }
      leaveOut(at, nameEnds + 1);
      done = nameEnds + 1;
      if (!end) {
        // Its own end tag, after plain text.
        const std::size_t close = nextStop(done);
        const std::size_t closeEnds = close + 2 + key.size();
        if (closeEnds < n && p[close] == '<' && p[close + 1] == '/' && p[closeEnds] == '>' &&
            sameUnits(name, close + 2, key.size())) {
          leaveOut(close, closeEnds + 1);
          done = closeEnds + 1;
        }
      }
      at = nextStop(done);
    }
    if (done != 0) {
      endRow();
      runEnd_ = std::numeric_limits<std::size_t>::max();
    }
    return done;
  }

  // Whether `a` and `b` are the same bytes: names are short, compared inline.
  static bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

  // Whether the `length` units at `at` are those at `from`.
  // Compared inline: most often a name, or a tag of a row, that differs in its first few.
  bool sameUnits(std::size_t from, std::size_t at, std::size_t length) const {
    if (at + length > units_.size()) return false;
    const std::uint8_t* const a = units_.bytes().data() + at * U::kWidth;
    const std::uint8_t* const b = units_.bytes().data() + from * U::kWidth;
    std::size_t k = 0;
    if (length * U::kWidth >= sizeof(std::uint64_t)) {
      // The first eight bytes at once: where they differ, no loop guesses its end wrong.
      std::uint64_t wa;
      std::uint64_t wb;
      std::memcpy(&wa, a, sizeof wa);
      std::memcpy(&wb, b, sizeof wb);
      if (wa != wb) return false;
      k = sizeof wa;
    }
    for (; k < length * U::kWidth; ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

  // Whether the units [from, to) are all blanks.
  bool onlyBlanks(std::size_t from, std::size_t to) const {
    for (; from < to; ++from) {
      if (!isSpace(units_[from])) return false;
    }
    return true;
  }

  // The kinds of markup without content that rows are made of (see markup()).
  enum class RowKind { Element, Comment, Instruction, Story };

  // Counts no markup in a row any more.
  void endRow() { std::fill(std::begin(inRow_), std::end(inRow_), 0); }

  // At "<": the end of the comment, processing instruction, empty element of a name no
  // reader looks at (no prefix, no attribute: "<x/>", "<x></x>"), or empty story ("<item/>",
  // "<entry></entry>", no prefix, no attribute) that starts here, its kind in `*kind`; 0
  // when none does. In a row of a thousand empty stories, those past the first hundred are
  // stories no parser reads.
  std::size_t emptyMarkupEnd(std::size_t lt, RowKind* kind) const {
    const std::size_t n = units_.size();
    if (units_.startsWith(lt, "<!--")) {
      *kind = RowKind::Comment;
      const std::size_t end = after(lt + 4, "-->");
      return units_.startsWith(end - 3, "-->") && end - 3 >= lt + 4 ? end : 0;
    }
    if (units_.startsWith(lt, "<?")) {
      *kind = RowKind::Instruction;
      // A target and "?>"; the declaration is left to the general steps.
      if (lt + 2 >= n || !isTagNameStart(units_[lt + 2]) || units_.startsWith(lt, "<?xml")) {
        return 0;
      }
      const std::size_t end = after(lt + 2, "?>");
      return units_.startsWith(end - 2, "?>") ? end : 0;
    }
    *kind = RowKind::Element;
    const std::size_t name = lt + 1;
    if (name >= n || !isTagNameStart(units_[name])) return 0;
    const std::size_t nameEnds = nameEnd(name);
    std::size_t i = nameEnds;
    while (i < n && isSpace(units_[i])) ++i;
    std::size_t end = 0;
    bool plain = true;  // without attributes
    if (units_.startsWith(i, "/>")) {
      end = i + 2;
    } else if (i < n && units_[i] == '>' && units_.startsWith(i + 1, "</")) {
      std::size_t k = i + 3;
      for (std::size_t c = name; c < nameEnds; ++c, ++k) {
        if (k >= n || units_[k] != units_[c]) return 0;
      }
      if (nameEnd(i + 3) != k) return 0;
      while (k < n && isSpace(units_[k])) ++k;
      if (k >= n || units_[k] != '>') return 0;
      end = k + 1;
    } else if (end = attributesLeftOutEnd(nameEnds); end == 0) {
      return 0;  // most tags: an element of content, or with attributes
    } else {
      plain = false;
    }
    if (localStart(name, nameEnds) != name) return 0;
    NameBuffer buffer;
    const std::string_view local = asciiName(name, nameEnds, buffer);
    if (!isReadElementName(local)) return end;
    if (plain && (local == "item" || local == "entry")) {
      *kind = RowKind::Story;
      return end;
    }
    return 0;
  }

  // From the end of an empty tag's name, once no new name is let through: the position
  // after its "/>" where it has attributes and every one of them goes for its name (none
  // declares a namespace, and none is of a name let through or one readers look at), and
  // the tag reads plainly; 0 otherwise. What is left of such a tag is an empty element
  // without attribute.
  std::size_t attributesLeftOutEnd(std::size_t nameEnds) const {
    if (!boundingNames_ || names_.size() < kMaxDistinctNames) return 0;
    const auto bytes = units_.bytes();
    bool any = false;
    const std::size_t end = tagEnd(nameEnds, [&](std::size_t name, std::size_t end) {
      any = true;
      const std::string_view key(reinterpret_cast<const char*>(bytes.data()) + name * U::kWidth,
                                 (end - name) * U::kWidth);
      return !declaresNamespace(name, end) && !names_.contains(key) &&
             !isReadName(name, end, NameKind::Attribute);
    });
    return any && end != 0 && units_[end - 2] == '/' ? end : 0;
  }

  std::size_t markupAt(std::size_t i) {
    // Most "<" start a tag; only "<!" and "<?" start what is skipped whole.
    if (i + 1 < units_.size() && units_[i + 1] != '!' && units_[i + 1] != '?') {
      if (boundingNames_ && units_[i + 1] == '/') return endTag(i);
      return boundingAttributes_ && isTagNameStart(units_[i + 1]) ? startTag(i) : i + 1;
    }
    if (units_.startsWith(i, "<!--")) return after(i + 4, "-->");
    if (units_.startsWith(i, "<![CDATA[")) return after(i + 9, "]]>");
    if (units_.startsWith(i, "<?")) {
      const std::size_t end = after(i + 2, "?>");
      // A processing instruction of a target past the bound goes whole.
      const std::size_t target = nameEnd(i + 2);
      if (boundingNames_ && target > i + 2 && end <= units_.size() &&
          units_.startsWith(end - 2, "?>") && !admitsName(i + 2, target, NameKind::Other)) {
        replace(i, end, "");
      }
      return end;
    }
    if (units_.startsWith(i, "<!DOCTYPE")) return doctype(i + 9);
    return i + 1;
  }

  // At the "<" of a start tag: repairs the references of its attribute values and drops
  // the attributes past the bound, and returns the position after the tag. The tag is read
  // as libxml2 reads it: where libxml2 would stop reading the tag (at anything but blanks,
  // attributes, ">" and "/>"; at a "<" or a character XML forbids inside a value), this
  // returns that position, and the scan goes on there, as the parse does, with text.
  std::size_t startTag(std::size_t lt) {
    const std::size_t n = units_.size();
    if (boundingStories_) {
      if (const std::size_t end = linkLeftOut(lt)) return end;
    }
    if (countingNames_ && ++startTags_ > kUncountedStartTags && !countNames(lt)) {
      return n;  // the pass ends here
    }
    // libxml2 ends a tag at the next "<" at the latest (one inside a value, too), and each
    // attribute takes at least five units (' a=""'): a tag that a "<" follows closely,
    // as most do, holds too few to bound, and its values are read on as text.
    constexpr std::size_t kFewestUnitsToBound = 2 + 5 * (kMaxAttributesPerElement + 1);
    if (!boundingNames_ && units_.occursWithin(lt + 1, lt + kFewestUnitsToBound, '<')) {
      return lt + 1;
    }
    std::size_t i = nameEnd(lt + 1);
    if (boundingNames_ && !admitsName(lt + 1, i, NameKind::Element)) {
      // The tag goes whole, where it reads plainly up to its end.
      const std::size_t end = tagEnd(i);
      if (end != 0) replace(lt, end, "");
      return end != 0 ? end : lt + 1;
    }
    int attributes = 0;
    int declarations = 0;
    // Past the bounds, the names readers look at that have stayed, one bit each.
    std::uint32_t readAttributesKept = 0;
    std::uint32_t readPrefixesKept = 0;
    std::optional<ViewSet> usedPrefixesKept;
    bool defaultNamespaceKept = false;
    while (i < n) {
      const std::size_t blanks = i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n) return n;
      if (units_[i] == '>') return i + 1;
      if (units_[i] == '/') return i + 1 < n && units_[i + 1] == '>' ? i + 2 : i;
      // An attribute is written after blanks, as name, "=" and a quoted value.
      if (i == blanks || !isTagNameStart(units_[i])) return i;
      const std::size_t name = i;
      i = nameEnd(i);
      const std::size_t nameEnds = i;
      const bool declaration = declaresNamespace(name, i);
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || units_[i] != '=') return i;
      ++i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || (units_[i] != '"' && units_[i] != '\'')) return i;
      const char32_t quote = units_[i];
      bool kept = declaration ? ++declarations <= kMaxNamespaceDeclarationsPerElement
                              : ++attributes <= kMaxAttributesPerElement;
      if (!kept) {
        // Past the bound, the first of each name a reader needs stays all the same.
        if (declaration && nameEnds == name + 5) {
          kept = !std::exchange(defaultNamespaceKept, true);
        } else {
          NameBuffer buffer;
          const std::string_view key =
              asciiName(declaration ? name + 6 : localStart(name, nameEnds), nameEnds, buffer);
          // Most names past the bound are told no reader's by their length and first
          // character.
          const int read = declaration ? readNamespacePrefixIndex(key)
                           : kReadAttributeNameTable.mayHold(key) ? readAttributeNameIndex(key)
                                                                  : -1;
          std::uint32_t& seen = declaration ? readPrefixesKept : readAttributesKept;
          kept = read >= 0 && !(seen & (1u << read));
          if (kept) seen |= 1u << read;
          if (read < 0 && declaration && usesPrefix(name + 6, nameEnds)) {
            // And the first declaration of each prefix the document's names are written
            // with.
            if (!usedPrefixesKept) usedPrefixesKept.emplace();
            const std::size_t before = usedPrefixesKept->size();
            usedPrefixesKept->insert(unitBytes(name + 6, nameEnds));
            kept = usedPrefixesKept->size() > before;
          }
        }
      }
      if (kept && boundingNames_) {
        kept = admitsName(name, nameEnds, declaration ? NameKind::Declaration : NameKind::Attribute);
      }
      if (kept) {
        i = attributeValue(i + 1, quote);
        if (i >= n || units_[i] != quote) return i;  // the tag ends where the value does
      } else {
        const std::size_t end = attributeValueEnd(i + 1, quote);
        // Its text, when the tag ends inside it, is read on as the parse reads it.
        if (end >= n || units_[end] != quote) return i + 1;
        leaveOut(blanks, end + 1);
        i = end;
      }
      ++i;
    }
    return n;
  }

  // The bytes of the units [begin, end).
  std::string_view unitBytes(std::size_t begin, std::size_t end) const {
    return std::string_view(reinterpret_cast<const char*>(units_.bytes().data()) + begin * U::kWidth,
                            (end - begin) * U::kWidth);
  }

  // Whether the units [begin, end) are a prefix some element or attribute name of the
  // document is written with, as far as the document brings no more than kMaxDistinctNames
  // of them. The document is read for them once, when a tag first asks.
  bool usesPrefix(std::size_t begin, std::size_t end) {
    if (!usedPrefixes_) {
      usedPrefixes_.emplace();
      const std::size_t n = units_.size();
      auto add = [this](std::size_t name, std::size_t nameEnds) {
        const std::size_t local = localStart(name, nameEnds);
        if (local > name + 1 && usedPrefixes_->size() < kMaxDistinctNames &&
            !unitsAre(name, local - 1, "xmlns")) {
          usedPrefixes_->insert(unitBytes(name, local - 1));
        }
        return true;
      };
      for (std::size_t lt = units_.find(0, "<"); lt < n; lt = units_.find(lt + 1, "<")) {
        // What is no markup is passed over.
        if (units_.startsWith(lt, "<!--")) {
          lt = after(lt + 4, "-->") - 1;
        } else if (units_.startsWith(lt, "<![CDATA[")) {
          lt = after(lt + 9, "]]>") - 1;
        } else if (units_.startsWith(lt, "<?")) {
          lt = after(lt + 2, "?>") - 1;
        }
        if (lt + 1 >= n || !isTagNameStart(units_[lt + 1])) continue;
        const std::size_t nameEnds = nameEnd(lt + 1);
        add(lt + 1, nameEnds);
        tagEnd(nameEnds, add);
      }
    }
    return usedPrefixes_->contains(unitBytes(begin, end));
  }

  // Whether the units [begin, end) are `ascii`.
  bool unitsAre(std::size_t begin, std::size_t end, std::string_view ascii) const {
    return end - begin == ascii.size() && units_.startsWith(begin, ascii);
  }

  // At the "<" of a start tag: counts the links of the story it stands in (an item, an
  // entry, or the channel or feed before them) and takes out a link past the first
  // kMaxLinksPerStory, whole, where it reads plainly: an empty tag, or a start tag whose
  // text, without markup, its end tag follows. The position after what went; 0 when
  // nothing did.
  std::size_t linkLeftOut(std::size_t lt) {
    const std::size_t name = lt + 1;
    const std::size_t nameEnds = nameEnd(name);
    const std::size_t local = localStart(name, nameEnds);
    if (unitsAre(local, nameEnds, "item") || unitsAre(local, nameEnds, "entry") ||
        unitsAre(local, nameEnds, "channel") || unitsAre(local, nameEnds, "feed")) {
      linksInStory_ = 0;
      return 0;
    }
    if (!unitsAre(local, nameEnds, "link") || ++linksInStory_ <= kMaxLinksPerStory) return 0;
    const std::size_t end = tagEnd(nameEnds);
    if (end == 0) return 0;
    std::size_t gone = end;
    if (units_[end - 2] != '/') {
      // Its text, up to its own end tag.
      const std::size_t n = units_.size();
      const std::size_t close = units_.find(end, "<");
      if (!units_.startsWith(close, "</")) return 0;
      std::size_t i = nameEnd(close + 2);
      if (i - (close + 2) != nameEnds - name) return 0;
      for (std::size_t k = 0; k < nameEnds - name; ++k) {
        if (units_[close + 2 + k] != units_[name + k]) return 0;
      }
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || units_[i] != '>') return 0;
      gone = i + 1;
    }
    replace(lt, gone, "");
    ++linksLeftOut_;
    return gone;
  }

  // Counts the name [begin, end) by its parts, as the parser keeps them: the prefix and
  // the local name apart. "xml" and "xmlns" are the parser's own.
  void countName(std::size_t begin, std::size_t end) {
    const std::size_t local = localStart(begin, end);
    const auto bytes = units_.bytes();
    auto count = [&](std::size_t from, std::size_t to) {
      if (from >= to || unitsAre(from, to, "xml") || unitsAre(from, to, "xmlns")) return;
      const std::string_view part(reinterpret_cast<const char*>(bytes.data()) + from * U::kWidth,
                                  (to - from) * U::kWidth);
      // The set stops at the bound: one part more is all it takes.
      if (partsMet_.size() < kMostNamesUnbounded) {
        partsMet_.insert(part);
      } else if (!partsMet_.contains(part)) {
        namesPastCount_ = true;
      }
    };
    if (local > begin) count(begin, local - 1);
    count(local, end);
    // A document of that many names most often brings many more: the set is made the
    // size of the bound at once rather than doubled time and again.
    if (partsMet_.size() >= kMostNamesUnbounded / 32) partsMet_.reserve(kMostNamesUnbounded);
  }

  // At the "<" of a start tag: counts the parts of its name and of the names of its first
  // attributes, as far as the tag reads plainly. False once the document has brought more
  // than kMostNamesUnbounded of them.
  bool countNames(std::size_t lt) {
    const std::size_t n = units_.size();
    std::size_t i = nameEnd(lt + 1);
    countName(lt + 1, i);
    // The first attributes are in the parse whatever the bounds: a few count for all.
    for (int attribute = 0; attribute < kMaxAttributesPerElement && i < n; ++attribute) {
      const std::size_t blanks = i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i == blanks || i >= n || !isTagNameStart(units_[i])) break;
      const std::size_t name = i;
      i = nameEnd(i);
      countName(name, i);
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || units_[i] != '=') break;
      ++i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || (units_[i] != '"' && units_[i] != '\'')) break;
      const char32_t quote = units_[i];
      i = attributeValueEnd(i + 1, quote);
      if (i >= n || units_[i] != quote) break;
      ++i;
    }
    return !namesPastCount_;
  }

  // The end of the name that starts at `i`. The name of a tag is asked for by each of the
  // steps that look at the tag: it is read once.
  std::size_t nameEnd(std::size_t i) const {
    if (i == lastName_.begin) return lastName_.end;
    lastName_.begin = lastName_.local = i;
    for (; i < units_.size() && (tagClassOf(units_[i]) & kTagNameCharacter); ++i) {
      if (units_[i] == ':') lastName_.local = i + 1;
    }
    return lastName_.end = i;
  }

  // At an end tag's "<": takes the tag out when its name is past the bound; the position
  // to go on from.
  std::size_t endTag(std::size_t lt) {
    const std::size_t n = units_.size();
    const std::size_t name = lt + 2;
    if (name >= n || !isTagNameStart(units_[name])) return lt + 1;
    const std::size_t nameEnds = nameEnd(name);
    if (admitsName(name, nameEnds, NameKind::EndTag)) return nameEnds;
    std::size_t i = nameEnds;
    while (i < n && isSpace(units_[i])) ++i;
    if (i >= n || units_[i] != '>') return nameEnds;
    replace(lt, i + 1, "");
    return i + 1;
  }

  // From the end of a start tag's name: the position after its ">" or "/>" where the tag
  // reads plainly (blanks, then attributes with quoted values); 0 where it does not, or
  // where `admits` (given the bounds of each attribute's name) turns one away.
  std::size_t tagEnd(std::size_t i) const {
    return tagEnd(i, [](std::size_t, std::size_t) { return true; });
  }
  template <typename Admits>
  std::size_t tagEnd(std::size_t i, Admits admits) const {
    const std::size_t n = units_.size();
    while (i < n) {
      const std::size_t blanks = i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n) return 0;
      if (units_[i] == '>') return i + 1;
      if (units_[i] == '/') return i + 1 < n && units_[i + 1] == '>' ? i + 2 : 0;
      if (i == blanks || !isTagNameStart(units_[i])) return 0;
      const std::size_t name = i;
      i = nameEnd(i);
      if (!admits(name, i)) return 0;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || units_[i] != '=') return 0;
      ++i;
      while (i < n && isSpace(units_[i])) ++i;
      if (i >= n || (units_[i] != '"' && units_[i] != '\'')) return 0;
      const char32_t quote = units_[i];
      i = attributeValueEnd(i + 1, quote);
      if (i >= n || units_[i] != quote) return 0;
      ++i;
    }
    return 0;
  }

  // Where the local part of the name [begin, end) starts: after its last ":".
  std::size_t localStart(std::size_t begin, std::size_t end) const {
    if (begin == lastName_.begin && end == lastName_.end) return lastName_.local;
    for (std::size_t k = end; k > begin; --k) {
      if (units_[k - 1] == ':') return k;
    }
    return begin;
  }

  // A name readers may look at is short: longer ones are none of theirs.
  static constexpr std::size_t kLongestReadName = 16;
  using NameBuffer = std::array<char, kLongestReadName>;

  // The units [begin, end) as ASCII, in `buffer` for code units wider than a byte; empty
  // when one is not ASCII or the name is longer than any readers look at (no name of
  // theirs). Read without making a string: past the bound of names, every name is looked
  // at this way.
  std::string_view asciiName(std::size_t begin, std::size_t end, NameBuffer& buffer) const {
    if (end - begin > kLongestReadName) return {};
    if constexpr (U::kWidth == 1) {
      return std::string_view(reinterpret_cast<const char*>(units_.bytes().data()) + begin,
                              end - begin);
    }
    for (std::size_t k = begin; k < end; ++k) {
      const char32_t c = units_[k];
      if (c >= 0x80) return {};
      buffer[k - begin] = static_cast<char>(c);
    }
    return std::string_view(buffer.data(), end - begin);
  }

  enum class NameKind { Element, EndTag, Attribute, Declaration, Other };

  // Whether a name readers look at: of an element or an attribute readers read, in no
  // namespace or one of a prefix readers' elements are written with; the default namespace
  // declaration and those of such prefixes.
  bool isReadName(std::size_t begin, std::size_t end, NameKind kind) const {
    const std::size_t local = localStart(begin, end);
    NameBuffer prefixBuffer;
    NameBuffer localBuffer;
    const std::string_view prefix =
        local > begin ? asciiName(begin, local - 1, prefixBuffer) : std::string_view();
    const std::string_view localName = asciiName(local, end, localBuffer);
    switch (kind) {
      case NameKind::Element:
      case NameKind::EndTag:
        return (local == begin || isReadNamespacePrefix(prefix)) && isReadElementName(localName);
      case NameKind::Attribute:
        return (local == begin || prefix == "xml" || isReadNamespacePrefix(prefix)) &&
               isReadAttributeName(localName);
      case NameKind::Declaration:
        return local == begin || isReadNamespacePrefix(localName);
      case NameKind::Other:
        return false;
    }
    return false;
  }

  // Whether the name [begin, end) may reach the parser: one it has met already, one readers
  // look at, or a new one within the bound (an end tag adds none: its element's start tag
  // did, or the tag closes nothing).
  bool admitsName(std::size_t begin, std::size_t end, NameKind kind) {
    const auto bytes = units_.bytes();
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()) + begin * U::kWidth,
                               (end - begin) * U::kWidth);
    if (names_.contains(key)) return true;
    if (isReadName(begin, end, kind)) return true;
    if (kind == NameKind::EndTag || names_.size() >= kMaxDistinctNames) return false;
    names_.insert(key);
    return true;
  }

  // Whether the attribute name [begin, end) declares a namespace: "xmlns" or "xmlns:...".
  bool declaresNamespace(std::size_t begin, std::size_t end) const {
    return units_.startsWith(begin, "xmlns") && (end == begin + 5 || units_[begin + 5] == ':');
  }

  // Whether libxml2 ends an attribute value at the character at `i` (XML forbids it): a
  // control character other than tab and line ends, U+FFFE or U+FFFF.
  bool endsAttributeValue(std::size_t i) const {
    const char32_t c = units_[i];
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    if constexpr (U::kWidth == 1) {
      return c == 0xEF && units_.startsWith(i + 1, "\xBF") && i + 2 < units_.size() &&
             (units_[i + 2] == 0xBE || units_[i + 2] == 0xBF);
    } else {
      return c == 0xFFFE || c == 0xFFFF;
    }
  }

  // Inside an attribute value from `i`, its references repaired: the position of its
  // closing `quote`, or of what ends it early ("<" or a character XML forbids), or size().
  std::size_t attributeValue(std::size_t i, char32_t quote) {
    const std::size_t n = units_.size();
    while (i < n) {
      i = valueStop(i, quote);
      if (i >= n || units_[i] != '&') return i;
      i = reference(i);
    }
    return n;
  }

  // The same, without repairing anything.
  std::size_t attributeValueEnd(std::size_t i, char32_t quote) const {
    const std::size_t n = units_.size();
    if constexpr (U::kWidth == 1) {
      i = shortPlainValueEnd(i);
      if (i < n && units_[i] == quote) return i;
    }
    while (i < n && units_[i = valueStop(i, quote)] == '&') ++i;
    return std::min(i, n);
  }

  // Inside an attribute value from `i`, in bytes: the first of its next eight bytes that
  // may end it or need a look (see valueStop()), or the position after them. Most values
  // of the tags a hostile document repeats are short and plain ("1", "x"), and read so
  // without the block search.
  [[gnu::always_inline]] std::size_t shortPlainValueEnd(std::size_t i) const {
    const std::uint8_t* const p = units_.bytes().data();
    for (const std::size_t plain = std::min(units_.size(), i + 8);
         i < plain && p[i] < 0x80 && !(kTagClasses[p[i]] & kValueStop);) {
      ++i;
    }
    return i;
  }

  // Inside an attribute value from `i`: the position of its closing `quote`, of what ends
  // it early, or of an "&"; size() when there is none.
  std::size_t valueStop(std::size_t i, char32_t quote) const {
    const std::size_t n = units_.size();
    for (; (i = units_.findValueStop(i)) < n; ++i) {
      const char32_t c = units_[i];
      if (c < 0x80 && !(kTagClasses[c] & kValueStop)) continue;
      if (c == quote || c == '<' || c == '&' || endsAttributeValue(i)) return i;
    }
    return n;
  }

  std::size_t after(std::size_t from, std::string_view end) const {
    return std::min(units_.find(from, end) + end.size(), units_.size());
  }

  // Inside "<!DOCTYPE": the position after its ">".
  std::size_t doctype(std::size_t i) {
    const std::size_t n = units_.size();
    while (i < n) {
      const char32_t c = units_[i];
      if (c == '"' || c == '\'') {
        i = after(i + 1, c == '"' ? "\"" : "'");
      } else if (c == '[') {
        const std::size_t end = internalSubset(i + 1);
        if (boundingAttributes_) replace(i, end, "");
        i = end;
      } else if (c == '>') {
        return i + 1;
      } else {
        ++i;
      }
    }
    return n;
  }

  // After "[": the position after the "]" that ends the internal subset.
  std::size_t internalSubset(std::size_t i) {
    const std::size_t n = units_.size();
#if defined(__SSE2__)
    if constexpr (U::kWidth == 1) {
      // Sixteen bytes at a time, each block read once for all the stops it holds: a subset
      // of many declarations has a quote or a "<" every few bytes. Only a "]" outside
      // quoted values, comments and processing instructions ends the subset; of the "<",
      // only those that open a comment or a processing instruction matter.
      const std::uint8_t* p = units_.bytes().data();
      auto load = [p](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      };
      auto is = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
      auto mask = [](__m128i found) { return static_cast<unsigned>(_mm_movemask_epi8(found)); };
      std::uint8_t quote = 0;  // that of the quoted value the block ends inside; 0 outside
      constexpr std::size_t kAhead = 3;  // "<!--" is read to its end
      while (n - std::min(i, n) >= 16 + kAhead) {
        const __m128i block = load(i);
        const unsigned doubles = mask(is(block, '"'));
        const unsigned singles = mask(is(block, '\''));
        const unsigned brackets = mask(is(block, ']'));
        unsigned opens = mask(is(block, '<'));
        if (opens != 0) {
          const __m128i next = load(i + 1);
          opens &= mask(_mm_or_si128(
              is(next, '?'), _mm_and_si128(_mm_and_si128(is(next, '!'), is(load(i + 2), '-')),
                                           is(load(i + 3), '-'))));
        }
        // Most blocks hold quotes of one kind alone (or of the open value's kind alone):
        // where each quote opens or closes a value, those inside values are told at once.
        const std::uint8_t kind = quote != 0 ? quote : doubles != 0 ? '"' : '\'';
        const unsigned same = kind == '"' ? doubles : singles;
        const unsigned other = kind == '"' ? singles : doubles;
        if (opens == 0 && other == 0) {
          unsigned inside = same;  // each place after an odd number of quotes of the block
          inside ^= inside << 1;
          inside ^= inside << 2;
          inside ^= inside << 4;
          inside ^= inside << 8;
          if (quote != 0) inside = ~inside;
          if (const unsigned ends = brackets & ~inside & 0xFFFFu; ends != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(ends)) + 1;
          }
          if (std::popcount(same) % 2 != 0) quote = quote != 0 ? 0 : kind;
          i += 16;
          continue;
        }
        const unsigned any = doubles | singles | brackets | opens;
        std::size_t next = i + 16;
        for (unsigned from = 0; from < 16;) {
          const unsigned stops =
              (quote == 0 ? any : quote == '"' ? doubles : singles) & (0xFFFFu << from);
          if (stops == 0) break;
          const auto k = static_cast<unsigned>(std::countr_zero(stops));
          const std::size_t at = i + k;
          from = k + 1;
          if (quote != 0) {
            quote = 0;
          } else if (p[at] == ']') {
            return at + 1;
          } else if (p[at] == '"' || p[at] == '\'') {
            quote = p[at];
          } else {
            next = p[at + 1] == '?' ? after(at + 2, "?>") : after(at + 4, "-->");
            break;
          }
        }
        i = next;
      }
      if (quote != 0) i = std::min(units_.findAnyOf(i, quote == '"' ? "\"" : "'") + 1, n);
    }
#endif
    while ((i = units_.findAnyOf(i, "]\"'<")) < n) {
      const char32_t c = units_[i];
      if (c == ']') return i + 1;
      if (c == '"' || c == '\'') {
        // Most quoted values of declarations are short.
        i = std::min(units_.findAnyOf(i + 1, c == '"' ? "\"" : "'") + 1, n);
      } else if (c != '<') {
        ++i;
      } else if (units_.startsWith(i, "<!--")) {
        i = after(i + 4, "-->");
      } else if (units_.startsWith(i, "<?")) {
        i = after(i + 2, "?>");
      } else {
        ++i;
      }
    }
    return n;
  }

  // At "&": repairs the reference that starts here; returns the position to go on from.
  std::size_t reference(std::size_t amp) {
    // The predefined entities first: most references of a feed are these.
    if (const std::size_t end = predefinedEnd(amp)) {
      if (numbering_) replace(amp, end, numbered(amp));
      return end;
    }
    const std::size_t n = units_.size();
    std::size_t i = amp + 1;
    if (i < n && units_[i] == '#') {
      ++i;
      const bool hex = i < n && units_[i] == 'x';
      if (hex) ++i;
      const std::size_t digits = i;
      std::uint32_t value = 0;
      for (int d; i < n && (d = digitValue(units_[i], hex)) >= 0; ++i) {
        // Saturates above the Unicode range, which is no character either.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d),
                                        0x110000);
      }
      if (i > digits && i < n && units_[i] == ';' && isXMLCharacter(value)) {
        if (std::optional<char32_t> character = windows1252ReferenceCharacter(value)) {
          replace(amp, i + 1, "&#" + std::to_string(static_cast<std::uint32_t>(*character)) + ";");
        }
        return i + 1;
      }
      return escapeAmpersand(amp);
    }
    if (i < n && isNameStart(units_[i])) {
      while (i < n && units_[i] < 0x80 && (kTagClasses[units_[i]] & kTagNameCharacter)) ++i;
      if (i < n && units_[i] == ';') {
        // Read without making a string, and most often turned away by the ends of the name
        // without a lookup: a document may bring a hundred thousand references of names no
        // table holds, and no name of an HTML reference is long.
        NameBuffer buffer;
        const std::string_view entity = asciiName(amp + 1, i, buffer);
        if (std::optional<char32_t> character = htmlNameEnds_.mayHold(entity)
                                                    ? htmlEntityCharacter(entity)
                                                    : std::nullopt) {
          replace(amp, i + 1, "&#" + std::to_string(static_cast<std::uint32_t>(*character)) + ";");
          return i + 1;
        }
      }
    }
    return escapeAmpersand(amp);
  }

  // The position after "&amp;", "&lt;", "&gt;", "&quot;" or "&apos;" at `amp`; 0 when
  // none of them is there. Compared unit by unit: a feed of escaped HTML has one at every
  // few words.
  std::size_t predefinedEnd(std::size_t amp) const {
    const std::size_t n = units_.size();
    auto is = [&](std::size_t k, char c) {
      return amp + k < n && units_[amp + k] == static_cast<unsigned char>(c);
    };
    if (amp + 1 >= n) return 0;
    switch (units_[amp + 1]) {
      case 'l':
      case 'g':
        return is(2, 't') && is(3, ';') ? amp + 4 : 0;
      case 'a':
        if (is(2, 'm') && is(3, 'p') && is(4, ';')) return amp + 5;
        return is(2, 'p') && is(3, 'o') && is(4, 's') && is(5, ';') ? amp + 6 : 0;
      case 'q':
        return is(2, 'u') && is(3, 'o') && is(4, 't') && is(5, ';') ? amp + 6 : 0;
      default:
        return 0;
    }
  }

  // The numeric form of the predefined reference at `amp`.
  std::string_view numbered(std::size_t amp) const {
    switch (units_[amp + 1]) {
      case 'l':
        return "&#60;";
      case 'g':
        return "&#62;";
      case 'q':
        return "&#34;";
      default:
        return units_[amp + 2] == 'm' ? "&#38;" : "&#39;";
    }
  }

  std::size_t escapeAmpersand(std::size_t amp) {
    const std::string_view escaped = numbering_ ? "&#38;" : "&amp;";
    if constexpr (U::kWidth == 1) {
      // What replace() does, for the most frequent repair of a document of many unknown
      // references, one every few bytes: the short text since the last repair is copied as
      // one block of sixteen bytes into the room ahead (past what it needs: what follows
      // is written over), rather than byte by byte.
      const auto bytes = units_.bytes();
      if (repaired_ && amp - copied_ <= 16 && bytes.size() - copied_ >= 16 &&
          out_.size() - written_ >= 16 + escaped.size()) {
        char* to = out_.data() + written_;
        std::memcpy(to, bytes.data() + copied_, 16);
        to += amp - copied_;
        std::memcpy(to, escaped.data(), escaped.size());
        written_ = static_cast<std::size_t>(to - out_.data()) + escaped.size();
        copied_ = amp + 1;
        return amp + 1;
      }
    }
    replace(amp, amp + 1, escaped);
    return amp + 1;
  }

  // Units [begin, end) become `ascii`.
  void replace(std::size_t begin, std::size_t end, std::string_view ascii) {
    const auto bytes = units_.bytes();
    if (!repaired_) {
      repaired_ = true;
      // Numbered, "&lt;" and "&gt;" take a unit more each, and escaped HTML is full of them.
      out_.resize(bytes.size() + bytes.size() / (numbering_ ? 8 : 64) + 16);
    }
    put(reinterpret_cast<const char*>(bytes.data()) + copied_, begin * U::kWidth - copied_);
    char* const to = room(ascii.size() * U::kWidth);  // before the data is read: it may move
    written_ = static_cast<std::size_t>(U::writeAscii(to, ascii) - out_.data());
    copied_ = end * U::kWidth;
  }

  // Units [begin, end) are left out.
  [[gnu::always_inline]] void leaveOut(std::size_t begin, std::size_t end) {
    if (!repaired_) {
      replace(begin, end, "");
      return;
    }
    // Often right after what went before: a tag of many attributes, each taken out.
    if (begin * U::kWidth != copied_) {
      put(reinterpret_cast<const char*>(units_.bytes().data()) + copied_, begin * U::kWidth - copied_);
    }
    copied_ = end * U::kWidth;
  }

  // The output is written in place, in room made ahead: appended piece by piece, each of
  // the many short pieces of escaped HTML would cost a call of its own.
  char* room(std::size_t n) {
    if (out_.size() - written_ < n) out_.resize(std::max(out_.size() * 2, written_ + n));
    return out_.data() + written_;
  }
  void put(const char* bytes, std::size_t n) {
    char* const to = room(n);
    if (n <= 16) {
      // Past the bound of names most pieces are a few units between two tags that went.
      for (std::size_t k = 0; k < n; ++k) to[k] = bytes[k];
    } else {
      std::memcpy(to, bytes, n);
    }
    written_ += n;
  }

  const U units_;
  const NameEndsFilter& htmlNameEnds_ = htmlEntityNameEnds();
  // The name nameEnd() read last, and where its local part starts (see localStart()).
  struct ReadName {
    std::size_t begin = std::numeric_limits<std::size_t>::max();
    std::size_t end = 0;
    std::size_t local = 0;
  };
  mutable ReadName lastName_;
  bool numbering_ = false;
  bool boundingAttributes_ = false;
  bool boundingNames_ = false;
  bool boundingStories_ = false;
  // The parts of the names met so far (see countNames()), as their units' bytes.
  bool countingNames_ = false;
  bool namesPastCount_ = false;
  std::size_t startTags_ = 0;
  ViewSet partsMet_;
  // The row of empty elements, comments, processing instructions and empty stories the last
  // markup ended (see markup()), and how many of each kind it holds.
  std::size_t runEnd_ = std::numeric_limits<std::size_t>::max();
  int inRow_[4] = {0, 0, 0, 0};
  int linksInStory_ = 0;  // the links of the story read so far
  std::size_t linksLeftOut_ = 0;
  // The names let through so far, as their units' bytes (see admitsName()).
  ViewSet names_;
  std::optional<ViewSet> usedPrefixes_;  // see usesPrefix()
  std::string_view lastLeftOut_;  // the name plainTagLeftOut() last took a tag of out
  bool repaired_ = false;
  std::string out_;            // what is written is its first written_ bytes
  std::size_t written_ = 0;
  std::size_t copied_ = 0;  // bytes of the input already in out_
};

// `work` done by a Repairer of `bytes` read in `units`.
template <typename Work>
std::optional<std::string> withRepairer(std::span<const std::uint8_t> bytes, CodeUnits units,
                                        Work work) {
  switch (units) {
    case CodeUnits::Bytes:
      return work(Repairer<Units<1, false>>(Units<1, false>(bytes)));
    case CodeUnits::UTF16LE:
      return work(Repairer<Units<2, false>>(Units<2, false>(bytes)));
    case CodeUnits::UTF16BE:
      return work(Repairer<Units<2, true>>(Units<2, true>(bytes)));
  }
  return std::nullopt;
}

}  // namespace

CodeUnits utf16ByteOrder(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? CodeUnits::UTF16LE
                                                                   : CodeUnits::UTF16BE;
}

std::optional<std::string> repairedReferences(std::span<const std::uint8_t> bytes, CodeUnits units,
                                              RepairReport* report) {
  return withRepairer(bytes, units, [report](auto repairer) { return repairer.run(report); });
}

std::optional<std::string> numberedReferences(std::span<const std::uint8_t> bytes,
                                              CodeUnits units) {
  return withRepairer(bytes, units, [](auto repairer) { return repairer.number(); });
}

std::optional<std::string> boundedNames(std::span<const std::uint8_t> bytes, CodeUnits units) {
  return withRepairer(bytes, units, [](auto repairer) { return repairer.boundNames(); });
}

int readAttributeNameIndex(std::string_view localName) {
  return kReadAttributeNameTable.indexOf(localName);
}

int readNamespacePrefixIndex(std::string_view prefix) {
  return kReadNamespacePrefixTable.indexOf(prefix);
}

bool isReadElementName(std::string_view localName) {
  return kReadElementNameTable.indexOf(localName) >= 0;
}

std::optional<std::string> repairedAndNumberedReferences(std::span<const std::uint8_t> bytes,
                                                         CodeUnits units, RepairReport* report) {
  return withRepairer(bytes, units, [report](auto repairer) { return repairer.run(report, true); });
}

}  // namespace core
