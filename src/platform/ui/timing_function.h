// platform::TimingFunction: how an animation paces its change over its duration, by the
// platform's names ("linear", "easeIn", "easeOut", "easeInEaseOut", "default").
//
// Recorded only: nothing is drawn, so the pace changes no outcome here.
// A plain value. Thread safety: usable anywhere.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

enum class TimingFunction { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };

// The platform's name of `function`.
std::string_view timingFunctionName(TimingFunction function);
// The function of a platform name; none for any other text.
std::optional<TimingFunction> timingFunctionNamed(std::string_view name);

}  // namespace platform
