/*
 * Builds the controller's view as a clipped image view sized to the ad view's frame, and then
 * refresh sets the ad's clip type and picture. The picture is read from the ad's main file, up to
 * 8 MiB, or else is the image stored with the ad. A failed read is logged and leaves the view with
 * no image. Hit tests use the image view's clip shape.
 */
#include "ads/mediora/mm_image_ad_view_controller.h"

#include <span>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/atomic_file.h"
#include "platform/ui/image.h"

namespace ads::mediora {
namespace {

// The largest picture file read.
constexpr std::size_t kMaxImageBytes = std::size_t{8} << 20;

std::shared_ptr<const platform::Image> imageOf(const MMCachedAd& ad) {
  if (!ad.mainFile) return ad.image;
  const auto path = ad.mainFilePath();
  // A missing path skips the read, so it is logged like a failed read.
  const auto bytes = path ? platform::readWholeFile(*path, nullptr, kMaxImageBytes) : std::nullopt;
  if (!bytes) {
    MedioraAnalyticsManager::logInternal("could not read the image of ad " + ad.adID.value_or("(null)"));
    return nullptr;
  }
  return platform::Image::imageWithData(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
      path->filename().string());
}

}  // namespace

MMImageAdViewController::~MMImageAdViewController() = default;

void MMImageAdViewController::loadView() {
  const platform::Rect frame = adView() ? adView()->frame() : platform::Rect();
  auto imageView = std::make_unique<MMClippedImageView>(ad() ? ad()->image : nullptr);
  imageView->setClipType(ad() ? ad()->clipType : 0);
  imageView->setFrame(platform::Rect(0, 0, frame.width(), frame.height()));
  if (ad() && ad()->clickThroughURLString) {
    // The controller owns the image view, so the action never outlives it.
    imageView->setAction([this](MMClippedImageView&) { performTouchAction(); });
  }
  imageView_ = imageView.get();
  setView(std::move(imageView));
  refresh();
}

void MMImageAdViewController::refresh() {
  if (!imageView_) return;
  imageView_->setClipType(ad() ? ad()->clipType : 0);
  imageView_->setImage(ad() ? imageOf(*ad()) : nullptr);
  // It is scheduled through weak_'s handle, so a controller destroyed within the 10 ms is not
  // called back.
  platform::performAfterDelay(weak_.handle(), std::chrono::milliseconds(10),
                              [this] { adDidFinishRendering(); });
}

bool MMImageAdViewController::pointInside(platform::Point point) const {
  return imageView_ && imageView_->clipPointInside(point);
}

}  // namespace ads::mediora
