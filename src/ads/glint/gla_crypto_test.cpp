/*
 * Checks the checksum against zlib and the salt mixing against a fixed hex result. The whole
 * record is checked by deciphering it with a separate OpenSSL-based decryptor. The tests then
 * cover round trips, tampering, configured and too-short setting texts, and fresh salts. Tests
 * that build records use the fixture, which keeps a GlintTestHome alive for each test. The
 * expected key and vector come from the settings' fallback texts passed through SaltBuffer.
 */
#include "ads/glint/gla_crypto.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>

#include "ads/glint/gla_test_home.h"
#include "codec/aes.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "support/openssl_decrypt.h"

namespace ads::glint {
namespace {

// A fixed salt and time make the record repeatable; the salt's four bytes all differ, so a
// byte-order mistake shows.
constexpr std::uint32_t kSalt = 0x0A0B0C0D;
constexpr std::uint32_t kTime = 1300000000;  // 2011-03-13

std::string hexOf(std::span<const std::uint8_t> bytes) {
  return platform::hexString(bytes, platform::HexCase::Lower);
}

// Mirrors getLittleEndian on a string, so the checks do not rely on the code under test.
std::uint32_t littleEndianAt(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

class GLACryptoTest : public ::testing::Test {
 protected:
  GlintTestHome home_;
};

TEST(GLACryptoChecksumTest, IsAdler32WithBothSumsFromZero) {
  struct Case {
    std::string_view text;
    std::uint32_t checksum;
  };
  // "" gives 0 because both sums start at 0, and "a" gives a = b = 0x61.
  const Case cases[] = {
      {"", 0x00000000},
      {"a", 0x00610061},
      {"Wikipedia", 0x11DD0397},  // zlib's Adler-32 of it is 0x11E60398
  };
  for (const Case& c : cases) {
    const auto bytes = platform::bytesOf(c.text);
    EXPECT_EQ(GLACryptoCalculateCRC(bytes), c.checksum) << c.text;
    // zlib with a seed of 0 is the same sum; with its default seed of 1 it differs.
    EXPECT_EQ(GLACryptoCalculateCRC(bytes),
              adler32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    if (!c.text.empty()) {
      // adler32(0, nullptr, 0) returns zlib's initial value 1, so the seeded sum must differ for
      // any non-empty text.
      EXPECT_NE(GLACryptoCalculateCRC(bytes),
                adler32(adler32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
    }
  }
  // The sums wrap at 65521, as Adler-32's do.
  const std::string large(70000, '\xFF');
  // 70000 bytes of 0xFF push a past 65521 after 257 bytes (257 × 255 = 65535), so the reductions
  // are exercised.
  EXPECT_EQ(
      GLACryptoCalculateCRC(platform::bytesOf(large)),
      adler32(0, reinterpret_cast<const Bytef*>(large.data()), static_cast<uInt>(large.size())));
}

TEST(GLACryptoSaltTest, XorsTheFirstSixteenBytesWithTheSaltLowestByteFirst) {
  // Only the first 16 characters count, so the trailing "IGNORED" leaves the result unchanged.
  const auto buffer = SaltBuffer("0123456789abcdefIGNORED", 0x01020304);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(hexOf(*buffer), "34323032303634363c3a636367676767");
  // Fifteen bytes are one too few, so nothing comes back.
  EXPECT_FALSE(SaltBuffer("fifteen bytes..", 1));
}

TEST_F(GLACryptoTest, OpenSSLReadsTheRecordBack) {
  const auto record = GLACrypto::encryptMobileIdentifier(kSalt, kTime);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("v"), platform::Value(1));
  EXPECT_EQ(record->at("id"), platform::Value(kTestHashedIdentifier));
  EXPECT_EQ(record->at("t"), platform::Value(kTime));
  EXPECT_EQ(record->at("ivs"), platform::Value(kSalt));
  const std::string hex(*record->at("d").asString());
  // 128 hex digits are the 64 ciphertext bytes, and they must be upper case.
  EXPECT_EQ(hex.size(), 2 * EncryptionSizes::kCipherCapacity);
  EXPECT_EQ(hex, platform::uppercase(hex));

  // The expected key and vector assume that no setting overrides the fallback texts during this
  // test.
  const auto key = SaltBuffer(kCryptoKeyTextSetting.fallback, kSalt);
  const auto vector = SaltBuffer(kCryptoIVTextSetting.fallback, kSalt);
  ASSERT_TRUE(key && vector);
  const auto cipher = platform::bytesFromHexString(hex);
  ASSERT_TRUE(cipher);
  // The external decryptor checks the cipher mode and padding independently of codec::AES.
  const std::string plain = testsupport::opensslDecrypt(
      std::string_view(reinterpret_cast<const char*>(cipher->data()), cipher->size()), hexOf(*key),
      hexOf(*vector));
  ASSERT_EQ(plain.size(), EncryptionSizes::kRecordSize);
  EXPECT_EQ(littleEndianAt(plain, 0), 1u);
  EXPECT_EQ(littleEndianAt(plain, 4), kTime);
  EXPECT_EQ(plain.substr(8, 32), kTestHashedIdentifier);
  // Bytes 40 to 43 are the zero gap between identifier and checksum.
  EXPECT_EQ(plain.substr(40, 4), std::string(4, '\0'));
  EXPECT_EQ(littleEndianAt(plain, 44),
            adler32(0, reinterpret_cast<const Bytef*>(plain.data()), 44));
}

TEST_F(GLACryptoTest, DecryptingGivesTheFiveKeysBack) {
  const auto record = GLACrypto::encryptMobileIdentifier(kSalt, kTime);
  ASSERT_TRUE(record);
  EXPECT_EQ(GLACrypto::decryptMobileIdentifier(*record), record);
  // The time and identifier come from the record, not from the dictionary.
  platform::Dictionary claimed = *record;
  claimed.insert_or_assign("t", 0);
  claimed.insert_or_assign("id", "forged");
  // Forged "t" and "id" are ignored because decryption reads both from the record.
  EXPECT_EQ(GLACrypto::decryptMobileIdentifier(claimed), record);
}

TEST_F(GLACryptoTest, ABrokenOrIncompleteRecordGivesNothing) {
  const auto record = GLACrypto::encryptMobileIdentifier(kSalt, kTime);
  ASSERT_TRUE(record);
  const std::string hex(*record->at("d").asString());

  auto with = [&](std::string_view key, platform::Value value) {
    platform::Dictionary changed = *record;
    if (value.isNull()) {
      changed.erase(key);
    } else {
      changed.insert_or_assign(std::string(key), std::move(value));
    }
    return changed;
  };
  auto flipped = [&](std::size_t byte) {
    std::string text = hex;
    // Replaces the first hex digit of byte n with '0', or with '1' if it was '0', so the byte
    // always changes.
    text[2 * byte] = text[2 * byte] == '0' ? '1' : '0';
    return text;
  };
  // A ciphertext of the right key and vector but a record of another length.
  auto sealed = [&](std::size_t length) {
    const auto key = SaltBuffer(kCryptoKeyTextSetting.fallback, kSalt);
    const auto vector = SaltBuffer(kCryptoIVTextSetting.fallback, kSalt);
    // Enciphered with the right key and vector, so only the length check can reject it.
    const platform::Data plain(length, 'r');
    return platform::hexString(*codec::AESEncryptWithKey(plain, *key, *vector));
  };
  struct Case {
    const char* what;
    platform::Dictionary input;
  };
  // Bytes 3, 20 and 40 fall in the three record blocks and byte 60 in the padding block. "last
  // block missing" drops 32 hex digits, one 16-byte block. with(key, nullptr) removes the key.
  const Case cases[] = {
      {"byte of the first block flipped", with("d", flipped(3))},
      {"byte of the second block flipped", with("d", flipped(20))},
      {"byte of the third block flipped", with("d", flipped(40))},
      {"byte of the padding block flipped", with("d", flipped(60))},
      {"last block missing", with("d", hex.substr(0, hex.size() - 32))},
      {"odd hex", with("d", hex.substr(1))},
      {"not hex", with("d", "zz" + hex.substr(2))},
      {"a 47-byte record", with("d", sealed(47))},
      {"a 49-byte record", with("d", sealed(49))},
      {"another salt", with("ivs", kSalt + 1)},
      {"no ivs", with("ivs", nullptr)},
      {"no v", with("v", nullptr)},
      {"no d", with("d", nullptr)},
      {"d not text", with("d", 12)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(GLACrypto::decryptMobileIdentifier(c.input)) << c.what;
  }
}

TEST_F(GLACryptoTest, TheTextsComeFromSettings) {
  const auto builtIn = GLACrypto::encryptMobileIdentifier(kSalt, kTime);
  // Each ScopedSetting overrides its text until the test ends, so the built-in record no longer
  // deciphers.
  platform::ScopedSetting keyText(kCryptoKeyTextSetting, "another key text, long enough");
  platform::ScopedSetting vectorText(kCryptoIVTextSetting, "another vector text, long too");
  const auto configured = GLACrypto::encryptMobileIdentifier(kSalt, kTime);
  ASSERT_TRUE(builtIn && configured);
  EXPECT_NE(builtIn->at("d"), configured->at("d"));
  EXPECT_EQ(GLACrypto::decryptMobileIdentifier(*configured), configured);
  EXPECT_FALSE(GLACrypto::decryptMobileIdentifier(*builtIn));

  const auto cipher = platform::bytesFromHexString(*configured->at("d").asString());
  // Deciphering with keys derived from the configured texts shows that the settings, not the
  // fallbacks, were used.
  const std::string plain = testsupport::opensslDecrypt(
      std::string_view(reinterpret_cast<const char*>(cipher->data()), cipher->size()),
      hexOf(*SaltBuffer("another key text, long enough", kSalt)),
      hexOf(*SaltBuffer("another vector text, long too", kSalt)));
  EXPECT_EQ(plain.substr(8, 32), kTestHashedIdentifier);
}

TEST_F(GLACryptoTest, AShortTextSendsNothingAndNoSecretIsLogged) {
  platform::ScopedLogCapture log;
  // Twelve bytes are under the 16 needed, so keyAndVector fails and logs only the setting's name.
  platform::ScopedSetting keyText(kCryptoKeyTextSetting, "short secret");
  EXPECT_FALSE(GLACrypto::encryptMobileIdentifier(kSalt, kTime));
  EXPECT_TRUE(log.contains(kCryptoKeyTextSetting.key));
  // No logged line may contain the secret text or the hashed identifier.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("short secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(kTestHashedIdentifier), std::string::npos) << line;
  }
}

TEST_F(GLACryptoTest, EachRecordHasItsOwnSaltAndTheTimeOfNow) {
  std::set<std::int64_t> salts;
  const double before = platform::Date::now().timeIntervalSince1970();
  // Four random salts must be distinct and non-zero; a repeat among four 32-bit values is very
  // unlikely.
  for (int i = 0; i < 4; ++i) {
    const auto record = GLACrypto::encryptMobileIdentifier();
    ASSERT_TRUE(record);
    EXPECT_NE(record->at("ivs").integerValue(), 0);
    salts.insert(record->at("ivs").integerValue());
    // before is truncated like the record's time, so a record made later never reads as earlier.
    EXPECT_GE(record->at("t").integerValue(), static_cast<std::int64_t>(before));
    EXPECT_EQ(GLACrypto::decryptMobileIdentifier(*record), record);
  }
  EXPECT_EQ(salts.size(), 4u);
}

}  // namespace
}  // namespace ads::glint
