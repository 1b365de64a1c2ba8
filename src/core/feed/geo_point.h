// GeoPoint: the position of a feed item that carries geo elements (geo feeds, maps).
//
// A plain value; copy it freely. Thread safety: like any value.
#pragma once

#include "platform/base/value.h"

namespace core {

struct GeoPoint {
  // Degrees, 32-bit as the stored archives hold them.
  float lat = 0;
  float lng = 0;

  // Keyed-archive form: {"lat", "lng"} as reals. Missing keys read as 0.
  [[nodiscard]] platform::Dictionary encode() const;
  [[nodiscard]] static GeoPoint decode(const platform::Dictionary& archive);

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

}  // namespace core
