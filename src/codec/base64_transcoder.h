// Base64 transcoder over caller buffers (RFC 4648 alphabet, "=" padding), optionally
// wrapping its text at 72 characters with CR LF as e-mail bodies need.
//
// Used by the OAuth HMAC-SHA1 signature, the SMTP client and the Base64Additions wrappers.
// The caller owns every buffer; sizes are in bytes. The estimates give the capacity that
// an encode or decode needs; the operations refuse smaller buffers.
//
// Thread safety: no shared state; may be called from any thread.
#pragma once

#include <cstddef>

namespace codec {

enum class Base64Wrap { None, AtLineBreaks };

// Characters for `inDataSize` bytes: L = ceil(n / 3) * 4, plus CR LF for every full 72
// characters, whether or not the text will be wrapped: (L / 72) * 74 + L % 72.
[[nodiscard]] std::size_t EstimateBas64EncodedDataSize(std::size_t inDataSize);

// Encodes `inInputDataSize` bytes into `outOutputData` (no terminating zero is written).
// False, writing nothing, when `*ioOutputDataSize` is below the estimate. Otherwise writes
// the text, with Base64Wrap::AtLineBreaks inserting "\r\n" whenever the output position
// (CR LF included) reaches 72 modulo 74, sets `*ioOutputDataSize` to the number of
// characters written and returns true.
[[nodiscard]] bool Base64EncodeData(const void* inInputData, std::size_t inInputDataSize,
                                    char* outOutputData, std::size_t* ioOutputDataSize,
                                    Base64Wrap wrap);

// Bytes that `inDataSize` characters can decode to: ceil(n / 4) * 3.
[[nodiscard]] std::size_t EstimateBas64DecodedDataSize(std::size_t inDataSize);

// Decodes `inInputDataSize` characters into `ioOutputData`, whose whole capacity
// (`*ioOutputDataSize`) is first filled with "." (46). False when the capacity is below the
// estimate. Otherwise alphabet characters give their 6-bit value, a zero byte gives the
// value 0, "=" ends the text, and every other byte is skipped (white space, other ASCII,
// bytes of 128 and above); the values become bytes in order, a trailing partial group
// yielding the bytes it completes. Sets `*ioOutputDataSize` to the bytes produced; true.
[[nodiscard]] bool Base64DecodeData(const void* inInputData, std::size_t inInputDataSize,
                                    void* ioOutputData, std::size_t* ioOutputDataSize);

}  // namespace codec
