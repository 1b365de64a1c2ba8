// platform::LocationManager: where the device is, delivered to a delegate.
//
// This machine has no positioning hardware, so the position comes from the setting
// "location", read when updates start:
//   "lat,lon" or "lat,lon,accuracy"  one update (accuracy in metres, default 0), stamped
//                                    with the time it is delivered;
//   "denied"                          one error: domain "kCLErrorDomain", code 1 (denied);
//   unset                             nothing arrives, as with a device that finds no fix.
// A value that reads as none of these is logged and delivers nothing. Tests can also
// deliver updates and errors directly (simulateUpdateForTesting, simulateErrorForTesting).
//
// Compass: the setting "heading_available" (boolean) says whether the machine has one;
// headings arrive only from tests (simulateHeadingForTesting). The accuracy and distance
// filter the app asks for are kept so callers can be checked; they change nothing here.
//
// Deliveries from startUpdatingLocation() are posted to the main run loop, never made
// inside the call. A delivery still pending when the manager is destroyed, or when
// updates are stopped, is dropped.
//
// Ownership: the delegate is not owned; its owner clears it (setDelegate(nullptr)) before
// the delegate is destroyed.
// Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/base/run_loop.h"

namespace platform {

inline constexpr std::string_view kCLErrorDomain = "kCLErrorDomain";
inline constexpr long kCLErrorLocationUnknown = 0;
inline constexpr long kCLErrorDenied = 1;
inline constexpr long kCLErrorHeadingFailure = 3;

// Desired accuracies in metres, as the platform numbers them.
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyNearestTenMeters = 10;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;
inline constexpr double kCLLocationAccuracyKilometer = 1000;
inline constexpr double kCLLocationAccuracyThreeKilometers = 3000;
// No distance filter: every movement is reported.
inline constexpr double kCLDistanceFilterNone = -1;

struct Location {
  double latitude = 0;
  double longitude = 0;
  // Radius of uncertainty in metres; negative means the position is not valid.
  double horizontalAccuracy = 0;
  Date timestamp;
  // Altitude uncertainty in metres; negative means no valid altitude. Positions from the
  // setting carry 0.
  double verticalAccuracy = 0;
  // Direction of travel in degrees clockwise from true north (0 to 359.9...); negative
  // when unknown, as for positions from the setting.
  double course = -1;
  // Metres above sea level (valid when verticalAccuracy is not negative).
  double altitude = 0;
  // Metres per second; negative when unknown.
  double speed = -1;

  friend bool operator==(const Location&, const Location&) = default;
};

// One compass reading: headings in degrees from north, accuracy in degrees (negative:
// not valid).
struct Heading {
  double magneticHeading = 0;
  double trueHeading = 0;
  double headingAccuracy = 0;
  Date timestamp;
};

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // A new position. `oldLocation` is the previous one, or null for the first.
  virtual void didUpdateToLocation(LocationManager& manager, const Location& newLocation,
                                   const Location* oldLocation) {
    (void)manager;
    (void)newLocation;
    (void)oldLocation;
  }
  virtual void didFailWithError(LocationManager& manager, const Error& error) {
    (void)manager;
    (void)error;
  }
  virtual void didUpdateHeading(LocationManager& manager, const Heading& heading) {
    (void)manager;
    (void)heading;
  }
};

class LocationManager {
 public:
  LocationManager() = default;
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // Whether the machine offers location at all: true when the setting "location" holds a
  // position or "denied" (services exist, this app may not use them), false when unset.
  static bool locationServicesEnabled();

  LocationManagerDelegate* delegate() const { return delegate_; }
  void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }

  // Starts updates; what the setting gives arrives later on the main run loop.
  // Starting again while updating delivers nothing new.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const { return updating_; }

  // The last position delivered, if any.
  const std::optional<Location>& location() const { return location_; }

  // Metres the device must move before the next update.
  double distanceFilter() const { return distanceFilter_; }
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }
  // One of the kCLLocationAccuracy constants.
  double desiredAccuracy() const { return desiredAccuracy_; }
  void setDesiredAccuracy(double accuracy) { desiredAccuracy_ = accuracy; }

  // Whether the machine has a compass (the setting "heading_available").
  static bool headingAvailable();
  void startUpdatingHeading() { updatingHeading_ = true; }
  void stopUpdatingHeading() { updatingHeading_ = false; }
  bool isUpdatingHeading() const { return updatingHeading_; }

  // Test hooks: deliver now, on the calling (main) thread.
  void simulateUpdateForTesting(const Location& location);
  void simulateErrorForTesting(const Error& error);
  void simulateHeadingForTesting(const Heading& heading);

 private:
  void deliverUpdate(const Location& location);
  void deliverError(const Error& error);

  LocationManagerDelegate* delegate_ = nullptr;
  std::optional<Location> location_;
  bool updating_ = false;
  bool updatingHeading_ = false;
  double distanceFilter_ = kCLDistanceFilterNone;
  double desiredAccuracy_ = kCLLocationAccuracyBest;
  WeakFactory weak_;  // last: posted deliveries die before the other members
};

}  // namespace platform
