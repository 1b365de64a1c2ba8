#include "core/feed/atom_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/xml/xml_document.h"
#include "support/demo_feeds.h"

namespace core {
namespace {

std::unique_ptr<Feed> parseAtom(const std::string& xml) {
  std::shared_ptr<const XMLDocument> doc = XMLDocument::createWithXMLString(xml, 0);
  EXPECT_NE(doc, nullptr) << xml;
  ATOMParser parser(doc, nullptr);
  return parser.parse();
}

std::string atom(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
         "xmlns:media=\"http://search.yahoo.com/mrss/\" "
         "xmlns:georss=\"http://www.georss.org/georss\">\n" +
         body + "</feed>\n";
}

using testsupport::demoFeed;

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
  EXPECT_EQ(e.author, "Second");
  EXPECT_EQ(e.updated, "Mon, 7 Dec 2026 3:04:05 PM");
  EXPECT_EQ(e.guid, "http://a.example/eE");
  ASSERT_TRUE(e.geoPoint.has_value());
  EXPECT_FLOAT_EQ(e.geoPoint->lat, 45.5f);
  EXPECT_FLOAT_EQ(e.geoPoint->lng, -122.6f);
}

TEST(AtomParserTest, RootOutsideAtomNamespaceGivesNoEntries) {
  auto feed =
      parseAtom("<feed><link href=\"http://a.example/\"/><entry><title>E</title></entry></feed>");
  EXPECT_TRUE(feed->entries.empty());
  EXPECT_EQ(feed->links.size(), 1u);
}

TEST(AtomParserTest, EntriesAreCapped) {
  std::string body;
  for (int i = 0; i < 150; ++i) body += "<entry><id>" + std::to_string(i) + "</id></entry>";
  auto feed = parseAtom(atom(body));
  ASSERT_EQ(feed->entries.size(), 100u);
  EXPECT_EQ(feed->entries.back().guid, "99");
}

}  // namespace
}  // namespace core
