// platform::TextField and the keyboard: a one-line editable text and the on-screen
// keyboard that types into it.
//
// The keyboard is state a test can see and drive: Keyboard::shared() knows the first
// responder (the text input that has the keyboard), shows while there is one, types text
// into it and taps its Return and Delete keys. The insertion point is always the end of
// the text. A text input takes the keyboard with becomeFirstResponder() (when it agrees
// to begin editing) and gives it up with resignFirstResponder(); the one that had it is
// asked first (textFieldShouldEndEditing) and keeps it when it says no.
//
// The keyboard's appearance is announced on the default notification center: "did show"
// when a text input takes it while none had it, "will hide" and then "did hide" when the
// input that had it gives it up (a hand-over from one input to another announces
// neither; an input that dies with the keyboard takes it away silently). Each carries the
// keyboard's bounds and frames (kKeyboardBoundsUserInfoKey and its kin).
//
// TextField's delegate answers for Return and for the end of editing; without a delegate
// Return does nothing and editing may always end. The dump shows a field's text, its
// placeholder when empty, and secure text as one dot per character.
//
// Ownership: plain views (see View); the delegate is not owned, its owner clears it.
// A text input that dies gives up the keyboard. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

// As the platform numbers them.
enum class KeyboardType {
  Default = 0,
  ASCIICapable = 1,
  NumbersAndPunctuation = 2,
  URL = 3,
  NumberPad = 4,
  PhonePad = 5,
  NamePhonePad = 6,
  EmailAddress = 7
};
enum class ReturnKeyType {
  Default = 0,
  Go = 1,
  Google = 2,
  Join = 3,
  Next = 4,
  Route = 5,
  Search = 6,
  Send = 7,
  Yahoo = 8,
  Done = 9,
  EmergencyCall = 10
};
enum class TextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

// The byte offset at which the last character (Unicode scalar) of UTF-8 text starts: what
// the Delete key removes. 0 for empty text.
[[nodiscard]] std::size_t lastCharacterOffset(std::string_view text);

// A view that edits text with the keyboard (TextField, TextView).
class TextInputView : public View {
 public:
  explicit TextInputView(Rect frame = {}) : View(frame) {}
  ~TextInputView() override;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
  ReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
  TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(TextAutocapitalizationType t) { autocapitalization_ = t; }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool v) { secure_ = v; }
  const Font& font() const { return font_; }
  void setFont(Font font) { font_ = std::move(font); }

  // Takes the keyboard from the current first responder (if this input agrees to begin
  // editing and that one lets go).
  bool becomeFirstResponder();
  // Gives the keyboard up when this input has it and agrees to end editing.
  bool resignFirstResponder();
  bool isFirstResponder() const;

  // Keyboard events, called by Keyboard on the first responder.
  virtual void insertText(std::string_view text) { setText(text_ + std::string(text)); }
  virtual void returnKeyTapped() { insertText("\n"); }
  // Removes the last character (one Unicode scalar); nothing when the text is empty.
  virtual void deleteBackward();
  virtual bool shouldBeginEditing() { return true; }
  virtual bool shouldEndEditing() { return true; }
  virtual void didBeginEditing() {}
  virtual void didEndEditing() {}

 private:
  std::string text_;
  KeyboardType keyboardType_ = KeyboardType::Default;
  ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
  TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
  bool secure_ = false;
  Font font_ = Font::systemFont(17);
};

class TextField;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldReturn(TextField&) { return true; }
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual void textFieldDidEndEditing(TextField&) {}
};

class TextField : public TextInputView {
 public:
  explicit TextField(Rect frame = {}) : TextInputView(frame) {}
  std::string_view className() const override { return "TextField"; }
  // The text (dots when secure), or "placeholder: ..." while empty.
  std::string dumpText() const override;

  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle s) { borderStyle_ = s; }
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSizeToFitWidth_; }
  void setAdjustsFontSizeToFitWidth(bool v) { adjustsFontSizeToFitWidth_ = v; }
  float minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(float s) { minimumFontSize_ = s; }
  TextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(TextFieldDelegate* d) { delegate_ = d; }

  // One line: Return goes to the delegate, never into the text.
  void returnKeyTapped() override;
  bool shouldEndEditing() override;
  void didBeginEditing() override;
  void didEndEditing() override;

 private:
  std::string placeholder_;
  TextBorderStyle borderStyle_ = TextBorderStyle::None;
  bool adjustsFontSizeToFitWidth_ = false;
  float minimumFontSize_ = 0;
  TextFieldDelegate* delegate_ = nullptr;
};

inline constexpr std::string_view kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
// The height of the shown keyboard in points (the phone's portrait keyboard).
inline constexpr float kKeyboardHeight = 216;
inline constexpr std::string_view kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr std::string_view kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// The user info of the three: the keyboard's bounds (0, 0, 320, kKeyboardHeight), and its
// frame on the screen before and after the change (shown at the foot of the 480-point
// screen, hidden just below it). Read them with keyboardRect().
inline constexpr std::string_view kKeyboardBoundsUserInfoKey = "UIKeyboardBoundsUserInfoKey";
inline constexpr std::string_view kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr std::string_view kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
// The rectangle under `key` of a keyboard notification's user info; none when missing.
[[nodiscard]] std::optional<Rect> keyboardRect(const Value& userInfo, std::string_view key);

class Keyboard {
 public:
  static Keyboard& shared();

  // Shown while a text input is first responder.
  bool isVisible() const { return firstResponder_ != nullptr; }
  TextInputView* firstResponder() const { return firstResponder_; }
  // Test hooks for a person's typing: false (nothing happens) when the keyboard is hidden.
  bool typeText(std::string_view text);
  bool tapReturnKey();
  bool tapDeleteKey();

 private:
  friend class TextInputView;
  TextInputView* firstResponder_ = nullptr;
  bool handingOver_ = false;  // the first responder is passing to another input
};

}  // namespace platform
