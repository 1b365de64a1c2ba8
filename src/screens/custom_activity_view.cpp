/*
 * Builds the busy overlay: a black, 80%-opaque, rounded box that clips a white title label and a
 * spinning indicator, both placed from the box's own bounds at each layout pass.
 */
#include "screens/custom_activity_view.h"

#include <cmath>
#include <memory>

namespace screens {

using platform::Rect;

CustomActivityView::CustomActivityView(std::string title) {
  auto indicator = std::make_unique<platform::ActivityIndicatorView>();
  indicator->startAnimating();
  auto label = std::make_unique<platform::Label>();
  label->setText(std::move(title));
  label->setTextColor(platform::Color::whiteColor());
  label->setBackgroundColor(platform::Color::clearColor());
  label->setAdjustsFontSizeToFitWidth(true);

  setBackgroundColor(platform::Color::blackColor());
  setAlpha(0.8f);
  setCornerRadius(12);
  setClipsToBounds(true);

  labelView_ = addSubview(std::move(label));
  indicatorView_ = addSubview(std::move(indicator));
  // Frames are set only in layoutSubviews, so both subviews are placed once the overlay has a
  // size.
  setNeedsLayout();
}

void CustomActivityView::layoutSubviews() {
  const float width = bounds().width();
  const float height = bounds().height();
  indicatorView_->setFrame(Rect(width / 2 - 10, height / 2 - 10, 25, 25));
  // The label is centred across the width less 20, truncated: a width of 120.5 gives a label 100
  // wide at x 10.25.
  const float labelWidth = std::trunc(width - 20);
  labelView_->setFrame(Rect((width - labelWidth) / 2, 10, labelWidth, 30));
}

}  // namespace screens
