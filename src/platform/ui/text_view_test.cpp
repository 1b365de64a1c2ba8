/*
 * Checks how a TextView asks its delegate before each change made by the keyboard, reports each
 * accepted change, and measures ranges in UTF-16 units. Recorder logs each delegate call as a
 * string and can refuse beginning, ending or any change over `limit`. The tests drive the shared
 * Keyboard after becomeFirstResponder and compare the text and the event log. Text set by the
 * program, a non-editable view, the one-line dump and TextField deletion are covered too, along
 * with lastCharacterOffset on well-formed and ill-formed UTF-8.
 */
#include "platform/ui/text_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/view_dump.h"

namespace platform {
namespace {

// Records every question and answer; refuses changes that would make the text longer
// than `limit` UTF-16 code units (as a screen that caps a post's length does).
struct Recorder : TextViewDelegate {
  bool textViewShouldBeginEditing(TextView&) override {
    events.push_back("begin?");
    return allowBegin;
  }
  bool textViewShouldEndEditing(TextView&) override {
    events.push_back("end?");
    return allowEnd;
  }
  void textViewDidBeginEditing(TextView&) override { events.push_back("began"); }
  void textViewDidEndEditing(TextView&) override { events.push_back("ended"); }
  bool textViewShouldChangeTextInRange(TextView& view, Utf16Range range,
                                       std::string_view replacement) override {
    events.push_back("change " + std::to_string(range.location) + "+" +
                     std::to_string(range.length) + " \"" + std::string(replacement) + "\"");
    // The length after the edit is the current length, minus the replaced units, plus the new
    // ones. With limit 5: "abcd" with "ef" inserted is 4 - 0 + 2 = 6 and is refused; with "e" it
    // is 5 and is accepted.
    return utf16Length(view.text()) - range.length + utf16Length(replacement) <= limit;
  }
  void textViewDidChange(TextView& view) override { events.push_back("changed " + view.text()); }

  std::vector<std::string> events;
  bool allowBegin = true;
  bool allowEnd = true;
  std::size_t limit = 1000;
};

class TextViewTest : public ::testing::Test {
 protected:
  // Keyboard::shared() outlives each test, so the view gives up first responder before it is
  // destroyed. The result is ignored because a test may end with the view not focused.
  void TearDown() override { (void)view.resignFirstResponder(); }
  TextView view{Rect(0, 0, 320, 200)};
  Recorder recorder;
  // A reference to one process-wide keyboard, so its state carries from one test to the next.
  Keyboard& keyboard = Keyboard::shared();
};

TEST_F(TextViewTest, TypingReturnAndDeleteAskTheDelegateWithUTF16Ranges) {
  view.setDelegate(&recorder);
  ASSERT_TRUE(view.becomeFirstResponder());
  ASSERT_TRUE(keyboard.typeText("Hi"));
  ASSERT_TRUE(keyboard.tapReturnKey());
  ASSERT_TRUE(keyboard.typeText("\xF0\x9F\x98\x80"));  // one emoji: two UTF-16 units
  ASSERT_TRUE(keyboard.typeText("\xC3\xA9"));          // é: one unit, two bytes
  ASSERT_TRUE(keyboard.tapDeleteKey());
  ASSERT_TRUE(keyboard.tapDeleteKey());
  EXPECT_EQ(view.text(), "Hi\n");
  // Each change is asked before it happens and reported after it. Ranges count UTF-16 units: the
  // emoji takes 3..5, so é goes in at 5. Each delete removes one whole character, 5+1 and then
  // 3+2.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "begin?",
                                 "began",
                                 "change 0+0 \"Hi\"",
                                 "changed Hi",
                                 "change 2+0 \"\n\"",
                                 "changed Hi\n",
                                 "change 3+0 \"\xF0\x9F\x98\x80\"",
                                 "changed Hi\n\xF0\x9F\x98\x80",
                                 "change 5+0 \"\xC3\xA9\"",
                                 "changed Hi\n\xF0\x9F\x98\x80\xC3\xA9",
                                 "change 5+1 \"\"",
                                 "changed Hi\n\xF0\x9F\x98\x80",
                                 "change 3+2 \"\"",
                                 "changed Hi\n",
                             }));
}

TEST_F(TextViewTest, ARefusedChangeLeavesTheTextAndIsNotAnnounced) {
  recorder.limit = 5;
  view.setDelegate(&recorder);
  ASSERT_TRUE(view.becomeFirstResponder());
  ASSERT_TRUE(keyboard.typeText("abcd"));
  // Only the events of the refused and the accepted insert remain.
  recorder.events.clear();
  ASSERT_TRUE(keyboard.typeText("ef"));  // would be 6
  ASSERT_TRUE(keyboard.typeText("e"));
  EXPECT_EQ(view.text(), "abcde");
  // The refused "ef" is asked about but has no "changed" event, and the text is untouched.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"change 4+0 \"ef\"", "change 4+0 \"e\"", "changed abcde"}));
}

TEST_F(TextViewTest, TextSetByTheProgramAsksNobody) {
  view.setDelegate(&recorder);
  view.setText("from the program, longer than any limit");
  EXPECT_EQ(view.text(), "from the program, longer than any limit");
  // setText neither asks the delegate nor reports a change.
  EXPECT_TRUE(recorder.events.empty());
  // Delete on an empty text asks nothing either.
  view.setText("");
  ASSERT_TRUE(view.becomeFirstResponder());
  recorder.events.clear();
  // Delete on an empty text still succeeds but leaves no event.
  ASSERT_TRUE(keyboard.tapDeleteKey());
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(TextViewTest, OnlyAnEditableViewThatMayBeginTakesTheKeyboard) {
  view.setDelegate(&recorder);
  view.setEditable(false);
  // A read-only view refuses focus before asking the delegate.
  EXPECT_FALSE(view.becomeFirstResponder());
  EXPECT_FALSE(keyboard.isVisible());
  EXPECT_TRUE(recorder.events.empty());  // not even asked

  view.setEditable(true);
  recorder.allowBegin = false;
  // An editable view whose delegate says no also stays unfocused, and the keyboard stays hidden.
  EXPECT_FALSE(view.becomeFirstResponder());
  EXPECT_FALSE(keyboard.isVisible());

  recorder.allowBegin = true;
  ASSERT_TRUE(view.becomeFirstResponder());
  recorder.allowEnd = false;
  // A refused end keeps the view focused.
  EXPECT_FALSE(view.resignFirstResponder());
  EXPECT_TRUE(view.isFirstResponder());
  recorder.allowEnd = true;
  // Making the view read-only ends editing. It asks again, now allowed, then reports "ended".
  view.setEditable(false);  // read-only now: the keyboard goes
  EXPECT_FALSE(keyboard.isVisible());
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"begin?", "begin?", "began", "end?", "end?", "ended"}));
}

TEST_F(TextViewTest, TheDumpShowsTheTextOnOneLineAndTheKeyboard) {
  Window window;
  auto owned = std::make_unique<TextView>(Rect(0, 0, 320, 200));
  TextView* text = window.contentView().addSubview(std::move(owned));
  text->setText("first line\nsecond");
  ASSERT_TRUE(text->becomeFirstResponder());
  const std::string dump = dumpWindow(window);
  // The newline is escaped as \n so the text stays on one dump line.
  EXPECT_NE(dump.find("TextView {0, 0, 320, 200} \"first line\\nsecond\""), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Keyboard type 0 return 0 for TextView"), std::string::npos) << dump;
}

TEST(TextInputViewTest, DeleteRemovesTheLastCharacterOfATextField) {
  TextField field;
  field.setText("a\xC3\xA9");
  ASSERT_TRUE(field.becomeFirstResponder());
  ASSERT_TRUE(Keyboard::shared().tapDeleteKey());
  EXPECT_EQ(field.text(), "a");
  ASSERT_TRUE(field.resignFirstResponder());
  // Once the field has resigned, the keyboard is gone and delete reports failure.
  EXPECT_FALSE(Keyboard::shared().tapDeleteKey());  // no keyboard, nothing happens
}

TEST(TextInputViewTest, LastCharacterOffsetStepsOverOneSequence) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  // The offset is the byte where the last character starts. An empty text gives 0, and a
  // multi-byte sequence after "a" gives 1.
  const Case cases[] = {
      {"", 0},
      {"ab", 1},
      {"a\xC3\xA9", 1},
      {"a\xE2\x82\xAC", 1},
      {"a\xF0\x9F\x98\x80", 1},
      {"\x80\x80\x80\x80\x80", 1},  // ill-formed: at most four bytes at a time
  };
  for (const Case& c : cases) EXPECT_EQ(lastCharacterOffset(c.text), c.offset) << c.text;
}

}  // namespace
}  // namespace platform
