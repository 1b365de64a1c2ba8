// Decrypts AES-128-CBC ciphertext with the openssl command (/usr/bin/openssl enc -d), a
// reader apart from our encryption code, for the tests of encrypted messages.
//
// Thread safety: a free function; each call uses its own temporary folder.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline constexpr std::string_view kZeroHexIV = "00000000000000000000000000000000";

// The plaintext that `openssl enc -d -aes-128-cbc` recovers from `cipher` with the key
// `hexKey` and the initialisation vector `hexIV` (32 hexadecimal digits each; the IV
// all zero unless given); "" (and a test failure) when openssl refuses it.
[[nodiscard]] std::string opensslDecrypt(std::string_view cipher, const std::string& hexKey,
                                         std::string_view hexIV = kZeroHexIV);

}  // namespace testsupport
