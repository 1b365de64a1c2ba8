// AES-128 in CBC mode with PKCS#7 padding, no MAC.
//
// AESEncryptWithKey with two arguments is the message fields' cipher, as the message
// server reads it: an all-zero initialisation vector. The forms with a vector serve
// peers that agree on one with us (the Glint device record). Those wire formats are the
// peers', so they are kept as they are; they hide the text from onlookers but do not
// protect it against tampering.
//
// Thread safety: free functions without shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/value.h"

namespace codec {

inline constexpr std::size_t kAESKeySize = 16;
inline constexpr std::size_t kAESBlockSize = 16;

using AESInitializationVector = std::span<const std::uint8_t, kAESBlockSize>;

// NSData(AES) AESEncryptWithKey: the ciphertext of `data` (a multiple of 16 bytes, one
// block more when the length already is one). The key is the first 16 bytes of `key`,
// zero-padded when shorter. Nothing for an empty key or when the cipher fails.
[[nodiscard]] std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                              std::span<const std::uint8_t> key);
// The same with the initialisation vector `iv`.
[[nodiscard]] std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                              std::span<const std::uint8_t> key,
                                                              AESInitializationVector iv);
// The plaintext of `cipher`, made with the same key (taken as above) and vector: nothing
// for an empty key, a ciphertext that is empty or no whole number of blocks, or padding
// that does not check out (which is also what a wrong key or vector most often gives).
[[nodiscard]] std::optional<platform::Data> AESDecryptWithKey(std::span<const std::uint8_t> cipher,
                                                              std::span<const std::uint8_t> key,
                                                              AESInitializationVector iv);

}  // namespace codec
