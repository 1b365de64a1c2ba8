// platform::ScrollView: a view whose content is larger than its frame and is moved by
// the content offset.
//
// The subviews are laid out in the content's coordinates: the one at the content offset
// shows at the view's top left (touches find them there too).
//
// Tests drive scrolling: setContentOffset() tells the delegate scrollViewDidScroll (as a
// drag or programmatic scroll would), endDragging() tells it scrollViewDidEndDragging and
// endDecelerating() tells it scrollViewDidEndDecelerating. An animated setContentOffset()
// moves the content at once, as every animation here applies its end, and tells the
// delegate scrollViewDidEndScrollingAnimation when the platform's scroll would have
// ended, kScrollAnimationDuration later on the run loop (not once the view is gone). A paging scroll view comes to
// rest on a page boundary: endDecelerating() first moves the offset to the nearest page
// (pages are as wide as the bounds), as the platform's deceleration would.
//
// Ownership: the delegate is not owned; whoever sets it clears it before it goes.
// Thread safety: main thread only.
#pragma once

#include "platform/ui/view.h"

namespace platform {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& scrollView) { (void)scrollView; }
  virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {
    (void)scrollView;
    (void)willDecelerate;
  }
  virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) { (void)scrollView; }
  // The end of a scroll the code asked to be animated.
  virtual void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) { (void)scrollView; }
};

class ScrollView : public View {
 public:
  // Seconds an animated scroll takes.
  static constexpr double kScrollAnimationDuration = 0.3;

  explicit ScrollView(Rect frame = {}) : View(frame) {}
  std::string_view className() const override { return "ScrollView"; }

  Point contentOffset() const { return contentOffset_; }
  // Moves the content and tells the delegate when the offset changed; an animated move
  // ends later (see above).
  void setContentOffset(Point offset, bool animated = false);
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets i) { contentInset_ = i; }
  EdgeInsets scrollIndicatorInsets() const { return scrollIndicatorInsets_; }
  void setScrollIndicatorInsets(EdgeInsets i) { scrollIndicatorInsets_ = i; }
  bool isPagingEnabled() const { return pagingEnabled_; }
  void setPagingEnabled(bool v) { pagingEnabled_ = v; }
  // Whether scrolling past the content's edge springs back (on by default).
  bool bounces() const { return bounces_; }
  void setBounces(bool v) { bounces_ = v; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool v) { scrollEnabled_ = v; }
  bool showsVerticalScrollIndicator() const { return showsVertical_; }
  void setShowsVerticalScrollIndicator(bool v) { showsVertical_ = v; }
  bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
  void setShowsHorizontalScrollIndicator(bool v) { showsHorizontal_ = v; }
  // Whether a tap on the status bar scrolls this view to its top (on by default).
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool v) { scrollsToTop_ = v; }
  // Whether a drag that starts on a subview takes its touches back (cancels them) and
  // whether a touch waits to see if it becomes a drag before a subview gets it; both on
  // by default. Recorded: touches here go to the subviews as they come.
  bool canCancelContentTouches() const { return canCancelContentTouches_; }
  void setCanCancelContentTouches(bool v) { canCancelContentTouches_ = v; }
  bool delaysContentTouches() const { return delaysContentTouches_; }
  void setDelaysContentTouches(bool v) { delaysContentTouches_ = v; }
  ScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }

  // The end of a user's drag (test hook); the view decelerates from then on when told so.
  void endDragging(bool willDecelerate);
  // The end of the movement after a drag (test hook): a paging view settles on the page
  // nearest to its offset first.
  void endDecelerating();
  // Whether the content still moves on its own after a drag (from endDragging(true) until
  // endDecelerating() has settled it).
  bool isDecelerating() const { return decelerating_; }

  // Paging: the page under the offset (pages as wide as the bounds; 0 for a view without
  // width) and the number of pages the content holds (a partial page counts).
  int currentPage() const;
  int numberOfPages() const;

 protected:
  Point subviewsOffset() const override { return contentOffset_; }
  // Called after the offset changed, before the delegate hears of it.
  virtual void contentOffsetDidChange() {}

 private:
  Point contentOffset_;
  Size contentSize_;
  EdgeInsets contentInset_;
  EdgeInsets scrollIndicatorInsets_;
  bool pagingEnabled_ = false;
  bool scrollEnabled_ = true;
  bool bounces_ = true;
  bool decelerating_ = false;
  bool showsVertical_ = true;
  bool showsHorizontal_ = true;
  bool scrollsToTop_ = true;
  bool canCancelContentTouches_ = true;
  bool delaysContentTouches_ = true;
  ScrollViewDelegate* delegate_ = nullptr;
};

}  // namespace platform
