#include "ads/mediora/mediora_date.h"

#include <cstdio>
#include <map>
#include <string>

#include "platform/base/date_formatter.h"

namespace ads::mediora {

namespace {

// A formatter of `pattern` in the device's current zone, one per thread and pattern: ICU
// formatters are costly to open, so each is rebuilt only when the zone changes.
platform::DateFormatter& zonedFormatter(std::string_view pattern) {
  struct Zoned {
    std::string zone;
    platform::DateFormatter formatter;
  };
  thread_local std::map<std::string, Zoned, std::less<>> formatters;
  auto it = formatters.find(pattern);
  if (it == formatters.end())
    it = formatters.emplace(std::string(pattern), Zoned{"UTC", platform::DateFormatter(pattern)})
             .first;
  if (const std::string current = platform::localTimeZoneId(); current != it->second.zone) {
    it->second.zone = current;
    if (!it->second.formatter.setTimeZone(current)) {
      // An unknown zone keeps the formatter's last one (UTC at first).
    }
  }
  return it->second.formatter;
}

}  // namespace

std::string iso8601stringFromDate(platform::Date date) {
  return zonedFormatter(kMedioraDateFormat).stringFromDate(date);
}

CalendarFields calendarFieldsOf(platform::Date date) {
  const std::string text = zonedFormatter("yyyy MM dd HH").stringFromDate(date);
  CalendarFields fields;
  if (std::sscanf(text.c_str(), "%d %d %d %d", &fields.year, &fields.month, &fields.day,
                  &fields.hour) != 4)
    return {};
  return fields;
}

platform::Date startOfCalendarUnit(CalendarUnit unit, platform::Date date) {
  const std::string_view pattern = unit == CalendarUnit::Month ? "yyyy-MM"
                                   : unit == CalendarUnit::Day ? "yyyy-MM-dd"
                                                               : "yyyy-MM-dd HH";
  auto& formatter = zonedFormatter(pattern);
  // Written at the unit's precision and read back: the unit's first instant in the zone.
  return formatter.dateFromString(formatter.stringFromDate(date)).value_or(date);
}

std::optional<platform::Date> dateFromCachedAdText(std::string_view text) {
  return zonedFormatter(kCachedAdDateFormat).dateFromString(text);
}

int secondsSinceStartOfDay(platform::Date date) {
  const std::string text = zonedFormatter("HH mm ss").stringFromDate(date);
  int hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%d %d %d", &hour, &minute, &second) != 3) return 0;
  return hour * 3600 + minute * 60 + second;
}

}  // namespace ads::mediora
