// AdLoomUtil: the platform calls the AdLoom screens share.
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/button.h"

namespace ads::adloom::AdLoomUtil {

// Hides or shows the status bar, sliding it when `animated`.
inline void setStatusBarHidden(bool hidden, bool animated) {
  platform::Application::sharedApplication().setStatusBarHidden(hidden, animated);
}

// Sets the font of the button's title.
inline void setFontForUIButton(platform::Button& button, platform::Font font) {
  button.setFont(std::move(font));
}

}  // namespace ads::adloom::AdLoomUtil
