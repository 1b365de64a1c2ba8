// platform::NetworkReachability: can a host or address be reached without first making a
// connection?
//
// A target (a host name or an IPv4 address) answers a set of reachability flags with the
// bit values the app's callers test. Nothing here opens a connection or resolves a name:
// the answer comes from the machine's interfaces and routing table, read afresh on every
// getFlags() call, so it is always quick.
//
//   - a host name, the default route 0.0.0.0 or any other address: reachable (bit 1) when
//     an up, non-loopback interface with an IPv4 address carries the default route;
//   - a link-local address (169.254/16, the ad-hoc Wi-Fi network): reachable and direct
//     (bits 1 and 17) when an up, non-loopback interface has a 169.254/16 address;
//   - a loopback address (127/8, or the name "localhost"): reachable.
//
// The setting "reachability" replaces the machine's answer (see ReachabilityOverride), and
// tests can replace both with ScopedReachabilityFlagsForTesting. There is no mobile-data
// network here, so the WWAN bit is never set by the machine or the setting.
//
// The flags computation is a pure function (computeReachabilityFlags) over a small
// NetworkSnapshot, so its rules are tested on described machines.
//
// Changes: while a target is scheduled on a run loop, it reads its flags again every
// kReachabilityCheckInterval of that loop's clock and calls its callback there, with the
// new flags, when they differ from those it read before (a network that comes or goes, or
// the setting changed). Reading is cheap (no connection, no name lookup), so watching
// costs next to nothing.
//
// Ownership: a NetworkReachability is owned by whoever created it; it must be destroyed
// (or unscheduled) on the thread of the loops it is scheduled on, and before them.
// Thread safety: getFlags() and the free functions may be called from any thread; the
// callback and scheduling members belong to the thread that owns the object.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/run_loop.h"

namespace platform {

using ReachabilityFlags = std::uint32_t;
inline constexpr ReachabilityFlags kReachabilityFlagTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityFlagReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityFlagConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityFlagIsDirect = 1u << 17;
inline constexpr ReachabilityFlags kReachabilityFlagIsWWAN = 1u << 18;

// One network interface as far as reachability cares. Addresses are in host byte order.
struct NetworkInterfaceInfo {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::uint32_t> ipv4Addresses;
};

// One IPv4 route. Destination and mask are in host byte order; a default route has both 0.
struct NetworkRouteInfo {
  std::string interfaceName;
  std::uint32_t destination = 0;
  std::uint32_t mask = 0;
  bool up = true;
};

struct NetworkSnapshot {
  std::vector<NetworkInterfaceInfo> interfaces;
  std::vector<NetworkRouteInfo> routes;
};

// What is asked about: a host name (never resolved) or an IPv4 address (host byte order).
struct ReachabilityTarget {
  enum class Kind { HostName, Address };
  Kind kind = Kind::Address;
  std::string hostName;
  std::uint32_t address = 0;
};

// How often a scheduled target looks at its flags again.
inline constexpr std::chrono::seconds kReachabilityCheckInterval{2};

// The values of the setting "reachability":
//   "none"      nothing is reachable;
//   "internet"  the default route, host names and addresses are reachable; link-local not;
//   "wifi"      as "internet", and link-local addresses are reachable with the direct flag;
//   "adhoc"     only link-local addresses are reachable, with the direct flag.
// Loopback stays reachable under every value but "none".
enum class ReachabilityOverride { None, Internet, WiFi, AdHoc };

// The override named by `text`, or nullopt for anything else.
std::optional<ReachabilityOverride> parseReachabilityOverride(std::string_view text);

// The flags of `target` on the machine described by `snapshot`.
ReachabilityFlags computeReachabilityFlags(const ReachabilityTarget& target,
                                           const NetworkSnapshot& snapshot);
// The flags of `target` under a setting override.
ReachabilityFlags overrideReachabilityFlags(const ReachabilityTarget& target,
                                            ReachabilityOverride value);

// Routes read from the text of /proc/net/route; malformed lines are skipped.
std::vector<NetworkRouteInfo> parseRouteTable(std::string_view text);
// This machine's interfaces (getifaddrs) and IPv4 routes (/proc/net/route). Anything that
// cannot be read counts as absent, so the answer is "not reachable", never an error.
NetworkSnapshot readNetworkSnapshot();

class NetworkReachability {
 public:
  using Callback = std::function<void(ReachabilityFlags)>;

  // A target for a host name; null for an empty name. A dotted IPv4 text is taken as
  // that address.
  static std::unique_ptr<NetworkReachability> createWithName(std::string_view hostName);
  // A target for an IPv4 socket address; null when its family is not AF_INET.
  static std::unique_ptr<NetworkReachability> createWithAddress(const sockaddr_in& address);

  ~NetworkReachability();
  NetworkReachability(const NetworkReachability&) = delete;
  NetworkReachability& operator=(const NetworkReachability&) = delete;

  const ReachabilityTarget& target() const { return target_; }

  // The current flags. False (and *flags untouched) when they cannot be read; with the
  // machine or the setting as the source they always can.
  [[nodiscard]] bool getFlags(ReachabilityFlags* flags) const;

  void setCallback(Callback callback) { callback_ = std::move(callback); }
  bool hasCallback() const { return static_cast<bool>(callback_); }
  // False when already scheduled there (schedule) or not scheduled there (unschedule).
  // Scheduled, the target watches its flags from `runLoop` (see the file comment).
  bool scheduleWithRunLoop(RunLoop* runLoop);
  bool unscheduleFromRunLoop(RunLoop* runLoop);
  bool isScheduledWithRunLoop(RunLoop* runLoop) const;

 private:
  explicit NetworkReachability(ReachabilityTarget target) : target_(std::move(target)) {}
  // Reads the flags; calls the callback when they changed since the last reading.
  void checkForChange();

  ReachabilityTarget target_;
  Callback callback_;
  std::vector<RunLoop*> runLoops_;
  std::vector<std::unique_ptr<Timer>> watches_;  // one per entry of runLoops_
  std::optional<ReachabilityFlags> lastFlags_;   // as last read while watching
};

// Test hook: for its lifetime every getFlags() asks `source` instead of the setting and
// the machine; nullopt from the source means "flags cannot be read". Not nestable.
class ScopedReachabilityFlagsForTesting {
 public:
  using Source = std::function<std::optional<ReachabilityFlags>(const ReachabilityTarget&)>;
  explicit ScopedReachabilityFlagsForTesting(Source source);
  ~ScopedReachabilityFlagsForTesting();
  ScopedReachabilityFlagsForTesting(const ScopedReachabilityFlagsForTesting&) = delete;
  ScopedReachabilityFlagsForTesting& operator=(const ScopedReachabilityFlagsForTesting&) = delete;
};

}  // namespace platform
