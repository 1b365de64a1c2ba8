// The Mediora client's date text: every date in its tracking records is written as
// "yyyy-MM-dd'T'HH:mm:ssZ" ("2011-03-04T05:06:07-0500") in the device's time zone. It is
// a machine format: POSIX locale (ASCII digits, the Gregorian calendar) whatever the
// user's locale.
//
// Thread safety: may be called from any thread (each thread keeps its own formatter).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"

namespace ads::mediora {

inline constexpr std::string_view kMedioraDateFormat = "yyyy-MM-dd'T'HH:mm:ssZ";

// iso8601stringFromDate: `date` in the date form, in the device's current time zone.
[[nodiscard]] std::string iso8601stringFromDate(platform::Date date);

}  // namespace ads::mediora

namespace ads::mediora {

// A date's year, month (1-12), day of month and hour (0-23) in the device's current time
// zone, Gregorian calendar.
struct CalendarFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};
[[nodiscard]] CalendarFields calendarFieldsOf(platform::Date date);

enum class CalendarUnit { Month, Day, Hour };
// The start of the month, day or hour that holds `date`, in the device's time zone.
[[nodiscard]] platform::Date startOfCalendarUnit(CalendarUnit unit, platform::Date date);

// The cached ads' date text, "yyyy-MM-dd HH:mm:ss" in the device's time zone (a machine
// format, read in the POSIX locale): the date it names, or nothing when the whole text
// does not match.
inline constexpr std::string_view kCachedAdDateFormat = "yyyy-MM-dd HH:mm:ss";
[[nodiscard]] std::optional<platform::Date> dateFromCachedAdText(std::string_view text);

// Hours times 3600 plus minutes times 60 plus seconds of `date` in the device's time zone.
[[nodiscard]] int secondsSinceStartOfDay(platform::Date date);

}  // namespace ads::mediora
