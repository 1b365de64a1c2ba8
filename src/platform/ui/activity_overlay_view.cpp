/*
 * Builds the overlay's started indicator and white, clear-backed label in the constructor, styles
 * the overlay, and places both subviews from the current bounds whenever layout runs.
 */
#include "platform/ui/activity_overlay_view.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform {

ActivityOverlayView::ActivityOverlayView(std::string text, Rect frame) : View(frame) {
  auto indicator = std::make_unique<ActivityIndicatorView>();
  indicator->startAnimating();
  auto label = std::make_unique<Label>();
  label->setText(std::move(text));
  label->setTextColor(Color::whiteColor());
  label->setBackgroundColor(Color::clearColor());
  label->setAdjustsFontSizeToFitWidth(true);

  setBackgroundColor(Color::blackColor());
  setAlpha(0.8f);
  setCornerRadius(12);
  setClipsToBounds(true);

  // addSubview takes ownership and returns the pointer kept here for later layout.
  labelView_ = addSubview(std::move(label));
  indicatorView_ = addSubview(std::move(indicator));
  // The qualified call runs this class's layout directly, placing the subviews for the frame given
  // at construction.
  ActivityOverlayView::layoutSubviews();
}

void ActivityOverlayView::layoutSubviews() {
  const float width = bounds().width();
  const float height = bounds().height();
  indicatorView_->setFrame(Rect(width / 2 - 10, height / 2 - 10, 25, 25));
  // Not narrower than nothing, while the owner has not sized the overlay yet.
  const float labelWidth = std::max(std::trunc(width - 20), 0.0f);
  labelView_->setFrame(Rect((width - labelWidth) / 2, 10, labelWidth, 30));
}

}  // namespace platform
