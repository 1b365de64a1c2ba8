// MMBase64: the Mediora client's Base64 codec of bytes (standard alphabet, "=" padding).
//
// Encoding is the project's one encoder without line breaks. Decoding is the client's
// own, strict where the project's tolerant decoder (codec::dataWithBase64EncodedString)
// skips: white space is skipped and "=" is ignored wherever it stands, but any other
// character outside the alphabet, or a final group of a single character, gives nothing.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace ads::mediora {

class MMBase64 {
 public:
  // The bytes that `text` encodes; empty for empty text; nothing for a damaged text.
  [[nodiscard]] static std::optional<platform::Data> dataWithBase64EncodedString(
      std::string_view text);
  // The Base64 text of `bytes`, padded, without line breaks ("" for no bytes).
  [[nodiscard]] static std::string base64Encoding(std::span<const std::uint8_t> bytes);
};

}  // namespace ads::mediora
