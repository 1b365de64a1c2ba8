/*
 * Encodes and decodes Base64 over any 64-character alphabet. baseEncode and baseDecode do all the
 * work; the public forms only choose the alphabet and the padding rule, and convert between text
 * and bytes. Encoding turns each three bytes into four six-bit indexes, and writes a last one or
 * two bytes as two or three characters, with "=" padding when asked. Decoding builds a
 * byte-to-index table and strips and checks trailing "=" against the length before unpacking any
 * bits. Any misfit gives nullopt.
 */
#include "ads/glint/gla_base64.h"

#include <array>

#include "platform/base/string_utils.h"

namespace ads::glint {

namespace {

constexpr char kPad = '=';
constexpr std::int8_t kNotInCharset = -1;

platform::Data bytesOf(const std::string& text) {
  return platform::Data(text.begin(), text.end());
}

}  // namespace

std::string GLABase64::baseEncode(std::span<const std::uint8_t> bytes, std::string_view charset,
                                  Padding padded) {
  std::string out;
  // Room for the padded length, e.g. 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size rather than size - 3, so fewer than three bytes give no unsigned
  // underflow. The loop then leaves 0, 1 or 2 bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // E.g. "foo" is 0x66 0x6F 0x6F, group 0x666F6F, indexes 25, 38, 61 and 47, which give "Zm9v".
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += charset[group >> 18 & 0x3F];
    out += charset[group >> 12 & 0x3F];
    out += charset[group >> 6 & 0x3F];
    out += charset[group & 0x3F];
  }
  // One byte left gives two characters and two pads ("f" becomes "Zg=="). Two bytes give three
  // characters and one pad.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += charset[group >> 18 & 0x3F];
    out += charset[group >> 12 & 0x3F];
    if (rest == 2) out += charset[group >> 6 & 0x3F];
    if (padded == Padding::Written) out.append(3 - rest, kPad);
  }
  return out;
}

std::optional<platform::Data> GLABase64::baseDecode(std::span<const std::uint8_t> encoded,
                                                    std::string_view charset, PaddingRule padding) {
  // Index of each byte value in the alphabet. Anything else stays kNotInCharset, so a byte of 128
  // or more, a blank or a NUL is refused later.
  std::array<std::int8_t, 256> values;
  values.fill(kNotInCharset);
  for (std::size_t i = 0; i < charset.size() && i < 64; ++i) {
    values[static_cast<unsigned char>(charset[i])] = static_cast<std::int8_t>(i);
  }

  std::size_t length = encoded.size();
  std::size_t pads = 0;
  // Strips every trailing "=", however many. The count is judged below, e.g. "Zg===" leaves length
  // 2 with 3 pads against 2 expected, and is refused.
  while (length > 0 && encoded[length - 1] == kPad) {
    --length;
    ++pads;
  }
  // Three characters carry two bytes, two carry one; a single one carries nothing.
  const std::size_t tail = length % 4;
  if (tail == 1) return std::nullopt;
  // E.g. "Zg" has tail 2 and expects 2 pads. Without any it passes only under
  // PaddingRule::Optional. "====" leaves length 0 and expects none, so its 4 pads refuse it.
  const std::size_t expectedPads = tail == 0 ? 0 : 4 - tail;
  if (pads != 0 && pads != expectedPads) return std::nullopt;
  if (pads == 0 && expectedPads != 0 && padding == PaddingRule::Required) return std::nullopt;

  platform::Data out;
  out.reserve(length / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  // Six bits enter per character. Once 8 or more are held, the top 8 become a byte and only the
  // rest is kept. Fewer than 8 bits left at the end, such as the 4 spare bits of "Zg", are
  // dropped.
  for (std::size_t i = 0; i < length; ++i) {
    // encoded[i] is a uint8_t, so it always indexes the 256-entry table. A "=" left inside the
    // text (not trailing) is not in the table and fails here.
    const std::int8_t value = values[encoded[i]];
    if (value == kNotInCharset) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  return out;
}

// The padded standard text, handed back as its bytes rather than as a string.
platform::Data GLABase64::encodeData(std::span<const std::uint8_t> bytes) {
  return bytesOf(stringByEncodingData(bytes));
}

std::string GLABase64::stringByEncodingData(std::span<const std::uint8_t> bytes) {
  return baseEncode(bytes, kStandardCharset, Padding::Written);
}

std::optional<platform::Data> GLABase64::decodeData(std::span<const std::uint8_t> encoded) {
  return baseDecode(encoded, kStandardCharset, PaddingRule::Required);
}

std::optional<platform::Data> GLABase64::decodeString(std::string_view encoded) {
  return decodeData(platform::bytesOf(encoded));
}

// Same text as stringByWebSafeEncodingData, handed back as bytes.
platform::Data GLABase64::webSafeEncodeData(std::span<const std::uint8_t> bytes, Padding padded) {
  return bytesOf(stringByWebSafeEncodingData(bytes, padded));
}

std::string GLABase64::stringByWebSafeEncodingData(std::span<const std::uint8_t> bytes,
                                                   Padding padded) {
  return baseEncode(bytes, kWebSafeCharset, padded);
}

// The URL-safe decoder accepts text with or without padding. The standard decoder below requires
// it.
std::optional<platform::Data> GLABase64::webSafeDecodeData(std::span<const std::uint8_t> encoded) {
  return baseDecode(encoded, kWebSafeCharset, PaddingRule::Optional);
}

std::optional<platform::Data> GLABase64::webSafeDecodeString(std::string_view encoded) {
  return webSafeDecodeData(platform::bytesOf(encoded));
}

}  // namespace ads::glint
