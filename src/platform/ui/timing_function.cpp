/*
 * Maps each TimingFunction to its platform name and back through one table scanned linearly. An
 * enum value missing from the table yields "default". Matching of names is exact and
 * case-sensitive, and an unknown name yields none.
 */
#include "platform/ui/timing_function.h"

#include <array>
#include <utility>

namespace platform {
namespace {

constexpr std::array<std::pair<TimingFunction, std::string_view>, 5> kNames{{
    {TimingFunction::Default, "default"},
    {TimingFunction::Linear, "linear"},
    {TimingFunction::EaseIn, "easeIn"},
    {TimingFunction::EaseOut, "easeOut"},
    {TimingFunction::EaseInEaseOut, "easeInEaseOut"},
}};

}  // namespace

std::string_view timingFunctionName(TimingFunction function) {
  for (const auto& [f, name] : kNames)
    if (f == function) return name;
  return "default";
}

std::optional<TimingFunction> timingFunctionNamed(std::string_view name) {
  for (const auto& [f, n] : kNames)
    if (n == name) return f;
  return std::nullopt;
}

}  // namespace platform
