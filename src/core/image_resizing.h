// Image resizing for display: cropping, scaling into a box by content mode, turning a
// photo upright by its orientation, and the feed list's thumbnail rule.
//
// The operations take a platform::Bitmap (pixels plus orientation) and return a new one;
// sizes are in pixels, which are the app's points (scale 1). Every result is upright
// (orientation Up) except croppedImage, which cuts stored pixels and keeps the orientation.
//
// Ownership: values in, values out.
// Thread safety: pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/ui/bitmap.h"
#include "platform/ui/ui_geometry.h"

namespace core {

// The content modes that resizedImageWithContentMode accepts, numbered as the platform's
// view content modes.
enum ImageContentMode : int {
  kImageContentModeScaleAspectFit = 1,
  kImageContentModeScaleAspectFill = 2,
};

// The size of the image as seen: width and height swapped for the Left and Right
// orientations and their mirrored forms.
platform::Size imageSize(const platform::Bitmap& image);

// The part of the stored pixels inside `rect` (clipped to the bitmap).
platform::Bitmap croppedImage(const platform::Bitmap& image, platform::Rect rect);

// Scales the image so that it fits (aspect fit: the smaller of the two ratios bounds /
// image size) or fills (aspect fill: the larger) `bounds`, keeping its aspect ratio.
// Throws platform::Exception "NSInvalidArgumentException" ("Unsupported content mode: %d")
// for any other mode.
platform::Bitmap resizedImageWithContentMode(const platform::Bitmap& image, int contentMode,
                                             platform::Size bounds,
                                             platform::InterpolationQuality quality);

// The image drawn upright at `newSize` (rounded out to whole pixels), whatever its
// orientation.
platform::Bitmap resizedImage(const platform::Bitmap& image, platform::Size newSize,
                              platform::InterpolationQuality quality);

// The transform that draws the stored pixels upright into a box of `newSize`: for Down,
// Left and Right a turn about the box, followed for the mirrored forms by a flip.
platform::AffineTransform transformForOrientation(const platform::Bitmap& image,
                                                  platform::Size newSize);

// The feed list's thumbnail: nothing for an image 25 points or less in either direction;
// otherwise the upright image scaled, aspect kept, so that it just fits a d x d box
// (d = 48 for entries of type "twitterSearch", 75 for all others), enlarging small
// images as well as reducing large ones.
std::optional<platform::Bitmap> thumbnailImage(const platform::Bitmap& image,
                                               std::string_view entryType);

}  // namespace core
