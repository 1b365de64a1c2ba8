#include "codec/data_scanner.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace codec {

namespace {

constexpr std::string_view kDataScannerErrorDomain = "DataScannerErrorDomain";

bool isDigit(std::uint8_t c) {
  return static_cast<std::uint8_t>(c - '0') <= 9;
}

// The bytes of DataScanner::doubleCharacters(), one flag per byte value.
constexpr auto kNumberBytes = [] {
  std::array<bool, 256> table{};
  for (char c : DataScanner::doubleCharacters()) table[static_cast<std::uint8_t>(c)] = true;
  return table;
}();

// A run of bytes from doubleCharacters() read as a number, see scanNumber().
struct NumberText {
  const std::uint8_t* end;  // of the run
  bool isInteger = false;
  std::int64_t integer = 0;
  double real = 0;
};

// The number at the start of a run is read as the platform reads a leading real: an
// optional "-", digits with an optional fraction, then an exponent only when digits follow
// its "e" (and its sign, "-" or "+"). Whatever follows is ignored, no digits at all read as
// 0, and a magnitude out of range reads as 0 or infinity. The run goes on after an exponent
// that was read, so that "1e+2" is one number although "+" is no number byte.
NumberText readNumberText(const std::uint8_t* p, const std::uint8_t* last) {
  NumberText n;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  const std::uint8_t* const start = p;
  // Up to 19 digits cannot wrap; the magnitude of a longer run is not used.
  std::uint64_t magnitude = 0;
  for (; p != last && isDigit(*p); ++p) magnitude = magnitude * 10 + (*p - '0');
  const auto integerDigits = p - start;
  if ((p == last || !kNumberBytes[*p]) && integerDigits != 0 && integerDigits <= 19) {
    // "-0" stays a real, so that the sign survives as it does in a double.
    constexpr auto kMaxInteger = static_cast<std::uint64_t>(INT64_MAX);
    n.end = p;
    if (!negative && magnitude <= kMaxInteger) {
      n.isInteger = true;
      n.integer = static_cast<std::int64_t>(magnitude);
      return n;
    }
    if (negative && magnitude != 0 && magnitude <= kMaxInteger + 1) {
      n.isInteger = true;
      n.integer = -static_cast<std::int64_t>(magnitude - 1) - 1;
      return n;
    }
  }
  bool digits = integerDigits != 0;
  if (p != last && *p == '.') {
    for (++p; p != last && isDigit(*p); ++p) digits = true;
  }
  bool negativeExponent = false;
  if (digits && p != last && (*p == 'e' || *p == 'E')) {
    const std::uint8_t* q = p + 1;
    const bool minus = q != last && *q == '-';
    if (minus || (q != last && *q == '+')) ++q;
    if (q != last && isDigit(*q)) {
      while (q != last && isDigit(*q)) ++q;
      p = q;
      negativeExponent = minus;
    }
  }
  const std::uint8_t* const numberEnd = p;
  while (p != last && kNumberBytes[*p]) ++p;
  n.end = p;
  if (!digits) return n;
  auto [parsed, ec] = std::from_chars(reinterpret_cast<const char*>(start),
                                      reinterpret_cast<const char*>(numberEnd), n.real);
  (void)parsed;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone: tell underflow from overflow by the exponent.
    n.real = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    n.real = 0;
  }
  if (negative) n.real = -n.real;
  return n;
}

platform::Error scannerError(std::string message) {
  platform::Error e;
  e.domain = std::string(kDataScannerErrorDomain);
  e.code = -1;
  e.userInfo["NSLocalizedDescription"] = std::move(message);
  return e;
}

// The length of the line break at `p` (LF, FF, CR, U+0085, U+2028, U+2029), or 0.
std::size_t lineBreakLength(const std::uint8_t* p, std::size_t left) {
  if (left == 0) return 0;
  if (p[0] == '\n' || p[0] == '\f' || p[0] == '\r') return 1;
  if (left >= 2 && p[0] == 0xC2 && p[1] == 0x85) return 2;
  if (left >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 3;
  return 0;
}

}  // namespace

DataScanner::DataScanner(platform::Data data) : owned_(std::move(data)) {}

DataScanner::DataScanner(const DataScanner& other)
    : owned_(other.owned_),
      data_(other.data_ == &other.owned_ ? &owned_ : other.data_),
      current_(other.current_) {}

DataScanner& DataScanner::operator=(const DataScanner& other) {
  if (this != &other) {
    owned_ = other.owned_;
    data_ = other.data_ == &other.owned_ ? &owned_ : other.data_;
    current_ = other.current_;
  }
  return *this;
}

void DataScanner::setData(platform::Data data) {
  owned_ = std::move(data);
  data_ = &owned_;
  current_ = 0;
}

bool DataScanner::textFromBytes(std::size_t from, std::size_t to, std::string* out) const {
  std::string_view view(reinterpret_cast<const char*>(bytes()) + from, to - from);
  if (!isValidUTF8(view)) return false;
  if (out) out->assign(view);
  return true;
}

bool DataScanner::scanString(std::string_view literal, std::string* intoString) {
  if (literal.empty() || length() - current_ < literal.size()) return false;
  if (std::memcmp(bytes() + current_, literal.data(), literal.size()) != 0) return false;
  if (!textFromBytes(current_, current_ + literal.size(), intoString)) return false;
  current_ += literal.size();
  return true;
}

bool DataScanner::scanUpToString(std::string_view stop, std::string* intoString) {
  if (isAtEnd()) return false;
  std::string_view rest(reinterpret_cast<const char*>(bytes()) + current_, length() - current_);
  std::size_t found = stop.empty() ? std::string_view::npos : rest.find(stop);
  std::size_t end = found == std::string_view::npos ? length() : current_ + found;
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanCharactersFromSet(std::string_view characters, std::string* intoString) {
  std::size_t end = current_;
  while (end < length() && characters.find(static_cast<char>(bytes()[end])) != characters.npos) {
    ++end;
  }
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanUpToCharactersFromSet(std::string_view characters, std::string* intoString) {
  std::size_t end = current_;
  while (end < length() && characters.find(static_cast<char>(bytes()[end])) == characters.npos) {
    ++end;
  }
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanNumber(platform::Value* outValue) {
  const std::uint8_t* const first = bytes() + current_;
  const NumberText n = readNumberText(first, bytes() + length());
  if (n.end == first) return false;
  current_ = static_cast<std::size_t>(n.end - bytes());
  if (outValue) *outValue = n.isInteger ? platform::Value(n.integer) : platform::Value(n.real);
  return true;
}

std::string DataScanner::remainingString() const {
  std::string out;
  if (!textFromBytes(current_, length(), &out)) return {};
  return out;
}

bool DataScanner::backtrack(std::size_t count, platform::Error* error) {
  if (count > current_) return platform::fail(error, scannerError("Backtracked too far."));
  current_ -= count;
  return true;
}

bool DataScanner::scanCPlusPlusStyleComment(std::string* outComment) {
  std::size_t start = current_;
  if (!scanString("//")) return false;
  std::size_t end = current_;
  while (end < length() && lineBreakLength(bytes() + end, length() - end) == 0) ++end;
  std::string text;
  if (!textFromBytes(current_, end, &text)) {
    current_ = start;
    return false;
  }
  current_ = end;
  while (std::size_t n = lineBreakLength(bytes() + current_, length() - current_)) {
    current_ += n;
  }
  if (outComment) *outComment = std::move(text);
  return true;
}

bool DataScanner::scanCStyleComment(std::string* outComment, platform::Error* error) {
  std::size_t start = current_;
  if (!scanString("/*")) return false;
  std::string_view rest(reinterpret_cast<const char*>(bytes()) + current_, length() - current_);
  std::size_t close = rest.find("*/");
  if (close == std::string_view::npos) {
    current_ = start;
    return platform::fail(
        error, scannerError("Started to scan a C style comment but it wasn't terminated."));
  }
  std::string_view body = rest.substr(0, close);
  if (body.find("/*") != std::string_view::npos) {
    current_ = start;
    return platform::fail(error, scannerError("C style comments should not be nested."));
  }
  std::string text;
  if (!textFromBytes(current_, current_ + close, &text)) {
    current_ = start;
    return platform::fail(error, scannerError("C style comment did not end correctly."));
  }
  current_ += close + 2;
  if (outComment) *outComment = std::move(text);
  return true;
}

}  // namespace codec
