#include "platform/base/string_utils.h"

#include <locale.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/text_encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

std::size_t findBytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const std::size_t n = haystack.size();
  const std::size_t last = needle.size() - 1;
#if defined(__SSE2__)
  if (last > 0) {
    // Sixteen places at a time, each a candidate only when it holds the needle's first byte
    // and the place `last` bytes on its last one: in text even common letters rarely pair up
    // so, and the rest of the needle is compared at the few candidates left.
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i end = _mm_set1_epi8(needle.back());
    const char* data = haystack.data();
    auto pairs = [&](std::size_t at) {
      const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + last));
      return _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, end));
    };
    for (; n - from >= last + 16; from += 16) {
      // Sixty-four places are passed over at once while none of them pairs up.
      while (n - from >= last + 64 &&
             _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(pairs(from), pairs(from + 16)),
                                            _mm_or_si128(pairs(from + 32), pairs(from + 48)))) == 0) {
        from += 64;
      }
      if (n - from < last + 16) break;
      auto candidates = static_cast<unsigned>(_mm_movemask_epi8(pairs(from)));
      for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(candidates));
        if (std::memcmp(data + at + 1, needle.data() + 1, last - 1) == 0) return at;
      }
    }
  }
#endif
  if (n - from < needle.size()) return std::string_view::npos;
  // glibc's memmem compares pairs of bytes through a hash: no scan stops at each
  // occurrence of the needle's first byte.
  const void* at = ::memmem(haystack.data() + from, n - from, needle.data(), needle.size());
  return at ? std::size_t(static_cast<const char*>(at) - haystack.data()) : std::string_view::npos;
}

std::string replacingOccurrences(std::string_view text, std::string_view what,
                                 std::string_view with) {
  std::string out;
  if (what.empty()) return out.assign(text);
  // One pass over the text: replacing in place would move the rest of it at each match.
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, from)) {
    out.append(text, from, at - from).append(with);
    from = at + what.size();
  }
  return out.append(text, from);
}

namespace {

// Reads the code point at `i` and advances past it; an ill-formed sequence (one maximal
// subpart) reads as U+FFFD.
UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t length = s.size();
  UChar32 c;
  U8_NEXT_OR_FFFD(bytes, i, length, c);
  return c;
}

void appendUtf8(std::string& out, UChar32 c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, c);
  out.append(reinterpret_cast<const char*>(buffer), n);
}

bool isValidUtf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t length = s.size();
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Full case folding of one code point (context-free, so folding a text character by
// character equals folding it whole).
void appendFolded(std::u32string& out, UChar32 c) {
  UChar source[U16_MAX_LENGTH];
  int32_t sourceLength = 0;
  U16_APPEND_UNSAFE(source, sourceLength, c);
  // Full folding expands one code point to at most three.
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t foldedLength =
      u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    out.push_back(static_cast<char32_t>(c));
    return;
  }
  for (int32_t i = 0; i < foldedLength;) {
    UChar32 f;
    U16_NEXT_UNSAFE(folded, i, f);
    out.push_back(static_cast<char32_t>(f));
  }
}

// A text folded for caseless matching, with the place where each of its characters'
// folding starts, so matches in the folded text map back to whole characters.
struct FoldedText {
  std::u32string folded;
  // Per character: where its folding starts, and its UTF-16 offset in the original.
  // Ends with a sentinel for the end of the text.
  std::vector<std::size_t> foldedStarts;
  std::vector<std::size_t> utf16Starts;

  explicit FoldedText(std::string_view s) {
    std::size_t utf16 = 0;
    for (std::size_t i = 0; i < s.size();) {
      UChar32 c = nextCodePoint(s, i);
      foldedStarts.push_back(folded.size());
      utf16Starts.push_back(utf16);
      appendFolded(folded, c);
      utf16 += U16_LENGTH(c);
    }
    foldedStarts.push_back(folded.size());
    utf16Starts.push_back(utf16);
  }

  // The character index whose folding starts at `foldedOffset`, or nullopt when the
  // offset falls inside one character's folding.
  std::optional<std::size_t> characterAt(std::size_t foldedOffset) const {
    auto it = std::lower_bound(foldedStarts.begin(), foldedStarts.end(), foldedOffset);
    if (it == foldedStarts.end() || *it != foldedOffset) return std::nullopt;
    return static_cast<std::size_t>(it - foldedStarts.begin());
  }
};

std::u32string folded(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) appendFolded(out, nextCodePoint(s, i));
  return out;
}

bool isWhitespaceOrNewline(UChar32 c) {
  // ASCII, which nearly every trimmed end is, answers without ICU's property tables: its
  // white space is tab to carriage return, and the blank.
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c) != 0;
}

// The length of the white-space character that ends at `end` (> 0), or 0. A well-formed
// sequence starts with a byte that is no continuation byte, so reading the text forwards
// finds the same character there.
std::size_t whitespaceEndingAt(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < U8_MAX_LENGTH && U8_IS_TRAIL(s[start])) --start;
  std::size_t next = start;
  const UChar32 c = nextCodePoint(s, next);
  return next == end && isWhitespaceOrNewline(c) ? end - start : 0;
}

enum class CaseMapping { Lower, Upper };

std::u16string mapCase(std::u16string_view source, CaseMapping mapping) {
  auto run = [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    const auto* src = reinterpret_cast<const UChar*>(source.data());
    auto length = static_cast<int32_t>(source.size());
    return mapping == CaseMapping::Lower ? u_strToLower(dest, capacity, src, length, "", status)
                                         : u_strToUpper(dest, capacity, src, length, "", status);
  };
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = run(nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::u16string(source);
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  run(reinterpret_cast<UChar*>(out.data()), needed, &status);
  if (U_FAILURE(status)) return std::u16string(source);
  return out;
}

std::string mapCaseUtf8(std::string_view utf8, CaseMapping mapping) {
  std::u16string utf16 = toUtf16(utf8);
  // ICU takes 32-bit lengths. Beyond that (never met in practice) map in slices that end
  // on whole code points; only context-dependent mappings at slice edges can differ.
  constexpr std::size_t kSlice = INT32_MAX / 4;
  std::u16string out;
  std::size_t start = 0;
  while (start < utf16.size()) {
    std::size_t end = std::min(utf16.size(), start + kSlice);
    if (end < utf16.size() && U16_IS_TRAIL(utf16[end])) --end;
    out += mapCase(std::u16string_view(utf16).substr(start, end - start), mapping);
    start = end;
  }
  return fromUtf16(out);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// A "C" locale for formatting machine numbers, made once and kept for the process.
struct PosixLocale {
  locale_t handle = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ~PosixLocale() {
    if (handle != static_cast<locale_t>(nullptr)) freelocale(handle);
  }
};

// Makes `locale` the calling thread's locale for its lifetime.
class ScopedThreadLocale {
 public:
  explicit ScopedThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
  ~ScopedThreadLocale() { uselocale(previous_); }
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

 private:
  locale_t previous_;
};

bool isDoubleConversion(std::string_view format) {
  std::size_t i = 0;
  if (i >= format.size() || format[i] != '%') return false;
  ++i;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
    ++i;
  }
  auto digits = [&] {
    std::size_t start = i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    // Bounded so that a width or precision cannot ask for gigabytes.
    return i - start <= 3;
  };
  if (!digits()) return false;
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i + 1 != format.size()) return false;
  return std::string_view("fFeEgGaA").find(format[i]) != std::string_view::npos;
}

}  // namespace

std::string_view utf8Prefix(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes;
  // bytes[end] is the first byte left out: while it continues a sequence, that sequence
  // began before the cut, so the cut moves back to its lead byte (at most 3 steps).
  std::size_t end = limit;
  for (int steps = 0;
       end > 0 && steps < 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80; ++steps)
    --end;
  return bytes.substr(0, end);
}

std::string sanitizedUtf8(std::string_view utf8) {
  // The shared check has an ASCII fast path; long feed texts are mostly valid.
  if (isValidUTF8(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) appendUtf8(out, nextCodePoint(utf8, i));
  return out;
}

std::string_view sanitizedUtf8View(std::string_view utf8, std::string& copy) {
  if (isValidUTF8(utf8)) return utf8;
  copy = sanitizedUtf8(utf8);
  return copy;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = nextCodePoint(utf8, i);
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const auto* units = reinterpret_cast<const UChar*>(utf16.data());
  const std::size_t length = utf16.size();
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT_OR_FFFD(units, i, length, c);
    appendUtf8(out, c);
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < utf8.size();) length += U16_LENGTH(nextCodePoint(utf8, i));
  return length;
}

std::string utf16Substring(std::string_view utf8, std::size_t location, std::size_t length) {
  std::string out;
  if (length == 0) return out;
  const std::size_t end = location + std::min(length, SIZE_MAX - location);
  std::size_t unit = 0;
  for (std::size_t i = 0; i < utf8.size() && unit < end;) {
    UChar32 c = nextCodePoint(utf8, i);
    const std::size_t units = U16_LENGTH(c);
    const std::size_t first = std::max(unit, location);
    const std::size_t last = std::min(unit + units, end);
    if (first < last) {
      if (last - first == units) {
        appendUtf8(out, c);
      } else {
        // Half of a surrogate pair is inside the range.
        appendUtf8(out, 0xFFFD);
      }
    }
    unit += units;
  }
  return out;
}

std::size_t utf16OffsetFromUtf8Offset(std::string_view utf8, std::size_t byteOffset) {
  std::size_t unit = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = nextCodePoint(utf8, i);
    if (i > byteOffset) break;
    unit += U16_LENGTH(c);
  }
  return unit;
}

std::size_t utf8OffsetFromUtf16Offset(std::string_view utf8, std::size_t utf16Offset) {
  std::size_t unit = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t next = i;
    UChar32 c = nextCodePoint(utf8, next);
    unit += U16_LENGTH(c);
    if (unit > utf16Offset) break;
    i = next;
  }
  return i;
}

namespace {

// The part of `utf8` left once the white space and newlines at both ends are gone, as
// [begin, end). Only the ends are read, so trimming a long text costs as little as a short
// one.
std::pair<std::size_t, std::size_t> trimmedRange(std::string_view utf8) {
  std::size_t begin = 0;
  for (std::size_t next = 0; begin < utf8.size(); begin = next) {
    if (!isWhitespaceOrNewline(nextCodePoint(utf8, next))) break;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t blank = whitespaceEndingAt(utf8, end);
    if (blank == 0) break;
    end -= blank;
  }
  return {begin, end};
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
  return std::string(trimWhitespaceAndNewlinesView(utf8));
}

std::string_view trimWhitespaceAndNewlinesView(std::string_view utf8) {
  const auto [begin, end] = trimmedRange(utf8);
  return utf8.substr(begin, end - begin);
}

std::string trimWhitespaceAndNewlines(std::string&& utf8) {
  const auto [begin, end] = trimmedRange(utf8);
  utf8.erase(end);
  utf8.erase(0, begin);
  return std::move(utf8);
}

std::vector<std::string> splitCommaSeparated(std::string_view list) {
  std::vector<std::string> entries;
  while (true) {
    const std::size_t comma = list.find(',');
    std::string entry = trimWhitespaceAndNewlines(list.substr(0, comma));
    if (!entry.empty()) entries.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return entries;
}

std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b) {
  std::u32string fa = folded(a);
  std::u32string fb = folded(b);
  int r = fa.compare(fb);
  if (r < 0) return std::weak_ordering::less;
  if (r > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::optional<Utf16Range> caseInsensitiveFind(std::string_view haystack, std::string_view needle) {
  std::u32string n = folded(needle);
  if (n.empty()) return std::nullopt;
  FoldedText h(haystack);
  if (n.size() > h.folded.size()) return std::nullopt;
  // Each candidate starts at a character's folding; the match must end at one too.
  for (std::size_t k = 0; k + 1 < h.foldedStarts.size(); ++k) {
    const std::size_t start = h.foldedStarts[k];
    if (start + n.size() > h.folded.size()) break;
    if (h.folded.compare(start, n.size(), n) != 0) continue;
    if (auto last = h.characterAt(start + n.size())) {
      return Utf16Range{h.utf16Starts[k], h.utf16Starts[*last] - h.utf16Starts[k]};
    }
  }
  return std::nullopt;
}

bool caseInsensitiveHasPrefix(std::string_view text, std::string_view prefix) {
  std::u32string p = folded(prefix);
  FoldedText t(text);
  return t.folded.starts_with(p) && t.characterAt(p.size()).has_value();
}

bool caseInsensitiveHasSuffix(std::string_view text, std::string_view suffix) {
  std::u32string s = folded(suffix);
  FoldedText t(text);
  return t.folded.ends_with(s) && t.characterAt(t.folded.size() - s.size()).has_value();
}

std::string lowercase(std::string_view utf8) {
  return mapCaseUtf8(utf8, CaseMapping::Lower);
}

std::string uppercase(std::string_view utf8) {
  return mapCaseUtf8(utf8, CaseMapping::Upper);
}

std::string addingPercentEscapes(std::string_view utf8) {
  return addingPercentEscapes(utf8, kURLLegalCharacters);
}

std::string hexString(std::span<const std::uint8_t> bytes, HexCase letters) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  const char* digits = letters == HexCase::Upper ? kUpperHex : kLowerHex;
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> bytesFromHexString(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

std::string addingPercentEscapes(std::string_view utf8, const AsciiSet& unescaped) {
  const std::string text = sanitizedUtf8(utf8);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (unescaped.contains(byte)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[byte >> 4]);
      out.push_back(kUpperHex[byte & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> replacingPercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The runs between escapes are copied whole: most text has no escape at all.
  std::size_t from = 0;
  for (std::size_t i; (i = text.find('%', from)) != std::string_view::npos; from = i + 3) {
    out.append(text.substr(from, i - from));
    if (text.size() - i < 3) return std::nullopt;
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  out.append(text.substr(from));
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string formatDouble(double value, std::string_view conversion) {
  if (!isDoubleConversion(conversion)) return {};
  static const PosixLocale posix;
  if (posix.handle == static_cast<locale_t>(nullptr)) return {};
  const std::string format(conversion);
  ScopedThreadLocale scope(posix.handle);
  char small[64];
  int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<int> versionNumbers(std::string_view version) {
  std::vector<int> numbers;
  if (version.empty()) return numbers;
  std::size_t start = 0;
  while (true) {
    std::size_t end = std::min(version.find('.', start), version.size());
    int number = 0;
    for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
      int digit = version[i] - '0';
      number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    numbers.push_back(number);
    if (end == version.size()) return numbers;
    start = end + 1;
  }
}

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  const std::vector<int> left = versionNumbers(a);
  const std::vector<int> right = versionNumbers(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    int l = i < left.size() ? left[i] : 0;
    int r = i < right.size() ? right[i] : 0;
    if (l != r) return l <=> r;
  }
  return std::strong_ordering::equal;
}

namespace {

// Appends the escape of control character `c` (C0 or DEL): \n, \r, \t, else \u00XX.
void appendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
}

}  // namespace

void appendQuotedText(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      appendControlEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string escapingControlCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      appendControlEscape(out, c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: the C1 controls, among them the terminal's CSI.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[++i]));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void appendUTF8(std::string& out, char32_t codePoint) {
  appendUtf8(out, static_cast<UChar32>(codePoint));
}

char* writeUTF8(char* to, char32_t codePoint) {
  std::size_t n = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(to), n, static_cast<UChar32>(codePoint));
  return to + n;
}

}  // namespace platform
