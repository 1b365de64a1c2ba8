// platform::Label: a view that shows text.
//
// Text measurement is deterministic, since nothing is rendered: a character (a UTF-16
// code unit) is 0.6 x the font size wide and a line is 1.2 x the font size high. Text
// wraps at the character that would cross the width (no word breaking), and a width of 0
// or less means no limit.
//
// Ownership: a plain view; see View. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/font.h"
#include "platform/ui/view.h"

namespace platform {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };
// As the platform numbers them: 0 word wrap, 1 character wrap, 2 clip, 3 truncate head,
// 4 truncate tail, 5 truncate middle.
enum class LineBreakMode {
  WordWrap = 0,
  CharacterWrap = 1,
  Clip = 2,
  HeadTruncation = 3,
  TailTruncation = 4,
  MiddleTruncation = 5
};

// The size of `text` drawn in a font of `fontSize`, wrapped at `maxWidth` (see the file
// comment) and cut to `maxLines` lines (0: no limit).
[[nodiscard]] Size measureText(const std::string& text, float fontSize, float maxWidth = 0,
                               int maxLines = 0);

class Label : public View {
 public:
  explicit Label(Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "Label"; }
  std::string dumpText() const override { return text_; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
  }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) {
    textColor_ = c;
    setNeedsDisplay();
  }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  // 0: as many lines as the text needs.
  int numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int n) { numberOfLines_ = n; }
  LineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(LineBreakMode m) { lineBreakMode_ = m; }
  // Whether a one-line text too wide for the label is drawn smaller, down to the minimum
  // font size (0: as small as it takes).
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSizeToFitWidth_; }
  void setAdjustsFontSizeToFitWidth(bool v) { adjustsFontSizeToFitWidth_ = v; }
  float minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(float size) { minimumFontSize_ = size; }
  // The font size the text is drawn in: the font's, or smaller to fit the width (above).
  [[nodiscard]] float drawnFontSize() const;
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool v) { highlighted_ = v; }
  std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<Color> c) { highlightedTextColor_ = c; }
  // The text's shadow: drawn first, in this colour, moved by the offset (none unless a
  // colour is set; the offset is one point up unless set).
  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> c) {
    shadowColor_ = c;
    setNeedsDisplay();
  }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset) {
    shadowOffset_ = offset;
    setNeedsDisplay();
  }

  // The size the text takes within the label's width and number of lines.
  [[nodiscard]] Size textSize() const;
  // Resizes the label to its text on one line (or as wrapped in its width when it has
  // more than one line).
  void sizeToFit();

 protected:
  void drawRect(GraphicsContext& context, Rect rect) override;

 private:
  std::string text_;
  Font font_;
  Color textColor_ = Color::blackColor();
  TextAlignment alignment_ = TextAlignment::Left;
  int numberOfLines_ = 1;
  LineBreakMode lineBreakMode_ = LineBreakMode::TailTruncation;
  bool adjustsFontSizeToFitWidth_ = false;
  float minimumFontSize_ = 0;
  bool highlighted_ = false;
  std::optional<Color> highlightedTextColor_;
  std::optional<Color> shadowColor_;
  Size shadowOffset_{0, -1};
};

}  // namespace platform
