#include "core/feed/atom_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/geo_parser.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/base/string_utils.h"

namespace core {

std::unique_ptr<Feed> ATOMParser::parse() {
  feed_ = std::make_unique<Feed>();
  XMLElement* root = doc_ ? doc_->rootElement() : nullptr;
  if (!root) return takeFeed();

  // The feed's links among its first children; the entries are not wrapped for that.
  for (XMLElement* link : root->elementsForName("link", static_cast<std::size_t>(maxEntries_))) {
    storeLinks(*link, feed_->links);
  }
  placeAlternatesFirst(feed_->links);

  // The Atom entries of an Atom root ("./atom:feed/atom:entry"), the first of them only.
  std::vector<XMLElement*> entries;
  if (root->nameView() == "feed" && root->URIView() == kAtomNamespace) {
    entries = root->elementsForLocalName("entry", kAtomNamespace,
                                         static_cast<std::size_t>(maxEntries_));
  }

  for (XMLElement* node : entries) {
    if (stopped()) break;
    Entry item;
    // The first date with text, read in place: finishing writes it into the item.
    std::optional<std::string_view> date;
    std::string dateCopy;
    for (const XMLElement* child = node->firstElementChild(); child;
         child = child->nextElementSibling()) {
      const XMLElement& e = *child;
      // Compared as a view: the lengths decide most of the comparisons below.
      const std::string_view localName = e.nameView();
      GeoParser::parseGeoWithEntry(item, e, localName);
      if (localName == "title") {
        item.title = e.stringValue();
      } else if (localName == "content") {
        if (auto text = e.stringValue()) {
          item.content = platform::trimWhitespaceAndNewlines(std::move(*text));
        }
        if (!item.content || item.content->empty()) item.content = e.XMLString();
      } else if (localName == "summary") {
        item.summary = textOrMarkup(e);
      } else if (localName == "thumbnail") {
        item.thumbnail = absoluteAddress(e, attributeOrText(e, "url"));
      } else if (localName == "link" || localName == "enclosure") {
        const Link& link = storeLinks(e, item.links);
        if (link.isMedia()) item.mediaContentURL = link.href;
      } else if (localName == "id") {
        item.guid = e.stringValue();
      } else if (localName == "author") {
        // The last "name" decides.
        for (const XMLElement* name = e.firstElementChild(); name;
             name = name->nextElementSibling()) {
          if (name->nameView() == "name") item.author = name->stringValue();
        }
      } else if (localName == "updated" || localName == "published") {
        if (!date) date = e.stringValueView(dateCopy);
      }
    }
    addObjectWithEntry(std::move(item), date);
  }
  return takeFeed();
}

}  // namespace core
