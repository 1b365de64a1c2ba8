#include "core/brevora_location.h"

#include <mutex>

#include "platform/base/notification_center.h"

namespace core {

BrevoraLocation& BrevoraLocation::sharedInstance() {
  // Made under a lock by whichever thread asks first, and kept for the whole process:
  // the manager may call back at any time once started.
  static std::mutex lock;
  static BrevoraLocation* instance = nullptr;
  std::lock_guard guard(lock);
  if (!instance) instance = new BrevoraLocation();
  return *instance;
}

BrevoraLocation::BrevoraLocation() {
  // Default settings: no accuracy wish, no distance filter.
  setLocationManager(std::make_unique<platform::LocationManager>());
}

void BrevoraLocation::setLocationManager(std::unique_ptr<platform::LocationManager> manager) {
  if (locationManager_) locationManager_->setDelegate(nullptr);
  locationManager_ = std::move(manager);
  if (locationManager_) locationManager_->setDelegate(this);
}

void BrevoraLocation::start() {
  if (locationManager_) locationManager_->startUpdatingLocation();
  started_ = true;
}

bool BrevoraLocation::islocationServicesEnabled() const {
  return platform::LocationManager::locationServicesEnabled() && !receivedLocationError_;
}

void BrevoraLocation::didUpdateToLocation(platform::LocationManager&,
                                          const platform::Location& newLocation,
                                          const platform::Location*) {
  lastKnownLocation_ = newLocation;
  platform::NotificationCenter::defaultCenter().postNotification(kDidUpdateLocationNotification,
                                                                 &sharedInstance());
}

void BrevoraLocation::resetForTesting() {
  setLocationManager(std::make_unique<platform::LocationManager>());
  lastKnownLocation_.reset();
  receivedLocationError_ = false;
  started_ = false;
}

void BrevoraLocation::didFailWithError(platform::LocationManager&, const platform::Error&) {
  receivedLocationError_ = true;
}

}  // namespace core
