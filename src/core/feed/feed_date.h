// Item dates: a feed's date text read with one of the parsers' date patterns and written
// with the pattern the app shows.
//
// Every item's date goes through up to three patterns, and ICU's date formatters are slow
// both to open and to read with. So each thread opens a formatter once per pattern and keeps
// it, and the two forms that nearly every feed uses, RFC 822 ("Mon, 6 Jan 2025 10:10:00",
// often with a zone after it) and ISO 8601 ("2025-01-06T10:10:00Z"), are read and written
// here without ICU, for the parsers' own patterns and display pattern: with a plain valid
// date (years 1900 to 9999, a weekday name that fits the date) the answer for them is known.
// Every other text, pattern or date goes to ICU. The tests hold both answers side by side.
//
// Thread safety: any thread; each thread has its own formatters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core {

// `text` read with the pattern `format` (en_US_POSIX, UTC) and written with `outputFormat`;
// none when the pattern does not read the whole text, and for a text far longer than any
// date (over 1,024 bytes), which is never read.
[[nodiscard]] std::optional<std::string> rewriteDate(std::string_view text, std::string_view format,
                                                     std::string_view outputFormat);

// The same with the first of `formats` that reads the whole text, tried in order; none when
// none does. The common forms are recognised once for all the patterns.
[[nodiscard]] std::optional<std::string> rewriteDateWithFirstOf(
    std::string_view text, std::span<const std::string> formats, std::string_view outputFormat);

}  // namespace core
