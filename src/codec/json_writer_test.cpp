/*
 * Checks JsonWriter's output text case by case: fragments of every kind, escapes at every byte
 * offset, the human-readable layout, sorted keys, the errors for values without a JSON form or
 * nested too deep, objects written through a proxy, numbers under a foreign numeric locale, long
 * output, and a round trip through JsonParser. Most tests build a fresh writer, so no options or
 * error trace carry over from an earlier check.
 */
#include "codec/json_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "codec/json_parser.h"
#include "codec/json_test_support.h"

namespace codec {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// One fragment, the exact text the writer must produce for it, and a name that labels a failure.
struct JSONWriteCase {
  const char* name;
  Value value;
  const char* expected;
};

TEST(JsonWriterTest, WritesFragments) {
  // The numeric cases pin the shortest-text rule: 100.0 is written without a fraction, 0.1 as 0.1,
  // and -0.0 loses its sign. The compact object lists b first but expects a first, which is the
  // Dictionary's own byte order, with sortKeys off.
  static const JSONWriteCase cases[] = {
      {"null", Value(), "null"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"integer", Value(-42), "-42"},
      {"real", Value(1.5), "1.5"},
      {"integral real", Value(100.0), "100"},
      {"small real", Value(0.1), "0.1"},
      {"negative zero", Value(-0.0), "0"},
      {"plain string", Value("a/b \xc3\xa9"), "\"a/b \xc3\xa9\""},
      {"short escapes", Value("\"\\\b\t\n\f\r"), R"("\"\\\b\t\n\f\r")"},
      {"other controls", Value(std::string("\x01\x1f\0", 3)), R"("\u0001\u001f\u0000")"},
      {"line separators", Value("a\xe2\x80\xa8z\xe2\x80\xa9"), R"("a\u2028z\u2029")"},
      {"invalid utf8", Value("a\xff"), "\"a\xef\xbf\xbd\""},
      {"empty containers", Value(Array{Value(Array{}), Value(Dictionary{})}), "[[],{}]"},
      {"compact object", Value(Dictionary{{"b", Value(1)}, {"a", Value(Array{Value("x")})}}),
       R"({"a":["x"],"b":1})"},
  };
  // Each case gets a new writer, so an error from one case cannot show up in the trace printed for
  // the next.
  for (const auto& c : cases) {
    JsonWriter writer;
    auto text = writer.stringWithFragment(c.value);
    // ASSERT stops the test before the dereference below when the writer fails, and it prints the
    // error trace.
    ASSERT_TRUE(text) << c.name << ": " << writer.errorTraceDescription();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

// Strings are scanned eight bytes at a time and copied in runs: each piece is tried at
// every offset within a word and across the boundary of the next.
TEST(JsonWriterTest, EscapesWhereverTheyFall) {
  // Each piece pairs raw bytes with their expected JSON text. The cut sequence is a truncated
  // multi-byte sequence, and each of its two bytes becomes one replacement character.
  const StringPiece pieces[] = {
      {"quote", "\"", R"(\")"},
      {"control", "\x01", R"(\u0001)"},
      {"slash as it is", "/", "/"},
      {"two bytes", "\xc3\xa9", "\xc3\xa9"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"line separator", "\xe2\x80\xa8", R"(\u2028)"},
      {"not UTF-8", "\xff", "\xef\xbf\xbd"},
      {"cut sequence", "\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& piece : pieces) {
    for (const auto& [a, b] : surroundingsAtEveryOffset()) {
      JsonWriter writer;
      // The expected text puts the surroundings unchanged on both sides of the piece's JSON form,
      // so the surroundings must be bytes that the writer copies as they are.
      EXPECT_EQ(writer.stringWithFragment(Value(a + piece.value + b)),
                "\"" + a + piece.json + b + "\"")
          << piece.name << " after " << a.size() << ", before " << b.size();
    }
  }
}

TEST(JsonWriterTest, HumanReadableLayout) {
  JsonWriter writer;
  writer.setHumanReadable(true);
  // A one-member object puts the member on its own line, indented two blanks, and puts the closing
  // brace back at the left margin.
  EXPECT_EQ(writer.stringWithObject(Value(Dictionary{{"key", Value(1)}})), "{\n  \"key\" : 1\n}");
  Value nested(Dictionary{
      {"a", Value(Array{Value(1), Value(Dictionary{{"b", Value()}})})},
      {"c", Value(Array{})},
      {"d", Value(Dictionary{})},
  });
  // Each nested level adds two blanks, commas end a line, and empty containers stay on one line as
  // [] and {}.
  EXPECT_EQ(writer.stringWithObject(nested),
            "{\n"
            "  \"a\" : [\n"
            "    1,\n"
            "    {\n"
            "      \"b\" : null\n"
            "    }\n"
            "  ],\n"
            "  \"c\" : [],\n"
            "  \"d\" : {}\n"
            "}");
}

TEST(JsonWriterTest, SortKeysUsesUtf16Order) {
  // U+FF21 sorts after U+1F600 by bytes, but before it by UTF-16 code units.
  Value dictionary(Dictionary{{"b", Value(2)},
                              {"a", Value(1)},
                              {"\xef\xbc\xa1", Value(3)},
                              {"\xf0\x9f\x98\x80", Value(4)}});
  JsonWriter writer;
  writer.setSortKeys(true);
  // The four-byte key comes before the three-byte one because its first UTF-16 unit is a
  // surrogate, which is below U+FF21.
  EXPECT_EQ(writer.stringWithObject(dictionary),
            "{\"a\":1,\"b\":2,\"\xf0\x9f\x98\x80\":4,\"\xef\xbc\xa1\":3}");
}

// A value the writer must refuse, with the code and description expected on the first entry of the
// error trace.
struct FailCase {
  const char* name;
  Value value;
  long code;
  const char* description;  // the first error of the trace
};

TEST(JsonWriterTest, RefusesValuesWithoutJsonForm) {
  static const FailCase cases[] = {
      {"nan", Value(std::nan("")), 1, "JSON serialisation not supported for NaN"},
      {"infinity", Value(std::numeric_limits<double>::infinity()), 1,
       "JSON serialisation not supported for infinity"},
      {"data", Value(platform::Data{1, 2}), 1, "JSON serialisation not supported for Data"},
      {"date", Value(platform::Date{}), 1, "JSON serialisation not supported for Date"},
  };
  for (const auto& c : cases) {
    JsonWriter writer;
    EXPECT_FALSE(writer.stringWithFragment(c.value)) << c.name;
    // ASSERT guards the front() calls below, which need a non-empty trace.
    ASSERT_FALSE(writer.errorTrace().empty()) << c.name;
    // These errors carry the codec's JSON error domain string.
    EXPECT_EQ(writer.errorTrace().front().domain, "org.tovramesk.JSON.ErrorDomain") << c.name;
    EXPECT_EQ(writer.errorTrace().front().code, c.code) << c.name;
    EXPECT_EQ(writer.errorTrace().front().localizedDescription(), c.description) << c.name;
  }
}

// A failing member leaves two trace entries, and the second names the failing key. The good member
// before it adds nothing.
TEST(JsonWriterTest, FailingMemberAddsKeyContext) {
  JsonWriter writer;
  EXPECT_FALSE(writer.stringWithObject(
      Value(Dictionary{{"ok", Value(1)}, {"when", Value(platform::Date{})}})));
  const auto& trace = writer.errorTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[1].code, 1);
  EXPECT_EQ(trace[1].localizedDescription(), "Unsupported value for key when in object");
}

TEST(JsonWriterTest, StringWithObjectRefusesFragments) {
  JsonWriter writer;
  EXPECT_FALSE(writer.stringWithObject(Value("abc")));
  ASSERT_EQ(writer.errorTrace().size(), 1u);
  EXPECT_EQ(writer.errorTrace()[0].code, 4);
  EXPECT_EQ(writer.errorTrace()[0].localizedDescription(), "Not valid type for JSON");
  // A successful call after the failure leaves an empty trace, so the earlier error does not
  // linger.
  EXPECT_EQ(writer.stringWithFragment(Value("abc")), "\"abc\"");
  EXPECT_TRUE(writer.errorTrace().empty());
}

// An object of the app's own that stands for a JSON value.
struct Place {
  std::string name;
  double latitude;
  // The proxy is a dictionary, so stringWithObject accepts it.
  Value proxyForJson() const {
    return Value(Dictionary{{"lat", Value(latitude)}, {"name", Value(name)}});
  }
};

struct Tag {
  std::string text;
  // The proxy is a plain string, so only stringWithFragment accepts it.
  Value proxyForJson() const { return Value(text); }
};

TEST(JsonWriterTest, ObjectsAreWrittenThroughTheirProxy) {
  JsonWriter writer;
  // The quote inside the name is escaped like the quote in any string, because the proxy is
  // written by the same rules.
  EXPECT_EQ(writer.stringWithObject(Place{"Quay \"4\"", 51.5}),
            R"({"lat":51.5,"name":"Quay \"4\""})");
  EXPECT_EQ(writer.stringWithFragment(Tag{"x"}), "\"x\"");
  // The proxy's value follows the same rules: a string is no object.
  EXPECT_FALSE(writer.stringWithObject(Tag{"x"}));
  // There is only one entry, because the two successful calls before this one left nothing in the
  // trace.
  ASSERT_EQ(writer.errorTrace().size(), 1u);
  EXPECT_EQ(writer.errorTrace()[0].code, 4);
}

TEST(JsonWriterTest, DeepValueFailsWithoutCrashing) {
  // Deeper than the writer's stack guard, yet shallow enough for Value's own (recursive)
  // destructor.
  Value deep{Array{}};
  // Builds kStackSafeDepth + 101 nested arrays, wrapping the previous value in one more array on
  // each pass.
  for (unsigned i = 0; i < JsonBase::kStackSafeDepth + 100; ++i) deep = Value(Array{deep});
  JsonWriter writer;
  EXPECT_FALSE(writer.stringWithObject(deep));
  EXPECT_EQ(writer.errorTrace().front().code, 7);
  // Even with maxDepth set to 0, this value must still fail with error 7.
  writer.setMaxDepth(0);
  EXPECT_FALSE(writer.stringWithObject(deep));
  EXPECT_EQ(writer.errorTrace().front().code, 7);
}

TEST(JsonWriterTest, WritesNumbersInTheCLocale) {
  // The name is copied into a string because the pointer setlocale returns may be overwritten by
  // the next setlocale call.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // The test is skipped where this locale is not installed. The locale uses a comma as its decimal
  // mark, which the writer must not follow.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  JsonWriter writer;
  auto text = writer.stringWithFragment(Value(Array{Value(1.25), Value(-3e-7)}));
  // The locale is restored before the check, so it comes back even when the text is wrong.
  std::setlocale(LC_NUMERIC, saved.c_str());
  // -3e-7 comes out as -3e-07, the exponent form with two exponent digits.
  EXPECT_EQ(text, "[1.25,-3e-07]");
}

// Far more text than the writer's first buffer holds, in many small pieces.
TEST(JsonWriterTest, WritesLongOutputWhole) {
  Array items;
  std::string expected = "[";
  for (int i = 0; i < 3000; ++i) {
    // Word lengths cycle through 0 to 18, so key, string and element lengths vary and the end of
    // the first buffer falls at many different places.
    std::string word(static_cast<std::size_t>(i % 19), 'w');
    items.push_back(Value(Dictionary{{"k" + word, Value(word + "\n\xc3\xa9")}, {"n", Value(i)}}));
    if (i > 0) expected += ',';
    // The expected text grows alongside the items: the newline appears as the two characters
    // backslash and n, and the non-ASCII bytes appear as they are.
    expected += "{\"k" + word + "\":\"" + word + "\\n\xc3\xa9\",\"n\":" + std::to_string(i) + "}";
  }
  expected += "]";
  JsonWriter writer;
  EXPECT_EQ(writer.stringWithObject(Value(std::move(items))), expected);
}

TEST(JsonWriterTest, WrittenTextReadsBackToTheSameValue) {
  // The largest 64-bit integer and 1e300 check that integers and reals keep their exact values
  // through the text.
  Value value(Dictionary{
      {"s", Value("tab\t quote\" \xf0\x9f\x98\x80 \xe2\x80\xa8")},
      {"n", Value(Array{Value(0), Value(-1.5), Value(1e300), Value(9223372036854775807LL)})},
      {"b", Value(false)},
      {"z", Value()},
  });
  // Both layouts must parse back to a value equal to the original, so the blanks and line breaks
  // of the human-readable form must not change what is read.
  for (bool human : {false, true}) {
    JsonWriter writer;
    writer.setHumanReadable(human);
    auto text = writer.stringWithObject(value);
    ASSERT_TRUE(text);
    JsonParser parser;
    EXPECT_EQ(parser.objectWithString(*text), value) << *text;
  }
}

}  // namespace
}  // namespace codec
