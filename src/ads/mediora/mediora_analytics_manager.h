// MedioraAnalyticsManager: the analytics side of the Mediora ad client, as far as the
// launch uses it.
//
// The app's class initialisation hands it the application id when the configured ad
// network is Mediora. The manager records what it was given; tracking, the event store
// and uploads arrive with the Mediora client itself.
//
// Thread safety: call on the main thread.
#pragma once

#include <optional>
#include <string>

namespace platform {
class LocationManager;
}

namespace ads::mediora {

class MedioraAnalyticsManager {
 public:
  static MedioraAnalyticsManager& sharedInstance();

  // Sets the application id and the version when given; with a location manager tracking
  // uses it, otherwise `locationTracking` switches location tracking.
  void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                           platform::LocationManager* locationManager, bool locationTracking);

  const std::optional<std::string>& appID() const { return appID_; }
  const std::optional<std::string>& appVersion() const { return appVersion_; }
  bool trackingStarted() const { return trackingStarted_; }
  bool locationTracking() const { return locationTracking_; }

  void resetForTesting() { *this = MedioraAnalyticsManager(); }

 private:
  MedioraAnalyticsManager() = default;

  std::optional<std::string> appID_;
  std::optional<std::string> appVersion_;
  bool trackingStarted_ = false;
  bool locationTracking_ = false;
};

}  // namespace ads::mediora
