/*
 * Checks MD5::hash against known inputs and their expected upper-case hex, and checks that both
 * digest overloads give the same raw bytes.
 */
#include "codec/md5.h"

#include <gtest/gtest.h>

namespace codec {
namespace {

TEST(MD5Test, Rfc1321VectorsInUpperCase) {
  struct Case {
    const char* input;
    const char* digest;
  };
  static const Case kCases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // The input is printed in quotes so that an empty or blank input is visible in a failure.
  for (const Case& c : kCases) EXPECT_EQ(MD5::hash(c.input), c.digest) << '"' << c.input << '"';
}

TEST(MD5Test, DigestIsTheSixteenRawBytesOfBytesOrText) {
  // These are the raw bytes of the "abc" digest, the same value as its hex form above.
  const MD5::Digest abc = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                           0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
  EXPECT_EQ(MD5::digest("abc"), abc);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  // The span overload must give the same result as the text overload for the same three bytes.
  EXPECT_EQ(MD5::digest(std::span<const std::uint8_t>(bytes)), abc);
  // Bytes are taken whole, a NUL included.
  EXPECT_EQ(MD5::hash(std::string_view("a\0b", 3)), "70350F6027BCE3713F6B76473084309B");
}

}  // namespace
}  // namespace codec
