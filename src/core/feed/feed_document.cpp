#include "core/feed/feed_document.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/atom_parser.h"
#include "core/feed/rss_parser.h"
#include "core/feed/story_filter.h"
#include "core/html_entities.h"
#include "core/xml/cdata_stand_ins.h"
#include "core/xml/reference_repair.h"
#include "core/xml/xml_document.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"

namespace core {

namespace {

bool isUTF16(std::string_view encoding) {
  return encoding == "UTF-16LE" || encoding == "UTF-16BE";
}

// `text` without its NUL bytes, which XML allows nowhere: libxml2 ends a text at one and
// drops what follows it up to the next tag, or the whole document at one before the root.
// The rest reads as if they were not there. Null when there is none (nearly always).
std::optional<std::string> withoutNULBytes(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t from = 0; from < text.size(); nul = text.find('\0', from)) {
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    kept.append(text, from, end - from);
    from = end + 1;
  }
  return kept;
}

// The same for UTF-16 text: its U+0000 code units.
std::optional<std::string> withoutNULUnits(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i + 1 < text.size() && !any; i += 2) any = !text[i] && !text[i + 1];
  if (!any) return std::nullopt;
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string_view unit = text.substr(i, 2);
    if (unit.size() == 2 && !unit[0] && !unit[1]) continue;
    kept += unit;
  }
  return kept;
}

// Names the plan could not use, logged once for each feed read: a declaration or a server
// reply naming an encoding no converter knows.
void logUnknownEncodingNames(std::string_view declared, std::string_view httpCharset) {
  for (std::string_view name : {declared, httpCharset}) {
    if (!name.empty() && !platform::knownEncodingName(name)) {
      platform::log("Feed encoding \"" + std::string(name) +
                    "\" is unknown: the feed is read by its other signs");
    }
  }
}

// Whether `doc` reads as a feed: its root element is one a feed starts with (Atom's feed in
// Atom's namespace: the Atom parser reads no other), or it holds items wherever they are
// (the RSS parser reads them anywhere) under a root the RSS parser reads.
bool readsAsFeed(const XMLDocument* doc) {
  const XMLElement* root = doc ? doc->rootElement() : nullptr;
  if (!root) return false;
  const std::string_view name = root->nameView();
  if (name == "feed") return root->URIView() == ATOMParser::kAtomNamespace;
  if (name == "rss" || name == "RDF") return true;
  return !doc->descendantElementsForName("item", 1, XMLNode::InNamespace::Any).empty();
}

bool isXMLBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether `text` has, at `at`, the start of the tag `<name` followed by a blank, ">" or "/".
bool startsTag(std::string_view text, std::size_t at, std::string_view name) {
  const std::size_t end = at + 1 + name.size();
  return text.size() > end && text.compare(at + 1, name.size(), name) == 0 &&
         (isXMLBlank(text[end]) || text[end] == '>' || text[end] == '/');
}

// The most places past what a server printed ahead of a feed where its document is looked
// for: that text may hold a root-like word ("<feed ") of its own, but not many.
constexpr std::size_t kMostFeedStarts = 4;

// Where the feed in `text` may start past what a server printed ahead of it (a warning, a
// notice, a line of HTML), in order: its XML declaration, or the start tag of its root
// element (rss, Atom's feed, RDF). A place with nothing but blanks before it is where the
// document was read from already, and is left out; so is any place past the first
// kMostFeedStarts.
std::vector<std::size_t> feedStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  // Where the document was read from: after the mark and any blanks, and past a declaration
  // there (the root right after it is the document's own).
  std::size_t read =
      text.starts_with(platform::kUTF8ByteOrderMark) ? platform::kUTF8ByteOrderMark.size() : 0;
  auto blanksFrom = [&text](std::size_t from, std::size_t to) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to), isXMLBlank);
  };
  for (std::size_t at = text.find('<');
       at != std::string_view::npos && starts.size() < kMostFeedStarts;
       at = text.find('<', at + 1)) {
    const bool declaration = startsTag(text, at, "?xml");
    if (!declaration && !startsTag(text, at, "rss") && !startsTag(text, at, "feed") &&
        !startsTag(text, at, "rdf:RDF") && !startsTag(text, at, "RDF")) {
      continue;
    }
    if (at >= read && blanksFrom(read, at)) {
      if (declaration) {
        const std::size_t end = text.find("?>", at);
        read = end == std::string_view::npos ? text.size() : end + 2;
      }
      continue;
    }
    starts.push_back(at);
  }
  return starts;
}

// Where a document in UTF-16 starts after other text: its byte-order mark before a "<", or
// without one, "<?xml" with a NUL beside each character. npos when there is none.
std::size_t utf16Start(std::string_view bytes) {
  using namespace std::string_view_literals;
  std::size_t first = std::string_view::npos;
  for (std::string_view start :
       {"\xFF\xFE<\0"sv, "\xFE\xFF\0<"sv, "<\0?\0x\0m\0l\0"sv, "\0<\0?\0x\0m\0l"sv}) {
    first = std::min(first, bytes.find(start));
  }
  return first;
}

// The document of `text` (`original` for UTF-16: the body with its NUL bytes), built with
// each candidate of its plan in turn (see feedDocument); `declared` receives the encoding
// name the text declares.
std::shared_ptr<XMLDocument> documentOf(std::string_view original, std::string_view text,
                                        std::string_view httpCharset, std::string& declared,
                                        const std::atomic<bool>* stop) {
  const platform::FeedEncodingPlan plan =
      platform::feedEncodingPlan(platform::bytesOf(text), httpCharset);
  declared = plan.declared;
  const bool fallbacks = plan.candidates.size() > 1;
  if (!plan.belied.empty()) {
    platform::log("Feed: its bytes are not the " + plan.belied +
                  " it declares; it is read by what its bytes are");
  }

  std::shared_ptr<XMLDocument> doc;
  for (const std::string& encoding : plan.candidates) {
    // Each attempt hands libxml2 UTF-8 or UTF-16 with its references repaired; any other
    // encoding is read by ICU first (libxml2's own converters stop at the first byte they
    // cannot map, and know fewer encodings).
    std::string converted;
    std::string_view input = text;
    std::string_view parseAs = "UTF-8";
    CodeUnits units = CodeUnits::Bytes;
    if (isUTF16(encoding)) {
      units = encoding == "UTF-16LE" ? CodeUnits::UTF16LE : CodeUnits::UTF16BE;
      parseAs = encoding;
      input = original;
      if (auto kept = withoutNULUnits(original)) input = converted = std::move(*kept);
    } else if (encoding == "UTF-8") {
      if (!platform::isValidUTF8(text)) {
        // libxml2's recovery passes a stray byte through and reads the rest of the document
        // as ISO Latin-1, so ill-formed UTF-8 never reaches it. UTF-8 with a few stray bytes
        // (a story pasted from elsewhere), or with its byte-order mark, reads as UTF-8 with
        // U+FFFD for them; read otherwise, every other story's letters would be garbled.
        // Bytes that are not UTF-8 at all (Windows-1252 under a declaration of UTF-8) go to
        // the next candidate, or to Windows-1252 when UTF-8 was the only one.
        if (!text.starts_with(platform::kUTF8ByteOrderMark) && !platform::isMostlyUTF8(text)) {
          if (fallbacks) continue;
          platform::log("Feed: its bytes are not UTF-8; it is read as windows-1252");
          auto latin = platform::convertToUTF8(platform::bytesOf(text),
                                               platform::StringEncoding::WindowsCP1252,
                                               platform::ConversionMode::Lenient);
          if (!latin) continue;
          input = converted = std::move(*latin);
        } else {
          input = converted = platform::sanitizedUtf8(text);
        }
      }
    } else {
      auto utf8 = platform::convertToUTF8(platform::bytesOf(text), encoding,
                                          platform::ConversionMode::Lenient);
      if (!utf8) continue;
      input = converted = std::move(*utf8);
    }
    // A small document is read faster with its predefined references written as numeric
    // ones, which read the same (and stay, past a well-formedness error, where named ones
    // go: such a document needs no second parse below). A larger one has the runs of text
    // that hold them read by CDATA stand-ins instead, which this would only slow.
    RepairReport report;
    std::optional<std::string> repaired =
        input.size() < CDATAStandIns::kSmallestDocument
            ? repairedAndNumberedReferences(platform::bytesOf(input), units, &report)
            : repairedReferences(platform::bytesOf(input), units, &report);
    if (repaired) input = converted = std::move(*repaired);
    if (report.linksLeftOut > 0) {
      platform::log("Feed: " + std::to_string(report.linksLeftOut) + " links past the first " +
                    std::to_string(kMaxLinksPerStory) + " of a story are left out");
    }
    auto logNamesBounded = [] {
      platform::log("Feed: its names past the first " + std::to_string(kMaxDistinctNames) +
                    " are left out");
    };
    if (report.namesBounded) logNamesBounded();
    auto parse = [parseAs, stop, units, &report, &logNamesBounded](std::string_view bytes) {
      // The stories past those the parsers read are dropped as the parse goes.
      StoryFilter stories(stop, report.namesBounded);
      // Whatever is read as UTF-8 here has been checked or made well-formed above.
      std::shared_ptr<XMLDocument> doc = XMLDocument::createWithData(
          platform::bytesOf(bytes), parseAs, 0, nullptr, stories,
          XMLDocument::KnownUTF8::WellFormed);
      if (stories.namesWerePastBound()) {
        // More names than any feed uses, found by the parser rather than the repair (in
        // parts it did not count): read again without those past the bound, rather than at
        // a cost that grows with each new name.
        std::optional<std::string> bounded = boundedNames(platform::bytesOf(bytes), units);
        StoryFilter again(stop, true);
        doc = XMLDocument::createWithData(platform::bytesOf(bounded ? *bounded : bytes), parseAs,
                                          0, nullptr, again, XMLDocument::KnownUTF8::WellFormed);
        logNamesBounded();
      }
      return doc;
    };
    if (stop && stop->load()) return nullptr;
    std::shared_ptr<XMLDocument> attempt = parse(input);
    if (attempt && !attempt->isWellFormed()) {
      // Past the error libxml2 recovered from, it dropped every "&amp;", "&lt;" and the like
      // of the text ("AT&amp;T" read "ATT" in every later story); numeric references it
      // keeps. Rare enough that the second parse costs nothing to speak of.
      std::optional<std::string> numbered = numberedReferences(platform::bytesOf(input), units);
      if (numbered) {
        if (std::shared_ptr<XMLDocument> again = parse(*numbered)) attempt = std::move(again);
      }
    }
    doc = attempt;
    if (attempt && attempt->childCount() > 0) break;
  }
  return doc;
}

}  // namespace

std::shared_ptr<XMLDocument> feedDocument(std::span<const std::uint8_t> body,
                                          std::string_view httpCharset,
                                          const std::atomic<bool>* stop) {
  if (const char* utf32 = platform::utf32FromFirstBytes(body)) {
    // UTF-32, told by its mark or its first "<" as XML tells it, is read as the UTF-8 it
    // holds; taken for UTF-16 (whose little-endian mark starts as its own does), or with
    // its NULs dropped, its characters past ASCII would be lost.
    if (platform::isUnusualUCS4Order(utf32)) {
      platform::log(std::string("Feed: UCS-4 in the byte order ") + (utf32 + 6) +
                    " is read by no converter; the feed is not read");
      return nullptr;
    }
    std::optional<std::string> utf8 =
        platform::convertToUTF8(body, utf32, platform::ConversionMode::Lenient);
    if (!utf8) return nullptr;
    // Marked as UTF-8, whatever its declaration names.
    if (!utf8->starts_with(platform::kUTF8ByteOrderMark)) {
      utf8->insert(0, platform::kUTF8ByteOrderMark);
    }
    return feedDocument(platform::bytesOf(*utf8), {}, stop);
  }
  const std::string_view original(reinterpret_cast<const char*>(body.data()), body.size());
  // NUL bytes are dropped from all but UTF-16 (which the plan reads first whenever the first
  // bytes say so), where they belong to characters; the plan is that of the bytes left. It
  // is made once: scattered NULs hide the declaration, and a plan of the body as it came
  // would read all of it once more in search of one.
  const bool utf16 = platform::utf16FromFirstBytes(body) != nullptr;
  const std::optional<std::string> byteText = utf16 ? std::nullopt : withoutNULBytes(original);
  const std::string_view text = byteText ? std::string_view(*byteText) : original;
  std::string declared;
  std::shared_ptr<XMLDocument> doc = documentOf(original, text, httpCharset, declared, stop);
  if (!utf16 && !readsAsFeed(doc.get())) {
    // Read as it came, the body is no feed: a server may have printed a warning ahead of
    // it. The document read from where the feed starts is taken only when it is one.
    auto skipped = [](std::size_t bytes) {
      platform::log("Feed: the " + std::to_string(bytes) +
                    " bytes ahead of its document are skipped");
    };
    if (const std::size_t at = utf16Start(original); at != std::string_view::npos && at > 0) {
      std::shared_ptr<XMLDocument> feed = feedDocument(body.subspan(at), httpCharset, stop);
      if (readsAsFeed(feed.get())) {
        skipped(at);
        return feed;
      }
    }
    for (const std::size_t start : feedStarts(text)) {
      std::string kept;
      std::string_view rest = text.substr(start);
      if (text.starts_with(platform::kUTF8ByteOrderMark)) {
        rest = kept = std::string(platform::kUTF8ByteOrderMark) + std::string(rest);
      }
      std::string restDeclared;
      std::shared_ptr<XMLDocument> feed =
          documentOf(rest, rest, httpCharset, restDeclared, stop);
      if (readsAsFeed(feed.get())) {
        skipped(start);
        doc = std::move(feed);
        declared = std::move(restDeclared);
        break;
      }
    }
  }
  logUnknownEncodingNames(declared, httpCharset);
  if (stop && stop->load()) return nullptr;
  return doc;
}

std::unique_ptr<Feed> parseFeedDocument(std::shared_ptr<const XMLDocument> doc,
                                        FeedParserProgressTarget* object,
                                        std::string_view documentURL,
                                        const std::atomic<bool>* stop) {
  XMLElement* root = doc ? doc->rootElement() : nullptr;
  std::unique_ptr<Feed> feed;
  // The references no table knows, logged once for the whole document.
  UnknownReferenceLog unknownReferences;
  if (root && root->nameView() == "feed") {
    ATOMParser parser(std::move(doc), object);
    parser.setDocumentURL(documentURL);
    parser.setStop(stop);
    feed = parser.parse();
  } else {
    RSSParser parser(std::move(doc), object);
    parser.setDocumentURL(documentURL);
    parser.setStop(stop);
    feed = parser.parse();
  }
  return feed ? std::move(feed) : std::make_unique<Feed>();
}

}  // namespace core
