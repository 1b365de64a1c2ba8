// Test helpers of the JSON readers' and writers' tests.
//
// Thread safety: plain functions; any thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_deserializer.h"
#include "platform/base/value.h"

namespace codec {

// A piece of a string's content and its JSON text (without quotes), for tables of cases.
struct StringPiece {
  const char* name;
  std::string value;
  std::string json;
};

// Text to put around a piece of a string so that the piece falls at every offset within
// an eight-byte word and across the boundary of the next, in short and long strings: the
// readers and writers scan strings a word at a time.
struct Surroundings {
  std::string before;  // 'a's
  std::string after;   // 'b's
};

inline std::vector<Surroundings> surroundingsAtEveryOffset() {
  std::vector<Surroundings> all;
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after : {0, 3, 40})
      all.push_back({std::string(before, 'a'), std::string(after, 'b')});
  }
  return all;
}

// The value a JSON text stands for; text that does not read fails the test and gives null.
inline platform::Value jsonValue(std::string_view text) {
  const platform::Data bytes(text.begin(), text.end());
  auto value = JSONDeserializer::deserializer().deserialize(bytes);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value.value_or(platform::Value());
}

}  // namespace codec
