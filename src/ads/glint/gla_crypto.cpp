/*
 * Builds, enciphers and reads back the device record. Encryption lays out the 48-byte record and
 * stamps its checksum. It derives key and vector from the two setting texts and the salt, then
 * returns a dictionary holding the hex ciphertext. Decryption takes salt and hex from a
 * dictionary, derives the same key and vector, deciphers, and checks length and checksum before
 * reading the fields back. The salt is the only per-record input to the key, so both directions
 * need the same setting texts.
 */
#include "ads/glint/gla_crypto.h"

#include <openssl/rand.h>

#include <algorithm>

#include "ads/glint/gla_utilities.h"
#include "codec/aes.h"
#include "platform/base/date.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"

namespace ads::glint {

namespace {

// Adler-32's modulus, the largest prime below 65536; both sums are reduced by it after every byte.
constexpr std::uint32_t kAdlerModulus = 65521;
// The identifier follows the 4-byte version and the 4-byte time.
constexpr std::size_t kIdentifierOffset = 8;
constexpr std::size_t kIdentifierLength = 32;

using Record = std::array<std::uint8_t, EncryptionSizes::kRecordSize>;
using Block = std::array<std::uint8_t, 16>;

void putLittleEndian(std::uint8_t* out, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getLittleEndian(const std::uint8_t* in) {
  std::uint32_t value = 0;
  // Reads the four bytes back starting from the highest, undoing putLittleEndian.
  for (int i = 3; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

struct KeyAndVector {
  Block key;
  Block vector;
};

// The key and vector for `salt`; nothing (and a log line naming the setting, never its
// text) when a setting's text is too short.
std::optional<KeyAndVector> keyAndVector(std::uint32_t salt) {
  const platform::Settings& settings = platform::Settings::shared();
  const std::string keyText = settings.get(kCryptoKeyTextSetting);
  const std::string vectorText = settings.get(kCryptoIVTextSetting);
  auto key = SaltBuffer(keyText, salt);
  auto vector = SaltBuffer(vectorText, salt);
  if (!key || !vector) {
    // Names the key setting when the key text failed, else the vector setting; when both are
    // short, only the key setting is named.
    platform::log("Glint: the setting " +
                  std::string((key ? kCryptoIVTextSetting : kCryptoKeyTextSetting).key) +
                  " needs at least 16 bytes; the device record is not sent");
    return std::nullopt;
  }
  return KeyAndVector{*key, *vector};
}

std::optional<std::uint32_t> randomSalt() {
  std::uint32_t salt = 0;
  // Retries on a zero salt, since XOR with 0 would leave the texts unmixed; a failed RAND_bytes
  // (any result other than 1) gives nothing.
  while (salt == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt), sizeof salt) != 1) return std::nullopt;
  }
  return salt;
}

}  // namespace

std::uint32_t GLACryptoCalculateCRC(std::span<const std::uint8_t> bytes) {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  for (std::uint8_t byte : bytes) {
    // a sums the bytes and b sums the running a, both starting at 0: for "a" (0x61), a and b are
    // both 0x61, giving 0x00610061.
    a = (a + byte) % kAdlerModulus;
    b = (b + a) % kAdlerModulus;
  }
  return b << 16 | a;
}

std::string GLACryptoConvertDataBufferToHexString(std::span<const std::uint8_t> bytes) {
  return platform::hexString(bytes, platform::HexCase::Upper);
}

std::optional<platform::Data> GLACryptoConvertHexStringToDataBuffer(std::string_view hex) {
  return platform::bytesFromHexString(hex);
}

std::optional<std::array<std::uint8_t, 16>> SaltBuffer(std::string_view text, std::uint32_t salt) {
  Block out;
  if (text.size() < out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Byte i is XORed with byte i mod 4 of the salt: for salt 0x01020304, byte 0 uses 0x04 and
    // byte 3 uses 0x01, so '0' (0x30) becomes 0x34.
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^
                                       static_cast<std::uint8_t>(salt >> (8 * (i % 4))));
  }
  return out;
}

std::optional<platform::Dictionary> GLACrypto::encryptMobileIdentifier() {
  const auto salt = randomSalt();
  if (!salt) {
    platform::log("Glint: no random bytes for the device record");
    return std::nullopt;
  }
  // The conversion to 32 bits drops fractional seconds.
  const auto now = static_cast<std::uint32_t>(platform::Date::now().timeIntervalSince1970());
  return encryptMobileIdentifier(*salt, now);
}

std::optional<platform::Dictionary> GLACrypto::encryptMobileIdentifier(
    std::uint32_t salt, std::uint32_t secondsSince1970) {
  const std::string identifier = GLAUtilities::deviceIdentifier();
  // Value-initialized, so unused identifier bytes and bytes 40 to 43 stay zero.
  Record record{};
  putLittleEndian(record.data(), EncryptionSizes::kVersion);
  putLittleEndian(record.data() + 4, secondsSince1970);
  // At most 32 bytes are copied; a shorter identifier leaves zeros after it.
  std::copy_n(identifier.begin(), std::min(identifier.size(), kIdentifierLength),
              record.begin() + kIdentifierOffset);
  // The checksum covers bytes 0 to 43 and is stored at 44, filling all 48 bytes.
  putLittleEndian(
      record.data() + EncryptionSizes::kChecksummedSize,
      GLACryptoCalculateCRC(std::span(record).first(EncryptionSizes::kChecksummedSize)));

  const auto secrets = keyAndVector(salt);
  if (!secrets) return std::nullopt;
  const auto cipher = codec::AESEncryptWithKey(record, secrets->key, secrets->vector);
  // PKCS#7 pads the 48 bytes with a whole block, so the ciphertext is 64 bytes; anything larger is
  // refused.
  if (!cipher || cipher->size() > EncryptionSizes::kCipherCapacity) return std::nullopt;

  platform::Dictionary out;
  out.insert_or_assign("v", static_cast<long long>(EncryptionSizes::kVersion));
  out.insert_or_assign("id", identifier);
  out.insert_or_assign("t", static_cast<long long>(secondsSince1970));
  out.insert_or_assign("ivs", static_cast<long long>(salt));
  out.insert_or_assign("d", GLACryptoConvertDataBufferToHexString(*cipher));
  return out;
}

std::optional<platform::Dictionary> GLACrypto::decryptMobileIdentifier(
    const platform::Dictionary& encrypted) {
  const auto version = encrypted.find("v");
  const auto saltEntry = encrypted.find("ivs");
  const auto hexEntry = encrypted.find("d");
  if (version == encrypted.end() || saltEntry == encrypted.end() || hexEntry == encrypted.end())
    return std::nullopt;
  const std::int64_t salt = saltEntry->second.integerValue();
  const auto hex = hexEntry->second.asString();
  // The salt must fit in 32 bits; a negative or larger value, or a "d" that is not text, gives
  // nothing. The value of "v" is never read, only its presence.
  if (salt < 0 || salt > UINT32_MAX || !hex) return std::nullopt;
  const auto cipher = GLACryptoConvertHexStringToDataBuffer(*hex);
  if (!cipher) return std::nullopt;

  const auto secrets = keyAndVector(static_cast<std::uint32_t>(salt));
  if (!secrets) return std::nullopt;
  const auto record = codec::AESDecryptWithKey(*cipher, secrets->key, secrets->vector);
  // Deciphering with another salt or other setting texts is caught here or by the checksum below.
  if (!record || record->size() != EncryptionSizes::kRecordSize) return std::nullopt;
  const std::span<const std::uint8_t> bytes(*record);
  if (GLACryptoCalculateCRC(bytes.first(EncryptionSizes::kChecksummedSize)) !=
      getLittleEndian(bytes.data() + EncryptionSizes::kChecksummedSize))
    return std::nullopt;

  platform::Dictionary out;
  out.insert_or_assign("v", static_cast<long long>(getLittleEndian(bytes.data())));
  out.insert_or_assign("id", std::string(bytes.begin() + kIdentifierOffset,
                                         bytes.begin() + kIdentifierOffset + kIdentifierLength));
  out.insert_or_assign("t", static_cast<long long>(getLittleEndian(bytes.data() + 4)));
  // The salt and ciphertext are echoed from the input, while version, identifier and time come
  // from the record.
  out.insert_or_assign("ivs", saltEntry->second);
  out.insert_or_assign("d", hexEntry->second);
  return out;
}

}  // namespace ads::glint
