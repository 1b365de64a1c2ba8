/*
 * Tests button numbering, the filtering of flagged buttons, and the tap flow from the delegate's
 * calls to leaving the on-screen list.
 */
#include "platform/ui/action_sheet.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Records each delegate call as text so a test can check both the order and the button titles.
struct Recorder : ActionSheetDelegate {
  std::vector<std::string> events;
  void clickedButtonAtIndex(ActionSheet& sheet, int i) override {
    events.push_back("clicked " + sheet.buttonTitles()[static_cast<std::size_t>(i)]);
  }
  void didDismissWithButtonIndex(ActionSheet&, int i) override {
    events.push_back("dismissed " + std::to_string(i));
  }
};

TEST(ActionSheetTest, DestructiveFirstCancelLast) {
  auto sheet = ActionSheet::create("Share", nullptr, "Cancel", "Delete", {"Mail", "Twitter"});
  EXPECT_EQ(sheet->buttonTitles(),
            (std::vector<std::string>{"Delete", "Mail", "Twitter", "Cancel"}));
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->cancelButtonIndex(), 3);
  auto plain = ActionSheet::create("", nullptr, "", "", {"One"});
  EXPECT_EQ(plain->cancelButtonIndex(), -1);
  EXPECT_EQ(plain->destructiveButtonIndex(), -1);
}

TEST(ActionSheetTest, ButtonsByFlagsKeepTheirOrderAndDropTheUnflagged) {
  EXPECT_EQ(buttonTitlesWhereShown({{"A", true}, {"B", false}, {"C", true}}),
            (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(buttonTitlesWhereShown({{"A", false}, {"B", false}}).empty());
  auto sheet =
      ActionSheet::create("", nullptr, "Cancel", "", buttonTitlesWhereShown({{"A", false}}));
  EXPECT_EQ(sheet->buttonTitles(), std::vector<std::string>{"Cancel"});
}

TEST(ActionSheetTest, TapReachesDelegateAndTakesSheetOffScreen) {
  // The on-screen list is process-wide, so sheets left by other tests are cleared first.
  ActionSheet::clearShownSheets();
  Recorder rec;
  // Only the on-screen list owns this sheet, so it is read back through shownSheets().
  ActionSheet::create("Share", &rec, "Cancel", "", {"Mail"})->showInView(nullptr);
  ASSERT_EQ(ActionSheet::shownSheets().size(), 1u);
  auto sheet = ActionSheet::shownSheets()[0];
  // The sheet has two buttons (Mail, Cancel), so 2 is out of range: this returns false and records
  // no events.
  EXPECT_FALSE(sheet->tapButtonAtIndex(2));
  EXPECT_TRUE(sheet->tapButtonAtIndex(0));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"clicked Mail", "dismissed 0"}));
  EXPECT_TRUE(ActionSheet::shownSheets().empty());
  EXPECT_FALSE(sheet->tapButtonAtIndex(1));  // no longer on screen
}

}  // namespace
}  // namespace platform
