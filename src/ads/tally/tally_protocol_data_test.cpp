/*
 * Checks the byte format of the protocol writers against hex strings and decoded lengths. One
 * table runs every number writer, the timestamp, nil and short strings and tiny data on an empty
 * buffer, so each expected hex string holds that field alone. A second table drives long ASCII,
 * three-byte and surrogate-pair text through appendString. It decodes the 16-bit length itself and
 * checks that the payload is a byte prefix of the input. The last tests cover the millisecond
 * interval with missing dates and the 65535 count cap.
 */
#include "ads/tally/tally_protocol_data.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace ads::tally {
namespace {

using testsupport::hex;

using PD = TallyProtocolData;

TEST(TallyProtocolDataTest, NumbersAreBigEndianTwosComplement) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  };
  // Runs one writer on a fresh buffer and returns what it wrote, so no case sees another's bytes.
  auto write = [](auto fn) {
    std::string d;
    fn(d);
    return d;
  };
  // The boolean case writes two fields, true then false, giving 01 then 00.
  const Case cases[] = {
      {"byte -1", write([](std::string& d) { PD::appendByte(-1, d); }), "ff"},
      {"boolean", write([](std::string& d) {
         PD::appendBoolean(true, d);
         PD::appendBoolean(false, d);
       }),
       "0100"},
      {"ushort", write([](std::string& d) { PD::appendUshort(0x1234, d); }), "1234"},
      {"int -2", write([](std::string& d) { PD::appendInt(-2, d); }), "fffffffe"},
      {"long", write([](std::string& d) { PD::appendLong(0x0102030405060708, d); }),
       "0102030405060708"},
      {"long -1", write([](std::string& d) { PD::appendLong(-1, d); }), "ffffffffffffffff"},
      {"double 1.5", write([](std::string& d) { PD::appendDouble(1.5, d); }), "3ff8000000000000"},
      {"float -2", write([](std::string& d) { PD::appendFloat(-2.0f, d); }), "c0000000"},
      // 1.2345 s after the epoch: 1234 ms, truncated.
      {"timestamp", write([](std::string& d) {
         PD::appendTimestamp(platform::Date::fromTimeIntervalSince1970(1.2345), d);
       }),
       "00000000000004d2"},
      {"timestamp before 1970", write([](std::string& d) {
         // -0.0015 s is -1.5 ms, truncated to -1, which is all ff bytes; rounding down would have
         // given -2 instead.
         PD::appendTimestamp(platform::Date::fromTimeIntervalSince1970(-0.0015), d);
       }),
       "ffffffffffffffff"},
      {"nil string", write([](std::string& d) { PD::appendString(std::nullopt, d); }), "0000"},
      {"string", write([](std::string& d) { PD::appendString("ab", d); }), "00026162"},
      {"tiny data", write([](std::string& d) { PD::appendTinyData("\x01\xab", d); }), "0201ab"},
      {"empty tiny data", write([](std::string& d) { PD::appendTinyData("", d); }), "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.what;
}

TEST(TallyProtocolDataTest, LongStringsAreCutTo255Utf16Units) {
  struct Case {
    const char* what;
    std::string input;
    std::size_t expectedBytes;
  };
  std::string threeByte;
  // The euro sign is three UTF-8 bytes but one UTF-16 unit: ten of them are 30 bytes and 10 units,
  // so nothing is cut.
  for (int i = 0; i < 10; ++i) threeByte += "\xE2\x82\xAC";  // euro sign
  std::string longThreeByte;
  // 300 euro signs are 300 units, cut to 255 units, which is 255 * 3 = 765 bytes.
  for (int i = 0; i < 300; ++i) longThreeByte += "\xE2\x82\xAC";
  std::string pairs;  // 128 emoji: 256 UTF-16 units, 512 bytes
  for (int i = 0; i < 128; ++i) pairs += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"300 ASCII", std::string(300, 'x'), 255},
      {"255 ASCII kept", std::string(255, 'x'), 255},
      {"ten three-byte characters", threeByte, 30},
      {"300 three-byte characters", longThreeByte, 765},
      // 255 units would end inside the 128th pair: the whole pair goes.
      {"surrogate pairs", pairs, 127 * 4},
  };
  for (const auto& c : cases) {
    std::string d;
    PD::appendString(c.input, d);
    ASSERT_GE(d.size(), 2u) << c.what;
    // Rebuilds the big-endian 16-bit length from the first two bytes.
    const std::size_t length = (std::size_t(std::uint8_t(d[0])) << 8) | std::uint8_t(d[1]);
    EXPECT_EQ(length, c.expectedBytes) << c.what;
    EXPECT_EQ(d.size(), 2 + c.expectedBytes) << c.what;
    // The payload must be a byte prefix of the input, which shows the cut falls between whole
    // characters and changes no bytes.
    EXPECT_EQ(d.substr(2), c.input.substr(0, c.expectedBytes)) << c.what;
  }
}

TEST(TallyProtocolDataTest, TimeIntervalIsZeroWithoutEitherDate) {
  const auto a = platform::Date::fromTimeIntervalSince1970(100);
  // 103.0019 - 100 is 3.0019 s, which gives 3001 ms after truncation.
  const auto b = platform::Date::fromTimeIntervalSince1970(103.0019);
  EXPECT_EQ(PD::timeIntervalFrom(a, b), 3001);
  EXPECT_EQ(PD::timeIntervalFrom(b, a), -3001);
  EXPECT_EQ(PD::timeIntervalFrom(std::nullopt, b), 0);
  EXPECT_EQ(PD::timeIntervalFrom(a, std::nullopt), 0);
}

// Values up to 65535 pass through unchanged; 65536 and 2^20 both come out as 65535.
TEST(TallyProtocolDataTest, CountsCapAt65535) {
  EXPECT_EQ(PD::cappedCount(65534), 65534);
  EXPECT_EQ(PD::cappedCount(65535), 65535);
  EXPECT_EQ(PD::cappedCount(65536), 65535);
  EXPECT_EQ(PD::cappedCount(1u << 20), 65535);
}

}  // namespace
}  // namespace ads::tally
