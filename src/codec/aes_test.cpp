#include "codec/aes.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/base64_additions.h"
#include "support/openssl_decrypt.h"

namespace codec {
namespace {

platform::Data bytes(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

// The plaintext as `openssl enc -d` recovers it with this key (hex) and a zero IV.
std::string opensslDecrypt(const platform::Data& cipher, const std::string& hexKey) {
  return testsupport::opensslDecrypt(
      std::string_view(reinterpret_cast<const char*>(cipher.data()), cipher.size()), hexKey);
}

TEST(AESTest, CiphertextSizesAndOpenSSLReadsThemBack) {
  struct Case {
    std::string text;
    std::size_t cipherSize;
    std::size_t base64Size;
  };
  const Case cases[] = {{"hello", 16, 24}, {"sixteen bytes!!!", 32, 44}, {"", 16, 24}};
  const platform::Data key = bytes("0123456789abcdef");
  for (const Case& c : cases) {
    auto cipher = AESEncryptWithKey(bytes(c.text), key);
    ASSERT_TRUE(cipher) << c.text;
    EXPECT_EQ(cipher->size(), c.cipherSize) << c.text;
    EXPECT_EQ(encodeBase64ForData(*cipher).size(), c.base64Size) << c.text;
    EXPECT_EQ(opensslDecrypt(*cipher, "30313233343536373839616263646566"), c.text);
  }
}

TEST(AESTest, AShortKeyIsZeroPaddedAndALongOneCut) {
  auto shortKey = AESEncryptWithKey(bytes("hello"), bytes("0123456789"));
  ASSERT_TRUE(shortKey);
  EXPECT_EQ(opensslDecrypt(*shortKey, "30313233343536373839000000000000"), "hello");
  EXPECT_EQ(AESEncryptWithKey(bytes("hello"), bytes("0123456789abcdefEXTRA")),
            AESEncryptWithKey(bytes("hello"), bytes("0123456789abcdef")));
}

TEST(AESTest, AnEmptyKeyEncryptsNothing) {
  EXPECT_FALSE(AESEncryptWithKey(bytes("hello"), {}));
}

}  // namespace
}  // namespace codec
