#include "core/feed/atom_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/geo_parser.h"
#include "core/html_entities.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/base/string_utils.h"

namespace core {

namespace {

// How an Atom text construct carries its text, by its "type": "text" is plain text, "html"
// escaped markup and "xhtml" elements; a media type (content may carry one) is markup when
// it names HTML or XML. Without a type the text is plain by the format's rule, but feeds
// that leave it out often mean HTML: it is read as markup when it shows tags no text has.
TextKind atomTextKind(const XMLElement& element) {
  const std::optional<std::string> type = element.valueOfAttribute("type");
  if (!type || type->empty()) return TextKind::Unsaid;
  if (*type == "text") return TextKind::Plain;
  if (*type == "html" || *type == "xhtml") return TextKind::Markup;
  const std::string_view media = *type;
  return media.ends_with("html") || media.ends_with("+xml") || media.ends_with("/xml")
             ? TextKind::Markup
             : TextKind::Plain;
}

// A plain text construct as the markup the story's body is everywhere else: the story page
// lays the body out as HTML, so "<blink>" in a text must reach it escaped to stay words.
std::string asMarkup(std::string_view text) { return stringByEncodingXMLEntities(text); }

}  // namespace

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
    // The entry's own title, content, summary and links are Atom's: an extension's of the
    // same name (media:title, media:content, itunes:summary) is used only when the entry has
    // none of its own, whatever the order.
    StoryReading reading;
    bool ownTitle = false;
    bool ownContent = false;
    bool ownSummary = false;
    StoryLinkOrigins linkOrigins;
    for (const XMLElement* child = node->firstElementChild(); child;
         child = child->nextElementSibling()) {
      const XMLElement& e = *child;
      // Compared as a view: the lengths decide most of the comparisons below.
      const std::string_view localName = e.nameView();
      GeoParser::parseGeoWithEntry(item, e, localName);
      if (localName == "title") {
        const bool own = e.URIView() == kAtomNamespace;
        if (!own && ownTitle) continue;
        item.title = e.stringValue();
        reading.title = own ? atomTextKind(e) : TextKind::Unsaid;
        ownTitle = ownTitle || own;
      } else if (localName == "content") {
        const bool own = e.URIView() == kAtomNamespace;
        if (!own && ownContent) continue;
        ownContent = ownContent || own;
        reading.content = own ? atomTextKind(e) : TextKind::Markup;
        item.content.reset();
        if (auto text = e.stringValue()) {
          item.content = platform::trimWhitespaceAndNewlines(std::move(*text));
        }
        if (!item.content || item.content->empty()) {
          item.content = e.XMLString();
          reading.content = TextKind::Markup;
        }
        if (reading.content == TextKind::Plain) {
          item.content = asMarkup(*item.content);
          reading.content = TextKind::Markup;
        } else {
          item.content = withXmlBase(e, std::move(item.content));
        }
      } else if (localName == "summary") {
        const bool own = e.URIView() == kAtomNamespace;
        if (!own && ownSummary) continue;
        ownSummary = ownSummary || own;
        item.summary = e.stringValue();
        reading.summary = own ? atomTextKind(e) : TextKind::Unsaid;
        if (!item.summary) {
          item.summary = e.XMLString();
          reading.summary = TextKind::Markup;
        }
        if (reading.summary == TextKind::Plain) {
          item.summary = asMarkup(*item.summary);
          reading.summary = TextKind::Markup;
        } else {
          item.summary = withXmlBase(e, std::move(item.summary));
        }
      } else if (localName == "thumbnail") {
        item.thumbnail = absoluteAddress(e, attributeOrText(e, "url"));
      } else if (localName == "link" || localName == "enclosure") {
        const Link& link = storeLinks(e, item.links);
        if (link.isMedia()) item.mediaContentURL = link.href;
        if (localName == "link") linkOrigins.stored(e.URIView() == kAtomNamespace, item.links);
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
    reading.extensionLinks = linkOrigins.placeExtensionsLast(item.links);
    addObjectWithEntry(std::move(item), date, reading);
  }
  return takeFeed();
}

}  // namespace core
