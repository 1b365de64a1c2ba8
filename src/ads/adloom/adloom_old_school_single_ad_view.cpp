/*
 * Draws a single ad either as an image banner or as a shaded background with a text ad. The text
 * ad has a bevelled, rounded icon, an action icon at the right and a localized footer. The first
 * draw records a timestamp. Touch records are timed against it and gathered until a click inside
 * the view sends them to the controller. setAd keeps the action icon in step with the ad.
 */
#include "ads/adloom/adloom_old_school_single_ad_view.h"


#include "ads/adloom/adloom_controller.h"
#include "ads/adloom/adloom_localizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace ads::adloom {
namespace {

using platform::kPi;
// The margins of the text ad: icon and action icon 4 points from the edges, the text 8
// points from each.
constexpr float kEdgeMargin = 4.0f;
constexpr float kTextMargin = 8.0f;
// The vertical gap between the ad text and the footer below it.
constexpr float kFooterGap = 4.0f;

}  // namespace

std::string AdLoomOldSchoolSingleAdView::dumpText() const {
  if (!ad()) return {};
  // Image banners dump the name of their image and other media dump their text; the result is
  // empty when there is no ad or no image.
  if (ad()->medium() == AdLoomAd::kMediumImageBanner)
    return ad()->userImage() ? ad()->userImage()->name() : "";
  return ad()->text().value_or("");
}

void AdLoomOldSchoolSingleAdView::setAd(std::shared_ptr<AdLoomAd> ad) {
  AdLoomSingleAdView::setAd(std::move(ad));
  // The action icon is replaced on every ad change and removed when the new ad is null or has no
  // action image.
  setActionIcon(this->ad() ? this->ad()->actionImage() : nullptr);
}

void AdLoomOldSchoolSingleAdView::setActionIcon(std::shared_ptr<const platform::Image> icon) {
  if (!icon) return setClickAnimationView(nullptr);
  // The size is read before the icon is moved into the image view.
  const platform::Size size = icon->size();
  auto view = std::make_unique<platform::ImageView>(std::move(icon));
  // The icon is right-aligned and centred vertically. For example, bounds of 320x50 and a 20x20
  // icon give x = 320 - 4 - 20 = 296 and y = 15.
  view->setFrame({bounds().size.width - kEdgeMargin - size.width,
                  (bounds().size.height - size.height) / 2, size.width, size.height});
  setClickAnimationView(std::move(view));
}

// ---- Touches

double AdLoomOldSchoolSingleAdView::secondsSinceFirstRender() const {
  // Touches before the first draw are timed at 0.
  if (!dateOfFirstRender_) return 0;
  return platform::Date::now().timeIntervalSinceReferenceDate -
         dateOfFirstRender_->timeIntervalSinceReferenceDate;
}

void AdLoomOldSchoolSingleAdView::touchesBegan(const std::vector<platform::Touch>& touches,
                                               const platform::TouchEvent& event) {
  (void)event;
  if (touches.empty()) return;
  setTouched(true);
  // Only the first touch of the set is recorded.
  recordTouch(touches.front(), false, *this, secondsSinceFirstRender(), storedTouches_);
}

void AdLoomOldSchoolSingleAdView::touchesMoved(const std::vector<platform::Touch>& touches,
                                               const platform::TouchEvent& event) {
  (void)event;
  if (touches.empty()) return;
  // The highlight follows whether the finger is still inside the view.
  setTouched(pointInside(touches.front().locationInView(this)));
}

void AdLoomOldSchoolSingleAdView::touchesEnded(const std::vector<platform::Touch>& touches,
                                               const platform::TouchEvent& event) {
  (void)event;
  if (touches.empty()) return;
  setTouched(false);
  // The end is recorded even when the finger leaves the view, so records from touches that never
  // click build up until the next click.
  recordTouch(touches.front(), true, *this, secondsSinceFirstRender(), storedTouches_);
  if (pointInside(touches.front().locationInView(this))) clickDidHappen();
}

void AdLoomOldSchoolSingleAdView::touchesCancelled(const std::vector<platform::Touch>& touches,
                                                   const platform::TouchEvent& event) {
  (void)touches;
  (void)event;
  // A cancelled touch clears the highlight but records nothing and keeps the stored records.
  setTouched(false);
}

void AdLoomOldSchoolSingleAdView::clickDidHappen() {
  platform::Array interactions;
  interactions.reserve(storedTouches_.size());
  // The records are moved out and the store is cleared even without a controller, so every click
  // sends only the touches gathered since the last one.
  for (std::string& record : storedTouches_) interactions.emplace_back(std::move(record));
  storedTouches_.clear();
  if (controller())
    controller()->clickWithData(
        *this, platform::Dictionary{{"interactions", platform::Value(std::move(interactions))}});
}

// ---- Drawing

void AdLoomOldSchoolSingleAdView::recordFirstRender() {
  // Only the first draw sets the time; later draws keep it.
  if (!dateOfFirstRender_) dateOfFirstRender_ = platform::Date::now();
}

platform::Size AdLoomOldSchoolSingleAdView::sizeWithBevelsAndRoundedCornersForImage(
    const platform::Image& image) {
  // The bevel adds one point in each direction, so a 40x40 image needs 41x41.
  return {image.size().width + 1, image.size().height + 1};
}

platform::Rect AdLoomOldSchoolSingleAdView::rectForTileImage(const platform::Image& image,
                                                             platform::Rect parent) {
  const platform::Size size = sizeWithBevelsAndRoundedCornersForImage(image);
  // The tile sits 6 points from the left and is centred vertically. For example, a parent height
  // of 50 and a 40-point image give y = (50 - 41) / 2 = 4.5.
  return {6.0f, (parent.size.height - size.height) / 2, size.width, size.height};
}

void AdLoomOldSchoolSingleAdView::drawTileImage(platform::GraphicsContext& context,
                                                const std::shared_ptr<const platform::Image>& image,
                                                platform::Point point) {
  drawImage(context, image, point, kIconRadius);
}

void AdLoomOldSchoolSingleAdView::drawImage(platform::GraphicsContext& context,
                                            const std::shared_ptr<const platform::Image>& image,
                                            platform::Point point, float radius) {
  if (!image) return;
  const platform::Size size = image->size();
  // The clip is saved and restored, so the bevel strokes below are not cut by it.
  context.saveGState();
  // The clip is shifted half a point inside the bevelled box and its radius grows by half a point,
  // leaving room for the bevel lines drawn around it.
  context.clipToPath(platform::Path::roundedRect(
      {point.x + 0.5f, point.y + 0.5f, size.width, size.height}, radius + 0.5f));
  context.drawImage(image, {point, size});
  context.restoreGState();

  // The bevel: half-point lines a quarter point inside the bevelled box, dark along the
  // top and left, light along the bottom and right, the change half way round the
  // top-right and bottom-left corners.
  const float left = point.x + 0.25f;
  const float top = point.y + 0.25f;
  // The extra point matches the bevelled size. For example, x = 4 and a width of 40 give left =
  // 4.25 and right = 44.75.
  const float right = point.x + size.width + 1 - 0.25f;
  const float bottom = point.y + size.height + 1 - 0.25f;
  const platform::Color dark = platform::Color::fromWhite(0.4f);
  const platform::Color light = platform::Color::fromWhite(0.937f);
  constexpr float kLineWidth = 0.5f;

  platform::Path upper;
  upper.moveTo({left, bottom - radius});
  upper.lineTo({left, top + radius});
  upper.addArc({left + radius, top + radius}, radius, kPi, 1.5f * kPi, false);
  upper.lineTo({right - radius, top});
  upper.addArc({right - radius, top + radius}, radius, 1.5f * kPi, 1.75f * kPi, false);
  context.strokePath(upper, kLineWidth, dark);

  platform::Path lower;
  lower.addArc({right - radius, top + radius}, radius, 1.75f * kPi, 2 * kPi, false);
  lower.lineTo({right, bottom - radius});
  lower.addArc({right - radius, bottom - radius}, radius, 0, 0.5f * kPi, false);
  lower.lineTo({left + radius, bottom});
  lower.addArc({left + radius, bottom - radius}, radius, 0.5f * kPi, 0.75f * kPi, false);
  context.strokePath(lower, kLineWidth, light);

  platform::Path corner;
  corner.addArc({left + radius, bottom - radius}, radius, 0.75f * kPi, kPi, false);
  context.strokePath(corner, kLineWidth, dark);
}

void AdLoomOldSchoolSingleAdView::drawShineBackgroundWithBaseColor(
    platform::GraphicsContext& context, platform::Color color) const {
  const platform::Size size = bounds().size;
  // White is filled first, so the half-transparent top colour of the gradient blends over white.
  context.fillRect({{}, size}, platform::Color::whiteColor());
  platform::Color top = color;
  top.alpha = 0.5f;
  // The gradient runs over the top 7/16 of the height (21.875 points of 50), and the base colour
  // continues below its end.
  context.drawLinearGradient({{top, color}, {0.0f, 1.0f}}, {size.width / 2, 0},
                             {size.width / 2, size.height * 0.4375f},
                             platform::kGradientDrawsAfterEndLocation);
}

void AdLoomOldSchoolSingleAdView::drawRect(platform::GraphicsContext& context,
                                           platform::Rect rect) {
  (void)rect;
  // Holds the ad: loading its accounting pixel must not be its last owner's doing.
  const std::shared_ptr<AdLoomAd> shown = ad();
  if (!shown || !shown->readyForDisplay()) return;
  recordFirstRender();
  const auto wrapper = AdLoomDelegateWrapper::orEmpty(shown->delegate());
  if (shown->medium() == AdLoomAd::kMediumImageBanner) {
    if (shown->userImage()) context.drawImage(shown->userImage(), {{}, shown->userImage()->size()});
    // The accounting pixel is loaded on every draw of a ready image banner.
    shown->loadAccountingPixel();
  } else {
    drawShineBackgroundWithBaseColor(context, wrapper->adBackgroundColor());
  }
  // Only text ads get text; any other non-banner medium shows just the shaded background.
  if (shown->medium() != AdLoomAd::kMediumText) return;
  drawTextAd(context, wrapper->primaryTextColor());
}

void AdLoomOldSchoolSingleAdView::drawTextAd(platform::GraphicsContext& context,
                                             platform::Color textColor) {
  const platform::Size size = bounds().size;
  float iconWidth = 0;
  if (const auto& icon = ad()->userImage()) {
    const platform::Size bevelled = sizeWithBevelsAndRoundedCornersForImage(*icon);
    iconWidth = bevelled.width;
    drawImage(context, icon, {kEdgeMargin, (size.height - bevelled.height) / 2}, kIconRadius);
  }
  const float actionWidth = ad()->actionImage() ? ad()->actionImage()->size().width : 0;
  const float textX = kEdgeMargin + iconWidth + kTextMargin;
  // For example, a width of 320, a 40-point icon (41 bevelled) and a 20-point action icon give
  // textX = 4 + 41 + 8 = 53 and textWidth = 320 - 4 - 20 - 8 - 53 = 235.
  const float textWidth = size.width - kEdgeMargin - actionWidth - kTextMargin - textX;
  if (textWidth <= 0) return;

  const std::string text = ad()->text().value_or("");
  platform::Size textSize = platform::measureText(text, kTextFontSize, textWidth);
  // Text taller than the view is cut to the view's height.
  if (textSize.height > size.height) textSize.height = size.height;
  std::string footer;
  platform::Size footerSize;
  float blockHeight = textSize.height;
  // The footer is added only when the text is short enough, and the text and footer are then
  // centred together as one block.
  if (textSize.height <= kMaxTextHeightWithFooter) {
    footer = AdLoomLocalizer::sharedLocalizer().localizedStringForKey("Ads by AdLoom");
    footerSize = platform::measureText(footer, kFooterFontSize);
    blockHeight += kFooterGap + footerSize.height;
  }
  const float top = (size.height - blockHeight) / 2;
  context.drawText(text, {textX, top, textWidth, textSize.height}, textFont(), textColor);
  if (!footer.empty()) {
    // The footer is right-aligned to the measured width of the text, just below it.
    context.drawText(footer,
                     {textX + textSize.width - footerSize.width, top + textSize.height + kFooterGap,
                      footerSize.width, footerSize.height},
                     footerFont(), textColor);
  }
}

}  // namespace ads::adloom
