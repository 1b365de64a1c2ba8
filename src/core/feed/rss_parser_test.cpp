/*
 * Tests RSSParser by writing small RSS 2.0 and RDF documents as strings, parsing them into an
 * XMLDocument, running a parser over it and checking the Feed's links and host and each Entry's
 * fields. The helpers `document`, `parseRSS`, `rss` and `namespacedFeed` build the input. Most
 * tests run a table of cases through the same wrap-parse-check steps and tag each failure with the
 * case's name or markup. Other tests cover thumbnails, links, guids, dates, authors, descriptions,
 * media elements, the item cap, namespaced elements, demo feeds, a null document and progress
 * reports.
 */
#include "core/feed/rss_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/xml/xml_document.h"
#include "platform/base/run_loop.h"
#include "support/demo_feeds.h"

namespace core {
namespace {

// Parses the markup and records a test failure when no document comes back, printing the markup,
// yet still returns the null pointer so the caller decides what happens next.
std::shared_ptr<const XMLDocument> document(const std::string& xml) {
  std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(xml, 0);
  EXPECT_NE(doc, nullptr) << xml;
  return doc;
}

// No progress target is given, so nothing is reported. The parser is a local, but the Feed it
// returns is owned by the caller and outlives it.
std::unique_ptr<Feed> parseRSS(const std::string& xml) {
  RSSParser parser(document(xml), nullptr);
  return parser.parse();
}

// An RSS 2.0 document with one channel; `channelExtra` goes before the items.
std::string rss(const std::string& items, const std::string& channelExtra = "",
                const std::string& rootAttributes = "") {
  // The root declares the media, content and dc prefixes that the test items use. `rootAttributes`
  // follows the dc declaration directly, so callers start it with a space. `channelExtra` precedes
  // the items because the host and link tests depend on channel links being read first.
  return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
         "xmlns:media=\"http://search.yahoo.com/mrss/\" "
         "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
         rootAttributes + ">\n<channel>\n" + channelExtra + items + "</channel>\n</rss>\n";
}

using testsupport::demoFeed;

// Precedence checked: a media:thumbnail first, then an inline img in the content or description,
// then an image enclosure. Among several enclosures the last image one wins, and percent escapes
// in the URL are decoded. The second case's img uses single quotes and a newline between
// attributes.
TEST(RSSParserTest, ThumbnailPrecedence) {
  struct Case {
    const char* name;
    const char* item;
    const char* thumbnail;
  };
  static const Case cases[] = {
      {"media thumbnail beats inline image",
       "<media:thumbnail url=\"http://h.example/media.jpg\"/>"
       "<description>&lt;img src=\"http://h.example/inline.jpg\"&gt;</description>",
       "http://h.example/media.jpg"},
      {"inline image beats image enclosure",
       "<enclosure url=\"http://h.example/enc.jpg\" type=\"image/jpeg\"/>"
       "<description>&lt;p&gt;x&lt;img "
       "alt='a'\nsrc='http://h.example/inline.jpg'&gt;</description>",
       "http://h.example/inline.jpg"},
      {"image enclosure alone",
       "<enclosure url=\"http://h.example/enc.jpg\" type=\"image/jpeg\"/>"
       "<description>no picture</description>",
       "http://h.example/enc.jpg"},
      {"last image link wins",
       "<enclosure url=\"http://h.example/1.jpg\" type=\"image/jpeg\"/>"
       "<enclosure url=\"http://h.example/a.mp3\" type=\"audio/mpeg\"/>"
       "<enclosure url=\"http://h.example/2.png\" type=\"image/png\"/>",
       "http://h.example/2.png"},
      {"content is searched before summary",
       "<description>&lt;img src=\"http://h.example/summary.jpg\"&gt;</description>"
       "<content:encoded><![CDATA[<img src=\"http://h.example/content.jpg\">]]></content:encoded>",
       "http://h.example/content.jpg"},
      {"percent escapes undone",
       "<description>&lt;img src=\"http://h.example/a%20b.jpg\"&gt;</description>",
       "http://h.example/a b.jpg"},
  };
  // Every case gets a title and must give exactly one entry before its thumbnail is compared.
  for (const Case& c : cases) {
    auto feed = parseRSS(rss(std::string("<item><title>T</title>") + c.item + "</item>"));
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    EXPECT_EQ(feed->entries[0].thumbnail, c.thumbnail) << c.name;
  }
}

// The first item's src is relative and padded with spaces. It is trimmed and joined to the scheme,
// host and port of the channel link, which drops the path "/today", and only then is useHost set.
// The second item's absolute URL is kept and leaves useHost false.
TEST(RSSParserTest, RelativeImageTakesHostOfFirstFeedLink) {
  auto feed = parseRSS(rss(
      "<item><title>A</title><content:encoded><![CDATA[<p><img src=\" /img/a.png \"></p>]]>"
      "</content:encoded></item>"
      "<item><title>B</title><content:encoded><![CDATA[<img src=\"https://cdn.example/b.png\">]]>"
      "</content:encoded></item>",
      "<link>http://news.example:8080/today</link>"));
  ASSERT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(feed->entries[0].thumbnail, "http://news.example:8080/img/a.png");
  EXPECT_TRUE(feed->entries[0].useHost);
  EXPECT_EQ(feed->entries[1].thumbnail, "https://cdn.example/b.png");
  EXPECT_FALSE(feed->entries[1].useHost);
}

// With no channel link, the root's xml:base becomes the host. Here the relative src is resolved
// both in the thumbnail and inside the stored summary markup.
TEST(RSSParserTest, RelativeImageWithoutFeedLinksUsesBase) {
  auto feed = parseRSS(rss("<item><description>&lt;img src='pics/a.png'&gt;</description></item>",
                           "", " xml:base=\"http://base.example\""));
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->host, "http://base.example");
  EXPECT_EQ(feed->entries[0].thumbnail, "http://base.example/pics/a.png");
  // The root's base is an xml:base: the story's markup reads against it, and the page needs
  // no base of its own.
  EXPECT_EQ(feed->entries[0].summary, "<img src='http://base.example/pics/a.png'>");
  EXPECT_FALSE(feed->entries[0].useHost);
}

// An inline image whose URL holds "tracking" yields no thumbnail, and useHost stays false.
TEST(RSSParserTest, ContentMentioningTrackingIsNotSearched) {
  auto feed = parseRSS(rss(
      "<item><title>T</title><description>&lt;img src=\"http://t.example/tracking/pixel.gif\"&gt;"
      "</description></item>"));
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_FALSE(feed->entries[0].thumbnail.has_value());
  EXPECT_FALSE(feed->entries[0].useHost);
}

TEST(RSSParserTest, LinksAreMadeAbsoluteAgainstTheHost) {
  auto feed =
      parseRSS(rss("<item><title>T</title><link>/story/1</link>"
                   "<link>https://secure.example/s</link><link>mailto:a@b.example</link>"
                   "</item>",
                   "<link>/about</link><link>http://site.example/home</link>"
                   "<link>/contact</link>"));
  ASSERT_EQ(feed->links.size(), 3u);
  // Met before any host was known: no base, kept as it is.
  EXPECT_EQ(feed->links[0].href, "/about");
  EXPECT_EQ(feed->host, "http://site.example");
  EXPECT_EQ(feed->links[2].href, "http://site.example/contact");
  ASSERT_EQ(feed->entries.size(), 1u);
  const auto& links = feed->entries[0].links;
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].href, "http://site.example/story/1");
  EXPECT_EQ(links[1].href, "https://secure.example/s");
  EXPECT_EQ(links[2].href, "mailto:a@b.example");
}

// A link marked rel="alternate" is moved to the front of both the channel and item lists, and the
// other links keep their order. Channel links may carry their URL in an href attribute. The item's
// alternate link is compared whole, including its type and title.
TEST(RSSParserTest, AlternateLinkComesFirst) {
  auto feed = parseRSS(rss(
      "<item><title>T</title><link>http://a.example/1</link>"
      "<link rel=\"alternate\" type=\"text/html\" title=\"Alt\">http://a.example/alt</link></item>",
      "<link href=\"http://a.example/self\" rel=\"self\"/>"
      "<link href=\"http://a.example/\" rel=\"alternate\"/>"));
  ASSERT_EQ(feed->links.size(), 2u);
  EXPECT_EQ(feed->links[0].href, "http://a.example/");
  EXPECT_EQ(feed->links[1].rel, "self");
  const auto& links = feed->entries.at(0).links;
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], Link("http://a.example/alt", "alternate", "text/html", "Alt"));
  EXPECT_EQ(links[1].href, "http://a.example/1");
}

TEST(RSSParserTest, GuidRules) {
  struct Case {
    const char* name;
    const char* item;
    std::optional<std::string> guid;
  };
  static const Case cases[] = {
      {"guid element", "<title>T</title><guid>g-1</guid><link>http://a.example/x</link>", "g-1"},
      {"no links: the title", "<title>Only title</title>", "Only title"},
      {"first link and title", "<title>T</title><link> http://a.example/x\n</link>",
       "http://a.example/xT"},
      {"first link without title", "<link>http://a.example/x</link>", "http://a.example/x"},
      {"nothing", "<description>d</description>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto feed = parseRSS(rss(std::string("<item>") + c.item + "</item>"));
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    EXPECT_EQ(feed->entries[0].guid, c.guid) << c.name;
  }
}

// A date read whole by a pattern is rewritten with an unpadded 12-hour clock and AM/PM. "09:30:00"
// becomes "9:30:00 AM". The ISO offset is applied: 08:00+01:00 gives 7:00 AM. A time without a
// zone is not shifted. Text no pattern reads whole, including a date followed by "GMT", is kept
// verbatim.
TEST(RSSParserTest, DatesAreRewrittenOrKept) {
  struct Case {
    const char* name;
    const char* text;
    const char* updated;
  };
  static const Case cases[] = {
      {"first pattern", "Fri, 11 Dec 2026 09:30:00", "Fri, 11 Dec 2026 9:30:00 AM"},
      {"afternoon", "Thu, 3 Dec 2026 16:05:09", "Thu, 3 Dec 2026 4:05:09 PM"},
      {"ISO with zone", "2026-12-08T08:00:00+01:00", "Tue, 8 Dec 2026 7:00:00 AM"},
      {"ISO with Z", "2026-12-07T10:00:00Z", "Mon, 7 Dec 2026 10:00:00 AM"},
      // Seconds must be read as seconds, not as fractions of a second.
      {"ISO without zone keeps seconds", "2026-12-07T15:04:05", "Mon, 7 Dec 2026 3:04:05 PM"},
      {"unreadable", "last Tuesday", "last Tuesday"},
      {"trailing zone name is not read", "Fri, 11 Dec 2026 09:30:00 GMT",
       "Fri, 11 Dec 2026 09:30:00 GMT"},
  };
  for (const Case& c : cases) {
    auto feed = parseRSS(
        rss(std::string("<item><title>T</title><pubDate>") + c.text + "</pubDate></item>"));
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    EXPECT_EQ(feed->entries[0].updated, c.updated) << c.name;
  }
}

// pubDate is taken even though a dc:date with a different value follows it.
TEST(RSSParserTest, FirstDateElementWins) {
  auto feed =
      parseRSS(rss("<item><pubDate>2026-12-07T15:04:05</pubDate>"
                   "<dc:date>2020-01-01T00:00:00</dc:date></item>"));
  EXPECT_EQ(feed->entries.at(0).updated, "Mon, 7 Dec 2026 3:04:05 PM");
}

// The date is the text of the first date element that has any, however the element holds
// it, rewritten when a pattern reads it whole.
TEST(RSSParserTest, DateIsTheFirstDateWithText) {
  // An empty pubDate is skipped in favour of the next date element. Text split by a comment, held
  // in CDATA, or partly inside a child element is joined into one string before the patterns are
  // tried. Entities in unreadable text are decoded, and an item with no date has none.
  const struct {
    const char* dates;
    std::optional<std::string> updated;
  } cases[] = {
      {"<pubDate></pubDate><dc:date>2026-12-07T15:04:05</dc:date>", "Mon, 7 Dec 2026 3:04:05 PM"},
      {"<pubDate><![CDATA[2026-12-07T15:04:05]]></pubDate>", "Mon, 7 Dec 2026 3:04:05 PM"},
      {"<pubDate>2026-12-07T<!-- c -->15:04:05</pubDate>", "Mon, 7 Dec 2026 3:04:05 PM"},
      {"<pubDate>Fri, 11 Dec 2026 09:30:00 <b>GMT</b></pubDate>", "Fri, 11 Dec 2026 09:30:00 GMT"},
      {"<dc:date>last &amp; next</dc:date><pubDate>2026-12-07T15:04:05</pubDate>",
       "last & next"},
      {"<title>no date</title>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto feed = parseRSS(rss(std::string("<item>") + c.dates + "</item>"));
    ASSERT_EQ(feed->entries.size(), 1u) << c.dates;
    EXPECT_EQ(feed->entries[0].updated, c.updated) << c.dates;
  }
}

// The xml:base host marks a search feed, and the entry type becomes "twitterSearch". "alice (Alice
// Smith)" yields the title "alice" and the author "Alice Smith". Without a parenthesis the title
// and author stay as they are. With an unclosed one, the text after "(" becomes the author.
TEST(RSSParserTest, SearchFeedAuthorIsSplit) {
  struct Case {
    const char* name;
    const char* author;
    std::optional<std::string> title;
    std::optional<std::string> expectedAuthor;
  };
  static const Case cases[] = {
      {"screen name and real name", "alice (Alice Smith)", "alice", "Alice Smith"},
      {"no real name", "alice", "Tweet", "alice"},
      {"unclosed", "bob (Bob", "bob", "Bob"},
  };
  for (const Case& c : cases) {
    auto feed = parseRSS(
        rss(std::string("<item><title>Tweet</title><author>") + c.author + "</author></item>", "",
            " xml:base=\"http://search.twitter.com/search\""));
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    const Entry& e = feed->entries[0];
    EXPECT_EQ(e.title, c.title) << c.name;
    EXPECT_EQ(e.author, c.expectedAuthor) << c.name;
    EXPECT_EQ(e.type, "twitterSearch") << c.name;
  }
}

// A channel title of the form "Twitter / alice" names the user, who replaces the item's author.
// The item title's markup and tab are turned into the spacing the expected string shows.
TEST(RSSParserTest, TwitterTimelineTakesUserFromChannelTitle) {
  auto feed =
      parseRSS(rss("<item><title>alice: &lt;b&gt;hi&lt;/b&gt;\tthere</title>"
                   "<author>someone</author></item>",
                   "<link>http://twitter.com/alice</link><title>Twitter / alice</title>"));
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->entries[0].author, "alice");
  EXPECT_EQ(feed->entries[0].title, "alice:  hi there");
  EXPECT_EQ(feed->entries[0].type, "twitterUserTimeline");

  // A title without the separator names no user; the item keeps its author.
  feed = parseRSS(rss("<item><title>x</title><author>someone</author></item>",
                      "<link>http://twitter.com/alice</link><title>Twitter</title>"));
  // Without the " / " separator the channel title names nobody, so the item's own author stays.
  EXPECT_EQ(feed->entries.at(0).author, "someone");
}

// Author whitespace is trimmed and collapsed, so line breaks and tabs inside "Jane Doe" become one
// space. The first author element in document order wins, whether it is author or dc:creator.
TEST(RSSParserTest, AuthorRules) {
  auto feed = parseRSS(
      rss("<item><author>\n\t Jane\r\n Doe \n</author><dc:creator>Other</dc:creator></item>"
          "<item><author> <nickName>first</nickName><nickName>last</nickName> </author></item>"
          "<item><dc:creator>Creator</dc:creator><author>Later</author></item>"));
  ASSERT_EQ(feed->entries.size(), 3u);
  EXPECT_EQ(feed->entries[0].author, "Jane Doe");
  // The nickName children are part of the element's text.
  EXPECT_EQ(feed->entries[1].author, "firstlast");
  EXPECT_EQ(feed->entries[2].author, "Creator");
}

// A description is decoded twice, once as XML and once as HTML, so "&amp;eacute;" ends as "é". Its
// tags are then stripped and its whitespace collapsed. A blank description falls back to the
// title, and with neither, to the author. The text "(null)" counts as absent, which is why the
// fourth item shows its author.
TEST(RSSParserTest, FormattedDescriptionFallsBack) {
  auto feed = parseRSS(rss(
      "<item><title>T1</title><description>&lt;p&gt;Caf&amp;eacute;\n&lt;br/&gt;open&lt;/p&gt;"
      "</description></item>"
      "<item><title>T2</title><description>   </description></item>"
      "<item><author>Ann</author></item>"
      "<item><title>(null)</title><description>(null)</description><author>Bo</author></item>"));
  ASSERT_EQ(feed->entries.size(), 4u);
  EXPECT_EQ(feed->entries[0].formattedDescription, "Café open");
  EXPECT_EQ(feed->entries[1].formattedDescription, "T2");
  EXPECT_EQ(feed->entries[2].formattedDescription, "Ann");
  EXPECT_EQ(feed->entries[3].formattedDescription, "Bo");
}

// media:content supplies mediaContentURL, and a trimmed media:description supplies mediaSummary.
// Without one, as in the second item, mediaSummary falls back to the summary.
TEST(RSSParserTest, MediaElements) {
  auto feed = parseRSS(
      rss("<item><title>V</title><media:content url=\"http://v.example/a.mp4\" type=\"video/mp4\"/>"
          "<media:description>  A clip \n</media:description><description>Sum</description></item>"
          "<item><title>W</title><description>Sum</description></item>"));
  ASSERT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(feed->entries[0].mediaContentURL, "http://v.example/a.mp4");
  EXPECT_EQ(feed->entries[0].mediaSummary, "A clip");
  EXPECT_EQ(feed->entries[0].summary, "Sum");
  EXPECT_EQ(feed->entries[1].mediaSummary, "Sum");
}

// Regression: a media:title before the item's title became the story's title, and an
// atom:link before its link the story's link; a dc:description was never read. The item's own elements win whatever the
// order; an extension's is used only when the item has none.
TEST(RSSParserTest, OwnTitleDescriptionAndLinkWinOverAnExtensionsOfTheSameName) {
  // summary defaults to nullptr, so three-value cases skip that check. Cases whose link is nullptr
  // skip the link check.
  struct Case {
    const char* children;
    const char* title;
    const char* link;
    const char* summary = nullptr;
  };
  const Case cases[] = {
      {"<dc:description>Dc text</dc:description><title>D</title><description>Own</description>"
       "<dc:description>Later</dc:description>",
       "D", nullptr, "Own"},
      {"<title>E</title><dc:description>Dc only</dc:description><dc:description>Later"
       "</dc:description>",
       "E", nullptr, "Dc only"},
      {"<media:title>Video file</media:title><title>Real</title>", "Real", nullptr},
      {"<title>Real</title><dc:title>Other</dc:title>", "Real", nullptr},
      {"<title>First</title><title>Second</title>", "First", nullptr},
      {"<media:title>Only extension</media:title>", "Only extension", nullptr},
      {"<atom:link rel=\"alternate\" href=\"http://x.example/feed.xml\"/>"
       "<link>http://x.example/story</link><title>L</title>",
       "L", "http://x.example/story"},
      {"<atom:link rel=\"alternate\" href=\"http://x.example/other\"/><title>M</title>", "M",
       "http://x.example/other"},
  };
  // The atom prefix is declared on the root through rootAttributes so the atom:link cases parse.
  for (const Case& c : cases) {
    auto feed = parseRSS(rss(std::string("<item>") + c.children + "</item>", "",
                             " xmlns:atom=\"http://www.w3.org/2005/Atom\""));
    ASSERT_EQ(feed->entries.size(), 1u) << c.children;
    const Entry& e = feed->entries[0];
    EXPECT_EQ(e.title, c.title) << c.children;
    if (c.summary) {
      EXPECT_EQ(e.summary, c.summary) << c.children;
    }
    if (c.link) {
      ASSERT_FALSE(e.links.empty()) << c.children;
      EXPECT_EQ(e.links[0].href, c.link) << c.children;
    }
  }
}

// Regression: an RSS 1.0 item's description was replaced by dc:description.
TEST(RSSParserTest, RDFItemsOwnElementsWinOverAnExtensionsOfTheSameName) {
  // The default namespace here is RSS 1.0's and items sit directly under rdf:RDF. The item's own
  // title, description and link take priority over the dc and atom elements of the same names. The
  // atom:link is still kept, as the second of two links.
  const std::string head =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">";
  auto feed = parseRSS(
      head +
      "<item><title>Own</title><description>Own text</description>"
      "<dc:title>Dc</dc:title><dc:description>Dc text</dc:description>"
      "<atom:link href=\"http://r.example/atom\"/><link>http://r.example/own</link></item>"
      "<item><dc:description>Only dc</dc:description><dc:title>Dc only</dc:title></item>"
      "</rdf:RDF>");
  ASSERT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(feed->entries[0].title, "Own");
  EXPECT_EQ(feed->entries[0].summary, "Own text");
  EXPECT_EQ(feed->entries[0].formattedDescription, "Own text");
  ASSERT_EQ(feed->entries[0].links.size(), 2u);
  EXPECT_EQ(feed->entries[0].links[0].href, "http://r.example/own");
  EXPECT_EQ(feed->entries[1].title, "Dc only");
  EXPECT_EQ(feed->entries[1].summary, "Only dc");
}

// 150 items are written and only the first 100 are read, in document order, for RSS and RDF alike.
// The RDF channel's link is still read as a feed link.
TEST(RSSParserTest, RSSAndRDFItemsAreCappedAlike) {
  std::string items;
  for (int i = 0; i < 150; ++i) items += "<item><title>i" + std::to_string(i) + "</title></item>";
  auto feed = parseRSS(rss(items));
  ASSERT_EQ(feed->entries.size(), 100u);
  EXPECT_EQ(feed->entries.back().title, "i99");

  std::string rdf =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<channel><title>C</title><link>http://rdf.example/</link></channel>";
  for (int i = 0; i < 150; ++i) rdf += "<item><title>r" + std::to_string(i) + "</title></item>";
  rdf += "</rdf:RDF>";
  feed = parseRSS(rdf);
  ASSERT_EQ(feed->entries.size(), 100u);
  EXPECT_EQ(feed->entries.front().title, "r0");
  EXPECT_EQ(feed->entries.back().title, "r99");
  EXPECT_EQ(feed->links.at(0).href, "http://rdf.example/");
}

// The cap counts items, not rdf:RDF elements, across every rdf:RDF of the document in turn.
TEST(RSSParserTest, RDFItemsOfNestedRDFElementsCountAgainstOneCap) {
  // The outer rdf:RDF gives items 0 to 79 and the nested one then fills the cap of 100 with its
  // first 20, from "n0" to "n19". The nested element relies on the rdf prefix declared on the
  // outer root.
  const std::string rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
  std::string items;
  for (int i = 0; i < 80; ++i) items += "<item><title>r" + std::to_string(i) + "</title></item>";
  std::string inner;
  for (int i = 0; i < 80; ++i) inner += "<item><title>n" + std::to_string(i) + "</title></item>";
  auto feed = parseRSS("<rdf:RDF xmlns:rdf=\"" + rdfNamespace + "\">" + items + "<rdf:RDF>" +
                       inner + "</rdf:RDF></rdf:RDF>");
  ASSERT_EQ(feed->entries.size(), 100u);
  EXPECT_EQ(feed->entries[79].title, "r79");
  EXPECT_EQ(feed->entries[80].title, "n0");
  EXPECT_EQ(feed->entries.back().title, "n19");
}

// Two stories of an RSS 2.0 feed whose own elements are named with the prefix `r` ("r:", or
// none), its root carrying the namespace `declarations`.
std::string namespacedFeed(const std::string& r, const std::string& declarations) {
  // Names only the feed's own elements with the prefix `r`. The dc and media elements keep their
  // own prefixes in every variant.
  auto element = [&r](const std::string& name, const std::string& text) {
    return "<" + r + name + ">" + text + "</" + r + name + ">";
  };
  // One story: title, link, escaped HTML description, guid, pubDate, creator, thumbnail and media
  // description, all derived from `title` and `path`.
  auto item = [&](const std::string& title, const std::string& path, const std::string& date) {
    return "<" + r + "item>\n" + element("title", title) + "\n" +
           element("link", "http://www.scripting.com/2002/09/30#" + path) + "\n" +
           element("description", "&lt;p&gt;" + title + ", more at &lt;a href=\"http://www." +
                                      "scripting.com/\"&gt;Scripting News&lt;/a&gt;.&lt;/p&gt;") +
           "\n" + element("guid", "http://www.scripting.com/2002/09/30#" + path) + "\n" +
           element("pubDate", date) + "\n<dc:creator>Dave Winer</dc:creator>\n" +
           "<media:thumbnail url=\"http://www.scripting.com/images/" + path + ".gif\"/>\n" +
           "<media:description>Picture of " + title + "</media:description>\n</" + r + "item>\n";
  };
  // `declarations` follows the version attribute directly, so callers start it with a space, or
  // pass it empty for the plain feed.
  return "<?xml version=\"1.0\"?>\n<" + r + "rss version=\"2.0\"" + declarations +
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:media=\"http://search.yahoo.com/mrss/\">\n<" + r + "channel>\n" +
         element("title", "Scripting News") + "\n" + element("link", "http://www.scripting.com/") +
         "\n" + element("description", "All the news that fits") + "\n" +
         item("RSS 2.0 is out", "rss2", "Mon, 30 Sep 2002 11:00:00 GMT") +
         item("Namespaces in RSS", "namespaces", "Mon, 30 Sep 2002 14:30:00 GMT") + "</" + r +
         "channel>\n</" + r + "rss>\n";
}

// Names match by their local name: an RSS 2.0 feed whose elements are in a namespace, the
// default one or through a prefix, reads as the same feed without it (it gave no story).
TEST(RSSParserTest, ItemsInANamespaceReadByTheirLocalNames) {
  // The plain feed is the baseline. Its dates end in "GMT", so they are kept verbatim, as in the
  // date tests.
  const std::unique_ptr<Feed> plain = parseRSS(namespacedFeed("", ""));
  ASSERT_EQ(plain->entries.size(), 2u);
  const Entry& first = plain->entries[0];
  EXPECT_EQ(first.title, "RSS 2.0 is out");
  EXPECT_EQ(first.summary,
            "<p>RSS 2.0 is out, more at <a href=\"http://www.scripting.com/\">Scripting News</a>."
            "</p>");
  EXPECT_EQ(first.mediaSummary, "Picture of RSS 2.0 is out");
  EXPECT_EQ(first.guid, "http://www.scripting.com/2002/09/30#rss2");
  EXPECT_EQ(first.author, "Dave Winer");
  EXPECT_EQ(first.thumbnail, "http://www.scripting.com/images/rss2.gif");
  EXPECT_EQ(first.updated, "Mon, 30 Sep 2002 11:00:00 GMT");
  ASSERT_EQ(plain->links.size(), 1u);
  EXPECT_EQ(plain->links[0].href, "http://www.scripting.com/");

  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"default namespace", namespacedFeed("", " xmlns=\"http://backend.userland.com/rss2\"")},
      {"prefix", namespacedFeed("r:", " xmlns:r=\"http://backend.userland.com/rss2\"")},
  };
  // Whole entry lists, link lists and hosts are compared, so every field must match the plain
  // feed, not just the titles.
  for (const auto& c : cases) {
    const std::unique_ptr<Feed> feed = parseRSS(c.body);
    EXPECT_EQ(feed->entries, plain->entries) << c.name;
    EXPECT_EQ(feed->links, plain->links) << c.name;
    EXPECT_EQ(feed->host, plain->host) << c.name;
  }
}

// Reads a demo feed from test support whose host is a loopback address. Relative images are joined
// to that host, and the second story has no picture.
TEST(RSSParserTest, DemoNewsFeed) {
  auto feed = parseRSS(demoFeed("news.rss"));
  ASSERT_EQ(feed->entries.size(), 3u);
  EXPECT_EQ(feed->host, "http://127.0.0.1:8731");
  EXPECT_EQ(feed->entries[0].thumbnail, "http://127.0.0.1:8731/feeds/lighthouse.png");
  EXPECT_EQ(feed->entries[0].guid, "news-lighthouse");
  EXPECT_EQ(feed->entries[0].formattedDescription,
            "The old lighthouse is open again & visitors may climb its 132 steps.");
  EXPECT_FALSE(feed->entries[1].thumbnail.has_value());
  EXPECT_EQ(feed->entries[2].thumbnail, "http://127.0.0.1:8731/feeds/harbour.png");
}

// The guid is the first link joined to the title, as in GuidRules. The date is rewritten to the
// 12-hour form.
TEST(RSSParserTest, DemoRDFFeed) {
  auto feed = parseRSS(demoFeed("science.rdf"));
  ASSERT_EQ(feed->entries.size(), 2u);
  const Entry& e = feed->entries[0];
  EXPECT_EQ(e.title, "Why spring tides come twice a month");
  EXPECT_EQ(e.author, "Station Staff");
  EXPECT_EQ(e.updated, "Mon, 7 Dec 2026 10:00:00 AM");
  EXPECT_EQ(e.guid,
            "http://127.0.0.1:8731/science/spring-tidesWhy spring tides come twice a month");
  EXPECT_EQ(feed->entries[1].summary, "Warm air over cold water makes the harbour fog.");
}

// Each entry's point must be present, and EXPECT_FLOAT_EQ compares latitude and longitude within
// float rounding.
TEST(RSSParserTest, DemoGeoFeed) {
  auto feed = parseRSS(demoFeed("places.georss"));
  ASSERT_EQ(feed->entries.size(), 2u);
  ASSERT_TRUE(feed->entries[0].geoPoint.has_value());
  EXPECT_FLOAT_EQ(feed->entries[0].geoPoint->lat, 54.3210f);
  EXPECT_FLOAT_EQ(feed->entries[0].geoPoint->lng, -2.7450f);
  ASSERT_TRUE(feed->entries[1].geoPoint.has_value());
  EXPECT_FLOAT_EQ(feed->entries[1].geoPoint->lat, 54.3188f);
  EXPECT_FLOAT_EQ(feed->entries[1].geoPoint->lng, -2.7521f);
}

// Without a document, parse still returns a non-null Feed with no entries, no links and no host.
TEST(RSSParserTest, NoDocumentGivesEmptyFeed) {
  RSSParser parser(nullptr, nullptr);
  auto feed = parser.parse();
  ASSERT_NE(feed, nullptr);
  EXPECT_TRUE(feed->entries.empty());
  EXPECT_TRUE(feed->links.empty());
  EXPECT_FALSE(feed->host.has_value());
}

// Counter counts every progress call: two items should give two calls. The main run loop is
// obtained before the parser is built and run.
TEST(RSSParserTest, ReportsProgressPerItem) {
  struct Counter : FeedParserProgressTarget {
    int calls = 0;
    void feedParserIncrementProcessingProgress() override { ++calls; }
  } counter;
  platform::RunLoop::main();
  RSSParser parser(document(rss("<item><title>a</title></item><item><title>b</title></item>")),
                   &counter);
  auto feed = parser.parse();
  EXPECT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(counter.calls, 2);
}

}  // namespace
}  // namespace core
