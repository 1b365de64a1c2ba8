/*
 * Tests AlertView's button order, on-screen ownership and tap flow, message changes shown in the
 * window dump, repeated show, a cleared delegate, and the text field of the plain-text-input
 * style.
 */
#include "platform/ui/alert_view.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_dump.h"

namespace platform {
namespace {

struct RecordingDelegate : AlertViewDelegate {
  std::vector<std::string> events;
  void clickedButtonAtIndex(AlertView& alert, int index) override {
    // The index is used without a check; tapButtonAtIndex calls this only with an index it has
    // already checked.
    events.push_back("clicked " + std::to_string(index) + " " + alert.buttonTitles()[index]);
  }
  void didDismissWithButtonIndex(AlertView&, int index) override {
    events.push_back("dismissed " + std::to_string(index));
  }
};

class AlertViewTest : public ::testing::Test {
 protected:
  // The on-screen list is process-wide, so it is emptied before and after each test to keep tests
  // independent.
  void SetUp() override { AlertView::clearShownAlerts(); }
  void TearDown() override { AlertView::clearShownAlerts(); }
};

TEST_F(AlertViewTest, CancelButtonComesFirst) {
  auto alert = AlertView::create("t", "m", nullptr, "Cancel", {"One", "Two"});
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "One", "Two"}));
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  auto noCancel = AlertView::create("t", "m", nullptr, "", {"OK"});
  EXPECT_EQ(noCancel->buttonTitles(), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
}

TEST_F(AlertViewTest, ShownAlertStaysOnScreenWithoutOtherOwnerUntilTapped) {
  RecordingDelegate delegate;
  // No reference is kept here; only the on-screen list keeps the alert alive.
  AlertView::create("http error", "no network", &delegate, "OK")->show();
  auto shown = AlertView::shownAlerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "http error");
  EXPECT_TRUE(shown[0]->isVisible());

  EXPECT_FALSE(shown[0]->tapButtonAtIndex(1));  // there is no second button
  EXPECT_TRUE(delegate.events.empty());
  EXPECT_TRUE(shown[0]->tapButtonAtIndex(0));
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"clicked 0 OK", "dismissed 0"}));
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  // shown still holds the alert, so the call is safe, but the alert is off screen and the tap is
  // refused.
  EXPECT_FALSE(shown[0]->tapButtonAtIndex(0));  // gone from screen: no second tap
  EXPECT_EQ(delegate.events.size(), 2u);
}

// One alert on screen whose text a later failure replaces.
TEST_F(AlertViewTest, MessageChangesWhileOnScreen) {
  Window window;
  auto alert = AlertView::create("Error", "first", nullptr, "OK");
  alert->show();
  alert->setMessage("second");
  EXPECT_EQ(alert->message(), "second");
  ASSERT_EQ(AlertView::shownAlerts().size(), 1u);
  // The window dump includes alerts on screen and shows the new message.
  EXPECT_NE(dumpWindow(window).find("AlertView \"Error\" \"second\" [OK]"), std::string::npos)
      << dumpWindow(window);
}

TEST_F(AlertViewTest, ShowingTwiceListsOnce) {
  auto alert = AlertView::create("a", "b", nullptr, "OK");
  alert->show();
  alert->show();
  EXPECT_EQ(AlertView::shownAlerts().size(), 1u);
  AlertView::clearShownAlerts();
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  EXPECT_FALSE(alert->isVisible());
}

TEST_F(AlertViewTest, DelegateClearedBeforeTapHearsNothing) {
  auto delegate = std::make_unique<RecordingDelegate>();
  auto alert = AlertView::create("a", "b", delegate.get(), "OK");
  alert->show();
  // The delegate is cleared before it is destroyed, so the tap below still dismisses the alert and
  // calls nothing.
  alert->setDelegate(nullptr);
  delegate.reset();
  EXPECT_TRUE(alert->tapButtonAtIndex(0));
  EXPECT_TRUE(AlertView::shownAlerts().empty());
}

TEST_F(AlertViewTest, PlainTextInputStyleHoldsOneTextField) {
  auto alert = AlertView::create("Name?", "", nullptr, "Cancel", {"OK"});
  EXPECT_EQ(alert->textFieldAtIndex(0), nullptr);
  alert->setAlertViewStyle(AlertViewStyle::PlainTextInput);
  ASSERT_NE(alert->textFieldAtIndex(0), nullptr);
  EXPECT_EQ(alert->textFieldAtIndex(1), nullptr);
  alert->textFieldAtIndex(0)->setText("anon");
  alert->show();
  Window window;
  // The dump lists the field's text between the message and the buttons.
  EXPECT_NE(dumpWindow(window).find("AlertView \"Name?\" \"\" field \"anon\" [Cancel] [OK]"),
            std::string::npos)
      << dumpWindow(window);
  alert->setAlertViewStyle(AlertViewStyle::Default);
  EXPECT_EQ(alert->textFieldAtIndex(0), nullptr);
}

}  // namespace
}  // namespace platform
