/*
 * Checks the escaping three ways: each literal, scanned back by the test scanner, gives exactly
 * the text it came from; a few inputs must give one exact output; and texts escaped slice by slice
 * must equal the text escaped whole.
 */
#include "platform/base/javascript_escape.h"

#include <gtest/gtest.h>

#include "support/javascript_literal_scanner.h"

namespace platform {
namespace {

TEST(JavaScriptEscapeTest, LiteralReadsBackAsTheText) {
  struct Case {
    const char* name;
    std::string text;
    char quote;
  };
  static const Case kCases[] = {
      {"plain", "hello world", '\''},
      {"empty", "", '\''},
      {"apostrophe", "Tom's news", '\''},
      {"double quote", "say \"hi\"", '"'},
      {"both quotes", "it's \"x\"", '\''},
      {"backslash", "C:\\path\\'", '\''},
      {"line feed and return", "a\nb\rc\td", '\''},
      {"control characters", std::string("a\x01\x1f\x7f") + '\0' + "z", '\''},
      {"line separators", "x\xE2\x80\xA8y\xE2\x80\xA9z", '\''},
      {"closing script", "</script><script>alert(1)</script>", '"'},
      {"utf8 passes", "caf\xC3\xA9 \xE2\x82\xAC", '\''},
      {"near escapes", "a<b <</ \xE2\x80\xA7 <", '\''},
      {"cut sequence at the end", "x\xE2\x80", '\''},
  };
  for (const Case& c : kCases) {
    const std::string literal = javascriptStringLiteral(c.text, c.quote);
    ASSERT_FALSE(literal.empty()) << c.name;
    EXPECT_EQ(literal.front(), c.quote) << c.name;
    std::size_t pos = 0;
    std::optional<std::string> value = testsupport::scanJavascriptLiteral(literal, pos);
    ASSERT_TRUE(value) << c.name << ": " << literal;
    EXPECT_EQ(*value, c.text) << c.name;
    // The scanner must stop at the literal's last byte, so no quote inside the literal closed it
    // too early.
    EXPECT_EQ(pos, literal.size()) << c.name << ": literal ends early: " << literal;
  }
}

TEST(JavaScriptEscapeTest, EscapesAreTheUsualOnes) {
  EXPECT_EQ(javascriptStringLiteral("a'b\\c\nd</e"), "'a\\'b\\\\c\\nd<\\/e'");
  EXPECT_EQ(javascriptStringLiteral("\x01"), "'\\u0001'");
  EXPECT_EQ(javascriptStringLiteral("\xE2\x80\xA8"), "'\\u2028'");
  // Runs between escapes are copied as they are.
  EXPECT_EQ(javascriptStringLiteral("ab<c\x7f\xE2\x80\xA9</</x\""),
            "'ab<c\\u007F\\u2029<\\/<\\/x\\\"'");
}

// A literal escaped slice by slice is the literal escaped whole, wherever the slices end.
TEST(JavaScriptEscapeTest, SlicesEscapeAsTheWhole) {
  // Holds "</" at the start, in the middle and at the end, right after a '<', next to a line
  // separator, and multi-byte characters of 3 and 4 bytes.
  const std::string text = "ab</c\xE2\x82\xAC<</\xE2\x80\xA8x\xF0\x9F\x98\x80</";
  // Starting at 1 forces slices shorter than a character, and size + 1 takes the whole text as one
  // slice.
  for (std::size_t limit = 1; limit <= text.size() + 1; ++limit) {
    std::string sliced = "'";
    for (std::string_view rest = text; !rest.empty();) {
      const std::string_view slice = javascriptLiteralSlice(rest, limit);
      // An empty slice would never shrink `rest` and the loop would never end.
      ASSERT_FALSE(slice.empty()) << limit;
      const std::string escaped = javascriptStringLiteral(slice);
      // Keeps only the escaped body of each slice, without its two quotes.
      sliced += escaped.substr(1, escaped.size() - 2);
      rest.remove_prefix(slice.size());
    }
    EXPECT_EQ(sliced + "'", javascriptStringLiteral(text)) << "limit " << limit;
  }
}

}  // namespace
}  // namespace platform
