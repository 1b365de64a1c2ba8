// Byte-level helpers that the JSON readers and writers share: the UTF-8 check, the scan
// for the end of a run of string bytes that need no special handling, the escapes a
// writer uses inside a string and the buffer a writer writes into.
//
// Everything here is inline: these run once per byte or once per string, and a call per
// byte would cost more than the work it does.
//
// Thread safety: pure functions and constant tables, any thread; an OutputBuffer belongs
// to one writer at a time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace codec::detail {

// The length of the well-formed UTF-8 sequence at p (reading no further than end), or 0
// for an ill-formed one: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
inline std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

inline std::size_t utf8SequenceLength(const char* p, const char* end) {
  return utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                            reinterpret_cast<const unsigned char*>(end));
}

// Writes the UTF-8 form of a code point (not a surrogate, at most U+10FFFF) at w, and
// returns the end of what it wrote (1 to 4 bytes).
inline char* writeUtf8(char32_t cp, char* w) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// The value of each hex digit, -1 for every other byte.
inline constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<signed char>(10 + i);
    values['A' + i] = static_cast<signed char>(10 + i);
  }
  return values;
}();

// Eight bytes at a time: each function below sets the top bit of every byte of the word
// that matches. A borrow can mark a byte above a true match, never one below it, so the
// lowest marked byte is always the first true match.
namespace swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

inline std::uint64_t load(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // Byte 0 of the text in the low bits, so that countr_zero finds the first match.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline std::uint64_t bytesEqual(std::uint64_t word, unsigned char ch) {
  std::uint64_t x = word ^ (kOnes * ch);
  return (x - kOnes) & ~x & kHighBits;
}

// Bytes below 0x20 and bytes of 0x80 and above.
inline std::uint64_t controlOrHighBytes(std::uint64_t word) {
  return ((word - kOnes * 0x20) | word) & kHighBits;
}

// The bytes where isStringStop (below) holds.
template <bool kStopAtSlash = false>
inline std::uint64_t stringStops(std::uint64_t word) {
  std::uint64_t marks = bytesEqual(word, '"') | bytesEqual(word, '\\') | controlOrHighBytes(word);
  if constexpr (kStopAtSlash) marks |= bytesEqual(word, '/');
  return marks;
}

inline const char* firstMarked(const char* p, std::uint64_t marks) {
  return p + std::countr_zero(marks) / 8;
}

}  // namespace swar

// Whether a string's byte ch ends a run that can be copied as it is: a quote, a backslash,
// a control byte, the first byte of a multi-byte character and, if asked, "/".
template <bool kStopAtSlash = false>
inline bool isStringStop(unsigned char ch) {
  return ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80 || (kStopAtSlash && ch == '/');
}

// The first byte in [p, end) where isStringStop holds, or end.
template <bool kStopAtSlash = false>
inline const char* skipPlainStringBytes(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t marks = swar::stringStops<kStopAtSlash>(swar::load(p));
    if (marks != 0) return swar::firstMarked(p, marks);
    p += 8;
  }
  while (p < end && !isStringStop<kStopAtSlash>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// How the writers spell a control byte, '"', '\\' or '/' inside a string: the short
// escapes where JSON has one, \u00XX (lower-case hex) for the other control bytes.
struct StringEscapes {
  static constexpr std::size_t kSize = '\\' + 1;
  // Eight bytes each, so that an escape is copied in one piece whatever its length.
  char text[kSize][8] = {};
  unsigned char length[kSize] = {};

  constexpr StringEscapes() {
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t ch = 0; ch < 0x20; ++ch) {
      const char code[6] = {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 0xF]};
      set(ch, std::string_view(code, 6));
    }
    set('\b', "\\b");
    set('\t', "\\t");
    set('\n', "\\n");
    set('\f', "\\f");
    set('\r', "\\r");
    set('"', "\\\"");
    set('\\', "\\\\");
    set('/', "\\/");
  }

  // REQUIRES: ch is a control byte, '"', '\\' or '/'.
  constexpr std::string_view operator[](unsigned char ch) const { return {text[ch], length[ch]}; }

 private:
  constexpr void set(std::size_t ch, std::string_view escape) {
    for (std::size_t i = 0; i < escape.size(); ++i) text[ch][i] = escape[i];
    length[ch] = static_cast<unsigned char>(escape.size());
  }
};

inline constexpr StringEscapes kStringEscapes;

// U+2028 LINE SEPARATOR or U+2029 PARAGRAPH SEPARATOR at p (three bytes in UTF-8), which
// end a line in JavaScript even inside a string literal.
inline bool isLineSeparatorAt(const char* p, const char* end) {
  return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

// The text a writer produces, written through a pointer into a byte container (std::string
// or platform::Data) that is kept larger than what has been written, so that an append is
// a bounds check and a copy; take() cuts the container to size.
template <typename Bytes>
class OutputBuffer {
 public:
  OutputBuffer() : bytes_(kInitialSize, 0), w_(begin()), end_(w_ + kInitialSize) {}
  // Holds pointers into its own container.
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for at least n more bytes at the returned pointer; commit(end) keeps what was
  // written there up to end.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - w_) < n) grow(n);
    return w_;
  }
  void commit(char* end) { w_ = end; }

  void append(char ch) {
    *room(1) = ch;
    ++w_;
  }
  void append(std::string_view bytes) {
    char* w = room(bytes.size());
    std::memcpy(w, bytes.data(), bytes.size());
    w_ = w + bytes.size();
  }
  // REQUIRES: escape comes from kStringEscapes, whose entries are eight bytes long
  // whatever their length.
  void appendEscape(std::string_view escape) {
    char* w = room(8);
    std::memcpy(w, escape.data(), 8);
    w_ = w + escape.size();
  }
  void append(std::size_t count, char ch) {
    char* w = room(count);
    std::memset(w, ch, count);
    w_ = w + count;
  }
  // In decimal, in the C locale.
  void appendInteger(std::int64_t value) {
    constexpr std::size_t kMaxLength = 20;  // "-9223372036854775808"
    char* w = room(kMaxLength);
    w_ = std::to_chars(w, w + kMaxLength, value).ptr;
  }

  Bytes take() && {
    bytes_.resize(static_cast<std::size_t>(w_ - begin()));
    return std::move(bytes_);
  }

 private:
  static constexpr std::size_t kInitialSize = 256;

  char* begin() { return reinterpret_cast<char*>(bytes_.data()); }

  void grow(std::size_t n) {
    auto written = static_cast<std::size_t>(w_ - begin());
    bytes_.resize(std::max(2 * bytes_.size(), written + n));
    w_ = begin() + written;
    end_ = begin() + bytes_.size();
  }

  Bytes bytes_;
  char* w_;  // the end of what has been written
  char* end_;
};

// What a writer does with bytes that are not UTF-8.
enum class InvalidUtf8 { Replace, Keep };

// Appends the text of a JSON string (without its quotes): runs of bytes that need no
// escape in one copy each; quotes, backslashes and control bytes (and "/" if kEscapeSlash)
// as kStringEscapes spells them; U+2028 and U+2029 as \u escapes. A byte that is not UTF-8
// becomes U+FFFD or is kept as it is.
template <bool kEscapeSlash, InvalidUtf8 kInvalid, typename Bytes>
void appendStringText(std::string_view text, OutputBuffer<Bytes>& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;  // the start of the bytes not yet written
  // Most runs between escapes are short: one fixed-size copy of 16 bytes (more than the run
  // where the text and the room allow it) is cheaper than a call to copy just the run.
  auto appendRun = [&] {
    auto n = static_cast<std::size_t>(p - run);
    char* w = out.room(n + 16);
    if (n <= 16 && end - run >= 16) {
      std::memcpy(w, run, 16);
    } else {
      std::memcpy(w, run, n);
    }
    out.commit(w + n);
  };
  for (;;) {
    p = skipPlainStringBytes<kEscapeSlash>(p, end);
    if (p == end) break;
    auto ch = static_cast<unsigned char>(*p);
    if (ch < 0x80) {
      appendRun();
      out.appendEscape(kStringEscapes[ch]);
      run = ++p;
      continue;
    }
    // Non-ASCII text comes in runs of characters: go through the run here.
    while (p < end && static_cast<unsigned char>(*p) >= 0x80 && !isLineSeparatorAt(p, end)) {
      std::size_t sequence = kInvalid == InvalidUtf8::Keep ? 1 : utf8SequenceLength(p, end);
      if (sequence == 0) break;
      p += sequence;
    }
    if (p == end || static_cast<unsigned char>(*p) < 0x80) continue;
    appendRun();
    if (isLineSeparatorAt(p, end)) {
      out.append(p[2] == '\xA8' ? std::string_view("\\u2028") : std::string_view("\\u2029"));
      p += 3;
    } else {
      out.append(std::string_view("\xEF\xBF\xBD"));  // U+FFFD REPLACEMENT CHARACTER
      ++p;
    }
    run = p;
  }
  appendRun();
}

}  // namespace codec::detail
