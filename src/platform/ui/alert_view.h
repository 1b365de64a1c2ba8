// platform::AlertView: a modal message with buttons, as the user would see it.
//
// The UI is headless: show() puts the alert in a process-wide list of alerts on screen,
// which tests (and a text dump of the screen) read with shownAlerts(). A tap on a button
// is made with tapButtonAtIndex(): the delegate hears clickedButtonAtIndex and then
// didDismissWithButtonIndex, and the alert leaves the list.
//
// Buttons are numbered as the platform numbers them: the cancel button (when there is
// one) is 0, the other buttons follow in the order given. An alert of the plain-text-input
// style also holds a one-line text field (textFieldAtIndex(0)) for the user's answer.
//
// Ownership: alerts are made with create() and shared; while on screen the list keeps
// the alert alive, as the platform did, so `AlertView::create(...)->show()` is enough.
// The delegate is not owned: whoever sets it clears it (setDelegate(nullptr)) before it
// is destroyed.
// Thread safety: main thread only, like every view.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class AlertView;
class TextField;

// As the platform numbers them; only these two are made here.
enum class AlertViewStyle { Default = 0, PlainTextInput = 2 };

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  // The user tapped the button at `buttonIndex`.
  virtual void clickedButtonAtIndex(AlertView& alertView, int buttonIndex) {
    (void)alertView;
    (void)buttonIndex;
  }
  // The alert has left the screen after a tap on `buttonIndex`.
  virtual void didDismissWithButtonIndex(AlertView& alertView, int buttonIndex) {
    (void)alertView;
    (void)buttonIndex;
  }
};

class AlertView : public std::enable_shared_from_this<AlertView> {
 public:
  // An empty cancelButtonTitle means no cancel button.
  static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                           AlertViewDelegate* delegate,
                                           std::string cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});

  ~AlertView();
  AlertView(const AlertView&) = delete;
  AlertView& operator=(const AlertView&) = delete;

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  // Changes the text, also while the alert is on screen (the screen shows the new one).
  void setMessage(std::string message) { message_ = std::move(message); }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  // -1 when there is no cancel button.
  int cancelButtonIndex() const { return cancelButtonIndex_; }
  AlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(AlertViewDelegate* delegate) { delegate_ = delegate; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool isVisible() const { return visible_; }
  AlertViewStyle alertViewStyle() const { return style_; }
  // PlainTextInput gives the alert its (empty) text field.
  void setAlertViewStyle(AlertViewStyle style);
  // The text field at `index` (only 0, of a PlainTextInput alert); null otherwise.
  TextField* textFieldAtIndex(int index) const;

  // Puts the alert on screen (once; showing a visible alert again does nothing).
  void show();
  // Takes the alert off screen as if `buttonIndex` had been tapped; the delegate hears
  // only didDismissWithButtonIndex.
  void dismissWithClickedButtonIndex(int buttonIndex);
  // Test hook for a user's tap. False (and nothing happens) when the alert is not on
  // screen or has no such button.
  bool tapButtonAtIndex(int buttonIndex);

  // The alerts on screen, oldest first.
  static std::vector<std::shared_ptr<AlertView>> shownAlerts();
  // Takes every alert off screen without telling delegates (tests).
  static void clearShownAlerts();

 private:
  AlertView() = default;
  void removeFromScreen();

  std::string title_;
  std::string message_;
  std::vector<std::string> buttons_;
  int cancelButtonIndex_ = -1;
  AlertViewDelegate* delegate_ = nullptr;
  int tag_ = 0;
  bool visible_ = false;
  AlertViewStyle style_ = AlertViewStyle::Default;
  std::unique_ptr<TextField> textField_;
};

}  // namespace platform
