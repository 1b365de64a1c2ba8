// GLABase64: the Glint client's own Base64 codec (RFC 4648), strict where the codec
// library's decoders are tolerant.
//
// Two alphabets: the standard one ("+" and "/"), always written with "=" padding and
// read only when padded, and the URL-safe one ("-" and "_"), written with or without
// padding as the caller asks and read either way. A decoder refuses (nothing) any
// character outside its alphabet, blanks and line breaks included, padding anywhere but
// at the end, padding that does not fit the length, and a length no encoder can give
// (one character left over). Empty input gives empty output.
//
// The platform's (pointer, length) forms (encodeBytes:length: and its kin) are the same
// functions here, since a span takes either.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace ads::glint {

class GLABase64 {
 public:
  enum class Padding { Omitted, Written };
  enum class PaddingRule { Optional, Required };

  static constexpr std::string_view kStandardCharset =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kWebSafeCharset =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

  // Standard alphabet, padded. encodeData: / encodeBytes:length: give the text's bytes,
  // stringByEncodingData: / stringByEncodingBytes:length: the text.
  [[nodiscard]] static platform::Data encodeData(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static std::string stringByEncodingData(std::span<const std::uint8_t> bytes);
  // Standard alphabet, padding required.
  [[nodiscard]] static std::optional<platform::Data> decodeData(
      std::span<const std::uint8_t> encoded);
  [[nodiscard]] static std::optional<platform::Data> decodeString(std::string_view encoded);

  // URL-safe alphabet.
  [[nodiscard]] static platform::Data webSafeEncodeData(std::span<const std::uint8_t> bytes,
                                                        Padding padded);
  [[nodiscard]] static std::string stringByWebSafeEncodingData(std::span<const std::uint8_t> bytes,
                                                               Padding padded);
  // Padding optional.
  [[nodiscard]] static std::optional<platform::Data> webSafeDecodeData(
      std::span<const std::uint8_t> encoded);
  [[nodiscard]] static std::optional<platform::Data> webSafeDecodeString(std::string_view encoded);

  // The general forms under both: `charset` is 64 distinct ASCII characters, none "=".
  [[nodiscard]] static std::string baseEncode(std::span<const std::uint8_t> bytes,
                                              std::string_view charset, Padding padded);
  [[nodiscard]] static std::optional<platform::Data> baseDecode(
      std::span<const std::uint8_t> encoded, std::string_view charset, PaddingRule padding);
};

}  // namespace ads::glint
