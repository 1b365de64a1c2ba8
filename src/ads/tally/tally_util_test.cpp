/*
 * Tests the Tally helpers through their public calls: orientation names and screen bounds, view
 * removal with and without parent ownership, exception logging read back through a log capture,
 * and the heartbeat singleton observed through the default notification center. The logging switch
 * is process-wide, so the logging test turns it off again at its end.
 */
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
  // Names compare without regard to case, so "LANDSCAPELEFT" counts as left. "portrait" and the
  // empty string are neither, and canvasInLandscape is true exactly when one side is.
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
  // Width and height swap with the orientation: 480 by 320 for landscape, 320 by 480 otherwise.
  EXPECT_EQ(TallyUtil::screenBounds("LANDSCAPELEFT"), (TallyUtil::Bounds{0, 0, 480, 320}));
  EXPECT_EQ(TallyUtil::screenBounds("portrait"), (TallyUtil::Bounds{0, 0, 320, 480}));
}

TEST(TallyUtilTest, RemovesAViewFromItsParent) {
  platform::View parent;
  // The parent takes ownership of this view and hands back a raw pointer. The weak handle shows
  // afterwards whether the view was destroyed.
  platform::View* owned = parent.addSubview(std::make_unique<platform::View>());
  const platform::WeakHandle ownedAlive = owned->weakHandle();
  platform::View kept;
  // Added by reference, so the test keeps ownership and removal must only detach the view.
  parent.addSubview(kept);
  TallyUtil::removeViewFromSuperview(owned);  // its parent owned it: it goes
  EXPECT_FALSE(ownedAlive.isAlive());
  TallyUtil::removeViewFromSuperview(&kept);  // owned here: only detached
  EXPECT_EQ(kept.superview(), nullptr);
  EXPECT_TRUE(parent.subviews().empty());
  // A null view must simply be accepted.
  TallyUtil::removeViewFromSuperview(nullptr);
}

TEST(TallyUtilTest, LogsCaughtExceptionsOnlyWhenSwitchedOn) {
  platform::ScopedLogCapture capture;
  // While the switch is off, handling an exception writes no line.
  TallyUtil::setShowErrorInLogEnabled(false);
  TallyUtil::handleException(platform::Exception("NSRangeException", "index 3 beyond bounds"));
  EXPECT_TRUE(capture.lines().empty());

  TallyUtil::setShowErrorInLogEnabled(true);
  TallyUtil::handleException(platform::Exception("NSRangeException", "index 3 beyond bounds"));
  TallyUtil::handleException(platform::Error{"NSURLErrorDomain", -1001, {}});
  TallyUtil::handleException(platform::Exception("NSInvalidArgumentException", "no key",
                                                 {{"key", "adId"}, {"table", "hooks"}}));
  TallyUtil::handleException(platform::Error{
      "NSURLErrorDomain", -1004, {{"NSLocalizedDescription", "Could not connect."}}});
  TallyUtil::setShowErrorInLogEnabled(false);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "Tally: Caught Exception in Tally Analytics Code");
  EXPECT_EQ(lines[1], "Tally: -----------------------------------------");
  EXPECT_EQ(lines[2], "Tally: Name:NSRangeException Reason:index 3 beyond bounds");
  EXPECT_EQ(lines[3], "Tally: (null)");  // no user info
  EXPECT_EQ(lines[4], "Tally: Caught Error in Tally Analytics Code");
  EXPECT_EQ(lines[6], "Tally: Code:-1001 Domain:NSURLErrorDomain");
  EXPECT_EQ(lines[7], "Tally: (null)");
  EXPECT_EQ(lines[10], "Tally: Name:NSInvalidArgumentException Reason:no key");
  EXPECT_EQ(lines[11], "Tally: { key = adId; table = hooks; }");
  EXPECT_EQ(lines[15], "Tally: { NSLocalizedDescription = Could not connect.; }");
}

TEST(TallyHeartBeaterTest, PostsTheHeartBeatRepeatedlyAndStartsOnce) {
  int beats = 0;
  auto observation = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kTallyHeartBeatNotification), nullptr, [&](const auto&) { ++beats; });
  // A 10-millisecond interval lets three beats arrive quickly.
  TallyHeartBeater::createAndStartInstance(0.01);
  TallyHeartBeater* first = TallyHeartBeater::instance();
  // The second call is ignored: the instance stays the same and its five-second interval is not
  // applied.
  TallyHeartBeater::createAndStartInstance(5.0);
  EXPECT_EQ(TallyHeartBeater::instance(), first);
  // Passes only once three beats have been observed, which needs the timer to repeat rather than
  // fire once.
  EXPECT_TRUE(testsupport::waitFor([&] { return beats >= 3; }));
}

}  // namespace
}  // namespace ads::tally
