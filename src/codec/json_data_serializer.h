// JSONDataSerializer: writes a platform::Value as compact JSON bytes (UTF-8, no white
// space); SerializedJSONData: bytes that are JSON already and are written unchanged.
//
// Booleans are written as true/false, integers in decimal, reals in their shortest
// round-trip form with a "." whatever the process locale. Dictionaries are written in
// their key order. Strings escape backslash, double quote, "/", the control characters
// (\b \f \n \r \t, the others as \u00XX) and U+2028 / U+2029, so that the output is also a
// safe JavaScript literal. A Data value is written as the string its bytes hold as UTF-8.
//
// Failures are reported through `error` in kJSONSerializerErrorDomain, and nothing is
// written: a date (code kJSONSerializerErrorUnsupportedType, "Cannot serialize data of
// type '%@'"), a NaN or infinite number, or bytes that are not UTF-8
// (kJSONSerializerErrorNoBytes, "Could not serialize object '%@'").
//
// Thread safety: stateless; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace codec {

namespace detail {
template <typename Bytes>
class OutputBuffer;
}  // namespace detail

inline constexpr std::string_view kJSONSerializerErrorDomain = "JSONSerializerErrorDomain";

enum JSONSerializerErrorCode : long {
  kJSONSerializerErrorUnsupportedType = -1,
  kJSONSerializerErrorNoBytes = -2,
};

class SerializedJSONData {
 public:
  // initWithData:
  explicit SerializedJSONData(platform::Data data) : data_(std::move(data)) {}
  const platform::Data& data() const { return data_; }

 private:
  platform::Data data_;
};

// An element or member value of a container being written: a value, or bytes that are
// JSON already. (A platform::Value has no room for foreign objects, so pre-serialised
// JSON goes into containers through these.)
using JSONItem = std::variant<platform::Value, SerializedJSONData>;

class JSONDataSerializer {
 public:
  // +serializer
  static JSONDataSerializer serializer() { return {}; }

  [[nodiscard]] std::optional<platform::Data> serializeObject(
      const platform::Value& object, platform::Error* error = nullptr) const;
  // Bytes that are JSON already: written unchanged.
  [[nodiscard]] platform::Data serializeObject(const SerializedJSONData& object) const {
    return object.data();
  }
  [[nodiscard]] platform::Data serializeNull() const;
  // A boolean, an integer or a finite real.
  [[nodiscard]] std::optional<platform::Data> serializeNumber(
      const platform::Value& number, platform::Error* error = nullptr) const;
  [[nodiscard]] platform::Data serializeString(std::string_view string) const;
  [[nodiscard]] std::optional<platform::Data> serializeArray(
      const platform::Array& array, platform::Error* error = nullptr) const;
  [[nodiscard]] std::optional<platform::Data> serializeDictionary(
      const platform::Dictionary& dictionary, platform::Error* error = nullptr) const;
  // Containers whose elements or member values may be pre-serialised JSON; members are
  // written in the order given.
  [[nodiscard]] std::optional<platform::Data> serializeArray(
      std::span<const JSONItem> items, platform::Error* error = nullptr) const;
  [[nodiscard]] std::optional<platform::Data> serializeDictionary(
      std::span<const std::pair<std::string, JSONItem>> members,
      platform::Error* error = nullptr) const;

 private:
  using Output = detail::OutputBuffer<platform::Data>;

  bool appendObject(Output& out, const platform::Value& object, platform::Error* error) const;
  bool appendArray(Output& out, const platform::Array& array, platform::Error* error) const;
  bool appendDictionary(Output& out, const platform::Dictionary& dictionary,
                        platform::Error* error) const;
  bool appendItem(Output& out, const JSONItem& item, platform::Error* error) const;
};

}  // namespace codec
