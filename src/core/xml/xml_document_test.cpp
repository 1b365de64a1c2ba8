#include "core/xml/xml_document.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/xml/cdata_stand_ins.h"
#include "platform/base/text_encoding.h"
#include "platform/net/url_connection.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace core {
namespace {

std::span<const std::uint8_t> documentBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// libxml2's serialisation of `doc`.
std::string written(xmlDoc* doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  std::string out(reinterpret_cast<const char*>(text), size > 0 ? size : 0);
  xmlFree(text);
  return out;
}

// The same for one of ours; "(none)" for no document.
std::string markupOf(const std::unique_ptr<XMLDocument>& doc) {
  if (!doc) return "(none)";
  const platform::Data data = doc->XMLData();
  return std::string(data.begin(), data.end());
}

TEST(XMLDocumentTest, RootElementIsTheSameWrapperEachTime) {
  auto doc = XMLDocument::createWithXMLString("<rss><channel/></rss>", 0);
  ASSERT_TRUE(doc);
  XMLElement* root = doc->rootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, doc->rootElement());
  EXPECT_EQ(root->name(), "rss");
  EXPECT_EQ(root->rootDocument(), doc.get());
  EXPECT_EQ(root->parent(), doc.get());
  EXPECT_EQ(doc->kind(), XMLNode::Kind::Document);
}

TEST(XMLDocumentTest, ZeroBytesGiveErrorMinusOne) {
  platform::Error error;
  EXPECT_FALSE(XMLDocument::createWithData(std::span<const std::uint8_t>(), 0, &error));
  EXPECT_EQ(error.domain, "XMLErrorDomain");
  EXPECT_EQ(error.code, -1);
}

TEST(XMLDocumentTest, EmptyTextGivesErrorOne) {
  platform::Error error;
  EXPECT_FALSE(XMLDocument::createWithXMLString("", 0, &error));
  EXPECT_EQ(error.domain, "XMLErrorDomain");
  EXPECT_EQ(error.code, 1);
}

TEST(XMLDocumentTest, RecoversMalformedFeeds) {
  auto doc = XMLDocument::createWithXMLString("<rss><item><title>a &amp b</title></rss>", 0);
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->rootElement(), nullptr);
  EXPECT_EQ(doc->rootElement()->name(), "rss");
}

TEST(XMLDocumentTest, ReadsTheGivenEncoding) {
  // "caf\xe9" is "café" in ISO-8859-1.
  std::string latin1 = "<a>caf\xe9</a>";
  auto doc = XMLDocument::createWithData(documentBytes(latin1), "ISO-8859-1", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->stringValue(), "caf\xc3\xa9");
}

// A server that keeps sending a byte now and then never trips the idle time-out; the read
// still ends at its deadline (on the test's clock, which moves as the bytes come).
TEST(XMLDocumentTest, ReadingAURLEndsAtItsDeadlineHoweverTheServerTrickles) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  platform::VirtualClock clock;
  server.enqueue(testsupport::HttpTestReply::trickle(std::string(100000, ' '),
                                                     testsupport::HttpTestReply::Framing::Chunked,
                                                     std::chrono::milliseconds(100)));
  testsupport::BackgroundClockPusher pusher(
      clock, server, [&] { return server.requestCount() > 0; }, true,
      XMLDocument::kURLDeadline + std::chrono::seconds(1), std::chrono::seconds(20));
  platform::Error error;
  EXPECT_FALSE(XMLDocument::createWithContentsOfURL(server.url("/trickle.xml"), 0, &error));
  EXPECT_EQ(error.domain, platform::kURLErrorDomain);
  EXPECT_EQ(error.code, platform::kURLErrorTimedOut) << error.localizedDescription();
}

TEST(XMLDocumentTest, ReadsTheContentsOfAURL) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto reply = [](std::string body) {
    testsupport::HttpTestReply r;
    r.body = std::move(body);
    return r;
  };
  server.enqueue(reply("<a>caf\xe9</a>"));
  server.enqueue(reply("<rss><channel/></rss>"));
  auto doc = XMLDocument::createWithContentsOfURL(server.url("/latin.xml"), "ISO-8859-1", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->stringValue(), "caf\xc3\xa9");
  doc = XMLDocument::createWithContentsOfURL(server.url("/feed.xml"), 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->name(), "rss");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/latin.xml");

  // A read that fails reports the read's error, not the parser's.
  testsupport::TempDir dir;
  platform::Error error;
  EXPECT_FALSE(XMLDocument::createWithContentsOfURL(
      "file://" + (dir.path() / "missing.xml").string(), 0, &error));
  EXPECT_NE(error.domain, "XMLErrorDomain");
  EXPECT_NE(error.code, 0);

  // An empty body is no document.
  server.enqueue(reply(""));
  EXPECT_FALSE(XMLDocument::createWithContentsOfURL(server.url("/empty.xml"), 0, &error));
  EXPECT_EQ(error.domain, "XMLErrorDomain");
  EXPECT_EQ(error.code, -1);

  // A body past the bound is not read, whether its length is announced or not.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    testsupport::HttpTestReply huge;
    huge.generatedBodyBytes = XMLDocument::kMaxURLBytes + 1;
    huge.framing = announced ? testsupport::HttpTestReply::Framing::ContentLength
                             : testsupport::HttpTestReply::Framing::Chunked;
    server.enqueue(huge);
    EXPECT_FALSE(XMLDocument::createWithContentsOfURL(server.url("/huge.xml"), 0, &error));
    EXPECT_EQ(error.domain, platform::kURLErrorDomain);
    EXPECT_EQ(error.code, platform::kURLErrorDataLengthExceedsMaximum);
  }
}

TEST(XMLDocumentTest, UTF16ByteOrderComesFromTheMark) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // "<a>é</a>" in UTF-16, read with the name "UTF-16" (libxml2 alone reads it little-endian).
  const Case kCases[] = {
      {"big-endian with mark", std::string("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18)},
      {"big-endian without mark", std::string("\0<\0a\0>\0\xE9\0<\0/\0a\0>", 16)},
      {"little-endian with mark", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18)},
  };
  for (const Case& c : kCases) {
    for (const char* name : {"UTF-16", "utf-16"}) {
      auto doc = XMLDocument::createWithData(documentBytes(c.bytes), name, 0);
      ASSERT_TRUE(doc && doc->rootElement()) << c.name;
      EXPECT_EQ(doc->rootElement()->stringValue(), "\xC3\xA9") << c.name;
    }
  }
}

TEST(XMLDocumentTest, EncodingDeclarationIsDetectedWithoutName) {
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>";
  auto doc = XMLDocument::createWithData(documentBytes(latin1), "", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->stringValue(), "caf\xc3\xa9");
}

// Drops the elements whose local name is `name`, past the first `keep` of them.
class DropNamed : public XMLParseFilter {
 public:
  DropNamed(std::string name, int keep) : name_(std::move(name)), keep_(keep) {}
  bool dropWhenClosed(const Element& e) override {
    seen.push_back(std::string(e.localName) + "@" + std::to_string(e.depth) + "<" +
                   std::string(e.parentLocalName()) + (e.namespaceURI().empty() ? "" : " ns"));
    return e.localName == name_ && ++count_ > keep_;
  }
  void startOver() override {
    seen.clear();
    count_ = 0;
    ++startOvers;
  }
  std::vector<std::string> seen;
  int startOvers = 0;

 private:
  std::string name_;
  int keep_;
  int count_ = 0;
};

// A filter that lets empty "x" elements go, comments below the root, stops the parse after
// `stopAfter` elements (0: never) and bounds the names to `maxNames` (0: no bound).
class LeaveOut : public XMLParseFilter {
 public:
  bool dropWhenClosed(const Element&) override {
    ++elements;
    return false;
  }
  bool dropsWhenEmpty(const Element& e) override { return e.localName == "x"; }
  bool dropsComment(int depth) override { return depth > 1; }
  bool stopsNow() override { return stopAfter != 0 && elements >= stopAfter; }
  std::size_t maxDistinctNames() const override { return maxNames; }
  void namesPastBound() override { pastBound = true; }
  void startOver() override { elements = 0; }
  int elements = 0;
  int stopAfter = 0;
  std::size_t maxNames = 0;
  bool pastBound = false;
};

std::unique_ptr<XMLDocument> parseLeavingOut(const std::string& xml, LeaveOut& filter) {
  return XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, filter);
}

// What the filter lets go is never built: an empty element (the texts around it join as
// if it were not there; one that holds anything stays whole), a comment.
TEST(XMLDocumentTest, FilteredParseLeavesOutEmptyElementsAndComments) {
  LeaveOut filter;
  auto doc = parseLeavingOut("<r><!--top--><p>a<x/>b<x></x><x>kept</x><x a='1'/><!--c-->"
                             "<x><!--c--></x><x><y/></x>c</p></r>",
                             filter);
  ASSERT_TRUE(doc);
  XMLElement* root = doc->rootElement();
  ASSERT_EQ(root->childCount(), 2u);  // the comment among the root's children stays
  XMLElement* p = root->firstElementChild();
  EXPECT_EQ(p->XMLString(), "<p>ab<x>kept</x><x a=\"1\"></x><x><y></y></x>c</p>");
  EXPECT_EQ(p->children().front()->stringValue(), "ab");  // one text node
  EXPECT_EQ(p->stringValue(), "abkeptc");
}

// An element nested too deep is left out with all it holds, and the rest is read on.
TEST(XMLDocumentTest, FilteredParseSkipsWhatIsTooDeepAndReadsOn) {
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "<d>";
  deep += "deep<![CDATA[section]]>";
  for (int i = 0; i < 400; ++i) deep += "</d>";
  LeaveOut filter;
  auto doc = parseLeavingOut("<r><a>" + deep + "</a><b>after</b></r>", filter);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->isWellFormed());
  XMLElement* root = doc->rootElement();
  ASSERT_EQ(root->childCount(), 2u);
  EXPECT_EQ(root->elementsForName("b").at(0)->stringValue(), "after");
  int depth = 0;
  for (XMLElement* e = root; e; e = e->firstElementChild()) ++depth;
  EXPECT_EQ(depth, 257);
  EXPECT_EQ(root->stringValue(), "after");
}

// The filter stops a parse at once: no document, and no element read after.
TEST(XMLDocumentTest, FilteredParseStopsWhenTheFilterSaysSo) {
  std::string xml = "<r>";
  for (int i = 0; i < 100000; ++i) xml += "<e>t</e>";
  xml += "</r>";
  LeaveOut filter;
  filter.stopAfter = 10;
  EXPECT_FALSE(parseLeavingOut(xml, filter));
  EXPECT_EQ(filter.elements, 10);
}

// Past the filter's bound of distinct names the parse stops and says so.
TEST(XMLDocumentTest, FilteredParseStopsPastTheNamesBound) {
  // Names no earlier parse of the thread has met: those count.
  auto names = [](const std::string& prefix, int count) {
    std::string xml = "<r>";
    for (int i = 0; i < count; ++i) xml += "<" + prefix + std::to_string(i) + "/>";
    return xml + "</r>";
  };
  LeaveOut few;
  few.maxNames = 500;
  EXPECT_TRUE(parseLeavingOut(names("few", 300), few));
  EXPECT_FALSE(few.pastBound);
  LeaveOut many;
  many.maxNames = 500;
  EXPECT_FALSE(parseLeavingOut(names("many", 5000), many));
  EXPECT_TRUE(many.pastBound);
  EXPECT_LT(many.elements, 600);
}

TEST(XMLDocumentTest, WellFormedOnlyWhenTheParseRecoveredFromNoError) {
  const std::string large(8 * 1024, 'x');
  const struct {
    std::string xml;
    bool wellFormed;
  } cases[] = {
      {"<r><a>x &lt;</a></r>", true},
      {"<r xmlns:x='urn:x'><y:a/></r>", true},  // an undeclared prefix is no XML error
      {"<r><a>&lt;" + large + "&gt;</a></r>", true},
      {"<r><a>x</b></r>", false},
      {"<r>&undeclared;</r>", false},
      {"<r><a>", false},
      {"<r><a>]]>" + large + "&gt;</a></r>", false},
  };
  for (const auto& c : cases) {
    const std::string name = c.xml.substr(0, 40);
    auto doc = XMLDocument::createWithData(documentBytes(c.xml), "UTF-8", 0);
    ASSERT_TRUE(doc) << name;
    EXPECT_EQ(doc->isWellFormed(), c.wellFormed) << name;
    DropNamed none("none", 0);
    auto filtered = XMLDocument::createWithData(documentBytes(c.xml), "UTF-8", 0, nullptr, none,
                                                XMLDocument::KnownUTF8::WellFormed);
    ASSERT_TRUE(filtered) << name;
    EXPECT_EQ(filtered->isWellFormed(), c.wellFormed) << name;
  }
  EXPECT_FALSE(XMLDocument::document()->isWellFormed());
}

TEST(XMLDocumentTest, FilterEmptiesTheDroppedElementsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string xml;
    std::string encoding;
    std::string expected;
  };
  const Case cases[] = {
      {"text around dropped elements stays apart",
       "<r>a<i>1</i>b<i x='2'>2<j/></i>c<i>3</i>d</r>", "UTF-8",
       "<r>a<i>1</i>b<i></i>c<i></i>d</r>"},
      // Counted as they open: the inner one is the second.
      {"nested", "<r><i><i>in</i></i><i>x</i></r>", "", "<r><i><i></i></i><i></i></r>"},
      // An element the parse never closes keeps what it holds.
      {"recovered, unclosed", "<r><i>1</i><i>2<i>3</r>", "UTF-8", "<r><i>1</i><i>2<i></i></i></r>"},
      {"another encoding", "<r><i>caf\xe9</i><i>th\xe9</i>\xe9</r>", "ISO-8859-1",
       "<r><i>caf\xc3\xa9</i><i></i>\xc3\xa9</r>"},
  };
  for (const Case& c : cases) {
    DropNamed filter("i", 1);
    auto doc = XMLDocument::createWithData(documentBytes(c.xml), c.encoding, 0, nullptr, filter);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(doc->XMLStringWithOptions(0), c.expected) << c.name;
  }
}

TEST(XMLDocumentTest, FilterSeesEveryElementInDocumentOrder) {
  DropNamed filter("none", 0);
  std::string xml = "<r xmlns:a='urn:a'><c><a:i/><i/></c><i/></r>";
  auto doc = XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, filter);
  ASSERT_TRUE(doc);
  EXPECT_EQ(filter.seen, (std::vector<std::string>{"r@1<", "c@2<r", "i@3<c ns", "i@3<c", "i@2<r"}));
}

// Lets the blank text of the elements named `name` go.
class BlanklessNamed : public XMLParseFilter {
 public:
  explicit BlanklessNamed(std::string name) : name_(std::move(name)) {}
  bool dropWhenClosed(const Element&) override { return false; }
  bool dropsBlankText(const Element& e) override { return e.localName == name_; }
  void startOver() override {}

 private:
  std::string name_;
};

// Only whitespace between the children of the elements the filter names, where they hold no
// other text, is left out; the rest of the document is the one an unfiltered parse gives,
// however it is read (whole or in pieces).
TEST(XMLDocumentTest, FilterLeavesOutBlankTextOfTheElementsItNames) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;
  };
  std::string many = "<r>\n";
  std::string manyExpected = "<r>\n";
  for (int i = 0; i < 3000; ++i) {
    many += "<k>\n  <a>" + std::to_string(i) + "</a>\r\n\t<b> </b>  \n</k>\n";
    manyExpected += "<k><a>" + std::to_string(i) + "</a><b> </b></k>\n";
  }
  many += "</r>";
  manyExpected += "</r>";
  const Case cases[] = {
      {"between children only", "<r>\n <k>\n <a>x</a>\n <b> </b>\n <c/>\n</k>\n <m>\n <a/>\n</m></r>",
       "<r>\n <k><a>x</a><b> </b><c/></k>\n <m>\n <a/>\n</m></r>"},
      {"not once it holds text", "<r><k>\n <a/>\n t <b/>\n <c/>\n</k></r>",
       "<r><k><a/>\n t <b/>\n <c/>\n</k></r>"},
      {"text first", "<r><k>t <a/> <b/></k></r>", "<r><k>t <a/> <b/></k></r>"},
      {"only blanks", "<r><k>  </k><k/></r>", "<r><k>  </k><k/></r>"},
      {"blanks in a named element inside an unnamed one",
       "<r><m> <k> <a/> </k> <a/> </m></r>", "<r><m> <k><a/></k> <a/> </m></r>"},
      {"references and CDATA are text", "<r><k>&#32;<a/><![CDATA[ ]]><b/></k></r>",
       "<r><k> <a/><![CDATA[ ]]><b/></k></r>"},
      {"space preserved", "<r><k xml:space='preserve'> <a/> </k></r>",
       "<r><k xml:space=\"preserve\"> <a/> </k></r>"},
      {"read in pieces", many, manyExpected},
  };
  auto markup = [](const XMLDocument& doc) {
    const platform::Data data = doc.XMLData();
    std::string out(data.begin(), data.end());
    out.erase(0, out.find("?>\n") + 3);  // the declaration
    if (out.ends_with('\n')) out.pop_back();
    return out;
  };
  for (const Case& c : cases) {
    BlanklessNamed filter("k");
    auto doc = XMLDocument::createWithData(documentBytes(c.xml), "UTF-8", 0, nullptr, filter);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(markup(*doc), c.expected) << c.name;
  }
}

// An element keeps its first 64 attributes and no more, whichever way it is read: putting
// each in the tree cost a walk of those before it, so 100,000 of them held a parse for
// minutes. The elements around it read as usual.
TEST(XMLDocumentTest, AnElementKeepsAtMost64Attributes) {
  auto withAttributes = [](int count) {
    std::string xml = "<r><e";
    for (int i = 0; i < count; ++i) xml += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return xml + "><t>text</t></e><f b='1'/></r>";
  };
  for (int count : {64, 65, 20000}) {
    const std::string xml = withAttributes(count);
    for (bool filtered : {false, true}) {
      BlanklessNamed filter("k");
      auto doc = filtered
                     ? XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, filter)
                     : XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0);
      ASSERT_TRUE(doc) << count;
      const std::vector<XMLNode*> elements = doc->rootElement()->children();
      ASSERT_EQ(elements.size(), 2u) << count;
      const std::vector<XMLNode*> kept = static_cast<XMLElement*>(elements[0])->attributes();
      ASSERT_EQ(kept.size(), 64u) << count << (filtered ? " filtered" : "");
      EXPECT_EQ(kept.front()->nameView(), "a0");
      EXPECT_EQ(kept.back()->nameView(), "a63");
      EXPECT_EQ(kept.back()->stringValue(), "63");
      EXPECT_EQ(elements[0]->stringValue(), "text");
      EXPECT_EQ(static_cast<XMLElement*>(elements[1])->attributes().size(), 1u);
    }
  }
}

// Read in pieces, a document starting with its encoding's byte-order mark reads as the one
// read whole (which skips the mark), with the encoding named or not.
TEST(XMLDocumentTest, FilteredParseSkipsTheByteOrderMark) {
  auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  const std::string xml = "<?xml version='1.0'?><r><a>x</a></r>";
  const struct {
    const char* name;
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"UTF-8 named", "\xEF\xBB\xBF" + xml, "UTF-8"},
      {"UTF-8 detected", "\xEF\xBB\xBF" + xml, ""},
      {"UTF-16BE named", utf16(xml, true), "UTF-16"},
      {"UTF-16LE named", utf16(xml, false), "UTF-16"},
      {"UTF-16LE detected", utf16(xml, false), ""},
  };
  for (const auto& c : cases) {
    DropNamed none("none", 0);
    auto filtered = XMLDocument::createWithData(documentBytes(c.bytes), c.encoding, 0, nullptr, none);
    ASSERT_TRUE(filtered) << c.name;
    EXPECT_EQ(filtered->XMLStringWithOptions(0), "<r><a>x</a></r>") << c.name;
  }
}

// A document read in pieces (with a filter) is the one read whole: large enough that the
// parser reads it in many pieces, with text, markup and references across their edges.
TEST(XMLDocumentTest, FilteredParseOfALargeDocumentKeepsEveryByte) {
  std::string xml = "<?xml version='1.0' encoding='UTF-8'?><r>";
  for (int i = 0; i < 20000; ++i) {
    xml += "<e n='" + std::to_string(i) + "'>t&amp;" + std::to_string(i) + " caf\xc3\xa9</e>";
  }
  xml += "</r>";
  DropNamed none("none", 0);
  auto filtered = XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, none);
  auto whole = XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0);
  ASSERT_TRUE(filtered && whole);
  EXPECT_EQ(filtered->XMLStringWithOptions(0), whole->XMLStringWithOptions(0));
  EXPECT_EQ(filtered->rootElement()->childCount(), 20000u);
}

// Bytes named UTF-8 that read as UTF-8 by themselves give the document libxml2 gives with the
// name: the same tree and the same encoding name when written out. Those that may not
// (another encoding declared, a NUL at the start, a declaration that does not end early,
// ill-formed UTF-8) are read through the name as ever.
TEST(XMLDocumentTest, UTF8NamedOrNotGivesTheSameDocument) {
  const std::string body = "<r a='caf\xC3\xA9 &amp; x'><t>caf\xC3\xA9 &lt;b&gt;</t><![CDATA[x&]]>"
                           "<!-- c --><?p i?></r>";
  std::string large = "<r>";
  while (large.size() < 100 * 1024) large += "<e>\xE2\x82\xAC &amp; t</e>";
  large += "</r>";
  const std::string cases[] = {
      body,
      "<?xml version='1.0'?>" + body,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body,
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?>" + body,
      "<?xml version='1.0' encoding = 'UTF8'?>" + body,
      "<?xml version='1.0' encoding='ISO-8859-1'?>" + body,
      "<?xml version='1.0' encoding='UTF-16'?>" + body,
      "<?xml version='1.0' encoding=UTF-8?>" + body,
      "<?xml-stylesheet href='s.xsl'?>" + body,
      " <?xml version='1.0' encoding='ISO-8859-1'?>" + body,
      "<?xml version='1.0' " + std::string(600, ' ') + "encoding='ISO-8859-1'?>" + body,
      "\xEF\xBB\xBF" + body,
      "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>" + body,
      std::string("<\0r/>", 4) + body,
      "<r>caf\xE9 \xC3\xA9</r>",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>" + large,
      large,
      // Large, with a long value, and cut short: the parser recovers.
      "<r><a v='" + std::string(200 * 1024, 'v') + "'/>" + large.substr(0, large.size() - 9),
  };
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET;
  for (const std::string& bytes : cases) {
    const bool wellFormed = platform::isValidUTF8(bytes);
    for (const char* encoding : {"UTF-8", "utf-8"}) {
      const std::string name = encoding + (" " + bytes.substr(0, 60));
      xmlDoc* expected =
          xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, options);
      const std::string want = expected ? written(expected) : "(none)";
      xmlFreeDoc(expected);
      auto whole = XMLDocument::createWithData(documentBytes(bytes), encoding, 0);
      EXPECT_EQ(markupOf(whole), want) << name;
      DropNamed none("none", 0);
      auto filtered = XMLDocument::createWithData(
          documentBytes(bytes), encoding, 0, nullptr, none,
          wellFormed ? XMLDocument::KnownUTF8::WellFormed : XMLDocument::KnownUTF8::No);
      EXPECT_EQ(markupOf(filtered), want) << name;
    }
  }
}

// libxml2's own document of `bytes` (read as UTF-8), with the elements named `name` past
// the first `keep` of them (counted in document order, as they open) emptied; "(none)" for
// no document.
std::string emptiedPast(const std::string& bytes, const char* name, int keep) {
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET;
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                              options);
  if (!doc) return "(none)";
  int count = 0;
  auto visit = [&](auto& self, xmlNode* node) -> void {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      const bool drop = xmlStrcmp(node->name, BAD_CAST name) == 0 && ++count > keep;
      self(self, node->children);
      if (drop) {
        xmlFreeNodeList(node->children);
        node->children = node->last = nullptr;
        xmlFreePropList(node->properties);
        node->properties = nullptr;
      }
    }
  };
  visit(visit, doc->children);
  std::string out = written(doc);
  xmlFreeDoc(doc);
  return out;
}

// CDATA sections are handed to the parser as stand-ins, and their text put back, where the
// markup around them is plainly understood; the document is the one libxml2 gives for the
// bytes as they are, whatever the markup, with or without stand-ins, in one block or in
// pieces, with none, one or a hundred items kept. Where the parser reads the stand-ins
// otherwise than planned, the document is parsed again as it is, and the filter starts
// over.
TEST(XMLDocumentTest, CDATAStandInsGiveTheDocumentOfTheBytesAsTheyAre) {
  enum Expect { Swapped, AsItIs, StartsOver };
  const std::string body(1200, 'b');
  // Items whose text outweighs the rest of the markup, so that stand-ins pay.
  auto items = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      out += "<item><title>Item " + n + "</title><description><![CDATA[<p>" + n + " " + body +
             "</p>]]></description></item>\n";
    }
    return out;
  };
  auto rss = [](const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>" +
           inside + "</channel></rss>\n";
  };
  const struct Case {
    const char* name;
    std::string xml;  // "@" stands for the padding items
    Expect expect;
  } cases[] = {
      {"rss 2.0", rss("<title>T</title><link>http://x.example/</link>@"), Swapped},
      {"channel fields after the items",
       rss("<title>T</title>@<item><title>late</title></item><link>http://x.example/</link>"
           "<description><![CDATA[the channel's]]></description>"),
       Swapped},
      {"sections holding end tags, start tags and brackets",
       rss("@<item><description><![CDATA[</item><item>]]]]><![CDATA[>]] ]>]]></description>"
           "<title><![CDATA[]]></title><guid><![CDATA[a]]><![CDATA[b]]>c</guid></item>"),
       Swapped},
      {"comments and instructions holding markup",
       rss("<!-- <item><![CDATA[ x ]]> --><?pi a > b <item>?>@<!----><?x?>"
           "<item><title>after</title></item>"),
       Swapped},
      {"attribute values with > and />",
       rss("@<item a=\"x>y\" b='/>' c = \"it's\"><title t='a]]>b'>x</title></item>"
           "<item/><item /><item\n/>"),
       Swapped},
      {"namespace prefixes and RSS 1.0",
       "<?xml version='1.0'?><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
       "xmlns='http://purl.org/rss/1.0/' xmlns:content='urn:c'><channel><title>T</title>"
       "</channel>@<rdf:item><content:encoded><![CDATA[x]]></content:encoded></rdf:item>"
       "<item rdf:about='a'><content:encoded><![CDATA[<b>y</b>]]></content:encoded></item>"
       "</rdf:RDF>",
       Swapped},
      {"atom", "<feed xmlns='http://www.w3.org/2005/Atom'><title>T</title>@<entry><content "
               "type='html'><![CDATA[<p>x</p>]]></content><item/></entry></feed>",
       Swapped},
      {"references around sections",
       rss("<title>a &amp; b &#233; &lt;c&gt;</title>@<item><title a='&quot;&#62;'>&#x3C;"
           "<![CDATA[&amp; stays]]>&gt;</title></item>"),
       Swapped},
      {"line ends in sections",
       rss("@<item><description><![CDATA[a\r\nb\rc\n\r\r\nd\r]]></description></item>"),
       Swapped},
      {"other characters in sections",
       rss("@<item><title><![CDATA[caf\xC3\xA9 \xEF\xBC\x8C \xEF\xBF\xBD \xF0\x9F\x98\x80 \x7F\t]]>"
           "</title></item>"),
       Swapped},
      {"a byte-order mark", "\xEF\xBB\xBF" + rss("@"), Swapped},
      {"no declaration, blanks in tags", "<rss ><channel\t>@</channel ></rss\n>", Swapped},
      {"escaped character data",
       rss("@<item><description>&lt;p&gt;A long &amp; escaped &#233; story &#x1F600; with "
           "&quot;quotes&quot;&lt;/p&gt;\r\n more &#13; &#xD;\r</description>\n  <title>\n  "
           "&lt;b&gt;bold&lt;/b&gt; title, long enough to swap  \n</title>\n</item>"),
       Swapped},
      {"character data beside sections and comments",
       rss("@<item><description>before the section &amp; more text here<![CDATA[in]]>after "
           "the section &lt;i&gt; more text<!-- c -->after the comment &gt; and more text"
           "</description></item>"),
       Swapped},
      {"character data the parser reads otherwise",
       rss("@<item><description>an undeclared &nbsp; entity in a long run of text"
           "</description><title>a run with ]]&gt; and ]]> in it, long enough</title>"
           "<guid>&#0; a reference to no character, in a long run</guid><author>&#X41; and "
           "&amp; in a long run of text</author></item>"),
       Swapped},
      // libxml2 leaves out the predefined references of all character data after an error.
      {"character data after an error",
       rss("<title>a run with ]]> in it, long enough to matter</title>@<item><description>"
           "&lt;p&gt;after the error &amp; &#233; more text&lt;/p&gt;</description></item>"),
       Swapped},
      {"atom escaped content",
       "<feed xmlns='http://www.w3.org/2005/Atom'><title>T</title><entry><content type='html'>"
       "&lt;p&gt;Escaped &lt;b&gt;HTML&lt;/b&gt; of the first entry&lt;/p&gt;</content>"
       "</entry>@</feed>",
       Swapped},
      {"DOCTYPE naming an external DTD, with an undeclared entity",
       "<?xml version='1.0'?>\n<!DOCTYPE rss PUBLIC "
       "\"-//Netscape Communications//DTD RSS 0.91//EN\"\n"
       " 'http://my.netscape.com/publish/formats/rss-0.91.dtd'>\n<rss><channel>@<item><title>"
       "&nbsp;undeclared, with a DTD &amp; in a long run of text</title></item></channel></rss>",
       Swapped},
      {"DOCTYPE with a name only", "<!DOCTYPE rss ><rss><channel>@</channel></rss>", Swapped},
      {"DOCTYPE with a system literal", "<!DOCTYPE rss SYSTEM \"rss.dtd\"><rss>@</rss>", Swapped},
      // Left as they are: markup the stand-ins are not planned for.
      {"unclosed at the end", rss("@<item><title><![CDATA[x]]></title>"), AsItIs},
      {"section not closed", rss("@<item><title><![CDATA[x</title></item>"), AsItIs},
      {"end tag of another element", rss("@<item><title><![CDATA[x]]></item></title>"), AsItIs},
      {"doctype with an entity holding a section",
       "<!DOCTYPE rss [<!ENTITY e \"<![CDATA[in entity]]>\">]>" + rss("@<item>&e;</item>"),
       AsItIs},
      {"DOCTYPE without its literal", "<!DOCTYPE rss SYSTEM><rss>@</rss>", AsItIs},
      {"DOCTYPE inside the root", "<rss><!DOCTYPE rss>@</rss>", AsItIs},
      {"two DOCTYPEs", "<!DOCTYPE rss><!DOCTYPE rss><rss>@</rss>", AsItIs},
      {"DOCTYPE with an empty internal subset", "<!DOCTYPE rss []><rss>@</rss>", AsItIs},
      {"control character in a section", rss("@<item><title><![CDATA[a\x01b]]></title></item>"),
       AsItIs},
      {"U+FFFE in a section", rss("@<item><title><![CDATA[a\xEF\xBF\xBE" "b]]></title></item>"),
       AsItIs},
      {"< in an attribute value", rss("@<item a='<b>'><![CDATA[x]]></item>"), AsItIs},
      {"unquoted attribute value", rss("@<item a=b><![CDATA[x]]></item>"), AsItIs},
      {"attributes without a blank between", rss("@<item a='1'b='2'><![CDATA[x]]></item>"),
       AsItIs},
      {"section before the root", "<![CDATA[x]]>" + rss("@"), AsItIs},
      {"section after the root", rss("@") + "<![CDATA[x]]>", AsItIs},
      {"second root element", rss("@") + "<rss><![CDATA[x]]></rss>", AsItIs},
      {"-- in a comment", rss("<!-- a -- b -->@"), AsItIs},
      {"non-ASCII element name", rss("@<caf\xC3\xA9><![CDATA[x]]></caf\xC3\xA9>"), AsItIs},
      {"< that starts no markup", rss("@<item>a < b<![CDATA[x]]></item>"), AsItIs},
      {"stray <!", rss("@<!ELEMENT x ANY><item/>"), AsItIs},
      // Planned for, but the parser reads the document otherwise.
      {"text before the root", "text" + rss("@"), StartsOver},
      {"NUL in text", rss("<title>a" + std::string(1, '\0') + "b</title>@"), StartsOver},
  };
  for (const Case& c : cases) {
    for (const int padding : {4, 60}) {  // read in one block, and in pieces
      std::string xml = c.xml;
      xml.replace(xml.find('@'), 1, items(padding));
      const std::string bom = "\xEF\xBB\xBF";
      const std::string_view unmarked =
          std::string_view(xml).substr(xml.starts_with(bom) ? bom.size() : 0);
      const auto standIns = CDATAStandIns::of(unmarked);
      const std::string name = std::string(c.name) + " (" + std::to_string(padding) + ")";
      EXPECT_EQ(standIns.has_value(), c.expect != AsItIs) << name;
      for (const int keep : {0, 1, 100}) {
        DropNamed filter("item", keep);
        auto doc = XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, filter,
                                               XMLDocument::KnownUTF8::WellFormed);
        // Without stand-ins: the encoding left to libxml2 to find.
        DropNamed again("item", keep);
        auto plain = XMLDocument::createWithData(documentBytes(xml), "", 0, nullptr, again);
        // (Which leaves the encoding unnamed in the XML declaration where the document did.)
        auto afterDeclaration = [](const std::string& text) {
          return text.starts_with("<?xml ") ? text.substr(text.find("?>") + 2) : text;
        };
        EXPECT_TRUE(afterDeclaration(markupOf(doc)) == afterDeclaration(markupOf(plain)))
            << name << " keeping " << keep << ":\n" << markupOf(doc).substr(0, 600);
        // Where every element closes, that is libxml2's whole document with the dropped
        // elements emptied.
        if (c.expect == Swapped) {
          EXPECT_TRUE(markupOf(doc) == emptiedPast(xml, "item", keep))
              << name << " keeping " << keep << ":\n" << markupOf(doc).substr(0, 600);
        }
        EXPECT_EQ(filter.startOvers, c.expect == StartsOver ? 1 : 0) << name;
        // The filter saw each element once, in one parse.
        EXPECT_EQ(filter.seen, again.seen) << name;
      }
    }
  }
}

// Generated documents of every kind of markup, text, reference and section, well-formed or
// not, read in one block or in pieces: the filtered parse gives the document, and shows the
// filter the elements, that a parse without stand-ins gives and shows.
TEST(XMLDocumentTest, GeneratedDocumentsReadTheSameWithStandIns) {
  std::mt19937 random(56);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pick = [&](const std::vector<std::string>& choices) {
    return choices[random() % choices.size()];
  };
  const std::string words = "words of a story, long enough to be worth a stand-in ";
  const std::vector<std::string> textPieces = {
      words, words, "&amp;", "&lt;p&gt;", "&#233;", "&#x1F600;", "&#13;", "&#xD;", "&quot;",
      "&apos;", "\r\n", "\r", "\n  ", "  ", "caf\xC3\xA9", ">", "\"'", "]]", "]",
      "&#0;", "&nbsp;", "& ", "]]>", "\x01", "\xEF\xBF\xBE", "&#X41;", "&amp"};
  const std::vector<std::string> sectionPieces = {
      words, words, "<item>", "</item>", "]]", "]", "&amp;", "\r\n", "\r", "x", "caf\xC3\xA9",
      "<![CDATA[", "\x01", "\xEF\xBF\xBF"};
  const std::vector<std::string> names = {"item", "title", "description", "x:item", "a"};
  const std::vector<std::string> attributes = {
      "", "", " a='1'", " b=\"x>y\"", " c='/>'", " d=\"&amp;&#233;\"", " e = 'x'",
      " f='<'", " g=h", " i='1'j='2'"};
  // The common pieces first: most documents are well-formed, so that stand-ins are made.
  auto piece = [&](const std::vector<std::string>& pieces, std::size_t common) {
    return chance(97) ? pieces[random() % common] : pick(pieces);
  };
  auto content = [&] {
    std::string out;
    std::vector<std::string> open;
    const int actions = 5 + static_cast<int>(random() % 50);
    for (int k = 0; k < actions; ++k) {
      switch (random() % 8) {
        case 0:
        case 1: {
          const std::string name = pick(names);
          const std::string tag = "<" + name + (chance(95) ? pick({"", "", " a='1'", " b=\"x>y\""})
                                                           : pick(attributes));
          if (chance(20)) {
            out += tag + pick({"/>", " />"});
          } else {
            out += tag + ">";
            open.push_back(name);
          }
          break;
        }
        case 2:
          if (!open.empty()) {
            out += "</" + open.back() + pick({">", ">", " >"});
            open.pop_back();
          }
          break;
        case 3:
        case 4:
          for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n) out += piece(textPieces, 17);
          break;
        case 5:
          out += "<![CDATA[";
          for (int n = static_cast<int>(random() % 6); n > 0; --n) out += piece(sectionPieces, 11);
          out += "]]>";
          break;
        case 6:
          out += pick({"<!-- <item> ]]> -->", "<?pi a > b?>", "<!---->", "<?x?>"});
          break;
        default:
          if (chance(10)) out += pick({"<", "</nothing>", "<!x>", "<!-- a -- b -->", "<? x?>"});
          break;
      }
    }
    while (!open.empty() && chance(98)) {
      out += "</" + open.back() + ">";
      open.pop_back();
    }
    return out;
  };
  int withStandIns = 0;
  const int kDocuments = 1500;
  for (int round = 0; round < kDocuments; ++round) {
    std::string xml = chance(90) ? pick({"", "<?xml version='1.0' encoding='UTF-8'?>\n",
                                         "<?xml version='1.0'?>", "\xEF\xBB\xBF<!-- c -->",
                                         "<!DOCTYPE r SYSTEM 'r.dtd'>",
                                         "<?xml version='1.0'?>"
                                         "<!DOCTYPE r PUBLIC '-//x//EN' \"r\">"})
                                 : pick({"<!DOCTYPE r>", "x", "<![CDATA[x]]>",
                                         "<!DOCTYPE r [<!ENTITY e 'x'>]>"});
    xml += "<r xmlns:x='urn:x'>";
    std::string inside = content();
    // Small, large enough for stand-ins, and read in pieces.
    const std::size_t size = chance(15) ? 70 * 1024 : chance(80) ? 5 * 1024 : 0;
    const std::string once = inside;
    while (inside.size() < size) inside += once + "<item>" + words + "</item>";
    xml += inside + "</r>" + (chance(95) ? pick({"", "\n", "<!-- e -->"})
                                          : pick({"<![CDATA[x]]>", "<r/>", "text"}));
    withStandIns += CDATAStandIns::of(std::string_view(xml).substr(xml.starts_with("\xEF") ? 3 : 0))
                        .has_value();
    const int keep = static_cast<int>(random() % 3);
    DropNamed filter("item", keep);
    auto doc = XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, filter,
                                           XMLDocument::KnownUTF8::WellFormed);
    DropNamed plain("item", keep);
    auto reference = XMLDocument::createWithData(documentBytes(xml), "", 0, nullptr, plain);
    // Both written as UTF-8, whatever encoding each document was given.
    auto tree = [](const std::unique_ptr<XMLDocument>& d) {
      if (!d) return std::string("(none)");
      const std::string text = d->description();
      return text.substr(text.find("]> ") + 3);
    };
    ASSERT_TRUE(tree(doc) == tree(reference))
        << "round " << round << ":\n" << xml.substr(0, 2000) << "\nours:\n" << tree(doc);
    ASSERT_EQ(filter.seen, plain.seen) << "round " << round;
  }
  EXPECT_GT(withStandIns, kDocuments / 3);
}

// Filtered parses on one thread run one after another in a kept parser context: each
// document is the one a parse of its own gives, whatever came before it (a refused or
// broken document, another encoding, a read in pieces, so many names that the context is
// let go and made anew), and the earlier documents stay whole while later ones are parsed.
TEST(XMLDocumentTest, FilteredParsesInARowEachGiveTheirOwnDocument) {
  std::string manyNames = "<r>";
  for (int i = 0; i < 20000; ++i) manyNames += "<name_" + std::to_string(i) + "_of_many/>";
  manyNames += "</r>";
  const struct {
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"<r xml:lang='en'><a k='v'>one</a></r>", "UTF-8"},
      {"<r><a>broken<b></r", "UTF-8"},
      {"\x01\x02 not a document", "UTF-8"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xE9</r>", "ISO-8859-1"},
      {std::string("\xFF\xFE<\0r\0/\0>\0", 10), "UTF-16"},
      {manyNames, "UTF-8"},
      {"<r xmlns='urn:x' xml:space='preserve'><a>  </a><b>x</b></r>", "UTF-8"},
      {manyNames, "UTF-8"},
      {"<r><a>one</a></r>", ""},
  };
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NONET;
  auto expected = [&](const std::string& bytes, const char* encoding) {
    const char* named = *encoding ? encoding : nullptr;
    if (std::string_view(encoding) == "UTF-16") named = "UTF-16LE";
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, named,
                                options);
    if (!doc) return std::string("(none)");
    std::string out = written(doc);
    xmlFreeDoc(doc);
    return out;
  };
  std::vector<std::unique_ptr<XMLDocument>> kept;
  std::vector<std::string> wanted;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      DropNamed none("none", 0);
      kept.push_back(XMLDocument::createWithData(documentBytes(c.bytes), c.encoding, 0, nullptr, none));
      wanted.push_back(expected(c.bytes, c.encoding));
      EXPECT_TRUE(markupOf(kept.back()) == wanted.back()) << markupOf(kept.back()).substr(0, 200);
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(markupOf(kept[i]) == wanted[i]) << i;
  // A document of its own thread's context changes as any other.
  ASSERT_TRUE(kept[0]);
  kept[0]->rootElement()->addChild(XMLNode::elementWithName("added_name"));
  EXPECT_EQ(kept[0]->XMLStringWithOptions(0), "<r lang=\"en\"><a k=\"v\">one</a><added_name></added_name></r>");
}

// The kept context's dictionary serves ordinary feeds parse after parse, while one document
// with thousands of names of its own has the context made anew once; a document parsed
// before then keeps the old dictionary alive, and usable, for as long as it lives. (Two
// documents share a dictionary when a name they share is one string in both.)
TEST(XMLDocumentTest, KeptContextServesOrdinaryFeedsAndIsMadeAnewAfterManyNames) {
  std::string feed = "<rss xmlns:dc='urn:dc'><channel><title>News</title>\n";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    feed += "<item>\n  <title>Item " + n + "</title><dc:creator>" + n +
            "</dc:creator>\n  <enclosure url='https://x.example/" + n + "' length='" + n +
            "'/>\n</item>\n";
  }
  feed += "</channel></rss>";
  std::string manyNames = "<r>";
  for (int i = 0; i < 2000; ++i) {
    manyNames += "<n" + std::to_string(i) + " a" + std::to_string(i) + "='v'/>";
  }
  manyNames += "</r>";
  auto parse = [](const std::string& bytes) {
    DropNamed none("none", 0);
    return XMLDocument::createWithData(documentBytes(bytes), "UTF-8", 0, nullptr, none);
  };
  auto rootName = [](const std::unique_ptr<XMLDocument>& doc) {
    return doc->rootElement()->nameView().data();
  };
  // On a thread of its own, whose context starts empty.
  std::thread([&] {
    auto first = parse("<r><a>one</a></r>");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(parse(feed));
    auto later = parse("<r/>");
    EXPECT_EQ(rootName(later), rootName(first));
    ASSERT_TRUE(parse(manyNames));
    auto renewed = parse("<r/>");
    EXPECT_NE(rootName(renewed), rootName(first));
    EXPECT_EQ(rootName(parse("<r/>")), rootName(renewed));
    later.reset();
    // `first` alone holds the old dictionary now: it is read, takes a new name, and goes.
    first->rootElement()->addChild(XMLNode::elementWithName("added_name"));
    EXPECT_EQ(first->XMLStringWithOptions(0), "<r><a>one</a><added_name></added_name></r>");
    first.reset();
    EXPECT_EQ(renewed->XMLStringWithOptions(0), "<r></r>");
  }).join();
}

// Queries of one document share its XPath context: each sees its own node and namespace
// prefixes only, as if it had a context of its own.
TEST(XMLDocumentTest, SuccessiveQueriesEachHaveOnlyTheirOwnNamespacesAndNode) {
  auto doc = XMLDocument::createWithXMLString(
      "<r xmlns:x='urn:x'><x:a/><b><x:a/><c/></b><c/></r>", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->nodesForXPath(".//p:a", {{"p", "urn:x"}}).size(), 2u);
  EXPECT_EQ(doc->nodesForXPath(".//p:a").size(), 0u);  // the prefix is gone again
  EXPECT_EQ(doc->nodesForXPath(".//q:a", {{"q", "urn:x"}}).size(), 2u);
  auto b = doc->nodesForXPath("/r/b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]->nodesForXPath("./c").size(), 1u);
  EXPECT_EQ(doc->nodesForXPath("./r/c").size(), 1u);
  EXPECT_EQ(doc->nodesForXPath("count(//c)").size(), 0u);  // not a node set
  EXPECT_EQ(b[0]->nodesForXPath("position()").size(), 0u);
  EXPECT_EQ(doc->nodesForXPath("//c").size(), 2u);
}

TEST(XMLDocumentTest, ChildElementsLeaveOutTextAndComments) {
  auto doc = XMLDocument::createWithXMLString("<r>t<a/><!--c--><b>x</b> </r>", 0);
  ASSERT_TRUE(doc);
  auto elements = doc->rootElement()->childElements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0]->name(), "a");
  EXPECT_EQ(elements[1]->name(), "b");
  EXPECT_EQ(elements[1], doc->rootElement()->childAtIndex(3));  // the same wrappers
}

TEST(XMLDocumentTest, ExternalEntitiesAndDTDsAreNotRead) {
  testsupport::TempDir dir;
  auto secret = dir.path() / "secret.txt";
  auto dtd = dir.path() / "evil.dtd";
  testsupport::writeFile(secret, "TOP-SECRET-CONTENT");
  testsupport::writeFile(dtd, "<!ENTITY fromdtd SYSTEM \"file://" + secret.string() + "\">");
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"file://" + dtd.string() +
                    "\" [\n<!ENTITY xxe SYSTEM \"file://" + secret.string() +
                    "\">\n<!ENTITY plain SYSTEM \"" + secret.string() +
                    "\">\n]>\n<rss><title>&xxe;</title><d>&plain;</d><e>&fromdtd;</e>"
                    "<f a=\"x\"/></rss>";
  auto doc = XMLDocument::createWithXMLString(xml, 0);
  ASSERT_TRUE(doc);
  XMLElement* root = doc->rootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->stringValue().value_or("").find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(root->XMLString().find("TOP-SECRET"), std::string::npos);
  EXPECT_EQ(doc->description().find("TOP-SECRET"), std::string::npos);
  for (XMLNode* n : doc->nodesForXPath("//node()")) {
    EXPECT_EQ(n->stringValue().value_or("").find("TOP-SECRET"), std::string::npos);
  }
}

TEST(XMLDocumentTest, InternalEntitiesAreResolvedInText) {
  auto doc = XMLDocument::createWithXMLString(
      "<!DOCTYPE a [<!ENTITY who \"world\">]><a>hello &who;</a>", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->stringValue(), "hello world");
}

TEST(XMLDocumentTest, EntityExpansionBombIsStopped) {
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  xml += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    xml += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">";
  }
  xml += "]><lolz>&lol9;</lolz>";
  auto doc = XMLDocument::createWithXMLString(xml, 0);
  // Either no document, or one whose text stays small.
  if (doc && doc->rootElement()) {
    EXPECT_LT(doc->rootElement()->stringValue().value_or("").size(), 100000u);
    EXPECT_LT(doc->rootElement()->XMLString().size(), 100000u);
  }
}

// One 50 KB internal entity referenced 50,000 times in a 200 KB feed: reading the title
// would expand it to 2.5 GB. The document is refused instead.
TEST(XMLDocumentTest, EntityExpandingFarBeyondTheInputIsRefused) {
  std::string feed = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY big \"";
  feed += std::string(50000, 'x') + "\">]><rss><channel><item><title>";
  for (int i = 0; i < 50000; ++i) feed += "&big;";
  feed += "</title></item></channel></rss>";
  EXPECT_LT(feed.size(), 400000u);
  EXPECT_FALSE(XMLDocument::createWithData(documentBytes(feed), "UTF-8", 0));
  // The same entity used a few times is ordinary and reads in full.
  std::string few = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY big \"";
  few += std::string(50000, 'x') + "\">]><rss><title>&big;&big;&big;</title></rss>";
  auto doc = XMLDocument::createWithData(documentBytes(few), "UTF-8", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement()->stringValue().value_or("").size(), 150000u);
}

TEST(XMLDocumentTest, EntityExpansionCountsAttributesAndNestedEntities) {
  // 20 references to an entity of 10 references to a 40 KB one: 8 MB, in attributes.
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY b \"";
  doc += std::string(40000, 'y') + "\"><!ENTITY c \"";
  for (int i = 0; i < 10; ++i) doc += "&b;";
  doc += "\">]><a";
  for (int i = 0; i < 20; ++i) doc += " x" + std::to_string(i) + "=\"&c;\"";
  doc += "/>";
  EXPECT_FALSE(XMLDocument::createWithData(documentBytes(doc), "UTF-8", 0));
}

// The ways a document is parsed: whole; filtered, as UTF-8 (with stand-ins where it has the
// texts for them) or read in pieces through libxml2's converter; from text.
struct Parse {
  const char* name;
  std::unique_ptr<XMLDocument> (*parse)(const std::string& xml);
};
const Parse kParses[] = {
    {"whole",
     [](const std::string& xml) { return XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0); }},
    {"filtered",
     [](const std::string& xml) {
       DropNamed none("none", 0);
       return XMLDocument::createWithData(documentBytes(xml), "UTF-8", 0, nullptr, none);
     }},
    {"filtered, converted",
     [](const std::string& xml) {
       DropNamed none("none", 0);
       return XMLDocument::createWithData(documentBytes(xml), "ISO-8859-1", 0, nullptr, none);
     }},
    {"text", [](const std::string& xml) { return XMLDocument::createWithXMLString(xml, 0); }},
};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// More than the 10,000,000 bytes libxml2 takes in one text outside its huge mode, as it
// stands in the document and as it reads.
const std::string& longText() {
  static const std::string text = repeated("Tom &amp; Jerry. ", 900000);
  return text;
}
const std::string& longTextRead() {
  static const std::string text = repeated("Tom & Jerry. ", 900000);
  return text;
}

// A text longer than 10,000,000 bytes was cut there, and the rest of the document lost with
// it (a CDATA section kept a few thousand bytes of its end, as text): each is read whole, in
// an element, a CDATA section or an attribute value.
TEST(XMLDocumentTest, TextsPastTenMillionBytesAreReadWhole) {
  ASSERT_GT(longTextRead().size(), 10000000u);
  const struct {
    const char* name;
    std::string xml;
    const std::string& expected;
  } kinds[] = {
      {"text", "<r><a>" + longText() + "</a><b>after</b></r>", longTextRead()},
      {"CDATA", "<r><a><![CDATA[" + longText() + "]]></a><b>after</b></r>", longText()},
      {"attribute", "<r><a v='" + longText() + "'/><b>after</b></r>", longTextRead()},
  };
  for (const auto& kind : kinds) {
    for (const Parse& way : kParses) {
      const std::string name = std::string(kind.name) + ", " + way.name;
      std::unique_ptr<XMLDocument> doc = way.parse(kind.xml);
      ASSERT_TRUE(doc && doc->rootElement()) << name;
      EXPECT_TRUE(doc->isWellFormed()) << name;
      XMLElement* a = doc->rootElement()->firstElementChild();
      ASSERT_NE(a, nullptr) << name;
      const std::string text = kind.name == std::string("attribute")
                                   ? a->valueOfAttribute("v").value_or("")
                                   : a->stringValue().value_or("");
      EXPECT_EQ(text.size(), kind.expected.size()) << name;
      EXPECT_TRUE(text == kind.expected) << name;
      XMLElement* b = a->nextElementSibling();
      EXPECT_EQ(b ? b->stringValue() : std::nullopt, "after") << name;
    }
  }
}

// A document that declares entities is read under libxml2's limits from the declaration on,
// for they are what keeps its entity expansion in check: one that broke them (or any other
// rule) and is long enough to have lost text to them is refused, not kept cut short. The
// same document without the long text, or long in short texts, reads as ever; the next
// document reads whole again.
TEST(XMLDocumentTest, DocumentDeclaringEntitiesIsRefusedRatherThanCut) {
  const std::string doctype = "<!DOCTYPE r [<!ENTITY e 'x'>]>";
  std::string pieces;
  for (int i = 0; i < 2000; ++i) pieces += "<a>" + longText().substr(0, 5500) + "&e;</a>";
  const struct {
    const char* name;
    std::string xml;
    bool refused;
  } cases[] = {
      {"long text", doctype + "<r><a>" + longText() + "</a><b>&e;</b></r>", true},
      {"long CDATA", doctype + "<r><a><![CDATA[" + longText() + "]]></a><b>&e;</b></r>", true},
      {"long attribute", doctype + "<r><a v='" + longText() + "'/><b>&e;</b></r>", true},
      {"long in short texts", doctype + "<r>" + pieces + "<b>&e;</b></r>", false},
      {"short, recovered", doctype + "<r><b>&e;</b><a>x</c></r>", false},
  };
  for (const auto& c : cases) {
    for (const Parse& way : kParses) {
      const std::string name = std::string(c.name) + ", " + way.name;
      std::unique_ptr<XMLDocument> doc = way.parse(c.xml);
      if (c.refused) {
        EXPECT_FALSE(doc) << name;
        continue;
      }
      ASSERT_TRUE(doc && doc->rootElement()) << name;
      const std::vector<XMLElement*> b = doc->rootElement()->elementsForName("b");
      ASSERT_EQ(b.size(), 1u) << name;
      EXPECT_EQ(b[0]->stringValue(), "x") << name;
    }
  }
  for (const Parse& way : kParses) {
    std::unique_ptr<XMLDocument> doc = way.parse("<r>" + longText() + "</r>");
    ASSERT_TRUE(doc && doc->rootElement()) << way.name;
    EXPECT_EQ(doc->rootElement()->stringValue().value_or("").size(), longTextRead().size())
        << way.name;
  }
}

// libxml2 expands entities itself to check an attribute value, and only its own limits
// stop that expansion: they hold in every document that declares an entity. Expanded, this
// attribute would be 10^11 bytes, and the element's text as much.
TEST(XMLDocumentTest, EntityBombsAreStoppedInAttributesAndText) {
  std::string doctype = "<!DOCTYPE r [<!ENTITY e0 'aaaaaaaaaa'>";
  for (int level = 1; level <= 10; ++level) {
    doctype += "<!ENTITY e" + std::to_string(level) + " '";
    for (int k = 0; k < 10; ++k) doctype += "&e" + std::to_string(level - 1) + ";";
    doctype += "'>";
  }
  doctype += "]>";
  for (const std::string& xml : {doctype + "<r a='&e10;'>t</r>", doctype + "<r>&e10;</r>"}) {
    for (const Parse& way : kParses) {
      // No document, or one whose texts stay small.
      std::unique_ptr<XMLDocument> doc = way.parse(xml);
      if (!doc || !doc->rootElement()) continue;
      EXPECT_LT(doc->rootElement()->XMLString().size(), 1000u) << way.name << ": " << xml;
      EXPECT_LT(doc->rootElement()->stringValue().value_or("").size(), 1000u) << way.name;
    }
  }
}

// Elements nest at most 256 deep, as libxml2 lets them outside its huge mode: what holds them
// is walked recursively (its markup, for one). A filtered parse leaves the deeper ones out
// and reads on; any other stops there.
TEST(XMLDocumentTest, NestingStopsAtTheDepthLimit) {
  std::string xml;
  for (int i = 0; i < 100000; ++i) xml += "<a>";
  xml += "deep";
  for (int i = 0; i < 100000; ++i) xml += "</a>";
  for (const Parse& way : kParses) {
    std::unique_ptr<XMLDocument> doc = way.parse(xml);
    ASSERT_TRUE(doc && doc->rootElement()) << way.name;
    const bool filtered = std::string_view(way.name).find("filtered") != std::string_view::npos;
    EXPECT_EQ(doc->isWellFormed(), filtered) << way.name;
    int depth = 0;
    for (XMLElement* e = doc->rootElement(); e; e = e->firstElementChild()) ++depth;
    EXPECT_EQ(depth, 257) << way.name;
    EXPECT_EQ(doc->rootElement()->XMLString().size(), 257u * 7) << way.name;
  }
}

TEST(XMLDocumentTest, MarkupIsTheRootElementsMarkup) {
  auto doc = XMLDocument::createWithXMLString("<?xml version=\"1.0\"?><a><b>t</b></a>", 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->XMLString(), "<a><b>t</b></a>");
  platform::Data data = doc->XMLData();
  std::string serialised(data.begin(), data.end());
  EXPECT_NE(serialised.find("<a><b>t</b></a>"), std::string::npos);
  EXPECT_NE(doc->description().find("<XMLDocument "), std::string::npos);
}

TEST(XMLDocumentTest, CopyIsAnIndependentDocument) {
  auto doc = XMLDocument::createWithXMLString("<a><b>t</b></a>", 0);
  ASSERT_TRUE(doc);
  XMLElement* root = doc->rootElement();
  auto copied = doc->copy();
  doc.reset();
  ASSERT_TRUE(copied);
  auto* copiedDoc = static_cast<XMLDocument*>(copied.get());
  EXPECT_EQ(copiedDoc->kind(), XMLNode::Kind::Document);
  EXPECT_NE(copiedDoc->rootElement(), root);
  EXPECT_EQ(copiedDoc->XMLString(), "<a><b>t</b></a>");
}

TEST(XMLDocumentTest, BuildsDocumentsFromCreatedNodes) {
  auto root = XMLNode::elementWithName("feed");
  XMLElement* entry = root->subelement("entry");
  entry->addChild(XMLNode::elementWithName("title", "Hello"));
  auto doc = XMLDocument::documentWithRootElement(std::move(root));
  XMLElement* rootElement = doc->rootElement();
  ASSERT_NE(rootElement, nullptr);
  EXPECT_EQ(rootElement->elementsForName("entry").front(), entry);
  EXPECT_EQ(entry->rootDocument(), doc.get());
  EXPECT_EQ(doc->XMLString(), "<feed><entry><title>Hello</title></entry></feed>");

  doc->insertChild(XMLNode::processingInstructionWithName("xml-stylesheet", "href=\"a\""), 0);
  EXPECT_EQ(doc->childCount(), 2u);
  EXPECT_EQ(doc->childAtIndex(1), rootElement);
  EXPECT_EQ(rootElement->index(), 1u);
  EXPECT_THROW(doc->insertChild(XMLNode::elementWithName("x"), 5), platform::Exception);
}

}  // namespace
}  // namespace core
