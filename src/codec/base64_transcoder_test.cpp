/*
 * Tests the caller-buffer transcoder: its size estimates, its refusal of buffers below them, its
 * encoding against OpenSSL's EVP_EncodeBlock, wrapping with CR LF every 72 characters, and
 * decoding of its own and OpenSSL's text. encode, decode and openSSLEncoding size their buffers
 * from the estimates and trim them to the reported length, so most tests compare whole strings.
 * Two regression tests pin the reported encode length and the skipping of bytes of 128 and above.
 */
#include "codec/base64_transcoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace codec {
namespace {

std::string encode(const std::vector<std::uint8_t>& input, Base64Wrap wrap) {
  // The buffer is exactly the estimate, filled with "#" so that any unwritten tail would show up
  // if the reported length were wrong.
  std::string text(EstimateBas64EncodedDataSize(input.size()), '#');
  std::size_t length = text.size();
  EXPECT_TRUE(Base64EncodeData(input.data(), input.size(), text.data(), &length, wrap));
  EXPECT_LE(length, text.size());
  text.resize(length);
  return text;
}

std::vector<std::uint8_t> octetsOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Base64TranscoderTest, Estimates) {
  // 55 bytes give 76 characters, which is one full line of 74 plus 4, making 78. 109 bytes give
  // 148 characters: 2 * 74 + 4 = 152.
  static const struct {
    std::size_t bytes;
    std::size_t encoded;
  } kEncoded[] = {{0, 0},   {1, 4},   {2, 4},   {3, 4},     {4, 8},
                  {53, 74}, {54, 74}, {55, 78}, {108, 148}, {109, 152}};
  for (const auto& c : kEncoded) {
    EXPECT_EQ(EstimateBas64EncodedDataSize(c.bytes), c.encoded) << c.bytes << " bytes";
  }
  // 74 characters round up to 19 groups, which is 57 bytes.
  static const struct {
    std::size_t characters;
    std::size_t decoded;
  } kDecoded[] = {{0, 0}, {1, 3}, {4, 3}, {5, 6}, {8, 6}, {74, 57}};
  for (const auto& c : kDecoded) {
    EXPECT_EQ(EstimateBas64DecodedDataSize(c.characters), c.decoded) << c.characters << " chars";
  }
}

TEST(Base64TranscoderTest, EncodesShortInputs) {
  EXPECT_EQ(encode(octetsOf("a"), Base64Wrap::None), "YQ==");
  EXPECT_EQ(encode(octetsOf("ab"), Base64Wrap::None), "YWI=");
  EXPECT_EQ(encode(octetsOf("abc"), Base64Wrap::None), "YWJj");
  EXPECT_EQ(encode(octetsOf("abc"), Base64Wrap::AtLineBreaks), "YWJj");
}

// Regression: the length reported is what was written; without wrapping the estimate
// still counts CR LF pairs that are never written.
TEST(Base64TranscoderTest, ReportsTheLengthWrittenNotTheEstimate) {
  // For 1000 bytes the estimate is 18 * 74 + 40 = 1372, but only the 1336 characters are written.
  static const struct {
    const char* name;
    std::size_t bytes;
    Base64Wrap wrap;
    std::size_t written;
  } kCases[] = {
      {"54 bytes plain", 54, Base64Wrap::None, 72},
      {"54 bytes wrapped", 54, Base64Wrap::AtLineBreaks, 74},
      {"55 bytes plain", 55, Base64Wrap::None, 76},
      {"55 bytes wrapped", 55, Base64Wrap::AtLineBreaks, 78},
      {"1000 bytes plain", 1000, Base64Wrap::None, 1336},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> input(c.bytes, 'x');
    // The extra 16 bytes of room show whether anything is written past the reported length.
    std::vector<char> out(EstimateBas64EncodedDataSize(c.bytes) + 16, '#');
    std::size_t length = out.size();
    ASSERT_TRUE(Base64EncodeData(input.data(), input.size(), out.data(), &length, c.wrap))
        << c.name;
    EXPECT_EQ(length, c.written) << c.name;
    EXPECT_EQ(out[length], '#') << c.name << ": wrote past the reported length";
  }
}

TEST(Base64TranscoderTest, WrapsAt72WithCRLF) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> input(200);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  std::string plain = encode(input, Base64Wrap::None);
  std::string wrapped = encode(input, Base64Wrap::AtLineBreaks);
  // 200 bytes give 67 groups, which is 268 characters: three full lines of 72 and a last line of
  // 52.
  ASSERT_EQ(plain.size(), 268u);
  EXPECT_EQ(wrapped, plain.substr(0, 72) + "\r\n" + plain.substr(72, 72) + "\r\n" +
                         plain.substr(144, 72) + "\r\n" + plain.substr(216));

  // 54 bytes fill exactly one line of 72, and CR LF still follows it.
  std::vector<std::uint8_t> line(54, 'y');
  std::string one = encode(line, Base64Wrap::AtLineBreaks);
  EXPECT_EQ(one.size(), 74u);
  EXPECT_EQ(one.substr(72), "\r\n");
}

// Every input length up to 100 against OpenSSL's EVP_EncodeBlock, then back.
TEST(Base64TranscoderTest, MatchesOpenSSLAndRoundTrips) {
  std::mt19937 random(11);
  for (std::size_t n = 0; n <= 100; n++) {
    std::vector<std::uint8_t> input(n);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    // EVP_EncodeBlock writes a terminating zero, which is the + 1. Its returned length leaves that
    // zero out.
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), input.data(),
                                 static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(length));
    std::string text = encode(input, Base64Wrap::None);
    EXPECT_EQ(text, expected) << n << " bytes";

    std::string wrapped = encode(input, Base64Wrap::AtLineBreaks);
    // Decoding the wrapped text depends on CR and LF being skipped.
    std::vector<std::uint8_t> decoded(EstimateBas64DecodedDataSize(wrapped.size()));
    std::size_t decodedLength = decoded.size();
    ASSERT_TRUE(Base64DecodeData(wrapped.data(), wrapped.size(), decoded.data(), &decodedLength));
    decoded.resize(decodedLength);
    EXPECT_EQ(decoded, input) << n << " bytes";
  }
}

TEST(Base64TranscoderTest, RefusesSmallBuffers) {
  std::vector<std::uint8_t> input(55, 'z');
  // 55 bytes give 76 characters, and the line counting raises the estimate to 78.
  std::vector<char> out(77, '#');  // the estimate is 78
  std::size_t length = out.size();
  EXPECT_FALSE(Base64EncodeData(input.data(), input.size(), out.data(), &length, Base64Wrap::None));
  // On refusal, the length and the buffer are left as they were.
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(77, '#'));

  const std::string text = "YWJjZA==";  // needs 6 bytes
  std::uint8_t decoded[8];
  std::memset(decoded, 0, sizeof decoded);
  // Eight characters estimate 6 bytes, so a capacity of 5 is refused, but those 5 bytes are still
  // filled with ".".
  std::size_t capacity = 5;
  EXPECT_FALSE(Base64DecodeData(text.data(), text.size(), decoded, &capacity));
  EXPECT_EQ(std::string(decoded, decoded + 5), ".....");
  EXPECT_EQ(decoded[5], 0) << "filled past the capacity";
}

TEST(Base64TranscoderTest, DecodeFillsTheCapacityWithDotsFirst) {
  const std::string text = "YQ==";
  std::uint8_t decoded[6];
  std::size_t capacity = sizeof decoded;
  ASSERT_TRUE(Base64DecodeData(text.data(), text.size(), decoded, &capacity));
  EXPECT_EQ(capacity, 1u);
  // Only "a" is decoded; the other five bytes of capacity hold ".".
  EXPECT_EQ(std::string(decoded, decoded + 6), "a.....");
}

// Regression: bytes of 128 and above are skipped, never read past a 7-bit table or taken
// for values.
TEST(Base64TranscoderTest, SkipsBytesOf128AndAbove) {
  std::string text = "YW";
  // All 128 bytes from 128 to 255 go between the two halves of "YWJj".
  for (int byte = 128; byte < 256; byte++) text += static_cast<char>(byte);
  text += "Jj";
  std::vector<std::uint8_t> decoded(EstimateBas64DecodedDataSize(text.size()));
  std::size_t length = decoded.size();
  ASSERT_TRUE(Base64DecodeData(text.data(), text.size(), decoded.data(), &length));
  decoded.resize(length);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "abc");
}

std::string openSSLEncoding(const std::vector<std::uint8_t>& input) {
  // Sized for EVP_EncodeBlock's terminating zero, which the returned length leaves out.
  std::vector<unsigned char> text(4 * ((input.size() + 2) / 3) + 1);
  int length = EVP_EncodeBlock(text.data(), input.data(), static_cast<int>(input.size()));
  return std::string(text.begin(), text.begin() + length);
}

std::vector<std::uint8_t> decode(const std::string& text) {
  // The capacity is exactly the estimate, which is the smallest size the decoder accepts.
  std::vector<std::uint8_t> bytes(EstimateBas64DecodedDataSize(text.size()));
  std::size_t length = bytes.size();
  EXPECT_TRUE(Base64DecodeData(text.data(), text.size(), bytes.data(), &length));
  bytes.resize(length);
  return bytes;
}

// Lengths 0 to 300 and a megabyte, both variants, against OpenSSL: the plain text is
// EVP_EncodeBlock's, the wrapped text is it with CR LF after every 72 characters (the last
// line too when it is full), and both decode back, as EVP_DecodeBlock decodes the plain one.
TEST(Base64TranscoderTest, MatchesOpenSSLForRandomInputs) {
  std::mt19937 random(145);
  auto check = [&random](std::size_t size) {
    std::vector<std::uint8_t> input(size);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    const std::string expected = openSSLEncoding(input);
    std::string expectedWrapped;
    for (std::size_t at = 0; at < expected.size(); at += 72) {
      expectedWrapped += expected.substr(at, 72);
      // CR LF follows a line only when it holds a full 72 characters, including a full last line.
      if (expected.size() - at >= 72) expectedWrapped += "\r\n";
    }

    const std::string text = encode(input, Base64Wrap::None);
    const std::string wrapped = encode(input, Base64Wrap::AtLineBreaks);
    ASSERT_EQ(text, expected) << size << " bytes";
    ASSERT_EQ(wrapped, expectedWrapped) << size << " bytes";
    ASSERT_EQ(decode(text), input) << size << " bytes";
    ASSERT_EQ(decode(wrapped), input) << size << " bytes";

    // EVP_DecodeBlock gives three bytes for every four characters, counting the padding.
    std::vector<std::uint8_t> openSSLBytes(text.size() / 4 * 3);
    int length =
        EVP_DecodeBlock(openSSLBytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    ASSERT_EQ(static_cast<std::size_t>(length), openSSLBytes.size()) << size << " bytes";
    openSSLBytes.resize(size);  // EVP_DecodeBlock counts the padding as zero bytes
    ASSERT_EQ(decode(text), openSSLBytes) << size << " bytes";
  };
  for (std::size_t size = 0; size <= 300; size++) check(size);
  // 1048578 is 3 * 349526, so this size ends without padding.
  check((1 << 20) + 2);
}

}  // namespace
}  // namespace codec
