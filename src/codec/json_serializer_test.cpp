/*
 * Tests JSON writing end to end: exact text per value, escapes at every offset around the
 * eight-byte scan, long output, refusals with domain and code, independence from the numeric
 * locale, SerializedJSONData passed through untouched, and a round trip through JSONDeserializer.
 * Table-driven tests stream each row's name into failures so the failing row can be found.
 */
#include "codec/json_serializer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "codec/json_data_serializer.h"
#include "codec/json_deserializer.h"
#include "codec/json_test_support.h"

namespace codec {
namespace {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// One row of WritesValues: a label for failure messages, the input and the exact text expected,
// quotes included for strings.
struct WriteCase {
  const char* name;
  Value value;
  std::string_view json;
};

TEST(JSONSerializerTest, WritesValues) {
  // Rows pin down details: integers beyond 2^53 stay exact, an integral real loses its fraction,
  // '/' and U+2028/U+2029 are escaped, other non-ASCII stays UTF-8, keys come out ascending
  // whatever the initializer's order, and Data becomes a string of its bytes.
  static const WriteCase kCases[] = {
      {"null", Value(), "null"},
      {"boolean true", Value(true), "true"},
      {"boolean false", Value(false), "false"},
      {"number 1 is not a boolean", Value(1), "1"},
      {"number 0", Value(0), "0"},
      {"negative integer", Value(-9007199254740993LL), "-9007199254740993"},
      {"real", Value(2.5), "2.5"},
      {"integral real", Value(1.0), "1"},
      {"negative zero", Value(-0.0), "-0"},
      {"exponent without plus", Value(1e300), "1e300"},
      {"slash escaped", Value("a/b"), R"("a\/b")"},
      {"quotes and backslash", Value("\"\\"), R"("\"\\")"},
      {"named controls", Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
      {"other controls", Value(std::string("\x01\x1f\0", 3)), R"("\u0001\u001f\u0000")"},
      {"line separators", Value("a\xE2\x80\xA8z\xE2\x80\xA9"), R"("a\u2028z\u2029")"},
      {"non-ASCII as UTF-8", Value("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {"one key, no comma", Value(Dictionary{{"a", 1}}), R"({"a":1})"},
      {"keys in order", Value(Dictionary{{"b", Array{}}, {"a", Value()}}), R"({"a":null,"b":[]})"},
      {"array", Value(Array{1, "x", true}), R"([1,"x",true])"},
      {"bytes as text", Value(Data{'h', 'i'}), R"("hi")"},
      {"escaped key", Value(Dictionary{{"a\"b", 1}}), R"({"a\"b":1})"},
  };
  for (const auto& c : kCases) {
    platform::Error error;
    auto json = JSONSerializer::serializer().serializeObject(c.value, &error);
    // ASSERT ends the whole test at the first failing row, printing the error's description, since
    // the next line dereferences the optional.
    ASSERT_TRUE(json) << c.name << ": " << error.localizedDescription();
    EXPECT_EQ(*json, c.json) << c.name;
  }
}

// Strings are scanned eight bytes at a time and copied in runs: each piece is tried at
// every offset within a word and across the boundary of the next.
TEST(JSONSerializerTest, EscapesWhereverTheyFall) {
  const StringPiece pieces[] = {
      {"backslash", "\\", R"(\\)"},
      {"control", "\x1f", R"(\u001f)"},
      {"slash", "/", R"(\/)"},
      {"three bytes", "\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"paragraph separator", "\xe2\x80\xa9", R"(\u2029)"},
      {"separator after text", "\xc3\xa9\xe2\x80\xa8", "\xc3\xa9\\u2028"},
      {"not UTF-8, kept", "\xff\xfe", "\xff\xfe"},
  };
  for (const auto& piece : pieces) {
    // Each piece is tried after 0 to 17 'a's and before 0, 3 or 40 'b's: 54 strings per piece.
    for (const auto& [a, b] : surroundingsAtEveryOffset()) {
      auto json = JSONSerializer::serializer().serializeObject(Value(a + piece.value + b));
      EXPECT_EQ(json, "\"" + a + piece.json + b + "\"")
          << piece.name << " after " << a.size() << ", before " << b.size();
    }
  }
}

// Far more output than the first buffer holds: bytes and text come out whole.
TEST(JSONSerializerTest, WritesLongOutputWhole) {
  Array items;
  std::string expected = "[";
  for (int i = 0; i < 3000; ++i) {
    // Item i holds i % 23 slashes and i; every slash is escaped, so item 5 expects five two-byte
    // escapes before ,5.
    items.push_back(Value(Array{Value(std::string(static_cast<std::size_t>(i % 23), '/')), i}));
    if (i > 0) expected += ',';
    std::string slashes;
    for (int j = 0; j < i % 23; ++j) slashes += "\\/";
    expected += "[\"" + slashes + "\"," + std::to_string(i) + "]";
  }
  expected += "]";
  auto bytes = JSONDataSerializer::serializer().serializeObject(Value(std::move(items)));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
}

TEST(JSONSerializerTest, RefusesWhatJSONCannotSay) {
  struct Case {
    const char* name;
    Value value;
    long code;
    std::string_view message;
  };
  // Non-finite numbers and non-UTF-8 bytes fail with the no-bytes code and no checked message; a
  // Date nested in a dictionary fails with the unsupported-type code and a message naming the
  // type.
  const Case cases[] = {
      {"NaN", Value(std::nan("")), kJSONSerializerErrorNoBytes, ""},
      {"infinity", Value(std::numeric_limits<double>::infinity()), kJSONSerializerErrorNoBytes, ""},
      {"negative infinity in array", Value(Array{1, -std::numeric_limits<double>::infinity()}),
       kJSONSerializerErrorNoBytes, ""},
      {"date in dictionary", Value(Dictionary{{"d", Value(platform::Date(0))}}),
       kJSONSerializerErrorUnsupportedType, "Cannot serialize data of type 'Date'"},
      {"bytes that are not UTF-8", Value(Data{0xFF}), kJSONSerializerErrorNoBytes, ""},
  };
  for (const auto& c : cases) {
    platform::Error error;
    EXPECT_FALSE(JSONSerializer::serializer().serializeObject(c.value, &error)) << c.name;
    EXPECT_EQ(error.domain, "JSONSerializerErrorDomain") << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    // An empty expected message means only domain and code are checked.
    if (!c.message.empty()) {
      EXPECT_EQ(error.localizedDescription(), c.message) << c.name;
    }
  }
}

TEST(JSONSerializerTest, NumbersIgnoreTheProcessLocale) {
  // Copied at once: the string setlocale returns may be overwritten by the next setlocale call.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // Falls back to C where no decimal-comma locale is installed, so the test always runs.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  auto json = JSONSerializer::serializer().serializeArray(Array{0.25, 1e21});
  // Restored before the asserts, which could otherwise return and leave later tests under the
  // changed locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "[0.25,1e21]");
}

TEST(JSONSerializerTest, SerializedDataIsWrittenUnchanged) {
  SerializedJSONData raw(Data{'[', '1', ' ', ']'});
  EXPECT_EQ(JSONDataSerializer::serializer().serializeObject(raw), raw.data());
}

TEST(JSONSerializerTest, SerializedDataGoesIntoContainersUnchanged) {
  // Maps a failure to a visible marker so a failed call prints readably in EXPECT_EQ.
  auto text = [](const std::optional<Data>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(failed)");
  };
  const auto serializer = JSONDataSerializer::serializer();
  SerializedJSONData raw(Data{'{', '"', 'k', '"', ':', ' ', '1', '}'});
  const JSONItem items[] = {Value("a/b"), raw, Value(Array{Value(2)})};
  EXPECT_EQ(text(serializer.serializeArray(items)), R"(["a\/b",{"k": 1},[2]])");
  // Members given as pairs keep their given order, z before a, unlike keys of a Dictionary value.
  const std::pair<std::string, JSONItem> members[] = {{"z", raw}, {"a", Value()}};
  EXPECT_EQ(text(serializer.serializeDictionary(members)), R"({"z":{"k": 1},"a":null})");
  EXPECT_EQ(text(serializer.serializeArray(std::span<const JSONItem>{})), "[]");

  // A value that cannot be written fails the whole container.
  const JSONItem bad[] = {raw, Value(platform::Date{})};
  platform::Error error;
  EXPECT_FALSE(serializer.serializeArray(bad, &error));
  EXPECT_EQ(error.code, kJSONSerializerErrorUnsupportedType);
}

TEST(JSONSerializerTest, RoundTripsThroughTheReader) {
  // Mixes escapes, a control byte, two- and four-byte UTF-8, negative zero, small and large
  // exponents and every literal, so each writer path is read back.
  const Value original(Dictionary{
      {"text", "line\nbreak \"quoted\" a/b \xE2\x80\xA8 \x01 caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"list", Array{1, -2, 0.5, 1e21, -0.0, 1e-7, true, false, Value()}},
      {"nested", Dictionary{{"empty", Array{}}}},
  });
  auto bytes = JSONDataSerializer::serializer().serializeObject(original);
  ASSERT_TRUE(bytes);
  auto back = JSONDeserializer::deserializer().deserialize(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
}

}  // namespace
}  // namespace codec
