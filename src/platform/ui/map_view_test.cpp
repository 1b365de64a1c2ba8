/*
 * Checks MapView's region fitting with a table of view shapes and spans, then follows annotations
 * from being added to standing as pins at their coordinates. One test places views from a
 * recording delegate and traces the loading calls, removal and view reuse; the other checks the
 * red pins made without a delegate and a load that is still pending when the map goes away.
 * Coordinates are given as latitude then longitude, and points as x then y.
 */
#include "platform/ui/map_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/view_dump.h"
#include "support/run_loop_wait.h"

namespace platform {
namespace {

// A minimal annotation with a fixed coordinate; its title is the name, which shows up in the
// delegate's log and in each pin's dump text.
struct Place : MapAnnotation {
  Place(std::string n, double lat, double lng) : name(std::move(n)), where{lat, lng} {}
  LocationCoordinate2D coordinate() const override { return where; }
  std::string title() const override { return name; }
  std::string name;
  LocationCoordinate2D where;
};

// Logs every call it gets. viewForAnnotation first asks the map for a queued view with identifier
// "green" and makes a new green pin only when none comes back, so the log shows whether a view was
// reused.
struct RecordingDelegate : MapViewDelegate {
  std::vector<std::string> log;
  std::unique_ptr<AnnotationView> viewForAnnotation(
      MapView& map, const std::shared_ptr<MapAnnotation>& annotation) override {
    auto reused = map.dequeueReusableAnnotationViewWithIdentifier("green");
    log.push_back("view for " + annotation->title() + (reused ? " (reused)" : ""));
    if (reused) return reused;
    auto pin = std::make_unique<PinAnnotationView>(annotation, "green");
    pin->setPinColor(PinAnnotationView::PinColor::Green);
    return pin;
  }
  void mapViewWillStartLoadingMap(MapView&) override { log.push_back("will start loading"); }
  void mapViewDidFinishLoadingMap(MapView&) override { log.push_back("did finish loading"); }
};

// The span on the view's longer side grows by the view's aspect ratio. A 320 x 480 view is 480 /
// 320 = 1.5 times as tall as it is wide, so latitude 2 becomes 3; a 480 x 240 view turns longitude
// 1 into 2.
TEST(MapViewTest, RegionThatFitsKeepsTheCentreAndTakesTheViewsShape) {
  struct Case {
    const char* name;
    Rect frame;
    CoordinateSpan span;
    CoordinateSpan fitted;
  };
  const Case cases[] = {
      {"square view, square span", {0, 0, 300, 300}, {2.2, 2.2}, {2.2, 2.2}},
      {"tall view widens the latitude span", {0, 0, 320, 480}, {2, 2}, {3, 2}},
      {"wide view widens the longitude span", {0, 0, 480, 240}, {1, 1}, {1, 2}},
      {"a point gets the closest zoom", {0, 0, 100, 100}, {0, 0}, {0.002, 0.002}},
      {"negative spans count by size", {0, 0, 100, 100}, {-1, -1}, {1, 1}},
      {"at most the whole earth", {0, 0, 100, 100}, {500, 500}, {180, 360}},
      {"a view without size keeps the span", {}, {1, 3}, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapView map(c.frame);
    // The centre {11, 19} is expected back unchanged in every case; only the span is fitted.
    CoordinateRegion fitted = map.regionThatFits({{11, 19}, c.span});
    EXPECT_EQ(fitted.center, (LocationCoordinate2D{11, 19}));
    EXPECT_NEAR(fitted.span.latitudeDelta, c.fitted.latitudeDelta, 1e-9);
    EXPECT_NEAR(fitted.span.longitudeDelta, c.fitted.longitudeDelta, 1e-9);
  }
  MapView map(Rect(0, 0, 100, 100));
  // A centre latitude of 95, beyond the pole, is expected to come back as 90.
  EXPECT_EQ(map.regionThatFits({{95, 0}, {1, 1}}).center.latitude, 90);
}

TEST(MapViewTest, AnnotationViewsComeFromTheDelegateAndStandAtTheirCoordinates) {
  RunLoop::setMainThread();
  MapView map(Rect(0, 0, 200, 100));
  RecordingDelegate delegate;
  map.setDelegate(&delegate);
  auto harbour = std::make_shared<Place>("Harbour", 10, 20);
  auto quay = std::make_shared<Place>("Quay", 11, 22);
  map.addAnnotation(harbour);
  map.addAnnotation(quay);
  // Adding an annotation that is already there, or a null one, must leave the count at two.
  map.addAnnotation(quay);  // already there
  map.addAnnotation(nullptr);
  EXPECT_EQ(map.annotations().size(), 2u);
  map.setRegion({{10.5, 21}, {2, 4}}, false);

  // The centre of the region is the centre of the view; north is up.
  EXPECT_EQ(map.viewForAnnotation(*harbour)->center(), (Point{50, 75}));
  // Worked numbers for the 200 x 100 view with centre {10.5, 21} and span {2, 4}: Quay's x is 100
  // + (22 - 21) / 4 * 200 = 150 and its y is 50 - (11 - 10.5) / 2 * 100 = 25. Harbour works out to
  // x 50 and y 75 the same way.
  EXPECT_EQ(map.viewForAnnotation(*quay)->center(), (Point{150, 25}));
  // Each pin is 32 x 39 and sits centred on its point: Harbour's frame starts at x 50 - 16 = 34
  // and y 75 - 19.5 = 55.5.
  EXPECT_EQ(dumpViewTree(map),
            "MapView {0, 0, 200, 100} \"center {10.500000, 21.000000} span {2.000000, "
            "4.000000}\"\n"
            "  PinAnnotationView {34, 55.5, 32, 39} \"green Harbour\"\n"
            "  PinAnnotationView {134, 5.5, 32, 39} \"green Quay\"\n");

  // Loading starts at once and ends on the next turn of the loop.
  EXPECT_EQ(delegate.log.back(), "will start loading");
  // The finish call is posted, so it reaches the log only after the posted work has run.
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(delegate.log.back(), "did finish loading");

  // A removed annotation's view is handed out again for the next one.
  map.removeAnnotation(*harbour);
  // Removing an annotation drops its view from the map.
  EXPECT_EQ(map.viewForAnnotation(*harbour), nullptr);
  EXPECT_EQ(map.annotations().size(), 1u);
  auto lighthouse = std::make_shared<Place>("Lighthouse", 10.5, 21);
  map.addAnnotation(lighthouse);
  // The delegate's dequeue gets back the view that Harbour freed, and that view is then bound to
  // Lighthouse. Lighthouse lies at the region's centre, so its view stands at the view's middle,
  // {100, 50}.
  EXPECT_EQ(delegate.log.back(), "view for Lighthouse (reused)");
  EXPECT_EQ(map.viewForAnnotation(*lighthouse)->annotation(), lighthouse);
  EXPECT_EQ(map.viewForAnnotation(*lighthouse)->center(), (Point{100, 50}));
  // The delegate is declared after the map and is destroyed before it, so the map is unset from it
  // first.
  map.setDelegate(nullptr);
}

TEST(MapViewTest, WithoutADelegateAnnotationsGetRedPinsAndAPendingLoadDiesWithTheMap) {
  RunLoop::setMainThread();
  RecordingDelegate delegate;
  {
    MapView map(Rect(0, 0, 100, 100));
    auto here = std::make_shared<Place>("Here", 0, 0);
    map.addAnnotation(here);
    // With no delegate set, the map itself is expected to give a red PinAnnotationView.
    auto* pin = dynamic_cast<PinAnnotationView*>(map.viewForAnnotation(*here));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->pinColor(), PinAnnotationView::PinColor::Red);
    EXPECT_EQ(pin->dumpText(), "red Here");
    map.setDelegate(&delegate);
    // Setting the region starts a load, which logs "will start loading" at once and posts the
    // finish call.
    map.setRegion({{0, 0}, {0, 0}}, false);
    // A region without extent puts every pin in the middle.
    EXPECT_EQ(pin->center(), (Point{50, 50}));
  }
  // The map was destroyed at the end of the block, so running the posted work must not deliver
  // "did finish loading".
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(delegate.log, (std::vector<std::string>{"will start loading"}));
}

}  // namespace
}  // namespace platform
