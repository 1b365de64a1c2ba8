/*
 * Puts a feed's entries that have a position on a map as purple pins, plus a red pin for the
 * user's position when one was given. Either every entry or the one at storyIndex_ is placed.
 * viewDidLoad builds the map with this screen as its delegate and then adds the pins. While adding
 * them it grows a CoordinateBox and fits the map's region to it. viewForAnnotation gives each
 * entry pin a disclosure button tagged with its entry index, and a tap pushes that entry's story
 * onto the navigation stack. The map's loading callbacks turn the network activity indicator on
 * and off.
 */
#include "screens/entry_map_view_controller.h"

#include <cmath>

#include "core/feed/abstract_parser.h"
#include "core/regex.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "screens/entry_view_controller.h"
#include "screens/network_activity.h"
#include "screens/shared_feed.h"

namespace screens {

namespace {

// "%f" writes six decimals, so 51.5 is logged as 51.500000.
std::string degrees(double value) {
  return platform::formatDouble(value, "%f");
}

// Widens the point's lat and lng to the doubles a map coordinate holds.
platform::LocationCoordinate2D pointOf(const core::GeoPoint& point) {
  return {static_cast<double>(point.lat), static_cast<double>(point.lng)};
}

}  // namespace

// ---- annotations ----

EntryAnnotation::EntryAnnotation(core::Entry entry) : entry_(std::move(entry)) {
  // Without a summary the subtitle stays empty. Otherwise every tag is replaced by a blank before
  // the text is turned into plain story text.
  if (entry_.summary) {
    // A line break becomes a blank, not nothing: the words on either side stay apart.
    subtitle_ = core::plainStoryText(
        core::stringByReplacingOccurrencesOfRegex(*entry_.summary, "<[^>]*>", " "));
  }
}

platform::LocationCoordinate2D EntryAnnotation::coordinate() const {
  // An entry without a position reports the default coordinate. addEntryAnnotations never places
  // such an entry.
  return entry_.geoPoint ? pointOf(*entry_.geoPoint) : platform::LocationCoordinate2D{};
}

// ---- region ----

void CoordinateBox::add(platform::LocationCoordinate2D point) {
  // The first point sets both the minimum and the maximum. Later points only widen the box.
  if (empty_) {
    minLatitude_ = maxLatitude_ = point.latitude;
    minLongitude_ = maxLongitude_ = point.longitude;
    empty_ = false;
    return;
  }
  minLatitude_ = std::min(minLatitude_, point.latitude);
  maxLatitude_ = std::max(maxLatitude_, point.latitude);
  minLongitude_ = std::min(minLongitude_, point.longitude);
  maxLongitude_ = std::max(maxLongitude_, point.longitude);
}

// Example: points at (10, 20) and (14, 30) give a centre of (14 − 2, 20 + 5) = (12, 25) and spans
// of 4 × 1.1 = 4.4 and 10 × 1.1 = 11. A single point gives spans of zero.
platform::CoordinateRegion CoordinateBox::region() const {
  platform::CoordinateRegion region;
  region.center.latitude = maxLatitude_ - (maxLatitude_ - minLatitude_) / 2;
  region.center.longitude = minLongitude_ + (maxLongitude_ - minLongitude_) / 2;
  // The extra tenth keeps the outermost pins off the edge of the map.
  region.span.latitudeDelta = std::fabs(maxLatitude_ - minLatitude_) * 1.1;
  region.span.longitudeDelta = std::fabs(maxLongitude_ - minLongitude_) * 1.1;
  return region;
}

// ---- screen ----

EntryMapViewController::EntryMapViewController(std::shared_ptr<core::Feed> feed,
                                               std::optional<platform::Location> userLocation,
                                               int storyIndex)
    : feed_(std::move(feed)), storyIndex_(storyIndex), userLocation_(userLocation) {
  setHidesBottomBarWhenPushed(true);
}

EntryMapViewController::~EntryMapViewController() {
  // The map may outlive this screen, so it must not call back into it after destruction.
  if (mapView_) mapView_->setDelegate(nullptr);
}

void EntryMapViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const platform::Rect bounds = view()->bounds();
  auto map = std::make_unique<platform::MapView>(
      platform::Rect(0, 0, bounds.width(), bounds.height()));
  map->setAutoresizingMask(platform::kAutoresizingFlexibleHeight);
  map->setDelegate(this);
  mapView_ = view()->addSubview(std::move(map));
  addEntryAnnotations();
}

void EntryMapViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  const platform::Rect bounds = view()->bounds();
  // Nothing to do without a map or when the map already matches the view's bounds.
  if (!mapView_ || mapView_->frame() == bounds) return;
  mapView_->setFrame(bounds);
  // After a resize, the current region is refitted to the new frame, but only when pins are shown.
  if (!mapView_->annotations().empty())
    mapView_->setRegion(mapView_->regionThatFits(mapView_->region()), false);
}

void EntryMapViewController::addEntryAnnotations() {
  // The entries are copied once, so every index used below refers to this one list.
  const std::vector<core::Entry> entries = feedEntries(feed_);
  CoordinateBox box;
  // The box starts at the first entry with a position, also on a one-entry map.
  for (const core::Entry& entry : entries) {
    if (!entry.geoPoint) continue;
    box.add(pointOf(*entry.geoPoint));
    break;
  }
  // Entries without a position are skipped. Each placed pin keeps its entry's index, which its
  // disclosure button later carries as its tag.
  auto place = [&](int index) {
    const core::Entry& entry = entries[static_cast<std::size_t>(index)];
    if (!entry.geoPoint) return;
    box.add(pointOf(*entry.geoPoint));
    TESSIVANE_DLOG("placing pin for entry here: " + degrees(entry.geoPoint->lat) + " " +
                   degrees(entry.geoPoint->lng));
    auto annotation = std::make_shared<EntryAnnotation>(entry);
    annotation->setEntryIndex(index);
    mapView_->addAnnotation(std::move(annotation));
  };
  const int count = static_cast<int>(entries.size());
  if (storyIndex_ == kAllEntries) {
    for (int index = 0; index < count; ++index) place(index);
  } else if (storyIndex_ >= 0 && storyIndex_ < count) {
    place(storyIndex_);
  }

  if (userLocation_) {
    TESSIVANE_DLOG("placing pin for user here: " + degrees(userLocation_->latitude) + " " +
                   degrees(userLocation_->longitude));
    // The user's position widens the box too, so it stays in view together with the entries.
    box.add({userLocation_->latitude, userLocation_->longitude});
    mapView_->addAnnotation(std::make_shared<UserAnnotation>(*userLocation_));
  }
  // With no point at all, the map's region is left as it is.
  if (box.isEmpty()) return;
  TESSIVANE_DLOG("placing pin for top left : " + degrees(box.maxLatitude()) + " " +
                 degrees(box.minLongitude()));
  TESSIVANE_DLOG("placing pin for bottom right : " + degrees(box.minLatitude()) + " " +
                 degrees(box.maxLongitude()));
  mapView_->setRegion(mapView_->regionThatFits(box.region()), false);
}

std::unique_ptr<platform::AnnotationView> EntryMapViewController::viewForAnnotation(
    platform::MapView& mapView, const std::shared_ptr<platform::MapAnnotation>& annotation) {
  // User pins share one reuse identifier and are red, with no disclosure button.
  if (dynamic_cast<const UserAnnotation*>(annotation.get())) {
    const std::string identifier(kUserAnnotationIdentifier);
    if (auto reused = mapView.dequeueReusableAnnotationViewWithIdentifier(identifier))
      return reused;
    auto pin = std::make_unique<platform::PinAnnotationView>(annotation, identifier);
    pin->setPinColor(platform::PinAnnotationView::PinColor::Red);
    pin->setAnimatesDrop(true);
    pin->setCanShowCallout(true);
    return pin;
  }
  const auto* entry = dynamic_cast<const EntryAnnotation*>(annotation.get());
  // An annotation of any other kind gets no view from this screen.
  if (!entry) return nullptr;
  const std::string identifier(kEntryAnnotationIdentifier);
  if (auto reused = mapView.dequeueReusableAnnotationViewWithIdentifier(identifier)) {
    // A reused pin opens the story of the entry it shows now, not of the one it was made for.
    if (platform::View* button = reused->rightCalloutAccessoryView())
      button->setTag(entry->entryIndex());
    return reused;
  }
  auto pin = std::make_unique<platform::PinAnnotationView>(annotation, identifier);
  pin->setPinColor(platform::PinAnnotationView::PinColor::Purple);
  pin->setAnimatesDrop(true);
  pin->setCanShowCallout(true);
  auto disclosure = std::make_unique<platform::Button>(platform::Rect(0, 0, 29, 31),
                                                       platform::Button::Type::DetailDisclosure);
  // The tag is the index into the feed that rightCalloutClicked opens.
  disclosure->setTag(entry->entryIndex());
  // The pin belongs to this screen's map, so the screen outlives the button.
  disclosure->addTarget(
      [this](platform::Control& sender) {
        rightCalloutClicked(static_cast<platform::Button&>(sender));
      },
      platform::kControlEventTouchUpInside);
  pin->setRightCalloutAccessoryView(std::move(disclosure));
  return pin;
}

void EntryMapViewController::rightCalloutClicked(platform::Button& button) {
  TESSIVANE_DLOG("right callout clicked!  adding more to the navigation");
  // The tag is checked against the feed's entry count at the time of the tap, so an index past its
  // end opens nothing.
  if (button.tag() < 0 || static_cast<std::size_t>(button.tag()) >= feedEntryCount(feed_)) return;
  auto page = std::make_shared<EntryViewController>(feed_, button.tag(), false);
  // Without a navigation controller the page is built but never shown.
  if (auto* nav = navigationController()) nav->pushViewController(page, true);
}

void EntryMapViewController::mapViewWillStartLoadingMap(platform::MapView&) {
  // The indicator stays on while map tiles load. It is turned off again on finish and on failure
  // alike.
  setNetworkActivityIndicator(true);
}

void EntryMapViewController::mapViewDidFinishLoadingMap(platform::MapView&) {
  setNetworkActivityIndicator(false);
}

void EntryMapViewController::mapViewDidFailLoadingMap(platform::MapView&, const platform::Error&) {
  setNetworkActivityIndicator(false);
}

}  // namespace screens
