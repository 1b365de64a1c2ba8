/*
 * Tests of layer animations on a view, driven by a virtual clock: each test adds copies of
 * animations to `view_`, moves `clock_` forward with `advance`, and checks what the delegates
 * logged and what the view still holds. `advance(0ms)` moves no time but lets notices queued for a
 * later turn run, which is how the tests tell a notice sent from inside a call from one sent
 * afterwards. `Stops` names each notice by the scale of a keyframe animation's last value, and
 * `Ends` only by whether it finished. The case tables reuse the one fixture view, adding under the
 * same key each time round.
 */
#include "platform/ui/animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/view.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Writes down each did-stop as "<what> finished" or "<what> stopped", where <what> is the
// scale the animation's last value holds.
struct Stops : AnimationDelegate {
  std::vector<std::string> log;
  // Called after the entry is logged, so a test can act from inside the notice, as the test that
  // drops the view does.
  std::function<void()> onStop;
  void animationDidStop(const Animation& animation, bool finished) override {
    // Throws std::bad_cast for any other kind, so only keyframe animations whose last value is an
    // AffineTransform may be given a Stops delegate.
    const auto& key = dynamic_cast<const KeyframeAnimation&>(animation);
    const auto& last = std::get<AffineTransform>(key.values().back());
    // The scale is cut to an int: the pulse's default 0.001 logs "0", and pulse(&stops_, 2) logs
    // "2".
    log.push_back(std::to_string(static_cast<int>(last.a)) + (finished ? " finished" : " stopped"));
    if (onStop) onStop();
  }
};

// A pulse: identity, scale 1.4, nearly nothing, at 0, 0.4 and 1 of half a second, kept at
// its end.
KeyframeAnimation pulse(AnimationDelegate* delegate, float lastScale = 0.001f) {
  KeyframeAnimation a("transform");
  a.setValues({AffineTransform::identity(), AffineTransform::scale(1.4f, 1.4f),
               AffineTransform::scale(lastScale, lastScale)});
  // With the half-second duration, scale 1.4 is reached 0.2 s after the start.
  a.setKeyTimes({0, 0.4, 1.0});
  a.setDuration(0.5);
  // Kept on the view after it finishes, which is what lets the first test find the same copy there
  // afterwards.
  a.setRemovedOnCompletion(false);
  a.setFillMode(FillMode::Forwards);
  a.setDelegate(delegate);
  return a;
}

class AnimationTest : public ::testing::Test {
 protected:
  // Run before every test, so the test's thread counts as the main thread.
  void SetUp() override { RunLoop::setMainThread(); }
  void advance(Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  VirtualClock clock_;
  View view_{Rect(0, 0, 100, 100)};
  Stops stops_;
};

// Half a second after being added the kept copy finishes once, stays under its key, and is not
// reported again when taken off.
TEST_F(AnimationTest, AKeptKeyframeAnimationFinishesAfterItsDurationAndStays) {
  KeyframeAnimation original = pulse(&stops_);
  view_.addAnimation(original, "pulse");
  // The view keeps its own copy.
  original.setDuration(9);
  original.setKeyTimes({});
  const auto* kept = dynamic_cast<const KeyframeAnimation*>(view_.animationForKey("pulse"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->keyPath(), "transform");
  EXPECT_EQ(kept->duration(), 0.5);
  EXPECT_EQ(kept->keyTimes(), (std::vector<double>{0, 0.4, 1.0}));
  ASSERT_EQ(kept->values().size(), 3u);
  EXPECT_EQ(std::get<AffineTransform>(kept->values()[1]), AffineTransform::scale(1.4f, 1.4f));
  EXPECT_EQ(kept->fillMode(), FillMode::Forwards);
  EXPECT_FALSE(kept->isRemovedOnCompletion());
  // The delegate is the one thing copies share.
  EXPECT_EQ(kept->delegate(), &stops_);
  // The property keeps its own value.
  EXPECT_TRUE(view_.transform().isIdentity());

  // At 499 ms of a 0.5 s duration nothing has finished; the next millisecond reaches the end.
  advance(499ms);
  EXPECT_TRUE(stops_.log.empty());
  advance(1ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 finished"}));
  // Same pointer as before: the finished animation was not taken off or replaced.
  EXPECT_EQ(view_.animationForKey("pulse"), kept);
  // Taking a finished animation off tells no one again.
  view_.removeAnimationForKey("pulse");
  advance(1s);
  EXPECT_EQ(view_.animationForKey("pulse"), nullptr);
  EXPECT_EQ(stops_.log.size(), 1u);
}

// An animation left with default settings ends after 0.25 s and is taken off the view.
TEST_F(AnimationTest, RemovedOnCompletionByDefault) {
  KeyframeAnimation a("transform");
  // One value, scale 2, so its notice reads "2 finished".
  a.setValues({AffineTransform::scale(2, 2)});
  a.setDelegate(&stops_);
  view_.addAnimation(a, "k");
  // A duration left at 0 lasts the platform's default.
  advance(249ms);
  // 249 ms is still inside the 250 ms default.
  EXPECT_NE(view_.animationForKey("k"), nullptr);
  advance(1ms);
  EXPECT_EQ(view_.animationForKey("k"), nullptr);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 finished"}));
}

// Each way of taking the pulse off 200 ms into its 500 ms gives one "stopped" notice, after the
// call returns, and no "finished" later.
TEST_F(AnimationTest, TakenOffEarlyTellsUnfinishedOnALaterTurnAndOnlyOnce) {
  struct Case {
    const char* name;
    std::function<void(View&)> takeOff;
  } cases[] = {
      {"removed by key", [](View& v) { v.removeAnimationForKey("pulse"); }},
      {"all removed", [](View& v) { v.removeAllAnimations(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stops_.log.clear();
    // A fresh copy for each case; the previous case's copy was already taken off.
    view_.addAnimation(pulse(&stops_), "pulse");
    advance(200ms);
    c.takeOff(view_);
    EXPECT_EQ(view_.animationForKey("pulse"), nullptr);
    EXPECT_TRUE(stops_.log.empty()) << "not from inside the call";
    // The queued notice runs here, with no time passing.
    advance(0ms);
    EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 stopped"}));
    // One more second passes the original end, and still only one notice is logged.
    advance(1s);
    EXPECT_EQ(stops_.log.size(), 1u);
  }
}

// Timeline: scale 2 under "pulse" and scale 3 without a key both start at 0 ms; at 300 ms scale 4
// replaces scale 2, so it ends at 800 ms while the unkeyed one ends at 500 ms.
TEST_F(AnimationTest, ASecondAnimationUnderTheKeyReplacesTheFirst) {
  view_.addAnimation(pulse(&stops_, 2), "pulse");
  view_.addAnimation(pulse(&stops_, 3), "");  // no key: found by none
  advance(300ms);
  view_.addAnimation(pulse(&stops_, 4), "pulse");
  // The unkeyed animation is listed first; the replacement is listed under "pulse" after it.
  EXPECT_EQ(view_.animationKeys(), (std::vector<std::string>{"", "pulse"}));
  advance(0ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped"}));
  advance(200ms);  // the unkeyed one ends
  // Now at 799 ms: one millisecond before the replacement's end.
  advance(299ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped", "3 finished"}));
  advance(1ms);  // the new one ends half a second after it was added
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped", "3 finished", "4 finished"}));
  // The unkeyed animation is kept on the view, since the pulse keeps its animations, yet it cannot
  // be looked up by "".
  EXPECT_EQ(view_.animationForKey(""), nullptr);
  // This also clears the kept, already finished animations.
  view_.removeAllAnimations();
  EXPECT_TRUE(view_.animationKeys().empty());
}

// A view destroyed mid-animation, a delegate destroyed before its notices, and a delegate that
// destroys the view from inside a notice: no notice reaches anything that is gone.
TEST_F(AnimationTest, NothingReachesAViewOrDelegateThatIsGone) {
  // The view goes while its animation runs: no one hears of it.
  auto doomed = std::make_unique<View>();
  doomed->addAnimation(pulse(&stops_), "pulse");
  doomed.reset();
  advance(1s);
  EXPECT_TRUE(stops_.log.empty());

  // The delegate goes first, both before the end and before a removal's notice.
  auto gone = std::make_unique<Stops>();
  view_.addAnimation(pulse(gone.get()), "a");
  view_.addAnimation(pulse(gone.get()), "b");
  EXPECT_EQ(view_.animationForKey("a")->delegate(), gone.get());
  // The removal queues a "stopped" notice for a later turn, and the delegate is destroyed before
  // that turn.
  view_.removeAnimationForKey("b");
  gone.reset();
  // The weak handle now reports the delegate gone, so the kept copy's delegate reads as null.
  EXPECT_EQ(view_.animationForKey("a")->delegate(), nullptr);
  // Covers both the queued removal notice and the end of "a" with no delegate left to tell.
  advance(1s);

  // The delegate may drop the view from inside its notice.
  auto parent = std::make_unique<View>();
  // The parent owns the child, so destroying the parent destroys the child and its animations.
  View* child = parent->addSubview(std::make_unique<View>());
  child->addAnimation(pulse(&stops_), "pulse");
  // Both end at 500 ms; "other" would log "5 finished".
  child->addAnimation(pulse(&stops_, 5), "other");
  // The first notice destroys the view; the log shows that the second animation's notice never
  // runs.
  stops_.onStop = [&] { parent.reset(); };
  advance(500ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 finished"}));
  EXPECT_EQ(parent, nullptr);
}

// Counts did-stops as "finished" or "stopped", whatever the kind of animation.
struct Ends : AnimationDelegate {
  std::vector<std::string> log;
  void animationDidStop(const Animation&, bool finished) override {
    log.push_back(finished ? "finished" : "stopped");
  }
};

// Worked ends for a 1 s duration: begin 0.5 gives 1.5 s; repeat 2.5 gives 2.5 s; autoreverse
// doubles to 2 s; speed 2 halves to 0.5 s; a begin time of -0.4 leaves 0.6 s.
TEST_F(AnimationTest, TheTimingPropertiesDecideWhenItFinishes) {
  struct Case {
    const char* name;
    std::function<void(Animation&)> set;
    Duration finishesAfter;
  } cases[] = {
      {"duration", [](Animation&) {}, 1000ms},
      {"begin time delays it", [](Animation& a) { a.setBeginTime(0.5); }, 1500ms},
      {"repeat count 3", [](Animation& a) { a.setRepeatCount(3); }, 3000ms},
      {"part of a last cycle", [](Animation& a) { a.setRepeatCount(2.5); }, 2500ms},
      {"repeat count 0 plays once", [](Animation& a) { a.setRepeatCount(0); }, 1000ms},
      {"autoreverses", [](Animation& a) { a.setAutoreverses(true); }, 2000ms},
      {"speed 2", [](Animation& a) { a.setSpeed(2); }, 500ms},
      {"begin time is not sped up",
       [](Animation& a) {
         // The begin time is not scaled by speed: 1 + 1 / 0.5 = 3 s.
         a.setSpeed(0.5);
         a.setBeginTime(1);
       },
       3000ms},
      {"all together",
       [](Animation& a) {
         // 0.25 + (1 × 2 repeats × 2 for autoreverse) / 4 = 1.25 s.
         a.setRepeatCount(2);
         a.setAutoreverses(true);
         a.setSpeed(4);
         a.setBeginTime(0.25);
       },
       1250ms},
      {"time offset shifts only the start", [](Animation& a) { a.setTimeOffset(0.7); }, 1000ms},
      {"started before it was added", [](Animation& a) { a.setBeginTime(-0.4); }, 600ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends;
    BasicAnimation a("opacity");
    a.setDuration(1);
    a.setDelegate(&ends);
    c.set(a);
    view_.addAnimation(a, "fade");
    // One millisecond short of the end: no notice yet, and the animation is still on the view.
    advance(c.finishesAfter - 1ms);
    EXPECT_TRUE(ends.log.empty());
    EXPECT_NE(view_.animationForKey("fade"), nullptr);
    // Finishing also takes it off, since removal on completion is left at its default.
    advance(1ms);
    EXPECT_EQ(ends.log, (std::vector<std::string>{"finished"}));
    EXPECT_EQ(view_.animationForKey("fade"), nullptr);
  }
}

// An endless repeat count, speed 0, negative speed, and a repeat count too large to reach: none
// finishes on its own, and each reports "stopped" once taken off.
TEST_F(AnimationTest, OneThatNeverEndsRunsUntilTakenOff) {
  struct Case {
    const char* name;
    std::function<void(Animation&)> set;
  } cases[] = {
      {"endless repeat",
       [](Animation& a) { a.setRepeatCount(std::numeric_limits<double>::infinity()); }},
      {"paused", [](Animation& a) { a.setSpeed(0); }},
      {"backwards clock", [](Animation& a) { a.setSpeed(-1); }},
      {"beyond any clock", [](Animation& a) { a.setRepeatCount(1e300); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends;
    KeyframeAnimation a("transform");
    a.setValues({AffineTransform::scale(2, 2)});
    a.setDelegate(&ends);
    c.set(a);
    view_.addAnimation(a, "spin");
    // 400 days of virtual time.
    advance(std::chrono::hours(24 * 400));
    EXPECT_TRUE(ends.log.empty());
    ASSERT_NE(view_.animationForKey("spin"), nullptr);
    view_.removeAnimationForKey("spin");
    // The removal notice runs on the turn after the call.
    advance(0ms);
    EXPECT_EQ(ends.log, (std::vector<std::string>{"stopped"}));
  }
}

// The view's copy keeps every value, key time and timing setting of each kind, and later edits to
// the originals do not reach it.
TEST_F(AnimationTest, TheViewKeepsEveryValueAndTimingOfItsCopy) {
  const Transform3D turned = Transform3D::fromAffine(AffineTransform::rotation(1));
  const Color red{1, 0, 0, 1};
  BasicAnimation basic("backgroundColor");
  basic.setFromValue(Color{0, 0, 0, 0});
  basic.setToValue(red);
  basic.setTimingFunction(TimingFunction::EaseIn);
  basic.setBeginTime(0.1);
  basic.setTimeOffset(0.2);
  basic.setRepeatCount(2);
  basic.setAutoreverses(true);
  basic.setSpeed(3);
  view_.addAnimation(basic, "colour");

  KeyframeAnimation frames("transform");
  frames.setValues({Transform3D::identity(), turned, Transform3D::identity()});
  // Two timing functions for three values: one between each value and the next.
  frames.setTimingFunctions({TimingFunction::EaseOut, TimingFunction::Linear});
  view_.addAnimation(frames, "turn");

  BasicAnimation by("position");
  by.setByValue(Point{10, 20});
  view_.addAnimation(by, "move");

  // Later changes to the originals reach nothing on the view.
  basic.setToValue(0.5);
  basic.setSpeed(1);
  frames.setTimingFunctions({});

  const auto* colour = dynamic_cast<const BasicAnimation*>(view_.animationForKey("colour"));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->keyPath(), "backgroundColor");
  EXPECT_EQ(colour->fromValue(), AnimationValue(Color{0, 0, 0, 0}));
  EXPECT_EQ(colour->toValue(), AnimationValue(red));
  EXPECT_FALSE(colour->byValue());
  EXPECT_EQ(colour->timingFunction(), TimingFunction::EaseIn);
  EXPECT_EQ(colour->beginTime(), 0.1);
  EXPECT_EQ(colour->timeOffset(), 0.2);
  EXPECT_EQ(colour->repeatCount(), 2);
  EXPECT_TRUE(colour->autoreverses());
  EXPECT_EQ(colour->speed(), 3);

  const auto* turn = dynamic_cast<const KeyframeAnimation*>(view_.animationForKey("turn"));
  ASSERT_NE(turn, nullptr);
  ASSERT_EQ(turn->values().size(), 3u);
  EXPECT_EQ(std::get<Transform3D>(turn->values()[1]), turned);
  EXPECT_EQ(turn->timingFunctions(),
            (std::vector<TimingFunction>{TimingFunction::EaseOut, TimingFunction::Linear}));
  // Setting per-segment functions leaves the animation's own timing function at its default.
  EXPECT_EQ(turn->timingFunction(), TimingFunction::Default);

  const auto* move = dynamic_cast<const BasicAnimation*>(view_.animationForKey("move"));
  ASSERT_NE(move, nullptr);
  EXPECT_FALSE(move->fromValue());
  EXPECT_FALSE(move->toValue());
  EXPECT_EQ(move->byValue(), AnimationValue(Point{10, 20}));
}

// A group's 2 s duration ends it even though a member would run 3 s, and the member's own delegate
// never hears anything.
TEST_F(AnimationTest, AGroupEndsOnItsOwnDurationAndOnlyItsDelegateHears) {
  Ends groupEnds, memberEnds;
  BasicAnimation fade("opacity");
  fade.setFromValue(0.0);
  fade.setToValue(1.0);
  fade.setDuration(3);  // longer than the group: cut off at the group's end
  fade.setDelegate(&memberEnds);
  KeyframeAnimation grow("bounds");
  grow.setValues({Rect(0, 0, 10, 10), Rect(0, 0, 40, 100)});
  grow.setBeginTime(0.5);
  grow.setDuration(0.5);

  AnimationGroup group;
  // The group stores a clone, so the later setDuration(9) does not reach it.
  group.addAnimation(fade);
  group.addAnimation(grow);
  group.setDuration(2);
  group.setDelegate(&groupEnds);
  fade.setDuration(9);  // the group holds its own copy
  view_.addAnimation(group, "group");

  const auto* kept = dynamic_cast<const AnimationGroup*>(view_.animationForKey("group"));
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->animations().size(), 2u);
  // Members keep the order in which they were added.
  const auto* keptFade = dynamic_cast<const BasicAnimation*>(kept->animations()[0].get());
  ASSERT_NE(keptFade, nullptr);
  EXPECT_EQ(keptFade->duration(), 3);
  EXPECT_EQ(dynamic_cast<const PropertyAnimation&>(*kept->animations()[1]).keyPath(), "bounds");

  // The group's own 2 s decides its end; "grow" has already run from 0.5 s to 1 s on the group's
  // time.
  advance(1999ms);
  EXPECT_TRUE(groupEnds.log.empty());
  advance(1ms);
  EXPECT_EQ(groupEnds.log, (std::vector<std::string>{"finished"}));
  // Goes well past the member's own 3 s end, and still nothing reaches the member's delegate.
  advance(5s);
  EXPECT_TRUE(memberEnds.log.empty());
  EXPECT_EQ(view_.animationForKey("group"), nullptr);

  // Without members or a duration, a group lasts the default like any animation.
  view_.addAnimation(AnimationGroup(), "empty");
  // Empty and with no duration, the group ends at the 250 ms default and is taken off.
  advance(250ms);
  EXPECT_EQ(view_.animationForKey("empty"), nullptr);
}

// Only adds made inside an open outermost transaction are recorded; a nested one adds to the outer
// record, and an empty one still leaves a record.
TEST_F(AnimationTest, ATransactionRecordsTheAnimationsAddedInside) {
  // Records are kept in statics, so they are cleared first to drop anything left from earlier
  // tests.
  Transaction::clearRecords();
  BasicAnimation fade("opacity");
  view_.addAnimation(fade, "before");  // outside any transaction: in no record
  Transaction::commit();               // none open: nothing happens
  EXPECT_TRUE(Transaction::records().empty());

  Transaction::begin();
  EXPECT_TRUE(Transaction::isOpen());
  view_.addAnimation(fade, "a");
  Transaction::begin();  // nested: folds into the outer one
  // Added without a key, so it is recorded as "".
  view_.addAnimation(AnimationGroup(), "");
  Transaction::commit();
  EXPECT_TRUE(Transaction::records().empty()) << "the outer one is still open";
  view_.addAnimation(fade, "b");
  Transaction::commit();
  EXPECT_FALSE(Transaction::isOpen());

  Transaction::begin();
  Transaction::commit();  // an empty one is recorded too
  // Added after the commit, so it joins no record.
  view_.addAnimation(fade, "after");

  // The first record holds the three keys in the order they were added; the second is the empty
  // transaction.
  EXPECT_EQ(Transaction::records(),
            (std::vector<Transaction::Record>{{{"a", "", "b"}}, {{}}}));
  Transaction::clearRecords();
  EXPECT_TRUE(Transaction::records().empty());
}

}  // namespace
}  // namespace platform
