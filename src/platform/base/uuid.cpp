/*
 * Makes and checks version-4 UUID strings. It takes 16 bytes from getrandom, forces the version
 * and variant bits, hex-encodes them and inserts dashes. isUUIDString accepts only that same
 * 36-character layout.
 */
#include "platform/base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "platform/base/string_utils.h"

namespace platform {

namespace {

// getrandom may return fewer bytes than asked for, so this loops; it retries on EINTR and gives up
// on any other error.
bool randomBytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Dashes fall after hex groups of 8, 4, 4 and 4 characters.
constexpr bool isDashPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::optional<std::string> newUUIDString() {
  std::uint8_t b[16];
  if (!randomBytes(b)) return std::nullopt;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top bits 10 make character 19 one of 8, 9, A or B.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = hexString(b);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // This tests out.size(), not i, because each dash shifts positions: after 8 hex digits
    // out.size() is 8, so a dash goes in first.
    if (isDashPosition(out.size())) out += '-';
    out += hex[i];
  }
  return out;
}

bool isUUIDString(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isDashPosition(i)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
