/*
 * Turns a command's option texts into numbers, strings and flags: leadingInteger scans the digits,
 * integerValueForKey narrows and clamps that result, and the other readers only look a key up.
 */
#include "webapp/option_readers.h"

#include <limits>

#include "platform/base/string_utils.h"

namespace webapp {

std::int64_t leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  // Only the sign's kind is kept: "+" and no sign read alike, and a sign with no digits after it
  // reads as 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::uint64_t kLimit = std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + std::uint64_t(text[i] - '0');
    if (magnitude > kLimit) {
      magnitude = kLimit + (negative ? 1 : 0);
      break;
    }
  }
  if (!negative) return std::int64_t(magnitude);
  // kLimit + 1 appears only after a negative overflow; it cannot be negated as an int64, so the
  // minimum is returned directly.
  return magnitude > kLimit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

std::uint32_t integerValueForKey(const CommandOptions& options, std::string_view key,
                                 std::uint32_t defaultValue, std::uint32_t minimum,
                                 std::uint32_t maximum) {
  std::uint32_t value = defaultValue;
  if (auto it = options.find(key); it != options.end())
    value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(leadingInteger(it->second)));
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  return value;
}

std::string optionOr(const CommandOptions& options, std::string_view key,
                     std::string_view fallback) {
  auto it = options.find(key);
  return std::string(it == options.end() ? fallback : it->second);
}

bool existsValue(const CommandOptions& options, std::string_view expected, std::string_view key) {
  auto it = options.find(key);
  return it != options.end() && platform::caseInsensitiveEquals(it->second, expected);
}

}  // namespace webapp
