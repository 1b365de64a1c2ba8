// platform::Image: a picture as the headless UI knows it: a name, a size and, where the
// picture came from bytes, its pixels.
//
// Bundle images and image files are read only as far as the PNG header (the size);
// nothing is decoded, since nothing is rendered. Images made from PNG or JPEG bytes
// (downloads, the image picker) are decoded, so they can be scaled and written out as
// JPEG again. Images drawn through a GraphicsContext carry the drawing commands that
// made them, so tests can see what was drawn.
//
// Ownership: images are immutable and shared (std::shared_ptr<const Image>).
// Thread safety: an Image may be read from any thread; loading touches only the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/ui_geometry.h"

namespace platform {

class Image {
 public:
  // "name.png" (or "dir/name.png", a leading "/" allowed) from the main bundle; null when
  // the file is missing or is not a PNG.
  static std::shared_ptr<const Image> imageNamed(std::string_view name);
  // A PNG file; null when it cannot be read or is not a PNG. The name is the file name.
  static std::shared_ptr<const Image> imageWithContentsOfFile(const std::filesystem::path& path);
  // PNG or JPEG bytes, decoded and turned upright (a JPEG's EXIF orientation applied);
  // its size in points is its size in pixels. Null (and *error set) when the bytes are
  // neither format, are corrupt or hold more than `maxPixels` pixels.
  static std::shared_ptr<const Image> imageWithData(std::span<const std::uint8_t> bytes,
                                                    std::string name = {},
                                                    Error* error = nullptr,
                                                    std::size_t maxPixels = kMaxDecodedPixels);
  // An image drawn in a context (see GraphicsContext::makeImage).
  Image(std::string name, Size size, std::vector<DrawCommand> drawing = {})
      : name_(std::move(name)), size_(size), drawing_(std::move(drawing)) {}
  // An image of decoded pixels, shown as they are stored (the orientation is not applied).
  Image(std::string name, Bitmap bitmap);

  const std::string& name() const { return name_; }
  Size size() const { return size_; }
  const std::vector<DrawCommand>& drawing() const { return drawing_; }
  // The decoded pixels; null for images known only by their header or their drawing.
  const std::shared_ptr<const Bitmap>& bitmap() const { return bitmap_; }

  // The same picture, stretchable: drawn larger, it keeps its left `leftCapWidth` and
  // right (width - leftCapWidth - 1) points, and its top `topCapHeight` and bottom points,
  // and stretches the one column and row between (0: not stretched that way).
  [[nodiscard]] std::shared_ptr<const Image> stretchableImage(int leftCapWidth,
                                                              int topCapHeight) const;
  int leftCapWidth() const { return leftCapWidth_; }
  int topCapHeight() const { return topCapHeight_; }

 private:
  std::string name_;
  Size size_;
  std::vector<DrawCommand> drawing_;
  std::shared_ptr<const Bitmap> bitmap_;
  int leftCapWidth_ = 0;
  int topCapHeight_ = 0;
};

// The image as JPEG bytes at `compressionQuality` (0.0 lowest to 1.0 best, clamped);
// nothing when the image has no pixels (a header-only or drawn image) or encoding fails.
[[nodiscard]] std::optional<Data> jpegRepresentation(const Image& image,
                                                     double compressionQuality);

}  // namespace platform
