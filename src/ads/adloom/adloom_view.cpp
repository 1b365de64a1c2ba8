/*
 * Builds the AdLoom banner view and forwards its public calls to the controller it owns.
 * requestAdOfSize makes an AdLoomViewInternal, pins its size against autoresizing, hands it an
 * owning controller and starts the first request before returning. Every other AdLoomView call
 * reaches the controller through the virtual controller(), and a bare AdLoomView answers null, so
 * those calls then do nothing.
 */
#include "ads/adloom/adloom_view.h"

#include "ads/adloom/adloom_controller.h"

namespace ads::adloom {

std::unique_ptr<AdLoomView> AdLoomView::requestAdWithDelegate(AdLoomDelegate* delegate) {
  return requestAdOfSize(kBannerSize, delegate);
}

std::unique_ptr<AdLoomView> AdLoomView::requestAdOfSize(platform::Size size,
                                                        AdLoomDelegate* delegate) {
  auto view = std::make_unique<AdLoomViewInternal>(platform::Rect(0, 0, size.width, size.height));
  view->setAutoresizingMask(
      view->autoresizingMask() &
      ~unsigned(platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight));
  view->setBackgroundColor(platform::Color::clearColor());
  auto controller = std::make_unique<AdLoomController>(delegate, view.get());
  // Only an exact 320 x 48 asks for the banner format; 320 x 50 or 300 x 250 both get
  // kFormatOther.
  controller->setFormat(size == kBannerSize ? AdLoomAd::kFormatBanner : AdLoomAd::kFormatOther);
  // The reference is taken before the move empties `controller`, and the request starts only once
  // the view owns it.
  AdLoomController& started = *controller;
  view->setController(std::move(controller));
  started.startFirstAdRequest();
  return view;
}

AdLoomDelegate* AdLoomView::delegate() const {
  return controller() ? controller()->pubDelegate()->delegate() : nullptr;
}

void AdLoomView::setDelegate(AdLoomDelegate* delegate) {
  if (controller()) controller()->pubDelegate()->setDelegate(delegate);
}

std::string AdLoomView::failureReason() const {
  const AdLoomController* shown = controller();
  return shown ? shown->lastFailureReason() : std::string();
}

void AdLoomView::requestFreshAd() {
  if (controller() && !controller()->hasServerSuppliedRefreshRate()) controller()->requestFreshAd();
}

AdLoomViewInternal::AdLoomViewInternal(platform::Rect frame) : AdLoomView(frame) {}

AdLoomViewInternal::~AdLoomViewInternal() {
  if (!controller_) return;
  // Detaches the view only if the controller still points at this one, then stops its refreshes
  // before the controller is destroyed.
  if (controller_->view() == this) controller_->setView(nullptr);
  controller_->cancelRefreshes();
  controller_.reset();
}

void AdLoomViewInternal::setController(std::unique_ptr<AdLoomController> controller) {
  controller_ = std::move(controller);
}

void AdLoomViewInternal::setFrame(platform::Rect frame) {
  if (controller_) controller_->checkNewBounds(frame);
  AdLoomView::setFrame(frame);
}

void AdLoomViewInternal::setBounds(platform::Rect bounds) {
  if (controller_) controller_->checkNewBounds(bounds);
  AdLoomView::setBounds(bounds);
}

void AdLoomViewInternal::layoutSubviews() {
  if (controller_) controller_->centerSubview();
}

}  // namespace ads::adloom
