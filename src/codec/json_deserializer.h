// JSONDeserializer: reads a whole JSON document (the login gate's and the ad clients'
// server replies) with JSONScanner.
//
// Empty input fails with code -1 in kJSONDeserializerErrorDomain; malformed input fails
// with the scanner's error (kJSONScannerErrorDomain). Bytes after the first value are
// ignored. A document that starts with no value at all gives nothing and no error.
//
// Thread safety: stateless; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace codec {

inline constexpr std::string_view kJSONDeserializerErrorDomain = "JSONDeserializerErrorDomain";

class JSONDeserializer {
 public:
  // +deserializer
  static JSONDeserializer deserializer() { return {}; }

  // Any value; nothing (with `error` set when the data is empty or malformed, untouched
  // when the data just starts with no value).
  [[nodiscard]] std::optional<platform::Value> deserialize(const platform::Data& data,
                                                           platform::Error* error = nullptr) const;
  // The data must hold an object (or an array) right at its start: no white space is
  // skipped before the bracket.
  [[nodiscard]] std::optional<platform::Dictionary> deserializeAsDictionary(
      const platform::Data& data, platform::Error* error = nullptr) const;
  [[nodiscard]] std::optional<platform::Array> deserializeAsArray(
      const platform::Data& data, platform::Error* error = nullptr) const;
};

// NSDictionary dictionaryWithJSONData:error: reads any value, not only a dictionary;
// callers check the type.
[[nodiscard]] std::optional<platform::Value> dictionaryWithJSONData(
    const platform::Data& data, platform::Error* error = nullptr);

}  // namespace codec
