/*
 * Builds a hidden overlay with a translucent black toolbar behind a "Downloading..." label and a
 * progress bar, all placed by the frame's width and height. drawRect lays the three subviews out
 * again on each draw, shifting the label and bar 40 points right for the two orientation values it
 * treats as landscape, and strokes a 2-point black line across the top.
 */
#include "screens/progress_bar_view.h"

#include <memory>

namespace screens {

using platform::Rect;

ProgressBarView::ProgressBarView(Rect frame) : View(frame) {
  const float w = frame.width();
  const float h = frame.height();
  setHidden(true);
  setBackgroundColor(platform::Color::clearColor());

  // For a 320-wide frame, the label is 320 / 2 + 10 = 170 wide, starting at x = 75.
  auto label = std::make_unique<platform::Label>(Rect(75, h / 2 - 20, w / 2 + 10, 20));
  label->setText("Downloading...");
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setFont(platform::Font::boldSystemFont(15));
  label->setTextColor(platform::Color::whiteColor());
  label->setBackgroundColor(platform::Color::clearColor());

  auto progress = std::make_unique<platform::ProgressView>(Rect(50, h / 2 + 5, w / 2 + 60, 20));

  auto toolbar = std::make_unique<platform::Toolbar>(Rect(0, 0, w, h));
  toolbar->setTintColor(platform::Color::blackColor());  // the dark text colour is black
  toolbar->setAlpha(0.8f);
  toolbar->setTranslucent(true);

  clearView_ = addSubview(std::move(toolbar));
  dataLabel_ = addSubview(std::move(label));
  progressView_ = addSubview(std::move(progress));
}

void ProgressBarView::drawRect(platform::GraphicsContext& context, Rect) {
  const float w = frame().width();
  const float h = frame().height();
  // Only these two values move the subviews. Every other value keeps the portrait positions.
  const bool landscape = deviceOrientation_ == 3 || deviceOrientation_ == 4;
  dataLabel_->setFrame(Rect(landscape ? 115 : 75, h / 2 - 20, w / 2 + 10, 20));
  progressView_->setFrame(Rect(landscape ? 90 : 50, h / 2 + 5, w / 2 + 60, 20));
  clearView_->setFrame(Rect(0, 0, w, h));
  context.strokeLine({0, 1}, {w, 1}, 2, platform::Color::blackColor());
}

}  // namespace screens
