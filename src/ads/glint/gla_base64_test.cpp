/*
 * Checks GLABase64 against the RFC 4648 vectors in both alphabets and both padding styles, and
 * shows where the two alphabets differ. It also checks that the decoders refuse text no encoder
 * writes, and that every byte value survives a round trip.
 */
#include "ads/glint/gla_base64.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/string_utils.h"

namespace ads::glint {
namespace {

platform::Data dataOf(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

TEST(GLABase64Test, Rfc4648VectorsInBothAlphabets) {
  struct Case {
    std::string_view plain;
    std::string_view padded;
    std::string_view unpadded;
  };
  // The URL-safe encoder with padding must match the standard text here, since none of these
  // vectors uses index 62 or 63.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    const auto bytes = platform::bytesOf(c.plain);
    EXPECT_EQ(GLABase64::stringByEncodingData(bytes), c.padded) << c.plain;
    EXPECT_EQ(GLABase64::encodeData(bytes), dataOf(c.padded)) << c.plain;
    EXPECT_EQ(GLABase64::stringByWebSafeEncodingData(bytes, GLABase64::Padding::Written), c.padded)
        << c.plain;
    EXPECT_EQ(GLABase64::stringByWebSafeEncodingData(bytes, GLABase64::Padding::Omitted),
              c.unpadded)
        << c.plain;
    EXPECT_EQ(GLABase64::decodeString(c.padded), dataOf(c.plain)) << c.padded;
    EXPECT_EQ(GLABase64::decodeData(platform::bytesOf(c.padded)), dataOf(c.plain)) << c.padded;
    EXPECT_EQ(GLABase64::webSafeDecodeString(c.padded), dataOf(c.plain)) << c.padded;
    EXPECT_EQ(GLABase64::webSafeDecodeString(c.unpadded), dataOf(c.plain)) << c.unpadded;
  }
}

TEST(GLABase64Test, TheAlphabetsDifferInTheirLastTwoCharacters) {
  // Chosen to hit indexes 62 and 63. 0xFB 0xFF 0xBF splits into 62, 63, 62, 63 ("+/+/"), and 0xFE
  // alone gives 63 then 32 ("/g").
  const platform::Data bytes = {0xFB, 0xFF, 0xBF, 0xFE};
  EXPECT_EQ(GLABase64::stringByEncodingData(bytes), "+/+//g==");
  EXPECT_EQ(GLABase64::stringByWebSafeEncodingData(bytes, GLABase64::Padding::Omitted), "-_-__g");
  EXPECT_EQ(GLABase64::decodeString("+/+//g=="), bytes);
  EXPECT_EQ(GLABase64::webSafeDecodeString("-_-__g"), bytes);
  // Each alphabet refuses the other's characters.
  EXPECT_FALSE(GLABase64::decodeString("-_-__g=="));
  EXPECT_FALSE(GLABase64::webSafeDecodeString("+/+//g"));
}

TEST(GLABase64Test, SixteenZeroBytesAreTwentyTwoAsWithoutPadding) {
  // 15 bytes make 20 characters and the last byte 2 more, so 22 in all, or 24 with "==".
  const platform::Data zeros(16, 0);
  EXPECT_EQ(GLABase64::stringByWebSafeEncodingData(zeros, GLABase64::Padding::Omitted),
            std::string(22, 'A'));
  EXPECT_EQ(GLABase64::webSafeEncodeData(zeros, GLABase64::Padding::Written),
            dataOf(std::string(22, 'A') + "=="));
}

TEST(GLABase64Test, DecodingRefusesWhatNoEncoderWrites) {
  struct Case {
    std::string_view text;
    bool standard;  // whether the standard decoder reads it
    bool webSafe;   // whether the URL-safe decoder reads it
  };
  // Some of these fail on length before their odd character is read. "Zm9v!" and "Zm9v\n" are 5
  // characters, tail 1. "Zm9v=" fails instead because a full group expects no pad.
  const Case cases[] = {
      {"Zg", false, true},    // padding required only in the standard alphabet
      {"Zg=", false, false},  // padding that does not fit
      {"Zm9v=", false, false},
      {"Zg===", false, false},
      {"Z", false, false},  // one character carries no byte
      {"Z===", false, false},
      {"====", false, false},
      {"Zg==Zg==", false, false},  // padding inside
      {"Zm9v!", false, false},     // one foreign character
      {"Zm9v\n", false, false},
      {"Zm 9v", false, false},
      {"Zm9v\xC3\xA4", false, false},
      {std::string_view("Zm\0v", 4), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GLABase64::decodeString(c.text).has_value(), c.standard) << c.text;
    EXPECT_EQ(GLABase64::webSafeDecodeString(c.text).has_value(), c.webSafe) << c.text;
  }
}

TEST(GLABase64Test, EveryByteValueRoundTrips) {
  platform::Data all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths 253 to 256 leave 1, 2, 0 and 1 bytes after the full groups, so every tail form is
  // covered.
  for (std::size_t length : {253u, 254u, 255u, 256u}) {
    const platform::Data bytes(all.begin(), all.begin() + static_cast<long>(length));
    EXPECT_EQ(GLABase64::decodeString(GLABase64::stringByEncodingData(bytes)), bytes) << length;
    EXPECT_EQ(GLABase64::webSafeDecodeString(
                  GLABase64::stringByWebSafeEncodingData(bytes, GLABase64::Padding::Omitted)),
              bytes)
        << length;
  }
}

}  // namespace
}  // namespace ads::glint
