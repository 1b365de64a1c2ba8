// The one way to put text from outside (feeds, servers, pages, settings) into a script.
//
// javascriptStringLiteral returns `text` as a complete JavaScript string literal, quotes
// included, that evaluates back to exactly `text`: backslashes and both quote characters
// are escaped, line feed, carriage return and tab become \n, \r, \t, every other control
// character (and DEL) becomes \uXXXX, U+2028 and U+2029 (line terminators in JavaScript)
// become \u2028 and \u2029, and "</" becomes "<\/" so the literal can sit inside a
// <script> element of a page. Other bytes pass through unchanged.
//
// Thread safety: a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// `quote` is the delimiter to use: '\'' (the default) or '"'.
[[nodiscard]] std::string javascriptStringLiteral(std::string_view text, char quote = '\'');

// The longest start of `text`, at most `limit` bytes long (a character longer than that
// still whole), that a literal made of slices may escape on its own: it cuts neither a
// character nor a "</". Empty only for an empty text.
[[nodiscard]] std::string_view javascriptLiteralSlice(std::string_view text, std::size_t limit);

}  // namespace platform
