/*
 * Connects the page's Location commands to the platform location manager. perform sends each of
 * the four selectors to its method. The start and stop methods turn updates on and off and keep
 * locationStarted_ and headingStarted_ in step. The delegate callbacks turn each position, heading
 * or failure into a script written to the page. The command makes itself the manager's delegate
 * when built and clears that in its destructor. Option values arrive as text and are read
 * leniently, as a leading number.
 */
#include "webapp/location_command.h"

#include <charconv>
#include <cmath>

#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "webapp/option_readers.h"

namespace webapp {
namespace {

std::string number(double value) {
  return platform::formatDouble(value);
}

// Whole seconds since 1970, the fraction cut off.
std::string wholeSeconds(const platform::Date& date) {
  // std::trunc cuts toward zero, so 1.9 s gives "1", and -1.9 s, before 1970, gives "-1".
  return std::to_string(static_cast<long long>(std::trunc(date.timeIntervalSince1970())));
}

// The option's number value as the platform's doubleValue reads text: its leading number,
// 0 when there is none.
double leadingDouble(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // std::from_chars accepts neither leading blanks nor a "+", so both are skipped first. "12abc"
  // reads as 12, "abc" as 0, and "1e999" (out of range) as 0. isfinite also turns "inf" and "nan",
  // which from_chars reads, into 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && std::isfinite(value) ? value : 0;
}

}  // namespace

Location::Location(platform::WebView& webView, WebAppDelegate& gapDelegate,
                   platform::Value settings)
    : WebAppCommand(webView, gapDelegate, std::move(settings)) {
  locationManager_.setDelegate(this);
}

Location::~Location() {
  locationManager_.setDelegate(nullptr);
}

bool Location::perform(std::string_view selector, const CommandArguments& arguments,
                       const CommandOptions& options) {
  // One static table, built once, maps each page selector to its member method.
  static constexpr Method<Location> kMethods[] = {
      {"startLocation:withDict:", &Location::startLocation},
      {"stopLocation:withDict:", &Location::stopLocation},
      {"startHeading:withDict:", &Location::startHeading},
      {"stopHeading:withDict:", &Location::stopHeading},
  };
  return performFrom(*this, kMethods, selector, arguments, options);
}

double Location::accuracyFor(std::int64_t metres) {
  // Each threshold is the lowest distance of the next band. 9 gives Best, 10 gives
  // NearestTenMeters, 999 gives HundredMeters, and 2999 gives Kilometer. 3000 and above gives
  // ThreeKilometers, and any negative value gives Best.
  if (metres < 10) return platform::kCLLocationAccuracyBest;
  if (metres < 100) return platform::kCLLocationAccuracyNearestTenMeters;
  if (metres < 1000) return platform::kCLLocationAccuracyHundredMeters;
  if (metres < 3000) return platform::kCLLocationAccuracyKilometer;
  return platform::kCLLocationAccuracyThreeKilometers;
}

void Location::startLocation(const CommandArguments&, const CommandOptions& options) {
  // With services off, nothing starts and locationStarted_ stays false. The page gets the code-1
  // error and the message is logged.
  if (!platform::LocationManager::locationServicesEnabled()) {
    const std::string message = "Location Services Not Enabled";
    writeJavascript("navigator.geolocation.setError({ 'code': 1, 'message': " +
                    platform::javascriptStringLiteral(message) + " });");
    platform::log(message);
    return;
  }
  // Updates start before the options are applied, so the options are set on a manager that is
  // already running. An option that is missing leaves the manager's own setting unchanged.
  locationManager_.startUpdatingLocation();
  locationStarted_ = true;
  if (auto it = options.find("distanceFilter"); it != options.end())
    locationManager_.setDistanceFilter(leadingDouble(it->second));
  if (auto it = options.find("desiredAccuracy"); it != options.end())
    locationManager_.setDesiredAccuracy(accuracyFor(leadingInteger(it->second)));
}

void Location::stopLocation(const CommandArguments&, const CommandOptions&) {
  // If services were turned off after the start, this returns early and locationStarted_ stays
  // true.
  if (!locationStarted_ || !platform::LocationManager::locationServicesEnabled()) return;
  locationManager_.stopUpdatingLocation();
  locationStarted_ = false;
}

bool Location::headingSupported() {
  return platform::LocationManager::headingAvailable();
}

void Location::startHeading(const CommandArguments&, const CommandOptions&) {
  // A second start while the heading is running does nothing, and so does a start on a device
  // without heading support.
  if (headingStarted_ || !headingSupported()) return;
  locationManager_.startUpdatingHeading();
  headingStarted_ = true;
}

void Location::stopHeading(const CommandArguments&, const CommandOptions&) {
  if (!headingStarted_ || !headingSupported()) return;
  locationManager_.stopUpdatingHeading();
  headingStarted_ = false;
}

std::string Location::locationScript(const platform::Location& location) {
  // Course and speed were single-precision numbers on the device.
  const double course = static_cast<float>(location.course);
  const double speed = static_cast<float>(location.speed);
  // The timestamp is whole seconds. altitudeAccuracy is always null.
  return "navigator.geolocation.setLocation({ timestamp: " + wholeSeconds(location.timestamp) +
         ", coords: { latitude: " + number(location.latitude) +
         ", longitude: " + number(location.longitude) + ", altitude: " + number(location.altitude) +
         ", heading: " + number(course) + ", speed: " + number(speed) +
         ", accuracy: {horizontal: " + number(location.horizontalAccuracy) +
         ", vertical: " + number(location.verticalAccuracy) + "}, altitudeAccuracy: null } });";
}

void Location::didUpdateToLocation(platform::LocationManager&,
                                   const platform::Location& newLocation,
                                   const platform::Location*) {
  const std::string script = locationScript(newLocation);
  // Only an excerpt of the script is logged; the page gets all of it.
  platform::log(platform::logExcerpt(script));
  writeJavascript(script);
}

void Location::didUpdateHeading(platform::LocationManager&, const platform::Heading& heading) {
  writeJavascript("navigator.compass.setHeading({ timestamp: " + wholeSeconds(heading.timestamp) +
                  ", magneticHeading: " + number(heading.magneticHeading) +
                  ", trueHeading: " + number(heading.trueHeading) +
                  ", headingAccuracy: " + number(heading.headingAccuracy) + " });");
}

void Location::didFailWithError(platform::LocationManager&, const platform::Error& error) {
  // Only a heading failure goes to the compass's error function. Every other code goes to
  // geolocation's. The description is quoted with double quotes.
  const std::string target = error.code == platform::kCLErrorHeadingFailure
                                 ? "navigator.compass.setError("
                                 : "navigator.geolocation.setError(";
  const std::string script =
      target + platform::javascriptStringLiteral(error.localizedDescription(), '"') + ");";
  platform::log(platform::logExcerpt(script));
  writeJavascript(script);
  // Every failure, a heading failure included, stops position updates and clears locationStarted_.
  // headingStarted_ is left as it was.
  locationManager_.stopUpdatingLocation();
  locationStarted_ = false;
}

}  // namespace webapp
