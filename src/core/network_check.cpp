#include "core/network_check.h"

#include "core/reachability.h"
#include "platform/ui/alert_view.h"

namespace core {
namespace {

// Set by the first alert and never cleared, so the user is told once per run.
bool gNoInternetAlertShown = false;

}  // namespace

bool NetworkCheck::hasWiFi() {
  return Reachability::sharedReachability().localWiFiConnectionStatus() == kReachableDirectly;
}

bool NetworkCheck::hasInternet() {
  if (Reachability::sharedReachability().internetConnectionStatus() != kNotReachable) return true;
  if (!gNoInternetAlertShown) {
    gNoInternetAlertShown = true;
    platform::AlertView::create(std::string(kNoInternetAlertTitle),
                                std::string(kNoInternetAlertMessage), nullptr, "OK")
        ->show();
  }
  return false;
}

void NetworkCheck::resetAlertForTesting() {
  gNoInternetAlertShown = false;
}

}  // namespace core
