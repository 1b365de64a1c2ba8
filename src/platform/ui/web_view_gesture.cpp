#include "platform/ui/web_view_gesture.h"

namespace platform {

void WebViewGestureRule::personInput(Input input) {
  // A release without its press (a press the page did not see) still is a person's.
  if (input == Input::Starts || tap_ == kNone) {
    ++tap_;
    answered_ = false;
  }
  lastInput_ = Clock::now();
}

void WebViewGestureRule::appScript() {
  answered_ = true;
  ++runningScripts_;
}

void WebViewGestureRule::appScriptEnded() {
  if (runningScripts_ > 0) --runningScripts_;
}

WebViewGestureRule::Tap WebViewGestureRule::tapFor(bool engineFlagsGesture,
                                                   bool startedByClick) const {
  if (!engineFlagsGesture || !canLend(tap_)) return kNone;
  if (!startedByClick && (answered_ || runningScripts_ > 0)) return kNone;
  if (Clock::now() - lastInput_ > kTapLends) return kNone;
  return tap_;
}

bool WebViewGestureRule::take(Tap tap) {
  if (!canLend(tap)) return false;
  used_ = tap;
  return true;
}

}  // namespace platform
