/*
 * Checks the AES wrappers against OpenSSL itself and against a known-answer block. It covers
 * ciphertext sizes, how keys are padded or cut, whether the vector is used as given, round trips
 * over lengths around the block size, and refusals for an empty key and for broken ciphertext.
 * Results are compared as optionals, so a refused result equals only another refused one.
 */
#include "codec/aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "codec/base64_additions.h"
#include "support/openssl_decrypt.h"

namespace codec {
namespace {

platform::Data bytes(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

// The plaintext as `openssl enc -d` recovers it with this key (hex) and IV (hex).
std::string opensslDecrypt(const platform::Data& cipher, const std::string& hexKey,
                           std::string_view hexIV = testsupport::kZeroHexIV) {
  return testsupport::opensslDecrypt(
      std::string_view(reinterpret_cast<const char*>(cipher.data()), cipher.size()), hexKey, hexIV);
}

using Block = std::array<std::uint8_t, kAESBlockSize>;

// Longer text is cut to 16 bytes and shorter text zero-filled: "vector" gives six bytes followed
// by ten zeros.
Block blockOf(std::string_view text) {
  Block block{};
  std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
  return block;
}

TEST(AESTest, CiphertextSizesAndOpenSSLReadsThemBack) {
  struct Case {
    std::string text;
    std::size_t cipherSize;
    std::size_t base64Size;
  };
  // PKCS#7 always adds padding: 5 bytes give one block, 16 bytes a whole extra block (32), and
  // empty input one block of padding alone. 16 bytes are 24 Base64 characters and 32 are 44.
  const Case cases[] = {{"hello", 16, 24}, {"sixteen bytes!!!", 32, 44}, {"", 16, 24}};
  const platform::Data key = bytes("0123456789abcdef");
  for (const Case& c : cases) {
    auto cipher = AESEncryptWithKey(bytes(c.text), key);
    ASSERT_TRUE(cipher) << c.text;
    EXPECT_EQ(cipher->size(), c.cipherSize) << c.text;
    EXPECT_EQ(encodeBase64ForData(*cipher).size(), c.base64Size) << c.text;
    // openssl gets the same key as hex together with the default zero vector. This checks that the
    // output is readable by another implementation, not just a round trip through this code.
    EXPECT_EQ(opensslDecrypt(*cipher, "30313233343536373839616263646566"), c.text);
  }
}

TEST(AESTest, AShortKeyIsZeroPaddedAndALongOneCut) {
  auto shortKey = AESEncryptWithKey(bytes("hello"), bytes("0123456789"));
  ASSERT_TRUE(shortKey);
  // openssl is given the key with its missing six bytes as zeros.
  EXPECT_EQ(opensslDecrypt(*shortKey, "30313233343536373839000000000000"), "hello");
  // Bytes past the sixteenth are ignored, so both keys give the same ciphertext.
  EXPECT_EQ(AESEncryptWithKey(bytes("hello"), bytes("0123456789abcdefEXTRA")),
            AESEncryptWithKey(bytes("hello"), bytes("0123456789abcdef")));
}

TEST(AESTest, AnEmptyKeyEncryptsNothing) {
  EXPECT_FALSE(AESEncryptWithKey(bytes("hello"), {}));
  EXPECT_FALSE(AESEncryptWithKey(bytes("hello"), {}, blockOf("vector")));
  // Even a well-formed 16-byte block is refused when the key is empty.
  EXPECT_FALSE(AESDecryptWithKey(Block{}, {}, blockOf("vector")));
}

TEST(AESTest, TheVectorIsUsedAsGivenAndOpenSSLReadsItBack) {
  // NIST SP 800-38A, F.2.1 (CBC-AES128), first block; PKCS#7 adds a second one.
  const platform::Data key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  const Block iv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const platform::Data plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  const platform::Data firstBlock = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46,
                                     0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d};
  auto cipher = AESEncryptWithKey(plain, key, iv);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);
  // Only the first block has a known answer; the second block is padding.
  EXPECT_EQ(platform::Data(cipher->begin(), cipher->begin() + 16), firstBlock);

  auto text = AESEncryptWithKey(bytes("the device record"), bytes("0123456789abcdef"),
                                blockOf("fedcba9876543210"));
  ASSERT_TRUE(text);
  EXPECT_EQ(
      opensslDecrypt(*text, "30313233343536373839616263646566", "66656463626139383736353433323130"),
      "the device record");
  // The two-argument form is the same cipher with a zero vector.
  EXPECT_EQ(AESEncryptWithKey(bytes("hello"), key),
            AESEncryptWithKey(bytes("hello"), key, Block{}));
}

TEST(AESTest, DecryptingRecoversThePlaintextOfEveryLength) {
  const platform::Data key = bytes("0123456789abcdef");
  const Block iv = blockOf("an init vector!!");
  // These lengths give padding of 16, 15, 1, 16, 15 and 16 bytes, and they cover the empty input
  // and the block boundary on both sides.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 48u}) {
    // The fill byte changes with the length ('r' for 17), so a mix-up between cases would show.
    const platform::Data plain(length, static_cast<std::uint8_t>('a' + length % 26));
    auto cipher = AESEncryptWithKey(plain, key, iv);
    ASSERT_TRUE(cipher) << length;
    EXPECT_EQ(AESDecryptWithKey(*cipher, key, iv), plain) << length;
  }
}

TEST(AESTest, DecryptingRefusesBrokenCiphertext) {
  const platform::Data key = bytes("0123456789abcdef");
  const Block iv = blockOf("an init vector!!");
  auto cipher =
      AESEncryptWithKey(bytes("forty-eight bytes of a record, more or less...."), key, iv);
  ASSERT_TRUE(cipher);

  EXPECT_FALSE(AESDecryptWithKey({}, key, iv)) << "empty";
  // One byte short of whole blocks, so the length check refuses it before any decryption.
  EXPECT_FALSE(AESDecryptWithKey(std::span(*cipher).first(cipher->size() - 1), key, iv))
      << "not whole blocks";
  platform::Data lastByteFlipped = *cipher;
  // In CBC, a changed byte of the last ciphertext block garbles the whole last plaintext block.
  // Here its padding then no longer checks out.
  lastByteFlipped.back() ^= 0x01;
  EXPECT_FALSE(AESDecryptWithKey(lastByteFlipped, key, iv)) << "padding broken";
  // A wrong vector only garbles the first block (CBC), so the padding still checks out:
  // callers that must notice it check their own contents (a checksum, a length).
  auto wrongVector = AESDecryptWithKey(*cipher, key, blockOf("another vector.."));
  ASSERT_TRUE(wrongVector);
  const platform::Data plain = bytes("forty-eight bytes of a record, more or less....");
  EXPECT_NE(platform::Data(wrongVector->begin(), wrongVector->begin() + 16),
            platform::Data(plain.begin(), plain.begin() + 16));
  EXPECT_EQ(platform::Data(wrongVector->begin() + 16, wrongVector->end()),
            platform::Data(plain.begin() + 16, plain.end()));
}

}  // namespace
}  // namespace codec
