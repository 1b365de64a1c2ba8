// MMReachability: the Mediora client's reachability, a core::Reachability of its own
// (same statuses, rule and target cache) that holds the tracking server's host name, so
// that the client's remote-host status asks about its server while the app's shared
// instance keeps its own host. Network statuses also have a text form, which tracked
// events carry.
//
// Notifications stay off: the client reads statuses on demand.
//
// Ownership: the shared instance lives until the process ends.
// Thread safety: main thread only, as core::Reachability; the text conversions are pure.
#pragma once

#include <string_view>

#include "core/reachability.h"

namespace ads::mediora {

class MMReachability : public core::Reachability {
 public:
  // The client's one instance: no host name, no address, notifications off.
  static MMReachability& sharedReachability();

  // 0 "NotConnected", 1 "CDNConnected" (mobile data), 2 "WiFiConnected"; any other
  // status "InvalidNetworkStatus".
  static std::string_view stringFromNetworkStatus(core::NetworkStatus status);
  // The status a text names; any other text (letter case counts) 0.
  static core::NetworkStatus networkStatusFromString(std::string_view text);
};

}  // namespace ads::mediora
