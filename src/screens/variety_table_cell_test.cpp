/*
 * Tests for VarietyTableCell and VarietyView. Each test installs a temporary main bundle that by
 * default holds a 320×90 variety_background.png, so the constructor's image lookup finds it.
 * Thumbnails are solid PNGs made by pngOfSize. Layout tests compare label frames and line counts
 * against tables. Drawing tests inspect the commands VarietyView recorded in its last drawing.
 * Highlight tests call touchesBegan/Moved/Ended as the owning table would, then turn the run loop
 * for the deferred reset.
 */
#include "screens/variety_table_cell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/base/bundle.h"
#include "platform/ui/image_view.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::Color;
using platform::DrawCommand;
using platform::Rect;
using Accessory = platform::TableViewCell::AccessoryType;

platform::Data pngOfSize(int width, int height) {
  // A failed encoding fails the test but still returns empty data, so the caller keeps running.
  auto png = platform::encodePNG(platform::Bitmap::filled(width, height, 0x336699ff));
  EXPECT_TRUE(png);
  return png.value_or(platform::Data{});
}

// A main bundle holding the row background (or not).
class VarietyTableCellTest : public ::testing::Test {
 protected:
  // Every test starts with the background present; MissingBackgroundImageDrawsNoBackground swaps
  // in a bundle without it.
  void SetUp() override { useBundle(/*withBackground=*/true); }

  void useBundle(bool withBackground) {
    // emplace replaces any earlier directory, so each call starts from a new bundle.
    bundle_.emplace();
    if (withBackground) {
      platform::Data png = pngOfSize(320, 90);
      std::ofstream(bundle_->path() / "variety_background.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
    }
    // The file is written before the bundle becomes main, so a cell built afterwards can load it.
    platform::Bundle::setMain(bundle_->path());
  }

  // Subtitle is passed so BuildsLabelsViewAndBackground can show the cell ignores it and uses
  // Default.
  static VarietyTableCell makeCell(std::optional<Color> title = std::nullopt,
                                   std::optional<Color> desc = std::nullopt) {
    return VarietyTableCell(platform::TableViewCell::Style::Subtitle, title, desc, "Cell");
  }

  std::optional<testsupport::TempDir> bundle_;
};

core::Entry entryWith(std::string title, std::optional<std::string> description = "Summary text") {
  core::Entry e;
  e.title = std::move(title);
  // The default description is the text every layout row checks on the summary.
  e.formattedDescription = std::move(description);
  return e;
}

// 15-point headline: a character is 9 points wide, a line 18 high; 31 characters fit the
// 280 points of a 320-point row, 21 fit beside a 75-point thumbnail.
const std::string kOneLine = "Short title";            // 11 characters
// 40 × 9 = 360 > 280 wraps to two 18-high lines. The widest line holds 31 characters, so the
// measured width is 279.
const std::string kTwoLines = std::string(40, 'w');    // 2 lines without thumbnail
// 70 characters fill 31 + 31 + 8: three lines.
const std::string kThreeLines = std::string(70, 'w');  // 54 high, cut to 38
// 225 points fit the 280-point measure but not the 195 left beside a 75-point box.
const std::string kFitsOnlyWithoutThumbnail = std::string(25, 'w');

struct LayoutCase {
  const char* name;
  std::string title;
  std::optional<std::string> type;
  int thumbnailSide;  // 0: none
  bool editing;
  Rect headline;
  int headlineLines;
  Rect summary;
  int summaryLines;
};

// Traces: "Short title" measures 99×18, giving the headline (10,5,99,18) and the summary at y 27,
// 50 high, three lines. Editing adds 35 to x. A 40-point thumbnail makes a 75 box, so both labels
// move to x 85 with width 200. twitterSearch makes a 48 box: x 58, width 227.
TEST_F(VarietyTableCellTest, LaysLabelsOutFromTheEntry) {
  // clang-format off
  const LayoutCase cases[] = {
      {"one line", kOneLine, {}, 0, false, Rect(10, 5, 99, 18), 1, Rect(10, 27, 280, 50), 3},
      {"two lines", kTwoLines, {}, 0, false, Rect(10, 5, 279, 36), 2, Rect(10, 42, 280, 40), 2},
      {"capped at 38", kThreeLines, {}, 0, false, Rect(10, 5, 279, 38), 2, Rect(10, 42, 280, 40), 2},
      {"editing", kOneLine, {}, 0, true, Rect(45, 5, 99, 18), 1, Rect(45, 27, 280, 50), 3},
      {"thumbnail", kOneLine, {}, 40, false, Rect(85, 5, 200, 18), 1, Rect(85, 27, 200, 50), 3},
      {"thumbnail narrows the measure", kFitsOnlyWithoutThumbnail, {}, 40, false,
       Rect(85, 5, 200, 36), 2, Rect(85, 42, 200, 40), 2},
      {"no thumbnail, same title", kFitsOnlyWithoutThumbnail, {}, 0, false,
       Rect(10, 5, 225, 18), 1, Rect(10, 27, 280, 50), 3},
      {"thumbnail editing", kOneLine, {}, 40, true, Rect(120, 5, 200, 18), 1,
       Rect(120, 27, 200, 50), 3},
      {"twitterSearch box", kOneLine, "twitterSearch", 40, false, Rect(58, 5, 227, 18), 1,
       Rect(58, 27, 227, 50), 3},
      {"twitterSearch editing", kOneLine, "twitterSearch", 40, true, Rect(93, 5, 227, 18), 1,
       Rect(93, 27, 227, 50), 3},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    // A fresh cell per row, so no layout from an earlier row can leak in.
    VarietyTableCell cell = makeCell();
    core::Entry e = entryWith(c.title);
    e.type = c.type;
    if (c.thumbnailSide) e.thumbnailImage = pngOfSize(c.thumbnailSide, c.thumbnailSide);
    cell.setupCellWithEntry(e, c.editing);
    EXPECT_EQ(cell.headlineLabel().frame(), c.headline) << c.name;
    EXPECT_EQ(cell.headlineLabel().numberOfLines(), c.headlineLines) << c.name;
    EXPECT_EQ(cell.headlineLabel().text(), c.title) << c.name;
    EXPECT_FALSE(cell.headlineLabel().isHidden()) << c.name;
    EXPECT_EQ(cell.summaryLabel().frame(), c.summary) << c.name;
    EXPECT_EQ(cell.summaryLabel().numberOfLines(), c.summaryLines) << c.name;
    EXPECT_EQ(cell.summaryLabel().text(), "Summary text") << c.name;
    EXPECT_EQ(cell.headlineLabelHeight(), c.headline.height()) << c.name;
    EXPECT_EQ(cell.summaryLabelHeight(), c.summary.height()) << c.name;
    EXPECT_EQ(cell.varietyView().isEditing(), c.editing) << c.name;
    // Setup always marks the VarietyView for redraw.
    EXPECT_TRUE(cell.varietyView().needsDisplay()) << c.name;
  }
}

// Red headline, blue summary. The timeline summary takes the headline's red and bold 14; reuse for
// an ordinary entry restores blue, GeezaPro 11, the visible headline and the y of 27.
TEST_F(VarietyTableCellTest, UserTimelineHidesHeadlineAndSummaryCarriesTheTweet) {
  VarietyTableCell cell = makeCell(Color::redColor(), Color::blueColor());
  core::Entry e = entryWith(kOneLine, "the tweet");
  e.type = "twitterUserTimeline";
  cell.setupCellWithEntry(e, false);
  EXPECT_TRUE(cell.headlineLabel().isHidden());
  EXPECT_EQ(cell.summaryLabel().frame(), Rect(10, 5, 280, 70));
  EXPECT_EQ(cell.summaryLabel().numberOfLines(), 5);
  EXPECT_EQ(cell.summaryLabel().font(), platform::Font::boldSystemFont(14));
  EXPECT_EQ(cell.summaryLabel().textColor(), Color::redColor());
  EXPECT_EQ(cell.dumpText(), "the tweet");  // a dump shows what the row shows

  // The same cell reused for an ordinary entry looks like any other row again.
  cell.prepareForReuse();
  cell.setupCellWithEntry(entryWith(kOneLine), false);
  EXPECT_FALSE(cell.headlineLabel().isHidden());
  EXPECT_EQ(cell.summaryLabel().frame(), Rect(10, 27, 280, 50));
  EXPECT_EQ(cell.summaryLabel().font(), (platform::Font{"GeezaPro", 11, false}));
  EXPECT_EQ(cell.summaryLabel().textColor(), Color::blueColor());
  EXPECT_EQ(cell.dumpText(), kOneLine);
}

TEST_F(VarietyTableCellTest, WithoutDescriptionSummaryKeepsEmptyFrameAndShowsNothing) {
  VarietyTableCell cell = makeCell();
  cell.setupCellWithEntry(entryWith(kOneLine, "earlier row"), false);
  cell.prepareForReuse();
  EXPECT_EQ(cell.headlineLabel().frame(), Rect());
  EXPECT_EQ(cell.summaryLabel().frame(), Rect());

  // Without a description the frame stays empty after reuse, and the earlier text is cleared.
  cell.setupCellWithEntry(entryWith(kOneLine, std::nullopt), false);
  EXPECT_EQ(cell.summaryLabel().frame(), Rect());
  EXPECT_EQ(cell.summaryLabel().text(), "");

  core::Entry withThumbnail = entryWith(kOneLine, std::nullopt);
  withThumbnail.thumbnailImage = pngOfSize(10, 10);
  cell.prepareForReuse();
  cell.setupCellWithEntry(withThumbnail, false);
  // Even a 10×10 thumbnail gives the 75 box. The thumbnail pass rewrites x and width but keeps the
  // empty frame's y 0 and height 0.
  EXPECT_EQ(cell.summaryLabel().frame(), Rect(85, 0, 200, 0));
}

TEST_F(VarietyTableCellTest, AccessoryIsDetailDisclosureForMediaOrPlace) {
  struct Case {
    const char* name;
    const char* linkType;  // null: no link
    bool geo;
    Accessory expected;
  };
  const Case cases[] = {
      {"plain", nullptr, false, Accessory::DisclosureIndicator},
      {"image link", "image/jpeg", false, Accessory::DisclosureIndicator},
      {"video link", "video/mp4", false, Accessory::DetailDisclosureButton},
      {"audio link", "audio/mpeg", false, Accessory::DetailDisclosureButton},
      {"geo point", nullptr, true, Accessory::DetailDisclosureButton},
  };
  for (const Case& c : cases) {
    VarietyTableCell cell = makeCell();
    core::Entry e = entryWith(kOneLine);
    if (c.linkType)
      e.links.emplace_back("http://127.0.0.1/media", std::nullopt, c.linkType, std::nullopt);
    // Only the presence of a geo point matters; its value is default.
    if (c.geo) e.geoPoint = core::GeoPoint{};
    cell.setupCellWithEntry(e, false);
    EXPECT_EQ(cell.accessoryType(), c.expected) << c.name;
  }
}

TEST_F(VarietyTableCellTest, BuildsLabelsViewAndBackground) {
  VarietyTableCell plain = makeCell();
  // The Subtitle style passed by makeCell was ignored.
  EXPECT_EQ(plain.style(), platform::TableViewCell::Style::Default);
  EXPECT_EQ(plain.reuseIdentifier(), "Cell");
  EXPECT_EQ(plain.headlineLabel().textColor(), Color::darkGrayColor());
  EXPECT_EQ(plain.summaryLabel().textColor(), Color::grayColor());
  EXPECT_EQ(plain.headlineLabel().font(), platform::Font::boldSystemFont(15));
  EXPECT_EQ(plain.summaryLabel().font(), (platform::Font{"GeezaPro", 11, false}));
  EXPECT_TRUE(plain.headlineLabel().isHighlighted());
  EXPECT_TRUE(plain.summaryLabel().isHighlighted());
  EXPECT_FALSE(plain.headlineLabel().isUserInteractionEnabled());
  EXPECT_EQ(plain.headlineLabel().backgroundColor(), Color::clearColor());
  EXPECT_EQ(plain.varietyView().frame(), plain.bounds());
  EXPECT_EQ(plain.varietyView().autoresizingMask(), 18u);
  EXPECT_TRUE(plain.varietyView().paintBackground());
  EXPECT_TRUE(plain.varietyView().isOpaque());
  auto* background = dynamic_cast<platform::ImageView*>(plain.backgroundView());
  ASSERT_NE(background, nullptr);
  ASSERT_NE(background->image(), nullptr);
  // The image keeps the name it was loaded under, which is how the drawing tests spot the
  // background.
  EXPECT_EQ(background->image()->name(), "variety_background.png");
  EXPECT_TRUE(background->isHighlighted());

  VarietyTableCell coloured = makeCell(Color::redColor(), Color::blueColor());
  EXPECT_EQ(coloured.headlineLabel().textColor(), Color::redColor());
  EXPECT_EQ(coloured.summaryLabel().textColor(), Color::blueColor());
  EXPECT_EQ(coloured.varietyView().cellHeadlineColor(), Color::redColor());
  EXPECT_EQ(coloured.varietyView().cellSummaryColor(), Color::blueColor());
}

// ---- drawing ----

std::vector<DrawCommand> commandsOfKind(const platform::GraphicsContext& context,
                                        DrawCommand::Kind kind) {
  std::vector<DrawCommand> out;
  for (const DrawCommand& c : context.commands())
    if (c.kind == kind) out.push_back(c);
  return out;
}

struct DrawCase {
  const char* name;
  std::optional<std::string> type;
  int thumbnailWidth, thumbnailHeight;  // 0: no thumbnail
  bool editing;
  Rect thumbnail;
  Rect date;
};

TEST_F(VarietyTableCellTest, DrawsThumbnailCentredAndDateBelow) {
  // The date's line height is taken from measureText, so the expected rects follow the text
  // metrics.
  const float line = platform::measureText("X", 9).height;
  // These values are pinned: a 50×40 thumbnail is drawn at (17.5, 27.5), 35 further right when
  // editing; a 40×40 twitterSearch thumbnail at (9,14). The date sits at y 75 under the labels' x,
  // 275 wide without a thumbnail and 240 when editing.
  const DrawCase cases[] = {
      {"thumbnail", {}, 50, 40, false, Rect(17.5f, 27.5f, 50, 40), Rect(85, 75, 200, line)},
      {"thumbnail editing", {}, 50, 40, true, Rect(52.5f, 27.5f, 50, 40), Rect(120, 75, 200, line)},
      {"twitterSearch", "twitterSearch", 40, 40, false, Rect(9, 14, 40, 40),
       Rect(58, 75, 227, line)},
      {"no thumbnail", {}, 0, 0, false, Rect(), Rect(10, 75, 275, line)},
      {"no thumbnail editing", {}, 0, 0, true, Rect(), Rect(45, 75, 240, line)},
  };
  for (const DrawCase& c : cases) {
    VarietyTableCell cell = makeCell();
    // The cell's frame is set after construction; the view matches it only when it draws.
    cell.setFrame(Rect(0, 0, 320, 90));
    core::Entry e = entryWith(kOneLine);
    e.type = c.type;
    e.updated = "Mon, 1 Jan 2024 9:30:00 AM";
    if (c.thumbnailWidth) e.thumbnailImage = pngOfSize(c.thumbnailWidth, c.thumbnailHeight);
    cell.setupCellWithEntry(e, c.editing);
    // True because setupCellWithEntry asked for a redraw.
    ASSERT_TRUE(cell.varietyView().displayIfNeeded()) << c.name;
    // The view fits itself to the cell before drawing.
    EXPECT_EQ(cell.varietyView().frame(), Rect(0, 0, 320, 90)) << c.name;

    const auto& drawing = cell.varietyView().lastDrawing();
    ASSERT_FALSE(drawing.commands().empty()) << c.name;
    EXPECT_EQ(drawing.commands().front().kind, DrawCommand::Kind::ClearRect) << c.name;
    auto images = commandsOfKind(drawing, DrawCommand::Kind::DrawImage);
    // The background is drawn twice, at x 0 and one cell width to the right, followed by the
    // thumbnail when there is one.
    ASSERT_EQ(images.size(), c.thumbnailWidth ? 3u : 2u) << c.name;
    EXPECT_EQ(images[0].text, "variety_background.png") << c.name;
    EXPECT_EQ(images[0].rect, Rect(0, 0, 320, 90)) << c.name;
    EXPECT_EQ(images[1].rect, Rect(320, 0, 320, 90)) << c.name;
    if (c.thumbnailWidth) {
      EXPECT_EQ(images[2].rect, c.thumbnail) << c.name;
    }

    auto texts = commandsOfKind(drawing, DrawCommand::Kind::DrawText);
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(texts[0].text, "Mon, 1 Jan 2024 9:30:00 AM") << c.name;
    EXPECT_EQ(texts[0].rect, c.date) << c.name;
    // The date is drawn in 9-point light grey, tail-truncated.
    EXPECT_EQ(texts[0].fontSize, 9) << c.name;
    EXPECT_EQ(texts[0].color, Color::lightGrayColor()) << c.name;
    EXPECT_EQ(texts[0].lineBreakMode, static_cast<int>(platform::LineBreakMode::TailTruncation))
        << c.name;
  }
}

// touchesBegan turns background painting off, so no image is drawn at all and the date turns
// white.
TEST_F(VarietyTableCellTest, HighlightedDateIsWhiteWithoutBackground) {
  VarietyTableCell cell = makeCell();
  core::Entry e = entryWith(kOneLine);
  e.updated = "today";
  cell.setupCellWithEntry(e, false);
  cell.touchesBegan();
  ASSERT_TRUE(cell.varietyView().displayIfNeeded());
  const auto& drawing = cell.varietyView().lastDrawing();
  EXPECT_TRUE(commandsOfKind(drawing, DrawCommand::Kind::DrawImage).empty());
  auto texts = commandsOfKind(drawing, DrawCommand::Kind::DrawText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, Color::whiteColor());
}

TEST_F(VarietyTableCellTest, MissingBackgroundImageDrawsNoBackground) {
  useBundle(/*withBackground=*/false);
  VarietyTableCell cell = makeCell();
  // Without the file the background image stays null, and drawing issues no image command.
  EXPECT_EQ(cell.varietyView().buttonGradientImg(), nullptr);
  cell.setupCellWithEntry(entryWith(kOneLine), false);
  ASSERT_TRUE(cell.varietyView().displayIfNeeded());
  EXPECT_TRUE(
      commandsOfKind(cell.varietyView().lastDrawing(), DrawCommand::Kind::DrawImage).empty());
}

// Bytes that do not decode leave thumbnail() null. The layout is then the no-thumbnail one, and
// only background images are drawn.
TEST_F(VarietyTableCellTest, UndecodableThumbnailCountsAsNone) {
  VarietyTableCell cell = makeCell();
  core::Entry e = entryWith(kOneLine);
  e.thumbnailImage = platform::Data{0x89, 'P', 'N', 'G', 1, 2, 3};
  cell.setupCellWithEntry(e, false);
  EXPECT_EQ(cell.varietyView().thumbnail(), nullptr);
  EXPECT_EQ(cell.headlineLabel().frame(), Rect(10, 5, 99, 18));
  ASSERT_TRUE(cell.varietyView().displayIfNeeded());
  for (const DrawCommand& c :
       commandsOfKind(cell.varietyView().lastDrawing(), DrawCommand::Kind::DrawImage))
    EXPECT_EQ(c.text, "variety_background.png");
}

// Highlighting the view alone does not mark it for redraw, which is why touchesBegan calls
// setNeedsDisplay itself.
TEST(VarietyViewTest, HighlightDoesNotAskForRedraw) {
  VarietyView view(Rect(0, 0, 320, 80));
  ASSERT_TRUE(view.displayIfNeeded());  // no entry, no superview: draws into its bounds
  view.setHighlighted(true);
  EXPECT_TRUE(view.isHighlighted());
  EXPECT_FALSE(view.needsDisplay());
}

// ---- highlight ----

void expectUnhighlightedLook(VarietyTableCell& cell, Color headline, Color summary) {
  EXPECT_FALSE(cell.isSelected());
  EXPECT_EQ(cell.headlineLabel().textColor(), headline);
  EXPECT_EQ(cell.summaryLabel().textColor(), summary);
  EXPECT_FALSE(cell.varietyView().isHighlighted());
  EXPECT_TRUE(cell.varietyView().paintBackground());
}

TEST_F(VarietyTableCellTest, FingerDownHighlightsAndMoveAwayRestores) {
  VarietyTableCell cell = makeCell(Color::redColor(), Color::blueColor());
  cell.setupCellWithEntry(entryWith(kOneLine), false);
  (void)cell.varietyView().displayIfNeeded();

  cell.touchesBegan();
  EXPECT_TRUE(cell.isSelected());
  EXPECT_TRUE(cell.isHighlighted());
  EXPECT_EQ(cell.headlineLabel().textColor(), Color::whiteColor());
  EXPECT_EQ(cell.summaryLabel().textColor(), Color::whiteColor());
  EXPECT_TRUE(cell.varietyView().isHighlighted());
  EXPECT_FALSE(cell.varietyView().paintBackground());
  // touchesBegan's redraw request makes the view draw again.
  EXPECT_TRUE(cell.varietyView().displayIfNeeded());

  // Still highlighted: a move changes nothing.
  cell.touchesMoved();
  EXPECT_TRUE(cell.isSelected());
  EXPECT_EQ(cell.headlineLabel().textColor(), Color::whiteColor());

  // The table scrolled away and took the highlight.
  cell.setHighlighted(false);
  cell.touchesMoved();
  expectUnhighlightedLook(cell, Color::redColor(), Color::blueColor());
  // The move path asks for a redraw, unlike the deferred unHighlight checked below.
  EXPECT_TRUE(cell.varietyView().needsDisplay());
}

TEST_F(VarietyTableCellTest, FingerUpUnhighlightsAtNextRunLoopTurn) {
  auto reaper = testsupport::armReaper();
  VarietyTableCell cell = makeCell();
  core::Entry e = entryWith(kOneLine, "tweet");
  e.type = "twitterUserTimeline";
  cell.setupCellWithEntry(e, false);
  cell.touchesBegan();
  (void)cell.varietyView().displayIfNeeded();

  cell.touchesEnded();
  // unHighlight is only posted, so the cell is still selected here.
  EXPECT_TRUE(cell.isSelected());  // not before the loop turns
  ASSERT_TRUE(testsupport::waitFor([&] { return !cell.isSelected(); }));
  EXPECT_FALSE(cell.isHighlighted());
  // A timeline summary takes the headline's colour.
  expectUnhighlightedLook(cell, Color::darkGrayColor(), Color::darkGrayColor());
  // The earlier displayIfNeeded cleared the flag, and unHighlight does not set it again.
  EXPECT_FALSE(cell.varietyView().needsDisplay());
}

// The cell is destroyed while its unHighlight is still posted; the pending work must still run to
// completion without it.
TEST_F(VarietyTableCellTest, CellGoneBeforeFingerUpIsHandledSafely) {
  auto cell = std::make_unique<VarietyTableCell>(platform::TableViewCell::Style::Default,
                                                 std::nullopt, std::nullopt, "Cell");
  cell->touchesBegan();
  cell->touchesEnded();
  cell.reset();
  ASSERT_TRUE(testsupport::runPostedWork());
}

}  // namespace
}  // namespace screens
