// platform::PageControl: the row of dots under a paging view that tells which page shows.
//
// It keeps its number of pages and its current page (always a page there is, 0 when there
// are none) and, when asked to, hides itself while there is only one page. A person's tap
// (tapNextPage(), tapPreviousPage()) moves one page and sends the value-changed actions;
// setting the page in code sends nothing. Its alpha and transform are a view's.
//
// Ownership: a plain view; see View. Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/control.h"

namespace platform {

class PageControl : public Control {
 public:
  // A dot and the space after it.
  static constexpr float kDotPitch = 16;
  static constexpr float kHeight = 36;

  explicit PageControl(Rect frame = {}) : Control(frame) {}
  std::string_view className() const override { return "PageControl"; }
  // "page 2 of 5" (counting from 1); "" without pages.
  std::string dumpText() const override;

  int numberOfPages() const { return numberOfPages_; }
  // Negative counts as none; the current page stays within the pages.
  void setNumberOfPages(int pages);
  int currentPage() const { return currentPage_; }
  // Clamped to the pages there are.
  void setCurrentPage(int page);
  bool hidesForSinglePage() const { return hidesForSinglePage_; }
  void setHidesForSinglePage(bool hides);
  // Hidden (setHidden) or hidden for its single page.
  bool isShowing() const;

  // The size that shows `pages` dots.
  static Size sizeForNumberOfPages(int pages);

  // A person's tap right or left of the current dot: false (nothing happens) at the last
  // (first) page or while the control takes no touches.
  bool tapNextPage();
  bool tapPreviousPage();

 protected:
  void drawRect(GraphicsContext& context, Rect rect) override;

 private:
  bool tapTo(int page);

  int numberOfPages_ = 0;
  int currentPage_ = 0;
  bool hidesForSinglePage_ = false;
};

}  // namespace platform
