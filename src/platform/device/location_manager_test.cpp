/*
 * Checks LocationManager against the "location" and "heading_available" settings and its test
 * hooks, recording each delegate callback in vectors. Deliveries from startUpdatingLocation arrive
 * later on the main run loop, so the tests wait with testsupport helpers instead of inspecting the
 * delegate right after the call. A final test checks that an Accelerometer reports samples only to
 * its current delegate.
 */
#include "platform/device/location_manager.h"

#include <gtest/gtest.h>

#include "platform/device/accelerometer.h"

#include "support/run_loop_wait.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace platform {
namespace {

struct RecordingDelegate : LocationManagerDelegate {
  std::vector<Location> updates;
  // Parallel to updates: entry i holds the previous position passed with update i, or nullopt when
  // there was none.
  std::vector<std::optional<Location>> previous;
  std::vector<Error> errors;
  void didUpdateToLocation(LocationManager&, const Location& location,
                           const Location* oldLocation) override {
    updates.push_back(location);
    previous.push_back(oldLocation ? std::optional(*oldLocation) : std::nullopt);
  }
  void didFailWithError(LocationManager&, const Error& error) override { errors.push_back(error); }
};

TEST(LocationManagerTest, SettingGivesOnePositionLater) {
  // The space before the second number is trimmed, and the third value becomes horizontalAccuracy.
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
  // After the first update arrives, the work still posted is run, so a second delivery from the
  // repeated start would show in the size check.
  ASSERT_TRUE(testsupport::runPostedWork());
  ASSERT_EQ(delegate.updates.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate.updates[0].latitude, 48.8566);
  EXPECT_DOUBLE_EQ(delegate.updates[0].longitude, 2.3522);
  EXPECT_DOUBLE_EQ(delegate.updates[0].horizontalAccuracy, 25);
  EXPECT_DOUBLE_EQ(delegate.updates[0].verticalAccuracy, 0);  // the setting gives no altitude
  EXPECT_GE(delegate.updates[0].timestamp, before);
  // The first update has no previous position, so the delegate got a null pointer.
  EXPECT_EQ(delegate.previous[0], std::nullopt);
  EXPECT_EQ(manager.location(), delegate.updates[0]);
  EXPECT_TRUE(delegate.errors.empty());
}

TEST(LocationManagerTest, DeniedGivesAnError) {
  ScopedSetting setting("location", "denied");
  // "denied" counts as services enabled, even though only an error is delivered.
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
  // Each value fails parsing: no number, latitude above 90, four numbers, an empty second number,
  // negative accuracy. Only an unset setting returns before the log line, so it alone logs
  // nothing.
  struct Case {
    const char* value;  // nullptr: unset
    bool logged;
  } cases[] = {{nullptr, false},  {"somewhere", true}, {"91,0", true},
               {"1,2,3,4", true}, {"1,", true},        {"1,2,-5", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::optional<ScopedSetting> setting;
    if (c.value) setting.emplace("location", c.value);
    // None of these is "denied" or a valid position, so services read as disabled.
    EXPECT_FALSE(LocationManager::locationServicesEnabled());
    ScopedLogCapture capture;
    RecordingDelegate delegate;
    LocationManager manager;
    manager.setDelegate(&delegate);
    manager.startUpdatingLocation();
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_TRUE(delegate.updates.empty());
    EXPECT_TRUE(delegate.errors.empty());
    // The log message quotes the setting name, which is what the capture looks for.
    EXPECT_EQ(capture.contains("\"location\""), c.logged);
  }
}

TEST(LocationManagerTest, PendingDeliveryIsDroppedWhenManagerGoesOrStops) {
  ScopedSetting setting("location", "1,2");
  RecordingDelegate delegate;
  {
    LocationManager manager;
    manager.setDelegate(&delegate);
    // The manager goes out of scope with its delivery still posted, and the weak handle makes the
    // task skip.
    manager.startUpdatingLocation();
  }
  LocationManager stopped;
  stopped.setDelegate(&delegate);
  stopped.startUpdatingLocation();
  // Stopped before the run loop turns, so the task sees updating_ false and delivers nothing.
  stopped.stopUpdatingLocation();
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_TRUE(delegate.updates.empty());
}

TEST(LocationManagerTest, SimulatedUpdatesCarryThePreviousPosition) {
  RecordingDelegate delegate;
  LocationManager manager;
  manager.setDelegate(&delegate);
  // Fields in order: latitude, longitude, horizontalAccuracy, timestamp. The rest keep their
  // defaults.
  Location a{1, 2, 5, Date{100}}, b{3, 4, 5, Date{200}};
  manager.simulateUpdateForTesting(a);
  manager.simulateUpdateForTesting(b);
  manager.simulateErrorForTesting(Error{"kCLErrorDomain", kCLErrorLocationUnknown, {}});
  ASSERT_EQ(delegate.updates, (std::vector<Location>{a, b}));
  // The second update carries the first as its previous position.
  EXPECT_EQ(delegate.previous[1], a);
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(manager.location(), b);
}

TEST(LocationManagerTest, CompassOnlyWhereTheSettingSaysSo) {
  {
    ScopedSetting none("heading_available", false);
    EXPECT_FALSE(LocationManager::headingAvailable());
  }
  ScopedSetting compass("heading_available", true);
  EXPECT_TRUE(LocationManager::headingAvailable());
  struct HeadingDelegate : LocationManagerDelegate {
    std::vector<double> headings;
    void didUpdateHeading(LocationManager&, const Heading& heading) override {
      headings.push_back(heading.magneticHeading);
    }
  } delegate;
  LocationManager manager;
  manager.setDelegate(&delegate);
  manager.startUpdatingHeading();
  EXPECT_TRUE(manager.isUpdatingHeading());
  // The heading arrives because the hook delivers directly, not because startUpdatingHeading was
  // called.
  manager.simulateHeadingForTesting({270, 271, 5, Date::now()});
  EXPECT_EQ(delegate.headings, std::vector<double>{270});
  manager.stopUpdatingHeading();
  EXPECT_FALSE(manager.isUpdatingHeading());
  // Neither setter was called, so the defaults from the header stay.
  EXPECT_EQ(manager.desiredAccuracy(), kCLLocationAccuracyBest);
  EXPECT_EQ(manager.distanceFilter(), kCLDistanceFilterNone);
}

TEST(AccelerometerTest, OneDelegateHearsTheSamples) {
  struct Recorder : AccelerometerDelegate {
    std::vector<double> xs;
    void didAccelerate(Accelerometer&, const Acceleration& a) override { xs.push_back(a.x); }
  } first, second;
  Accelerometer accelerometer;
  // With no delegate set, this sample reaches no recorder.
  accelerometer.deliver({1, 0, 0, 0});  // no delegate: dropped
  accelerometer.setDelegate(&first);
  accelerometer.setUpdateInterval(0.04);
  accelerometer.deliver({0.5, 0, 0, 0});
  // Replacing the delegate sends later samples to the new one only.
  accelerometer.setDelegate(&second);
  accelerometer.deliver({0.25, 0, 0, 0});
  EXPECT_EQ(first.xs, std::vector<double>{0.5});
  EXPECT_EQ(second.xs, std::vector<double>{0.25});
  EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.04);
}

}  // namespace
}  // namespace platform
