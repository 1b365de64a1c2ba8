#include "ads/tally/tally_util.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "support/run_loop_wait.h"

namespace ads::tally {
namespace {

TEST(TallyUtilTest, LandscapeNamesIgnoreCase) {
  struct Case {
    const char* orientation;
    bool left, right;
  };
  const Case cases[] = {
      {"landscapeLeft", true, false},
      {"LANDSCAPELEFT", true, false},
      {"LandscapeRight", false, true},
      {"portrait", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TallyUtil::canvasInLandscapeLeft(c.orientation), c.left) << c.orientation;
    EXPECT_EQ(TallyUtil::canvasInLandscapeRight(c.orientation), c.right) << c.orientation;
    EXPECT_EQ(TallyUtil::canvasInLandscape(c.orientation), c.left || c.right) << c.orientation;
  }
  EXPECT_EQ(TallyUtil::screenBounds("LANDSCAPELEFT"), (TallyUtil::Bounds{0, 0, 480, 320}));
  EXPECT_EQ(TallyUtil::screenBounds("portrait"), (TallyUtil::Bounds{0, 0, 320, 480}));
}

TEST(TallyUtilTest, LogsCaughtExceptionsOnlyWhenSwitchedOn) {
  platform::ScopedLogCapture capture;
  TallyUtil::setShowErrorInLogEnabled(false);
  TallyUtil::handleException(platform::Exception("NSRangeException", "index 3 beyond bounds"));
  EXPECT_TRUE(capture.lines().empty());

  TallyUtil::setShowErrorInLogEnabled(true);
  TallyUtil::handleException(platform::Exception("NSRangeException", "index 3 beyond bounds"));
  TallyUtil::handleException(platform::Error{"NSURLErrorDomain", -1001, {}});
  TallyUtil::setShowErrorInLogEnabled(false);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Tally: Caught Exception in Tally Analytics Code");
  EXPECT_EQ(lines[1], "Tally: -----------------------------------------");
  EXPECT_EQ(lines[2], "Tally: Name:NSRangeException Reason:index 3 beyond bounds");
  EXPECT_EQ(lines[4], "Tally: Caught Error in Tally Analytics Code");
  EXPECT_EQ(lines[6], "Tally: Code:-1001 Domain:NSURLErrorDomain");
}

TEST(TallyHeartBeaterTest, PostsTheHeartBeatRepeatedlyAndStartsOnce) {
  int beats = 0;
  auto observation = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kTallyHeartBeatNotification), nullptr, [&](const auto&) { ++beats; });
  TallyHeartBeater::createAndStartInstance(0.01);
  TallyHeartBeater* first = TallyHeartBeater::instance();
  TallyHeartBeater::createAndStartInstance(5.0);
  EXPECT_EQ(TallyHeartBeater::instance(), first);
  EXPECT_TRUE(testsupport::waitFor([&] { return beats >= 3; }));
}

}  // namespace
}  // namespace ads::tally
