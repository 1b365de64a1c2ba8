/*
 * Exercises platform::Value and Dictionary through their public interface. The platform
 * conversions boolValue, intValue, integerValue, doubleValue and stringValue are checked against
 * tables of inputs and expected results, and lookups of missing keys or wrong types must fall back
 * to the shared null Value. Strings on both sides of the in-place size limit must behave alike.
 * Dictionary is compared with std::map for both its braced-list and fromEntries rules on repeated
 * keys. Further tests build trees hundreds of thousands of levels deep to check that freeing them
 * and description() finish without exhausting the stack, and copy one value on several threads to
 * check that the original survives.
 */
#include "platform/base/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// One row of the boolValue table: a Value of any type and the result boolValue must give for it.
struct BoolCase {
  Value input;
  bool expected;
};

TEST(ValueTest, BoolValueFollowsThePlatformConversions) {
  // These rows pin down cases the header's rule leaves open: a sign and leading zeros are passed
  // over, so "-1", "+2" and "0012" are true while "000" is false. Arrays, dictionaries and data
  // are false whatever they hold.
  static const BoolCase kCases[] = {
      {"YES", true},
      {"yes", true},
      {"true", true},
      {"True", true},
      {"1", true},
      {"0", false},
      {"NO", false},
      {"no", false},
      {"false", false},
      {" y", true},
      {"\t T", true},
      {"", false},
      {"   ", false},
      {"0012", true},
      {"000", false},
      {"-1", true},
      {"+2", true},
      {"abc", false},
      {"9lives", true},
      {"x1", false},
      {Value(0), false},
      {Value(2), true},
      {Value(-1), true},
      {Value(0.0), false},
      {Value(0.25), true},
      {Value(true), true},
      {Value(false), false},
      {Value(), false},
      {Value(Array{Value(1)}), false},
      {Value(Dictionary{{"a", Value(1)}}), false},
      {Value(Data{1}), false},
  };
  for (const auto& c : kCases) {
    // The failure message carries the input's description(), so the failing row can be told apart.
    EXPECT_EQ(c.input.boolValue(), c.expected) << c.input.description();
  }
}

// One row of the integer table; the two expected results differ only where the number leaves the
// 32-bit range.
struct IntCase {
  Value input;
  std::int32_t expectedInt;
  std::int64_t expectedInteger;
};

TEST(ValueTest, IntValueReadsLeadingNumbersAndClamps) {
  constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  // "3000000000" fits in 64 bits but not in 32, so intValue clamps it to the 32-bit maximum while
  // integerValue keeps it. The 23-digit strings overflow both and clamp to each type's limit, and
  // a NaN real reads as 0. "- 3" is 0 because a blank between the sign and the digits ends the
  // number, and "3.9" stops at the dot.
  static const IntCase kCases[] = {
      {"42abc", 42, 42},
      {"  -7", -7, -7},
      {"+15", 15, 15},
      {"abc", 0, 0},
      {"", 0, 0},
      {"- 3", 0, 0},
      {"3.9", 3, 3},
      {"3000000000", kI32Max, 3000000000LL},
      {"-3000000000", kI32Min, -3000000000LL},
      {"99999999999999999999999", kI32Max, kI64Max},
      {"-99999999999999999999999", kI32Min, kI64Min},
      {"9223372036854775807", kI32Max, kI64Max},
      {"-9223372036854775808", kI32Min, kI64Min},
      {Value(3.9), 3, 3},
      {Value(-3.9), -3, -3},
      {Value(1e30), kI32Max, kI64Max},
      {Value(-1e30), kI32Min, kI64Min},
      {Value(std::numeric_limits<double>::quiet_NaN()), 0, 0},
      {Value(5000000000LL), kI32Max, 5000000000LL},
      {Value(true), 1, 1},
      {Value(false), 0, 0},
      {Value(), 0, 0},
      {Value(Array{Value(7)}), 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.input.intValue(), c.expectedInt) << c.input.description();
    EXPECT_EQ(c.input.integerValue(), c.expectedInteger) << c.input.description();
  }
}

struct RealCase {
  Value input;
  double expected;
};

TEST(ValueTest, DoubleValueReadsLeadingReals) {
  // The longest leading real is taken: "1e" gives 1 because an exponent without digits is left
  // unread, and "." or "-" alone gives 0. "1e-400" gives 0, being below the smallest double.
  static const RealCase kCases[] = {
      {"0.5", 0.5},      {"  -1.25xyz", -1.25},
      {"1e3", 1000},     {"1e", 1},
      {".5", 0.5},       {"5.", 5},
      {"abc", 0},        {".", 0},
      {"-", 0},          {"+2.5", 2.5},
      {"1e-400", 0},     {Value(3), 3},
      {Value(2.5), 2.5}, {Value(true), 1},
      {Value(), 0},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(c.input.doubleValue(), c.expected) << c.input.description();
  }
  // An overflowing exponent gives infinity, so this case is checked by exact equality outside the
  // table.
  EXPECT_EQ(Value("1e999").doubleValue(), std::numeric_limits<double>::infinity());
  // floatValue narrows doubleValue's result, so "0.1" must equal the float literal 0.1f.
  EXPECT_FLOAT_EQ(Value("0.1").floatValue(), 0.1f);
}

struct StringCase {
  Value input;
  std::string expected;
};

TEST(ValueTest, StringValueFormatsNumbersInDecimal) {
  // Reals print in their shortest form: 3.0 gives "3" and 0.1 gives "0.1" with no trailing digits.
  // The int64 minimum must print all of its digits with its sign.
  static const StringCase kCases[] = {
      {Value(42), "42"},
      {Value(-7), "-7"},
      {Value(0.5), "0.5"},
      {Value(3.0), "3"},
      {Value(0.1), "0.1"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value("x y"), "x y"},
      {Value(), ""},
      {Value(Array{}), ""},
      {Value(Data{1, 2}), ""},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.input.stringValue(), c.expected) << c.input.description();
  }
}

TEST(ValueTest, LookupsOfMissingKeysAndWrongTypesGiveNull) {
  Value dict(Dictionary{{"name", Value("feed")}, {"items", Value(Array{Value(1), Value("two")})}});
  EXPECT_EQ(*dict["name"].asString(), "feed");
  EXPECT_TRUE(dict["missing"].isNull());
  // A lookup by key on a string gives null rather than failing, so lookups can be chained without
  // checking types.
  EXPECT_TRUE(dict["name"]["deeper"].isNull());
  EXPECT_TRUE(dict[0].isNull());
  EXPECT_EQ(dict["items"][1].stringValue(), "two");
  EXPECT_TRUE(dict["items"][2].isNull());
  EXPECT_TRUE(dict["items"]["key"].isNull());
  EXPECT_TRUE(dict.contains("name"));
  EXPECT_FALSE(dict.contains("nam"));
  // An array is not searched by index strings: "0" is no key of it.
  EXPECT_FALSE(dict["items"].contains("0"));
  EXPECT_EQ(dict.count(), 2u);
  EXPECT_EQ(dict["items"].count(), 2u);
  EXPECT_EQ(dict["name"].count(), 0u);
  EXPECT_EQ(dict["name"].asArray(), nullptr);
  EXPECT_EQ(dict["name"].asDictionary(), nullptr);
  EXPECT_EQ(dict["name"].asData(), nullptr);
  EXPECT_EQ(dict["name"].asDate(), nullptr);
  // asString returns an optional, which is empty for anything but a string.
  EXPECT_FALSE(dict["items"].asString());
  // A missing key gives a reference to the one object nullValue() returns, not a temporary, so the
  // reference stays valid after the expression.
  EXPECT_EQ(&dict["missing"], &nullValue());
}

TEST(ValueTest, TypesOfConstructedValues) {
  EXPECT_EQ(Value().type(), Value::Type::Null);
  EXPECT_EQ(Value(nullptr).type(), Value::Type::Null);
  // A null C string gives a null Value, not an empty string.
  EXPECT_EQ(Value(static_cast<const char*>(nullptr)).type(), Value::Type::Null);
  EXPECT_EQ(Value(true).type(), Value::Type::Boolean);
  EXPECT_EQ(Value(1).type(), Value::Type::Integer);
  EXPECT_EQ(Value(1u).type(), Value::Type::Integer);
  EXPECT_EQ(Value(1.0).type(), Value::Type::Real);
  EXPECT_EQ(Value("s").type(), Value::Type::String);
  EXPECT_EQ(Value(std::string("s")).type(), Value::Type::String);
  EXPECT_EQ(Value(std::string_view("s")).type(), Value::Type::String);
  EXPECT_EQ(Value(Data{}).type(), Value::Type::Data);
  EXPECT_EQ(Value(Date{0}).type(), Value::Type::Date);
  EXPECT_EQ(Value(Array{}).type(), Value::Type::Array);
  EXPECT_EQ(Value(Dictionary{}).type(), Value::Type::Dictionary);
}

TEST(ValueTest, EqualityIsDeepAndTypeStrict) {
  Value a(Dictionary{{"k", Value(Array{Value(1), Value("x"), Value(Data{9})})}});
  Value b(Dictionary{{"k", Value(Array{Value(1), Value("x"), Value(Data{9})})}});
  Value c(Dictionary{{"k", Value(Array{Value(1), Value("x"), Value(Data{8})})}});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  // The numeric type is part of equality: 1 and 1.0, true and 1, and "1" and 1 all differ.
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(true) == Value(1));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_EQ(Value(Date{5}), Value(Date{5}));
  // A default-constructed Value and one made from nullptr are both Null and compare equal.
  EXPECT_EQ(Value(), Value(nullptr));
}

TEST(ValueTest, CopiesShareStorage) {
  Value a(std::string(1000, 'x'));
  Value b = a;
  // Equal data pointers show that the 1000-byte string was shared rather than copied.
  EXPECT_EQ(a.asString()->data(), b.asString()->data());
}

TEST(ValueTest, ShortAndLongStringsBehaveAlike) {
  // Up to 23 bytes a string lives inside the Value, longer ones are shared: the boundary
  // must not show.
  for (std::size_t length : {0u, 1u, 22u, 23u, 24u, 1000u}) {
    std::string text(length, '7');
    // Four constructions (from std::string, as a copy, from string_view, from a C string) must
    // give equal Values at every length.
    Value a(text);
    Value b = a;
    Value c{std::string_view(text)};
    Value d(text.c_str());
    EXPECT_TRUE(a.isString()) << length;
    EXPECT_EQ(*b.asString(), text) << length;
    EXPECT_EQ(a, c) << length;
    EXPECT_EQ(a, d) << length;
    EXPECT_EQ(a.stringValue(), text) << length;
    // Each text is made of '7's, a digit from 1 to 9, so boolValue is false only for the empty
    // string.
    EXPECT_EQ(a.boolValue(), length > 0) << length;
    Value moved(std::move(b));
    // A move leaves the source null for both the in-place and the shared form.
    EXPECT_TRUE(b.isNull()) << length;  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(*moved.asString(), text) << length;
    // Move assignment back into the moved-from b must restore the text.
    b = std::move(moved);
    EXPECT_EQ(*b.asString(), text) << length;
  }
  // Bytes after a NUL are kept, in either form.
  for (std::size_t length : {3u, 40u}) {
    std::string text(length, 'x');
    // A NUL inside the text checks that the stored size, not a terminator, decides the length; 3
    // bytes stay in place and 40 go to a shared block.
    text[1] = '\0';
    EXPECT_EQ(*Value(text).asString(), text) << length;
  }
  // Short strings must convert to numbers the same way as shared ones.
  EXPECT_EQ(Value("42").integerValue(), 42);
  EXPECT_DOUBLE_EQ(Value("0.25").doubleValue(), 0.25);
}

TEST(DictionaryTest, FromEntriesSortsAndKeepsTheLastOfRepeatedKeys) {
  using Entries = std::vector<Dictionary::value_type>;
  // Each case as given, compared with assigning the entries to a std::map one by one.
  std::vector<Entries> cases = {
      {},
      {{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}},
      {{"c", Value(3)}, {"b", Value(2)}, {"a", Value(1)}},
      {{"k", Value(1)}, {"a", Value(2)}, {"k", Value(3)}, {"k", Value(4)}, {"a", Value(5)}},
      {{"ab", Value(1)}, {"aa", Value(2)}, {"a", Value(3)}, {"", Value(4)}},
      // Bytes compare unsigned: non-ASCII keys sort after ASCII ones.
      {{"\xc3\xa9", Value(1)}, {"z", Value(2)}, {"\x7f", Value(3)}},
  };
  // Larger ones, shuffled, with repeats: the path for big dictionaries.
  std::mt19937 random(7);
  // Keys are drawn from size / 2 names, so repeats are certain: 33 entries over 16 names, 200 over
  // 100.
  for (int size : {33, 200}) {
    Entries entries;
    for (int i = 0; i < size; ++i) {
      entries.emplace_back("key" + std::to_string(random() % (size / 2)), Value(i));
    }
    cases.push_back(std::move(entries));
  }
  for (const auto& entries : cases) {
    std::map<std::string, Value> expected;
    // Assigning in turn to a std::map gives the last-wins result that fromEntries must match.
    for (const auto& [key, value] : entries) expected[key] = value;
    Dictionary got = Dictionary::fromEntries(entries);
    // ASSERT ends the case here, so the walk below cannot step past the end of expected.
    ASSERT_EQ(got.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [key, value] : got) {
      EXPECT_EQ(key, want->first);
      EXPECT_EQ(value, want->second) << key;
      ++want;
    }
  }
}

TEST(DictionaryTest, BehavesAsAnOrderedMap) {
  // Of repeated keys in a braced list the first is kept, as in std::map.
  Dictionary d{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at("b"), Value(1));
  // emplace leaves the existing "a" at 2; insert_or_assign then replaces it and reports false,
  // since nothing was inserted.
  EXPECT_FALSE(d.emplace("a", 9).second);
  EXPECT_EQ(d["a"], Value(2));
  EXPECT_FALSE(d.insert_or_assign("a", Value(9)).second);
  EXPECT_EQ(d["a"], Value(9));
  EXPECT_TRUE(d.insert({"c", Value(4)}).second);
  // The non-const operator[] inserts a null entry, so "new" is a key afterwards.
  EXPECT_TRUE(d["new"].isNull());  // inserted
  EXPECT_TRUE(d.contains("new"));
  EXPECT_EQ(d.count("zz"), 0u);
  EXPECT_EQ(d.find("zz"), d.end());
  EXPECT_THROW((void)d.at("zz"), std::out_of_range);
  // Reading without inserting.
  const Dictionary& reader = d;
  // valueForKey through a const reference reads without inserting, so "zz" stays absent below.
  EXPECT_EQ(reader.valueForKey("c"), Value(4));
  EXPECT_TRUE(reader.valueForKey("zz").isNull());
  EXPECT_FALSE(d.contains("zz"));
  EXPECT_EQ(d.erase("new"), 1u);
  EXPECT_EQ(d.erase("new"), 0u);
  std::string keys;
  for (const auto& [key, value] : d) keys += key;
  // Iteration follows key order, not the order of insertion.
  EXPECT_EQ(keys, "abc");
  // Equality compares the sorted entries, so the order of the braced list does not matter.
  EXPECT_EQ(d, (Dictionary{{"c", Value(4)}, {"a", Value(9)}, {"b", Value(1)}}));
}

TEST(ValueTest, DeeplyNestedValuesAreDestroyedWithoutRecursion) {
  // Three hundred thousand levels would overflow the stack if each level freed the next recursively.
  Value deep;
  for (int level = 0; level < 300'000; ++level) {
    // Even levels wrap the tree in an array and odd ones in a dictionary, so both container kinds
    // take part in the release.
    if (level % 2 == 0) {
      deep = Value(Array{std::move(deep), Value(level)});
    } else {
      deep = Value(Dictionary{{"child", std::move(deep)}});
    }
  }
  EXPECT_TRUE(deep.isDictionary());
  // Assigning a fresh null drops the only holder of the root, which frees the whole chain.
  deep = Value();
  EXPECT_TRUE(deep.isNull());
}

TEST(ValueTest, TheTextFormOfADeeplyNestedValueIsWrittenWithoutRecursion) {
  // As deep as a hostile reply can make one: a recursive walk overflows the stack.
  constexpr int kLevels = 200'000;
  Value deep("leaf");
  for (int level = 0; level < kLevels; ++level) {
    // With 200000 levels the last one, 199999, is odd, so the root is a dictionary whose array
    // child holds the number 198998.
    deep = level % 2 == 0 ? Value(Array{Value(level), std::move(deep)})
                          : Value(Dictionary{{"k", std::move(deep)}});
  }
  const std::string text = deep.description();
  EXPECT_TRUE(text.starts_with("{\"k\": [199998, ")) << text.substr(0, 40);
  std::string innermost = "[0, \"leaf\"]}";
  // Level 0's array and level 1's dictionary close first, then one "]}" pair follows for each
  // further two levels.
  for (int level = 2; level < kLevels; level += 2) innermost += "]}";
  EXPECT_TRUE(text.ends_with(innermost));
  // Each array level writes one '[' and each dictionary level one '}', 100000 of each, and neither
  // "leaf" nor the numbers contain those characters.
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), kLevels / 2);
  EXPECT_EQ(std::count(text.begin(), text.end(), '}'), kLevels / 2);
  // The shapes side by side, as the recursive form wrote them.
  EXPECT_EQ(Value(Dictionary{{"a", Value(Array{})},
                             {"b", Value(Array{Value(1), Value(Dictionary{}), Value("x")})}})
                .description(),
            "{\"a\": [], \"b\": [1, {}, \"x\"]}");
}

TEST(ValueTest, ADeepTreeFreedPastASharedNodeLeavesThatNodeWhole) {
  // The node half-way down is held elsewhere too: freeing the root must stop there, even
  // though the levels above it are far deeper than plain recursion allows.
  Value deep(Array{Value("bottom")});
  Value middle;
  for (int level = 0; level < 100'000; ++level) {
    deep = Value(Array{std::move(deep)});
    // middle becomes a second holder of the wrapper made at level 50000.
    if (level == 50'000) middle = deep;
  }
  // Dropping the root frees the wrappers above middle; the release must stop at middle's block,
  // which middle still holds.
  deep = Value();
  const Value* node = &middle;
  int levels = 0;
  // The walk ends at the innermost array, whose element 0 is the string "bottom".
  while ((*node)[0].isArray()) {
    node = &(*node)[0];
    ++levels;
  }
  EXPECT_EQ(levels, 50'001);  // the wrappers made up to and including that level
  EXPECT_EQ((*node)[0].stringValue(), "bottom");
}

TEST(ValueTest, CopiesMadeAndDroppedOnManyThreadsKeepTheOriginal) {
  const Value shared(Dictionary{{"text", Value(std::string(100, 'x'))},
                                {"list", Value(Array{Value(1), Value("a long enough string here")})}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20'000; ++i) {
        // Each iteration adds and drops holders of the shared dictionary and its inner array from
        // four threads at once; the reads after join check that the original is still intact.
        Value copy = shared;
        Value inner = copy["list"];
        (void)inner;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared["text"].asString()->size(), 100u);
  EXPECT_EQ(shared["list"][1].stringValue(), "a long enough string here");
}

TEST(ValueTest, DestroyingOneHolderLeavesASharedSubtreeWhole) {
  Value shared(Array{Value(Dictionary{{"k", Value(Array{Value("leaf")})}})});
  {
    // holder becomes a second holder of shared's array; leaving the scope frees holder's own array
    // but must leave shared's subtree in place.
    Value holder(Array{shared, Value(1)});
  }
  EXPECT_EQ(shared[0]["k"][0].stringValue(), "leaf");
}

TEST(ValueTest, MovedFromValueIsNull) {
  Value from(Array{Value(1)});
  Value to(std::move(from));
  EXPECT_TRUE(from.isNull());  // NOLINT(bugprone-use-after-move): the documented state
  // count() on the moved-from Value is 0, as for any value that is no container.
  EXPECT_EQ(from.count(), 0u);
  EXPECT_EQ(to.count(), 1u);
}

TEST(ValueTest, DescriptionIsCompactAndDeterministic) {
  Value v(Dictionary{{"b", Value(Array{Value(true), Value(), Value(0.5)})},
                     {"a", Value("q\"\n")},
                     {"d", Value(Data{0x0a, 0xff})},
                     {"t", Value(Date{0})}});
  // Keys come out sorted, quotes and newlines in strings are escaped, data prints as lowercase hex
  // in angle brackets, and a date follows @ in ISO form.
  EXPECT_EQ(v.description(),
            "{\"a\": \"q\\\"\\n\", \"b\": [true, null, 0.5], \"d\": <0aff>, "
            "\"t\": @2001-01-01T00:00:00Z}");
}

TEST(ValueTest, CanBeReadFromAnotherThread) {
  Value shared(Dictionary{{"n", Value(Array{Value(1), Value(2), Value(3)})}});
  std::int64_t sum = 0;
  // The lambda captures a copy, so the reader thread holds its own reference to the shared array
  // while the original lives on in this thread.
  std::thread reader([copy = shared, &sum] {
    for (std::size_t i = 0; i < copy["n"].count(); ++i) sum += copy["n"][i].integerValue();
  });
  reader.join();
  EXPECT_EQ(sum, 6);
}

}  // namespace
}  // namespace platform
