/*
 * A FeedTableViewController whose feed URL carries the device's last known position. The
 * constructor keeps the configured URL with a query mark ensured and subscribes to location
 * updates; only the first update triggers refreshEntries. Until then, or without a position, a
 * refresh only shows a waiting message; afterwards it rebuilds the URL from coordinates, runs the
 * base refresh and starts a reverse geocoder whose placemark fills the header label. Rows carrying
 * a geo point, and the "All" button, open a map screen.
 */
#include "screens/geo_feed_table_view_controller.h"

#include "core/brevora_location.h"
#include "core/network_check.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "screens/entry_map_view_controller.h"

namespace screens {

GeoFeedTableViewController::GeoFeedTableViewController(std::string url, std::string title)
    : FeedTableViewController(std::move(url), std::move(title)) {
  // The base URL is kept apart so each refresh appends fresh coordinates to it rather than to the
  // last built URL.
  originalRSSFeedURL_ = rssFeedUrl();
  if (originalRSSFeedURL_.find('?') == std::string::npos) originalRSSFeedURL_ += "?";
  // A member observation: it ends with this screen.
  locationObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(core::kDidUpdateLocationNotification), nullptr,
      [this](const platform::Notification&) { updateLocation(); });
}

// The observation and the geocoder are members, so they are released along with the screen their
// [this] captures point to.
GeoFeedTableViewController::~GeoFeedTableViewController() = default;

std::string GeoFeedTableViewController::feedURLForPosition(const std::string& original,
                                                           double latitude, double longitude) {
  return original + "&lat=" + platform::formatDouble(latitude, "%f") +
         "&lng=" + platform::formatDouble(longitude, "%f");
}

void GeoFeedTableViewController::viewDidLoad() {
  FeedTableViewController::viewDidLoad();
  // The item lives in this screen's navigation item, so the screen outlives its action.
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
      "All", platform::BarButtonItem::Style::Done,
      [this](platform::BarButtonItem&) { showAllGeoEntriesButtonPressed(); }));
}

// When location services are off, FeedTableViewController's appearance is skipped by calling
// MasterController's directly, so no refresh starts. The header is reset, the bar hidden and the
// alert shown on each such appearance.
void GeoFeedTableViewController::viewWillAppear(bool animated) {
  if (core::BrevoraLocation::sharedInstance().islocationServicesEnabled()) {
    FeedTableViewController::viewWillAppear(animated);
    return;
  }
  MasterController::viewWillAppear(animated);
  resetRefreshHeader();
  progressBarView()->setHidden(true);
  platform::AlertView::create(std::string(kLocationServicesAlertTitle),
                              std::string(kLocationServicesAlertMessage), nullptr, "OK")
      ->show();
  hasShownLocationServicesMessage_ = true;
}

void GeoFeedTableViewController::updateLocation() {
  // Later location updates do not refetch; only the first one starts a refresh.
  if (hasReceivedLocationNotification_) return;
  hasReceivedLocationNotification_ = true;
  refreshEntries();
}

void GeoFeedTableViewController::refreshEntries() {
  if (!core::NetworkCheck::hasInternet()) return;
  const std::optional<platform::Location>& position =
      core::BrevoraLocation::sharedInstance().lastKnownLocation();
  // Before the first update, or with no position yet, the bar shows an empty waiting state and the
  // refresh stops; the first update calls this again.
  if (!hasReceivedLocationNotification_ || !position) {
    ProgressBarView* bar = progressBarView();
    bar->progressView()->setProgress(0);
    bar->setAlpha(1.0f);
    bar->setHidden(false);
    bar->dataLabel()->setText(std::string(kWaitingForLocationText));
    return;
  }
  // The URL must be set before the base refresh, which downloads from it.
  setRssFeedUrl(feedURLForPosition(originalRSSFeedURL_, position->latitude, position->longitude));
  FeedTableViewController::refreshEntries();
  // A new geocoder replaces any earlier one still in flight.
  reverseGeocoder_ =
      std::make_unique<platform::ReverseGeocoder>(position->latitude, position->longitude);
  reverseGeocoder_->setDelegate(this);
  reverseGeocoder_->start();
}

void GeoFeedTableViewController::reverseGeocoderDidFindPlacemark(platform::ReverseGeocoder&,
                                                                 const platform::Placemark& placemark) {
  TESSIVANE_DLOG("reverse geocoding did finish");
  // The label reads "locality, administrativeArea"; it is set only when a header view exists.
  currentPlacemark_ = placemark;
  if (RefreshTableHeaderView* header = refreshHeaderView())
    header->placemarkLabel()->setText(placemark.locality + ", " + placemark.administrativeArea);
  reverseGeocoder_.reset();
}

void GeoFeedTableViewController::reverseGeocoderDidFailWithError(platform::ReverseGeocoder&,
                                                                 const platform::Error&) {
  TESSIVANE_DLOG("reverse geocoding did fail error");
  reverseGeocoder_.reset();
}

void GeoFeedTableViewController::showAllGeoEntriesButtonPressed() {
  // Shows every entry of the current feed around the last known position, if there is one.
  auto map = std::make_shared<EntryMapViewController>(
      feed(), core::BrevoraLocation::sharedInstance().lastKnownLocation());
  // Pushed only when the screen sits in a navigation controller; otherwise nothing happens.
  if (auto* nav = navigationController()) nav->pushViewController(map, true);
}

void GeoFeedTableViewController::didSelectRowAtIndexPath(platform::TableView& tableView,
                                                         platform::IndexPath indexPath) {
  std::optional<core::Entry> entry = entryAt(indexPath.row);
  // Rows past the feed or without a geo point keep the base selection behaviour.
  if (!entry || !entry->geoPoint) {
    FeedTableViewController::didSelectRowAtIndexPath(tableView, indexPath);
    return;
  }
  tableView.deselectRowAtIndexPath(indexPath, true);
  // The map gets the whole feed and the selected row's index.
  auto map = std::make_shared<EntryMapViewController>(
      feed(), core::BrevoraLocation::sharedInstance().lastKnownLocation(), indexPath.row);
  if (auto* nav = navigationController()) nav->pushViewController(map, true);
}

}  // namespace screens
