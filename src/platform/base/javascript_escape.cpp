/*
 * Turns any byte string into a JavaScript string literal, and cuts a text into pieces that can be
 * escaped one at a time. javascriptStringLiteral walks the bytes once, copying runs of plain bytes
 * whole and writing an escape only for the bytes that need one. javascriptLiteralSlice picks a
 * prefix whose end falls neither inside a character nor between '<' and '/', so escaping slice
 * after slice gives the same output as escaping the whole text.
 */
#include "platform/base/javascript_escape.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

// The bytes that may need an escape; every other byte is copied as it is, in runs.
constexpr std::array<bool, 256> kMayEscape = [] {
  // Every entry starts false; only the bytes set below are looked at one by one.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  // 0xE2 is only the first byte of a possible line separator; the switch checks the next two
  // bytes.
  for (unsigned char c : {'\\', '\'', '"', '<', '\x7F', '\xE2'}) table[c] = true;
  return table;
}();

}  // namespace

std::string javascriptStringLiteral(std::string_view text, char quote) {
  std::string out;
  // A guess that leaves room for a few escapes plus the two quotes.
  out.reserve(text.size() + text.size() / 16 + 2);
  out += quote;
  std::size_t run = 0;  // the start of the bytes not copied yet
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A plain byte stays in the pending run starting at `run`.
    if (!kMayEscape[c]) continue;
    const char* escape = nullptr;
    std::size_t taken = 1;
    char buffer[8];
    switch (c) {
      case '\\':
        escape = "\\\\";
        break;
      case '\'':
        escape = "\\'";
        break;
      case '"':
        escape = "\\\"";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      // A '<' that is not followed by '/' leaves escape null and stays in the run.
      case '<':
        if (i + 1 < text.size() && text[i + 1] == '/') {
          escape = "<\\/";
          taken = 2;
        }
        break;
      case 0xE2:
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          escape = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          taken = 3;
        }
        break;
      default:  // the other control characters and DEL
        std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
        escape = buffer;
        break;
    }
    if (!escape) continue;
    out.append(text.data() + run, i - run);
    out += escape;
    // For "</" found at i = 3, taken = 2 moves i to 4, the loop's ++i moves it to 5, and run
    // becomes 5.
    i += taken - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += quote;
  return out;
}

std::string_view javascriptLiteralSlice(std::string_view text, std::size_t limit) {
  // The limit is raised to 4 so that a slice can hold a whole 4-byte UTF-8 character.
  std::string_view slice = utf8Prefix(text, std::max<std::size_t>(limit, 4));
  // When the slice ends in '<' and the text goes on with '/', dropping that '<' keeps "</" whole
  // for the next slice; the size check keeps the slice from becoming empty.
  if (slice.size() < text.size() && slice.size() > 1 && slice.back() == '<' &&
      text[slice.size()] == '/')
    slice.remove_suffix(1);
  return slice;
}

}  // namespace platform
