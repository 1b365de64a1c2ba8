/*
 * Tests the shared Keyboard with text fields: typing, Return, refusing to end editing, the show
 * and hide notifications, the cleanup when a field is destroyed, and the window dump. Every test
 * uses the same Keyboard::shared(). Each test therefore ends with no first responder, by resigning
 * or by destroying the field, so the next test starts with the keyboard hidden.
 */
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"

namespace platform {
namespace {

// The delegate logs each Return and each request to end editing. allowEnd decides whether ending
// editing is allowed.
struct TextFieldRecorder : TextFieldDelegate {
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
  // No field has the keyboard yet, so typing reports false and changes nothing.
  EXPECT_FALSE(keyboard.typeText("lost"));
  TextField field;
  TextFieldRecorder recorder;
  field.setDelegate(&recorder);
  ASSERT_TRUE(field.becomeFirstResponder());
  EXPECT_TRUE(keyboard.isVisible());
  EXPECT_TRUE(keyboard.typeText("ann"));
  EXPECT_TRUE(keyboard.tapReturnKey());
  // TextField overrides returnKeyTapped, so the newline that TextInputView would insert never
  // reaches the text.
  EXPECT_EQ(field.text(), "ann");  // one line: Return never enters the text
  EXPECT_EQ(recorder.events, std::vector<std::string>{"return ann"});
  ASSERT_TRUE(field.resignFirstResponder());
  EXPECT_FALSE(keyboard.isVisible());
}

TEST(TextFieldTest, AFieldThatRefusesToEndEditingKeepsTheKeyboard) {
  TextField first, second;
  TextFieldRecorder recorder;
  recorder.allowEnd = false;
  first.setDelegate(&recorder);
  ASSERT_TRUE(first.becomeFirstResponder());
  // First's delegate refuses to end editing, so the hand-over fails and first keeps the keyboard.
  EXPECT_FALSE(second.becomeFirstResponder());
  EXPECT_TRUE(first.isFirstResponder());
  recorder.allowEnd = true;
  // Once ending is allowed, the keyboard passes straight from first to second.
  EXPECT_TRUE(second.becomeFirstResponder());
  EXPECT_FALSE(first.isFirstResponder());
  ASSERT_TRUE(second.resignFirstResponder());
}

TEST(TextFieldTest, TheKeyboardAnnouncesShowAndHideButNotAHandOver) {
  std::vector<std::string> heard;
  auto& center = NotificationCenter::defaultCenter();
  // Each names its keyboard's bounds and where it goes from and to.
  auto record = [&](const char* what) {
    // `what` points to a string literal and is captured by value, while `heard` is shared by
    // reference.
    return [&heard, what](const Notification& n) {
      std::string line = what;
      for (auto key : {kKeyboardBoundsUserInfoKey, kKeyboardFrameBeginUserInfoKey,
                       kKeyboardFrameEndUserInfoKey}) {
        const std::optional<Rect> r = keyboardRect(n.userInfo, key);
        // Each rectangle is written as minY+height; the shown frame, for example, reads "264+216".
        line += r ? " " + std::to_string(int(r->minY())) + "+" + std::to_string(int(r->height()))
                  : " none";
      }
      // This records whether the keyboard counted as visible at the moment the notification was
      // posted.
      heard.push_back(line + (Keyboard::shared().isVisible() ? " up" : " down"));
    };
  };
  auto shown = center.addObserver(std::string(kKeyboardDidShowNotification), nullptr,
                                  record("show"));
  auto hiding = center.addObserver(std::string(kKeyboardWillHideNotification), nullptr,
                                   record("will hide"));
  auto hidden = center.addObserver(std::string(kKeyboardDidHideNotification), nullptr,
                                   record("hide"));
  TextField first, second;
  TextFieldRecorder refusing;
  ASSERT_TRUE(first.becomeFirstResponder());
  // A second call on the holder posts nothing more.
  ASSERT_TRUE(first.becomeFirstResponder());  // already has it
  // The hand-over from first to second posts neither a hide nor a second show.
  ASSERT_TRUE(second.becomeFirstResponder());
  second.setDelegate(&refusing);
  refusing.allowEnd = false;
  // The refusal is checked before anything is posted, so the failed resign adds no event.
  EXPECT_FALSE(second.resignFirstResponder());
  refusing.allowEnd = true;
  ASSERT_TRUE(second.resignFirstResponder());
  // First holds nothing, so it succeeds without asking anyone or posting anything.
  EXPECT_TRUE(first.resignFirstResponder());  // has nothing to give up
  // One show going from 480 to 264, then "will hide" posted while the keyboard is still up and
  // "did hide" once it is down.
  EXPECT_EQ(heard, (std::vector<std::string>{"show 0+216 480+216 264+216 up",
                                              "will hide 0+216 264+216 480+216 up",
                                              "hide 0+216 264+216 480+216 down"}));
  // An empty Value holds no array under the key, so keyboardRect gives none.
  EXPECT_EQ(keyboardRect(Value(), kKeyboardBoundsUserInfoKey), std::nullopt);
}

TEST(TextFieldTest, AFieldThatDiesGivesUpTheKeyboard) {
  {
    TextField field;
    ASSERT_TRUE(field.becomeFirstResponder());
  }
  // The field's destructor cleared the first responder, so the keyboard is hidden and its keys
  // report false.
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
  // Four characters in five bytes, so the dump shows four dots.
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
  // Resigning frees the shared keyboard for the tests that follow.
  ASSERT_TRUE(userField->resignFirstResponder());
}

}  // namespace
}  // namespace platform
