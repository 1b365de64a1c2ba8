#include "codec/json_parser.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/base/string_utils.h"
namespace codec {

namespace {

// An array gets room for this many elements with its first one: most arrays are short, and
// growing one by one would reallocate several times, while an empty one costs nothing.
constexpr std::size_t kFirstArrayCapacity = 8;

bool isWhitespace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

// Ends a run of string bytes that can be copied as they are.
bool isStringStop(unsigned char ch) {
  return ch == '"' || ch == '\\' || ch < 0x20;
}

std::string hexCode(unsigned char ch) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%x", ch);
  return buf;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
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
  while (!atEnd() && isWhitespace(*c_)) ++c_;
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
  platform::Array array;
  for (;;) {
    if (atEnd()) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "End of input while parsing array");
      return false;
    }
    skipWhitespace();
    if (!atEnd() && *c_ == ']') {
      ++c_;
      leaveContainer();
      out = platform::Value(std::move(array));
      return true;
    }
    platform::Value element;
    if (!scanValue(element)) {
      addErrorWithCode(JsonErrorCode::Parse, "Expected value while parsing array");
      return false;
    }
    if (array.empty()) array.reserve(kFirstArrayCapacity);
    array.push_back(std::move(element));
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
  std::vector<platform::Dictionary::value_type> entries;
  entries.reserve(8);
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
      out = platform::Value(platform::Dictionary::fromEntries(std::move(entries)));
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
    entries.emplace_back(std::move(key), std::move(value));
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
  for (;;) {
    // Copy the run up to the next quote, backslash or control character in one go, after
    // checking that it is well-formed UTF-8.
    const char* run = c_;
    while (!atEnd() && !isStringStop(static_cast<unsigned char>(*c_))) {
      auto* p = reinterpret_cast<const unsigned char*>(c_);
      std::size_t len = detail::utf8SequenceLength(p, reinterpret_cast<const unsigned char*>(end_));
      if (len == 0) {
        addErrorWithCode(JsonErrorCode::BadUnicode, "Broken unicode character");
        return false;
      }
      c_ += len;
    }
    out.append(run, c_);
    if (atEnd()) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
      return false;
    }
    auto ch = static_cast<unsigned char>(*c_++);
    if (ch == '"') return true;
    if (ch != '\\') {
      addErrorWithCode(JsonErrorCode::ControlCharacter,
                       "Unescaped control character '" + hexCode(ch) + "'");
      return false;
    }
    if (atEnd()) {
      addErrorWithCode(JsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
      return false;
    }
    auto escaped = static_cast<unsigned char>(*c_++);
    switch (escaped) {
      case '"':
      case '/':
      case '\\':
        out += static_cast<char>(escaped);
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        if (!scanUnicodeEscape(out)) {
          addErrorWithCode(JsonErrorCode::BadUnicode, "Broken unicode character");
          return false;
        }
        break;
      default:
        addErrorWithCode(JsonErrorCode::BadEscape,
                         "Illegal escape sequence '" + hexCode(escaped) + "'");
        return false;
    }
  }
}

bool JsonParser::scanHexQuad(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = atEnd() ? -1 : hexValue(*c_);
    if (digit < 0) {
      addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex digit in quad");
      return false;
    }
    ++c_;
    out = out * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

// After "\u". A surrogate must be the high half of a pair whose low half follows at once;
// anything else is refused, so the result is always valid UTF-8.
bool JsonParser::scanUnicodeEscape(std::string& out) {
  unsigned unit;
  if (!scanHexQuad(unit)) {
    addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex quad");
    return false;
  }
  if (unit < 0xD800 || unit > 0xDFFF) {
    platform::appendUTF8(out, unit);
    return true;
  }
  if (unit >= 0xDC00) {
    addErrorWithCode(JsonErrorCode::BadUnicode, "Invalid high character in surrogate pair");
    return false;
  }
  if (end_ - c_ < 2 || c_[0] != '\\' || c_[1] != 'u') {
    addErrorWithCode(JsonErrorCode::BadUnicode, "Missing low character in surrogate pair");
    return false;
  }
  c_ += 2;
  unsigned low;
  if (!scanHexQuad(low)) {
    addErrorWithCode(JsonErrorCode::BadUnicode, "Missing hex quad");
    return false;
  }
  if (low < 0xDC00 || low > 0xDFFF) {
    addErrorWithCode(JsonErrorCode::BadUnicode, "Invalid low surrogate char");
    return false;
  }
  platform::appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

bool JsonParser::scanNumber(platform::Value& out) {
  const char* start = c_;
  if (*c_ == '-') ++c_;
  if (!atEnd() && *c_ == '0') {
    ++c_;
    if (!atEnd() && isDigit(*c_)) {
      addErrorWithCode(JsonErrorCode::BadNumber, "Leading 0 disallowed in number");
      return false;
    }
  } else if (!atEnd() && isDigit(*c_)) {
    while (!atEnd() && isDigit(*c_)) ++c_;
  } else {
    addErrorWithCode(JsonErrorCode::BadNumber, "No digits after initial minus");
    return false;
  }
  bool integral = true;
  if (!atEnd() && *c_ == '.') {
    integral = false;
    ++c_;
    if (atEnd() || !isDigit(*c_)) {
      addErrorWithCode(JsonErrorCode::BadNumber, "No digits after decimal point");
      return false;
    }
    while (!atEnd() && isDigit(*c_)) ++c_;
  }
  if (!atEnd() && (*c_ == 'e' || *c_ == 'E')) {
    integral = false;
    ++c_;
    if (!atEnd() && (*c_ == '-' || *c_ == '+')) ++c_;
    if (atEnd() || !isDigit(*c_)) {
      addErrorWithCode(JsonErrorCode::BadNumber, "No digits after exponent");
      return false;
    }
    while (!atEnd() && isDigit(*c_)) ++c_;
  }

  if (integral) {
    std::int64_t integer = 0;
    auto [ptr, ec] = std::from_chars(start, c_, integer);
    if (ec == std::errc() && ptr == c_) {
      out = platform::Value(static_cast<long long>(integer));
      return true;
    }
  }
  // std::from_chars reads in the C locale whatever the process locale is.
  double real = 0;
  auto [ptr, ec] = std::from_chars(start, c_, real);
  if (ec != std::errc() || ptr != c_) {
    addErrorWithCode(JsonErrorCode::BadNumber, "Failed creating decimal instance");
    return false;
  }
  out = platform::Value(real);
  return true;
}

}  // namespace codec
