// platform::ActionSheet: a list of choices that slides up from the bottom of the screen.
//
// Headless like AlertView: show() puts the sheet in a process-wide list of sheets on
// screen (shownSheets()); tapButtonAtIndex() is a user's tap: the delegate hears
// clickedButtonAtIndex, then didDismissWithButtonIndex, and the sheet leaves the list.
//
// Buttons are numbered as the platform numbers them: the destructive button (when there
// is one) first, then the other buttons in the order given, then the cancel button.
//
// Ownership: sheets are made with create() and shared; the on-screen list keeps a shown
// sheet alive. The delegate is not owned: whoever sets it clears it before it goes.
// Thread safety: main thread only.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ActionSheet;
class View;

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(ActionSheet& sheet, int buttonIndex) {
    (void)sheet;
    (void)buttonIndex;
  }
  virtual void didDismissWithButtonIndex(ActionSheet& sheet, int buttonIndex) {
    (void)sheet;
    (void)buttonIndex;
  }
};

// One button of a sheet whose buttons depend on the app's settings.
struct FlaggedButton {
  std::string title;
  bool shown = false;
};
// The titles of the shown buttons, in the order given: the other-button titles of a sheet.
[[nodiscard]] std::vector<std::string> buttonTitlesWhereShown(
    std::initializer_list<FlaggedButton> buttons);

class ActionSheet : public std::enable_shared_from_this<ActionSheet> {
 public:
  // Empty titles mean no cancel or destructive button.
  static std::shared_ptr<ActionSheet> create(std::string title, ActionSheetDelegate* delegate,
                                             std::string cancelButtonTitle,
                                             std::string destructiveButtonTitle,
                                             std::vector<std::string> otherButtonTitles = {});
  ActionSheet(const ActionSheet&) = delete;
  ActionSheet& operator=(const ActionSheet&) = delete;

  const std::string& title() const { return title_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  // -1 when there is none.
  int cancelButtonIndex() const { return cancelButtonIndex_; }
  int destructiveButtonIndex() const { return destructiveButtonIndex_; }
  ActionSheetDelegate* delegate() const { return delegate_; }
  void setDelegate(ActionSheetDelegate* delegate) { delegate_ = delegate; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool isVisible() const { return visible_; }

  // Shows the sheet (once). The view it is shown in is not kept.
  void showInView(View* view);
  void dismissWithClickedButtonIndex(int buttonIndex);
  // A user's tap; false when the sheet is not on screen or has no such button.
  bool tapButtonAtIndex(int buttonIndex);

  static std::vector<std::shared_ptr<ActionSheet>> shownSheets();
  static void clearShownSheets();

 private:
  ActionSheet() = default;

  std::string title_;
  std::vector<std::string> buttons_;
  int cancelButtonIndex_ = -1;
  int destructiveButtonIndex_ = -1;
  ActionSheetDelegate* delegate_ = nullptr;
  int tag_ = 0;
  bool visible_ = false;
};

}  // namespace platform
