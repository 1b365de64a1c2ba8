// platform::ReverseGeocoder: the place name (town, region, country) of a coordinate.
//
// This machine has no geocoding service, so the answer comes from the setting
// "reverse_geocoder", read when the query starts:
//   "locality,administrative area[,country]"   one placemark with those names;
//   unset, empty or anything else               an error: domain "MKErrorDomain", code 4
//                                               (placemark not found), as when the
//                                               service knows no place there.
// Tests supply either answer through the setting (platform::ScopedSetting).
//
// The answer is posted to the main run loop, never given inside start(). A query that is
// cancelled, or whose geocoder is destroyed, reports nothing. The delegate may destroy
// the geocoder from inside its callback (nothing of it is touched after the call).
//
// Ownership: the delegate is not owned; its owner clears it or destroys the geocoder
// before it goes. Thread safety: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/run_loop.h"

namespace platform {

inline constexpr std::string_view kMKErrorDomain = "MKErrorDomain";
inline constexpr long kMKErrorPlacemarkNotFound = 4;

struct Placemark {
  // The coordinate asked about, in degrees.
  double latitude = 0;
  double longitude = 0;
  std::string locality;
  std::string administrativeArea;
  std::string country;
};

class ReverseGeocoder;

class ReverseGeocoderDelegate {
 public:
  virtual ~ReverseGeocoderDelegate() = default;
  virtual void reverseGeocoderDidFindPlacemark(ReverseGeocoder& geocoder,
                                               const Placemark& placemark) = 0;
  virtual void reverseGeocoderDidFailWithError(ReverseGeocoder& geocoder, const Error& error) = 0;
};

class ReverseGeocoder {
 public:
  // initWithCoordinate: -- degrees.
  ReverseGeocoder(double latitude, double longitude)
      : latitude_(latitude), longitude_(longitude) {}
  ReverseGeocoder(const ReverseGeocoder&) = delete;
  ReverseGeocoder& operator=(const ReverseGeocoder&) = delete;

  ReverseGeocoderDelegate* delegate() const { return delegate_; }
  void setDelegate(ReverseGeocoderDelegate* delegate) { delegate_ = delegate; }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }

  // Starts the query; starting while one runs does nothing.
  void start();
  // Drops the running query: nothing is reported.
  void cancel();
  bool isQuerying() const { return querying_; }

 private:
  double latitude_;
  double longitude_;
  ReverseGeocoderDelegate* delegate_ = nullptr;
  bool querying_ = false;
  WeakFactory weak_;  // last: a pending answer dies before the other members
};

}  // namespace platform
