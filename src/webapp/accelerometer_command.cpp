/*
 * Connects the process-wide accelerometer to the page. perform sends the two selectors to start
 * and stop. start clamps the requested interval and registers this command as the delegate. Each
 * sample then reaches didAccelerate, which writes a script call carrying x, y and z. bIsRunning_
 * is set by start and cleared by stop; it gates both registration and delivery.
 */
#include "webapp/accelerometer_command.h"

#include "platform/base/string_utils.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

constexpr std::int64_t kDefaultMilliseconds = 100;
constexpr std::int64_t kMinMilliseconds = 40;
constexpr std::int64_t kMaxMilliseconds = 1000;

}  // namespace

Accelerometer::~Accelerometer() {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  // Clears the delegate only while it is still this command, so a delegate set by someone else is
  // left alone.
  if (accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
}

bool Accelerometer::perform(std::string_view selector, const CommandArguments& arguments,
                            const CommandOptions& options) {
  static constexpr Method<Accelerometer> kMethods[] = {
      {"start:withDict:", &Accelerometer::start},
      {"stop:withDict:", &Accelerometer::stop},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

// Takes the leading integer of the frequency option as milliseconds: 0 falls back to 100, anything
// else is clamped to 40–1000, and the result is turned into seconds. For example, "20" gives 40
// ms, so 0.04, and "5000" gives 1.0.
double Accelerometer::updateInterval(const CommandOptions& options) {
  std::int64_t milliseconds = kDefaultMilliseconds;
  if (auto it = options.find("frequency"); it != options.end()) {
    milliseconds = leadingInteger(it->second);
    if (milliseconds == 0)
      milliseconds = kDefaultMilliseconds;
    else if (milliseconds < kMinMilliseconds)
      milliseconds = kMinMilliseconds;
    else if (milliseconds > kMaxMilliseconds)
      milliseconds = kMaxMilliseconds;
  }
  return static_cast<double>(milliseconds) / 1000;
}

void Accelerometer::start(const CommandArguments&, const CommandOptions& options) {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  // The interval is applied on every start, even while already running; the delegate is set only
  // on the first.
  accelerometer.setUpdateInterval(updateInterval(options));
  if (!bIsRunning_) {
    accelerometer.setDelegate(this);
    bIsRunning_ = true;
  }
}

void Accelerometer::stop(const CommandArguments&, const CommandOptions&) {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  if (accelerometer.delegate() == this) accelerometer.setDelegate(nullptr);
  bIsRunning_ = false;
}

void Accelerometer::didAccelerate(platform::Accelerometer&,
                                  const platform::Acceleration& acceleration) {
  // Samples that arrive after stop write nothing.
  if (!bIsRunning_) return;
  writeJavascript(
      "navigator.accelerometer._onAccelUpdate(" + platform::formatDouble(acceleration.x) + "," +
      platform::formatDouble(acceleration.y) + "," + platform::formatDouble(acceleration.z) + ");");
}

}  // namespace webapp
