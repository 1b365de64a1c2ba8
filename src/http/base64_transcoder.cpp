#include "http/base64_transcoder.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace http {

namespace {

constexpr char kEncodeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::size_t kLineLength = 72;
constexpr std::size_t kWrappedLineLength = kLineLength + 2;  // with CR LF

// The decode table covers the 7-bit codes; the decoder skips every byte of 128 and above
// before looking it up.
constexpr std::int8_t kSkip = -1;
constexpr std::int8_t kEnd = -2;

constexpr std::array<std::int8_t, 128> makeDecodeTable() {
  std::array<std::int8_t, 128> table{};
  for (auto& entry : table) entry = kSkip;
  for (int i = 0; i < 64; i++) table[static_cast<unsigned char>(kEncodeTable[i])] = std::int8_t(i);
  table['='] = kEnd;
  table[0] = 0;  // a zero byte counts as a zero value
  return table;
}

constexpr std::array<std::int8_t, 128> kDecodeTable = makeDecodeTable();

}  // namespace

std::size_t EstimateBas64EncodedDataSize(std::size_t inDataSize) {
  std::size_t characters = (inDataSize + 2) / 3 * 4;
  return characters / kLineLength * kWrappedLineLength + characters % kLineLength;
}

bool Base64EncodeData(const void* inInputData, std::size_t inInputDataSize, char* outOutputData,
                      std::size_t* ioOutputDataSize, Base64Wrap wrap) {
  if (*ioOutputDataSize < EstimateBas64EncodedDataSize(inInputDataSize)) return false;
  const auto* in = static_cast<const std::uint8_t*>(inInputData);
  std::size_t out = 0;
  for (std::size_t i = 0; i < inInputDataSize; i += 3) {
    std::size_t left = inInputDataSize - i;
    std::uint32_t b0 = in[i];
    std::uint32_t b1 = left > 1 ? in[i + 1] : 0;
    std::uint32_t b2 = left > 2 ? in[i + 2] : 0;
    outOutputData[out++] = kEncodeTable[b0 >> 2];
    outOutputData[out++] = kEncodeTable[((b0 & 0x03) << 4) | (b1 >> 4)];
    outOutputData[out++] = left > 1 ? kEncodeTable[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    outOutputData[out++] = left > 2 ? kEncodeTable[b2 & 0x3F] : '=';
    // Groups are 4 characters and 72 is a multiple of 4, so checking after each group
    // catches every line end.
    if (wrap == Base64Wrap::AtLineBreaks && out % kWrappedLineLength == kLineLength) {
      outOutputData[out++] = '\r';
      outOutputData[out++] = '\n';
    }
  }
  // What was written, not the estimate: without wrapping the estimate still counts the
  // CR LF pairs, and callers take this length as the length of the text.
  *ioOutputDataSize = out;
  return true;
}

std::size_t EstimateBas64DecodedDataSize(std::size_t inDataSize) {
  return (inDataSize + 3) / 4 * 3;
}

bool Base64DecodeData(const void* inInputData, std::size_t inInputDataSize, void* ioOutputData,
                      std::size_t* ioOutputDataSize) {
  auto* out = static_cast<std::uint8_t*>(ioOutputData);
  if (*ioOutputDataSize > 0) std::memset(out, '.', *ioOutputDataSize);
  if (*ioOutputDataSize < EstimateBas64DecodedDataSize(inInputDataSize)) return false;
  const auto* in = static_cast<const std::uint8_t*>(inInputData);
  std::size_t produced = 0;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < inInputDataSize; i++) {
    if (in[i] >= kDecodeTable.size()) continue;
    std::int8_t value = kDecodeTable[in[i]];
    if (value == kEnd) break;
    if (value == kSkip) continue;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[produced++] = static_cast<std::uint8_t>(accumulator >> bits);
      accumulator &= (1u << bits) - 1;
    }
  }
  *ioOutputDataSize = produced;
  return true;
}

}  // namespace http
