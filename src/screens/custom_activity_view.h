// CustomActivityView: the black, rounded, translucent busy overlay of the module screens:
// a spinning activity indicator with a line of white text under the top edge.
//
// The owner sets the frame and shows, hides or removes the view. The indicator and the
// label are subviews owned by this view.
//
// Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace screens {

class CustomActivityView : public platform::View {
 public:
  // initWithTitle:
  explicit CustomActivityView(std::string title);

  std::string_view className() const override { return "CustomActivityView"; }

  platform::ActivityIndicatorView* indicatorView() const { return indicatorView_; }
  platform::Label* labelView() const { return labelView_; }

  // Indicator at the centre (25 x 25, offset by -10), label 30 high across the width less
  // 20 points, centred, at y 10.
  void layoutSubviews() override;

 private:
  platform::ActivityIndicatorView* indicatorView_ = nullptr;
  platform::Label* labelView_ = nullptr;
};

}  // namespace screens
