/*
 * Tests the setting-driven reverse geocoder. GeocoderRecorder counts and keeps each delegate
 * answer. One table runs well-formed, unset and malformed settings through start() and a run-loop
 * drain. A second test shows that cancel() and destruction suppress the posted answer, and that a
 * cancelled geocoder can query again.
 */
#include "platform/device/reverse_geocoder.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

// Keeps the last placemark or error and counts every answer, so a test can tell one answer from
// none or two.
struct GeocoderRecorder : ReverseGeocoderDelegate {
  std::optional<Placemark> placemark;
  std::optional<Error> error;
  int answers = 0;
  void reverseGeocoderDidFindPlacemark(ReverseGeocoder&, const Placemark& p) override {
    placemark = p;
    ++answers;
  }
  void reverseGeocoderDidFailWithError(ReverseGeocoder&, const Error& e) override {
    error = e;
    ++answers;
  }
};

TEST(ReverseGeocoderTest, AnswersFromTheSettingLaterOnTheMainLoop) {
  // Marks this thread as the main one, since answers are posted to the main run loop.
  RunLoop::setMainThread();
  struct Case {
    const char* setting;  // nullptr: unset
    const char* locality;  // nullptr: an error is expected
    const char* area;
    const char* country;
  };
  const Case cases[] = {
      {"Harbour Town, Cumbria", "Harbour Town", "Cumbria", ""},
      {"Kendal,Cumbria,United Kingdom", "Kendal", "Cumbria", "United Kingdom"},
      {nullptr, nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"Kendal", nullptr, nullptr, nullptr},
      {",Cumbria", nullptr, nullptr, nullptr},
      {"a,b,c,d", nullptr, nullptr, nullptr},
  };
  // Two names give an empty country. An unset or empty setting, a single name, an empty locality
  // and four names all fail with placemark-not-found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    std::optional<ScopedSetting> setting;
    if (c.setting) setting.emplace(kReverseGeocoderSetting, Value(c.setting));
    GeocoderRecorder delegate;
    ReverseGeocoder geocoder(54.32, -2.745);
    geocoder.setDelegate(&delegate);
    geocoder.start();
    EXPECT_TRUE(geocoder.isQuerying());
    EXPECT_EQ(delegate.answers, 0);  // never inside start()
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(delegate.answers, 1);
    EXPECT_FALSE(geocoder.isQuerying());
    if (c.locality) {
      ASSERT_TRUE(delegate.placemark);
      EXPECT_EQ(delegate.placemark->locality, c.locality);
      EXPECT_EQ(delegate.placemark->administrativeArea, c.area);
      EXPECT_EQ(delegate.placemark->country, c.country);
      // The coordinate comes from the geocoder, not from the setting.
      EXPECT_DOUBLE_EQ(delegate.placemark->latitude, 54.32);
      EXPECT_DOUBLE_EQ(delegate.placemark->longitude, -2.745);
    } else {
      ASSERT_TRUE(delegate.error);
      EXPECT_EQ(delegate.error->domain, kMKErrorDomain);
      EXPECT_EQ(delegate.error->code, kMKErrorPlacemarkNotFound);
    }
  }
}

TEST(ReverseGeocoderTest, CancelledOrDestroyedQueriesReportNothing) {
  RunLoop::setMainThread();
  ScopedSetting setting(kReverseGeocoderSetting, Value("Kendal,Cumbria"));
  GeocoderRecorder delegate;
  ReverseGeocoder cancelled(1, 2);
  cancelled.setDelegate(&delegate);
  cancelled.start();
  // Cancelled before the loop runs, so its posted answer must be dropped.
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isQuerying());
  {
    auto destroyed = std::make_unique<ReverseGeocoder>(1, 2);
    destroyed->setDelegate(&delegate);
    // Destroyed with its answer still queued; the delegate outlives it and must hear nothing.
    destroyed->start();
  }
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(delegate.answers, 0);
  // A cancelled geocoder may ask again.
  cancelled.start();
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(delegate.answers, 1);
}

}  // namespace
}  // namespace platform
