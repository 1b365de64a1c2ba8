/*
 * Applies ScrollView offset changes and the test-driven ends of drags and deceleration, telling
 * the delegate at each step; paging divides offsets by the bounds width.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {

void ScrollView::setContentOffset(Point offset, bool animated) {
  // An unchanged offset returns at once: no subclass hook, no delegate call, no scheduled
  // animation end.
  if (offset == contentOffset_) return;
  contentOffset_ = offset;
  contentOffsetDidChange();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
  if (!animated) return;
  const auto duration = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(kScrollAnimationDuration));
  // The handle is the view's: the call is dropped once the view is gone.
  performAfterDelay(weakHandle(), duration, [this] {
    if (delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
  });
}

void ScrollView::endDragging(bool willDecelerate) {
  decelerating_ = willDecelerate;
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, willDecelerate);
}

void ScrollView::endDecelerating() {
  if (pagingEnabled_ && bounds().width() > 0) {
    // Empty content gives 0 pages, so last stays 0, keeping std::clamp's low bound below its high
    // one.
    const int last = std::max(numberOfPages() - 1, 0);
    const int page = std::clamp(currentPage(), 0, last);
    // This snap tells scrollViewDidScroll first, and only if the offset moved.
    setContentOffset({static_cast<float>(page) * bounds().width(), contentOffset_.y});
  }
  decelerating_ = false;
  if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
}

int ScrollView::currentPage() const {
  const float width = bounds().width();
  if (width <= 0) return 0;
  // Nearest page: width 320 and x 500 give 1.5625, rounding to 2.
  return static_cast<int>(std::lround(contentOffset_.x / width));
}

int ScrollView::numberOfPages() const {
  const float width = bounds().width();
  if (width <= 0) return 0;
  // A partial page counts: 700 over 320 is 2.19, ceiling 3.
  return static_cast<int>(std::ceil(contentSize_.width / width));
}

}  // namespace platform
