/*
 * Tests the position-aware feed list against the fixture's local server: how a position is
 * appended to the feed URL, that downloading waits for the first location update and happens once
 * for it, that the refresh header takes the reverse-geocoded place name, that without location
 * services every appearance alerts and nothing loads, and that tapping a row opens entries with a
 * position on the map and the others as stories. The location service is a shared instance that
 * outlives every screen, so the fixture resets it before and after each test and between the cases
 * of a loop.
 */
#include "screens/geo_feed_table_view_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/brevora_location.h"
#include "core/feed/feed_archiver.h"
#include "platform/device/device_settings.h"
#include "platform/ui/navigation_controller.h"
#include "screens/entry_map_view_controller.h"
#include "screens/entry_view_controller.h"
#include "support/screen_fixture.h"

namespace screens {
namespace {

using platform::ScopedSetting;
using platform::Value;
using testsupport::waitFor;

constexpr const char* kPlacesTitle = "Places";

// Two items, and only the first carries a georss:point, so the list always holds one entry with a
// position and one without; that is why two entries are expected after a download.
constexpr const char* kGeoFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:georss=\"http://www.georss.org/georss\">"
    "<channel><title>Places</title>"
    "<item><title>North quay</title><guid>quay</guid><georss:point>54.3210 -2.7450</georss:point>"
    "</item><item><title>Market</title><guid>market</guid></item></channel></rss>";

class GeoFeedTableViewControllerTest : public testsupport::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    core::BrevoraLocation::sharedInstance().resetForTesting();
  }

  void TearDown() override {
    // The navigation controller drops its reference first, so resetting list_ destroys the screen
    // and ends its observation of the location service before the service is reset below.
    nav_.reset();
    list_.reset();
    core::BrevoraLocation::sharedInstance().resetForTesting();
    ScreenFixture::TearDown();
  }

  // The list as the root of a navigation controller on screen.
  GeoFeedTableViewController& show(const std::string& url) {
    // Loading the navigation controller's view and sending it the appearance calls drives the
    // list's viewWillAppear, which is where the location-services check and alert run.
    list_ = std::make_shared<GeoFeedTableViewController>(url, kPlacesTitle);
    nav_ = std::make_shared<platform::NavigationController>(list_);
    (void)nav_->view();
    nav_->viewWillAppear(false);
    nav_->viewDidAppear(false);
    return *list_;
  }

  // The location service hears of a position.
  static void arrive(double latitude, double longitude) {
    platform::Location location;
    location.latitude = latitude;
    location.longitude = longitude;
    // Delivers the position as if the device had reported it; the screen's observation of the
    // service turns this into updateLocation.
    core::BrevoraLocation::sharedInstance().locationManager()->simulateUpdateForTesting(location);
  }

  // A null reverseGeocoder means the place-name lookup has come back, whether found or failed, so
  // all three conditions together mean download, reload and lookup are done.
  void settle() {
    ASSERT_TRUE(waitFor([this] {
      return core::FeedParser::feedQueue().operationCount() == 0 && !list_->reloading() &&
             !list_->reverseGeocoder();
    }));
  }

  // Targets are the path and query as the server received them, which is where the appended
  // position can be checked.
  std::vector<std::string> requestTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests()) targets.push_back(request.target);
    return targets;
  }

  // Gives each test a device position, so location services count as on; an empty Value turns them
  // off, as the alert test does.
  ScopedSetting location_{"location", Value("54.321,-2.745")};
  std::shared_ptr<GeoFeedTableViewController> list_;
  std::shared_ptr<platform::NavigationController> nav_;
};

TEST(GeoFeedURLTest, ThePositionFollowsTheLastParameterWithSixDecimals) {
  struct Case {
    const char* original;
    double latitude;
    double longitude;
    const char* url;
  };
  // Six-decimal rounding traced: 54.321 becomes 54.321000, -33.8688197 becomes -33.868820 and
  // 151.2092956 becomes 151.209296. The position is always added with "&", so a URL ending in "?"
  // gets "?&lat=".
  const Case cases[] = {
      {"http://h/geo?", 54.321, -2.745, "http://h/geo?&lat=54.321000&lng=-2.745000"},
      {"http://h/geo?city=kendal&n=5", 0, 0, "http://h/geo?city=kendal&n=5&lat=0.000000&lng=0.000000"},
      {"http://h/geo?", -33.8688197, 151.2092956, "http://h/geo?&lat=-33.868820&lng=151.209296"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GeoFeedTableViewController::feedURLForPosition(c.original, c.latitude, c.longitude),
              c.url);
  }
}

TEST_F(GeoFeedTableViewControllerTest, RequestsCarryThePositionAfterTheModulesQuery) {
  struct Case {
    const char* path;
    const char* original;  // the path of originalRSSFeedURL
    const char* target;
  };
  // "/geo" has no query, so the screen stores "/geo?" and the request becomes "/geo?&lat=..."; a
  // URL with a query keeps it whole and the position follows its last parameter.
  const Case cases[] = {
      {"/geo", "/geo?", "/geo?&lat=54.321000&lng=-2.745000"},
      {"/geo?city=kendal&n=5", "/geo?city=kendal&n=5",
       "/geo?city=kendal&n=5&lat=54.321000&lng=-2.745000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    core::BrevoraLocation::sharedInstance().resetForTesting();
    testsupport::HttpTestReply reply;
    reply.body = kGeoFeed;
    server_.enqueue(reply);
    // The server keeps the requests of earlier cases, so only the difference from this count is
    // checked.
    const std::size_t before = server_.requestCount();
    GeoFeedTableViewController& list = show(server_.url(c.path));
    EXPECT_EQ(list.originalRSSFeedURL(), server_.url(c.original));
    arrive(54.321, -2.745);
    settle();
    ASSERT_EQ(server_.requestCount(), before + 1);
    EXPECT_EQ(requestTargets().back(), c.target);
  }
}

TEST_F(GeoFeedTableViewControllerTest, TheListWaitsForThePositionAndTheFirstOneRefreshesOnce) {
  // This setting makes the reverse geocoder report that place, so the locality "Harbour Town" and
  // the full label can both be checked.
  ScopedSetting place(platform::kReverseGeocoderSetting, Value("Harbour Town, Cumbria"));
  testsupport::HttpTestReply reply;
  reply.body = kGeoFeed;
  server_.enqueue(reply);
  GeoFeedTableViewController& list = show(server_.url("/geo"));
  // Before any position, the progress bar is up with the waiting text and no request has been
  // made.
  EXPECT_FALSE(list.progressBarView()->isHidden());
  EXPECT_EQ(list.progressBarView()->dataLabel()->text(),
            GeoFeedTableViewController::kWaitingForLocationText);
  EXPECT_EQ(server_.requestCount(), 0u);

  arrive(54.321, -2.745);
  // Only the first arrival starts a download; the second only updates the known position, so the
  // count below stays 1.
  arrive(54.5, -2.5);  // later positions start nothing
  EXPECT_TRUE(list.hasReceivedLocationNotification());
  settle();
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(list.entryCount(), 2u);
  EXPECT_TRUE(list.progressBarView()->isHidden());
  // The header names the place of the position.
  ASSERT_TRUE(list.currentPlacemark());
  EXPECT_EQ(list.currentPlacemark()->locality, "Harbour Town");
  EXPECT_EQ(list.refreshHeaderView()->placemarkLabel()->text(), "Harbour Town, Cumbria");

  // A pull uses the position known then.
  server_.enqueue(reply);
  // Dragging past the top and releasing triggers a pull refresh, which uses the latest position
  // (54.5, -2.5), even though that arrival started nothing itself.
  platform::ScrollView& table = *list.tableView();
  table.setContentOffset({0, -70});
  table.endDragging(false);
  settle();
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(requestTargets().back(), "/geo?&lat=54.500000&lng=-2.500000");
}

TEST_F(GeoFeedTableViewControllerTest, APlaceNameThatCannotBeFoundLeavesTheHeaderAlone) {
  testsupport::HttpTestReply reply;
  reply.body = kGeoFeed;
  server_.enqueue(reply);
  GeoFeedTableViewController& list = show(server_.url("/geo"));
  // No geocoder setting is in place here, so the lookup fails: no placemark is stored, the
  // geocoder is released and the header label stays empty.
  arrive(1, 2);
  settle();
  EXPECT_FALSE(list.currentPlacemark());
  EXPECT_EQ(list.reverseGeocoder(), nullptr);
  EXPECT_EQ(list.refreshHeaderView()->placemarkLabel()->text(), "");
}

TEST_F(GeoFeedTableViewControllerTest, WithoutLocationServicesEveryAppearanceAlertsAndNothingLoads) {
  ScopedSetting off("location", Value());
  GeoFeedTableViewController& list = show(server_.url("/geo"));
  const auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  const auto& alert = alerts.front();
  EXPECT_EQ(alert->title(), GeoFeedTableViewController::kLocationServicesAlertTitle);
  EXPECT_EQ(alert->message(), GeoFeedTableViewController::kLocationServicesAlertMessage);
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(list.progressBarView()->isHidden());
  EXPECT_TRUE(list.hasShownLocationServicesMessage());

  // Disappearing and appearing again runs viewWillAppear a second time, which alerts again; still
  // no request is made and no parse operation is queued.
  nav_->viewWillDisappear(false);
  nav_->viewDidDisappear(false);
  nav_->viewWillAppear(false);
  nav_->viewDidAppear(false);
  EXPECT_EQ(platform::AlertView::shownAlerts().size(), 2u);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(core::FeedParser::feedQueue().operationCount(), 0u);
}

TEST_F(GeoFeedTableViewControllerTest, PlacesOpenOnTheMapAndOtherEntriesAsStories) {
  // The stored feed is archived under the list's title, so the list shows these entries; quay has
  // a geoPoint and becomes row 0, market has none and becomes row 1.
  auto stored = std::make_shared<core::Feed>();
  core::Entry quay;
  quay.guid = quay.title = "quay";
  quay.geoPoint = core::GeoPoint{54.321f, -2.745f};
  core::Entry market;
  market.guid = market.title = "market";
  stored->entries = {quay, market};
  ASSERT_TRUE(core::FeedArchiver::startBackgroundArchiveWrite(
      stored, *core::FeedArchiver::archivePath(kPlacesTitle)));
  GeoFeedTableViewController& list = show("http://127.0.0.1:1/geo");
  arrive(54.3, -2.7);
  settle();

  list.didSelectRowAtIndexPath(*list.tableView(), {0, 0});
  auto* map = dynamic_cast<EntryMapViewController*>(nav_->topViewController());
  ASSERT_NE(map, nullptr);
  // Row 0 opens the map at story index 0, on the list's own feed, with the user position from the
  // arrival above (54.3).
  EXPECT_EQ(map->storyIndex(), 0);
  EXPECT_EQ(map->feed(), list.feed());
  ASSERT_TRUE(map->userLocation());
  EXPECT_DOUBLE_EQ(map->userLocation()->latitude, 54.3);
  (void)nav_->popViewControllerAnimated(false);

  list.didSelectRowAtIndexPath(*list.tableView(), {0, 1});
  EXPECT_NE(dynamic_cast<EntryViewController*>(nav_->topViewController()), nullptr);
  (void)nav_->popViewControllerAnimated(false);

  // "All" in the bar: every entry.
  const auto& all = list.navigationItem().rightBarButtonItem();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->title(), "All");
  EXPECT_EQ(all->style(), platform::BarButtonItem::Style::Done);
  all->tap();
  map = dynamic_cast<EntryMapViewController*>(nav_->topViewController());
  ASSERT_NE(map, nullptr);
  // "All" opens the same map with the kAllEntries index instead of one story.
  EXPECT_EQ(map->storyIndex(), EntryMapViewController::kAllEntries);
}

}  // namespace
}  // namespace screens
