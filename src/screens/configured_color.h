// configuredColor: a colour that the app's configuration sets as three keys, `prefix`
// followed by "red", "green" and "blue", each 0-255 ("header_bg_" for the bars,
// "row_title_" and "row_desc_" for the feed rows and the story page). A missing key counts
// as 0; values outside 0-255 are clamped.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/ui/color.h"

namespace screens {

inline platform::Color configuredColor(const platform::Value& configuration,
                                       std::string_view prefix) {
  auto component = [&](std::string_view name) {
    return configuration[std::string(prefix).append(name)].floatValue() / 255;
  };
  return platform::Color::fromRGBA(component("red"), component("green"), component("blue"), 1);
}

}  // namespace screens
