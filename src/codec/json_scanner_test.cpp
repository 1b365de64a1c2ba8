/*
 * Exercises JSONScanner from raw bytes: unmarked UTF-16 and UTF-32 detection, position handling on
 * failed or absent scans, numbers, the string fast path and its escape-decoding path, error codes,
 * and reuse of the scanner after a failure. The helpers build byte data with no byte-order mark,
 * so detection rests only on the zero bytes among the first four.
 */
#include "codec/json_scanner.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>

namespace codec {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Value;

Data bytes(std::string_view s) {
  return Data(s.begin(), s.end());
}

// Splits each code unit into its high and low byte and writes them in the requested order, so '{'
// (0x007B) becomes 00 7B big-endian or 7B 00 little-endian; a character outside the BMP is already
// two units in a u"" literal and comes out as a surrogate pair.
Data utf16(std::u16string_view s, bool bigEndian) {
  Data out;
  for (char16_t u : s) {
    std::uint8_t hi = u >> 8, lo = u & 0xFF;
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

// Writes each code point as four bytes, most significant first when bigEndian: '{' becomes 00 00
// 00 7B, or 7B 00 00 00 reversed.
Data utf32(std::u32string_view s, bool bigEndian) {
  Data out;
  for (char32_t u : s) {
    std::uint8_t b[4] = {std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8),
                         std::uint8_t(u)};
    for (int i = 0; i < 4; ++i) out.push_back(bigEndian ? b[i] : b[3 - i]);
  }
  return out;
}

// The expected value holds the UTF-8 bytes of U+00E9 and U+1F600, so every encoding must convert
// to the same text. UTF-32BE data (00 00 00 7B) also has zeros at bytes 0 and 2, which is why
// detection tests for UTF-32 before UTF-16.
TEST(JSONScannerTest, DetectsUnmarkedUTF16AndUTF32) {
  const Value expected(Dictionary{{"k", "\xC3\xA9\xF0\x9F\x98\x80"}});
  struct Case {
    const char* name;
    Data data;
  };
  const Case cases[] = {
      {"UTF-16LE", utf16(u"{\"k\":\"\u00e9\U0001F600\"}", false)},
      {"UTF-16BE", utf16(u"{\"k\":\"\u00e9\U0001F600\"}", true)},
      {"UTF-32LE", utf32(U"{\"k\":\"\u00e9\U0001F600\"}", false)},
      {"UTF-32BE", utf32(U"{\"k\":\"\u00e9\U0001F600\"}", true)},
      {"UTF-8", bytes("{\"k\":\"\xC3\xA9\xF0\x9F\x98\x80\"}")},
  };
  for (const auto& c : cases) {
    JSONScanner scanner(c.data);
    std::optional<Value> value;
    platform::Error error;
    ASSERT_TRUE(scanner.scanJSONObject(&value, &error))
        << c.name << ": " << error.localizedDescription();
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(*value, expected) << c.name;
  }
}

TEST(JSONScannerTest, LoneSurrogateInUTF16DataBecomesReplacementCharacter) {
  // 0xD800 is followed by the quote unit 0x0022, which is no low surrogate, so conversion writes
  // U+FFFD as EF BF BD.
  JSONScanner scanner(utf16(std::u16string(u"[\"a") + char16_t(0xD800) + u"\"]", false));
  std::optional<Value> value;
  ASSERT_TRUE(scanner.scanJSONObject(&value));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value(platform::Array{"a\xEF\xBF\xBD"}));
}

TEST(JSONScannerTest, FailingScansRestoreThePosition) {
  struct Case {
    const char* name;
    std::string_view json;
    std::size_t offset;  // where the failing scan starts
  };
  // Each scan starts at offset 2, past the "xx", and fails: a missing comma, a key without a
  // colon, and a string that runs to the end. The string case starts on a space that the scan
  // skips, yet the position still returns to 2.
  static const Case kCases[] = {
      {"array", "xx[1 2]", 2},
      {"dictionary", "xx{\"a\" 1}", 2},
      {"string", "xx \"abc", 2},
  };
  for (const auto& c : kCases) {
    JSONScanner scanner(bytes(c.json));
    scanner.setScanLocation(c.offset);
    platform::Error error;
    bool ok = true;
    std::string_view kind = c.name;
    if (kind == "array") {
      ok = scanner.scanJSONArray(nullptr, &error);
    } else if (kind == "dictionary") {
      ok = scanner.scanJSONDictionary(nullptr, &error);
    } else {
      ok = scanner.scanJSONStringConstant(nullptr, &error);
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(scanner.scanLocation(), c.offset) << c.name;
  }
}

TEST(JSONScannerTest, AbsentValueLeavesPositionAlone) {
  // 't' tries "true", but only three bytes remain, so no value is found; the position returns to 0
  // (before the skipped white space), any earlier value is cleared and the error stays empty.
  JSONScanner scanner(bytes("  tru"));
  std::optional<Value> value = Value(1);
  platform::Error error;
  EXPECT_TRUE(scanner.scanJSONObject(&value, &error));
  EXPECT_FALSE(value);
  EXPECT_EQ(scanner.scanLocation(), 0u);
  EXPECT_EQ(error, platform::Error{});
}

TEST(JSONScannerTest, NumberScanNeedsNumberText) {
  JSONScanner scanner(bytes("x"));
  Value number;
  platform::Error error;
  EXPECT_FALSE(scanner.scanJSONNumberConstant(&number, &error));
  EXPECT_EQ(error.domain, "JSONScannerErrorDomain");
  EXPECT_EQ(error.code, kJSONScannerErrorNumber);
  EXPECT_EQ(error.localizedDescription(), "Could not scan number constant.");

  // setData replaces the data of the same scanner; the number text stops before the comma.
  scanner.setData(bytes("-0.5e1,"));
  ASSERT_TRUE(scanner.scanJSONNumberConstant(&number, &error));
  EXPECT_EQ(number, Value(-5.0));
  EXPECT_EQ(scanner.currentCharacter(), ',');
}

TEST(JSONScannerTest, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  // Any locale with a decimal comma will do; without one the check still runs in C.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  JSONScanner scanner(bytes("[1.5]"));
  platform::Array array;
  bool ok = scanner.scanJSONArray(&array);
  // The locale is put back before ASSERT_TRUE, which returns on failure and would otherwise leave
  // it changed for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(Value(array), Value(platform::Array{1.5}));
}

TEST(JSONScannerTest, StringStopsAreFoundAtEveryOffset) {
  // Plain bytes are taken in blocks; each kind of byte that ends a block must be seen
  // wherever it falls in one, and the last plain ASCII byte (DEL) must not end one.
  struct Case {
    const char* name;
    std::string_view piece;  // written into the string
    std::string_view read;   // what it reads as
    bool ok;
  };
  static const Case kCases[] = {
      {"escape", "\\n", "\n", true},
      {"escaped quote", "\\\"", "\"", true},
      {"two-byte sequence", "\xC3\xA9", "\xC3\xA9", true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"backslash before a sequence", "\\\xC3\xA9", "\xC3\xA9", true},
      {"DEL", "\x7F", "\x7F", true},
      {"control character", "\x01", "\x01", true},
      {"lone continuation byte", "\x80", "", false},
      {"invalid byte", "\xFF", "", false},
      {"sequence cut by a quote", "\xC3", "", false},
      {"sequence cut by an escape", "\xE6\x97\\n", "", false},
  };
  for (const auto& c : kCases) {
    // Plain bytes are matched eight at a time from the byte after the opening quote, so 0 to 17
    // leading bytes put the piece at every offset of the first word and into the second and third.
    // The nine-byte tail keeps at least a full word after the piece.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string plain(before, 'a');
      JSONScanner scanner(bytes("\"" + plain + std::string(c.piece) + "bcdefghij\" 1"));
      std::string read;
      platform::Error error;
      ASSERT_EQ(scanner.scanJSONStringConstant(&read, &error), c.ok) << c.name << " " << before;
      if (c.ok) {
        EXPECT_EQ(read, plain + std::string(c.read) + "bcdefghij") << c.name << " " << before;
        // The trailing " 1" shows the scan stopped just past the closing quote.
        EXPECT_EQ(scanner.currentCharacter(), ' ') << c.name << " " << before;
      } else {
        EXPECT_EQ(error.code, kJSONScannerErrorStringNotTerminated) << c.name << " " << before;
        EXPECT_EQ(scanner.scanLocation(), 0u) << c.name << " " << before;
      }
    }
  }
}

TEST(JSONScannerTest, StringsGrowPastTheFirstQuoteAfterAnEscape) {
  // Escaped quotes: the text runs on past the first quote byte after the opening one.
  const std::string tail(40, 'z');
  // The escape at the very start sends the string down the decoding path, and its escaped quotes
  // appear before the closing one. The decoded text outgrows the 64 bytes first reserved, so the
  // buffer must be enlarged in the middle of the loop.
  JSONScanner scanner(bytes("\"\\t\\\"" + tail + "\\\"\\u00e9" + tail + "\""));
  std::string read;
  ASSERT_TRUE(scanner.scanJSONStringConstant(&read));
  EXPECT_EQ(read, "\t\"" + tail + "\"\xC3\xA9" + tail);
  EXPECT_TRUE(scanner.isAtEnd());
}

TEST(JSONScannerTest, LongStringsWithEscapesReadWhole) {
  // Plain runs of every length between escapes, in a text that grows as it is decoded, and
  // two strings in a row (the decoding buffer is reused).
  for (std::size_t run : {1, 15, 16, 23, 24, 600}) {
    std::string json = "\"", expected;
    for (int i = 0; i < 5; ++i) {
      json += std::string(run, 'a') + "\\n\\u20ac\xC3\xA9";
      expected += std::string(run, 'a') + "\n\xE2\x82\xAC\xC3\xA9";
    }
    json += "\"";
    JSONScanner scanner(bytes("[" + json + ",\"\\tx\"," + json + "]"));
    platform::Array read;
    ASSERT_TRUE(scanner.scanJSONArray(&read)) << run;
    EXPECT_EQ(Value(read), Value(platform::Array{expected, "\tx", expected})) << run;
    EXPECT_TRUE(scanner.isAtEnd()) << run;
  }
}

TEST(JSONScannerTest, BrokenStringsFailWithTheFirstFaultFound) {
  struct Case {
    const char* json;
    long code;
  };
  static const Case kCases[] = {
      {"\"abc", kJSONScannerErrorStringNotTerminated},
      {"\"a\\n", kJSONScannerErrorStringNotTerminated},
      {"\"a\\n\\", kJSONScannerErrorStringNotTerminated},
      {"\"a\\n\xC3\"", kJSONScannerErrorStringNotTerminated},  // cut short by the quote
      {"\"a\\n\xFF\\u00e9\"", kJSONScannerErrorStringNotTerminated},
      {"\"a\\u12zz\"", kJSONScannerErrorStringUnicode},
      {"\"a\\n\\u12zz", kJSONScannerErrorStringUnicode},  // before the missing quote
      {"\"a\\n\\u12", kJSONScannerErrorStringUnicode},
  };
  for (const auto& c : kCases) {
    JSONScanner scanner(bytes(c.json));
    platform::Error error;
    std::string read = "untouched";
    EXPECT_FALSE(scanner.scanJSONStringConstant(&read, &error)) << c.json;
    EXPECT_EQ(error.code, c.code) << c.json;
    EXPECT_EQ(read, "untouched") << c.json;
    EXPECT_EQ(scanner.scanLocation(), 0u) << c.json;
  }
}

TEST(JSONScannerTest, AScanAfterAFailedOneKeepsNothingOfIt) {
  // Containers are gathered on stacks the scanner keeps: what a failed scan left there must
  // not leak into the next scan.
  JSONScanner scanner(bytes(R"([1, [2, {"a": 3, "b": [4 x)"));
  platform::Array read;
  EXPECT_FALSE(scanner.scanJSONArray(&read));
  scanner.setData(bytes(R"([5, {"c": [6], "d": {}}, [], [[7]]])"));
  ASSERT_TRUE(scanner.scanJSONArray(&read));
  EXPECT_EQ(Value(read), Value(platform::Array{
                             Value(5),
                             Value(platform::Dictionary{{"c", Value(platform::Array{Value(6)})},
                                                        {"d", Value(platform::Dictionary{})}}),
                             Value(platform::Array{}),
                             Value(platform::Array{Value(platform::Array{Value(7)})})}));
}

TEST(JSONScannerTest, StrictEscapeCodesIsOff) {
  EXPECT_FALSE(JSONScanner().strictEscapeCodes());
}

}  // namespace
}  // namespace codec
