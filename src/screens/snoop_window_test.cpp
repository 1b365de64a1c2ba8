/*
 * Tests for SnoopWindow, driven only through sendEvent and the default notification center. The
 * fixture builds a window whose content view holds a registered 320×400 web view with a 320×100
 * subview inside it, plus a sibling view below it. Each of the six notification names is counted,
 * and the last object and zoom change are recorded. Touches carry explicit timestamps, which drive
 * classification. A virtual clock, moved by advance(), decides when the delayed auto-hide falls
 * due.
 */
#include "screens/snoop_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using namespace std::chrono_literals;
using platform::NotificationCenter;
using platform::Point;
using platform::Touch;
using platform::TouchEvent;
using Phase = Touch::Phase;

class SnoopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web view covers y 0–400 and outside_ starts at y 400, so a touch at y 410 lies outside
    // the watched view.
    web_ = window_.contentView().addSubview(
        std::make_unique<platform::View>(platform::Rect(0, 0, 320, 400)));
    inner_ = web_->addSubview(std::make_unique<platform::View>(platform::Rect(0, 0, 320, 100)));
    outside_ = window_.contentView().addSubview(
        std::make_unique<platform::View>(platform::Rect(0, 400, 320, 80)));
    window_.setWebView(web_);
    for (const char* name :
         {"ZoomIn", "ZoomOut", "SwipeRight", "SwipeLeft", "SingleTap", "AutoHideNavBar"}) {
      observations_.push_back(NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const platform::Notification& n) {
            ++counts_[n.name];
            lastObject_ = n.object;
            // zoomDistanceChange is read inside the callback, while the notification is being
            // delivered, as its precondition requires.
            if (n.name == "ZoomIn" || n.name == "ZoomOut") lastZoom_ = zoomDistanceChange(n);
          }));
    }
  }

  void touch(Phase phase, Point at, double time, int taps = 1, platform::View* in = nullptr) {
    // A null `in` makes the touch name the web view itself.
    window_.sendEvent(TouchEvent{{Touch{phase, at, taps, time, in ? in : web_}}});
  }
  // One finger down at `from` at time 0 and up at `to` at `seconds`.
  void gesture(Point from, Point to, double seconds, int taps = 1) {
    touch(Phase::Began, from, 100, taps);
    touch(Phase::Ended, to, 100 + seconds, taps);
  }
  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }
  // std::map::operator[] inserts a zero entry for an unseen name, so any counts_.empty() check
  // must come before the first count() call in that test.
  int count(const std::string& name) { return counts_[name]; }

  platform::VirtualClock clock_;
  SnoopWindow window_;
  platform::View* web_ = nullptr;
  platform::View* inner_ = nullptr;
  platform::View* outside_ = nullptr;
  std::vector<NotificationCenter::Observation> observations_;
  std::map<std::string, int> counts_;
  const void* lastObject_ = nullptr;
  double lastZoom_ = 0;
};

// A 3-4-5 triangle: (3,4) has length 5, and (1,1)–(4,5) differ by that same vector.
TEST_F(SnoopWindowTest, PointHelpers) {
  EXPECT_FLOAT_EQ(CGPointLen({3, 4}), 5);
  EXPECT_FLOAT_EQ(CGPointDist({1, 1}, {4, 5}), 5);
  Point d = CGPointSub({5, 7}, {2, 3});
  EXPECT_FLOAT_EQ(d.x, 3);
  EXPECT_FLOAT_EQ(d.y, 4);
}

// The rows pin the boundaries. A 40-point horizontal move is still a swipe, and a vertical drift
// of 30 is allowed while 41 is not. A 0.7 s swipe is too slow. A tap fails with a 10-point move or
// a tap count of 2. Only a recognised single tap skips the auto-hide.
TEST_F(SnoopWindowTest, ClassifiesEndedTouches) {
  struct Case {
    const char* what;
    Point from, to;
    double seconds;
    int taps;
    const char* posted;  // "" for none at once
    bool autoHide;
  } cases[] = {
      {"tap", {100, 100}, {105, 104}, 0.1, 1, "SingleTap", false},
      {"tap moved 10 points", {100, 100}, {110, 100}, 0.1, 1, "", true},
      {"double tap", {100, 100}, {100, 100}, 0.1, 2, "", true},
      {"swipe right of exactly 40", {100, 100}, {140, 100}, 0.2, 1, "SwipeRight", true},
      {"swipe left", {200, 100}, {100, 130}, 0.2, 1, "SwipeLeft", true},
      {"swipe of 0.7 s", {100, 100}, {200, 100}, 0.7, 1, "", true},
      {"too much drift", {100, 100}, {160, 141}, 0.2, 1, "", true},
      {"vertical scroll", {100, 300}, {100, 100}, 0.2, 1, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row already advanced 500 ms, so its auto-hide has fired and cleared counts give
    // this row a clean slate.
    counts_.clear();
    gesture(c.from, c.to, c.seconds, c.taps);
    int immediate = count("SingleTap") + count("SwipeRight") + count("SwipeLeft");
    if (*c.posted) {
      EXPECT_EQ(count(c.posted), 1);
      EXPECT_EQ(immediate, 1);
    } else {
      EXPECT_EQ(immediate, 0);
    }
    // Stepping 499 ms and then 1 ms pins the delay at exactly 0.5 s.
    advance(499ms);
    EXPECT_EQ(count("AutoHideNavBar"), 0);
    advance(1ms);
    EXPECT_EQ(count("AutoHideNavBar"), c.autoHide ? 1 : 0);
  }
}

// After one right swipe and then two left swipes, yValue reads -1 and the two scroll flags have
// swapped.
TEST_F(SnoopWindowTest, SwipeBookkeeping) {
  gesture({100, 100}, {200, 100}, 0.1);
  EXPECT_EQ(window_.yValue(), 1);
  EXPECT_TRUE(window_.scrollUp());
  EXPECT_FALSE(window_.scrollDown());
  gesture({200, 100}, {100, 100}, 0.1);
  gesture({200, 100}, {100, 100}, 0.1);
  EXPECT_EQ(window_.yValue(), -1);
  EXPECT_FALSE(window_.scrollUp());
  EXPECT_TRUE(window_.scrollDown());
}

// Three scrolls 300 ms apart yield one AutoHideNavBar, 500 ms after the third and none later. Each
// ended touch therefore replaces the pending auto-hide rather than adding another.
TEST_F(SnoopWindowTest, QuickScrollsPostAutoHideOnceAfterTheLast) {
  gesture({100, 300}, {100, 100}, 0.2);
  advance(300ms);
  gesture({100, 300}, {100, 100}, 0.2);
  advance(300ms);
  gesture({100, 300}, {100, 100}, 0.2);
  advance(499ms);
  EXPECT_EQ(count("AutoHideNavBar"), 0);
  advance(1ms);
  EXPECT_EQ(count("AutoHideNavBar"), 1);
  advance(2s);
  EXPECT_EQ(count("AutoHideNavBar"), 1);
}

// outside_ is a sibling of the web view. Neither a tap nor a 190-point horizontal move there posts
// anything, not even an auto-hide.
TEST_F(SnoopWindowTest, TouchesOutsideTheWebViewAreIgnored) {
  touch(Phase::Began, {10, 410}, 0, 1, outside_);
  touch(Phase::Ended, {10, 410}, 0.1, 1, outside_);
  touch(Phase::Began, {10, 10}, 1, 1, outside_);
  touch(Phase::Ended, {200, 10}, 1.1, 1, outside_);
  advance(1s);
  EXPECT_TRUE(counts_.empty());
}

// Watching covers the whole subtree of the registered view, not only touches naming it directly.
TEST_F(SnoopWindowTest, TouchesInsideASubviewOfTheWebViewCount) {
  touch(Phase::Began, {10, 10}, 0, 1, inner_);
  touch(Phase::Ended, {10, 10}, 0.1, 1, inner_);
  EXPECT_EQ(count("SingleTap"), 1);
}

TEST_F(SnoopWindowTest, PinchPostsZoomWithTheDistanceChange) {
  auto two = [&](Phase phase, Point a, Point b) {
    window_.sendEvent(TouchEvent{{Touch{phase, a, 1, 0, web_}, Touch{phase, b, 1, 0, web_}}});
  };
  two(Phase::Began, {100, 100}, {200, 100});
  // The fingers start 100 apart, so this move measures 120.
  two(Phase::Moved, {90, 100}, {210, 100});  // +20: not more than 20
  EXPECT_EQ(count("ZoomIn"), 0);
  two(Phase::Moved, {80, 100}, {221, 100});  // +41 against where the fingers went down
  EXPECT_EQ(count("ZoomIn"), 1);
  // 141 − 100: the change is measured from where the fingers went down.
  EXPECT_NEAR(lastZoom_, 41, 1e-4);
  two(Phase::Moved, {80, 100}, {222, 100});  // still above: posts again
  EXPECT_EQ(count("ZoomIn"), 2);
  two(Phase::Moved, {130, 100}, {170, 100});  // -60
  EXPECT_EQ(count("ZoomOut"), 1);
  // The object is signed: the fingers closed from 100 to 40 apart.
  EXPECT_NEAR(lastZoom_, -60, 1e-4);
  // The other notifications have no object.
  touch(Phase::Began, {10, 10}, 0);
  touch(Phase::Ended, {10, 10}, 0.1);
  EXPECT_EQ(count("SingleTap"), 1);
  // SingleTap came last, and its object is null.
  EXPECT_EQ(lastObject_, nullptr);
}

// Neither a cancelled nor a stationary phase ends the touch for classification: no tap, and no
// auto-hide even after a full second.
TEST_F(SnoopWindowTest, StationaryAndCancelledAreNotWatched) {
  touch(Phase::Began, {100, 100}, 0);
  touch(Phase::Cancelled, {100, 100}, 0.1);
  touch(Phase::Stationary, {100, 100}, 0.1);
  advance(1s);
  EXPECT_TRUE(counts_.empty());
}

TEST_F(SnoopWindowTest, DestroyedWebViewIsNoLongerWatched) {
  (void)web_->removeFromSuperview();  // destroys the web view
  // The window holds the web view only weakly, so the getter reads null once the view is
  // destroyed.
  EXPECT_EQ(window_.webView(), nullptr);
  touch(Phase::Began, {100, 100}, 0, 1, outside_);
  touch(Phase::Ended, {100, 100}, 0.1, 1, outside_);
  EXPECT_TRUE(counts_.empty());
}

// A view that counts the touches it hears.
class CountingView : public platform::View {
 public:
  using View::View;
  // Counts touches, not events, so a two-finger event would add 2.
  void touchesBegan(const std::vector<Touch>& t, const TouchEvent&) override { began += t.size(); }
  void touchesEnded(const std::vector<Touch>& t, const TouchEvent&) override { ended += t.size(); }
  std::size_t began = 0;
  std::size_t ended = 0;
};

// Touches that name no view are hit-tested. (10,10) lands in `page` inside inner_ inside the web
// view, so the gesture is watched and the page still hears both phases.
TEST_F(SnoopWindowTest, WatchesHitTestedTouchesAndStillDeliversThem) {
  auto* page = inner_->addSubview(std::make_unique<CountingView>(platform::Rect(0, 0, 50, 50)));
  // No view named: the window finds the page inside the watched web view.
  window_.sendEvent(TouchEvent{{Touch{Phase::Began, {10, 10}, 1, 0}}});
  window_.sendEvent(TouchEvent{{Touch{Phase::Ended, {12, 11}, 1, 0.1}}});
  EXPECT_EQ(count("SingleTap"), 1);
  EXPECT_EQ(page->began, 1u);
  EXPECT_EQ(page->ended, 1u);
}

// A 100-point vertical move over 0.1 s schedules an auto-hide on `other`. Destroying the window
// before the clock moves means it never posts.
TEST_F(SnoopWindowTest, DestroyedWindowPostsNoAutoHide) {
  auto other = std::make_unique<SnoopWindow>();
  other->setWebView(inner_);
  other->sendEvent(TouchEvent{{Touch{Phase::Began, {0, 0}, 1, 0, inner_}}});
  other->sendEvent(TouchEvent{{Touch{Phase::Ended, {0, 100}, 1, 0.1, inner_}}});
  other.reset();
  advance(1s);
  EXPECT_EQ(count("AutoHideNavBar"), 0);
}

}  // namespace
}  // namespace screens
