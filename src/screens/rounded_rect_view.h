// UIViewRounded: a view that draws a green rounded rectangle filling its bounds.
//
// The recording context has no path primitive, so drawRect records the filled bounds in
// green; the corner the shape is drawn with is roundedCornerRadius().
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
