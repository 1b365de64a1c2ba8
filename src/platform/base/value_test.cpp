#include "platform/base/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

namespace platform {
namespace {

struct BoolCase {
  Value input;
  bool expected;
};

TEST(ValueTest, BoolValueFollowsThePlatformConversions) {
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
    EXPECT_EQ(c.input.boolValue(), c.expected) << c.input.description();
  }
}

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

struct DoubleCase {
  Value input;
  double expected;
};

TEST(ValueTest, DoubleValueReadsLeadingReals) {
  static const DoubleCase kCases[] = {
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
  EXPECT_EQ(Value("1e999").doubleValue(), std::numeric_limits<double>::infinity());
  EXPECT_FLOAT_EQ(Value("0.1").floatValue(), 0.1f);
}

struct StringCase {
  Value input;
  std::string expected;
};

TEST(ValueTest, StringValueFormatsNumbersInDecimal) {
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
  EXPECT_TRUE(dict["name"]["deeper"].isNull());
  EXPECT_TRUE(dict[0].isNull());
  EXPECT_EQ(dict["items"][1].stringValue(), "two");
  EXPECT_TRUE(dict["items"][2].isNull());
  EXPECT_TRUE(dict["items"]["key"].isNull());
  EXPECT_TRUE(dict.contains("name"));
  EXPECT_FALSE(dict.contains("nam"));
  EXPECT_FALSE(dict["items"].contains("0"));
  EXPECT_EQ(dict.count(), 2u);
  EXPECT_EQ(dict["items"].count(), 2u);
  EXPECT_EQ(dict["name"].count(), 0u);
  EXPECT_EQ(dict["name"].asArray(), nullptr);
  EXPECT_EQ(dict["name"].asDictionary(), nullptr);
  EXPECT_EQ(dict["name"].asData(), nullptr);
  EXPECT_EQ(dict["name"].asDate(), nullptr);
  EXPECT_EQ(dict["items"].asString(), nullptr);
  EXPECT_EQ(&dict["missing"], &nullValue());
}

TEST(ValueTest, TypesOfConstructedValues) {
  EXPECT_EQ(Value().type(), Value::Type::Null);
  EXPECT_EQ(Value(nullptr).type(), Value::Type::Null);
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
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(true) == Value(1));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_EQ(Value(Date{5}), Value(Date{5}));
  EXPECT_EQ(Value(), Value(nullptr));
}

TEST(ValueTest, CopiesShareStorage) {
  Value a(std::string(1000, 'x'));
  Value b = a;
  EXPECT_EQ(a.asString(), b.asString());
}

TEST(ValueTest, DeeplyNestedValuesAreDestroyedWithoutRecursion) {
  // Three hundred thousand levels would overflow the stack if each level freed the next recursively.
  Value deep;
  for (int level = 0; level < 300'000; ++level) {
    if (level % 2 == 0) {
      deep = Value(Array{std::move(deep), Value(level)});
    } else {
      deep = Value(Dictionary{{"child", std::move(deep)}});
    }
  }
  EXPECT_TRUE(deep.isDictionary());
  deep = Value();
  EXPECT_TRUE(deep.isNull());
}

TEST(ValueTest, DestroyingOneHolderLeavesASharedSubtreeWhole) {
  Value shared(Array{Value(Dictionary{{"k", Value(Array{Value("leaf")})}})});
  {
    Value holder(Array{shared, Value(1)});
  }
  EXPECT_EQ(shared[0]["k"][0].stringValue(), "leaf");
}

TEST(ValueTest, MovedFromValueIsNull) {
  Value from(Array{Value(1)});
  Value to(std::move(from));
  EXPECT_TRUE(from.isNull());  // NOLINT(bugprone-use-after-move): the documented state
  EXPECT_EQ(from.count(), 0u);
  EXPECT_EQ(to.count(), 1u);
}

TEST(ValueTest, DescriptionIsCompactAndDeterministic) {
  Value v(Dictionary{{"b", Value(Array{Value(true), Value(), Value(0.5)})},
                     {"a", Value("q\"\n")},
                     {"d", Value(Data{0x0a, 0xff})},
                     {"t", Value(Date{0})}});
  EXPECT_EQ(v.description(),
            "{\"a\": \"q\\\"\\n\", \"b\": [true, null, 0.5], \"d\": <0aff>, "
            "\"t\": @2001-01-01T00:00:00Z}");
}

TEST(ValueTest, CanBeReadFromAnotherThread) {
  Value shared(Dictionary{{"n", Value(Array{Value(1), Value(2), Value(3)})}});
  std::int64_t sum = 0;
  std::thread reader([copy = shared, &sum] {
    for (std::size_t i = 0; i < copy["n"].count(); ++i) sum += copy["n"][i].integerValue();
  });
  reader.join();
  EXPECT_EQ(sum, 6);
}

}  // namespace
}  // namespace platform
