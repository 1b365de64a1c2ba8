/*
 * Fills an entry's GeoPoint from one geo child element at a time, matched by local name: lat and
 * long each set one coordinate, and point splits its trimmed text into latitude and longitude. No
 * state is kept between calls. Successive calls on the same entry update the same point, so later
 * values overwrite earlier ones.
 */
#include "core/feed/geo_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"
#include "core/xml/xml_element.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/value.h"

namespace core {

void GeoParser::parseGeoWithEntry(Entry& item, const XMLElement& element) {
  parseGeoWithEntry(item, element, element.nameView());
}

void GeoParser::parseGeoWithEntry(Entry& item, const XMLElement& element,
                                  std::string_view name) {
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
  if (name == "lat") {
    latitude = element.stringValue();
  } else if (name == "long") {
    longitude = element.stringValue();
  } else if (name == "point") {
    // Trimming first keeps leading blanks from producing an empty first part; an all-blank point
    // yields nothing.
    std::string point = platform::trimWhitespaceAndNewlines(element.stringValue().value_or(""));
    platform::debugLog(nullptr, __FILE__, __LINE__, "####### POINT " + point);
    // Split at runs of white space, so that "45.5  -122.6" still has two values.
    std::vector<std::string> parts = componentsSeparatedByRegex(point, "\\s+");
    if (!parts.empty() && !parts[0].empty()) latitude = parts[0];
    if (parts.size() > 1) longitude = parts[1];
  } else {
    return;
  }
  // The point is created only once a value was found, so an item without usable geo text keeps
  // none.
  if (!latitude && !longitude) return;
  if (!item.geoPoint) item.geoPoint = GeoPoint{};
  // A coordinate not named by this element keeps its earlier value, or 0 on a newly created point.
  if (latitude) item.geoPoint->lat = platform::Value(*latitude).floatValue();
  if (longitude) item.geoPoint->lng = platform::Value(*longitude).floatValue();
}

}  // namespace core
