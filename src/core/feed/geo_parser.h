// GeoParser: reads the geo elements of a feed item into the item's GeoPoint.
//
// The RSS and Atom parsers hand it every child element of an item. It knows the W3C
// "geo:lat" / "geo:long" pair and the GeoRSS "georss:point" ("lat lng"), compared by local
// name. It has no state.
//
// Thread safety: may be used from any thread; it touches only the item it is given.
#pragma once

#include <string_view>

#include "core/feed/entry.h"

namespace core {

class XMLElement;

class GeoParser {
 public:
  // parseGeoWithEntry:xmlElement: -- when `element` is "lat", "long" or "point", stores the
  // value(s) it holds in item.geoPoint, creating the point when the item has none. A point
  // with a single value sets only the latitude. Other elements are ignored.
  static void parseGeoWithEntry(Entry& item, const XMLElement& element);
  // The same for a caller that has read the element's local name already.
  static void parseGeoWithEntry(Entry& item, const XMLElement& element,
                                std::string_view localName);
};

}  // namespace core
