#include "codec/json_data_serializer.h"

#include <cmath>
#include <string>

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

}  // namespace

platform::Data JSONDataSerializer::serializeNull() const {
  return platform::Data(kNull.begin(), kNull.end());
}

std::optional<platform::Data> JSONDataSerializer::serializeNumber(const platform::Value& number,
                                                                  platform::Error* error) const {
  platform::Data out;
  switch (number.type()) {
    case platform::Value::Type::Boolean:
      append(out, number.boolValue() ? kTrue : kFalse);
      return out;
    case platform::Value::Type::Integer:
      append(out, number.stringValue());
      return out;
    case platform::Value::Type::Real:
      if (!std::isfinite(number.doubleValue())) {
        // JSON has no spelling for NaN or the infinities.
        failWith(error, kJSONSerializerErrorNoBytes,
                 "Could not serialize object '" + number.description() + "'");
        return std::nullopt;
      }
      {
        // Shortest round-trip text, always with "."; the exponent is written without "+"
        // ("1e21"), which the reader here (and every JSON reader) takes in full.
        std::string text = number.stringValue();
        if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
        append(out, text);
      }
      return out;
    default:
      failWith(error, kJSONSerializerErrorUnsupportedType,
               "Cannot serialize data of type '" + number.description() + "'");
      return std::nullopt;
  }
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
  out.push_back('[');
  bool first = true;
  for (const platform::Value& element : array) {
    auto bytes = serializeObject(element, error);
    if (!bytes) return std::nullopt;
    if (!first) out.push_back(',');
    first = false;
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  out.push_back(']');
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeDictionary(
    const platform::Dictionary& dictionary, platform::Error* error) const {
  platform::Data out;
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    auto bytes = serializeObject(value, error);
    if (!bytes) return std::nullopt;
    if (!first) out.push_back(',');
    first = false;
    appendEscaped(out, key);
    out.push_back(':');
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  out.push_back('}');
  return out;
}

std::optional<platform::Data> JSONDataSerializer::serializeObject(const platform::Value& object,
                                                                  platform::Error* error) const {
  using Type = platform::Value::Type;
  switch (object.type()) {
    case Type::Null:
      return serializeNull();
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
      return serializeNumber(object, error);
    case Type::String:
      return serializeString(*object.asString());
    case Type::Array:
      return serializeArray(*object.asArray(), error);
    case Type::Dictionary:
      return serializeDictionary(*object.asDictionary(), error);
    case Type::Data: {
      const platform::Data& bytes = *object.asData();
      std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!isValidUTF8(text)) {
        failWith(error, kJSONSerializerErrorNoBytes,
                 "Could not serialize object '" + object.description() + "'");
        return std::nullopt;
      }
      return serializeString(text);
    }
    case Type::Date:
      break;
  }
  failWith(error, kJSONSerializerErrorUnsupportedType, "Cannot serialize data of type 'Date'");
  return std::nullopt;
}

}  // namespace codec
