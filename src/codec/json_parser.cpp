#include "codec/json_parser.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "codec/json_text.h"
#include "codec/stack_mark.h"

namespace codec {

namespace {


bool isWhitespace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

std::string hexCode(unsigned char ch) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%x", ch);
  return buf;
}

// What each one-letter escape (\n) stands for; 0 for every other byte. (A table load
// rather than a switch: escapes come in no predictable order.)
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> values{};
  values['"'] = '"';
  values['/'] = '/';
  values['\\'] = '\\';
  values['b'] = '\b';
  values['f'] = '\f';
  values['n'] = '\n';
  values['r'] = '\r';
  values['t'] = '\t';
  return values;
}();

// Four hex digits at p, moved past them. Free functions (with the parser's error trace
// passed in) rather than members, so that the compiler inlines them into the string loop.
// Forced inline: the string loop it serves is too large for the compiler to inline it
// there on its own, and a call per escape costs more than the decoding.
[[gnu::always_inline]] inline bool scanHexQuad(JsonBase& errors, const char*& p, const char* end,
                                               unsigned& out) {
  if (end - p >= 4) {
    int digits[4];
    for (int i = 0; i < 4; ++i) digits[i] = detail::kHexValues[static_cast<unsigned char>(p[i])];
    if ((digits[0] | digits[1] | digits[2] | digits[3]) >= 0) {
      out = static_cast<unsigned>(digits[0] << 12 | digits[1] << 8 | digits[2] << 4 | digits[3]);
      p += 4;
      return true;
    }
  }
  errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex digit in quad");
  return false;
}

// After "\u" at p: writes the escape (or surrogate pair) decoded at w, at most four bytes,
// and returns the end of what it wrote, or nullptr on error. A surrogate must be the high
// half of a pair whose low half follows at once; anything else is refused, so the result
// is always valid UTF-8.
char* scanUnicodeEscape(JsonBase& errors, const char*& p, const char* end, char* w) {
  unsigned unit;
  if (!scanHexQuad(errors, p, end, unit)) {
    errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex quad");
    return nullptr;
  }
  if (unit < 0xD800 || unit > 0xDFFF) return detail::writeUtf8(unit, w);
  if (unit >= 0xDC00) {
    errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Invalid high character in surrogate pair");
    return nullptr;
  }
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') {
    errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Missing low character in surrogate pair");
    return nullptr;
  }
  p += 2;
  unsigned low;
  if (!scanHexQuad(errors, p, end, low)) {
    errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex quad");
    return nullptr;
  }
  if (low < 0xDC00 || low > 0xDFFF) {
    errors.addErrorWithCode(JsonErrorCode::BadUnicode, "Invalid low surrogate char");
    return nullptr;
  }
  return detail::writeUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), w);
}

}  // namespace

std::optional<platform::Value> JsonParser::objectWithString(std::optional<std::string_view> text) {
  std::optional<platform::Value> value = fragmentWithString(text);
  if (!value) return std::nullopt;
  if (!value->isDictionary() && !value->isArray()) {
    addErrorWithCode(JsonErrorCode::NotContainer, "Valid fragment, but not JSON");
    return std::nullopt;
  }
  return value;
}

std::optional<platform::Value> JsonParser::fragmentWithString(
    std::optional<std::string_view> text) {
  clearErrorTrace();
  if (!text) {
    addErrorWithCode(JsonErrorCode::NoInput, "Input was 'nil'");
    return std::nullopt;
  }
  depth_ = 0;
  c_ = text->data();
  end_ = c_ + text->size();
  platform::Value value;
  bool ok = scanValue(value);
  if (ok) {
    skipWhitespace();
    if (!atEnd()) {
      addErrorWithCode(JsonErrorCode::Garbage, "Garbage after JSON");
      ok = false;
    }
  }
  c_ = end_ = nullptr;  // never keep a pointer into the caller's text
  if (!ok) return std::nullopt;
  return value;
}

void JsonParser::skipWhitespace() {
  // Every white-space byte sorts below the first byte of any value or punctuation.
  while (!atEnd() && static_cast<unsigned char>(*c_) <= ' ' && isWhitespace(*c_)) ++c_;
}

bool JsonParser::scanValue(platform::Value& out) {
  skipWhitespace();
  if (atEnd()) {
    addErrorWithCode(JsonErrorCode::EndOfInput, "Unexpected end of string");
    return false;
  }
  switch (*c_++) {
    case '[':
      return scanArray(out);
    case '{':
      return scanObject(out);
    case '"':
      text_.clear();
      if (!scanString(text_)) return false;
      out = platform::Value(std::string_view(text_));
      return true;
    case 'n':
      if (!scanLiteral("ull", "Expected 'null'")) return false;
      out = platform::Value();
      return true;
    case 't':
      if (!scanLiteral("rue", "Expected 'true'")) return false;
      out = platform::Value(true);
      return true;
    case 'f':
      if (!scanLiteral("alse", "Expected 'false'")) return false;
      out = platform::Value(false);
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      --c_;
      return scanNumber(out);
    case '+':
      addErrorWithCode(JsonErrorCode::BadNumber, "Leading + disallowed in number");
      return false;
    default:
      addErrorWithCode(JsonErrorCode::Parse, "Unrecognised leading character");
      return false;
  }
}

bool JsonParser::scanLiteral(std::string_view rest, const char* message) {
  if (static_cast<std::size_t>(end_ - c_) < rest.size() ||
      std::string_view(c_, rest.size()) != rest) {
    addErrorWithCode(JsonErrorCode::Parse, message);
    return false;
  }
  c_ += rest.size();
  return true;
}

bool JsonParser::scanArray(platform::Value& out) {
  if (!enterContainer()) return false;
  detail::StackMark mark(elements_);
  for (;;) {
    if (atEnd()) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "End of input while parsing array");
      return false;
    }
    skipWhitespace();
    if (!atEnd() && *c_ == ']') {
      ++c_;
      leaveContainer();
      out = platform::Value(mark.take());
      return true;
    }
    platform::Value element;
    if (!scanValue(element)) {
      addErrorWithCode(JsonErrorCode::Parse, "Expected value while parsing array");
      return false;
    }
    elements_.push_back(std::move(element));
    skipWhitespace();
    if (!atEnd() && *c_ == ',') {
      ++c_;
      skipWhitespace();
      if (!atEnd() && *c_ == ']') {
        addErrorWithCode(JsonErrorCode::TrailingComma, "Trailing comma disallowed in array");
        return false;
      }
    }
  }
}

bool JsonParser::scanObject(platform::Value& out) {
  if (!enterContainer()) return false;
  // Gathered in the document's order and sorted once at the end.
  detail::StackMark mark(entries_);
  for (;;) {
    if (atEnd()) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "End of input while parsing object");
      return false;
    }
    skipWhitespace();
    if (!atEnd() && *c_ == '}') {
      ++c_;
      leaveContainer();
      // Of repeated keys the last wins.
      out = platform::Value(platform::Dictionary::fromEntries(mark.take()));
      return true;
    }
    if (atEnd() || *c_ != '"') {
      addErrorWithCode(JsonErrorCode::Parse, "Object key string expected");
      return false;
    }
    ++c_;
    std::string key;
    if (!scanString(key)) return false;
    skipWhitespace();
    if (atEnd() || *c_ != ':') {
      addErrorWithCode(JsonErrorCode::Parse, "Expected ':' separating key and value");
      return false;
    }
    ++c_;
    platform::Value value;
    if (!scanValue(value)) {
      addErrorWithCode(JsonErrorCode::Parse, "Object value expected for key: " + key);
      return false;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    skipWhitespace();
    if (!atEnd() && *c_ == ',') {
      ++c_;
      skipWhitespace();
      if (!atEnd() && *c_ == '}') {
        addErrorWithCode(JsonErrorCode::TrailingComma, "Trailing comma disallowed in object");
        return false;
      }
    }
  }
}

bool JsonParser::scanString(std::string& out) {
  // Most strings hold no escape: they are checked up to their closing quote and copied in
  // one go.
  const char* start = c_;
  if (!skipPlainText()) return false;
  if (!atEnd() && *c_ == '"') {
    out.assign(start, c_);
    ++c_;
    return true;
  }
  return scanEscapedString(start, out);
}

// The rest of a string from its first backslash or control character on; `start` is where
// its text began.
bool JsonParser::scanEscapedString(const char* start, std::string& out) {
  // The string is written through a pointer, growing as needed, and cut to its length at
  // the end. Each round of the loop below writes at most seven plain bytes (stored as a
  // word of eight) and then one character or escape of at most four bytes, so it starts
  // with that much room. The input is read through a local pointer too: a store through a
  // char* may alias any member, so the compiler could not keep c_ in a register.
  constexpr std::size_t kRoom = 8 + 4;
  const char* p = c_;
  out.resize(2 * static_cast<std::size_t>(p - start) + 4 * kRoom);
  char* w = std::copy(start, p, out.data());
  char* limit = out.data() + out.size() - kRoom;
  for (;;) {
    if (w > limit) {
      auto written = static_cast<std::size_t>(w - out.data());
      out.resize(2 * out.size());
      w = out.data() + written;
      limit = out.data() + out.size() - kRoom;
    }
    if (end_ - p >= 8) {
      // Eight bytes are stored whole, and then only their plain prefix counts.
      std::memcpy(w, p, 8);
      std::uint64_t marks = detail::swar::stringStops(detail::swar::load(p));
      if (marks == 0) {
        p += 8;
        w += 8;
        continue;
      }
      auto plain = detail::swar::firstMarked(p, marks) - p;
      p += plain;
      w += plain;
    } else {
      while (p < end_ && !detail::isStringStop(static_cast<unsigned char>(*p))) *w++ = *p++;
      if (p == end_) {
        addErrorWithCode(JsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
        return false;
      }
    }
    auto ch = static_cast<unsigned char>(*p);
    if (ch >= 0x80) {
      std::size_t len = detail::utf8SequenceLength(p, end_);
      if (len == 0) {
        addErrorWithCode(JsonErrorCode::BadUnicode, "Broken unicode character");
        return false;
      }
      w = std::copy_n(p, len, w);
      p += len;
      continue;
    }
    ++p;
    if (ch == '"') {
      c_ = p;
      out.resize(static_cast<std::size_t>(w - out.data()));
      return true;
    }
    if (ch != '\\') {
      addErrorWithCode(JsonErrorCode::ControlCharacter,
                       "Unescaped control character '" + hexCode(ch) + "'");
      return false;
    }
    if (p == end_) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
      return false;
    }
    auto escaped = static_cast<unsigned char>(*p++);
    if (char unescaped = kShortEscapes[escaped]) {
      *w++ = unescaped;
    } else if (escaped == 'u') {
      w = scanUnicodeEscape(*this, p, end_, w);
      if (!w) {
        addErrorWithCode(JsonErrorCode::BadUnicode, "Broken unicode character");
        return false;
      }
    } else {
      addErrorWithCode(JsonErrorCode::BadEscape,
                       "Illegal escape sequence '" + hexCode(escaped) + "'");
      return false;
    }
  }
}

bool JsonParser::skipPlainText() {
  for (;;) {
    c_ = detail::skipPlainStringBytes(c_, end_);
    // Non-ASCII text comes in runs of multi-byte characters: check the run at once.
    while (!atEnd() && static_cast<unsigned char>(*c_) >= 0x80) {
      std::size_t len = detail::utf8SequenceLength(c_, end_);
      if (len == 0) {
        addErrorWithCode(JsonErrorCode::BadUnicode, "Broken unicode character");
        return false;
      }
      c_ += len;
    }
    if (atEnd() || detail::isStringStop(static_cast<unsigned char>(*c_))) return true;
  }
}

bool JsonParser::scanNumber(platform::Value& out) {
  // Read through a local pointer, which the compiler can keep in a register.
  const char* p = c_;
  const char* start = p;
  bool negative = *p == '-';
  if (negative) ++p;
  // The digits' value, ignoring the decimal point, exact while there are at most
  // kExactDigits of them (leading zeros included).
  constexpr std::ptrdiff_t kExactDigits = 18;
  std::uint64_t mantissa = 0;
  std::ptrdiff_t digitCount = 0;
  auto readDigits = [&] {
    const char* first = p;
    while (p < end_ && isDigit(*p)) {
      if (p - first + digitCount < kExactDigits) mantissa = mantissa * 10 + (*p - '0');
      ++p;
    }
    digitCount += p - first;
    return p - first;
  };
  if (p < end_ && *p == '0') {
    ++p;
    ++digitCount;
    if (p < end_ && isDigit(*p)) {
      addErrorWithCode(JsonErrorCode::BadNumber, "Leading 0 disallowed in number");
      return false;
    }
  } else if (readDigits() == 0) {
    addErrorWithCode(JsonErrorCode::BadNumber, "No digits after initial minus");
    return false;
  }
  bool integral = true;
  std::ptrdiff_t fractionDigits = 0;
  if (p < end_ && *p == '.') {
    integral = false;
    ++p;
    fractionDigits = readDigits();
    if (fractionDigits == 0) {
      addErrorWithCode(JsonErrorCode::BadNumber, "No digits after decimal point");
      return false;
    }
  }
  long exponent = 0;
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    bool negativeExponent = p < end_ && *p == '-';
    if (p < end_ && (*p == '-' || *p == '+')) ++p;
    if (p == end_ || !isDigit(*p)) {
      addErrorWithCode(JsonErrorCode::BadNumber, "No digits after exponent");
      return false;
    }
    // Capped: anything that large only picks the slow path below.
    for (; p < end_ && isDigit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
    if (negativeExponent) exponent = -exponent;
  }
  c_ = p;

  bool exact = digitCount <= kExactDigits;
  if (integral && exact) {
    auto magnitude = static_cast<std::int64_t>(mantissa);
    out = platform::Value(static_cast<long long>(negative ? -magnitude : magnitude));
    return true;
  }
  if (integral) {
    std::int64_t integer = 0;
    auto [ptr, ec] = std::from_chars(start, p, integer);
    if (ec == std::errc() && ptr == p) {
      out = platform::Value(static_cast<long long>(integer));
      return true;
    }
  }
  // A mantissa and a power of ten that doubles hold exactly give the correctly rounded
  // result in one multiplication or division, the same double that from_chars gives.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr long kMaxExactPower = 22;
  constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;
  long power = exponent - static_cast<long>(fractionDigits);
  // (Only where doubles are computed in double precision: x87 arithmetic rounds twice.)
  if (FLT_EVAL_METHOD == 0 && exact && mantissa <= kMaxExactMantissa && power >= -kMaxExactPower &&
      power <= kMaxExactPower) {
    double real = static_cast<double>(mantissa);
    real = power < 0 ? real / kPowersOfTen[-power] : real * kPowersOfTen[power];
    out = platform::Value(negative ? -real : real);
    return true;
  }
  // std::from_chars reads in the C locale whatever the process locale is.
  double real = 0;
  auto [ptr, ec] = std::from_chars(start, p, real);
  if (ec != std::errc() || ptr != p) {
    addErrorWithCode(JsonErrorCode::BadNumber, "Failed creating decimal instance");
    return false;
  }
  out = platform::Value(real);
  return true;
}

}  // namespace codec
