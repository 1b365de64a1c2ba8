// AES-128 encryption of message fields, as the message server reads them: CBC mode with
// an all-zero initialisation vector and PKCS#7 padding, no MAC. That wire format is the
// server's, so it is kept as it is; it hides the text from onlookers but does not
// protect it against tampering.
//
// Thread safety: a free function without shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/value.h"

namespace codec {

inline constexpr std::size_t kAESKeySize = 16;

// NSData(AES) AESEncryptWithKey: the ciphertext of `data` (a multiple of 16 bytes, one
// block more when the length already is one). The key is the first 16 bytes of `key`,
// zero-padded when shorter. Nothing for an empty key or when the cipher fails.
[[nodiscard]] std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                              std::span<const std::uint8_t> key);

}  // namespace codec
