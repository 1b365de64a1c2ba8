/*
 * Each case wraps child elements in an item declaring both geo namespaces and parses it. Every
 * element child goes to GeoParser in document order, and the test checks whether a point results
 * and what its coordinates are.
 */
#include "core/feed/geo_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"

namespace core {
namespace {

TEST(GeoParserTest, ReadsGeoElements) {
  struct Case {
    const char* name;
    const char* elements;  // children of <item>
    std::optional<GeoPoint> point;
  };
  // "later values overwrite" traces as lat 1, then point "2 3" setting (2, 3); "point with one
  // value" gives (45.5, 0); the title case shows numeric text outside geo elements is ignored.
  static const Case cases[] = {
      {"point with blanks around", "<georss:point>\n  45.5 -122.6 \t</georss:point>",
       GeoPoint{45.5f, -122.6f}},
      {"point with two blanks inside", "<georss:point>45.5  -122.6</georss:point>",
       GeoPoint{45.5f, -122.6f}},
      {"point with one value", "<georss:point> 45.5 </georss:point>", GeoPoint{45.5f, 0}},
      {"empty point", "<georss:point>  </georss:point>", std::nullopt},
      {"lat and long", "<geo:lat>54.3188</geo:lat><geo:long>-2.7521</geo:long>",
       GeoPoint{54.3188f, -2.7521f}},
      {"long alone", "<geo:long>-2.5</geo:long>", GeoPoint{0, -2.5f}},
      {"empty lat", "<geo:lat/>", std::nullopt},
      {"later values overwrite", "<geo:lat>1</geo:lat><georss:point>2 3</georss:point>",
       GeoPoint{2, 3}},
      {"other elements", "<title>45.5 -122.6</title>", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string xml = std::string(
                          "<item xmlns:georss=\"http://www.georss.org/georss\" "
                          "xmlns:geo=\"http://www.w3.org/2003/01/geo/wgs84_pos#\">") +
                      c.elements + "</item>";
    auto doc = XMLDocument::createWithXMLString(xml, 0);
    ASSERT_NE(doc, nullptr) << c.name;
    Entry item;
    // The cast lets only element children reach the parser.
    for (XMLNode* child : doc->rootElement()->children()) {
      if (auto* element = dynamic_cast<XMLElement*>(child))
        GeoParser::parseGeoWithEntry(item, *element);
    }
    ASSERT_EQ(item.geoPoint.has_value(), c.point.has_value()) << c.name;
    if (c.point) {
      // EXPECT_FLOAT_EQ allows a few units in the last place, so parsed floats need not match the
      // literals bit for bit.
      EXPECT_FLOAT_EQ(item.geoPoint->lat, c.point->lat) << c.name;
      EXPECT_FLOAT_EQ(item.geoPoint->lng, c.point->lng) << c.name;
    }
  }
}

}  // namespace
}  // namespace core
