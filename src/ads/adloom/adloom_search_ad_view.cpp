/*
 * Builds and draws the banner of a search ad. setAd hands the ad to the base class and then
 * composes one picture from three parts: the icon tile made by
 * AdLoomSearchBar::tileImageViewWithFrame, an off-screen search field placed after the tile, and
 * the localized footer at the right. drawRect only draws that picture, records the first render
 * and loads the ad's accounting pixel. A tap does not click the ad; clickDidHappen asks the ad's
 * delegate to show the search page instead.
 */
#include "ads/adloom/adloom_search_ad_view.h"

#include <algorithm>

#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_search_bar.h"
#include "platform/ui/label.h"
#include "platform/ui/search_bar.h"

namespace ads::adloom {

void AdLoomSearchAdView::setAd(std::shared_ptr<AdLoomAd> ad) {
  AdLoomOldSchoolSingleAdView::setAd(std::move(ad));
  // The old picture is dropped before the null check, so setting a null ad leaves no picture and
  // drawRect has nothing to draw.
  searchAdImage_.reset();
  // The argument was moved into the base class, so the ad is read back through ad().
  const std::shared_ptr<AdLoomAd>& shown = this->ad();
  if (!shown) return;

  const auto wrapper = AdLoomDelegateWrapper::orEmpty(shown->delegate());
  const platform::Rect local({}, bounds().size);
  const platform::Font footerFont = platform::Font::systemFont(kFooterFontSize);

  // The footer: as wide as it needs within 40 points (two lines), right-aligned 4 points
  // in, centred in a box of 2.2 lines.
  const std::string footer =
      AdLoomLocalizer::sharedLocalizer().localizedStringForKey("Ads by AdLoom");
  platform::Size footerSize = platform::measureText(footer, kFooterFontSize, kFooterMaxWidth);
  footerSize.height = std::min(footerSize.height, local.height());
  // The box is 2.2 line heights (ascender minus the negative descender), centred vertically in the
  // banner.
  const float footerBox = kFooterBoxLines * (footerFont.ascender() - footerFont.descender());
  // The footer's right edge is kept 4 points from the view's edge: in a 320-wide banner a 36-wide
  // footer starts at x 280.
  const platform::Rect footerRect(local.width() - kEdgeMargin - footerSize.width,
                                  (local.height() - footerBox) / 2, footerSize.width, footerBox);

  // The field runs from the icon's tile to 4 points before the footer.
  const auto& icon = shown->userImage();
  // With an icon the field starts where the icon's tile ends (x 45 for the tests' 38-point icon in
  // a 320 x 48 banner); without one it starts at 0.
  const float fieldX = icon ? rectForTileImage(*icon, local).maxX() : 0;
  const platform::Rect fieldRect(fieldX, 0, footerRect.minX() - kEdgeMargin - fieldX,
                                 local.height());
  platform::SearchBar field(
      {{}, platform::Size{std::max(fieldRect.width(), 0.0f), fieldRect.height()}});
  field.setTintColor(wrapper->adBackgroundColor());
  field.setPlaceholder(shown->text().value_or(""));
  platform::GraphicsContext fieldPicture(field.bounds().size);
  // The field is never added as a subview; only its rendering is used.
  field.renderInContext(fieldPicture);

  // This call renders `field` again and samples its left edge, so the tint must already be set.
  const auto tile = AdLoomSearchBar::tileImageViewWithFrame(local, icon, field);
  // Draw order is tile, field, footer; the search test reads the parts in that order.
  platform::GraphicsContext picture(local.size);
  picture.drawImage(tile->image(), tile->frame());
  if (fieldRect.width() > 0) picture.drawImage(fieldPicture.makeImage("searchBar"), fieldRect);
  picture.drawText(footer, footerRect, footerFont, wrapper->primaryTextColor());

  searchAdImage_ = std::make_unique<platform::ImageView>(picture.makeImage("searchAd"));
  searchAdImage_->setFrame(local);
  setNeedsDisplay();
}

void AdLoomSearchAdView::clickDidHappen() {
  // Holds the ad: opening the page must not be its last owner's doing.
  const std::shared_ptr<AdLoomAd> shown = ad();
  // Without an ad or an ad delegate the tap does nothing.
  if (!shown || !shown->adDelegate()) return;
  const std::string placeholder = shown->searchPlaceholder().value_or(shown->text().value_or(""));
  (void)shown->adDelegate()->displaySearchWithAd(*shown, placeholder,
                                                 shown->searchHelpURL().value_or(""));
}

void AdLoomSearchAdView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  (void)rect;
  const std::shared_ptr<AdLoomAd> shown = ad();
  if (!shown) return;
  // Only reached with an ad.
  recordFirstRender();
  if (searchAdImage_) context.drawImage(searchAdImage_->image(), searchAdImage_->frame());
  // Called on every draw; the search test sees one pixel request after two draws.
  shown->loadAccountingPixel();
}

}  // namespace ads::adloom
