/*
 * Shows a rounded, 80%-opaque black panel with a spinning activity indicator and a white "Sending
 * Message" label. The constructor builds and adds both subviews, then layoutSubviews places them
 * from the current bounds.
 */
#include "social/sending_message_view.h"

#include <cmath>
#include <memory>

namespace social {

SendingMessageView::SendingMessageView(platform::Rect frame) : View(frame) {
  auto indicator = std::make_unique<platform::ActivityIndicatorView>();
  indicator->startAnimating();
  auto label = std::make_unique<platform::Label>();
  label->setText("Sending Message");
  label->setAdjustsFontSizeToFitWidth(true);
  label->setTextColor(platform::Color::whiteColor());
  label->setBackgroundColor(platform::Color::clearColor());

  setBackgroundColor(platform::Color::blackColor());
  setAlpha(0.8f);
  setCornerRadius(12);
  setClipsToBounds(true);
  indicatorView_ = addSubview(std::move(indicator));
  labelView_ = addSubview(std::move(label));
  layoutSubviews();
}

void SendingMessageView::layoutSubviews() {
  const float w = bounds().width();
  const float h = bounds().height();
  // The 25-point indicator starts 10 points left of and above the centre: in a 200x100 view it
  // sits at (90, 40).
  indicatorView_->setFrame(platform::Rect(w / 2 - 10, h / 2 - 10, 25, 25));
  const float labelWidth = std::trunc(w - 20);
  // The label spans the width less 20 and is centred: a 200-wide view gives width 180 at x 10.
  labelView_->setFrame(platform::Rect(std::trunc((w - labelWidth) / 2), 10, labelWidth, 30));
}

}  // namespace social
