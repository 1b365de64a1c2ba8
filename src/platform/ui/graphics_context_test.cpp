/*
 * Tests GraphicsContext as a recorder: each drawing call appends a DrawCommand, and the tests
 * check the kinds and fields of those commands against what was asked. Save and restore act as a
 * stack over the clip paths, the antialias flag and the transform, and each restore is itself
 * recorded. drawRecording replays another context's commands into this one and moves their
 * coordinates by an offset. When the replayed commands change state, it wraps them in a save and a
 * restore, and it leaves the receiving context's own state alone.
 */
#include "platform/ui/graphics_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace platform {
namespace {

using Kind = DrawCommand::Kind;

// Reduces a recording to its kinds in order, so one expectation can compare the whole sequence of
// calls.
std::vector<Kind> kinds(const std::vector<DrawCommand>& commands) {
  std::vector<Kind> out;
  for (const DrawCommand& c : commands) out.push_back(c.kind);
  return out;
}

TEST(GraphicsContextTest, StateIsSavedAndRestoredAsAStack) {
  GraphicsContext context(Size{100, 50});
  EXPECT_TRUE(context.shouldAntialias());
  EXPECT_TRUE(context.clipPaths().empty());
  // Kept so its elements can be compared both with the clip that survives the inner restore and
  // with the recorded ClipToPath command.
  const Path rounded = Path::roundedRect(Rect(0.5f, 0.5f, 40, 40), 7);

  context.saveGState();
  context.clipToPath(rounded);
  context.setShouldAntialias(false);
  context.saveGState();
  context.clipToPath(Path::roundedRect(Rect(10, 10, 5, 5), 0));
  EXPECT_EQ(context.clipPaths().size(), 2u);
  // The inner restore drops only the second clip; the antialias flag set before the second save
  // stays false until the outer restore.
  context.restoreGState();
  ASSERT_EQ(context.clipPaths().size(), 1u);
  EXPECT_EQ(context.clipPaths()[0], rounded.elements());
  EXPECT_FALSE(context.shouldAntialias());
  context.restoreGState();
  EXPECT_TRUE(context.clipPaths().empty());
  EXPECT_TRUE(context.shouldAntialias());
  // One restore too many changes and records nothing.
  context.restoreGState();
  // Seven commands for two saves and three restores: the restore on an empty stack adds no third
  // RestoreState.
  EXPECT_EQ(
      kinds(context.commands()),
      (std::vector<Kind>{Kind::SaveState, Kind::ClipToPath, Kind::SetAntialias, Kind::SaveState,
                         Kind::ClipToPath, Kind::RestoreState, Kind::RestoreState}));
  // Index 2 is the SetAntialias command, carrying the false passed to setShouldAntialias.
  EXPECT_FALSE(context.commands()[2].antialias);
  EXPECT_EQ(context.commands()[1].path, rounded.elements());
}

TEST(GraphicsContextTest, GradientsAndStrokedPathsAreRecordedAsGiven) {
  GraphicsContext context(Size{320, 48});
  // The second list places each colour along the gradient: 0, 0.5 and 1 for the three colours.
  const Gradient shine{{Color{1, 1, 1, 0.5f}, Color{1, 1, 1, 0.1f}, Color{0, 0, 0, 0}},
                       {0, 0.5f, 1}};
  // The two flags are or-ed together; the test expects them to be recorded as the single value 3.
  context.drawLinearGradient(shine, {0, 0}, {0, 24},
                             kGradientDrawsBeforeStartLocation | kGradientDrawsAfterEndLocation);
  Path bevel;
  bevel.moveTo({0.25f, 20});
  bevel.lineTo({0.25f, 6.75f});
  // A quarter turn from pi to 1.5 pi, with clockwise false.
  bevel.addArc({6.75f, 6.75f}, 6.5f, std::numbers::pi_v<float>, 1.5f * std::numbers::pi_v<float>,
               false);
  context.strokePath(bevel, 0.5f, Color{0.4f, 0.4f, 0.4f, 1});

  ASSERT_EQ(context.commands().size(), 2u);
  const DrawCommand& g = context.commands()[0];
  EXPECT_EQ(g.kind, Kind::LinearGradient);
  EXPECT_EQ(g.gradient, shine);
  EXPECT_EQ(g.from, (Point{0, 0}));
  EXPECT_EQ(g.to, (Point{0, 24}));
  EXPECT_EQ(g.gradientOptions, 3u);
  const DrawCommand& s = context.commands()[1];
  EXPECT_EQ(s.kind, Kind::StrokePath);
  EXPECT_EQ(s.lineWidth, 0.5f);
  EXPECT_EQ(s.color, (Color{0.4f, 0.4f, 0.4f, 1}));
  // moveTo, lineTo and addArc each add one element, so the bevel holds three.
  ASSERT_EQ(s.path.size(), 3u);
  EXPECT_EQ(s.path[1].kind, PathElement::Kind::LineTo);
  const PathElement& arc = s.path[2];
  EXPECT_EQ(arc.kind, PathElement::Kind::Arc);
  EXPECT_EQ(arc.point, (Point{6.75f, 6.75f}));
  EXPECT_EQ(arc.radius, 6.5f);
  EXPECT_EQ(arc.startAngle, std::numbers::pi_v<float>);
  EXPECT_FALSE(arc.clockwise);
}

TEST(GraphicsContextTest, ARecordingDrawnElsewhereMovesAndKeepsItsClipToItself) {
  GraphicsContext view(Size{50, 50});
  // This clip is what makes the replayed recording begin with a SaveState and a ClipToPath.
  view.clipToPath(Path::roundedRect(Rect(0, 0, 50, 50), 5));
  Path line;
  line.moveTo({1, 2});
  line.lineTo({3, 4});
  line.addArc({5, 6}, 1, 0, 1, true);
  line.addEllipseInRect(Rect(20, 0, 10, 10));
  view.strokePath(line, 1, Color{0, 0, 0, 1});
  view.drawLinearGradient({{Color{0, 0, 0, 1}, Color{1, 1, 1, 1}}, {}}, {0, 0}, {0, 50}, 0);

  GraphicsContext window(Size{320, 480});
  // Offset (10, 100): every recorded point moves by it, so moveTo (1, 2) becomes (11, 102).
  window.drawRecording(view.commands(), {10, 100});
  EXPECT_EQ(kinds(window.commands()),
            (std::vector<Kind>{Kind::SaveState, Kind::ClipToPath, Kind::StrokePath,
                               Kind::LinearGradient, Kind::RestoreState}));
  EXPECT_TRUE(window.clipPaths().empty()) << "the window's own state is untouched";
  const auto& moved = window.commands()[2].path;
  EXPECT_EQ(moved[0].point, (Point{11, 102}));
  EXPECT_EQ(moved[1].point, (Point{13, 104}));
  EXPECT_EQ(moved[2].point, (Point{15, 106}));
  // An ellipse moves with its whole rectangle.
  EXPECT_EQ(moved[3].kind, PathElement::Kind::Ellipse);
  // The ellipse's rectangle (20, 0, 10, 10) is kept as two corners, and both move: (20, 0) becomes
  // (30, 100) and (30, 10) becomes (40, 110).
  EXPECT_EQ(moved[3].point, (Point{30, 100}));
  EXPECT_EQ(moved[3].end, (Point{40, 110}));
  // The rounded clip starts at (0, 25) on its 50-high rectangle; 25 + 100 gives 125.
  EXPECT_EQ(window.commands()[1].path[0].point, (Point{10, 125}));  // from the left middle
  // The gradient's ends (0, 0) and (0, 50) move to (10, 100) and (10, 150).
  EXPECT_EQ(window.commands()[3].from, (Point{10, 100}));
  EXPECT_EQ(window.commands()[3].to, (Point{10, 150}));

  // A drawing that leaves the state alone is copied as it is.
  GraphicsContext plain(Size{10, 10});
  plain.fillRect(Rect(0, 0, 10, 10), Color{1, 0, 0, 1});
  GraphicsContext other(Size{320, 480});
  other.drawRecording(plain.commands(), {5, 5});
  // No SaveState or RestoreState wrapper here, only the FillRect itself.
  EXPECT_EQ(kinds(other.commands()), (std::vector<Kind>{Kind::FillRect}));
}

// Text keeps the face it was drawn in, and every drawing the transform it was drawn under;
// a recording placed elsewhere keeps the coordinates of what was drawn under a transform
// and takes the move into that transform.
TEST(GraphicsContextTest, DrawingsKeepTheirFontAndTheTransformTheyWereDrawnUnder) {
  GraphicsContext context(Size{50, 25});
  const Color grey = Color::fromWhite(0.5f, 0.7f);
  context.drawText("plain", Rect(0, 0, 50, 25), 12, grey);
  context.saveGState();
  const AffineTransform turn = AffineTransform::rotation(0.5f);
  const AffineTransform shift = AffineTransform::translation(6, 0);
  context.concatCTM(shift);
  context.concatCTM(turn);
  // concatCTM(shift) then concatCTM(turn) equals turn.concat(shift): the later concatenation acts
  // first on points, as the point check below shows.
  const AffineTransform turnedThenShifted = turn.concat(shift);
  EXPECT_EQ(context.ctm(), turnedThenShifted);
  // The font is given in full here, whereas the first drawText passed only a size.
  context.drawText("turned", Rect(0, 0, 50, 25), Font{"Arial", 11, false}, grey);
  context.fillRect(Rect(1, 2, 3, 4), grey);
  context.restoreGState();
  EXPECT_TRUE(context.ctm().isIdentity());
  context.fillRect(Rect(1, 2, 3, 4), grey);

  const auto& drawn = context.commands();
  ASSERT_EQ(kinds(drawn), (std::vector<Kind>{Kind::DrawText, Kind::SaveState, Kind::DrawText,
                                             Kind::FillRect, Kind::RestoreState, Kind::FillRect}));
  EXPECT_EQ(drawn[0].fontName, "Helvetica");  // the system font
  EXPECT_EQ(drawn[0].fontSize, 12);
  EXPECT_TRUE(drawn[0].transform.isIdentity());
  EXPECT_EQ(drawn[2].fontName, "Arial");
  EXPECT_EQ(drawn[2].fontSize, 11);
  EXPECT_EQ(drawn[2].transform, turnedThenShifted);
  // A point of the text turns about the origin, then moves 6 to the right.
  const Point p = drawn[2].transform.apply({10, 0});
  // Turning (10, 0) by 0.5 radians gives (10 cos 0.5, 10 sin 0.5), and the shift adds 6 to x; the
  // tolerance absorbs float rounding.
  EXPECT_NEAR(p.x, 6 + 10 * std::cos(0.5f), 1e-4);
  EXPECT_NEAR(p.y, 10 * std::sin(0.5f), 1e-4);
  // A fill drawn under the transform records it too, and its rect stays (1, 2, 3, 4).
  EXPECT_EQ(drawn[3].transform, turnedThenShifted);
  EXPECT_TRUE(drawn[5].transform.isIdentity());

  GraphicsContext window(Size{320, 480});
  window.drawRecording(drawn, {10, 100});
  const auto& placed = window.commands();
  ASSERT_EQ(placed.size(), drawn.size() + 2);  // kept between a save and a restore
  // The text drawn with no transform has its rect moved instead: (0, 0) plus (10, 100).
  EXPECT_EQ(placed[1].rect, Rect(10, 100, 50, 25));
  EXPECT_TRUE(placed[1].transform.isIdentity());
  EXPECT_EQ(placed[3].rect, Rect(0, 0, 50, 25));
  EXPECT_EQ(placed[3].fontName, "Arial");
  // Text drawn under a transform keeps its rect, and the move is appended to its transform.
  EXPECT_EQ(placed[3].transform, turnedThenShifted.concat(AffineTransform::translation(10, 100)));
  EXPECT_EQ(placed[4].rect, Rect(1, 2, 3, 4));
  // Index 6 is the FillRect drawn after the restore with no transform, so its rect moves directly:
  // (1, 2) plus (10, 100) gives (11, 102).
  EXPECT_EQ(placed[6].rect, Rect(11, 102, 3, 4));
}

}  // namespace
}  // namespace platform
