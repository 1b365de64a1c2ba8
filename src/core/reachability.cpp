/*
 * Answers whether the default route, the link-local network or a configured host can be reached
 * without first making a connection, reading the platform's flags afresh for each question.
 * Targets are cached one per key (the host name or address text) in reachabilityQueries_, each
 * owned by a ReachabilityQuery that reachabilityRefForHostName or reachabilityRefForAddress makes
 * on first use. While the shared instance's notifications flag is on, those two also schedule the
 * query on the calling thread's run loop, with a callback that posts the change notification. The
 * status methods pass flags through isReachableWithoutRequiringConnection and then
 * statusFromFlags.
 */
#include "core/reachability.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace core {
namespace {

// Callers reach this only after the flags were found reachable. It only separates the transient
// case: reachable plus transient gives 1, and reachable alone gives 2.
NetworkStatus statusFromFlags(platform::ReachabilityFlags flags) {
  return (flags & platform::kReachabilityFlagTransientConnection) ? kReachableViaTransientConnection
                                                                  : kReachableDirectly;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ReachabilityQuery

ReachabilityQuery::ReachabilityQuery(std::string hostNameOrAddress,
                                     std::unique_ptr<platform::NetworkReachability> reachabilityRef)
    : reachabilityRef_(std::move(reachabilityRef)),
      hostNameOrAddress_(std::move(hostNameOrAddress)) {}

// The body runs before reachabilityRef_ is destroyed, so the target is off every run loop before
// it goes.
ReachabilityQuery::~ReachabilityQuery() {
  unscheduleFromAllRunLoops();
}

void ReachabilityQuery::scheduleOnRunLoop(platform::RunLoop* runLoop) {
  // The shared instance's flag governs every instance, including those that clients and tests
  // make.
  if (!Reachability::sharedReachability().networkStatusNotificationsEnabled()) return;
  // Returning when already scheduled keeps runLoops_ free of duplicates, however often a key is
  // asked about.
  if (!reachabilityRef_ || isScheduledOnRunLoop(runLoop)) return;
  startListeningForReachabilityChanges(reachabilityRef_.get(), runLoop);
}

bool ReachabilityQuery::isScheduledOnRunLoop(platform::RunLoop* runLoop) const {
  return std::find(runLoops_.begin(), runLoops_.end(), runLoop) != runLoops_.end();
}

void ReachabilityQuery::startListeningForReachabilityChanges(
    platform::NetworkReachability* reachabilityRef, platform::RunLoop* runLoop) {
  if (!reachabilityRef) return;
  // The callback ignores the flags it gets. Listeners learn only that something changed and must
  // ask again for the status.
  reachabilityRef->setCallback([](platform::ReachabilityFlags) {
    platform::NotificationCenter::defaultCenter().postNotification(
        kNetworkReachabilityChangedNotification);
  });
  reachabilityRef->scheduleWithRunLoop(runLoop);
  if (!isScheduledOnRunLoop(runLoop)) runLoops_.push_back(runLoop);
}

void ReachabilityQuery::unscheduleFromAllRunLoops() {
  if (reachabilityRef_)
    for (auto* runLoop : runLoops_) reachabilityRef_->unscheduleFromRunLoop(runLoop);
  runLoops_.clear();
}

// ---------------------------------------------------------------------------------------
// Reachability

Reachability& Reachability::sharedReachability() {
  static Reachability shared;
  return shared;
}

bool Reachability::isReachableWithoutRequiringConnection(platform::ReachabilityFlags flags) {
  bool reachable = (flags & platform::kReachabilityFlagReachable) != 0;
  bool noConnectionRequired = (flags & platform::kReachabilityFlagConnectionRequired) == 0;
  bool mobileData = (flags & platform::kReachabilityFlagIsWWAN) != 0;
  // Mobile data overrides connection-required. Reachable with connection required gives false,
  // adding the mobile-data bit gives true, and mobile data without reachable gives false.
  return reachable && (mobileData || noConnectionRequired);
}

bool Reachability::isNetworkAvailableFlags(platform::ReachabilityFlags* outFlags) {
  auto* target = reachabilityRefForAddress(kDefaultRouteKey);
  platform::ReachabilityFlags flags = 0;
  if (!target || !target->getFlags(&flags)) return false;
  // outFlags is written whenever the flags were read, even when the answer below is false.
  if (outFlags) *outFlags = flags;
  return isReachableWithoutRequiringConnection(flags);
}

bool Reachability::isAdHocWiFiNetworkAvailableFlags(platform::ReachabilityFlags* outFlags) {
  auto* target = reachabilityRefForAddress(kLinkLocalAddressKey);
  platform::ReachabilityFlags flags = 0;
  if (!target || !target->getFlags(&flags)) return false;
  if (outFlags) *outFlags = flags;
  return isReachableWithoutRequiringConnection(flags);
}

NetworkStatus Reachability::internetConnectionStatus() {
  platform::ReachabilityFlags flags = 0;
  if (!isNetworkAvailableFlags(&flags)) return kNotReachable;
  // Over an ad-hoc link only the local network answers, not the Internet.
  if (flags & platform::kReachabilityFlagIsDirect) return kNotReachable;
  return statusFromFlags(flags);
}

NetworkStatus Reachability::localWiFiConnectionStatus() {
  platform::ReachabilityFlags flags = 0;
  // Needs the direct bit on top of the general test: reachable alone gives 0, and reachable plus
  // direct gives 2.
  if (isAdHocWiFiNetworkAvailableFlags(&flags) && (flags & platform::kReachabilityFlagIsDirect))
    return kReachableDirectly;
  return kNotReachable;
}

NetworkStatus Reachability::remoteHostStatus() {
  platform::NetworkReachability* target = nullptr;
  // A set host name wins. If its target cannot be made, the address is not tried: target stays
  // null and statusForTarget gives 0.
  if (!hostName_.empty()) {
    target = reachabilityRefForHostName(hostName_);
  } else if (!address_.empty()) {
    target = reachabilityRefForAddress(address_);
  } else {
    TESSIVANE_DLOG("No hostName or address specified. Cannot determine reachability.");
    return kNotReachable;
  }
  return statusForTarget(target);
}

NetworkStatus Reachability::statusForTarget(platform::NetworkReachability* target) {
  platform::ReachabilityFlags flags = 0;
  // Unlike internetConnectionStatus, the direct bit is not excluded here, so a host reached over
  // an ad-hoc link still counts.
  if (!target || !target->getFlags(&flags) || !isReachableWithoutRequiringConnection(flags))
    return kNotReachable;
  return statusFromFlags(flags);
}

ReachabilityQuery* Reachability::queryForKey(std::string_view key) const {
  auto it = reachabilityQueries_.find(key);
  return it == reachabilityQueries_.end() ? nullptr : it->second.get();
}

ReachabilityQuery* Reachability::storeQuery(std::string key,
                                            std::unique_ptr<platform::NetworkReachability> target) {
  auto query = std::make_unique<ReachabilityQuery>(key, std::move(target));
  auto* raw = query.get();
  // insert_or_assign would replace a query under the same key, but callers come here only after
  // queryForKey missed. The raw pointer stays valid while the map keeps the entry.
  reachabilityQueries_.insert_or_assign(std::move(key), std::move(query));
  return raw;
}

platform::NetworkReachability* Reachability::reachabilityRefForHostName(std::string_view hostName) {
  if (hostName.empty()) return nullptr;
  auto* query = queryForKey(hostName);
  if (!query) {
    auto target = platform::NetworkReachability::createWithName(hostName);
    // Nothing is stored on failure, so the next question tries to make the target again and logs
    // again.
    if (!target) {
      TESSIVANE_DLOG("Failed to create SCNetworkReachabilityRef for host: " +
                     std::string(hostName));
      return nullptr;
    }
    query = storeQuery(std::string(hostName), std::move(target));
  }
  // Checked here too so that no run loop is made for a thread only to be left unused.
  if (sharedReachability().networkStatusNotificationsEnabled())
    query->scheduleOnRunLoop(&platform::RunLoop::current());
  return query->reachabilityRef();
}

platform::NetworkReachability* Reachability::reachabilityRefForAddress(std::string_view address) {
  if (address.empty()) return nullptr;
  auto* query = queryForKey(address);
  if (!query) {
    sockaddr_in socketAddress{};
    if (!addressFromString(address, &socketAddress)) {
      TESSIVANE_DLOG("Failed to convert an IP address string to a sockaddr_in: " +
                     std::string(address));
      return nullptr;
    }
    auto target = platform::NetworkReachability::createWithAddress(socketAddress);
    if (!target) {
      TESSIVANE_DLOG("Failed to create SCNetworkReachabilityRef for address: " +
                     std::string(address));
      return nullptr;
    }
    query = storeQuery(std::string(address), std::move(target));
  }
  // Checked here too so that no run loop is made for a thread only to be left unused.
  if (sharedReachability().networkStatusNotificationsEnabled())
    query->scheduleOnRunLoop(&platform::RunLoop::current());
  return query->reachabilityRef();
}

bool Reachability::addressFromString(std::string_view text, sockaddr_in* address) {
  if (text.empty() || !address) return false;
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = 0;
  std::string copy(text);
  // inet_pton with AF_INET returns 1 only for four dotted decimal parts; text such as "1.2.3" or
  // "::1" gives 0.
  return inet_pton(AF_INET, copy.c_str(), &address->sin_addr) == 1;
}

bool Reachability::isHostReachable(std::string_view hostName) {
  if (hostName.empty()) return false;
  auto target = platform::NetworkReachability::createWithName(hostName);
  platform::ReachabilityFlags flags = 0;
  if (!target || !target->getFlags(&flags)) return false;
  return isReachableWithoutRequiringConnection(flags);
}

void Reachability::stopListeningForReachabilityChanges() {
  // The queries stay in the map and only their scheduling ends. A later question asked with the
  // flag on schedules them again.
  for (auto& [key, query] : reachabilityQueries_) query->unscheduleFromAllRunLoops();
}

}  // namespace core
