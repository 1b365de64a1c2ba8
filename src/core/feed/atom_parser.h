// ATOMParser: turns an Atom (RFC 4287) document into a Feed.
//
// The root's "link" children become the feed's links; each atom:entry of the root atom:feed
// becomes an Entry, finished by AbstractParser's rules. At most maxEntries() entries are
// read. A root outside the Atom namespace gives no entries.
//
// Ownership and thread safety: as AbstractParser.
#pragma once

#include <memory>

#include "core/feed/abstract_parser.h"

namespace core {

class ATOMParser : public AbstractParser {
 public:
  static constexpr const char* kAtomNamespace = "http://www.w3.org/2005/Atom";

  using AbstractParser::AbstractParser;

  // A new feed; empty when there is no document or no entry.
  [[nodiscard]] std::unique_ptr<Feed> parse() override;
};

}  // namespace core
