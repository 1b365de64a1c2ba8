/*
 * Checks the activity overlay's look and its layout from its frame, and the rounded view's corner
 * radius and drawn path.
 */
#include "screens/custom_activity_view.h"

#include <gtest/gtest.h>

#include "platform/ui/view_dump.h"
#include "screens/rounded_rect_view.h"

namespace screens {
namespace {

TEST(CustomActivityViewTest, BlackRoundedOverlayLaidOutFromItsFrame) {
  CustomActivityView view("Loading Audio...");
  view.setFrame(platform::Rect(100, 200, 120.5f, 80));
  view.layoutIfNeeded();
  EXPECT_EQ(view.backgroundColor(), platform::Color::blackColor());
  EXPECT_FLOAT_EQ(view.alpha(), 0.8f);
  EXPECT_EQ(view.cornerRadius(), 12);
  EXPECT_TRUE(view.clipsToBounds());
  EXPECT_TRUE(view.labelView()->adjustsFontSizeToFitWidth());
  EXPECT_EQ(view.labelView()->textColor(), platform::Color::whiteColor());
  // With a width of 120.5, trunc(100.5) = 100 puts the label at (120.5 - 100) / 2 = 10.25. The
  // indicator sits at 120.5 / 2 - 10 = 50.25 and 80 / 2 - 10 = 30.
  EXPECT_EQ(platform::dumpViewTree(view),
            "CustomActivityView {100, 200, 120.5, 80}\n"
            "  Label {10.25, 10, 100, 30} \"Loading Audio...\"\n"
            "  ActivityIndicatorView {50.25, 30, 25, 25} \"animating\"\n");
}

TEST(CustomActivityViewTest, RoundedViewCornerRadiusFollowsTheSmallerSide) {
  // The expected radius is half the shorter side, never more than 10: sides of 12, 8 and 0 give 6,
  // 4 and 0.
  struct Case {
    platform::Size size;
    float radius;
  } cases[] = {{{100, 100}, 10}, {{12, 100}, 6}, {{100, 8}, 4}, {{12, 6}, 3}, {{0, 50}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(UIViewRounded::roundedCornerRadius(c.size), c.radius)
        << c.size.width << "x" << c.size.height;
  }
}

TEST(CustomActivityViewTest, RoundedViewDrawsAGreenRoundedPathWithAClearOutline) {
  using Kind = platform::PathElement::Kind;
  UIViewRounded view;
  view.setFrame(platform::Rect(5, 5, 40, 12));  // radius: half the height, 6
  view.setNeedsDisplay();
  ASSERT_TRUE(view.displayIfNeeded());
  const auto& commands = view.lastDrawing().commands();
  // A single fill-and-stroke command draws the whole shape.
  ASSERT_EQ(commands.size(), 1u);
  const platform::DrawCommand& drawn = commands[0];
  EXPECT_EQ(drawn.kind, platform::DrawCommand::Kind::FillStrokePath);
  EXPECT_EQ(drawn.color, platform::Color::greenColor());
  EXPECT_EQ(drawn.strokeColor, platform::Color::clearColor());
  EXPECT_EQ(drawn.lineWidth, 1);
  // The path is in local coordinates, so the frame origin (5, 5) never appears. It starts at the
  // left edge's midpoint and arcs through each corner to the next edge's midpoint.
  const std::vector<platform::PathElement> expected = {
      {Kind::MoveTo, {0, 6}, {}, 0},
      {Kind::ArcToPoint, {0, 0}, {20, 0}, 6},
      {Kind::ArcToPoint, {40, 0}, {40, 6}, 6},
      {Kind::ArcToPoint, {40, 12}, {20, 12}, 6},
      {Kind::ArcToPoint, {0, 12}, {0, 6}, 6},
      {Kind::Close, {}, {}, 0},
  };
  EXPECT_EQ(drawn.path, expected);
}

}  // namespace
}  // namespace screens
