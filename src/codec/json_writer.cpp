#include "codec/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/base/string_utils.h"

namespace codec {

namespace {

const char* typeName(platform::Value::Type type) {
  switch (type) {
    case platform::Value::Type::Data:
      return "Data";
    case platform::Value::Type::Date:
      return "Date";
    default:
      return "Value";
  }
}

}  // namespace

std::optional<std::string> JsonWriter::stringWithObject(const platform::Value& value) {
  clearErrorTrace();
  if (!value.isDictionary() && !value.isArray()) {
    addErrorWithCode(JsonErrorCode::NotContainer, "Not valid type for JSON");
    return std::nullopt;
  }
  return stringWithFragment(value);
}

std::optional<std::string> JsonWriter::stringWithFragment(const platform::Value& value) {
  clearErrorTrace();
  depth_ = 0;
  std::string out;
  out.reserve(128);
  if (!appendValue(value, out)) return std::nullopt;
  return out;
}

void JsonWriter::appendIndent(std::string& out) const {
  out += '\n';
  out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool JsonWriter::appendValue(const platform::Value& value, std::string& out) {
  switch (value.type()) {
    case platform::Value::Type::Dictionary:
      return appendDictionary(*value.asDictionary(), out);
    case platform::Value::Type::Array:
      return appendArray(*value.asArray(), out);
    case platform::Value::Type::String:
      appendString(*value.asString(), out);
      return true;
    case platform::Value::Type::Boolean:
      out += value.boolValue() ? "true" : "false";
      return true;
    case platform::Value::Type::Integer:
      out += std::to_string(value.integerValue());
      return true;
    case platform::Value::Type::Real: {
      double d = value.doubleValue();
      if (!std::isfinite(d)) {
        addErrorWithCode(JsonErrorCode::Unsupported,
                         std::string("JSON serialisation not supported for ") +
                             (std::isnan(d) ? "NaN" : "infinity"));
        return false;
      }
      if (d == 0) {
        // Decimal numbers have no negative zero: -0.0 is written "0", as JavaScript does.
        out += '0';
        return true;
      }
      // to_chars ignores the locale and gives the shortest text that reads back the same.
      char buf[64];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, ptr);
      return true;
    }
    case platform::Value::Type::Null:
      out += "null";
      return true;
    default:
      addErrorWithCode(
          JsonErrorCode::Unsupported,
          std::string("JSON serialisation not supported for ") + typeName(value.type()));
      return false;
  }
}

bool JsonWriter::appendDictionary(const platform::Dictionary& dictionary, std::string& out) {
  if (!enterContainer()) return false;
  out += '{';
  bool first = true;
  auto appendMember = [&](const platform::Dictionary::value_type& member) {
    if (!first) out += ',';
    first = false;
    if (humanReadable_) appendIndent(out);
    appendString(member.first, out);
    out += humanReadable_ ? " : " : ":";
    if (appendValue(member.second, out)) return true;
    addErrorWithCode(JsonErrorCode::Unsupported,
                     "Unsupported value for key " + member.first + " in object");
    return false;
  };
  if (sortKeys_) {
    std::vector<const platform::Dictionary::value_type*> members;
    members.reserve(dictionary.size());
    for (const auto& member : dictionary) members.push_back(&member);
    // The platform's string order is by UTF-16 code units; it differs from the map's byte
    // order only between characters above U+FFFF and U+E000..U+FFFF.
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return platform::toUtf16(a->first) < platform::toUtf16(b->first);
    });
    for (const auto* member : members) {
      if (!appendMember(*member)) return false;
    }
  } else {
    for (const auto& member : dictionary) {
      if (!appendMember(member)) return false;
    }
  }
  leaveContainer();
  if (humanReadable_ && !dictionary.empty()) appendIndent(out);
  out += '}';
  return true;
}

bool JsonWriter::appendArray(const platform::Array& array, std::string& out) {
  if (!enterContainer()) return false;
  out += '[';
  bool first = true;
  for (const auto& element : array) {
    if (!first) out += ',';
    first = false;
    if (humanReadable_) appendIndent(out);
    if (!appendValue(element, out)) return false;
  }
  leaveContainer();
  if (humanReadable_ && !array.empty()) appendIndent(out);
  out += ']';
  return true;
}

void JsonWriter::appendString(std::string_view text, std::string& out) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  auto flush = [&](const unsigned char* upTo) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upTo - run));
  };
  while (p < end) {
    unsigned char ch = *p;
    const char* escape = nullptr;
    char unicode[8];
    std::size_t len = 1;
    if (ch < 0x80) {
      switch (ch) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\t':
          escape = "\\t";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\r':
          escape = "\\r";
          break;
        default:
          if (ch < 0x20) {
            std::snprintf(unicode, sizeof unicode, "\\u%04x", ch);
            escape = unicode;
          }
      }
    } else {
      len = detail::utf8SequenceLength(p, end);
      if (len == 0) {
        len = 1;
        escape = "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      } else if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        escape = p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      }
    }
    if (escape) {
      flush(p);
      out += escape;
      run = p + len;
    }
    p += len;
  }
  flush(end);
  out += '"';
}

}  // namespace codec
