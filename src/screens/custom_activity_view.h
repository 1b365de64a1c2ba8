// CustomActivityView: the busy overlay of the module screens (see
// platform::ActivityOverlayView), made with its title.
//
// Thread safety: main thread only.
#pragma once

#include <string>
#include <utility>

#include "platform/ui/activity_overlay_view.h"

namespace screens {

class CustomActivityView : public platform::ActivityOverlayView {
 public:
  // initWithTitle:
  explicit CustomActivityView(std::string title) : ActivityOverlayView(std::move(title)) {}

  std::string_view className() const override { return "CustomActivityView"; }
};

}  // namespace screens
