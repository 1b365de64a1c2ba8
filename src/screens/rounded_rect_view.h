// UIViewRounded: a view that draws a green rounded rectangle filling its bounds, with a
// clear 1-point outline; its corners have roundedCornerRadius().
//
// Thread safety: main thread only.
#pragma once

#include "platform/ui/view.h"

namespace screens {

class UIViewRounded : public platform::View {
 public:
  using platform::View::View;

  std::string_view className() const override { return "UIViewRounded"; }

  // 10, but never more than half the width, nor more than half the height.
  [[nodiscard]] static float roundedCornerRadius(platform::Size size);

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;
};

}  // namespace screens
