#include "ads/mediora/mediora_date.h"

#include "platform/base/date_formatter.h"

namespace ads::mediora {

std::string iso8601stringFromDate(platform::Date date) {
  // ICU formatters are costly to open: one per thread, rebuilt when the zone changes.
  thread_local std::string zone;
  thread_local platform::DateFormatter formatter{kMedioraDateFormat};
  if (const std::string current = platform::localTimeZoneId(); current != zone) {
    zone = current;
    if (!formatter.setTimeZone(zone)) {
      // A zone ICU does not know leaves the formatter in its last zone (UTC at first).
    }
  }
  return formatter.stringFromDate(date);
}

}  // namespace ads::mediora
