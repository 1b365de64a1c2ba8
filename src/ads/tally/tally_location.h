// TallyLocation: the process-wide location search that a session reads when it ends.
//
// The search asks for hundred-metre accuracy. get() starts a search; it stops at the first fix whose horizontal and vertical accuracy
// are both 100 m or better, at the first fix after 30 s of searching, or at an error.
// Fixes stamped more than 30 minutes away from now (cached ones) are ignored.
//
// Thread safety: main thread only (the location manager delivers on the main run loop).
#pragma once

#include <memory>
#include <optional>

#include "platform/base/date.h"
#include "platform/base/error.h"
#include "platform/device/location_manager.h"

namespace ads::tally {

class TallyLocation : public platform::LocationManagerDelegate {
 public:
  static constexpr double kMaxFixAgeSeconds = 1800;
  static constexpr double kMaxSearchSeconds = 30;
  static constexpr double kWantedAccuracyMetres = 100;

  // The one instance, made on first use.
  static TallyLocation& sharedInstance();

  TallyLocation();
  ~TallyLocation() override;

  void get();
  bool canGeolocate() const;

  const std::optional<platform::Location>& location() const { return location_; }
  void setLocation(std::optional<platform::Location> location) { location_ = location; }
  const std::optional<platform::Error>& locationError() const { return locationError_; }
  void setLocationError(std::optional<platform::Error> error) { locationError_ = error; }
  platform::LocationManager& locationManager() { return *locationManager_; }

  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const platform::Location* oldLocation) override;
  void didFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

 private:
  std::unique_ptr<platform::LocationManager> locationManager_;
  std::optional<platform::Location> location_;
  std::optional<platform::Error> locationError_;
  platform::Date startedSearchingAt_;
};

}  // namespace ads::tally
