/*
 * Adapts the transcoder to strings and byte buffers. Each call sizes a buffer from the
 * transcoder's estimate, passes its capacity in, reads the written length back and trims to it,
 * throwing if the transcoder reports failure. MIME wrapping and the web-safe alphabet work on the
 * text before or after those calls.
 */
#include "codec/base64_additions.h"

#include <algorithm>

#include "codec/base64_transcoder.h"
#include "platform/base/error.h"

namespace codec {

namespace {

constexpr const char* kExceptionName = "NSData+Base64AdditionsException";

std::string encode(std::span<const std::uint8_t> data, Base64Wrap wrap) {
  // `length` goes in as the buffer's capacity and comes back as the count of characters written.
  // For 54 bytes the estimate is 74, the buffer 75, and 72 are kept.
  std::string text(EstimateBas64EncodedDataSize(data.size()) + 1, '\0');
  std::size_t length = text.size();
  if (!Base64EncodeData(data.data(), data.size(), text.data(), &length, wrap)) {
    throw platform::Exception(kExceptionName, "Unable to encode data!");
  }
  text.resize(length);
  return text;
}

}  // namespace

std::string encodeBase64ForData(std::span<const std::uint8_t> data) {
  return encode(data, Base64Wrap::None);
}

std::string encodeWrappedBase64ForData(std::span<const std::uint8_t> data) {
  return encode(data, Base64Wrap::AtLineBreaks);
}

std::string wrapBase64ForMIME(std::string_view base64) {
  constexpr std::size_t kLineLength = 76;
  std::string out;
  out.reserve(base64.size() + base64.size() / kLineLength * 2);
  std::size_t column = 0;
  for (char c : base64) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // The break goes in before the 77th character of a line, and only once another character
    // follows, so the text never ends in a break. 268 characters give lines of 76, 76, 76 and 40.
    if (column == kLineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  }
  return out;
}

platform::Data decodeBase64ForString(std::string_view text) {
  platform::Data bytes(EstimateBas64DecodedDataSize(text.size()));
  std::size_t length = bytes.size();
  if (!Base64DecodeData(text.data(), text.size(), bytes.data(), &length)) {
    throw platform::Exception(kExceptionName, "Unable to decode data!");
  }
  bytes.resize(length);
  return bytes;
}

std::string encodeWebSafeBase64ForData(std::span<const std::uint8_t> data) {
  std::string text = encodeBase64ForData(data);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

platform::Data decodeWebSafeBase64ForString(std::string_view text) {
  // Standard "+" and "/" pass through the swap unchanged, so text mixing both alphabets decodes
  // too.
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  return decodeBase64ForString(standard);
}

}  // namespace codec
