// A tiny reader of JavaScript string literals for tests that check what a generated script
// means: it decodes one quoted literal the way a JavaScript engine would, and refuses what
// would end or break the literal early (a raw line break, U+2028/U+2029, an unescaped
// quote that leaves text behind, or "</" that would close a <script> element).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

inline void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the literal that starts at src[pos] (a ' or "); on success returns its value and
// leaves pos just after the closing quote.
inline std::optional<std::string> scanJavascriptLiteral(std::string_view src, std::size_t& pos) {
  if (pos >= src.size() || (src[pos] != '\'' && src[pos] != '"')) return std::nullopt;
  const char quote = src[pos++];
  std::string value;
  while (pos < src.size()) {
    const char c = src[pos++];
    if (c == quote) return value;
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '<' && pos < src.size() && src[pos] == '/') return std::nullopt;
    if (static_cast<unsigned char>(c) == 0xE2 && pos + 1 < src.size() &&
        static_cast<unsigned char>(src[pos]) == 0x80 &&
        (static_cast<unsigned char>(src[pos + 1]) & 0xFE) == 0xA8) {
      return std::nullopt;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (pos >= src.size()) return std::nullopt;
    const char e = src[pos++];
    switch (e) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        if (pos + 4 > src.size()) return std::nullopt;
        std::uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = src[pos++];
          cp <<= 4;
          if (h >= '0' && h <= '9')
            cp |= static_cast<std::uint32_t>(h - '0');
          else if (h >= 'a' && h <= 'f')
            cp |= static_cast<std::uint32_t>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            cp |= static_cast<std::uint32_t>(h - 'A' + 10);
          else
            return std::nullopt;
        }
        appendUtf8(value, cp);
        break;
      }
      case '\n':
      case '\r':
        return std::nullopt;
      default:
        value += e;
        break;  // \\ \' \" \/ stand for themselves
    }
  }
  return std::nullopt;
}

}  // namespace testsupport
