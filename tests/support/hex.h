// Lower-case hex text of bytes, for comparing binary bodies and fields with fixtures, and
// back: the test peers log what they received in hex (tests/support/peer_common.py).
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

// The bytes of lower-case hex text. "-" stands for no bytes, as the peers log an empty
// field (a log line's fields must not be empty).
inline std::string unhex(std::string_view hex) {
  std::string out;
  if (hex == "-") return out;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c - 'a' + 10; };
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += char(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

}  // namespace testsupport
