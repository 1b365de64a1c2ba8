// RSSParser: turns an RSS 2.0 or an RDF (RSS 1.0) document into a Feed.
//
// The channel's links become the feed's links; each "item" (or, in an RDF document, each
// "item" child of rdf:RDF) becomes an Entry, finished by AbstractParser's rules. At most
// maxEntries() items are read, RSS or RDF alike (in an RDF document, the first ones in the
// order of their rdf:RDF elements). Elements are matched by local
// name, so "media:thumbnail", "content:encoded" and "dc:creator" need no namespace set-up,
// and a feed whose own elements are in a namespace reads as one whose elements are not.
//
// Ownership and thread safety: as AbstractParser.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/feed/abstract_parser.h"

namespace core {

class RSSParser : public AbstractParser {
 public:
  using AbstractParser::AbstractParser;

  // A new feed; empty when there is no document or no item.
  [[nodiscard]] std::unique_ptr<Feed> parse() override;

 private:
  // Builds and finishes the item of one "item" child of rdf:RDF.
  void parseRDFItem(const XMLElement& element);
};

}  // namespace core
