/*
 * Checks hmac_sha1 three ways: against fixed expected digests, against OpenSSL's HMAC over many
 * key and text lengths, and for leaving the caller's buffers unchanged and accepting null pointers
 * with zero lengths. Both implementations go through helpers that return lowercase hex, so their
 * results compare as strings.
 */
#include "codec/hmac_sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

namespace codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte becomes two lowercase hex digits, high nibble first; 0x5a gives "5a".
std::string hex(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; i++) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

Bytes keyBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string ourHmac(const Bytes& text, const Bytes& key) {
  std::uint8_t digest[kSHA1DigestLength];
  hmac_sha1(text.data(), static_cast<std::int32_t>(text.size()), key.data(),
            static_cast<std::uint32_t>(key.size()), digest);
  return hex(digest, sizeof digest);
}

// For empty inputs a one-byte static buffer is passed instead of a vector's data(), so OpenSSL
// always gets a non-null pointer.
std::string openSSLHmac(const Bytes& text, const Bytes& key) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const std::uint8_t kEmpty[1] = {0};
  HMAC(EVP_sha1(), key.empty() ? kEmpty : key.data(), static_cast<int>(key.size()),
       text.empty() ? kEmpty : text.data(), text.size(), digest, &length);
  return hex(digest, length);
}

TEST(HMACTest, GivesRFC2202Results) {
  Bytes key4;
  // A 25-byte key holding the values 1 to 25 in order.
  for (int i = 1; i <= 25; i++) key4.push_back(static_cast<std::uint8_t>(i));
  static const std::string kLargeKeyText =
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  const struct {
    const char* name;
    Bytes key;
    Bytes text;
    const char* digest;
  } cases[] = {
      {"1", Bytes(20, 0x0b), keyBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", keyBytes("Jefe"), keyBytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"4", key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"5", Bytes(20, 0x0c), keyBytes("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"6 (80-byte key)", Bytes(80, 0xaa),
       keyBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7 (80-byte key)", Bytes(80, 0xaa), keyBytes(kLargeKeyText),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // Both implementations are checked against the expected digest, so a wrong table entry makes
  // both fail rather than one.
  for (const auto& c : cases) {
    EXPECT_EQ(ourHmac(c.text, c.key), c.digest) << "case " << c.name;
    EXPECT_EQ(openSSLHmac(c.text, c.key), c.digest) << "case " << c.name;
  }
}

// Keys around the block size (64 used as is, 65 hashed first) and empty texts and keys,
// against OpenSSL's HMAC.
TEST(HMACTest, MatchesOpenSSLForKeysAroundTheBlockSize) {
  // A fixed seed makes the random keys and texts the same on every run.
  std::mt19937 random(7);
  auto randomBytes = [&](std::size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  };
  // Lengths 64 and 65 straddle the block size: 64 is used as is, 65 is hashed first. Zero covers
  // the empty key.
  for (std::size_t keyLength : {0, 1, 20, 63, 64, 65, 80, 128, 200}) {
    for (std::size_t textLength : {0, 1, 55, 64, 119, 1000}) {
      Bytes key = randomBytes(keyLength);
      Bytes text = randomBytes(textLength);
      EXPECT_EQ(ourHmac(text, key), openSSLHmac(text, key))
          << "key " << keyLength << " bytes, text " << textLength << " bytes";
    }
  }
}

TEST(HMACTest, LeavesKeyAndTextUnchanged) {
  // Being hashed first makes hmac_sha1 switch its key pointer to an internal buffer, and the test
  // checks that the caller's bytes are left untouched.
  const Bytes key(65, 0x5a);  // long enough to be hashed first
  const Bytes text = keyBytes("The quick brown fox");
  Bytes keyCopy = key;
  Bytes textCopy = text;
  std::uint8_t digest[kSHA1DigestLength];
  hmac_sha1(textCopy.data(), static_cast<std::int32_t>(textCopy.size()), keyCopy.data(),
            static_cast<std::uint32_t>(keyCopy.size()), digest);
  EXPECT_EQ(keyCopy, key);
  EXPECT_EQ(textCopy, text);
}

TEST(HMACTest, NullPointersAreFineForEmptyTextAndKey) {
  std::uint8_t digest[kSHA1DigestLength];
  // Null pointers are allowed here because both lengths are 0, and the result must match OpenSSL's
  // HMAC of an empty text under an empty key.
  hmac_sha1(nullptr, 0, nullptr, 0, digest);
  EXPECT_EQ(hex(digest, sizeof digest), openSSLHmac({}, {}));
}

}  // namespace
}  // namespace codec
