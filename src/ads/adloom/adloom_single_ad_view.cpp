/*
 * Implements the banner's highlight, touch records and click sequence. animateForClick starts the
 * pulse. When the pulse stops, animationDidStop schedules addSpinner. restoreAdAfterClickAnimation
 * either schedules stopAnimationAndRestore or, while the pulse still runs, sets a flag that
 * addSpinner acts on. Each delayed step has its own handle, so cancelling one leaves the other in
 * place.
 */
#include "ads/adloom/adloom_single_ad_view.h"

#include "platform/base/string_utils.h"
#include "platform/ui/activity_indicator_view.h"

namespace ads::adloom {

AdLoomSingleAdView::AdLoomSingleAdView(platform::Rect frame) : View(frame) {
  setOpaque(true);
}

AdLoomSingleAdView::~AdLoomSingleAdView() = default;

void AdLoomSingleAdView::setAd(std::shared_ptr<AdLoomAd> ad) {
  ad_ = std::move(ad);
  setNeedsDisplay();
}

void AdLoomSingleAdView::setTouched(bool touched) {
  // A repeated call with the same value does nothing, so the highlight is never added twice.
  if (touched == touched_) return;
  touched_ = touched;
  if (touched) {
    // The highlight is built once, sized to the bounds at that moment. After that it moves between
    // storedHighlightView_ and the view tree.
    if (!storedHighlightView_) {
      storedHighlightView_ = std::make_unique<platform::View>(platform::Rect({}, bounds().size));
      storedHighlightView_->setBackgroundColor(platform::Color::fromWhite(0.5f));
      storedHighlightView_->setAlpha(0.5f);
      storedHighlightView_->setUserInteractionEnabled(false);
    }
    highlightView_ = addSubview(std::move(storedHighlightView_));
  } else if (highlightView_) {
    // highlightView_ keeps pointing at the detached view; the highlightView accessor hides it
    // while untouched.
    storedHighlightView_ = highlightView_->removeFromSuperview();
  }
}

void AdLoomSingleAdView::recordTouch(const platform::Touch& touch, bool isTouchEnd,
                                     const platform::View& view, double atTime,
                                     std::vector<std::string>& history) {
  const platform::Point point = touch.locationInView(&view);
  // For example, a touch ending at (12.4, 30.6) 1.5 s in gives "1,12,31,1.500000".
  history.push_back(
      std::string(isTouchEnd ? "1" : "0") + "," + platform::formatDouble(point.x, "%.0f") + "," +
      platform::formatDouble(point.y, "%.0f") + "," + platform::formatDouble(atTime, "%f"));
}

platform::KeyframeAnimation AdLoomSingleAdView::pulseAnimationWithDelegate(
    platform::AnimationDelegate* delegate) {
  platform::KeyframeAnimation pulse("transform");
  pulse.setValues({platform::AffineTransform::identity(),
                   platform::AffineTransform::scale(1.4f, 1.4f),
                   platform::AffineTransform::scale(0.001f, 0.001f)});
  pulse.setKeyTimes({0.0, 0.4, 1.0});
  pulse.setDuration(0.5);
  pulse.setRemovedOnCompletion(false);
  pulse.setFillMode(platform::FillMode::Forwards);
  pulse.setDelegate(delegate);
  return pulse;
}

void AdLoomSingleAdView::setClickAnimationView(std::unique_ptr<platform::View> view) {
  if (clickAnimationView_) (void)clickAnimationView_->removeFromSuperview();
  clickAnimationView_ = addSubview(std::move(view));
}

void AdLoomSingleAdView::animateForClick() {
  setUserInteractionEnabled(false);
  // Touches stay off even without a click-animation view. In that case no pulse runs, so only a
  // later restore turns touches back on.
  if (!clickAnimationView_) return;
  animatingForClick_ = true;
  clickAnimationView_->addAnimation(pulseAnimationWithDelegate(this),
                                    std::string(kPulseAnimationKey));
  // Holding the ad here keeps it alive until addSpinner, even if setAd replaces ad_ in the
  // meantime.
  adDuringPulse_ = ad_;
}

void AdLoomSingleAdView::animationDidStop(const platform::Animation& animation, bool finished) {
  (void)animation;
  (void)finished;
  if (!clickAnimationView_) return;
  const platform::Point center = clickAnimationView_->center();
  // A spinner step still pending from an earlier stop is dropped, so only the latest stop leads to
  // addSpinner.
  platform::cancelPreviousPerformRequests(addSpinnerTimer_.handle());
  platform::performAfterDelay(addSpinnerTimer_.handle(),
                              platform::durationFromSeconds(kSpinnerDelay),
                              // The handle dies with this view, so the call never outlives it.
                              [this, center] { addSpinner(center); });
}

void AdLoomSingleAdView::addSpinner(platform::Point center) {
  adDuringPulse_.reset();
  if (!spinner_) {
    auto spinner = std::make_unique<platform::ActivityIndicatorView>(
        platform::ActivityIndicatorView::Style::White);
    spinner->setCenter(center);
    spinner->startAnimating();
    spinner_ = addSubview(std::move(spinner));
  }
  animatingForClick_ = false;
  // A restore asked for during the pulse was deferred. It is scheduled now, 0.3 s after the
  // spinner appears.
  if (removeSpinnerRequested_) {
    platform::cancelPreviousPerformRequests(removeSpinnerTimer_.handle());
    platform::performAfterDelay(removeSpinnerTimer_.handle(),
                                platform::durationFromSeconds(kRestoreDelay),
                                [this] { stopAnimationAndRestore(); });
  }
}

void AdLoomSingleAdView::restoreAdAfterClickAnimation() {
  if (animatingForClick_) {
    removeSpinnerRequested_ = true;
  } else {
    platform::cancelPreviousPerformRequests(removeSpinnerTimer_.handle());
    platform::performAfterDelay(removeSpinnerTimer_.handle(),
                                platform::durationFromSeconds(kRestoreDelay),
                                [this] { stopAnimationAndRestore(); });
  }
  if (clickAnimationView_) clickAnimationView_->removeAllAnimations();
}

void AdLoomSingleAdView::stopAnimationAndRestore() {
  if (spinner_) {
    (void)spinner_->removeFromSuperview();
    spinner_ = nullptr;
  }
  platform::cancelPreviousPerformRequests(removeSpinnerTimer_.handle());
  // The pulse is kept after it ends with fill forwards, shrunk to 0.001, so it must be taken off
  // here for the icon to show again.
  if (clickAnimationView_) clickAnimationView_->removeAnimationForKey(kPulseAnimationKey);
  removeSpinnerRequested_ = false;
  setUserInteractionEnabled(true);
}

}  // namespace ads::adloom
