/*
 * Slides a button carrying the overlay picture into and out of a host view. The button is clipped
 * to a shape chosen by the clip type. A static switch gates the whole slider and starts off: while
 * it is off, addToView adds nothing and displayPromoAnimated tells the delegate at once. Calls go
 * in this order: addToView parks the button at the hidden origin, displayPromoAnimated slides it
 * to the shown origin and schedules a hide after the idle time, and an animated hide ends by
 * taking the slider off its host and telling the delegate. Delayed calls and animations are tied
 * to weak_'s handle.
 */
#include "ads/mediora/mm_ad_network_promo_slider.h"

#include <chrono>
#include <span>

#include "ads/mediora/mm_clip_context.h"
#include "ads/mediora/mm_resource_expander.h"
#include "platform/ui/image.h"

namespace ads::mediora {
namespace {

// A function-local static, so the switch starts false and only the testing setter changes it.
bool& enabledForTesting() {
  static bool enabled = false;
  return enabled;
}

// Shown and hidden origins share x and differ only in y, so the slide is vertical; for clip type 1
// the button moves from (-2, -42) to (-2, -1). Any other clip type uses the second pair.
platform::Point shownOrigin(int clipType) { return clipType == 1 ? platform::Point{-2, -1} : platform::Point{-19, -4}; }
platform::Point hiddenOrigin(int clipType) { return clipType == 1 ? platform::Point{-2, -42} : platform::Point{-19, -42}; }

}  // namespace

bool MMAdNetworkPromoSlider::promoSliderEnabled() { return enabledForTesting(); }

void MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(bool enabled) {
  enabledForTesting() = enabled;
}

MMAdNetworkPromoSlider::MMAdNetworkPromoSlider(platform::Rect frame) : platform::View(frame) {
  setBackgroundColor(platform::Color::clearColor());
  setOpaque(false);
  auto button = std::make_unique<platform::Button>(platform::Rect{}, platform::Button::Type::Custom);
  MMResourceExpander expander;
  // If the resource or the image is missing, the button keeps an empty frame and shows nothing.
  if (const platform::Data* bytes = expander.dataForKey("AdsByMedioraOverlay.png")) {
    auto image = platform::Image::imageWithData(std::span(*bytes), "AdsByMedioraOverlay.png");
    if (image) {
      button->setFrame(platform::Rect({0, 0}, image->size()));
      button->setImage(std::move(image));
    }
  }
  // The view takes ownership of the button; the slider keeps only the returned pointer.
  promoSlideButton_ = addSubview(std::move(button));
}

void MMAdNetworkPromoSlider::addToView(platform::View& host, int clipType) {
  if (!promoSliderEnabled()) return;
  setFrame(platform::Rect({0, 0}, host.frame().size));
  clipType_ = clipType;
  // Clipping is what hides the button while it sits at the hidden origin above the top edge.
  setClipsToBounds(true);
  // The button is reset to hidden on each add, so a later display always slides in from above.
  promoSlideButton_->setFrame(platform::Rect(hiddenOrigin(clipType_), promoSlideButton_->frame().size));
  host.addSubview(*this);
  host.bringSubviewToFront(*this);
}

void MMAdNetworkPromoSlider::displayPromoAnimated(bool animated) {
  if (!promoSliderEnabled()) {
    // With the slider off, the caller still hears promoDidDisplay and goes on at once.
    tellDelegate();
    return;
  }
  // Brought to the front again in case the host gained subviews after addToView.
  if (superview()) superview()->bringSubviewToFront(*this);
  const platform::Rect shown(shownOrigin(clipType_), promoSlideButton_->frame().size);
  auto slidIn = [this] {
    // An idle time of zero or less schedules no hide, so the button stays shown; 0.5 becomes a 500
    // ms delay.
    if (removeIdleDuration_ <= 0) return;
    platform::performAfterDelay(
        weak_.handle(),
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(removeIdleDuration_)),
        [this] { hidePromoAnimated(); });
  };
  if (!animated) {
    promoSlideButton_->setFrame(shown);
    slidIn();
    return;
  }
  platform::View::animate(
      "displayPromo", scrollDuration_, [this, shown] { promoSlideButton_->setFrame(shown); }, slidIn,
      weak_.handle());
}

void MMAdNetworkPromoSlider::hidePromoAnimated(bool animated) {
  const platform::Rect hidden(hiddenOrigin(clipType_), promoSlideButton_->frame().size);
  // On this path the slider stays on its host and the delegate is not told.
  if (!animated || scrollDuration_ <= 0) {
    promoSlideButton_->setFrame(hidden);
    return;
  }
  platform::View::animate(
      "hidePromo", scrollDuration_, [this, hidden] { promoSlideButton_->setFrame(hidden); },
      [this] {
        (void)removeFromSuperview();
        // The slider leaves the host before the delegate hears, so the delegate sees it already
        // removed.
        tellDelegate();
      },
      weak_.handle());
}

void MMAdNetworkPromoSlider::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  // The clip is set before the base draws, so all drawing stays inside the clip shape.
  clipContextForClipType(context, *this, clipType_);
  platform::View::drawRect(context, rect);
}

void MMAdNetworkPromoSlider::tellDelegate() {
  if (delegate_) delegate_->promoDidDisplay(*this);
}

}  // namespace ads::mediora
