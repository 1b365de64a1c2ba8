/*
 * Checks the encoder against known short outputs and line-break layouts, and compares the tolerant
 * decoder with decodeBase64ForString from base64_additions on malformed text. It also round-trips
 * a megabyte of seeded random bytes, checking that encodeBase64ForData gives the same text as
 * base64Encoding.
 */
#include "http/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "http/base64_additions.h"

namespace http {
namespace {

platform::Data bytesOf(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

std::string textOf(const platform::Data& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One, two and three input bytes give two, one and no '=' characters; a fourth byte starts a new,
// padded group.
TEST(Base64Test, EncodesShortInputsWithPadding) {
  static const struct {
    const char* input;
    const char* text;
  } kCases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(base64Encoding(bytesOf(c.input), 0), c.text) << c.input;
    EXPECT_EQ(textOf(dataWithBase64EncodedString(c.text)), c.input) << c.input;
  }
}

// 57 bytes make exactly 19 groups, or 76 characters, so in that case the text ends in a newline
// and the last line length is 0.
TEST(Base64Test, BreaksLinesAfterTheGroupThatReachesTheLineLength) {
  static const struct {
    const char* name;
    std::size_t inputBytes;
    std::uint32_t lineLength;
    std::vector<std::size_t> lines;  // lengths of the lines, the last one unterminated
  } kCases[] = {
      {"0 never breaks", 300, 0, {400}},
      {"10 breaks after 12", 30, 10, {12, 12, 12, 4}},
      {"12 breaks after 12", 18, 12, {12, 12, 0}},
      {"76 breaks after 76", 120, 76, {76, 76, 8}},
      {"76, text ends with a full line", 57, 76, {76, 0}},
      {"1 breaks after every group", 6, 1, {4, 4, 0}},
  };
  // For example, 30 bytes make 10 groups, or 40 characters. With length 10 the breaks fall after
  // 12, 24 and 36, leaving a last line of 4.
  for (const auto& c : kCases) {
    platform::Data input(c.inputBytes, 0xA5);
    std::string text = base64Encoding(input, c.lineLength);
    std::vector<std::size_t> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(end - start);
    }
    lines.push_back(text.size() - start);
    EXPECT_EQ(lines, c.lines) << c.name;
    // Every layout must decode back to the input, because the decoder skips the newlines.
    EXPECT_EQ(dataWithBase64EncodedString(text), input) << c.name;
  }
}

// The tolerant decoder of the byte-buffer category and the transcoder's decoder differ on
// incomplete groups and on what follows "=".
TEST(Base64Test, TolerantAndTranscoderDecodersOnOddInputs) {
  static const struct {
    const char* name;
    std::string text;
    std::string tolerant;
    std::string transcoder;
  } kCases[] = {
      {"plain", "YWJj", "abc", "abc"},
      {"blank inside", "YW Jj", "abc", "abc"},
      {"line breaks and tabs", "YW\r\nJ\tj\n", "abc", "abc"},
      {"no padding, two values", "YQ", "", "a"},
      {"no padding, three values", "YWI", "", "ab"},
      {"one value then =", "Y=", "`", ""},
      {"padding", "YQ==", "a", "a"},
      {"text after =", "YQ==YWJj", "a", "a"},
      {"= first", "=YWJj", "", ""},
      {"punctuation skipped", "Y*W.J-j", "abc", "abc"},
      {"non-ASCII skipped", "YW\xc3\xa9Jj", "abc", "abc"},
      {"zero byte", std::string("YW\0Jj", 5), "abc", std::string("a`\x09", 3)},
      {"lone value", "Y", "", ""},
  };
  // Each case is run through both decoders. They differ on missing padding, on a lone value before
  // '=' and on the zero byte, which the transcoder reads as value 0.
  for (const auto& c : kCases) {
    EXPECT_EQ(textOf(dataWithBase64EncodedString(c.text)), c.tolerant) << c.name;
    EXPECT_EQ(textOf(decodeBase64ForString(c.text)), c.transcoder) << c.name;
  }
}

TEST(Base64Test, MegabyteRoundTripWithoutLineBreaks) {
  // A fixed seed keeps the data the same on every run.
  std::mt19937 random(2024);
  platform::Data input(1 << 20);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  std::string text = base64Encoding(input, 0);
  // Without line breaks the length is exactly four characters per started group of three bytes.
  EXPECT_EQ(text.size(), (input.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(dataWithBase64EncodedString(text), input);
  EXPECT_EQ(encodeBase64ForData(input), text);
}

}  // namespace
}  // namespace http
