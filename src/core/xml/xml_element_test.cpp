#include "core/xml/xml_element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/xml/xml_document.h"

namespace core {
namespace {

TEST(XMLElementTest, AttributesInOrderAndByLocalName) {
  auto doc = XMLDocument::createWithXMLString(
      "<link xmlns:x=\"urn:x\" rel=\"alternate\" x:type=\"text/html\" href=\"http://a/\"/>", 0);
  ASSERT_TRUE(doc);
  XMLElement* link = doc->rootElement();
  auto attributes = link->attributes();
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0]->name(), "rel");
  EXPECT_EQ(attributes[1]->name(), "type");
  EXPECT_EQ(attributes[1]->prefix(), "x");
  EXPECT_EQ(attributes[1]->kind(), XMLNode::Kind::Attribute);
  EXPECT_EQ(attributes[2]->stringValue(), "http://a/");
  EXPECT_EQ(link->attributeForName("type"), attributes[1]);
  EXPECT_EQ(link->attributeForName("href"), attributes[2]);
  EXPECT_EQ(link->attributeForName("HREF"), nullptr);
  EXPECT_EQ(link->attributeForName("url"), nullptr);
  EXPECT_EQ(attributes[2]->parent(), link);
}

// An attribute's value read in place is the one its wrapper gives, whatever the attribute
// holds, and names viewed in place are the names.
TEST(XMLElementTest, AttributeValuesAndNamesReadInPlaceMatchTheWrappers) {
  auto doc = XMLDocument::createWithXMLString(
      "<!DOCTYPE e [<!ENTITY ent \"entity text\">]>"
      "<e xmlns:x=\"urn:x\" plain=\"http://a/\" empty=\"\" refs=\"a &amp; b &#233;\" "
      "named=\"x &ent; y\" x:prefixed=\"p\">text</e>",
      0);
  ASSERT_TRUE(doc);
  XMLElement* e = doc->rootElement();
  for (const char* name : {"plain", "empty", "refs", "named", "prefixed", "x:prefixed", "none"}) {
    XMLNode* attribute = e->attributeForName(name);
    EXPECT_EQ(e->valueOfAttribute(name),
              attribute ? attribute->stringValue() : std::optional<std::string>())
        << name;
  }
  // Read together, in any order and with names repeated, each value is the same.
  const std::string_view names[] = {"none", "refs", "plain", "empty", "prefixed", "refs", "named"};
  std::optional<std::string> values[std::size(names)];
  std::fill(std::begin(values), std::end(values), "stale");
  e->valuesOfAttributes(names, values);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(values[i], e->valueOfAttribute(names[i])) << names[i];
  }
  // Two attributes of one local name: the first decides, as it does alone.
  auto twice = XMLDocument::createWithXMLString(
      "<l xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:href=\"1\" b:href=\"2\" rel=\"\" />", 0);
  ASSERT_TRUE(twice);
  const std::string_view linkNames[] = {"rel", "href"};
  std::optional<std::string> linkValues[2];
  twice->rootElement()->valuesOfAttributes(linkNames, linkValues);
  EXPECT_EQ(linkValues[0], std::nullopt);
  EXPECT_EQ(linkValues[1], "1");
  EXPECT_EQ(e->valueOfAttribute("named"), "x entity text y");
  EXPECT_EQ(e->valueOfAttribute("empty"), std::nullopt);
  EXPECT_EQ(e->nameView(), "e");
  EXPECT_EQ(e->attributeForName("prefixed")->nameView(), "prefixed");
  EXPECT_EQ(e->childAtIndex(0)->nameView(), e->childAtIndex(0)->name());
  EXPECT_EQ(doc->nameView(), "");
  auto ns = XMLNode::namespaceWithName("m", "urn:m");
  EXPECT_EQ(ns->nameView(), "m");
}

// The entries of an Atom feed are what "./atom:feed/atom:entry" finds.
TEST(XMLElementTest, ElementsForLocalNameFindWhatTheXPathFinds) {
  constexpr const char* kAtom = "http://www.w3.org/2005/Atom";
  const std::string documents[] = {
      "<feed xmlns='http://www.w3.org/2005/Atom'><entry/><title/><entry><entry/></entry>"
      "<x:entry xmlns:x='urn:x'/><entry xmlns=''/><a:entry xmlns:a='http://www.w3.org/2005/Atom'/>"
      "<Entry/><!-- <entry/> --><entry/></feed>",
      "<a:feed xmlns:a='http://www.w3.org/2005/Atom'><a:entry/><entry/></a:feed>",
      "<feed><entry/></feed>",
  };
  for (const std::string& xml : documents) {
    auto doc = XMLDocument::createWithXMLString(xml, 0);
    ASSERT_TRUE(doc) << xml;
    const std::vector<XMLNode*> expected =
        doc->nodesForXPath("./atom:feed/atom:entry", {{"atom", kAtom}});
    XMLElement* root = doc->rootElement();
    for (std::size_t most : {std::size_t(0), std::size_t(1), std::size_t(100)}) {
      std::vector<XMLElement*> found;
      if (root->URI() == kAtom) found = root->elementsForLocalName("entry", kAtom, most);
      const std::vector<XMLNode*> wanted(expected.begin(),
                                         expected.begin() + std::min(most, expected.size()));
      EXPECT_EQ(std::vector<XMLNode*>(found.begin(), found.end()), wanted) << xml << " " << most;
    }
  }
}

TEST(XMLElementTest, ElementsForNameMatchesChildElementsByLocalName) {
  auto doc = XMLDocument::createWithXMLString(
      "<item xmlns:media=\"urn:m\"><link>1</link><title>t</title><media:link>2</media:link>"
      "<x><link>deeper</link></x></item>",
      0);
  ASSERT_TRUE(doc);
  auto links = doc->rootElement()->elementsForName("link");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0]->stringValue(), "1");
  EXPECT_EQ(links[1]->stringValue(), "2");
  EXPECT_EQ(links[1]->prefix(), "media");
  EXPECT_TRUE(doc->rootElement()->elementsForName("missing").empty());
}

// Among the first children, counted as children() counts them: a processing instruction
// has no wrapper and does not count; text and comments do.
TEST(XMLElementTest, ElementsForNameAmongTheFirstChildren) {
  auto doc = XMLDocument::createWithXMLString(
      "<feed>t<link>1</link><!--c--><?pi x?><link>2</link><x/><link>3</link></feed>", 0);
  ASSERT_TRUE(doc);
  XMLElement* feed = doc->rootElement();
  ASSERT_EQ(feed->children().size(), 6u);
  const std::vector<std::pair<std::size_t, std::vector<std::string>>> cases = {
      {0, {}},         {1, {}},         {2, {"1"}},           {3, {"1"}},
      {4, {"1", "2"}}, {5, {"1", "2"}}, {6, {"1", "2", "3"}}, {100, {"1", "2", "3"}},
  };
  for (const auto& [first, expected] : cases) {
    std::vector<std::string> found;
    for (XMLElement* link : feed->elementsForName("link", first)) {
      found.push_back(link->stringValue().value_or(""));
    }
    EXPECT_EQ(found, expected) << first;
  }
}

TEST(XMLElementTest, CreatedElements) {
  auto element = XMLNode::elementWithName("entry", "x < y");
  EXPECT_EQ(element->stringValue(), "x < y");
  element->setStringValue(std::string(" more"));
  EXPECT_EQ(element->stringValue(), "x < y more");
  EXPECT_EQ(element->childCount(), 1u);  // libxml2 merged the texts
  EXPECT_THROW(element->setStringValue(std::nullopt), platform::Exception);

  auto atom = XMLNode::elementWithNameURI("feed", "http://www.w3.org/2005/Atom");
  EXPECT_EQ(atom->URI(), "http://www.w3.org/2005/Atom");
  EXPECT_EQ(atom->prefix(), std::nullopt);

  auto media = XMLNode::elementWithName("thumbnail");
  media->addNamespace(*XMLNode::namespaceWithName("media", "urn:m"));
  EXPECT_EQ(media->prefix(), "media");
  EXPECT_EQ(media->URI(), "urn:m");
}

TEST(XMLElementTest, AddChildMovesWrappersToTheNewOwner) {
  auto doc = XMLDocument::createWithXMLString("<feed/>", 0);
  ASSERT_TRUE(doc);
  auto entry = XMLNode::elementWithName("entry");
  XMLElement* title = entry->subelement("title");
  title->setStringValue(std::string("T"));
  XMLNode* text = title->childAtIndex(0);
  XMLNode* added = doc->rootElement()->addChild(std::move(entry));
  EXPECT_EQ(added->rootDocument(), doc.get());
  EXPECT_EQ(title->rootDocument(), doc.get());
  EXPECT_EQ(doc->nodesForXPath("//title/text()").front(), text);
  EXPECT_EQ(doc->XMLString(), "<feed><entry><title>T</title></entry></feed>");

  // A text added after a text is merged into it; the existing wrapper stays.
  XMLNode* merged = title->addChild(doc->nodesForXPath("//title/text()").front()->copy());
  EXPECT_EQ(merged, text);
  EXPECT_EQ(title->stringValue(), "TT");
}

// Wrappers are kept many to a block: those of a large tree, and those a detached tree made
// before it was added, stay valid and unique, and new ones follow after the move.
TEST(XMLElementTest, ManyWrappersStayWithTheirOwnerAcrossAdds) {
  std::string markup = "<feed>";
  for (int i = 0; i < 70; ++i) markup += "<e>" + std::to_string(i) + "</e>";
  markup += "</feed>";
  auto doc = XMLDocument::createWithXMLString(markup, 0);
  ASSERT_TRUE(doc);
  std::vector<XMLElement*> docChildren = doc->rootElement()->childElements();
  ASSERT_EQ(docChildren.size(), 70u);

  auto list = XMLNode::elementWithName("list");
  for (int i = 0; i < 40; ++i) list->subelement("x")->setStringValue(std::to_string(i));
  std::vector<XMLElement*> listChildren = list->childElements();  // made before the add
  ASSERT_EQ(listChildren.size(), 40u);
  XMLNode* added = doc->rootElement()->addChild(std::move(list));

  EXPECT_EQ(doc->rootElement()->childElements().back(), added);
  EXPECT_EQ(static_cast<XMLElement*>(added)->childElements(), listChildren);
  EXPECT_EQ(doc->rootElement()->childElements().front(), docChildren.front());
  for (int i = 0; i < 70; ++i) EXPECT_EQ(docChildren[i]->stringValue(), std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(listChildren[i]->stringValue(), std::to_string(i));
    EXPECT_EQ(listChildren[i]->rootDocument(), doc.get());
  }
  // Wrappers made after the add (the texts) belong to the document as well.
  std::vector<XMLNode*> texts = doc->nodesForXPath("//x/text()");
  ASSERT_EQ(texts.size(), 40u);
  EXPECT_EQ(texts[39]->parent(), listChildren[39]);
  EXPECT_EQ(doc->nodesForXPath("//x/text()"), texts);
}

TEST(XMLElementTest, AddChildRefusals) {
  auto doc = XMLDocument::createWithXMLString("<a k=\"1\"><b/></a>", 0);
  ASSERT_TRUE(doc);
  XMLElement* a = doc->rootElement();

  // A copied attribute of a name the element already has would free the one in use.
  XMLNode* k = a->attributeForName("k");
  EXPECT_THROW(a->addChild(k->copy()), platform::Exception);
  EXPECT_EQ(k->stringValue(), "1");

  auto other = XMLDocument::createWithXMLString("<c/>", 0);
  try {
    a->addChild(std::move(other));
    FAIL() << "expected an invariant failure";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(),
              "Cannot addChild with a node that already is part of a document. Copy it first!");
  }

  // A detached tree cannot be added below one of its own nodes.
  auto root = XMLNode::elementWithName("r");
  XMLElement* child = root->subelement("c");
  EXPECT_THROW(child->addChild(std::move(root)), platform::Exception);

  // An attribute copied from elsewhere is taken when the name is free.
  auto source = XMLDocument::createWithXMLString("<s url=\"http://x/\"/>", 0);
  XMLNode* url = a->addChild(source->rootElement()->attributeForName("url")->copy());
  EXPECT_EQ(a->attributeForName("url"), url);
  EXPECT_EQ(a->XMLString(), "<a k=\"1\" url=\"http://x/\"><b></b></a>");
}

}  // namespace
}  // namespace core
