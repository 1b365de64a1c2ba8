/*
 * Tests DateFormatter with table-driven cases. It reads feed and ISO dates, refuses text that does
 * not match the whole pattern, and writes dates with a given pattern, zone and locale. It also
 * checks round trips across several zones, the defaults, refusal of bad zones and patterns, and
 * moves. One test sets German process defaults and a Los Angeles zone to show the formatter
 * ignores them, restoring them afterwards through ScopedProcessLocale. A final test checks how
 * localTimeZoneId reads TZ.
 */
#include "platform/base/date_formatter.h"

#include <gtest/gtest.h>
#include <unicode/ucal.h>
#include <unicode/uloc.h>

#include <clocale>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace platform {
namespace {

// 2006-01-02 15:04:05 UTC.
constexpr double kSample1970 = 1136214245.0;

// In this RFC 822 style used by feeds, "zzz" is a short zone name such as "GMT" or "EST", and
// numeric offsets like "+0100" are read too.
constexpr const char* kRfc822 = "EEE, dd MMM yyyy HH:mm:ss zzz";
// "ZZZZZ" writes "Z" for a zero offset and "+hh:mm" otherwise.
constexpr const char* kRfc3339 = "yyyy-MM-dd'T'HH:mm:ssZZZZZ";

struct ParseCase {
  const char* pattern;
  const char* input;
  double expected1970;
};

// Every row denotes the same instant, so the local times shift by the zone. For example, 10:04:05
// EST (UTC-5) plus five hours is 15:04:05 UTC, and 07:04:05 PST (UTC-8) plus eight hours is the
// same.
const ParseCase kParseCases[] = {
    {kRfc822, "Mon, 02 Jan 2006 15:04:05 GMT", kSample1970},
    {kRfc822, "Mon, 02 Jan 2006 15:04:05 +0000", kSample1970},
    {kRfc822, "Mon, 02 Jan 2006 16:04:05 +0100", kSample1970},
    {kRfc822, "Mon, 02 Jan 2006 10:04:05 EST", kSample1970},
    {kRfc822, "Mon, 02 Jan 2006 07:04:05 PST", kSample1970},
    // Feeds often name the wrong weekday; the date decides.
    {kRfc822, "Tue, 02 Jan 2006 15:04:05 GMT", kSample1970},
    {kRfc3339, "2006-01-02T15:04:05Z", kSample1970},
    {kRfc3339, "2006-01-02T17:04:05+02:00", kSample1970},
    {kRfc3339, "2006-01-02T10:04:05-05:00", kSample1970},
    // A single "d" reads one or two digits.
    {"EEE, d MMM yyyy HH:mm:ss", "Mon, 2 Jan 2006 15:04:05", kSample1970},
    {"EEE, d MMM yyyy HH:mm:ss", "Mon, 02 Jan 2006 15:04:05", kSample1970},
    {"yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", "2006-01-02T15:04:05.250Z", kSample1970 + 0.25},
};

TEST(DateFormatterTest, ReadsFeedAndIsoDates) {
  for (const auto& c : kParseCases) {
    // Each case needs its own formatter, because the pattern is set at construction and a default
    // formatter has an empty pattern.
    DateFormatter formatter(c.pattern);
    auto date = formatter.dateFromString(c.input);
    ASSERT_TRUE(date.has_value()) << c.pattern << " | " << c.input;
    EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), c.expected1970)
        << c.pattern << " | " << c.input;
  }
}

struct BadCase {
  const char* pattern;
  const char* input;
};

// Each row must fail for one reason: a missing zone, an out-of-range day or month, a name outside
// en_US_POSIX, text after the match, or an input that stops short.
const BadCase kBadCases[] = {
    {kRfc822, ""},
    {kRfc822, "not a date"},
    {kRfc822, "Mon, 02 Jan 2006 15:04:05 GMT trailing"},  // whole text must match
    {kRfc822, "Mon, 02 Jan 2006 15:04:05"},               // zone missing
    {kRfc822, "Mon, 32 Jan 2006 15:04:05 GMT"},           // lenient off
    {kRfc822, "Mon, 02 Foo 2006 15:04:05 GMT"},
    {kRfc822, "Mo., 02 Jan. 2006 15:04:05 GMT"},  // German names are not read
    {kRfc3339, "2006-01-02"},
    {kRfc3339, "2006-13-02T15:04:05Z"},
    {"EEE, d MMM yyyy HH:mm:ss", "Mon, 2 Jan 2006 15:04:05 GMT"},
    {"yyyy-MM-dd", "2006-01-02\xff"},
};

TEST(DateFormatterTest, RefusesTextThatDoesNotMatchWhole) {
  for (const auto& c : kBadCases) {
    DateFormatter formatter(c.pattern);
    EXPECT_FALSE(formatter.dateFromString(c.input).has_value()) << c.pattern << " | " << c.input;
  }
}

struct FormatCase {
  const char* pattern;
  const char* timeZone;
  const char* locale;
  double seconds1970;
  const char* expected;
};

// 978307200 is 2001-01-01 00:00 UTC, the Date reference point. In New York (UTC-5 in winter) that
// is 19:00 on the previous day. Midnight written with "h a" is "12:00:00 AM". The de_DE locale
// gives "Januar".
const FormatCase kFormatCases[] = {
    {"yyyy-MM-dd HH:mm:ss", "UTC", "en_US_POSIX", 978307200.0, "2001-01-01 00:00:00"},
    {"EEE, d MMM yyyy h:mm:ss a", "UTC", "en_US_POSIX", 978307200.0, "Mon, 1 Jan 2001 12:00:00 AM"},
    {"EEE, d MMM yyyy h:mm:ss a", "UTC", "en_US_POSIX", kSample1970, "Mon, 2 Jan 2006 3:04:05 PM"},
    {kRfc822, "GMT", "en_US_POSIX", kSample1970, "Mon, 02 Jan 2006 15:04:05 GMT"},
    {kRfc3339, "UTC", "en_US_POSIX", kSample1970, "2006-01-02T15:04:05Z"},
    {kRfc3339, "America/New_York", "en_US_POSIX", kSample1970, "2006-01-02T10:04:05-05:00"},
    {"yyyy-MM-dd HH:mm", "America/New_York", "en_US_POSIX", 978307200.0, "2000-12-31 19:00"},
    {"d MMMM yyyy", "UTC", "de_DE", kSample1970, "2 Januar 2006"},
    {"yyyy-MM-dd'T'HH:mm:ss.SSS", "UTC", "en_US_POSIX", kSample1970 + 0.5,
     "2006-01-02T15:04:05.500"},
};

TEST(DateFormatterTest, WritesWithPatternZoneAndLocale) {
  for (const auto& c : kFormatCases) {
    DateFormatter formatter;
    formatter.setDateFormat(c.pattern);
    formatter.setLocale(c.locale);
    ASSERT_TRUE(formatter.setTimeZone(c.timeZone)) << c.timeZone;
    EXPECT_EQ(formatter.stringFromDate(Date::fromTimeIntervalSince1970(c.seconds1970)), c.expected)
        << c.pattern << " | " << c.timeZone << " | " << c.locale;
  }
}

TEST(DateFormatterTest, RoundTripsDates) {
  const char* patterns[] = {kRfc822, kRfc3339, "EEE, d MMM yyyy h:mm:ss a",
                            "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"};
  // The dates include 1970, 2001, a sample date, one date in 1969 (365 days before 1970) and
  // 2100-01-01. The zones include Asia/Kolkata for a half-hour offset.
  const double dates1970[] = {0.0,          978307200.0,    kSample1970,
                              1700000000.0, -86400.0 * 365, 4102444800.0};
  // The pattern without a zone is read back in the formatter's own zone, so formatting and parsing
  // with one formatter still return the same second.
  for (const char* pattern : patterns) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
      DateFormatter formatter(pattern);
      ASSERT_TRUE(formatter.setTimeZone(zone));
      for (double seconds : dates1970) {
        Date date = Date::fromTimeIntervalSince1970(seconds);
        std::string text = formatter.stringFromDate(date);
        auto back = formatter.dateFromString(text);
        ASSERT_TRUE(back.has_value()) << pattern << " | " << zone << " | " << text;
        EXPECT_DOUBLE_EQ(back->timeIntervalSince1970(), seconds)
            << pattern << " | " << zone << " | " << text;
      }
    }
  }
}

TEST(DateFormatterTest, DefaultsToPosixLocaleAndUtc) {
  DateFormatter formatter;
  EXPECT_EQ(formatter.locale(), "en_US_POSIX");
  EXPECT_EQ(formatter.timeZone(), "UTC");
  EXPECT_EQ(formatter.dateFormat(), "");
  // An empty pattern writes "".
  EXPECT_EQ(formatter.stringFromDate(Date{0}), "");
}

TEST(DateFormatterTest, UnknownTimeZoneIsRefusedAndKeepsTheZone) {
  DateFormatter formatter("HH:mm");
  // Tokyo is UTC+9, so the 1970 epoch writes "09:00". That output after each refusal shows the
  // formatter still uses Tokyo.
  ASSERT_TRUE(formatter.setTimeZone("Asia/Tokyo"));
  // "GMT+99:00" has an offset out of range, and "" is refused before ICU is asked.
  for (const char* bad : {"Nowhere/Atlantis", "", "GMT+99:00"}) {
    EXPECT_FALSE(formatter.setTimeZone(bad)) << bad;
    EXPECT_EQ(formatter.timeZone(), "Asia/Tokyo") << bad;
    EXPECT_EQ(formatter.stringFromDate(Date::fromTimeIntervalSince1970(0)), "09:00") << bad;
  }
}

TEST(DateFormatterTest, UnusablePatternWritesNothingAndReadsNothing) {
  // The header describes "j" as a letter that names no field, so ICU cannot build a formatter from
  // it.
  DateFormatter formatter("j");
  EXPECT_EQ(formatter.stringFromDate(Date{0}), "");
  EXPECT_FALSE(formatter.dateFromString("1").has_value());
}

TEST(DateFormatterTest, MovedFormatterKeepsWorking) {
  DateFormatter first(kRfc3339);
  DateFormatter second = std::move(first);
  EXPECT_EQ(second.stringFromDate(Date::fromTimeIntervalSince1970(kSample1970)),
            "2006-01-02T15:04:05Z");
}

// Restores ICU's default locale and time zone, and the C locale, when the test ends.
class ScopedProcessLocale {
 public:
  // Saves ICU's default locale, ICU's default zone (up to 128 units) and the C locale. cLocale_
  // stays "C" when setlocale reports none.
  ScopedProcessLocale() : icuLocale_(uloc_getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    UChar zone[128];
    int32_t n = ucal_getDefaultTimeZone(zone, 128, &status);
    if (U_SUCCESS(status)) zone_.assign(zone, zone + n);
    const char* current = std::setlocale(LC_ALL, nullptr);
    if (current) cLocale_ = current;
  }
  // The German defaults are undone when the test ends, so later tests in the same process start
  // from the saved state.
  ~ScopedProcessLocale() {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(icuLocale_.c_str(), &status);
    status = U_ZERO_ERROR;
    ucal_setDefaultTimeZone(zone_.c_str(), &status);
    std::setlocale(LC_ALL, cLocale_.c_str());
  }

 private:
  std::string icuLocale_;
  std::u16string zone_;
  std::string cLocale_ = "C";
};

TEST(DateFormatterTest, IgnoresProcessLocaleAndTimeZone) {
  ScopedProcessLocale restore;
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("de_DE", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  status = U_ZERO_ERROR;
  ucal_setDefaultTimeZone(u"America/Los_Angeles", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Also the C library's locale when the machine has a German one.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    // The locale is available under different names on different machines. If none is installed,
    // the test goes on with ICU's defaults changed only.
    if (std::setlocale(LC_ALL, name)) break;
  }

  DateFormatter formatter(kRfc822);
  auto date = formatter.dateFromString("Mon, 02 Jan 2006 15:04:05 GMT");
  ASSERT_TRUE(date.has_value());
  EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), kSample1970);
  // The output says "UTC", not the "GMT" that was read, because "zzz" names the formatter's own
  // zone, and parsing did not change it.
  EXPECT_EQ(formatter.stringFromDate(*date), "Mon, 02 Jan 2006 15:04:05 UTC");
}

}  // namespace
}  // namespace platform

// This test sits outside the namespaces and calls platform::localTimeZoneId directly. Each EnvVar
// lasts only for its block.
TEST(LocalTimeZoneIdTest, ReadsTheEnvironmentFirst) {
  {
    testsupport::EnvVar tz("TZ", "America/New_York");
    EXPECT_EQ(platform::localTimeZoneId(), "America/New_York");
  }
  {
    testsupport::EnvVar tz("TZ", ":Europe/Paris");
    EXPECT_EQ(platform::localTimeZoneId(), "Europe/Paris");
  }
  // With TZ given no value, the answer comes from /etc/localtime or the "UTC" default, which
  // differ between machines. So only non-emptiness is checked.
  testsupport::EnvVar tz("TZ", std::nullopt);
  EXPECT_FALSE(platform::localTimeZoneId().empty());
}
