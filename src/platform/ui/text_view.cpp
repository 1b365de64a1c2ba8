/*
 * Sends each keystroke that changes a text view through replaceTail: typing replaces the empty
 * tail at the end of the text, and Delete replaces the last character. The delegate is first asked
 * with the matching UTF-16 range. It hears textViewDidChange only when the change went through.
 * setText skips both steps.
 */
#include "platform/ui/text_view.h"

namespace platform {

std::string TextView::dumpText() const {
  std::string out;
  out.reserve(text().size());
  for (char c : text()) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void TextView::setEditable(bool editable) {
  editable_ = editable;
  // Making the view read-only while it holds the keyboard gives the keyboard up; the result of
  // that resign is ignored.
  if (!editable_ && isFirstResponder()) (void)resignFirstResponder();
}

void TextView::insertText(std::string_view text) {
  replaceTail(this->text().size(), text);
}

void TextView::deleteBackward() {
  if (text().empty()) return;
  replaceTail(lastCharacterOffset(text()), {});
}

void TextView::replaceTail(std::size_t at, std::string_view replacement) {
  // A copy: the delegate may set the text while it is asked.
  const std::string before = text();
  const std::size_t location = utf16OffsetFromUtf8Offset(before, at);
  // The range always runs to the end of the text, so typing asks with a length of zero.
  const Utf16Range range{location, utf16Length(before) - location};
  // A refusal leaves the text unchanged and skips textViewDidChange.
  if (delegate_ && !delegate_->textViewShouldChangeTextInRange(*this, range, replacement)) return;
  // The new text is built from the copy taken before the delegate was asked.
  std::string changed = before.substr(0, at);
  changed += replacement;
  setText(std::move(changed));
  if (delegate_) delegate_->textViewDidChange(*this);
}

bool TextView::shouldBeginEditing() {
  // A view that is not editable refuses without asking the delegate.
  return editable_ && (!delegate_ || delegate_->textViewShouldBeginEditing(*this));
}

bool TextView::shouldEndEditing() {
  return !delegate_ || delegate_->textViewShouldEndEditing(*this);
}

void TextView::didBeginEditing() {
  if (delegate_) delegate_->textViewDidBeginEditing(*this);
}

void TextView::didEndEditing() {
  if (delegate_) delegate_->textViewDidEndEditing(*this);
}

}  // namespace platform
