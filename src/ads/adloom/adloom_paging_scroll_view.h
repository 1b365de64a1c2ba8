// AdLoomPagingScrollView: pages of flex ad content that the user swipes through, with a
// page control that lights up while the pages move and fades back afterwards.
//
// The pages' views lie side by side on one touch-forwarding view inside a paging scroll
// view; touches on them go straight to the touch delegate (the flex ad's container), which
// decides the click. Each move to a new page is recorded as "page,seconds" (seconds since
// the container's first render): that list is the view's interaction history.
//
// AdLoomTouchForwardingView: a clear view that hands every touch to its delegate as it
// came.
//
// Ownership: the paging view owns the scroll view, the page control and, through the
// scroll view, the forwarding view and the pages. The container and the touch delegate are
// not owned: they are the paging view's ancestors. Thread safety: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/ui/page_control.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomTouchForwardingView : public platform::View {
 public:
  // initWithFrame:delegate: `didBeginTouches`, when given, also hears each touch start.
  AdLoomTouchForwardingView(platform::Rect frame, platform::View* delegate,
                            std::function<void()> didBeginTouches = {});
  std::string_view className() const override { return "AdLoomTouchForwardingView"; }
  platform::View* delegate() const { return delegate_; }

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;

 private:
  platform::View* delegate_;
  std::function<void()> didBeginTouches_;
};

class AdLoomPagingScrollView : public platform::View,
                               public platform::ScrollViewDelegate,
                               public AdLoomFlexAdViewProtocol {
 public:
  // The page control's alpha at rest, and how long it takes to fade back to it (easing
  // in, from wherever it is then).
  static constexpr float kRestingPageControlAlpha = 0.35f;
  static constexpr double kPageControlFadeDuration = 1.0;
  static constexpr std::string_view kFadeAnimationName = "fadePageControl";

  // initWithFrame:initialPage:
  AdLoomPagingScrollView(platform::Rect frame, unsigned initialPage);
  ~AdLoomPagingScrollView() override;
  std::string_view className() const override { return "AdLoomPagingScrollView"; }

  platform::ScrollView& scrollView() const { return *scrollView_; }
  // Null until setNumberOfPages.
  platform::PageControl* pageControl() const { return pageControl_; }
  AdLoomTouchForwardingView* touchForwardingView() const { return touchForwardingView_; }
  unsigned initialPage() const { return initialPage_; }
  const std::vector<std::string>& storedScrolls() const { return storedScrolls_; }
  AdLoomFlexAdContainerView* containerView() const { return containerView_; }

  // Makes room for `pages` pages, whose touches go to `touchDelegate`; views added before
  // are dropped.
  void setNumberOfPages(int pages, platform::View* touchDelegate);
  // Places `view` on page `page` (its frame moves right by that many widths).
  void addContentSubview(std::unique_ptr<platform::View> view, int page);
  void recordScrollToNewPage(int page);
  void fadePageControl(double duration);

  // ScrollViewDelegate
  void scrollViewDidScroll(platform::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndScrollingAnimation(platform::ScrollView& scrollView) override;

  // AdLoomFlexAdViewProtocol
  void setContainerView(AdLoomFlexAdContainerView* container) override {
    containerView_ = container;
  }
  [[nodiscard]] std::optional<platform::Value> userInteractionHistory() override;
  // Shows the initial page, lights the page control up and fades it back.
  void viewDidAppear() override;

 private:
  platform::ScrollView* scrollView_;
  platform::PageControl* pageControl_ = nullptr;
  AdLoomTouchForwardingView* touchForwardingView_ = nullptr;
  unsigned initialPage_;
  std::vector<std::string> storedScrolls_;
  AdLoomFlexAdContainerView* containerView_ = nullptr;
};

}  // namespace ads::adloom
