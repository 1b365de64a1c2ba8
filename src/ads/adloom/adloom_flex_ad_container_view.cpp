/*
 * Stamps the first render only once, on the first draw or the first question for the time since
 * it, then walks the flex view tree with viewDidAppear and fires the ad's accounting pixel. Each
 * touch handler checks the touch with touchIsInSelf and keeps the highlight in step. A touch that
 * ends inside goes to the recorder and calls click, which walks the tree again to collect tagged
 * histories for the controller.
 */
#include "ads/adloom/adloom_flex_ad_container_view.h"

#include <memory>
#include <utility>

#include "ads/adloom/adloom_controller.h"
#include "platform/ui/animation.h"

namespace ads::adloom {

AdLoomFlexAdContainerView::AdLoomFlexAdContainerView(platform::Rect frame)
    : AdLoomSingleAdView(frame) {
  setClipsToBounds(true);
  setOpaque(false);
  setBackgroundColor(platform::Color::clearColor());
  setUiTag("container");
  touches_.setContainerView(this);
}

AdLoomFlexAdContainerView::~AdLoomFlexAdContainerView() = default;

double AdLoomFlexAdContainerView::timeIntervalSinceFirstRender() {
  // Called first so that dateOfFirstRender_ is set before it is dereferenced below; on the very
  // first call both dates are nearly equal, so the answer is about 0.
  recordFirstRenderIfNecessary();
  return platform::Date::now().timeIntervalSinceReferenceDate -
         dateOfFirstRender_->timeIntervalSinceReferenceDate;
}

void AdLoomFlexAdContainerView::recordFirstRenderIfNecessary() {
  if (dateOfFirstRender_) return;
  // Stamped before the walk, so a view that asks for the time since first render inside
  // viewDidAppear finds a date and does not start the walk again.
  dateOfFirstRender_ = platform::Date::now();
  // One transaction, so that every view's animations start together.
  const bool transaction = useCATransaction_;
  if (transaction) platform::Transaction::begin();
  forEachInTree(*this, [](AdLoomFlexAdViewProtocol& view) { view.viewDidAppear(); });
  if (transaction) platform::Transaction::commit();
  // Held here: firing the pixel must not end the ad under it.
  if (const std::shared_ptr<AdLoomAd> shown = ad()) shown->loadAccountingPixel();
}

bool AdLoomFlexAdContainerView::touchIsInSelf(const platform::Touch& touch) {
  // The area test comes first, so a touch outside the area never counts as the first render. With
  // a 2 s ignore duration, a touch inside the area 1.5 s after first render is refused, and one at
  // 2.5 s is accepted.
  return touchableArea_.contains(touch.locationInView(this)) &&
         timeIntervalSinceFirstRender() > initialTouchIgnoreDuration_;
}

void AdLoomFlexAdContainerView::touchesBegan(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  (void)event;
  if (touches.empty() || !touchIsInSelf(touches.front())) return;
  setTouched(true);
  touches_.record(touches, false, *this);
}

void AdLoomFlexAdContainerView::touchesMoved(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  (void)event;
  if (touches.empty()) return;
  setTouched(touchIsInSelf(touches.front()));
}

void AdLoomFlexAdContainerView::touchesEnded(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  (void)event;
  // Cleared before the check, so a touch that ends outside the area still turns the highlight off.
  setTouched(false);
  if (touches.empty() || !touchIsInSelf(touches.front())) return;
  touches_.record(touches, true, *this);
  click();
}

void AdLoomFlexAdContainerView::touchesCancelled(const std::vector<platform::Touch>& touches,
                                                 const platform::TouchEvent& event) {
  (void)touches;
  (void)event;
  setTouched(false);
}

std::optional<platform::Value> AdLoomFlexAdContainerView::userInteractionHistory() {
  return touches_.history();
}

void AdLoomFlexAdContainerView::click() {
  platform::Dictionary gathered;
  forEachInTree(*this, [&gathered](AdLoomFlexAdViewProtocol& view) {
    // The history is read first: reading it is how a playing movie learns of the click.
    std::optional<platform::Value> history = view.userInteractionHistory();
    if (history && view.uiTag()) gathered.insert_or_assign(*view.uiTag(), std::move(*history));
  });
  // Without a controller the gathered data are dropped and no click is passed on.
  if (AdLoomController* owner = controller())
    owner->clickWithData(*this, platform::Dictionary{{"interactions", platform::Value(gathered)}});
}

void AdLoomFlexAdContainerView::flexAdKilled() {
  forEachInTree(*this, [](AdLoomFlexAdViewProtocol& view) { view.setFlexAd(nullptr); });
}

void AdLoomFlexAdContainerView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  recordFirstRenderIfNecessary();
  AdLoomSingleAdView::drawRect(context, rect);
}

}  // namespace ads::adloom
