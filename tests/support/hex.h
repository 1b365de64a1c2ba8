// Lower-case hex text of bytes, for comparing binary bodies and fields with fixtures.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace testsupport
