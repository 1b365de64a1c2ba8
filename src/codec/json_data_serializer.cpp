/*
 * Writes platform values as compact JSON into one growing byte buffer. Each public serialize call
 * creates its own buffer and hands it to the recursive append functions: appendObject dispatches
 * by type to appendNumber, appendEscaped, appendArray and appendDictionary, and the container
 * functions call back into appendObject for their children. Bytes are returned only if every
 * append succeeded. appendItem lets the span-based container calls mix ordinary values with
 * SerializedJSONData copied verbatim, and failWith builds every error in the serializer's domain.
 */
#include "codec/json_data_serializer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <variant>

#include "codec/data_scanner.h"
#include "codec/json_text.h"

namespace codec {

namespace {

constexpr std::string_view kNull = "null";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kTrue = "true";

// Builds the error in kJSONSerializerErrorDomain with its text under "NSLocalizedDescription"; its
// result is what the append functions return as their own on failure.
bool failWith(platform::Error* error, long code, std::string message) {
  platform::Error e;
  e.domain = std::string(kJSONSerializerErrorDomain);
  e.code = code;
  e.userInfo["NSLocalizedDescription"] = std::move(message);
  return platform::fail(error, std::move(e));
}

using Output = detail::OutputBuffer<platform::Data>;

// Bytes that are not UTF-8 are kept: only Data values are checked, before they get here.
void appendEscaped(Output& out, std::string_view s) {
  out.append('"');
  // Strings and keys reach here unchecked; with kEscapeSlash set, "/" is written as "\/".
  detail::appendStringText</*kEscapeSlash=*/true, detail::InvalidUtf8::Keep>(s, out);
  out.append('"');
}

bool appendNumber(Output& out, const platform::Value& number, platform::Error* error) {
  switch (number.type()) {
    // Booleans are handled here as well, since serializeNumber accepts them alongside integers and
    // reals.
    case platform::Value::Type::Boolean:
      out.append(number.boolValue() ? kTrue : kFalse);
      return true;
    case platform::Value::Type::Integer:
      out.appendInteger(number.integerValue());
      return true;
    case platform::Value::Type::Real: {
      double value = number.doubleValue();
      if (!std::isfinite(value)) {
        // JSON has no spelling for NaN or the infinities.
        return failWith(error, kJSONSerializerErrorNoBytes,
                        "Could not serialize object '" + number.description() + "'");
      }
      // Shortest round-trip text, always with "." whatever the locale; the exponent is
      // written without "+" ("1e21"), which every JSON reader takes in full.
      constexpr std::size_t kMaxLength = 32;  // the longest is 24 characters
      char* begin = out.room(kMaxLength);
      char* end = std::to_chars(begin, begin + kMaxLength, value).ptr;
      // For 1e21, to_chars gives "1e+21" and the commit keeps the shortened "1e21"; 2.5 has no "+"
      // and is committed as written.
      out.commit(std::remove(begin, end, '+'));  // only ever right after the 'e'
      return true;
    }
    default:
      return failWith(error, kJSONSerializerErrorUnsupportedType,
                      "Cannot serialize data of type '" + number.description() + "'");
  }
}

}  // namespace

// Every value is appended to one growing buffer; a failure leaves `out` partly written
// and the public entry points then drop it.
bool JSONDataSerializer::appendObject(Output& out, const platform::Value& object,
                                      platform::Error* error) const {
  using Type = platform::Value::Type;
  // Date falls out of the switch to the shared failure below; every other type returns inside it.
  switch (object.type()) {
    case Type::Null:
      out.append(kNull);
      return true;
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
      return appendNumber(out, object, error);
    case Type::String:
      appendEscaped(out, *object.asString());
      return true;
    case Type::Array:
      return appendArray(out, *object.asArray(), error);
    case Type::Dictionary:
      return appendDictionary(out, *object.asDictionary(), error);
    case Type::Data: {
      const platform::Data& bytes = *object.asData();
      // The bytes are viewed as text both for the UTF-8 check and for writing, so the bytes "hi"
      // come out as the string "\"hi\"". Invalid bytes fail before any of them is appended.
      std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!isValidUTF8(text)) {
        return failWith(error, kJSONSerializerErrorNoBytes,
                        "Could not serialize object '" + object.description() + "'");
      }
      appendEscaped(out, text);
      return true;
    }
    case Type::Date:
      break;
  }
  return failWith(error, kJSONSerializerErrorUnsupportedType,
                  "Cannot serialize data of type 'Date'");
}

bool JSONDataSerializer::appendArray(Output& out, const platform::Array& array,
                                     platform::Error* error) const {
  out.append('[');
  bool first = true;
  // A comma goes before every element but the first, so an empty array stays "[]" and [1,2]
  // becomes "[1,2]". A failing element ends the loop at once, leaving out partly written for the
  // caller to drop.
  for (const platform::Value& element : array) {
    if (!first) out.append(',');
    first = false;
    if (!appendObject(out, element, error)) return false;
  }
  out.append(']');
  return true;
}

bool JSONDataSerializer::appendDictionary(Output& out, const platform::Dictionary& dictionary,
                                          platform::Error* error) const {
  out.append('{');
  bool first = true;
  // Members come in the Dictionary's own iteration order, each key escaped like a string value.
  for (const auto& [key, value] : dictionary) {
    if (!first) out.append(',');
    first = false;
    appendEscaped(out, key);
    out.append(':');
    if (!appendObject(out, value, error)) return false;
  }
  out.append('}');
  return true;
}

bool JSONDataSerializer::appendItem(Output& out, const JSONItem& item,
                                    platform::Error* error) const {
  // Pre-serialised bytes are appended as they are, with no check that they are JSON; only Value
  // items go through appendObject.
  if (const auto* serialized = std::get_if<SerializedJSONData>(&item)) {
    const platform::Data& bytes = serialized->data();
    out.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }
  return appendObject(out, std::get<platform::Value>(item), error);
}

platform::Data JSONDataSerializer::serializeNull() const {
  // This is the one result with no failure path, so it returns bytes directly rather than an
  // optional.
  return platform::Data(kNull.begin(), kNull.end());
}

std::optional<platform::Data> JSONDataSerializer::serializeNumber(const platform::Value& number,
                                                                  platform::Error* error) const {
  Output out;
  // A failure discards the buffer, so the caller gets nothing rather than a partial document; the
  // same holds for each serialize call below.
  if (!appendNumber(out, number, error)) return std::nullopt;
  return std::move(out).take();
}

platform::Data JSONDataSerializer::serializeString(std::string_view string) const {
  Output out;
  // Strings cannot fail here, because no UTF-8 check is made on them.
  appendEscaped(out, string);
  return std::move(out).take();
}

std::optional<platform::Data> JSONDataSerializer::serializeArray(const platform::Array& array,
                                                                 platform::Error* error) const {
  Output out;
  if (!appendArray(out, array, error)) return std::nullopt;
  return std::move(out).take();
}

std::optional<platform::Data> JSONDataSerializer::serializeDictionary(
    const platform::Dictionary& dictionary, platform::Error* error) const {
  Output out;
  if (!appendDictionary(out, dictionary, error)) return std::nullopt;
  return std::move(out).take();
}

std::optional<platform::Data> JSONDataSerializer::serializeObject(const platform::Value& object,
                                                                  platform::Error* error) const {
  Output out;
  if (!appendObject(out, object, error)) return std::nullopt;
  return std::move(out).take();
}

std::optional<platform::Data> JSONDataSerializer::serializeArray(std::span<const JSONItem> items,
                                                                 platform::Error* error) const {
  Output out;
  out.append('[');
  // For example, items {Value(1), SerializedJSONData holding "{}"} give "[1,{}]".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(',');
    if (!appendItem(out, items[i], error)) return std::nullopt;
  }
  out.append(']');
  return std::move(out).take();
}

std::optional<platform::Data> JSONDataSerializer::serializeDictionary(
    std::span<const std::pair<std::string, JSONItem>> members, platform::Error* error) const {
  Output out;
  out.append('{');
  // Members are written in the span's order and keys are not checked for duplicates; each pair is
  // written as given.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out.append(',');
    appendEscaped(out, members[i].first);
    out.append(':');
    if (!appendItem(out, members[i].second, error)) return std::nullopt;
  }
  out.append('}');
  return std::move(out).take();
}

}  // namespace codec
