/*
 * Provides the single process-wide accelerometer and passes injected samples to its delegate when
 * one is set.
 */
#include "platform/device/accelerometer.h"

namespace platform {

Accelerometer& Accelerometer::sharedAccelerometer() {
  static Accelerometer accelerometer;
  return accelerometer;
}

void Accelerometer::deliver(const Acceleration& acceleration) {
  if (delegate_) delegate_->didAccelerate(*this, acceleration);
}

}  // namespace platform
