// Colour operations used by the screens: component access, hexadecimal and text forms,
// parsing, the CSS/SVG colour names and colour arithmetic, over platform::Color.
//
// platform::Color is always an RGB colour (a grey is stored as three equal components),
// so every operation here works on RGB; the monochrome forms of the original colour
// space model cannot occur. colorSpaceString() still names every model for callers that
// hold a model number.
//
// Thread safety: every function may be called from any thread; the name cache behind
// colorWithName() is guarded by its own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/color.h"

namespace screens::color_expanded {

using platform::Color;

// Colour space models, as the platform numbers them.
enum ColorSpaceModel : int {
  kColorSpaceModelUnknown = -1,
  kColorSpaceModelMonochrome = 0,
  kColorSpaceModelRGB = 1,
  kColorSpaceModelCMYK = 2,
  kColorSpaceModelLab = 3,
  kColorSpaceModelDeviceN = 4,
  kColorSpaceModelIndexed = 5,
  kColorSpaceModelPattern = 6,
};

// ---- making colours ----
// Red from bits 16-23, green from 8-15, blue from 0-7; alpha 1.
[[nodiscard]] Color colorWithRGBHex(std::uint32_t hex);
// A hexadecimal integer ("ff8000", "0xFF8000", leading blanks skipped) read as
// colorWithRGBHex; nothing when the text does not start with one.
[[nodiscard]] std::optional<Color> colorWithHexString(std::string_view text);
// "{white, alpha}" or "{red, green, blue, alpha}" with nothing after the closing brace;
// nothing for any other count or shape.
[[nodiscard]] std::optional<Color> colorWithString(std::string_view text);
// One of the 147 CSS colour keywords, exact and lower case ("navy"); nothing otherwise.
// Results, misses included, are cached for the life of the process.
[[nodiscard]] std::optional<Color> colorWithName(std::string_view name);
// The table look-up behind colorWithName, without the cache.
[[nodiscard]] std::optional<Color> searchForColorByName(std::string_view name);
// Random red, green and blue; alpha 1.
[[nodiscard]] Color randomColor();

// ---- describing colours ----
[[nodiscard]] ColorSpaceModel colorSpaceModel(const Color& color);
// "kCGColorSpaceModelRGB" ...; "Not a valid color space" outside -1..6.
[[nodiscard]] std::string colorSpaceString(int model);
[[nodiscard]] bool canProvideRGBComponents(const Color& color);
// Writes each component whose pointer is not null; true (every platform colour is RGB).
bool red(const Color& color, float* red, float* green, float* blue, float* alpha);
[[nodiscard]] float red(const Color& color);
[[nodiscard]] float green(const Color& color);
[[nodiscard]] float blue(const Color& color);
// The first component: the grey level of a grey.
[[nodiscard]] float white(const Color& color);
[[nodiscard]] float alpha(const Color& color);
// 0xRRGGBB, each component rounded to 0..255 (out-of-range components are clamped, so
// one never spills into its neighbour).
[[nodiscard]] std::uint32_t rgbHex(const Color& color);
// Six upper-case hexadecimal digits without prefix ("FF8000"), as HTML wants them.
[[nodiscard]] std::string hexStringFromColor(const Color& color);
// "{0.200, 0.400, 0.600, 1.000}".
[[nodiscard]] std::string stringFromColor(const Color& color);
[[nodiscard]] std::array<float, 4> arrayFromRGBAComponents(const Color& color);

// ---- arithmetic (every result clamped to 0..1) ----
[[nodiscard]] Color colorByLuminanceMapping(const Color& color);
[[nodiscard]] Color colorByMultiplyingByRed(const Color& color, float red, float green, float blue,
                                            float alpha);
[[nodiscard]] Color colorByAddingRed(const Color& color, float red, float green, float blue,
                                     float alpha);
[[nodiscard]] Color colorByLighteningToRed(const Color& color, float red, float green, float blue,
                                           float alpha);
[[nodiscard]] Color colorByDarkeningToRed(const Color& color, float red, float green, float blue,
                                          float alpha);
[[nodiscard]] Color colorByMultiplyingBy(const Color& color, float f);
[[nodiscard]] Color colorByAdding(const Color& color, float f);
[[nodiscard]] Color colorByLighteningTo(const Color& color, float f);
[[nodiscard]] Color colorByDarkeningTo(const Color& color, float f);
// Combine with the red, green and blue of `other`; alpha factor 1 for multiplying and
// darkening, amount 0 for adding and lightening (the receiver keeps its alpha).
[[nodiscard]] Color colorByMultiplyingByColor(const Color& color, const Color& other);
[[nodiscard]] Color colorByAddingColor(const Color& color, const Color& other);
[[nodiscard]] Color colorByLighteningToColor(const Color& color, const Color& other);
[[nodiscard]] Color colorByDarkeningToColor(const Color& color, const Color& other);

}  // namespace screens::color_expanded
