#include "codec/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace codec {

std::optional<platform::Data> AESEncryptWithKey(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> key) {
  if (key.empty() || data.size() > static_cast<std::size_t>(INT32_MAX) - 16) return std::nullopt;
  std::array<unsigned char, kAESKeySize> paddedKey{};
  std::copy_n(key.begin(), std::min(key.size(), kAESKeySize), paddedKey.begin());
  const std::array<unsigned char, 16> iv{};

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, paddedKey.data(),
                                     iv.data()) != 1)
    return std::nullopt;
  // Padding adds at most one block.
  platform::Data out(data.size() + 16);
  int written = 0;
  int last = 0;
  if (EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace codec
