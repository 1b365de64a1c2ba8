// core::BrevoraLocation: the app's one location source.
//
// It wraps one platform location manager, remembers the last position received and
// announces every new position with the notification "did_update_location" (object: the
// shared instance, no user info; observers read lastKnownLocation()). The geo feed list
// and the message modules use it; it is started at launch only when a module needs it.
//
// After the manager has reported an error, islocationServicesEnabled() answers false for
// the rest of the process, even when positions arrive later.
//
// Ownership: one instance per process, made on first use and never destroyed (so no
// manager callback can reach a destroyed object). It owns its manager. The delegate
// slot is not owned and not used by the class itself.
// Thread safety: sharedInstance() may be called from any thread; everything else belongs
// to the main thread, where the manager calls back and the notification is posted.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/device/location_manager.h"

namespace core {

inline constexpr std::string_view kDidUpdateLocationNotification = "did_update_location";

class BrevoraLocation : public platform::LocationManagerDelegate {
 public:
  static BrevoraLocation& sharedInstance();

  BrevoraLocation(const BrevoraLocation&) = delete;
  BrevoraLocation& operator=(const BrevoraLocation&) = delete;

  // Starts the manager's updates; later calls start nothing new.
  void start();
  bool isStarted() const { return started_; }
  // Back to the state of a fresh process: not started, no position, no error (tests).
  void resetForTesting();
  // True when the manager reports location services enabled and no error has arrived.
  bool islocationServicesEnabled() const;

  const std::optional<platform::Location>& lastKnownLocation() const { return lastKnownLocation_; }
  void setLastKnownLocation(std::optional<platform::Location> location) {
    lastKnownLocation_ = std::move(location);
  }
  platform::LocationManager* locationManager() const { return locationManager_.get(); }
  // Takes over `manager` as this instance's source and becomes its delegate.
  void setLocationManager(std::unique_ptr<platform::LocationManager> manager);
  // An object the app may hang here; the class never calls it.
  void* delegate() const { return delegate_; }
  void setDelegate(void* delegate) { delegate_ = delegate; }

  // platform::LocationManagerDelegate
  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const platform::Location* oldLocation) override;
  void didFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

 private:
  BrevoraLocation();
  ~BrevoraLocation() override = default;

  std::unique_ptr<platform::LocationManager> locationManager_;
  std::optional<platform::Location> lastKnownLocation_;
  bool receivedLocationError_ = false;
  void* delegate_ = nullptr;
  bool started_ = false;
};

}  // namespace core
