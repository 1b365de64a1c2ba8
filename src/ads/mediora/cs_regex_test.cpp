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

TEST(CSRegexTest, APatternOnWhichRegcompWouldRunAwayThrows) {
  // Each of these compiles, slowly: regcomp's work doubles with each "+" of the first ones,
  // and grows with the product of the empty paths of the others. A server's keyword of
  // 50 such bytes kept regcomp busy for hours.
  const std::string tooManyCopies =
      "its repetitions would make more than 4096 copies of its characters";
  const std::string tooManyWays = "it repeats parts that can match the empty text in too many ways";
  const std::string withAssertion =
      "it repeats a part that holds an anchor, a word edge or a back-reference and can match "
      "the empty text";
  const std::string withBackReference =
      "it repeats a part that can match the empty text, and holds a back-reference";
  std::string twentyPairs;  // "(a?|b?)" 20 times: 2^20 empty paths, in one repetition
  for (int i = 0; i < 20; ++i) twentyPairs += "(a?|b?)";
  const std::pair<std::string, std::string> refused[] = {
      {"s+++++++++++++", tooManyCopies},                          // 2^13 copies of "s"
      {"((((((((((((ab)+)+)+)+)+)+)+)+)+)+)+)+", tooManyCopies},  // 2^12 copies of "ab"
      {"(a{100}){100}", tooManyCopies},
      {"x(a|b{20}c){30}{10}", tooManyCopies},  // 1 + 22 * 30 * 10
      {"a{4097}", tooManyCopies},
      {"s??????????++++", tooManyWays},
      {"s" + std::string(40, '?') + "+++", tooManyWays},
      {"(" + twentyPairs + ")*", tooManyWays},
      {twentyPairs + "(y?)*", tooManyWays},
      {"(a?){2000}", tooManyWays},
      {"((\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x)(\\b|x))*", withAssertion},
      {"(\\bx?){30}", withAssertion},
      {"(^)*", withAssertion},
      {"(a+)\\1*", withAssertion},  // regexec runs away on "aaa...a!"
      {"(a|)*\\1", withBackReference},
  };
  for (const auto& [pattern, why] : refused) {
    try {
      (void)CSRegex(pattern);
      ADD_FAILURE() << "no exception for " << pattern;
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), "CSRegexException");
      EXPECT_EQ(exception.reason(), "Could not compile regex \"" + pattern + "\": " + why);
    }
  }
  // Repetitions within the limits still compile and match as before.
  const std::pair<std::string_view, std::string_view> kept[] = {
      {"sport(s)?", "sports"},
      {"s++++++++++++", "sss"},  // 2^12 copies
      {"a{4096}", std::string_view()},
      {"[0-9]{5}(-[0-9]{4})?", "zip 12345-6789"},
      {"(news|sports)+ (live)*", "sportsnews live"},
      {"(x?y)+|(a|b*c){2}", "yxy"},
      {"[]{}]{2000}", std::string_view()},  // braces in a class are members
      {"a{,3}b{2,}c{1,4}", "aabbc"},
      {"(\\<a)*b", "ab"},  // a word edge before a character: the part needs a character
  };
  for (const auto& [pattern, subject] : kept) {
    EXPECT_NO_THROW((void)CSRegex(pattern)) << pattern;
    if (!subject.empty()) {
      EXPECT_TRUE(matchedByPattern(subject, pattern)) << pattern;
    }
  }
}

TEST(CSRegexTest, RepeatingAFewEmptyPathsCompilesAndMatches) {
  // One or a few repetitions of parts that can match the empty text, over a handful of
  // empty paths, cost regcomp no more than other patterns: they match as POSIX says.
  struct Case {
    std::string_view pattern;
    std::string_view subject;
    bool matches;
  };
  const Case cases[] = {
      {"^(a*)+$", "aaa", true},
      {"^(a*)+$", "aab", false},
      {"^(news|sports|)+$", "sportsnews", true},
      {"^(news|sports|)+$", "weather", false},
      {"^(x*y?)*z$", "xxyxyz", true},
      {"^(x*y?)*z$", "xxaz", false},
      {"^(b|)*c$", "bbc", true},
      {"^(|b)+$", "bbb", true},
      {"^(|b)+$", "ba", false},
      {"^a{0,2}{2}$", "aaaa", true},
      {"^a{0,2}{2}$", "aaaaa", false},
      {"^()+x$", "x", true},
      {"^((((s)?)?)?)+$", "sss", true},
      {"^((((s)?)?)?)+$", "sx", false},
      {"^colou?r(s?)*!", "colors!", true},
      {"^s??????????????????????????$", "s", true},
      {"^s??????????????????????????$", "ss", false},
      {"^((((((((((a*)*)*)*)*)*)*)*)*)*)*$", "aaaa", true},
      {"^s??????????+$", "ssss", true},
      {"^((a?|b?)(c?|d?)(e?|f?))*$", "abcfe", true},
      {"^((a?|b?)(c?|d?)(e?|f?))*$", "abcg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchedByPattern(c.subject, c.pattern), c.matches) << c.pattern << " ~ " << c.subject;
    EXPECT_EQ(CSRegex(c.pattern).matchesString(c.subject), c.matches) << c.pattern;
  }
}

}  // namespace
}  // namespace ads::mediora
