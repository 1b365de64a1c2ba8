/*
 * Tests ProgressBarView through its public accessors. They cover the state a new bar starts in,
 * the layout a bar made with an empty frame gets on its first drawing, how the label and progress
 * view move when the orientation is landscape, and the clamping of progress values. Layout is
 * checked with view-tree dumps and frame comparisons.
 */
#include "screens/progress_bar_view.h"

#include <gtest/gtest.h>

#include "platform/ui/view_dump.h"

namespace screens {
namespace {

TEST(ProgressBarViewTest, CreatedHiddenWithTextAndProgress) {
  // A 320-wide bar is laid out at construction, so the dump already shows the label and progress
  // frames for that width without any drawing.
  ProgressBarView bar(platform::Rect(0, 400, 320, 40));
  EXPECT_TRUE(bar.isHidden());
  EXPECT_FALSE(bar.feedStarted());
  EXPECT_EQ(bar.dataLabel()->font(), platform::Font::boldSystemFont(15));
  EXPECT_EQ(platform::dumpViewTree(bar),
            "ProgressBarView {0, 400, 320, 40} hidden\n"
            "  Toolbar {0, 0, 320, 40}\n"
            "  Label {75, 0, 170, 20} \"Downloading...\"\n"
            "  ProgressView {50, 25, 220, 20} \"0.00\"\n");
}

TEST(ProgressBarViewTest, EmptyFrameGetsItsLayoutOnFirstDrawing) {
  ProgressBarView bar;
  // Before any drawing, the label carries frames worked out from the empty frame (negative y, 10
  // wide). Only setFrame followed by a drawing gives it the same layout the first test shows for
  // 320.
  EXPECT_EQ(bar.dataLabel()->frame(), platform::Rect(75, -20, 10, 20));
  bar.setFrame(platform::Rect(0, 0, 320, 40));
  bar.setNeedsDisplay();
  ASSERT_TRUE(bar.displayIfNeeded());
  EXPECT_EQ(bar.dataLabel()->frame(), platform::Rect(75, 0, 170, 20));
  EXPECT_EQ(bar.progressView()->frame(), platform::Rect(50, 25, 220, 20));
  // Guards the back() below, which needs at least one recorded command.
  ASSERT_FALSE(bar.lastDrawing().commands().empty());
  const auto& line = bar.lastDrawing().commands().back();
  EXPECT_EQ(line.kind, platform::DrawCommand::Kind::StrokeLine);
  // A 2-wide line centred on y 1 covers y 0 to 2, the bar's top edge.
  EXPECT_EQ(line.from, (platform::Point{0, 1}));
  EXPECT_EQ(line.to, (platform::Point{320, 1}));
  EXPECT_EQ(line.lineWidth, 2);
  EXPECT_EQ(line.color, platform::Color::blackColor());
}

TEST(ProgressBarViewTest, LandscapeShiftsLabelAndProgress) {
  struct Case {
    int orientation;
    float labelX, progressX;
  } cases[] = {{1, 75, 50}, {2, 75, 50}, {3, 115, 90}, {4, 115, 90}};
  for (const auto& c : cases) {
    ProgressBarView bar(platform::Rect(0, 0, 480, 40));
    bar.setDeviceOrientation(c.orientation);
    // setDeviceOrientation already called setNeedsDisplay, so a drawing is due and displayIfNeeded
    // returns true. Orientation 2 keeps the portrait x values; only 3 and 4 move both parts right
    // by 40.
    ASSERT_TRUE(bar.displayIfNeeded());
    EXPECT_EQ(bar.dataLabel()->frame(), platform::Rect(c.labelX, 0, 250, 20)) << c.orientation;
    EXPECT_EQ(bar.progressView()->frame(), platform::Rect(c.progressX, 25, 300, 20))
        << c.orientation;
  }
}

// In-range values are kept, -1 becomes 0 and 1.5 becomes 1.
TEST(ProgressBarViewTest, ProgressIsClampedToTheUnitRange) {
  ProgressBarView bar(platform::Rect(0, 0, 320, 40));
  struct Case {
    float in, out;
  } cases[] = {{0.25f, 0.25f}, {-1, 0}, {1.5f, 1}};
  for (const auto& c : cases) {
    bar.progressView()->setProgress(c.in);
    EXPECT_EQ(bar.progressView()->progress(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace screens
