// AdLoomShineView: the translucent dark bar with a light shine that the video player's
// title bar, buttons and skip bar sit on.
//
// It draws its colour (black at 40% by default), a white shine fading from 40% to 16%
// down its top half (and 40% above it), and 1-point lines: white at 50% along the top and
// the bottom, a white line on its left edge when it does not start at its superview's
// left, and a black one on its right edge when it ends before its superview's right, so
// that bars side by side show their seams.
//
// Ownership: a plain view. Thread safety: main thread only.
#pragma once

#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomShineView : public platform::View {
 public:
  explicit AdLoomShineView(platform::Rect frame = {});

  std::string_view className() const override { return "AdLoomShineView"; }

  // The shine over `color`, in this view's bounds.
  void drawTranslucentShineBackgroundWithBaseColor(platform::GraphicsContext& context,
                                                   platform::Color color) const;

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;
};

}  // namespace ads::adloom
