/*
 * Tests the clip outlines, the clipped image view's drawing, hit testing and tap delivery, and the
 * promo slider's clipping. The path and draw-command records of the platform test types are
 * compared with outlines and points computed by hand.
 */
#include "ads/mediora/mm_clipped_image_view.h"

#include <gtest/gtest.h>

#include "ads/mediora/mm_ad_network_promo_slider.h"
#include "ads/mediora/mm_clip_context.h"
#include "platform/ui/image.h"

namespace ads::mediora {
namespace {

using platform::DrawCommand;
using platform::PathElement;
using platform::Point;
using platform::Rect;
using Kind = PathElement::Kind;

// Each case gives the circle's bounding box as from and to corners: the 50-wide square is centred
// along the 300 side, which puts it at 125 to 175.
TEST(MMClipContextTest, TheMaxCircleIsTheSquareOfTheSmallerSideCentredAlongTheLongerOne) {
  struct Case {
    Rect rect;
    Point from, to;
  };
  const Case cases[] = {
      {Rect(0, 0, 300, 50), {125, 0}, {175, 50}},
      {Rect(0, 0, 50, 300), {0, 125}, {50, 175}},
      {Rect(0, 0, 40, 40), {0, 0}, {40, 40}},
      {Rect(7, 9, 300, 50), {125, 0}, {175, 50}},  // the rectangle's origin is not added
  };
  for (const auto& c : cases) {
    platform::Path path;
    addMaxCircle(path, c.rect);
    ASSERT_EQ(path.elements().size(), 1u);
    EXPECT_EQ(path.elements()[0].kind, Kind::Ellipse);
    EXPECT_EQ(path.elements()[0].point, c.from) << c.rect.width() << "x" << c.rect.height();
    EXPECT_EQ(path.elements()[0].end, c.to) << c.rect.width() << "x" << c.rect.height();
  }
}

// The moveTo placed beforehand must not show up, because the outline replaces the path.
TEST(MMClipContextTest, TheRoundedRectStartsAfreshOnWholeCoordinates) {
  platform::Path path;
  path.moveTo({1, 1});
  addRoundedRect(path, Rect(0.7f, 1.2f, 100.6f, 50.9f), 10);  // cut to 0, 1 .. 101, 52
  const std::vector<PathElement> expected{
      {Kind::MoveTo, {0, 11}, {}, 0},
      {Kind::ArcToPoint, {0, 1}, {10, 1}, 10},
      {Kind::LineTo, {91, 1}, {}, 0},
      {Kind::ArcToPoint, {101, 1}, {101, 11}, 10},
      {Kind::LineTo, {101, 42}, {}, 0},
      {Kind::ArcToPoint, {101, 52}, {91, 52}, 10},
      {Kind::LineTo, {10, 52}, {}, 0},
      {Kind::ArcToPoint, {0, 52}, {0, 42}, 10},
      {Kind::LineTo, {0, 11}, {}, 0},
      {Kind::Close, {}, {}, 0},
  };
  EXPECT_EQ(path.elements(), expected);
}

// The view's frame origin of (20, 20) does not move the shapes, because they are built from the
// bounds.
TEST(MMClipContextTest, EachClipTypeClipsToItsShape) {
  platform::View view(Rect(20, 20, 300, 50));
  for (const int type : {0, 1, 2, 3}) {
    platform::GraphicsContext context(platform::Size{300, 50});
    clipContextForClipType(context, view, type);
    const auto& clips = context.clipPaths();
    if (type == 1) {
      ASSERT_EQ(clips.size(), 1u);
      EXPECT_EQ(clips[0][0].kind, Kind::Ellipse);
      EXPECT_EQ(clips[0][0].point, (Point{125, 0}));
    } else if (type == 2) {
      ASSERT_EQ(clips.size(), 1u);
      EXPECT_EQ(clips[0][1], (PathElement{Kind::ArcToPoint, {0, 0}, {10, 0}, 10}));
    } else {
      EXPECT_TRUE(clips.empty()) << type;
      // Types 0 and 3 leave no clip and no draw commands at all.
      EXPECT_TRUE(context.commands().empty()) << type;
    }
  }
}

// Taps of one finger on a view, in its coordinates (the view lies at the window's origin).
std::vector<platform::Touch> tap(platform::View& view, Point at, int tapCount) {
  platform::Touch touch;
  touch.phase = platform::Touch::Phase::Ended;
  touch.location = at;
  touch.tapCount = tapCount;
  touch.view = &view;
  return {touch};
}

// Touches sent before any action is set must do nothing.
TEST(MMClippedImageViewTest, OnlySingleTapsInsideTheBoundsSendTheAction) {
  MMClippedImageView view(Rect(0, 0, 300, 50));
  int sent = 0;
  view.touchesEnded(tap(view, {10, 10}, 1), {});  // no action: nothing
  view.setAction([&](MMClippedImageView& from) {
    EXPECT_EQ(&from, &view);
    ++sent;
  });
  struct Case {
    Point at;
    int tapCount;
    int sends;
  };
  // Single taps inside count, and so do taps with a count of 0. Double taps, x = 310 and y = 50 do
  // not count, since y = 50 is the bottom edge and falls outside the bounds.
  const Case cases[] = {
      {{10, 10}, 1, 1}, {{10, 10}, 0, 1}, {{10, 10}, 2, 0}, {{310, 10}, 1, 0}, {{10, 50}, 1, 0},
  };
  for (const auto& c : cases) {
    sent = 0;
    view.touchesEnded(tap(view, c.at, c.tapCount), {});
    EXPECT_EQ(sent, c.sends) << c.at.x << "," << c.at.y << " taps " << c.tapCount;
  }
  // Each qualifying touch of the event counts.
  sent = 0;
  auto two = tap(view, {1, 1}, 1);
  two.push_back(tap(view, {2, 2}, 1)[0]);
  view.touchesEnded(two, {});
  EXPECT_EQ(sent, 2);
}

// The action resets the owning pointer in the middle of delivery, so the second touch must not be
// delivered.
TEST(MMClippedImageViewTest, AnActionThatDestroysTheViewEndsTheDelivery) {
  auto view = std::make_unique<MMClippedImageView>(Rect(0, 0, 100, 100));
  int sent = 0;
  view->setAction([&](MMClippedImageView&) {
    ++sent;
    view.reset();
  });
  auto touches = tap(*view, {1, 1}, 1);
  // The same touch twice would send twice if the view survived.
  touches.push_back(touches[0]);
  view->touchesEnded(touches, {});
  EXPECT_EQ(sent, 1);
}

// The cases check the strict radius of 25 around (150, 25), the origin being excluded for both
// shaped types, and the plain bounds for type 0, where x = 300 is outside.
TEST(MMClippedImageViewTest, PointsInsideTheClipShape) {
  MMClippedImageView view(Rect(0, 0, 300, 50));
  struct Case {
    int clipType;
    Point point;
    bool inside;
  };
  const Case cases[] = {
      {0, {0, 0}, true},    {1, {0, 0}, false},  {2, {0, 0}, false}, {1, {150, 25}, true},
      {1, {160, 40}, true}, {1, {150, 0}, false}, {1, {100, 25}, false}, {2, {1, 1}, true},
      {2, {299, 49}, true}, {0, {300, 10}, false},
  };
  for (const auto& c : cases) {
    view.setClipType(c.clipType);
    EXPECT_EQ(view.clipPointInside(c.point), c.inside)
        << "type " << c.clipType << " at " << c.point.x << "," << c.point.y;
  }
}

TEST(MMClippedImageViewTest, DrawsItsImageInsideItsShapeAndRedrawsOnChange) {
  auto image = std::make_shared<const platform::Image>("ad.png", platform::Size{10, 10});
  MMClippedImageView fromImage(image);
  // The constructor that takes an image always starts at 10 by 10, whatever the image's size.
  EXPECT_EQ(fromImage.frame(), Rect(0, 0, 10, 10));
  EXPECT_EQ(fromImage.clipType(), 0);
  EXPECT_FALSE(fromImage.isOpaque());
  EXPECT_EQ(fromImage.contentMode(), platform::ContentMode::Redraw);

  MMClippedImageView view(Rect(0, 0, 300, 50));
  view.setImage(image);
  view.setClipType(1);
  ASSERT_TRUE(view.displayIfNeeded());
  const auto& drawn = view.lastDrawing().commands();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().kind, DrawCommand::Kind::ClipToPath);
  EXPECT_EQ(drawn.back().kind, DrawCommand::Kind::DrawImage);
  EXPECT_EQ(drawn.back().rect, Rect(0, 0, 300, 50));
  // With nothing changed there is no redraw, and setting a new clip type makes the view dirty
  // again.
  EXPECT_FALSE(view.displayIfNeeded());
  view.setClipType(2);
  EXPECT_TRUE(view.displayIfNeeded());
}

// The promo slider is expected to clip to its shape before anything else it draws.
TEST(MMAdNetworkPromoSliderTest, DrawsInsideItsClipShape) {
  MMAdNetworkPromoSlider slider(Rect(0, 0, 300, 50));
  slider.setClipType(2);
  ASSERT_TRUE(slider.displayIfNeeded());
  ASSERT_FALSE(slider.lastDrawing().commands().empty());
  EXPECT_EQ(slider.lastDrawing().commands().front().kind, DrawCommand::Kind::ClipToPath);
}

}  // namespace
}  // namespace ads::mediora
