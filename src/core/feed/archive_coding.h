// Small helpers shared by the feed model's keyed-archive coding: reading a key of a stored
// dictionary as the kind the model expects, where a missing key or a value of another kind
// reads as unset, NO or 0, and writing only what is set. Text goes in and comes out as
// well-formed UTF-8 (ill-formed bytes as U+FFFD): the property list writer would otherwise
// cut a string at its first ill-formed byte.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/string_utils.h"
#include "platform/base/value.h"

namespace core::archive_coding {

inline const platform::Value* find(const platform::Dictionary& archive, std::string_view key) {
  auto it = archive.find(key);
  return it == archive.end() ? nullptr : &it->second;
}

inline std::optional<std::string> string(const platform::Dictionary& archive,
                                         std::string_view key) {
  const platform::Value* value = find(archive, key);
  if (!value || !value->isString()) return std::nullopt;
  return platform::sanitizedUtf8(*value->asString());
}

inline bool boolean(const platform::Dictionary& archive, std::string_view key) {
  const platform::Value* value = find(archive, key);
  if (!value || !(value->isBoolean() || value->isNumber())) return false;
  return value->boolValue();
}

inline float real32(const platform::Dictionary& archive, std::string_view key) {
  const platform::Value* value = find(archive, key);
  if (!value || !value->isNumber()) return 0;
  return value->floatValue();
}

inline void put(platform::Dictionary& archive, std::string_view key,
                const std::optional<std::string>& value) {
  if (value) archive.emplace(std::string(key), platform::Value(platform::sanitizedUtf8(*value)));
}

}  // namespace core::archive_coding
