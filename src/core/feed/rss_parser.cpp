#include "core/feed/rss_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/geo_parser.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace core {

namespace {

constexpr const char* kRDFNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

bool is(const XMLElement& element, std::string_view name) {
  return element.nameView() == name;
}

}  // namespace

std::unique_ptr<Feed> RSSParser::parse() {
  feed_ = std::make_unique<Feed>();
  XMLElement* root = doc_ ? doc_->rootElement() : nullptr;

  std::optional<std::string> base = root ? attributeValue(*root, "base") : std::nullopt;
  TESSIVANE_DLOG("attribute for name is " + base.value_or("(null)"));
  feed_->host = base;

  std::optional<std::string> twitterUserName;
  if (root) {
    std::vector<XMLNode*> children = root->children();
    if (children.size() > static_cast<std::size_t>(maxEntries_)) children.resize(maxEntries_);
    for (XMLNode* child : children) {
      auto* channel = dynamic_cast<XMLElement*>(child);
      if (!channel || child->kind() != XMLNode::Kind::Element || !is(*channel, "channel")) continue;
      for (XMLElement* link : channel->elementsForName("link")) storeLinks(*link, feed_->links);
      for (XMLElement* title : channel->elementsForName("title")) {
        if (!hostContains(kTwitterWebHost)) continue;
        // "Twitter / alice": the user name is the part after the separator; a title
        // without one names no user.
        std::string text = title->stringValue().value_or("");
        std::size_t separator = text.find(" / ");
        if (separator == std::string::npos) continue;
        std::string rest = text.substr(separator + 3);
        twitterUserName = rest.substr(0, rest.find(" / "));
      }
    }
    placeAlternatesFirst(feed_->links);
  }

  if (!doc_) return takeFeed();
  const auto most = static_cast<std::size_t>(maxEntries_);
  bool rdf = false;
  // The first items anywhere (".//item"); an RDF document has none of its own.
  std::vector<XMLElement*> items = doc_->descendantElementsForName("item", most);
  std::vector<XMLNode*> nodes(items.begin(), items.end());
  if (nodes.empty()) {
    nodes = doc_->nodesForXPath(".//rdf:RDF", {{"rdf", kRDFNamespace}});
    rdf = !nodes.empty();
  }
  if (nodes.empty()) {
    // Names match by their local name: the items of an RSS document whose elements are in
    // a namespace (RSS 2.0's own, as the default or through a prefix). Looked for last, so
    // that every document with items in no namespace, or an RDF one, reads as it always has.
    items = doc_->descendantElementsForName("item", most, XMLNode::InNamespace::Any);
    nodes.assign(items.begin(), items.end());
  }
  if (nodes.size() > most) nodes.resize(most);
  // RDF items count against the cap as RSS items do, whichever rdf:RDF holds them.
  std::size_t rdfItems = 0;

  for (XMLNode* node : nodes) {
    if (stopped()) break;
    Entry item;
    // The item's description is the one named as the item is: without prefix in most feeds,
    // with the item's own prefix where the feed's elements carry one ("r:description").
    const std::string_view itemPrefix = node->prefixView();
    // The item's own title, description and link are those in its namespace (the
    // description: with its prefix): an extension's of the same name (media:title,
    // dc:description, atom:link) is used only when the item has none.
    const std::string_view itemURI = node->URIView();
    bool ownTitle = false;
    bool ownDescription = false;
    StoryLinkOrigins linkOrigins;
    // The first date with text, read in place: finishing writes it into the item.
    std::optional<std::string_view> date;
    std::string dateCopy;
    for (const XMLElement* child = node->firstElementChild(); child;
         child = child->nextElementSibling()) {
      const XMLElement& e = *child;
      const std::string_view localName = e.nameView();
      GeoParser::parseGeoWithEntry(item, e, localName);
      if (localName == "item") {
        if (rdf && rdfItems < most && !stopped()) {
          ++rdfItems;
          parseRDFItem(e);
        }
      } else if (localName == "title") {
        // The first of the item's own, else the first of an extension's.
        const bool own = e.URIView() == itemURI;
        if (own ? !ownTitle : !item.title && !ownTitle) item.title = e.stringValue();
        ownTitle = ownTitle || own;
      } else if (localName == "description" && e.prefixView() == itemPrefix) {
        item.summary = withXmlBase(e, textOrMarkup(e));
        ownDescription = true;
      } else if (localName == "description" && e.prefixView() == "media") {
        item.mediaSummary = e.stringValue();
      } else if (localName == "description") {
        // Another namespace's (dc:description): the first, while the item has none of its own.
        if (!ownDescription && !item.summary) item.summary = withXmlBase(e, textOrMarkup(e));
      } else if (localName == "encoded") {
        item.content = withXmlBase(e, textOrMarkup(e));
      } else if (localName == "thumbnail") {
        item.thumbnail = absoluteAddress(e, attributeOrText(e, "url"));
      } else if (localName == "content" || localName == "url" || localName == "link" ||
                 localName == "enclosure") {
        const Link& link = storeLinks(e, item.links);
        if (localName == "content") item.mediaContentURL = link.href;
        if (localName == "link") linkOrigins.stored(e.URIView() == itemURI, item.links);
      } else if (localName == "guid") {
        item.guid = e.stringValue();
      } else if (localName == "author") {
        if (item.author) continue;
        if (auto text = e.stringValue()) {
          item.author = platform::trimWhitespaceAndNewlines(detail::breaksAsBlanks(*text));
        }
        if (!item.author || item.author->empty()) {
          for (XMLElement* nick : e.elementsForName("nickName")) item.author = nick->stringValue();
        }
      } else if (localName == "creator") {
        if (!item.author) item.author = e.stringValue();
      } else if (localName == "pubDate" || localName == "date") {
        if (!date) date = e.stringValueView(dateCopy);
      }
    }
    if (hostContains(kTwitterWebHost) && twitterUserName) item.author = twitterUserName;
    if (rdf) continue;
    StoryReading reading;
    reading.extensionLinks = linkOrigins.placeExtensionsLast(item.links);
    addObjectWithEntry(std::move(item), date, reading);
  }
  return takeFeed();
}

void RSSParser::parseRDFItem(const XMLElement& element) {
  Entry item;
  // The item's own elements are those of RSS 1.0, in the item's namespace; another
  // namespace's description, title or link (dc:description, dc:title) is used only when the
  // item has none of its own.
  const std::string_view itemURI = element.URIView();
  bool ownTitle = false;
  bool ownDescription = false;
  StoryLinkOrigins linkOrigins;
  for (const XMLElement* child = element.firstElementChild(); child;
       child = child->nextElementSibling()) {
    const XMLElement& e = *child;
    const std::string_view localName = e.nameView();
    const bool own = e.URIView() == itemURI;
    if (localName == "description") {
      if (own || !ownDescription) item.summary = withXmlBase(e, textOrMarkup(e));
      ownDescription = ownDescription || own;
    } else if (localName == "encoded") {
      item.content = withXmlBase(e, textOrMarkup(e));
    } else if (localName == "link") {
      storeLinks(e, item.links);
      linkOrigins.stored(own, item.links);
    } else if (localName == "title") {
      if (own || !ownTitle) item.title = e.stringValue();
      ownTitle = ownTitle || own;
    } else if (localName == "creator") {
      item.author = e.stringValue();
    } else if (localName == "date") {
      if (!item.updated) item.updated = e.stringValue();
    }
  }
  StoryReading reading;
  reading.extensionLinks = linkOrigins.placeExtensionsLast(item.links);
  addObjectWithEntry(std::move(item), std::nullopt, reading);
}

}  // namespace core
