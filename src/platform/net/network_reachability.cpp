/*
 * Answers whether a target can be reached by sorting it into loopback, link-local or anything
 * else, then checking that class against a snapshot of the machine's interfaces and IPv4 routes,
 * or against the override setting. getFlags() picks its source in a fixed order: a test source
 * installed by ScopedReachabilityFlagsForTesting, then a known value of the reachability setting,
 * then a fresh snapshot from getifaddrs and /proc/net/route. Scheduling on run loops adds one
 * repeating timer per loop. Each tick reads the flags again and compares them with lastFlags_, one
 * baseline shared by every loop the target is scheduled on, and calls the callback only when they
 * differ.
 */
#include "platform/net/network_reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/net/net_settings.h"

namespace platform {
namespace {

constexpr std::uint32_t kLinkLocalNetwork = 0xA9FE0000;  // 169.254.0.0
constexpr std::uint32_t kLinkLocalMask = 0xFFFF0000;
constexpr std::uint32_t kLoopbackNetwork = 0x7F000000;  // 127.0.0.0
constexpr std::uint32_t kLoopbackMask = 0xFF000000;
// Only this bit of the route table's Flags column is used; a route without it is kept but marked
// down.
constexpr unsigned kRouteFlagUp = 0x0001;  // RTF_UP

bool isLinkLocal(std::uint32_t address) {
  return (address & kLinkLocalMask) == kLinkLocalNetwork;
}
bool isLoopback(std::uint32_t address) {
  return (address & kLoopbackMask) == kLoopbackNetwork;
}

enum class TargetClass { Loopback, LinkLocal, Other };

TargetClass classify(const ReachabilityTarget& target) {
  if (target.kind == ReachabilityTarget::Kind::HostName) {
    // Only the one name every machine knows without asking anyone; other names are never
    // resolved, so they stand for "somewhere on the Internet".
    return asciiCaseInsensitiveEquals(target.hostName, "localhost") ? TargetClass::Loopback
                                                            : TargetClass::Other;
  }
  if (isLoopback(target.address)) return TargetClass::Loopback;
  if (isLinkLocal(target.address)) return TargetClass::LinkLocal;
  return TargetClass::Other;
}

// Returns the first interface with that name, or null, so a route naming an interface absent from
// the snapshot is never usable.
const NetworkInterfaceInfo* findInterface(const NetworkSnapshot& snapshot, std::string_view name) {
  for (const auto& i : snapshot.interfaces)
    if (i.name == name) return &i;
  return nullptr;
}

// An interface can carry traffic off the machine only when it is up, is not loopback and has at
// least one IPv4 address; null counts as unusable.
bool usable(const NetworkInterfaceInfo* i) {
  return i && i->up && !i->loopback && !i->ipv4Addresses.empty();
}

// A default route needs destination and mask both 0, the up bit and a usable interface, so a
// default route through lo, or through an up eth0 with no IPv4 address, gives no reachability.
bool hasDefaultRoute(const NetworkSnapshot& snapshot) {
  return std::any_of(snapshot.routes.begin(), snapshot.routes.end(), [&](const auto& r) {
    return r.up && r.destination == 0 && r.mask == 0 &&
           usable(findInterface(snapshot, r.interfaceName));
  });
}

bool hasLinkLocalAddress(const NetworkSnapshot& snapshot) {
  return std::any_of(snapshot.interfaces.begin(), snapshot.interfaces.end(), [](const auto& i) {
    return i.up && !i.loopback &&
           std::any_of(i.ipv4Addresses.begin(), i.ipv4Addresses.end(), isLinkLocal);
  });
}

// inet_pton needs a NUL-terminated string, which a string_view need not be, hence the copy; only
// the four-part dotted form parses, so 10.1.2.3.example stays a host name.
std::optional<std::uint32_t> parseDottedAddress(std::string_view text) {
  std::string copy(text);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

// The test source is global and getFlags() may read it from any thread, so every access holds this
// mutex.
std::mutex gTestSourceMutex;
std::unique_ptr<ScopedReachabilityFlagsForTesting::Source> gTestSource;

}  // namespace

// Exact, case-sensitive match; empty or unknown text gives nullopt, which makes getFlags() ask the
// machine.
std::optional<ReachabilityOverride> parseReachabilityOverride(std::string_view text) {
  if (text == "none") return ReachabilityOverride::None;
  if (text == "internet") return ReachabilityOverride::Internet;
  if (text == "wifi") return ReachabilityOverride::WiFi;
  if (text == "adhoc") return ReachabilityOverride::AdHoc;
  return std::nullopt;
}

// Loopback is reachable even with no interfaces; link-local adds the direct bit; every other
// target needs a usable default route.
ReachabilityFlags computeReachabilityFlags(const ReachabilityTarget& target,
                                           const NetworkSnapshot& snapshot) {
  switch (classify(target)) {
    case TargetClass::Loopback:
      return kReachabilityFlagReachable;
    case TargetClass::LinkLocal:
      return hasLinkLocalAddress(snapshot) ? kReachabilityFlagReachable | kReachabilityFlagIsDirect
                                           : 0;
    case TargetClass::Other:
      return hasDefaultRoute(snapshot) ? kReachabilityFlagReachable : 0;
  }
  return 0;
}

// None blocks everything, loopback included; otherwise the class decides: a link-local target
// gives 0 under internet and reachable plus direct under wifi or adhoc, while any other target is
// reachable under internet and wifi only.
ReachabilityFlags overrideReachabilityFlags(const ReachabilityTarget& target,
                                            ReachabilityOverride value) {
  if (value == ReachabilityOverride::None) return 0;
  switch (classify(target)) {
    case TargetClass::Loopback:
      return kReachabilityFlagReachable;
    case TargetClass::LinkLocal:
      return value == ReachabilityOverride::Internet
                 ? 0
                 : kReachabilityFlagReachable | kReachabilityFlagIsDirect;
    case TargetClass::Other:
      return value == ReachabilityOverride::AdHoc ? 0 : kReachabilityFlagReachable;
  }
  return 0;
}

// Columns are split on whitespace and only Iface, Destination, Flags and Mask are kept; a line
// with fewer than eight fields, or a hex field that does not parse whole, is skipped.
std::vector<NetworkRouteInfo> parseRouteTable(std::string_view text) {
  std::vector<NetworkRouteInfo> routes;
  std::istringstream in{std::string(text)};
  std::string line;
  // The first line is dropped whatever it holds, as the table's header.
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask))
      continue;
    // Parses without sign or 0x prefix; end must reach the field's end, so trailing junk rejects
    // the whole line.
    auto hex = [](const std::string& s, std::uint32_t& out) {
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
      return ec == std::errc() && end == s.data() + s.size();
    };
    std::uint32_t dest = 0, msk = 0, flg = 0;
    if (!hex(destination, dest) || !hex(mask, msk) || !hex(flags, flg)) continue;
    // The kernel prints the addresses as the raw network-order words of this machine.
    routes.push_back({iface, ntohl(dest), ntohl(msk), (flg & kRouteFlagUp) != 0});
  }
  return routes;
}

// getifaddrs gives one entry per address of each interface, so entries are merged by name: up and
// loopback are ORed across them and each IPv4 address is appended. If getifaddrs fails or
// /proc/net/route cannot be opened, that half stays empty, which computeReachabilityFlags reads as
// unreachable for all but loopback.
NetworkSnapshot readNetworkSnapshot() {
  NetworkSnapshot snapshot;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    // freeifaddrs runs on every exit from this block.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_name) continue;
      auto it = std::find_if(snapshot.interfaces.begin(), snapshot.interfaces.end(),
                             [&](const auto& i) { return i.name == a->ifa_name; });
      if (it == snapshot.interfaces.end()) {
        snapshot.interfaces.push_back({a->ifa_name, false, false, {}});
        it = std::prev(snapshot.interfaces.end());
      }
      it->up = it->up || (a->ifa_flags & IFF_UP) != 0;
      it->loopback = it->loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
      if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
        sockaddr_in in{};
        // Copied rather than cast: ifa_addr is a generic sockaddr whose family was just checked to
        // be AF_INET.
        std::memcpy(&in, a->ifa_addr, sizeof in);
        it->ipv4Addresses.push_back(ntohl(in.sin_addr.s_addr));
      }
    }
  }
  std::ifstream route("/proc/net/route");
  if (route) {
    std::stringstream text;
    text << route.rdbuf();
    snapshot.routes = parseRouteTable(text.str());
  }
  return snapshot;
}

// The text is kept as hostName even when it parses as an address, so a test source can still match
// by name; an empty name is rejected before any parsing.
std::unique_ptr<NetworkReachability> NetworkReachability::createWithName(
    std::string_view hostName) {
  if (hostName.empty()) return nullptr;
  ReachabilityTarget target;
  if (auto address = parseDottedAddress(hostName)) {
    target.kind = ReachabilityTarget::Kind::Address;
    target.address = *address;
  } else {
    target.kind = ReachabilityTarget::Kind::HostName;
  }
  target.hostName = std::string(hostName);
  return std::unique_ptr<NetworkReachability>(new NetworkReachability(std::move(target)));
}

// Only the IPv4 address is taken, the port is ignored and hostName stays empty; the all-zero
// address is classed Other, so it asks for a default route.
std::unique_ptr<NetworkReachability> NetworkReachability::createWithAddress(
    const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return nullptr;
  ReachabilityTarget target;
  target.kind = ReachabilityTarget::Kind::Address;
  target.address = ntohl(address.sin_addr.s_addr);
  return std::unique_ptr<NetworkReachability>(new NetworkReachability(std::move(target)));
}

// An installed test source answers alone: nullopt from it returns false with *flags untouched. The
// lock covers only that check, so the setting and the snapshot are read unlocked. A null flags
// pointer still performs the read and returns true.
bool NetworkReachability::getFlags(ReachabilityFlags* flags) const {
  {
    std::lock_guard lock(gTestSourceMutex);
    if (gTestSource) {
      auto answer = (*gTestSource)(target_);
      if (!answer) return false;
      if (flags) *flags = *answer;
      return true;
    }
  }
  ReachabilityFlags result = 0;
  if (auto value = parseReachabilityOverride(Settings::shared().get(kReachabilitySetting))) {
    result = overrideReachabilityFlags(target_, *value);
  } else {
    // An unknown non-empty value is logged on every call, every timer tick included, before
    // falling back to the machine; an absent or empty setting falls back silently.
    if (auto given = Settings::shared().given(kReachabilitySetting);
        given && !given->stringValue().empty())
      log("Unknown value of the setting \"reachability\": \"" + given->stringValue() +
          "\"; asking the machine instead.");
    result = computeReachabilityFlags(target_, readNetworkSnapshot());
  }
  if (flags) *flags = result;
  return true;
}

NetworkReachability::~NetworkReachability() = default;

// A null loop is recorded with a null timer, keeping watches_ index-aligned with runLoops_. The
// baseline is read only when none exists, so later loops share the first one's; if that read
// fails, the first successful tick sets it without a callback.
bool NetworkReachability::scheduleWithRunLoop(RunLoop* runLoop) {
  if (isScheduledWithRunLoop(runLoop)) return false;
  runLoops_.push_back(runLoop);
  std::unique_ptr<Timer> watch;
  if (runLoop) {
    if (!lastFlags_) {
      ReachabilityFlags flags = 0;
      if (getFlags(&flags)) lastFlags_ = flags;
    }
    // The timer captures this; keeping it in watches_ ties its life to the scheduling entry and to
    // the target.
    watch = Timer::scheduled(*runLoop, kDefaultRunLoopMode,
                             std::chrono::duration_cast<Duration>(kReachabilityCheckInterval),
                             Timer::Repeats::Yes, [this] { checkForChange(); });
  }
  watches_.push_back(std::move(watch));
  return true;
}

bool NetworkReachability::unscheduleFromRunLoop(RunLoop* runLoop) {
  auto it = std::find(runLoops_.begin(), runLoops_.end(), runLoop);
  if (it == runLoops_.end()) return false;
  // The timer at the same index goes first, because erasing from runLoops_ invalidates it.
  watches_.erase(watches_.begin() + (it - runLoops_.begin()));
  runLoops_.erase(it);
  // With no loop left the baseline is dropped, so a later scheduling takes a fresh one instead of
  // reporting a change that happened while unwatched.
  if (runLoops_.empty()) lastFlags_.reset();
  return true;
}

void NetworkReachability::checkForChange() {
  ReachabilityFlags flags = 0;
  // An empty optional never equals a value, so the first successful read always passes here.
  // Example: baseline reachable, setting switched to none: 0 differs, the baseline becomes 0 and
  // the callback gets 0; the next tick reads 0 again and returns.
  if (!getFlags(&flags) || flags == lastFlags_) return;
  const bool changed = lastFlags_.has_value();
  lastFlags_ = flags;
  if (!changed || !callback_) return;
  // The callback may unschedule or destroy this target: nothing of it is used after.
  Callback callback = callback_;
  callback(flags);
}

bool NetworkReachability::isScheduledWithRunLoop(RunLoop* runLoop) const {
  return std::find(runLoops_.begin(), runLoops_.end(), runLoop) != runLoops_.end();
}

// A second instance replaces the first one's source, and either destructor clears it entirely,
// which is why these do not nest.
ScopedReachabilityFlagsForTesting::ScopedReachabilityFlagsForTesting(Source source) {
  std::lock_guard lock(gTestSourceMutex);
  gTestSource = std::make_unique<Source>(std::move(source));
}

ScopedReachabilityFlagsForTesting::~ScopedReachabilityFlagsForTesting() {
  std::lock_guard lock(gTestSourceMutex);
  gTestSource.reset();
}

}  // namespace platform
