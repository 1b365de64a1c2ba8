// Base64 (RFC 4648 alphabet, "=" padding) of byte buffers, with line breaks on request and
// a tolerant decoder.
//
// Used by the Twitter client and the Mediora ad client. Free functions over bytes: the
// encoder returns a new string, the decoder new bytes; nothing is kept.
//
// Thread safety: no shared state; may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace codec {

// base64EncodingWithLineLength: the Base64 text of `data`. With a `lineLength` above 0, a
// line feed ("\n") follows the 4-character group with which the current line reaches or
// passes `lineLength`, and the count restarts: lines are the smallest multiple of 4 not
// below `lineLength`, and a line feed follows the last group too when it completes a line.
// 0 never breaks lines.
[[nodiscard]] std::string base64Encoding(std::span<const std::uint8_t> data,
                                         std::uint32_t lineLength);

// initWithBase64EncodedString: and dataWithBase64EncodedString: (both give the same bytes).
// Tolerant: bytes outside the alphabet and "=" are skipped (blanks, line breaks, non-ASCII
// bytes...). Each full group of four values gives three bytes. At the first "=" a group
// holding one or two values gives one byte, one holding three gives two, and decoding
// stops; a final incomplete group without "=" is dropped. Empty text gives empty data.
[[nodiscard]] platform::Data dataWithBase64EncodedString(std::string_view text);

}  // namespace codec
