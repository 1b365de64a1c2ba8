/*
 * Writes a Value tree as old-style property list text, and reads such text, or a strings file,
 * back into Values. Writing recurses through appendValue and quotes every string and key. Reading
 * uses one Reader that moves a cursor over the text: readValue dispatches on the first character
 * to dictionaries, arrays, hexadecimal data or strings, and each step skips blanks and comments
 * first. The reader produces only strings, data, arrays and dictionaries, so booleans, numbers and
 * dates written here come back as strings. Both reading entry points refuse texts larger than
 * kMaxOldStyleTextBytes.
 */
#include "platform/base/old_style_property_list.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

// ---- Writing ----

// Quoted with every escape the reader knows: no value can end its entry early.
void appendQuoted(std::string& out, std::string_view text) {
  appendQuotedText(out, text);
}

void appendValue(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      // Null has no form of its own, so it is written as an empty quoted string.
      out += "\"\"";
      break;
    case Value::Type::Boolean:
      // Booleans are written as 1 and 0, and the reader here gives them back as the strings "1"
      // and "0".
      out += value.boolValue() ? '1' : '0';
      break;
    case Value::Type::Integer:
      out += std::to_string(value.integerValue());
      break;
    case Value::Type::Real:
      // Seventeen significant digits are enough to give back the same double when the text is
      // parsed as a number.
      out += formatDouble(value.doubleValue(), "%.17g");
      break;
    case Value::Type::String:
      appendQuoted(out, *value.asString());
      break;
    case Value::Type::Data:
      out += '<';
      out += hexString(*value.asData(), HexCase::Lower);
      out += '>';
      break;
    case Value::Type::Date:
      // A date is written as its quoted UTC description from oldStyleDateDescription.
      appendQuoted(out, oldStyleDateDescription(*value.asDate()));
      break;
    case Value::Type::Array: {
      const Array& array = *value.asArray();
      out += '(';
      for (std::size_t i = 0; i < array.size(); ++i) {
        // Gives ( a, b ) for two elements and () for none.
        out += i == 0 ? " " : ", ";
        appendValue(out, array[i]);
      }
      out += array.empty() ? ")" : " )";
      break;
    }
    case Value::Type::Dictionary: {
      const Dictionary& dictionary = *value.asDictionary();
      out += '{';
      // Each entry is written as "key" = value; with the key always quoted.
      for (const auto& [key, element] : dictionary) {
        out += ' ';
        appendQuoted(out, key);
        out += " = ";
        appendValue(out, element);
        out += ';';
      }
      out += dictionary.empty() ? "}" : " }";
      break;
    }
  }
}

// ---- Reading ----

bool isBareCharacter(char c) {
  // These characters are allowed unquoted, so 1.5, a/b:c and -3 each read as a string without
  // quotes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips blanks, line ends and comments; false for a comment left open.
  bool skipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        // A // comment runs to its line end, or to the end of the text when no line end follows.
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_, 2) == "/*") {
        const std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // True only when nothing but blanks and closed comments remains.
  bool atEnd() { return skipSpace() && at_ == text_.size(); }

  // Entries `key = value;` up to `closing` (or the end of the text for 0).
  std::optional<Value> readEntries(char closing, std::size_t depth) {
    std::vector<Dictionary::value_type> entries;
    while (true) {
      if (!skipSpace()) return std::nullopt;
      if (at_ == text_.size()) {
        // Reaching the text's end inside braces means the dictionary is unclosed.
        if (closing != 0) return std::nullopt;
        break;
      }
      if (closing != 0 && text_[at_] == closing) {
        ++at_;
        break;
      }
      // Keys are read like string values, quoted or bare, and never as a dictionary, array or
      // data.
      auto key = readString();
      if (!key || !skipSpace()) return std::nullopt;
      std::optional<Value> value;
      if (at_ < text_.size() && text_[at_] == '=') {
        ++at_;
        value = readValue(depth + 1);
        if (!value || !skipSpace()) return std::nullopt;
      } else {
        // A strings-file entry without a value maps the key to itself.
        value = Value(*key);
      }
      // Every entry ends with ';', including the last one before '}' or the end of the text. "a" =
      // "b" without it fails, and this holds inside braces too.
      if (at_ == text_.size() || text_[at_] != ';') return std::nullopt;
      ++at_;
      entries.emplace_back(std::move(*key), std::move(*value));
    }
    return Value(Dictionary::fromEntries(std::move(entries)));
  }

  std::optional<Value> readValue(std::size_t depth) {
    // A value nested d levels deep is read with depth d, because readEntries and readArray pass
    // depth + 1. It is refused once d reaches kMaxOldStyleNesting.
    if (depth >= kMaxOldStyleNesting || !skipSpace() || at_ == text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      return readEntries('}', depth);
    }
    if (c == '(') {
      ++at_;
      return readArray(depth);
    }
    if (c == '<') {
      ++at_;
      return readData();
    }
    auto text = readString();
    if (!text) return std::nullopt;
    return Value(std::move(*text));
  }

  std::optional<std::string> readString() {
    if (at_ == text_.size()) return std::nullopt;
    // A quote of either kind opens a string that only the same kind closes; the opening quote is
    // consumed before readQuoted.
    if (text_[at_] == '"' || text_[at_] == '\'') return readQuoted(text_[at_++]);
    const std::size_t start = at_;
    while (at_ < text_.size() && isBareCharacter(text_[at_])) ++at_;
    // A position with no bare character, such as a stray '=' or ';', yields no string at all.
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

 private:
  std::optional<Value> readArray(std::size_t depth) {
    Array elements;
    if (!skipSpace()) return std::nullopt;
    // An empty array ( ) is accepted.
    if (at_ < text_.size() && text_[at_] == ')') {
      ++at_;
      return Value(std::move(elements));
    }
    while (true) {
      auto element = readValue(depth + 1);
      // The end of the text after an element means the array is unclosed.
      if (!element || !skipSpace() || at_ == text_.size()) return std::nullopt;
      elements.push_back(std::move(*element));
      const char c = text_[at_++];
      if (c == ')') break;
      if (c != ',') return std::nullopt;
      // A comma may stand before the closing parenthesis.
      if (!skipSpace()) return std::nullopt;
      // So ( a, b, ) reads as two elements, but a doubled comma as in ( a, , b ) fails because
      // readValue finds no value.
      if (at_ < text_.size() && text_[at_] == ')') {
        ++at_;
        break;
      }
    }
    return Value(std::move(elements));
  }

  std::optional<Value> readData() {
    Data bytes;
    int high = -1;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '>') {
        // An odd number of digits leaves half a byte and fails. <abc> is refused, and <0a 1B>
        // gives the bytes 0x0A and 0x1B.
        if (high >= 0) return std::nullopt;
        return Value(std::move(bytes));
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      const int digit = hexDigitValue(c);
      if (digit < 0) return std::nullopt;
      if (high < 0) {
        high = digit;
      } else {
        // The first digit is the high nibble: 1 then B give 0x1B.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
        high = -1;
      }
    }
    // A data block without '>' fails.
    return std::nullopt;
  }

  // The digits of a \U or \u escape: up to four hexadecimal digits.
  std::optional<char32_t> readHexUnit() {
    char32_t unit = 0;
    int digits = 0;
    while (digits < 4 && at_ < text_.size() && hexDigitValue(text_[at_]) >= 0) {
      unit = unit << 4 | static_cast<char32_t>(hexDigitValue(text_[at_++]));
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return unit;
  }

  std::optional<std::string> readQuoted(char quote) {
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      // Only the opening kind of quote closes the string; the other kind is plain text inside it.
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the string unclosed.
      if (at_ == text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'v':
          out += '\v';
          break;
        case 'U':
        case 'u': {
          auto unit = readHexUnit();
          if (!unit) return std::nullopt;
          char32_t codePoint = *unit;
          // A high surrogate takes the low one of the escape that follows it.
          if (codePoint >= 0xD800 && codePoint <= 0xDBFF && text_.substr(at_, 2).size() == 2 &&
              text_[at_] == '\\' && (text_[at_ + 1] == 'U' || text_[at_ + 1] == 'u')) {
            const std::size_t mark = at_;
            at_ += 2;
            auto low = readHexUnit();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              // When the next escape is not a low surrogate, it is read again as its own escape.
              at_ = mark;
            }
          }
          // A surrogate left unpaired becomes U+FFFD, so that no surrogate is encoded.
          if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
          appendUTF8(out, codePoint);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // Up to three octal digits: one byte.
            unsigned value = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
                 ++i)
              value = value * 8 + static_cast<unsigned>(text_[at_++] - '0');
            // \101 gives 65. A value above 255 keeps only its low byte, so \777 = 511 gives 0xFF.
            out += static_cast<char>(value & 0xFF);
          } else {
            out += e;
          }
      }
    }
    // Reaching the end of the text before the closing quote fails.
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string oldStylePropertyListText(const Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

std::optional<Value> oldStylePropertyListFromText(std::string_view text) {
  // Texts over the size limit are refused before any parsing.
  if (text.size() > kMaxOldStyleTextBytes) return std::nullopt;
  Reader reader(text);
  auto value = reader.readValue(0);
  // The text must hold one value and nothing after it but blanks and comments.
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

std::optional<Value> oldStyleStringsFromText(std::string_view text) {
  if (text.size() > kMaxOldStyleTextBytes) return std::nullopt;
  {
    Reader reader(text);
    if (!reader.skipSpace()) return std::nullopt;
    // A text of nothing but blanks and comments is an empty strings file.
    if (reader.atEnd()) return Value(Dictionary{});
  }
  // With braces: one dictionary and nothing after it.
  if (auto value = oldStylePropertyListFromText(text); value && value->isDictionary()) {
    return value;
  }
  // Otherwise the text is read as bare entries up to its end with no braces, as in "a" = "b";
  // "c";, where "c" maps to itself.
  Reader reader(text);
  auto entries = reader.readEntries(0, 0);
  if (!entries) return std::nullopt;
  return entries;
}

std::string oldStyleDateDescription(Date date) {
  // Fractions are dropped toward the past. -0.5 s becomes -1, which is 1969-12-31 23:59:59 +0000,
  // and 0 gives 1970-01-01 00:00:00 +0000.
  const double seconds = std::floor(date.timeIntervalSince1970());
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char buf[64];
  // The time is formatted in UTC. A time that gmtime_r cannot convert, or a result too long for
  // the buffer, gives an empty string.
  if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm) == 0)
    return {};
  return buf;
}

}  // namespace platform
