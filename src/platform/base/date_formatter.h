// platform::DateFormatter: writes and reads dates with a Unicode (UTS #35) date pattern,
// like the original platform's date formatter, on top of ICU.
//
// A formatter has a pattern (empty until setDateFormat), a locale and a time zone. The
// defaults suit machine formats such as feed and HTTP dates: the locale "en_US_POSIX"
// (English month and day names, Gregorian calendar, ASCII digits) and the time zone UTC,
// so results never depend on the process locale, the LANG variables or the machine's time
// zone. Callers that show dates to a person set the locale and time zone they want.
//
// Reading is strict: the whole text must match the pattern (no trailing text), and
// lenient parsing is off, so "32 Jan" or a month name that is not in the locale fails,
// and a numeric field needs at least as many digits as its pattern letters: "dd" does
// not read "2" where "d" reads both "2" and "02". The day-of-week name is read but not
// checked against the date.
//
// Ownership: the formatter owns its ICU formatter; it can be moved, not copied.
//
// Thread safety: a formatter may be used by one thread at a time (ICU formatters keep a
// calendar that formatting and parsing change). Give each thread its own formatter;
// different formatters may be used on different threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"

namespace platform {

class DateFormatter {
 public:
  static constexpr std::string_view kDefaultLocale = "en_US_POSIX";
  static constexpr std::string_view kDefaultTimeZone = "UTC";

  DateFormatter();
  explicit DateFormatter(std::string_view pattern);
  ~DateFormatter();
  DateFormatter(DateFormatter&&) noexcept;
  DateFormatter& operator=(DateFormatter&&) noexcept;
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  // A pattern that ICU cannot use (one with a letter that names no field, such as "j")
  // writes "" and reads nothing.
  void setDateFormat(std::string_view pattern);
  const std::string& dateFormat() const { return pattern_; }

  // An ICU locale id ("en_US_POSIX", "de_DE", "fr").
  void setLocale(std::string_view localeId);
  const std::string& locale() const { return locale_; }

  // A time-zone id ("UTC", "GMT", "America/New_York", "GMT+02:00"). Returns false and
  // keeps the current zone when ICU does not know the id.
  [[nodiscard]] bool setTimeZone(std::string_view timeZoneId);
  const std::string& timeZone() const { return timeZone_; }

  // The date written with the pattern; "" when the pattern is unusable.
  [[nodiscard]] std::string stringFromDate(Date date) const;
  // The date that the whole text denotes, or nullopt when the text does not match the
  // pattern from its first to its last character.
  [[nodiscard]] std::optional<Date> dateFromString(std::string_view text) const;

 private:
  struct Closer {
    void operator()(void* format) const;
  };
  // Opens a new ICU formatter from pattern_, locale_ and timeZone_.
  void rebuild();

  std::string pattern_;
  std::string locale_{kDefaultLocale};
  std::string timeZone_{kDefaultTimeZone};
  // A UDateFormat*; kept opaque so that this header does not pull in ICU.
  std::unique_ptr<void, Closer> format_;
};

// The machine's time-zone id, read afresh on each call: $TZ when set (without a leading
// ":"), else the zone /etc/localtime links to, else "UTC". Formatters that show local
// time, or write the device's zone into a machine format, set it.
[[nodiscard]] std::string localTimeZoneId();

}  // namespace platform
