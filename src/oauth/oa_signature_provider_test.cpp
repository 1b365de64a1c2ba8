/*
 * Tests both signature providers against fixed expected outputs: HMAC-SHA1 results are compared as
 * whole Base64 strings, and PLAINTEXT must hand back the secret unchanged.
 */
#include "oauth/oa_signature_provider.h"

#include <gtest/gtest.h>

namespace oauth {
namespace {

struct SignCase {
  const char* text;
  const char* secret;
  const char* signature;
};

TEST(OASignatureProviderTest, HmacSha1GivesBase64OfTheDigest) {
  static const SignCase kCases[] = {
      // RFC 2202 test case 2: effcdf6ae5eb2fa2d27416d5f184df9c259a7c79.
      {"what do ya want for nothing?", "Jefe", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      // The photos.example.net example of the OAuth 1.0 protocol documents.
      {"GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
       "3Ddpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-"
       "SHA1%26oauth_timestamp%3D1191242096%26oauth_token%3Dnnch734d00sl2jdk%26oauth_version%"
       "3D1.0%26size%3Doriginal",
       "kd94hf93k423kf44&pfkkdhi9sl3r4s00", "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
  };
  OAHMAC_SHA1SignatureProvider provider;
  EXPECT_EQ(provider.name(), "HMAC-SHA1");
  for (const auto& c : kCases) {
    std::string signature = provider.signClearText(c.text, c.secret);
    EXPECT_EQ(signature, c.signature) << c.text;
    // A 20-byte digest in Base64 is seven groups of 4 characters, 28 in all, with the last group
    // padded by one "=".
    EXPECT_EQ(signature.size(), 28u) << c.text;
  }
}

TEST(OASignatureProviderTest, HmacSha1OfEmptyTextAndSecretIsWellFormed) {
  // HMAC-SHA1("", "") = fbdb1d1b18aa6c08324b7d64b71fb76370690e1d
  EXPECT_EQ(OAHMAC_SHA1SignatureProvider().signClearText("", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

TEST(OASignatureProviderTest, PlaintextIsTheSecretItself) {
  OAPlaintextSignatureProvider provider;
  EXPECT_EQ(provider.name(), "PLAINTEXT");
  // The secret comes back exactly as given, with no further escaping, whatever the text.
  EXPECT_EQ(provider.signClearText("ignored text", "cs%20x&ts"), "cs%20x&ts");
  EXPECT_EQ(provider.signClearText("", "cs&"), "cs&");
}

}  // namespace
}  // namespace oauth
