#include "ads/mediora/cs_regex.h"

#include <array>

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
