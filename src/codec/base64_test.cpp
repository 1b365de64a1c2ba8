/*
 * Tests the Base64 encoders and decoders in the byte-buffer functions and in the transcoder-based
 * functions. Fixed cases pin down padding, line breaking and how the two decoders treat odd input.
 * The randomized tests compare every encoder and decoder with plainEncoding, plainTolerantDecoding
 * and plainTranscoderDecoding, which restate the rules one character at a time. corrupt damages
 * clean encodings to make the odd input, and each test seeds its own std::mt19937 so failures
 * repeat. The last test also checks that Base64DecodeData fills the unused capacity with "." and
 * writes nothing past it.
 */
#include "codec/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/base64_additions.h"
#include "codec/base64_transcoder.h"

namespace codec {
namespace {

// Copies the characters as bytes with no terminator, so an embedded zero byte is kept.
platform::Data dataOf(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

std::string textOf(const platform::Data& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Test, EncodesShortInputsWithPadding) {
  static const struct {
    const char* input;
    const char* text;
  } kCases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
  };
  for (const auto& c : kCases) {
    // Line length 0 asks for unbroken text, and the empty input gives empty text.
    EXPECT_EQ(base64Encoding(dataOf(c.input), 0), c.text) << c.input;
    EXPECT_EQ(textOf(dataWithBase64EncodedString(c.text)), c.input) << c.input;
  }
}

TEST(Base64Test, BreaksLinesAfterTheGroupThatReachesTheLineLength) {
  static const struct {
    const char* name;
    std::size_t inputBytes;
    std::uint32_t lineLength;
    // An empty last entry means the text ended with a line break.
    std::vector<std::size_t> lines;  // lengths of the lines, the last one unterminated
  } kCases[] = {
      {"0 never breaks", 300, 0, {400}},
      {"10 breaks after 12", 30, 10, {12, 12, 12, 4}},
      {"12 breaks after 12", 18, 12, {12, 12, 0}},
      {"76 breaks after 76", 120, 76, {76, 76, 8}},
      {"76, text ends with a full line", 57, 76, {76, 0}},
      {"1 breaks after every group", 6, 1, {4, 4, 0}},
  };
  for (const auto& c : kCases) {
    // The byte value does not matter; only the length decides where the breaks fall.
    platform::Data input(c.inputBytes, 0xA5);
    std::string text = base64Encoding(input, c.lineLength);
    std::vector<std::size_t> lines;
    std::size_t start = 0;
    // Each found "\n" closes a line of end - start characters, and the search resumes just past
    // it.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(end - start);
    }
    // The text after the last "\n" is the unterminated last line, which is 0 when the text ends
    // with a break.
    lines.push_back(text.size() - start);
    EXPECT_EQ(lines, c.lines) << c.name;
    // The tolerant decoder must skip the inserted "\n" to get the input back.
    EXPECT_EQ(dataWithBase64EncodedString(text), input) << c.name;
  }
}

// The tolerant decoder of the byte-buffer category and the transcoder's decoder differ on
// incomplete groups and on what follows "=".
TEST(Base64Test, TolerantAndTranscoderDecodersOnOddInputs) {
  // In "one value then =", the tolerant decoder flushes Y (24) with a zero second value: 24 << 2 =
  // 96, which is "`". The transcoder's six bits never make a byte. In "zero byte", the zero counts
  // as the value 0 only for the transcoder, which gives 97, 96 and 9.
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
  for (const auto& c : kCases) {
    EXPECT_EQ(textOf(dataWithBase64EncodedString(c.text)), c.tolerant) << c.name;
    EXPECT_EQ(textOf(decodeBase64ForString(c.text)), c.transcoder) << c.name;
  }
}

TEST(Base64Test, MegabyteRoundTripWithoutLineBreaks) {
  std::mt19937 random(2024);
  platform::Data input(1 << 20);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  std::string text = base64Encoding(input, 0);
  // 1048576 bytes round up to 349526 groups of four, which is 1398104 characters.
  EXPECT_EQ(text.size(), (input.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(dataWithBase64EncodedString(text), input);
  EXPECT_EQ(encodeBase64ForData(input), text);
}

// The codecs' rules written plainly, one character at a time, as the reference for the
// randomized tests below.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each group of up to three bytes becomes four characters. Character k is taken from the bits
// while k <= left, so one byte left gives two characters and "==", and two bytes give three
// characters and "=". For example, "a" is 0x610000: bits 18 and up give 24 ("Y"), and the next six
// bits give 16 ("Q").
std::string plainEncoding(const platform::Data& data, std::uint32_t lineLength) {
  std::string text;
  std::uint32_t lineCount = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::size_t left = data.size() - i;
    std::uint32_t bits = std::uint32_t{data[i]} << 16;
    if (left > 1) bits |= std::uint32_t{data[i + 1]} << 8;
    if (left > 2) bits |= data[i + 2];
    for (std::size_t k = 0; k < 4; k++) {
      text += k <= left ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    lineCount += 4;
    // The line break comes after the group that brings the count to lineLength or beyond. So with
    // length 10, lines are 12 characters long, and a text that ends exactly on a full line still
    // ends with "\n".
    if (lineLength > 0 && lineCount >= lineLength) {
      text += '\n';
      lineCount = 0;
    }
  }
  return text;
}

// The tolerant rule: characters outside the alphabet are skipped, "=" flushes the collected values
// and stops, and a trailing group with no "=" is dropped. So "YQ" gives nothing, while "Y=" gives
// one byte made from a single value.
platform::Data plainTolerantDecoding(std::string_view text) {
  platform::Data bytes;
  std::uint32_t values[4];
  std::size_t collected = 0;
  for (char ch : text) {
    if (ch == '=') {
      std::uint32_t second = collected > 1 ? values[1] : 0;
      if (collected > 0) bytes.push_back(static_cast<std::uint8_t>(values[0] << 2 | second >> 4));
      if (collected > 2) bytes.push_back(static_cast<std::uint8_t>(second << 4 | values[2] >> 2));
      break;
    }
    // kAlphabet holds no zero byte, so a zero byte is skipped here like any other outside
    // character.
    std::size_t value = kAlphabet.find(ch);
    if (value == std::string_view::npos) continue;
    values[collected++] = static_cast<std::uint32_t>(value);
    if (collected == 4) {
      bytes.push_back(static_cast<std::uint8_t>(values[0] << 2 | values[1] >> 4));
      bytes.push_back(static_cast<std::uint8_t>(values[1] << 4 | values[2] >> 2));
      bytes.push_back(static_cast<std::uint8_t>(values[2] << 6 | values[3]));
      collected = 0;
    }
  }
  return bytes;
}

// The transcoder's decoder: bytes of 128 and above are skipped, a zero byte is the value 0,
// "=" ends the text, and a trailing incomplete group gives the bytes it completes.
platform::Data plainTranscoderDecoding(std::string_view text) {
  // Bytes come out as soon as eight bits have built up, so a trailing group of two or three values
  // still yields one or two bytes.
  platform::Data bytes;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    // kAlphabet.find would return npos for a zero byte, so that byte is mapped to 0 explicitly.
    std::size_t value = ch == '\0' ? 0 : kAlphabet.find(ch);
    if (value == std::string_view::npos) continue;
    accumulator = accumulator << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Only the leftover bits are kept, so the accumulator stays below 2^14 however long the text
      // is.
      accumulator &= (1u << bits) - 1;
    }
  }
  return bytes;
}

platform::Data randomBytes(std::size_t size, std::mt19937& random) {
  platform::Data bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string webSafe(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string standard(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  return text;
}

// `text` where about one character in `every` has a byte inserted before it, is replaced or
// is deleted. The bytes are blanks, line breaks, zero bytes, other ASCII outside the
// alphabet, bytes of 128 and above, and any byte but "=". Then, on request, one "=" at a
// random place.
std::string corrupt(std::string_view text, std::uint32_t every, bool insertEquals,
                    std::mt19937& random) {
  // sizeof counts the terminating zero, so there is one more pick than noise characters. The last
  // pick stands for a random byte, while the zero at position 4 is real noise.
  static constexpr char kNoise[] = " \t\r\n\0*-_.\x7F\x80\xC3\xFF";
  auto noise = [&random] {
    std::size_t pick = random() % sizeof kNoise;  // the last pick is any byte
    char ch = pick + 1 < sizeof kNoise ? kNoise[pick] : static_cast<char>(random());
    // Random bytes may be "=", which is turned into "*" so that "=" only ever comes from
    // insertEquals.
    return ch == '=' ? '*' : ch;
  };
  std::string bad;
  for (char ch : text) {
    // About one character in `every` is chosen for damage; the rest are copied unchanged.
    if (random() % every != 0) {
      bad += ch;
      continue;
    }
    // The three cases insert noise before the character, replace it with noise, or delete it.
    switch (random() % 3) {
      case 0:
        bad += noise();
        bad += ch;
        break;
      case 1:
        bad += noise();
        break;
      default:
        break;
    }
  }
  // Noise may also be appended after the last character.
  if (random() % every == 0) bad += noise();
  // Any position from 0 to bad.size() is possible, so "=" can come first or last.
  if (insertEquals) bad.insert(random() % (bad.size() + 1), 1, '=');
  return bad;
}

// Lengths 0 to 300 and a megabyte, each line length and the web-safe alphabet, clean and
// corrupted text: the encoders and decoders give what their rules give.
TEST(Base64Test, RandomInputsFollowTheRules) {
  std::mt19937 random(3145);
  auto check = [&random](std::size_t size) {
    const platform::Data input = randomBytes(size, random);
    for (std::uint32_t lineLength : {0u, 1u, 5u, 10u, 64u, 76u, 77u}) {
      // Above 300 bytes only line lengths 0 and 76 run, which keeps the megabyte check short.
      if (size > 300 && lineLength != 0 && lineLength != 76) continue;
      std::string text = base64Encoding(input, lineLength);
      ASSERT_EQ(text, plainEncoding(input, lineLength)) << size << " bytes, line " << lineLength;
      ASSERT_EQ(dataWithBase64EncodedString(text), input) << size << " bytes, line " << lineLength;
      ASSERT_EQ(decodeBase64ForString(text), input) << size << " bytes, line " << lineLength;
    }
    const std::string text = plainEncoding(input, 0);
    ASSERT_EQ(encodeWebSafeBase64ForData(input), webSafe(text)) << size << " bytes";
    ASSERT_EQ(decodeWebSafeBase64ForString(webSafe(text)), input) << size << " bytes";
    for (std::uint32_t round = 0; round < 8; round++) {
      // every runs 2, 9, 16 and so on up to 51, from heavy damage to light damage. The odd rounds
      // add an "=".
      std::string bad = corrupt(text, 2 + round * 7, round % 2 == 1, random);
      ASSERT_EQ(dataWithBase64EncodedString(bad), plainTolerantDecoding(bad))
          << size << " bytes, round " << round;
      ASSERT_EQ(decodeBase64ForString(bad), plainTranscoderDecoding(bad))
          << size << " bytes, round " << round;
      // Noise can contain "-" and "_", which are values in the web-safe alphabet, so the reference
      // is given them mapped back to "+" and "/".
      ASSERT_EQ(decodeWebSafeBase64ForString(bad), plainTranscoderDecoding(standard(bad)))
          << size << " bytes, round " << round;
    }
  };
  for (std::size_t size = 0; size <= 300; size++) check(size);
  // 1048577 is 3 * 349525 + 2, so the last group is partial and ends in one "=".
  check((1 << 20) + 1);
}

// Corrupted text into buffers of the estimated size and larger, with a guard byte: the
// bytes decoded, "." up to the capacity, and nothing past it.
TEST(Base64Test, TranscoderFillsTheRestOfTheCapacityForRandomText) {
  std::mt19937 random(2024);
  for (std::size_t size = 0; size <= 300; size++) {
    std::string text =
        corrupt(base64Encoding(randomBytes(size, random), 0), 8, size % 3 == 0, random);
    platform::Data expected = plainTranscoderDecoding(text);
    // The extra capacity of 0 to 2 bytes checks that the fill goes up to the real capacity and not
    // just to the estimate.
    std::size_t capacity = EstimateBas64DecodedDataSize(text.size()) + random() % 3;
    // The extra 0xEE byte past the capacity must survive the call.
    platform::Data buffer(capacity + 1, 0xEE);
    std::size_t length = capacity;
    ASSERT_TRUE(Base64DecodeData(text.data(), text.size(), buffer.data(), &length)) << size;
    ASSERT_EQ(length, expected.size()) << size;
    // Pads the expected bytes with "." up to the capacity, then adds the guard byte.
    expected.resize(capacity, '.');
    expected.push_back(0xEE);
    ASSERT_EQ(buffer, expected) << size;
  }
}

}  // namespace
}  // namespace codec
