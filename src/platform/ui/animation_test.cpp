#include "platform/ui/animation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/view.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Writes down each did-stop as "<what> finished" or "<what> stopped", where <what> is the
// scale the animation's last value holds.
struct Stops : AnimationDelegate {
  std::vector<std::string> log;
  std::function<void()> onStop;
  void animationDidStop(const Animation& animation, bool finished) override {
    const auto& key = dynamic_cast<const KeyframeAnimation&>(animation);
    const auto& last = std::get<AffineTransform>(key.values().back());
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
  a.setKeyTimes({0, 0.4, 1.0});
  a.setDuration(0.5);
  a.setRemovedOnCompletion(false);
  a.setFillMode(FillMode::Forwards);
  a.setDelegate(delegate);
  return a;
}

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::setMainThread(); }
  // Moves the virtual clock and runs what became due.
  void advance(Duration by) {
    clock_.advance(by);
    while (RunLoop::main().runOnce(0ms)) {
    }
  }

  VirtualClock clock_;
  View view_{Rect(0, 0, 100, 100)};
  Stops stops_;
};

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
  EXPECT_EQ(kept->delegate(), &stops_);
  // The property keeps its own value.
  EXPECT_TRUE(view_.transform().isIdentity());

  advance(499ms);
  EXPECT_TRUE(stops_.log.empty());
  advance(1ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 finished"}));
  EXPECT_EQ(view_.animationForKey("pulse"), kept);
  // Taking a finished animation off tells no one again.
  view_.removeAnimationForKey("pulse");
  advance(1s);
  EXPECT_EQ(view_.animationForKey("pulse"), nullptr);
  EXPECT_EQ(stops_.log.size(), 1u);
}

TEST_F(AnimationTest, RemovedOnCompletionByDefault) {
  KeyframeAnimation a("transform");
  a.setValues({AffineTransform::scale(2, 2)});
  a.setDelegate(&stops_);
  view_.addAnimation(a, "k");
  // A duration left at 0 lasts the platform's default.
  advance(249ms);
  EXPECT_NE(view_.animationForKey("k"), nullptr);
  advance(1ms);
  EXPECT_EQ(view_.animationForKey("k"), nullptr);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 finished"}));
}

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
    view_.addAnimation(pulse(&stops_), "pulse");
    advance(200ms);
    c.takeOff(view_);
    EXPECT_EQ(view_.animationForKey("pulse"), nullptr);
    EXPECT_TRUE(stops_.log.empty()) << "not from inside the call";
    advance(0ms);
    EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 stopped"}));
    advance(1s);
    EXPECT_EQ(stops_.log.size(), 1u);
  }
}

TEST_F(AnimationTest, ASecondAnimationUnderTheKeyReplacesTheFirst) {
  view_.addAnimation(pulse(&stops_, 2), "pulse");
  view_.addAnimation(pulse(&stops_, 3), "");  // no key: found by none
  advance(300ms);
  view_.addAnimation(pulse(&stops_, 4), "pulse");
  EXPECT_EQ(view_.animationKeys(), (std::vector<std::string>{"", "pulse"}));
  advance(0ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped"}));
  advance(200ms);  // the unkeyed one ends
  advance(299ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped", "3 finished"}));
  advance(1ms);  // the new one ends half a second after it was added
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"2 stopped", "3 finished", "4 finished"}));
  EXPECT_EQ(view_.animationForKey(""), nullptr);
  view_.removeAllAnimations();
  EXPECT_TRUE(view_.animationKeys().empty());
}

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
  view_.removeAnimationForKey("b");
  gone.reset();
  EXPECT_EQ(view_.animationForKey("a")->delegate(), nullptr);
  advance(1s);

  // The delegate may drop the view from inside its notice.
  auto parent = std::make_unique<View>();
  View* child = parent->addSubview(std::make_unique<View>());
  child->addAnimation(pulse(&stops_), "pulse");
  child->addAnimation(pulse(&stops_, 5), "other");
  stops_.onStop = [&] { parent.reset(); };
  advance(500ms);
  EXPECT_EQ(stops_.log, (std::vector<std::string>{"0 finished"}));
  EXPECT_EQ(parent, nullptr);
}

}  // namespace
}  // namespace platform
