#include "core/xml/xml_node.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "platform/base/log.h"

namespace core {
namespace {

std::unique_ptr<XMLDocument> parse(const std::string& xml) {
  auto doc = XMLDocument::createWithXMLString(xml, 0);
  EXPECT_TRUE(doc) << xml;
  return doc;
}

constexpr const char* kFeed =
    "<rss xmlns:media=\"http://search.yahoo.com/mrss/\" version=\"2.0\">"
    "<channel><title>T</title>"
    "<item><title>One</title><media:thumbnail url=\"http://x/1.jpg\"/></item>"
    "<item><title>Two</title><!-- note --><![CDATA[<b>raw</b>]]></item>"
    "</channel></rss>";

TEST(XMLNodeTest, SameNodeGivesSameWrapper) {
  auto doc = parse(kFeed);
  XMLElement* root = doc->rootElement();
  XMLNode* channel = root->childAtIndex(0);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel, root->children().front());
  auto items = doc->nodesForXPath("//item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], channel->childAtIndex(1));
  EXPECT_EQ(items[1], items[0]->nextSibling());
  EXPECT_EQ(items[0], items[1]->previousSibling());
  EXPECT_EQ(items[0]->parent(), channel);
}

// Walking the element children one at a time meets the elements childElements() lists,
// whatever stands between them.
TEST(XMLNodeTest, ElementChildrenOneAtATimeAreTheListed) {
  const std::string documents[] = {
      kFeed,
      "<r/>",
      "<r>text only</r>",
      "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;<?pi x?><a/>&e;<!-- c --><b><c/></b>t</r>",
      "<r><![CDATA[x]]><a/><![CDATA[y]]></r>",
  };
  for (const std::string& xml : documents) {
    auto doc = parse(xml);
    XMLElement* root = doc->rootElement();
    for (const XMLNode* parent : {static_cast<const XMLNode*>(doc.get()),
                                  static_cast<const XMLNode*>(root),
                                  static_cast<const XMLNode*>(root->firstElementChild())}) {
      if (!parent) continue;
      std::vector<XMLElement*> walked;
      for (XMLElement* e = parent->firstElementChild(); e; e = e->nextElementSibling()) {
        walked.push_back(e);
      }
      EXPECT_EQ(walked, parent->childElements()) << xml;
    }
  }
}

// The text viewed in place is the text stringValue() gives, for every kind of node: in
// place where the node holds it in one piece, in the copy otherwise.
TEST(XMLNodeTest, StringValueViewIsTheStringValue) {
  auto doc = parse(
      "<r a='1' b=''><t>one</t><c><![CDATA[two]]></c><e/><m>a<b>b</b>c</m><s>x<!-- c -->y</s>"
      "<n>&lt;&amp;</n><!-- note --><w> </w></r>");
  std::vector<const XMLNode*> nodes = {doc.get()};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const XMLNode* child : nodes[i]->children()) nodes.push_back(child);
    if (nodes[i]->kind() == XMLNode::Kind::Element) {
      for (const XMLNode* a : static_cast<const XMLElement*>(nodes[i])->attributes()) {
        nodes.push_back(a);
      }
    }
  }
  for (const XMLNode* node : nodes) {
    std::string copy = "unused";
    const std::optional<std::string_view> view = node->stringValueView(copy);
    const std::optional<std::string> value = node->stringValue();
    ASSERT_EQ(view.has_value(), value.has_value()) << node->description();
    if (!view) continue;
    EXPECT_EQ(*view, *value) << node->description();
    const bool copied = view->data() == copy.data();
    EXPECT_EQ(copied, node->nameView() == "m" || node->nameView() == "s" ||
                          node->kind() == XMLNode::Kind::Document || node->nameView() == "r")
        << node->description();
  }
}

TEST(XMLNodeTest, PrefixedNameGivesLocalNameAndPrefix) {
  auto doc = parse(kFeed);
  auto found =
      doc->nodesForXPath("//media:thumbnail", {{"media", "http://search.yahoo.com/mrss/"}});
  ASSERT_EQ(found.size(), 1u);
  XMLNode* thumbnail = found[0];
  EXPECT_EQ(thumbnail->kind(), XMLNode::Kind::Element);
  EXPECT_EQ(thumbnail->name(), "thumbnail");
  EXPECT_EQ(thumbnail->localName(), "thumbnail");
  EXPECT_EQ(thumbnail->prefix(), "media");
  EXPECT_EQ(thumbnail->prefixView(), "media");
  EXPECT_EQ(thumbnail->URI(), "http://search.yahoo.com/mrss/");
  EXPECT_EQ(thumbnail->URIView(), "http://search.yahoo.com/mrss/");
  EXPECT_EQ(thumbnail->level(), 4u);  // item, channel, rss, document
  EXPECT_EQ(thumbnail->index(), 1u);

  XMLElement* root = doc->rootElement();
  EXPECT_EQ(root->prefix(), std::nullopt);
  EXPECT_EQ(root->prefixView(), "");
  EXPECT_EQ(root->URI(), std::nullopt);
  EXPECT_EQ(root->URIView(), "");
}

TEST(XMLNodeTest, StringValueCases) {
  struct Case {
    const char* xml;
    const char* xpath;
    std::optional<std::string> expected;
  } cases[] = {
      {"<a>x<b>y</b>z</a>", "/a", "xyz"},
      {"<a><b><c>deep</c></b></a>", "/a", "deep"},
      {"<a></a>", "/a", std::nullopt},
      {"<a><b/></a>", "/a", std::nullopt},
      {"<a>x<b>y</b>z</a>", "/a/text()[2]", "z"},
      {"<a k=\"v&amp;w\"/>", "/a/@k", "v&w"},
      {"<a><![CDATA[<p>c</p>]]></a>", "/a", "<p>c</p>"},
      {"<a><![CDATA[<p>c</p>]]></a>", "/a/node()", "<p>c</p>"},
      {"<a>t&lt;u</a>", "/a", "t<u"},
      {"<a><!--c--></a>", "/a/comment()", std::nullopt},
      // One text or CDATA child is read in place; other content through libxml2's walk.
      {"<a>only</a>", "/a", "only"},
      {"<a> </a>", "/a", " "},
      {"<a><![CDATA[]]></a>", "/a", std::nullopt},
      {"<a>x<![CDATA[y]]></a>", "/a", "xy"},
      {"<a><![CDATA[x]]>y</a>", "/a", "xy"},
      {"<a k=\"\"/>", "/a/@k", std::nullopt},
      {"<!DOCTYPE a [<!ENTITY e \"ent\">]><a>&e;</a>", "/a", "ent"},
      {"<!DOCTYPE a [<!ENTITY e \"ent\">]><a>x&e;</a>", "/a", "xent"},
      {"<!DOCTYPE a [<!ENTITY e \"ent\">]><a k=\"&e;\"/>", "/a/@k", "ent"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.xml);
    auto nodes = doc->nodesForXPath(c.xpath);
    ASSERT_EQ(nodes.size(), 1u) << c.xml << " " << c.xpath;
    EXPECT_EQ(nodes[0]->stringValue(), c.expected) << c.xml << " " << c.xpath;
  }
}

TEST(XMLNodeTest, ChildrenOfAllWrappedKinds) {
  auto doc = parse(kFeed);
  auto items = doc->nodesForXPath("//item");
  ASSERT_EQ(items.size(), 2u);
  auto children = items[1]->children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(items[1]->childCount(), 3u);
  EXPECT_EQ(children[0]->kind(), XMLNode::Kind::Element);
  EXPECT_EQ(children[1]->kind(), XMLNode::Kind::Comment);
  EXPECT_EQ(children[2]->kind(), XMLNode::Kind::CDATASection);
  EXPECT_EQ(items[1]->childAtIndex(3), nullptr);
  EXPECT_EQ(children[0]->childAtIndex(0)->kind(), XMLNode::Kind::Text);
}

TEST(XMLNodeTest, XPathWithoutMatchGivesEmptyArray) {
  auto doc = parse(kFeed);
  EXPECT_TRUE(doc->nodesForXPath("//entry").empty());
  // Not a node set, a syntax error, and an unbound prefix: all empty.
  EXPECT_TRUE(doc->nodesForXPath("count(//item)").empty());
  EXPECT_TRUE(doc->nodesForXPath("//item[").empty());
  EXPECT_TRUE(doc->nodesForXPath("//atom:entry").empty());
}

TEST(XMLNodeTest, XPathIsRelativeToTheContextNode) {
  auto doc = parse(kFeed);
  auto items = doc->nodesForXPath("//item");
  ASSERT_EQ(items.size(), 2u);
  auto titles = items[1]->nodesForXPath("./title");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0]->stringValue(), "Two");
}

TEST(XMLNodeTest, XPathWithBoundNamespacePrefix) {
  auto doc = parse(
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>1</id></entry>"
      "<entry><id>2</id></entry></feed>");
  std::map<std::string, std::string> atom = {{"atom", "http://www.w3.org/2005/Atom"}};
  auto entries = doc->nodesForXPath("./atom:feed/atom:entry", atom);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]->stringValue(), "2");
  // Without the binding the default namespace keeps the entries out of reach.
  EXPECT_TRUE(doc->nodesForXPath("./feed/entry").empty());
  // A bound prefix with another URI matches nothing.
  EXPECT_TRUE(doc->nodesForXPath("./atom:feed", {{"atom", "urn:other"}}).empty());
}

// Queries on several documents in turn, on one thread and on another, each see their own
// document (absolute paths and id() included) and only the prefixes bound for them; a
// document gone leaves nothing behind for the next query.
TEST(XMLNodeTest, XPathQueriesSeeOnlyTheirOwnDocumentAndPrefixes) {
  auto one = parse("<r xmlns:p=\"urn:one\"><p:a>1</p:a><b>x</b></r>");
  auto two = parse("<r xmlns:p=\"urn:two\"><p:a>2</p:a><p:a>3</p:a></r>");
  const std::map<std::string, std::string> ns1 = {{"p", "urn:one"}};
  const std::map<std::string, std::string> ns2 = {{"p", "urn:two"}};
  auto check = [&] {
    EXPECT_EQ(one->nodesForXPath("//p:a", ns1).size(), 1u);
    EXPECT_EQ(two->nodesForXPath("//p:a", ns2).size(), 2u);
    EXPECT_TRUE(two->nodesForXPath("//p:a", ns1).empty());
    EXPECT_TRUE(one->nodesForXPath("//p:a").empty());  // the last query's prefix is gone
    auto b = one->nodesForXPath("/r/b");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->rootDocument(), one.get());
    // From a node of the second document, "/" is that document's root.
    auto a = two->nodesForXPath("//p:a", ns2);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0]->nodesForXPath("/r/p:a", ns2).size(), 2u);
  };
  check();
  std::thread other(check);
  other.join();
  one.reset();
  auto three = parse("<s><t/></s>");
  EXPECT_EQ(three->nodesForXPath("//t").size(), 1u);
  EXPECT_TRUE(three->nodesForXPath("//b").empty());
  // A detached tree has no document; a query there still runs.
  auto copy = three->rootElement()->copy();
  EXPECT_EQ(copy->nodesForXPath("./t").size(), 1u);
}

// The item search of the feeds finds what ".//item" finds (in any namespace, what
// ".//*[local-name()='item']" finds), in the same order, wherever the items stand, and stops
// after the first ones asked for.
TEST(XMLNodeTest, DescendantElementsForNameFindWhatTheXPathFinds) {
  const std::string documents[] = {
      kFeed,
      "<rss><channel><item><item>nested</item></item><x><y><item/></y></x></channel>"
      "<item>after</item></rss>",
      "<r xmlns:m='urn:m' xmlns:i='urn:i'><m:item/><item xmlns='urn:d'/><i:item/><item/>"
      "<o:item/><items/><Item/><!-- <item/> --><![CDATA[<item/>]]><?item?></r>",
      "<!DOCTYPE r [<!ENTITY e '<item>in entity</item>'>]><r>&e;<item>own</item>&e;</r>",
      "<?pi?><!-- c --><item><a><b><c><item/></c></b></a><item/></item>",
      "<r/>",
      "<item/>",
  };
  for (const std::string& xml : documents) {
    auto doc = XMLDocument::createWithXMLString(xml, 0);
    ASSERT_TRUE(doc) << xml;
    for (const auto& [inNamespace, xpath] :
         {std::pair{XMLNode::InNamespace::None, ".//item"},
          std::pair{XMLNode::InNamespace::Any, ".//*[local-name()='item']"}}) {
      const std::vector<XMLNode*> expected = doc->nodesForXPath(xpath);
      for (std::size_t most : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(100)}) {
        const std::vector<XMLElement*> found =
            doc->descendantElementsForName("item", most, inNamespace);
        const std::vector<XMLNode*> wanted(expected.begin(),
                                           expected.begin() + std::min(most, expected.size()));
        EXPECT_EQ(std::vector<XMLNode*>(found.begin(), found.end()), wanted)
            << xml << " " << xpath << " " << most;
      }
    }
    XMLElement* root = doc->rootElement();
    EXPECT_EQ(root->descendantElementsForName("item", 100).size(),
              root->nodesForXPath(".//item").size())
        << xml;
  }
}

TEST(XMLNodeTest, XPathResultsOfKindsWithoutWrapperAreLeftOut) {
  auto doc = parse("<a xmlns:m=\"urn:m\"><?pi x?><b/></a>");
  platform::ScopedLogCapture capture;
  EXPECT_TRUE(doc->nodesForXPath("/a/namespace::*").empty());
  auto nodes = doc->nodesForXPath("/a/node()");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->name(), "b");
  EXPECT_TRUE(capture.contains("TODO Unhandled type (7)."));
}

TEST(XMLNodeTest, MarkupRules) {
  struct Case {
    const char* xml;
    const char* markup;
  } cases[] = {
      {"<img src=\"a.png\"/>", "<img src=\"a.png\"/>"},
      {"<p/>", "<p></p>"},
      {"<br></br>", "<br/>"},
      {"<img>alt</img>", "<img>alt</img>"},
      {"<BR/>", "<BR></BR>"},
      {"<a title='say \"hi\"'>x</a>", "<a title=\"say &quot;hi&quot;\">x</a>"},
      {"<a>1 &lt; 2 &amp; 3</a>", "<a>1 < 2 & 3</a>"},
      {"<a>x<!--c--><![CDATA[d]]>y</a>", "<a>xy</a>"},
      {"<m:a xmlns:m=\"urn:m\" m:k=\"v\"><m:b/></m:a>", "<a k=\"v\"><b></b></a>"},
      {"<div><p>one<br/>two</p><hr/></div>", "<div><p>one<br/>two</p><hr/></div>"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.xml);
    EXPECT_EQ(doc->rootElement()->XMLString(), c.markup) << c.xml;
  }
}

TEST(XMLNodeTest, AttributeAndTextMarkup) {
  auto doc = parse("<a k='1\"2'>text</a>");
  XMLElement* a = doc->rootElement();
  EXPECT_EQ(a->attributeForName("k")->XMLString(), " k=\"1&quot;2\"");
  EXPECT_EQ(a->childAtIndex(0)->XMLString(), "text");
  EXPECT_NE(a->description().find("<XMLElement "), std::string::npos);
  EXPECT_NE(a->description().find("<a k="), std::string::npos);
}

TEST(XMLNodeTest, CopyBelongsToNoDocument) {
  auto doc = parse("<a><b k=\"v\">t</b></a>");
  XMLNode* b = doc->rootElement()->childAtIndex(0);
  XMLNode* text = b->childAtIndex(0);
  auto copied = b->copy();
  auto copiedAttribute = static_cast<XMLElement*>(b)->attributeForName("k")->copy();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copiedAttribute->rootDocument(), nullptr);
  EXPECT_NE(copied.get(), b);
  EXPECT_EQ(copied->rootDocument(), nullptr);
  EXPECT_EQ(copied->parent(), nullptr);
  EXPECT_NE(copied->childAtIndex(0), text);
  EXPECT_EQ(copied->XMLString(), "<b k=\"v\">t</b>");
  // The copy outlives nothing of the original and vice versa.
  doc.reset();
  EXPECT_EQ(copied->stringValue(), "t");
  EXPECT_EQ(copiedAttribute->XMLString(), " k=\"v\"");
}

TEST(XMLNodeTest, PlainNodesRefuseSetStringValue) {
  auto doc = parse("<a>t</a>");
  EXPECT_THROW(doc->rootElement()->childAtIndex(0)->setStringValue("x"), platform::Exception);
}

TEST(XMLNodeTest, NamespaceNodeHasNoTreeNode) {
  auto ns = XMLNode::namespaceWithName("media", "http://search.yahoo.com/mrss/");
  EXPECT_EQ(ns->kind(), XMLNode::Kind::Namespace);
  EXPECT_EQ(ns->name(), "media");
  EXPECT_EQ(ns->stringValue(), "http://search.yahoo.com/mrss/");
  try {
    ns->children();
    FAIL() << "expected an invariant failure";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(), "XMLNode does not have attached libxml2 _node.");
  }
}

}  // namespace
}  // namespace core
