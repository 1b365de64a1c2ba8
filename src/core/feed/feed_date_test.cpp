/*
 * Checks that rewriteDate and rewriteDateWithFirstOf answer exactly as ICU does, with the answers
 * coming either from formatters opened for one call or from an ICUReference that keeps one
 * formatter per pattern for a whole test. The patterns under test are the parser's own date
 * patterns, and the output is the parser's display pattern unless a case names another. Texts at
 * the edges of the forms read without ICU, other patterns, pattern order, over-long texts, a
 * generated sweep of dates and several threads at once are each compared against that reference.
 */
#include "core/feed/feed_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/feed/abstract_parser.h"
#include "platform/base/date_formatter.h"

namespace core {
namespace {

constexpr std::string_view kDisplay = AbstractParser::kOutputDateFormat;

// A parser is built only to ask for its date patterns. Later tests index the list as [0], [1] and
// [2], pairing [0] with an RFC 822 text and [2] with a plain ISO text, so the list must hold at
// least three patterns in that order.
std::vector<std::string> parserPatterns() {
  return AbstractParser(nullptr, nullptr).dateFormatArray();
}

// What ICU answers, with formatters opened for this call alone.
std::optional<std::string> icuWithNewFormatters(std::string_view text, std::string_view format,
                                                std::string_view outputFormat) {
  // Both formatters are dropped when the call returns, so nothing an earlier read left behind can
  // colour this answer; KeptFormattersAnswerAsNewOnes depends on that.
  auto date = platform::DateFormatter(format).dateFromString(text);
  if (!date) return std::nullopt;
  return platform::DateFormatter(outputFormat).stringFromDate(*date);
}

// What ICU answers, with one formatter per pattern for the whole test (opening one per
// call would make the sweeps below take minutes).
class ICUReference {
 public:
  std::optional<std::string> rewrite(std::string_view text, std::string_view format,
                                     std::string_view outputFormat) {
    auto date = formatter(format).dateFromString(text);
    if (!date) return std::nullopt;
    return formatter(outputFormat).stringFromDate(*date);
  }

 private:
  // The key is copied into a std::string because the map has no transparent comparator, so find
  // cannot take the string_view directly.
  platform::DateFormatter& formatter(std::string_view pattern) {
    auto it = formatters_.find(std::string(pattern));
    if (it == formatters_.end()) {
      it = formatters_.emplace(std::string(pattern), platform::DateFormatter(pattern)).first;
    }
    return it->second;
  }
  std::map<std::string, platform::DateFormatter> formatters_;
};

// Texts near the edges of the forms read without ICU, and some just outside them.
const char* const kDateTexts[] = {
    "Mon, 6 Jan 2025 10:10:00",
    "Mon, 06 Jan 2025 10:10:00",
    "Mon, 06 Jan 2025 10:10:00 GMT",
    "Mon, 06 Jan 2025 10:10:00 +0000",
    "Mon, 06 Jan 2025 10:10:00 -0500",
    "Mon, 06 Jan 2025 10:10:00 Z",
    "Mon, 06 Jan 2025 10:10:00 UT",
    "Mon, 06 Jan 2025 10:10:00 PST",
    "Mon, 06 Jan 2025 10:10:00 GMT extra",
    "Mon, 06 Jan 2025 10:10:00 ",
    "Mon, 06 Jan 2025 10:10:00\tGMT",
    "Mon, 06 Jan 2025 10:10:00  GMT",
    "Mon, 06 Jan 2025 10:10",
    "Mon, 006 Jan 2025 10:10:00",
    "Mon,  6 Jan 2025 10:10:00",
    "Mon 6 Jan 2025 10:10:00",
    "mon, 6 jan 2025 10:10:00",
    "MON, 6 JAN 2025 10:10:00",
    "Monday, 6 January 2025 10:10:00",
    "Tue, 6 Jan 2025 10:10:00",
    "Tue, 6 Jan 2025 10:10:00 GMT",
    "Sat, 29 Feb 2025 00:00:00",
    "Thu, 29 Feb 2024 00:00:00",
    "Mon, 6 Jan 2025 24:00:00",
    "Mon, 6 Jan 2025 10:60:00",
    "Mon, 6 Jan 2025 10:10:60",
    "Mon, 6 Jan 2025 1:10:00",
    "Mon, 6 Jan 25 10:10:00",
    "Sat, 1 Jan 1870 00:00:00",
    "Fri, 31 Dec 9999 23:59:59",
    " Mon, 6 Jan 2025 10:10:00",
    "2025-01-06T10:10:00Z",
    "2025-01-06T10:10:00",
    "2025-01-06T10:10:00z",
    "2025-01-06T10:10:00 Z",
    "2025-01-06T10:10:00ZZ",
    "2025-01-06T10:10:00.123Z",
    "2025-01-06T10:10:00+02:00",
    "2025-01-06T10:10:00+0200",
    "2025-01-06T10:10:00GMT",
    "2025-01-06t10:10:00Z",
    "2025-01-06 10:10:00",
    "2025-1-6T10:10:00Z",
    "20250-01-06T10:10:00Z",
    "2025-02-29T00:00:00Z",
    "2024-02-29T00:00:00Z",
    "2025-13-01T00:00:00Z",
    "2025-00-01T00:00:00",
    "2025-01-00T00:00:00",
    "2025-01-06T24:00:00Z",
    "2025-01-06T00:00:60",
    "1899-12-31T23:59:59Z",
    "1900-01-01T00:00:00Z",
    "0001-01-01T00:00:00",
    "9999-12-31T23:59:59Z",
    " 2025-01-06T10:10:00Z",
    "2025-01-06T10:10:00\xE2\x80\xAFZ",
    "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA5-01-06T10:10:00Z",
    "",
    "last Tuesday",
};

// Every text is tried with every parser pattern, including texts the direct path turns away, such
// as the empty one and those with a stray blank, which must then match ICU's answer.
TEST(FeedDateTest, AnswersAsICUForTheParsersPatterns) {
  ICUReference icu;
  for (const std::string& pattern : parserPatterns()) {
    for (const char* text : kDateTexts) {
      EXPECT_EQ(rewriteDate(text, pattern, kDisplay), icu.rewrite(text, pattern, kDisplay))
          << "[" << text << "] with " << pattern;
    }
  }
}

// Round 1 reuses the thread_local formatters that round 0 opened, so any state a kept formatter
// carried over from the previous text shows up as a mismatch there.
TEST(FeedDateTest, KeptFormattersAnswerAsNewOnes) {
  for (const std::string& pattern : parserPatterns()) {
    for (const char* text : kDateTexts) {
      // Twice: the second call reuses the formatters that the first one opened.
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rewriteDate(text, pattern, kDisplay),
                  icuWithNewFormatters(text, pattern, kDisplay))
            << "[" << text << "] with " << pattern << ", round " << round;
      }
    }
  }
}

// Each case misses the direct path in one way: the first two by an output pattern other than the
// display one, the rest by a pattern that is not the parser's own ("yyyy/MM/dd", "dd" for "d",
// "ZZZZZ" for "z"), so the answer must come from ICU.
TEST(FeedDateTest, OtherPatternsGoToICU) {
  struct Case {
    std::string_view text;
    std::string_view format;
    std::string_view outputFormat;
  };
  static const Case kCases[] = {
      {"2025-01-06T10:10:00Z", "yyyy-MM-dd'T'HH:mm:ssz", "yyyy-MM-dd HH:mm"},
      {"Mon, 6 Jan 2025 10:10:00", "EEE, d MMM yyyy HH:mm:ss", "EEEE d MMMM"},
      {"2025/01/06", "yyyy/MM/dd", kDisplay},
      {"Mon, 6 Jan 2025 10:10:00", "EEE, dd MMM yyyy HH:mm:ss", kDisplay},
      {"2025-01-06T10:10:00", "yyyy-MM-dd'T'HH:mm:ssZZZZZ", kDisplay},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(rewriteDate(c.text, c.format, c.outputFormat),
              icuWithNewFormatters(c.text, c.format, c.outputFormat))
        << c.text << " with " << c.format << " to " << c.outputFormat;
  }
}

// The first pattern that reads a text decides, whatever the patterns and their order.
TEST(FeedDateTest, FirstReadingPatternDecides) {
  const std::vector<std::string> parsers = parserPatterns();
  // The lists are the parser order, its reverse, a mix with foreign patterns in front, and an
  // empty list, which must give none.
  const std::vector<std::vector<std::string>> lists = {
      parsers,
      {parsers.rbegin(), parsers.rend()},
      {"yyyy/MM/dd", parsers[1], "EEE, dd MMM yyyy HH:mm:ss", parsers[0]},
      {},
  };
  std::vector<std::string> texts(std::begin(kDateTexts), std::end(kDateTexts));
  texts.push_back("2025/01/06");
  // With the second output pattern commonDate recognises nothing, so every pattern goes to ICU and
  // only the order of trying is compared.
  for (std::string_view output : {kDisplay, std::string_view("yyyy-MM-dd HH:mm")}) {
    for (const std::vector<std::string>& patterns : lists) {
      for (const std::string& text : texts) {
        std::optional<std::string> first;
        for (const std::string& pattern : patterns) {
          // The reference tries the patterns one by one and stops at the first answer, while
          // rewriteDateWithFirstOf recognises the common form once and shares it across all of
          // them.
          if ((first = rewriteDate(text, pattern, output))) break;
        }
        EXPECT_EQ(rewriteDateWithFirstOf(text, patterns, output), first)
            << "[" << text << "] to " << output << " with " << patterns.size() << " patterns";
      }
    }
  }
}

// A text far longer than any date is not read, even where a pattern would read it: the time
// ICU takes to read a long number grows with the square of its length.
TEST(FeedDateTest, TextsLongerThanAnyDateAreNotRead) {
  const std::vector<std::string> patterns = parserPatterns();
  const std::string zeros(2000, '0');
  struct Case {
    std::string text;
    std::string pattern;
  };
  // Each text is 2,000 zeros longer than a real date, well past the 1,024-byte bound.
  const Case kCases[] = {
      {"Mon, 6 Jan " + zeros + "2025 10:10:00", patterns[0]},
      {zeros + "2025-01-06T10:10:00", patterns[2]},
  };
  for (const Case& c : kCases) {
    // What ICU would make of it: a date.
    ASSERT_TRUE(icuWithNewFormatters(c.text, c.pattern, kDisplay)) << c.text.substr(0, 40);
    EXPECT_EQ(rewriteDate(c.text, c.pattern, kDisplay), std::nullopt) << c.text.substr(0, 40);
    EXPECT_EQ(rewriteDateWithFirstOf(c.text, patterns, kDisplay), std::nullopt)
        << c.text.substr(0, 40);
  }
  // A megabyte of digits, which took seconds, is not read either.
  EXPECT_EQ(rewriteDateWithFirstOf(std::string(1 << 20, '7'), patterns, kDisplay), std::nullopt);
}

// Every month, the last days of months, both halves of the day and the ends of each time
// field, in each form, with the right and a wrong weekday name.
TEST(FeedDateTest, SweepOfDatesAnswersAsICU) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int kYears[] = {1900, 1999, 2000, 2024, 2025, 2100, 9999};
  static const int kDays[] = {1, 9, 28, 29, 30, 31};
  static const char* const kTimes[] = {"00:00:00", "00:59:59", "11:59:59", "12:00:00",
                                       "12:30:05", "23:59:59", "24:00:00", "23:60:00"};
  ICUReference icu;
  const std::vector<std::string> patterns = parserPatterns();
  std::size_t checked = 0;
  for (int year : kYears) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : kDays) {
        // The weekday of the date (Sakamoto's method); shifted by one it is wrong.
        static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        // January and February count in the previous year. For example, 6 Jan 2025 gives y = 2024,
        // and 2024 + 506 - 20 + 5 + 0 + 6 = 2521; 2521 % 7 = 1, which is Mon.
        const int y = month < 3 ? year - 1 : year;
        const int weekday = (y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7;
        for (const char* time : kTimes) {
          char iso[64];
          std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%s", year, month, day, time);
          // Each time yields six texts: ISO plain, ISO with "Z", and RFC 822 with and without "
          // GMT", each once with the right weekday name and once with a wrong one.
          std::vector<std::string> texts = {iso, std::string(iso) + "Z"};
          for (int shift : {0, 1}) {
            char rfc[64];
            std::snprintf(rfc, sizeof rfc, "%s, %d %s %04d %s", kWeekdays[(weekday + shift) % 7],
                          day, kMonths[month - 1], year, time);
            texts.push_back(rfc);
            texts.push_back(std::string(rfc) + " GMT");
          }
          for (const std::string& text : texts) {
            for (const std::string& pattern : patterns) {
              // Days 29 to 31 in short months and the times 24:00:00 and 23:60:00 fail
              // isPlainDate, so those texts reach ICU and must still agree. ASSERT stops at the
              // first disagreement instead of repeating it thousands of times.
              ASSERT_EQ(rewriteDate(text, pattern, kDisplay), icu.rewrite(text, pattern, kDisplay))
                  << "[" << text << "] with " << pattern;
              ++checked;
            }
          }
        }
      }
    }
  }
  // The loops make 7 × 12 × 6 × 8 × 6 = 24,192 texts per pattern, so this bound only fails if the
  // loops, or the pattern list, ran empty.
  EXPECT_GT(checked, 10000u);
}

TEST(FeedDateTest, ThreadsRewriteAtOnceWithTheirOwnFormatters) {
  ICUReference icu;
  const std::vector<std::string> patterns = parserPatterns();
  std::vector<std::optional<std::string>> expected;
  for (const std::string& pattern : patterns) {
    // The expected answers are filled on this thread before any worker starts, so the workers only
    // read them.
    for (const char* text : kDateTexts) expected.push_back(icu.rewrite(text, pattern, kDisplay));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int& count : mismatches) {
    // Each worker counts into its own slot, so no count is shared between threads. Its index walks
    // expected in the same pattern-then-text order it was filled, and twenty rounds reuse that
    // thread's kept formatters.
    threads.emplace_back([&count, &patterns, &expected] {
      for (int round = 0; round < 20; ++round) {
        std::size_t i = 0;
        for (const std::string& pattern : patterns) {
          for (const char* text : kDateTexts) {
            if (rewriteDate(text, pattern, kDisplay) != expected[i++]) ++count;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace core
