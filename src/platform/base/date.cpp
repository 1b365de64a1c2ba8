#include "platform/base/date.h"

#include "platform/base/run_loop.h"

namespace platform {

Date Date::now() {
  return fromSystemTime(Clock::wallNow());
}

Date Date::fromSystemTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Whole seconds and their fraction apart: a nanosecond count since 1970 does not fit a
  // double's mantissa, and rounding it whole would make two times a round step apart
  // (say 7.5 s on a virtual clock) differ by a few hundred nanoseconds more or less.
  const auto since = time.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const double fraction = duration<double>(since - whole).count();
  return Date{(static_cast<double>(whole.count()) - kReferenceDateOffsetFrom1970) + fraction};
}

}  // namespace platform
