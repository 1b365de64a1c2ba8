/*
 * Draws the back layer of a feed row: the background image, the entry's thumbnail centred in a
 * square box, and the entry's date line. setEntry decodes the thumbnail once and keeps it beside a
 * copy of the entry. drawRect reads that cached image and the highlight, editing and background
 * flags, and needs no other call first.
 */
#include "screens/variety_view.h"

#include <span>

#include "platform/ui/bitmap.h"
#include "platform/ui/label.h"

namespace screens {

namespace {

// Points by which editing mode moves the thumbnail and the date to the right.
constexpr float kEditingIndent = 35;
constexpr float kDateFontSize = 9;

// Size of the thumbnail's picture; null when the bytes are not a picture we can read.
std::shared_ptr<const platform::Image> thumbnailImageOf(const core::Entry& entry) {
  // An entry without thumbnail bytes has no image, and nothing is decoded.
  if (!entry.thumbnailImage) return nullptr;
  auto bitmap = platform::decode(std::span<const std::uint8_t>(*entry.thumbnailImage));
  // A failed decode and a zero-sized bitmap are both treated as no thumbnail; the returned image
  // keeps only the decoded width and height.
  if (!bitmap || bitmap->empty()) return nullptr;
  return std::make_shared<const platform::Image>(
      "thumbnail",
      platform::Size{static_cast<float>(bitmap->width), static_cast<float>(bitmap->height)});
}

}  // namespace

float thumbnailBoxSide(const core::Entry& entry) {
  // Only an exact "twitterSearch" type gets the smaller box.
  return entry.type == kTwitterSearchType ? 48 : 75;
}

VarietyView::VarietyView(platform::Rect frame)
    : View(frame), buttonGradientImg_(platform::Image::imageNamed("variety_background.png")) {
  setOpaque(true);
}

void VarietyView::setEntry(core::Entry entry) {
  // The image is taken from the entry before the move, while the parameter still holds it.
  thumbnail_ = thumbnailImageOf(entry);
  entry_ = std::move(entry);
}

void VarietyView::setHighlighted(bool v) {
  if (highlighted_ != v) highlighted_ = v;
}

void VarietyView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  // A view drawn on its own (not yet in a cell) draws into its own bounds.
  const platform::Rect s = superview() ? superview()->bounds() : bounds();
  // Leaves 40 points of the row's width unused; in a 320-point row 280 points remain.
  const float available = s.width() - 40;
  const float indent = isEditing_ ? kEditingIndent : 0;

  // The view resizes itself to the superview on every draw, so a cell that changes size needs no
  // separate layout step.
  setFrame(platform::Rect(0, 0, s.width(), s.height()));
  context.clearRect(rect);

  const platform::Color dateColor =
      highlighted_ ? platform::Color::whiteColor() : platform::Color::lightGrayColor();

  if (paintBackground_ && buttonGradientImg_) {
    const platform::Size size = buttonGradientImg_->size();
    context.drawImage(buttonGradientImg_, platform::Rect(platform::Point{0, 0}, size));
    // A second copy at x 320 extends the background past one image width for rows wider than 320,
    // as in landscape.
    context.drawImage(buttonGradientImg_, platform::Rect(platform::Point{320, 0}, size));
  }
  // With no entry, only the background is drawn.
  if (!entry_) return;

  float box = 0;
  // Without a thumbnail the date starts at 10 + indent and gets 280 - 5 - indent points in a 320
  // row.
  float dateWidth = available - 5 - indent;
  if (thumbnail_) {
    box = thumbnailBoxSide(*entry_);
    const platform::Size size = thumbnail_->size();
    // Centres the picture in the box, 5 points from the left edge and 10 from the top; a
    // 57-point-wide picture in a 75 box lands at x (75 - 57) / 2 + 5 = 14.
    context.drawImage(thumbnail_,
                      platform::Rect((box - size.width) / 2 + 5 + indent,
                                     (box - size.height) / 2 + 10, size.width, size.height));
    // With a thumbnail the date starts right of the box; in a 320 row with box 75 it gets 280 - 75
    // - 5 = 200 points, starting at x 85.
    dateWidth = available - box - 5;
  }
  if (entry_->updated) {
    // One line of date text at 9 points, placed 15 points above the row's bottom edge.
    const float lineHeight = platform::measureText("X", kDateFontSize).height;
    context.drawText(
        *entry_->updated, platform::Rect(box + 10 + indent, s.height() - 15, dateWidth, lineHeight),
        kDateFontSize, dateColor, static_cast<int>(platform::LineBreakMode::TailTruncation));
  }
}

}  // namespace screens
