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
// So do counts of empty paths and of the steps along them.
constexpr std::size_t kWalkCut = kCSRegexMaxEmptyWalk + 1;

std::size_t sum(std::size_t a, std::size_t b) { return std::min(a + b, kWalkCut); }
std::size_t product(std::size_t a, std::size_t b) {
  return a == 0 || b <= kWalkCut / a ? std::min(a * b, kWalkCut) : kWalkCut;
}

// A repetition operator: how many times it copies what it repeats, for the limit on
// copies (2 for "+": one, then any more; the upper count of an interval, {m} m, {m,n}
// and {,n} n, {m,} m + 1, never below 1; 1 for "*" and "?"), and the copies regcomp
// makes of it: `lower` in a row, then, without an upper bound, one that loops, or else
// upper - lower nested optional ones.
struct Repetition {
  std::size_t copies;
  std::size_t lower;
  std::optional<std::size_t> upper;  // nothing: no upper bound
};

// The repetition that starts at `at`, moving `at` past it. Nothing when `at` starts none
// ("{" without a well-formed interval after it is an ordinary character).
std::optional<Repetition> repetitionAt(std::string_view pattern, std::size_t& at) {
  const char c = pattern[at];
  if (c == '*' || c == '?' || c == '+') {
    ++at;
    if (c == '?') return Repetition{1, 0, 1};
    return Repetition{c == '+' ? 2u : 1u, c == '+' ? 1u : 0u, std::nullopt};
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
  return Repetition{std::max<std::size_t>(copies, 1), lower.value_or(0),
                    unbounded ? std::nullopt : std::optional<std::size_t>(*upper)};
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

// A part of a pattern as regcomp builds it, counted from above: the copies it makes of
// characters, classes and anchors, and its empty paths, the ways through it that match
// nothing. For each position of the expression regcomp works out every position it can
// reach matching nothing. Where such a path comes back round a repetition it cannot keep
// what it found, and walks every path behind each position again each time it reaches
// it: its work grows with the number of empty paths, which multiply along a sequence
// ("(a?|b?)(c?|d?)..." has 2^n) and with each repetition nested in another ("s??????+++").
struct Part {
  std::size_t atoms = 0;
  std::size_t empty = 1;      // empty paths from its start to its end (0: it needs a character)
  std::size_t exits = 1;      // the most empty paths from any position in it to its end
  std::size_t walk = 0;       // steps along empty paths from its start, within it
  std::size_t worstWalk = 0;  // the most such steps from any position in it
  bool asserts = false;       // it holds an anchor, a word edge or a back-reference
  bool operator==(const Part&) const = default;
};

// regcomp copies the positions behind a word edge once for each context it tests, so a
// word edge counts as several empty paths.
constexpr std::size_t kWordEdgePaths = 4;
constexpr Part kCharacter{1, 0, 0, 1, 1};
constexpr Part kAnchor{1, 1, 1, 1, 1, true};  // "^", "$", "\`", "\'" and back-references
constexpr Part kWordEdge{1, kWordEdgePaths, kWordEdgePaths, kWordEdgePaths, kWordEdgePaths, true};

Part followedBy(const Part& a, const Part& b) {
  return Part{std::min(a.atoms + b.atoms, kCut), product(a.empty, b.empty),
              std::max(product(a.exits, b.empty), b.exits), sum(a.walk, product(a.empty, b.walk)),
              std::max(sum(a.worstWalk, product(a.exits, b.walk)), b.worstWalk),
              a.asserts || b.asserts};
}

Part orElse(const Part& a, const Part& b) {
  const std::size_t empty = sum(a.empty, b.empty);
  const std::size_t walk = sum(1, sum(a.walk, b.walk));
  return Part{std::min(a.atoms + b.atoms, kCut), empty, std::max({a.exits, b.exits, empty}), walk,
              std::max({walk, a.worstWalk, b.worstWalk}), a.asserts || b.asserts};
}

// "p*": its empty paths end back where they started; from inside, they go round once more.
Part looping(const Part& p) {
  const std::size_t round = sum(1, p.walk);
  return Part{p.atoms, 1, std::max<std::size_t>(p.exits, 1), round,
              std::max(round, sum(p.worstWalk, product(p.exits, round))), p.asserts};
}

// `p` repeated as regcomp spells it out ("p{2,4}" is "pp(p?p)?", "p+" is "pp*"). A
// copy that changes nothing more stops the count.
Part repeated(const Part& p, const Repetition& repetition) {
  Part result;
  for (std::size_t i = 0; i < repetition.lower; ++i) {
    const Part next = followedBy(result, p);
    if (next == result) break;
    result = next;
  }
  if (!repetition.upper) {
    result = followedBy(result, looping(p));
  } else if (*repetition.upper > repetition.lower) {
    Part tail = orElse(p, Part{});
    for (std::size_t i = repetition.lower + 1; i < *repetition.upper; ++i) {
      const Part next = orElse(followedBy(tail, p), Part{});
      if (next == tail) break;
      tail = next;
    }
    result = followedBy(result, tail);
  }
  result.atoms = std::min(p.atoms * repetition.copies, kCut);
  return result;
}

// Why regcomp would run away on `pattern` (see the header), or nothing. A repetition with
// no part before it counts as an ordinary character, as some regcomp versions read it.
std::optional<std::string> runawayShape(std::string_view pattern) {
  struct Level {
    std::optional<Part> alternatives;  // the alternatives before the current one
    Part sequence;                     // the parts of the current one before the last
    std::optional<Part> last;          // the last part, which a repetition applies to
    Part total() const {
      const Part current = last ? followedBy(sequence, *last) : sequence;
      return alternatives ? orElse(*alternatives, current) : current;
    }
  };
  std::vector<Level> levels(1);
  bool repeatsEmpty = false;  // some repetition repeats a part that can match the empty text
  bool backReference = false;
  const auto part = [&](const Part& next) {
    Level& level = levels.back();
    if (level.last) level.sequence = followedBy(level.sequence, *level.last);
    level.last = next;
  };
  const auto closeGroup = [&] {
    const Part group = levels.back().total();
    levels.pop_back();
    part(group);
  };
  const auto verdict = [&](const Part& whole) -> std::optional<std::string> {
    if (whole.atoms > kCSRegexMaxRepeatedAtoms)
      return "its repetitions would make more than " + std::to_string(kCSRegexMaxRepeatedAtoms) +
             " copies of its characters";
    if (repeatsEmpty && backReference)
      return "it repeats a part that can match the empty text, and holds a back-reference";
    if (repeatsEmpty && whole.worstWalk > kCSRegexMaxEmptyWalk)
      return "it repeats parts that can match the empty text in too many ways";
    return std::nullopt;
  };
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (const auto repetition = repetitionAt(pattern, at)) {
      Level& level = levels.back();
      if (!level.last) level.last = kCharacter;
      // Anchors and word edges in a repeated part that can match the empty text make
      // regcomp copy positions for each mix of contexts, beyond what the paths count.
      if (level.last->empty > 0 && level.last->asserts)
        return "it repeats a part that holds an anchor, a word edge or a back-reference and "
               "can match the empty text";
      repeatsEmpty = repeatsEmpty || level.last->empty > 0;
      level.last = repeated(*level.last, *repetition);
      // Counts only grow from a part to the whole.
      if (auto why = verdict(*level.last)) return why;
    } else if (c == '(') {
      levels.emplace_back();
      ++at;
    } else if (c == ')' && levels.size() > 1) {
      closeGroup();
      ++at;
    } else if (c == '|') {
      Level& level = levels.back();
      level.alternatives = level.total();
      level.sequence = Part{};
      level.last.reset();
      ++at;
    } else if (c == '[') {
      at = bracketEnd(pattern, at);
      part(kCharacter);
    } else if (c == '\\' && at + 1 < pattern.size()) {
      const char escaped = pattern[at + 1];
      if (std::string_view("bB<>").find(escaped) != std::string_view::npos) {
        part(kWordEdge);
      } else if (escaped >= '1' && escaped <= '9') {
        backReference = true;
        part(kAnchor);
      } else {
        part(escaped == '`' || escaped == '\'' ? kAnchor : kCharacter);
      }
      at += 2;
    } else {
      part(c == '^' || c == '$' ? kAnchor : kCharacter);
      ++at;
    }
  }
  // Groups left open (regcomp refuses them) count into the ones around them.
  while (levels.size() > 1) closeGroup();
  return verdict(levels.back().total());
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

bool holdsBackReference(std::string_view pattern) {
  std::size_t at = 0;
  while (at < pattern.size()) {
    if (pattern[at] == '[') {
      at = bracketEnd(pattern, at);  // "\1" inside brackets is two plain characters
    } else if (pattern[at] == '\\' && at + 1 < pattern.size()) {
      if (pattern[at + 1] >= '1' && pattern[at + 1] <= '9') return true;
      at += 2;
    } else {
      ++at;
    }
  }
  return false;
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
