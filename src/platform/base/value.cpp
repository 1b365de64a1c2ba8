#include "platform/base/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>

namespace platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skipBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a leading decimal integer after blanks, clamping to the int64 range on overflow.
std::int64_t leadingInteger(std::string_view s) {
  s = skipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Accumulate as a negative number so that INT64_MIN is reachable without overflow.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool overflow = false;
  for (char c : s) {
    if (!isDigit(c)) break;
    int digit = c - '0';
    if (overflow) continue;
    if (acc < (kMin + digit) / 10) {
      overflow = true;
      continue;
    }
    acc = acc * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return acc;
  if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
  return -acc;
}

// Reads a leading decimal real after blanks ("  -1.5e3xyz" is -1500), whatever the locale.
double leadingReal(std::string_view s) {
  s = skipBlanks(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::size_t start = i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; decide between overflow and underflow by the
    // exponent's sign.
    auto e = s.substr(start, i - start).find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < i - start && s[start + e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

template <typename Int>
Int clampReal(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // The max of int64 is not representable as a double; compare against 2^63 exactly.
  if (d >= -static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(d);
}

std::string formatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendDate(std::string& out, const Date& d) {
  double unix = std::floor(d.timeIntervalSince1970());
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  char buf[64];
  if (gmtime_r(&t, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) > 0) {
    out += buf;
  } else {
    out += formatReal(d.timeIntervalSinceReferenceDate);
  }
}

void appendDescription(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Boolean:
      out += v.boolValue() ? "true" : "false";
      break;
    case Value::Type::Integer:
    case Value::Type::Real:
      out += v.stringValue();
      break;
    case Value::Type::String:
      appendQuoted(out, *v.asString());
      break;
    case Value::Type::Data: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '<';
      for (std::uint8_t b : *v.asData()) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      out += '>';
      break;
    }
    case Value::Type::Date:
      out += '@';
      appendDate(out, *v.asDate());
      break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        appendDescription(out, e);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.asDictionary()) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, k);
        out += ": ";
        appendDescription(out, e);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Value::Value(const char* s) {
  if (s) v_ = std::make_shared<const std::string>(s);
}
Value::Value(std::string_view s) : v_(std::make_shared<const std::string>(s)) {}
Value::Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(Data bytes) : v_(std::make_shared<const Data>(std::move(bytes))) {}
Value::Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

// Values nest as deep as their maker likes (readers cap the depth, code does not), so a
// container is freed from a work list rather than by recursion, which could overflow the
// stack. Only containers this Value alone holds are taken apart: a shared one stays whole
// for its other holders.
Value::~Value() {
  if (!isArray() && !isDictionary()) return;  // leaves need no work list
  std::vector<Value> pending;
  takeNestedContainers(pending);
  while (!pending.empty()) {
    Value nested = std::move(pending.back());
    pending.pop_back();
    nested.takeNestedContainers(pending);
  }
}

void Value::takeNestedContainers(std::vector<Value>& into) {
  auto take = [&into](Value& element) {
    if (element.isArray() || element.isDictionary()) into.push_back(std::move(element));
  };
  if (auto* array = std::get_if<std::shared_ptr<Array>>(&v_); array && array->use_count() == 1) {
    for (Value& element : **array) take(element);
  } else if (auto* dictionary = std::get_if<std::shared_ptr<Dictionary>>(&v_);
             dictionary && dictionary->use_count() == 1) {
    for (auto& [key, element] : **dictionary) take(element);
  }
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<std::int64_t>(v_) != 0;
    case Type::Real:
      return std::get<double>(v_) != 0;
    case Type::String: {
      // As the platform: blanks, then Y/y/T/t, or a number (sign and leading zeros
      // skipped) whose first significant digit is 1-9.
      std::string_view s = skipBlanks(*std::get<std::shared_ptr<const std::string>>(v_));
      if (s.empty()) return false;
      char c = s[0];
      if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
      if (c == '+' || c == '-') s.remove_prefix(1);
      while (!s.empty() && s[0] == '0') s.remove_prefix(1);
      return !s.empty() && s[0] >= '1' && s[0] <= '9';
    }
    default:
      return false;
  }
}

std::int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<std::int64_t>(v_);
    case Type::Real:
      return clampReal<std::int64_t>(std::get<double>(v_));
    case Type::String:
      return leadingInteger(*std::get<std::shared_ptr<const std::string>>(v_));
    default:
      return 0;
  }
}

std::int32_t Value::intValue() const {
  if (type() == Type::Real) return clampReal<std::int32_t>(std::get<double>(v_));
  std::int64_t v = integerValue();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real:
      return std::get<double>(v_);
    case Type::String:
      return leadingReal(*std::get<std::shared_ptr<const std::string>>(v_));
    default:
      return 0;
  }
}

std::string Value::stringValue() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer:
      return std::to_string(std::get<std::int64_t>(v_));
    case Type::Real:
      return formatReal(std::get<double>(v_));
    case Type::String:
      return *std::get<std::shared_ptr<const std::string>>(v_);
    default:
      return "";
  }
}

const std::string* Value::asString() const {
  auto p = std::get_if<std::shared_ptr<const std::string>>(&v_);
  return p ? p->get() : nullptr;
}
const Data* Value::asData() const {
  auto p = std::get_if<std::shared_ptr<const Data>>(&v_);
  return p ? p->get() : nullptr;
}
const Date* Value::asDate() const {
  return std::get_if<Date>(&v_);
}
const Array* Value::asArray() const {
  auto p = std::get_if<std::shared_ptr<Array>>(&v_);
  return p ? p->get() : nullptr;
}
const Dictionary* Value::asDictionary() const {
  auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
  return p ? p->get() : nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Dictionary* d = asDictionary();
  if (!d) return nullValue();
  auto it = d->find(key);
  return it == d->end() ? nullValue() : it->second;
}

const Value& Value::operator[](std::size_t index) const {
  const Array* a = asArray();
  if (!a || index >= a->size()) return nullValue();
  return (*a)[index];
}

bool Value::contains(std::string_view key) const {
  const Dictionary* d = asDictionary();
  return d && d->find(key) != d->end();
}

std::size_t Value::count() const {
  if (const Array* a = asArray()) return a->size();
  if (const Dictionary* d = asDictionary()) return d->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null:
      return true;
    case Value::Type::Boolean:
      return std::get<bool>(a.v_) == std::get<bool>(b.v_);
    case Value::Type::Integer:
      return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
    case Value::Type::Real:
      return std::get<double>(a.v_) == std::get<double>(b.v_);
    case Value::Type::String:
      return *a.asString() == *b.asString();
    case Value::Type::Data:
      return *a.asData() == *b.asData();
    case Value::Type::Date:
      return *a.asDate() == *b.asDate();
    case Value::Type::Array:
      return *a.asArray() == *b.asArray();
    case Value::Type::Dictionary:
      return *a.asDictionary() == *b.asDictionary();
  }
  return false;
}

std::string Value::description() const {
  std::string out;
  appendDescription(out, *this);
  return out;
}

void PrintTo(const Value& value, std::ostream* os) {
  *os << value.description();
}

const Value& nullValue() {
  static const Value kNull;
  return kNull;
}

}  // namespace platform
