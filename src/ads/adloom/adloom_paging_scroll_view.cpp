/*
 * Shows a banner's pages side by side in a horizontally paging scroll view, with a small page
 * control that brightens while the user touches or drags and then fades back to a resting alpha.
 * setNumberOfPages must come first: it sizes the content and builds the touch-forwarding view that
 * holds every page's content, and addContentSubview drops views until that view exists. Scroll
 * callbacks keep the control's current page in step and record each page change with the seconds
 * since the container's first render, which userInteractionHistory returns. viewDidAppear moves to
 * the initial page.
 */
#include "ads/adloom/adloom_paging_scroll_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "platform/base/string_utils.h"

namespace ads::adloom {

// A clear, content-wide layer that passes every touch phase to the delegate, so the pages' content
// sits over it while the delegate still gets the touches.
AdLoomTouchForwardingView::AdLoomTouchForwardingView(platform::Rect frame,
                                                     platform::View* delegate,
                                                     std::function<void()> didBeginTouches)
    : View(frame), delegate_(delegate), didBeginTouches_(std::move(didBeginTouches)) {
  setBackgroundColor(platform::Color::clearColor());
}

void AdLoomTouchForwardingView::touchesBegan(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  // The callback runs before forwarding, so the control brightens even when there is no delegate.
  if (didBeginTouches_) didBeginTouches_();
  if (delegate_) delegate_->touchesBegan(touches, event);
}

void AdLoomTouchForwardingView::touchesMoved(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  if (delegate_) delegate_->touchesMoved(touches, event);
}

void AdLoomTouchForwardingView::touchesEnded(const std::vector<platform::Touch>& touches,
                                             const platform::TouchEvent& event) {
  if (delegate_) delegate_->touchesEnded(touches, event);
}

void AdLoomTouchForwardingView::touchesCancelled(const std::vector<platform::Touch>& touches,
                                                 const platform::TouchEvent& event) {
  if (delegate_) delegate_->touchesCancelled(touches, event);
}

AdLoomPagingScrollView::AdLoomPagingScrollView(platform::Rect frame, unsigned initialPage)
    : View(frame),
      scrollView_(addSubview(std::make_unique<platform::ScrollView>(bounds()))),
      initialPage_(initialPage) {
  // The destructor clears this delegate again, so the scroll view keeps no pointer to this view
  // after it is gone.
  scrollView_->setDelegate(this);
  scrollView_->setPagingEnabled(true);
  scrollView_->setShowsHorizontalScrollIndicator(false);
  scrollView_->setShowsVerticalScrollIndicator(false);
  // A status-bar tap scrolls the app's own lists, not the banner's pages.
  scrollView_->setScrollsToTop(false);
  scrollView_->setCanCancelContentTouches(true);
  // Together these delay content touches and let a drag cancel them, so a swipe becomes a scroll
  // rather than a tap on a page.
  scrollView_->setDelaysContentTouches(true);
  setUiTag("scroll");
}

AdLoomPagingScrollView::~AdLoomPagingScrollView() { scrollView_->setDelegate(nullptr); }

// Content width is the page width times the page count: a 320×50 view with 3 pages scrolls over
// 960×50. Each call rebuilds the forwarding view, which takes any earlier content with it, so
// content must be added afterwards.
void AdLoomPagingScrollView::setNumberOfPages(int pages, platform::View* touchDelegate) {
  const platform::Size size = bounds().size;
  const float width = size.width * static_cast<float>(pages);
  scrollView_->setContentSize({width, size.height});

  if (touchForwardingView_) (void)touchForwardingView_->removeFromSuperview();
  touchForwardingView_ = static_cast<AdLoomTouchForwardingView*>(scrollView_->insertSubview(
      std::make_unique<AdLoomTouchForwardingView>(
          platform::Rect(0, 0, width, size.height), touchDelegate,
          // The forwarding view is this view's descendant, so it never outlives it.
          [this] {
            if (pageControl_) pageControl_->setAlpha(1);
          }),
      0));

  if (pageControl_) (void)pageControl_->removeFromSuperview();
  // The control is centred along the bottom edge, 12 points high, shrunk to 0.7, and takes no
  // touches. With a single page it hides.
  const float controlWidth = platform::PageControl::sizeForNumberOfPages(pages).width;
  constexpr float kControlHeight = 12;
  auto control = std::make_unique<platform::PageControl>(platform::Rect(
      (size.width - controlWidth) / 2, size.height - kControlHeight, controlWidth, kControlHeight));
  control->setHidesForSinglePage(true);
  control->setNumberOfPages(pages);
  control->setCurrentPage(static_cast<int>(initialPage_));
  control->setAlpha(kRestingPageControlAlpha);
  control->setTransform(platform::AffineTransform::scale(0.7f, 0.7f));
  control->setUserInteractionEnabled(false);
  pageControl_ = addSubview(std::move(control));
}

// Moves the view onto its page by the page index times the view's width: x=10 on page 2 of a
// 320-wide view lands at 650.
void AdLoomPagingScrollView::addContentSubview(std::unique_ptr<platform::View> view, int page) {
  if (!view || !touchForwardingView_) return;
  platform::Rect frame = view->frame();
  frame.origin.x += static_cast<float>(page) * bounds().width();
  view->setFrame(frame);
  touchForwardingView_->addSubview(std::move(view));
}

// Each entry is "page,seconds", such as "2,3.500000". Without a container view the seconds are 0.
void AdLoomPagingScrollView::recordScrollToNewPage(int page) {
  const double seconds = containerView_ ? containerView_->timeIntervalSinceFirstRender() : 0;
  storedScrolls_.push_back(std::to_string(page) + "," + platform::formatDouble(seconds, "%f"));
}

void AdLoomPagingScrollView::fadePageControl(double duration) {
  platform::PageControl* control = pageControl_;
  if (!control) return;
  // The changes run at once, inside this call.
  platform::View::animate(std::string(kFadeAnimationName), duration,
                          platform::ViewAnimationOptions{platform::TimingFunction::EaseIn, true},
                          [control] { control->setAlpha(kRestingPageControlAlpha); });
}

// Rounds the offset to the nearest page, switching at half a page. With width 320, x=500 gives
// floor(340/320)+1 = 2, and x=100 gives floor(-0.1875)+1 = 0.
void AdLoomPagingScrollView::scrollViewDidScroll(platform::ScrollView& scrollView) {
  const float width = scrollView.bounds().width();
  if (width <= 0 || !pageControl_) return;
  const double raw = std::floor((double(scrollView.contentOffset().x) - width / 2) / width) + 1;
  // Offsets far past the content still make a page number, not an overflow.
  const int page = static_cast<int>(std::clamp(raw, -1e9, 1e9));
  // Only a change of page is recorded, not every scroll step.
  if (page != pageControl_->currentPage()) {
    recordScrollToNewPage(page);
    pageControl_->setCurrentPage(page);
  }
  // The control stays bright while the finger drags, and the end callbacks below fade it back.
  if (!scrollView.isDecelerating()) pageControl_->setAlpha(1);
}

void AdLoomPagingScrollView::scrollViewDidEndDragging(platform::ScrollView& scrollView,
                                                      bool willDecelerate) {
  (void)scrollView;
  (void)willDecelerate;
  fadePageControl(kPageControlFadeDuration);
}

void AdLoomPagingScrollView::scrollViewDidEndScrollingAnimation(platform::ScrollView& scrollView) {
  (void)scrollView;
  fadePageControl(kPageControlFadeDuration);
}

// Returns the recorded entries in order, and always a value, empty when nothing scrolled.
std::optional<platform::Value> AdLoomPagingScrollView::userInteractionHistory() {
  return platform::Value(platform::Array(storedScrolls_.begin(), storedScrolls_.end()));
}

void AdLoomPagingScrollView::viewDidAppear() {
  addAnimationTo(*this);
  // Moves to the initial page without animation, so the banner opens on it. The control then shows
  // at full alpha and fades back to rest.
  scrollView_->setContentOffset(
      {static_cast<float>(initialPage_) * scrollView_->bounds().width(), 0}, false);
  if (pageControl_) pageControl_->setAlpha(1);
  fadePageControl(kPageControlFadeDuration);
}

}  // namespace ads::adloom
