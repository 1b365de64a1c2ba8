// platform::TextView: an editable text of several lines (a message, a post), typed with
// the keyboard of text_field.h.
//
// Typing, Return (a line break) and Delete reach the text only through the delegate: it
// is asked first (textViewShouldChangeTextInRange, with the UTF-16 range of the current
// text that would be replaced and the replacement text) and may refuse; after a change it
// hears textViewDidChange. The keyboard's insertion point is the end of the text, so
// typing replaces the empty range at the end and Delete the range of the last character.
// Text set by the program (setText) asks nobody and is not announced, as on the platform.
//
// Editing: a text view that is not editable, or whose delegate says no to
// textViewShouldBeginEditing, does not take the keyboard. Ending editing is asked of the
// delegate as well (textViewShouldEndEditing). The window dump shows the text on one
// line, line breaks as "\n".
//
// Usage (a screen that owns a text view and counts what the user types):
//   auto text = std::make_unique<platform::TextView>(platform::Rect(0, 0, 320, 200));
//   text->setDelegate(this);                  // the screen: a TextViewDelegate
//   textView_ = view()->addSubview(std::move(text));
//   (void)textView_->becomeFirstResponder();  // the keyboard shows
//   ... void textViewDidChange(platform::TextView& v) override { count(v.text()); }
//
// Ownership: a plain view (see View); the delegate is not owned, its owner clears it (or
// outlives the view). Thread safety: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/string_utils.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"

namespace platform {

class TextView;

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual void textViewDidEndEditing(TextView&) {}
  // textView:shouldChangeTextInRange:replacementText: -- `range` counts UTF-16 code units
  // of the text before the change.
  virtual bool textViewShouldChangeTextInRange(TextView& textView, Utf16Range range,
                                               std::string_view replacementText) {
    (void)textView;
    (void)range;
    (void)replacementText;
    return true;
  }
  // After every change the user made (not after setText).
  virtual void textViewDidChange(TextView&) {}
};

class TextView : public TextInputView {
 public:
  explicit TextView(Rect frame = {}) : TextInputView(frame) {}
  std::string_view className() const override { return "TextView"; }
  // The text on one line, "\n" for each line break.
  std::string dumpText() const override;

  bool isEditable() const { return editable_; }
  // A text view made read-only while it has the keyboard gives the keyboard up.
  void setEditable(bool editable);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) {
    textColor_ = c;
    setNeedsDisplay();
  }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  TextViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TextViewDelegate* d) { delegate_ = d; }

  // Keyboard events (see the file comment).
  void insertText(std::string_view text) override;
  void deleteBackward() override;
  bool shouldBeginEditing() override;
  bool shouldEndEditing() override;
  void didBeginEditing() override;
  void didEndEditing() override;

 private:
  // Replaces the bytes from `at` to the end by `replacement` when the delegate agrees.
  void replaceTail(std::size_t at, std::string_view replacement);

  bool editable_ = true;
  Color textColor_ = Color::blackColor();
  TextAlignment alignment_ = TextAlignment::Left;
  TextViewDelegate* delegate_ = nullptr;
};

}  // namespace platform
