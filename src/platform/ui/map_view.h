// platform::MapView: a map that shows a region of the earth and pins (annotations) on it.
//
// The UI is headless and there are no map tiles: the map keeps its region and its
// annotations, places one annotation view per annotation where the region puts its
// coordinate, and shows all of that in the view dump ("MapView" with the region's centre
// and span, one line per annotation view with its title). Loading the map of a new region
// is immediate: setRegion() tells the delegate that loading starts and, on the next turn
// of the run loop, that it finished.
//
// Annotation views: the delegate may make the view of each annotation (viewForAnnotation);
// without one the map makes a red pin. Views of removed annotations go to a reuse pool,
// from which dequeueReusableAnnotationViewWithIdentifier() hands them out again.
//
// Ownership: the map shares its annotations with whoever made them and owns their views
// (as subviews) and the reuse pool. The delegate is not owned; whoever sets it clears it
// before it goes. A pending "finished loading" is dropped with the map.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"
#include "platform/ui/view.h"

namespace platform {

struct LocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const LocationCoordinate2D&, const LocationCoordinate2D&) = default;
};

struct CoordinateSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
  friend bool operator==(const CoordinateSpan&, const CoordinateSpan&) = default;
};

struct CoordinateRegion {
  LocationCoordinate2D center;
  CoordinateSpan span;
  friend bool operator==(const CoordinateRegion&, const CoordinateRegion&) = default;
};

// Something that has a place on the map.
class MapAnnotation {
 public:
  virtual ~MapAnnotation() = default;
  virtual LocationCoordinate2D coordinate() const = 0;
  virtual std::string title() const { return {}; }
  virtual std::string subtitle() const { return {}; }
};

// The view of one annotation, with an optional callout (title, subtitle and accessory
// views) shown when the annotation is selected.
class AnnotationView : public View {
 public:
  AnnotationView(std::shared_ptr<MapAnnotation> annotation, std::string reuseIdentifier);
  std::string_view className() const override { return "AnnotationView"; }
  // The annotation's title.
  std::string dumpText() const override;

  const std::shared_ptr<MapAnnotation>& annotation() const { return annotation_; }
  void setAnnotation(std::shared_ptr<MapAnnotation> annotation) {
    annotation_ = std::move(annotation);
  }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  bool canShowCallout() const { return canShowCallout_; }
  void setCanShowCallout(bool v) { canShowCallout_ = v; }
  // The view at the right of the callout (typically a detail-disclosure button); null
  // when none. The annotation view owns it.
  View* rightCalloutAccessoryView() const { return rightCalloutAccessoryView_.get(); }
  void setRightCalloutAccessoryView(std::unique_ptr<View> view) {
    rightCalloutAccessoryView_ = std::move(view);
  }

 private:
  std::shared_ptr<MapAnnotation> annotation_;
  std::string reuseIdentifier_;
  bool canShowCallout_ = false;
  std::unique_ptr<View> rightCalloutAccessoryView_;
};

// The platform's pin: a coloured pin head that may drop onto the map when it appears.
class PinAnnotationView : public AnnotationView {
 public:
  // Pin colours, as the platform numbers them.
  enum class PinColor { Red = 0, Green = 1, Purple = 2 };
  static constexpr Size kPinSize{32, 39};

  PinAnnotationView(std::shared_ptr<MapAnnotation> annotation, std::string reuseIdentifier);
  std::string_view className() const override { return "PinAnnotationView"; }
  // The colour, then the annotation's title.
  std::string dumpText() const override;

  PinColor pinColor() const { return pinColor_; }
  void setPinColor(PinColor c) { pinColor_ = c; }
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool v) { animatesDrop_ = v; }

 private:
  PinColor pinColor_ = PinColor::Red;
  bool animatesDrop_ = false;
};

class MapView;

class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  // The view for `annotation`; null lets the map make its default pin.
  virtual std::unique_ptr<AnnotationView> viewForAnnotation(
      MapView& mapView, const std::shared_ptr<MapAnnotation>& annotation) {
    (void)mapView;
    (void)annotation;
    return nullptr;
  }
  virtual void mapViewWillStartLoadingMap(MapView& mapView) { (void)mapView; }
  virtual void mapViewDidFinishLoadingMap(MapView& mapView) { (void)mapView; }
  virtual void mapViewDidFailLoadingMap(MapView& mapView, const Error& error) {
    (void)mapView;
    (void)error;
  }
};

class MapView : public View {
 public:
  // Regions are never narrower than this (degrees) once fitted: the closest zoom.
  static constexpr double kMinimumSpan = 0.002;

  explicit MapView(Rect frame = {}) : View(frame) {}
  ~MapView() override;
  std::string_view className() const override { return "MapView"; }
  // "center {lat, lng} span {dlat, dlng}" with six decimals.
  std::string dumpText() const override;

  const CoordinateRegion& region() const { return region_; }
  // Shows `region` (as given: fit it first to match the view) and moves the annotation
  // views to their places; tells the delegate the map loads.
  void setRegion(const CoordinateRegion& region, bool animated);
  // The region the view can show around `region`: the same centre (latitude kept within
  // +-90), spans of at least kMinimumSpan, the narrower span widened so that the spans
  // have the view's aspect ratio, and at most 180 (latitude) and 360 (longitude) degrees.
  [[nodiscard]] CoordinateRegion regionThatFits(const CoordinateRegion& region) const;

  // Adds the annotation (null or one already on the map is ignored) and its view.
  void addAnnotation(std::shared_ptr<MapAnnotation> annotation);
  // Removes the annotation; its view goes to the reuse pool.
  void removeAnnotation(const MapAnnotation& annotation);
  const std::vector<std::shared_ptr<MapAnnotation>>& annotations() const { return annotations_; }
  // The view shown for `annotation`; null when it is not on the map.
  AnnotationView* viewForAnnotation(const MapAnnotation& annotation) const;
  // A view from the reuse pool with `identifier`, or null when the pool has none.
  std::unique_ptr<AnnotationView> dequeueReusableAnnotationViewWithIdentifier(
      const std::string& identifier);

  MapViewDelegate* delegate() const { return delegate_; }
  void setDelegate(MapViewDelegate* d) { delegate_ = d; }

  // Where `coordinate` lies in the view's bounds under the current region.
  [[nodiscard]] Point convertCoordinate(LocationCoordinate2D coordinate) const;

  void layoutSubviews() override;

 private:
  void place(AnnotationView& view) const;

  CoordinateRegion region_;
  std::vector<std::shared_ptr<MapAnnotation>> annotations_;
  std::map<const MapAnnotation*, AnnotationView*> views_;  // owned as subviews
  std::multimap<std::string, std::unique_ptr<AnnotationView>> reusePool_;
  MapViewDelegate* delegate_ = nullptr;
  WeakFactory weak_;  // last: a pending "finished loading" dies before the members
};

}  // namespace platform
