// VarietyTableCell: one row of a feed list: a headline label and a summary label over a
// VarietyView that paints the background, the thumbnail and the date. The cell lays its
// labels out from the entry (title length, thumbnail, entry type, editing indent) and
// follows the finger with its own highlight colours.
//
// Touches: the headless toolkit delivers no touch events to views, so the owner (the
// table view, or a test) calls touchesBegan/Moved/Ended as a finger lands, moves and
// lifts. A finger landing highlights the cell (the platform cell's own behaviour);
// whoever scrolls the table away clears the highlight with setHighlighted(false) before
// the next move.
//
// Ownership: the cell owns its labels and its VarietyView (as subviews); the table view
// owns the cell. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>

#include "core/feed/entry.h"
#include "platform/ui/color.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"
#include "screens/variety_view.h"

namespace screens {

class VarietyTableCell : public platform::TableViewCell {
 public:
  // `style` is ignored: feed rows are always of the default style. Unset colours give a
  // dark grey headline and a grey summary.
  VarietyTableCell(platform::TableViewCell::Style style, std::optional<platform::Color> titleColor,
                   std::optional<platform::Color> descColor, std::string reuseIdentifier);
  std::string_view className() const override { return "VarietyTableCell"; }
  // What the row shows first: the headline, or the summary when the headline is hidden.
  std::string dumpText() const override {
    return headlineLabel_->isHidden() ? summaryLabel_->text() : headlineLabel_->text();
  }

  // Shows `entry` and lays the labels out for it; `withIndention` is the table's editing
  // mode, which shifts everything right by 35 points.
  void setupCellWithEntry(const core::Entry& entry, bool withIndention);

  platform::Label& headlineLabel() { return *headlineLabel_; }
  platform::Label& summaryLabel() { return *summaryLabel_; }
  VarietyView& varietyView() { return *contentView_; }
  // Heights from the last layout.
  float headlineLabelHeight() const { return headlineLabelHeight_; }
  float summaryLabelHeight() const { return summaryLabelHeight_; }

  // Both labels get the empty frame.
  void prepareForReuse() override;

  // The highlight (see the file comment).
  void touchesBegan();
  void touchesMoved();
  // Lifts the highlight at the next turn of the run loop (dropped if the cell is gone).
  void touchesEnded();
  void unHighlight();

 private:
  // The look when not highlighted: the labels' own colours (a "twitterUserTimeline"
  // summary takes the headline's), the date not highlighted, the background painted.
  void restoreUnhighlightedLook();

  VarietyView* contentView_;
  platform::Label* headlineLabel_;
  platform::Label* summaryLabel_;
  float headlineLabelHeight_ = 0;
  float summaryLabelHeight_ = 0;
};

}  // namespace screens
