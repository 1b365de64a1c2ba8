#include "platform/ui/touch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {
namespace {

using Phase = Touch::Phase;

std::string name(const View* v) {
  return v ? std::to_string(v->tag()) : "none";
}

// A view that writes down each delivery: "<tag> <phase> <x>,<y>" per touch, the location
// in its own coordinates, and which view the touch belongs to when that is not itself.
class RecordingView : public View {
 public:
  RecordingView(Rect frame, int tag, std::vector<std::string>& log) : View(frame), log_(log) {
    setTag(tag);
  }
  void touchesBegan(const std::vector<Touch>& t, const TouchEvent& e) override {
    record("began", t);
    if (onBegan) onBegan();
    if (passOn) View::touchesBegan(t, e);
  }
  void touchesMoved(const std::vector<Touch>& t, const TouchEvent& e) override {
    record("moved", t);
    if (passOn) View::touchesMoved(t, e);
  }
  void touchesEnded(const std::vector<Touch>& t, const TouchEvent& e) override {
    record("ended", t);
    if (passOn) View::touchesEnded(t, e);
  }
  void touchesCancelled(const std::vector<Touch>& t, const TouchEvent& e) override {
    record("cancelled", t);
    if (passOn) View::touchesCancelled(t, e);
  }

  bool passOn = false;
  std::function<void()> onBegan;

 private:
  void record(const char* phase, const std::vector<Touch>& touches) {
    for (const Touch& t : touches) {
      Point p = t.locationInView(this);
      std::string line = std::to_string(tag()) + " " + phase + " " +
                         std::to_string(std::lround(p.x)) + "," + std::to_string(std::lround(p.y));
      if (t.view != this) line += " from " + name(t.view);
      log_.push_back(line);
    }
  }
  std::vector<std::string>& log_;
};

// Builds, in a window's content view (320 x 480):
//   1 {10, 10, 100, 100}        with 11 {10, 10, 20, 20} inside
//   2 {50, 50, 100, 100}        over part of 1
//   3 {200, 0, 100, 100}        hidden
//   4 {200, 100, 100, 100}      alpha 0.005
//   5 {200, 200, 100, 100}      not interactive, with 51 {0, 0, 50, 50} inside
//   6 {200, 300, 100, 100}      alpha 0.02
//   7 {0, 400, 100, 80}         plain view (passes touches on), 71 {0, 0, 50, 50} inside
class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    View& content = window_.contentView();
    content.setTag(100);
    auto add = [&](View& parent, Rect frame, int tag) {
      return parent.addSubview(std::make_unique<RecordingView>(frame, tag, log_));
    };
    v1_ = add(content, {10, 10, 100, 100}, 1);
    v11_ = add(*v1_, {10, 10, 20, 20}, 11);
    v2_ = add(content, {50, 50, 100, 100}, 2);
    add(content, {200, 0, 100, 100}, 3)->setHidden(true);
    add(content, {200, 100, 100, 100}, 4)->setAlpha(0.005f);
    auto* v5 = add(content, {200, 200, 100, 100}, 5);
    v5->setUserInteractionEnabled(false);
    add(*v5, {0, 0, 50, 50}, 51);
    add(content, {200, 300, 100, 100}, 6)->setAlpha(0.02f);
    plain_ = content.addSubview(std::make_unique<View>(Rect(0, 400, 100, 80)));
    plain_->setTag(7);
    v71_ = plain_->addSubview(std::make_unique<View>(Rect(0, 0, 50, 50)));
    v71_->setTag(71);
  }

  void send(std::vector<Touch> touches) { window_.sendEvent(TouchEvent{std::move(touches)}); }
  void one(Phase phase, Point at, double time = 0) { send({Touch{phase, at, 1, time}}); }

  Window window_;
  std::vector<std::string> log_;
  RecordingView* v1_ = nullptr;
  RecordingView* v11_ = nullptr;
  RecordingView* v2_ = nullptr;
  View* plain_ = nullptr;
  View* v71_ = nullptr;
};

TEST_F(TouchTest, HitTestFindsTheFrontMostViewThatTakesTouches) {
  struct Case {
    Point at;
    const char* expected;
  } cases[] = {
      {{25, 25}, "11"},                             // inside 1's child
      {{15, 15}, "1"},                              // 1 but not its child
      {{60, 60}, "2"},                              // 2 lies over 1
      {{45, 45}, "1"},                              // 11 ends at 40 in the window: 1 again
      {{40, 40}, "1"},                              // right and bottom edges are outside
      {{39.5f, 39.5f}, "11"}, {{250, 50}, "100"},   // hidden: the content view takes it
      {{250, 150}, "100"},                          // transparent
      {{210, 210}, "100"},                          // not interactive, nor its child
      {{250, 350}, "6"},                            // faint but visible
      {{10, 410}, "71"},      {{330, 10}, "none"},  // off the window
  };
  for (const auto& c : cases)
    EXPECT_EQ(name(window_.hitTest(c.at)), c.expected) << c.at.x << "," << c.at.y;
}

TEST_F(TouchTest, HitTestStaysInsideTheParentsBounds) {
  // A child hanging out of its parent takes touches only where the parent does.
  View* hanging = v11_->addSubview(std::make_unique<View>(Rect(15, 15, 50, 50)));
  hanging->setTag(12);
  EXPECT_EQ(name(window_.hitTest({38, 38})), "12");
  EXPECT_EQ(name(window_.hitTest({45, 45})), "1");
}

TEST_F(TouchTest, LocationsFollowOffsetsScrollingAndTransforms) {
  View& content = window_.contentView();
  auto* scroll = content.addSubview(std::make_unique<ScrollView>(Rect(0, 0, 320, 100)));
  scroll->setContentSize({960, 100});
  auto* page2 = scroll->addSubview(std::make_unique<View>(Rect(640, 0, 320, 100)));
  page2->setTag(22);
  scroll->setContentOffset({640, 0});
  EXPECT_EQ(name(window_.hitTest({5, 5})), "22");
  Point p = Touch{Phase::Began, {5, 6}}.locationInView(page2);
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(p.y, 6);
  // Through the scroll view's offset and back.
  EXPECT_EQ(page2->convertPointToWindow(p), (Point{5, 6}));
  (void)scroll->removeFromSuperview();

  // Turned a quarter turn about its centre (150, 250): window (150, 210), 40 above the
  // centre, lies 40 left of it in the view.
  auto* turned = content.addSubview(std::make_unique<View>(Rect(100, 200, 100, 100)));
  turned->setTag(33);
  turned->setTransform(AffineTransform::rotation(std::numbers::pi_v<float> / 2));
  Point q = turned->convertPointFromWindow({150, 210});
  EXPECT_NEAR(q.x, 10, 1e-4);
  EXPECT_NEAR(q.y, 50, 1e-4);
  // And back: the view's point lies where it came from in the window.
  Point back = turned->convertPointToWindow(q);
  EXPECT_NEAR(back.x, 150, 1e-3);
  EXPECT_NEAR(back.y, 210, 1e-3);
  // Scaled by 2 about its centre, it covers (50..250, 150..350).
  turned->setTransform(AffineTransform::scale(2, 2));
  EXPECT_EQ(name(window_.hitTest({60, 160})), "33");
  Point r = turned->convertPointFromWindow({60, 160});
  EXPECT_NEAR(r.x, 5, 1e-4);
  EXPECT_NEAR(r.y, 5, 1e-4);
  back = turned->convertPointToWindow(r);
  EXPECT_NEAR(back.x, 60, 1e-3);
  EXPECT_NEAR(back.y, 160, 1e-3);
  // Flattened to nothing, it covers no point.
  turned->setTransform(AffineTransform::scale(0, 1));
  EXPECT_EQ(name(window_.hitTest({150, 250})), "100");

  // Anchored at its top left, the view keeps its position (150, 250), so its frame moves
  // there, and it turns about that corner: (10, 0) in the view lies at (150, 260).
  turned->setTransform(AffineTransform::identity());
  turned->setAnchorPoint({0, 0});
  EXPECT_EQ(turned->frame(), Rect(150, 250, 100, 100));
  turned->setTransform(AffineTransform::rotation(std::numbers::pi_v<float> / 2));
  Point t = turned->convertPointFromWindow({150, 260});
  EXPECT_NEAR(t.x, 10, 1e-4);
  EXPECT_NEAR(t.y, 0, 1e-4);
  turned->setAnchorPoint({0.5f, 0.5f});
  EXPECT_EQ(turned->frame(), Rect(100, 200, 100, 100));

  // Swung about its vertical axis with perspective, (dx, dy) from the anchor shows at
  // (dx cos, dy) / (1 + dx sin / 500) from it; touches find it there.
  const float angle = 0.6f;
  Transform3D swung;
  swung.m11 = std::cos(angle);
  swung.m13 = -std::sin(angle);
  swung.m14 = std::sin(angle) / 500;
  swung.m31 = std::sin(angle);
  swung.m33 = std::cos(angle);
  turned->setTransform3D(swung);
  EXPECT_EQ(turned->transform3D(), swung);
  const float w = 1 + 30 * std::sin(angle) / 500;
  Point u = turned->convertPointFromWindow({150 + 30 * std::cos(angle) / w, 250 + 20 / w});
  EXPECT_NEAR(u.x, 80, 1e-3);
  EXPECT_NEAR(u.y, 70, 1e-3);
  // Its part in the plane is what transform() reads.
  EXPECT_EQ(turned->transform(),
            (AffineTransform{std::cos(angle), 0, 0, 1, 0, 0}));
  turned->setTransform3D(Transform3D::identity());

  // A window location in a nested view: 11 sits at (20, 20) in the window.
  Point s = Touch{Phase::Began, {25, 27}}.locationInView(v11_);
  EXPECT_FLOAT_EQ(s.x, 5);
  EXPECT_FLOAT_EQ(s.y, 7);
}

TEST_F(TouchTest, AFingerStaysWithTheViewItWentDownIn) {
  one(Phase::Began, {25, 25});
  one(Phase::Moved, {60, 60});    // over 2 now: still 11's
  one(Phase::Moved, {500, 500});  // off the window: still 11's
  one(Phase::Stationary, {500, 500});
  one(Phase::Ended, {30, 35});
  one(Phase::Moved, {25, 25});  // a finger that is not down reaches nobody
  EXPECT_EQ(log_, (std::vector<std::string>{"11 began 5,5", "11 moved 40,40", "11 moved 480,480",
                                            "11 ended 10,15"}));
}

TEST_F(TouchTest, TouchesPassUpTheChainUntilAViewTakesThem) {
  // 71 and 7 are plain views: the touches end nowhere, and nothing breaks.
  one(Phase::Began, {10, 410});
  one(Phase::Ended, {10, 410});
  EXPECT_TRUE(log_.empty());

  // 11 passes on: 1 hears the same touches, in its own coordinates; 1 keeps them.
  v11_->passOn = true;
  one(Phase::Began, {25, 25});
  one(Phase::Cancelled, {26, 25});
  EXPECT_EQ(log_, (std::vector<std::string>{"11 began 5,5", "1 began 15,15 from 11",
                                            "11 cancelled 6,5", "1 cancelled 16,15 from 11"}));
}

TEST_F(TouchTest, FingersAreDeliveredPerViewAndPhase) {
  send({Touch{Phase::Began, {25, 25}}, Touch{Phase::Began, {60, 60}}});
  send({Touch{Phase::Stationary, {25, 25}}, Touch{Phase::Moved, {70, 60}}});
  send({Touch{Phase::Ended, {25, 25}}, Touch{Phase::Moved, {80, 60}}});
  // A new finger 0 goes down where 1 is; finger 1 ends.
  send({Touch{Phase::Began, {15, 15}}, Touch{Phase::Ended, {80, 60}}});
  EXPECT_EQ(log_, (std::vector<std::string>{"11 began 5,5", "2 began 10,10", "2 moved 20,10",
                                            "2 moved 30,10", "11 ended 5,5", "1 began 5,5",
                                            "2 ended 30,10"}));
}

TEST_F(TouchTest, AViewDestroyedDuringDeliveryHearsNothingMore) {
  // 11's handler destroys 2, whose touch is in the same event.
  v11_->onBegan = [this] { (void)v2_->removeFromSuperview(); };
  send({Touch{Phase::Began, {25, 25}}, Touch{Phase::Began, {60, 60}}});
  EXPECT_EQ(log_, (std::vector<std::string>{"11 began 5,5"}));
  // 2's finger now belongs to nobody; 11's ends normally.
  send({Touch{Phase::Ended, {25, 25}}, Touch{Phase::Ended, {60, 60}}});
  EXPECT_EQ(log_.back(), "11 ended 5,5");

  // A view destroyed between its finger's events.
  one(Phase::Began, {15, 15});
  (void)v1_->removeFromSuperview();
  log_.clear();
  one(Phase::Ended, {15, 15});
  EXPECT_TRUE(log_.empty());
}

class WatchingWindow : public Window {
 public:
  std::vector<std::string> seen;

 protected:
  void watchEvent(const TouchEvent& event) override {
    for (const Touch& t : event.touches) seen.push_back(name(t.view));
  }
};

TEST(WindowTouchTest, WatcherSeesTheResolvedViewsAndBlockedEventsAreDropped) {
  WatchingWindow window;
  std::vector<std::string> log;
  window.contentView().addSubview(std::make_unique<RecordingView>(Rect(0, 0, 100, 100), 1, log));
  window.sendEvent({{Touch{Phase::Began, {5, 5}}, Touch{Phase::Began, {400, 5}}}});
  EXPECT_EQ(window.seen, (std::vector<std::string>{"1", "none"}));
  EXPECT_EQ(log, (std::vector<std::string>{"1 began 5,5"}));

  {
    InteractionBlock block = Application::sharedApplication().beginIgnoringInteractionEvents();
    window.sendEvent({{Touch{Phase::Ended, {5, 5}}}});
  }
  EXPECT_EQ(window.seen.size(), 2u);
  EXPECT_EQ(log.size(), 1u);
  window.sendEvent({{Touch{Phase::Ended, {5, 5}}}});
  EXPECT_EQ(log.back(), "1 ended 5,5");
}

TEST(WindowTouchTest, ModalScreensOfTheWindowTakeTheTouches) {
  Window window;
  std::vector<std::string> log;
  ViewController root;
  window.setRootViewController(&root);
  root.view()->addSubview(std::make_unique<RecordingView>(Rect(0, 0, 320, 460), 1, log));
  // A controller whose view is in the root's view presents; one outside the window too.
  auto slot = std::make_shared<ViewController>();
  slot->view()->setFrame(Rect(0, 410, 320, 50));
  root.view()->addSubview(*slot->view());
  ViewController elsewhere;
  (void)elsewhere.view();
  auto modal = std::make_shared<ViewController>();
  modal->view()->addSubview(std::make_unique<RecordingView>(Rect(0, 0, 320, 480), 2, log));
  auto stray = std::make_shared<ViewController>();
  ASSERT_TRUE(elsewhere.presentModalViewController(stray, false));
  ASSERT_TRUE(slot->presentModalViewController(modal, false));
  // And one presented from inside the modal screen: a chain.
  auto inner = std::make_shared<ViewController>();
  ASSERT_TRUE(modal->presentModalViewController(inner, false));
  EXPECT_EQ(window.modalScreens(), (std::vector<ViewController*>{modal.get(), inner.get()}));
  EXPECT_EQ(window.hitTest({5, 5}), inner->view());

  inner->dismissModalViewControllerAnimated(false);
  window.sendEvent({{Touch{Phase::Began, {5, 5}}}});
  slot->dismissModalViewControllerAnimated(false);
  EXPECT_TRUE(window.modalScreens().empty());
  // The root screen lies below the status bar.
  window.sendEvent({{Touch{Phase::Began, {5, 25}}}});
  EXPECT_EQ(log, (std::vector<std::string>{"2 began 5,5", "1 began 5,5"}));
  window.setRootViewController(nullptr);
}

}  // namespace
}  // namespace platform
