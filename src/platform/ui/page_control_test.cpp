/*
 * Checks PageControl from the outside. The current page is kept within 0 to numberOfPages-1 as
 * either value changes, and a negative page count becomes zero. A single page hides when
 * hidesForSinglePage is set and then renders nothing. A shown control draws one dot per page with
 * the current one white. Taps move one page at a time and tell the value-changed targets only when
 * the page moves while interaction is enabled.
 */
#include "platform/ui/page_control.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PageControlTest, TheCurrentPageStaysAmongThePages) {
  PageControl control;
  EXPECT_EQ(control.dumpText(), "");
  control.setCurrentPage(3);  // no pages yet
  EXPECT_EQ(control.currentPage(), 0);
  control.setNumberOfPages(5);
  struct Case {
    int page;
    int kept;
  };
  // Five pages give indexes 0 to 4, so 7 is kept at 4 and -1 is raised to 0.
  for (const Case& c : {Case{2, 2}, Case{7, 4}, Case{-1, 0}, Case{4, 4}}) {
    control.setCurrentPage(c.page);
    EXPECT_EQ(control.currentPage(), c.kept) << c.page;
  }
  control.setNumberOfPages(3);  // fewer pages: back to the last
  EXPECT_EQ(control.currentPage(), 2);
  EXPECT_EQ(control.dumpText(), "page 3 of 3");
  control.setNumberOfPages(-2);
  EXPECT_EQ(control.numberOfPages(), 0);
  EXPECT_EQ(PageControl::sizeForNumberOfPages(4), (Size{64, 36}));
}

TEST(PageControlTest, HidesForASinglePageAndDrawsADotPerPage) {
  PageControl control(Rect(0, 0, 100, 12));
  control.setHidesForSinglePage(true);
  control.setNumberOfPages(1);
  EXPECT_FALSE(control.isShowing());
  EXPECT_EQ(control.dumpText(), "");
  GraphicsContext none(Size{100, 12});
  control.renderInContext(none);
  EXPECT_TRUE(none.commands().empty());

  control.setNumberOfPages(3);
  control.setCurrentPage(1);
  EXPECT_TRUE(control.isShowing());
  control.setAlpha(0.35f);
  control.setTransform(AffineTransform::scale(0.7f, 0.7f));
  EXPECT_EQ(control.alpha(), 0.35f);
  GraphicsContext dots(Size{100, 12});
  control.renderInContext(dots);
  ASSERT_EQ(dots.commands().size(), 3u);
  EXPECT_EQ(dots.commands()[1].color, Color::whiteColor());  // the current page
  // A dot that is not the current page is drawn at alpha 0.3.
  EXPECT_EQ(dots.commands()[0].color.alpha, 0.3f);
}

TEST(PageControlTest, ATapMovesOnePageAndTellsTheTargets) {
  PageControl control;
  control.setNumberOfPages(2);
  int changes = 0;
  control.addTarget([&](Control&) { ++changes; }, kControlEventValueChanged);
  EXPECT_FALSE(control.tapPreviousPage());  // the first page
  EXPECT_TRUE(control.tapNextPage());
  EXPECT_FALSE(control.tapNextPage());  // the last page
  EXPECT_EQ(control.currentPage(), 1);
  // Setting the page in code sends no action, so the count stays at the one tap that moved.
  control.setCurrentPage(0);  // in code: no action
  control.setUserInteractionEnabled(false);
  // With interaction disabled the tap does nothing and the targets hear nothing.
  EXPECT_FALSE(control.tapNextPage());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace platform
