/*
 * Converts a GeoPoint to and from a dictionary with "lat" and "lng", widened to double on write
 * and read back as 32-bit reals.
 */
#include "core/feed/geo_point.h"

#include "core/feed/archive_coding.h"

namespace core {

platform::Dictionary GeoPoint::encode() const {
  return platform::Dictionary{{"lat", platform::Value(static_cast<double>(lat))},
                              {"lng", platform::Value(static_cast<double>(lng))}};
}

GeoPoint GeoPoint::decode(const platform::Dictionary& archive) {
  return GeoPoint{archive_coding::real32(archive, "lat"), archive_coding::real32(archive, "lng")};
}

}  // namespace core
