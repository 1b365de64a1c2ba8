// Base64 wrappers over the transcoder for byte buffers and strings, including the
// web-safe alphabet ("-" and "_" in place of "+" and "/").
//
// Used by the SMTP client and the message screens. Each call returns a new value; the
// buffers they use are their own. A failure of the transcoder (which buffers of the
// estimated size rule out) throws platform::Exception "NSData+Base64AdditionsException".
//
// Thread safety: no shared state; may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace codec {

// The Base64 text of `data` on one line.
[[nodiscard]] std::string encodeBase64ForData(std::span<const std::uint8_t> data);

// The Base64 text of `data` in lines of 72 characters, each followed by "\r\n".
[[nodiscard]] std::string encodeWrappedBase64ForData(std::span<const std::uint8_t> data);

// `base64`, Base64 text on one line or in lines of any length, in lines of 76 characters
// (the most MIME allows) separated by "\r\n", without a break after the last. Blanks and
// line breaks in the input are dropped first; nothing else is changed.
[[nodiscard]] std::string wrapBase64ForMIME(std::string_view base64);

// The bytes of `text` decoded by the transcoder (which skips white space and other bytes
// outside the alphabet and stops at "=").
[[nodiscard]] platform::Data decodeBase64ForString(std::string_view text);

// As encodeBase64ForData() with "-" for "+" and "_" for "/".
[[nodiscard]] std::string encodeWebSafeBase64ForData(std::span<const std::uint8_t> data);

// As decodeBase64ForString() after replacing "-" with "+" and "_" with "/".
[[nodiscard]] platform::Data decodeWebSafeBase64ForString(std::string_view text);

}  // namespace codec
