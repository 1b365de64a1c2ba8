// platform::SearchBar: a search field with an optional Cancel button, as a search page
// shows it at its top.
//
// It edits its text with the keyboard (a TextInputView: becomeFirstResponder() brings the
// keyboard up, Keyboard::shared() types into it). The delegate hears every change of the
// text (typed, deleted or set), the keyboard's Search key (Return) and the Cancel button
// (tapCancelButton(), a person's tap; nothing happens while the button is not shown). The
// bar draws its background (the tint, or the platform's grey) and its text or, while
// empty, its placeholder, so that a picture of it can be taken (View::renderInContext).
//
// Ownership: a plain view; the delegate is not owned, its owner clears it.
// Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/text_field.h"

namespace platform {

class SearchBar;

// As the platform numbers them.
enum class TextAutocorrectionType { Default = 0, No = 1, Yes = 2 };

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual void textDidChange(SearchBar& /*searchBar*/, const std::string& /*text*/) {}
  virtual void searchButtonClicked(SearchBar& /*searchBar*/) {}
  virtual void cancelButtonClicked(SearchBar& /*searchBar*/) {}
  virtual void textDidBeginEditing(SearchBar& /*searchBar*/) {}
  virtual void textDidEndEditing(SearchBar& /*searchBar*/) {}
};

class SearchBar : public TextInputView {
 public:
  // The bar's grey when it has no tint.
  static constexpr Color kDefaultBackground{0.69f, 0.73f, 0.77f, 1};

  explicit SearchBar(Rect frame = {});
  std::string_view className() const override { return "SearchBar"; }
  // The text, or "placeholder: ..." while empty, and "[Cancel]" while the button shows.
  std::string dumpText() const override;

  SearchBarDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchBarDelegate* d) { delegate_ = d; }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p);
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c);
  TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
  void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }

  bool showsCancelButton() const { return showsCancelButton_; }
  void setShowsCancelButton(bool shows) { setShowsCancelButton(shows, false); }
  // The animated form records its animation ("SearchBarCancelButton", 0.3 s).
  void setShowsCancelButton(bool shows, bool animated);
  // A person taps Cancel: false (nothing happens) while the button is hidden.
  bool tapCancelButton();

  void insertText(std::string_view text) override;
  void deleteBackward() override;
  // The Search key: told to the delegate, never typed.
  void returnKeyTapped() override;
  void didBeginEditing() override;
  void didEndEditing() override;

  // Sets the text and tells the delegate when it changed.
  void changeText(std::string text);

 protected:
  void drawRect(GraphicsContext& context, Rect rect) override;

 private:
  SearchBarDelegate* delegate_ = nullptr;
  std::string placeholder_;
  std::optional<Color> tintColor_;
  TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
  bool showsCancelButton_ = false;
};

}  // namespace platform
