/*
 * Checks the resizing functions through their observable results: output sizes for the content
 * modes and the thumbnail rule, exact pixels after turning an oriented image upright, the
 * orientation transform's mapping of two points, and cropping in stored pixels. Every input image
 * comes from coordinates(), so a pixel's colour names the stored position it came from.
 */
#include "core/image_resizing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace core {
namespace {

using platform::Bitmap;
using platform::ImageOrientation;
using platform::InterpolationQuality;

// A bitmap whose every pixel tells where it is: red = x, green = y.
Bitmap coordinates(int w, int h, ImageOrientation orientation = ImageOrientation::Up) {
  // Alpha stays 0xFF and blue 0 from the fill, so rgbaAt reads back 0xXXYY00FF for the pixel
  // stored at (XX, YY); widths and heights above 255 would wrap in the 8-bit channels.
  Bitmap b = Bitmap::filled(w, h, 0x000000FF);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.pixelAt(x, y)[0] = static_cast<std::uint8_t>(x);
      b.pixelAt(x, y)[1] = static_cast<std::uint8_t>(y);
    }
  }
  b.orientation = orientation;
  return b;
}

TEST(ImageResizingTest, ContentModesFitAndFill) {
  struct Case {
    int w, h;
    int mode;
    platform::Size bounds;
    int expectedW, expectedH;
  };
  // Fit takes the smaller of bounds/size, fill the larger: 100x50 into 50x50 gives ratios 0.5 and
  // 1, so 50x25 or 100x50; 50x100 into 200x100 gives 4 and 1, so 50x100 or 200x400; 10x10 into
  // 30x45 fits at 3, giving 30x30.
  const Case cases[] = {
      {100, 50, kImageContentModeScaleAspectFit, {50, 50}, 50, 25},
      {100, 50, kImageContentModeScaleAspectFill, {50, 50}, 100, 50},
      {50, 100, kImageContentModeScaleAspectFit, {200, 100}, 50, 100},
      {50, 100, kImageContentModeScaleAspectFill, {200, 100}, 200, 400},
      {10, 10, kImageContentModeScaleAspectFit, {30, 45}, 30, 30},
  };
  for (const Case& c : cases) {
    const Bitmap out = resizedImageWithContentMode(coordinates(c.w, c.h), c.mode, c.bounds,
                                                   InterpolationQuality::High);
    EXPECT_EQ(out.width, c.expectedW) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(out.height, c.expectedH) << c.w << "x" << c.h << " mode " << c.mode;
  }
}

TEST(ImageResizingTest, UnsupportedContentModeThrows) {
  // Zero, the next value past fill and a negative one are all outside the two accepted modes; the
  // reason string must carry the mode as its decimal text.
  for (int mode : {0, 3, -1}) {
    try {
      (void)resizedImageWithContentMode(coordinates(4, 4), mode, {2, 2},
                                        InterpolationQuality::Default);
      ADD_FAILURE() << "no exception for mode " << mode;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "NSInvalidArgumentException");
      EXPECT_EQ(e.reason(), "Unsupported content mode: " + std::to_string(mode));
    }
  }
}

TEST(ImageResizingTest, RightOrientationComesOutUpright) {
  // Stored 2 wide, 3 high, shown turned clockwise: 3 wide, 2 high.
  const Bitmap stored = coordinates(2, 3, ImageOrientation::Right);
  EXPECT_EQ(imageSize(stored).width, 3);
  EXPECT_EQ(imageSize(stored).height, 2);
  // None interpolation at the seen size keeps each pixel unblended, so single pixels can be
  // compared exactly.
  const Bitmap same = resizedImage(stored, {3, 2}, InterpolationQuality::None);
  ASSERT_EQ(same.width, 3);
  ASSERT_EQ(same.height, 2);
  EXPECT_EQ(same.orientation, ImageOrientation::Up);
  // The stored bottom-left pixel (0, 2) is seen at the top left.
  EXPECT_EQ(same.rgbaAt(0, 0), 0x000200FFu);
  // Seen top right (2, 0) is the stored top left (0, 0), and seen (2, 1) is stored (1, 0): the
  // clockwise turn read backwards.
  EXPECT_EQ(same.rgbaAt(2, 0), 0x000000FFu);
  EXPECT_EQ(same.rgbaAt(2, 1), 0x010000FFu);
  // The seen 3x2 into 6x6 gives ratios 2 and 3; fit takes 2, so 6x4, and the corner pixels keep
  // the colours of the stored corners.
  const Bitmap doubled = resizedImageWithContentMode(stored, kImageContentModeScaleAspectFit,
                                                     {6, 6}, InterpolationQuality::Default);
  ASSERT_EQ(doubled.width, 6);
  ASSERT_EQ(doubled.height, 4);
  EXPECT_EQ(doubled.rgbaAt(0, 0), 0x000200FFu);
  EXPECT_EQ(doubled.rgbaAt(5, 3), 0x010000FFu);
}

TEST(ImageResizingTest, TransformForOrientationTable) {
  struct Case {
    ImageOrientation orientation;
    platform::Point origin;  // where (0, 0) goes in a 10 x 20 box
    platform::Point unitX;   // where (1, 0) goes, relative to the origin's image
  };
  const Case cases[] = {
      {ImageOrientation::Up, {0, 0}, {1, 0}},
      {ImageOrientation::Down, {10, 20}, {-1, 0}},
      {ImageOrientation::Left, {10, 0}, {0, 1}},
      {ImageOrientation::Right, {0, 20}, {0, -1}},
      {ImageOrientation::UpMirrored, {10, 0}, {-1, 0}},
      {ImageOrientation::DownMirrored, {0, 20}, {1, 0}},
      {ImageOrientation::LeftMirrored, {10, 20}, {0, -1}},
      {ImageOrientation::RightMirrored, {0, 0}, {0, 1}},
  };
  // A 1x1 bitmap suffices: only the orientation matters to the transform, while the box is the 10
  // x 20 passed in, so each case fixes both the translation and the direction the x axis turns to.
  for (const Case& c : cases) {
    Bitmap b = coordinates(1, 1, c.orientation);
    const platform::AffineTransform t = transformForOrientation(b, {10, 20});
    const platform::Point o = t.apply({0, 0});
    const platform::Point x = t.apply({1, 0});
    const int label = static_cast<int>(c.orientation);
    EXPECT_NEAR(o.x, c.origin.x, 1e-4) << label;
    EXPECT_NEAR(o.y, c.origin.y, 1e-4) << label;
    EXPECT_NEAR(x.x - o.x, c.unitX.x, 1e-4) << label;
    EXPECT_NEAR(x.y - o.y, c.unitX.y, 1e-4) << label;
  }
}

TEST(ImageResizingTest, CropsStoredPixels) {
  const Bitmap image = coordinates(10, 10, ImageOrientation::Left);
  // The crop works on stored pixels, ignoring the Left orientation; x 2.5 to 6.5 widens to whole
  // pixels 2 to 7, and the first pixel is stored (2, 3), hence 0x020300FF.
  const Bitmap part = croppedImage(image, {{2.5f, 3}, {4, 2}});
  ASSERT_EQ(part.width, 5);  // 2.5 .. 6.5 rounded out to 2 .. 7
  ASSERT_EQ(part.height, 2);
  EXPECT_EQ(part.rgbaAt(0, 0), 0x020300FFu);
  EXPECT_EQ(part.orientation, ImageOrientation::Left);
  // A rect wholly outside the 10x10 bitmap clips to nothing and yields an empty bitmap.
  EXPECT_TRUE(croppedImage(image, {{20, 20}, {5, 5}}).empty());
}

TEST(ImageResizingTest, ThumbnailFitsTheBox) {
  struct Case {
    const char* label;
    Bitmap image;
    const char* type;
    std::optional<std::pair<int, int>> expected;
  };
  // The box is 75 except for "twitterSearch" (48), and the scale is 75 over the larger seen side:
  // 100x50 gives 75x37.5, rounded to 38; 30x30 is enlarged to 75x75; 26x200 scales by 0.375 to
  // 9.75, rounded to 10; exactly 25 on either side gives nothing; the Right-oriented 40x100 is
  // seen as 100x40, giving 75x30.
  const Case cases[] = {
      {"wide photo", coordinates(100, 50), "rss", std::pair{75, 38}},
      {"tall photo", coordinates(60, 300), "", std::pair{15, 75}},
      {"twitter avatar", coordinates(50, 50), "twitterSearch", std::pair{48, 48}},
      {"small image enlarged", coordinates(30, 30), "rss", std::pair{75, 75}},
      {"26 is kept", coordinates(26, 200), "rss", std::pair{10, 75}},
      {"25 wide dropped", coordinates(25, 200), "rss", std::nullopt},
      {"25 high dropped", coordinates(200, 25), "rss", std::nullopt},
      {"turned photo measured upright", coordinates(40, 100, ImageOrientation::Right), "rss",
       std::pair{75, 30}},
  };
  for (const Case& c : cases) {
    const auto thumb = thumbnailImage(c.image, c.type);
    ASSERT_EQ(thumb.has_value(), c.expected.has_value()) << c.label;
    if (!thumb) continue;
    EXPECT_EQ(thumb->width, c.expected->first) << c.label;
    EXPECT_EQ(thumb->height, c.expected->second) << c.label;
    EXPECT_EQ(thumb->orientation, ImageOrientation::Up) << c.label;
  }
}

}  // namespace
}  // namespace core
