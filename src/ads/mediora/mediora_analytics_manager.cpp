#include "ads/mediora/mediora_analytics_manager.h"

namespace ads::mediora {

MedioraAnalyticsManager& MedioraAnalyticsManager::sharedInstance() {
  static MedioraAnalyticsManager instance;
  return instance;
}

void MedioraAnalyticsManager::initializeWithAppID(std::optional<std::string> appID,
                                                  std::optional<std::string> appVersion,
                                                  platform::LocationManager* locationManager,
                                                  bool locationTracking) {
  if (appID) appID_ = std::move(appID);
  if (appVersion) appVersion_ = std::move(appVersion);
  // A given location manager means tracking with it; without one the flag decides.
  locationTracking_ = locationManager != nullptr || locationTracking;
  trackingStarted_ = true;
}

}  // namespace ads::mediora
