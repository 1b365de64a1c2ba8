/*
 * Keeps a map's region and annotations and places one view per annotation by projecting its
 * coordinate linearly onto the bounds. setRegion() and layoutSubviews() re-place every view.
 * addAnnotation() takes the delegate's view or a red pin, and removeAnnotation() moves the view
 * into a reuse pool keyed by reuse identifier. views_ and annotations_ change together.
 */
#include "platform/ui/map_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

std::string degrees(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string_view colourName(PinAnnotationView::PinColor colour) {
  switch (colour) {
    case PinAnnotationView::PinColor::Red:
      return "red";
    case PinAnnotationView::PinColor::Green:
      return "green";
    case PinAnnotationView::PinColor::Purple:
      return "purple";
  }
  // Reached only for a value outside the three named colours.
  return "red";
}

}  // namespace

// ---- annotation views ----

AnnotationView::AnnotationView(std::shared_ptr<MapAnnotation> annotation,
                               std::string reuseIdentifier)
    : annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}

std::string AnnotationView::dumpText() const {
  return annotation_ ? annotation_->title() : std::string();
}

PinAnnotationView::PinAnnotationView(std::shared_ptr<MapAnnotation> annotation,
                                     std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
  // The pin keeps its fixed size at the origin until the map centres it on its coordinate.
  setFrame(Rect({0, 0}, kPinSize));
}

std::string PinAnnotationView::dumpText() const {
  std::string text(colourName(pinColor_));
  if (std::string title = AnnotationView::dumpText(); !title.empty()) text += " " + title;
  return text;
}

// ---- map ----

MapView::~MapView() = default;

std::string MapView::dumpText() const {
  return "center {" + degrees(region_.center.latitude) + ", " + degrees(region_.center.longitude) +
         "} span {" + degrees(region_.span.latitudeDelta) + ", " +
         degrees(region_.span.longitudeDelta) + "}";
}

void MapView::setRegion(const CoordinateRegion& region, bool animated) {
  (void)animated;
  region_ = region;
  for (auto& [annotation, view] : views_) place(*view);
  if (!delegate_) return;
  delegate_->mapViewWillStartLoadingMap(*this);
  // No tiles to fetch: the load is over on the next turn of the loop.
  RunLoop::main().post(weak_.handle(), [this] {
    // Runs only if the map still exists, since the post is tied to its weak handle; the delegate
    // is checked again because it may have been cleared meanwhile.
    if (delegate_) delegate_->mapViewDidFinishLoadingMap(*this);
  });
}

CoordinateRegion MapView::regionThatFits(const CoordinateRegion& region) const {
  CoordinateRegion fitted = region;
  fitted.center.latitude = std::clamp(fitted.center.latitude, -90.0, 90.0);
  double& lat = fitted.span.latitudeDelta;
  double& lng = fitted.span.longitudeDelta;
  // abs turns a negative span positive, and a span of 0.001 becomes 0.002.
  lat = std::max(std::abs(lat), kMinimumSpan);
  lng = std::max(std::abs(lng), kMinimumSpan);
  const Rect box = bounds();
  if (box.width() > 0 && box.height() > 0) {
    const double aspect = static_cast<double>(box.width()) / box.height();
    // Example: bounds of 200x100 (aspect 2) and a 1 by 1 span give 1 < 2, so the longitude span
    // widens to 2.
    if (lng / lat < aspect)
      lng = lat * aspect;
    else
      lat = lng / aspect;
  }
  lat = std::min(lat, 180.0);
  lng = std::min(lng, 360.0);
  return fitted;
}

void MapView::addAnnotation(std::shared_ptr<MapAnnotation> annotation) {
  if (!annotation || views_.contains(annotation.get())) return;
  std::unique_ptr<AnnotationView> view;
  // A delegate's view may be set up for another annotation; setAnnotation below ties it to this
  // one.
  if (delegate_) view = delegate_->viewForAnnotation(*this, annotation);
  if (!view) view = std::make_unique<PinAnnotationView>(annotation, "");
  view->setAnnotation(annotation);
  AnnotationView* shown = addSubview(std::move(view));
  // The raw key stays valid while annotations_ holds the shared pointer.
  views_[annotation.get()] = shown;
  annotations_.push_back(std::move(annotation));
  place(*shown);
}

void MapView::removeAnnotation(const MapAnnotation& annotation) {
  auto found = views_.find(&annotation);
  if (found == views_.end()) return;
  AnnotationView* view = found->second;
  views_.erase(found);
  // The parent hands back the view it owned, held here again as what it is.
  std::unique_ptr<AnnotationView> pooled(
      static_cast<AnnotationView*>(view->removeFromSuperview().release()));
  // The identifier is copied first because the emplace arguments may be evaluated in any order,
  // and reading it after the move would go through an empty pointer.
  const std::string identifier = pooled->reuseIdentifier();
  reusePool_.emplace(identifier, std::move(pooled));
  std::erase_if(annotations_, [&](const auto& a) { return a.get() == &annotation; });
}

AnnotationView* MapView::viewForAnnotation(const MapAnnotation& annotation) const {
  auto found = views_.find(&annotation);
  return found == views_.end() ? nullptr : found->second;
}

std::unique_ptr<AnnotationView> MapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::string& identifier) {
  // With several pooled views under one identifier, find picks one of them, and only that one
  // leaves the pool.
  auto found = reusePool_.find(identifier);
  if (found == reusePool_.end()) return nullptr;
  std::unique_ptr<AnnotationView> view = std::move(found->second);
  reusePool_.erase(found);
  return view;
}

Point MapView::convertCoordinate(LocationCoordinate2D coordinate) const {
  const Rect box = bounds();
  const CoordinateSpan& span = region_.span;
  // A region without extent puts everything at its centre.
  const double x = span.longitudeDelta > 0
                       ? (coordinate.longitude - region_.center.longitude) / span.longitudeDelta
                       : 0;
  // Latitude grows upward while y grows downward, hence centre minus coordinate.
  const double y = span.latitudeDelta > 0
                       ? (region_.center.latitude - coordinate.latitude) / span.latitudeDelta
                       : 0;
  // Example: centre (0, 0), span 10 by 10 and bounds 200x100 put latitude 5, longitude 5 at (200,
  // 0).
  return {static_cast<float>(box.width() * (0.5 + x)), static_cast<float>(box.height() * (0.5 + y))};
}

void MapView::layoutSubviews() {
  // Re-places every view after a bounds change, since positions scale with the bounds.
  for (auto& [annotation, view] : views_) place(*view);
}

void MapView::place(AnnotationView& view) const {
  // A view without an annotation keeps its current position.
  if (!view.annotation()) return;
  view.setCenter(convertCoordinate(view.annotation()->coordinate()));
}

}  // namespace platform
