// AdLoomImageView: a picture of a flex ad, downloaded from the asset's URL when the ad is
// built. The flex ad waits for it: a picture that arrives tells it assetLoaded; a failed
// download, or a body that is no picture, tells it assetFailedToLoad.
//
// Drawn plain, the picture fills the view. Beveled, it is clipped to a rounded rectangle
// a bevel width inside the bounds (corners of the bevel radius plus that width) and framed
// by a stroke of the bevel width in the dark bevel colour, half a bevel width inside the
// bounds, with corners of the bevel radius.
//
// It takes touches, records their starts and ends and passes them on to the container.
//
// Ownership: the view owns its download (cancelled when the view goes) and the picture.
// The flex ad is not owned (it clears itself with setFlexAd(nullptr) before it goes).
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomURLDownload;

class AdLoomImageView : public AdLoomFlexContentView<platform::View> {
 public:
  // initWithFrame: a clear view that takes touches.
  explicit AdLoomImageView(platform::Rect frame);
  ~AdLoomImageView() override;
  std::string_view className() const override { return "AdLoomImageView"; }

  // Starts the picture's download (a GET on the main loop).
  void setImageURL(std::string_view url);
  const std::shared_ptr<const platform::Image>& image() const { return image_; }
  const AdLoomURLDownload* download() const { return download_.get(); }

  bool beveled() const { return beveled_; }
  void setBeveled(bool beveled) { beveled_ = beveled; }
  float bevelWidth() const { return bevelWidth_; }
  void setBevelWidth(float width) { bevelWidth_ = width; }
  float bevelRadius() const { return bevelRadius_; }
  void setBevelRadius(float radius) { bevelRadius_ = radius; }
  // Kept as the markup gave it; the drawing does not use it.
  float bevelCornerMeetingPoint() const { return bevelCornerMeetingPoint_; }
  void setBevelCornerMeetingPoint(float point) { bevelCornerMeetingPoint_ = point; }
  platform::Color bevelDarkColor() const { return bevelDarkColor_; }
  void setBevelDarkColor(platform::Color color) { bevelDarkColor_ = color; }

  // AdLoomFlexAdViewProtocol
  AdLoomFlexAd* flexAd() const override { return flexAd_; }
  void setFlexAd(AdLoomFlexAd* flexAd) override { flexAd_ = flexAd; }
  bool requiresAsset() const override { return true; }

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  void downloadDidSucceed();
  void downloadDidFail();

  std::shared_ptr<const platform::Image> image_;
  AdLoomFlexAd* flexAd_ = nullptr;
  bool beveled_ = false;
  float bevelWidth_ = 0.5f;
  float bevelRadius_ = 6.5f;
  float bevelCornerMeetingPoint_ = 0.5f;
  platform::Color bevelDarkColor_ = platform::Color::fromWhite(0.4f);
  std::unique_ptr<AdLoomURLDownload> download_;
};

}  // namespace ads::adloom
