#include "codec/data_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace codec {

namespace {

constexpr std::string_view kDataScannerErrorDomain = "DataScannerErrorDomain";

bool isJSONWhitespace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

DataScanner::DataScanner(platform::Data data) : data_(std::move(data)) {}

void DataScanner::setData(platform::Data data) {
  data_ = std::move(data);
  current_ = 0;
}

void DataScanner::setScanLocation(std::size_t location) {
  current_ = std::min(location, data_.size());
}

bool DataScanner::textFromBytes(std::size_t from, std::size_t to, std::string* out) const {
  std::string_view view(reinterpret_cast<const char*>(data_.data()) + from, to - from);
  if (!isValidUTF8(view)) return false;
  if (out) out->assign(view);
  return true;
}

bool DataScanner::scanString(std::string_view literal, std::string* intoString) {
  if (literal.empty() || data_.size() - current_ < literal.size()) return false;
  if (std::memcmp(data_.data() + current_, literal.data(), literal.size()) != 0) return false;
  if (!textFromBytes(current_, current_ + literal.size(), intoString)) return false;
  current_ += literal.size();
  return true;
}

bool DataScanner::scanUpToString(std::string_view stop, std::string* intoString) {
  if (isAtEnd()) return false;
  std::string_view rest(reinterpret_cast<const char*>(data_.data()) + current_,
                        data_.size() - current_);
  std::size_t found = stop.empty() ? std::string_view::npos : rest.find(stop);
  std::size_t end = found == std::string_view::npos ? data_.size() : current_ + found;
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanCharactersFromSet(std::string_view characters, std::string* intoString) {
  std::size_t end = current_;
  while (end < data_.size() && characters.find(static_cast<char>(data_[end])) != characters.npos) {
    ++end;
  }
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanUpToCharactersFromSet(std::string_view characters, std::string* intoString) {
  std::size_t end = current_;
  while (end < data_.size() && characters.find(static_cast<char>(data_[end])) == characters.npos) {
    ++end;
  }
  if (end == current_ || !textFromBytes(current_, end, intoString)) return false;
  current_ = end;
  return true;
}

bool DataScanner::scanNumber(platform::Value* outValue) {
  std::string text;
  if (!scanCharactersFromSet(doubleCharacters(), &text)) return false;
  std::string_view digits(text);
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  bool integral = !digits.empty() && digits.size() <= 19 &&
                  digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (integral) {
    // Accumulate negatively so that the most negative 64-bit value still fits.
    std::int64_t acc = 0;
    bool overflow = false;
    for (char c : digits) {
      int d = c - '0';
      if (__builtin_mul_overflow(acc, 10, &acc) || __builtin_sub_overflow(acc, d, &acc)) {
        overflow = true;
        break;
      }
    }
    // "-0" stays a real, so that the sign survives as it does in a double.
    if (!overflow && (negative ? acc != 0 : acc != INT64_MIN)) {
      if (outValue) *outValue = platform::Value(negative ? acc : -acc);
      return true;
    }
  }
  if (outValue) *outValue = platform::Value(platform::Value(text).doubleValue());
  return true;
}

void DataScanner::skipWhitespace() {
  while (current_ < data_.size() && isJSONWhitespace(data_[current_])) ++current_;
}

std::string DataScanner::remainingString() const {
  std::string out;
  if (!textFromBytes(current_, data_.size(), &out)) return {};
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
  while (end < data_.size() && lineBreakLength(&data_[end], data_.size() - end) == 0) ++end;
  std::string text;
  if (!textFromBytes(current_, end, &text)) {
    current_ = start;
    return false;
  }
  current_ = end;
  while (std::size_t n = lineBreakLength(data_.data() + current_, data_.size() - current_)) {
    current_ += n;
  }
  if (outComment) *outComment = std::move(text);
  return true;
}

bool DataScanner::scanCStyleComment(std::string* outComment, platform::Error* error) {
  std::size_t start = current_;
  if (!scanString("/*")) return false;
  std::string_view rest(reinterpret_cast<const char*>(data_.data()) + current_,
                        data_.size() - current_);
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
