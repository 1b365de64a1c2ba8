/*
 * Watches touches on the window that fall in the web view or its subviews, and turns them into
 * notifications for pinches, horizontal swipes and single taps. A touch that begins records the
 * start point and time, a two-finger move compares the finger spread with the spread at the start,
 * and a touch that ends decides between swipe, tap and auto-hide. The web view is held as a raw
 * pointer checked through a weak handle. The delayed auto-hide goes through a weak handle to this
 * window.
 */
#include "screens/snoop_window.h"

#include <chrono>
#include <cmath>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace screens {
namespace {

// The spread has to change by more than this many points before a zoom is posted.
constexpr float kZoomThreshold = 20;
constexpr float kSwipeMinDistance = 40;
constexpr float kSwipeMaxDrift = 40;
// A swipe must end less than 0.7 seconds after its touch began.
constexpr double kSwipeMaxDuration = 0.7;  // seconds
constexpr float kTapSlop = 10;
constexpr auto kAutoHideDelay = std::chrono::milliseconds(500);

void post(std::string_view name) {
  platform::NotificationCenter::defaultCenter().postNotification(name);
}

// The zoom notifications carry the distance change as their object: a number that lives
// while the observers run (observers read it through zoomDistanceChange).
void postZoom(std::string_view name, float change) {
  const platform::Value number(static_cast<double>(change));
  platform::NotificationCenter::defaultCenter().postNotification(name, &number);
}

}  // namespace

platform::Point CGPointSub(platform::Point a, platform::Point b) {
  return {a.x - b.x, a.y - b.y};
}

float CGPointLen(platform::Point a) {
  // Example: the point (3, 4) has length 5.
  return std::sqrt(a.x * a.x + a.y * a.y);
}

float CGPointDist(platform::Point a, platform::Point b) {
  return CGPointLen(CGPointSub(a, b));
}

double zoomDistanceChange(const platform::Notification& notification) {
  // Valid only while the zoom notification is being delivered, since postZoom's number lives only
  // until that call returns.
  return static_cast<const platform::Value*>(notification.object)->doubleValue();
}

platform::View* SnoopWindow::webView() const {
  // The weak handle catches a view that has been freed, so a dead view reads as null rather than
  // as a dangling pointer.
  return webViewHandle_.isAlive() ? webView_ : nullptr;
}

void SnoopWindow::setWebView(platform::View* webView) {
  webView_ = webView;
  webViewHandle_ = webView ? webView->weakHandle() : platform::WeakHandle();
}

bool SnoopWindow::isWatched(const platform::View* view) const {
  const platform::View* watched = webView();
  // A touch in any subview of the web view counts; with no web view, nothing is watched.
  return view && watched && (view == watched || view->isDescendantOf(*watched));
}

void SnoopWindow::watchEvent(const platform::TouchEvent& event) {
  using platform::Touch;
  const auto& touches = event.touches;
  // Only the first touch's view decides whether the event is watched.
  if (!touches.empty() && isWatched(touches[0].view)) {
    const Touch& t = touches[0];
    switch (t.phase) {
      case Touch::Phase::Began:
        startTouchPosition1_ = t.location;
        startTouchTime_ = t.timestamp;
        if (touches.size() > 1) {
          startTouchPosition2_ = touches[1].location;
          // The start spread is recorded only when the touch begins with two fingers.
          previousTouchPosition1_ = startTouchPosition1_;
          previousTouchPosition2_ = startTouchPosition2_;
        }
        break;
      case Touch::Phase::Moved:
        if (touches.size() > 1) {
          // Measured against where the fingers went down, so a slow pinch still counts.
          float c = CGPointDist(touches[0].location, touches[1].location);
          float d = CGPointDist(previousTouchPosition1_, previousTouchPosition2_);
          float e = c - d;
          // The start spread is not updated, so every later move that stays more than 20 points
          // off posts again. Example: start 100 apart, now 130, gives zoom in with a change of 30.
          if (std::fabs(e) > kZoomThreshold) {
            if (c > d) {
              TESSIVANE_DLOG("zoom in");
              postZoom(kZoomInNotification, e);
            } else {
              TESSIVANE_DLOG("zoom out");
              postZoom(kZoomOutNotification, e);
            }
          }
        }
        break;
      case Touch::Phase::Ended: {
        platform::Point p = t.location;
        platform::Point s = startTouchPosition1_;
        float dx = std::fabs(s.x - p.x);
        float dy = std::fabs(s.y - p.y);
        // Example: from (100, 200) to (160, 210) within 0.5 s gives dx 60 and dy 10, which is a
        // swipe right.
        if (dx >= kSwipeMinDistance && dy <= kSwipeMaxDrift && dx > dy &&
            t.timestamp - startTouchTime_ < kSwipeMaxDuration) {
          if (p.x > s.x) {
            TESSIVANE_DLOG("swipe right");
            // yValue_ counts right swipes minus left swipes, and the two scroll flags record the
            // direction of the last swipe.
            ++yValue_;
            scrollUp_ = true;
            scrollDown_ = false;
            post(kSwipeRightNotification);
          } else {
            TESSIVANE_DLOG("swipe left");
            --yValue_;
            scrollUp_ = false;
            scrollDown_ = true;
            post(kSwipeLeftNotification);
          }
        }
        // A swipe always has dx of at least 40, so it always falls into the auto-hide branch.
        if (t.tapCount == 1 && dx < kTapSlop && dy < kTapSlop) {
          TESSIVANE_DLOG("single tap");
          post(kSingleTapNotification);
        } else {
          // Only the last of several quick gestures posts the auto-hide.
          platform::WeakHandle self = weakFactory_.handle();
          // Cancelling the pending call first restarts the 500 ms wait on each gesture.
          platform::cancelPreviousPerformRequests(self);
          // The handle drops the call when this window is gone.
          platform::performAfterDelay(self, kAutoHideDelay, [this] { delayedAutoHide(); });
        }
        // The start point is reset to (-1, -1) until the next touch begins.
        startTouchPosition1_ = {-1, -1};
        break;
      }
      case Touch::Phase::Stationary:
      case Touch::Phase::Cancelled:
        break;
    }
  }
}

void SnoopWindow::delayedAutoHide() {
  post(kAutoHideNavBarNotification);
}

}  // namespace screens
