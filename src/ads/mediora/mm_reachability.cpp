/*
 * Gives the Mediora client one reachability instance for the whole process, and maps network
 * statuses to and from the text that tracked events carry.
 */
#include "ads/mediora/mm_reachability.h"

namespace ads::mediora {

MMReachability& MMReachability::sharedReachability() {
  // A function-local static, built on the first call and kept until the process ends.
  static MMReachability shared;
  return shared;
}

std::string_view MMReachability::stringFromNetworkStatus(core::NetworkStatus status) {
  switch (status) {
    case core::kNotReachable:
      return "NotConnected";
    case core::kReachableViaTransientConnection:
      return "CDNConnected";
    case core::kReachableDirectly:
      return "WiFiConnected";
    default:
      return "InvalidNetworkStatus";
  }
}

// This is not an exact inverse: "NotConnected", "InvalidNetworkStatus" and any unknown or
// differently cased text all give kNotReachable.
core::NetworkStatus MMReachability::networkStatusFromString(std::string_view text) {
  if (text == "CDNConnected") return core::kReachableViaTransientConnection;
  if (text == "WiFiConnected") return core::kReachableDirectly;
  return core::kNotReachable;
}

}  // namespace ads::mediora
