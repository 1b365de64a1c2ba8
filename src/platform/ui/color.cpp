/*
 * Builds colours with each component clamped to 0..1, and formats them as text.
 */
#include "platform/ui/color.h"

#include <algorithm>
#include <cstdio>

namespace platform {

Color Color::fromRGBA(float red, float green, float blue, float alpha) {
  // Example: fromRGBA(1.5, -0.2, 0.5) gives {1, 0, 0.5, 1}.
  auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  return {clamp(red), clamp(green), clamp(blue), clamp(alpha)};
}

Color Color::fromWhite(float white, float alpha) {
  return fromRGBA(white, white, white, alpha);
}

std::string Color::description() const {
  char buf[80];
  std::snprintf(buf, sizeof buf, "{%.3f, %.3f, %.3f, %.3f}", red, green, blue, alpha);
  return buf;
}

}  // namespace platform
