/*
 * Table-driven checks of the flex-ad markup readers. Each case is one JSON text that json() turns
 * into a markup Value, and the case lists what every reader of one family must return for it next
 * to a fixed default. The cases fix when a reader takes the markup's value and when it hands back
 * its default, for scalars, geometry, colours, transforms, enum names and typed animation values,
 * and how a colour is written back as an array.
 */
#include "ads/adloom/adloom_flex_ad_parsing.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/json_test_support.h"

namespace ads::adloom::flex_parsing {
namespace {

using platform::AffineTransform;
using platform::Color;
using platform::FillMode;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::TimingFunction;
using platform::Transform3D;
using platform::Value;

// The markup value a JSON text stands for; "" is a missing key.
Value json(const std::string& text) { return text.empty() ? Value() : codec::jsonValue(text); }

// Integers truncate toward zero, so "-2.75" gives -2 as an integer and -2.75 as a float; true and
// false read as 1 and 0.
TEST(AdLoomFlexParsingTest, ScalarsReadNumbersAndStringsElseTheDefault) {
  struct Case {
    const char* json;
    bool b;
    int i;
    float f;
  };
  // Defaults: true, 7, 2.5.
  const Case cases[] = {
      {"", true, 7, 2.5f},
      {"0", false, 0, 0},
      {"3", true, 3, 3},
      {"-2.75", true, -2, -2.75f},
      {"true", true, 1, 1},
      {"false", false, 0, 0},
      {"\"12.5px\"", true, 12, 12.5f},
      {"\"NO\"", false, 0, 0},
      {"\"YES\"", true, 0, 0},
      {"\"abc\"", false, 0, 0},
      {"null", true, 7, 2.5f},
      {"[1]", true, 7, 2.5f},
      {"{\"a\": 1}", true, 7, 2.5f},
  };
  // A string reads as the number it starts with, "12.5px" as 12 and 12.5, or 0 when it starts with
  // none; as a boolean "YES" is true and "NO" or "abc" false, not the default. null, arrays and
  // dictionaries leave all three defaults.
  for (const Case& c : cases) {
    const Value v = json(c.json);
    EXPECT_EQ(boolWithValue(v, true), c.b) << c.json;
    EXPECT_EQ(integerWithValue(v, 7), c.i) << c.json;
    EXPECT_FLOAT_EQ(floatWithValue(v, 2.5f), c.f) << c.json;
  }
}

// A point and a size read the first two elements, a rect and a colour the first four, and further
// elements are ignored. Numbers, numeric strings such as "0.4" and booleans all count as elements.
TEST(AdLoomFlexParsingTest, GeometryAndColoursNeedEnoughElementsWithNumberValues) {
  const Point dp{9, 9};
  const Size ds{8, 8};
  const Rect dr(1, 2, 3, 4);
  const Color dc = Color::redColor();
  struct Case {
    const char* json;
    Point p;
    Size s;
    Rect r;
    Color c;
  };
  // Only the elements a reader actually reads must count: "[1, 2, [3], 4]" still yields the point
  // (1, 2) while the rect falls back. Colour components above 1, as in "[10, 20, 300, 250]", come
  // out as 1.
  const Case cases[] = {
      {"", dp, ds, dr, dc},
      {"\"1,2,3,4\"", dp, ds, dr, dc},
      {"{\"x\": 1}", dp, ds, dr, dc},
      {"[]", dp, ds, dr, dc},
      {"[5]", dp, ds, dr, dc},
      // Two elements make a point and a size; a rect and a colour need four.
      {"[5, 6]", {5, 6}, {5, 6}, dr, dc},
      // Three elements: a colour array of three gives the default colour.
      {"[0.2, 0.4, 0.6]", {0.2f, 0.4f}, {0.2f, 0.4f}, dr, dc},
      {"[10, 20, 300, 250]", {10, 20}, {10, 20}, Rect(10, 20, 300, 250),
       Color::fromRGBA(1, 1, 1, 1)},
      {"[0.2, \"0.4\", 0.6, 1, \"extra\"]", {0.2f, 0.4f}, {0.2f, 0.4f}, Rect(0.2f, 0.4f, 0.6f, 1),
       Color::fromRGBA(0.2f, 0.4f, 0.6f, 1)},
      // An element without a number value spoils the whole array.
      {"[1, null, 3, 4]", dp, ds, dr, dc},
      {"[1, 2, [3], 4]", {1, 2}, {1, 2}, dr, dc},
      {"[true, false, 0, 0.5]", {1, 0}, {1, 0}, Rect(1, 0, 0, 0.5f), Color::fromRGBA(1, 0, 0, 0.5f)},
  };
  for (const Case& c : cases) {
    const Value v = json(c.json);
    EXPECT_EQ(pointWithValue(v, dp), c.p) << c.json;
    EXPECT_EQ(sizeWithValue(v, ds), c.s) << c.json;
    EXPECT_EQ(rectWithValue(v, dr), c.r) << c.json;
    EXPECT_EQ(colorWithValue(v, dc), c.c) << c.json;
  }
}

// The affine reader takes a 3 x 3 matrix by rows and keeps elements 0, 1, 3, 4, 6 and 7, so seven
// elements give the default; a string with no number reads as 0, while null spoils the transform.
// The 3D reader needs sixteen elements.
TEST(AdLoomFlexParsingTest, TransformsReadMatricesByRows) {
  const AffineTransform da = AffineTransform::scale(3, 3);
  const Transform3D dt = Transform3D::fromAffine(da);
  Transform3D sixteen;
  sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* json;
    AffineTransform a;
    Transform3D t;
  };
  const Case cases[] = {
      {"", da, dt},
      {"{}", da, dt},
      // Translate by (10, 20); the third column is never read.
      {"[1, 0, 0, 0, 1, 0, 10, 20, 1]", AffineTransform::translation(10, 20), dt},
      {"[1, 0, 99, 0, 1, 99, 10, 20]", AffineTransform::translation(10, 20), dt},
      {"[2, 0, 0, 0, 2, 0, 10]", da, dt},
      {"[2, 0, 0, 0, \"x\", 0, 10, 20]", AffineTransform{2, 0, 0, 0, 10, 20}, dt},
      {"[2, 0, 0, 0, null, 0, 10, 20]", da, dt},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]",
       AffineTransform{1, 2, 4, 5, 7, 8}, dt},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]",
       AffineTransform{1, 2, 4, 5, 7, 8}, sixteen},
  };
  for (const Case& c : cases) {
    const Value v = json(c.json);
    EXPECT_EQ(affineTransformWithValue(v, da), c.a) << c.json;
    EXPECT_EQ(transform3DWithValue(v, dt), c.t) << c.json;
  }
  // Row order: the twelfth value fills m34 and the thirteenth m41.
  EXPECT_EQ(sixteen.m34, 12);
  EXPECT_EQ(sixteen.m41, 13);
}

// Names match exactly: "forwards", "IO", a number, or a name of the other enum all give the
// default.
TEST(AdLoomFlexParsingTest, NamesOfFillModesAndTimingFunctions) {
  struct Case {
    const char* json;
    FillMode fill;
    TimingFunction timing;
  };
  // Defaults: backwards, ease in.
  const Case cases[] = {
      {"", FillMode::Backwards, TimingFunction::EaseIn},
      {"\"r\"", FillMode::Removed, TimingFunction::EaseIn},
      {"\"f\"", FillMode::Forwards, TimingFunction::EaseIn},
      {"\"b\"", FillMode::Backwards, TimingFunction::EaseIn},
      {"\"fb\"", FillMode::Both, TimingFunction::EaseIn},
      {"\"l\"", FillMode::Backwards, TimingFunction::Linear},
      {"\"i\"", FillMode::Backwards, TimingFunction::EaseIn},
      {"\"o\"", FillMode::Backwards, TimingFunction::EaseOut},
      {"\"io\"", FillMode::Backwards, TimingFunction::EaseInEaseOut},
      {"\"forwards\"", FillMode::Backwards, TimingFunction::EaseIn},
      {"\"IO\"", FillMode::Backwards, TimingFunction::EaseIn},
      {"1", FillMode::Backwards, TimingFunction::EaseIn},
  };
  for (const Case& c : cases) {
    const Value v = json(c.json);
    EXPECT_EQ(fillModeWithValue(v, FillMode::Backwards), c.fill) << c.json;
    EXPECT_EQ(timingFunctionWithValue(v, TimingFunction::EaseIn), c.timing) << c.json;
  }
}

// The type code picks the reader. With no usable value each type has its own default, the float's
// being 0 for From and 1 for To; an unknown or empty code gives no value at all.
TEST(AdLoomFlexParsingTest, ValuesOfATypeFallBackOnTheTypesDefaults) {
  using platform::AnimationValue;
  struct Case {
    const char* type;
    const char* json;
    std::optional<AnimationValue> from;
    std::optional<AnimationValue> to;
  };
  // An "AT" value comes back as a 3D transform.
  const Transform3D moved = Transform3D::fromAffine(AffineTransform::translation(10, 20));
  const Case cases[] = {
      {"F", "", 0.0, 1.0},
      {"F", "\"0.5\"", 0.5, 0.5},
      {"R", "[1]", Rect(), Rect()},
      {"R", "[1, 2, 3, 4]", Rect(1, 2, 3, 4), Rect(1, 2, 3, 4)},
      {"P", "", Point{}, Point{}},
      {"S", "[3, 4]", Size{3, 4}, Size{3, 4}},
      // An affine transform is used as the same 3D transform.
      {"AT", "[1, 0, 0, 0, 1, 0, 10, 20, 1]", moved, moved},
      {"AT", "[]", Transform3D::identity(), Transform3D::identity()},
      {"T3", "[1, 2]", Transform3D::identity(), Transform3D::identity()},
      {"C", "[0, 0, 1, 1]", Color::blueColor(), Color::blueColor()},
      {"C", "[0, 0, 1]", Color::clearColor(), Color::clearColor()},
      {"X", "1", std::nullopt, std::nullopt},
      {"", "1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Value v = json(c.json);
    EXPECT_EQ(valueOfType(c.type, v, DefaultValues::From), c.from) << c.type << " " << c.json;
    EXPECT_EQ(valueOfType(c.type, v, DefaultValues::To), c.to) << c.type << " " << c.json;
  }
}

// Red, green, blue, then alpha.
TEST(AdLoomFlexParsingTest, AColourBecomesFourNumbers) {
  EXPECT_EQ(Value(arrayWithColor(Color::fromRGBA(0.25f, 0.5f, 0.75f, 1))),
            json("[0.25, 0.5, 0.75, 1.0]"));
  // A grey is its white three times.
  EXPECT_EQ(Value(arrayWithColor(Color::fromWhite(0.5f, 0.25f))), json("[0.5, 0.5, 0.5, 0.25]"));
}

}  // namespace
}  // namespace ads::adloom::flex_parsing
