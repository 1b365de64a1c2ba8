// CSRegex: the Mediora client's regular expressions, POSIX extended expressions
// (regcomp/regexec with REG_EXTENDED) over the UTF-8 bytes of the subject. The cached
// ads' keyword rules match through it, so keywords behave as the ad server's people wrote
// them; the app's ICU expressions (core/regex.h) are another dialect and are not used here.
//
// A pattern that does not compile throws platform::Exception named "CSRegexException"
// with the reason "Could not compile regex \"<pattern>\": <system text>". So does a
// pattern on which regcomp would run away, where a few dozen bytes from a server would
// keep it busy for hours:
// - one whose repetitions would make more than kCSRegexMaxRepeatedAtoms copies of its
//   characters, classes and anchors: regcomp builds a copy of a repeated part per
//   repetition ("a+" holds two "a", "(a+)+" four, "a{3}" three, "a*" and "a?" one), so
//   nested and stacked repetitions multiply;
// - one that repeats a part that can match the empty text when its empty paths, the ways
//   through it that match nothing, would have regcomp walk more than kCSRegexMaxEmptyWalk
//   steps. Around a repetition of such a part regcomp walks every empty path behind a
//   position again each time it reaches it, and those paths multiply along a sequence
//   and with each repetition around them: "((a?|b?)(c?|d?)...)*" with 20 such pairs, or
//   "s" with 20 "?" and then "++++", take regcomp from seconds to hours, while one or a
//   few such repetitions over a handful of paths ("(a*)+", "(news|sports|)+", "s??",
//   "((a*)*)*") take it no longer than any other pattern;
// - one that repeats a part that can match the empty text and holds an anchor, a word
//   edge or a back-reference ("(^)*", "(\bx?){30}", "(a)\1*"): regcomp copies positions
//   for each mix of contexts those test, beyond what the paths count, and regexec's
//   search of back-references runs away too; so, as well, one that holds a
//   back-reference anywhere and repeats a part that can match the empty text.
// Results are cut from the subject's bytes; a group that took no part in a match is
// null(), the empty text.
//
// Ownership: a CSRegex owns its compiled expression and frees it when destroyed.
// Thread safety: a compiled expression may be used by one thread at a time; the free
// functions compile their own.
#pragma once

#include <regex.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ads::mediora {

inline constexpr std::string_view kCSRegexException = "CSRegexException";
// The most copies of a pattern's characters, classes and anchors its repetitions may make.
inline constexpr std::size_t kCSRegexMaxRepeatedAtoms = 4096;
// The most steps along empty paths regcomp may walk in a pattern that repeats a part that
// can match the empty text: as many take it a few milliseconds and under a megabyte;
// eight times as many took it a quarter of a second and 34 MB.
inline constexpr std::size_t kCSRegexMaxEmptyWalk = 512;

class CSRegex {
 public:
  // Compiles `pattern` with `options` (POSIX compile flags) plus REG_EXTENDED; throws
  // CSRegexException when it does not compile or regcomp would run away on it.
  CSRegex(std::string_view pattern, int options = 0);
  ~CSRegex();
  CSRegex(const CSRegex&) = delete;
  CSRegex& operator=(const CSRegex&) = delete;

  static std::unique_ptr<CSRegex> regexWithPattern(std::string_view pattern, int options = 0) {
    return std::make_unique<CSRegex>(pattern, options);
  }

  bool matchesString(std::string_view subject) const;
  // The whole first match, or nothing when there is none.
  std::optional<std::string> matchedSubstringOfString(std::string_view subject) const;
  // The whole first match, then each group (null() for a group that took no part);
  // nothing when there is no match.
  std::optional<std::vector<std::string>> capturedSubstringsOfString(
      std::string_view subject) const;

  // The text that stands for a group that did not take part in a match.
  static const std::string& null();

 private:
  regex_t preg_;
};

// The text forms: each compiles `pattern` for one question. matchedByPattern adds
// REG_NOSUB, as it asks only whether there is a match.
bool matchedByPattern(std::string_view subject, std::string_view pattern, int options = 0);
std::optional<std::string> substringMatchedByPattern(std::string_view subject,
                                                     std::string_view pattern, int options = 0);
std::optional<std::vector<std::string>> substringsCapturedByPattern(std::string_view subject,
                                                                    std::string_view pattern,
                                                                    int options = 0);

// Whether `pattern` refers back to a group ("\1" to "\9" outside a bracket expression):
// matching such a pattern is a search that can take seconds on a short subject.
bool holdsBackReference(std::string_view pattern);

// `text` as a pattern that matches only itself: each of $ ( ) * + . ? [ \ ^ { | gets a
// backslash in front.
std::string escapedPattern(std::string_view text);

}  // namespace ads::mediora
