#include "core/feed/feed_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "core/feed/abstract_parser.h"
#include "core/feed/feed_archiver.h"
#include "core/feed/story_filter.h"
#include "core/xml/cdata_stand_ins.h"
#include "core/xml/reference_repair.h"
#include "core/xml/xml_document.h"
#include "platform/base/app_home.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "platform/base/text_encoding.h"
#include "platform/base/thread.h"
#include "support/temp_dir.h"

namespace core {
namespace {

std::unique_ptr<Feed> parseBody(const std::string& body) {
  platform::ScopedLogCapture quiet;  // unknown entities are logged by the title cleaning
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size());
  return parseFeedDocument(feedDocument(bytes), nullptr);
}

// Every text of the feed, with a name for the failure message.
std::vector<std::pair<std::string, std::string>> allText(const Feed& feed) {
  std::vector<std::pair<std::string, std::string>> texts;
  auto add = [&texts](const std::string& name, const std::optional<std::string>& text) {
    if (text) texts.emplace_back(name, *text);
  };
  auto addLinks = [&add](const std::string& name, const std::vector<Link>& links) {
    for (const Link& link : links) {
      add(name + ".href", link.href);
      add(name + ".title", link.title);
      add(name + ".rel", link.rel);
      add(name + ".type", link.type);
    }
  };
  add("host", feed.host);
  addLinks("feed link", feed.links);
  for (const Entry& e : feed.entries) {
    for (const auto& [name, text] : {std::pair{"title", e.title},
                                     {"content", e.content},
                                     {"guid", e.guid},
                                     {"author", e.author},
                                     {"updated", e.updated},
                                     {"thumbnail", e.thumbnail},
                                     {"mediaContentURL", e.mediaContentURL},
                                     {"mediaSummary", e.mediaSummary},
                                     {"summary", e.summary},
                                     {"formattedDescription", e.formattedDescription},
                                     {"type", e.type}}) {
      add(name, text);
    }
    addLinks("entry link", e.links);
    add("script", e.toJavascript());
  }
  return texts;
}

void expectValidUTF8Everywhere(const Feed& feed, const std::string& name) {
  for (const auto& [field, text] : allText(feed)) {
    EXPECT_TRUE(platform::isValidUTF8(text)) << name << ": " << field << " [" << text << "]";
  }
}

std::string rss(const std::string& items,
                const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {
  return declaration + "<rss version=\"2.0\"><channel><title>Feed</title>" + items +
         "</channel></rss>\n";
}

// UTF-8 text as UTF-16 bytes, with or without the byte-order mark.
std::string utf16(const std::string& text, bool bigEndian, bool mark) {
  std::u16string units = platform::toUtf16(text);
  if (mark) units.insert(units.begin(), u'\uFEFF');
  std::string out;
  for (char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
      out += {high, low};
    } else {
      out += {low, high};
    }
  }
  return out;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// An unresolvable reference used to cost every later "&amp;", "&lt;" and "&gt;" of the
// document; HTML entities and bare ampersands now keep their text, in RSS and Atom.
TEST(FeedDocumentTest, UnresolvableReferencesLoseNoText) {
  const std::string body =
      rss("<item><title>a&nbsp;b &copy; 2024</title><link>http://x.example/?a=1&b=2</link>"
          "<description>AT&T</description></item>"
          "<item><title>Tom &amp; Jerry &lt;3</title><link>http://x.example/?a=1&amp;b=2</link>"
          "<description>&lt;p&gt;Hello &lt;b&gt;world&lt;/b&gt;&lt;/p&gt;</description></item>"
          "<item><title>&undeclared; &#0; &#x110000; x</title></item>"
          "<item><title>testing &eacute; entity</title>"
          "<description><![CDATA[<p>a &nbsp; b & c</p>]]></description></item>");
  std::unique_ptr<Feed> feed = parseBody(body);
  ASSERT_EQ(feed->entries.size(), 4u);
  const Entry& first = feed->entries[0];
  EXPECT_EQ(first.title,
            "a\xC2\xA0"
            "b \xC2\xA9 2024");
  ASSERT_EQ(first.links.size(), 1u);
  EXPECT_EQ(first.links[0].href, "http://x.example/?a=1&b=2");
  EXPECT_EQ(first.summary, "AT&T");
  const Entry& second = feed->entries[1];
  EXPECT_EQ(second.title, "Tom & Jerry <3");
  ASSERT_EQ(second.links.size(), 1u);
  EXPECT_EQ(second.links[0].href, "http://x.example/?a=1&b=2");
  EXPECT_EQ(second.summary, "<p>Hello <b>world</b></p>");
  EXPECT_EQ(feed->entries[2].title, "&undeclared; &#0; &#x110000; x");
  EXPECT_EQ(feed->entries[3].title, "testing \xC3\xA9 entity");
  // CDATA is text as it stands: the cleaning of the description converts its entities.
  EXPECT_EQ(feed->entries[3].summary, "<p>a &nbsp; b & c</p>");
  EXPECT_EQ(feed->entries[3].formattedDescription, "a   b & c");
  expectValidUTF8Everywhere(*feed, "references");

  const std::string atom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>testing &eacute; entity"
      "</title><link rel=\"alternate\" href=\"http://x.example/?a=1&b=2\"/></entry>"
      "<entry><title>Tom &amp; Jerry</title></entry></feed>";
  feed = parseBody(atom);
  ASSERT_EQ(feed->entries.size(), 2u);
  EXPECT_EQ(feed->entries[0].title, "testing \xC3\xA9 entity");
  ASSERT_EQ(feed->entries[0].links.size(), 1u);
  EXPECT_EQ(feed->entries[0].links[0].href, "http://x.example/?a=1&b=2");
  EXPECT_EQ(feed->entries[1].title, "Tom & Jerry");
}

// Feeds of escaped HTML, dense with predefined references, read as the document parsed as it
// is when well-formed; recovered from an error (past which libxml2 drops the named references
// of text and keeps numeric ones), as the document with its references numbered.
TEST(FeedDocumentTest, DenseReferencesReadAsTheDocumentItself) {
  auto escaped = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "&lt;p&gt;&quot;a&quot; &amp; b&lt;/p&gt;";
    return out;
  };
  auto items = [&](int count, const std::string& inside) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += "<item><title>T &amp; " + std::to_string(i) + "</title><link>http://x.example/?a=" +
             std::to_string(i) + "&amp;b=&lt;</link><description>" + escaped(20) +
             "</description>" + inside + "</item>";
    }
    return out;
  };
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"RSS", rss(items(30, ""))},
      {"RSS with CDATA, comments and attributes",
       rss(items(30, "<![CDATA[&lt; x]]><!-- &gt; --><enclosure url='http://x.example/a?b=1&amp;c=&lt;'/>"))},
      {"RSS recovered from a mismatched tag",
       rss("<item><title>broken</b></title></item>" + items(30, ""))},
      {"RSS recovered near its end", rss(items(30, "") + "<item><title>x &lt;y&gt;</titl></item>")},
      {"RSS with an internal subset",
       "<!DOCTYPE rss [<!ENTITY e '&lt;b&gt;'>]>" + rss(items(30, "<title>&e;</title>"), "")},
      {"Atom", "<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>&lt;t&gt;</title>"
               "<content type='html'>" + escaped(200) + "</content>"
               "<link href='http://x.example/?a=1&amp;b=2'/></entry></feed>"},
      // Small documents, whose references are read written as numeric ones.
      {"small RSS", rss(items(2, "<![CDATA[&lt; x]]><!-- &gt; -->"))},
      {"small RSS recovered from a mismatched tag",
       rss("<item><title>broken</b></title></item>" + items(2, ""))},
      {"small Atom", "<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>&lt;t&gt;</title>"
                     "<content type='html'>" + escaped(5) + "</content>"
                     "<link href='http://x.example/?a=1&amp;b=&apos;2&apos;'/></entry></feed>"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Feed> got = parseBody(c.body);
    std::shared_ptr<XMLDocument> whole =
        XMLDocument::createWithData(platform::bytesOf(c.body), "UTF-8", 0);
    if (whole && !whole->isWellFormed()) {
      // (These documents hold no CDATA section or comment.)
      std::string numbered = c.body;
      for (const auto& [named, numeric] :
           {std::pair<std::string_view, std::string_view>{"&amp;", "&#38;"},
            {"&lt;", "&#60;"}, {"&gt;", "&#62;"}, {"&quot;", "&#34;"}, {"&apos;", "&#39;"}}) {
        for (std::size_t at = 0; (at = numbered.find(named, at)) != std::string::npos;
             at += numeric.size()) {
          numbered.replace(at, named.size(), numeric);
        }
      }
      whole = XMLDocument::createWithData(platform::bytesOf(numbered), "UTF-8", 0);
    }
    std::unique_ptr<Feed> expected = parseFeedDocument(whole, nullptr);
    ASSERT_TRUE(got && expected) << c.name;
    EXPECT_FALSE(got->entries.empty()) << c.name;
    EXPECT_EQ(got->entries, expected->entries) << c.name;
    EXPECT_EQ(got->links, expected->links) << c.name;
  }
}

// One well-formedness error in a feed (a mismatched or unclosed tag, "]]>" in text) used to
// cost every later "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" of its text: the stories
// after it now read as those of the feed without the error, in RSS and Atom, small, or
// large and read with CDATA stand-ins.
TEST(FeedDocumentTest, StoriesAfterAnErrorKeepTheirPredefinedReferences) {
  const std::string escaped = "&lt;p&gt;&quot;Tom&quot; &amp; &apos;Jerry&apos; &#233;&lt;/p&gt;";
  auto rssItems = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<item><title>AT&amp;T &lt;3 &quot;" + n + "&quot;</title>"
             "<link>http://x.example/?a=" + n + "&amp;b=&lt;2&gt;</link>"
             "<description>" + escaped + escaped + escaped + "</description>"
             "<content:encoded><![CDATA[<p>a &amp; b " + n + "</p>]]></content:encoded>"
             "<media:thumbnail url='http://x.example/i.jpg?w=" + n + "&amp;h=&quot;2&quot;'/>"
             "</item>";
    }
    return out;
  };
  auto rssFeed = [](const std::string& items) {
    return "<rss version='2.0' xmlns:content='http://purl.org/rss/1.0/modules/content/' "
           "xmlns:media='http://search.yahoo.com/mrss/'><channel><title>F</title>" + items +
           "</channel></rss>";
  };
  auto atomEntries = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<entry><title>AT&amp;T &lt;3 &quot;" + n + "&quot;</title>"
             "<link rel='alternate' href='http://x.example/?a=" + n + "&amp;b=&apos;2&apos;'/>"
             "<content type='html'>" + escaped + escaped + escaped + "</content>"
             "<summary><![CDATA[a &amp; b " + n + "]]></summary></entry>";
    }
    return out;
  };
  auto atomFeed = [](const std::string& entries) {
    return "<feed xmlns='http://www.w3.org/2005/Atom'><title>F</title>" + entries + "</feed>";
  };
  const struct {
    const char* name;
    std::string first;  // the story before the others, with the error
    bool atom;
    int count;
    bool standIns;  // the large document is read with stand-ins
  } cases[] = {
      {"RSS, a mismatched tag", "<item><title>broken</b></title></item>", false, 2, false},
      {"RSS, an unclosed tag", "<item><title>open<description>x</description></item>", false, 2,
       false},
      {"RSS, a mismatched tag, large", "<item><title>broken</b></title></item>", false, 40, false},
      {"RSS, ]]> in text, large", "<item><title>a ]]> b</title></item>", false, 40, true},
      // libxml2 closes the open element at any end tag: one end tag too many would close
      // the feed before the other entries.
      {"Atom, a mismatched tag", "<entry><title>broken</b></entry>", true, 2, false},
      {"Atom, a bare <, large", "<entry><title>a < b</title></entry>", true, 40, false},
      {"Atom, ]]> in text, large", "<entry><title>a ]]> b</title></entry>", true, 40, true},
      // Neither reread nor changed: well-formed, or made so by the repair of references.
      {"RSS, well-formed", "<item><title>fine</title></item>", false, 40, true},
      {"RSS, a bad reference", "<item><title>a&nbsp;b &foo; AT&T</title></item>", false, 2, false},
      {"Atom, a bad reference, large", "<entry><title>a&nbsp;b &#0;</title></entry>", true, 40,
       true},
  };
  for (const auto& c : cases) {
    const std::string others = c.atom ? atomEntries(c.count) : rssItems(c.count);
    const std::string body = c.atom ? atomFeed(c.first + others) : rssFeed(c.first + others);
    const std::string sound = c.atom ? atomFeed(others) : rssFeed(others);
    EXPECT_EQ(CDATAStandIns::of(body).has_value(), c.standIns) << c.name;
    std::unique_ptr<Feed> got = parseBody(body);
    std::unique_ptr<Feed> expected = parseBody(sound);
    ASSERT_TRUE(got && expected) << c.name;
    ASSERT_EQ(expected->entries.size(), static_cast<std::size_t>(c.count)) << c.name;
    if (got->entries.size() < expected->entries.size()) {
      ADD_FAILURE() << c.name << ": " << got->entries.size() << " stories";
      continue;
    }
    const EntryList last(got->entries.end() - c.count, got->entries.end());
    EXPECT_EQ(last, expected->entries) << c.name;
    // Not just alike: what the feed showed.
    const Entry& story = last.back();
    const std::string n = std::to_string(c.count - 1);
    EXPECT_EQ(story.title, "AT&T <3 \"" + n + "\"") << c.name;
    EXPECT_EQ(story.links.size(), 1u) << c.name;
    const std::string href = "http://x.example/?a=" + n + (c.atom ? "&b='2'" : "&b=<2>");
    EXPECT_EQ(story.links.empty() ? "" : story.links[0].href, href) << c.name;
    const std::string shown = "<p>\"Tom\" & 'Jerry' \xC3\xA9</p>";
    EXPECT_EQ(c.atom ? story.content : story.summary, shown + shown + shown) << c.name;
    if (c.atom) {
      EXPECT_EQ(story.summary, "a &amp; b " + n) << c.name;
    } else {
      EXPECT_EQ(story.content, "<p>a &amp; b " + n + "</p>") << c.name;
      EXPECT_EQ(story.thumbnail, "http://x.example/i.jpg?w=" + n + "&h=\"2\"") << c.name;
    }
  }
}

// Feeds written on Windows refer to 128-159 meaning the Windows-1252 characters ("&#146;"
// for the apostrophe), as an HTML page reads such references; read as XML they were the C1
// controls of those numbers, which the story page showed as nothing. In text and attributes,
// small documents and large ones (read with stand-ins), UTF-8 and UTF-16.
TEST(FeedDocumentTest, ReferencesTo128Through159ReadAsWindows1252) {
  auto feed = [](int count) {
    std::string items;
    for (int i = 0; i < count; ++i) {
      items +=
          "<item><title>Don&#146;t miss &#147;Harbour Lights&#148; &#150; tonight&#133;</title>"
          "<link>http://news.example/2009/06/harbour-lights</link>"
          "<description>&lt;p&gt;Tickets cost &#128;5 at the quay&#146;s kiosk &#151; "
          "&#145;first come, first served&#146;.&lt;/p&gt;</description>"
          "<enclosure url='http://news.example/a.mp3' type='audio/mpeg' "
          "title='Harbour&#146;s lights'/>"
          "<guid>lights-" + std::to_string(i) + "&#129;</guid></item>";
    }
    return rss(items);
  };
  const struct {
    const char* name;
    std::string body;
    int count;
  } cases[] = {
      {"small", feed(1), 1},
      {"large", feed(40), 40},
      {"UTF-16", utf16(feed(2), false, true), 2},
  };
  EXPECT_TRUE(CDATAStandIns::of(feed(40)).has_value());
  for (const auto& c : cases) {
    std::unique_ptr<Feed> got = parseBody(c.body);
    ASSERT_EQ(got->entries.size(), static_cast<std::size_t>(c.count)) << c.name;
    for (const Entry& story : got->entries) {
      EXPECT_EQ(story.title, "Don\u2019t miss \u201CHarbour Lights\u201D \u2013 tonight\u2026")
          << c.name;
      EXPECT_EQ(story.summary,
                "<p>Tickets cost \u20AC5 at the quay\u2019s kiosk \u2014 "
                "\u2018first come, first served\u2019.</p>")
          << c.name;
      EXPECT_EQ(story.formattedDescription,
                "Tickets cost \u20AC5 at the quay\u2019s kiosk \u2014 "
                "\u2018first come, first served\u2019.")
          << c.name;
      ASSERT_EQ(story.links.size(), 2u) << c.name;
      EXPECT_EQ(story.links[1].title, "Harbour\u2019s lights") << c.name;
      // Windows-1252 leaves 129 undefined: the reference keeps the control it names.
      EXPECT_TRUE(story.guid.value_or("").ends_with("\u0081")) << c.name;
    }
  }
}

// Stories of a feed whose elements are in a namespace read as those of the same feed
// without it, the first hundred of them, however large the document.
TEST(FeedDocumentTest, StoriesInANamespaceReadAsWithout) {
  auto feed = [](const std::string& r, const std::string& declarations) {
    std::string items;
    for (int i = 0; i < 150; ++i) {
      const std::string n = std::to_string(i);
      items += "<" + r + "item><" + r + "title>Story " + n + "</" + r + "title><" + r +
               "link>http://x.example/" + n + "</" + r + "link><" + r +
               "description>&lt;p&gt;The story of the day, number " + n + ", in full.&lt;/p&gt;</" +
               r + "description></" + r + "item>";
    }
    return "<?xml version=\"1.0\"?><" + r + "rss version=\"2.0\"" + declarations + "><" + r +
           "channel><" + r + "title>F</" + r + "title>" + items + "</" + r + "channel></" + r +
           "rss>";
  };
  const std::unique_ptr<Feed> plain = parseBody(feed("", ""));
  ASSERT_EQ(plain->entries.size(), 100u);
  EXPECT_EQ(plain->entries.back().title, "Story 99");
  for (const std::string& body :
       {feed("", " xmlns=\"http://backend.userland.com/rss2\""),
        feed("r:", " xmlns:r=\"http://backend.userland.com/rss2\"")}) {
    EXPECT_EQ(parseBody(body)->entries, plain->entries) << body.substr(0, 120);
  }
}

// A story's text past 10,000,000 bytes was cut there without a word, and the stories after
// it lost: escaped HTML and CDATA sections of that length read whole.
TEST(FeedDocumentTest, LongStoriesReadWhole) {
  std::string words;
  for (int i = 0; i < 200000; ++i) words += "The harbour lights are on again, and the ferry is late. ";
  ASSERT_GT(words.size(), 10000000u);
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>F</title>"
      "<item><title>Escaped</title><description>&lt;p&gt;" + words + "&lt;/p&gt;</description>"
      "</item><item><title>Section</title><content:encoded><![CDATA[<p>" + words +
      "</p>]]></content:encoded></item><item><title>After</title></item></channel></rss>";
  std::unique_ptr<Feed> feed = parseBody(body);
  ASSERT_EQ(feed->entries.size(), 3u);
  const std::string story = "<p>" + words + "</p>";
  EXPECT_EQ(feed->entries[0].summary.value_or("").size(), story.size());
  EXPECT_TRUE(feed->entries[0].summary == story);
  EXPECT_EQ(feed->entries[1].content.value_or("").size(), story.size());
  EXPECT_TRUE(feed->entries[1].content == story);
  EXPECT_EQ(feed->entries[2].title, "After");
}

TEST(FeedDocumentTest, ReadsEncodingsAndStrayBytes) {
  const std::string title = "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 &amp; co";
  const std::string shown = "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 & co";
  const std::string utf16Feed = rss("<item><title>" + title + "</title></item>",
                                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> titles;
  };
  const Case kCases[] = {
      {"UTF-16 big-endian with mark", utf16(utf16Feed, true, true), {shown}},
      {"UTF-16 big-endian without mark", utf16(utf16Feed, true, false), {shown}},
      {"UTF-16 little-endian with mark", utf16(utf16Feed, false, true), {shown}},
      // libxml2 used to pass the byte through and read the rest as ISO Latin-1.
      {"declared UTF-8 with a stray Latin-1 byte",
       rss("<item><title>Caf\xE9</title><description>Caf\xE9 bar</description></item>"
           "<item><title>caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x9Cq\xE2\x80\x9D</title></item>"),
       {std::string("Caf") + kReplacement, "caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x9Cq\xE2\x80\x9D"}},
      {"UTF-8 mark, no declaration, a stray byte",
       "\xEF\xBB\xBF" + rss("<item><title>Caf\xE9 \xC3\xA9</title></item>", ""),
       {std::string("Caf") + kReplacement + " \xC3\xA9"}},
      {"no declaration and not UTF-8: ISO Latin-1",
       rss("<item><title>Caf\xE9</title></item>", ""),
       {"Caf\xC3\xA9"}},
      {"declared ISO Latin-1",
       rss("<item><title>Caf\xE9 &euro;</title></item>",
           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       {"Caf\xC3\xA9 \xE2\x82\xAC"}},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<Feed> feed = parseBody(c.body);
    std::vector<std::string> titles;
    for (const Entry& e : feed->entries) titles.push_back(e.title.value_or("(unset)"));
    EXPECT_EQ(titles, c.titles) << c.name;
    expectValidUTF8Everywhere(*feed, c.name);
  }
  std::unique_ptr<Feed> stray = parseBody(kCases[3].body);
  ASSERT_FALSE(stray->entries.empty());
  EXPECT_EQ(stray->entries[0].summary, std::string("Caf") + kReplacement + " bar");
}

std::vector<std::string> titlesOf(const std::string& body, std::string_view httpCharset = {}) {
  std::unique_ptr<Feed> feed = parseFeedDocument(feedDocument(platform::bytesOf(body), httpCharset),
                                                 nullptr);
  std::vector<std::string> titles;
  for (const Entry& e : feed->entries) titles.push_back(e.title.value_or("(unset)"));
  expectValidUTF8Everywhere(*feed, body.substr(0, 60));
  return titles;
}

std::string declaring(const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
}

// An encoding name no converter knows used to leave no document at all. The body is then
// read by the server's charset, a byte-order mark, UTF-8 when its bytes are UTF-8, else
// Windows-1252; the name is logged once.
TEST(FeedDocumentTest, UnknownEncodingNamesFallBackInOrder) {
  const std::string twoItems = "<item><title>caf\xC3\xA9</title></item><item><title>b</title></item>";
  struct Case {
    const char* name;
    std::string body;
    std::string httpCharset;
    std::vector<std::string> titles;
    std::size_t logged = 1;
  };
  const Case kCases[] = {
      {"win-1252, UTF-8 bytes", rss(twoItems, declaring("win-1252")), "", {"caf\xC3\xA9", "b"}},
      {"none, server says utf-8", rss(twoItems, declaring("none")), "utf-8", {"caf\xC3\xA9", "b"}},
      {"bogus-enc, server says utf-8", rss(twoItems, declaring("bogus-enc")), "utf-8",
       {"caf\xC3\xA9", "b"}},
      // The server's charset comes before what the bytes look like.
      {"bogus-enc, server says windows-1252", rss(twoItems, declaring("bogus-enc")),
       "windows-1252", {"caf\xC3\x83\xC2\xA9", "b"}},
      {"bogus-enc, Latin-1 bytes", rss("<item><title>Caf\xE9</title></item>", declaring("bogus-enc")),
       "", {"Caf\xC3\xA9"}},
      {"bogus-enc, UTF-8 mark and a stray byte",
       "\xEF\xBB\xBF" + rss("<item><title>Caf\xE9 \xC3\xA9</title></item>", declaring("bogus-enc")),
       "", {std::string("Caf") + kReplacement + " \xC3\xA9"}},
      // The byte-order mark decides before any name is read.
      {"bogus-enc, UTF-16 with mark",
       utf16(rss(twoItems, declaring("bogus-enc")), false, true), "", {"caf\xC3\xA9", "b"}, 0},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(titlesOf(c.body, c.httpCharset), c.titles) << c.name;
    std::size_t named = 0;
    for (const std::string& line : log.lines()) {
      named += line.find("is unknown") != std::string::npos;
    }
    EXPECT_EQ(named, c.logged) << c.name;
  }
}

// A NUL byte, which XML allows nowhere, used to cost the whole feed (before the root) or the
// rest of a field and the fields after it; the rest now reads as if it were not there.
TEST(FeedDocumentTest, NULBytesAreDropped) {
  using namespace std::string_literals;
  const std::string item =
      "<item><title>Caf\0\xC3\xA9 bar</title><description>d\0esc</description></item>"s;
  const std::string latin1Item = "<item><title>Caf\0\xE9 bar</title><description>desc</description></item>"s;
  const std::string plain = "<item><title>x</title></item><item><title>y</title></item>";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> titles;
  };
  const Case kCases[] = {
      {"one NUL before the declaration", "\0"s + rss(plain), {"x", "y"}},
      {"NULs all through the head", std::string(100, '\0') + rss(plain), {"x", "y"}},
      {"NUL in a title, UTF-8", rss(item), {"Caf\xC3\xA9 bar"}},
      {"NUL in a title, no declaration", rss(item, ""), {"Caf\xC3\xA9 bar"}},
      {"NUL in a title, Latin-1", rss(latin1Item, declaring("ISO-8859-1")), {"Caf\xC3\xA9 bar"}},
      {"NUL in a title, UTF-16", utf16(rss(item, declaring("UTF-16")), true, true),
       {"Caf\xC3\xA9 bar"}},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture quiet;
    std::unique_ptr<Feed> feed = parseFeedDocument(feedDocument(platform::bytesOf(c.body)), nullptr);
    std::vector<std::string> titles;
    for (const Entry& e : feed->entries) titles.push_back(e.title.value_or("(unset)"));
    EXPECT_EQ(titles, c.titles) << c.name;
    if (!feed->entries.empty() && c.titles.size() == 1) {
      EXPECT_EQ(feed->entries[0].summary, "desc") << c.name;
    }
  }
}

// An item whose tag holds 100,000 attributes (1 MB; a namespace its children use declared
// after them) reads like any other, as do the stories around it.
TEST(FeedDocumentTest, AnItemOfManyAttributesReadsWhole) {
  std::string tag = "<item";
  for (int i = 0; i < 100000; ++i) tag += " a" + std::to_string(i) + "=\"x\"";
  tag += " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  const std::string body = rss(
      "<item><title>before</title></item>" + tag +
      "<title>Many &amp; more</title><link>https://news.example/m</link>"
      "<description>Its text</description><dc:creator>Ann</dc:creator></item>"
      "<item><title>after</title></item>");
  std::unique_ptr<Feed> feed = parseBody(body);
  std::vector<std::string> titles;
  for (const Entry& e : feed->entries) titles.push_back(e.title.value_or("(unset)"));
  EXPECT_EQ(titles, (std::vector<std::string>{"before", "Many & more", "after"}));
  ASSERT_EQ(feed->entries.size(), 3u);
  const Entry& many = feed->entries[1];
  EXPECT_EQ(many.summary, "Its text");
  EXPECT_EQ(many.author, "Ann");
  ASSERT_EQ(many.links.size(), 1u);
  EXPECT_EQ(many.links[0].href, "https://news.example/m");
}

// An Atom 0.3 feed (not in the Atom namespace) gives no stories, also when it is now read
// past an unknown encoding name or a NUL byte.
TEST(FeedDocumentTest, Atom03FeedsStillGiveNoStories) {
  using namespace std::string_literals;
  const std::string feed =
      "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><title>Old</title>"
      "<entry><title>one</title><id>1</id></entry></feed>";
  for (const std::string& body : {declaring("UTF-8") + feed, declaring("bogus-enc") + feed,
                                  "\0"s + declaring("UTF-8") + feed}) {
    platform::ScopedLogCapture quiet;
    std::shared_ptr<XMLDocument> doc = feedDocument(platform::bytesOf(body));
    ASSERT_TRUE(doc && doc->rootElement());
    EXPECT_EQ(doc->rootElement()->nameView(), "feed");
    EXPECT_TRUE(parseFeedDocument(doc, nullptr)->entries.empty());
  }
}

// Two stories, titled "x" and "y".
constexpr const char* kTwoItems = "<item><title>x</title></item><item><title>y</title></item>";

std::size_t linesHolding(const platform::ScopedLogCapture& log, std::string_view text) {
  std::size_t count = 0;
  for (const std::string& line : log.lines()) count += line.find(text) != std::string::npos;
  return count;
}

// A server's warning printed ahead of the feed used to make its first tag the root element
// ("<br />"), or leave no document at all: 0 stories. The feed now reads from its
// declaration, or its root's start tag, and the skip is logged once; a body that reads as a
// feed as it came, or holds none, reads as before.
TEST(FeedDocumentTest, TextAheadOfTheFeedIsSkipped) {
  const std::string warning =
      "<br />\n<b>Warning</b>:  Cannot modify header information - headers already sent by "
      "(output started at /var/www/feed.php:2) in <b>/var/www/feed.php</b> on line "
      "<b>3</b><br />\n";
  const std::string atom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title>"
      "<entry><title>x</title><id>1</id></entry><entry><title>y</title><id>2</id></entry></feed>";
  const std::string rdf =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns=\"http://purl.org/rss/1.0/\"><channel><title>R</title></channel>"
      "<item><title>x</title></item><item><title>y</title></item></rdf:RDF>";
  const std::vector<std::string> xy = {"x", "y"};
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> titles;
    std::size_t logged;
  };
  const Case kCases[] = {
      {"a PHP warning before the declaration", warning + rss(kTwoItems), xy, 1},
      {"a PHP warning before an undeclared feed", warning + rss(kTwoItems, ""), xy, 1},
      {"a notice before an Atom feed", "Notice: Undefined index: id\n" + atom, xy, 1},
      {"a warning before an RDF feed", warning + rdf, xy, 1},
      // The declaration found past the warning names the encoding.
      {"a warning before a declared KOI8-R feed",
       warning + rss("<item><title>\xF0\xD2\xC9\xD7\xC5\xD4</title></item>", declaring("KOI8-R")),
       {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}, 1},
      {"a UTF-8 mark, then a warning", "\xEF\xBB\xBF" + warning + rss(kTwoItems), xy, 1},
      // The text ahead holds a root-like word of its own: the feed is found past it.
      {"a warning naming <feed > before an RSS feed",
       "Warning: <feed id=\"1\"> could not be cached\n" + rss(kTwoItems), xy, 1},
      {"a warning naming <feed > before an Atom feed",
       "Warning: <feed id=\"1\"> could not be cached\n" + atom, xy, 1},
      {"a notice naming <rss> and <feed> before an undeclared feed",
       "Notice: <feed> and <rss > are stale\n" + rss(kTwoItems, ""), xy, 1},
      // UTF-16 after 8-bit text, with its mark or without.
      {"a warning before UTF-16LE with its mark",
       warning + utf16(rss(kTwoItems, declaring("UTF-16")), false, true), xy, 1},
      {"a warning before UTF-16BE without a mark",
       warning + utf16(rss(kTwoItems, declaring("UTF-16")), true, false), xy, 1},
      // Read as before: nothing is skipped.
      {"a declaration inside a story",
       rss("<item><title>x</title><description><![CDATA[<br/>\n<?xml version=\"1.0\"?><rss>"
           "<channel><item><title>z</title></item></channel></rss>]]></description></item>",
           ""),
       {"x"}, 0},
      {"items under another root, a feed inside a story",
       std::string("<channel>") + kTwoItems +
           "<description><![CDATA[<?xml version=\"1.0\"?><rss><channel><item><title>z</title>"
           "</item></channel></rss>]]></description></channel>",
       xy, 0},
      {"an HTML page", "<html><body><p>No feed here</p></body></html>", {}, 0},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(titlesOf(c.body), c.titles) << c.name;
    EXPECT_EQ(linesHolding(log, "ahead of its document"), c.logged) << c.name;
  }
}

// A UTF-8 byte-order mark before a declaration of another encoding used to be read by the
// name: the mark became text before the root, and the feed gave 0 stories.
TEST(FeedDocumentTest, UTF8ByteOrderMarkWinsOverTheDeclaration) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string cafe = "<item><title>caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D</title></item>";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> titles;
  };
  const Case kCases[] = {
      {"ISO-8859-1, ASCII text", mark + rss(kTwoItems, declaring("ISO-8859-1")), {"x", "y"}},
      {"windows-1252, ASCII text", mark + rss(kTwoItems, declaring("windows-1252")), {"x", "y"}},
      {"windows-1252, UTF-8 text", mark + rss(cafe, declaring("windows-1252")),
       {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"}},
      {"KOI8-R, UTF-8 text", mark + rss(cafe, declaring("KOI8-R")),
       {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"}},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture quiet;
    EXPECT_EQ(titlesOf(c.body), c.titles) << c.name;
  }
}

// A reply labelled UTF-8 or US-ASCII over a Windows-1252 body that declares nothing (or a
// name no converter knows) used to turn every character past ASCII into U+FFFD. A label the
// bytes do not read in gives way to what they look like; one they do read in still wins.
TEST(FeedDocumentTest, ServerCharsetTheBytesBelieGivesWay) {
  const std::string cp1252 = "<item><title>Caf\xE9 \x93q\x94 \x80</title></item>";
  const std::string read = "Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC";
  const std::string utf8 = "<item><title>" + read + "</title></item>";
  struct Case {
    const char* name;
    std::string body;
    std::string httpCharset;
    std::vector<std::string> titles;
  };
  const Case kCases[] = {
      {"utf-8, nothing declared", rss(cp1252, ""), "utf-8", {read}},
      {"UTF-8, unknown name declared", rss(cp1252, declaring("bogus-enc")), "UTF-8", {read}},
      {"us-ascii, nothing declared", rss(cp1252, ""), "us-ascii", {read}},
      {"us-ascii, unknown name declared", rss(cp1252, declaring("bogus-enc")), "us-ascii", {read}},
      // The label holds where the bytes read in it.
      {"utf-8 over UTF-8", rss(utf8, ""), "utf-8", {read}},
      {"koi8-r over its own bytes", rss("<item><title>\xF0\xD2\xC9\xD7\xC5\xD4</title></item>", ""),
       "koi8-r", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture quiet;
    EXPECT_EQ(titlesOf(c.body, c.httpCharset), c.titles) << c.name;
  }
}

// A declaration the bytes belie used to decide all the same: Windows-1252 bytes under a
// declared UTF-8 showed every accented letter as U+FFFD. The bytes now decide, as they do
// for the server's label: UTF-8 when they mostly are (a stray byte is U+FFFD), Windows-1252
// otherwise, with a log line.
TEST(FeedDocumentTest, DeclaredEncodingTheBytesBelieGivesWay) {
  // Past the first 75 bytes, where the declaration is read.
  const std::string cp1252 = "<item><title>Caf\xE9 \x93q\x94 cr\xE8me</title></item>";
  const std::string read = "Caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D cr\xC3\xA8me";
  struct Case {
    const char* name;
    std::string body;
    std::string httpCharset;
    std::vector<std::string> titles;
    const char* logged;
  };
  const Case kCases[] = {
      {"UTF-8 declared", rss(cp1252), "", {read}, "are not UTF-8"},
      {"UTF-8 declared, windows-1252 labelled", rss(cp1252), "windows-1252", {read},
       "are not UTF-8"},
      {"US-ASCII declared", rss(cp1252, declaring("US-ASCII")), "", {read},
       "are not the US-ASCII it declares"},
      {"EUC-JP declared", rss(cp1252, declaring("EUC-JP")), "", {read},
       "are not the EUC-JP it declares"},
      {"EUC-JP declared, UTF-8 bytes",
       rss("<item><title>" + read + "</title></item>", declaring("EUC-JP")), "", {read},
       "are not the EUC-JP it declares"},
      // Mostly UTF-8: the stray byte alone is lost.
      {"UTF-8 declared, one stray byte",
       rss("<item><title>" + read + " \xE9</title></item>"), "",
       {read + " " + kReplacement}, nullptr},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(titlesOf(c.body, c.httpCharset), c.titles) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.name;
    } else {
      EXPECT_FALSE(log.contains("it is read")) << c.name;
    }
  }
}

// UTF-32 used to be read as UTF-16 by its mark (an emoji became U+F600), and without a mark
// lost its text. It is read by its mark or its first "<", as XML tells it; the two unusual
// byte orders no converter reads are refused with a log line.
TEST(FeedDocumentTest, UTF32IsReadByItsMarkOrItsFirstCharacter) {
  const std::string title = "h\xC3\xA9llo \xE6\x97\xA5 \xF0\x9F\x98\x80";
  const std::string feed =
      rss("<item><title>" + title + "</title></item><item><title>b</title></item>",
          declaring("UTF-32"));
  auto utf32 = [&feed](bool bigEndian, bool mark) {
    std::u32string characters;
    if (mark) characters += U'\uFEFF';
    const std::u16string units = platform::toUtf16(feed);
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      characters += c;
    }
    std::string out;
    for (char32_t c : characters) {
      for (int k = 0; k < 4; ++k) {
        const int shift = bigEndian ? 24 - 8 * k : 8 * k;
        out += static_cast<char>((c >> shift) & 0xFF);
      }
    }
    return out;
  };
  for (bool bigEndian : {false, true}) {
    for (bool mark : {false, true}) {
      platform::ScopedLogCapture quiet;
      EXPECT_EQ(titlesOf(utf32(bigEndian, mark)), (std::vector<std::string>{title, "b"}))
          << "big-endian " << bigEndian << ", mark " << mark;
    }
  }
  using namespace std::string_literals;
  for (const std::string& unusual : {"\0\0\xFF\xFE"s + "\0\0<\0"s, "\0<\0\0\0?\0\0"s}) {
    platform::ScopedLogCapture log;
    EXPECT_EQ(feedDocument(platform::bytesOf(unusual + feed)), nullptr);
    EXPECT_TRUE(log.contains("is read by no converter")) << unusual.size();
  }
}

// Two NUL bytes among the first four used to make a UTF-8 body UTF-16 ("<\0?\0xml"): 0
// stories. UTF-16 without a mark still reads as UTF-16.
TEST(FeedDocumentTest, TwoNULBytesDoNotMakeUTF16) {
  using namespace std::string_literals;
  const std::string body = rss(kTwoItems);
  struct Case {
    const char* name;
    std::string body;
  };
  const Case kCases[] = {
      {"NULs at 1 and 3", body.substr(0, 1) + "\0"s + body.substr(1, 1) + "\0"s + body.substr(2)},
      {"NULs at 0 and 2", "\0"s + body.substr(0, 1) + "\0"s + body.substr(1)},
      {"UTF-16LE without a mark", utf16(rss(kTwoItems, declaring("UTF-16")), false, false)},
      {"UTF-16BE without a mark", utf16(rss(kTwoItems, declaring("UTF-16")), true, false)},
  };
  for (const Case& c : kCases) {
    platform::ScopedLogCapture quiet;
    EXPECT_EQ(titlesOf(c.body), (std::vector<std::string>{"x", "y"})) << c.name;
  }
}

class FeedDocumentArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::AppHome::setRoot(home_.path())); }
  void TearDown() override { platform::Thread::joinAll(); }

  std::shared_ptr<Feed> roundTrip(std::shared_ptr<Feed> feed) {
    FeedArchiver writer;
    writer.archiveWithFeed(std::move(feed), "Stray");
    platform::Thread::joinAll();
    FeedArchiver reader;
    return reader.unarchiveWithTitle("Stray");
  }

  testsupport::TempDir home_;
};

TEST_F(FeedDocumentArchiveTest, StrayByteFeedKeepsItsWholeTitle) {
  // A UTF-8 feed (its other text says so) with one stray byte.
  std::shared_ptr<Feed> parsed =
      parseBody(rss("<item><title>Caf\xE9 au lait</title><link>http://x.example/a</link>"
                    "<description>cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e</description></item>"));
  ASSERT_EQ(parsed->entries.size(), 1u);
  std::shared_ptr<Feed> back = roundTrip(parsed);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 1u);
  EXPECT_EQ(back->entries[0].title, std::string("Caf") + kReplacement + " au lait");
  EXPECT_EQ(back->entries[0], parsed->entries[0]);

  // Text that reaches the model from elsewhere is stored whole as well, and read back as
  // well-formed UTF-8.
  auto feed = std::make_shared<Feed>();
  Entry entry;
  entry.title = "Caf\xE9 au lait";
  entry.links = {Link("http://x.example/\xFF", std::nullopt, std::nullopt, std::nullopt)};
  feed->entries = {entry};
  EXPECT_TRUE(platform::isValidUTF8(entry.toJavascript()));
  back = roundTrip(feed);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 1u);
  EXPECT_EQ(back->entries[0].title, std::string("Caf") + kReplacement + " au lait");
  EXPECT_EQ(back->entries[0].links.at(0).href, std::string("http://x.example/") + kReplacement);
}

// Generated feeds: titles of random characters from all of Unicode, written raw, as
// numeric or HTML references, "&" bare or as "&amp;", in each encoding the app reads.
class GeneratedFeed {
 public:
  enum class Encoding { UTF8, UTF16LE, UTF16BE, UTF16BENoMark, Latin1 };

  GeneratedFeed(Encoding encoding, std::mt19937& random) : encoding_(encoding), random_(random) {}

  // Adds an item with a random title; returns the title as the app must show it.
  std::string addItem() {
    std::string shown;
    auto emit = [&shown](char32_t c) { platform::appendUTF8(shown, c); };
    source_ += U"<item><title>";
    // Letters at both ends: the title cleaning trims white space there.
    const char32_t first = U'A' + pick(26);
    source_ += first;
    emit(first);
    const int length = 1 + static_cast<int>(pick(24));
    for (int k = 0; k < length; ++k) {
      switch (pick(10)) {
        case 0:  // an ampersand, bare or escaped, never read as a reference by the cleaning
          source_ += pick(2) ? U"& " : U"&amp; ";
          emit(U'&');
          emit(U' ');
          break;
        case 1:
          source_ += U"&lt;";
          emit(U'<');
          break;
        case 2: {
          static const std::pair<const char32_t*, char32_t> kNamed[] = {
              {U"eacute", 0xE9},   {U"nbsp", 0xA0},   {U"copy", 0xA9},   {U"mdash", 0x2014},
              {U"hellip", 0x2026}, {U"alpha", 0x3B1}, {U"euro", 0x20AC}, {U"trade", 0x2122},
              {U"Omega", 0x3A9},   {U"rsquo", 0x2019}};
          const auto& [name, c] = kNamed[pick(std::size(kNamed))];
          source_ += U"&" + std::u32string(name) + U";";
          emit(c);
          break;
        }
        default: {
          const char32_t c = randomCharacter();
          emit(c);
          const bool raw = encoding_ != Encoding::Latin1 || c <= 0xFF;
          if (raw && pick(4) != 0) {
            source_ += c;
          } else {
            std::string number =
                pick(2) ? std::to_string(static_cast<std::uint32_t>(c)) : "x" + hex(c);
            source_ += U"&#" + std::u32string(number.begin(), number.end()) + U";";
          }
        }
      }
    }
    const char32_t last = U'a' + pick(26);
    source_ += last;
    emit(last);
    source_ += U"</title></item>";
    return shown;
  }

  // The whole document in its encoding.
  std::string bytes() const {
    std::u32string document =
        declaration() + U"<rss version=\"2.0\"><channel>" + source_ + U"</channel></rss>";
    std::string out;
    switch (encoding_) {
      case Encoding::UTF8:
        for (char32_t c : document) platform::appendUTF8(out, c);
        return out;
      case Encoding::Latin1:
        for (char32_t c : document) out.push_back(static_cast<char>(c));
        return out;
      default: {
        std::string utf8;
        for (char32_t c : document) platform::appendUTF8(utf8, c);
        return utf16(utf8, encoding_ != Encoding::UTF16LE, encoding_ != Encoding::UTF16BENoMark);
      }
    }
  }

 private:
  std::u32string declaration() const {
    switch (encoding_) {
      case Encoding::UTF8:
        return U"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
      case Encoding::Latin1:
        return U"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
      default:
        return U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    }
  }

  std::uint32_t pick(std::size_t n) { return static_cast<std::uint32_t>(random_() % n); }

  static std::string hex(char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (auto v = static_cast<std::uint32_t>(c); v; v >>= 4)
      out.insert(out.begin(), kDigits[v & 15]);
    return out;
  }

  // A character XML allows in text that the title cleaning leaves alone: no control
  // characters, tab, CR or LF (deleted), no "<", ">" or "&" (markup; written above).
  char32_t randomCharacter() {
    for (;;) {
      const char32_t c = pick(4) == 0   ? 0x10000 + pick(0x100000)
                         : pick(3) == 0 ? 0x20 + pick(0x60)
                                        : pick(0x10000);
      const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
      const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
      if (control || surrogate || c == 0xFFFE || c == 0xFFFF || c == U'<' || c == U'>' ||
          c == U'&') {
        continue;
      }
      return c;
    }
  }

  Encoding encoding_;
  std::mt19937& random_;
  std::u32string source_;
};

// The stories and feed fields the pipeline reads, and so what it stores, are those of the
// whole document parsed as it is, whatever the kind of feed, the place of the channel's
// fields, the number of stories past those kept, and what the CDATA sections, the escaped
// text and the comments hold.
TEST(FeedDocumentTest, StoriesAndFeedFieldsAreThoseOfTheWholeDocument) {
  const std::string html(900, 'h');
  auto rssItems = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<item><title><![CDATA[Story " + n + " & more]]></title><link>http://x.example/" +
             n + "</link><guid>g" + n + "</guid><pubDate>Mon, 06 Jan 2025 10:00:00 GMT</pubDate>"
             "<description>&lt;p&gt;Lead &amp;amp; story " + n + " of the &#xE9;dition\r\n"
             "&lt;/p&gt;</description><content:encoded>"
             "<![CDATA[<p>" + html + " " + n + "</p>\r\n<p>end</item></p>]]></content:encoded>"
             "<!-- <item><title>not a story</title></item> --></item>\n";
    }
    return out;
  };
  auto rss2 = [&](int count, bool fieldsFirst) {
    const std::string fields =
        "<title>Harbour</title><link>http://x.example/</link>"
        "<description><![CDATA[The <b>harbour</b> news]]></description>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
           "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>" +
           (fieldsFirst ? fields + rssItems(count) : rssItems(count) + fields) +
           "</channel></rss>\n";
  };
  auto rss1 = [&](int count) {
    std::string out =
        "<?xml version=\"1.0\"?><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://purl.org/rss/1.0/\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel rdf:about=\"x\">"
        "<title>Harbour</title><link>http://x.example/</link></channel>";
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<item rdf:about=\"http://x.example/" + n + "\"><title>Story " + n +
             "</title><link>http://x.example/" + n + "</link><content:encoded><![CDATA[<p>" +
             html + "</p>]]></content:encoded></item>";
    }
    return out + "</rdf:RDF>";
  };
  auto atom = [&](int count) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed "
                      "xmlns=\"http://www.w3.org/2005/Atom\"><title>Harbour</title>"
                      "<link rel=\"alternate\" href=\"http://x.example/\"/>";
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<entry><title type=\"html\"><![CDATA[Story <i>" + n + "</i>]]></title><link "
             "rel=\"alternate\" href=\"http://x.example/" + n + "\"/><id>urn:" + n +
             "</id><updated>2025-01-06T10:00:00Z</updated><content type=\"html\">" +
             (i % 2 ? "<![CDATA[<p>" + html + "</p>]]>" : "&lt;p&gt;" + html + "&lt;/p&gt;") +
             "</content><summary type=\"html\">\n  &lt;b&gt;Summary&lt;/b&gt; of story " + n +
             ", long enough\n</summary></entry>";
    }
    return out + "<link rel=\"self\" href=\"http://x.example/feed\"/></feed>";
  };
  struct Case {
    std::string name;
    std::string body;
  };
  std::vector<Case> cases;
  for (const int count : {0, 1, 100, 101, 250}) {
    const std::string n = std::to_string(count);
    cases.push_back({"rss 2.0, " + n, rss2(count, true)});
    cases.push_back({"rss 2.0, channel fields last, " + n, rss2(count, false)});
    cases.push_back({"rss 1.0, " + n, rss1(count)});
    cases.push_back({"atom, " + n, atom(count)});
  }
  std::string unclosed = rss2(120, true);
  unclosed.resize(unclosed.rfind("</item>"));
  cases.push_back({"rss 2.0, the last item unclosed", unclosed});
  // Floods of what no parser reads: processing instructions everywhere, empty stories in a
  // row after the first ones and before them, links after them.
  std::string instructions;
  for (int i = 0; i < 1500; ++i) instructions += "<?p " + std::to_string(i % 7) + "?>";
  std::string flooded = rss2(3, true);
  flooded.insert(flooded.find("<rss"), instructions);
  flooded.insert(flooded.find("<channel>"), instructions);
  flooded += instructions;
  flooded.insert(flooded.find("<item>") + 6, instructions);
  cases.push_back({"rss 2.0, floods of processing instructions", flooded});
  std::string emptyItems = rss2(2, true);
  std::string row;
  for (int i = 0; i < 3000; ++i) row += i % 2 ? "<item/>" : "<item></item>";
  emptyItems.insert(emptyItems.find("<item>"), row + "\n" + row);
  emptyItems.insert(emptyItems.find("</channel>"), row + "<link>http://y.example/</link>");
  cases.push_back({"rss 2.0, floods of empty items", emptyItems});
  std::string emptyEntries = atom(2);
  std::string entryRow;
  for (int i = 0; i < 3000; ++i) entryRow += "<entry/>";
  emptyEntries.insert(emptyEntries.find("<entry>"), entryRow);
  cases.push_back({"atom, a flood of empty entries", emptyEntries});

  for (const Case& c : cases) {
    platform::ScopedLogCapture quiet;
    const auto bytes = platform::bytesOf(c.body);
    const std::unique_ptr<Feed> feed = parseFeedDocument(feedDocument(bytes), nullptr);
    const std::unique_ptr<Feed> whole =
        parseFeedDocument(XMLDocument::createWithData(bytes, "UTF-8", 0), nullptr);
    EXPECT_FALSE(whole->entries.empty() && c.name.ends_with(", 1")) << c.name;
    EXPECT_EQ(feed->entries.size(), whole->entries.size()) << c.name;
    EXPECT_TRUE(feed->entries == whole->entries) << c.name;
    EXPECT_EQ(feed->links, whole->links) << c.name;
    EXPECT_EQ(feed->host, whole->host) << c.name;
    EXPECT_TRUE(feed->encode() == whole->encode()) << c.name;
  }
}

TEST(FeedDocumentTest, GeneratedFeedsKeepEveryTitle) {
  using Encoding = GeneratedFeed::Encoding;
  std::mt19937 random(16);
  for (Encoding encoding : {Encoding::UTF8, Encoding::UTF16LE, Encoding::UTF16BE,
                            Encoding::UTF16BENoMark, Encoding::Latin1}) {
    for (int round = 0; round < 25; ++round) {
      GeneratedFeed generated(encoding, random);
      std::vector<std::string> titles;
      for (int k = 0; k < 6; ++k) titles.push_back(generated.addItem());
      const std::string body = generated.bytes();
      std::unique_ptr<Feed> feed = parseBody(body);
      std::vector<std::string> parsed;
      for (const Entry& e : feed->entries) parsed.push_back(e.title.value_or("(unset)"));
      EXPECT_EQ(parsed, titles) << "encoding " << static_cast<int>(encoding) << ", round " << round;
      expectValidUTF8Everywhere(*feed, "generated");
    }
  }
}

// `count` RSS items titled "s0", "s1" ..., each holding `inside`.
std::string storyItems(int count, const std::string& inside = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "<item><title>s" + std::to_string(i) + "</title>" + inside + "</item>";
  }
  return out;
}

std::vector<std::string> titlesOf(const Feed& feed) {
  std::vector<std::string> titles;
  for (const Entry& e : feed.entries) titles.push_back(e.title.value_or("(unset)"));
  return titles;
}

std::string prefixedDeclarations(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " xmlns:p" + std::to_string(i) + "='urn:p" + std::to_string(i) + "'";
  return out;
}

// Past the bound of attributes, what the parsers read stays: the default namespace of an
// Atom feed, a prefix its elements are written with, the address of an enclosure.
TEST(FeedDocumentTest, TheAttributeBoundKeepsWhatTheParsersRead) {
  const std::string many = prefixedDeclarations(64);
  std::string attributes;
  for (int i = 0; i < 70; ++i) attributes += " a" + std::to_string(i) + "='x'";
  const std::string atom =
      "<feed" + many + " xmlns='http://www.w3.org/2005/Atom'><entry><title>one</title>"
      "<id>1</id></entry><entry><title>two</title><id>2</id></entry></feed>";
  std::unique_ptr<Feed> feed = parseBody(atom);
  EXPECT_EQ(titlesOf(*feed), (std::vector<std::string>{"one", "two"}));

  const std::string thumbnails = "<?xml version='1.0'?><rss" + many +
                                 " xmlns:media='http://search.yahoo.com/mrss/'><channel>"
                                 "<item><title>a</title><media:thumbnail url='http://x.example/t.png'/>"
                                 "</item></channel></rss>";
  feed = parseBody(thumbnails);
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->entries[0].thumbnail, "http://x.example/t.png");

  feed = parseBody(rss("<item><title>a</title><enclosure" + attributes +
                       " url='http://x.example/a.mp3' type='audio/mpeg' length='9'/></item>"));
  ASSERT_EQ(feed->entries.size(), 1u);
  ASSERT_EQ(feed->entries[0].links.size(), 1u);
  EXPECT_EQ(feed->entries[0].links[0].href, "http://x.example/a.mp3");
  EXPECT_EQ(feed->entries[0].links[0].type, "audio/mpeg");
}

// The alternates come first, the last one first, then the other links in document order:
// put in place once the list is whole.
TEST(FeedDocumentTest, LinksKeepTheOrderOfAlternatesFirst) {
  std::vector<Link> links;
  for (const char* rel : {"b0", "alternate", "b2", "alternate", "alternate", "b5"}) {
    links.emplace_back(std::string("h") + std::to_string(links.size()), rel, std::nullopt,
                       std::nullopt);
  }
  AbstractParser::placeAlternatesFirst(links);
  std::vector<std::string> hrefs;
  for (const Link& link : links) hrefs.push_back(*link.href);
  EXPECT_EQ(hrefs, (std::vector<std::string>{"h4", "h3", "h1", "h0", "h2", "h5"}));

  // Many links, put in the same order.
  constexpr int kLinks = 20000;
  links.clear();
  for (int i = 0; i < kLinks; ++i) {
    links.emplace_back("h" + std::to_string(i), i % 2 ? "alternate" : "other", std::nullopt,
                       std::nullopt);
  }
  AbstractParser::placeAlternatesFirst(links);
  EXPECT_EQ(links.front().href, "h" + std::to_string(kLinks - 1));
  EXPECT_EQ(links[kLinks / 2 - 1].href, "h1");
  EXPECT_EQ(links[kLinks / 2].href, "h0");
  EXPECT_EQ(links.back().href, "h" + std::to_string(kLinks - 2));
}

// A story of many links keeps its first ones, in the same order, and so does the channel;
// the stories after it are read, and what went is logged once.
TEST(FeedDocumentTest, StoriesKeepTheirFirstLinks) {
  std::string itemLinks;
  std::string channelLinks;
  constexpr int kLinks = 10000;
  constexpr int kKept = kMaxLinksPerStory;
  for (int i = 0; i < kLinks; ++i) {
    const std::string rel = i % 2 ? "alternate" : "other";
    itemLinks += "<link rel='" + rel + "' href='http://x.example/" + std::to_string(i) + "'/>";
    channelLinks += "<link rel='" + rel + "'>http://c.example/" + std::to_string(i) + "</link>";
  }
  platform::ScopedLogCapture log;
  const std::string body = rss(channelLinks + "<item><title>t</title>" + itemLinks + "</item>" +
                               storyItems(2, "<link>http://x.example/next</link>"));
  std::unique_ptr<Feed> feed = parseFeedDocument(feedDocument(platform::bytesOf(body)), nullptr);
  ASSERT_EQ(feed->entries.size(), 3u);
  const std::vector<Link>& item = feed->entries[0].links;
  ASSERT_EQ(item.size(), std::size_t{kKept});
  EXPECT_EQ(item.front().href, "http://x.example/" + std::to_string(kKept - 1));
  EXPECT_EQ(item[kKept / 2 - 1].href, "http://x.example/1");
  EXPECT_EQ(item[kKept / 2].href, "http://x.example/0");
  EXPECT_EQ(item.back().href, "http://x.example/" + std::to_string(kKept - 2));
  ASSERT_EQ(feed->links.size(), std::size_t{kKept});
  EXPECT_EQ(feed->links.front().href, "http://c.example/" + std::to_string(kKept - 1));
  EXPECT_EQ(feed->links.back().href, "http://c.example/" + std::to_string(kKept - 2));
  EXPECT_EQ(titlesOf(*feed), (std::vector<std::string>{"t", "s0", "s1"}));
  ASSERT_EQ(feed->entries[2].links.size(), 1u);
  EXPECT_EQ(feed->entries[2].links[0].href, "http://x.example/next");
  std::size_t logged = 0;
  for (const std::string& line : log.lines())
    logged += line.find("of a story are left out") != std::string::npos;
  EXPECT_EQ(logged, 1u);
  EXPECT_TRUE(log.contains(std::to_string(2 * (kLinks - kKept)) + " links past the first"));
}

// A row of empty elements read as markup keeps as many as the parse keeps, and the stories
// after it are read.
TEST(FeedDocumentTest, ARowOfEmptyElementsKeepsWhatTheMarkupShows) {
  std::string breaks;
  for (int i = 0; i < 100000; ++i) breaks += "<br/>";
  std::unique_ptr<Feed> feed = parseBody(
      rss(storyItems(1, "<description><p>" + breaks + "</p></description>") + storyItems(2)));
  ASSERT_EQ(feed->entries.size(), 3u);
  const std::string& markup = feed->entries[0].summary.value_or("");
  std::size_t shown = 0;
  for (std::size_t at = markup.find("<br/>"); at != std::string::npos;
       at = markup.find("<br/>", at + 1)) {
    ++shown;
  }
  // The paragraph counted as well: it was empty when it opened.
  EXPECT_EQ(shown, std::size_t{StoryFilter::kKeptEmptyInMarkup} - 1);
}

// A document of more distinct names than any feed uses is read again without those past
// the bound, and its stories read as they are.
TEST(FeedDocumentTest, ManyDistinctNamesAreBounded) {
  std::string elements;
  std::string attributes;
  for (int i = 0; i < 12000; ++i) {
    elements += "<e" + std::to_string(i) + ">v</e" + std::to_string(i) + ">";
    attributes += " n" + std::to_string(i % 60) + "_" + std::to_string(i) + "='1'";
  }
  for (const std::string& body :
       {rss(elements + storyItems(20)),
        rss(storyItems(3) + "<x" + attributes.substr(0, 600) + "/>" + elements + storyItems(17, "<y/>"))}) {
    platform::ScopedLogCapture log;
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                        body.size());
    std::unique_ptr<Feed> feed = parseFeedDocument(feedDocument(bytes), nullptr);
    EXPECT_EQ(feed->entries.size(), 20u);
    EXPECT_EQ(feed->entries.front().title, "s0");
    EXPECT_TRUE(log.contains("names past the first"));
  }
}

// The internal DTD subset is not read: the project's own table resolves references, and a
// reference to an entity the subset declares reads as its text.
TEST(FeedDocumentTest, TheInternalSubsetIsNotRead) {
  const std::string body =
      "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY e 'declared'><!ENTITY eacute 'x'>"
      "<!ENTITY big '" + std::string(1000, 'b') + "'>]>" +
      rss(storyItems(1, "<description>&e; caf&eacute; &big;</description>"), "");
  std::unique_ptr<Feed> feed = parseBody(body);
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->entries[0].summary, "&e; caf\xC3\xA9 &big;");
}

// A parse ends at once, with no document and no feed, once its stop is set.
TEST(FeedDocumentTest, AParseEndsWhenStopped) {
  const std::string body = rss(storyItems(50));
  const auto bytes = platform::bytesOf(body);
  std::atomic<bool> stop{false};
  std::shared_ptr<XMLDocument> doc = feedDocument(bytes, {}, &stop);
  ASSERT_TRUE(doc);
  EXPECT_EQ(parseFeedDocument(doc, nullptr, {}, &stop)->entries.size(), 50u);
  stop = true;
  EXPECT_FALSE(feedDocument(bytes, {}, &stop));
  EXPECT_TRUE(parseFeedDocument(doc, nullptr, {}, &stop)->entries.empty());
}

// Empty elements no parser reads and comments cost no nodes; what the parsers read stays.
TEST(FeedDocumentTest, EmptyUnknownElementsAndCommentsAreLeftOut) {
  std::string filler;
  for (int i = 0; i < 20000; ++i) filler += "<x/><!-- c --><y></y>";
  const std::string body =
      rss("<item><title>a</title>" + filler + "<link>http://x.example/a</link><z>kept</z>"
          "<description><p>text<br/></p></description><guid/></item>");
  std::shared_ptr<XMLDocument> doc = feedDocument(platform::bytesOf(body));
  ASSERT_TRUE(doc);
  std::vector<XMLElement*> items = doc->descendantElementsForName("item", 10);
  ASSERT_EQ(items.size(), 1u);
  std::vector<std::string> names;
  for (XMLNode* child : items[0]->children()) names.push_back(std::string(child->nameView()));
  EXPECT_EQ(names, (std::vector<std::string>{"title", "link", "z", "description", "guid"}));
  std::unique_ptr<Feed> feed = parseFeedDocument(doc, nullptr);
  ASSERT_EQ(feed->entries.size(), 1u);
  EXPECT_EQ(feed->entries[0].summary, "text");
  EXPECT_EQ(feed->entries[0].links.at(0).href, "http://x.example/a");
}

// An unknown subtree nested too deep is left out, and the stories after it are kept.
TEST(FeedDocumentTest, ATooDeepSubtreeIsSkipped) {
  auto nested = [](const std::string& name, int depth, const std::string& text) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<" + name + ">";
    out += text;
    for (int i = 0; i < depth; ++i) out += "</" + name + ">";
    return out;
  };
  for (const std::string& inside :
       {nested("u", 255, "deep"), "<description>" + nested("div", 300, "deep") + "</description>"}) {
    std::unique_ptr<Feed> feed =
        parseBody(rss("<item><title>s0</title>" + inside + "</item>" + storyItems(20).substr(
                                                                           std::string("<item><title>s0</title></item>").size())));
    EXPECT_EQ(feed->entries.size(), 20u);
    EXPECT_EQ(feed->entries.back().title, "s19");
  }
}

// References no table knows are logged once for the document, with their number.
TEST(FeedDocumentTest, UnknownReferencesAreLoggedOncePerDocument) {
  std::string title;
  for (int i = 0; i < 1000; ++i) title += "&unknown" + std::to_string(i) + ";";
  const std::string body = rss(storyItems(2, "") + "<item><title>" + title + "</title></item>" +
                               "<item><title>&other; &unknown1;</title></item>");
  platform::ScopedLogCapture log;
  std::unique_ptr<Feed> feed =
      parseFeedDocument(feedDocument(platform::bytesOf(body)), nullptr);
  ASSERT_EQ(feed->entries.size(), 4u);
  std::vector<std::string> lines;
  for (const std::string& line : log.lines()) {
    if (line.find("Please add this entity") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Please add this entity to our dictionary: &unknown0; (and 1001 more "
                          "unknown references)"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace core
