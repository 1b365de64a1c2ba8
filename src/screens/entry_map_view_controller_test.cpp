/*
 * Drives EntryMapViewController through a real navigation controller and checks which pins appear,
 * which region the map is asked to show, and how callouts and their buttons behave. Each TEST_F
 * builds its screen with show(), which loads both views so viewDidLoad has already placed the pins
 * and set the region. pins() and fitted() then read the map view back. Every expected region is
 * built from a CoordinateBox over the same points and passed through regionThatFits, because the
 * map reshapes a requested region to fit its frame.
 */
#include "screens/entry_map_view_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_dump.h"
#include "screens/entry_view_controller.h"
#include "support/run_loop_wait.h"

namespace screens {
namespace {

using platform::CoordinateRegion;
using platform::LocationCoordinate2D;

// Uses the title as the guid too. An empty `summary` leaves the entry's summary unset rather than
// set to "".
core::Entry placeAt(const std::string& title, std::optional<core::GeoPoint> point,
                    std::string summary = "") {
  core::Entry entry;
  entry.guid = title;
  entry.title = title;
  entry.geoPoint = point;
  if (!summary.empty()) entry.summary = std::move(summary);
  return entry;
}

std::shared_ptr<core::Feed> feedOf(std::vector<core::Entry> entries) {
  auto feed = std::make_shared<core::Feed>();
  feed->entries.assign(entries.begin(), entries.end());
  return feed;
}

platform::Location userAt(double latitude, double longitude) {
  platform::Location location;
  location.latitude = latitude;
  location.longitude = longitude;
  return location;
}

void expectRegion(const CoordinateRegion& region, LocationCoordinate2D center, double latSpan,
                  double lngSpan) {
  EXPECT_NEAR(region.center.latitude, center.latitude, 1e-5);
  EXPECT_NEAR(region.center.longitude, center.longitude, 1e-5);
  EXPECT_NEAR(region.span.latitudeDelta, latSpan, 1e-5);
  EXPECT_NEAR(region.span.longitudeDelta, lngSpan, 1e-5);
}

class EntryMapViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::RunLoop::setMainThread(); }

  // The navigation controller holds the screen as its root. Asking for both views loads them, so
  // the pins and region exist once this returns.
  EntryMapViewController& show(std::shared_ptr<core::Feed> feed,
                               std::optional<platform::Location> user,
                               int storyIndex = EntryMapViewController::kAllEntries) {
    map_ = std::make_shared<EntryMapViewController>(std::move(feed), user, storyIndex);
    nav_ = std::make_shared<platform::NavigationController>(map_);
    (void)nav_->view();
    (void)map_->view();
    return *map_;
  }

  // The titles of the pins on the map, with the story index of entry pins.
  std::vector<std::string> pins() const {
    std::vector<std::string> titles;
    for (const auto& annotation : map_->mapView()->annotations()) {
      std::string title = annotation->title();
      if (auto* entry = dynamic_cast<EntryAnnotation*>(annotation.get()))
        title += " #" + std::to_string(entry->entryIndex());
      titles.push_back(title);
    }
    return titles;
  }

  // The region as the map was asked to show it: the box's region, fitted to the view.
  CoordinateRegion fitted(CoordinateRegion region) const {
    return map_->mapView()->regionThatFits(region);
  }

  std::shared_ptr<EntryMapViewController> map_;
  std::shared_ptr<platform::NavigationController> nav_;
};

TEST(CoordinateBoxTest, RegionCentresTheBoxAndSparesATenth) {
  struct Case {
    const char* name;
    std::vector<LocationCoordinate2D> points;
    LocationCoordinate2D center;
    double latSpan;
    double lngSpan;
  };
  // Trace of "three places": latitudes run from -1 to 3, giving centre 1 and span 4 × 1.1 = 4.4.
  // Longitudes run from -5 to 5, giving centre 0 and span 10 × 1.1 = 11. A single repeated point
  // has zero spans.
  const Case cases[] = {
      {"entry and user", {{10, 20}, {12, 18}}, {11, 19}, 2.2, 2.2},
      {"one place", {{10, 20}, {10, 20}}, {10, 20}, 0, 0},
      {"three places", {{-1, 5}, {3, -5}, {0, 0}}, {1, 0}, 4.4, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinateBox box;
    EXPECT_TRUE(box.isEmpty());
    for (const auto& point : c.points) box.add(point);
    expectRegion(box.region(), c.center, c.latSpan, c.lngSpan);
  }
}

TEST_F(EntryMapViewControllerTest, EveryPositionedEntryAndTheUserGetAPinInOneRegion) {
  // "Nowhere" has no position, so it gets no pin, and "Fort" keeps story index 2.
  EntryMapViewController& screen =
      show(feedOf({placeAt("Quay", core::GeoPoint{10, 20}), placeAt("Nowhere", std::nullopt),
                   placeAt("Fort", core::GeoPoint{11, 19})}),
           userAt(12, 18));
  EXPECT_EQ(pins(), (std::vector<std::string>{"Quay #0", "Fort #2", "Your Location"}));
  CoordinateBox box;
  for (LocationCoordinate2D p : {LocationCoordinate2D{10, 20}, {11, 19}, {12, 18}}) box.add(p);
  EXPECT_EQ(screen.mapView()->region(), fitted(box.region()));
  EXPECT_EQ(screen.mapView()->frame(), screen.view()->bounds());
  EXPECT_TRUE(screen.hidesBottomBarWhenPushed());
  // Landscape is refused, which is the base class's portrait-only answer.
  EXPECT_FALSE(screen.shouldAutorotateToInterfaceOrientation(platform::kInterfaceOrientationLandscapeLeft));

  // Entry pins are purple with a disclosure button naming their story; the user's is red.
  const std::string dump = platform::dumpViewTree(*screen.mapView());
  EXPECT_NE(dump.find("PinAnnotationView"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"purple Quay\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"red Your Location\""), std::string::npos) << dump;
  // Each pin is checked for its reuse identifier. Only entry pins carry a right callout button,
  // whose tag is the entry's story index.
  for (const auto& annotation : screen.mapView()->annotations()) {
    auto* pin = dynamic_cast<platform::PinAnnotationView*>(
        screen.mapView()->viewForAnnotation(*annotation));
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->animatesDrop());
    EXPECT_TRUE(pin->canShowCallout());
    if (auto* entry = dynamic_cast<EntryAnnotation*>(annotation.get())) {
      EXPECT_EQ(pin->reuseIdentifier(), EntryMapViewController::kEntryAnnotationIdentifier);
      ASSERT_NE(pin->rightCalloutAccessoryView(), nullptr);
      EXPECT_EQ(pin->rightCalloutAccessoryView()->tag(), entry->entryIndex());
    } else {
      EXPECT_EQ(pin->reuseIdentifier(), EntryMapViewController::kUserAnnotationIdentifier);
      EXPECT_EQ(pin->rightCalloutAccessoryView(), nullptr);
    }
  }
}

TEST_F(EntryMapViewControllerTest, AOneEntryMapAlsoKeepsTheFirstEntryInView) {
  std::vector<core::Entry> entries;
  for (int i = 0; i < 5; ++i)
    entries.push_back(placeAt("E" + std::to_string(i), core::GeoPoint{float(i), float(2 * i)}));
  // Story 3 sits at (3, 6). The region must also cover the first entry at (0, 0) and the user at
  // (1, 1), so the box spans latitudes 0..3 and longitudes 0..6.
  EntryMapViewController& screen = show(feedOf(entries), userAt(1, 1), 3);
  EXPECT_EQ(pins(), (std::vector<std::string>{"E3 #3", "Your Location"}));
  CoordinateBox box;
  for (LocationCoordinate2D p : {LocationCoordinate2D{0, 0}, {3, 6}, {1, 1}}) box.add(p);
  EXPECT_EQ(screen.mapView()->region(), fitted(box.region()));
}

TEST_F(EntryMapViewControllerTest, AnEmptyFeedShowsOnlyTheUserAndAStoryPastTheEndNothing) {
  struct Case {
    const char* name;
    std::vector<core::Entry> entries;
    std::optional<platform::Location> user;
    int storyIndex;
    std::vector<std::string> pins;
  };
  // A story index past the end, or a feed with no positioned entry, leaves only the user's pin.
  // With no user position either, the map stays at a default-constructed region.
  const Case cases[] = {
      {"empty feed", {}, userAt(54.3, -2.7), EntryMapViewController::kAllEntries, {"Your Location"}},
      {"nothing known", {}, std::nullopt, EntryMapViewController::kAllEntries, {}},
      {"story past the end", {placeAt("A", core::GeoPoint{2, 2})}, userAt(2, 2), 7, {"Your Location"}},
      {"no positions", {placeAt("A", std::nullopt)}, userAt(2, 2), 0, {"Your Location"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryMapViewController& screen = show(feedOf(c.entries), c.user, c.storyIndex);
    EXPECT_EQ(pins(), c.pins);
    // With a user position the region is centred on the user. Only latitude is checked, since
    // fitting may change the spans.
    if (c.user) {
      EXPECT_NEAR(screen.mapView()->region().center.latitude, c.user->latitude, 1e-9);
    } else {
      EXPECT_EQ(screen.mapView()->region(), CoordinateRegion{});
    }
  }
}

TEST_F(EntryMapViewControllerTest, CalloutsShowThePlainSummaryAndTheButtonOpensTheStory) {
  EntryAnnotation annotation(
      placeAt("Quay", core::GeoPoint{1.5f, -2.25f}, "Fish<br>market<p>\nat\tdawn &amp; dusk"));
  EXPECT_EQ(annotation.title(), "Quay");
  EXPECT_EQ(annotation.subtitle(), "Fish market at dawn & dusk");
  EXPECT_EQ(annotation.coordinate(), (LocationCoordinate2D{1.5, -2.25}));
  EXPECT_EQ(UserAnnotation(userAt(3, 4)).coordinate(), (LocationCoordinate2D{3, 4}));

  EntryMapViewController& screen = show(
      feedOf({placeAt("A", core::GeoPoint{1, 1}), placeAt("B", core::GeoPoint{2, 2})}), std::nullopt);
  // Annotation 1 is "B". Tapping its disclosure button pushes a story page on top of the map.
  auto* pin = screen.mapView()->viewForAnnotation(*screen.mapView()->annotations()[1]);
  auto* button = dynamic_cast<platform::Button*>(pin->rightCalloutAccessoryView());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->buttonType(), platform::Button::Type::DetailDisclosure);
  button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  auto* story = dynamic_cast<EntryViewController*>(nav_->topViewController());
  ASSERT_NE(story, nullptr);
  EXPECT_EQ(nav_->viewControllers().size(), 2u);

  // A tag past the entries opens nothing.
  (void)nav_->popViewControllerAnimated(false);
  // Tag 5 names no entry in this two-entry feed, so the tap must leave the map on top.
  button->setTag(5);
  button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_EQ(nav_->topViewController(), map_.get());
}

TEST_F(EntryMapViewControllerTest, AReusedEntryPinOpensTheStoryOfTheEntryItShowsNow) {
  EntryMapViewController& screen =
      show(feedOf({placeAt("A", core::GeoPoint{1, 1}), placeAt("B", core::GeoPoint{2, 2}),
                   placeAt("C", core::GeoPoint{3, 3})}),
           std::nullopt);
  platform::MapView& map = *screen.mapView();
  // Once this annotation is removed, the next entry pin reuses its view by identifier. The reused
  // view's button tag must then follow the new annotation's index, 2, and not keep the old one.
  const std::shared_ptr<platform::MapAnnotation> first = map.annotations()[0];
  platform::AnnotationView* firstPin = map.viewForAnnotation(*first);
  map.removeAnnotation(*first);
  auto again = std::make_shared<EntryAnnotation>(placeAt("C", core::GeoPoint{3, 3}));
  again->setEntryIndex(2);
  map.addAnnotation(again);
  EXPECT_EQ(map.viewForAnnotation(*again), firstPin);
  EXPECT_EQ(firstPin->rightCalloutAccessoryView()->tag(), 2);
}

TEST_F(EntryMapViewControllerTest, TheActivityIndicatorShowsWhileTheMapLoads) {
  platform::Application& app = platform::Application::sharedApplication();
  app.setNetworkActivityIndicatorVisible(false);
  show(feedOf({placeAt("A", core::GeoPoint{1, 1})}), std::nullopt);
  // The indicator is on as soon as the map starts loading, and must go off once loading has
  // finished.
  EXPECT_TRUE(app.networkActivityIndicatorVisible());
  ASSERT_TRUE(testsupport::waitFor([&] { return !app.networkActivityIndicatorVisible(); }));
}

TEST_F(EntryMapViewControllerTest, OnScreenTheMapFillsTheViewItsContainerGaveIt) {
  // In this test the map screen is pushed onto a navigation controller that is already on screen.
  // That way its view gets the container's size instead of the fixed 460-point height.
  nav_ = std::make_shared<platform::NavigationController>(
      std::make_shared<platform::ViewController>());
  (void)nav_->view();
  nav_->viewWillAppear(false);
  nav_->viewDidAppear(false);
  map_ = std::make_shared<EntryMapViewController>(
      feedOf({placeAt("A", core::GeoPoint{10, 20})}), userAt(12, 18));
  nav_->pushViewController(map_, false);
  platform::MapView& map = *map_->mapView();
  EXPECT_EQ(map.frame(), map_->view()->bounds());
  EXPECT_NE(map.frame().height(), 460);
  // The region still centres the places and now has the view's shape.
  EXPECT_EQ(map.region(), map.regionThatFits(map.region()));
  EXPECT_NEAR(map.region().center.latitude, 11, 1e-6);
  // The region's longitude-to-latitude span ratio matches the frame's width-to-height ratio, so
  // the region follows the view's shape.
  EXPECT_NEAR(map.region().span.longitudeDelta / map.region().span.latitudeDelta,
              map.frame().width() / map.frame().height(), 1e-6);
}

}  // namespace
}  // namespace screens
