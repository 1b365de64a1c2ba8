/*
 * Works with Bitmaps whose stored pixels carry an orientation tag. It measures them as displayed,
 * crops on whole pixels, scales them to fit or fill a box, thumbnails them and builds the drawing
 * transform for an orientation. Every resize goes through resizedImage, which turns the pixels
 * upright first, so later code sees upright bitmaps without the tag.
 */
#include "core/image_resizing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/base/error.h"

namespace core {
namespace {

using platform::AffineTransform;
using platform::Bitmap;
using platform::ImageOrientation;

// These four orientations show the stored width as the displayed height, so sizes must be swapped.
bool isTransposed(ImageOrientation o) {
  return o == ImageOrientation::Left || o == ImageOrientation::Right ||
         o == ImageOrientation::LeftMirrored || o == ImageOrientation::RightMirrored;
}

// The whole pixels that cover 0..v; a hair of float error does not add a pixel.
int pixelsCovering(float v) {
  // Written negated so that NaN, zero and negative sizes all give 0 pixels.
  if (!(v > 0)) return 0;
  // Example: 74.9996 gives ceil(74.9986) = 75 and 75.2 gives 76, so a value a little over a whole
  // number still rounds to it.
  return static_cast<int>(std::ceil(static_cast<double>(v) - 1e-3));
}

}  // namespace

platform::Size imageSize(const Bitmap& image) {
  const auto w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  return isTransposed(image.orientation) ? platform::Size{h, w} : platform::Size{w, h};
}

Bitmap croppedImage(const Bitmap& image, platform::Rect rect) {
  // The rectangle rounded out to whole pixels.
  const double x0 = std::floor(rect.origin.x), y0 = std::floor(rect.origin.y);
  const double x1 = std::ceil(rect.origin.x + rect.size.width);
  const double y1 = std::ceil(rect.origin.y + rect.size.height);
  // Keeps the conversion to int defined for huge or infinite rectangle edges.
  auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
  return platform::croppedBitmap(image, clampInt(x0), clampInt(y0), clampInt(x1 - x0),
                                 clampInt(y1 - y0));
}

Bitmap resizedImageWithContentMode(const Bitmap& image, int contentMode, platform::Size bounds,
                                   platform::InterpolationQuality quality) {
  const platform::Size size = imageSize(image);
  // The mode is checked before the empty test, so an unsupported mode throws even for an empty
  // image.
  if (contentMode != kImageContentModeScaleAspectFit &&
      contentMode != kImageContentModeScaleAspectFill) {
    throw platform::Exception("NSInvalidArgumentException",
                              "Unsupported content mode: " + std::to_string(contentMode));
  }
  if (image.empty()) return Bitmap{};
  const float horizontalRatio = bounds.width / size.width;
  const float verticalRatio = bounds.height / size.height;
  // Example: a 200x50 image in a 100x100 box has ratios 0.5 and 2. Fit takes 0.5, giving 100x25;
  // fill takes 2, giving 400x100. The ratios are computed on the displayed size from imageSize.
  const float ratio = contentMode == kImageContentModeScaleAspectFit
                          ? std::min(horizontalRatio, verticalRatio)
                          : std::max(horizontalRatio, verticalRatio);
  return resizedImage(image, {size.width * ratio, size.height * ratio}, quality);
}

Bitmap resizedImage(const Bitmap& image, platform::Size newSize,
                    platform::InterpolationQuality quality) {
  // Turning the pixels upright and then scaling gives the same picture as drawing the
  // stored pixels through transformForOrientation into the transposed box.
  return platform::scaledToSize(platform::orientedUpright(image), pixelsCovering(newSize.width),
                                pixelsCovering(newSize.height), quality);
}

AffineTransform transformForOrientation(const Bitmap& image, platform::Size newSize) {
  const float w = newSize.width, h = newSize.height;
  constexpr float kPi = std::numbers::pi_v<float>;
  AffineTransform t = AffineTransform::identity();
  // Each step acts before the transform built so far, as the platform's
  // translate / rotate / scale of a transform do.
  auto then = [&t](const AffineTransform& step) { t = step.concat(t); };
  // Rotation for the orientation comes first; the second switch then adds the mirror flip for
  // mirrored orientations. Up falls to default and stays the identity.
  switch (image.orientation) {
    case ImageOrientation::Down:
    case ImageOrientation::DownMirrored:
      then(AffineTransform::translation(w, h));
      then(AffineTransform::rotation(kPi));
      break;
    case ImageOrientation::Left:
    case ImageOrientation::LeftMirrored:
      then(AffineTransform::translation(w, 0));
      then(AffineTransform::rotation(kPi / 2));
      break;
    case ImageOrientation::Right:
    case ImageOrientation::RightMirrored:
      then(AffineTransform::translation(0, h));
      then(AffineTransform::rotation(-kPi / 2));
      break;
    default:
      break;
  }
  switch (image.orientation) {
    case ImageOrientation::UpMirrored:
    case ImageOrientation::DownMirrored:
      then(AffineTransform::translation(w, 0));
      then(AffineTransform::scale(-1, 1));
      break;
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
      // For the transposed mirrored cases, the flip spans the box's height, since after the
      // quarter turn that is the extent along x.
      then(AffineTransform::translation(h, 0));
      then(AffineTransform::scale(-1, 1));
      break;
    default:
      break;
  }
  return t;
}

std::optional<Bitmap> thumbnailImage(const Bitmap& image, std::string_view entryType) {
  const platform::Size size = imageSize(image);
  // A side of 25 or less, or a NaN size, gives no thumbnail.
  if (!(size.width > 25 && size.height > 25)) return std::nullopt;
  const float d = entryType == "twitterSearch" ? 48.0f : 75.0f;
  // The larger ratio fits the longer side to d. A 300x150 image with d 75 gets scale 4 and 75x38
  // pixels; an image smaller than d is scaled up.
  const float scale = std::max(size.width / d, size.height / d);
  return resizedImage(image, {size.width / scale, size.height / scale},
                      platform::InterpolationQuality::Default);
}

}  // namespace core
