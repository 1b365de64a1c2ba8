/*
 * Standard base64: the encoder writes four alphabet characters for each three input bytes, uses
 * '=' for missing bytes, and can add a newline once a line reaches its length. The decoder looks
 * each character up in a 256-entry table built at compile time, skips anything outside the
 * alphabet and stops at the first '='.
 */
#include "http/base64.h"

#include <array>

namespace http {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kNotInAlphabet = -1;

// Every entry starts as kNotInAlphabet, then each of the 64 alphabet characters gets its index, so
// a lookup gives either a 6-bit value or -1.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (int i = 0; i < 64; i++) table[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64Encoding(std::span<const std::uint8_t> data, std::uint32_t lineLength) {
  std::string text;
  std::size_t groups = (data.size() + 2) / 3;
  text.reserve(groups * 4 + (lineLength > 0 ? groups * 4 / lineLength + 1 : 0));
  std::uint32_t lineCount = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::size_t left = data.size() - i;
    std::uint32_t b0 = data[i];
    std::uint32_t b1 = left > 1 ? data[i + 1] : 0;
    std::uint32_t b2 = left > 2 ? data[i + 2] : 0;
    text += kAlphabet[b0 >> 2];
    text += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    text += left > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    text += left > 2 ? kAlphabet[b2 & 0x3F] : '=';
    if (lineLength > 0) {
      lineCount += 4;
      // The check runs only after a whole group, so a line can run past the length. With 10 the
      // counts go 4, 8, 12 and the break comes after 12 characters. A final group that reaches the
      // length leaves a trailing newline.
      if (lineCount >= lineLength) {
        text += '\n';
        lineCount = 0;
      }
    }
  }
  return text;
}

platform::Data dataWithBase64EncodedString(std::string_view text) {
  platform::Data bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t values[4];
  int collected = 0;
  for (char ch : text) {
    // Values collected before '=' still give bytes: two give one byte and three give two. A lone
    // value gives values[0] shifted left, so "Y=" (value 24) yields 96. Anything after the '=' is
    // ignored.
    if (ch == '=') {
      if (collected == 1 || collected == 2) {
        bytes.push_back(
            static_cast<std::uint8_t>((values[0] << 2) | (collected == 2 ? values[1] >> 4 : 0)));
      } else if (collected == 3) {
        bytes.push_back(static_cast<std::uint8_t>((values[0] << 2) | (values[1] >> 4)));
        bytes.push_back(static_cast<std::uint8_t>(((values[1] & 0x0F) << 4) | (values[2] >> 2)));
      }
      break;
    }
    std::int8_t value = kDecodeTable[static_cast<unsigned char>(ch)];
    if (value == kNotInAlphabet) continue;
    values[collected++] = static_cast<std::uint32_t>(value);
    if (collected == 4) {
      bytes.push_back(static_cast<std::uint8_t>((values[0] << 2) | (values[1] >> 4)));
      bytes.push_back(static_cast<std::uint8_t>(((values[1] & 0x0F) << 4) | (values[2] >> 2)));
      bytes.push_back(static_cast<std::uint8_t>(((values[2] & 0x03) << 6) | values[3]));
      collected = 0;
    }
  }
  // One to three values left at the end with no '=' after them produce no bytes.
  return bytes;
}

}  // namespace http
