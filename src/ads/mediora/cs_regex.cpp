#include "ads/mediora/cs_regex.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/base/error.h"

namespace ads::mediora {
namespace {

std::string compileErrorText(int code, const regex_t* preg) {
  std::array<char, 256> text{};
  regerror(code, preg, text.data(), text.size());
  return text.data();
}

// Runs the expression over the subject's bytes (REG_STARTEND: the subject may hold NUL
// bytes and needs no terminator). False when there is no match.
bool execute(const regex_t& preg, std::string_view subject, std::vector<regmatch_t>& matches) {
  if (matches.empty()) matches.resize(1);
  matches[0].rm_so = 0;
  matches[0].rm_eo = static_cast<regoff_t>(subject.size());
  return regexec(&preg, subject.data(), matches.size(), matches.data(), REG_STARTEND) == 0;
}

// Counts of copies stop one past the limit: all the limit needs to know.
constexpr std::size_t kCut = kCSRegexMaxRepeatedAtoms + 1;

// A repetition operator: how many times it copies what it repeats (2 for "+": one, then
// any more; the upper count of an interval, {m} m, {m,n} and {,n} n, {m,} m + 1, never
// below 1; 1 for "*" and "?"), and whether it also allows none.
struct Repetition {
  std::size_t copies;
  bool allowsNone;
};

// The repetition that starts at `at`, moving `at` past it. Nothing when `at` starts none
// ("{" without a well-formed interval after it is an ordinary character).
std::optional<Repetition> repetitionAt(std::string_view pattern, std::size_t& at) {
  const char c = pattern[at];
  if (c == '*' || c == '?' || c == '+') {
    ++at;
    return Repetition{c == '+' ? 2u : 1u, c != '+'};
  }
  if (c != '{') return std::nullopt;
  const auto number = [&](std::size_t& i) -> std::optional<std::size_t> {
    if (i >= pattern.size() || pattern[i] < '0' || pattern[i] > '9') return std::nullopt;
    std::size_t value = 0;
    for (; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i)
      value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(pattern[i] - '0'), kCut);
    return value;
  };
  std::size_t i = at + 1;
  const auto lower = number(i);
  std::optional<std::size_t> upper = lower;
  bool unbounded = false;
  if (i < pattern.size() && pattern[i] == ',') {
    ++i;
    upper = number(i);
    unbounded = !upper;
  }
  if (i >= pattern.size() || pattern[i] != '}' || (!lower && !upper)) return std::nullopt;
  at = i + 1;
  const std::size_t copies = unbounded ? *lower + 1 : std::max(lower.value_or(0), *upper);
  return Repetition{std::max<std::size_t>(copies, 1), lower.value_or(0) == 0};
}

// Where the bracket expression that starts at `at` ("[") ends: past its "]", or the end of
// the pattern when it never closes (regcomp refuses it then).
std::size_t bracketEnd(std::string_view pattern, std::size_t at) {
  std::size_t i = at + 1;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is a member
  while (i < pattern.size() && pattern[i] != ']') {
    // "[:alpha:]", "[=a=]" and "[.a.]" may hold a "]" of their own.
    if (pattern[i] == '[' && i + 1 < pattern.size() &&
        (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '.')) {
      const char closing[] = {pattern[i + 1], ']'};
      const std::size_t end = pattern.find(std::string_view(closing, 2), i + 2);
      if (end == std::string_view::npos) return pattern.size();
      i = end + 2;
    } else {
      ++i;
    }
  }
  return std::min(i + 1, pattern.size());
}

// Why regcomp would run away on `pattern` (see the header), or nothing. Copies are counted
// from above and cut at kCut: a group counts as what it holds, a repetition multiplies the
// part before it, and one with no part before it counts as an ordinary character, as some
// regcomp versions read it.
std::optional<std::string> runawayShape(std::string_view pattern) {
  struct Part {
    std::size_t atoms = 0;
    bool matchesEmpty = true;
  };
  struct Level {
    std::size_t done = 0;               // atoms of the earlier parts and alternatives
    bool someAlternativeEmpty = false;  // an earlier alternative can match the empty text
    bool sequenceEmpty = true;          // the parts before the last one can
    std::optional<Part> last;           // the last part, which a repetition applies to
    Part total() const {
      const Part lastPart = last.value_or(Part{});
      return Part{std::min(done + lastPart.atoms, kCut),
                  someAlternativeEmpty || (sequenceEmpty && lastPart.matchesEmpty)};
    }
  };
  std::vector<Level> levels(1);
  const auto part = [&](Part next) {
    Level& level = levels.back();
    if (level.last) {
      level.done = std::min(level.done + level.last->atoms, kCut);
      level.sequenceEmpty = level.sequenceEmpty && level.last->matchesEmpty;
    }
    next.atoms = std::min(next.atoms, kCut);
    level.last = next;
  };
  const auto closeGroup = [&] {
    const Part group = levels.back().total();
    levels.pop_back();
    part(group);
  };
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (const auto repetition = repetitionAt(pattern, at)) {
      Level& level = levels.back();
      if (!level.last) level.last = Part{1, false};
      if (level.last->matchesEmpty) return "it repeats a part that can match the empty text";
      level.last->atoms = std::min(level.last->atoms * repetition->copies, kCut);
      level.last->matchesEmpty = repetition->allowsNone;
    } else if (c == '(') {
      levels.emplace_back();
      ++at;
    } else if (c == ')' && levels.size() > 1) {
      closeGroup();
      ++at;
    } else if (c == '|') {
      Level& level = levels.back();
      const Part alternative = level.total();
      level.done = alternative.atoms;
      level.someAlternativeEmpty = alternative.matchesEmpty;
      level.sequenceEmpty = true;
      level.last.reset();
      ++at;
    } else if (c == '[') {
      at = bracketEnd(pattern, at);
      part(Part{1, false});
    } else if (c == '\\' && at + 1 < pattern.size()) {
      // Word edges and back-references may match the empty text.
      const char escaped = pattern[at + 1];
      part(Part{1, std::string_view("bB<>`'123456789").find(escaped) != std::string_view::npos});
      at += 2;
    } else {
      part(Part{1, c == '^' || c == '$'});
      ++at;
    }
  }
  // Groups left open (regcomp refuses them) count into the ones around them.
  while (levels.size() > 1) closeGroup();
  if (levels.back().total().atoms > kCSRegexMaxRepeatedAtoms)
    return "its repetitions would make more than " + std::to_string(kCSRegexMaxRepeatedAtoms) +
           " copies of its characters";
  return std::nullopt;
}

std::string cut(std::string_view subject, const regmatch_t& match) {
  if (match.rm_so < 0 || match.rm_eo < match.rm_so) return CSRegex::null();
  return std::string(subject.substr(static_cast<std::size_t>(match.rm_so),
                                    static_cast<std::size_t>(match.rm_eo - match.rm_so)));
}

}  // namespace

CSRegex::CSRegex(std::string_view pattern, int options) {
  const std::string text(pattern);
  const auto fail = [&](const std::string& why) {
    throw platform::Exception(std::string(kCSRegexException),
                              "Could not compile regex \"" + text + "\": " + why);
  };
  // regcomp reads up to the first NUL: a pattern holding one would silently mean less.
  if (text.find('\0') != std::string::npos) fail("the pattern holds a NUL byte");
  if (const auto why = runawayShape(text)) fail(*why);
  if (const int code = regcomp(&preg_, text.c_str(), options | REG_EXTENDED); code != 0) {
    const std::string why = compileErrorText(code, &preg_);
    fail(why);
  }
}

CSRegex::~CSRegex() { regfree(&preg_); }

const std::string& CSRegex::null() {
  static const std::string empty;
  return empty;
}

bool CSRegex::matchesString(std::string_view subject) const {
  std::vector<regmatch_t> matches(1);
  return execute(preg_, subject, matches);
}

std::optional<std::string> CSRegex::matchedSubstringOfString(std::string_view subject) const {
  std::vector<regmatch_t> matches(1);
  if (!execute(preg_, subject, matches)) return std::nullopt;
  return cut(subject, matches[0]);
}

std::optional<std::vector<std::string>> CSRegex::capturedSubstringsOfString(
    std::string_view subject) const {
  std::vector<regmatch_t> matches(preg_.re_nsub + 1);
  if (!execute(preg_, subject, matches)) return std::nullopt;
  std::vector<std::string> captured;
  captured.reserve(matches.size());
  for (const auto& match : matches) captured.push_back(cut(subject, match));
  return captured;
}

bool matchedByPattern(std::string_view subject, std::string_view pattern, int options) {
  return CSRegex(pattern, options | REG_NOSUB).matchesString(subject);
}

std::optional<std::string> substringMatchedByPattern(std::string_view subject,
                                                     std::string_view pattern, int options) {
  return CSRegex(pattern, options).matchedSubstringOfString(subject);
}

std::optional<std::vector<std::string>> substringsCapturedByPattern(std::string_view subject,
                                                                    std::string_view pattern,
                                                                    int options) {
  return CSRegex(pattern, options).capturedSubstringsOfString(subject);
}

std::string escapedPattern(std::string_view text) {
  constexpr std::string_view kSpecial = "$()*+.?[\\^{|";
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace ads::mediora
