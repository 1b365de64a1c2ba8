// MD5: the MD5 digest (RFC 1321) of text or bytes, as the 16 raw bytes or as upper-case
// hexadecimal, used for file names (object archive, cached files), signatures and hashed
// identifiers. Not for security: MD5 only names and fingerprints things here.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace codec {

class MD5 {
 public:
  static constexpr std::size_t kDigestLength = 16;
  using Digest = std::array<std::uint8_t, kDigestLength>;

  // The 16-byte digest of `bytes`.
  [[nodiscard]] static Digest digest(std::span<const std::uint8_t> bytes);
  // The 16-byte digest of the UTF-8 bytes of `text`.
  [[nodiscard]] static Digest digest(std::string_view text);
  // The digest of the UTF-8 bytes of `text` as 32 upper-case hex digits.
  [[nodiscard]] static std::string hash(std::string_view text);
};

}  // namespace codec
