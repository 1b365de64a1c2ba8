/*
 * Checks the deterministic text metrics behind Label and Font, label sizing, font shrinking and
 * shadow drawing. Alongside these it checks Button title fallback and target actions, and
 * SegmentedControl's rule on when it sends value-changed.
 */
#include "platform/ui/label.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/segmented_control.h"

namespace platform {
namespace {

TEST(LabelTest, MeasuresTextDeterministically) {
  struct Case {
    std::string text;
    float size, width;
    int lines;
    Size expected;
  };
  const Case cases[] = {
      {"abcde", 10, 0, 0, {30, 12}},
      {"abcdefghij", 10, 36, 0, {36, 24}},  // 6 per line: 2 lines
      {"abcdefghij", 10, 36, 1, {36, 12}},  // cut to one line
      {"ab\ncdef", 10, 0, 0, {24, 24}},
      {"\xc3\xa9t\xc3\xa9", 10, 0, 0, {18, 12}},  // UTF-16 units, not bytes
      {"", 10, 0, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    Size s = measureText(c.text, c.size, c.width, c.lines);
    EXPECT_FLOAT_EQ(s.width, c.expected.width) << c.text;
    EXPECT_FLOAT_EQ(s.height, c.expected.height) << c.text;
  }
}

TEST(FontTest, OnlyKnownNamesMakeAFont) {
  struct Case {
    const char* name;
    bool known;
    bool bold;
  };
  // Names match case-sensitively ("helvetica" is unknown), and in these cases only the "-Bold"
  // face comes back bold.
  for (const Case& c : {Case{"Helvetica", true, false}, Case{"Georgia-Bold", true, true},
                        Case{"MarkerFelt-Thin", true, false}, Case{"helvetica", false, false},
                        Case{"Comic Sans", false, false}, Case{"", false, false}}) {
    const std::optional<Font> font = Font::fontWithName(c.name, 15);
    ASSERT_EQ(font.has_value(), c.known) << c.name;
    if (!font) continue;
    EXPECT_EQ(font->name, c.name);
    EXPECT_EQ(font->size, 15);
    EXPECT_EQ(font->bold, c.bold) << c.name;
  }
}

// A line of text is as high from descender to ascender as measureText makes it.
TEST(FontTest, AscenderLessDescenderIsTheLineHeight) {
  const Font font = Font::systemFont(11.5f);
  EXPECT_GT(font.ascender(), 0);
  EXPECT_LT(font.descender(), 0);
  // At 11.5 points that height is 1.2 x 11.5 = 13.8.
  EXPECT_FLOAT_EQ(font.ascender() - font.descender(), measureText("A", 11.5f).height);
}

TEST(LabelTest, SizeToFitUsesTheFont) {
  Label label(Rect(5, 5, 0, 0));
  label.setFont(Font::boldSystemFont(15));
  label.setText("Hello");
  // Bold at 15 points: five characters at 9 each give 45 and one line of 18, while the origin
  // stays put.
  label.sizeToFit();
  EXPECT_FLOAT_EQ(label.frame().width(), 45);
  EXPECT_FLOAT_EQ(label.frame().height(), 18);
  EXPECT_EQ(label.frame().origin, (Point{5, 5}));
}

TEST(LabelTest, AOneLineTextTooWideShrinksDownToTheMinimumFontSize) {
  // Ten letters at 20 points are 120 wide.
  struct Case {
    float width;
    bool adjusts;
    int lines;
    float minimum;
    float drawn;
  };
  // At a width of 60 the size scales by 60 / 120 to 10 before the minimum applies; a width of 200
  // has room for all 120.
  const Case cases[] = {
      {60, true, 1, 8, 10},    // half the width: half the size
      {60, true, 1, 12, 12},   // not below the minimum
      {60, true, 1, 0, 10},
      {200, true, 1, 8, 20},   // fits: the font's size
      {60, false, 1, 8, 20},   // not asked to fit
      {60, true, 2, 8, 20},    // wraps instead
  };
  for (const Case& c : cases) {
    Label label(Rect(0, 0, c.width, 30));
    label.setFont(Font::systemFont(20));
    label.setText("abcdefghij");
    label.setAdjustsFontSizeToFitWidth(c.adjusts);
    label.setNumberOfLines(c.lines);
    label.setMinimumFontSize(c.minimum);
    EXPECT_FLOAT_EQ(label.drawnFontSize(), c.drawn) << c.width << " " << c.minimum;
    // Each fresh label has a display pending from its setters, and its last drawing command is the
    // text, drawn in the shrunk size.
    ASSERT_TRUE(label.displayIfNeeded());
    EXPECT_FLOAT_EQ(label.lastDrawing().commands().back().fontSize, c.drawn);
  }
}

TEST(ButtonTest, TitleFallsBackToNormalStateAndTapRunsActions) {
  Button button(Rect(0, 0, 100, 30), Button::Type::RoundedRect);
  button.setTitle("Go");
  button.setTitle("Going", kControlStateHighlighted);
  // The selected state has no title of its own, so the normal one answers; likewise the shadow
  // colour set for normal answers for highlighted.
  EXPECT_EQ(button.titleForState(kControlStateSelected), "Go");
  button.setHighlighted(true);
  EXPECT_EQ(button.currentTitle(), "Going");
  EXPECT_FALSE(button.titleShadowColorForState(kControlStateHighlighted));
  button.setTitleShadowColor(Color::blackColor());
  EXPECT_EQ(button.titleShadowColorForState(kControlStateHighlighted), Color::blackColor());

  int taps = 0, downs = 0;
  button.addTarget([&](Control&) { ++taps; }, kControlEventTouchUpInside);
  button.addTarget([&](Control&) { ++downs; }, kControlEventTouchDown);
  // Only the actions registered for the sent event run, and once the button is disabled sending
  // runs none.
  button.sendActionsForControlEvents(kControlEventTouchUpInside);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(downs, 0);
  button.setEnabled(false);
  button.sendActionsForControlEvents(kControlEventTouchUpInside);
  EXPECT_EQ(taps, 1);
}

TEST(ButtonTest, SegmentedControlTapSendsValueChangedButCodeDoesNot) {
  SegmentedControl seg({"A", "B"});
  std::vector<int> seen;
  seg.addTarget(
      [&](Control& c) { seen.push_back(static_cast<SegmentedControl&>(c).selectedSegmentIndex()); },
      kControlEventValueChanged);
  // Selecting in code sends no value-changed, but a tap does; a momentary control reports index 0
  // to the action yet reads kNoSegment afterwards.
  seg.setSelectedSegmentIndex(1);
  EXPECT_TRUE(seen.empty());
  seg.setMomentary(true);
  EXPECT_TRUE(seg.tapSegment(0));
  // Index 2 is past the two segments, so the tap is refused and nothing is sent.
  EXPECT_FALSE(seg.tapSegment(2));
  EXPECT_EQ(seen, (std::vector<int>{0}));
  EXPECT_EQ(seg.selectedSegmentIndex(), SegmentedControl::kNoSegment);
}

TEST(LabelTest, DrawsTheShadowUnderTheText) {
  Label label(Rect(0, 0, 100, 20));
  label.setFont(*Font::fontWithName("Georgia-Bold", 15));
  label.setText("Loading...");
  label.setTextColor(Color::whiteColor());
  ASSERT_TRUE(label.displayIfNeeded());
  EXPECT_EQ(label.lastDrawing().commands().size(), 1u) << "no shadow unless coloured";

  const Color shadow = Color::fromWhite(0.75f, 0.75f);
  label.setShadowColor(shadow);
  ASSERT_TRUE(label.displayIfNeeded());
  // Keeping only the text commands should leave the shadow first, moved by the default (0, -1)
  // offset, then the text in the label's own rect.
  std::vector<DrawCommand> texts;
  for (const DrawCommand& command : label.lastDrawing().commands())
    if (command.kind == DrawCommand::Kind::DrawText) texts.push_back(command);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].color, shadow);
  EXPECT_EQ(texts[0].rect, Rect(0, -1, 100, 20)) << "one point up by default";
  EXPECT_EQ(texts[1].color, Color::whiteColor());
  EXPECT_EQ(texts[1].rect, Rect(0, 0, 100, 20));
  for (const DrawCommand& text : texts) {
    EXPECT_EQ(text.fontName, "Georgia-Bold");  // the label's own face
    EXPECT_EQ(text.fontSize, 15);
  }
}

}  // namespace
}  // namespace platform
