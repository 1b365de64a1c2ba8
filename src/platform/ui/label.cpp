/*
 * Measures and draws a label's text with the fixed metrics of measureText(). The label's width and
 * line count feed textSize() and sizeToFit(), and drawRect() draws an optional offset shadow and
 * then the text, both in the size drawnFontSize() picks.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/base/string_utils.h"

namespace platform {

Size measureText(const std::string& text, float fontSize, float maxWidth, int maxLines) {
  const float charWidth = 0.6f * fontSize;
  const float lineHeight = 1.2f * fontSize;
  // Count characters per line between explicit line breaks.
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lengths.push_back(utf16Length(std::string_view(text).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::size_t perLine = 0;  // 0: no limit
  // The epsilon keeps an exact fit whole: 36 / 6 must give 6 per line even if the float quotient
  // lands just under. Each line holds at least one character, so a width narrower than one
  // character still makes progress.
  if (maxWidth > 0 && charWidth > 0)
    perLine = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::floor(maxWidth / charWidth + 1e-4f)));
  std::size_t lines = 0, widest = 0;
  for (std::size_t n : lengths) {
    if (perLine == 0 || n <= perLine) {
      ++lines;
      widest = std::max(widest, n);
    } else {
      // Ceiling division: 10 characters at 6 per line take 2 lines, and the widest line is then a
      // full one.
      lines += (n + perLine - 1) / perLine;
      widest = std::max(widest, perLine);
    }
  }
  // Empty text still yields one zero-length entry above, so this is what makes its height 0.
  if (text.empty()) lines = 0;
  if (maxLines > 0) lines = std::min<std::size_t>(lines, static_cast<std::size_t>(maxLines));
  return {static_cast<float>(widest) * charWidth, static_cast<float>(lines) * lineHeight};
}

void Label::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

Size Label::textSize() const {
  return measureText(text_, font_.size, frame().size.width, numberOfLines_);
}

void Label::sizeToFit() {
  // A one-line label is measured with no width, so it grows to the whole text; a label with more
  // lines wraps in its current width.
  Size s = numberOfLines_ == 1 ? measureText(text_, font_.size, 0, 1) : textSize();
  setFrame({frame().origin, s});
}

void Label::drawRect(GraphicsContext& context, Rect rect) {
  View::drawRect(context, rect);
  Color c = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
  const Font font{font_.name, drawnFontSize(), font_.bold};
  // The shadow is drawn first so the text lies on top of it.
  if (shadowColor_) {
    const Rect shadow(rect.minX() + shadowOffset_.width, rect.minY() + shadowOffset_.height,
                      rect.width(), rect.height());
    context.drawText(text_, shadow, font, *shadowColor_, static_cast<int>(lineBreakMode_));
  }
  context.drawText(text_, rect, font, c, static_cast<int>(lineBreakMode_));
}

float Label::drawnFontSize() const {
  if (!adjustsFontSizeToFitWidth_ || numberOfLines_ != 1 || font_.size <= 0) return font_.size;
  const float width = measureText(text_, font_.size).width;
  // Example: ten characters at 20 points are 120 wide; in 60 points of bounds the size becomes 20
  // x 60 / 120 = 10, unless the minimum is higher.
  if (width <= bounds().width()) return font_.size;
  // Text widths grow with the font size, so the size that fits is proportionally smaller.
  return std::max(minimumFontSize_, font_.size * bounds().width() / width);
}

}  // namespace platform
