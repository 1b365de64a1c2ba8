/*
 * Feeds a content view's touches into its stored records and returns them as the {"touches":
 * [...]} history the container collects for the click data; until a touch arrives, nothing is
 * recorded or returned.
 */
#include "ads/adloom/adloom_flex_ad_view_protocol.h"

#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_single_ad_view.h"

namespace ads::adloom {

void AdLoomFlexTouchRecorder::record(const std::vector<platform::Touch>& touches,
                                     bool isTouchEnd, const platform::View& view) {
  if (touches.empty()) return;
  // Without a container the touch is timed at 0.
  const double atTime = containerView_ ? containerView_->timeIntervalSinceFirstRender() : 0;
  AdLoomSingleAdView::recordTouch(touches.front(), isTouchEnd, view, atTime, storedTouches_);
}

std::optional<platform::Value> AdLoomFlexTouchRecorder::history() const {
  if (storedTouches_.empty()) return std::nullopt;
  return platform::Value(platform::Dictionary{
      {"touches", platform::Array(storedTouches_.begin(), storedTouches_.end())}});
}

}  // namespace ads::adloom
