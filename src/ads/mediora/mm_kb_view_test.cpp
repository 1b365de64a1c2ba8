/*
 * Tests the slideshow view that pans and zooms over one picture at a time, driven by a virtual
 * clock and a fixed cycle of random numbers. The fixture records the animations the view starts,
 * lists the pictures on screen and fetches the pan and zoom animations by key. Each test sets
 * pictures, starts or stops the slideshow, and advances the clock to the points where a pass (4 s)
 * or a fade (0.75 s) ends.
 */
#include "ads/mediora/mm_kb_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::BasicAnimation;
using platform::Point;

// Builds a named picture of the given size; the name is what shown() reports, and the size sets
// how far the picture overflows the 280 x 303 view.
std::shared_ptr<const platform::Image> picture(const std::string& name, float width, float height) {
  return std::make_shared<platform::Image>(name, platform::Size{width, height});
}

// The slideshow at its size in the ad (280 x 303), on the virtual clock, with random
// numbers taken in turn from a list.
class MMKBViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorded animations are a static list shared by every view, so each test starts from an
    // empty one.
    platform::View::clearAnimations();
    // Each call takes the front number and puts it back at the end, so the values repeat in order:
    // 0.25, 0.5, 0.75, 0.0, 0.25 and so on.
    view_.setRandomSource([this] {
      const double r = randoms_.front();
      randoms_.pop_front();
      randoms_.push_back(r);
      return r;
    });
  }
  void TearDown() override { platform::View::clearAnimations(); }

  // Moves the virtual clock forward by the given seconds through the stepping helper, so ends that
  // fall due inside the span run.
  void advance(double seconds) {
    testsupport::advanceInSteps(clock_, platform::durationFromSeconds(seconds));
  }
  // The names of the view animations recorded since the last call.
  std::vector<std::string> takeAnimationNames() {
    std::vector<std::string> names;
    for (const auto& record : platform::View::animations()) names.push_back(record.name);
    // Clearing here makes the next call report only what happened after this one.
    platform::View::clearAnimations();
    return names;
  }
  // The pictures on screen, by image name.
  std::vector<std::string> shown() const {
    std::vector<std::string> names;
    for (const platform::View* sub : view_.subviews()) names.push_back(sub->dumpText());
    return names;
  }
  const platform::ImageView& pictureAt(int index) const { return *view_.imgViews()[index]; }
  // Checks that the animation under the key is a basic one; when it is missing, a failure is
  // recorded and a static empty animation is returned, so the test goes on without dereferencing
  // null.
  static const BasicAnimation& animation(const platform::View& view, std::string_view key) {
    const auto* found = dynamic_cast<const BasicAnimation*>(view.animationForKey(key));
    EXPECT_NE(found, nullptr) << key;
    static const BasicAnimation none{""};
    return found ? *found : none;
  }

  platform::VirtualClock clock_;
  std::deque<double> randoms_{0.25, 0.5, 0.75, 0.0};
  // Only the size, 280 x 303, enters the overflow sums below; the origin does not.
  MMKBView view_{platform::Rect(20, 111, 280, 303)};
};

// Pictures keep their own size as frames (300 x 320 at the origin), start dimmed at 0.2, and are
// not on screen until the slideshow starts.
TEST_F(MMKBViewTest, ClipsAndDimsEachPicture) {
  EXPECT_TRUE(view_.clipsToBounds());
  view_.setImages({picture("a", 400, 500), picture("b", 300, 320)});
  ASSERT_EQ(view_.imgViews().size(), 2u);
  for (const auto& imageView : view_.imgViews()) EXPECT_FLOAT_EQ(imageView->alpha(), 0.2f);
  EXPECT_EQ(pictureAt(1).frame(), platform::Rect(0, 0, 300, 320));
  EXPECT_TRUE(shown().empty());
}

TEST_F(MMKBViewTest, StartShowsTheCurrentPictureAndPansAndZoomsOverItsOverflow) {
  view_.setImages({picture("a", 400, 500)});
  view_.startAnimation();

  EXPECT_EQ(shown(), std::vector<std::string>{"a"});
  EXPECT_FLOAT_EQ(pictureAt(0).alpha(), 1.0f);
  ASSERT_EQ(platform::View::animations().size(), 1u);
  EXPECT_EQ(platform::View::animations()[0].name, "FadeIn");
  EXPECT_DOUBLE_EQ(platform::View::animations()[0].duration, 0.75);
  EXPECT_EQ(pictureAt(0).animationKeys(), (std::vector<std::string>{"kbAnimation", "scAnimation"}));

  // Overflow (120, 197); the pan runs from r1 = 0.25 to r2 = 0.5 of it.
  const BasicAnimation& pan = animation(pictureAt(0), "kbAnimation");
  EXPECT_EQ(pan.keyPath(), "transform.translation");
  // r1 = 0.25 of the overflow (120, 197) is (30, 49.25), applied as a negative offset; r2 = 0.5
  // gives (60, 98.5).
  EXPECT_EQ(std::get<Point>(*pan.fromValue()), (Point{-30.0f, -49.25f}));
  EXPECT_EQ(std::get<Point>(*pan.toValue()), (Point{-60.0f, -98.5f}));
  EXPECT_EQ(pan.delegate(), &view_);
  const BasicAnimation& zoom = animation(pictureAt(0), "scAnimation");
  EXPECT_EQ(zoom.keyPath(), "transform.scale");
  EXPECT_DOUBLE_EQ(std::get<double>(*zoom.fromValue()), 0.8);
  EXPECT_DOUBLE_EQ(std::get<double>(*zoom.toValue()), 3.0);
  for (const BasicAnimation* a : {&pan, &zoom}) {
    SCOPED_TRACE(a->keyPath());
    EXPECT_DOUBLE_EQ(a->duration(), 4.0);
    EXPECT_EQ(a->timingFunction(), platform::TimingFunction::Linear);
    // With the animations not removed and filled forwards, the picture keeps its final pan and
    // zoom after the 4 s run.
    EXPECT_FALSE(a->isRemovedOnCompletion());
    EXPECT_EQ(a->fillMode(), platform::FillMode::Forwards);
    EXPECT_DOUBLE_EQ(a->repeatCount(), 0);
  }
}

// With a single picture the cycle is a 4 s pass, a 0.75 s fade out, then a fade in and a new pass
// on the same picture; the index stays 0 because it wraps to itself.
TEST_F(MMKBViewTest, OnePictureFadesOutAndBackInBetweenPasses) {
  view_.setImages({picture("a", 400, 500)});
  view_.startAnimation();
  (void)takeAnimationNames();

  // At 3.9 s the pass is still running, so nothing new has been recorded.
  advance(3.9);
  EXPECT_TRUE(takeAnimationNames().empty());
  advance(0.1);  // the pan ends
  EXPECT_EQ(takeAnimationNames(), std::vector<std::string>{"FadeOut"});
  EXPECT_FLOAT_EQ(pictureAt(0).alpha(), 0.2f);
  EXPECT_EQ(view_.currentImageIndex(), 0);

  advance(0.75);  // the fade ends: the same picture comes back for a new pass
  EXPECT_EQ(takeAnimationNames(), std::vector<std::string>{"FadeIn"});
  EXPECT_EQ(shown(), std::vector<std::string>{"a"});
  EXPECT_FLOAT_EQ(pictureAt(0).alpha(), 1.0f);
  const BasicAnimation& pan = animation(pictureAt(0), "kbAnimation");
  // The second pass takes the next two randoms, 0.75 and 0.0, giving (-90, -147.75) and a zero
  // end; -0 compares equal to 0.
  EXPECT_EQ(std::get<Point>(*pan.fromValue()), (Point{-90.0f, -147.75f}));
  EXPECT_EQ(std::get<Point>(*pan.toValue()), (Point{-0.0f, -0.0f}));

  // And so on every 4.75 s, one cycle at a time.
  advance(4.75);
  // One 4.75 s cycle later, both fades are recorded in order.
  EXPECT_EQ(takeAnimationNames(), (std::vector<std::string>{"FadeOut", "FadeIn"}));
}

// With three pictures, each shown for one 4.75 s cycle, the slideshow is back at the first picture
// after three changes.
TEST_F(MMKBViewTest, PicturesFollowEachOtherAndWrap) {
  view_.setImages({picture("a", 400, 500), picture("b", 400, 500), picture("c", 400, 500)});
  view_.startAnimation();
  std::vector<std::string> seen{shown()};
  for (int pass = 0; pass < 3; ++pass) {
    advance(4.0);
    advance(0.75);
    // Only one picture is on screen after each fade ends.
    ASSERT_EQ(shown().size(), 1u) << pass;
    seen.push_back(shown()[0]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "a"}));
  // The picture that left is dimmed again for its next turn.
  EXPECT_FLOAT_EQ(pictureAt(2).alpha(), 0.2f);
}

// Stopping mid-pass lets the pass run out and fade; at the change the cycle ends with nothing on
// screen, but the index has already moved on to b.
TEST_F(MMKBViewTest, StopEndsTheCycleAtTheNextChangeOfPicture) {
  view_.setImages({picture("a", 400, 500), picture("b", 400, 500)});
  view_.startAnimation();
  advance(1.0);
  view_.stopAnimation();
  EXPECT_TRUE(view_.stopFlag());
  advance(3.0);  // the pass still ends and fades out
  EXPECT_EQ(shown(), std::vector<std::string>{"a"});
  advance(0.75);
  EXPECT_TRUE(shown().empty());
  (void)takeAnimationNames();
  // Ten idle seconds show that no timer or animation is still running.
  advance(10.0);
  EXPECT_TRUE(takeAnimationNames().empty());

  // Started again, it goes on from the next picture.
  view_.startAnimation();
  EXPECT_EQ(shown(), std::vector<std::string>{"b"});
  EXPECT_FALSE(view_.stopFlag());
}

// Restarting at 2 s replaces the pass, so the first pass's end at 4 s does nothing; the change
// comes at 2 + 4 = 6 s and the fade is done at 6.75 s.
TEST_F(MMKBViewTest, ANewPassOverTheSamePictureDoesNotStartASecondCycle) {
  view_.setImages({picture("a", 400, 500), picture("b", 400, 500)});
  view_.startAnimation();
  advance(2.0);
  view_.startAnimation();  // replaces the running pass
  advance(2.0);
  // At 4 s the replaced pass would have ended; the index staying 0 shows that it did not.
  EXPECT_EQ(view_.currentImageIndex(), 0);
  advance(2.0);
  EXPECT_EQ(view_.currentImageIndex(), 1);
  advance(0.75);
  EXPECT_EQ(shown(), std::vector<std::string>{"b"});
}

// After a full cycle on a and 4 s on b, the fade toward c is running with index 2; a new set of
// one picture puts the index back to 0 and shows x at once.
TEST_F(MMKBViewTest, NewPicturesWhileRunningCarryTheSlideshowOn) {
  view_.setImages({picture("a", 400, 500), picture("b", 400, 500), picture("c", 400, 500)});
  view_.startAnimation();
  advance(4.75);
  advance(4.0);  // on "b", fading out towards "c"
  EXPECT_EQ(view_.currentImageIndex(), 2);
  view_.setImages({picture("x", 400, 500)});  // index 2 is beyond the new set
  EXPECT_EQ(view_.currentImageIndex(), 0);
  EXPECT_EQ(shown(), std::vector<std::string>{"x"});
  advance(0.75);  // the old fade ends: nothing of the old set comes back
  EXPECT_EQ(shown(), std::vector<std::string>{"x"});
  // A full cycle later, x is still the only picture, since a single picture wraps to itself.
  advance(4.75);
  EXPECT_EQ(shown(), std::vector<std::string>{"x"});
}

// Starting with no pictures, both before any set and after an empty one, shows nothing and records
// no animation.
TEST_F(MMKBViewTest, WithoutPicturesNothingRuns) {
  view_.startAnimation();
  view_.setImages({});
  view_.startAnimation();
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(platform::View::animations().empty());
}

// Destroying the view while its fade-out is pending must leave the pending end harmless; the test
// passes by running the clock past that end without crashing.
TEST_F(MMKBViewTest, PendingEndsDoNothingOnceTheViewIsGone) {
  auto view = std::make_unique<MMKBView>(platform::Rect(0, 0, 280, 303));
  view->setImages({picture("a", 400, 500)});
  view->startAnimation();
  advance(4.0);  // fading out
  view.reset();
  advance(1.0);
  SUCCEED();
}

}  // namespace
}  // namespace ads::mediora
