// platform::Date: a point in time as seconds since 2001-01-01 00:00:00 UTC (a double),
// the reference date of the original platform, so stored dates keep their values.
//
// Thread safety: a plain value.
#pragma once

#include <chrono>
#include <compare>

namespace platform {

struct Date {
  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double kReferenceDateOffsetFrom1970 = 978307200.0;

  double timeIntervalSinceReferenceDate = 0;

  // The current time of day; it follows a test's VirtualClock while one is installed
  // (see run_loop.h).
  static Date now();
  // The system time `time` as a date, to the nearest representable value.
  static Date fromSystemTime(std::chrono::system_clock::time_point time);
  static Date fromTimeIntervalSince1970(double seconds) {
    return Date{seconds - kReferenceDateOffsetFrom1970};
  }
  double timeIntervalSince1970() const {
    return timeIntervalSinceReferenceDate + kReferenceDateOffsetFrom1970;
  }
  Date addingTimeInterval(double seconds) const {
    return Date{timeIntervalSinceReferenceDate + seconds};
  }

  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace platform
