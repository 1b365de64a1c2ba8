// HMAC-SHA1 (RFC 2104, block size 64) over SHA1Init/SHA1Update/SHA1Final.
//
// Used by the OAuth "HMAC-SHA1" signature method. A plain function: the caller owns the
// text, the key (both only read) and the 20-byte digest buffer.
//
// Thread safety: no shared state; may be called from any thread.
#pragma once

#include <cstdint>

#include "codec/sha1.h"

namespace codec {

// HMAC-SHA1 of `text_len` bytes of `text` under `key_len` bytes of `key`, written to
// `digest` (20 bytes). Text first, key second. A key longer than 64 bytes is replaced by
// its SHA-1 digest. REQUIRES: text_len >= 0; `text` and `key` may be null when their
// length is 0.
void hmac_sha1(const std::uint8_t* text, std::int32_t text_len, const std::uint8_t* key,
               std::uint32_t key_len, std::uint8_t digest[kSHA1DigestLength]);

}  // namespace codec
