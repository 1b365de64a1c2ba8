// GeoFeedTableViewController: the root screen of a "georss" module. A feed list whose
// feed URL is completed with the user's position before each download, whose refresh
// header shows the place name of that position, and whose geo-tagged entries open on a
// map ("All" in the bar shows every entry there).
//
// The first position from the location service starts the first download; until then
// the list shows its stored entries and says that it waits. Without location services
// the screen shows an alert at every appearance and downloads nothing.
//
// Ownership: as the feed list; the screen also owns its reverse geocoder and its
// observation of the location service, both of which end with it.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/notification_center.h"
#include "platform/device/reverse_geocoder.h"
#include "screens/feed_table_view_controller.h"

namespace screens {

class GeoFeedTableViewController : public FeedTableViewController,
                                   public platform::ReverseGeocoderDelegate {
 public:
  static constexpr std::string_view kWaitingForLocationText = "Waiting For Location Update...";
  static constexpr std::string_view kLocationServicesAlertTitle = "location services are required";
  static constexpr std::string_view kLocationServicesAlertMessage =
      "Location Services are required for this tab to work.  Please go into your settings and "
      "turn location services on.";

  // initWithFeed:title:
  GeoFeedTableViewController(std::string url, std::string title);
  ~GeoFeedTableViewController() override;
  std::string_view className() const override { return "GeoFeedTableViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // With the Internet and a position: downloads the feed for that position and looks up
  // its place name; with the Internet but no position yet: says that it waits.
  void refreshEntries() override;
  // A position arrived; the first one starts the download.
  void updateLocation();
  // "All": the map of every entry.
  void showAllGeoEntriesButtonPressed();
  // Entries with a position open the map at them; the others open as in the feed list.
  void didSelectRowAtIndexPath(platform::TableView& tableView,
                               platform::IndexPath indexPath) override;

  // ---- ReverseGeocoderDelegate ----
  void reverseGeocoderDidFindPlacemark(platform::ReverseGeocoder& geocoder,
                                       const platform::Placemark& placemark) override;
  void reverseGeocoderDidFailWithError(platform::ReverseGeocoder& geocoder,
                                       const platform::Error& error) override;

  // `original` followed by "&lat=" and "&lng=" with six decimals (POSIX format).
  static std::string feedURLForPosition(const std::string& original, double latitude,
                                        double longitude);

  bool hasReceivedLocationNotification() const { return hasReceivedLocationNotification_; }
  bool hasShownLocationServicesMessage() const { return hasShownLocationServicesMessage_; }
  // The module's URL, with "?" appended when it had none.
  const std::string& originalRSSFeedURL() const { return originalRSSFeedURL_; }
  const std::optional<platform::Placemark>& currentPlacemark() const { return currentPlacemark_; }
  platform::ReverseGeocoder* reverseGeocoder() const { return reverseGeocoder_.get(); }

 private:
  bool hasReceivedLocationNotification_ = false;
  bool hasShownLocationServicesMessage_ = false;
  std::string originalRSSFeedURL_;
  std::optional<platform::Placemark> currentPlacemark_;
  std::unique_ptr<platform::ReverseGeocoder> reverseGeocoder_;
  platform::NotificationCenter::Observation locationObservation_;
};

}  // namespace screens
