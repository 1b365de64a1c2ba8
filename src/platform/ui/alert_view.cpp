/*
 * Implements AlertView. create puts the cancel button first, show and dismissal move the alert in
 * and out of a process-wide on-screen list of shared references, and a tap calls the delegate's
 * click, then removes the alert, then calls its dismissal. The plain-text-input style creates or
 * drops the alert's single text field.
 */
#include "platform/ui/alert_view.h"

#include <algorithm>

#include "platform/ui/text_field.h"

namespace platform {
namespace {

// Alerts on screen. Main thread only, so no lock.
std::vector<std::shared_ptr<AlertView>>& alertsOnScreen() {
  static std::vector<std::shared_ptr<AlertView>> list;
  return list;
}

}  // namespace

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             AlertViewDelegate* delegate,
                                             std::string cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
  std::shared_ptr<AlertView> alert(new AlertView());
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->delegate_ = delegate;
  if (!cancelButtonTitle.empty()) {
    // Example: "Cancel" with "One" and "Two" gives Cancel 0, One 1, Two 2.
    alert->cancelButtonIndex_ = 0;
    alert->buttons_.push_back(std::move(cancelButtonTitle));
  }
  for (auto& b : otherButtonTitles) alert->buttons_.push_back(std::move(b));
  return alert;
}

// Defined here, where TextField is a complete type, so the unique_ptr member can delete it.
AlertView::~AlertView() = default;

void AlertView::setAlertViewStyle(AlertViewStyle style) {
  style_ = style;
  if (style == AlertViewStyle::PlainTextInput) {
    // Setting the style again keeps the existing field and its text; any other style destroys the
    // field.
    if (!textField_) textField_ = std::make_unique<TextField>();
  } else {
    textField_.reset();
  }
}

TextField* AlertView::textFieldAtIndex(int index) const {
  // Only index 0 can return a field, and only while the style has created one.
  return index == 0 ? textField_.get() : nullptr;
}

void AlertView::show() {
  if (visible_) return;
  visible_ = true;
  alertsOnScreen().push_back(shared_from_this());
}

void AlertView::removeFromScreen() {
  visible_ = false;
  auto& list = alertsOnScreen();
  // Removes by address, leaving the other alerts in the order they were shown.
  list.erase(
      std::remove_if(list.begin(), list.end(), [this](const auto& a) { return a.get() == this; }),
      list.end());
}

void AlertView::dismissWithClickedButtonIndex(int buttonIndex) {
  if (!visible_) return;
  // The list may hold the last reference; keep the alert alive through the callbacks.
  auto self = shared_from_this();
  removeFromScreen();
  if (delegate_) delegate_->didDismissWithButtonIndex(*this, buttonIndex);
}

bool AlertView::tapButtonAtIndex(int buttonIndex) {
  if (!visible_ || buttonIndex < 0 || buttonIndex >= numberOfButtons()) return false;
  // Holds a reference so the alert survives both delegate calls after it leaves the list.
  auto self = shared_from_this();
  if (delegate_) delegate_->clickedButtonAtIndex(*this, buttonIndex);
  dismissWithClickedButtonIndex(buttonIndex);
  return true;
}

std::vector<std::shared_ptr<AlertView>> AlertView::shownAlerts() {
  return alertsOnScreen();
}

void AlertView::clearShownAlerts() {
  // The move plus clear empties the global list, and the local copy keeps the alerts alive while
  // visible_ is reset; no delegate is told.
  auto list = std::move(alertsOnScreen());
  alertsOnScreen().clear();
  for (auto& a : list) a->visible_ = false;
}

}  // namespace platform
