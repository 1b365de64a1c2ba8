/*
 * Implements ActionSheet. create lays out the buttons in platform order and records the
 * destructive and cancel indexes. showInView, taps and dismissal move the sheet in and out of a
 * process-wide list whose shared references keep shown sheets alive. A tap tells the delegate
 * clickedButtonAtIndex, then takes the sheet off the list, then tells it
 * didDismissWithButtonIndex.
 */
#include "platform/ui/action_sheet.h"

#include <algorithm>

namespace platform {
namespace {

// Sheets on screen. Main thread only, so no lock.
std::vector<std::shared_ptr<ActionSheet>>& onScreen() {
  static std::vector<std::shared_ptr<ActionSheet>> list;
  return list;
}

}  // namespace

std::vector<std::string> buttonTitlesWhereShown(std::initializer_list<FlaggedButton> buttons) {
  std::vector<std::string> titles;
  for (const FlaggedButton& b : buttons)
    if (b.shown) titles.push_back(b.title);
  return titles;
}

std::shared_ptr<ActionSheet> ActionSheet::create(std::string title, ActionSheetDelegate* delegate,
                                                 std::string cancelButtonTitle,
                                                 std::string destructiveButtonTitle,
                                                 std::vector<std::string> otherButtonTitles) {
  // Plain new is used because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<ActionSheet> sheet(new ActionSheet());
  sheet->title_ = std::move(title);
  sheet->delegate_ = delegate;
  if (!destructiveButtonTitle.empty()) {
    // Example: destructive "Delete", others "Mail" and "Twitter", cancel "Cancel" give Delete 0,
    // Mail 1, Twitter 2, Cancel 3.
    sheet->destructiveButtonIndex_ = 0;
    sheet->buttons_.push_back(std::move(destructiveButtonTitle));
  }
  for (auto& b : otherButtonTitles) sheet->buttons_.push_back(std::move(b));
  if (!cancelButtonTitle.empty()) {
    // The cancel index is the button count before the push, which makes it the last index.
    sheet->cancelButtonIndex_ = sheet->numberOfButtons();
    sheet->buttons_.push_back(std::move(cancelButtonTitle));
  }
  return sheet;
}

void ActionSheet::showInView(View* view) {
  (void)view;
  // The visible_ guard keeps a sheet in the list at most once.
  if (visible_) return;
  visible_ = true;
  onScreen().push_back(shared_from_this());
}

void ActionSheet::dismissWithClickedButtonIndex(int buttonIndex) {
  if (!visible_) return;
  // The list may hold the last reference; keep the sheet alive through the callback.
  auto self = shared_from_this();
  visible_ = false;
  auto& list = onScreen();
  // Removes the sheet by pointer equality with self.
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  if (delegate_) delegate_->didDismissWithButtonIndex(*this, buttonIndex);
}

bool ActionSheet::tapButtonAtIndex(int buttonIndex) {
  if (!visible_ || buttonIndex < 0 || buttonIndex >= numberOfButtons()) return false;
  // Holds a reference so the sheet survives the callbacks even if the delegate drops its own
  // reference.
  auto self = shared_from_this();
  if (delegate_) delegate_->clickedButtonAtIndex(*this, buttonIndex);
  dismissWithClickedButtonIndex(buttonIndex);
  return true;
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::shownSheets() {
  return onScreen();
}

void ActionSheet::clearShownSheets() {
  // The move plus clear leaves the global list empty; the local copy keeps the sheets alive while
  // their flags are reset, and no delegate is told.
  auto list = std::move(onScreen());
  onScreen().clear();
  for (auto& s : list) s->visible_ = false;
}

}  // namespace platform
