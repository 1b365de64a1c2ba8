// The forgiving value readers of AdLoom flex ad markup.
//
// Flex markup comes from the ad server as JSON: numbers may arrive as strings, arrays may
// be short, a key may hold anything. Every reader here takes a value (the null Value for a
// missing key) and a default, and answers the default whenever the value cannot be read
// as asked; nothing here fails.
//
// - bool, integer, float: a number (a boolean counts as 0 or 1) or a string, read with the
//   platform's boolValue, intValue and floatValue.
// - point [x, y], size [w, h], rect [x, y, w, h], colour [r, g, b, a]: an array whose
//   first elements are numbers or strings. Anything else (not an array, too few elements,
//   an element that is neither) gives the default; extra elements are ignored.
// - affine transform: the rows of a 3 x 3 matrix, at least 8 elements, of which 0, 1, 3,
//   4, 6 and 7 are a, b, c, d, tx and ty. 3D transform: 16 elements, m11 to m44 by rows.
//
// Plain functions of values. Thread safety: usable anywhere.
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/value.h"
#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/timing_function.h"
#include "platform/ui/ui_geometry.h"

namespace ads::adloom::flex_parsing {

[[nodiscard]] bool boolWithValue(const platform::Value& value, bool defaultValue);
[[nodiscard]] int integerWithValue(const platform::Value& value, int defaultValue);
[[nodiscard]] float floatWithValue(const platform::Value& value, float defaultValue);
[[nodiscard]] platform::Point pointWithValue(const platform::Value& value,
                                             platform::Point defaultValue);
[[nodiscard]] platform::Size sizeWithValue(const platform::Value& value,
                                           platform::Size defaultValue);
[[nodiscard]] platform::Rect rectWithValue(const platform::Value& value,
                                           platform::Rect defaultValue);
[[nodiscard]] platform::Color colorWithValue(const platform::Value& value,
                                             platform::Color defaultValue);
[[nodiscard]] platform::AffineTransform affineTransformWithValue(
    const platform::Value& value, const platform::AffineTransform& defaultValue);
[[nodiscard]] platform::Transform3D transform3DWithValue(
    const platform::Value& value, const platform::Transform3D& defaultValue);
// "r" removed, "f" forwards, "b" backwards, "fb" both.
[[nodiscard]] platform::FillMode fillModeWithValue(const platform::Value& value,
                                                   platform::FillMode defaultValue);
// "l" linear, "i" ease in, "o" ease out, "io" ease in and out.
[[nodiscard]] platform::TimingFunction timingFunctionWithValue(
    const platform::Value& value, platform::TimingFunction defaultFunction);

// Which defaults valueOfType() falls back on: an animation's from-value defaults to the
// "nothing" of its type (0, zero geometry, identity, clear); its to-values are the same
// but for a float, which defaults to 1.
enum class DefaultValues { From, To };

// `value` read as the animation value type `type` ("F" float, "R" rect, "P" point, "S"
// size, "AT" affine transform, taken as the same 3D transform, "T3" 3D transform, "C"
// colour), falling back on the type's default; none for an unknown type.
[[nodiscard]] std::optional<platform::AnimationValue> valueOfType(std::string_view type,
                                                                  const platform::Value& value,
                                                                  DefaultValues defaults);

// The colour as the four numbers red, green, blue, alpha (what pages are handed).
[[nodiscard]] platform::Array arrayWithColor(const platform::Color& color);

}  // namespace ads::adloom::flex_parsing
