/*
 * Tests the streaming SHA-1 against fixed digests and against OpenSSL's one-shot SHA1 over many
 * lengths, random cuts and an unaligned start. It also checks that SHA1Final wipes the context,
 * that the input is never written, that the bit count carries and that SHA1Transform alone
 * compresses a block. The helpers feed a message through SHA1Init, SHA1Update and SHA1Final and
 * return the digest as lower-case hex, the form in which both sides are compared.
 */
#include "codec/sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace codec {
namespace {

// Writes two lower-case digits per byte, high nibble first.
std::string hex(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; i++) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Computes the digest of a whole message with a single SHA1Update call.
std::string sha1Hex(const std::string& message) {
  SHA1Context context;
  SHA1Init(&context);
  SHA1Update(&context, reinterpret_cast<const std::uint8_t*>(message.data()),
             static_cast<std::uint32_t>(message.size()));
  std::uint8_t digest[kSHA1DigestLength];
  SHA1Final(digest, &context);
  return hex(digest, sizeof digest);
}

TEST(SHA1Test, GivesFIPSTestResults) {
  static const struct {
    const char* name;
    std::string message;
    const char* digest;
  } kCases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sha1Hex(c.message), c.digest) << c.name;
  }
}

TEST(SHA1Test, MillionLettersInRandomPiecesGiveTheSameDigest) {
  const std::string message(1000000, 'a');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    // Piece sizes from 0 to 300 include zero-length updates and pieces that straddle the buffer at
    // every fill level.
    std::uniform_int_distribution<std::uint32_t> pieceSize(0, 300);
    SHA1Context context;
    SHA1Init(&context);
    std::size_t fed = 0;
    while (fed < message.size()) {
      // The min cuts the last piece down to what is left of the message.
      std::uint32_t piece = std::min<std::uint32_t>(
          pieceSize(random), static_cast<std::uint32_t>(message.size() - fed));
      SHA1Update(&context, bytes + fed, piece);
      fed += piece;
    }
    std::uint8_t digest[kSHA1DigestLength];
    SHA1Final(digest, &context);
    EXPECT_EQ(hex(digest, sizeof digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f")
        << "seed " << seed;
  }
}

// Every message length around the padding boundaries (55, 56, 63, 64, 119, 120...), fed
// whole and byte by byte, against OpenSSL's SHA-1.
TEST(SHA1Test, MatchesOpenSSLForEveryLengthUpTo200) {
  // A fixed seed keeps the message the same from run to run.
  std::mt19937 random(42);
  std::vector<std::uint8_t> message(200);
  for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
  // The bound is inclusive, so lengths 0 and 200 are both checked.
  for (std::uint32_t length = 0; length <= message.size(); length++) {
    std::uint8_t expected[SHA_DIGEST_LENGTH];
    ::SHA1(message.data(), length, expected);

    SHA1Context whole;
    SHA1Init(&whole);
    SHA1Update(&whole, message.data(), length);
    std::uint8_t digest[kSHA1DigestLength];
    SHA1Final(digest, &whole);
    EXPECT_EQ(hex(digest, 20), hex(expected, 20)) << "whole, length " << length;

    SHA1Context bytewise;
    SHA1Init(&bytewise);
    // Feeding one byte per call sends every byte through the buffer, so each block is compressed
    // from there.
    for (std::uint32_t i = 0; i < length; i++) SHA1Update(&bytewise, &message[i], 1);
    SHA1Final(digest, &bytewise);
    EXPECT_EQ(hex(digest, 20), hex(expected, 20)) << "byte by byte, length " << length;
  }
}

TEST(SHA1Test, FinalClearsTheContextAndLeavesTheInputAlone) {
  std::vector<std::uint8_t> input(150);
  for (std::size_t i = 0; i < input.size(); i++) input[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> copy = input;
  SHA1Context context;
  SHA1Init(&context);
  SHA1Update(&context, input.data(), static_cast<std::uint32_t>(input.size()));
  std::uint8_t digest[kSHA1DigestLength];
  SHA1Final(digest, &context);

  EXPECT_EQ(input, copy);
  SHA1Context zero;
  // A context of all zero bytes, which SHA1Final must leave the used context equal to in every
  // byte, buffer included.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);
}

TEST(SHA1Test, BitCountCarriesIntoTheHighWord) {
  SHA1Context context;
  SHA1Init(&context);
  // 0xFFFFFFF8 bits plus the 24 bits of 3 bytes is 2^32 + 16, so the low word wraps to 16 and the
  // high word takes the carry.
  context.count[0] = 0xFFFFFFF8;  // one byte short of 2^32 bits
  const std::uint8_t bytes[3] = {1, 2, 3};
  SHA1Update(&context, bytes, 3);
  EXPECT_EQ(context.count[0], 16u);
  EXPECT_EQ(context.count[1], 1u);
}

// `message` fed in runs that end at `cuts` (ascending, within the message).
std::string sha1HexCutAt(const std::vector<std::uint8_t>& message,
                         const std::vector<std::size_t>& cuts) {
  SHA1Context context;
  SHA1Init(&context);
  std::size_t fed = 0;
  for (std::size_t cut : cuts) {
    // Repeated cuts give zero-length updates, and the update after the loop feeds the rest after
    // the final cut.
    SHA1Update(&context, message.data() + fed, static_cast<std::uint32_t>(cut - fed));
    fed = cut;
  }
  SHA1Update(&context, message.data() + fed, static_cast<std::uint32_t>(message.size() - fed));
  std::uint8_t digest[kSHA1DigestLength];
  SHA1Final(digest, &context);
  return hex(digest, sizeof digest);
}

// Lengths 0 to 300 and a few megabytes of random bytes, fed whole, cut at random places and from
// an odd address, against OpenSSL's SHA-1.
TEST(SHA1Test, MatchesOpenSSLForRandomMessagesAndCuts) {
  std::mt19937 random(3124);
  auto check = [&random](std::size_t size) {
    // The spare byte in front makes buffer.data() + 1 below an address one past the allocation's
    // start, holding the same bytes as message.
    std::vector<std::uint8_t> buffer(size + 1);
    for (auto& byte : buffer) byte = static_cast<std::uint8_t>(random());
    // message holds those bytes in its own allocation, which is what OpenSSL and the cut runs
    // read.
    const std::vector<std::uint8_t> message(buffer.begin() + 1, buffer.end());
    std::uint8_t expected[SHA_DIGEST_LENGTH];
    ::SHA1(message.data(), message.size(), expected);
    const std::string expectedHex = hex(expected, sizeof expected);

    ASSERT_EQ(sha1HexCutAt(message, {}), expectedHex) << size << " bytes whole";
    for (int round = 0; round < 4; round++) {
      // Each round uses one to four cuts, and for an empty message every cut is 0.
      std::vector<std::size_t> cuts(1 + random() % 4);
      for (auto& cut : cuts) cut = size == 0 ? 0 : random() % (size + 1);
      // The cuts are sorted because sha1HexCutAt needs them in ascending order.
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(sha1HexCutAt(message, cuts), expectedHex) << size << " bytes cut up";
    }

    // Whole blocks are read in place, so an input that starts at an odd address must do too.
    SHA1Context context;
    SHA1Init(&context);
    SHA1Update(&context, buffer.data() + 1, static_cast<std::uint32_t>(size));
    std::uint8_t digest[kSHA1DigestLength];
    SHA1Final(digest, &context);
    ASSERT_EQ(hex(digest, sizeof digest), expectedHex) << size << " bytes from an odd address";
  };
  for (std::size_t size = 0; size <= 300; size++) check(size);
  // 3 MiB plus 7 bytes is 49152 whole blocks read in one update, plus a 7-byte tail left in the
  // buffer.
  check((3 << 20) + 7);
}

// SHA1Transform on its own: the two blocks of a padded 64-byte message give its digest.
TEST(SHA1Test, TransformCompressesOneBlock) {
  // The blocks are zero-initialised, so the second block needs only the 0x80 byte and the length
  // set.
  std::uint8_t blocks[2][kSHA1BlockLength] = {};
  for (std::size_t i = 0; i < kSHA1BlockLength; i++)
    blocks[0][i] = static_cast<std::uint8_t>(i * 5 + 1);
  blocks[1][0] = 0x80;
  // The length 512 is 0x200, and it ends the second block, so byte 62 holds 0x02 and byte 63 stays
  // 0.
  blocks[1][kSHA1BlockLength - 2] = 0x02;  // 512 bits, big-endian
  // This is the same initial state that SHA1Init sets.
  std::uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const std::vector<std::uint8_t> copy(blocks[0], blocks[0] + kSHA1BlockLength);
  SHA1Transform(state, blocks[0]);
  SHA1Transform(state, blocks[1]);
  std::uint8_t digest[kSHA1DigestLength];
  for (std::size_t i = 0; i < kSHA1DigestLength; i++) {
    // Writes big-endian words, the same way SHA1Final writes them.
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  }
  std::uint8_t expected[SHA_DIGEST_LENGTH];
  ::SHA1(copy.data(), copy.size(), expected);
  EXPECT_EQ(hex(digest, sizeof digest), hex(expected, sizeof expected));
  // SHA1Transform must not write to the block it reads.
  EXPECT_EQ(std::vector<std::uint8_t>(blocks[0], blocks[0] + kSHA1BlockLength), copy);
}

}  // namespace
}  // namespace codec
