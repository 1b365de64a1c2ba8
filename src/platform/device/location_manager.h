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

  friend bool operator==(const Location&, const Location&) = default;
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

  // Test hooks: deliver now, on the calling (main) thread.
  void simulateUpdateForTesting(const Location& location);
  void simulateErrorForTesting(const Error& error);

 private:
  void deliverUpdate(const Location& location);
  void deliverError(const Error& error);

  LocationManagerDelegate* delegate_ = nullptr;
  std::optional<Location> location_;
  bool updating_ = false;
  WeakFactory weak_;  // last: posted deliveries die before the other members
};

}  // namespace platform
