/*
 * Reads setting values of several kinds from a loosely typed Value and checks a dictionary of
 * given settings against declared ones. Each kind's read returns nothing when the value cannot be
 * taken as that kind. Otherwise it returns the value in a normal form: trimmed, lowercased,
 * stripped of trailing slashes, or capped. refusedSetting walks the dictionary and returns a
 * message for the first key that is undeclared, suggesting a close declared key, or whose value
 * its declaration does not accept. It returns nothing when every entry passes.
 */
#include "platform/base/setting.h"

#include <algorithm>

#include "platform/base/string_utils.h"

namespace platform {
namespace {

// The words a flag's text may be, in any case.
constexpr std::string_view kTrueWords[] = {"true", "yes", "1"};
// Flag::read compares against these only after trimming and lowercasing, so " YES " is true.
constexpr std::string_view kFalseWords[] = {"false", "no", "0"};

std::optional<std::string_view> textOf(const Value& value) {
  return value.asString();
}

// A number, or text whose whole is one (surrounding blanks aside).
bool isNumberText(std::string_view given) {
  const std::string text = trimWhitespaceAndNewlines(std::string(given));
  if (text.empty()) return false;
  // This accepts an optional sign, then digits with at most one point: "-1.5", "1." and ".5" pass.
  // "+", "." and "1e3" fail, the first two because no digit was seen.
  std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// The vector is taken by value and returned, so a moved-in list is changed in place without a
// copy.
std::vector<std::string> lowercased(std::vector<std::string> entries) {
  for (std::string& entry : entries) entry = lowercase(entry);
  return entries;
}

// Edit distance of two short keys (insertions, deletions, substitutions), case ignored.
std::size_t distance(std::string_view a, std::string_view b) {
  const std::string x = lowercase(std::string(a)), y = lowercase(std::string(b));
  // One row of the edit-distance table is kept: after pass i, row[j] is the distance from the
  // first i characters of x to the first j of y.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // diagonal holds the previous row's value at j-1, which is needed before row[j-1] is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      // The terms are deletion, insertion and substitution; "timout" against "timeout" gives 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The declared key an unknown one most likely stands for: one that differs only in case,
// else in at most two characters.
std::optional<std::string_view> likelyKey(std::span<const SettingDeclaration> declared,
                                          std::string_view key) {
  std::optional<std::string_view> best;
  // Starting at 3 lets only distances 0 to 2 win. A difference in case alone scores 0, since
  // distance lowercases both keys. The strict "<" keeps the first declared key among ties.
  std::size_t bestDistance = 3;
  for (const SettingDeclaration& declaration : declared) {
    const std::size_t d = distance(declaration.key, key);
    if (d < bestDistance) {
      best = declaration.key;
      bestDistance = d;
    }
  }
  return best;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// A value as the refusal shows it.
std::string shown(const Value& value) {
  if (auto text = value.asString()) return inQuotes(*text);
  if (value.isNumber() || value.isBoolean()) return value.stringValue();
  return "a value of another kind";
}

}  // namespace

std::optional<std::string> Text::read(const Value& value) {
  if (auto text = textOf(value)) return std::string(*text);
  return std::nullopt;
}

std::optional<bool> Flag::read(const Value& value) {
  // Text counts only as one of the listed words, so "on" or "2" is refused, while the number 2
  // goes through boolValue.
  if (value.isBoolean() || value.isNumber()) return value.boolValue();
  auto text = textOf(value);
  if (!text) return std::nullopt;
  const std::string word = lowercase(trimWhitespaceAndNewlines(std::string(*text)));
  if (std::ranges::find(kTrueWords, word) != std::end(kTrueWords)) return true;
  if (std::ranges::find(kFalseWords, word) != std::end(kFalseWords)) return false;
  return std::nullopt;
}

std::optional<double> Number::read(const Value& value) {
  if (value.isNumber()) return value.doubleValue();
  // The text must be all number; the conversion itself is left to the Value.
  if (auto text = textOf(value); text && isNumberText(*text)) return value.doubleValue();
  return std::nullopt;
}

std::optional<std::int64_t> WholeNumber::read(const Value& value) {
  if (value.isNumber()) return value.integerValue();
  // Text with a point is refused, so "3.0" fails, while the number 3.7 goes through integerValue.
  if (auto text = textOf(value);
      text && isNumberText(*text) && text->find('.') == std::string_view::npos)
    return value.integerValue();
  return std::nullopt;
}

std::optional<double> Seconds::read(const Value& value) {
  constexpr double kDay = 24 * 60 * 60;
  // Text is not checked with isNumberText here. The value must come out positive and is capped at
  // a day, so 100000 becomes 86400.
  if (!value.isNumber() && !value.isString()) return std::nullopt;
  const double seconds = value.doubleValue();
  if (!(seconds > 0)) return std::nullopt;  // NaN compares false too
  return std::min(seconds, kDay);
}

std::optional<std::size_t> ByteCount::read(const Value& value) {
  if (!value.isNumber() && !value.isString()) return std::nullopt;
  const std::int64_t bytes = value.integerValue();
  // Zero and negative counts are refused; there is no upper bound.
  if (bytes <= 0) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

std::optional<std::string> ServerURL::read(const Value& value) {
  auto url = Text::read(value);
  if (url) {
    while (!url->empty() && url->back() == '/') url->pop_back();
  }
  return url;
}

std::optional<std::string> Host::read(const Value& value) {
  auto text = textOf(value);
  if (!text) return std::nullopt;
  // Empty or blank text is accepted and becomes an empty host.
  return lowercase(trimWhitespaceAndNewlines(std::string(*text)));
}

std::optional<std::vector<std::string>> List::read(const Value& value) {
  auto text = textOf(value);
  if (!text) return std::nullopt;
  return splitCommaSeparated(*text);
}

std::optional<std::vector<std::string>> HostList::read(const Value& value) {
  auto entries = List::read(value);
  if (!entries) return std::nullopt;
  return lowercased(std::move(*entries));
}

std::optional<std::string> refusedSetting(std::span<const SettingDeclaration> declared,
                                          const Dictionary& values) {
  // The first failing entry in the dictionary's iteration order is the one reported.
  for (const auto& [key, value] : values) {
    // Keys match exactly, case included; a key differing only in case is refused, with the
    // declared one suggested.
    auto declaration = std::ranges::find(declared, std::string_view(key), &SettingDeclaration::key);
    if (declaration == declared.end()) {
      std::string message = "unknown setting " + inQuotes(key);
      if (auto likely = likelyKey(declared, key))
        message += " (did you mean " + inQuotes(*likely) + "?)";
      return message;
    }
    if (!declaration->accepts(value)) {
      return "the setting " + inQuotes(key) + " takes " + declaration->expected() + ", not " +
             shown(value);
    }
  }
  return std::nullopt;
}

}  // namespace platform
