// JSONSerializer: JSONDataSerializer's output as text (UTF-8 std::string), for callers
// that build request strings.
//
// Owns its JSONDataSerializer. Failures are those of JSONDataSerializer.
//
// Thread safety: stateless; any thread.
#pragma once

#include <optional>
#include <string>

#include "codec/json_data_serializer.h"
#include "platform/base/error.h"
#include "platform/base/value.h"

namespace codec {

class JSONSerializer {
 public:
  // +serializer
  static JSONSerializer serializer() { return {}; }

  [[nodiscard]] std::optional<std::string> serializeObject(const platform::Value& object,
                                                           platform::Error* error = nullptr) const;
  [[nodiscard]] std::optional<std::string> serializeArray(const platform::Array& array,
                                                          platform::Error* error = nullptr) const;
  [[nodiscard]] std::optional<std::string> serializeDictionary(
      const platform::Dictionary& dictionary, platform::Error* error = nullptr) const;

 private:
  JSONDataSerializer serializer_;
};

}  // namespace codec
