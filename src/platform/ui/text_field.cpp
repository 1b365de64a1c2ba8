/*
 * Makes one shared Keyboard the owner of a single first-responder pointer, which text inputs take
 * and give up through becomeFirstResponder and resignFirstResponder. Those calls post show and
 * hide notifications on the default center. The user info holds rectangles stored as four-number
 * arrays, which keyboardRect reads back. While focus is handed from one input to another, the
 * handingOver_ flag keeps the hide notifications from being posted. TextField sends its editing
 * hooks and the Return key to an optional delegate.
 */
#include "platform/ui/text_field.h"

#include "platform/base/notification_center.h"

namespace platform {
namespace {

Value rectValue(Rect r) {
  // The order is minX, minY, width, height, and keyboardRect reads the same order back.
  return Value(Array{Value(double(r.minX())), Value(double(r.minY())), Value(double(r.width())),
                     Value(double(r.height()))});
}

// The keyboard's user info for a move from the frame `from` to `to`.
Value keyboardUserInfo(Rect from, Rect to) {
  Dictionary info;
  // The bounds stay at the origin whatever the move, so only the begin and end frames differ
  // between notifications.
  info.emplace(std::string(kKeyboardBoundsUserInfoKey), rectValue(Rect(0, 0, 320, kKeyboardHeight)));
  info.emplace(std::string(kKeyboardFrameBeginUserInfoKey), rectValue(from));
  info.emplace(std::string(kKeyboardFrameEndUserInfoKey), rectValue(to));
  return Value(std::move(info));
}

// On the 480-point screen the shown keyboard starts at 480 - 216 = 264, and the hidden one sits
// just below the screen at 480.
const Rect kKeyboardShown(0, 480 - kKeyboardHeight, 320, kKeyboardHeight);
const Rect kKeyboardHidden(0, 480, 320, kKeyboardHeight);

}  // namespace

std::optional<Rect> keyboardRect(const Value& userInfo, std::string_view key) {
  const Value& r = userInfo[key];
  // A missing key or any value that is not a four-element array gives nullopt instead of a
  // rectangle.
  if (!r.isArray() || r.count() != 4) return std::nullopt;
  return Rect(float(r[0].doubleValue()), float(r[1].doubleValue()), float(r[2].doubleValue()),
              float(r[3].doubleValue()));
}

std::size_t lastCharacterOffset(std::string_view text) {
  if (text.empty()) return 0;
  // Back over continuation bytes to the byte that starts the last UTF-8 sequence (at most
  // three: no sequence is longer, so ill-formed text loses at most four bytes at a time).
  std::size_t at = text.size() - 1;
  for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
       ++back)
    --at;
  // For "pä" (bytes p, C3, A4) the loop steps from the A4 back to the C3 at offset 1, so Delete
  // erases two bytes.
  return at;
}

TextInputView::~TextInputView() {
  Keyboard& keyboard = Keyboard::shared();
  // Clearing the pointer keeps the keyboard from calling into a destroyed input. No hide
  // notification is posted.
  if (keyboard.firstResponder_ == this) keyboard.firstResponder_ = nullptr;
}

void TextInputView::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void TextInputView::deleteBackward() {
  if (text_.empty()) return;
  std::string text = text_;
  text.erase(lastCharacterOffset(text));
  setText(std::move(text));
}

bool TextInputView::becomeFirstResponder() {
  Keyboard& keyboard = Keyboard::shared();
  // An input that already holds the keyboard succeeds at once and is not asked again.
  if (keyboard.firstResponder_ == this) return true;
  if (!shouldBeginEditing()) return false;
  // This is read before the hand-over clears the pointer, and it decides whether "did show" is
  // posted.
  const bool wasShown = keyboard.firstResponder_ != nullptr;
  if (wasShown) {
    // The keyboard passes from one input to the other without hiding.
    keyboard.handingOver_ = true;
    const bool released = keyboard.firstResponder_->resignFirstResponder();
    keyboard.handingOver_ = false;
    // When the current holder refuses to let go, it keeps the keyboard and this input's
    // didBeginEditing is never called.
    if (!released) return false;
  }
  // The pointer is set first so that didBeginEditing already sees isFirstResponder() as true.
  keyboard.firstResponder_ = this;
  didBeginEditing();
  if (!wasShown)
    NotificationCenter::defaultCenter().postNotification(
        kKeyboardDidShowNotification, nullptr, keyboardUserInfo(kKeyboardHidden, kKeyboardShown));
  return true;
}

bool TextInputView::resignFirstResponder() {
  Keyboard& keyboard = Keyboard::shared();
  if (keyboard.firstResponder_ != this) return true;
  if (!shouldEndEditing()) return false;
  const bool hides = !keyboard.handingOver_;
  auto& center = NotificationCenter::defaultCenter();
  // "Will hide" is posted while this input still holds the keyboard, so observers see it visible.
  // "Did hide" comes after the pointer is cleared.
  if (hides)
    center.postNotification(kKeyboardWillHideNotification, nullptr,
                            keyboardUserInfo(kKeyboardShown, kKeyboardHidden));
  keyboard.firstResponder_ = nullptr;
  didEndEditing();
  if (hides)
    center.postNotification(kKeyboardDidHideNotification, nullptr,
                            keyboardUserInfo(kKeyboardShown, kKeyboardHidden));
  return true;
}

bool TextInputView::isFirstResponder() const {
  return Keyboard::shared().firstResponder_ == this;
}

std::string TextField::dumpText() const {
  // An empty field with no placeholder dumps as an empty string.
  if (text().empty()) return placeholder_.empty() ? std::string() : "placeholder: " + placeholder_;
  if (!isSecureTextEntry()) return text();
  std::string dots;
  // One dot per character: count the bytes that start a UTF-8 sequence.
  for (unsigned char c : text())
    if ((c & 0xC0) != 0x80) dots += "\u2022";
  return dots;
}

void TextField::returnKeyTapped() {
  // The delegate's answer is ignored, and Return never reaches the text.
  if (delegate_) (void)delegate_->textFieldShouldReturn(*this);
}

bool TextField::shouldEndEditing() {
  return !delegate_ || delegate_->textFieldShouldEndEditing(*this);
}

void TextField::didBeginEditing() {
  if (delegate_) delegate_->textFieldDidBeginEditing(*this);
}

void TextField::didEndEditing() {
  if (delegate_) delegate_->textFieldDidEndEditing(*this);
}

Keyboard& Keyboard::shared() {
  static Keyboard keyboard;
  return keyboard;
}

bool Keyboard::typeText(std::string_view text) {
  // With no first responder, the keyboard is hidden and the key is dropped.
  if (!firstResponder_) return false;
  firstResponder_->insertText(text);
  return true;
}

bool Keyboard::tapReturnKey() {
  if (!firstResponder_) return false;
  firstResponder_->returnKeyTapped();
  return true;
}

bool Keyboard::tapDeleteKey() {
  if (!firstResponder_) return false;
  firstResponder_->deleteBackward();
  return true;
}

}  // namespace platform
