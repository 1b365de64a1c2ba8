#include "codec/json_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "codec/json_text.h"
#include "codec/stack_mark.h"
#include "platform/base/string_utils.h"

namespace codec {

namespace {

bool failWith(platform::Error* error, long code, const char* message) {
  platform::Error e;
  e.domain = std::string(kJSONScannerErrorDomain);
  e.code = code;
  e.userInfo["NSLocalizedDescription"] = message;
  return platform::fail(error, std::move(e));
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

enum class Encoding { UTF8, UTF16BE, UTF16LE, UTF32BE, UTF32LE };

// JSON text starts with two ASCII characters, so the zero bytes among the first four tell
// the encoding (RFC 4627, section 3).
Encoding detectEncoding(const platform::Data& d) {
  if (d.size() < 4) return Encoding::UTF8;
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) return Encoding::UTF32BE;
  if (d[0] == 0 && d[2] == 0) return Encoding::UTF16BE;
  if (d[1] == 0 && d[2] == 0 && d[3] == 0) return Encoding::UTF32LE;
  if (d[1] == 0 && d[3] == 0) return Encoding::UTF16LE;
  return Encoding::UTF8;
}

// Ill-formed units (lone surrogates, values above U+10FFFF) become U+FFFD; a trailing
// partial unit is dropped.
platform::Data convertToUTF8(const platform::Data& d, Encoding encoding) {
  std::string out;
  out.reserve(d.size());
  if (encoding == Encoding::UTF16BE || encoding == Encoding::UTF16LE) {
    bool big = encoding == Encoding::UTF16BE;
    auto unitAt = [&](std::size_t i) -> char32_t {
      return big ? (d[i] << 8 | d[i + 1]) : (d[i + 1] << 8 | d[i]);
    };
    for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
      char32_t u = unitAt(i);
      if (isHighSurrogate(u) && i + 3 < d.size() && isLowSurrogate(unitAt(i + 2))) {
        platform::appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00));
        i += 2;
      } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
        platform::appendUTF8(out, kReplacementCharacter);
      } else {
        platform::appendUTF8(out, u);
      }
    }
  } else {
    bool big = encoding == Encoding::UTF32BE;
    for (std::size_t i = 0; i + 3 < d.size(); i += 4) {
      char32_t u = big ? (char32_t(d[i]) << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3])
                       : (char32_t(d[i + 3]) << 24 | d[i + 2] << 16 | d[i + 1] << 8 | d[i]);
      if (u > 0x10FFFF || isHighSurrogate(u) || isLowSurrogate(u)) u = kReplacementCharacter;
      platform::appendUTF8(out, u);
    }
  }
  return platform::Data(out.begin(), out.end());
}

// What an escape "\c" of an ASCII byte c stands for: the control characters of b, f, n, r
// and t, and the byte itself for every other one ('u' is handled before this is asked).
constexpr auto kEscapedBytes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = static_cast<char>(c);
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// Marks, eight bytes at `p` at a time, the bytes that end a run of plain string bytes: a
// double quote, a backslash or a byte of a multi-byte sequence (>= 0x80). The lowest mark
// is the first such byte (see detail::swar).
std::uint64_t stringStopsInWord(const std::uint8_t* p) {
  const std::uint64_t word = detail::swar::load(reinterpret_cast<const char*>(p));
  return detail::swar::bytesEqual(word, '"') | detail::swar::bytesEqual(word, '\\') |
         (word & detail::swar::kHighBits);
}

// The first byte in [p, last) that ends a run of plain string bytes; `last` when there is
// none.
const std::uint8_t* findStringStop(const std::uint8_t* p, const std::uint8_t* last) {
  while (last - p >= 8) {
    if (const std::uint64_t stops = stringStopsInWord(p)) {
      return p + std::countr_zero(stops) / 8;
    }
    p += 8;
  }
  while (p != last && *p != '"' && *p != '\\' && *p < 0x80) ++p;
  return p;
}

// After "\u": four hex digits, and for a high surrogate the escape of its low half right
// after them, written as UTF-8 at `out` (at most 4 bytes); a lone surrogate becomes U+FFFD.
// Fails on a bad hex digit.
bool readUnicodeEscape(const std::uint8_t*& p, const std::uint8_t* last, char*& out) {
  auto readUnit = [last](const std::uint8_t* at, char32_t* unit) {
    if (last - at < 4) return false;
    char32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      int h = detail::kHexValues[at[i]];
      if (h < 0) return false;
      u = u << 4 | static_cast<char32_t>(h);
    }
    *unit = u;
    return true;
  };
  char32_t unit = 0;
  if (!readUnit(p, &unit)) return false;
  p += 4;
  if (isHighSurrogate(unit)) {
    // A pair is written as two escapes; anything else leaves a lone surrogate.
    char32_t low = 0;
    if (last - p >= 2 && p[0] == '\\' && p[1] == 'u' && readUnit(p + 2, &low) &&
        isLowSurrogate(low)) {
      p += 6;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else {
      unit = kReplacementCharacter;
    }
  } else if (isLowSurrogate(unit)) {
    unit = kReplacementCharacter;
  }
  out = detail::writeUtf8(unit, out);
  return true;
}

// Keeps the nesting count right on every way out of an array or dictionary scan.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

JSONScanner::JSONScanner(platform::Data data) {
  JSONScanner::setData(std::move(data));
}

JSONScanner::JSONScanner(const platform::Data& data, InPlaceKey)
    : DataScanner(data, DataScanner::InPlace{}) {
  Encoding encoding = detectEncoding(data);
  if (encoding != Encoding::UTF8) DataScanner::setData(convertToUTF8(data, encoding));
}

void JSONScanner::setData(platform::Data data) {
  Encoding encoding = detectEncoding(data);
  if (encoding != Encoding::UTF8) data = convertToUTF8(data, encoding);
  DataScanner::setData(std::move(data));
}

bool JSONScanner::scanJSONObject(std::optional<platform::Value>* outObject,
                                 platform::Error* error) {
  const std::size_t start = scanLocation();
  skipWhitespace();
  // The value is built in place; a failing inner scan returns before *outObject is touched.
  std::optional<platform::Value> unused;
  std::optional<platform::Value>& value = outObject ? *outObject : unused;
  bool found = true;
  int c = currentCharacter();
  switch (c) {
    case '"':
    case '\'': {
      std::string_view text;
      if (!scanStringText(&text, error)) return false;
      value.emplace(text);
      break;
    }
    case '[': {
      platform::Array a;
      if (!scanJSONArray(&a, error)) return false;
      value.emplace(std::move(a));
      break;
    }
    case '{': {
      platform::Dictionary d;
      if (!scanJSONDictionary(&d, error)) return false;
      value.emplace(std::move(d));
      break;
    }
    case 't':
      found = scanLiteral("true");
      if (found) value.emplace(true);
      break;
    case 'f':
      found = scanLiteral("false");
      if (found) value.emplace(false);
      break;
    case 'n':
      found = scanLiteral("null");
      if (found) value.emplace();
      break;
    default:
      found = c == '-' || (c >= '0' && c <= '9');
      // Cannot fail: the number text starts with c.
      if (found && !scanJSONNumberConstant(&value.emplace(), error)) return false;
      break;
  }
  if (!found) {
    setScanLocation(start);
    value.reset();
  }
  return true;
}

bool JSONScanner::scanLiteral(std::string_view literal) {
  const std::size_t at = scanLocation();
  if (length() - at < literal.size() ||
      std::memcmp(bytes() + at, literal.data(), literal.size()) != 0) {
    return false;
  }
  setScanLocation(at + literal.size());
  return true;
}

bool JSONScanner::scanJSONDictionary(platform::Dictionary* outDictionary, platform::Error* error) {
  std::size_t start = scanLocation();
  auto failHere = [&](long code, const char* message) {
    setScanLocation(start);
    return failWith(error, code, message);
  };
  if (!scanCharacter('{')) {
    return failHere(kJSONScannerErrorDictionaryNotStarted,
                    "Could not scan dictionary. Dictionary that does not start with '{' "
                    "character.");
  }
  if (depth_ >= kMaxDepth) {
    return failHere(kJSONScannerErrorTooDeep, "Could not scan dictionary. Nesting too deep.");
  }
  DepthGuard guard(depth_);
  // Gathered in the document's order and sorted once at the end.
  detail::StackMark mark(entries_);
  while (currentCharacter() != '}') {
    skipWhitespace();
    if (currentCharacter() == '}') break;
    std::string key;
    if (!scanJSONStringConstant(&key, error)) {
      return failHere(kJSONScannerErrorDictionaryKey,
                      "Could not scan dictionary. Failed to scan a key.");
    }
    skipWhitespace();
    if (!scanCharacter(':')) {
      return failHere(kJSONScannerErrorDictionaryColon,
                      "Could not scan dictionary. Key was not terminated with a ':' character.");
    }
    std::optional<platform::Value> value;
    if (!scanJSONObject(&value, error)) {
      return failHere(kJSONScannerErrorDictionaryValue,
                      "Could not scan dictionary. Failed to scan a value.");
    }
    // An absent value (an unknown byte or an incomplete literal) stores nothing.
    if (value) entries_.emplace_back(std::move(key), std::move(*value));
    skipWhitespace();
    if (scanCharacter(',')) {
      skipWhitespace();
      if (currentCharacter() == '}') break;
    } else if (currentCharacter() == '}') {
      break;
    } else {
      return failHere(kJSONScannerErrorDictionaryComma,
                      "Could not scan dictionary. Key value pairs not delimited with a ',' "
                      "character.");
    }
  }
  if (!scanCharacter('}')) {
    return failHere(kJSONScannerErrorDictionaryNotTerminated,
                    "Could not scan dictionary. Dictionary not terminated by a '}' character.");
  }
  // Of repeated keys the last wins.
  if (outDictionary) *outDictionary = platform::Dictionary::fromEntries(mark.take());
  return true;
}

bool JSONScanner::scanJSONArray(platform::Array* outArray, platform::Error* error) {
  std::size_t start = scanLocation();
  auto failHere = [&](long code, const char* message) {
    setScanLocation(start);
    return failWith(error, code, message);
  };
  if (!scanCharacter('[')) {
    return failHere(kJSONScannerErrorArrayNotStarted,
                    "Could not scan array. Array does not start with a '[' character.");
  }
  if (depth_ >= kMaxDepth) {
    return failHere(kJSONScannerErrorTooDeep, "Could not scan array. Nesting too deep.");
  }
  DepthGuard guard(depth_);
  detail::StackMark mark(elements_);
  skipWhitespace();
  while (currentCharacter() != ']') {
    std::optional<platform::Value> value;
    if (!scanJSONObject(&value, error) || !value) {
      return failHere(kJSONScannerErrorArrayValue, "Could not scan array. Could not scan a value.");
    }
    elements_.push_back(std::move(*value));
    skipWhitespace();
    bool comma = scanCharacter(',');
    skipWhitespace();
    if (!comma && currentCharacter() != ']') {
      return failHere(kJSONScannerErrorArrayComma,
                      "Could not scan array. Array not terminated by a ']' character.");
    }
  }
  skipWhitespace();
  if (!scanCharacter(']')) {
    return failHere(kJSONScannerErrorArrayNotTerminated,
                    "Could not scan array. Array not terminated by a ']' character.");
  }
  if (outArray) *outArray = mark.take();
  return true;
}

bool JSONScanner::scanNotQuoteCharactersIntoString(std::string* outString) {
  std::size_t start = scanLocation();
  std::size_t end = start;
  while (end < length() && bytes()[end] != '"' && bytes()[end] != '\\') ++end;
  if (end == start || !textFromBytes(start, end, outString)) return false;
  setScanLocation(end);
  return true;
}

bool JSONScanner::scanStringText(std::string_view* text, platform::Error* error) {
  const std::size_t start = scanLocation();
  auto failHere = [&](long code, const char* message) {
    setScanLocation(start);
    return failWith(error, code, message);
  };
  auto failUnterminated = [&] {
    return failHere(kJSONScannerErrorStringNotTerminated,
                    "Could not scan string constant. String not terminated by a '\"' "
                    "character or not valid UTF-8.");
  };
  skipWhitespace();
  if (!scanCharacter('"')) {
    return failHere(kJSONScannerErrorStringNotStarted,
                    "Could not scan string constant. String not started by a '\"' character.");
  }
  const std::uint8_t* const base = bytes();
  const std::uint8_t* const last = base + length();
  const std::uint8_t* const first = base + scanLocation();
  // The plain run at the start, its multi-byte sequences checked as UTF-8 (a quote or
  // backslash never sits inside one, so checking the sequences checks the run).
  const std::uint8_t* p = findStringStop(first, last);
  while (p != last && *p >= 0x80) {
    const std::size_t sequence = detail::utf8SequenceLength(p, last);
    if (sequence == 0) return failUnterminated();
    p = findStringStop(p + sequence, last);
  }
  if (p == last) return failUnterminated();
  if (*p == '"') {
    *text = std::string_view(reinterpret_cast<const char*>(first),
                             static_cast<std::size_t>(p - first));  // the data itself
    setScanLocation(static_cast<std::size_t>(p + 1 - base));
    return true;
  }
  // Escapes: the text is decoded into scratch_, used as a plain buffer that keeps at least
  // kSlack bytes of room ahead of the write position: a round of the loop below writes a
  // word of eight plain bytes (of which only the plain prefix counts) and then at most
  // four bytes for a character or an escape.
  constexpr std::size_t kSlack = 8 + 4;
  if (scratch_.size() < static_cast<std::size_t>(p - first) + kSlack) {
    scratch_.resize(std::max<std::size_t>(2 * scratch_.size(), (p - first) + 64));
  }
  char* out = scratch_.data();
  char* room = out + scratch_.size() - kSlack;
  std::memcpy(out, first, static_cast<std::size_t>(p - first));
  out += p - first;
  for (;;) {
    if (out >= room) {
      const std::size_t used = static_cast<std::size_t>(out - scratch_.data());
      scratch_.resize(2 * scratch_.size());
      out = scratch_.data() + used;
      room = scratch_.data() + scratch_.size() - kSlack;
    }
    if (last - p >= 8) {
      std::memcpy(out, p, 8);
      const std::uint64_t stops = stringStopsInWord(p);
      if (stops == 0) {
        p += 8;
        out += 8;
        continue;
      }
      const std::size_t plain = static_cast<std::size_t>(std::countr_zero(stops) / 8);
      p += plain;
      out += plain;
    }
    if (p == last) return failUnterminated();
    const std::uint8_t c = *p;
    if (c == '"') break;
    if (c >= 0x80) {
      const std::size_t sequence = detail::utf8SequenceLength(p, last);
      if (sequence == 0) return failUnterminated();
      std::memcpy(out, p, sequence);  // at most 4 bytes: within the slack
      out += sequence;
      p += sequence;
      continue;
    }
    ++p;
    if (c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    // After a backslash.
    if (p == last) return failUnterminated();
    const std::uint8_t escaped = *p;
    if (escaped >= 0x80) continue;  // a backslash before a non-ASCII character: just drop it
    ++p;
    if (escaped != 'u') {
      *out++ = kEscapedBytes[escaped];
    } else if (!readUnicodeEscape(p, last, out)) {
      setScanLocation(start);
      return failWith(error, kJSONScannerErrorStringUnicode,
                      "Could not scan string constant. Unicode character could not be "
                      "decoded.");
    }
  }
  *text = std::string_view(scratch_.data(), static_cast<std::size_t>(out - scratch_.data()));
  ++p;  // the closing quote
  setScanLocation(static_cast<std::size_t>(p - base));
  return true;
}

bool JSONScanner::scanJSONStringConstant(std::string* outString, platform::Error* error) {
  std::string_view text;
  if (!scanStringText(&text, error)) return false;
  if (outString) outString->assign(text);
  return true;
}

bool JSONScanner::scanJSONNumberConstant(platform::Value* outNumber, platform::Error* error) {
  if (!scanNumber(outNumber)) {
    return failWith(error, kJSONScannerErrorNumber, "Could not scan number constant.");
  }
  return true;
}

}  // namespace codec
