/*
 * Implements streaming SHA-1. SHA1Init sets the state, and SHA1Update adds to the bit count and
 * feeds full 64-byte blocks to compressBlocks, either from the context's buffer or straight from
 * the input, keeping any tail in the buffer. SHA1Final pads, appends the bit count, writes the
 * digest and wipes the context. compressBlocks holds the 80 rounds, spelled out through macros,
 * and SHA1Transform exposes it for a single block.
 */
#include "codec/sha1.h"

#include <string.h>  // explicit_bzero

#include <cstring>

namespace codec {

namespace {

// This is only called with 1, 5 and 30, so neither shift is by 32 bits, which would be undefined
// for a 32-bit value.
inline std::uint32_t rol(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// The word is assembled from single bytes, so the input may start at any address and the result
// does not depend on the host's byte order.
inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// The 80 rounds are written out one by one, and the message schedule is a 16-word ring:
// w[i & 15] is replaced by the expanded word when round i >= 16 needs it.
#define SHA1_BLK0(i) (w[i] = loadBigEndian(block + 4 * (i)))
// Modulo 16, the ring indices i+13, i+8 and i+2 hold the words of rounds i-3, i-8 and i-14, and
// w[i&15] still holds round i-16's word. For example, round 16 XORs w[13], w[8], w[2] and w[0].
#define SHA1_BLK(i) \
  (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// Each round adds into u and rotates x by 30. Callers shift the five names by one place per round
// instead of moving values, so after five rounds the roles are back where they began.
#define SHA1_R0(v, x, y, z, u, i)                                     \
  do {                                                                \
    u += ((x & (y ^ z)) ^ z) + SHA1_BLK0(i) + 0x5A827999 + rol(v, 5); \
    x = rol(x, 30);                                                   \
  } while (0)
// R0 and R1 use the same choose function and constant; R0 reads the word from the block, while R1
// expands it from the ring.
#define SHA1_R1(v, x, y, z, u, i)                                    \
  do {                                                               \
    u += ((x & (y ^ z)) ^ z) + SHA1_BLK(i) + 0x5A827999 + rol(v, 5); \
    x = rol(x, 30);                                                  \
  } while (0)
#define SHA1_R2(v, x, y, z, u, i)                            \
  do {                                                       \
    u += (x ^ y ^ z) + SHA1_BLK(i) + 0x6ED9EBA1 + rol(v, 5); \
    x = rol(x, 30);                                          \
  } while (0)
// This is the majority function, set in each bit where at least two of x, y and z are set. R2 and
// R4 use the parity function instead and differ only in their constant.
#define SHA1_R3(v, x, y, z, u, i)                                          \
  do {                                                                     \
    u += (((x | y) & z) | (x & y)) + SHA1_BLK(i) + 0x8F1BBCDC + rol(v, 5); \
    x = rol(x, 30);                                                        \
  } while (0)
#define SHA1_R4(v, x, y, z, u, i)                            \
  do {                                                       \
    u += (x ^ y ^ z) + SHA1_BLK(i) + 0xCA62C1D6 + rol(v, 5); \
    x = rol(x, 30);                                          \
  } while (0)

namespace {

// Compresses `blocks` consecutive 64-byte blocks of `data` (only read) into `state`. A whole
// run of input blocks comes here in one call, so the working words stay in registers from
// one block to the next, and the schedule, which holds message words, is cleared once at
// the end rather than after every block.
void compressBlocks(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) {
  // This schedule holds message words, which is why it is cleared after the last block.
  std::uint32_t w[16];
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (const std::uint8_t* block = data; blocks > 0; blocks--, block += kSHA1BlockLength) {
    SHA1_R0(a, b, c, d, e, 0);
    SHA1_R0(e, a, b, c, d, 1);
    SHA1_R0(d, e, a, b, c, 2);
    SHA1_R0(c, d, e, a, b, 3);
    SHA1_R0(b, c, d, e, a, 4);
    SHA1_R0(a, b, c, d, e, 5);
    SHA1_R0(e, a, b, c, d, 6);
    SHA1_R0(d, e, a, b, c, 7);
    SHA1_R0(c, d, e, a, b, 8);
    SHA1_R0(b, c, d, e, a, 9);
    SHA1_R0(a, b, c, d, e, 10);
    SHA1_R0(e, a, b, c, d, 11);
    SHA1_R0(d, e, a, b, c, 12);
    SHA1_R0(c, d, e, a, b, 13);
    SHA1_R0(b, c, d, e, a, 14);
    SHA1_R0(a, b, c, d, e, 15);
    // From round 16 on, each word is expanded from the ring rather than read from the block.
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);

    SHA1_R2(a, b, c, d, e, 20);
    SHA1_R2(e, a, b, c, d, 21);
    SHA1_R2(d, e, a, b, c, 22);
    SHA1_R2(c, d, e, a, b, 23);
    SHA1_R2(b, c, d, e, a, 24);
    SHA1_R2(a, b, c, d, e, 25);
    SHA1_R2(e, a, b, c, d, 26);
    SHA1_R2(d, e, a, b, c, 27);
    SHA1_R2(c, d, e, a, b, 28);
    SHA1_R2(b, c, d, e, a, 29);
    SHA1_R2(a, b, c, d, e, 30);
    SHA1_R2(e, a, b, c, d, 31);
    SHA1_R2(d, e, a, b, c, 32);
    SHA1_R2(c, d, e, a, b, 33);
    SHA1_R2(b, c, d, e, a, 34);
    SHA1_R2(a, b, c, d, e, 35);
    SHA1_R2(e, a, b, c, d, 36);
    SHA1_R2(d, e, a, b, c, 37);
    SHA1_R2(c, d, e, a, b, 38);
    SHA1_R2(b, c, d, e, a, 39);

    SHA1_R3(a, b, c, d, e, 40);
    SHA1_R3(e, a, b, c, d, 41);
    SHA1_R3(d, e, a, b, c, 42);
    SHA1_R3(c, d, e, a, b, 43);
    SHA1_R3(b, c, d, e, a, 44);
    SHA1_R3(a, b, c, d, e, 45);
    SHA1_R3(e, a, b, c, d, 46);
    SHA1_R3(d, e, a, b, c, 47);
    SHA1_R3(c, d, e, a, b, 48);
    SHA1_R3(b, c, d, e, a, 49);
    SHA1_R3(a, b, c, d, e, 50);
    SHA1_R3(e, a, b, c, d, 51);
    SHA1_R3(d, e, a, b, c, 52);
    SHA1_R3(c, d, e, a, b, 53);
    SHA1_R3(b, c, d, e, a, 54);
    SHA1_R3(a, b, c, d, e, 55);
    SHA1_R3(e, a, b, c, d, 56);
    SHA1_R3(d, e, a, b, c, 57);
    SHA1_R3(c, d, e, a, b, 58);
    SHA1_R3(b, c, d, e, a, 59);

    SHA1_R4(a, b, c, d, e, 60);
    SHA1_R4(e, a, b, c, d, 61);
    SHA1_R4(d, e, a, b, c, 62);
    SHA1_R4(c, d, e, a, b, 63);
    SHA1_R4(b, c, d, e, a, 64);
    SHA1_R4(a, b, c, d, e, 65);
    SHA1_R4(e, a, b, c, d, 66);
    SHA1_R4(d, e, a, b, c, 67);
    SHA1_R4(c, d, e, a, b, 68);
    SHA1_R4(b, c, d, e, a, 69);
    SHA1_R4(a, b, c, d, e, 70);
    SHA1_R4(e, a, b, c, d, 71);
    SHA1_R4(d, e, a, b, c, 72);
    SHA1_R4(c, d, e, a, b, 73);
    SHA1_R4(b, c, d, e, a, 74);
    SHA1_R4(a, b, c, d, e, 75);
    SHA1_R4(e, a, b, c, d, 76);
    SHA1_R4(d, e, a, b, c, 77);
    SHA1_R4(c, d, e, a, b, 78);
    SHA1_R4(b, c, d, e, a, 79);

    // Adds the block's result into the state and starts the next block's working words from the
    // new state.
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
  }
  // explicit_bzero is used because the compiler may drop a plain memset of a local that is about
  // to go out of scope as a dead store.
  explicit_bzero(w, sizeof w);
}

}  // namespace

#undef SHA1_BLK0
#undef SHA1_BLK
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4

// Compresses one block into state without touching any bit count, so the caller must handle
// padding and length.
void SHA1Transform(std::uint32_t state[5], const std::uint8_t block[kSHA1BlockLength]) {
  compressBlocks(state, block, 1);
}

// Only state and count are set. The buffer is left as it is because SHA1Update never compresses
// buffer bytes it has not written itself.
void SHA1Init(SHA1Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
  context->count[0] = 0;
  context->count[1] = 0;
}

void SHA1Update(SHA1Context* context, const std::uint8_t* data, std::uint32_t len) {
  // Returning first means a null data pointer with zero length never reaches memcpy.
  if (len == 0) return;
  // For example, after 70 bytes the count is 560 bits, and (560 >> 3) & 63 leaves 6 waiting bytes.
  std::uint32_t j = (context->count[0] >> 3) & 63;  // bytes waiting in the buffer
  // The bit count grows by len * 8. A wrap of the low word shows as a result smaller than before
  // and is carried, and len >> 29 adds the top three bits of len that the shift pushed out.
  std::uint32_t low = context->count[0] + (len << 3);
  if (low < context->count[0]) context->count[1]++;
  context->count[0] = low;
  context->count[1] += len >> 29;

  std::uint32_t i = 0;
  // This is true when the waiting bytes plus the new ones fill at least one block.
  if (j + len > 63) {
    if (j > 0) {
      // Tops the buffer up to 64 bytes and compresses it; for example, with j = 6 the first 58
      // input bytes go into the buffer.
      i = 64 - j;
      std::memcpy(&context->buffer[j], data, i);
      compressBlocks(context->state, context->buffer, 1);
      j = 0;
    }
    // Whole blocks go straight from the input, which is only read.
    std::uint32_t blocks = (len - i) / kSHA1BlockLength;
    if (blocks > 0) {
      compressBlocks(context->state, &data[i], blocks);
      i += blocks * kSHA1BlockLength;
    }
  }
  // Whatever is left, fewer than 64 bytes, is kept for the next call. When no block was filled, j
  // and i still have the values they had before the branch.
  std::memcpy(&context->buffer[j], &data[i], len - i);
}

void SHA1Final(std::uint8_t digest[kSHA1DigestLength], SHA1Context* context) {
  // The count is captured before the padding because feeding the padding changes it.
  std::uint8_t finalcount[8];
  for (int i = 0; i < 8; i++) {
    // High word first, each word big-endian.
    finalcount[i] =
        static_cast<std::uint8_t>(context->count[i >= 4 ? 0 : 1] >> ((3 - (i & 3)) * 8));
  }
  static const std::uint8_t kPadding[kSHA1BlockLength] = {0x80};
  std::uint32_t used = (context->count[0] >> 3) & 63;
  // Padding brings the length to 56 modulo 64 so that the 8 count bytes close a block. For
  // example, 55 waiting bytes take 1 padding byte and 56 take 64, so there is always at least the
  // 0x80 byte.
  std::uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  SHA1Update(context, kPadding, padLength);
  SHA1Update(context, finalcount, 8);
  for (std::size_t i = 0; i < kSHA1DigestLength; i++) {
    // Each state word is written big-endian: byte i comes from word i / 4, highest byte first.
    digest[i] = static_cast<std::uint8_t>(context->state[i >> 2] >> ((3 - (i & 3)) * 8));
  }
  explicit_bzero(context, sizeof *context);
  // finalcount is wiped too because it holds the message length.
  explicit_bzero(finalcount, sizeof finalcount);
}

}  // namespace codec
