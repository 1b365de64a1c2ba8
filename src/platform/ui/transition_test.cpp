/*
 * Checks that a Transition added to a view under "transition" keeps its type, subtype and timing
 * function in the animation the view holds. It also checks that the delegate hears it finish only
 * once its duration has passed on a virtual clock. Replacing it under the same key stops the old
 * one unfinished. The timing-function names are tested for going both ways.
 */
#include "platform/ui/transition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/view.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Stops : AnimationDelegate {
  std::vector<std::string> log;
  void animationDidStop(const Animation& animation, bool finished) override {
    // The reference cast throws on any other animation type; only Transitions are added here.
    const auto& transition = dynamic_cast<const Transition&>(animation);
    log.push_back(std::string(timingFunctionName(transition.timingFunction())) +
                  (finished ? " finished" : " stopped"));
  }
};

class TransitionTest : public ::testing::Test {
 protected:
  // Animations are main-thread-only, so the test thread is made the run loop's main thread first.
  void SetUp() override { RunLoop::setMainThread(); }
  // Moves the virtual clock on and runs every task that has become due.
  void advance(Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  VirtualClock clock_;
  View content_{Rect(0, 0, 320, 480)};
  Stops stops_;
};

// A landing page that moves in from the top over 0.8 s, easing out.
TEST_F(TransitionTest, AMoveInFromTheTopStopsAfterItsDurationOnTheRunLoop) {
  Transition moveIn;
  moveIn.setType(TransitionType::MoveIn);
  moveIn.setSubtype(TransitionSubtype::FromTop);
  moveIn.setDuration(0.8);
  moveIn.setTimingFunction(TimingFunction::EaseOut);
  moveIn.setDelegate(&stops_);
  content_.addAnimation(moveIn, "transition");
  // The cast confirms that the stored animation is still a Transition, with the fields set above.
  const auto* running = dynamic_cast<const Transition*>(content_.animationForKey("transition"));
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->type(), TransitionType::MoveIn);
  EXPECT_EQ(running->subtype(), TransitionSubtype::FromTop);
  EXPECT_EQ(running->timingFunction(), TimingFunction::EaseOut);
  // At 799 ms of an 800 ms duration nothing has stopped yet.
  advance(799ms);
  EXPECT_TRUE(stops_.log.empty());
  advance(1ms);
  // The last millisecond brings the stop, named after its ease-out timing.
  EXPECT_EQ(stops_.log, std::vector<std::string>{"easeOut finished"});
  EXPECT_EQ(content_.animationForKey("transition"), nullptr);  // taken off at its end
}

TEST_F(TransitionTest, ATransitionReplacedUnderItsKeyStopsUnfinished) {
  Transition fade;
  fade.setDelegate(&stops_);
  content_.addAnimation(fade, "transition");
  Transition push;
  push.setType(TransitionType::Push);
  push.setSubtype(TransitionSubtype::FromRight);
  push.setTimingFunction(TimingFunction::Linear);
  push.setDelegate(&stops_);
  content_.addAnimation(push, "transition");
  // Running what is already due delivers the replaced fade's stop, which is marked unfinished and
  // keeps its default timing.
  advance(0ms);
  EXPECT_EQ(stops_.log, std::vector<std::string>{"default stopped"});
  advance(250ms);  // no duration given: the default quarter second
  // The push then finishes after the default 250 ms.
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"default stopped", "linear finished"}));
}

TEST(TimingFunctionTest, NamesGoBothWays) {
  for (TimingFunction f : {TimingFunction::Default, TimingFunction::Linear, TimingFunction::EaseIn,
                           TimingFunction::EaseOut, TimingFunction::EaseInEaseOut}) {
    EXPECT_EQ(timingFunctionNamed(timingFunctionName(f)), f);
  }
  // Names match exactly, so a different case is rejected.
  EXPECT_EQ(timingFunctionNamed("easeout"), std::nullopt);
  EXPECT_EQ(timingFunctionNamed(""), std::nullopt);
}

}  // namespace
}  // namespace platform
