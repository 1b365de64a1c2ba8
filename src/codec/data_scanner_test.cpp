/*
 * Tests DataScanner by building scanners over short byte strings and checking each step's result,
 * the text it hands out and where it leaves the position. Failed steps are checked for leaving the
 * position and any output unchanged, copies for scanning bytes of their own after the original is
 * gone, and scanNumber() against a table of texts, against the platform's own reading of reals,
 * and against digit runs of every length up to 19.
 */
#include "codec/data_scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace codec {
namespace {

// Copies the characters of `s` into a new platform::Data, so each scanner owns its bytes.
platform::Data scannerBytes(std::string_view s) {
  return platform::Data(s.begin(), s.end());
}

TEST(DataScannerTest, SingleBytesAndLiterals) {
  DataScanner scanner(scannerBytes("ab true"));
  // The current byte is 'a', so this fails without moving.
  EXPECT_FALSE(scanner.scanCharacter('b'));
  EXPECT_TRUE(scanner.scanCharacter('a'));
  EXPECT_EQ(scanner.scanCharacter(), 'b');
  scanner.skipWhitespace();
  std::string text;
  // Only 4 bytes are left, fewer than the 5 of "truex", so this fails on the length check before
  // comparing any bytes.
  EXPECT_FALSE(scanner.scanString("truex", &text));
  EXPECT_TRUE(scanner.scanUTF8String("true", &text));
  EXPECT_EQ(text, "true");
  EXPECT_TRUE(scanner.isAtEnd());
  EXPECT_EQ(scanner.currentCharacter(), DataScanner::kNoCharacter);
  EXPECT_EQ(scanner.scanCharacter(), DataScanner::kNoCharacter);
  // At the end currentCharacter() is kNoCharacter (-1), which equals no byte, not even 0.
  EXPECT_FALSE(scanner.scanCharacter('\0'));
}

TEST(DataScannerTest, RunsAndRemainingText) {
  DataScanner scanner(scannerBytes("abc123;rest;"));
  std::string text;
  EXPECT_TRUE(scanner.scanUpToCharactersFromSet("0123456789", &text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(scanner.scanCharactersFromSet("0123456789", &text));
  EXPECT_EQ(text, "123");
  // The current byte is ';', so the run of digits is empty and the step fails.
  EXPECT_FALSE(scanner.scanCharactersFromSet("0123456789", &text));
  EXPECT_TRUE(scanner.scanCharacter(';'));
  // remainingString() only reads; the position stays before "rest;".
  EXPECT_EQ(scanner.remainingString(), "rest;");
  EXPECT_TRUE(scanner.scanUpToString(";", &text));
  EXPECT_EQ(text, "rest");
  // "abc123;" is 7 bytes and "rest" 4 more, so the position is 11, on the final ';'.
  EXPECT_EQ(scanner.scanLocation(), 11u);
}

TEST(DataScannerTest, CPlusPlusCommentConsumesItsLineBreaks) {
  // The comment ends at a CR, an LF and a three-byte line break, all of which must be consumed.
  DataScanner scanner(scannerBytes("// note here\r\n\xE2\x80\xA8next"));
  std::string comment;
  ASSERT_TRUE(scanner.scanCPlusPlusStyleComment(&comment));
  EXPECT_EQ(comment, " note here");
  EXPECT_EQ(scanner.remainingString(), "next");
  // The next bytes are "ne", not "//", so this fails.
  EXPECT_FALSE(scanner.scanCPlusPlusStyleComment(&comment));
}

TEST(DataScannerTest, BacktrackStopsAtTheStart) {
  DataScanner scanner(scannerBytes("// note\nx"));
  ASSERT_TRUE(scanner.scanCPlusPlusStyleComment());
  // "//" plus " note" is 7 bytes, and the LF after them makes 8.
  ASSERT_EQ(scanner.scanLocation(), 8u);
  EXPECT_TRUE(scanner.backtrack(1));
  EXPECT_EQ(scanner.currentCharacter(), '\n');
  platform::Error error;
  // Only 7 bytes lie before the position, so going back 8 fails and the position stays at 7.
  EXPECT_FALSE(scanner.backtrack(8, &error));
  EXPECT_EQ(error.localizedDescription(), "Backtracked too far.");
  EXPECT_EQ(scanner.scanLocation(), 7u);
  EXPECT_TRUE(scanner.backtrack(7));
  EXPECT_TRUE(scanner.scanCPlusPlusStyleComment());
}

TEST(DataScannerTest, CStyleComments) {
  struct Case {
    const char* name;
    std::string_view text;
    bool ok;
    std::string_view result;  // the comment, or the error message
  };
  static const Case kCases[] = {
      {"plain", "/* a * b */x", true, " a * b "},
      {"unterminated", "/* a", false,
       "Started to scan a C style comment but it wasn't terminated."},
      {"nested", "/* a /* b */ */", false, "C style comments should not be nested."},
  };
  for (const auto& c : kCases) {
    DataScanner scanner(scannerBytes(c.text));
    std::string comment;
    platform::Error error;
    EXPECT_EQ(scanner.scanCStyleComment(&comment, &error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(comment, c.result) << c.name;
      EXPECT_EQ(scanner.currentCharacter(), 'x') << c.name;
    } else {
      EXPECT_EQ(error.localizedDescription(), c.result) << c.name;
      EXPECT_EQ(scanner.scanLocation(), 0u) << c.name;
    }
  }
}

// The original lives in an optional so it can be destroyed while its copies are still in use.
TEST(DataScannerTest, CopiesScanBytesOfTheirOwn) {
  std::optional<DataScanner> original(std::in_place, scannerBytes("abc"));
  ASSERT_TRUE(original->scanCharacter('a'));
  DataScanner copy(*original);
  DataScanner assigned;
  assigned = *original;
  original.reset();
  EXPECT_EQ(copy.scanCharacter(), 'b');
  EXPECT_EQ(copy.remainingString(), "c");
  // Scanning `copy` moved only `copy`; `assigned` is still just after the 'a'.
  EXPECT_EQ(assigned.remainingString(), "bc");
}

TEST(DataScannerTest, NumbersAreExactIntegersOrThePlatformsReal) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;  // a whole run of number bytes
    platform::Value expected;
  };
  static const Case kCases[] = {
      {"0", platform::Value(0)},
      {"007", platform::Value(7)},
      {"-42", platform::Value(-42)},
      {"9223372036854775807", platform::Value(INT64_MAX)},
      {"-9223372036854775808", platform::Value(INT64_MIN)},
      {"0000000000000000001", platform::Value(1)},  // 19 digits
      // Past 64 bits, past 19 digits, or a negative zero: reals.
      {"9223372036854775808", platform::Value(9223372036854775808.0)},
      {"-9223372036854775809", platform::Value(-9223372036854775808.0)},
      {"00000000000000000001", platform::Value(1.0)},
      {"99999999999999999999", platform::Value(1e20)},
      {"-0", platform::Value(-0.0)},
      {"-00", platform::Value(-0.0)},
      {"1.5", platform::Value(1.5)},
      {"-.5", platform::Value(-0.5)},
      {"5.", platform::Value(5.0)},
      {"1E-2", platform::Value(0.01)},
      {"2.5e3", platform::Value(2500.0)},
      {"1e+2", platform::Value(100.0)},
      {"-1.5E+3", platform::Value(-1500.0)},
      {"1e+400", platform::Value(kInfinity)},
      // Text after the leading number is ignored, as the platform ignores it.
      {"1e", platform::Value(1.0)},
      {"1e-", platform::Value(1.0)},
      {"1-2", platform::Value(1.0)},
      {"2-", platform::Value(2.0)},
      {"1.2.3", platform::Value(1.2)},
      {"1e5e5", platform::Value(1e5)},
      {"-", platform::Value(0.0)},
      {".", platform::Value(0.0)},
      {"--1", platform::Value(0.0)},
      {"e5", platform::Value(0.0)},
      {"1e400", platform::Value(kInfinity)},
      {"-1e400", platform::Value(-kInfinity)},
      {"1e-400", platform::Value(0.0)},
      {"-1e-400", platform::Value(-0.0)},
  };
  for (const auto& c : kCases) {
    // Appending ",x" checks that the number ends exactly before the ',', which is not a number
    // byte.
    DataScanner scanner(scannerBytes(std::string(c.text) + ",x"));
    platform::Value number;
    ASSERT_TRUE(scanner.scanNumber(&number)) << c.text;
    EXPECT_EQ(scanner.currentCharacter(), ',') << c.text;
    EXPECT_EQ(number, c.expected) << c.text;
    // Checked separately so that a negative zero, as in "-0" and "-1e-400", must keep its sign.
    EXPECT_EQ(std::signbit(number.doubleValue()), std::signbit(c.expected.doubleValue())) << c.text;
    if (number.type() == platform::Value::Type::Real) {
      // The same real as the platform's reading of the text.
      EXPECT_EQ(number.doubleValue(), platform::Value(std::string(c.text)).doubleValue()) << c.text;
    }
  }
  // Digit runs of every length up to 19, and bytes around the digits after them.
  const std::string digits = "1234567890987654321";  // fits in 64 bits
  // Each run has 1 to 19 leading digits of a value that fits in 64 bits, with and without "-",
  // followed by bytes just outside the digit range, a non-ASCII byte, or a fraction and exponent.
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    for (std::string_view sign : {"", "-"}) {
      const std::string text = std::string(sign) + digits.substr(0, n);
      // With ".5e1x" the number reads as a real up to the 'x'; every other suffix ends the run and
      // leaves an Integer.
      for (std::string_view after : {"", "]", "/", ":", "\xB9", ".5e1x"}) {
        DataScanner scanner(scannerBytes(text + std::string(after)));
        platform::Value number;
        ASSERT_TRUE(scanner.scanNumber(&number)) << text << after;
        const platform::Value expected =
            after.starts_with(".") ? platform::Value(platform::Value(text + ".5e1").doubleValue())
                                   : platform::Value(std::stoll(text));
        EXPECT_EQ(number, expected) << text << after;
      }
    }
  }

  // No number byte at the start: the step fails, and both the output value and the position stay
  // unchanged.
  DataScanner scanner(scannerBytes("x1"));
  platform::Value number = 5;
  EXPECT_FALSE(scanner.scanNumber(&number));
  EXPECT_EQ(number, platform::Value(5));
  EXPECT_EQ(scanner.scanLocation(), 0u);
}

TEST(DataScannerTest, ValidatesUTF8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  static const Case kCases[] = {
      {"plain", true},         {"\xC3\xA9", true},          {"\xF4\x8F\xBF\xBF", true},
      {"\xC3", false},         {"\xC0\x80", false},         {"\xE0\x80\x80", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x80", false},
  };
  // Valid and invalid byte sequences are checked directly against isValidUTF8.
  for (const auto& c : kCases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace codec
