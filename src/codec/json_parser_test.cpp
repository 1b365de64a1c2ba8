/*
 * Drives JsonParser only through fragmentWithString and objectWithString, then checks the
 * resulting Value or the error trace each failure leaves. Most tests build a fresh parser per case
 * so traces cannot mix. A few reuse one parser on purpose, to show that the trace, the depth count
 * and the container stacks start over with every call. Helpers from json_test_support supply
 * string surroundings and piece records for the string-boundary tests.
 */
#include "codec/json_parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "codec/json_test_support.h"

namespace codec {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// One malformed input and the code and description expected of the trace's last entry, which is
// the outermost context rather than the first cause: "[x]" ends with the array's message, not
// "Unrecognised leading character".
struct ErrorCase {
  const char* name;
  std::string input;
  long code;
  const char* description;  // the last error of the trace
};

// "-.5" fails at the minus, because readDigits finds no digit before the point. "1e400" passes
// every syntax check, then misses the fast path (power 400 is above 22) and fails in
// std::from_chars. "open escape" ends on the backslash itself.
TEST(JsonParserTest, RefusesMalformedTextWithCodeAndDescription) {
  static const ErrorCase cases[] = {
      {"leading plus", "+1", 2, "Leading + disallowed in number"},
      {"leading zero", "01", 2, "Leading 0 disallowed in number"},
      {"minus alone", "-", 2, "No digits after initial minus"},
      {"minus point", "-.5", 2, "No digits after initial minus"},
      {"point alone", "1.", 2, "No digits after decimal point"},
      {"bare exponent", "1e", 2, "No digits after exponent"},
      {"signed bare exponent", "1e+", 2, "No digits after exponent"},
      {"huge", "1e400", 2, "Failed creating decimal instance"},
      {"unknown leading", "x", 3, "Unrecognised leading character"},
      {"bad null", "nul", 3, "Expected 'null'"},
      {"bad true", "trUe", 3, "Expected 'true'"},
      {"bad false", "fals", 3, "Expected 'false'"},
      {"key not string", "{1:2}", 3, "Object key string expected"},
      {"missing colon", "{\"a\" 1}", 3, "Expected ':' separating key and value"},
      {"missing value", "{\"a\":}", 3, "Object value expected for key: a"},
      {"bad element", "[x]", 3, "Expected value while parsing array"},
      {"tab raw", "\"a\tb\"", 5, "Unescaped control character '0x9'"},
      {"nul raw", std::string("\"a\0b\"", 5), 5, "Unescaped control character '0x0'"},
      {"short quad", "\"\\u12\"", 6, "Broken unicode character"},
      {"bad escape", "\"\\x\"", 8, "Illegal escape sequence '0x78'"},
      {"array comma", "[1,]", 9, "Trailing comma disallowed in array"},
      {"object comma", "{\"a\":1 , }", 9, "Trailing comma disallowed in object"},
      {"garbage", "[1] x", 10, "Garbage after JSON"},
      {"two values", "1 2", 10, "Garbage after JSON"},
      {"empty", "", 11, "Unexpected end of string"},
      {"blank", " \n ", 11, "Unexpected end of string"},
      {"open array", "[1", 11, "End of input while parsing array"},
      {"open object", "{\"a\":1", 11, "End of input while parsing object"},
      {"open string", "\"abc", 11, "Unexpected EOF while parsing string"},
      {"open escape", "\"abc\\", 11, "Unexpected EOF while parsing string"},
      {"invalid utf8", "\"a\xff\"", 6, "Broken unicode character"},
      {"overlong utf8", "\"\xc0\xaf\"", 6, "Broken unicode character"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", 6, "Broken unicode character"},
      {"cut utf8 at end", "\"\xe2\x82", 6, "Broken unicode character"},
  };
  // A new parser per case keeps each trace to that case's errors alone.
  for (const auto& c : cases) {
    JsonParser parser;
    EXPECT_FALSE(parser.fragmentWithString(c.input)) << c.name;
    ASSERT_FALSE(parser.errorTrace().empty()) << c.name;
    const platform::Error& last = parser.errorTrace().back();
    // Every error, whatever its code, is expected in this one domain.
    EXPECT_EQ(last.domain, "org.tovramesk.JSON.ErrorDomain") << c.name;
    EXPECT_EQ(last.code, c.code) << c.name;
    EXPECT_EQ(last.localizedDescription(), c.description) << c.name;
  }
}

// The quad "12x\"" is five bytes long, so the length check passes and the digit check fails. Each
// level then adds its own entry: scanHexQuad, scanUnicodeEscape, scanEscapedString and finally
// scanArray. scanValue adds none for a failed string.
TEST(JsonParserTest, TraceHoldsCauseThenContextWithUnderlyingError) {
  JsonParser parser;
  EXPECT_FALSE(parser.fragmentWithString("[\"\\u12x\"]"));
  const auto& trace = parser.errorTrace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].localizedDescription(), "Missing hex digit in quad");
  EXPECT_EQ(trace[1].localizedDescription(), "Missing hex quad");
  EXPECT_EQ(trace[2].localizedDescription(), "Broken unicode character");
  EXPECT_EQ(trace[3].localizedDescription(), "Expected value while parsing array");
  EXPECT_EQ(trace[3].code, 3);
  // Only entries after the first are expected to carry the entry before them, formatted as domain,
  // code and description.
  EXPECT_FALSE(trace[0].userInfo.contains("NSUnderlyingError"));
  EXPECT_EQ(trace[3].userInfo.at("NSUnderlyingError"),
            "org.tovramesk.JSON.ErrorDomain 6: Broken unicode character");

  // The next call starts with an empty trace.
  EXPECT_TRUE(parser.fragmentWithString("1"));
  // fragmentWithString clears the trace before anything else, so a success leaves it empty.
  EXPECT_TRUE(parser.errorTrace().empty());
}

// The front of the trace is the cause from scanUnicodeEscape or scanHexQuad. The back is
// scanEscapedString's wrapper, always code 6.
TEST(JsonParserTest, SurrogateEscapesMustFormAPair) {
  struct Case {
    const char* name;
    std::string input;
    const char* cause;
  };
  const Case cases[] = {
      {"lone high", R"("\ud800")", "Missing low character in surrogate pair"},
      {"high then text", R"("\ud800ab")", "Missing low character in surrogate pair"},
      {"lone low", R"("\udc00")", "Invalid high character in surrogate pair"},
      {"high then no low", R"("\ud888\u1234")", "Invalid low surrogate char"},
      {"high then high", R"("\ud800\ud800")", "Invalid low surrogate char"},
      {"high then short quad", R"("\ud800\udc")", "Missing hex digit in quad"},
  };
  for (const auto& c : cases) {
    JsonParser parser;
    EXPECT_FALSE(parser.fragmentWithString(c.input)) << c.name;
    const auto& trace = parser.errorTrace();
    ASSERT_GE(trace.size(), 2u) << c.name;
    EXPECT_EQ(trace.front().localizedDescription(), c.cause) << c.name;
    EXPECT_EQ(trace.front().code, 6) << c.name;
    EXPECT_EQ(trace.back().localizedDescription(), "Broken unicode character") << c.name;
    EXPECT_EQ(trace.back().code, 6) << c.name;
  }
}

// The first read fails four containers deep, with elements and entries still gathered. The second
// result must hold exactly its own members.
TEST(JsonParserTest, AReadAfterAFailedOneKeepsNothingOfIt) {
  // Containers are gathered on stacks the parser keeps: what a failed read left there must
  // not leak into the next read.
  JsonParser parser;
  EXPECT_FALSE(parser.fragmentWithString(R"([1, [2, {"a": 3, "b": [4, x)"));
  auto value = parser.fragmentWithString(R"([5, {"c": [6], "d": {}}, [], [[7]]])");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value(Array{Value(5),
                                Value(Dictionary{{"c", Value(Array{Value(6)})},
                                                 {"d", Value(Dictionary{})}}),
                                Value(Array{}), Value(Array{Value(Array{Value(7)})})}));
}

// A missing text fails before the input pointers are set, with a single entry.
TEST(JsonParserTest, NoInputIsErrorTwelve) {
  JsonParser parser;
  EXPECT_FALSE(parser.fragmentWithString(std::nullopt));
  ASSERT_EQ(parser.errorTrace().size(), 1u);
  EXPECT_EQ(parser.errorTrace()[0].code, 12);
  EXPECT_EQ(parser.errorTrace()[0].localizedDescription(), "Input was 'nil'");
}

// The same string that succeeds as a fragment fails in objectWithString: its parse succeeds, and
// only then is code 4 added.
TEST(JsonParserTest, ObjectWithStringRefusesFragments) {
  JsonParser parser;
  EXPECT_EQ(parser.fragmentWithString("\"abc\""), Value("abc"));
  EXPECT_FALSE(parser.objectWithString("\"abc\""));
  ASSERT_FALSE(parser.errorTrace().empty());
  EXPECT_EQ(parser.errorTrace().back().code, 4);
  EXPECT_EQ(parser.errorTrace().back().localizedDescription(), "Valid fragment, but not JSON");
  EXPECT_EQ(parser.objectWithString(" [] "), Value(Array{}));
  EXPECT_EQ(parser.objectWithString("{}"), Value(Dictionary{}));
}

struct ValueCase {
  const char* name;
  std::string input;
  Value expected;
};

// "-0" is integral, with 1 digit, so it stays the Integer 0. "int64 min" has 19 digits, past the
// 18 that stay exact, so it is read by std::from_chars as an integer. One more and integer reading
// fails, so the number becomes a double. "1.50" gives mantissa 150 and power -2, and 150 / 100 =
// 1.5. "0e-400" misses the fast path, but zero is in range for std::from_chars.
TEST(JsonParserTest, ReadsValues) {
  static const ValueCase cases[] = {
      {"null", "null", Value()},
      {"true", " true ", Value(true)},
      {"false", "false", Value(false)},
      {"integer", "42", Value(42)},
      {"negative zero", "-0", Value(0)},
      {"int64 max", "9223372036854775807", Value(9223372036854775807LL)},
      {"int64 min", "-9223372036854775808", Value(-9223372036854775807LL - 1)},
      {"beyond int64", "9223372036854775808", Value(9223372036854775808.0)},
      {"decimal", "1.50", Value(1.5)},
      {"exponent", "1E2", Value(100.0)},
      {"negative exponent", "-25e-1", Value(-2.5)},
      {"zero exponent underflow", "0e-400", Value(0.0)},
      {"all white space", " \t\n\v\f\r1\r\n", Value(1)},
      {"array without commas", "[1 2]", Value(Array{Value(1), Value(2)})},
      {"nested", "[[],{}]", Value(Array{Value(Array{}), Value(Dictionary{})})},
      {"later key wins", "{\"a\":1,\"a\":2}", Value(Dictionary{{"a", Value(2)}})},
      {"object without commas", "{\"a\":1 \"b\":null}",
       Value(Dictionary{{"a", Value(1)}, {"b", Value()}})},
      {"simple escapes", R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
      {"unicode escape", R"("\u00e9\u20AC")", Value("\xc3\xa9\xe2\x82\xac")},
      {"escaped nul", R"("a\u0000b")", Value(std::string("a\0b", 3))},
      {"surrogate pair", R"("\ud83d\ude00")", Value("\xf0\x9f\x98\x80")},
      {"raw utf8", "\"\xc3\xa9\xf0\x9f\x98\x80\"", Value("\xc3\xa9\xf0\x9f\x98\x80")},
      {"raw delete kept", "\"\x7f\"", Value("\x7f")},
  };
  for (const auto& c : cases) {
    JsonParser parser;
    auto value = parser.fragmentWithString(c.input);
    ASSERT_TRUE(value) << c.name << ": " << parser.errorTraceDescription();
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

// Strings are read eight bytes at a time: each special piece is tried at every offset
// within a word and across the boundary of the next.
TEST(JsonParserTest, ReadsStringsWhateverWhereTheirEscapesFall) {
  // Each piece pairs the JSON text as written with the bytes it should decode to.
  const StringPiece pieces[] = {
      {"none", "", ""},
      {"short escape", "\n", R"(\n)"},
      {"quote escape", "\"", R"(\")"},
      {"unicode escape", "\xc3\xa9", R"(\u00e9)"},
      {"surrogate pair", "\xf0\x9f\x98\x80", R"(\ud83d\ude00)"},
      {"raw two bytes", "\xc3\xa9", "\xc3\xa9"},
      {"raw four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"escape then raw", "\t\xe4\xb8\xad", "\\t\xe4\xb8\xad"},
  };
  for (const auto& piece : pieces) {
    // Each pair (a, b) shifts the piece to a new place relative to the eight-byte reads; the value
    // must come out as a + piece + b.
    for (const auto& [a, b] : surroundingsAtEveryOffset()) {
      JsonParser parser;
      auto value = parser.fragmentWithString("\"" + a + piece.json + b + "\"");
      ASSERT_TRUE(value) << piece.name << " after " << a.size() << ": "
                         << parser.errorTraceDescription();
      EXPECT_EQ(*value, Value(a + piece.value + b)) << piece.name << " after " << a.size();
    }
  }
}

// Each fault is tried at every offset. With no lead it is met by skipPlainText or on the first
// pass of scanEscapedString. After "\n" it is met inside the word loop.
TEST(JsonParserTest, RefusesBrokenStringsWhereverTheFaultFalls) {
  struct Fault {
    std::string text;
    long code;
  };
  // Raw control byte, invalid byte, a two-byte lead followed by ASCII, an unknown escape, and a
  // non-hex digit inside a quad.
  const Fault faults[] = {
      {"\x01", 5}, {"\xff", 6}, {"\xc3(", 6}, {"\\q", 8}, {"\\u00g0", 6},
  };
  for (const auto& fault : faults) {
    for (const auto& [a, b] : surroundingsAtEveryOffset()) {
      // Once in a string with no escape before the fault, once after an escape.
      for (const char* lead : {"", "\\n"}) {
        std::string input = "\"" + std::string(lead) + a + fault.text + b + "\"";
        JsonParser parser;
        EXPECT_FALSE(parser.fragmentWithString(input)) << input;
        ASSERT_FALSE(parser.errorTrace().empty()) << input;
        EXPECT_EQ(parser.errorTrace().back().code, fault.code) << input;
      }
    }
  }
}

// A long string of escapes, which outgrows the room first made for it: runs of every
// length up to a word and more, each followed by the widest character an escape gives.
TEST(JsonParserTest, ReadsLongEscapedStrings) {
  // Run lengths 0 to 10 put each escape at every offset of a word. Only four plain bytes precede
  // the first backslash, so the buffer starts at 2 * 4 + 48 = 56 bytes and must double many times.
  std::string text, expected;
  for (int i = 0; i < 2000; ++i) {
    std::string run(static_cast<std::size_t>(i % 11), 'a');
    // Two rounds in three write a surrogate escape (12 bytes in, 4 out); the third writes a raw
    // four-byte character, then "\n".
    text += run + (i % 3 ? "\\ud83d\\ude00" : "\xf0\x9f\x98\x80\\n");
    expected += run + (i % 3 ? "\xf0\x9f\x98\x80" : "\xf0\x9f\x98\x80\n");
  }
  JsonParser parser;
  EXPECT_EQ(parser.fragmentWithString("[\"" + text + "\"]"), Value(Array{Value(expected)}));
}

// Short reals are computed directly from their digits; the result must be the nearest
// double all the same, as std::from_chars gives it, on both sides of that path's limits.
TEST(JsonParserTest, ReadsRealsAsTheNearestDouble) {
  // The fast path needs at most 18 digits, a mantissa up to 2^53 and a power within 22. "1e23"
  // misses on the power, "123456789012345678e-5" on the mantissa, and the 0.000…1 case on digit
  // count (22 with leading zeros). "89255.0e-22" has power -23. "0.1e1" gives mantissa 1 and power
  // 0.
  const char* const cases[] = {
      "0.1",
      "0.3",
      "4.35",
      "-123.456e-7",
      "9007199254740992e-22",  // 2^53, the largest exact mantissa
      "9007199254740993e-22",  // one more
      "1e22",
      "1e23",
      "1e-22",
      "1e-23",
      "123456789012345678e-5",  // eighteen digits
      "1234567890123456789e-5",
      "0.000000000000000000001",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "5e-324",
      "89255.0e-22",
      "0.1e1",
  };
  for (const char* text : cases) {
    double expected = 0;
    std::from_chars(text, text + std::strlen(text), expected);
    JsonParser parser;
    EXPECT_EQ(parser.fragmentWithString(text), Value(expected)) << text;
  }
  JsonParser parser;
  // Mantissa 0 and power -1 give 0 / 10, and the sign is applied after, giving -0.0.
  auto negativeZero = parser.fragmentWithString("-0.0");
  ASSERT_TRUE(negativeZero && negativeZero->isNumber());
  EXPECT_TRUE(std::signbit(negativeZero->doubleValue()));
}

TEST(JsonParserTest, ReadsNumbersInTheCLocaleWhateverTheProcessLocale) {
  // A decimal comma locale must not change how "1.5" reads.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied, since the next setlocale call may overwrite the string it returned.
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  JsonParser parser;
  auto value = parser.fragmentWithString("1.5");
  // The locale is restored before the check, so a failure cannot leave it changed for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(value, Value(1.5));
}

// Depth n as n brackets, then n closers: nestedArrays(2) is "[[]]".
std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The depth error is the first cause in the trace, so the check reads front(), not back().
TEST(JsonParserTest, AcceptsDepth512AndRefuses513) {
  JsonParser parser;
  EXPECT_EQ(parser.maxDepth(), 512u);
  EXPECT_TRUE(parser.objectWithString(nestedArrays(512)));
  EXPECT_FALSE(parser.objectWithString(nestedArrays(513)));
  ASSERT_FALSE(parser.errorTrace().empty());
  EXPECT_EQ(parser.errorTrace().front().code, 7);
  EXPECT_EQ(parser.errorTrace().front().localizedDescription(), "Nested too deep");

  std::string objects;
  // 513 nested objects, each with key "k", around the value 1, then 513 closers.
  for (int i = 0; i < 513; ++i) objects += "{\"k\":";
  objects += "1" + std::string(513, '}');
  EXPECT_FALSE(parser.objectWithString(objects));
  EXPECT_EQ(parser.errorTrace().front().code, 7);
}

TEST(JsonParserTest, MaxDepthIsAdjustable) {
  JsonParser parser;
  parser.setMaxDepth(2);
  // Two levels are allowed; the third opening bracket fails.
  EXPECT_TRUE(parser.objectWithString("[[1]]"));
  EXPECT_FALSE(parser.objectWithString("[[[1]]]"));
  // The depth resets with each call: a failed deep document does not count against the next.
  EXPECT_TRUE(parser.objectWithString("[[1]]"));
}

TEST(JsonParserTest, HundredThousandDeepFailsWithoutCrashing) {
  const std::string deep = nestedArrays(100000);
  JsonParser parser;
  EXPECT_FALSE(parser.objectWithString(deep));
  EXPECT_EQ(parser.errorTrace().front().code, 7);

  // Even without a limit the stack is protected.
  parser.setMaxDepth(0);
  EXPECT_FALSE(parser.objectWithString(deep));
  EXPECT_EQ(parser.errorTrace().front().code, 7);
  // A limit of 0 still accepts 1000 levels, twice the default, yet refuses 100000 with code 7.
  EXPECT_TRUE(parser.objectWithString(nestedArrays(1000)));
}

TEST(JsonParserTest, ObserverSeesEachChangeOfTheTrace) {
  JsonParser parser;
  int changes = 0;
  parser.setErrorTraceObserver([&] { ++changes; });
  EXPECT_FALSE(parser.fragmentWithString("[x]"));
  // The first call also cleared the trace, but it was already empty, and the test expects no
  // change counted for that.
  EXPECT_EQ(changes, 2);  // two errors added
  EXPECT_TRUE(parser.fragmentWithString("1"));
  EXPECT_EQ(changes, 3);  // cleared
}

}  // namespace
}  // namespace codec
