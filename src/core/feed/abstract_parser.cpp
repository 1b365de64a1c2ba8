#include "core/feed/abstract_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/feed/feed_date.h"
#include "core/html_entities.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_node.h"
#include "platform/base/run_loop.h"
#include "platform/base/string_utils.h"

namespace core {

namespace {

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the line terminator at `i`, or 0: LF, VT, FF, CR, U+0085, U+2028 and
// U+2029, the characters that "." does not match in ICU's regular expressions.
std::size_t lineTerminatorAt(std::string_view text, std::size_t i) {
  if (text[i] >= '\n' && text[i] <= '\r') return 1;
  if (text.substr(i, 2) == "\xC2\x85") return 2;
  if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

// Where the line that `from` is on ends: the first line terminator from there on, or the
// end of the text. Only LF to CR and the bytes 0xC2 and 0xE2 start a terminator: the text
// is searched for those, sixteen bytes at a time, and each one found is looked at.
std::size_t lineEnd(std::string_view text, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = std::min(from, n);
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i widthOfControls = _mm_set1_epi8('\r' - '\n');
  const __m128i twoByteStart = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i threeByteStart = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; n - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // LF to CR: the bytes whose distance from LF, unsigned, is at most that of CR.
    const __m128i distance = _mm_sub_epi8(block, lineFeed);
    const __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(distance, widthOfControls), widthOfControls);
    const __m128i starts = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(block, twoByteStart),
                              _mm_cmpeq_epi8(block, threeByteStart)));
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(starts)); found != 0;
         found &= found - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(found));
      if (lineTerminatorAt(text, at)) return at;
    }
  }
#endif
  for (; i < n; ++i) {
    const auto c = p[i];
    if ((c >= '\n' && c <= '\r') || c == 0xC2 || c == 0xE2) {
      if (lineTerminatorAt(text, i)) return i;
    }
  }
  return n;
}

bool isQuote(char c) {
  return c == '"' || c == '\'';
}

bool isUnset(const std::optional<std::string>& s) {
  return !s || s->empty() || *s == "(null)";
}

// Only web addresses are bases: a relative address must not become a "javascript:" or a
// "file:" one because a feed said so, nor because the feed was read from a file.
std::optional<platform::URL> webAddress(std::optional<platform::URL> url) {
  if (url && url->isHttp()) return url;
  return std::nullopt;
}

// The base that an xml:base of `value` makes over the `outer` one (RFC 3986: a relative
// xml:base is resolved against the base around it). One that does not read as a web
// address changes nothing.
std::optional<platform::URL> composedBase(std::string_view value,
                                          const std::optional<platform::URL>& outer) {
  const std::string_view trimmed = platform::trimWhitespaceAndNewlinesView(value);
  std::optional<platform::URL> base = webAddress(outer ? platform::URL::resolve(trimmed, *outer)
                                                       : platform::URL::parse(trimmed));
  return base ? base : outer;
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

std::string removingCharacters(std::string_view text, std::string_view characters) {
  // One search per character: each is a fast memchr over text that is usually long.
  auto occurs = [text](char c) { return text.find(c) != std::string_view::npos; };
  if (std::none_of(characters.begin(), characters.end(), occurs)) return std::string(text);
  const platform::AsciiSet removed(characters);
  std::string out = platform::sanitizedUtf8(text);
  std::erase_if(out,
                [&removed](char c) { return removed.contains(static_cast<unsigned char>(c)); });
  return out;
}

namespace {

// Whether a "<" at `open` starts a tag as HTML reads one: followed by a letter (a start
// tag), by "/" and a letter (an end tag), or by "!" or "?" (a comment, a declaration, a
// processing instruction). Any other "<" ("5 < 6", "<3") is text.
bool opensTag(std::string_view text, std::size_t open) {
  const std::string_view rest = text.substr(open + 1);
  if (rest.empty()) return false;
  if (isAsciiAlpha(rest[0]) || rest[0] == '!' || rest[0] == '?') return true;
  return rest[0] == '/' && rest.size() > 1 && isAsciiAlpha(rest[1]);
}

// Where the first tag of `text` from `from` on starts, when a ">" closes it; npos when none
// does.
std::size_t firstTag(std::string_view text, std::size_t from = 0) {
  for (std::size_t open = text.find('<', from); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    if (!opensTag(text, open)) continue;
    // A tag that no ">" ends is text, and so is every later one.
    return text.find('>', open) == std::string_view::npos ? std::string_view::npos : open;
  }
  return std::string_view::npos;
}

bool containsTag(std::string_view text) {
  return firstTag(text) != std::string_view::npos;
}

bool isBreakOrTab(char c) {
  return c == '\n' || c == '\r' || c == '\t';
}

bool isBlankOrBreak(char c) {
  return c == ' ' || isBreakOrTab(c);
}

bool containsBreakOrTab(std::string_view text) {
  // One memchr per character: find_first_of would test every byte against the set.
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
         text.find('\t') != std::string_view::npos;
}

}  // namespace

std::string replacingTagsWithBlanks(std::string_view text) {
  std::size_t open = firstTag(text);
  if (open == std::string_view::npos) return std::string(text);
  std::string copy;
  const std::string_view valid = platform::sanitizedUtf8View(text, copy);
  if (valid.data() != text.data()) open = firstTag(valid);
  std::string out;
  out.reserve(valid.size());
  std::size_t from = 0;
  for (; open != std::string_view::npos; open = firstTag(valid, from)) {
    out.append(valid.substr(from, open - from));
    out += ' ';
    from = valid.find('>', open) + 1;
  }
  out.append(valid.substr(from));
  return out;
}

std::string breaksAsBlanks(std::string_view text) {
  if (!containsBreakOrTab(text)) return std::string(text);
  std::string copy;
  const std::string_view valid = platform::sanitizedUtf8View(text, copy);
  std::string out;
  out.reserve(valid.size());
  const std::size_t n = valid.size();
  for (std::size_t i = 0; i < n;) {
    if (!isBlankOrBreak(valid[i])) {
      out += valid[i++];
      continue;
    }
    std::size_t end = i;
    bool breaks = false;
    for (; end < n && isBlankOrBreak(valid[end]); ++end)
      breaks = breaks || isBreakOrTab(valid[end]);
    // Blanks alone stay as they are; a run with a line break or a tab reads as one blank.
    if (breaks) {
      out += ' ';
    } else {
      out.append(valid.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

bool looksLikeMarkup(std::string_view text) {
  // An end tag is markup beyond doubt; of start tags, only the line break and the image
  // have no end tag to show for them.
  for (std::size_t open = firstTag(text); open != std::string_view::npos;
       open = firstTag(text, open + 1)) {
    const std::string_view tag = text.substr(open + 1);
    if (tag[0] == '/') return true;
    for (std::string_view empty : {"br", "img", "hr"}) {
      if (tag.size() > empty.size() &&
          platform::asciiCaseInsensitiveEquals(tag.substr(0, empty.size()), empty) &&
          !isAsciiAlpha(tag[empty.size()]) && !isAsciiDigit(tag[empty.size()])) {
        return true;
      }
    }
  }
  return false;
}

namespace {

bool isHTMLSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether an attribute of this name holds an address a page reads against its base.
bool isAddressAttribute(std::string_view name) {
  return platform::asciiCaseInsensitiveEquals(name, "src") ||
         platform::asciiCaseInsensitiveEquals(name, "href");
}

}  // namespace

std::string resolvingRelativeAddresses(std::string_view html, const platform::URL& base) {
  std::string out;
  std::size_t copied = 0;  // html[copied, ...) is not in `out` yet
  const std::size_t n = html.size();
  for (std::size_t open = html.find('<'); open != std::string_view::npos && open + 1 < n;
       open = html.find('<', open + 1)) {
    if (!isAsciiAlpha(html[open + 1])) continue;  // start tags only
    std::size_t i = open + 1;
    while (i < n && !isHTMLSpace(html[i]) && html[i] != '>' && html[i] != '/') ++i;
    // The attributes, as HTML reads them, up to the end of the tag.
    while (i < n && html[i] != '>') {
      if (isHTMLSpace(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t nameStart = i;
      while (i < n && !isHTMLSpace(html[i]) && html[i] != '>' && html[i] != '/' && html[i] != '=') {
        ++i;
      }
      const std::string_view name = html.substr(nameStart, i - nameStart);
      while (i < n && isHTMLSpace(html[i])) ++i;
      if (i >= n || html[i] != '=') continue;
      ++i;
      while (i < n && isHTMLSpace(html[i])) ++i;
      std::size_t valueStart = i;
      std::size_t valueEnd;
      if (i < n && isQuote(html[i])) {
        const char quote = html[i];
        valueStart = i + 1;
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::string_view::npos) valueEnd = n;
        i = std::min(n, valueEnd + 1);
      } else {
        while (i < n && !isHTMLSpace(html[i]) && html[i] != '>') ++i;
        valueEnd = i;
      }
      if (!isAddressAttribute(name)) continue;
      const std::string_view value =
          platform::trimWhitespaceAndNewlinesView(html.substr(valueStart, valueEnd - valueStart));
      // An address with a scheme is absolute; one of the page's own fragments ("#notes")
      // stays on the page.
      if (value.empty() || value.front() == '#' || hasScheme(value)) continue;
      std::optional<platform::URL> resolved = platform::URL::resolve(value, base);
      if (!resolved) continue;
      out.append(html.substr(copied, valueStart - copied));
      out += resolved->string();
      copied = valueEnd;
    }
    open = std::min(i, n - 1);
  }
  if (copied == 0) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

std::optional<std::string> firstImageSource(std::string_view text) {
  // Only the source handed back needs U+FFFD for ill-formed sequences.
  if (auto source = firstImageSourceView(text)) return platform::sanitizedUtf8(*source);
  return std::nullopt;
}

std::optional<std::string_view> firstImageSourceView(std::string_view text) {
  // An ill-formed UTF-8 sequence holds no ASCII byte and never the start of a line
  // terminator, so searching the bytes as they are finds the match that the regex finds in
  // the text read with U+FFFD for such sequences.
  constexpr std::string_view kImage = "<img";
  constexpr std::string_view kSource = "src=";
  // For each "<img" in turn, the lazy ".*?" tries every later "src=" and a quote up to the
  // end of the line; the lazy group then ends at the first quote of either kind, and fails
  // when the line ends before one, which sends the search on to the next "src=".
  //
  // Each byte is looked at a bounded number of times. When an opening quote finds no
  // closing one before the line ends, no later "src=" of that line can match either (its own
  // quote would have closed this one), and when no match starts at an "<img", none starts at
  // a later "<img" of the same line, whose rest of the line is shorter still. So the search
  // moves on from the end of the line, never from just after the "<img" it gave up on.
  std::size_t image = platform::findBytes(text, kImage);
  while (image != std::string_view::npos) {
    const std::size_t from = image + kImage.size();
    const std::string_view line = text.substr(0, lineEnd(text, from));
    for (std::size_t at = line.find(kSource, from); at != std::string_view::npos;
         at = line.find(kSource, at + 1)) {
      const std::size_t open = at + kSource.size();
      if (open >= line.size() || !isQuote(line[open])) continue;
      // The first quote of either kind: a search for each, the second one only as far as
      // the first found (find_first_of would look each byte up in the set of two).
      const std::string_view rest = line.substr(open + 1);
      const std::size_t doubleQuote = rest.find('"');
      const std::size_t close = std::min(doubleQuote, rest.substr(0, doubleQuote).find('\''));
      if (close != std::string_view::npos) return rest.substr(0, close);
      break;
    }
    image = platform::findBytes(text, kImage, line.size());
  }
  return std::nullopt;
}

namespace {

// The last steps of cleaning: each run of white space with a line break or a tab made one
// blank (only when there are any), the ends trimmed.
std::string withBreaksAsBlanksTrimmed(std::string s) {
  if (containsBreakOrTab(s)) s = breaksAsBlanks(s);
  return platform::trimWhitespaceAndNewlines(std::move(s));
}

}  // namespace

std::string cleanText(std::string_view text, TextKind kind) {
  if (kind == TextKind::Unsaid) kind = looksLikeMarkup(text) ? TextKind::Markup : TextKind::Plain;
  // A step that would change nothing is not taken: each would copy the text. Tags go before
  // the references are read, as a page reads markup: "&lt;blink&gt;" in it is text.
  const bool tags = kind == TextKind::Markup && containsTag(text);
  std::string s = tags ? replacingTagsWithBlanks(text) : std::string();
  const std::string_view view = tags ? std::string_view(s) : text;
  if (view.find('&') != std::string_view::npos) {
    s = HTMLEntitiesConverter().convertEntiesInString(view);
  } else if (!tags) {
    s = std::string(text);
  }
  return withBreaksAsBlanksTrimmed(std::move(s));
}

std::string cleanText(std::string&& text, TextKind kind) {
  if (kind == TextKind::Unsaid) kind = looksLikeMarkup(text) ? TextKind::Markup : TextKind::Plain;
  if (text.find('&') != std::string::npos || (kind == TextKind::Markup && containsTag(text))) {
    return cleanText(std::string_view(text), kind);
  }
  // The steps left are those above, on the text itself rather than a copy.
  return withBreaksAsBlanksTrimmed(std::move(text));
}

}  // namespace detail

std::string plainStoryText(std::string_view text) {
  return detail::cleanText(text, TextKind::Plain);
}

AbstractParser::AbstractParser(std::shared_ptr<const XMLDocument> doc,
                               FeedParserProgressTarget* object)
    : doc_(std::move(doc)), object_(object) {}

AbstractParser::~AbstractParser() = default;

std::unique_ptr<Feed> AbstractParser::parse() {
  return nullptr;
}

void AbstractParser::setDocumentURL(std::string_view url) {
  documentURL_ = webAddress(platform::URL::parse(platform::trimWhitespaceAndNewlinesView(url)));
  knowsBaseOfParent_ = false;
}

std::optional<platform::URL> AbstractParser::baseOf(const XMLNode* node) const {
  std::vector<std::string> bases;  // innermost first
  for (; node; node = node->parent()) {
    const auto* element = dynamic_cast<const XMLElement*>(node);
    if (!element) continue;
    if (auto base = element->xmlBase()) bases.push_back(std::move(*base));
  }
  std::optional<platform::URL> base = documentURL_;
  for (auto b = bases.rbegin(); b != bases.rend(); ++b) base = composedBase(*b, base);
  return base;
}

std::optional<platform::URL> AbstractParser::baseOfElement(const XMLElement& element) {
  const XMLNode* parent = element.parent();
  if (!knowsBaseOfParent_ || parent != parentOfLastBase_) {
    baseOfParent_ = baseOf(parent);
    parentOfLastBase_ = parent;
    knowsBaseOfParent_ = true;
  }
  if (auto own = element.xmlBase()) return composedBase(*own, baseOfParent_);
  return baseOfParent_;
}

std::optional<std::string> AbstractParser::withXmlBase(const XMLElement& element,
                                                       std::optional<std::string> markup) {
  if (!markup || markup->find('<') == std::string::npos) return markup;
  // Only an xml:base of the element or of one of its ancestors says where the markup's
  // relative addresses point; without one, the story page reads them against the feed's
  // site, as it always has.
  bool declared = element.xmlBase().has_value();
  for (const XMLNode* node = element.parent(); node && !declared; node = node->parent()) {
    const auto* ancestor = dynamic_cast<const XMLElement*>(node);
    declared = ancestor && ancestor->xmlBase().has_value();
  }
  if (!declared) return markup;
  const std::optional<platform::URL> base = baseOfElement(element);
  if (!base) return markup;
  return detail::resolvingRelativeAddresses(*markup, *base);
}

std::optional<std::string> AbstractParser::absoluteAddress(const XMLElement& element,
                                                           std::optional<std::string> address) {
  if (!address) return address;
  // Resolved without the blanks around it, which finishing an item trims anyway.
  const std::string_view trimmed = platform::trimWhitespaceAndNewlinesView(*address);
  if (trimmed.empty() || detail::hasScheme(trimmed)) return address;
  const std::optional<platform::URL> base = baseOfElement(element);
  if (!base) return address;
  if (auto resolved = platform::URL::resolve(trimmed, *base)) return resolved->string();
  return address;
}

const std::vector<std::string>& AbstractParser::dateFormatArray() const {
  // Tried in order. The last one reads seconds with "ss": "SS" would be fractions of a
  // second and read "15:04:05" as 15:04:00.05. Made once: a parse per feed download would
  // otherwise build them again each time.
  static const std::vector<std::string> formats{"EEE, d MMM yyyy HH:mm:ss",
                                                "yyyy-MM-dd'T'HH:mm:ssz", "yyyy-MM-dd'T'HH:mm:ss"};
  return formats;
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
  // Each place the name stands, preceded by "//": asked per item, so no needle is built.
  const std::string_view host = *feed_->host;
  for (std::size_t at = host.find(hostName); at != std::string_view::npos;
       at = host.find(hostName, at + 1)) {
    if (at >= 2 && host.substr(at - 2, 2) == "//") return true;
  }
  return false;
}

std::optional<std::string> AbstractParser::textOrMarkup(const XMLNode& node) {
  if (auto text = node.stringValue()) return text;
  return node.XMLString();
}

std::optional<std::string> AbstractParser::attributeValue(const XMLElement& element,
                                                          std::string_view name) {
  return element.valueOfAttribute(name);
}

std::optional<std::string> AbstractParser::attributeOrText(const XMLElement& element,
                                                           std::string_view name) {
  // Read without making a wrapper of the attribute, which nothing else asks for.
  if (auto value = element.valueOfAttribute(name)) return value;
  return element.stringValue();
}

const Link& AbstractParser::storeLinks(const XMLElement& element, std::vector<Link>& item) {
  Feed& f = feed();
  // Read in one walk over the attributes: a link is stored for every link of every story.
  static constexpr std::string_view kAttributes[] = {"type", "title", "rel", "href", "url"};
  std::array<std::optional<std::string>, std::size(kAttributes)> values;
  element.valuesOfAttributes(kAttributes, values);
  auto& [type, title, rel, href, url] = values;
  if (!href) href = std::move(url);
  if (!href) href = element.stringValue();

  // An href with a scheme (https included) is absolute. A relative one is resolved against
  // its base; without one it goes after the feed's host, and before any host is known it
  // stays as it is.
  if (href && !detail::hasScheme(*href)) {
    href = absoluteAddress(element, std::move(href));
    if (!detail::hasScheme(*href) && f.host) href = detail::joinBase(*f.host, *href);
  }

  // Appended: placeAlternatesFirst() puts the alternates in front once the list is whole,
  // in one pass, where inserting each at the front would move the whole list each time.
  Link& link = item.emplace_back();
  link.href = std::move(href);
  link.rel = std::move(rel);
  link.type = std::move(type);
  link.title = std::move(title);

  if (!f.host && link.href) {
    if (auto host = detail::hostOfURL(*link.href)) f.host = "http://" + *host;
  }
  return link;
}

std::size_t StoryLinkOrigins::placeExtensionsLast(std::vector<Link>& links) const {
  if (!own_ || extension_.empty()) return 0;
  std::vector<Link> extensions;
  extensions.reserve(extension_.size());
  std::size_t kept = 0;
  auto next = extension_.begin();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (next != extension_.end() && *next == i) {
      extensions.push_back(std::move(links[i]));
      ++next;
    } else {
      links[kept++] = std::move(links[i]);
    }
  }
  std::move(extensions.begin(), extensions.end(),
            links.begin() + static_cast<std::ptrdiff_t>(kept));
  return extensions.size();
}

void AbstractParser::placeAlternatesFirst(std::span<Link> links) {
  auto alternate = [](const Link& link) { return link.rel && *link.rel == "alternate"; };
  // Each alternate went to the front as it came: the last one stands first.
  const auto others = std::stable_partition(links.begin(), links.end(), alternate);
  std::reverse(links.begin(), others);
}

std::optional<std::string> AbstractParser::formatDate(std::string_view text,
                                                      std::string_view format) const {
  return rewriteDate(text, format, kOutputDateFormat);
}

void AbstractParser::addObjectWithEntry(Entry&& item, std::optional<std::string_view> date,
                                        const StoryReading& reading) {
  Feed& f = feed();
  // The story's own links first, then an extension's, each with its alternates first.
  const std::size_t own = item.links.size() - std::min(reading.extensionLinks, item.links.size());
  placeAlternatesFirst(std::span<Link>(item.links).first(own));
  placeAlternatesFirst(std::span<Link>(item.links).subspan(own));

  // Inline image: the first <img> of the content (or the summary) gives a thumbnail.
  const std::optional<std::string>& searched =
      (item.content && !item.content->empty()) ? item.content : item.summary;
  if (searched && platform::findBytes(*searched, "tracking") == std::string_view::npos) {
    // Line breaks are taken out first; the body is copied for that only when it has some.
    std::string_view text = *searched;
    std::string withoutBreaks;
    if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
      withoutBreaks = detail::removingCharacters(text, "\r\n");
      text = withoutBreaks;
    }
    if (auto match = detail::firstImageSourceView(text)) {
      // Read in place: most items have a thumbnail already, and then the source only tells
      // whether it is relative. Trimmed before or after the ill-formed bytes become U+FFFD,
      // it ends at the same characters (neither is white space).
      const std::string_view found = platform::trimWhitespaceAndNewlinesView(*match);
      item.useHost = !detail::hasScheme(found);
      if (!item.thumbnail) {
        std::string source = platform::sanitizedUtf8(found);
        if (item.useHost) {
          std::optional<std::string> base;
          if (!f.links.empty() && f.links.front().href) {
            if (auto host = detail::hostOfURL(*f.links.front().href)) base = "http://" + *host;
          }
          if (!base) base = f.host;
          if (base) source = detail::joinBase(*base, source);
        }
        // Without a "%" the source would come back as it is (or, ill-formed, not at all).
        if (source.find('%') != std::string::npos) {
          if (auto unescaped = platform::replacingPercentEscapes(source)) {
            source = std::move(*unescaped);
          }
        }
        item.thumbnail = std::move(source);
      }
    }
  }

  if (!item.thumbnail) {
    for (const Link& link : item.links) {
      if (link.type && link.href && link.type->find("image") != std::string::npos) {
        item.thumbnail = link.href;
      }
    }
  }

  // The search host's name holds the web host's: a feed whose host holds neither, as nearly
  // every one does, is told by one search.
  static_assert(kTwitterSearchHost.find(kTwitterWebHost) != std::string_view::npos);
  const bool twitter = f.host && f.host->find(kTwitterWebHost) != std::string::npos;
  if (twitter && hostContains(kTwitterSearchHost)) {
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
  } else if (twitter && hostContains(kTwitterWebHost)) {
    if (item.title) item.title = detail::cleanText(std::move(*item.title), reading.title);
    item.type = "twitterUserTimeline";
  } else if (item.title) {
    item.title = detail::cleanText(std::move(*item.title), reading.title);
  }

  for (Link& link : item.links) {
    if (link.href) link.href = platform::trimWhitespaceAndNewlines(std::move(*link.href));
  }

  if (!item.guid) {
    if (!item.links.empty()) {
      if (item.links.front().href) item.guid = *item.links.front().href + item.title.value_or("");
    } else {
      item.guid = item.title;
    }
  }

  if (item.summary || item.content) {
    item.formattedDescription = item.summary ? detail::cleanText(*item.summary, reading.summary)
                                             : detail::cleanText(*item.content, reading.content);
  }
  if (isUnset(item.formattedDescription)) {
    item.formattedDescription = item.title;
    if (isUnset(item.formattedDescription)) item.formattedDescription = item.author;
  }

  if (date) {
    std::optional<std::string> formatted =
        rewriteDateWithFirstOf(*date, dateFormatArray(), kOutputDateFormat);
    item.updated = formatted ? std::move(*formatted) : std::string(*date);
  } else if (item.updated) {
    if (auto formatted = rewriteDateWithFirstOf(*item.updated, dateFormatArray(), kOutputDateFormat)) {
      item.updated = std::move(formatted);
    }
  }

  if (item.mediaSummary) {
    item.mediaSummary = platform::trimWhitespaceAndNewlines(std::move(*item.mediaSummary));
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
