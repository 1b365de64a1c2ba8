#include "core/feed/abstract_parser.h"

#include <utility>

#include "core/html_entities.h"
#include "core/regex_kit.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/date_formatter.h"
#include "platform/run_loop.h"
#include "platform/string_utils.h"

namespace core {

namespace {

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isUnset(const std::optional<std::string>& s) {
  return !s || s->empty() || *s == "(null)";
}

}  // namespace

namespace detail {

bool hasScheme(std::string_view url) {
  if (url.empty() || !isAsciiAlpha(url[0])) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return true;
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::optional<std::string> hostOfURL(std::string_view url) {
  if (!hasScheme(url)) return std::nullopt;
  std::size_t start = url.find("://");
  if (start == std::string_view::npos || start > url.find(':')) return std::nullopt;
  std::string_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port stays: a base URL without it would point relative paths at another server.
  if (authority.empty() || authority[0] == ':') return std::nullopt;
  return std::string(authority);
}

std::string joinBase(std::string_view base, std::string_view path) {
  bool baseSlash = !base.empty() && base.back() == '/';
  bool pathSlash = !path.empty() && path.front() == '/';
  std::string joined(base);
  if (baseSlash && pathSlash) {
    joined.append(path.substr(1));
  } else {
    if (!baseSlash && !pathSlash && !path.empty()) joined.push_back('/');
    joined.append(path);
  }
  return joined;
}

std::string cleanText(std::string_view text) {
  std::string s = HTMLEntitiesConverter().convertEntiesInString(text);
  s = stringByReplacingOccurrencesOfRegex(s, "<[^>]*>", " ");
  s = stringByReplacingOccurrencesOfRegex(s, "[\\n\\r\\t]", "");
  return platform::trimWhitespaceAndNewlines(s);
}

}  // namespace detail

AbstractParser::AbstractParser(std::shared_ptr<const XMLDocument> doc,
                               FeedParserProgressTarget* object)
    : doc_(std::move(doc)), object_(object) {}

AbstractParser::~AbstractParser() = default;

std::unique_ptr<Feed> AbstractParser::parse() {
  return nullptr;
}

Feed& AbstractParser::feed() {
  if (!feed_) feed_ = std::make_unique<Feed>();
  return *feed_;
}

std::unique_ptr<Feed> AbstractParser::takeFeed() {
  feed();
  return std::move(feed_);
}

bool AbstractParser::hostContains(std::string_view hostName) const {
  if (!feed_ || !feed_->host) return false;
  std::string needle = "//";
  needle.append(hostName);
  return feed_->host->find(needle) != std::string::npos;
}

std::vector<const XMLElement*> AbstractParser::childElements(const XMLNode& node) {
  std::vector<const XMLElement*> elements;
  for (XMLNode* child : node.children()) {
    if (child->kind() != XMLNode::Kind::Element) continue;
    if (auto* element = dynamic_cast<const XMLElement*>(child)) elements.push_back(element);
  }
  return elements;
}

std::optional<std::string> AbstractParser::textOrMarkup(const XMLNode& node) {
  if (auto text = node.stringValue()) return text;
  return node.XMLString();
}

std::optional<std::string> AbstractParser::attributeValue(const XMLElement& element,
                                                          std::string_view name) {
  XMLNode* attribute = element.attributeForName(name);
  if (!attribute) return std::nullopt;
  return attribute->stringValue();
}

Link AbstractParser::storeLinks(const XMLElement& element, std::vector<Link>& item) {
  Feed& f = feed();
  auto type = attributeValue(element, "type");
  auto title = attributeValue(element, "title");
  auto rel = attributeValue(element, "rel");
  auto href = attributeValue(element, "href");
  if (!href) href = attributeValue(element, "url");
  if (!href) href = element.stringValue();

  // An href with a scheme (https included) is absolute; a relative one before any host is
  // known has no base and stays as it is.
  if (href && !detail::hasScheme(*href) && f.host) href = detail::joinBase(*f.host, *href);

  Link link(href, rel, type, title);
  if (rel && *rel == "alternate") {
    item.insert(item.begin(), link);
  } else {
    item.push_back(link);
  }

  if (!f.host && href) {
    if (auto host = detail::hostOfURL(*href)) f.host = "http://" + *host;
  }
  return link;
}

std::optional<std::string> AbstractParser::formatDate(std::string_view text,
                                                      std::string_view format) const {
  platform::DateFormatter formatter(format);
  auto date = formatter.dateFromString(text);
  if (!date) return std::nullopt;
  formatter.setDateFormat(kOutputDateFormat);
  return formatter.stringFromDate(*date);
}

void AbstractParser::addObjectWithEntry(Entry item) {
  Feed& f = feed();

  // Inline image: the first <img> of the content (or the summary) gives a thumbnail.
  const std::optional<std::string>& searched =
      (item.content && !item.content->empty()) ? item.content : item.summary;
  if (searched && searched->find("tracking") == std::string::npos) {
    std::string text = stringByReplacingOccurrencesOfRegex(*searched, "[\\r\\n]", "");
    if (auto match = stringByMatching(text, R"re(<img.*?src=["'](.*?)["'])re", 1)) {
      std::string source = platform::trimWhitespaceAndNewlines(*match);
      if (detail::hasScheme(source)) {
        item.useHost = false;
      } else {
        item.useHost = true;
        std::optional<std::string> base;
        if (!f.links.empty() && f.links.front().href) {
          if (auto host = detail::hostOfURL(*f.links.front().href)) base = "http://" + *host;
        }
        if (!base) base = f.host;
        if (base) source = detail::joinBase(*base, source);
      }
      if (auto unescaped = platform::replacingPercentEscapes(source)) source = *unescaped;
      if (!item.thumbnail) item.thumbnail = source;
    }
  }

  if (!item.thumbnail) {
    for (const Link& link : item.links) {
      if (link.type && link.href && link.type->find("image") != std::string::npos) {
        item.thumbnail = link.href;
      }
    }
  }

  if (hostContains(kTwitterSearchHost)) {
    // "alice (Alice Smith)": the screen name becomes the title, the real name the author.
    if (item.author) {
      std::size_t open = item.author->find(" (");
      if (open != std::string::npos) {
        std::string rest = item.author->substr(open + 2);
        item.title = item.author->substr(0, open);
        item.author = rest.substr(0, rest.find(')'));
      }
    }
    item.type = "twitterSearch";
  } else if (hostContains(kTwitterWebHost)) {
    if (item.title) item.title = detail::cleanText(*item.title);
    item.type = "twitterUserTimeline";
  } else if (item.title) {
    item.title = detail::cleanText(*item.title);
  }

  for (Link& link : item.links) {
    if (link.href) link.href = platform::trimWhitespaceAndNewlines(*link.href);
  }

  if (!item.guid) {
    if (!item.links.empty()) {
      if (item.links.front().href) item.guid = *item.links.front().href + item.title.value_or("");
    } else {
      item.guid = item.title;
    }
  }

  if (item.summary || item.content) {
    item.formattedDescription = detail::cleanText(item.summary ? *item.summary : *item.content);
  }
  if (isUnset(item.formattedDescription)) {
    item.formattedDescription = item.title;
    if (isUnset(item.formattedDescription)) item.formattedDescription = item.author;
  }

  if (item.updated) {
    for (const std::string& format : dateFormatArray_) {
      if (auto formatted = formatDate(*item.updated, format)) {
        item.updated = std::move(formatted);
        break;
      }
    }
  }

  if (item.mediaSummary) {
    item.mediaSummary = platform::trimWhitespaceAndNewlines(*item.mediaSummary);
  } else {
    item.mediaSummary = item.summary;
  }

  f.entries.push_back(std::move(item));
  if (object_) {
    FeedParserProgressTarget* target = object_;
    // The target outlives parse(): its owner waits for the parse to end.
    platform::performOnMainThread([target] { target->feedParserIncrementProcessingProgress(); },
                                  platform::WaitUntilDone::Yes);
  }
}

}  // namespace core
