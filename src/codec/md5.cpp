/*
 * Computes MD5 in one pass through libmd's MD5Init, MD5Update and MD5Final, and the text overloads
 * reuse the byte digest.
 */
#include "codec/md5.h"

#include <md5.h>

#include "platform/base/string_utils.h"

namespace codec {

// MD5Final writes the library's digest length into out, so the two lengths must agree.
static_assert(MD5::kDigestLength == MD5_DIGEST_LENGTH);

MD5::Digest MD5::digest(std::span<const std::uint8_t> bytes) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, bytes.data(), bytes.size());
  Digest out;
  MD5Final(out.data(), &context);
  return out;
}

MD5::Digest MD5::digest(std::string_view text) {
  return digest(platform::bytesOf(text));
}

std::string MD5::hash(std::string_view text) {
  return platform::hexString(digest(text));
}

}  // namespace codec
