// RefreshTableHeaderView: the pull-to-refresh header that sits just above a scroll view's
// content (frame {0, -height, width, height}). It shows a state text, an arrow that flips
// at the refresh threshold, a spinner while loading, the time of the last update (one
// line shared by every header in the app, kept in the user defaults across launches) and a
// spare line that the geo feed screen uses for the user's place.
//
// The screen owns the thresholds and the scrolling logic and moves the states; this view
// only shows them. Its labels, arrow and spinner are subviews it owns.
//
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/activity_indicator_view.h"
#include "platform/base/date.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/view.h"

namespace screens {

class RefreshTableHeaderView : public platform::View {
 public:
  enum Status : int {
    kStatusReleaseToRefresh = 0,
    kStatusPullToRefresh = 1,
    kStatusLoading = 2,
    kStatusNoNetwork = 3,
  };
  // The whole last-updated line, shared by every header.
  static constexpr std::string_view kLastRefreshKey = "RefreshTableView_LastRefresh";
  static constexpr std::string_view kLastUpdatedFormat = "Last Updated: %@";
  static constexpr std::string_view kDateFormat = "MM/dd/yyyy hh:mm:a";
  static constexpr std::string_view kArrowImageName = "blueArrow.png";
  // The text of a state 0 to 3; "" for any other value.
  [[nodiscard]] static std::string_view statusText(int status);

  // Shows the stored last-updated line, or stamps and stores the current time when there
  // is none. `defaults` (the app's store when null) must outlive the view; `now` gives the
  // current date (Date::now when empty).
  explicit RefreshTableHeaderView(platform::Rect frame, platform::UserDefaults* defaults = nullptr,
                                  std::function<platform::Date()> now = {});

  std::string_view className() const override { return "RefreshTableHeaderView"; }

  // State 3 (no network) whenever the Internet is missing; otherwise `status`, with its
  // text when it is one of the four states (any other value leaves the text).
  void setStatus(int status);
  // YES starts the spinner and shows state 2; NO stops it and leaves the state.
  void animateActivityView(bool animate);
  // Stops a running spinner, else starts it and shows state 2.
  void toggleActivityView();
  // Turns the arrow down (flipped) or back up in an animation of 0.18 s (0 s when not
  // animated), then inverts isFlipped.
  void flipImageAnimated(bool animated);
  // Writes the current local time into the last-updated line and stores that line.
  void setCurrentDate();
  // Follows a pull of the scroll view to `offsetY` (negative: pulled down) against the
  // screen's refresh threshold (negative too): without the Internet state 3; else, while
  // the pull is short of the threshold and nothing loads, state 1. Then, when
  // `turnArrow`, the arrow turns back up once the pull is short of the threshold again
  // (nothing loading; state 1) or turns down once it passes it (state 0); state 3 stays.
  void followPull(float offsetY, float threshold, bool loading, bool turnArrow);

  int currentStatus() const { return currentStatus_; }
  void setCurrentStatus(int s) { currentStatus_ = s; }
  bool isFlipped() const { return isFlipped_; }
  void setIsFlipped(bool v) { isFlipped_ = v; }
  platform::Label* placemarkLabel() const { return placemarkLabel_; }

  // For tests and dumps: the parts as they stand.
  const platform::Label& lastUpdatedLabel() const { return *lastUpdatedLabel_; }
  const platform::Label& statusLabel() const { return *statusLabel_; }
  const platform::ImageView& arrowImage() const { return *arrowImage_; }
  const platform::ActivityIndicatorView& activityView() const { return *activityView_; }

 protected:
  // Strokes the bottom line and moves the parts to their on-screen layout.
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  platform::UserDefaults& defaults_;
  std::function<platform::Date()> now_;
  platform::Label* lastUpdatedLabel_ = nullptr;
  platform::Label* statusLabel_ = nullptr;
  platform::Label* placemarkLabel_ = nullptr;
  platform::ImageView* arrowImage_ = nullptr;
  platform::ActivityIndicatorView* activityView_ = nullptr;
  int currentStatus_ = kStatusPullToRefresh;
  bool isFlipped_ = false;
};

}  // namespace screens
