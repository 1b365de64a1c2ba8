/*
 * Clamps progress into 0..1 and prints it with two decimals for dumps.
 */
#include "platform/ui/progress_view.h"

#include <algorithm>
#include <cstdio>

namespace platform {

void ProgressView::setProgress(float p) {
  progress_ = std::clamp(p, 0.0f, 1.0f);
  setNeedsDisplay();
}

std::string ProgressView::dumpText() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", progress_);
  return buf;
}

}  // namespace platform
