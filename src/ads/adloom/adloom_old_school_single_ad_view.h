// AdLoomOldSchoolSingleAdView: the classic AdLoom banner.
//
// An image banner (medium 1) is its image at the origin; drawing it fires the ad's
// accounting pixel (once per ad). Any other ad is drawn over a shine gradient in the
// app's background colour; a text ad (medium 0) adds its icon with bevelled rounded
// corners on the left, its text in the middle (with the "Ads by AdLoom" footer under it
// when the text takes at most two lines) and the action icon on the right, which is the
// view that pulses on a click. Nothing is drawn until the ad is ready for display.
//
// A finger that goes down and comes up inside the banner clicks it; every start and end
// of a touch is recorded and sent with the click as "interactions". The records (the
// user's touches) never reach a log.
//
// Ownership and threads: as AdLoomSingleAdView.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/adloom/adloom_single_ad_view.h"
#include "platform/base/date.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"

namespace ads::adloom {

class AdLoomOldSchoolSingleAdView : public AdLoomSingleAdView {
 public:
  // The banner's layout, in points.
  static constexpr float kIconRadius = 6.5f;
  static constexpr float kTextFontSize = 13.0f;
  static constexpr float kFooterFontSize = 9.5f;
  // The text ad's faces: its text in bold, the footer plain.
  static platform::Font textFont() { return {"Helvetica-Bold", kTextFontSize, true}; }
  static platform::Font footerFont() { return {"Helvetica", kFooterFontSize, false}; }
  // A text at most this high leaves room for the footer.
  static constexpr float kMaxTextHeightWithFooter = 24.0f;

  explicit AdLoomOldSchoolSingleAdView(platform::Rect frame) : AdLoomSingleAdView(frame) {}

  std::string_view className() const override { return "AdLoomOldSchoolSingleAdView"; }
  // The ad's text, or an image banner's image name.
  std::string dumpText() const override;

  // Also shows the ad's action icon.
  void setAd(std::shared_ptr<AdLoomAd> ad) override;
  // The action icon at the right edge (4 points in), centred vertically; it pulses on a
  // click.
  virtual void setActionIcon(std::shared_ptr<const platform::Image> icon);
  const std::optional<platform::Date>& dateOfFirstRender() const { return dateOfFirstRender_; }
  const std::vector<std::string>& storedTouches() const { return storedTouches_; }

  void touchesBegan(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesMoved(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesEnded(const std::vector<platform::Touch>& touches,
                    const platform::TouchEvent& event) override;
  void touchesCancelled(const std::vector<platform::Touch>& touches,
                        const platform::TouchEvent& event) override;
  // Clicks the ad with the recorded touches, then forgets them.
  virtual void clickDidHappen();

  // ---- Drawing helpers
  // The image's size with one point for the bevels each way.
  static platform::Size sizeWithBevelsAndRoundedCornersForImage(const platform::Image& image);
  // Where a tile image goes in `parent`: x 6, centred in its height, the bevelled size.
  static platform::Rect rectForTileImage(const platform::Image& image, platform::Rect parent);
  static void drawTileImage(platform::GraphicsContext& context,
                            const std::shared_ptr<const platform::Image>& image,
                            platform::Point point);
  // The image clipped to rounded corners of `radius`, with a bevel around it.
  static void drawImage(platform::GraphicsContext& context,
                        const std::shared_ptr<const platform::Image>& image, platform::Point point,
                        float radius);
  // White, then a gradient from `color` at half alpha at the top to `color` at 0.4375 of
  // the height, which goes on below it.
  void drawShineBackgroundWithBaseColor(platform::GraphicsContext& context,
                                        platform::Color color) const;

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;
  // Notes the first draw of the ad: touch records count their seconds from it.
  void recordFirstRender();

 private:
  // Seconds since the ad was first drawn (0 before).
  double secondsSinceFirstRender() const;
  void drawTextAd(platform::GraphicsContext& context, platform::Color textColor);

  std::optional<platform::Date> dateOfFirstRender_;
  std::vector<std::string> storedTouches_;
};

}  // namespace ads::adloom
