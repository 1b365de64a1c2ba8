/*
 * Tests how a location search decides which updates to keep and when to stop listening. A lambda
 * makes TallyUtil read the fixture's clock_, so each case can place a search and a fix at exact
 * times without waiting. Each case starts a fresh search at kNow and moves the clock. It then
 * delivers one simulated update and checks whether the search kept the location and whether the
 * manager stopped updating. Separate tests check the requested accuracy and that a delivered error
 * is kept and ends the search.
 */
#include "ads/tally/tally_location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ads/tally/tally_util.h"
#include "platform/base/settings.h"

namespace ads::tally {
namespace {

using platform::Date;

// A fixed start time, so fix ages and the seconds into each search give the same results on every
// run.
constexpr double kNow = 1308139200.0;

class TallyLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every date TallyUtil asks for now comes from clock_, so a test moves time by assigning
    // clock_.
    TallyUtil::setDateSourceForTesting([this] { return Date::fromTimeIntervalSince1970(clock_); });
  }
  // The SetUp lambda captures this; clearing it here keeps it from reading clock_ after the
  // fixture is gone.
  void TearDown() override { TallyUtil::setDateSourceForTesting(nullptr); }

  // The fix's timestamp is ageSeconds before the current clock_, so a negative age puts it in the
  // future; the coordinates never vary, only accuracy and age.
  platform::Location fix(double horizontal, double vertical, double ageSeconds = 0) {
    return {.latitude = 48.1,
            .longitude = 11.5,
            .horizontalAccuracy = horizontal,
            .timestamp = Date::fromTimeIntervalSince1970(clock_ - ageSeconds),
            .verticalAccuracy = vertical};
  }

  // Location services on, so the search is the manager's delegate.
  platform::ScopedSetting services_{"location", platform::Value("denied")};
  double clock_ = kNow;
};

TEST_F(TallyLocationTest, StopsAtAnAccurateFixOrAfterThirtySeconds) {
  struct Case {
    const char* what;
    double secondsIntoSearch;
    double horizontal, vertical, age;
    bool kept, stops;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The table as written: at 10 s, 50 m and 80 m stop the search, while 150 m vertical, 200 m
  // horizontal or a NaN horizontal keep it running but are still kept. At 31 s even 500 m stops
  // it. A fix an hour old or an hour ahead is not kept at all.
  const Case cases[] = {
      {"10 s, 200 m horizontal", 10, 200, 10, 0, true, false},
      {"10 s, 50 m and 80 m", 10, 50, 80, 0, true, true},
      {"10 s, 50 m and 150 m vertical", 10, 50, 150, 0, true, false},
      {"10 s, horizontal not a number", 10, nan, 10, 0, true, false},
      {"31 s, 500 m", 31, 500, 500, 0, true, true},
      {"an hour old", 10, 10, 10, 3600, false, false},
      {"an hour ahead", 10, 10, 10, -3600, false, false},
  };
  for (const auto& c : cases) {
    TallyLocation search;
    // clock_ is shared across loop passes, so each case restarts at kNow before the search begins.
    clock_ = kNow;
    search.get();
    // Advancing after get() lands the update that many seconds into the search; the fix's age is
    // then measured from this later clock.
    clock_ += c.secondsIntoSearch;
    // Without the search as delegate the simulated update would never reach it and both
    // expectations would test nothing.
    ASSERT_EQ(search.locationManager().delegate(), &search) << c.what;
    search.locationManager().simulateUpdateForTesting(fix(c.horizontal, c.vertical, c.age));
    EXPECT_EQ(search.location().has_value(), c.kept) << c.what;
    // stops is compared against the negation, since the manager reports whether it is still
    // updating.
    EXPECT_EQ(!search.locationManager().isUpdatingLocation(), c.stops) << c.what;
  }
}

TEST_F(TallyLocationTest, AsksForHundredMetreAccuracy) {
  TallyLocation search;
  EXPECT_EQ(search.locationManager().desiredAccuracy(), platform::kCLLocationAccuracyHundredMeters);
}

TEST_F(TallyLocationTest, AnErrorIsKeptAndEndsTheSearch) {
  TallyLocation search;
  search.get();
  // The error is built from the platform's domain and its denied code with no extra information.
  search.locationManager().simulateErrorForTesting(
      {std::string(platform::kCLErrorDomain), platform::kCLErrorDenied, {}});
  ASSERT_TRUE(search.locationError());
  EXPECT_EQ(search.locationError()->code, platform::kCLErrorDenied);
  EXPECT_FALSE(search.locationManager().isUpdatingLocation());
}

}  // namespace
}  // namespace ads::tally
