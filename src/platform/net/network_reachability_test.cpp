/*
 * Tests the reachability rules against described machines, and the public API against the setting,
 * a test source and a run loop driven by a virtual clock. The table case checks every target class
 * on one snapshot per machine shape. The setting cases go through getFlags(), which consults the
 * setting before the machine. The scheduling case advances the clock by one check interval per
 * loop turn, so each turn fires the timer once.
 */
#include "platform/net/network_reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"

namespace platform {
namespace {

// Short names for the two answers the tables use: reachable, and reachable plus direct.
constexpr ReachabilityFlags R = kReachabilityFlagReachable;
constexpr ReachabilityFlags RD = kReachabilityFlagReachable | kReachabilityFlagIsDirect;

// Converts dotted text to a host-order address; bad text marks the test failed, so a typo cannot
// pass unnoticed as 0.0.0.0.
std::uint32_t ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return ntohl(a.s_addr);
}

// Targets built directly, bypassing the factories, so computeReachabilityFlags sees exactly the
// kind given.
ReachabilityTarget address(const char* text) {
  return {ReachabilityTarget::Kind::Address, "", ip(text)};
}
ReachabilityTarget host(const char* name) {
  return {ReachabilityTarget::Kind::HostName, name, 0};
}

// An up loopback interface, present in every machine row but the first; it must never make a
// non-loopback target reachable.
NetworkInterfaceInfo lo() {
  return {"lo", true, true, {ip("127.0.0.1")}};
}
// A default route: destination and mask 0, up.
NetworkRouteInfo defaultVia(const char* iface) {
  return {iface, 0, 0, true};
}

// Each row describes one machine and the expected flags for five kinds of target; loopback is R in
// every row, even with no interfaces at all.
TEST(NetworkReachabilityTest, FlagsFollowInterfacesAndRoutes) {
  struct Case {
    const char* name;
    NetworkSnapshot machine;
    ReachabilityFlags defaultRoute, linkLocal, hostName, otherAddress, loopback;
  } cases[] = {
      {"nothing at all", {}, 0, 0, 0, 0, R},
      {"loopback only", {{lo()}, {}}, 0, 0, 0, 0, R},
      {"ethernet with default route",
       {{lo(), {"eth0", true, false, {ip("192.0.2.2")}}}, {defaultVia("eth0")}},
       R,
       0,
       R,
       R,
       R},
      {"ethernet without default route",
       {{lo(), {"eth0", true, false, {ip("192.0.2.2")}}},
        {{"eth0", ip("192.0.2.0"), ip("255.255.255.0"), true}}},
       0,
       0,
       0,
       0,
       R},
      {"default route on a down interface",
       {{lo(), {"eth0", false, false, {ip("192.0.2.2")}}}, {defaultVia("eth0")}},
       0,
       0,
       0,
       0,
       R},
      {"default route on an interface without IPv4",
       {{lo(), {"eth0", true, false, {}}}, {defaultVia("eth0")}},
       0,
       0,
       0,
       0,
       R},
      {"default route that is not up",
       {{lo(), {"eth0", true, false, {ip("192.0.2.2")}}}, {{"eth0", 0, 0, false}}},
       0,
       0,
       0,
       0,
       R},
      {"default route through loopback", {{lo()}, {defaultVia("lo")}}, 0, 0, 0, 0, R},
      {"ad-hoc link only",
       {{lo(), {"wlan0", true, false, {ip("169.254.10.20")}}}, {}},
       0,
       RD,
       0,
       0,
       R},
      {"ad-hoc link on a down interface",
       {{lo(), {"wlan0", false, false, {ip("169.254.10.20")}}}, {}},
       0,
       0,
       0,
       0,
       R},
      {"wifi with both",
       {{lo(), {"wlan0", true, false, {ip("192.168.1.5"), ip("169.254.3.4")}}},
        {defaultVia("wlan0")}},
       R,
       RD,
       R,
       R,
       R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computeReachabilityFlags(address("0.0.0.0"), c.machine), c.defaultRoute);
    // The network address and a host inside 169.254/16 both count as link-local.
    EXPECT_EQ(computeReachabilityFlags(address("169.254.0.0"), c.machine), c.linkLocal);
    EXPECT_EQ(computeReachabilityFlags(address("169.254.77.1"), c.machine), c.linkLocal);
    // Host names are never resolved, so example.com answers exactly as an Internet address does.
    EXPECT_EQ(computeReachabilityFlags(host("example.com"), c.machine), c.hostName);
    EXPECT_EQ(computeReachabilityFlags(address("198.51.100.7"), c.machine), c.otherAddress);
    EXPECT_EQ(computeReachabilityFlags(address("127.0.0.1"), c.machine), c.loopback);
    // Matching of localhost ignores case.
    EXPECT_EQ(computeReachabilityFlags(host("LocalHost"), c.machine), c.loopback);
  }
}

// Each value is set for one loop iteration; targets come from the factories, so getFlags() takes
// the setting path whatever the test host's network.
TEST(NetworkReachabilityTest, SettingOverridesTheMachine) {
  struct Case {
    const char* value;
    ReachabilityFlags defaultRoute, linkLocal, hostName, loopback;
  } cases[] = {
      {"none", 0, 0, 0, 0},
      {"internet", R, 0, R, R},
      {"wifi", R, RD, R, R},
      {"adhoc", 0, RD, 0, R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedSetting setting("reachability", c.value);
    auto check = [](std::unique_ptr<NetworkReachability> target, ReachabilityFlags expected) {
      ASSERT_TRUE(target);
      // A value different from every expected answer, so the test sees that getFlags() wrote the
      // result.
      ReachabilityFlags flags = 0xdead;
      ASSERT_TRUE(target->getFlags(&flags));
      EXPECT_EQ(flags, expected);
    };
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The all-zero AF_INET address is the default-route target, which adhoc leaves unreachable.
    check(NetworkReachability::createWithAddress(any), c.defaultRoute);
    // A dotted name becomes an address target, link-local here.
    check(NetworkReachability::createWithName("169.254.0.0"), c.linkLocal);
    check(NetworkReachability::createWithName("feeds.example.org"), c.hostName);
    check(NetworkReachability::createWithName("127.0.0.1"), c.loopback);
  }
}

// An unknown value falls through to the machine; loopback is reachable there without any
// interface, so the result does not depend on the test host.
TEST(NetworkReachabilityTest, UnknownSettingValueIsLoggedAndIgnored) {
  ScopedSetting setting("reachability", "sometimes");
  ScopedLogCapture capture;
  auto target = NetworkReachability::createWithName("127.0.0.1");
  ReachabilityFlags flags = 0;
  ASSERT_TRUE(target->getFlags(&flags));
  EXPECT_EQ(flags, R);  // loopback, answered by the machine
  // The log line quotes the rejected value.
  EXPECT_TRUE(capture.contains("sometimes"));
}

TEST(NetworkReachabilityTest, CreationRejectsWhatIsNoTarget) {
  EXPECT_EQ(NetworkReachability::createWithName(""), nullptr);
  sockaddr_in wrongFamily{};
  wrongFamily.sin_family = AF_INET6;
  EXPECT_EQ(NetworkReachability::createWithAddress(wrongFamily), nullptr);

  // Text that inet_pton accepts becomes an address in host order, while one extra label below
  // makes it a host name.
  auto named = NetworkReachability::createWithName("10.1.2.3");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->target().kind, ReachabilityTarget::Kind::Address);
  EXPECT_EQ(named->target().address, ip("10.1.2.3"));
  auto byName = NetworkReachability::createWithName("10.1.2.3.example");
  EXPECT_EQ(byName->target().kind, ReachabilityTarget::Kind::HostName);
}

// The setting none would answer 0; the source takes precedence and may even set the WWAN bit,
// which neither the machine nor the setting ever sets.
TEST(NetworkReachabilityTest, TestSourceReplacesSettingAndMayRefuse) {
  ScopedSetting setting("reachability", "none");
  auto target = NetworkReachability::createWithName("example.com");
  {
    ScopedReachabilityFlagsForTesting source(
        [](const ReachabilityTarget& t) -> std::optional<ReachabilityFlags> {
          if (t.hostName == "example.com") return kReachabilityFlagIsWWAN | R;
          return std::nullopt;
        });
    ReachabilityFlags flags = 0;
    ASSERT_TRUE(target->getFlags(&flags));
    EXPECT_EQ(flags, kReachabilityFlagIsWWAN | R);
    // A refused read returns false and must leave the caller's value untouched.
    flags = 77;
    EXPECT_FALSE(NetworkReachability::createWithName("other.example")->getFlags(&flags));
    EXPECT_EQ(flags, 77u);
  }
  // With the source gone, the setting none applies again.
  ReachabilityFlags flags = 1;
  ASSERT_TRUE(target->getFlags(&flags));
  EXPECT_EQ(flags, 0u);
}

// A scheduled target tells of each change once, from its run loop's clock; unscheduled, it
// no longer looks.
TEST(NetworkReachabilityTest, ScheduledTargetCallsBackOnChanges) {
  // The test runs on the main loop, whose timers follow the virtual clock.
  RunLoop::setMainThread();
  VirtualClock clock;
  ScopedSetting online("reachability", "internet");
  auto target = NetworkReachability::createWithName("example.com");
  std::vector<ReachabilityFlags> heard;
  target->setCallback([&](ReachabilityFlags flags) { heard.push_back(flags); });
  // One check interval per turn fires the repeating timer once; the zero timeout keeps runOnce
  // from waiting.
  auto check = [&] {
    clock.advance(kReachabilityCheckInterval);
    (void)RunLoop::main().runOnce(std::chrono::seconds(0));
  };
  // Scheduling reads the baseline, R under internet, so the first tick sees no change.
  ASSERT_TRUE(target->scheduleWithRunLoop(&RunLoop::main()));
  check();
  EXPECT_TRUE(heard.empty()) << "no change yet";
  {
    ScopedSetting offline("reachability", "none");
    // The first tick under none reports 0; the second reads 0 again and stays silent, so a change
    // is heard once.
    check();
    check();
  }
  // The inner setting has ended, so internet applies again and R is reported.
  check();
  EXPECT_EQ(heard, (std::vector<ReachabilityFlags>{0, R}));
  ASSERT_TRUE(target->unscheduleFromRunLoop(&RunLoop::main()));
  // After unscheduling no timer remains, so this change goes unheard.
  ScopedSetting offline("reachability", "none");
  check();
  EXPECT_EQ(heard.size(), 2u);
}

TEST(NetworkReachabilityTest, ParsesTheKernelRouteTable) {
  const char* text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth1\t0000A8C0\t00000000\t0000\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "broken line\n"
      "eth2\tZZZZ\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  auto routes = parseRouteTable(text);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].interfaceName, "eth0");
  EXPECT_EQ(routes[0].destination, 0u);
  EXPECT_EQ(routes[0].mask, 0u);
  // Flags 0003 include the up bit; the eth1 row's 0000 does not, so that route is kept but down.
  EXPECT_TRUE(routes[0].up);
  EXPECT_EQ(routes[1].destination, ip("192.0.2.0"));
  EXPECT_EQ(routes[1].mask, ip("255.255.255.0"));
  EXPECT_EQ(routes[2].destination, ip("192.168.0.0"));
  EXPECT_FALSE(routes[2].up);
}

}  // namespace
}  // namespace platform
