/*
 * Turns a Value into JSON text: appendValue dispatches on the value's type, recursing through
 * appendDictionary and appendArray and writing scalars into one Output that stringWithFragment
 * takes from only on success. Containers call enterContainer, which can refuse and end the write,
 * then leaveContainer; depth_ sets the indent when humanReadable_ is on, and sortKeys_ chooses
 * UTF-16 key order. Failures go to the error trace through addErrorWithCode, which each top-level
 * call clears first.
 */
#include "codec/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "codec/json_text.h"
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
  // Only an object or array may be the whole text; stringWithFragment accepts any value.
  if (!value.isDictionary() && !value.isArray()) {
    addErrorWithCode(JsonErrorCode::NotContainer, "Not valid type for JSON");
    return std::nullopt;
  }
  return stringWithFragment(value);
}

std::optional<std::string> JsonWriter::stringWithFragment(const platform::Value& value) {
  clearErrorTrace();
  // A failed write returns before leaveContainer, so depth_ is reset here rather than trusted from
  // the last call.
  depth_ = 0;
  Output out;
  if (!appendValue(value, out)) return std::nullopt;
  return std::move(out).take();
}

void JsonWriter::appendIndent(Output& out) const {
  out.append('\n');
  out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool JsonWriter::appendValue(const platform::Value& value, Output& out) {
  switch (value.type()) {
    case platform::Value::Type::Dictionary:
      return appendDictionary(*value.asDictionary(), out);
    case platform::Value::Type::Array:
      return appendArray(*value.asArray(), out);
    case platform::Value::Type::String:
      appendString(*value.asString(), out);
      return true;
    case platform::Value::Type::Boolean:
      out.append(value.boolValue() ? std::string_view("true") : std::string_view("false"));
      return true;
    case platform::Value::Type::Integer:
      out.appendInteger(value.integerValue());
      return true;
    case platform::Value::Type::Real: {
      double d = value.doubleValue();
      // NaN and both infinities have no JSON number; the message names NaN or infinity.
      if (!std::isfinite(d)) {
        addErrorWithCode(JsonErrorCode::Unsupported,
                         std::string("JSON serialisation not supported for ") +
                             (std::isnan(d) ? "NaN" : "infinity"));
        return false;
      }
      if (d == 0) {
        // Decimal numbers have no negative zero: -0.0 is written "0", as JavaScript does.
        out.append('0');
        return true;
      }
      // to_chars ignores the locale and gives the shortest text that reads back the same,
      // at most 24 characters ("-2.2250738585072014e-308").
      constexpr std::size_t kMaxLength = 32;
      // Room is reserved first so to_chars writes straight into the buffer, and commit keeps
      // exactly the characters it produced.
      char* w = out.room(kMaxLength);
      out.commit(std::to_chars(w, w + kMaxLength, d).ptr);
      return true;
    }
    case platform::Value::Type::Null:
      out.append(std::string_view("null"));
      return true;
    default:
      // Data, Date and any other type fall here; typeName gives the name for the message.
      addErrorWithCode(
          JsonErrorCode::Unsupported,
          std::string("JSON serialisation not supported for ") + typeName(value.type()));
      return false;
  }
}

bool JsonWriter::appendDictionary(const platform::Dictionary& dictionary, Output& out) {
  if (!enterContainer()) return false;
  out.append('{');
  bool first = true;
  auto appendMember = [&](const platform::Dictionary::value_type& member) {
    // A comma goes before every member but the first.
    if (!first) out.append(',');
    first = false;
    if (humanReadable_) appendIndent(out);
    appendString(member.first, out);
    out.append(humanReadable_ ? std::string_view(" : ") : std::string_view(":"));
    if (appendValue(member.second, out)) return true;
    // Added after the nested failure's own error, so the trace holds the cause and then the key it
    // was under.
    addErrorWithCode(JsonErrorCode::Unsupported,
                     "Unsupported value for key " + member.first + " in object");
    return false;
  };
  if (sortKeys_) {
    // Pointers are sorted so members are not copied; each comparison converts both keys to UTF-16.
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
  // Runs after leaveContainer so the closing brace is indented at the depth it leaves; an empty
  // container stays {} with no line break.
  if (humanReadable_ && !dictionary.empty()) appendIndent(out);
  out.append('}');
  return true;
}

bool JsonWriter::appendArray(const platform::Array& array, Output& out) {
  if (!enterContainer()) return false;
  out.append('[');
  bool first = true;
  for (const auto& element : array) {
    if (!first) out.append(',');
    first = false;
    if (humanReadable_) appendIndent(out);
    // The first failing element stops the array, with no per-element error of its own.
    if (!appendValue(element, out)) return false;
  }
  leaveContainer();
  if (humanReadable_ && !array.empty()) appendIndent(out);
  out.append(']');
  return true;
}

void JsonWriter::appendString(std::string_view text, Output& out) {
  out.append('"');
  detail::appendStringText</*kEscapeSlash=*/false, detail::InvalidUtf8::Replace>(text, out);
  out.append('"');
}

}  // namespace codec
