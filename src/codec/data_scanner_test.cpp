#include "codec/data_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace codec {
namespace {

platform::Data bytes(std::string_view s) {
  return platform::Data(s.begin(), s.end());
}

TEST(DataScannerTest, SingleBytesAndLiterals) {
  DataScanner scanner(bytes("ab true"));
  EXPECT_FALSE(scanner.scanCharacter('b'));
  EXPECT_TRUE(scanner.scanCharacter('a'));
  EXPECT_EQ(scanner.scanCharacter(), 'b');
  scanner.skipWhitespace();
  std::string text;
  EXPECT_FALSE(scanner.scanString("truex", &text));
  EXPECT_TRUE(scanner.scanUTF8String("true", &text));
  EXPECT_EQ(text, "true");
  EXPECT_TRUE(scanner.isAtEnd());
  EXPECT_EQ(scanner.currentCharacter(), DataScanner::kNoCharacter);
  EXPECT_EQ(scanner.scanCharacter(), DataScanner::kNoCharacter);
  EXPECT_FALSE(scanner.scanCharacter('\0'));
}

TEST(DataScannerTest, RunsAndRemainingText) {
  DataScanner scanner(bytes("abc123;rest;"));
  std::string text;
  EXPECT_TRUE(scanner.scanUpToCharactersFromSet("0123456789", &text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(scanner.scanCharactersFromSet("0123456789", &text));
  EXPECT_EQ(text, "123");
  EXPECT_FALSE(scanner.scanCharactersFromSet("0123456789", &text));
  EXPECT_TRUE(scanner.scanCharacter(';'));
  EXPECT_EQ(scanner.remainingString(), "rest;");
  EXPECT_TRUE(scanner.scanUpToString(";", &text));
  EXPECT_EQ(text, "rest");
  EXPECT_EQ(scanner.scanLocation(), 11u);
}

TEST(DataScannerTest, CPlusPlusCommentConsumesItsLineBreaks) {
  DataScanner scanner(bytes("// note here\r\n\xE2\x80\xA8next"));
  std::string comment;
  ASSERT_TRUE(scanner.scanCPlusPlusStyleComment(&comment));
  EXPECT_EQ(comment, " note here");
  EXPECT_EQ(scanner.remainingString(), "next");
  EXPECT_FALSE(scanner.scanCPlusPlusStyleComment(&comment));
}

TEST(DataScannerTest, BacktrackStopsAtTheStart) {
  DataScanner scanner(bytes("// note\nx"));
  ASSERT_TRUE(scanner.scanCPlusPlusStyleComment());
  ASSERT_EQ(scanner.scanLocation(), 8u);
  EXPECT_TRUE(scanner.backtrack(1));
  EXPECT_EQ(scanner.currentCharacter(), '\n');
  platform::Error error;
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
    DataScanner scanner(bytes(c.text));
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
  for (const auto& c : kCases) EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace codec
