#include "codec/json_scanner.h"

#include <cstdint>
#include <string_view>
#include <utility>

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

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

void JSONScanner::setData(platform::Data data) {
  Encoding encoding = detectEncoding(data);
  if (encoding != Encoding::UTF8) data = convertToUTF8(data, encoding);
  DataScanner::setData(std::move(data));
}

bool JSONScanner::scanJSONObject(std::optional<platform::Value>* outObject,
                                 platform::Error* error) {
  std::size_t start = scanLocation();
  skipWhitespace();
  std::optional<platform::Value> value;
  int c = currentCharacter();
  switch (c) {
    case '"':
    case '\'': {
      std::string s;
      if (!scanJSONStringConstant(&s, error)) return false;
      value = platform::Value(std::move(s));
      break;
    }
    case '[': {
      platform::Array a;
      if (!scanJSONArray(&a, error)) return false;
      value = platform::Value(std::move(a));
      break;
    }
    case '{': {
      platform::Dictionary d;
      if (!scanJSONDictionary(&d, error)) return false;
      value = platform::Value(std::move(d));
      break;
    }
    case 't':
      if (scanString("true")) value = platform::Value(true);
      break;
    case 'f':
      if (scanString("false")) value = platform::Value(false);
      break;
    case 'n':
      if (scanString("null")) value = platform::Value();
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        platform::Value number;
        if (!scanJSONNumberConstant(&number, error)) return false;
        value = std::move(number);
      }
      break;
  }
  if (!value) setScanLocation(start);
  if (outObject) *outObject = std::move(value);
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
  std::vector<platform::Dictionary::value_type> entries;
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
    if (value) entries.emplace_back(std::move(key), std::move(*value));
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
  if (outDictionary) *outDictionary = platform::Dictionary::fromEntries(std::move(entries));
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
  platform::Array array;
  skipWhitespace();
  while (currentCharacter() != ']') {
    std::optional<platform::Value> value;
    if (!scanJSONObject(&value, error) || !value) {
      return failHere(kJSONScannerErrorArrayValue, "Could not scan array. Could not scan a value.");
    }
    array.push_back(std::move(*value));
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
  if (outArray) *outArray = std::move(array);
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

bool JSONScanner::scanUnicodeEscape(std::string* out, platform::Error* error) {
  auto readUnit = [&](std::size_t at, char32_t* unit) {
    if (length() < 4 || at > length() - 4) return false;
    char32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int h = hexValue(bytes()[at + i]);
      if (h < 0) return false;
      u = u << 4 | static_cast<char32_t>(h);
    }
    *unit = u;
    return true;
  };
  char32_t unit = 0;
  if (!readUnit(scanLocation(), &unit)) {
    return failWith(error, kJSONScannerErrorStringUnicode,
                    "Could not scan string constant. Unicode character could not be decoded.");
  }
  setScanLocation(scanLocation() + 4);
  if (isHighSurrogate(unit)) {
    // A pair is written as two escapes; anything else leaves a lone surrogate.
    std::size_t at = scanLocation();
    char32_t low = 0;
    if (at + 2 <= length() && bytes()[at] == '\\' && bytes()[at + 1] == 'u' &&
        readUnit(at + 2, &low) && isLowSurrogate(low)) {
      setScanLocation(at + 6);
      platform::appendUTF8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      platform::appendUTF8(*out, kReplacementCharacter);
    }
  } else if (isLowSurrogate(unit)) {
    platform::appendUTF8(*out, kReplacementCharacter);
  } else {
    platform::appendUTF8(*out, unit);
  }
  return true;
}

bool JSONScanner::scanJSONStringConstant(std::string* outString, platform::Error* error) {
  std::size_t start = scanLocation();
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
  std::string result;
  const std::uint8_t* const base = bytes();
  const std::size_t size = length();
  for (;;) {
    // The run of plain bytes goes straight into the result. A quote or backslash never sits
    // inside a multi-byte sequence, so checking each run checks the whole string.
    std::size_t runStart = scanLocation();
    std::size_t runEnd = runStart;
    while (runEnd < size && base[runEnd] != '"' && base[runEnd] != '\\') ++runEnd;
    if (runEnd != runStart) {
      const char* run = reinterpret_cast<const char*>(base) + runStart;
      if (!isValidUTF8(std::string_view(run, runEnd - runStart))) {
        return failUnterminated();  // bytes that are not UTF-8
      }
      result.append(run, runEnd - runStart);
      setScanLocation(runEnd);
    }
    int c = scanCharacter();
    if (c == '"') break;
    if (c != '\\' || isAtEnd()) return failUnterminated();
    int escaped = currentCharacter();
    if (escaped >= 0x80) continue;  // a backslash before a non-ASCII character: just drop it
    (void)scanCharacter();
    switch (escaped) {
      case 'b':
        result += '\b';
        break;
      case 'f':
        result += '\f';
        break;
      case 'n':
        result += '\n';
        break;
      case 'r':
        result += '\r';
        break;
      case 't':
        result += '\t';
        break;
      case 'u':
        if (!scanUnicodeEscape(&result, error)) {
          setScanLocation(start);
          return false;
        }
        break;
      default:  // '"', '/', '\\' and any other byte stand for themselves
        result += static_cast<char>(escaped);
        break;
    }
  }
  if (outString) *outString = std::move(result);
  return true;
}

bool JSONScanner::scanJSONNumberConstant(platform::Value* outNumber, platform::Error* error) {
  if (!scanNumber(outNumber)) {
    return failWith(error, kJSONScannerErrorNumber, "Could not scan number constant.");
  }
  return true;
}

}  // namespace codec
