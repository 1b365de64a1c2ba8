#include "codec/json_data_serializer.h"

#include <charconv>
#include <cmath>
#include <string>
#include <variant>

#include "codec/data_scanner.h"

namespace codec {

namespace {

constexpr std::string_view kNull = "null";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kTrue = "true";

bool failWith(platform::Error* error, long code, std::string message) {
  platform::Error e;
  e.domain = std::string(kJSONSerializerErrorDomain);
  e.code = code;
  e.userInfo["NSLocalizedDescription"] = std::move(message);
  return platform::fail(error, std::move(e));
}

void append(platform::Data& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendEscaped(platform::Data& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        append(out, "\\\\");
        break;
      case '"':
        append(out, "\\\"");
        break;
      case '/':
        append(out, "\\/");
        break;
      case '\b':
        append(out, "\\b");
        break;
      case '\f':
        append(out, "\\f");
        break;
      case '\n':
        append(out, "\\n");
        break;
      case '\r':
        append(out, "\\r");
        break;
      case '\t':
        append(out, "\\t");
        break;
      default:
        if (c < 0x20) {
          append(out, "\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // Line and paragraph separators end a JavaScript string literal.
          append(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
          i += 2;
        } else {
          out.push_back(c);
        }
        break;
    }
  }
  out.push_back('"');
}

bool appendNumber(platform::Data& out, const platform::Value& number, platform::Error* error) {
  switch (number.type()) {
    case platform::Value::Type::Boolean:
      append(out, number.boolValue() ? kTrue : kFalse);
      return true;
    case platform::Value::Type::Integer: {
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number.integerValue());
      (void)ec;  // 24 bytes hold every 64-bit integer
      out.insert(out.end(), buffer, end);
      return true;
    }
    case platform::Value::Type::Real: {
      double value = number.doubleValue();
      if (!std::isfinite(value)) {
        // JSON has no spelling for NaN or the infinities.
        return failWith(error, kJSONSerializerErrorNoBytes,
                        "Could not serialize object '" + number.description() + "'");
      }
      // Shortest round-trip text, always with "." whatever the locale; the exponent is
      // written without "+" ("1e21"), which every JSON reader takes in full.
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      (void)ec;  // 32 bytes hold every double's shortest form
      for (const char* p = buffer; p < end; ++p) {
        if (*p == '+' && p > buffer && p[-1] == 'e') continue;
        out.push_back(static_cast<std::uint8_t>(*p));
      }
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
bool JSONDataSerializer::appendObject(platform::Data& out, const platform::Value& object,
                                      platform::Error* error) const {
  using Type = platform::Value::Type;
  switch (object.type()) {
    case Type::Null:
      append(out, kNull);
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

bool JSONDataSerializer::appendArray(platform::Data& out, const platform::Array& array,
                                     platform::Error* error) const {
  out.push_back('[');
  bool first = true;
  for (const platform::Value& element : array) {
    if (!first) out.push_back(',');
    first = false;
    if (!appendObject(out, element, error)) return false;
  }
  out.push_back(']');
  return true;
}

bool JSONDataSerializer::appendDictionary(platform::Data& out,
                                          const platform::Dictionary& dictionary,
                                          platform::Error* error) const {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) out.push_back(',');
    first = false;
    appendEscaped(out, key);
    out.push_back(':');
    if (!appendObject(out, value, error)) return false;
  }
  out.push_back('}');
  return true;
}

bool JSONDataSerializer::appendItem(platform::Data& out, const JSONItem& item,
                                    platform::Error* error) const {
  if (const auto* serialized = std::get_if<SerializedJSONData>(&item)) {
    append(out, std::string_view(reinterpret_cast<const char*>(serialized->data().data()),
                                 serialized->data().size()));
    return true;
  }
  return appendObject(out, std::get<platform::Value>(item), error);
}

platform::Data JSONDataSerializer::serializeNull() const {
  return platform::Data(kNull.begin(), kNull.end());
}

std::optional<platform::Data> JSONDataSerializer::serializeNumber(const platform::Value& number,
                                                                  platform::Error* error) const {
  platform::Data out;
  if (!appendNumber(out, number, error)) return std::nullopt;
  return out;
}

platform::Data JSONDataSerializer::serializeString(std::string_view string) const {
  platform::Data out;
  out.reserve(string.size() + 2);
  appendEscaped(out, string);
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeArray(const platform::Array& array,
                                                                 platform::Error* error) const {
  platform::Data out;
  if (!appendArray(out, array, error)) return std::nullopt;
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeDictionary(
    const platform::Dictionary& dictionary, platform::Error* error) const {
  platform::Data out;
  if (!appendDictionary(out, dictionary, error)) return std::nullopt;
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeObject(const platform::Value& object,
                                                                  platform::Error* error) const {
  platform::Data out;
  if (!appendObject(out, object, error)) return std::nullopt;
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeArray(std::span<const JSONItem> items,
                                                                 platform::Error* error) const {
  platform::Data out;
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (!appendItem(out, items[i], error)) return std::nullopt;
  }
  out.push_back(']');
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeDictionary(
    std::span<const std::pair<std::string, JSONItem>> members, platform::Error* error) const {
  platform::Data out;
  out.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendEscaped(out, members[i].first);
    out.push_back(':');
    if (!appendItem(out, members[i].second, error)) return std::nullopt;
  }
  out.push_back('}');
  return out;
}

}  // namespace codec
