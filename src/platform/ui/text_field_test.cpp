#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"

namespace platform {
namespace {

struct Recorder : TextFieldDelegate {
  bool textFieldShouldReturn(TextField& field) override {
    events.push_back("return " + field.text());
    return true;
  }
  bool textFieldShouldEndEditing(TextField&) override {
    events.push_back("end?");
    return allowEnd;
  }
  std::vector<std::string> events;
  bool allowEnd = true;
};

TEST(TextFieldTest, TheKeyboardTypesIntoTheFirstResponderAndReturnGoesToTheDelegate) {
  Keyboard& keyboard = Keyboard::shared();
  EXPECT_FALSE(keyboard.typeText("lost"));
  TextField field;
  Recorder recorder;
  field.setDelegate(&recorder);
  ASSERT_TRUE(field.becomeFirstResponder());
  EXPECT_TRUE(keyboard.isVisible());
  EXPECT_TRUE(keyboard.typeText("ann"));
  EXPECT_TRUE(keyboard.tapReturnKey());
  EXPECT_EQ(field.text(), "ann");  // one line: Return never enters the text
  EXPECT_EQ(recorder.events, std::vector<std::string>{"return ann"});
  ASSERT_TRUE(field.resignFirstResponder());
  EXPECT_FALSE(keyboard.isVisible());
}

TEST(TextFieldTest, AFieldThatRefusesToEndEditingKeepsTheKeyboard) {
  TextField first, second;
  Recorder recorder;
  recorder.allowEnd = false;
  first.setDelegate(&recorder);
  ASSERT_TRUE(first.becomeFirstResponder());
  EXPECT_FALSE(second.becomeFirstResponder());
  EXPECT_TRUE(first.isFirstResponder());
  recorder.allowEnd = true;
  EXPECT_TRUE(second.becomeFirstResponder());
  EXPECT_FALSE(first.isFirstResponder());
  ASSERT_TRUE(second.resignFirstResponder());
}

TEST(TextFieldTest, TheKeyboardAnnouncesShowAndHideButNotAHandOver) {
  std::vector<std::string> heard;
  auto& center = NotificationCenter::defaultCenter();
  auto shown = center.addObserver(std::string(kKeyboardDidShowNotification), nullptr,
                                  [&](const Notification&) { heard.push_back("show"); });
  auto hidden = center.addObserver(std::string(kKeyboardDidHideNotification), nullptr,
                                   [&](const Notification&) { heard.push_back("hide"); });
  TextField first, second;
  Recorder refusing;
  ASSERT_TRUE(first.becomeFirstResponder());
  ASSERT_TRUE(first.becomeFirstResponder());  // already has it
  ASSERT_TRUE(second.becomeFirstResponder());
  second.setDelegate(&refusing);
  refusing.allowEnd = false;
  EXPECT_FALSE(second.resignFirstResponder());
  refusing.allowEnd = true;
  ASSERT_TRUE(second.resignFirstResponder());
  EXPECT_TRUE(first.resignFirstResponder());  // has nothing to give up
  EXPECT_EQ(heard, (std::vector<std::string>{"show", "hide"}));
}

TEST(TextFieldTest, AFieldThatDiesGivesUpTheKeyboard) {
  {
    TextField field;
    ASSERT_TRUE(field.becomeFirstResponder());
  }
  EXPECT_FALSE(Keyboard::shared().isVisible());
  EXPECT_FALSE(Keyboard::shared().tapReturnKey());
}

TEST(TextFieldTest, TheDumpShowsPlaceholderTextSecureDotsAndTheKeyboard) {
  Window window;
  auto user = std::make_unique<TextField>(Rect(10, 110, 300, 40));
  user->setPlaceholder("Username");
  user->setKeyboardType(KeyboardType::EmailAddress);
  user->setReturnKeyType(ReturnKeyType::Go);
  auto password = std::make_unique<TextField>(Rect(10, 160, 300, 40));
  password->setSecureTextEntry(true);
  password->setText("p\u00e4ss");
  TextField* userField = user.get();
  window.contentView().addSubview(std::move(user));
  window.contentView().addSubview(std::move(password));
  ASSERT_TRUE(userField->becomeFirstResponder());
  EXPECT_EQ(dumpWindow(window),
            "Window hidden\n"
            "  TextField {10, 110, 300, 40} \"placeholder: Username\"\n"
            "  TextField {10, 160, 300, 40} \"\u2022\u2022\u2022\u2022\"\n"
            "  Keyboard type 7 return 1 for TextField\n");
  ASSERT_TRUE(userField->resignFirstResponder());
}

}  // namespace
}  // namespace platform
