/*
 * Checks Reachability against flags supplied by ScopedReachabilityFlagsForTesting, whose source
 * function gives each target its flags, or none to make the read fail. One table of flag sets pins
 * every status method at once. Other tests cover writing flags back, caching per key, the host
 * name taking precedence over the address, logged unanswerable questions, address parsing,
 * run-loop scheduling tied to the shared notifications flag, and the shared instance.
 */
#include "core/reachability.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace core {
namespace {

using platform::ReachabilityFlags;
using platform::ReachabilityTarget;
using platform::ScopedReachabilityFlagsForTesting;

// Short aliases for the flag bits keep each table row on one line.
constexpr ReachabilityFlags T = platform::kReachabilityFlagTransientConnection;
constexpr ReachabilityFlags R = platform::kReachabilityFlagReachable;
constexpr ReachabilityFlags C = platform::kReachabilityFlagConnectionRequired;
constexpr ReachabilityFlags D = platform::kReachabilityFlagIsDirect;
constexpr ReachabilityFlags W = platform::kReachabilityFlagIsWWAN;

// Every target answers the same flags (or none).
ScopedReachabilityFlagsForTesting::Source everywhere(std::optional<ReachabilityFlags> flags) {
  // The lambda ignores the target, so the default-route, link-local and host queries all see the
  // same flags; nullopt makes every read fail.
  return [flags](const ReachabilityTarget&) { return flags; };
}

TEST(ReachabilityTest, StatusFollowsFlags) {
  // withoutConnection is also what isHostReachable must return. For instance, mobile data with
  // connection required still counts (2), while direct gives internet 0, local Wi-Fi 2 and remote
  // host 2, since only the Internet check excludes the direct bit.
  struct Case {
    const char* name;
    std::optional<ReachabilityFlags> flags;
    bool withoutConnection;
    NetworkStatus internet, localWiFi, remoteHost;
  } cases[] = {
      {"unreadable", std::nullopt, false, 0, 0, 0},
      {"nothing", 0, false, 0, 0, 0},
      {"reachable", R, true, 2, 0, 2},
      {"reachable, transient", R | T, true, 1, 0, 1},
      {"connection required", R | C, false, 0, 0, 0},
      {"connection required over mobile data", R | C | W, true, 2, 0, 2},
      {"mobile data, transient", R | C | W | T, true, 1, 0, 1},
      {"direct (ad-hoc)", R | D, true, 0, 2, 2},
      {"direct, transient", R | D | T, true, 0, 2, 1},
      {"direct but not reachable", D, false, 0, 0, 0},
      {"direct, connection required", R | D | C, false, 0, 0, 0},
      {"mobile data flag alone", W, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedReachabilityFlagsForTesting source(everywhere(c.flags));
    if (c.flags) {
      EXPECT_EQ(Reachability::isReachableWithoutRequiringConnection(*c.flags), c.withoutConnection);
    }
    Reachability reachability;
    reachability.setHostName("feeds.example.org");
    EXPECT_EQ(reachability.internetConnectionStatus(), c.internet);
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), c.localWiFi);
    EXPECT_EQ(reachability.remoteHostStatus(), c.remoteHost);
    EXPECT_EQ(reachability.isHostReachable("feeds.example.org"), c.withoutConnection);
  }
}

TEST(ReachabilityTest, AvailabilityStoresFlagsOnlyWhenRead) {
  Reachability reachability;
  // 99 is a sentinel that shows whether anything was written.
  ReachabilityFlags flags = 99;
  {
    ScopedReachabilityFlagsForTesting source(everywhere(std::nullopt));
    EXPECT_FALSE(reachability.isNetworkAvailableFlags(&flags));
    EXPECT_EQ(flags, 99u);
  }
  ScopedReachabilityFlagsForTesting source(everywhere(R | C));
  EXPECT_FALSE(reachability.isAdHocWiFiNetworkAvailableFlags(&flags));
  // Readable flags are stored even though connection-required makes the answer false.
  EXPECT_EQ(flags, R | C);
  EXPECT_FALSE(reachability.isNetworkAvailableFlags(nullptr));
}

TEST(ReachabilityTest, QueriesAreKeptPerKeyAndReused) {
  ScopedReachabilityFlagsForTesting source(everywhere(R));
  Reachability reachability;
  reachability.internetConnectionStatus();
  // The status call above already made this query, so asking directly returns its target without
  // making another.
  auto* first = reachability.reachabilityRefForAddress(kDefaultRouteKey);
  reachability.internetConnectionStatus();
  reachability.localWiFiConnectionStatus();
  EXPECT_EQ(reachability.reachabilityRefForAddress("0.0.0.0"), first);
  ASSERT_EQ(reachability.reachabilityQueries().size(), 2u);
  EXPECT_TRUE(reachability.reachabilityQueries().contains("0.0.0.0"));
  EXPECT_TRUE(reachability.reachabilityQueries().contains("169.254.0.0"));
  EXPECT_EQ(reachability.reachabilityQueries().at("0.0.0.0")->hostNameOrAddress(), "0.0.0.0");

  // A one-off question keeps nothing.
  EXPECT_TRUE(reachability.isHostReachable("example.com"));
  // isHostReachable builds a throwaway target, so the count stays at 2.
  EXPECT_EQ(reachability.reachabilityQueries().size(), 2u);
}

TEST(ReachabilityTest, HostNameIsPreferredOverAddress) {
  // Host-name targets answer reachable and address targets answer nothing. With only an address
  // set the status is 0; once a host name is added it is 2, though the address is still set.
  ScopedReachabilityFlagsForTesting source(
      [](const ReachabilityTarget& t) -> std::optional<ReachabilityFlags> {
        return t.kind == ReachabilityTarget::Kind::HostName ? R : 0;
      });
  Reachability reachability;
  reachability.setAddress("192.0.2.1");
  EXPECT_EQ(reachability.remoteHostStatus(), kNotReachable);
  reachability.setHostName("example.com");
  EXPECT_EQ(reachability.remoteHostStatus(), kReachableDirectly);
}

TEST(ReachabilityTest, UnanswerableQuestionsAreLoggedAndAnsweredNotReachable) {
  ScopedReachabilityFlagsForTesting source(everywhere(R));
  struct Case {
    const char* hostName;
    const char* address;
    const char* logged;
  } cases[] = {
      {"", "", "No hostName or address specified. Cannot determine reachability."},
      {"", "999.1.2.3", "Failed to convert an IP address string to a sockaddr_in: 999.1.2.3"},
      {"", "example.com", "Failed to convert an IP address string to a sockaddr_in: example.com"},
      {"", "10.0.0.1; rm -rf", "Failed to convert an IP address string to a sockaddr_in"},
  };
  // Each case has a fresh instance and its own log capture. Texts that inet_pton refuses,
  // including a name and an address with trailing characters, are logged and leave no query
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    platform::ScopedLogCapture capture;
    Reachability reachability;
    reachability.setHostName(c.hostName);
    reachability.setAddress(c.address);
    EXPECT_EQ(reachability.remoteHostStatus(), kNotReachable);
    EXPECT_TRUE(capture.contains(c.logged));
    EXPECT_TRUE(reachability.reachabilityQueries().empty());
  }
  Reachability reachability;
  // Empty names return early: no target and no query.
  EXPECT_EQ(reachability.reachabilityRefForHostName(""), nullptr);
  EXPECT_FALSE(reachability.isHostReachable(""));
}

TEST(ReachabilityTest, AddressFromStringFillsAnIPv4SocketAddress) {
  sockaddr_in address{};
  ASSERT_TRUE(Reachability::addressFromString("169.254.0.0", &address));
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(address.sin_port, 0);
  // 169 and 254 are 0xA9 and 0xFE, so the host-order address is 0xA9FE0000.
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0xA9FE0000u);
  EXPECT_EQ(sizeof address, 16u);
  EXPECT_FALSE(Reachability::addressFromString("", &address));
  EXPECT_FALSE(Reachability::addressFromString("1.2.3", &address));
  EXPECT_FALSE(Reachability::addressFromString("::1", &address));
}

TEST(ReachabilityTest, QueriesScheduleOnlyWhileNotificationsAreOn) {
  ScopedReachabilityFlagsForTesting source(everywhere(R));
  auto& shared = Reachability::sharedReachability();
  // The shared flag is process-wide, so this test needs it off at the start and turns it off again
  // before its checks.
  ASSERT_FALSE(shared.networkStatusNotificationsEnabled());
  Reachability reachability;
  reachability.internetConnectionStatus();
  auto* query = reachability.reachabilityQueries().at("0.0.0.0").get();
  // With the flag off, asking creates the query but neither schedules it nor installs the
  // callback.
  EXPECT_TRUE(query->runLoops().empty());
  EXPECT_FALSE(query->reachabilityRef()->hasCallback());

  shared.setNetworkStatusNotificationsEnabled(true);
  reachability.internetConnectionStatus();
  // The second question finds the loop already listed, so exactly one entry results.
  reachability.internetConnectionStatus();
  shared.setNetworkStatusNotificationsEnabled(false);
  auto* loop = &platform::RunLoop::current();
  EXPECT_EQ(query->runLoops(), std::vector<platform::RunLoop*>{loop});
  EXPECT_TRUE(query->reachabilityRef()->isScheduledWithRunLoop(loop));
  EXPECT_TRUE(query->reachabilityRef()->hasCallback());

  // Unscheduling empties the list and takes the target off the loop, while the query itself stays
  // cached.
  reachability.stopListeningForReachabilityChanges();
  EXPECT_TRUE(query->runLoops().empty());
  EXPECT_FALSE(query->reachabilityRef()->isScheduledWithRunLoop(loop));
}

TEST(ReachabilityTest, SharedInstanceIsOneAndStartsEmpty) {
  auto& a = Reachability::sharedReachability();
  EXPECT_EQ(&a, &Reachability::sharedReachability());
  EXPECT_TRUE(a.hostName().empty());
  EXPECT_TRUE(a.address().empty());
}

}  // namespace
}  // namespace core
