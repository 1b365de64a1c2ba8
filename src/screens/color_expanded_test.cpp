/*
 * Checks the colour helpers through tables of cases: hex rounding and clamping, hex and
 * braced-text parsing, name look-up with its cache, colour-space names, clamped arithmetic and
 * optional component outputs. Each loop streams the input into the failure message, so a failing
 * case names itself.
 */
#include "screens/color_expanded.h"

#include <gtest/gtest.h>

namespace screens::color_expanded {
namespace {

TEST(ColorExpandedTest, HexStringRoundsAndClampsEachComponent) {
  // Rounding examples: 0.498 × 255 = 126.99 gives 7F, 0.002 × 255 = 0.51 gives 01 and 0.001 × 255
  // = 0.255 gives 00. Components of -0.5 or 2 clamp to 00 or FF within their own byte.
  struct Case {
    Color color;
    const char* hex;
  } cases[] = {
      {{255.0f / 255, 128.0f / 255, 0, 1}, "FF8000"},
      {Color::blackColor(), "000000"},
      {Color::whiteColor(), "FFFFFF"},
      {{0.5f, 0.5f, 0.5f, 1}, "808080"},  // 127.5 rounds up
      {{0.498f, 0.002f, 0.001f, 1}, "7F0100"},
      // Out-of-range components stay in their own byte.
      {{-0.5f, 1.5f, 0, 1}, "00FF00"},
      {{2, -1, 2, 1}, "FF00FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexStringFromColor(c.color), c.hex) << c.color.description();
  }
}

TEST(ColorExpandedTest, RGBHexAndHexStringRoundTrip) {
  EXPECT_EQ(rgbHex(colorWithRGBHex(0x123456)), 0x123456u);
  EXPECT_EQ(hexStringFromColor(colorWithRGBHex(0xFFA1B2C3)), "A1B2C3");  // top byte ignored
  // "0x" gives 0 because the prefix is taken only before a digit. "000080zz" stops at the first
  // non-digit, and "#ff8000" has no leading digit. Ten f's saturate and then lose the top byte.
  struct Case {
    const char* text;
    std::optional<std::uint32_t> hex;
  } cases[] = {
      {"ff8000", 0xFF8000},
      {"0xFF8000", 0xFF8000},
      {"  0X00ff00", 0x00FF00},
      {"000080zz", 0x000080},
      {"0x", 0},
      {"#ff8000", std::nullopt},
      {"", std::nullopt},
      {"zz", std::nullopt},
      {"ffffffffff", 0xFFFFFF},
  };
  for (const auto& c : cases) {
    auto color = colorWithHexString(c.text);
    // ASSERT stops the test before a missing value would be dereferenced.
    ASSERT_EQ(color.has_value(), c.hex.has_value()) << c.text;
    if (color) {
      EXPECT_EQ(rgbHex(*color), *c.hex) << c.text;
    }
  }
}

TEST(ColorExpandedTest, ParsesBracedTextForms) {
  // "{1.5, 0, 0, 1}" expects red 1, so the colour made from the text is compared after clamping.
  // Three, one or five numbers, a missing brace or comma, an empty slot and trailing text all give
  // nothing.
  struct Case {
    const char* text;
    std::optional<Color> color;
  } cases[] = {
      {"{0.5, 0.25}", Color::fromWhite(0.5f, 0.25f)},
      {"{0.2, 0.4, 0.6, 0.8}", Color{0.2f, 0.4f, 0.6f, 0.8f}},
      {" { 1 ,0,0 , 1 } ", Color{1, 0, 0, 1}},
      {"{1.5, 0, 0, 1}", Color{1, 0, 0, 1}},  // clamped
      {"{0.2, 0.4, 0.6}", std::nullopt},      // three numbers
      {"{0.5}", std::nullopt},
      {"{0.1, 0.2, 0.3, 0.4, 0.5}", std::nullopt},
      {"{0.2, 0.4, 0.6, 0.8} x", std::nullopt},  // trailing text
      {"0.2, 0.4", std::nullopt},                // no opening brace
      {"{0.2, 0.4", std::nullopt},               // no closing brace
      {"{0.2 0.4}", std::nullopt},               // no comma
      {"{0.2, , 0.4}", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorWithString(c.text), c.color) << c.text;
  }
}

TEST(ColorExpandedTest, TextFormRoundTrips) {
  Color c{0.2f, 0.4f, 0.6f, 1};
  EXPECT_EQ(stringFromColor(c), "{0.200, 0.400, 0.600, 1.000}");
  auto back = colorWithString(stringFromColor(c));
  ASSERT_TRUE(back);
  // The comparison goes through hex, so float differences smaller than one 255th step after the
  // text round trip do not count.
  EXPECT_EQ(hexStringFromColor(*back), hexStringFromColor(c));
}

TEST(ColorExpandedTest, NamesAreExactLowerCaseKeywords) {
  // "Navy", "nav", "navy#" and "" miss because only whole, case-exact names match.
  struct Case {
    const char* name;
    const char* hex;  // nullptr: not found
  } cases[] = {
      {"navy", "000080"}, {"aliceblue", "F0F8FF"},    {"yellowgreen", "9ACD32"},
      {"grey", "808080"}, {"rebeccapurple", nullptr},  // not in CSS Level 3
      {"Navy", nullptr},  {"nav", nullptr},           {"navy#", nullptr},
      {"", nullptr},
  };
  for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
    for (const auto& c : cases) {
      auto color = colorWithName(c.name);
      ASSERT_EQ(color.has_value(), c.hex != nullptr) << c.name << " round " << round;
      if (color) {
        EXPECT_EQ(hexStringFromColor(*color), c.hex) << c.name;
      }
    }
  }
  // The uncached search gives the same miss as the cached one.
  EXPECT_EQ(searchForColorByName("Navy"), std::nullopt);
}

TEST(ColorExpandedTest, ColorSpaceNames) {
  EXPECT_EQ(colorSpaceString(-1), "kCGColorSpaceModelUnknown");
  EXPECT_EQ(colorSpaceString(1), "kCGColorSpaceModelRGB");
  EXPECT_EQ(colorSpaceString(6), "kCGColorSpaceModelPattern");
  EXPECT_EQ(colorSpaceString(7), "Not a valid color space");
  EXPECT_EQ(colorSpaceString(-2), "Not a valid color space");
  // A grey is stored as RGB, so RGB components are available for it.
  EXPECT_TRUE(canProvideRGBComponents(Color::grayColor()));
}

TEST(ColorExpandedTest, ArithmeticClampsAndCombinesWithTheGivenColor) {
  // Worked values: multiplying by 2 gives 0.4, 1.0 and 1.6, clamped to 1; adding -0.6 gives -0.4,
  // -0.1 and 0.2, with the first two clamped to 0. Alpha stays 0.5 in every case, and the
  // luminance of pure red is 0.299.
  const Color c{0.2f, 0.5f, 0.8f, 0.5f};
  struct Case {
    const char* what;
    Color result, expected;
  } cases[] = {
      {"multiply", colorByMultiplyingBy(c, 2), {0.4f, 1, 1, 0.5f}},
      {"add", colorByAdding(c, 0.3f), {0.5f, 0.8f, 1, 0.5f}},
      {"add negative", colorByAdding(c, -0.6f), {0, 0, 0.2f, 0.5f}},
      {"lighten", colorByLighteningTo(c, 0.6f), {0.6f, 0.6f, 0.8f, 0.5f}},
      {"darken", colorByDarkeningTo(c, 0.6f), {0.2f, 0.5f, 0.6f, 0.5f}},
      {"luminance", colorByLuminanceMapping(Color{1, 0, 0, 0.5f}), Color::fromWhite(0.299f, 0.5f)},
      {"multiply by colour", colorByMultiplyingByColor(c, {0.5f, 0, 1, 0}), {0.1f, 0, 0.8f, 0.5f}},
      {"add colour", colorByAddingColor(c, {0.1f, 0.1f, 0.5f, 1}), {0.3f, 0.6f, 1, 0.5f}},
      {"lighten to colour", colorByLighteningToColor(c, {1, 0, 0, 0}), {1, 0.5f, 0.8f, 0.5f}},
      {"darken to colour", colorByDarkeningToColor(c, {0, 1, 0.5f, 0}), {0, 0.5f, 0.5f, 0.5f}},
  };
  for (const auto& k : cases) {
    // The 1e-5 tolerance absorbs float rounding in results such as 0.2 × 2.
    EXPECT_NEAR(k.result.red, k.expected.red, 1e-5) << k.what;
    EXPECT_NEAR(k.result.green, k.expected.green, 1e-5) << k.what;
    EXPECT_NEAR(k.result.blue, k.expected.blue, 1e-5) << k.what;
    EXPECT_NEAR(k.result.alpha, k.expected.alpha, 1e-5) << k.what;
  }
}

TEST(ColorExpandedTest, ComponentOutputsAreOptional) {
  float r = -1, a = -1;
  EXPECT_TRUE(red(Color{0.1f, 0.2f, 0.3f, 0.4f}, &r, nullptr, nullptr, &a));
  EXPECT_FLOAT_EQ(r, 0.1f);
  EXPECT_FLOAT_EQ(a, 0.4f);
  Color rnd = randomColor();
  EXPECT_EQ(rnd.alpha, 1);
  // The random channels lie in [0, 1); the small margin allows for float rounding.
  EXPECT_LT(rnd.red, 1.0f + 1e-6f);
}

}  // namespace
}  // namespace screens::color_expanded
