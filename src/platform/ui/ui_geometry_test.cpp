/*
 * Tests for the geometry, colour and image helpers: rectangle overlap, composing and inverting
 * affine transforms, lifting an affine transform into a 4 x 4 one, clamping and formatting
 * colours, and reading an image's size from its file header. Each test builds its values directly
 * and checks the results. The image test writes its files into a temporary directory that lasts
 * only as long as the test.
 */
#include "platform/ui/ui_geometry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(UIGeometryTest, RectIntersectsOnlyWithSharedArea) {
  struct Case {
    Rect a, b;
    bool expected;
  };
  // Rects are given as origin then size. In the last case, a spans y 95 to 190 and b spans y 0 to
  // 100, so they share a strip 5 high. In the second case, a ends at x 10 where b begins, and the
  // third case has zero width.
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, true},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, false},  // touching edges share no area
      {{0, 0, 10, 10}, {2, 2, 0, 5}, false},     // empty
      {{0, 95, 320, 95}, {0, 0, 320, 100}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.b.minX() << "," << c.b.minY();
}

TEST(UIGeometryTest, InvertedTransformUndoesItOrIsNone) {
  // The later checks show that concat applies the left transform first, so a point is rotated,
  // then scaled, then moved.
  const AffineTransform t = AffineTransform::rotation(0.5f)
                                .concat(AffineTransform::scale(2, 3))
                                .concat(AffineTransform::translation(7, -4));
  const auto undo = t.inverted();
  ASSERT_TRUE(undo.has_value());
  const Point back = undo->apply(t.apply({11, 13}));
  EXPECT_NEAR(back.x, 11, 1e-4);
  EXPECT_NEAR(back.y, 13, 1e-4);
  // A zero x scale collapses the plane onto a line, so no inverse exists.
  EXPECT_FALSE(AffineTransform::scale(0, 1).inverted().has_value());
  // The linear part has proportional rows, 1 and 2 against 2 and 4, so its determinant 1*4 - 2*2
  // is 0.
  EXPECT_FALSE((AffineTransform{1, 2, 2, 4, 0, 0}).inverted().has_value());
}

TEST(UIGeometryTest, TransformConcatAppliesLeftThenRight) {
  auto t = AffineTransform::scale(2, 3).concat(AffineTransform::translation(10, 20));
  // Scale runs first: (1, 1) scales to (2, 3), and the translation then gives (12, 23).
  EXPECT_EQ(t.apply({1, 1}), (Point{12, 23}));
  EXPECT_TRUE(AffineTransform::identity().isIdentity());
  EXPECT_FALSE(t.isIdentity());
}

TEST(UIGeometryTest, A3DTransformFromAnAffineOneMovesThePlaneAlike) {
  const AffineTransform affine =
      AffineTransform::rotation(0.5f).concat(AffineTransform::translation(10, 20));
  const Transform3D m = Transform3D::fromAffine(affine);
  // A point of the plane is the row (x, y, 0, 1).
  for (Point p : {Point{0, 0}, Point{3, -4}, Point{100, 7}}) {
    const Point expected = affine.apply(p);
    // Points are rows multiplied on the left, so the translation sits in m41 and m42.
    EXPECT_FLOAT_EQ(p.x * m.m11 + p.y * m.m21 + m.m41, expected.x);
    EXPECT_FLOAT_EQ(p.x * m.m12 + p.y * m.m22 + m.m42, expected.y);
  }
  // Depth is left alone.
  EXPECT_EQ(m.m33, 1);
  EXPECT_EQ(m.m43, 0);
  EXPECT_EQ(m.m44, 1);
  EXPECT_TRUE(Transform3D::fromAffine(AffineTransform::identity()).isIdentity());
  EXPECT_FALSE(m.isIdentity());
}

TEST(UIGeometryTest, ColorClampsComponents) {
  // Each component is clamped to [0, 1]: 2 becomes 1, -1 becomes 0, 3 becomes 1, and 0.5 is kept.
  EXPECT_EQ(Color::fromRGBA(2, -1, 0.5f, 3), (Color{1, 0, 0.5f, 1}));
  EXPECT_EQ(Color::fromWhite(0.5f).description(), "{0.500, 0.500, 0.500, 1.000}");
}

TEST(UIGeometryTest, ImageSizeComesFromThePngHeader) {
  testsupport::TempDir dir;
  auto path = dir.path() / "pic.png";
  {
    std::ofstream out(path, std::ios::binary);
    // Only a header is written, with no image data, so the size must come from the header alone.
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                    'I',  'H', 'D', 'R', 0,    0,    1,    0x40, 0, 0, 0, 44};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  auto image = Image::imageWithContentsOfFile(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{320, 44}));
  EXPECT_EQ(image->name(), "pic.png");

  auto notPng = dir.path() / "x.png";
  // The file has the right extension but the wrong content, so it is rejected by content.
  std::ofstream(notPng) << "GIF89a not a png at all....";
  EXPECT_FALSE(Image::imageWithContentsOfFile(notPng));
  // A file that does not exist also gives a null image.
  EXPECT_FALSE(Image::imageWithContentsOfFile(dir.path() / "missing.png"));
}

}  // namespace
}  // namespace platform
