/*
 * Tests the shared location source in one process: concurrent first calls get one instance, a
 * fresh instance has no position and is its manager's delegate, each delivered position is stored
 * and announced once, and an error turns services off for good while later positions are still
 * stored and announced. Announcements counts posts of the notification while it is alive. The
 * tests share the instance's state, so their order matters.
 */
#include "core/brevora_location.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/run_loop_wait.h"
#include "platform/base/notification_center.h"
#include "platform/base/settings.h"

namespace core {
namespace {

using platform::Location;
using platform::NotificationCenter;

// Counts "did_update_location" and checks what each one carries.
struct Announcements {
  int count = 0;
  NotificationCenter::Observation observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kDidUpdateLocationNotification), nullptr,
      [this](const platform::Notification& n) {
        // Each post must carry the shared instance as its object and null user info; observers are
        // expected to read the position from lastKnownLocation().
        EXPECT_EQ(n.object, &BrevoraLocation::sharedInstance());
        EXPECT_TRUE(n.userInfo.isNull());
        ++count;
      });
};

// The shared instance lives for the whole test program: these tests run in order and
// the error test comes last, since an error is never forgotten.

TEST(BrevoraLocationTest, OneInstanceWhoeverAsksFirst) {
  // Four threads race to be the first caller; every slot must hold the address a later call
  // returns, which exercises the lock in sharedInstance().
  std::vector<BrevoraLocation*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = &BrevoraLocation::sharedInstance(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, &BrevoraLocation::sharedInstance());
}

// Holds only before any start or update; the delegate check shows the constructor's
// setLocationManager() wired the manager to the instance.
TEST(BrevoraLocationTest, NoPositionBeforeTheFirstUpdate) {
  auto& location = BrevoraLocation::sharedInstance();
  EXPECT_FALSE(location.lastKnownLocation());
  EXPECT_FALSE(location.isStarted());
  EXPECT_EQ(location.locationManager()->delegate(), &location);
}

TEST(BrevoraLocationTest, EachUpdateIsStoredAndAnnouncedOnce) {
  // The first position delivered after start carries this setting's first two fields, 52.52 and
  // 13.405, as the assertions below check.
  platform::ScopedSetting setting("location", "52.52,13.405,30");
  auto& location = BrevoraLocation::sharedInstance();
  Announcements announcements;
  location.start();
  EXPECT_TRUE(location.isStarted());
  EXPECT_TRUE(location.islocationServicesEnabled());
  // The first delivery after start does not come within start() itself, so the test waits for the
  // count instead of reading it at once.
  ASSERT_TRUE(testsupport::waitFor([&] { return announcements.count == 1; }));
  ASSERT_TRUE(location.lastKnownLocation());
  EXPECT_DOUBLE_EQ(location.lastKnownLocation()->latitude, 52.52);
  EXPECT_DOUBLE_EQ(location.lastKnownLocation()->longitude, 13.405);

  Location next{48.1, 11.6, 10, platform::Date{1000}};
  // A simulated update is delivered synchronously: the count is 2 right after the call and the
  // stored position equals `next`.
  location.locationManager()->simulateUpdateForTesting(next);
  EXPECT_EQ(announcements.count, 2);  // posted synchronously, once
  EXPECT_EQ(location.lastKnownLocation(), next);

  location.start();  // again: no new delivery
  // Runs the posted work so that any delivery queued by the second start would already show in the
  // count.
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(announcements.count, 2);
}

TEST(BrevoraLocationTest, ErrorThenPositionStoresItButServicesStayOff) {
  platform::ScopedSetting setting("location", "1,2");
  auto& location = BrevoraLocation::sharedInstance();
  Announcements announcements;
  EXPECT_TRUE(location.islocationServicesEnabled());
  // The error only sets the flag: nothing is posted, so the count stays 0.
  location.locationManager()->simulateErrorForTesting(
      platform::Error{std::string(platform::kCLErrorDomain), platform::kCLErrorDenied, {}});
  EXPECT_FALSE(location.islocationServicesEnabled());
  EXPECT_EQ(announcements.count, 0);

  Location after{10, 20, 5, platform::Date{2000}};
  // A later position is stored and announced as usual, but the services stay reported off.
  location.locationManager()->simulateUpdateForTesting(after);
  EXPECT_EQ(location.lastKnownLocation(), after);
  EXPECT_EQ(announcements.count, 1);
  EXPECT_FALSE(location.islocationServicesEnabled());
}

}  // namespace
}  // namespace core
