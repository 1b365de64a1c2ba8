// screens::SnoopWindow: the application's window. Every touch event sent to it
// (sendEvent) is watched before the views hear it; a touch in the registered web view is recognised
// as a pinch ("ZoomIn" / "ZoomOut", whose object is the distance change as a number), a quick
// horizontal swipe ("SwipeRight" / "SwipeLeft"), a single tap ("SingleTap") or the end of any other
// touch, which posts "AutoHideNavBar" 0.5 s after the last such touch. Notifications go to the
// default center; all but the zoom ones have no object. Delivery itself is never changed: the views
// hear every event as in any window. The app's window is a SnoopWindow.
//
// Ownership: the watched view is not owned. The window keeps a weak handle to it, so a
// story page that goes away with its web view still registered leaves nothing dangling:
// touches are then simply not watched. The delayed auto-hide targets this window and is
// dropped when the window is destroyed.
// Thread safety: main thread only (events and the delayed auto-hide run there).
#pragma once

#include <string_view>

#include "platform/base/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/ui_geometry.h"
#include "platform/ui/view.h"

namespace screens {

inline constexpr std::string_view kZoomInNotification = "ZoomIn";
inline constexpr std::string_view kZoomOutNotification = "ZoomOut";
inline constexpr std::string_view kSwipeRightNotification = "SwipeRight";
inline constexpr std::string_view kSwipeLeftNotification = "SwipeLeft";
inline constexpr std::string_view kSingleTapNotification = "SingleTap";
inline constexpr std::string_view kAutoHideNavBarNotification = "AutoHideNavBar";

// The distance change a "ZoomIn" or "ZoomOut" notification carries as its object.
// REQUIRES: a zoom notification, read while it is being delivered.
double zoomDistanceChange(const platform::Notification& notification);

// Point helpers.
platform::Point CGPointSub(platform::Point a, platform::Point b);
float CGPointLen(platform::Point a);
float CGPointDist(platform::Point a, platform::Point b);

class SnoopWindow : public platform::Window {
 public:
  SnoopWindow() = default;

  platform::View* webView() const;
  void setWebView(platform::View* webView);

  // Posts "AutoHideNavBar".
  void delayedAutoHide();

  // Swipe bookkeeping; nothing else reads it.
  bool scrollUp() const { return scrollUp_; }
  bool scrollDown() const { return scrollDown_; }
  int yValue() const { return yValue_; }

 protected:
  // The gesture watching; the window delivers the event afterwards.
  void watchEvent(const platform::TouchEvent& event) override;

 private:
  bool isWatched(const platform::View* view) const;

  double startTouchTime_ = 0;
  platform::Point previousTouchPosition1_;
  platform::Point previousTouchPosition2_;
  platform::Point startTouchPosition1_{-1, -1};
  platform::Point startTouchPosition2_;
  platform::View* webView_ = nullptr;
  platform::WeakHandle webViewHandle_;
  bool scrollUp_ = false;
  bool scrollDown_ = false;
  int yValue_ = 0;
  platform::WeakFactory weakFactory_;  // last: the delayed auto-hide dies first
};

}  // namespace screens
