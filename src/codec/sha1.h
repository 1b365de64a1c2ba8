// SHA-1 message digest (FIPS 180-1), streaming.
//
// The OAuth "HMAC-SHA1" signature is the only user (through hmac_sha1()). The routines are
// plain functions over a caller-owned context: SHA1Init(), any number of SHA1Update()
// calls with any lengths (zero included), then SHA1Final(), which writes the 20-byte
// digest and clears the context, so it must be initialised again before reuse.
//
// libmd exports C functions with the same names; these live in namespace codec and have
// C++ linkage, so the two never clash at link time. Code that includes both headers must
// qualify the calls.
//
// Thread safety: no shared state. A context may be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

inline constexpr std::size_t kSHA1DigestLength = 20;
inline constexpr std::size_t kSHA1BlockLength = 64;

// Owned by the caller; fields in the order of the classic C context.
struct SHA1Context {
  std::uint32_t state[5];
  // Number of message bits so far: low word first, carries into the high word.
  std::uint32_t count[2];
  // Input not yet compressed.
  std::uint8_t buffer[kSHA1BlockLength];
};

// Sets the FIPS 180-1 initial state and a bit count of zero.
void SHA1Init(SHA1Context* context);

// Feeds `len` bytes of `data` (which is only read). `data` may be null when `len` is 0.
void SHA1Update(SHA1Context* context, const std::uint8_t* data, std::uint32_t len);

// Pads, writes the digest (big-endian state words) and clears the whole context.
void SHA1Final(std::uint8_t digest[kSHA1DigestLength], SHA1Context* context);

// The compression function over one 64-byte block (only read).
void SHA1Transform(std::uint32_t state[5], const std::uint8_t block[kSHA1BlockLength]);

}  // namespace codec
