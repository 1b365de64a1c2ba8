// GLACrypto: the enciphered device-identifier record that the Glint ad network's
// preference page reads ("sig", "inv" and "vv" of its URL).
//
// The record is 48 bytes: version 1, the time in seconds since 1970, the 32-character
// hashed device identifier (GLAUtilities::deviceIdentifier), four zero bytes and a
// checksum of the first 44 bytes; the 32-bit fields are little-endian, as the device
// wrote them. The checksum is Adler-32 with both sums starting at 0. The record is
// enciphered with AES-128 in CBC mode with PKCS#7 padding under a key and vector made
// from two texts (the settings "glint.cryptoKeyText" and "glint.cryptoIVText") mixed with
// a random 32-bit salt that travels with the record. The layout, the checksum and the
// cipher are the network's: they hide the identifier from onlookers, they do not
// authenticate it.
//
// Key, vector, record and identifier never reach the log.
//
// Thread safety: functions without shared state (settings and the app home are
// thread-safe); main thread in the client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ads/glint/glint_settings.h"
#include "platform/base/value.h"

namespace ads::glint {

// The record in and the room for its ciphertext out.
struct EncryptionSizes {
  static constexpr std::size_t kRecordSize = 48;
  static constexpr std::size_t kCipherCapacity = 64;
  static constexpr std::size_t kChecksummedSize = 44;
  static constexpr std::uint32_t kVersion = 1;
};

class GLACrypto {
 public:
  // {"v": 1, "id": the hashed device identifier, "t": the time, "ivs": the salt, "d": the
  // ciphertext as upper-case hexadecimal}; nothing when the cipher fails or a setting's
  // text is shorter than 16 bytes. The salt comes from OpenSSL's random bytes (never 0),
  // the time from platform::Date::now().
  [[nodiscard]] static std::optional<platform::Dictionary> encryptMobileIdentifier();
  // The same with the salt and time given (tests). REQUIRES: salt != 0.
  [[nodiscard]] static std::optional<platform::Dictionary> encryptMobileIdentifier(
      std::uint32_t salt, std::uint32_t secondsSince1970);
  // The five keys from a dictionary with "v", "ivs" and "d": "v", "id" and "t" read from
  // the deciphered record, "ivs" and "d" as given. Nothing when a key is missing, "d" is
  // no hexadecimal, the cipher refuses it, the record is not exactly 48 bytes or its
  // checksum does not match.
  [[nodiscard]] static std::optional<platform::Dictionary> decryptMobileIdentifier(
      const platform::Dictionary& encrypted);
};

// Adler-32 with both sums starting at 0 (zlib's starts the first at 1).
[[nodiscard]] std::uint32_t GLACryptoCalculateCRC(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string GLACryptoConvertDataBufferToHexString(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<platform::Data> GLACryptoConvertHexStringToDataBuffer(
    std::string_view hex);
// The first 16 bytes of `text`, each XORed with byte (i mod 4) of `salt`, lowest byte
// first; nothing when `text` is shorter than 16 bytes.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> SaltBuffer(std::string_view text,
                                                                     std::uint32_t salt);

}  // namespace ads::glint
