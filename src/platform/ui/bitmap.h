// platform::Bitmap: decoded pixels, and the PNG and JPEG codecs that make and write them.
//
// A Bitmap is a plain value: width x height pixels of 8-bit RGBA with straight
// (non-premultiplied) alpha, rows top to bottom, 4 * width bytes per row, plus the
// orientation in which the pixels are meant to be shown (from a JPEG's EXIF tag).
// Decoding uses libpng and libjpeg-turbo; a file whose header claims more than
// `maxPixels` pixels is refused before any pixel memory is taken, and a truncated or
// corrupt file is an error, never a crash. Scaling and cropping are our own code.
//
// Ownership: Bitmaps own their pixels; the codecs read caller-owned bytes.
// Thread safety: every function may be called from any thread; a Bitmap is a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace platform {

// How the stored pixels are turned to be seen upright, numbered as the platform numbers
// image orientations. Left means the picture is seen rotated 90 degrees anticlockwise
// from its stored pixels, Right 90 degrees clockwise; the mirrored forms add a
// left-right flip of the picture as seen.
enum class ImageOrientation {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  UpMirrored = 4,
  DownMirrored = 5,
  LeftMirrored = 6,
  RightMirrored = 7,
};

// The orientation for an EXIF orientation tag (1 to 8); Up for anything else.
ImageOrientation orientationFromEXIF(int exifOrientation);

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA8, 4 * width * height bytes
  ImageOrientation orientation = ImageOrientation::Up;

  // A bitmap of the given size filled with one colour (0xRRGGBBAA); empty when a side
  // is not positive.
  static Bitmap filled(int width, int height, std::uint32_t rgba);

  bool empty() const { return width <= 0 || height <= 0; }
  // REQUIRES: 0 <= x < width, 0 <= y < height.
  std::uint8_t* pixelAt(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                               4;
  }
  const std::uint8_t* pixelAt(int x, int y) const {
    return const_cast<Bitmap*>(this)->pixelAt(x, y);
  }
  // The pixel as 0xRRGGBBAA. REQUIRES: inside the bitmap.
  std::uint32_t rgbaAt(int x, int y) const;

  friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

inline constexpr const char* kBitmapErrorDomain = "BitmapErrorDomain";
inline constexpr std::size_t kMaxDecodedPixels = 64u * 1024u * 1024u;

enum BitmapErrorCode : long {
  kBitmapErrorUnknownFormat = 1,
  kBitmapErrorTooLarge = 2,
  kBitmapErrorCorrupt = 3,
  kBitmapErrorEncode = 4,
};

[[nodiscard]] std::optional<Bitmap> decodePNG(std::span<const std::uint8_t> bytes,
                                              Error* error = nullptr,
                                              std::size_t maxPixels = kMaxDecodedPixels);
// Also reads the EXIF orientation tag into Bitmap::orientation (pixels stay as stored).
[[nodiscard]] std::optional<Bitmap> decodeJPEG(std::span<const std::uint8_t> bytes,
                                               Error* error = nullptr,
                                               std::size_t maxPixels = kMaxDecodedPixels);
// PNG or JPEG, told apart by the file signature.
[[nodiscard]] std::optional<Bitmap> decode(std::span<const std::uint8_t> bytes,
                                           Error* error = nullptr,
                                           std::size_t maxPixels = kMaxDecodedPixels);

// The orientation is not written; callers that need it upright turn the pixels first.
[[nodiscard]] std::optional<Data> encodePNG(const Bitmap& bitmap, Error* error = nullptr);
// `quality` 1 to 100 (clamped). Alpha is dropped: JPEG has none.
[[nodiscard]] std::optional<Data> encodeJPEG(const Bitmap& bitmap, int quality,
                                             Error* error = nullptr);

enum class InterpolationQuality { Default, None, Low, Medium, High };

// A copy scaled to width x height (an empty bitmap when a side is not positive).
// With InterpolationQuality::None each pixel is the nearest source pixel; otherwise
// each destination pixel is the area average of the source rectangle it covers
// (weighted by coverage, on premultiplied alpha so transparent pixels do not bleed
// colour). Enlarging thus repeats source pixels, blending only where a destination
// pixel straddles two of them. The orientation is carried over unchanged.
Bitmap scaledToSize(const Bitmap& bitmap, int width, int height,
                    InterpolationQuality quality = InterpolationQuality::Default);

// The pixels of (x, y, width, height) clipped to the bitmap; empty when nothing is left.
Bitmap croppedBitmap(const Bitmap& bitmap, int x, int y, int width, int height);

// The pixels turned so that they are upright, with orientation Up. Left, Right and their
// mirrored forms swap width and height.
Bitmap orientedUpright(const Bitmap& bitmap);

}  // namespace platform
