// String helpers that behave like the original platform's UTF-16 string class.
//
// Strings in this code base are UTF-8 std::string. Where the app counts characters, takes
// ranges or compares without regard to case, it means UTF-16 code units and Unicode case
// folding, as the original platform did; these helpers give that meaning to UTF-8 text
// (ICU does the Unicode work). They also hold the percent-escape codecs that URLs, forms
// and OAuth signing share, and a number formatter for machine formats that ignores the
// process locale.
//
// Invalid UTF-8: no function crashes or reads past its input. Functions that decode text
// (lengths, ranges, offsets, case mapping and comparison, percent escaping) read each
// ill-formed sequence (each maximal subpart, as ICU does) as one U+FFFD, which is one
// UTF-16 code unit; functions that build text write U+FFFD for it. Trimming and prefix or
// suffix tests only look at the text and leave its bytes as they are.
// replacingPercentEscapes() refuses invalid UTF-8 (nullopt), as the platform refused
// bytes that did not decode.
//
// Thread safety: free functions without shared state; safe from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bytes of `text`, for the functions that take raw bytes (decoders, digests, codecs).
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first position at or after `from` where the bytes of `needle` occur in `haystack`;
// std::string_view::npos when they do not (an empty needle is found at `from`). The same
// answer as std::string_view::find, but not slowed down by a first byte that is common in
// the haystack, as a letter of a word in text is: for searches over long bodies.
[[nodiscard]] std::size_t findBytes(std::string_view haystack, std::string_view needle,
                                    std::size_t from = 0);

// The platform's stringByReplacingOccurrencesOfString:withString:. Every occurrence of
// `what`, found left to right without overlaps, replaced by `with`; the text put in is
// not searched again. An empty `what` occurs nowhere: the text comes back as it is.
[[nodiscard]] std::string replacingOccurrences(std::string_view text, std::string_view what,
                                               std::string_view with);

// ---- UTF-16 view of UTF-8 text ----

// A range of UTF-16 code units, like the platform's range (location, length).
struct Utf16Range {
  std::size_t location = 0;
  std::size_t length = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

[[nodiscard]] std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string fromUtf16(std::u16string_view utf16);
// The text with each ill-formed sequence replaced by U+FFFD: what a round trip through
// toUtf16() and fromUtf16() (or ICU's own conversions) gives, without the UTF-16 copy.
[[nodiscard]] std::string sanitizedUtf8(std::string_view utf8);
// The same for a reader that goes on to make text of its own: `utf8` itself when it is
// well-formed, otherwise the sanitized copy, which `copy` then holds.
[[nodiscard]] std::string_view sanitizedUtf8View(std::string_view utf8, std::string& copy);

// The longest prefix of `bytes` (at most `limit` bytes long) that does not end inside a
// UTF-8 sequence.
[[nodiscard]] std::string_view utf8Prefix(std::string_view bytes, std::size_t limit);

// The number of UTF-16 code units of the text (the platform's `length`).
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);

// The text of the UTF-16 range (location, length). Unlike the platform, which raised a
// range exception, out-of-range requests are clamped: a location at or past the end gives
// the empty text, and a length that reaches past the end stops at the end. A range edge
// that falls between the two halves of a surrogate pair leaves half a pair inside the
// range; each such half becomes U+FFFD, so the result still has the range's UTF-16
// length.
[[nodiscard]] std::string utf16Substring(std::string_view utf8, std::size_t location,
                                         std::size_t length);
[[nodiscard]] inline std::string utf16Substring(std::string_view utf8, Utf16Range range) {
  return utf16Substring(utf8, range.location, range.length);
}

// Offset conversions. An offset inside a character (a byte offset inside a UTF-8
// sequence, or a UTF-16 offset between the halves of a surrogate pair) moves back to the
// start of that character; an offset past the end gives the end.
[[nodiscard]] std::size_t utf16OffsetFromUtf8Offset(std::string_view utf8, std::size_t byteOffset);
[[nodiscard]] std::size_t utf8OffsetFromUtf16Offset(std::string_view utf8, std::size_t utf16Offset);

// ---- Whitespace and case ----

// Removes from both ends every character of the platform's whitespace-and-newline set:
// the Unicode White_Space characters (tab, LF, VT, FF, CR, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
[[nodiscard]] std::string trimWhitespaceAndNewlines(std::string_view utf8);
// The same for a string handed over: trimmed in place, no copy of a long text.
[[nodiscard]] std::string trimWhitespaceAndNewlines(std::string&& utf8);
// The same as a view of `utf8`. Ill-formed UTF-8 is no white space: trimmed before or after
// each ill-formed sequence becomes U+FFFD, a text keeps the same characters.
[[nodiscard]] std::string_view trimWhitespaceAndNewlinesView(std::string_view utf8);
// The entries of a comma-separated list, each trimmed as above; empty ones left out.
[[nodiscard]] std::vector<std::string> splitCommaSeparated(std::string_view list);

// The value of a hexadecimal digit of either case ('a' and 'A' are 10), -1 for any other byte.
[[nodiscard]] constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Equality of protocol tokens (header names, schemes, attribute keys) with ASCII letters
// compared without regard to case; other bytes must match exactly.
[[nodiscard]] constexpr bool asciiCaseInsensitiveEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Case-insensitive comparison after Unicode full case folding ("Straße" equals
// "STRASSE"), ordered by code point like std::string's byte order.
[[nodiscard]] std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b);
[[nodiscard]] inline bool caseInsensitiveEquals(std::string_view a, std::string_view b) {
  return caseInsensitiveCompare(a, b) == 0;
}

// The UTF-16 range of the first case-insensitive occurrence of `needle` in `haystack`, or
// nullopt (also for an empty needle, as the platform answered not-found). A match starts
// and ends on whole characters of the haystack: "s" is not found in "ß" although "ß"
// folds to "ss".
[[nodiscard]] std::optional<Utf16Range> caseInsensitiveFind(std::string_view haystack,
                                                            std::string_view needle);
[[nodiscard]] inline bool caseInsensitiveContains(std::string_view haystack,
                                                  std::string_view needle) {
  return caseInsensitiveFind(haystack, needle).has_value();
}
// An empty prefix or suffix is a prefix or suffix of any text.
[[nodiscard]] bool caseInsensitiveHasPrefix(std::string_view text, std::string_view prefix);
[[nodiscard]] bool caseInsensitiveHasSuffix(std::string_view text, std::string_view suffix);

// Full Unicode case mapping without language rules (the root locale), like the
// platform's lowercaseString and uppercaseString: "ß" upper-cases to "SS".
[[nodiscard]] std::string lowercase(std::string_view utf8);
[[nodiscard]] std::string uppercase(std::string_view utf8);

// ---- Percent escapes ----

// A set of ASCII characters that a percent encoder leaves as they are.
class AsciiSet {
 public:
  constexpr explicit AsciiSet(std::string_view members) {
    for (char c : members) {
      auto u = static_cast<unsigned char>(c);
      if (u < 128) bits_[u / 64] |= std::uint64_t{1} << (u % 64);
    }
  }
  constexpr bool contains(unsigned char c) const {
    return c < 128 && (bits_[c / 64] >> (c % 64) & 1) != 0;
  }

 private:
  std::uint64_t bits_[2] = {0, 0};
};

// The unreserved characters of OAuth signing: A-Z a-z 0-9 - . _ ~
inline constexpr AsciiSet kOAuthUnreservedCharacters{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};
// The characters that form values keep: A-Z a-z 0-9 - . _
inline constexpr AsciiSet kFormUnreservedCharacters{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._"};
// The characters that may stand in a URL as they are; everything else (controls, blank,
// " % < > [ \ ] ^ ` { | } and every non-ASCII byte) is escaped by addingPercentEscapes.
// "%" is escaped too, so text that already holds escapes is escaped again.
inline constexpr AsciiSet kURLLegalCharacters{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    "!#$&'()*+,-./:;=?@_~"};

// The platform's stringByAddingPercentEscapesUsingEncoding: with UTF-8: every UTF-8 byte
// outside kURLLegalCharacters becomes "%XX" with upper-case hexadecimal digits.
[[nodiscard]] std::string addingPercentEscapes(std::string_view utf8);
// The strict form: every UTF-8 byte outside `unescaped` becomes "%XX".
[[nodiscard]] std::string addingPercentEscapes(std::string_view utf8, const AsciiSet& unescaped);

// The platform's stringByReplacingPercentEscapesUsingEncoding: with UTF-8: "%XX" (either
// case of hexadecimal digit) becomes the byte XX. nullopt when a "%" is not followed by
// two hexadecimal digits, or when the result is not valid UTF-8. "+" stays "+".
[[nodiscard]] std::optional<std::string> replacingPercentEscapes(std::string_view text);

// ---- Hexadecimal ----

enum class HexCase { Upper, Lower };

// Two hexadecimal digits per byte, in the case asked for ("0A1B" or "0a1b").
[[nodiscard]] std::string hexString(std::span<const std::uint8_t> bytes,
                                    HexCase letters = HexCase::Upper);
// The bytes that hexadecimal text of either case denotes; nothing for an odd number of
// digits or any character that is not a hexadecimal digit (no blanks, no "0x").
[[nodiscard]] std::optional<std::vector<std::uint8_t>> bytesFromHexString(std::string_view hex);

// ---- Numbers in machine formats ----

// Formats one double with a single printf conversion such as "%f", "%.2f", "%g" or
// "%08.3e", always with the POSIX locale (a "." decimal point, no grouping) whatever the
// process locale is. `conversion` must be exactly one conversion for a double: "%",
// optional flags from "-+ #0", an optional width, an optional "." precision, and one of
// "fFeEgGaA"; anything else (including "*" widths or extra text) gives the empty text.
[[nodiscard]] std::string formatDouble(double value, std::string_view conversion = "%f");

// ---- Version texts ----
// The numbers of a version text's dot-separated parts: each part's leading decimal
// digits (0 when it starts with none; a number too large for an int stops at INT_MAX).
// "6.1.0-18-amd64" gives {6, 1, 0}; "" gives no part.
[[nodiscard]] std::vector<int> versionNumbers(std::string_view version);
// Compares two version texts part by part as numbers, a missing part counting as 0:
// "10.0" > "3.2", "3.1.3" > "3.0", "3.0" == "3".
[[nodiscard]] std::strong_ordering compareVersions(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one code point (a Unicode scalar value).
void appendUTF8(std::string& out, char32_t codePoint);
// Writes it at `to`, which has room for four bytes; returns the end of what it wrote.
char* writeUTF8(char* to, char32_t codePoint);

// Appends `text` between double quotes, as descriptions for logs and test failures show
// texts: quotes and backslashes escaped, line feed, return and tab as \n, \r, \t, other
// control characters as \u00XX; all other bytes as they are.
void appendQuotedText(std::string& out, std::string_view text);
// `text` with every control character escaped (C0 and DEL as \n, \r, \t or \u00XX, the
// C1 controls U+0080 to U+009F as \u00XX), so that it shows on one line and cannot drive
// a terminal; everything else as it is.
[[nodiscard]] std::string escapingControlCharacters(std::string_view text);

}  // namespace platform
