#include "ads/tally/tally_location.h"

#include <cmath>

#include "ads/tally/tally_util.h"

namespace ads::tally {

TallyLocation& TallyLocation::sharedInstance() {
  // Made once and never destroyed: the session reads it up to the process's end.
  static TallyLocation* instance = new TallyLocation();
  return *instance;
}

TallyLocation::TallyLocation() : locationManager_(std::make_unique<platform::LocationManager>()) {
  // A session needs the town, not the street.
  locationManager_->setDesiredAccuracy(platform::kCLLocationAccuracyHundredMeters);
  if (canGeolocate()) locationManager_->setDelegate(this);
}

TallyLocation::~TallyLocation() {
  locationManager_->setDelegate(nullptr);
}

bool TallyLocation::canGeolocate() const {
  return platform::LocationManager::locationServicesEnabled();
}

void TallyLocation::get() {
  location_.reset();
  locationError_.reset();
  startedSearchingAt_ = TallyUtil::now();
  locationManager_->startUpdatingLocation();
}

void TallyLocation::didUpdateToLocation(platform::LocationManager& manager,
                                        const platform::Location& newLocation,
                                        const platform::Location*) {
  const platform::Date now = TallyUtil::now();
  const double age = std::trunc(now.timeIntervalSinceReferenceDate -
                                newLocation.timestamp.timeIntervalSinceReferenceDate);
  if (std::fabs(age) > kMaxFixAgeSeconds) return;
  location_ = newLocation;
  if (now.timeIntervalSinceReferenceDate - startedSearchingAt_.timeIntervalSinceReferenceDate >
      kMaxSearchSeconds) {
    manager.stopUpdatingLocation();
    return;
  }
  // A horizontal accuracy that is not a number compares false and keeps the search going.
  if (newLocation.horizontalAccuracy <= kWantedAccuracyMetres &&
      newLocation.verticalAccuracy <= kWantedAccuracyMetres)
    manager.stopUpdatingLocation();
}

void TallyLocation::didFailWithError(platform::LocationManager& manager,
                                     const platform::Error& error) {
  locationError_ = error;
  manager.stopUpdatingLocation();
}

}  // namespace ads::tally
