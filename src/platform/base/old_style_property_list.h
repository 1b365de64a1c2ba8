// Old-style (OpenStep) property-list text: the bracketed form that descriptions of
// dictionaries and arrays were written in, which stores and older upload formats keep as
// text ("{ key = value; }", "( a, b )").
//
// Writing: dictionaries as `{ "key" = value; }` and arrays as `( a, b )`, every string and
// key between double quotes with `"` and `\` escaped and control characters written as
// \n, \r, \t or \u00xx (so no value can end its entry early, whatever it holds); numbers
// bare in the POSIX locale; booleans as 1 and 0; data as `<hex>`; dates as their
// description "yyyy-MM-dd HH:mm:ss +0000"; a null value as the empty string.
//
// Reading: quoted and bare strings, dictionaries with braces and in the strings-file form
// (`"k" = "v";` one after another, no braces), arrays, `<hex>` data and comments. Every
// other leaf comes back as a string, as the format has no numbers: callers that need a
// number read it from the string in the POSIX locale. Input is outside data: nesting
// deeper than kMaxOldStyleNesting levels and texts larger than kMaxOldStyleTextBytes are
// refused, and a string's escapes never write past what they decode to.
//
// Thread safety: stateless functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"
#include "platform/base/value.h"

namespace platform {

inline constexpr std::size_t kMaxOldStyleNesting = 512;
inline constexpr std::size_t kMaxOldStyleTextBytes = std::size_t{64} << 20;

// The value's text in the old-style form, on one line.
[[nodiscard]] std::string oldStylePropertyListText(const Value& value);

// The value one old-style text holds (a dictionary, an array, a string or data), or
// nothing when the text is not one whole value.
[[nodiscard]] std::optional<Value> oldStylePropertyListFromText(std::string_view text);

// A dictionary written with braces or in the strings-file form; nothing otherwise. The
// empty text (or only blanks and comments) is the empty dictionary.
[[nodiscard]] std::optional<Value> oldStyleStringsFromText(std::string_view text);

// The date as the old descriptions show it: "2011-03-04 05:06:07 +0000" (UTC).
[[nodiscard]] std::string oldStyleDateDescription(Date date);

}  // namespace platform
