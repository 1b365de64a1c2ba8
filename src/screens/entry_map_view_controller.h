// EntryMapViewController: geo-tagged feed entries as pins on a map together with the
// user's position, in a region that shows all of them. A pin's callout gives the entry's
// title and its summary as plain text; the callout's disclosure button opens the story
// page. The geo feed list opens it for all entries or for one.
//
// Entries without a position get no pin and take no part in the region (a pin at 0, 0
// would stretch the map over half the earth). The region starts from the first entry that
// has a position; a map for one entry also keeps that first position in view. With no
// positioned entry (an empty feed) the map shows the user's pin alone, and without a
// known user position nothing is placed for the user either.
//
// Ownership: the screen shares the feed (read under its mutex) and owns its map view
// (through its view), which owns the pins; the annotations are shared with the map.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "platform/device/location_manager.h"
#include "platform/ui/button.h"
#include "platform/ui/map_view.h"
#include "platform/ui/view_controller.h"

namespace screens {

// The pin of one entry: its title, its summary without tags and line breaks, its point.
class EntryAnnotation : public platform::MapAnnotation {
 public:
  // initWithEntry:
  explicit EntryAnnotation(core::Entry entry);

  platform::LocationCoordinate2D coordinate() const override;
  std::string title() const override { return entry_.title.value_or(""); }
  // The summary with every tag replaced by a blank and every tab and line end removed.
  std::string subtitle() const override { return subtitle_; }

  const core::Entry& entry() const { return entry_; }
  int entryIndex() const { return entryIndex_; }
  void setEntryIndex(int index) { entryIndex_ = index; }

 private:
  core::Entry entry_;
  std::string subtitle_;
  int entryIndex_ = 0;
};

// The user's pin.
class UserAnnotation : public platform::MapAnnotation {
 public:
  static constexpr std::string_view kTitle = "Your Location";
  // initWithLocation:
  explicit UserAnnotation(platform::Location userLocation) : userLocation_(userLocation) {}

  platform::LocationCoordinate2D coordinate() const override {
    return {userLocation_.latitude, userLocation_.longitude};
  }
  std::string title() const override { return std::string(kTitle); }
  const platform::Location& userLocation() const { return userLocation_; }

 private:
  platform::Location userLocation_;
};

// The smallest box around some points, and the region that shows it with a tenth to
// spare on each axis.
class CoordinateBox {
 public:
  void add(platform::LocationCoordinate2D point);
  bool isEmpty() const { return empty_; }
  // Centre in the middle of the box; spans 1.1 times its sides.
  platform::CoordinateRegion region() const;
  double minLatitude() const { return minLatitude_; }
  double maxLatitude() const { return maxLatitude_; }
  double minLongitude() const { return minLongitude_; }
  double maxLongitude() const { return maxLongitude_; }

 private:
  bool empty_ = true;
  double minLatitude_ = 0;
  double maxLatitude_ = 0;
  double minLongitude_ = 0;
  double maxLongitude_ = 0;
};

class EntryMapViewController : public platform::ViewController, public platform::MapViewDelegate {
 public:
  // The story index that stands for "every entry".
  static constexpr int kAllEntries = -1;
  static constexpr std::string_view kEntryAnnotationIdentifier = "entryAnnotationIdentifier";
  static constexpr std::string_view kUserAnnotationIdentifier = "userAnnotationIdentifier";

  // initWithFeed:userLocation:storyIndex: (and initWithFeed:userLocation: for every
  // entry). `userLocation` is empty when no position is known yet.
  EntryMapViewController(std::shared_ptr<core::Feed> feed,
                         std::optional<platform::Location> userLocation,
                         int storyIndex = kAllEntries);
  ~EntryMapViewController() override;
  std::string_view className() const override { return "EntryMapViewController"; }

  void viewDidLoad() override;
  // The map fills the view as its container sized it, showing the same region.
  void viewDidAppear(bool animated) override;
  // Portrait only (the base's answer).

  // Adds the entry pins and fits the map's region around them and the user.
  void addEntryAnnotations();
  // The disclosure button of an entry pin: the story page of the entry it names.
  void rightCalloutClicked(platform::Button& button);

  // ---- MapViewDelegate ----
  std::unique_ptr<platform::AnnotationView> viewForAnnotation(
      platform::MapView& mapView,
      const std::shared_ptr<platform::MapAnnotation>& annotation) override;
  void mapViewWillStartLoadingMap(platform::MapView& mapView) override;
  void mapViewDidFinishLoadingMap(platform::MapView& mapView) override;
  void mapViewDidFailLoadingMap(platform::MapView& mapView, const platform::Error& error) override;

  const std::shared_ptr<core::Feed>& feed() const { return feed_; }
  int storyIndex() const { return storyIndex_; }
  const std::optional<platform::Location>& userLocation() const { return userLocation_; }
  // Null before the view is loaded.
  platform::MapView* mapView() const { return mapView_; }

 private:
  std::shared_ptr<core::Feed> feed_;
  int storyIndex_;
  std::optional<platform::Location> userLocation_;
  platform::MapView* mapView_ = nullptr;  // owned by the view
};

}  // namespace screens
