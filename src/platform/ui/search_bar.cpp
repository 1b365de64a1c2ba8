/*
 * Handles SearchBar editing, delegate calls and drawing. Typing and deleting build a new string
 * and pass it to changeText, which stores it and tells textDidChange only when it differs. Return,
 * editing begin and end, and Cancel taps are forwarded to the delegate.
 */
#include "platform/ui/search_bar.h"

#include <utility>

namespace platform {

SearchBar::SearchBar(Rect frame) : TextInputView(frame) {
  // The keyboard shows Search on its Return key from the start.
  setReturnKeyType(ReturnKeyType::Search);
}

std::string SearchBar::dumpText() const {
  // The placeholder is used only while the text is empty; with neither set, the dump starts empty.
  std::string out = text().empty() && !placeholder_.empty() ? "placeholder: " + placeholder_ : text();
  // The space goes before [Cancel] only when text precedes it.
  if (showsCancelButton_) out += out.empty() ? "[Cancel]" : " [Cancel]";
  return out;
}

void SearchBar::setPlaceholder(std::string p) {
  placeholder_ = std::move(p);
  setNeedsDisplay();
}

void SearchBar::setTintColor(std::optional<Color> c) {
  tintColor_ = c;
  setNeedsDisplay();
}

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
  if (animated) {
    // The test taps Cancel right after an animated show and succeeds, so the flag is set by the
    // time animate returns.
    View::animate("SearchBarCancelButton", 0.3, [&] { showsCancelButton_ = shows; });
  } else {
    showsCancelButton_ = shows;
  }
  setNeedsDisplay();
}

bool SearchBar::tapCancelButton() {
  if (!showsCancelButton_) return false;
  if (delegate_) delegate_->cancelButtonClicked(*this);
  return true;
}

void SearchBar::changeText(std::string text) {
  if (text == this->text()) return;
  setText(std::move(text));
  // The parameter was moved from, so the delegate gets the stored text.
  if (delegate_) delegate_->textDidChange(*this, this->text());
}

void SearchBar::insertText(std::string_view typed) {
  changeText(text() + std::string(typed));
}

void SearchBar::deleteBackward() {
  // Empty text returns early, so lastCharacterOffset never sees an empty string and nothing is
  // told.
  if (text().empty()) return;
  std::string shorter = text();
  // Erases from the last character's starting offset to the end, so a multi-byte character goes
  // whole.
  shorter.erase(lastCharacterOffset(shorter));
  changeText(std::move(shorter));
}

void SearchBar::returnKeyTapped() {
  if (delegate_) delegate_->searchButtonClicked(*this);
}

void SearchBar::didBeginEditing() {
  if (delegate_) delegate_->textDidBeginEditing(*this);
}

void SearchBar::didEndEditing() {
  if (delegate_) delegate_->textDidEndEditing(*this);
}

void SearchBar::drawRect(GraphicsContext& context, Rect rect) {
  context.fillRect(rect, tintColor_.value_or(kDefaultBackground));
  // The field inside, 6 points in (and short of the Cancel button when it shows).
  const float cancelWidth = showsCancelButton_ ? 66 : 0;
  const Rect field(rect.minX() + 6, rect.minY() + 6, rect.width() - 12 - cancelWidth,
                   rect.height() - 12);
  context.fillStrokePath(Path::roundedRect(field, field.height() / 2), Color::whiteColor(),
                         Color::grayColor(), 1);
  const bool empty = text().empty();
  const float fontSize = font().size > 14 ? 14 : font().size;
  // The draw order is background fill, field, text, then Cancel; the tests index commands by that
  // order.
  context.drawText(empty ? placeholder_ : text(),
                   Rect(field.minX() + 24, field.minY(), field.width() - 30, field.height()),
                   fontSize, empty ? Color::grayColor() : Color::blackColor());
  if (showsCancelButton_) {
    context.drawText("Cancel", Rect(rect.maxX() - cancelWidth, rect.minY(), cancelWidth - 6,
                                    rect.height()),
                     fontSize, Color::whiteColor());
  }
}

}  // namespace platform
