// AbstractParser: the rules that the RSS and the Atom parser share.
//
// FeedParser picks RSSParser or ATOMParser by the root element of a downloaded document and
// calls parse(), which walks the document and returns a new Feed. This base class holds what
// both need: how a link is stored and made absolute (storeLinks), how a finished item is
// cleaned up and appended (addObjectWithEntry: thumbnail, Twitter items, guid, description,
// date), the date formats tried, and the cap on the items examined.
//
// Relative addresses (links, enclosures, thumbnails) are made absolute as feed readers make
// them (RFC 3986): against the xml:base of the element and of its ancestors, nested bases
// composed, over the address the document came from (setDocumentURL). Where neither gives
// a base (a document of unknown origin without xml:base), a relative link is put after the
// feed's host, and any other relative address stays as it is. Absolute addresses are kept
// exactly as written.
//
// Ownership: the parser shares the document (it stays alive while the parser exists) and
// owns the feed it is building until parse() hands it out; from then on the caller owns it.
// The progress target is not owned: it must outlive every call of parse().
//
// Thread safety: a parser is used by one thread at a time (the feed queue's worker, or the
// main thread). Its only reach outside its own feed and document is the progress call,
// which runs on the main thread and is waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/entry.h"
#include "core/feed/feed.h"
#include "core/feed/link.h"
#include "platform/net/url.h"

namespace core {

class XMLDocument;
class XMLElement;
class XMLNode;

// How a feed carries a text of a story. Markup (HTML, escaped or in a CDATA section, or
// elements) has its tags left out where the text is shown as plain text; plain text keeps
// every character, a "<" or ">" included. Unsaid: the format does not say (an RSS title),
// and the text is markup when it holds an end tag, a line break or an image tag.
enum class TextKind { Markup, Plain, Unsaid };

// What a parser found out about a story that finishing it needs.
struct StoryReading {
  // How the feed carries the story's texts.
  TextKind title = TextKind::Unsaid;
  TextKind summary = TextKind::Markup;
  TextKind content = TextKind::Markup;
  // The last this many links of the story came from an extension's "link" elements
  // (atom:link in RSS) of a story that has links of its own: they stay behind those.
  std::size_t extensionLinks = 0;
};

// The "link" elements of one story as a parser stores them: the story's own (in its
// format's namespace) win over an extension's, whatever the order, which are used only when
// the story has none of its own.
class StoryLinkOrigins {
 public:
  // The link just appended to `links` came from a "link" element, `own` or an extension's.
  void stored(bool own, const std::vector<Link>& links) {
    if (own) {
      own_ = true;
    } else {
      extension_.push_back(links.size() - 1);
    }
  }
  // Moves the extension's links behind all the others when the story has its own, keeping
  // the order within each; gives how many stand behind (StoryReading::extensionLinks).
  std::size_t placeExtensionsLast(std::vector<Link>& links) const;

 private:
  bool own_ = false;
  std::vector<std::size_t> extension_;  // positions in the story's links, ascending
};

// What the parser tells its owner (the FeedParser) while it works.
class FeedParserProgressTarget {
 public:
  virtual ~FeedParserProgressTarget() = default;
  // One more item has been finished. Called on the main thread.
  virtual void feedParserIncrementProcessingProgress() = 0;
};

class AbstractParser {
 public:
  // The host names that mark a Twitter user timeline and a Twitter search feed; a feed is
  // one of those when its host contains "//" followed by the name.
  static constexpr std::string_view kTwitterWebHost = "twitter.com";
  static constexpr std::string_view kTwitterSearchHost = "search.twitter.com";
  // What a parsed date is written as.
  static constexpr std::string_view kOutputDateFormat = "EEE, d MMM yyyy h:mm:ss a";

  // initWithDocument:id: -- `doc` may be null (then parse() finds nothing); `object` may be
  // null (no progress is reported).
  AbstractParser(std::shared_ptr<const XMLDocument> doc, FeedParserProgressTarget* object);
  virtual ~AbstractParser();
  AbstractParser(const AbstractParser&) = delete;
  AbstractParser& operator=(const AbstractParser&) = delete;

  // Builds and returns a new feed from the document. The base class has no format and
  // returns none.
  [[nodiscard]] virtual std::unique_ptr<Feed> parse();

  // The address the document was read from (after redirects), the base of its relative
  // addresses; empty (the default) when it is not known. REQUIRES: before parse().
  void setDocumentURL(std::string_view url);

  // storeLinks:item: -- makes a link from `element` (href from the "href" attribute, else
  // "url", else the element's text; "rel", "type", "title" attributes), makes a relative
  // href absolute (see above), appends it to `item`, and takes the feed's host from the
  // first absolute link. Returns the link as stored in `item`, valid until `item` changes.
  // Once every link of a list is stored, placeAlternatesFirst() gives the list the order of
  // putting each "alternate" link at the front as it came and any other at the end
  // (addObjectWithEntry does so for an item's links).
  const Link& storeLinks(const XMLElement& element, std::vector<Link>& item);
  // `links`, stored in document order, put in that order: the "alternate" links first, the
  // last one of them first, then the others in document order. In one pass: a feed may hold
  // a great many links.
  static void placeAlternatesFirst(std::span<Link> links);

  // addObjectWithEntry: -- finishes `item` (thumbnail, Twitter fields, trimmed hrefs, guid,
  // formatted description, date, media summary) and moves it to the end of the feed's entries;
  // reports progress. A parser that has read the item's date in place passes it as `date`,
  // which then stands for item.updated: it is written into the item once, rewritten or as
  // it is, rather than copied first and rewritten after. `reading` tells how the feed
  // carries the title, the summary and the content (cleaned as cleanText says), and which
  // links are an extension's.
  void addObjectWithEntry(Entry&& item, std::optional<std::string_view> date = std::nullopt,
                          const StoryReading& reading = {});

  // formatDate:withFormat: -- `text` read with the pattern `format` (en_US_POSIX, UTC) and
  // written as kOutputDateFormat; none when the pattern does not read the whole text.
  [[nodiscard]] std::optional<std::string> formatDate(std::string_view text,
                                                      std::string_view format) const;

  // The feed being built (made on first use); parse() hands it out.
  Feed& feed();
  const std::vector<std::string>& dateFormatArray() const;
  std::int32_t maxEntries() const { return maxEntries_; }
  // The most items, and the most root children, a parser examines per document.
  static constexpr std::int32_t kMaxEntries = 100;

  // When `*stop` turns true (from any thread: the app is quitting), parse() reads no further
  // item and returns what it has. Null: the parse runs to its end. `stop` must outlive parse().
  void setStop(const std::atomic<bool>* stop) { stop_ = stop; }

 protected:
  // Element helpers shared by the subclasses.
  // The element's text; when it has none, its markup.
  static std::optional<std::string> textOrMarkup(const XMLNode& node);
  // The value of the attribute `name`; none when the element has no such attribute.
  static std::optional<std::string> attributeValue(const XMLElement& element,
                                                   std::string_view name);
  // The value of the attribute `name`; the element's text when it has no such attribute.
  static std::optional<std::string> attributeOrText(const XMLElement& element,
                                                    std::string_view name);
  // The feed's host contains "//" followed by `hostName`.
  bool hostContains(std::string_view hostName) const;
  // `address` as it reads where `element` stands: a relative one resolved against the
  // element's base; as it is when it has a scheme, or when no base is known.
  std::optional<std::string> absoluteAddress(const XMLElement& element,
                                             std::optional<std::string> address);
  // `markup` (a story's HTML) with its relative src and href addresses resolved against the
  // xml:base in effect where `element` stands; as it is when neither the element nor an
  // ancestor has an xml:base (the story page then reads them against the feed's site).
  std::optional<std::string> withXmlBase(const XMLElement& element,
                                         std::optional<std::string> markup);
  // Hands the finished feed to the caller; the next parse starts a new one.
  std::unique_ptr<Feed> takeFeed();
  // Whether the parse is to end now (see setStop).
  bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  std::shared_ptr<const XMLDocument> doc_;
  FeedParserProgressTarget* object_ = nullptr;  // not owned
  std::unique_ptr<Feed> feed_;
  // The most items, and the most root children, examined per document.
  std::int32_t maxEntries_ = kMaxEntries;
  const std::atomic<bool>* stop_ = nullptr;  // not owned

 private:
  // The base of `node`'s relative addresses: the xml:base of the element and its ancestors
  // over the document's address; none when none of them is an absolute address.
  std::optional<platform::URL> baseOf(const XMLNode* node) const;
  // The base of `element`, its parent's looked up once for all the links of an item.
  std::optional<platform::URL> baseOfElement(const XMLElement& element);

  std::optional<platform::URL> documentURL_;
  bool knowsBaseOfParent_ = false;
  const XMLNode* parentOfLastBase_ = nullptr;
  std::optional<platform::URL> baseOfParent_;
};

// A story's text, its tags already taken out by the screen that shows it (a map pin's
// callout, a photo's caption), as the list shows text: references decoded, each run of white
// space with a line break or a tab made one blank, the ends trimmed.
std::string plainStoryText(std::string_view text);

namespace detail {
// Whether `url` starts with a scheme ("http:", "https:", "mailto:" ...).
bool hasScheme(std::string_view url);
// Host and port of an absolute URL ("a.example:8080" for "http://u@a.example:8080/x");
// none when `url` has no scheme or no host.
std::optional<std::string> hostOfURL(std::string_view url);
// `base` and the relative `path` joined with exactly one "/" between them.
std::string joinBase(std::string_view base, std::string_view path);
// The text of a story as the list shows it: for markup, its tags made blanks; then its
// references converted (HTMLEntitiesConverter), each run of white space with a line break or
// a tab made one blank, the ends trimmed. Tags go first, as a page reads markup: an escaped
// "&lt;b&gt;" in it is text. A kind of Unsaid is read as looksLikeMarkup() tells.
std::string cleanText(std::string_view text, TextKind kind = TextKind::Markup);
// The same for a text handed over: one without references and tags is cleaned in place.
std::string cleanText(std::string&& text, TextKind kind = TextKind::Markup);
// Whether `text`, of a format that does not say how it carries it, holds markup: an end tag,
// or a line break, image or rule tag (which have none).
bool looksLikeMarkup(std::string_view text);
// `text` with each run of white space (blanks, tabs, CR, LF) that holds a line break or a
// tab made one blank; blanks alone stay as they are. Line breaks in a feed wrap its text:
// deleted, they would glue the words around them.
std::string breaksAsBlanks(std::string_view text);

// The text work of finishing an item. Each gives what the regex kit gives for the expression
// named, ill-formed UTF-8 included (the kit writes U+FFFD for it in any text it builds from a
// match), without the kit's UTF-16 copy of the text and its general matcher, which cost more
// than the rest of an item's finishing together.
// `text` without the ASCII `characters`: "[\r\n]" (or another such class) replaced by "".
std::string removingCharacters(std::string_view text, std::string_view characters);
// `text` with every tag made a blank: a "<" that starts a tag as HTML reads one (followed by
// a letter, "/" and a letter, "!" or "?"), up to the next ">", replaced by " ". A "<" that
// starts none ("5 < 6 & 7 > 3") is text, and so is a tag that no ">" ends.
std::string replacingTagsWithBlanks(std::string_view text);
// `html` with the relative address of every src and href attribute of its start tags
// resolved against `base`; absolute addresses and fragments ("#notes") stay as they are.
std::string resolvingRelativeAddresses(std::string_view html, const platform::URL& base);
// The source of the first image: group 1 of the first match of `<img.*?src=["'](.*?)["']`.
std::optional<std::string> firstImageSource(std::string_view text);
// The same bytes in place, ill-formed UTF-8 as it stands: for a reader that may not need
// the text at all.
std::optional<std::string_view> firstImageSourceView(std::string_view text);
}  // namespace detail

}  // namespace core
