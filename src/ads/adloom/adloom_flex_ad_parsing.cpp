/*
 * Every scalar reader first checks hasNumberValue and then converts with the platform's own
 * conversion. The array readers go through floatsOf, which takes the first N elements as a whole
 * or not at all. valueOfType picks one of these readers by its type code and supplies that type's
 * default. arrayWithColor works the other way, turning a colour back into numbers.
 */
#include "ads/adloom/adloom_flex_ad_parsing.h"

#include <array>
#include <cstddef>

namespace ads::adloom::flex_parsing {
namespace {

using platform::Value;

// Numbers, booleans and strings answer the platform's number conversions.
bool hasNumberValue(const Value& value) {
  // A null Value (a missing key), an array or a dictionary fails this test, so the caller's
  // default is used.
  return value.isNumber() || value.isBoolean() || value.isString();
}

// The first N elements of an array as floats; none unless each one has a number value.
template <std::size_t N>
std::optional<std::array<float, N>> floatsOf(const Value& value) {
  const platform::Array* array = value.asArray();
  // A short array gives nothing: [1, 2, 3] read as a rect falls back to the default, while [1, 2,
  // 3, 4, 5] uses its first four elements.
  if (!array || array->size() < N) return std::nullopt;
  std::array<float, N> floats{};
  for (std::size_t i = 0; i < N; ++i) {
    // One unreadable element discards the whole array: ["1", 2] reads as the point (1, 2), but [1,
    // null] gives the default.
    if (!hasNumberValue((*array)[i])) return std::nullopt;
    floats[i] = (*array)[i].floatValue();
  }
  return floats;
}

}  // namespace

bool boolWithValue(const Value& value, bool defaultValue) {
  return hasNumberValue(value) ? value.boolValue() : defaultValue;
}

int integerWithValue(const Value& value, int defaultValue) {
  return hasNumberValue(value) ? value.intValue() : defaultValue;
}

float floatWithValue(const Value& value, float defaultValue) {
  return hasNumberValue(value) ? value.floatValue() : defaultValue;
}

platform::Point pointWithValue(const Value& value, platform::Point defaultValue) {
  const auto f = floatsOf<2>(value);
  return f ? platform::Point{(*f)[0], (*f)[1]} : defaultValue;
}

platform::Size sizeWithValue(const Value& value, platform::Size defaultValue) {
  const auto f = floatsOf<2>(value);
  return f ? platform::Size{(*f)[0], (*f)[1]} : defaultValue;
}

platform::Rect rectWithValue(const Value& value, platform::Rect defaultValue) {
  const auto f = floatsOf<4>(value);
  return f ? platform::Rect((*f)[0], (*f)[1], (*f)[2], (*f)[3]) : defaultValue;
}

platform::Color colorWithValue(const Value& value, platform::Color defaultValue) {
  const auto f = floatsOf<4>(value);
  return f ? platform::Color::fromRGBA((*f)[0], (*f)[1], (*f)[2], (*f)[3]) : defaultValue;
}

platform::AffineTransform affineTransformWithValue(const Value& value,
                                                   const platform::AffineTransform& defaultValue) {
  // The third column (elements 2, 5 and 8) is the fixed 0, 0, 1 of an affine matrix, so the
  // ninth element may be left out.
  const auto f = floatsOf<8>(value);
  if (!f) return defaultValue;
  // [1, 0, 0, 0, 1, 0, 10, 20] gives the identity moved by (10, 20). Elements 2 and 5 are unused,
  // but they must still be numbers or strings, or the default is returned.
  return {(*f)[0], (*f)[1], (*f)[3], (*f)[4], (*f)[6], (*f)[7]};
}

platform::Transform3D transform3DWithValue(const Value& value,
                                           const platform::Transform3D& defaultValue) {
  const auto f = floatsOf<16>(value);
  if (!f) return defaultValue;
  const auto& m = *f;
  return {m[0], m[1], m[2],  m[3],  m[4],  m[5],  m[6],  m[7],
          m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]};
}

platform::FillMode fillModeWithValue(const Value& value, platform::FillMode defaultValue) {
  const auto name = value.asString();
  if (!name) return defaultValue;
  // Codes are compared exactly. Any other string, or a value that is not a string, gives the
  // default.
  if (*name == "r") return platform::FillMode::Removed;
  if (*name == "f") return platform::FillMode::Forwards;
  if (*name == "b") return platform::FillMode::Backwards;
  if (*name == "fb") return platform::FillMode::Both;
  return defaultValue;
}

platform::TimingFunction timingFunctionWithValue(const Value& value,
                                                 platform::TimingFunction defaultFunction) {
  const auto name = value.asString();
  if (!name) return defaultFunction;
  if (*name == "l") return platform::TimingFunction::Linear;
  if (*name == "i") return platform::TimingFunction::EaseIn;
  if (*name == "o") return platform::TimingFunction::EaseOut;
  if (*name == "io") return platform::TimingFunction::EaseInEaseOut;
  return defaultFunction;
}

std::optional<platform::AnimationValue> valueOfType(std::string_view type, const Value& value,
                                                    DefaultValues defaults) {
  if (type == "F")
    return double(floatWithValue(value, defaults == DefaultValues::From ? 0.0f : 1.0f));
  if (type == "R") return rectWithValue(value, {});
  if (type == "P") return pointWithValue(value, {});
  if (type == "S") return sizeWithValue(value, {});
  if (type == "AT")
    return platform::Transform3D::fromAffine(
        affineTransformWithValue(value, platform::AffineTransform::identity()));
  if (type == "T3") return transform3DWithValue(value, platform::Transform3D::identity());
  if (type == "C") return colorWithValue(value, platform::Color::clearColor());
  return std::nullopt;
}

platform::Array arrayWithColor(const platform::Color& color) {
  // Each component is widened to a double, in the order red, green, blue, alpha, matching the
  // order that colorWithValue reads.
  return {Value(double(color.red)), Value(double(color.green)), Value(double(color.blue)),
          Value(double(color.alpha))};
}

}  // namespace ads::adloom::flex_parsing
