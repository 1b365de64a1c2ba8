// SendingMessageView: the busy overlay of the login and message screens (see
// platform::ActivityOverlayView); its text starts as "Sending Message".
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/activity_overlay_view.h"

namespace social {

class SendingMessageView : public platform::ActivityOverlayView {
 public:
  explicit SendingMessageView(platform::Rect frame)
      : ActivityOverlayView("Sending Message", frame) {}

  std::string_view className() const override { return "SendingMessageView"; }
};

}  // namespace social
