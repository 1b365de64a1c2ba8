// GLAWatermarkView: the "TEST AD" overlay laid over a test ad: a 50 x 25 point tile with
// the words, turned a little, repeated over the view as its pattern background. The view
// lets touches through to the ad and grows with it.
//
// Drawing is recorded, never rasterised: the tile is an image drawn through a
// GraphicsContext, its words drawn under tileTransform(), and drawRect() lays the tile
// over the bounds, row by row.
//
// Ownership: a plain view; the tile image is shared. Thread safety: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace ads::glint {

class GLAWatermarkView : public platform::View {
 public:
  static constexpr platform::Size kTileSize{50, 25};
  static constexpr std::string_view kText = "TEST AD";
  static constexpr float kTurnRadians = 0.31415927f;
  static constexpr float kShiftRight = 6;

  explicit GLAWatermarkView(platform::Rect frame);
  std::string_view className() const override { return "GLAWatermarkView"; }
  std::string dumpText() const override { return std::string(kText); }

  // The tile: "TEST AD" in Arial 11 point, grey 0.5 at alpha 0.7, on a clear ground.
  const std::shared_ptr<const platform::Image>& tile() const { return tile_; }
  static platform::Font tileFont() { return {"Arial", 11, false}; }
  // The tile's turn, then its shift to the right.
  static platform::AffineTransform tileTransform();

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  std::shared_ptr<const platform::Image> tile_;
};

}  // namespace ads::glint
