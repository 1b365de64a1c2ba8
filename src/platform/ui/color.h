// platform::Color: an RGBA colour with components from 0 to 1, and the named colours
// that the screens use (black, white, the greys, clear, the primaries ...).
//
// A plain value. Thread safety: usable anywhere.
#pragma once

#include <string>

namespace platform {

struct Color {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 1;

  // Components are clamped to 0..1.
  static Color fromRGBA(float red, float green, float blue, float alpha = 1);
  // A grey: red, green and blue all `white`.
  static Color fromWhite(float white, float alpha = 1);

  static Color blackColor() { return {0, 0, 0, 1}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color clearColor() { return {0, 0, 0, 0}; }
  static Color darkGrayColor() { return fromWhite(1.0f / 3); }
  static Color grayColor() { return fromWhite(0.5f); }
  static Color lightGrayColor() { return fromWhite(2.0f / 3); }
  static Color redColor() { return {1, 0, 0, 1}; }
  static Color greenColor() { return {0, 1, 0, 1}; }
  static Color blueColor() { return {0, 0, 1, 1}; }
  static Color yellowColor() { return {1, 1, 0, 1}; }
  static Color orangeColor() { return {1, 0.5f, 0, 1}; }
  // The grey-blue behind grouped tables and forms.
  static Color groupTableViewBackgroundColor() { return fromRGBA(197 / 255.0f, 204 / 255.0f, 212 / 255.0f); }

  // "{r, g, b, a}" with three decimals, for dumps and test messages.
  std::string description() const;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform
