/*
 * Keeps a page count and a current page that is clamped to a page that exists. Taps go through
 * tapTo, which checks the target page and sends the value-changed actions, while setters send
 * nothing. Drawing centres a row of dots in the given rect.
 */
#include "platform/ui/page_control.h"

#include <algorithm>

namespace platform {

std::string PageControl::dumpText() const {
  // Without pages, or with a single page while hidesForSinglePage is set, the dump text is empty.
  if (numberOfPages_ == 0 || (hidesForSinglePage_ && numberOfPages_ == 1)) return {};
  return "page " + std::to_string(currentPage_ + 1) + " of " + std::to_string(numberOfPages_);
}

void PageControl::setNumberOfPages(int pages) {
  numberOfPages_ = std::max(0, pages);
  // Clamps the current page again: current page 4 with the count set to 2 becomes page 1.
  setCurrentPage(currentPage_);
  setNeedsDisplay();
}

void PageControl::setCurrentPage(int page) {
  // With no pages, the range is [0, 0], so the page is 0.
  currentPage_ = std::clamp(page, 0, std::max(0, numberOfPages_ - 1));
  setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
  hidesForSinglePage_ = hides;
}

bool PageControl::isShowing() const {
  return !isHidden() && !(hidesForSinglePage_ && numberOfPages_ == 1);
}

Size PageControl::sizeForNumberOfPages(int pages) {
  return {kDotPitch * static_cast<float>(std::max(0, pages)), kHeight};
}

bool PageControl::tapNextPage() {
  return tapTo(currentPage_ + 1);
}

bool PageControl::tapPreviousPage() {
  return tapTo(currentPage_ - 1);
}

bool PageControl::tapTo(int page) {
  // An out-of-range page is refused rather than clamped, so a tap past either end sends no event.
  if (!isUserInteractionEnabled() || !isShowing() || page < 0 || page >= numberOfPages_)
    return false;
  setCurrentPage(page);
  sendActionsForControlEvents(kControlEventValueChanged);
  return true;
}

void PageControl::drawRect(GraphicsContext& context, Rect rect) {
  View::drawRect(context, rect);
  if (!isShowing()) return;
  // The dots, 7 points wide, centred in the row; the current one white, the others grey.
  const float rowWidth = kDotPitch * static_cast<float>(numberOfPages_);
  // Worked example: with 3 pages in a rect 100 wide, rowWidth is 48, so left is 0 + 26 + 4.5 =
  // 30.5 and the dots start at 30.5, 46.5 and 62.5.
  const float left = rect.minX() + (rect.width() - rowWidth) / 2 + (kDotPitch - 7) / 2;
  const float top = rect.minY() + (rect.height() - 7) / 2;
  for (int i = 0; i < numberOfPages_; ++i) {
    const Rect dot(left + kDotPitch * static_cast<float>(i), top, 7, 7);
    const Color color = i == currentPage_ ? Color::whiteColor() : Color::fromWhite(1, 0.3f);
    // A radius of 3.5 on a 7-point square draws a circle; fill and stroke share the colour, and
    // the line width is 0.
    context.fillStrokePath(Path::roundedRect(dot, 3.5f), color, color, 0);
  }
}

}  // namespace platform
