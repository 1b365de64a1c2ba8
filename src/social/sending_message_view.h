// SendingMessageView: the busy overlay of the login and message screens: a spinning
// activity indicator and one line of white text on a black, rounded, translucent square.
//
// The owner sets the frame and shows, hides or removes the view; the indicator and the
// label are subviews owned by this view. Thread safety: main thread only.
#pragma once

#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace social {

class SendingMessageView : public platform::View {
 public:
  // The text starts as "Sending Message".
  explicit SendingMessageView(platform::Rect frame);

  std::string_view className() const override { return "SendingMessageView"; }

  platform::ActivityIndicatorView* indicatorView() const { return indicatorView_; }
  platform::Label* labelView() const { return labelView_; }

  // Indicator 25 x 25 at the centre less 10 points; label 30 high, across the width less
  // 20 points (whole points), centred, at y 10.
  void layoutSubviews() override;

 private:
  platform::ActivityIndicatorView* indicatorView_ = nullptr;
  platform::Label* labelView_ = nullptr;
};

}  // namespace social
