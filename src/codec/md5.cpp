#include "codec/md5.h"

#include <md5.h>

#include <cstdio>

namespace codec {

std::string MD5::hash(std::string_view text) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  std::string hex;
  hex.reserve(2 * MD5_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace codec
