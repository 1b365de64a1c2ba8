// AdLoomSearchAdView: the banner of an AdLoom search ad: the picture of a search field,
// holding the ad's text as its placeholder, next to the advertiser's icon, with the
// "Ads by AdLoom" footer at the right.
//
// The picture is made once, when the ad is set (a recorded drawing: the icon's tile, the
// field in the app's background colour, the footer in its primary text colour), and drawn
// as it is from then on; drawing it fires the ad's accounting pixel (once per ad). A tap
// does not click the ad: it asks the ad's owner to open the search page, whose searches
// then click it.
//
// Ownership and threads: as AdLoomOldSchoolSingleAdView; the picture is the view's own.
#pragma once

#include <memory>

#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "platform/ui/image_view.h"

namespace ads::adloom {

class AdLoomSearchAdView : public AdLoomOldSchoolSingleAdView {
 public:
  // The footer's layout, in points.
  static constexpr float kFooterMaxWidth = 40.0f;
  static constexpr float kFooterBoxLines = 2.2f;
  static constexpr float kEdgeMargin = 4.0f;

  explicit AdLoomSearchAdView(platform::Rect frame) : AdLoomOldSchoolSingleAdView(frame) {}

  std::string_view className() const override { return "AdLoomSearchAdView"; }

  // Also makes the banner's picture (none without an ad).
  void setAd(std::shared_ptr<AdLoomAd> ad) override;
  // Search banners have no action icon.
  void setActionIcon(std::shared_ptr<const platform::Image> icon) override { (void)icon; }
  // Asks the ad's owner for the search page, with the ad's placeholder (or its text) and
  // its help page.
  void clickDidHappen() override;

  // The banner's picture, made when the ad was set; null without an ad.
  const platform::ImageView* searchAdImage() const { return searchAdImage_.get(); }

 protected:
  void drawRect(platform::GraphicsContext& context, platform::Rect rect) override;

 private:
  std::unique_ptr<platform::ImageView> searchAdImage_;
};

}  // namespace ads::adloom
