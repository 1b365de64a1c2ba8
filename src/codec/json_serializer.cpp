/*
 * Gives the JSONDataSerializer's output as a std::string: each entry point forwards its input and
 * error pointer unchanged to serializer_ and passes the result through toText.
 */
#include "codec/json_serializer.h"

namespace codec {

namespace {

std::optional<std::string> toText(std::optional<platform::Data> bytes) {
  // A failed serialization stays an empty optional; otherwise the bytes are copied into the string
  // as they are.
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::string> JSONSerializer::serializeObject(const platform::Value& object,
                                                           platform::Error* error) const {
  return toText(serializer_.serializeObject(object, error));
}

std::optional<std::string> JSONSerializer::serializeArray(const platform::Array& array,
                                                          platform::Error* error) const {
  return toText(serializer_.serializeArray(array, error));
}

std::optional<std::string> JSONSerializer::serializeDictionary(
    const platform::Dictionary& dictionary, platform::Error* error) const {
  return toText(serializer_.serializeDictionary(dictionary, error));
}

}  // namespace codec
