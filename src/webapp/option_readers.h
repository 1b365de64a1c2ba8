// Readers of a command's options (the query of its "gap" URL), shared by the commands.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "webapp/invoked_url_command.h"

namespace webapp {

// integerValueForKey:defaultValue:withRange: -- the option as an unsigned 32-bit whole
// number: `defaultValue` when the option is missing; otherwise its leading number with
// the fraction cut off ("2.9" is 2; text that is no number is 0; a negative number wraps
// around as an unsigned number does, so it ends up at the maximum), raised to `minimum`
// and then lowered to `maximum` (the maximum wins when the minimum is greater).
[[nodiscard]] std::uint32_t integerValueForKey(const CommandOptions& options, std::string_view key,
                                               std::uint32_t defaultValue, std::uint32_t minimum,
                                               std::uint32_t maximum);

// The option's text; `fallback` when the option is missing.
[[nodiscard]] std::string optionOr(const CommandOptions& options, std::string_view key,
                                   std::string_view fallback);

// existsValue:forKey: -- true when the option is present and equals `expected` ignoring
// case.
[[nodiscard]] bool existsValue(const CommandOptions& options, std::string_view expected,
                               std::string_view key);

// The option's leading whole number, as the platform's intValue read text: blanks, then
// an optional sign and digits; 0 when there is none, saturated at the 64-bit range.
[[nodiscard]] std::int64_t leadingInteger(std::string_view text);

}  // namespace webapp
