/*
 * Reads JSON bytes into platform values by handing them to a JSONScanner. Each entry point first
 * refuses empty data with its own error, then lets the scanner read a value, a dictionary or an
 * array from the data and passes the scanner's error through unchanged.
 */
#include "codec/json_deserializer.h"

#include "codec/json_scanner.h"

namespace codec {

namespace {

// Code -1 with no description, so the domain and code are all a caller can tell empty input by.
bool failEmpty(platform::Error* error) {
  platform::Error e;
  e.domain = std::string(kJSONDeserializerErrorDomain);
  e.code = -1;
  return platform::fail(error, std::move(e));
}

}  // namespace

std::optional<platform::Value> JSONDeserializer::deserialize(const platform::Data& data,
                                                             platform::Error* error) const {
  // Checked before any scanner is made, so empty input never reaches it.
  if (data.empty()) {
    failEmpty(error);
    return std::nullopt;
  }
  JSONScanner scanner(data, JSONScanner::InPlaceKey());
  std::optional<platform::Value> value;
  // The scanner can succeed yet store no value when the data begins with no value at all; value
  // then stays empty, and nullopt comes back with error untouched.
  if (!scanner.scanJSONObject(&value, error)) return std::nullopt;
  return value;
}

std::optional<platform::Dictionary> JSONDeserializer::deserializeAsDictionary(
    const platform::Data& data, platform::Error* error) const {
  if (data.empty()) {
    failEmpty(error);
    return std::nullopt;
  }
  JSONScanner scanner(data, JSONScanner::InPlaceKey());
  platform::Dictionary dictionary;
  if (!scanner.scanJSONDictionary(&dictionary, error)) return std::nullopt;
  return dictionary;
}

std::optional<platform::Array> JSONDeserializer::deserializeAsArray(const platform::Data& data,
                                                                    platform::Error* error) const {
  if (data.empty()) {
    failEmpty(error);
    return std::nullopt;
  }
  JSONScanner scanner(data, JSONScanner::InPlaceKey());
  platform::Array array;
  if (!scanner.scanJSONArray(&array, error)) return std::nullopt;
  return array;
}

std::optional<platform::Value> dictionaryWithJSONData(const platform::Data& data,
                                                      platform::Error* error) {
  return JSONDeserializer::deserializer().deserialize(data, error);
}

}  // namespace codec
