/*
 * Implements the neutral ad-signals module. shared() hands out one function-local static instance
 * for the process. The request and click hooks add nothing. A touch's begin time is held until its
 * end turns it into a whole-millisecond duration.
 */
#include "ads/glint/gla_ad_signals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ads::glint {

GLAAdSignals& GLAAdSignals::shared() {
  static GLANeutralAdSignals module;
  return module;
}

bool GLANeutralAdSignals::gad_gmcs(const std::optional<std::string>& /*ai*/,
                                   std::string& /*clickParameter*/) {
  return false;
}

void GLANeutralAdSignals::gad_ghtbg(int /*x*/, int /*y*/, double timestamp) {
  touchBegan_ = timestamp;
}

void GLANeutralAdSignals::gad_ghteg(double timestamp) {
  if (!touchBegan_) return;
  const double elapsed = timestamp - *touchBegan_;
  touchBegan_.reset();
  // Rejects a negative difference and NaN alike. The begin time is already dropped by then, so an
  // early end loses that touch but keeps the duration kept before.
  if (!(elapsed >= 0)) return;
  // Whole milliseconds, without the float error of a difference of two timestamps.
  const double milliseconds = std::floor(elapsed * 1000.0 + 1e-6);
  // E.g. 1000.12 − 1000.0 gives 0.1199…, and 119.99… plus the bias floors to 120. Gaps too long
  // for 32 bits are clamped to the uint32 maximum.
  touchDuration_ = static_cast<std::uint32_t>(
      std::min(milliseconds, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

void GLANeutralAdSignals::reset() {
  touchBegan_.reset();
  touchDuration_.reset();
}

}  // namespace ads::glint
