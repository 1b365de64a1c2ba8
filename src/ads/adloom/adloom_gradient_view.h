// AdLoomGradientView: the shine behind a flex ad's content: white, covered by the base
// colour fading in from `initialAlpha` at the top to full at `endPointY` of the height, and
// full below.
//
// It records no interactions. Ownership: a plain view. Thread safety: main thread only.
#pragma once

#include <optional>
#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomGradientView : public platform::View, public AdLoomFlexAdViewProtocol {
 public:
  // initWithFrame:baseColor:initialAlpha:endPointY: (opaque).
  AdLoomGradientView(platform::Rect frame, platform::Color baseColor, float initialAlpha,
                     float endPointY);
  std::string_view className() const override { return "AdLoomGradientView"; }

  platform::Color baseGradientColor() const { return baseGradientColor_; }
  float initialAlpha() const { return initialAlpha_; }
  float endPointY() const { return endPointY_; }

  // Draws the shine over `size` (see the file comment).
  static void drawGradient(platform::GraphicsContext& context, platform::Size size,
                           platform::Color baseColor, float initialAlpha, float endPointY);

  // AdLoomFlexAdViewProtocol
  [[nodiscard]] std::optional<platform::Value> userInteractionHistory() override {
    return std::nullopt;
  }
  void viewDidAppear() override { addAnimationTo(*this); }

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  platform::Color baseGradientColor_;
  float initialAlpha_;
  float endPointY_;
};

}  // namespace ads::adloom
