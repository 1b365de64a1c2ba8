/*
 * Builds one table row: a content view that fills the cell and resizes with it, holding an image
 * view, a bold text label and a smaller gray detail label. Selection, highlight and editing are
 * kept as plain flags, and the animation argument is ignored. An optional background view can be
 * put in behind the content view.
 */
#include "platform/ui/table_view_cell.h"

namespace platform {

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = addSubview(std::make_unique<View>(Rect(0, 0, 320, 44)));
  // With both flexible masks the content view follows the cell's width and height when the table
  // gives the cell its real frame.
  contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
  imageView_ = contentView_->addSubview(std::make_unique<ImageView>());
  textLabel_ = contentView_->addSubview(std::make_unique<Label>(Rect(10, 0, 300, 44)));
  textLabel_->setFont(Font::boldSystemFont(20));
  detailTextLabel_ = contentView_->addSubview(std::make_unique<Label>());
  detailTextLabel_->setFont(Font::systemFont(14));
  detailTextLabel_->setTextColor(Color::grayColor());
}

std::string TableViewCell::dumpText() const {
  std::string out = textLabel_->text();
  // An empty detail text adds nothing, so a plain cell dumps as its text alone, with no trailing "
  // / ".
  if (!detailTextLabel_->text().empty()) out += " / " + detailTextLabel_->text();
  return out;
}

void TableViewCell::setSelected(bool selected, bool animated) {
  (void)animated;
  selected_ = selected;
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
  (void)animated;
  highlighted_ = highlighted;
}

void TableViewCell::setEditing(bool editing, bool animated) {
  (void)animated;
  editing_ = editing;
}

void TableViewCell::setBackgroundView(std::unique_ptr<View> view) {
  // The old background view is taken out of the view tree before the pointer is replaced, so at
  // most one background view is in the cell.
  if (backgroundView_) (void)backgroundView_->removeFromSuperview();
  // Index 0 puts the background under the content view added in the constructor; a null view only
  // clears the pointer.
  backgroundView_ = view ? insertSubview(std::move(view), 0) : nullptr;
}

}  // namespace platform
