/*
 * Builds and lays out one feed row. The constructor adds a background image view, a VarietyView
 * sized to the cell and two labels, keeping raw pointers to the subviews the cell owns.
 * setupCellWithEntry gives the entry to the VarietyView, resets colours, measures the title to
 * pick a one- or two-line layout, applies the timeline-tweet variant, then places frames, shifting
 * them for a thumbnail box and the editing indent. The touch methods switch between a white
 * highlight and restoreUnhighlightedLook; touchesEnded defers the reset to the run loop.
 */
#include "screens/variety_table_cell.h"

#include <algorithm>
#include <memory>

#include "platform/ui/image_view.h"
#include "platform/base/run_loop.h"

namespace screens {

namespace {

// Added to the x of both labels when the table is editing: 10 becomes 45.
constexpr float kCellEditingIndent = 35;
// A headline measured at most this high fits on one line.
constexpr float kOneLineHeadline = 25;
// A three-line title measuring 54 high is given 38, which still leaves it two lines.
constexpr float kMaxHeadlineHeight = 38;

platform::Font headlineFont() {
  return platform::Font::boldSystemFont(15);
}
platform::Font summaryFont() {
  // Used at construction and again to restore a reused cell after a timeline row switched to bold
  // 14.
  return platform::Font{"GeezaPro", 11, false};
}

platform::Color headlineColorOf(const VarietyView& view) {
  // The VarietyView keeps the constructor's optional colours, so the fallback lives here for both
  // construction and every restore.
  return view.cellHeadlineColor().value_or(platform::Color::darkGrayColor());
}
platform::Color summaryColorOf(const VarietyView& view) {
  return view.cellSummaryColor().value_or(platform::Color::grayColor());
}

bool isUserTimeline(const std::optional<core::Entry>& entry) {
  // False for an empty entry, such as a cell that has not been set up yet.
  return entry && entry->type == kTwitterUserTimelineType;
}

}  // namespace

VarietyTableCell::VarietyTableCell(platform::TableViewCell::Style style,
                                   std::optional<platform::Color> titleColor,
                                   std::optional<platform::Color> descColor,
                                   std::string reuseIdentifier)
    : TableViewCell(platform::TableViewCell::Style::Default, std::move(reuseIdentifier)) {
  (void)style;  // rows are always of the default style

  auto background =
      std::make_unique<platform::ImageView>(platform::Image::imageNamed("variety_background.png"));
  background->setHighlighted(true);
  setBackgroundView(std::move(background));

  // The VarietyView starts at the cell's current size, and its mask marks width and height
  // flexible.
  const platform::Rect cellFrame = frame();
  auto view =
      std::make_unique<VarietyView>(platform::Rect(0, 0, cellFrame.width(), cellFrame.height()));
  view->setCellHeadlineColor(titleColor);
  view->setCellSummaryColor(descColor);
  view->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                            platform::kAutoresizingFlexibleHeight);
  // addSubview hands back a raw pointer to the view it now owns. The cell keeps such pointers for
  // itself and both labels.
  contentView_ = addSubview(std::move(view));

  auto headline = std::make_unique<platform::Label>();
  headline->setHighlighted(true);
  headline->setBackgroundColor(platform::Color::clearColor());
  headline->setFont(headlineFont());
  headline->setUserInteractionEnabled(false);
  headline->setTextColor(headlineColorOf(*contentView_));
  headlineLabel_ = addSubview(std::move(headline));

  auto summary = std::make_unique<platform::Label>();
  summary->setHighlighted(true);
  summary->setBackgroundColor(platform::Color::clearColor());
  summary->setFont(summaryFont());
  summary->setTextColor(summaryColorOf(*contentView_));
  summaryLabel_ = addSubview(std::move(summary));
}

void VarietyTableCell::restoreUnhighlightedLook() {
  headlineLabel_->setTextColor(headlineColorOf(*contentView_));
  // Reads the headline colour set just above, so these two steps must stay in this order.
  summaryLabel_->setTextColor(isUserTimeline(contentView_->entry())
                                  ? headlineLabel_->textColor()
                                  : summaryColorOf(*contentView_));
  contentView_->setHighlighted(false);
  // Undoes touchesBegan, which turns background painting off while highlighted.
  contentView_->setPaintBackground(true);
}

void VarietyTableCell::setupCellWithEntry(const core::Entry& entry, bool withIndention) {
  VarietyView& view = *contentView_;
  // The entry goes in first, so the timeline check in restoreUnhighlightedLook and thumbnail()
  // below both see this entry.
  view.setEntry(entry);
  restoreUnhighlightedLook();
  view.setIsEditing(withIndention);

  const float width = view.frame().width();
  const float indent = withIndention ? kCellEditingIndent : 0;
  const bool hasThumbnail = view.thumbnail() != nullptr;
  // In the tests this box is 75 for an ordinary thumbnail and 48 for a twitterSearch entry.
  const float box = thumbnailBoxSide(entry);

  const std::string title = entry.title.value_or("");
  headlineLabel_->setText(title);
  const float fontSize = headlineLabel_->font().size;
  // In a 320-point row the title is measured at 280. With a 75 box the measure is 195: 25
  // characters of 9 points (225) fit on one line without a thumbnail but wrap beside one.
  platform::Size measured = platform::measureText(title, fontSize, width - 40);
  if (hasThumbnail) measured = platform::measureText(title, fontSize, width - 40 - box - 10);

  float summaryY = 0;
  // An 18-high single line takes this branch; a 36-high wrapped title takes the other.
  if (measured.height <= kOneLineHeadline) {
    headlineLabel_->setNumberOfLines(1);
    summaryLabel_->setNumberOfLines(3);
    summaryLabelHeight_ = 50;
    summaryY = 27;
  } else {
    headlineLabel_->setNumberOfLines(2);
    summaryLabel_->setNumberOfLines(2);
    summaryLabelHeight_ = 40;
    summaryY = 42;
  }
  // A measure above 38 is cut, e.g. 54 becomes 38; the accessor reports this capped value.
  headlineLabelHeight_ = std::min(measured.height, kMaxHeadlineHeight);

  // A reused cell that showed a timeline tweet gets its headline and summary style back.
  const bool userTimeline = entry.type == kTwitterUserTimelineType;
  // Also unhides the headline when a reused cell last showed a timeline tweet.
  headlineLabel_->setHidden(userTimeline);
  if (userTimeline) {
    summaryLabel_->setFont(platform::Font::boldSystemFont(14));
    summaryLabel_->setTextColor(headlineLabel_->textColor());
    summaryLabel_->setNumberOfLines(5);
    // With the headline hidden, the summary moves to the top: y 5, 70 high, five lines.
    summaryY = 5;
    summaryLabelHeight_ = 70;
  } else {
    summaryLabel_->setFont(summaryFont());
  }

  // The width is the measured one, e.g. 99 for an 11-character title. A thumbnail replaces it
  // below.
  headlineLabel_->setFrame(platform::Rect(indent + 10, 5, measured.width, headlineLabelHeight_));

  if (entry.formattedDescription) {
    summaryLabel_->setText(*entry.formattedDescription);
    summaryLabel_->setFrame(platform::Rect(indent + 10, summaryY, width - 40, summaryLabelHeight_));
  } else {
    // The frame stays as it was (empty after reuse); the text of an earlier entry must
    // not show in this row.
    summaryLabel_->setText("");
  }

  if (hasThumbnail) {
    // Both labels move right of the box while keeping y and height. With a 75 box in a 320 row, x
    // = 75+10 = 85 (120 when editing) and width = 320−40−75−5 = 200. A summary left at the empty
    // frame thus becomes (85,0,200,0).
    for (platform::Label* label : {headlineLabel_, summaryLabel_}) {
      const platform::Rect f = label->frame();
      label->setFrame(
          platform::Rect(box + 10 + indent, f.minY(), width - 40 - box - 5, f.height()));
    }
  }

  // In the tests, video and audio links and any geo point give the detail button; an image link
  // does not.
  setAccessoryType(entry.getMediaLink() || entry.geoPoint ? AccessoryType::DetailDisclosureButton
                                                          : AccessoryType::DisclosureIndicator);
  // Every setup asks for a redraw so the VarietyView paints the new entry.
  view.setNeedsDisplay();
}

void VarietyTableCell::prepareForReuse() {
  // setupCellWithEntry rebuilds both frames, except the summary of an entry without a description,
  // which keeps this empty one.
  headlineLabel_->setFrame(platform::Rect());
  summaryLabel_->setFrame(platform::Rect());
}

void VarietyTableCell::touchesBegan() {
  setHighlighted(true);
  setSelected(true);
  headlineLabel_->setTextColor(platform::Color::whiteColor());
  summaryLabel_->setTextColor(platform::Color::whiteColor());
  contentView_->setHighlighted(true);
  // While highlighted, the view skips its background images and draws the date in white.
  contentView_->setPaintBackground(false);
  contentView_->setNeedsDisplay();
}

void VarietyTableCell::touchesMoved() {
  // A move is ignored while the cell is still highlighted. Only after the owner clears the
  // highlight does a move deselect, restore the look and ask for a redraw.
  if (isHighlighted()) return;
  setSelected(false);
  restoreUnhighlightedLook();
  contentView_->setNeedsDisplay();
}

// With zero delay the reset waits for the next run-loop turn, so the cell stays selected until
// then.
void VarietyTableCell::touchesEnded() {
  // The handle drops the call when the cell is destroyed first.
  platform::performAfterDelay(weakHandle(), platform::Duration::zero(), [this] { unHighlight(); });
}

// Clears selection and highlight and restores the label and view look.
void VarietyTableCell::unHighlight() {
  setSelected(false);
  setHighlighted(false);
  restoreUnhighlightedLook();  // unlike a move, asks for no redraw
}

}  // namespace screens
