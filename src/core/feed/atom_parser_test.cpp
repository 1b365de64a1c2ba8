/*
 * Tests of ATOMParser built from inline Atom text: each test parses a small document and checks
 * the finished Feed, so they cover both ATOMParser::parse and the finishing rules AbstractParser
 * applies to every entry. Two helpers build documents: atom() wraps an entry list in an Atom root,
 * and parseAtom() parses it without a document address. Address resolution is traced through
 * xml:base, the document URL and the feed's host, and text constructs through their "type". The
 * last tests check detail::resolvingRelativeAddresses directly, then the namespace check on the
 * root and the entry cap.
 */
#include "core/feed/atom_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/feed/abstract_parser.h"
#include "core/xml/xml_document.h"
#include "platform/net/url.h"
#include "support/demo_feeds.h"

namespace core {
namespace {

// EXPECT_NE, not ASSERT, so a document that fails to parse still reaches parse(), which returns an
// empty Feed for a null document. No document URL is set here, so relative addresses can only
// resolve through xml:base or the feed's host.
std::unique_ptr<Feed> parseAtom(const std::string& xml) {
  std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(xml, 0);
  EXPECT_NE(doc, nullptr) << xml;
  ATOMParser parser(doc, nullptr);
  return parser.parse();
}

// The root declares Atom as the default namespace, because parse() reads entries only from a
// "feed" root in kAtomNamespace. The media and georss prefixes let bodies use media:thumbnail and
// georss:point.
std::string atom(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
         "xmlns:media=\"http://search.yahoo.com/mrss/\" "
         "xmlns:georss=\"http://www.georss.org/georss\">\n" +
         body + "</feed>\n";
}

using testsupport::demoFeed;

// Relative addresses read as feed readers read them: against xml:base, nested bases
// composed, over the address the document came from; absolute ones exactly as written.
TEST(AtomParserTest, RelativeAddressesAreResolvedAgainstXmlBaseThenTheDocument) {
  // Each attribute string must start with a blank, because it is pasted straight after the element
  // name.
  struct Case {
    const char* name;
    std::string feedBase;   // the root's xml:base attribute, or none
    std::string entryBase;  // the entry's
    std::string link;       // the entry's link element
    // Optional to match Link::href, so a case can expect no address at all.
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"relative to the document", "", "", "<link href=\"item0.html\"/>",
       "http://feeds.example/news/item0.html"},
      {"absolute kept as written", "", "", "<link href=\"HTTP://Other.Example/A%41\"/>",
       "HTTP://Other.Example/A%41"},
      {"dot segments", "", "", "<link href=\"../up/./a.html?q=1#f\"/>",
       "http://feeds.example/up/a.html?q=1#f"},
      {"the root's base over the document", " xml:base=\"/blog/\"", "",
       "<link href=\"a.html\"/>", "http://feeds.example/blog/a.html"},
      {"nested bases compose", " xml:base=\"/blog/\"", " xml:base=\"2024/\"",
       "<link href=\"a.html\"/>", "http://feeds.example/blog/2024/a.html"},
      {"an absolute base starts over", " xml:base=\"/blog/\"",
       " xml:base=\"https://cdn.example/x/\"", "<link href=\"a.html\"/>",
       "https://cdn.example/x/a.html"},
      {"the link's own base", "", "",
       "<link xml:base=\"http://own.example/d/\" href=\"a.html\"/>",
       "http://own.example/d/a.html"},
      {"no web base from a script address", " xml:base=\"javascript:alert(1)//\"", "",
       "<link href=\"a.html\"/>", "http://feeds.example/news/a.html"},
      {"another namespace's base is no xml:base", "",
       " xmlns:o=\"urn:other\" o:base=\"http://o.example/\"", "<link href=\"a.html\"/>",
       "http://feeds.example/news/a.html"},
  };
  // The document is built here rather than with atom(), so the root can carry the case's xml:base.
  for (const Case& c : cases) {
    const std::string xml =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"" + c.feedBase + "><entry" + c.entryBase +
        "><title>T</title>" + c.link + "</entry></feed>";
    std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(xml, 0);
    ASSERT_NE(doc, nullptr) << c.name;
    ATOMParser parser(doc, nullptr);
    parser.setDocumentURL("http://feeds.example/news/atom.xml");
    auto feed = parser.parse();
    // An ASSERT failure returns from the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(feed->entries.size(), 1u) << c.name;
    ASSERT_EQ(feed->entries[0].links.size(), 1u) << c.name;
    EXPECT_EQ(feed->entries[0].links[0].href, c.href) << c.name;
  }
}

TEST(AtomParserTest, ThumbnailsEnclosuresAndFeedLinksAreMadeAbsolute) {
  std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(
      atom("<link href=\"/\"/>"
           "<entry xml:base=\"posts/\"><title>T</title><link href=\"item0.html\"/>"
           "<media:thumbnail url=\"pic0.png\"/>"
           "<link rel=\"enclosure\" type=\"image/png\" href=\"../big/pic0.png\"/></entry>"),
      0);
  ATOMParser parser(doc, nullptr);
  parser.setDocumentURL("http://127.0.0.1:8731/feeds/updates.atom");
  auto feed = parser.parse();
  ASSERT_EQ(feed->links.size(), 1u);
  EXPECT_EQ(feed->links[0].href, "http://127.0.0.1:8731/");
  EXPECT_EQ(feed->host, "http://127.0.0.1:8731");
  ASSERT_EQ(feed->entries.size(), 1u);
  const Entry& e = feed->entries[0];
  EXPECT_EQ(e.thumbnail, "http://127.0.0.1:8731/feeds/posts/pic0.png");
  ASSERT_EQ(e.links.size(), 2u);
  EXPECT_EQ(e.links[0].href, "http://127.0.0.1:8731/feeds/posts/item0.html");
  EXPECT_EQ(e.links[1].href, "http://127.0.0.1:8731/feeds/big/pic0.png");
  EXPECT_EQ(e.mediaContentURL, "http://127.0.0.1:8731/feeds/big/pic0.png");
}

// A document of unknown origin whose relative addresses no xml:base explains keeps them as
// they were read before: links after the feed's host once known, thumbnails as written.
TEST(AtomParserTest, WithoutAnyBaseRelativeAddressesStayAsTheyWere) {
  for (const char* address : {"", "file:///srv/feeds/updates.atom"}) {
    std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(
        atom("<link href=\"http://site.example/home\"/>"
             "<entry><title>T</title><link href=\"item0.html\"/>"
             "<media:thumbnail url=\"pic0.png\"/></entry>"),
        0);
    ATOMParser parser(doc, nullptr);
    parser.setDocumentURL(address);
    auto feed = parser.parse();
    ASSERT_EQ(feed->entries.size(), 1u) << address;
    EXPECT_EQ(feed->entries[0].links.at(0).href, "http://site.example/item0.html") << address;
    EXPECT_EQ(feed->entries[0].thumbnail, "pic0.png") << address;
  }
}

// The demo feed fixes the displayed date form and formattedDescription, which is the content or
// summary with its tags removed.
TEST(AtomParserTest, DemoUpdatesFeed) {
  auto feed = parseAtom(demoFeed("updates.atom"));
  ASSERT_EQ(feed->links.size(), 1u);
  EXPECT_EQ(feed->host, "http://127.0.0.1:8731");
  ASSERT_EQ(feed->entries.size(), 2u);
  const Entry& first = feed->entries[0];
  EXPECT_EQ(first.title, "Council approves new cycle path");
  EXPECT_EQ(first.guid, "urn:uuid:8d0e6b9c-1f44-4a8e-b0a5-6a4f3c2d1e01");
  EXPECT_EQ(first.author, "Town Hall");
  EXPECT_EQ(first.updated, "Fri, 11 Dec 2026 12:00:00 PM");
  EXPECT_EQ(first.formattedDescription,
            "The path along the harbour wall will be built next spring.");
  const Entry& second = feed->entries[1];
  EXPECT_EQ(second.content, "<p>Open until eight on Thursdays.</p>");
  EXPECT_EQ(second.formattedDescription, "Open until eight on Thursdays.");
  EXPECT_EQ(second.updated, "Tue, 8 Dec 2026 7:00:00 AM");
}

// The date is the text of the first "updated" or "published" that has any, however the
// element holds it, rewritten when a pattern reads it whole.
TEST(AtomParserTest, DateIsTheFirstDateWithText) {
  // The cases step through parse(): an empty <updated/> is skipped and the later <published> is
  // used, and CDATA counts as text. A comment inside an element does not split its text. Text no
  // date pattern reads is kept decoded ("soon <ish>"), and an entry with no date element leaves
  // updated unset.
  const struct {
    const char* dates;
    std::optional<std::string> updated;
  } cases[] = {
      {"<updated/><published>2026-12-07T15:04:05</published>", "Mon, 7 Dec 2026 3:04:05 PM"},
      {"<updated><![CDATA[2026-01-01T00:00:00Z]]></updated>", "Thu, 1 Jan 2026 12:00:00 AM"},
      {"<published>2026-12-07T<!-- c -->15:04:05</published><updated>x</updated>",
       "Mon, 7 Dec 2026 3:04:05 PM"},
      {"<updated>soon &lt;ish&gt;</updated>", "soon <ish>"},
      {"<title>no date</title>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto feed = parseAtom(atom(std::string("<entry>") + c.dates + "</entry>"));
    ASSERT_EQ(feed->entries.size(), 1u) << c.dates;
    EXPECT_EQ(feed->entries[0].updated, c.updated) << c.dates;
  }
}

// Each field read by parse() appears once here, so one document checks them all together.
TEST(AtomParserTest, EntryFields) {
  auto feed = parseAtom(
      atom("<link rel=\"self\" href=\"http://a.example/feed\"/>"
           "<link rel=\"alternate\" href=\"http://a.example/\"/>"
           "<entry><title>E</title>"
           "<link rel=\"enclosure\" type=\"audio/mpeg\" href=\"/ep1.mp3\"/>"
           "<link rel=\"alternate\" type=\"text/html\" href=\"http://a.example/e\"/>"
           "<content type=\"xhtml\"> </content>"
           "<media:thumbnail url=\"http://a.example/t.jpg\"/>"
           "<author><name>First</name><name>Second</name></author>"
           "<published>2026-12-07T15:04:05</published><updated>2026-01-01T00:00:00Z</updated>"
           "<georss:point> 45.5 -122.6 </georss:point>"
           "</entry>"));
  // The alternate link comes first although "self" is written before it: placeAlternatesFirst
  // reorders the feed's links.
  ASSERT_EQ(feed->links.size(), 2u);
  EXPECT_EQ(feed->links[0].rel, "alternate");
  ASSERT_EQ(feed->entries.size(), 1u);
  const Entry& e = feed->entries[0];
  ASSERT_EQ(e.links.size(), 2u);
  EXPECT_EQ(e.links[0].href, "http://a.example/e");
  EXPECT_EQ(e.links[1].href, "http://a.example/ep1.mp3");
  EXPECT_EQ(e.mediaContentURL, "http://a.example/ep1.mp3");
  // Blank content falls back to the element's markup.
  EXPECT_EQ(e.content, "<content type=\"xhtml\"> </content>");
  EXPECT_EQ(e.thumbnail, "http://a.example/t.jpg");
  // The author loop keeps overwriting, so the last "name" of the author wins.
  EXPECT_EQ(e.author, "Second");
  // <published> comes before <updated> here, and the first date with text is kept.
  EXPECT_EQ(e.updated, "Mon, 7 Dec 2026 3:04:05 PM");
  // The entry has no id element, so this guid comes from the finishing step rather than from
  // parse().
  EXPECT_EQ(e.guid, "http://a.example/eE");
  // georss:point is read with its surrounding blanks, via GeoParser::parseGeoWithEntry, on every
  // child of the entry.
  ASSERT_TRUE(e.geoPoint.has_value());
  EXPECT_FLOAT_EQ(e.geoPoint->lat, 45.5f);
  EXPECT_FLOAT_EQ(e.geoPoint->lng, -122.6f);
}

// Regression: media:title (or dc:title) after the entry's title became the story's title,
// and media:content its content. The entry's own elements win whatever the order; an
// extension's is used only when the entry has none.
TEST(AtomParserTest, OwnElementsWinOverAnExtensionsOfTheSameName) {
  // Entry one places extensions after its own elements, entry two places one before them, and
  // entry three has only an extension. The ownTitle, ownContent and ownSummary flags make the
  // order irrelevant.
  auto feed = parseAtom(atom(
      "<entry><title>Real title</title><media:title>Video file title</media:title>"
      "<content type=\"html\">&lt;p&gt;Body&lt;/p&gt;</content>"
      "<media:content url=\"http://m.example/v.mp4\" type=\"video/mp4\"/>"
      "<media:link href=\"http://m.example/x\"/><link href=\"http://a.example/own\"/></entry>"
      "<entry><media:title>Extension first</media:title><title>Own second</title>"
      "<summary>Own summary</summary></entry>"
      "<entry><media:title>Only extension</media:title></entry>"));
  ASSERT_EQ(feed->entries.size(), 3u);
  const Entry& first = feed->entries[0];
  EXPECT_EQ(first.title, "Real title");
  EXPECT_EQ(first.content, "<p>Body</p>");
  EXPECT_EQ(first.formattedDescription, "Body");
  // media:link has the local name "link" but is outside Atom, so placeExtensionsLast moves it
  // behind the entry's own link.
  ASSERT_EQ(first.links.size(), 2u);
  EXPECT_EQ(first.links[0].href, "http://a.example/own");
  EXPECT_EQ(feed->entries[1].title, "Own second");
  EXPECT_EQ(feed->entries[1].summary, "Own summary");
  EXPECT_EQ(feed->entries[2].title, "Only extension");
}

// What an Atom text construct's type says: "text" is shown as it is, a "<" included;
// "html" and "xhtml" have their tags left out.
TEST(AtomParserTest, TextOfTypeTextKeepsItsAngleBrackets) {
  // Each entry covers one "type": "text", "html", "xhtml", and none.
  auto feed = parseAtom(atom(
      "<entry><title>History of the &lt;blink&gt; tag</title>"
      "<summary type=\"text\">5 &lt; 6 &amp; &lt;b&gt;7&lt;/b&gt; &gt; 3</summary></entry>"
      "<entry><title type=\"html\">&lt;b&gt;Bold&lt;/b&gt; news</title>"
      "<summary type=\"html\">&lt;p&gt;An &amp;lt;em&amp;gt; tag&lt;/p&gt;</summary></entry>"
      "<entry><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">A "
      "<b>b</b></div></title></entry>"
      // Without a type: plain text, unless it shows tags no text has (HTML that left it out).
      "<entry><title>1 &lt; 2</title><summary>&lt;p&gt;Sloppy &lt;b&gt;HTML&lt;/b&gt;&lt;/p&gt;"
      "</summary></entry>"));
  ASSERT_EQ(feed->entries.size(), 4u);
  EXPECT_EQ(feed->entries[0].title, "History of the <blink> tag");
  // formattedDescription keeps the decoded words, while the stored summary is re-escaped by
  // asMarkup because the type is Plain.
  EXPECT_EQ(feed->entries[0].formattedDescription, "5 < 6 & <b>7</b> > 3");
  // Stored as the markup a story's body is everywhere else, so the page shows it as words.
  EXPECT_EQ(feed->entries[0].summary, "5 &lt; 6 &amp; &lt;b&gt;7&lt;/b&gt; &gt; 3");
  // The expected title shows the dropped tags leaving two blanks between "Bold" and "news".
  EXPECT_EQ(feed->entries[1].title, "Bold  news");
  EXPECT_EQ(feed->entries[1].formattedDescription, "An <em> tag");
  EXPECT_EQ(feed->entries[2].title, "A b");
  // No type and no tag-like text, so "1 < 2" is read as plain text; the untyped summary below
  // shows tags and is read as markup.
  EXPECT_EQ(feed->entries[3].title, "1 < 2");
  EXPECT_EQ(feed->entries[3].formattedDescription, "Sloppy  HTML");
}

// Regression: a relative inline image ignored xml:base and took the feed's site, and so did
// the story page's links. The story's markup is read against the xml:base in effect; without
// one, as before, against the feed's site.
TEST(AtomParserTest, InlineImagesAndLinksReadAgainstXmlBase) {
  // The first entry has an xml:base on another host, and the second has none, so it falls back to
  // the feed's site link.
  auto feed = parseAtom(atom(
      "<link href=\"http://site.example/\"/>"
      "<entry xml:base=\"http://cdn.example/posts/\"><title>Based</title>"
      "<content type=\"html\">&lt;p&gt;&lt;img src=\"img/a.png\"&gt; &lt;a href='../b.html'&gt;b"
      "&lt;/a&gt; &lt;a href=\"#n\"&gt;n&lt;/a&gt; &lt;a href=\"https://x.example/c\"&gt;c"
      "&lt;/a&gt;&lt;/p&gt;</content></entry>"
      "<entry><title>Unbased</title>"
      "<summary type=\"html\">&lt;img src=\"img/a.png\"&gt;</summary></entry>"));
  ASSERT_EQ(feed->entries.size(), 2u);
  const Entry& based = feed->entries[0];
  // The thumbnail here comes from the first inline image, resolved against the entry's xml:base.
  EXPECT_EQ(based.thumbnail, "http://cdn.example/posts/img/a.png");
  EXPECT_FALSE(based.useHost);
  // "../b.html" climbs from "/posts/" to the root of cdn.example. A fragment-only "#n" and an
  // absolute address are left unchanged.
  EXPECT_EQ(based.content,
            "<p><img src=\"http://cdn.example/posts/img/a.png\"> <a "
            "href='http://cdn.example/b.html'>b</a> <a href=\"#n\">n</a> <a "
            "href=\"https://x.example/c\">c</a></p>");
  const Entry& unbased = feed->entries[1];
  EXPECT_EQ(unbased.thumbnail, "http://site.example/img/a.png");
  EXPECT_TRUE(unbased.useHost);
  EXPECT_EQ(unbased.summary, "<img src=\"img/a.png\">");
}

// Only attribute values inside start tags are rewritten. The cases show attribute names matched
// case-insensitively and blanks inside quotes trimmed (" /top "). "src=" inside another value, in
// plain text, or inside data-src is left as it is. mailto: and data: addresses stay, and an
// unclosed value is still resolved.
TEST(AtomParserTest, RelativeAddressesOfMarkupAreThoseOfItsStartTags) {
  const platform::URL base = *platform::URL::parse("http://b.example/dir/page");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<IMG SRC=x.png alt=\"src=y\">", "<IMG SRC=http://b.example/dir/x.png alt=\"src=y\">"},
      {"<a title='a > b' href = \" /top \">", "<a title='a > b' href = \"http://b.example/top\">"},
      {"src=\"text.png\" is text, <br/> too", "src=\"text.png\" is text, <br/> too"},
      {"<a href=\"mailto:x@y\"><img src=\"data:image/png;base64,AA\">",
       "<a href=\"mailto:x@y\"><img src=\"data:image/png;base64,AA\">"},
      {"<img data-src=\"d.png\" src=\"e.png\"", "<img data-src=\"d.png\" src=\"http://b.example/dir/e.png\""},
      {"<a href=\"unclosed", "<a href=\"http://b.example/dir/unclosed"},
  };
  for (const auto& [html, expected] : cases) {
    EXPECT_EQ(detail::resolvingRelativeAddresses(html, base), expected) << html;
  }
}

// parse() reads the root's links before it checks the namespace, so a root without one still
// yields its link but no entries.
TEST(AtomParserTest, RootOutsideAtomNamespaceGivesNoEntries) {
  auto feed =
      parseAtom("<feed><link href=\"http://a.example/\"/><entry><title>E</title></entry></feed>");
  EXPECT_TRUE(feed->entries.empty());
  EXPECT_EQ(feed->links.size(), 1u);
}

// 150 entries go in and the default cap keeps the first 100 in document order, so the last guid is
// "99".
TEST(AtomParserTest, EntriesAreCapped) {
  std::string body;
  for (int i = 0; i < 150; ++i) body += "<entry><id>" + std::to_string(i) + "</id></entry>";
  auto feed = parseAtom(atom(body));
  ASSERT_EQ(feed->entries.size(), 100u);
  EXPECT_EQ(feed->entries.back().guid, "99");
}

}  // namespace
}  // namespace core
