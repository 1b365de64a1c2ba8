/*
 * Computes HMAC-SHA1 by hashing the key's inner pad followed by the text, then the outer pad
 * followed by that inner digest. The key is first hashed down when it is longer than a block, and
 * all key material is zeroed before returning.
 */
#include "codec/hmac_sha1.h"

#include <string.h>  // explicit_bzero

#include <cassert>
#include <cstring>

namespace codec {

void hmac_sha1(const std::uint8_t* text, std::int32_t text_len, const std::uint8_t* key,
               std::uint32_t key_len, std::uint8_t digest[kSHA1DigestLength]) {
  // The cast to an unsigned length below relies on this.
  assert(text_len >= 0);
  SHA1Context context;
  std::uint8_t hashedKey[kSHA1DigestLength];
  // A 65-byte key, for example, becomes its 20-byte SHA-1 digest and is read from hashedKey from
  // then on.
  if (key_len > kSHA1BlockLength) {
    SHA1Init(&context);
    SHA1Update(&context, key, key_len);
    SHA1Final(hashedKey, &context);
    key = hashedKey;
    key_len = kSHA1DigestLength;
  }

  // Zero-filled, so a key shorter than 64 bytes is padded with zeros before the XOR.
  std::uint8_t innerPad[kSHA1BlockLength] = {};
  std::uint8_t outerPad[kSHA1BlockLength] = {};
  // Skips the copy for an empty key, so a null `key` is never read.
  if (key_len > 0) {
    std::memcpy(innerPad, key, key_len);
    std::memcpy(outerPad, key, key_len);
  }
  for (std::size_t i = 0; i < kSHA1BlockLength; i++) {
    innerPad[i] ^= 0x36;
    outerPad[i] ^= 0x5C;
  }

  std::uint8_t innerDigest[kSHA1DigestLength];
  SHA1Init(&context);
  SHA1Update(&context, innerPad, kSHA1BlockLength);
  SHA1Update(&context, text, static_cast<std::uint32_t>(text_len));
  SHA1Final(innerDigest, &context);

  SHA1Init(&context);
  SHA1Update(&context, outerPad, kSHA1BlockLength);
  SHA1Update(&context, innerDigest, kSHA1DigestLength);
  SHA1Final(digest, &context);

  // The pads and the hashed key are key material.
  explicit_bzero(innerPad, sizeof innerPad);
  explicit_bzero(outerPad, sizeof outerPad);
  explicit_bzero(hashedKey, sizeof hashedKey);
  // The inner digest is zeroed as well.
  explicit_bzero(innerDigest, sizeof innerDigest);
}

}  // namespace codec
