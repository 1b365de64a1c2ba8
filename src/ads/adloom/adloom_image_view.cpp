#include "ads/adloom/adloom_image_view.h"

#include <utility>

#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_url_download.h"
#include "platform/ui/graphics_context.h"

namespace ads::adloom {

AdLoomImageView::AdLoomImageView(platform::Rect frame) : AdLoomFlexContentView(frame) {
  setBackgroundColor(platform::Color::clearColor());
  setUserInteractionEnabled(true);
}

AdLoomImageView::~AdLoomImageView() = default;

void AdLoomImageView::setImageURL(std::string_view url) {
  download_ = std::make_unique<AdLoomURLDownload>();
  // The download belongs to this view and calls nothing once the view (and so the
  // download) is gone.
  download_->setSuccessSelector([this](AdLoomURLDownload&) { downloadDidSucceed(); });
  download_->setFailureSelector([this](AdLoomURLDownload&) { downloadDidFail(); });
  download_->loadContentsOfURLAtString(url);
}

void AdLoomImageView::downloadDidSucceed() {
  const std::string& data = download_->data();
  auto image = platform::Image::imageWithData(
      {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  // The download is done with either way; the owner may drop it inside its callback.
  download_.reset();
  if (!image) {
    downloadDidFail();
    return;
  }
  image_ = std::move(image);
  setNeedsDisplay();
  if (flexAd_) flexAd_->assetLoaded();
}

void AdLoomImageView::downloadDidFail() {
  download_.reset();
  if (flexAd_) flexAd_->assetFailedToLoad();
}

void AdLoomImageView::drawRect(platform::GraphicsContext& context, platform::Rect rect) {
  View::drawRect(context, rect);
  if (!image_) return;
  const platform::Rect b = bounds();
  if (!beveled_) {
    context.drawImage(image_, b);
    return;
  }
  const float w = bevelWidth_;
  const float r = bevelRadius_;
  context.saveGState();
  context.clipToPath(platform::Path::roundedRect(
      platform::Rect(b.minX() + w, b.minY() + w, b.width() - 2 * w, b.height() - 2 * w), w + r));
  // At the clip's size, moved down and left by a bevel width: the clip trims what lies
  // outside it.
  context.drawImage(image_, platform::Rect(b.minX(), b.minY() + 2 * w, b.width() - 2 * w,
                                           b.height() - 2 * w));
  context.restoreGState();

  const float left = b.minX() + w / 2, right = b.maxX() - w / 2;
  const float top = b.minY() + w / 2, bottom = b.maxY() - w / 2;
  platform::Path outline;
  outline.moveTo({left, bottom - r});
  outline.addArcToPoint({left, top}, {right, top}, r);
  outline.addArcToPoint({right, top}, {right, bottom}, r);
  outline.addArcToPoint({right, bottom}, {left, bottom}, r);
  outline.addArcToPoint({left, bottom}, {left, top}, r);
  context.strokePath(outline, w, bevelDarkColor_);
}

}  // namespace ads::adloom
