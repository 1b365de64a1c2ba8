/*
 * Checks that iso8601stringFromDate follows changes of the TZ environment variable from one call
 * to the next and keeps ASCII Gregorian text when the process locale is switched to Arabic.
 */
#include "ads/mediora/mediora_date.h"

#include <gtest/gtest.h>

#include <clocale>

#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

// 2011-03-04 05:06:07 UTC.
const platform::Date kSample = platform::Date::fromTimeIntervalSince1970(1299215167);

TEST(MedioraDateTest, WritesTheDeviceZone) {
  struct Case {
    std::optional<std::string> tz;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", "2011-03-04T05:06:07+0000"},
      {"America/New_York", "2011-03-04T00:06:07-0500"},
      {"Asia/Kolkata", "2011-03-04T10:36:07+0530"},
      {"Not/AZone", "2011-03-04T10:36:07+0530"},  // an unknown zone keeps the last one
      {"UTC", "2011-03-04T05:06:07+0000"},
  };
  for (const auto& c : cases) {
    testsupport::EnvVar tz("TZ", c.tz);
    EXPECT_EQ(iso8601stringFromDate(kSample), c.text) << c.tz.value_or("");
  }
  // Date{0} is written as the first second of 2001, so a Date's value counts from 2001-01-01 UTC.
  EXPECT_EQ(iso8601stringFromDate(platform::Date{0}), "2001-01-01T00:00:00+0000");
}

TEST(MedioraDateTest, IgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  testsupport::EnvVar lang("LANG", "ar_EG.UTF-8");
  testsupport::EnvVar all("LC_ALL", "ar_EG.UTF-8");
  // The empty name makes the C library take its locale from LANG and LC_ALL set just above; the
  // text is produced before the saved locale is restored, so the check really runs under the
  // Arabic locale.
  std::setlocale(LC_ALL, "");
  const std::string text = iso8601stringFromDate(kSample);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "2011-03-04T05:06:07+0000");
}

}  // namespace
}  // namespace ads::mediora
