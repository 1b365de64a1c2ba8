/*
 * Wraps OpenSSL's AES-128-CBC in one helper, runCipher, that both directions share. It checks the
 * key and the length, zero-pads or cuts the key to 16 bytes, and runs init, update and final on a
 * context that is freed on every return. It then trims the output to what was written. The public
 * functions only choose the vector; decryption also refuses ciphertext that is not whole blocks
 * before OpenSSL sees it.
 */
#include "codec/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace codec {

namespace {

enum class Direction { Encrypt, Decrypt };

std::optional<platform::Data> runCipher(Direction direction, std::span<const std::uint8_t> in,
                                        std::span<const std::uint8_t> key,
                                        AESInitializationVector iv) {
  // OpenSSL takes lengths as int, and the output may be one block longer than the input, so input
  // longer than INT_MAX minus a block is refused.
  if (key.empty() || in.size() > static_cast<std::size_t>(INT_MAX) - kAESBlockSize)
    return std::nullopt;
  std::array<unsigned char, kAESKeySize> paddedKey{};
  // A 10-byte key leaves bytes 10 to 15 zero, and a 21-byte key loses its last 5.
  std::copy_n(key.begin(), std::min(key.size(), kAESKeySize), paddedKey.begin());

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  const int encrypt = direction == Direction::Encrypt ? 1 : 0;
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, paddedKey.data(),
                                    iv.data(), encrypt) != 1)
    return std::nullopt;
  // Padding adds at most one block; taking it off only shortens.
  platform::Data out(in.size() + kAESBlockSize);
  int written = 0;
  int last = 0;
  // Padding is OpenSSL's default. On decryption the final step checks it and fails on bad padding,
  // which returns nothing. Example: encrypting 5 bytes, update writes 0 and final writes 16, so
  // out is trimmed from 21 to 16.
  if (EVP_CipherUpdate(context.get(), out.data(), &written, in.data(),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> key) {
  static constexpr std::array<std::uint8_t, kAESBlockSize> kZeroVector{};
  return runCipher(Direction::Encrypt, data, key, kZeroVector);
}

std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> key,
                                                AESInitializationVector iv) {
  return runCipher(Direction::Encrypt, data, key, iv);
}

std::optional<platform::Data> AESDecryptWithKey(std::span<const std::uint8_t> cipher,
                                                std::span<const std::uint8_t> key,
                                                AESInitializationVector iv) {
  // Checked here so that empty or truncated ciphertext is refused without starting a cipher.
  if (cipher.empty() || cipher.size() % kAESBlockSize != 0) return std::nullopt;
  return runCipher(Direction::Decrypt, cipher, key, iv);
}

}  // namespace codec
