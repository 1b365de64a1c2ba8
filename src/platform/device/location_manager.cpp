/*
 * Reads a LocationManager's position from the "location" setting and hands it, or a denial error,
 * to the delegate. startUpdatingLocation parses the setting once and posts one delivery to the
 * main run loop. The posted task checks updating_ again, so calling stopUpdatingLocation before it
 * runs drops the delivery. deliverUpdate keeps the last position in location_, and the test hooks
 * call the same delivery methods directly.
 */
#include "platform/device/location_manager.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"

namespace platform {
namespace {

// Trims spaces at both ends only. from_chars must then consume the whole rest, and infinities or
// NaN are refused, so "1x" or "inf" give nullopt.
std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "lat,lon" or "lat,lon,accuracy", in range; nullopt otherwise.
std::optional<Location> parsePosition(std::string_view text) {
  std::vector<double> numbers;
  // Splits on every comma, so an empty piece fails: "1," gives "1" and then "", which parses to
  // nothing.
  while (true) {
    auto comma = text.find(',');
    auto number = parseNumber(text.substr(0, comma));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Example: "48.8566, 2.3522,25" gives three numbers with accuracy 25, while "1,2,3,4" gives four
  // and is refused.
  if (numbers.size() < 2 || numbers.size() > 3) return std::nullopt;
  Location location;
  location.latitude = numbers[0];
  location.longitude = numbers[1];
  location.horizontalAccuracy = numbers.size() == 3 ? numbers[2] : 0;
  if (std::fabs(location.latitude) > 90 || std::fabs(location.longitude) > 180 ||
      location.horizontalAccuracy < 0)
    return std::nullopt;
  return location;
}

}  // namespace

bool LocationManager::locationServicesEnabled() {
  std::string setting = Settings::shared().get(kLocationSetting);
  // An unset setting holds no parseable position, so it reads as disabled.
  return setting == "denied" || parsePosition(setting).has_value();
}

bool LocationManager::headingAvailable() {
  return Settings::shared().get(kHeadingAvailableSetting);
}

void LocationManager::startUpdatingLocation() {
  if (updating_) return;
  // This is set before the setting is read, so a second start returns early even when nothing was
  // delivered.
  updating_ = true;
  std::string setting = Settings::shared().get(kLocationSetting);
  if (setting.empty()) return;
  // The posted tasks hold a weak handle: a manager destroyed before they run is skipped.
  if (setting == "denied") {
    Error error{std::string(kCLErrorDomain), kCLErrorDenied, {}};
    RunLoop::main().post(weak_.handle(), [this, error] {
      if (updating_) deliverError(error);
    });
    return;
  }
  auto position = parsePosition(setting);
  if (!position) {
    log("The setting \"location\" is neither \"lat,lon[,accuracy]\" nor \"denied\": \"" + setting +
        "\"; no position is delivered.");
    return;
  }
  // The position is copied when updates start, but the timestamp is taken only when the task runs.
  RunLoop::main().post(weak_.handle(), [this, position = *position] {
    if (!updating_) return;
    Location stamped = position;
    stamped.timestamp = Date::now();
    deliverUpdate(stamped);
  });
}

void LocationManager::stopUpdatingLocation() {
  updating_ = false;
}

void LocationManager::simulateUpdateForTesting(const Location& location) {
  deliverUpdate(location);
}

void LocationManager::simulateErrorForTesting(const Error& error) {
  deliverError(error);
}

// Delivers whether or not heading updates were started.
void LocationManager::simulateHeadingForTesting(const Heading& heading) {
  if (delegate_) delegate_->didUpdateHeading(*this, heading);
}

void LocationManager::deliverUpdate(const Location& location) {
  // Copied before the overwrite. The delegate gets a pointer into this local, valid only during
  // the call, or null on the first update.
  std::optional<Location> previous = location_;
  location_ = location;
  if (delegate_) delegate_->didUpdateToLocation(*this, location, previous ? &*previous : nullptr);
}

void LocationManager::deliverError(const Error& error) {
  if (delegate_) delegate_->didFailWithError(*this, error);
}

}  // namespace platform
