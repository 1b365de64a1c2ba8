// The status bar's network activity indicator, which the screens show while they load.
#pragma once

#include "platform/ui/application.h"

namespace screens {

inline void setNetworkActivityIndicator(bool visible) {
  platform::Application::sharedApplication().setNetworkActivityIndicatorVisible(visible);
}

}  // namespace screens
