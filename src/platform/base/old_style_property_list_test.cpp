/*
 * Checks the old-style writer and both readers against each other and against fixed texts. Round
 * trips put quotes, separators, comment markers, control bytes and multi-byte UTF-8 through both
 * readers. Numbers and booleans come back as strings. Other cases cover bare-word descriptions,
 * strings files, refused texts, the nesting bound and UTC dates.
 */
#include "platform/base/old_style_property_list.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(OldStylePropertyListTest, ValuesThatBreakUnquotedTextRoundTrip) {
  const std::string cases[] = {
      "plain",
      "a = b",
      "quote \" inside",
      "ends with \";\n",
      "line\nend",
      "back\\slash",
      "tab\there",
      "bell\x07",
      "emoji \xF0\x9F\x98\x80",
      "",
      "{ ( ) } ;,",
      "'single'",
      "/* not a comment */",
  };
  for (const auto& text : cases) {
    // Each case text is both a value and a key, so key quoting is tested along with value quoting.
    const Value dictionary(Dictionary{{"key", Value(text)}, {text, Value("value")}});
    const std::string written = oldStylePropertyListText(dictionary);
    EXPECT_EQ(oldStylePropertyListFromText(written), dictionary) << written;
    // The braced text the writer makes must also be accepted by the strings-file reader.
    EXPECT_EQ(oldStyleStringsFromText(written), dictionary) << written;
    const Value array(Array{Value(text), Value("x")});
    EXPECT_EQ(oldStylePropertyListFromText(oldStylePropertyListText(array)), array) << text;
  }
}

TEST(OldStylePropertyListTest, NestedContainersRoundTripWithLeavesAsStrings) {
  const Value tree(Dictionary{
      {"list", Value(Array{Value("a"), Value(Array{}), Value(Dictionary{{"k", Value("v")}})})},
      {"empty", Value(Dictionary{})},
      {"number", Value(2.5)},
      {"count", Value(-7)},
      {"flag", Value(true)},
      {"bytes", Value(Data{0x00, 0xAB})},
  });
  const std::string written = oldStylePropertyListText(tree);
  // The keys come out sorted ("bytes" through "number"), not in the order they were listed, and
  // the empty containers are written as {} and ().
  EXPECT_EQ(written,
            "{ \"bytes\" = <00ab>; \"count\" = -7; \"empty\" = {}; \"flag\" = 1; \"list\" = ( "
            "\"a\", (), { \"k\" = \"v\"; } ); \"number\" = 2.5; }");
  const auto read = oldStylePropertyListFromText(written);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["list"], tree["list"]);
  // 2.5, -7 and true come back as the strings "2.5", "-7" and "1". Data and nested containers
  // compare equal to the originals.
  EXPECT_EQ((*read)["number"], Value("2.5"));
  EXPECT_EQ((*read)["count"], Value("-7"));
  EXPECT_EQ((*read)["flag"], Value("1"));
  EXPECT_EQ((*read)["bytes"], tree["bytes"]);
}

TEST(OldStylePropertyListTest, ReadsDescriptionsAndStringsFiles) {
  // The bracketed description form with bare words, and the strings-file form.
  const auto description = oldStyleStringsFromText(
      "{\n    MMAdSlot = \"iphone_main\";\n    count = 3;\n    url = http://x.test/a-b;\n}");
  ASSERT_TRUE(description);
  EXPECT_EQ(*description, Value(Dictionary{{"MMAdSlot", Value("iphone_main")},
                                           {"count", Value("3")},
                                           {"url", Value("http://x.test/a-b")}}));
  const auto strings =
      oldStyleStringsFromText("/* note */ \"a\" = \"1\";\n// line\nb = \"two words\";\nc;");
  ASSERT_TRUE(strings);
  EXPECT_EQ(*strings,
            Value(Dictionary{{"a", Value("1")}, {"b", Value("two words")}, {"c", Value("c")}}));
  EXPECT_EQ(oldStyleStringsFromText("  "), Value(Dictionary{}));
  // Hex escapes, the octal \101 and a UTF-16 surrogate pair each become UTF-8. The pair joins into
  // one four-byte character.
  EXPECT_EQ(oldStylePropertyListFromText("\"\\U00e9\\u0041\\101\\ud83d\\ude00\""),
            Value("\xC3\xA9"
                  "AA\xF0\x9F\x98\x80"));
}

TEST(OldStylePropertyListTest, RefusesBrokenTexts) {
  // Refused: a missing ';', unclosed containers, an odd or non-hex digit count in data, a missing
  // value or key, text left over after the value, a dangling escape and the empty text.
  const char* cases[] = {
      "{ a = b }", "{ a = b;", "( a, b",  "\"open",       "<0a1>", "<zz>", "a b",
      "{ = b; }",  "/* open",  "( a b )", "{ a = b; } x", "\"\\",  "",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(oldStylePropertyListFromText(text)) << text;
  }
  // The strings-file reader needs each entry's ';' and refuses arrays.
  EXPECT_FALSE(oldStyleStringsFromText("a = b"));
  EXPECT_FALSE(oldStyleStringsFromText("( a )"));
}

TEST(OldStylePropertyListTest, NestingIsBounded) {
  const std::string ok =
      std::string(kMaxOldStyleNesting, '(') + std::string(kMaxOldStyleNesting, ')');
  EXPECT_TRUE(oldStylePropertyListFromText(ok));
  const std::string deep(100000, '(');
  EXPECT_FALSE(oldStylePropertyListFromText(deep));
  EXPECT_FALSE(oldStylePropertyListFromText(std::string(kMaxOldStyleNesting + 1, '(') +
                                            std::string(kMaxOldStyleNesting + 1, ')')));
}

TEST(OldStylePropertyListTest, DateDescriptionIsUtc) {
  // 1299215167.9 seconds after 1970 prints as 05:06:07, so the fraction is dropped. Date{0} prints
  // as 2001-01-01, and the writer quotes it.
  EXPECT_EQ(oldStyleDateDescription(Date::fromTimeIntervalSince1970(1299215167.9)),
            "2011-03-04 05:06:07 +0000");
  EXPECT_EQ(oldStylePropertyListText(Value(Date{0})), "\"2001-01-01 00:00:00 +0000\"");
}

}  // namespace
}  // namespace platform
