// core::Reachability: can the Internet, an ad-hoc Wi-Fi link or a given host be reached
// without first making a connection?
//
// Answers come from the platform's reachability flags (platform::NetworkReachability),
// read afresh on every question, so nothing here waits. One ReachabilityQuery is kept per
// host name or address asked about, and reused for every later question on that key.
//
// Network status: 0 not reachable; 1 reachable over a transient connection (flag bit 0);
// 2 reachable otherwise.
//
// Questions that cannot be answered (no host configured, an address that is not dotted
// IPv4, a target the platform refuses) are programming errors: they are logged through
// the debug log and answered "not reachable", so that a caller asking about an arbitrary
// host (a web page, for instance) simply hears "no".
//
// Change notifications: a query schedules its target on a run loop only while
// networkStatusNotificationsEnabled() is on; the change callback then posts
// "kNetworkReachabilityChangedNotification" (no object) whenever the target's flags change.
// The web app's Network command turns the flag on once a page has asked about a host.
//
// Ownership: the shared instance lives until the process ends and owns its queries; a
// query owns its platform target and keeps plain run-loop pointers as identities.
// Thread safety: main thread only; no locks.
#pragma once

#include <netinet/in.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/network_reachability.h"

namespace platform {
class RunLoop;
}

namespace core {

using NetworkStatus = int;
inline constexpr NetworkStatus kNotReachable = 0;
inline constexpr NetworkStatus kReachableViaTransientConnection = 1;
inline constexpr NetworkStatus kReachableDirectly = 2;

inline constexpr std::string_view kDefaultRouteKey = "0.0.0.0";
inline constexpr std::string_view kLinkLocalAddressKey = "169.254.0.0";
inline constexpr std::string_view kNetworkReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

class ReachabilityQuery {
 public:
  ReachabilityQuery(std::string hostNameOrAddress,
                    std::unique_ptr<platform::NetworkReachability> reachabilityRef);
  ~ReachabilityQuery();
  ReachabilityQuery(const ReachabilityQuery&) = delete;
  ReachabilityQuery& operator=(const ReachabilityQuery&) = delete;

  platform::NetworkReachability* reachabilityRef() const { return reachabilityRef_.get(); }
  const std::vector<platform::RunLoop*>& runLoops() const { return runLoops_; }
  const std::string& hostNameOrAddress() const { return hostNameOrAddress_; }

  // Schedules the target on `runLoop` when the shared instance's notifications flag is on
  // and it is not yet scheduled there.
  void scheduleOnRunLoop(platform::RunLoop* runLoop);
  bool isScheduledOnRunLoop(platform::RunLoop* runLoop) const;
  // Installs the change callback on `reachabilityRef` and schedules it on `runLoop`.
  void startListeningForReachabilityChanges(platform::NetworkReachability* reachabilityRef,
                                            platform::RunLoop* runLoop);
  // Unschedules the target from every run loop in the list and empties it.
  void unscheduleFromAllRunLoops();

 private:
  std::unique_ptr<platform::NetworkReachability> reachabilityRef_;
  std::vector<platform::RunLoop*> runLoops_;
  std::string hostNameOrAddress_;
};

class Reachability {
 public:
  using Queries = std::map<std::string, std::unique_ptr<ReachabilityQuery>, std::less<>>;

  // The shared instance: no host name, no address, notifications off, no queries.
  static Reachability& sharedReachability();

  // Instances other than the shared one: a client that keeps a host of its own (the
  // Mediora client's MMReachability) and tests. Their notifications follow the shared
  // instance's flag.
  Reachability() = default;
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // True when bit 1 (reachable) is set and either bit 18 (mobile data) is set or bit 2
  // (connection required) is clear.
  static bool isReachableWithoutRequiringConnection(platform::ReachabilityFlags flags);

  // The default-route question; the flags are stored through `outFlags` when given.
  // False when the flags cannot be read.
  bool isNetworkAvailableFlags(platform::ReachabilityFlags* outFlags);
  // The same for the link-local (ad-hoc Wi-Fi) network.
  bool isAdHocWiFiNetworkAvailableFlags(platform::ReachabilityFlags* outFlags);

  // 0 when the default route is not reachable or only over a direct (ad-hoc) link;
  // else 1 over a transient connection, else 2.
  NetworkStatus internetConnectionStatus();
  // 2 when an ad-hoc Wi-Fi link is reachable (with the direct flag), else 0; never 1.
  NetworkStatus localWiFiConnectionStatus();
  // The status of hostName() (preferred) or address(); 0 when neither is set.
  NetworkStatus remoteHostStatus();

  // The query's target for a host name, made on first use; null for an empty name or
  // when the target cannot be made.
  platform::NetworkReachability* reachabilityRefForHostName(std::string_view hostName);
  // The same for a dotted IPv4 address; null when the text is not one.
  platform::NetworkReachability* reachabilityRefForAddress(std::string_view address);
  // Fills an IPv4 socket address (port 0) from dotted text; false for empty or
  // unparsable text.
  static bool addressFromString(std::string_view text, sockaddr_in* address);

  // A one-off question about `hostName`, nothing kept; false for an empty name.
  bool isHostReachable(std::string_view hostName);

  void stopListeningForReachabilityChanges();

  const std::string& hostName() const { return hostName_; }
  void setHostName(std::string hostName) { hostName_ = std::move(hostName); }
  const std::string& address() const { return address_; }
  void setAddress(std::string address) { address_ = std::move(address); }
  bool networkStatusNotificationsEnabled() const { return networkStatusNotificationsEnabled_; }
  void setNetworkStatusNotificationsEnabled(bool enabled) {
    networkStatusNotificationsEnabled_ = enabled;
  }
  const Queries& reachabilityQueries() const { return reachabilityQueries_; }
  void setReachabilityQueries(Queries queries) { reachabilityQueries_ = std::move(queries); }

 private:
  // The query stored under `key`, or null.
  ReachabilityQuery* queryForKey(std::string_view key) const;
  ReachabilityQuery* storeQuery(std::string key,
                                std::unique_ptr<platform::NetworkReachability> target);
  NetworkStatus statusForTarget(platform::NetworkReachability* target);

  bool networkStatusNotificationsEnabled_ = false;
  std::string hostName_;
  std::string address_;
  Queries reachabilityQueries_;
};

}  // namespace core
