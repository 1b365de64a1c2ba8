#include "platform/device/location_manager.h"

#include <gtest/gtest.h>

#include "support/run_loop_wait.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace platform {
namespace {

struct RecordingDelegate : LocationManagerDelegate {
  std::vector<Location> updates;
  std::vector<std::optional<Location>> previous;
  std::vector<Error> errors;
  void didUpdateToLocation(LocationManager&, const Location& location,
                           const Location* oldLocation) override {
    updates.push_back(location);
    previous.push_back(oldLocation ? std::optional(*oldLocation) : std::nullopt);
  }
  void didFailWithError(LocationManager&, const Error& error) override { errors.push_back(error); }
};

// Lets every task already posted to the main loop run.
void drainMainLoop() {
  bool done = false;
  RunLoop::main().post([&] { done = true; });
  ASSERT_TRUE(testsupport::waitFor([&] { return done; }));
}

TEST(LocationManagerTest, SettingGivesOnePositionLater) {
  ScopedSetting setting("location", "48.8566, 2.3522,25");
  EXPECT_TRUE(LocationManager::locationServicesEnabled());
  RecordingDelegate delegate;
  LocationManager manager;
  manager.setDelegate(&delegate);
  Date before = Date::now();
  manager.startUpdatingLocation();
  manager.startUpdatingLocation();        // already updating: nothing more
  EXPECT_TRUE(delegate.updates.empty());  // never inside the call
  ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.updates.empty(); }));
  drainMainLoop();
  ASSERT_EQ(delegate.updates.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate.updates[0].latitude, 48.8566);
  EXPECT_DOUBLE_EQ(delegate.updates[0].longitude, 2.3522);
  EXPECT_DOUBLE_EQ(delegate.updates[0].horizontalAccuracy, 25);
  EXPECT_DOUBLE_EQ(delegate.updates[0].verticalAccuracy, 0);  // the setting gives no altitude
  EXPECT_GE(delegate.updates[0].timestamp, before);
  EXPECT_EQ(delegate.previous[0], std::nullopt);
  EXPECT_EQ(manager.location(), delegate.updates[0]);
  EXPECT_TRUE(delegate.errors.empty());
}

TEST(LocationManagerTest, DeniedGivesAnError) {
  ScopedSetting setting("location", "denied");
  EXPECT_TRUE(LocationManager::locationServicesEnabled());
  RecordingDelegate delegate;
  LocationManager manager;
  manager.setDelegate(&delegate);
  manager.startUpdatingLocation();
  ASSERT_TRUE(testsupport::waitFor([&] { return !delegate.errors.empty(); }));
  EXPECT_EQ(delegate.errors[0].domain, "kCLErrorDomain");
  EXPECT_EQ(delegate.errors[0].code, kCLErrorDenied);
  EXPECT_TRUE(delegate.updates.empty());
  EXPECT_FALSE(manager.location());
}

TEST(LocationManagerTest, UnsetOrMalformedSettingDeliversNothing) {
  struct Case {
    const char* value;  // nullptr: unset
    bool logged;
  } cases[] = {{nullptr, false},  {"somewhere", true}, {"91,0", true},
               {"1,2,3,4", true}, {"1,", true},        {"1,2,-5", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::optional<ScopedSetting> setting;
    if (c.value) setting.emplace("location", c.value);
    EXPECT_FALSE(LocationManager::locationServicesEnabled());
    ScopedLogCapture capture;
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    manager.startUpdatingLocation();
    drainMainLoop();
    EXPECT_TRUE(delegate.updates.empty());
    EXPECT_TRUE(delegate.errors.empty());
    EXPECT_EQ(capture.contains("\"location\""), c.logged);
  }
}

TEST(LocationManagerTest, PendingDeliveryIsDroppedWhenManagerGoesOrStops) {
  ScopedSetting setting("location", "1,2");
  RecordingDelegate delegate;
  {
    LocationManager manager;
    manager.setDelegate(&delegate);
    manager.startUpdatingLocation();
  }
  LocationManager stopped;
  stopped.setDelegate(&delegate);
  stopped.startUpdatingLocation();
  stopped.stopUpdatingLocation();
  drainMainLoop();
  EXPECT_TRUE(delegate.updates.empty());
}

TEST(LocationManagerTest, SimulatedUpdatesCarryThePreviousPosition) {
  RecordingDelegate delegate;
  LocationManager manager;
  manager.setDelegate(&delegate);
  Location a{1, 2, 5, Date{100}}, b{3, 4, 5, Date{200}};
  manager.simulateUpdateForTesting(a);
  manager.simulateUpdateForTesting(b);
  manager.simulateErrorForTesting(Error{"kCLErrorDomain", kCLErrorLocationUnknown, {}});
  ASSERT_EQ(delegate.updates, (std::vector<Location>{a, b}));
  EXPECT_EQ(delegate.previous[1], a);
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(manager.location(), b);
}

}  // namespace
}  // namespace platform
