#include "core/xml/cdata_stand_ins.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "core/xml/reference_repair.h"
#include "platform/base/string_utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

constexpr std::string_view kSectionStart = "<![CDATA[";
constexpr std::string_view kSectionEnd = "]]>";
constexpr std::size_t npos = std::string_view::npos;

// Below this share of the document in text that stand-ins save work on, finding them costs
// about what the parser would spend on that text. The share is judged on the first bytes
// only, so that a document without such text is passed over quickly: a feed's stories are
// alike. A reference costs the parser about as much as kReferenceWeight bytes of plain text.
constexpr std::size_t kWorthwhileShare = 8;
constexpr std::size_t kJudgedBytes = 64 * 1024;
constexpr std::size_t kReferenceWeight = 8;

// Shorter character data saves less than its stand-in costs.
constexpr std::size_t kShortestCharacterData = 32;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are read in ASCII only: the parser's rules for other characters in names are not
// repeated here, and a document that has them is parsed as it is.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameCharacter(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The text of `d` that stand-ins save work on, counted fast and without regard to where it
// stands: the CDATA text it seems to hold (up to its end, for a section that goes on past
// it) and the weight of its references. Enough to tell whether a closer look pays.
std::size_t roughStandInText(std::string_view d) {
  std::size_t total =
      kReferenceWeight * static_cast<std::size_t>(std::count(d.begin(), d.end(), '&'));
  for (std::size_t at = platform::findBytes(d, kSectionStart); at != npos;) {
    const std::size_t end = platform::findBytes(d, kSectionEnd, at + kSectionStart.size());
    total += std::min(end, d.size()) - at - kSectionStart.size();
    if (end == npos) break;
    at = platform::findBytes(d, kSectionStart, end + kSectionEnd.size());
  }
  return total;
}

// A reference the parser resolves to characters by itself, at the "&" of `d[at]`: the
// position after it, and the character; npos when there is none there (an entity the
// document would have to declare, a reference to no XML character, or a malformed one).
std::size_t characterReference(std::string_view d, std::size_t at, std::uint32_t& character) {
  // Compared byte by byte: escaped HTML has a reference every few words (and a text of
  // references one every few bytes: the rest is cut without substr()'s check and call).
  const std::string_view rest(d.data() + at + 1, std::min<std::size_t>(10, d.size() - at - 1));
  auto is = [&rest](std::size_t k, char c) { return k < rest.size() && rest[k] == c; };
  auto predefined = [&character, at](char32_t c, std::size_t length) {
    character = c;
    return at + 1 + length;
  };
  switch (rest.empty() ? '\0' : rest[0]) {
    case 'l':
    case 'g':
      if (is(1, 't') && is(2, ';')) return predefined(rest[0] == 'l' ? U'<' : U'>', 3);
      return npos;
    case 'a':
      if (is(1, 'm') && is(2, 'p') && is(3, ';')) return predefined(U'&', 4);
      if (is(1, 'p') && is(2, 'o') && is(3, 's') && is(4, ';')) return predefined(U'\'', 5);
      return npos;
    case 'q':
      if (is(1, 'u') && is(2, 'o') && is(3, 't') && is(4, ';')) return predefined(U'"', 5);
      return npos;
    case '#':
      break;
    default:
      return npos;
  }
  // Lower-case "x" only, as the parser reads it; a number of at most seven digits.
  const bool hex = is(1, 'x');
  std::size_t i = hex ? 2 : 1;
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < rest.size() && i - digits < 7; ++i) {
    const char c = rest[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (i == digits || !is(i, ';') || !isXMLCharacter(value)) return npos;
  character = value;
  return at + 1 + i + 1;
}

// Appends `text` with CR LF and CR read as LF, as the parser reads line ends.
void appendLineEnds(std::string& out, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\r') {
      out.push_back(text[k]);
    } else {
      out.push_back('\n');
      if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
    }
  }
}

// Copies the bytes of `p` from `at` to the first "&" (or, with `lineEnds`, carriage return)
// at or after it, or to `n`, to `out`, which moves on past them; returns that position.
// `out` is at most as far into its room as `at` is into `p`, and the room is `n` bytes.
std::size_t copiedToStop(const char* p, std::size_t at, std::size_t n, char*& out,
                         bool lineEnds) {
#if defined(__SSE2__)
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i carriageReturn = _mm_set1_epi8(lineEnds ? '\r' : '&');
  for (; n - at >= 16; at += 16, out += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(c, ampersand), _mm_cmpeq_epi8(c, carriageReturn))));
    if (mask != 0) {
      const auto k = static_cast<std::size_t>(std::countr_zero(mask));
      out += k;
      return at + k;
    }
  }
#endif
  for (; at < n && p[at] != '&' && !(lineEnds && p[at] == '\r'); ++at) *out++ = p[at];
  return at;
}

// The first position in [i, end) of `p` that holds "]", 0xEF (which starts U+FFFE and
// U+FFFF), a control character other than tab and line feed, or, with `Ampersand`, "&";
// `end` when none does.
template <bool Ampersand>
std::size_t nextNotable(const unsigned char* p, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
  const __m128i controlMax = _mm_set1_epi8(0x1F);
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; end - i >= 16; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, tab), _mm_cmpeq_epi8(c, lineFeed)),
        _mm_cmpeq_epi8(_mm_max_epu8(c, controlMax), controlMax));
    __m128i marked =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(c, bracket), _mm_cmpeq_epi8(c, ef)));
    if constexpr (Ampersand) marked = _mm_or_si128(marked, _mm_cmpeq_epi8(c, ampersand));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marked));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < end; ++i) {
    const unsigned char c = p[i];
    if (c == ']' || c == 0xEF || (c < 0x20 && c != '\t' && c != '\n') || (Ampersand && c == '&')) {
      return i;
    }
  }
  return end;
}

}  // namespace

// One pass over the markup of a document, noting its CDATA sections; gives up at the first
// thing it does not read plainly.
class CDATAScan {
 public:
  explicit CDATAScan(CDATAStandIns& plan) : plan_(plan), d_(plan.document_), n_(d_.size()) {}

  bool run() {
    std::size_t i = 0;
    while (true) {
      const void* lt = i < n_ ? std::memchr(d_.data() + i, '<', n_ - i) : nullptr;
      const std::size_t at =
          lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - d_.data()) : n_;
      if (!open_.empty()) characterData(i, at);
      if (!lt) break;
      i = markup(at);
      if (i == npos) return false;
    }
    return rootClosed_ && open_.empty();
  }

 private:
  // At "<": the position after the markup that starts here; npos when it is not read
  // plainly.
  std::size_t markup(std::size_t lt) {
    if (lt + 1 >= n_) return npos;
    const char next = d_[lt + 1];
    if (next == '/') return endTag(lt + 2);
    if (next == '?') return processingInstruction(lt + 2);
    if (next == '!') {
      if (d_.substr(lt).starts_with("<!--")) return comment(lt + 4);
      if (d_.substr(lt).starts_with(kSectionStart)) return section(lt + kSectionStart.size());
      if (d_.substr(lt).starts_with("<!DOCTYPE")) return doctype(lt + 9);
      return npos;  // no markup at all
    }
    return startTag(lt + 1);
  }

  // After "<!DOCTYPE": the position after a declaration that names at most an external DTD
  // ("SYSTEM" or "PUBLIC" and their literals), which the parser never loads; npos for an
  // internal subset, whose entities could hold sections and references of their own, and
  // for a declaration anywhere but before the root element, or a second one.
  std::size_t doctype(std::size_t at) {
    if (!open_.empty() || rootClosed_ || doctypeSeen_) return npos;
    doctypeSeen_ = true;
    std::size_t p = blanks(at);
    if (p == at) return npos;
    p = name(p);
    if (p == npos) return npos;
    auto literal = [this](std::size_t from) {
      const std::size_t q = blanks(from);
      if (q == from || q >= n_ || (d_[q] != '"' && d_[q] != '\'')) return npos;
      const std::size_t close = d_.find(d_[q], q + 1);
      return close == npos ? npos : close + 1;
    };
    const std::size_t q = blanks(p);
    if (q > p && d_.substr(q).starts_with("SYSTEM")) {
      p = literal(q + 6);
    } else if (q > p && d_.substr(q).starts_with("PUBLIC")) {
      p = literal(q + 6);
      if (p != npos) p = literal(p);
    }
    if (p == npos) return npos;
    p = blanks(p);
    return p < n_ && d_[p] == '>' ? p + 1 : npos;
  }

  // The position after the name at `at`; npos when no name starts there.
  std::size_t name(std::size_t at) const {
    if (at >= n_ || !isNameStart(d_[at])) return npos;
    ++at;
    while (at < n_ && isNameCharacter(d_[at])) ++at;
    return at;
  }

  std::size_t blanks(std::size_t at) const {
    while (at < n_ && isBlank(d_[at])) ++at;
    return at;
  }

  std::size_t startTag(std::size_t at) {
    const std::size_t nameEnd = name(at);
    if (nameEnd == npos) return npos;
    // A second root element ends the parser's document.
    if (open_.empty() && rootClosed_) return npos;
    std::size_t p = nameEnd;
    while (true) {
      const std::size_t q = blanks(p);
      if (q >= n_) return npos;
      if (d_[q] == '>') {
        open_.push_back(d_.substr(at, nameEnd - at));
        return q + 1;
      }
      if (d_[q] == '/') {
        if (q + 1 >= n_ || d_[q + 1] != '>') return npos;
        if (open_.empty()) rootClosed_ = true;
        return q + 2;
      }
      // An attribute, after at least one blank: name, "=", a quoted value without "<".
      if (q == p) return npos;
      std::size_t r = name(q);
      if (r == npos) return npos;
      r = blanks(r);
      if (r >= n_ || d_[r] != '=') return npos;
      r = blanks(r + 1);
      if (r >= n_ || (d_[r] != '"' && d_[r] != '\'')) return npos;
      const std::size_t close = d_.find(d_[r], r + 1);
      if (close == npos || d_.substr(r + 1, close - r - 1).find('<') != npos) return npos;
      p = close + 1;
    }
  }

  std::size_t endTag(std::size_t at) {
    const std::size_t nameEnd = name(at);
    if (nameEnd == npos || open_.empty() || open_.back() != d_.substr(at, nameEnd - at)) {
      return npos;
    }
    const std::size_t q = blanks(nameEnd);
    if (q >= n_ || d_[q] != '>') return npos;
    open_.pop_back();
    if (open_.empty()) rootClosed_ = true;
    return q + 1;
  }

  std::size_t processingInstruction(std::size_t at) {
    const std::size_t nameEnd = name(at);
    if (nameEnd == npos) return npos;
    const std::size_t end = d_.find("?>", nameEnd);
    if (end == npos) return npos;
    // The target ends at a blank or at "?>".
    if (end != nameEnd && !isBlank(d_[nameEnd])) return npos;
    return end + 2;
  }

  std::size_t comment(std::size_t at) {
    // "--" only where the comment ends.
    const std::size_t end = d_.find("-->", at);
    if (end == npos || d_.find("--", at) != end) return npos;
    return end + 3;
  }

  // After "<![CDATA[": notes the section; npos where the parser would not read it whole.
  std::size_t section(std::size_t at) {
    if (open_.empty()) return npos;  // outside the root element
    bool hasCR = false;
    const std::size_t end = sectionEnd(at, hasCR);
    if (end == npos) return npos;
    const CDATAStandIns::Section s{
        static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end),
        hasCR ? CDATAStandIns::kSectionWithCR : CDATAStandIns::kSection};
    plan_.sections_.push_back(s);
    return end + kSectionEnd.size();
  }

  // The position of the "]]>" that ends the section whose text starts at `at`; npos when
  // none does or when the text holds what the parser stops at: a control character other
  // than tab, line feed and carriage return, or U+FFFE or U+FFFF (the text is well-formed
  // UTF-8, so nothing else can be amiss). Notes whether the text has a carriage return.
  std::size_t sectionEnd(std::size_t at, bool& hasCR) const {
    const auto* p = reinterpret_cast<const unsigned char*>(d_.data());
    for (std::size_t i = nextNotable<false>(p, at, n_); i < n_;
         i = nextNotable<false>(p, i + 1, n_)) {
      switch (p[i]) {
        case ']':
          if (d_.substr(i).starts_with(kSectionEnd)) return i;
          break;
        case '\r':
          hasCR = true;
          break;
        case 0xEF:
          if (isNonCharacter(i)) return npos;
          break;
        default:
          return npos;  // a control character
      }
    }
    return npos;
  }

  // Whether the bytes at `i` (0xEF) are U+FFFE or U+FFFF.
  bool isNonCharacter(std::size_t i) const {
    return i + 2 < n_ && static_cast<unsigned char>(d_[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(d_[i + 2]) & 0xFE) == 0xBE;
  }

  // Character data inside the root element, [begin, end): noted when it is long, has
  // references, and the parser reads every character and reference of it by itself.
  void characterData(std::size_t begin, std::size_t end) {
    if (end - begin < kShortestCharacterData) return;
    const auto* p = reinterpret_cast<const unsigned char*>(d_.data());
    bool references = false;
    bool hasCR = false;
    auto next = [p, end](std::size_t from) {
      // References often come one right after another.
      return from < end && p[from] == '&' ? from : nextNotable<true>(p, from, end);
    };
    for (std::size_t i = next(begin); i < end; i = next(i)) {
      switch (p[i]) {
        case '&': {
          std::uint32_t character;
          i = characterReference(std::string_view(d_.data(), end), i, character);
          if (i == npos) return;
          references = true;
          continue;
        }
        case ']':
          if (d_.substr(i, end - i).starts_with(kSectionEnd)) return;
          break;
        case '\r':
          hasCR = true;
          break;
        case 0xEF:
          if (isNonCharacter(i)) return;
          break;
        default:
          return;  // a control character
      }
      ++i;
    }
    if (!references) return;
    plan_.sections_.push_back(
        {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
         hasCR ? CDATAStandIns::kCharacterDataWithCR : CDATAStandIns::kCharacterData});
  }

  CDATAStandIns& plan_;
  const std::string_view d_;
  const std::size_t n_;
  std::vector<std::string_view> open_;  // names of the open elements
  bool rootClosed_ = false;
  bool doctypeSeen_ = false;
};

std::optional<CDATAStandIns> CDATAStandIns::of(std::string_view document) {
  if (document.size() < kSmallestDocument) return std::nullopt;
  const std::string_view judged = document.substr(0, kJudgedBytes);
  if (roughStandInText(judged) < judged.size() / kWorthwhileShare) return std::nullopt;
  if (document.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  CDATAStandIns plan(document);
  CDATAScan scan(plan);
  if (!scan.run() || plan.sections_.empty()) return std::nullopt;
  return plan;
}

std::size_t CDATAStandIns::read(char* buffer, std::size_t length) {
  std::size_t out = 0;
  while (out < length) {
    if (standInAt_ < standInEnd_) {
      const std::size_t n = std::min(standInEnd_ - standInAt_, length - out);
      std::memcpy(buffer + out, standIn_ + standInAt_, n);
      standInAt_ += n;
      out += n;
      continue;
    }
    const std::size_t next =
        nextSection_ < sections_.size() ? sections_[nextSection_].begin : document_.size();
    if (position_ < next) {
      const std::size_t n = std::min(next - position_, length - out);
      std::memcpy(buffer + out, document_.data() + position_, n);
      position_ += n;
      out += n;
      continue;
    }
    if (nextSection_ == sections_.size()) break;
    // At a stand-in's text: its number instead, in a section of its own for character
    // data, and on after the text.
    const bool characterData = sections_[nextSection_].kind >= kCharacterData;
    char* out = standIn_;
    if (characterData) out = std::copy(kSectionStart.begin(), kSectionStart.end(), out);
    out = std::to_chars(out, standIn_ + sizeof standIn_, nextSection_).ptr;
    if (characterData) out = std::copy(kSectionEnd.begin(), kSectionEnd.end(), out);
    standInAt_ = 0;
    standInEnd_ = static_cast<std::size_t>(out - standIn_);
    position_ = sections_[nextSection_].end;
    ++nextSection_;
  }
  return out;
}

std::string CDATAStandIns::readAll() {
  std::string all;
  all.reserve(document_.size() - position_ + 16);
  char buffer[4096];
  while (const std::size_t n = read(buffer, sizeof buffer)) all.append(buffer, n);
  return all;
}

std::optional<CDATAStandIns::Text> CDATAStandIns::take(std::string_view parsed,
                                                       bool afterError) {
  if (taken_ >= sections_.size()) return std::nullopt;
  char expected[24];
  const auto written = std::to_chars(expected, expected + sizeof expected, taken_);
  if (parsed != std::string_view(expected, static_cast<std::size_t>(written.ptr - expected))) {
    return std::nullopt;
  }
  const Section& s = sections_[taken_++];
  const std::string_view raw = document_.substr(s.begin, s.end - s.begin);
  if (s.kind == kSection) return Text{raw, false};
  // Read as the parser reads it: line ends, and in character data references, resolved.
  if (s.kind == kSectionWithCR) {
    decoded_.clear();
    decoded_.reserve(raw.size());
    appendLineEnds(decoded_, raw);
    return Text{decoded_, false};
  }
  // Written in place, in room the size of the raw text: no reference is shorter than the
  // UTF-8 of its character, and a line end only gets shorter. The runs between references
  // are copied sixteen bytes at a time, without a call for each: a text of many references
  // has one every few bytes.
  decoded_.resize(raw.size());
  char* const begin = decoded_.data();
  char* out = begin;
  const char* const p = raw.data();
  const std::size_t n = raw.size();
  const bool lineEnds = s.kind == kCharacterDataWithCR;
  std::size_t at = 0;
  while (true) {
    at = copiedToStop(p, at, n, out, lineEnds);
    if (at >= n) break;
    if (p[at] == '\r') {
      *out++ = '\n';
      at += at + 1 < n && p[at + 1] == '\n' ? 2 : 1;
      continue;
    }
    const std::size_t amp = at;
    std::uint32_t character = 0;
    at = characterReference(raw, amp, character);  // checked when planned
    if (!afterError || raw[amp + 1] == '#') out = platform::writeUTF8(out, character);
  }
  decoded_.resize(static_cast<std::size_t>(out - begin));
  return Text{decoded_, true};
}

}  // namespace core
