#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include "platform/ui/label.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

TEST(ViewTest, ParentOwnsChildrenAndKeepsOrder) {
  View root(Rect(0, 0, 320, 480));
  View* a = root.addSubview(std::make_unique<View>());
  View* b = root.addSubview(std::make_unique<View>());
  View* c = root.addSubview(std::make_unique<View>());
  c->setTag(1234);
  root.sendSubviewToBack(*c);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, a, b}));
  root.bringSubviewToFront(*a);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, b, a}));
  EXPECT_EQ(root.viewWithTag(1234), c);
  EXPECT_EQ(b->superview(), &root);

  // An owned child comes back to the caller; dropping it destroys it.
  auto taken = b->removeFromSuperview();
  EXPECT_EQ(taken.get(), b);
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(root.subviews(), (std::vector<View*>{c, a}));
}

TEST(ViewTest, ViewWithTagSearchesDepthFirst) {
  View root;
  View* first = root.addSubview(std::make_unique<View>());
  View* deep = first->addSubview(std::make_unique<View>());
  deep->setTag(7);
  View* second = root.addSubview(std::make_unique<View>());
  second->setTag(7);
  EXPECT_EQ(root.viewWithTag(7), deep);
  EXPECT_EQ(root.viewWithTag(8), nullptr);
}

TEST(ViewTest, ViewOwnedElsewhereLeavesItsParentWhenDestroyed) {
  View parent;
  {
    auto hosted = std::make_unique<View>();
    parent.addSubview(*hosted);
    EXPECT_EQ(parent.subviews().size(), 1u);
    EXPECT_EQ(hosted->removeFromSuperview(), nullptr);  // not owned: nothing handed back
    parent.addSubview(*hosted);
  }
  EXPECT_TRUE(parent.subviews().empty());

  // And a parent destroyed first only detaches it.
  View survivor;
  {
    View shortLived;
    shortLived.addSubview(survivor);
  }
  EXPECT_EQ(survivor.superview(), nullptr);
}

TEST(ViewTest, FrameBoundsAndCenterStayConsistent) {
  View v(Rect(10, 20, 100, 50));
  EXPECT_EQ(v.center(), (Point{60, 45}));
  v.setCenter({0, 0});
  EXPECT_EQ(v.frame(), Rect(-50, -25, 100, 50));
  v.setBounds(Rect(0, 0, 20, 10));
  EXPECT_EQ(v.frame(), Rect(-10, -5, 20, 10));
}

class RecordingView : public View {
 public:
  using View::View;

 protected:
  void drawRect(GraphicsContext& context, Rect rect) override {
    context.strokeLine({0, rect.height()}, {rect.width(), rect.height()}, 1, Color::blackColor());
  }
};

TEST(ViewTest, DrawsOnlyWhenAskedAndRecordsCommands) {
  RecordingView v(Rect(0, 0, 320, 44));
  EXPECT_TRUE(v.displayIfNeeded());
  EXPECT_FALSE(v.displayIfNeeded());
  v.setNeedsDisplay();
  EXPECT_TRUE(v.displayIfNeeded());
  EXPECT_EQ(v.drawCount(), 2);
  ASSERT_EQ(v.lastDrawing().commands().size(), 1u);
  const auto& c = v.lastDrawing().commands()[0];
  EXPECT_EQ(c.kind, DrawCommand::Kind::StrokeLine);
  EXPECT_EQ(c.to, (Point{320, 44}));
}

TEST(ViewTest, AnimationAppliesEndStateAndCompletesAfterDuration) {
  VirtualClock clock;
  auto reaper = testsupport::armReaper();
  View::clearAnimations();
  auto view = std::make_unique<View>(Rect(0, 0, 320, 44));
  bool done = false;
  View::animate(
      "hideNavigationBarView", 1.0, [&] { view->setAlpha(0); }, [&] { done = true; },
      view->weakHandle());
  EXPECT_EQ(view->alpha(), 0);  // at once
  ASSERT_EQ(View::animations().size(), 1u);
  EXPECT_EQ(View::animations()[0].name, "hideNavigationBarView");
  EXPECT_EQ(View::animations()[0].duration, 1.0);

  clock.advance(std::chrono::milliseconds(900));
  EXPECT_FALSE(testsupport::waitFor([&] { return done; }, std::chrono::milliseconds(50)));
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(testsupport::waitFor([&] { return done; }));

  // A completion whose target is gone is dropped.
  bool late = false;
  View::animate(
      "fade", 0.3, {}, [&] { late = true; }, view->weakHandle());
  view.reset();
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(testsupport::waitFor([&] { return late; }, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace platform
