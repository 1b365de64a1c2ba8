// addRoundedRectButton: a titled rounded-rectangle button added to a screen's view, with
// one action for a tap (touch up inside), as the screens' interface files laid them out.
//
// The button belongs to `parent`. Its action may hold the screen when the parent is the
// screen's own view, which dies with the screen.
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/button.h"

namespace screens {

inline platform::Button* addRoundedRectButton(platform::View& parent, platform::Rect frame,
                                              std::string title, std::function<void()> action) {
  auto button = std::make_unique<platform::Button>(frame, platform::Button::Type::RoundedRect);
  button->setTitle(std::move(title));
  button->addTarget([action = std::move(action)](platform::Control&) { action(); },
                    platform::kControlEventTouchUpInside);
  return parent.addSubview(std::move(button));
}

}  // namespace screens
