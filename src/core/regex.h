// Regular-expression operations on strings, over ICU's regex engine.
//
// The app matches, splits and replaces with regular expressions (the geo parser splits a
// point's coordinates; the item finishing of the feed parsers and the entity converter
// give what their expressions give here, and their tests compare with these functions).
// These functions offer that on UTF-8 strings, with ICU's syntax and option flags.
//
// Ranges and positions count UTF-16 code units, as the phone platform's strings did: an
// emoji outside the Basic Multilingual Plane is two units, "é" is one. A function taking
// a Range searches only inside it, and the range's ends act as the ends of the text (so
// "^" and "$" match there). A range that does not lie inside the string throws
// platform::Exception "NSRangeException".
//
// Compiled expressions are kept in a process-wide cache of 23 slots, chosen by the hash of
// the expression text, together with the UTF-16 form of the subject last searched in each
// slot, so a parser that applies the same expression to the same text many times compiles
// and converts it once. Two expressions that fall into the same slot evict each other.
//
// Errors: an expression that does not compile makes an operation answer its empty result
// (false, no match, an empty list, -1 for capture counts, the empty string for a
// replacement) and set *error (domain "ICURegexErrorDomain", code the ICU status, the
// ICURegex* user-info keys below). When no error slot is given, it throws
// platform::Exception "ICURegexException" instead, except isRegexValid() and
// captureCount(), which never throw for a bad expression. A capture number above the
// expression's group count throws "NSInvalidArgumentException".
//
// Thread safety: every function may be called from any thread. Each cache slot has its
// own lock, held from the look-up of the expression until the result is built, so a
// compiled ICU expression is never used by two threads at once; results are plain values
// owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace core {

// A range of UTF-16 code units.
struct Range {
  std::size_t location = 0;
  std::size_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The location of a range that found nothing (length 0).
inline constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

// ICU's flag values, passed to ICU unchanged.
enum class RegexOptions : std::uint32_t {
  None = 0,
  CaseInsensitive = 2,
  Comments = 4,
  MultiLine = 8,
  DotAll = 32,
  UnicodeWordBoundaries = 256,
};
constexpr RegexOptions operator|(RegexOptions a, RegexOptions b) {
  return static_cast<RegexOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

inline constexpr const char* kICURegexErrorDomain = "ICURegexErrorDomain";
inline constexpr const char* kICURegexException = "ICURegexException";
// User-info keys of a compile error.
inline constexpr const char* kICURegexRegex = "ICURegexRegex";
inline constexpr const char* kICURegexRegexOptions = "ICURegexRegexOptions";
inline constexpr const char* kICURegexErrorCode = "ICURegexErrorCode";
inline constexpr const char* kICURegexErrorName = "ICURegexErrorName";
inline constexpr const char* kICURegexLine = "ICURegexLine";
inline constexpr const char* kICURegexOffset = "ICURegexOffset";
inline constexpr const char* kICURegexPreContext = "ICURegexPreContext";
inline constexpr const char* kICURegexPostContext = "ICURegexPostContext";

// The length of `text` in UTF-16 code units (invalid UTF-8 counts as U+FFFD).
std::size_t utf16Length(std::string_view text);

// Whether `regex` compiles. Never throws for a bad expression.
bool isRegexValid(std::string_view regex, RegexOptions options = RegexOptions::None,
                  platform::Error* error = nullptr);

// The number of capture groups of `regex`; -1 when it does not compile. Never throws for a
// bad expression. Serves both `captureCount` (on the expression) and the class form
// `captureCountForRegex:`.
long captureCount(std::string_view regex, RegexOptions options = RegexOptions::None,
                  platform::Error* error = nullptr);
inline long captureCountForRegex(std::string_view regex, RegexOptions options = RegexOptions::None,
                                 platform::Error* error = nullptr) {
  return captureCount(regex, options, error);
}

// Whether `regex` matches somewhere in `subject` (or in `range` of it).
bool isMatchedByRegex(std::string_view subject, std::string_view regex);
bool isMatchedByRegex(std::string_view subject, std::string_view regex, Range range);
bool isMatchedByRegex(std::string_view subject, std::string_view regex, RegexOptions options,
                      Range range, platform::Error* error = nullptr);

// The range of group `capture` of the first match; {kNotFound, 0} when there is no match
// or the group took no part in it.
Range rangeOfRegex(std::string_view subject, std::string_view regex);
Range rangeOfRegex(std::string_view subject, std::string_view regex, int capture);
Range rangeOfRegex(std::string_view subject, std::string_view regex, Range range);
Range rangeOfRegex(std::string_view subject, std::string_view regex, RegexOptions options,
                   Range range, int capture, platform::Error* error = nullptr);

// The text of group `capture` of the first match; nothing when there is no match or the
// group took no part in it.
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex);
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            int capture);
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            Range range);
std::optional<std::string> stringByMatching(std::string_view subject, std::string_view regex,
                                            RegexOptions options, Range range, int capture,
                                            platform::Error* error = nullptr);

// `subject` with every match in the range replaced by the expanded template `replacement`
// (ICU syntax: "$1" inserts group 1, a backslash escapes the next character). Text outside
// the range is kept. A template that ICU rejects throws "ICURegexException".
std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement);
std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement, Range range);
std::string stringByReplacingOccurrencesOfRegex(std::string_view subject, std::string_view regex,
                                                std::string_view replacement, RegexOptions options,
                                                Range range, platform::Error* error = nullptr);

// Replaces in place; returns the number of replacements (0 on a compile error, `subject`
// then unchanged).
std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement);
std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement, Range range);
std::size_t replaceOccurrencesOfRegex(std::string& subject, std::string_view regex,
                                      std::string_view replacement, RegexOptions options,
                                      Range range, platform::Error* error = nullptr);

// The pieces of the range between matches (one more piece than matches). An expression
// that matches the empty string splits between characters; the pieces always rejoin,
// with the matched text, to the searched text.
std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex);
std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex, Range range);
std::vector<std::string> componentsSeparatedByRegex(std::string_view subject,
                                                    std::string_view regex, RegexOptions options,
                                                    Range range, platform::Error* error = nullptr);

// The text of group `capture` of each match, in order ("" where the group took no part).
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex);
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  int capture);
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  Range range);
std::vector<std::string> componentsMatchedByRegex(std::string_view subject, std::string_view regex,
                                                  RegexOptions options, Range range, int capture,
                                                  platform::Error* error = nullptr);

// For the first match, the texts of groups 0 to n ("" for a group that took no part);
// empty when there is no match.
std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex);
std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex, Range range);
std::vector<std::string> captureComponentsMatchedByRegex(std::string_view subject,
                                                         std::string_view regex,
                                                         RegexOptions options, Range range,
                                                         platform::Error* error = nullptr);

// One captureComponentsMatchedByRegex() list per match.
std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex);
std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex, Range range);
std::vector<std::vector<std::string>> arrayOfCaptureComponentsMatchedByRegex(
    std::string_view subject, std::string_view regex, RegexOptions options, Range range,
    platform::Error* error = nullptr);

// Empties the cache: every compiled expression and every remembered subject.
void clearStringCache();
// The platform's low-memory notification, on which the caches are emptied.
inline constexpr std::string_view kLowMemoryNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Forgets the remembered UTF-16 form of `subject` in every slot that holds it.
void flushCachedRegexData(std::string_view subject);

namespace detail {
// The cache slot that `regex` goes to; lets tests pick two expressions that share one.
std::size_t regexCacheSlot(std::string_view regex);
// How many slots hold a compiled expression (tests).
std::size_t compiledExpressionCount();
inline constexpr std::size_t kRegexCacheSlots = 23;
}  // namespace detail

}  // namespace core
