/*
 * Checks that a shine view draws its fill and gradient first, then its edge lines. Each view is
 * placed at the start, middle and end of a 320-wide bar, and its recorded strokes are compared
 * with the lines its position calls for.
 */
#include "ads/adloom/adloom_shine_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ads::adloom {
namespace {

using Kind = platform::DrawCommand::Kind;
using platform::Color;
using platform::Point;
using platform::Rect;

// The edges a shine view's drawing strokes, as (from, to, colour).
struct Line {
  Point from, to;
  Color color;
  friend bool operator==(const Line&, const Line&) = default;
};

// Keeps only the stroke commands, in drawing order, and leaves out fills and gradients. Any stroke
// whose width is not 1 fails the test.
std::vector<Line> linesOf(const platform::GraphicsContext& drawing) {
  std::vector<Line> lines;
  for (const auto& command : drawing.commands()) {
    if (command.kind == Kind::StrokeLine) {
      EXPECT_EQ(command.lineWidth, 1);
      lines.push_back({command.from, command.to, command.color});
    }
  }
  return lines;
}

TEST(AdLoomShineViewTest, DrawsATranslucentShineWithItsSeams) {
  platform::View bar({0, 0, 320, 50});
  struct Case {
    const char* name;
    Rect frame;
    bool leftEdge, rightEdge;
  };
  // The first case starts at x 0, so no left line is expected. In the last case, 128 + 192 = 320
  // reaches the bar's right edge, so no right line is expected.
  const std::vector<Case> cases = {
      {"first of a row", {0, 0, 64, 50}, false, true},
      {"in the middle", {64, 0, 64, 50}, true, true},
      {"last of a row", {128, 0, 192, 50}, true, false},
  };
  const Color light = Color::fromWhite(1, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a fresh view to the bar and removes it at the end, so a case never sees
    // another case's view.
    auto* shine = bar.addSubview(std::make_unique<AdLoomShineView>(c.frame));
    EXPECT_FALSE(shine->isOpaque());
    EXPECT_EQ(shine->backgroundColor(), Color::clearColor());
    EXPECT_EQ(shine->contentMode(), platform::ContentMode::Redraw);
    ASSERT_TRUE(shine->displayIfNeeded());
    const auto& commands = shine->lastDrawing().commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, Kind::FillRect);
    EXPECT_EQ(commands[0].rect, Rect(0, 0, c.frame.width(), 50));
    EXPECT_EQ(commands[0].color, Color::fromWhite(0, 0.4f));
    EXPECT_EQ(commands[1].kind, Kind::LinearGradient);
    EXPECT_EQ(commands[1].gradient.colors,
              (std::vector<Color>{Color::fromWhite(1, 0.4f), Color::fromWhite(1, 0.16f)}));
    EXPECT_EQ(commands[1].from, Point(c.frame.width() / 2, 0));
    // The gradient ends halfway down: 50 / 2 = 25.
    EXPECT_EQ(commands[1].to, Point(c.frame.width() / 2, 25));
    EXPECT_EQ(commands[1].gradientOptions, unsigned{platform::kGradientDrawsBeforeStartLocation});

    const float w = c.frame.width();
    // The top and bottom lines sit half a point inside the 50-high edges, at y 0.5 and y 49.5.
    std::vector<Line> expected = {{{0, 0.5f}, {w, 0.5f}, light}, {{0, 49.5f}, {w, 49.5f}, light}};
    if (c.leftEdge) expected.push_back({{0.5f, 0}, {0.5f, 50}, light});
    if (c.rightEdge) expected.push_back({{w - 0.5f, 0}, {w - 0.5f, 50}, Color::fromWhite(0, 0.5f)});
    EXPECT_EQ(linesOf(shine->lastDrawing()), expected);
    (void)shine->removeFromSuperview();
  }
}

}  // namespace
}  // namespace ads::adloom
