/*
 * Runs RefreshTableHeaderView against a throwaway UserDefaults file, a UTC time zone, a
 * reachability setting that reports the Internet and a fixed clock. This makes the stamped lines
 * and states predictable. The tests cover the shared last-updated line, the state texts online and
 * offline, the spinner's effect on the state, the arrow's rotation and recorded animations, and
 * the layout and bottom line from the first drawing.
 */
#include "screens/refresh_table_header_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/alert_view.h"
#include "platform/base/settings.h"
#include "platform/ui/view_dump.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::Date;
using platform::Rect;
using platform::ScopedSetting;
using platform::UserDefaults;

// 2011-03-04 17:05:09 UTC.
const Date kFixedDate = Date::fromTimeIntervalSince1970(1299258309);
// The fixed time is 17:05 in UTC. kDateFormat writes the hour in 12-hour form with the AM or PM
// symbol after the minutes, which gives 05:05:PM.
constexpr const char* kFixedLine = "Last Updated: 03/04/2011 05:05:PM";

class RefreshTableHeaderViewTest : public ::testing::Test {
 protected:
  // The alert and animation records are process-wide, so they are cleared to keep one test from
  // seeing another's.
  void TearDown() override {
    platform::AlertView::clearShownAlerts();
    platform::View::clearAnimations();
  }
  std::unique_ptr<RefreshTableHeaderView> makeHeader(Date now = kFixedDate) {
    // The header sits 65 high just above the content. The clock lambda returns the same date on
    // every call.
    return std::make_unique<RefreshTableHeaderView>(Rect(0, -65, 320, 65), &defaults_,
                                                    [now] { return now; });
  }

  testsupport::TempDir home_;
  // With TZ pinned to UTC, the local-time line matches the fixed strings on any machine.
  testsupport::EnvVar tz_{"TZ", "UTC"};
  // With reachability reporting the Internet, setStatus does not force state 3 unless a test
  // overrides it.
  ScopedSetting internet_{"reachability", platform::Value("internet")};
  // Declared after home_ because members are built in declaration order, and this store's path
  // comes from home_.
  UserDefaults defaults_{home_.path() / "defaults.plist"};
};

TEST_F(RefreshTableHeaderViewTest, FirstHeaderStampsAndStoresTheTimeLaterOnesShowIt) {
  auto first = makeHeader();
  EXPECT_EQ(first->lastUpdatedLabel().text(), kFixedLine);
  EXPECT_EQ(defaults_.stringForKey(RefreshTableHeaderView::kLastRefreshKey), kFixedLine);
  // Stored on disk at once: a fresh store (a relaunch) reads it back.
  UserDefaults relaunched(home_.path() / "defaults.plist");
  EXPECT_EQ(relaunched.stringForKey(RefreshTableHeaderView::kLastRefreshKey), kFixedLine);

  // Its clock is an hour later, but it shows the stored line because the constructor only stamps
  // when nothing is stored. Calling setCurrentDate then moves the hour from 05 to 06.
  auto later = makeHeader(kFixedDate.addingTimeInterval(3600));
  EXPECT_EQ(later->lastUpdatedLabel().text(), kFixedLine);
  later->setCurrentDate();
  EXPECT_EQ(later->lastUpdatedLabel().text(), "Last Updated: 03/04/2011 06:05:PM");
}

TEST_F(RefreshTableHeaderViewTest, MorningUsesAM) {
  // A morning hour in UTC gets the AM symbol.
  auto header = makeHeader(Date::fromTimeIntervalSince1970(1299229200));  // 09:00 UTC
  EXPECT_EQ(header->lastUpdatedLabel().text(), "Last Updated: 03/04/2011 09:00:AM");
}

TEST_F(RefreshTableHeaderViewTest, StatusTexts) {
  auto header = makeHeader();
  EXPECT_EQ(header->currentStatus(), 1);
  EXPECT_EQ(header->statusLabel().text(), "Pull down to refresh...");
  struct Case {
    int status;
    int recorded;
    const char* text;
  } cases[] = {
      {0, 0, "Release to refresh..."},
      {1, 1, "Pull down to refresh..."},
      {2, 2, "Loading..."},
      // An unknown value is recorded and the previous text stays.
      {5, 5, "Loading..."},
      {3, 3, "No Network Connection"},
      {-1, -1, "No Network Connection"},
  };
  // All cases run in order on one header. Unknown values therefore show whatever text the case
  // before left: 5 keeps "Loading..." and -1 keeps "No Network Connection".
  for (const auto& c : cases) {
    header->setStatus(c.status);
    EXPECT_EQ(header->currentStatus(), c.recorded) << c.status;
    EXPECT_EQ(header->statusLabel().text(), c.text) << c.status;
  }
}

TEST_F(RefreshTableHeaderViewTest, WithoutInternetEveryStatusIsNoNetwork) {
  auto header = makeHeader();
  // The override lasts until the end of the test. Every state, including one already valid, is
  // then recorded as 3.
  ScopedSetting offline("reachability", platform::Value("none"));
  for (int status : {0, 1, 2}) {
    header->setStatus(status);
    EXPECT_EQ(header->currentStatus(), 3) << status;
    EXPECT_EQ(header->statusLabel().text(), "No Network Connection") << status;
  }
}

TEST_F(RefreshTableHeaderViewTest, ActivityViewStartsLoadingAndStopsWithoutChangingStatus) {
  auto header = makeHeader();
  EXPECT_FALSE(header->activityView().isAnimating());
  EXPECT_TRUE(header->activityView().isHidden());
  header->animateActivityView(true);
  EXPECT_TRUE(header->activityView().isAnimating());
  EXPECT_EQ(header->statusLabel().text(), "Loading...");
  // Stopping leaves state 2 in place. The toggles after setStatus(1) show that only the starting
  // direction sets state 2.
  header->animateActivityView(false);
  EXPECT_FALSE(header->activityView().isAnimating());
  EXPECT_EQ(header->currentStatus(), 2);
  EXPECT_EQ(header->statusLabel().text(), "Loading...");

  header->setStatus(1);
  header->toggleActivityView();
  EXPECT_TRUE(header->activityView().isAnimating());
  EXPECT_EQ(header->currentStatus(), 2);
  header->toggleActivityView();
  EXPECT_FALSE(header->activityView().isAnimating());
  EXPECT_EQ(header->currentStatus(), 2);
}

// The arrow's rotation angle from its transform, in 0..2π.
float arrowAngle(const RefreshTableHeaderView& header) {
  // For a pure rotation, b and a hold the sine and cosine. atan2 gives -π to π, so clearly
  // negative angles are moved up by 2π. The -1e-3 margin keeps a near-zero angle near 0 instead of
  // near 2π.
  const auto& t = header.arrowImage().transform();
  float angle = std::atan2(t.b, t.a);
  return angle < -1e-3f ? angle + 2 * 3.14159265f : angle;
}

TEST_F(RefreshTableHeaderViewTest, ArrowFlipsBetweenTurnedAndUpright) {
  auto header = makeHeader();
  // A rotation of π can come back as either +π or -π, hence fabs.
  EXPECT_NEAR(std::fabs(arrowAngle(*header)), 3.14159f, 1e-4);  // turned as created
  EXPECT_FALSE(header->isFlipped());

  // Clears records left by the constructor so the list holds exactly the two flips below.
  platform::View::clearAnimations();
  header->flipImageAnimated(true);
  EXPECT_TRUE(header->isFlipped());
  // The 2π rotation reads back as 0, i.e. upright.
  EXPECT_NEAR(arrowAngle(*header), 0, 1e-4);  // upright
  header->flipImageAnimated(false);
  EXPECT_FALSE(header->isFlipped());
  EXPECT_NEAR(std::fabs(arrowAngle(*header)), 3.14159f, 1e-4);

  const auto& records = platform::View::animations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_DOUBLE_EQ(records[0].duration, 0.18);
  EXPECT_DOUBLE_EQ(records[1].duration, 0.0);
}

TEST_F(RefreshTableHeaderViewTest, DrawingLaysOutThePartsAndStrokesTheBottomLine) {
  auto header = makeHeader();
  header->placemarkLabel()->setText("Berlin");
  ASSERT_TRUE(header->displayIfNeeded());
  // The children appear in the order they were added. With a height of 65 the offsets 40, 22, 58,
  // 65 and 38 give y 25, 43, 7, 0 and 27. The header's own frame is unchanged by drawing.
  EXPECT_EQ(platform::dumpViewTree(*header),
            "RefreshTableHeaderView {0, -65, 320, 65}\n"
            "  Label {0, 25, 320, 20} \"Last Updated: 03/04/2011 05:05:PM\"\n"
            "  Label {0, 43, 320, 20} \"Berlin\"\n"
            "  Label {0, 7, 320, 20} \"Pull down to refresh...\"\n"
            "  ImageView {25, 0, 30, 55}\n"
            "  ActivityIndicatorView {25, 27, 20, 20} hidden\n");
  const auto& line = header->lastDrawing().commands().back();
  EXPECT_EQ(line.kind, platform::DrawCommand::Kind::StrokeLine);
  // The bottom line is stroked along y = height - 1, which is 64.
  EXPECT_EQ(line.from, (platform::Point{0, 64}));
  EXPECT_EQ(line.to, (platform::Point{320, 64}));
}

}  // namespace
}  // namespace screens
