// platform::Accelerometer: the device's motion sensor, one per process, reporting to one
// delegate at a chosen update interval.
//
// This machine has no motion sensor: samples reach the delegate only when a test (or a
// bridge to real hardware) injects them with deliver(). The accelerometer keeps the
// interval it was asked for, so callers can be checked.
//
// Ownership: the delegate is not owned; whoever sets it clears it (setDelegate(nullptr))
// before it is destroyed.
// Thread safety: main thread only.
#pragma once

namespace platform {

// One sample, in units of gravity, with the time it was taken (seconds, any origin).
struct Acceleration {
  double x = 0;
  double y = 0;
  double z = 0;
  double timestamp = 0;
};

class Accelerometer;

class AccelerometerDelegate {
 public:
  virtual ~AccelerometerDelegate() = default;
  virtual void didAccelerate(Accelerometer& accelerometer, const Acceleration& acceleration) = 0;
};

class Accelerometer {
 public:
  static Accelerometer& sharedAccelerometer();

  Accelerometer() = default;
  Accelerometer(const Accelerometer&) = delete;
  Accelerometer& operator=(const Accelerometer&) = delete;

  AccelerometerDelegate* delegate() const { return delegate_; }
  void setDelegate(AccelerometerDelegate* delegate) { delegate_ = delegate; }
  // Seconds between samples.
  double updateInterval() const { return updateInterval_; }
  void setUpdateInterval(double seconds) { updateInterval_ = seconds; }

  // Hands one sample to the delegate, if there is one.
  void deliver(const Acceleration& acceleration);

 private:
  AccelerometerDelegate* delegate_ = nullptr;
  double updateInterval_ = 0;
};

}  // namespace platform
