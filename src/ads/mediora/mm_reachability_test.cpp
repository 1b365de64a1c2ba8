/*
 * Tests the Mediora reachability in three ways. The status texts must round-trip, the client's
 * instance must answer from the same flags as the core shared instance while asking about its own
 * tracking host, and unreadable flags must read as not connected.
 * ScopedReachabilityFlagsForTesting supplies the flags for its scope, so each case decides what
 * every query sees.
 */
#include "ads/mediora/mm_reachability.h"

#include <gtest/gtest.h>

#include "platform/net/network_reachability.h"

namespace ads::mediora {
namespace {

using namespace platform;

TEST(MMReachabilityTest, StatusTexts) {
  struct Case {
    core::NetworkStatus status;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "NotConnected"},         {1, "CDNConnected"},          {2, "WiFiConnected"},
      {3, "InvalidNetworkStatus"}, {-1, "InvalidNetworkStatus"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MMReachability::stringFromNetworkStatus(c.status), c.text) << c.status;
  for (int status : {0, 1, 2})
    EXPECT_EQ(
        MMReachability::networkStatusFromString(MMReachability::stringFromNetworkStatus(status)),
        status);
  // Lower case, empty text, a digit and a trailing space all fall back to 0, so only the exact
  // texts parse.
  for (std::string_view text : {"InvalidNetworkStatus", "wificonnected", "", "2", "WiFiConnected "})
    EXPECT_EQ(MMReachability::networkStatusFromString(text), 0) << text;
}

TEST(MMReachabilityTest, AnswersFromTheSameFlagsAsTheCoreRules) {
  struct Case {
    const char* name;
    ReachabilityFlags flags;
    core::NetworkStatus internet;
    core::NetworkStatus host;
  };
  // Internet and host statuses match in every case but the ad hoc one, where direct reachability
  // counts for the host and not for the default route.
  const Case cases[] = {
      {"nothing", 0, 0, 0},
      {"reachable", kReachabilityFlagReachable, 2, 2},
      {"transient", kReachabilityFlagReachable | kReachabilityFlagTransientConnection, 1, 1},
      {"connection required", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, 0,
       0},
      {"connection required over mobile data",
       kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagIsWWAN,
       2, 2},
      {"direct (ad hoc)", kReachabilityFlagReachable | kReachabilityFlagIsDirect, 0, 2},
  };
  auto& mm = MMReachability::sharedReachability();
  mm.setHostName("tracking.mediora.invalid");
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Records the host each query names (empty for any other target kind), so the last query after
    // remoteHostStatus can be checked against the tracking host.
    ScopedReachabilityFlagsForTesting flags([&](const ReachabilityTarget& target) {
      asked.push_back(target.kind == ReachabilityTarget::Kind::HostName ? target.hostName : "");
      return std::optional<ReachabilityFlags>(c.flags);
    });
    EXPECT_EQ(mm.internetConnectionStatus(), c.internet) << c.name;
    EXPECT_EQ(core::Reachability::sharedReachability().internetConnectionStatus(), c.internet)
        << c.name;
    EXPECT_EQ(mm.remoteHostStatus(), c.host) << c.name;
    EXPECT_EQ(asked.back(), "tracking.mediora.invalid") << c.name;
  }
  // One default-route target and one host target, however often asked.
  EXPECT_EQ(mm.reachabilityQueries().size(), 2u);
  EXPECT_TRUE(mm.reachabilityQueries().contains(core::kDefaultRouteKey));
  // The client's instance is a separate object from the core shared one, so setting its host name
  // does not touch the app's host.
  EXPECT_NE(&mm, &core::Reachability::sharedReachability());
  EXPECT_FALSE(mm.networkStatusNotificationsEnabled());
}

TEST(MMReachabilityTest, UnreadableFlagsMeanNotConnected) {
  ScopedReachabilityFlagsForTesting flags(
      [](const ReachabilityTarget&) { return std::optional<ReachabilityFlags>(); });
  auto& mm = MMReachability::sharedReachability();
  mm.setHostName("tracking.mediora.invalid");
  EXPECT_EQ(mm.internetConnectionStatus(), 0);
  EXPECT_EQ(mm.remoteHostStatus(), 0);
}

}  // namespace
}  // namespace ads::mediora
