#include "platform/ui/scroll_view.h"

namespace platform {

void ScrollView::setContentOffset(Point offset, bool animated) {
  (void)animated;
  if (offset == contentOffset_) return;
  contentOffset_ = offset;
  contentOffsetDidChange();
  if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void ScrollView::endDragging(bool willDecelerate) {
  if (delegate_) delegate_->scrollViewDidEndDragging(*this, willDecelerate);
}

}  // namespace platform
