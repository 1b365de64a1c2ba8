#include "ads/mediora/cs_regex.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace ads::mediora {
namespace {

TEST(CSRegexTest, MatchesExtendedExpressionsOverUTF8Bytes) {
  struct Case {
    std::string_view subject;
    std::string_view pattern;
    bool matches;
  };
  const Case cases[] = {
      {"sports news", "sport(s)?", true},
      {"SPORTS", "sports", false},
      {"cafés", "^café", true},
      {"café", "^cafe", false},
      {"grüße", "grü", true},
      {"a+b", "a+b", false},  // "+" repeats in the extended syntax
      {"aab", "a+b", true},
      {"x|y", "x|z", true},
      {"", "^$", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchedByPattern(c.subject, c.pattern), c.matches) << c.subject << " ~ " << c.pattern;
    EXPECT_EQ(CSRegex(c.pattern).matchesString(c.subject), c.matches) << c.pattern;
  }
}

TEST(CSRegexTest, CapturesGroupsAndGivesEmptyTextForGroupsThatTookNoPart) {
  const auto captured = substringsCapturedByPattern("key=val", "(key)=(x)?(val)");
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, (std::vector<std::string>{"key=val", "key", CSRegex::null(), "val"}));
  EXPECT_EQ(CSRegex::null(), "");
  EXPECT_FALSE(substringsCapturedByPattern("nothing", "(key)=(val)"));

  EXPECT_EQ(substringMatchedByPattern("the größte one", "gr[^ ]+"), "größte");
  EXPECT_FALSE(substringMatchedByPattern("abc", "z"));
  // Subjects may hold NUL bytes: matching runs over the whole text.
  EXPECT_EQ(substringMatchedByPattern(std::string_view("a\0bc", 4), "bc"), "bc");
}

TEST(CSRegexTest, EscapedPatternMatchesOnlyItself) {
  EXPECT_EQ(escapedPattern("a.b"), "a\\.b");
  EXPECT_TRUE(matchedByPattern("a.b", "^" + escapedPattern("a.b") + "$"));
  EXPECT_FALSE(matchedByPattern("axb", escapedPattern("a.b")));
  const std::string special = "$()*+.?[\\^{|";
  EXPECT_EQ(escapedPattern(special), "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\^\\{\\|");
  EXPECT_TRUE(matchedByPattern(special, "^" + escapedPattern(special) + "$"));
  EXPECT_EQ(escapedPattern("plain é]}"), "plain é]}");
}

TEST(CSRegexTest, APatternThatDoesNotCompileThrowsWithItsText) {
  const std::string_view bads[] = {"(unclosed", "[z-a]", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) {
    try {
      (void)matchedByPattern("x", bad);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), "CSRegexException");
      EXPECT_TRUE(exception.reason().starts_with("Could not compile regex \"" + std::string(bad) +
                                                 "\": "))
          << exception.reason();
      EXPECT_GT(exception.reason().size(), std::string("Could not compile regex \"\": ").size() +
                                               bad.size());
    }
  }
}

}  // namespace
}  // namespace ads::mediora
