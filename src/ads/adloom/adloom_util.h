// AdLoomUtil: the platform calls the AdLoom screens share.
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/application.h"

namespace ads::adloom::AdLoomUtil {

// Hides or shows the status bar, sliding it when `animated`.
inline void setStatusBarHidden(bool hidden, bool animated) {
  platform::Application::sharedApplication().setStatusBarHidden(hidden, animated);
}

}  // namespace ads::adloom::AdLoomUtil
