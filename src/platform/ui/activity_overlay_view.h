// platform::ActivityOverlayView: a busy overlay: a spinning activity indicator and one
// line of white text under the top edge, on a black, rounded, translucent square. The
// module screens' and the login screen's overlays are this view under their own names.
//
// The owner sets the frame and shows, hides or removes the view; the indicator and the
// label are subviews owned by this view.
//
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

class ActivityOverlayView : public View {
 public:
  explicit ActivityOverlayView(std::string text, Rect frame = {});

  std::string_view className() const override { return "ActivityOverlayView"; }

  ActivityIndicatorView* indicatorView() const { return indicatorView_; }
  Label* labelView() const { return labelView_; }

  // Indicator at the centre (25 x 25, offset by -10), label 30 high across the width less
  // 20 points (whole points), centred, at y 10.
  void layoutSubviews() override;

 private:
  ActivityIndicatorView* indicatorView_ = nullptr;
  Label* labelView_ = nullptr;
};

}  // namespace platform
