/*
 * Decodes Base64 with a 256-entry table built at compile time, and encodes by passing bytes to the
 * shared codec with no line breaks. In the table, each input byte maps to one of three things: its
 * six-bit value, a skip mark for white space and "=", or a mark that rejects the text. The decoder
 * gathers values four at a time into 24 bits, giving three bytes per full group.
 */
#include "ads/mediora/mm_base64.h"

#include <array>

#include "codec/base64.h"

namespace ads::mediora {
namespace {

// Both marks lie above 63, so they never clash with an alphabet value.
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kForeign = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kForeign);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '='})
    table[static_cast<unsigned char>(c)] = kSkip;
  return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::optional<platform::Data> MMBase64::dataWithBase64EncodedString(std::string_view text) {
  platform::Data out;
  // Three bytes per four characters, plus room for a two- or three-character tail.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    const std::uint8_t value = kTable[c];
    if (value == kSkip) continue;
    if (value == kForeign) return std::nullopt;
    group = (group << 6) | value;
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // A tail of n characters holds 6n bits. Two characters give one byte (the top 8 of 12 bits,
  // shift 4). Three give two bytes (shifts 10 and 2): for example, "TWE" makes group 79236, which
  // yields 77 ('M') and 97 ('a').
  switch (count) {
    case 1:
      return std::nullopt;  // six bits make no byte
    case 2:
      out.push_back(static_cast<std::uint8_t>(group >> 4));
      break;
    case 3:
      out.push_back(static_cast<std::uint8_t>(group >> 10));
      out.push_back(static_cast<std::uint8_t>(group >> 2));
      break;
    default:
      break;
  }
  return out;
}

std::string MMBase64::base64Encoding(std::span<const std::uint8_t> bytes) {
  return codec::base64Encoding(bytes, 0);
}

}  // namespace ads::mediora
