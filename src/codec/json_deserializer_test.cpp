/*
 * Pins down JSONDeserializer's behaviour through table-driven cases: which documents read and to
 * what values, including its lenient forms; which error code each malformed input reports; how
 * empty and value-less input differ; how UTF-16 and UTF-32 input and the typed reads behave; and
 * where the nesting limit falls.
 */
#include "codec/json_deserializer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/json_scanner.h"

namespace codec {
namespace {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// Copies the characters as bytes with no terminating NUL; embedded bytes such as \x01 or \xFF stay
// as given.
Data jsonBytes(std::string_view s) {
  return Data(s.begin(), s.end());
}

struct ReadCase {
  const char* name;
  std::string_view json;
  Value expected;
};

TEST(JSONDeserializerTest, ReadsDocuments) {
  // Beyond plain JSON, the reader accepts trailing commas, a later duplicate key overriding an
  // earlier one, a key with no value (which is left out), bytes after the value, raw control
  // characters and an escape of any byte. A lone or unpaired surrogate escape becomes U+FFFD, the
  // bytes EF BF BD. 2^53+1 stays an exact integer, while 2^64 becomes a real.
  static const ReadCase kCases[] = {
      {"object", R"({"a":1,"b":[true,false,null],"c":"x"})",
       Value(Dictionary{{"a", 1}, {"b", Array{true, false, Value()}}, {"c", "x"}})},
      {"trailing comma in array", "[1, 2,]", Value(Array{1, 2})},
      {"trailing comma in object", R"({"a":1,})", Value(Dictionary{{"a", 1}})},
      {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] } ",
       Value(Dictionary{{"a", Array{1, 2}}})},
      {"empty containers", "[[],{}]", Value(Array{Value(Array{}), Value(Dictionary{})})},
      {"later key wins", R"({"a":1,"a":2})", Value(Dictionary{{"a", 2}})},
      {"absent value stores nothing", R"({"a":,"b":1})", Value(Dictionary{{"b", 1}})},
      {"bytes after the value ignored", "[1] garbage", Value(Array{1})},
      // Regression: "+" ended the number at the "e", so a reply holding 1e+2 was refused.
      {"exponent with plus", "1e+5", Value(100000.0)},
      {"exponent with plus inside an object", R"({"a":1E+2,"b":-2.5e+1})",
       Value(Dictionary{{"a", 100.0}, {"b", -25.0}})},
      {"negative integer", "-42", Value(-42)},
      {"negative zero keeps its sign", "-0", Value(-0.0)},
      {"real", "2.5", Value(2.5)},
      {"exponent", "-1.5e3", Value(-1500.0)},
      {"lenient number text", "1-2", Value(1.0)},
      {"large integer stays exact", "9007199254740993", Value(9007199254740993LL)},
      {"beyond 64 bits is a real", "18446744073709551616", Value(18446744073709551616.0)},
      {"true", "true", Value(true)},
      {"null", "null", Value()},
      {"escape u00e9", R"("caf\u00e9")", Value("café")},
      {"escape of any other byte", R"("\q")", Value("q")},
      {"simple escapes", R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
      {"upper-case hex", R"("\u00C9")", Value("É")},
      {"surrogate pair", R"("\ud83d\ude00")", Value("\xF0\x9F\x98\x80")},
      {"lone high surrogate", R"("a\ud83db")",
       Value("a\xEF\xBF\xBD"
             "b")},
      {"lone low surrogate", R"("\ude00")", Value("\xEF\xBF\xBD")},
      {"high surrogate then other escape", R"("\ud83d\n")", Value("\xEF\xBF\xBD\n")},
      {"raw control character accepted", "\"a\x01\"", Value("a\x01")},
      {"raw UTF-8", "\"\xE6\x97\xA5\"", Value("\xE6\x97\xA5")},
      {"escaped NUL", R"("a\u0000b")", Value(std::string("a\0b", 3))},
  };
  for (const auto& c : kCases) {
    // A fresh error per case, so the text in the failure message belongs to that case.
    platform::Error error;
    auto value = JSONDeserializer::deserializer().deserialize(jsonBytes(c.json), &error);
    ASSERT_TRUE(value.has_value()) << c.name << ": " << error.localizedDescription();
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

struct FailCase {
  const char* name;
  std::string_view json;
  long code;
};

TEST(JSONDeserializerTest, ReportsScannerErrors) {
  static const FailCase kCases[] = {
      {"pairs without comma", R"({"a":1 "b":2})", kJSONScannerErrorDictionaryComma},
      {"incomplete literal in object", R"({"a":tru})", kJSONScannerErrorDictionaryComma},
      {"elements without comma", "[1 2]", kJSONScannerErrorArrayComma},
      {"exponent sign without digits", "[1e+]", kJSONScannerErrorArrayComma},
      {"bad unicode escape", R"("\uZZZZ")", kJSONScannerErrorStringUnicode},
      {"short unicode escape at end", R"("\u12)", kJSONScannerErrorStringUnicode},
      {"apostrophe string", "'a'", kJSONScannerErrorStringNotStarted},
      {"key not a string", "{a:1}", kJSONScannerErrorDictionaryKey},
      {"missing colon", R"({"a" 1})", kJSONScannerErrorDictionaryColon},
      {"bad value in object", R"({"a":"\uZZZZ"})", kJSONScannerErrorDictionaryValue},
      {"unterminated object", R"({"a":1)", kJSONScannerErrorDictionaryComma},
      {"unterminated object after comma", R"({"a":1,)", kJSONScannerErrorDictionaryKey},
      {"unterminated array", "[1", kJSONScannerErrorArrayComma},
      {"unterminated array after comma", "[1,", kJSONScannerErrorArrayValue},
      {"absent value in array", "[tru]", kJSONScannerErrorArrayValue},
      {"string to end of data", R"("abc)", kJSONScannerErrorStringNotTerminated},
      {"backslash at end of data", "\"abc\\", kJSONScannerErrorStringNotTerminated},
      {"invalid UTF-8 in string", "\"a\xFF\"", kJSONScannerErrorStringNotTerminated},
      {"overlong UTF-8 in string", "\"\xC0\xAF\"", kJSONScannerErrorStringNotTerminated},
      {"encoded surrogate in string", "\"\xED\xA0\x80\"", kJSONScannerErrorStringNotTerminated},
      {"unterminated string in array", R"(["abc)", kJSONScannerErrorArrayValue},
  };
  for (const auto& c : kCases) {
    platform::Error error;
    auto value = JSONDeserializer::deserializer().deserialize(jsonBytes(c.json), &error);
    EXPECT_FALSE(value.has_value()) << c.name;
    // Every case here fails inside the scanner rather than at the empty-input check, so the domain
    // is the scanner's.
    EXPECT_EQ(error.domain, "JSONScannerErrorDomain") << c.name;
    EXPECT_EQ(error.code, c.code) << c.name << ": " << error.localizedDescription();
  }
}

TEST(JSONDeserializerTest, ErrorCarriesTheScannerMessage) {
  platform::Error error;
  // dictionaryWithJSONData passes the scanner's error text through unchanged.
  EXPECT_FALSE(dictionaryWithJSONData(jsonBytes(R"({"a":1 "b":2})"), &error));
  EXPECT_EQ(error.localizedDescription(),
            "Could not scan dictionary. Key value pairs not delimited with a ',' character.");
}

TEST(JSONDeserializerTest, EmptyDataFailsInDeserializerDomain) {
  platform::Error error;
  // Empty data fails before scanning, in the deserializer's own domain with code -1, and the typed
  // reads fail the same way.
  EXPECT_FALSE(JSONDeserializer::deserializer().deserialize({}, &error));
  EXPECT_EQ(error.domain, "JSONDeserializerErrorDomain");
  EXPECT_EQ(error.code, -1);
  error = {};
  EXPECT_FALSE(JSONDeserializer::deserializer().deserializeAsDictionary({}, &error));
  EXPECT_EQ(error.domain, "JSONDeserializerErrorDomain");
  EXPECT_EQ(error.code, -1);
}

TEST(JSONDeserializerTest, NoValueAtTopLevelGivesNothingWithoutError) {
  // Each input holds no value at its start: an incomplete literal, an unknown letter, white space
  // only, a closing brace, or a UTF-8 byte-order mark before "{}". Each call yields nothing and
  // leaves error equal to a default one.
  for (std::string_view json : {"tru", "x", "  ", "}", "\xEF\xBB\xBF{}"}) {
    platform::Error error;
    EXPECT_FALSE(JSONDeserializer::deserializer().deserialize(jsonBytes(json), &error)) << json;
    EXPECT_EQ(error, platform::Error{}) << json;
  }
}

TEST(JSONDeserializerTest, ReadsUnmarkedUTF16AndUTF32) {
  // The deserializer scans UTF-8 in place; other encodings are converted first.
  Data utf16le, utf32be;
  // Each ASCII character becomes two bytes, low byte first, for UTF-16LE, and four bytes, high
  // byte first, for UTF-32BE, with no byte-order mark in either.
  for (char c : std::string_view(R"({"k":[1,"x"]})")) {
    utf16le.insert(utf16le.end(), {static_cast<std::uint8_t>(c), 0});
    utf32be.insert(utf32be.end(), {0, 0, 0, static_cast<std::uint8_t>(c)});
  }
  const Value expected(Dictionary{{"k", Array{1, "x"}}});
  for (const Data& data : {utf16le, utf32be}) {
    platform::Error error;
    auto value = JSONDeserializer::deserializer().deserialize(data, &error);
    ASSERT_TRUE(value) << error.localizedDescription();
    EXPECT_EQ(*value, expected);
    // The typed read accepts the converted input too.
    auto dictionary = JSONDeserializer::deserializer().deserializeAsDictionary(data);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(Value(*dictionary), expected);
  }
}

TEST(JSONDeserializerTest, TypedReadsRequireTheBracketFirst) {
  auto d = JSONDeserializer::deserializer();
  auto dictionary = d.deserializeAsDictionary(jsonBytes(R"({"a":"b"})"));
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(Value(*dictionary), Value(Dictionary{{"a", "b"}}));

  platform::Error error;
  // A single leading space is enough for the typed read to refuse with
  // kJSONScannerErrorDictionaryNotStarted, while deserialize skips white space.
  EXPECT_FALSE(d.deserializeAsDictionary(jsonBytes(R"( {"a":"b"})"), &error));
  EXPECT_EQ(error.domain, "JSONScannerErrorDomain");
  EXPECT_EQ(error.code, kJSONScannerErrorDictionaryNotStarted);

  error = {};
  // An array where a dictionary is required is reported the same way.
  EXPECT_FALSE(d.deserializeAsDictionary(jsonBytes("[1]"), &error));
  EXPECT_EQ(error.code, kJSONScannerErrorDictionaryNotStarted);

  auto array = d.deserializeAsArray(jsonBytes("[1,\"x\"]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(Value(*array), Value(Array{1, "x"}));
  error = {};
  EXPECT_FALSE(d.deserializeAsArray(jsonBytes("{}"), &error));
  EXPECT_EQ(error.code, kJSONScannerErrorArrayNotStarted);
}

TEST(JSONDeserializerTest, NestingUpToTheLimitIsRead) {
  // Exactly kMaxDepth nested arrays are read; wrapping them in one more level fails, and the
  // outermost array reports it as a bad value.
  std::string json(JSONScanner::kMaxDepth, '[');
  json += std::string(JSONScanner::kMaxDepth, ']');
  EXPECT_TRUE(JSONDeserializer::deserializer().deserialize(jsonBytes(json)));

  std::string tooDeep = "[" + json + "]";
  platform::Error error;
  EXPECT_FALSE(JSONDeserializer::deserializer().deserialize(jsonBytes(tooDeep), &error));
  EXPECT_EQ(error.code, kJSONScannerErrorArrayValue);
}

TEST(JSONDeserializerTest, HundredThousandLevelsFailWithoutCrashing) {
  // Unclosed nesting far past kMaxDepth must end in an error rather than a crash. Only the domain
  // is checked for the arrays, while the object chain reports kJSONScannerErrorDictionaryValue.
  constexpr std::size_t kLevels = 100000;
  std::string arrays(kLevels, '[');
  platform::Error error;
  EXPECT_FALSE(JSONDeserializer::deserializer().deserialize(jsonBytes(arrays), &error));
  EXPECT_EQ(error.domain, "JSONScannerErrorDomain");

  std::string objects;
  for (std::size_t i = 0; i < kLevels; ++i) objects += "{\"a\":";
  error = {};
  EXPECT_FALSE(JSONDeserializer::deserializer().deserialize(jsonBytes(objects), &error));
  EXPECT_EQ(error.code, kJSONScannerErrorDictionaryValue);
}

}  // namespace
}  // namespace codec
