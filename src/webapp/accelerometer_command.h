// webapp::Accelerometer: the device's motion for the page.
//
//   gap://Accelerometer.start?frequency=<milliseconds>   gap://Accelerometer.stop
//
// `start` sets the update interval (frequency in milliseconds: missing or 0 is 100,
// otherwise 40 to 1000) every time, and makes this command the accelerometer's one
// delegate; while it is, each sample is answered with
// navigator.accelerometer._onAccelUpdate(x,y,z);. `stop` gives the accelerometer up.
//
// Ownership: the process-wide accelerometer is not owned; the command clears itself as
// its delegate when it stops or goes.
// Thread safety: main thread only.
#pragma once

#include "platform/device/accelerometer.h"
#include "webapp/web_app_command.h"

namespace webapp {

class Accelerometer : public WebAppCommand, public platform::AccelerometerDelegate {
 public:
  using WebAppCommand::WebAppCommand;
  ~Accelerometer() override;

  bool perform(std::string_view selector, const CommandArguments& arguments,
               const CommandOptions& options) override;

  void start(const CommandArguments& arguments, const CommandOptions& options);
  void stop(const CommandArguments& arguments, const CommandOptions& options);

  void didAccelerate(platform::Accelerometer& accelerometer,
                     const platform::Acceleration& acceleration) override;

  // The update interval, in seconds, that the options ask for.
  static double updateInterval(const CommandOptions& options);

  bool isRunning() const { return bIsRunning_; }

 private:
  bool bIsRunning_ = false;
};

}  // namespace webapp
