/*
 * Tests the core regex helpers: replacement with group references, splitting, first and all
 * matches with their groups, and ranges counted in UTF-16 units over UTF-8 text. It also covers
 * the cache of compiled expressions and remembered subjects, errors given through an error slot or
 * thrown, and use from several threads. Each test calls the free functions directly and compares
 * their results with literal expectations. The cache tests also read detail:: counters and go
 * through the notification and memory-pressure paths that empty the cache.
 */
#include "core/regex.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"

namespace core {
namespace {

// Joins the pieces with no separator, so pieces that rejoin to the input show that a split lost or
// repeated no text.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

TEST(RegexReplaceTest, StripsTagsAndKeepsTheTextBetween) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // In the fourth case a lone "<" takes everything up to the next ">", leaving "a " and " d" with
  // two blanks between. The last case checks that multibyte text between tags comes through byte
  // for byte.
  static const Case kCases[] = {
      {"<p>Hello <b>big</b> world</p>", "Hello big world"},
      {"no tags at all", "no tags at all"},
      {"<br/><br/>", ""},
      {"a < b and c > d", "a  d"},
      {"<img src=\"x.png\">Caf\xC3\xA9 \xF0\x9F\x98\x80<i>!</i>", "Caf\xC3\xA9 \xF0\x9F\x98\x80!"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringByReplacingOccurrencesOfRegex(c.input, "<[^>]*>", ""), c.expected) << c.input;
  }
}

TEST(RegexReplaceTest, ExpandsGroupsAndEscapes) {
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex("John Smith", "(\\w+) (\\w+)", "$2, $1"),
            "Smith, John");
  // In the template a backslash makes the next "$" literal, so "\\$$1" gives "$" followed by group
  // 1, "5".
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex("price 5", "(\\d)", "\\$$1"), "price $5");
}

TEST(RegexReplaceTest, ReplacesOnlyInsideTheRangeAndCountsInPlace) {
  // Units: "é" is one, the emoji two, so "aa" after them starts at 4.
  const std::string subject =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "aa";
  // Only unit 4 is searched. The "a" at 0 and the one at 5 stay, and the one at 4 becomes "X".
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex(subject, "a", "X", RegexOptions::None, {4, 1}),
            "a\xC3\xA9\xF0\x9F\x98\x80"
            "Xa");
  std::string mutableSubject = subject;
  // The in-place form returns the number of replacements; a search with no match returns 0 and
  // leaves the string unchanged.
  EXPECT_EQ(replaceOccurrencesOfRegex(mutableSubject, "a", "-"), 3u);
  EXPECT_EQ(mutableSubject, "-\xC3\xA9\xF0\x9F\x98\x80--");
  EXPECT_EQ(replaceOccurrencesOfRegex(mutableSubject, "z", "-"), 0u);
  EXPECT_EQ(mutableSubject, "-\xC3\xA9\xF0\x9F\x98\x80--");
}

TEST(RegexReplaceTest, EmptyMatchesAdvanceOnePosition) {
  // "x*" matches empty at each of the four positions 0 to 3, so "-" goes before every letter and
  // after the last.
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex("abc", "x*", "-"), "-a-b-c-");
  // An emoji is one position: the pair is never split.
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex("\xF0\x9F\x98\x80", "", "|"), "|\xF0\x9F\x98\x80|");
}

TEST(RegexSplitTest, EmptyMatchSplitTerminatesAndRejoins) {
  static const char* const kInputs[] = {"abc", "", "\xC3\xA9\xF0\x9F\x98\x80z"};
  for (const char* input : kInputs) {
    const auto pieces = componentsSeparatedByRegex(input, "");
    EXPECT_EQ(join(pieces), input) << input;
    // An empty separator matches at every position. The bound of the byte size plus two shows that
    // the split ends instead of looping on an empty match; for "abc" that is the five pieces
    // checked below, with an empty piece at each end.
    EXPECT_LE(pieces.size(), std::string(input).size() + 2) << input;
  }
  const std::vector<std::string> abc = {"", "a", "b", "c", ""};
  EXPECT_EQ(componentsSeparatedByRegex("abc", ""), abc);
}

TEST(RegexSplitTest, SplitsOnSeparators) {
  struct Case {
    const char* input;
    const char* regex;
    std::vector<std::string> expected;
  };
  // A separator at the end gives a trailing empty piece, and an input with no separator comes back
  // whole.
  static const Case kCases[] = {
      {"a, b,c", ",\\s*", {"a", "b", "c"}},
      {"a,b,", ",", {"a", "b", ""}},
      {"none", ",", {"none"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(componentsSeparatedByRegex(c.input, c.regex), c.expected) << c.input;
  }
  // Only the range is split.
  EXPECT_EQ(componentsSeparatedByRegex("x,a,b,y", ",", RegexOptions::None, {2, 3}),
            (std::vector<std::string>{"a", "b"}));
}

TEST(RegexMatchTest, FirstMatchGroupsAndRanges) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss/>";
  const char* kEncoding = "encoding=\"([^\"]+)\"";
  EXPECT_TRUE(isMatchedByRegex(xml, kEncoding));
  EXPECT_EQ(stringByMatching(xml, kEncoding, 1), "ISO-8859-1");
  EXPECT_EQ(stringByMatching(xml, "charset=(\\w+)", 1), std::nullopt);
  // The group starts after "<?xml version=\"1.0\" encoding=\"", which is 30 ASCII characters, and
  // "ISO-8859-1" is 10 long.
  EXPECT_EQ(rangeOfRegex(xml, kEncoding, 1), (Range{30, 10}));
  EXPECT_EQ(rangeOfRegex(xml, "nothing"), (Range{kNotFound, 0}));
  EXPECT_TRUE(isMatchedByRegex("ABC", "b", RegexOptions::CaseInsensitive, {0, 3}));
  EXPECT_FALSE(isMatchedByRegex("ABC", "b"));
}

TEST(RegexMatchTest, RangesCountUTF16Units) {
  struct Case {
    const char* subject;
    const char* regex;
    Range expected;
  };
  // In the last case, "na" plus the two-byte letter is 3 units, "ve " adds 3, the four-byte emoji
  // 2 and the blank 1, so "pizza" starts at 9.
  static const Case kCases[] = {
      {"caf\xC3\xA9 bar", "bar", {5, 3}},
      {"\xF0\x9F\x98\x80"
       "x",
       "x",
       {2, 1}},
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x81"
       "b",
       "\xF0\x9F\x98\x81",
       {3, 2}},
      {"na\xC3\xAF"
       "ve \xF0\x9F\x8D\x95 pizza",
       "pizza",
       {9, 5}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rangeOfRegex(c.subject, c.regex), c.expected) << c.subject;
    // Giving the expected range back to stringByMatching must cut out exactly the matched text, so
    // unit offsets and byte offsets agree.
    EXPECT_EQ(stringByMatching(c.subject, c.regex, c.expected), c.regex) << c.subject;
  }
  // One unit for "a", one for the two-byte character and two for the emoji gives 4, though the
  // string has 7 bytes.
  EXPECT_EQ(utf16Length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

TEST(RegexMatchTest, RangeLimitsTheSearchAndActsAsTextEnds) {
  EXPECT_FALSE(isMatchedByRegex("abcabc", "a", {1, 2}));
  // The start of the range counts as the start of the text, so "^a" matches at 3.
  EXPECT_EQ(rangeOfRegex("abcabc", "^a", {3, 3}), (Range{3, 1}));
  // A range that ends past the subject (2 + 5 > 3) or starts past it (4 > 3) throws instead of
  // being clipped.
  EXPECT_THROW(rangeOfRegex("abc", "a", {2, 5}), platform::Exception);
  EXPECT_THROW(isMatchedByRegex("abc", "a", {4, 0}), platform::Exception);
}

TEST(RegexMatchTest, GroupThatTookNoPartGivesEmptyString) {
  // The optional "(b)?" took no part, so its component is an empty string, while the single-group
  // calls below report it as absent.
  const auto groups = captureComponentsMatchedByRegex("ac", "(a)(b)?(c)");
  EXPECT_EQ(groups, (std::vector<std::string>{"ac", "a", "", "c"}));
  EXPECT_EQ(stringByMatching("ac", "(a)(b)?(c)", 2), std::nullopt);
  EXPECT_EQ(rangeOfRegex("ac", "(a)(b)?(c)", 2), (Range{kNotFound, 0}));
  EXPECT_TRUE(captureComponentsMatchedByRegex("xyz", "(a)").empty());
}

TEST(RegexMatchTest, AllMatchesAndTheirGroups) {
  const std::string html = "<img src=\"a.png\"> text <img src=\"b.jpg\">";
  EXPECT_EQ(componentsMatchedByRegex(html, "src=\"([^\"]+)\"", 1),
            (std::vector<std::string>{"a.png", "b.jpg"}));
  EXPECT_EQ(componentsMatchedByRegex("k1=v1;k2=v2", "\\w+=\\w+"),
            (std::vector<std::string>{"k1=v1", "k2=v2"}));
  // In the match "k2" the optional part is absent, so group 2 is "". Every inner vector still
  // holds the whole match plus both groups.
  EXPECT_EQ(arrayOfCaptureComponentsMatchedByRegex("k1=v1;k2", "(\\w+)(?:=(\\w+))?"),
            (std::vector<std::vector<std::string>>{{"k1=v1", "k1", "v1"}, {"k2", "k2", ""}}));
  EXPECT_THROW(componentsMatchedByRegex("abc", "(a)", 2), platform::Exception);
}

TEST(RegexCacheTest, ExpressionsSharingASlotBothWork) {
  // Find two expressions that go to the same slot: "a0(x)", "a1(x)", ...
  std::vector<std::string> bySlot(detail::kRegexCacheSlots);
  std::string first, second;
  // The loop ends within kRegexCacheSlots + 1 tries. The first name whose slot is already taken
  // becomes `second`, and the name that took the slot becomes `first`.
  for (int i = 0; second.empty(); ++i) {
    std::string regex = "a" + std::to_string(i) + "(x)";
    std::string& seen = bySlot[detail::regexCacheSlot(regex)];
    if (seen.empty()) {
      seen = regex;
    } else {
      first = seen;
      second = regex;
    }
  }
  // Dropping the trailing "(x)" from each expression and adding "x" gives text each one matches,
  // such as "a0x a7x" for "a0(x)" and "a7(x)".
  const std::string subject =
      first.substr(0, first.size() - 3) + "x " + second.substr(0, second.size() - 3) + "x";
  // The rounds alternate the two expressions, so each lookup finds the slot holding the other one;
  // a wrong reuse would show as a wrong result.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(stringByMatching(subject, first, 1), "x") << first;
    EXPECT_EQ(stringByMatching(subject, second, 0), second.substr(0, second.size() - 3) + "x")
        << second;
    // The same subject in a slot with a different range, then the whole again.
    EXPECT_FALSE(isMatchedByRegex(subject, first, {1, 2})) << first;
  }
  // Same expression text with other options is a different entry.
  EXPECT_TRUE(isMatchedByRegex("X", "x", RegexOptions::CaseInsensitive, {0, 1}));
  EXPECT_FALSE(isMatchedByRegex("X", "x"));
}

TEST(RegexCacheTest, ClearingAndFlushingKeepResultsRight) {
  const std::string subject = "one two three";
  EXPECT_EQ(componentsMatchedByRegex(subject, "\\w+").size(), 3u);
  flushCachedRegexData(subject);
  EXPECT_EQ(componentsMatchedByRegex(subject, "\\w+").size(), 3u);
  clearStringCache();
  EXPECT_EQ(componentsMatchedByRegex(subject, "\\w+").size(), 3u);
  // A different subject of the same length in the same slot is searched afresh.
  EXPECT_EQ(componentsMatchedByRegex("one two thre3", "[a-z]+").size(), 3u);
  EXPECT_EQ(componentsMatchedByRegex("one two three", "[a-z]+").size(), 3u);
}

TEST(RegexCacheTest, LowMemoryNotificationEmptiesTheCache) {
  EXPECT_EQ(componentsMatchedByRegex("a b", "\\w").size(), 2u);
  // The call above must have left a compiled expression, or the drop to zero would prove nothing.
  ASSERT_GT(detail::compiledExpressionCount(), 0u);
  // The count is read right after posting, with no run loop turned, so the notification has to
  // empty the cache before postNotification returns.
  platform::NotificationCenter::defaultCenter().postNotification(kLowMemoryNotification);
  EXPECT_EQ(detail::compiledExpressionCount(), 0u);
  EXPECT_EQ(componentsMatchedByRegex("a b", "\\w").size(), 2u);
}

TEST(RegexCacheTest, TheMachinesMemoryPressureEmptiesTheCacheOfTheRunningApp) {
  platform::RunLoop::setMainThread();
  platform::Application app;
  // The trigger: an eventfd standing for the kernel's pressure file.
  const int trigger = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(trigger, 0);
  // The reader drains the eventfd counter and returns true only when a full 8-byte count was read.
  // EFD_NONBLOCK keeps a read of an empty counter from blocking.
  app.watchMemoryPressure({trigger, platform::FdEvents::Readable,
                           [](int fd) {
                             std::uint64_t count = 0;
                             return ::read(fd, &count, sizeof count) == sizeof count;
                           },
                           "test trigger"});
  EXPECT_EQ(componentsMatchedByRegex("a b", "\\w").size(), 2u);
  ASSERT_GT(detail::compiledExpressionCount(), 0u);
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(trigger, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  // Turns the main loop until the cache is empty, for 20 seconds at most.
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [] { return detail::compiledExpressionCount() == 0; }, std::chrono::seconds(20)));
}

TEST(RegexErrorTest, InvalidPatternGivesErrorWithSlot) {
  platform::Error error;
  // With an error slot, a pattern that does not compile gives false instead of throwing. The slot
  // is filled with the ICU domain, the pattern and the ICU error name.
  EXPECT_FALSE(isMatchedByRegex("abc", "a(b", RegexOptions::None, {0, 3}, &error));
  EXPECT_EQ(error.domain, "ICURegexErrorDomain");
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.userInfo["NSLocalizedDescription"],
            "There was an error compiling the regular expression.");
  EXPECT_EQ(error.userInfo["ICURegexRegex"], "a(b");
  EXPECT_EQ(error.userInfo["ICURegexErrorName"], "U_REGEX_MISMATCHED_PAREN");
  EXPECT_NE(error.userInfo["NSLocalizedFailureReason"].find("U_REGEX_MISMATCHED_PAREN"),
            std::string::npos);

  platform::Error e2;
  // Each function has its own failure value: kNotFound for a range, "" for a replacement, and 0
  // with the string unchanged for replacement in place.
  EXPECT_EQ(rangeOfRegex("abc", "[", RegexOptions::None, {0, 3}, 0, &e2), (Range{kNotFound, 0}));
  EXPECT_EQ(e2.domain, "ICURegexErrorDomain");
  platform::Error e3;
  EXPECT_EQ(stringByReplacingOccurrencesOfRegex("abc", "*", "x", RegexOptions::None, {0, 3}, &e3),
            "");
  EXPECT_EQ(e3.domain, "ICURegexErrorDomain");
  platform::Error e4;
  std::string s = "abc";
  EXPECT_EQ(replaceOccurrencesOfRegex(s, "(", "x", RegexOptions::None, {0, 3}, &e4), 0u);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(e4.domain, "ICURegexErrorDomain");
}

TEST(RegexErrorTest, InvalidPatternThrowsWithoutSlot) {
  // Without a slot, the same pattern throws an ICURegexException whose reason names the ICU error.
  try {
    (void)componentsSeparatedByRegex("abc", "a(b");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "ICURegexException");
    EXPECT_NE(e.reason().find("U_REGEX_MISMATCHED_PAREN"), std::string::npos) << e.reason();
  }
  EXPECT_THROW((void)stringByMatching("abc", "["), platform::Exception);
}

TEST(RegexErrorTest, ValidityAndCaptureCountNeverThrow) {
  EXPECT_TRUE(isRegexValid("a(b)c"));
  EXPECT_FALSE(isRegexValid("a(b"));
  EXPECT_EQ(captureCount("(a)(?:b)(c)"), 2);
  // An invalid pattern gives -1 with or without a slot and fills the slot when one is given.
  EXPECT_EQ(captureCountForRegex("a(b"), -1);
  platform::Error error;
  EXPECT_EQ(captureCount("a(b", RegexOptions::None, &error), -1);
  EXPECT_EQ(error.domain, "ICURegexErrorDomain");
}

TEST(RegexThreadTest, ConcurrentCallersGetTheirOwnResults) {
  // Every thread uses the same expressions on its own subjects, so any sharing of ICU
  // state or of remembered subjects between threads shows as a wrong result.
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // Each thread counts only into its own element, and the main thread reads the counters only
  // after every join, so they need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = std::to_string(t) + "_" + std::to_string(i);
        const std::string subject = "<b>" + id + "</b> \xF0\x9F\x98\x80 item " + id;
        if (stringByReplacingOccurrencesOfRegex(subject, "<[^>]*>", "") !=
            id + " \xF0\x9F\x98\x80 item " + id) {
          ++failures[t];
        }
        if (stringByMatching(subject, "item (\\w+)", 1) != id) ++failures[t];
        // Splitting on blanks gives "<b>id</b>", the emoji, "item" and the id: 4 pieces.
        if (componentsSeparatedByRegex(subject, "\\s+").size() != 4) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace core
