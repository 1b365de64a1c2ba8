/*
 * Tests the bitmap codecs and transforms on synthetic images: exact PNG and near JPEG round trips,
 * rejection of truncated, corrupt and oversized inputs, EXIF orientation in both byte orders,
 * area-average and nearest scaling, cropping with clipping, and the orientation table. Helpers
 * build gradients and checkerboards and patch encoded bytes in place, either recomputing the PNG
 * chunk CRC or splicing an APP1 segment, so that only the field under test changes.
 */
#include "platform/ui/bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// A bitmap with distinct, smoothly varying pixels (JPEG keeps smooth images close).
Bitmap gradient(int w, int h) {
  // Needs w and h of at least 2, since the channels divide by w - 1 and h - 1; red runs 0 to 255
  // across and green 0 to 255 down.
  Bitmap b = Bitmap::filled(w, h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b.pixelAt(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 128;
      p[3] = 255;
    }
  }
  return b;
}

// The bitwise CRC-32 that PNG chunks use: reflected polynomial 0xEDB88320, with initial and final
// inversion. 0u - (c & 1u) is all ones only when the low bit is set, so the polynomial is XORed in
// only then.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Writes v big-endian, the byte order of PNG and JPEG header fields.
void putBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

TEST(BitmapTest, PNGRoundTripIsExact) {
  Bitmap b = gradient(7, 5);
  // The partly and fully transparent pixels check that PNG keeps straight alpha, and the colour
  // under alpha 0, exactly.
  b.pixelAt(3, 2)[3] = 0;  // one transparent pixel
  b.pixelAt(4, 2)[3] = 77;
  Error error;
  auto png = encodePNG(b, &error);
  ASSERT_TRUE(png) << error.localizedDescription();
  // Uses decode rather than decodePNG so that the signature dispatch is exercised as well.
  auto back = decode(*png, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(*back, b);
}

TEST(BitmapTest, JPEGRoundTripIsClose) {
  const Bitmap b = gradient(32, 24);
  Error error;
  auto jpeg = encodeJPEG(b, 95, &error);
  ASSERT_TRUE(jpeg) << error.localizedDescription();
  auto back = decode(*jpeg, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  ASSERT_EQ(back->width, 32);
  ASSERT_EQ(back->height, 24);
  EXPECT_EQ(back->orientation, ImageOrientation::Up);
  int worst = 0;
  for (std::size_t i = 0; i < b.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int(b.pixels[i]) - int(back->pixels[i])));
  }
  // At quality 95, a smooth gradient keeps every channel within 12 levels.
  EXPECT_LE(worst, 12);
}

TEST(BitmapTest, TruncatedAndCorruptFilesAreErrors) {
  const Bitmap b = gradient(64, 64);
  const Data png = *encodePNG(b);
  const Data jpeg = *encodeJPEG(b, 90);
  struct Case {
    const char* label;
    Data bytes;
  };
  Data pngCorrupt = png;
  pngCorrupt[pngCorrupt.size() / 2] ^= 0xFF;  // breaks the IDAT checksum
  // Each case must fail with a bitmap-domain error and a non-zero code. 33 bytes is the 8-byte
  // signature plus the whole 25-byte IHDR chunk, and the empty case fails the length checks of
  // both signature tests.
  const Case cases[] = {
      {"png half", Data(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"png header only", Data(png.begin(), png.begin() + 33)},
      {"png signature only", Data(png.begin(), png.begin() + 8)},
      {"png corrupt", pngCorrupt},
      {"jpeg half", Data(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"jpeg header only", Data(jpeg.begin(), jpeg.begin() + 20)},
      {"not an image", Data{'h', 'e', 'l', 'l', 'o'}},
      {"empty", Data{}},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(decode(c.bytes, &error)) << c.label;
    EXPECT_EQ(error.domain, kBitmapErrorDomain) << c.label;
    EXPECT_NE(error.code, 0) << c.label;
  }
}

TEST(BitmapTest, HugeDeclaredPNGIsRefused) {
  Data png = *encodePNG(gradient(4, 4));
  // IHDR data starts at byte 16: width, height; its CRC covers type and data (12..28).
  putBE32(&png[16], 20000);
  putBE32(&png[20], 20000);
  // The CRC follows the 13 data bytes at offset 29 and covers 4 type bytes plus 13 data bytes,
  // hence 17. Without it the file would fail as corrupt rather than as too large.
  putBE32(&png[29], crc32(&png[12], 17));
  Error error;
  EXPECT_FALSE(decodePNG(png, &error));
  EXPECT_EQ(error.code, kBitmapErrorTooLarge) << error.localizedDescription();
}

TEST(BitmapTest, HugeDeclaredJPEGIsRefused) {
  Data jpeg = *encodeJPEG(gradient(8, 8), 80);
  std::size_t sof = 0;
  // Finds the first FF C0 (baseline SOF0) after SOI, leaving room for the bytes patched below.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  }
  ASSERT_NE(sof, 0u);
  // FFC0, length, precision, height, width.
  jpeg[sof + 5] = 0xEA;  // 60000
  jpeg[sof + 6] = 0x60;
  jpeg[sof + 7] = 0xEA;
  jpeg[sof + 8] = 0x60;
  Error error;
  EXPECT_FALSE(decodeJPEG(jpeg, &error));
  EXPECT_EQ(error.code, kBitmapErrorTooLarge) << error.localizedDescription();
  // A small limit refuses an ordinary file the same way.
  EXPECT_FALSE(decode(*encodePNG(gradient(8, 8)), &error, 63));
  EXPECT_EQ(error.code, kBitmapErrorTooLarge);
}

// Splices an APP1 EXIF segment in right after SOI: the Exif header, then a TIFF header with IFD0
// at offset 8. IFD0 holds one entry (tag 0x0112, type 3 SHORT, count 1, the value) followed by a
// zero next-IFD offset. The segment length counts its own two bytes: 6 + 26 + 2 = 34.
Data withExifOrientation(const Data& jpeg, std::uint8_t value, bool littleEndian) {
  Data exif = {'E', 'x', 'i', 'f', 0, 0};
  const Data tiffBE = {'M', 'M', 0, 42, 0, 0, 0,     8, 0, 1, 0x01, 0x12, 0,
                       3,   0,   0, 0,  1, 0, value, 0, 0, 0, 0,    0,    0};
  const Data tiffLE = {'I', 'I', 42, 0, 8, 0,     0, 0, 1, 0, 0x12, 0x01, 3,
                       0,   1,   0,  0, 0, value, 0, 0, 0, 0, 0,    0,    0};
  const Data& tiff = littleEndian ? tiffLE : tiffBE;
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  const std::size_t length = exif.size() + 2;
  Data out = {0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
  out.insert(out.end(), exif.begin(), exif.end());
  // begin() + 2 skips the encoded file's own SOI, since out already starts with one.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(BitmapTest, ReadsEXIFOrientation) {
  const Data jpeg = *encodeJPEG(gradient(8, 4), 80);
  struct Case {
    std::uint8_t exif;
    ImageOrientation expected;
  };
  // 0 and 9 lie outside 1 to 8 and must fall back to Up.
  const Case cases[] = {
      {1, ImageOrientation::Up},
      {2, ImageOrientation::UpMirrored},
      {3, ImageOrientation::Down},
      {4, ImageOrientation::DownMirrored},
      {5, ImageOrientation::LeftMirrored},
      {6, ImageOrientation::Right},
      {7, ImageOrientation::RightMirrored},
      {8, ImageOrientation::Left},
      {0, ImageOrientation::Up},
      {9, ImageOrientation::Up},
  };
  for (const Case& c : cases) {
    for (bool little : {false, true}) {
      Error error;
      auto b = decodeJPEG(withExifOrientation(jpeg, c.exif, little), &error);
      ASSERT_TRUE(b) << int(c.exif) << " " << error.localizedDescription();
      EXPECT_EQ(b->orientation, c.expected) << int(c.exif) << (little ? " II" : " MM");
      EXPECT_EQ(b->width, 8);  // pixels stay as stored
    }
  }
}

// An n x n checkerboard of black and white squares of `cell` pixels, white at the origin.
Bitmap checkerboard(int n, int cell) {
  Bitmap b = Bitmap::filled(n, n, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // A pixel is white when the sum of its cell coordinates is even, so (0, 0) is white.
      const bool white = ((x / cell) + (y / cell)) % 2 == 0;
      std::memcpy(b.pixelAt(x, y), white ? "\xFF\xFF\xFF\xFF" : "\x00\x00\x00\xFF", 4);
    }
  }
  return b;
}

TEST(BitmapTest, ScalesByAreaAverage) {
  struct Case {
    const char* label;
    Bitmap source;
    int w, h;
    InterpolationQuality quality;
    std::vector<std::pair<std::pair<int, int>, std::uint32_t>> pixels;
  };
  // The expected values follow areaSpans. Halving a 1-pixel checkerboard averages two whites and
  // two blacks to 127.5, rounded to 0x80. Scaling 3 to 2 weights the outer pixel 2/3 and the
  // middle pixel 1/3, giving 170 (0xAA) or 85 (0x55) depending on the row's colours.
  const Case cases[] = {
      {"1-pixel checkerboard halved is grey",
       checkerboard(4, 1),
       2,
       2,
       InterpolationQuality::Default,
       {{{0, 0}, 0x808080FF}, {{1, 1}, 0x808080FF}}},
      {"2-pixel checkerboard halved keeps squares",
       checkerboard(4, 2),
       2,
       2,
       InterpolationQuality::High,
       {{{0, 0}, 0xFFFFFFFF}, {{1, 0}, 0x000000FF}, {{0, 1}, 0x000000FF}}},
      {"doubled repeats pixels",
       checkerboard(2, 1),
       4,
       4,
       InterpolationQuality::Default,
       {{{0, 0}, 0xFFFFFFFF}, {{1, 1}, 0xFFFFFFFF}, {{2, 0}, 0x000000FF}, {{3, 3}, 0xFFFFFFFF}}},
      {"none picks nearest",
       checkerboard(4, 1),
       2,
       2,
       InterpolationQuality::None,
       {{{0, 0}, 0xFFFFFFFF}, {{1, 0}, 0xFFFFFFFF}}},  // samples (1, 1) and (3, 1)
      {"to one pixel", checkerboard(4, 1), 1, 1, InterpolationQuality::Low, {{{0, 0}, 0x808080FF}}},
      {"3 to 2 blends the middle",
       checkerboard(3, 1),
       2,
       3,
       InterpolationQuality::Default,
       {{{0, 0}, 0xAAAAAAFF}, {{1, 1}, 0x555555FF}, {{1, 2}, 0xAAAAAAFF}}},
  };
  for (const Case& c : cases) {
    const Bitmap out = scaledToSize(c.source, c.w, c.h, c.quality);
    ASSERT_EQ(out.width, c.w) << c.label;
    ASSERT_EQ(out.height, c.h) << c.label;
    for (const auto& [at, rgba] : c.pixels) {
      EXPECT_EQ(out.rgbaAt(at.first, at.second), rgba)
          << c.label << " at " << at.first << "," << at.second << std::hex << " got "
          << out.rgbaAt(at.first, at.second);
    }
  }
  // A zero width gives an empty bitmap even from a valid source, here with the Default quality.
  EXPECT_TRUE(scaledToSize(checkerboard(4, 1), 0, 3).empty());
}

TEST(BitmapTest, TransparentPixelsDoNotBleedColour) {
  Bitmap b = Bitmap::filled(2, 1, 0xFF0000FF);          // red
  std::memcpy(b.pixelAt(1, 0), "\x00\xFF\x00\x00", 4);  // transparent green
  const Bitmap out = scaledToSize(b, 1, 1);
  // Only the red pixel carries colour, so red stays 255 while alpha averages to 127.5, rounded to
  // 0x80.
  EXPECT_EQ(out.rgbaAt(0, 0), 0xFF000080u);
}

TEST(BitmapTest, CropsAndClips) {
  const Bitmap b = gradient(10, 8);
  const Bitmap c = croppedBitmap(b, 2, 3, 4, 2);
  ASSERT_EQ(c.width, 4);
  ASSERT_EQ(c.height, 2);
  EXPECT_EQ(c.rgbaAt(0, 0), b.rgbaAt(2, 3));
  EXPECT_EQ(c.rgbaAt(3, 1), b.rgbaAt(5, 4));
  // Starts near the right edge and above the top, so it clips to x 8..10 and y 0..2.
  const Bitmap clipped = croppedBitmap(b, 8, -2, 10, 4);
  EXPECT_EQ(clipped.width, 2);
  EXPECT_EQ(clipped.height, 2);
  // Lies wholly to the right of the bitmap, so nothing is left.
  EXPECT_TRUE(croppedBitmap(b, 20, 0, 5, 5).empty());
}

// Stored pixels of a 3 x 2 image, then where each orientation shows the stored corner
// pixels A (top left) and B (top right).
TEST(BitmapTest, OrientationTable) {
  Bitmap b = Bitmap::filled(3, 2, 0x000000FF);
  std::memcpy(b.pixelAt(0, 0), "\xAA\x00\x00\xFF", 4);  // A
  std::memcpy(b.pixelAt(2, 0), "\xBB\x00\x00\xFF", 4);  // B
  struct Case {
    ImageOrientation orientation;
    int w, h;
    int ax, ay, bx, by;
  };
  // Each row gives the output size and where A and B land. For example, Right turns 3 x 2 into 2 x
  // 3 with A at (1, 0) and B at (1, 2).
  const Case cases[] = {
      {ImageOrientation::Up, 3, 2, 0, 0, 2, 0},
      {ImageOrientation::Down, 3, 2, 2, 1, 0, 1},
      {ImageOrientation::UpMirrored, 3, 2, 2, 0, 0, 0},
      {ImageOrientation::DownMirrored, 3, 2, 0, 1, 2, 1},
      {ImageOrientation::Right, 2, 3, 1, 0, 1, 2},  // turned clockwise
      {ImageOrientation::Left, 2, 3, 0, 2, 0, 0},   // turned anticlockwise
      {ImageOrientation::LeftMirrored, 2, 3, 0, 0, 0, 2},
      {ImageOrientation::RightMirrored, 2, 3, 1, 2, 1, 0},
  };
  for (const Case& c : cases) {
    // The same pixels are reused and only the orientation field changes per case.
    b.orientation = c.orientation;
    const Bitmap up = orientedUpright(b);
    const int label = static_cast<int>(c.orientation);
    ASSERT_EQ(up.width, c.w) << label;
    ASSERT_EQ(up.height, c.h) << label;
    EXPECT_EQ(up.orientation, ImageOrientation::Up);
    EXPECT_EQ(up.rgbaAt(c.ax, c.ay), 0xAA0000FFu) << label;
    EXPECT_EQ(up.rgbaAt(c.bx, c.by), 0xBB0000FFu) << label;
  }
}

}  // namespace
}  // namespace platform
