// MD5: the upper-case hexadecimal MD5 digest of a string, used for file names (object
// archive) and signatures.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace codec {

class MD5 {
 public:
  // The MD5 digest (RFC 1321) of the UTF-8 bytes of `text` as 32 upper-case hex digits.
  [[nodiscard]] static std::string hash(std::string_view text);
};

}  // namespace codec
