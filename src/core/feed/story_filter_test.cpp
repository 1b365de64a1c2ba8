#include "core/feed/story_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/feed/feed_document.h"
#include "core/xml/xml_document.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"

namespace core {
namespace {

// The feed the parsers read from the whole document: what the filtered one must equal.
std::unique_ptr<Feed> fromWholeDocument(const std::string& xml) {
  std::shared_ptr<XMLDocument> doc = XMLDocument::createWithData(platform::bytesOf(xml), "UTF-8", 0);
  return parseFeedDocument(std::move(doc), nullptr);
}

std::unique_ptr<Feed> fromFeedDocument(const std::string& xml) {
  return parseFeedDocument(feedDocument(platform::bytesOf(xml)), nullptr);
}

std::string items(int count, const std::string& name = "item", const std::string& attributes = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "<" + name + attributes + "><title>Story " + n + "</title><link>http://a.example/" + n +
           "</link><guid>g" + n + "</guid></" + name + ">\n";
  }
  return out;
}

std::string entries(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "<entry><title>Story " + n + "</title><id>urn:" + n +
           "</id><link rel='alternate' href='http://a.example/" + n + "'/></entry>\n";
  }
  return out;
}

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Stories as feeds often lay them out, with the markup read whole where the text is blank.
std::string laidOutItems(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "  <item>\n    <title>Story " + n + "</title>\n    <link>http://a.example/" + n +
           "</link>\n    <author>\n      <nickName>k" + n + "</nickName> <b>x</b>\n    </author>\n"
           "    <description>\n      <div> <p>a</p> <p>b</p> </div>\n    </description>\n"
           "    <content:encoded xmlns:content='http://purl.org/rss/1.0/modules/content/'>"
           "<div> <br/> </div></content:encoded>\n  </item>\n";
  }
  return out;
}

std::string laidOutEntries(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "  <entry>\n    <title>Story " + n + "</title>\n    <id>urn:" + n +
           "</id>\n    <link rel='alternate' href='http://a.example/" + n +
           "'/>\n    <author>\n      <name>k" + n + "</name>\n    </author>\n"
           "    <content type='xhtml'>\n      <div> <br/> <img src='i'/> </div>\n    </content>\n"
           "    <summary> <br/> </summary>\n  </entry>\n";
  }
  return out;
}

// Each document has more stories than the parsers read; the filtered parse keeps exactly
// the stories, links and host the whole document gives.
TEST(StoryFilterTest, FeedsReadTheSameAsFromTheWholeDocument) {
  platform::ScopedLogCapture quiet;
  const std::string rss = "<rss version='2.0'>";
  const std::string atom = "<feed xmlns='http://www.w3.org/2005/Atom'>";
  struct Case {
    const char* name;
    std::string xml;
    std::size_t stories;
  };
  const Case cases[] = {
      {"RSS channel", rss + "<channel><link>http://a.example/</link>" + items(250) +
                          "<link>http://late.example/</link></channel></rss>",
       100},
      {"RSS items at the root", rss + items(250) + "</rss>", 100},
      {"RSS items nested and in other places",
       rss + "<channel>" + items(60) + "<x>" + items(60) + "</x>" + items(30, "item", "") +
           "<item><item><title>inner</title></item></item>" + items(80) + "</channel></rss>",
       100},
      {"RSS items of another namespace do not count",
       "<rss xmlns:o='urn:other'><channel>" + items(150, "o:item") + items(120) +
           "</channel></rss>",
       100},
      {"RDF items are capped as RSS items are",
       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
       "xmlns='http://purl.org/rss/1.0/'><channel/>" +
           items(250) + "</rdf:RDF>",
       100},
      {"Atom", atom + "<link rel='alternate' href='http://a.example/'/>" + entries(250) +
                   "<link href='http://late.example/'/></feed>",
       100},
      {"Atom entries of another namespace",
       "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:o='urn:o'>" + entries(50) +
           "<o:entry><title>other</title></o:entry>" + entries(150) + "</feed>",
       100},
      {"Atom root without the Atom namespace", "<feed>" + entries(150) + "</feed>", 0},
      {"recovered: the channel never closes", rss + "<channel>" + items(180) + "<item><title>cut",
       100},
      // Line breaks and indents everywhere: left out only where nothing reads them.
      {"RSS laid out", rss + "\n <channel>\n  <title>T</title>\n  <link>http://a.example/</link>\n" +
                           laidOutItems(120) + " </channel>\n</rss>\n",
       100},
      {"RSS with the channel past the root's first hundred children",
       rss + "\n" + repeated("<x/>\n", 60) + "<channel>\n<link>http://late.example/</link>\n" +
           laidOutItems(3) + "</channel>\n</rss>",
       3},
      {"RSS items inside markup", rss + "\n<channel>\n<item>\n <description>\n  <item>\n   "
                                      "<title>inner</title> <b/>\n  </item>\n </description>\n"
                                      "</item>\n</channel>\n</rss>",
       2},
      {"Atom laid out", atom + "\n" + laidOutEntries(60) + "<link href='http://late.example/'/>\n" +
                            laidOutEntries(60) + "</feed>\n",
       100},
  };
  for (const Case& c : cases) {
    auto expected = fromWholeDocument(c.xml);
    auto got = fromFeedDocument(c.xml);
    ASSERT_TRUE(expected && got) << c.name;
    EXPECT_EQ(got->entries.size(), c.stories) << c.name;
    EXPECT_EQ(got->entries, expected->entries) << c.name;
    EXPECT_EQ(got->links, expected->links) << c.name;
    EXPECT_EQ(got->host, expected->host) << c.name;
  }
}

// Stories past the first hundred are left out whole where no parser counts them among
// their parent's children (an item of a channel, an Atom entry), and emptied where it may
// (an item among the root's children): a flood of empty items costs no node each.
TEST(StoryFilterTest, StoriesPastTheFirstHundredAreLeftOutOrEmptied) {
  const struct {
    const char* name;
    std::string xml;
    const char* xpath;
    std::size_t kept;
  } cases[] = {
      {"RSS", "<rss><channel>" + items(150) + "</channel></rss>", ".//item", 100},
      {"Atom", "<feed xmlns='http://www.w3.org/2005/Atom'>" + entries(150) + "</feed>",
       "./atom:feed/atom:entry", 100},
      {"RSS items at the root", "<rss>" + items(150) + "</rss>", ".//item", 150},
  };
  for (const auto& c : cases) {
    auto doc = feedDocument(platform::bytesOf(c.xml));
    ASSERT_TRUE(doc) << c.name;
    auto stories = doc->nodesForXPath(c.xpath, {{"atom", "http://www.w3.org/2005/Atom"}});
    ASSERT_EQ(stories.size(), c.kept) << c.name;
    EXPECT_GT(stories[99]->childCount(), 0u) << c.name;
    for (std::size_t i = 100; i < stories.size(); ++i) {
      EXPECT_EQ(stories[i]->childCount(), 0u) << c.name << " " << i;
    }
  }
}

// Processing instructions, which no parser reads, are left out past the first hundred
// outside the root element and among its children (whose places the parsers count), and
// all of them further in.
TEST(StoryFilterTest, ProcessingInstructionsAreLeftOut) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "<?p " + std::to_string(i) + "?>";
  auto doc = feedDocument(platform::bytesOf(many + "<rss>" + many + "<channel>" + many +
                                            items(2, "item") + "</channel></rss>" + many));
  ASSERT_TRUE(doc);
  // Before and after the root: 100 of 300, and the root.
  EXPECT_EQ(doc->childCount(), 101u);
  XMLElement* root = doc->rootElement();
  ASSERT_TRUE(root);
  // Among the root's children: 100 of 150, and the channel.
  EXPECT_EQ(root->childCount(), 101u);
  auto channel = root->elementsForName("channel");
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel[0]->childCount(), 2u);
}

}  // namespace
}  // namespace core
