#include "core/xml/cdata_stand_ins.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

const std::string kText(2500, 't');

// The parser reads each section's number in its place, in pieces of any size, and gets the
// real text back for the number it reports, in turn only.
TEST(CDATAStandInsTest, SectionsReadAsTheirNumbersAndGiveTheirTextBack) {
  const std::string xml = "<r a='x'><![CDATA[" + kText + "]]><b><![CDATA[a\r\nb\rc]]></b>" +
                          "<![CDATA[]]><![CDATA[" + kText + "]]></r>";
  auto standIns = CDATAStandIns::of(xml);
  ASSERT_TRUE(standIns);
  EXPECT_EQ(standIns->count(), 4u);
  const std::string expected =
      "<r a='x'><![CDATA[0]]><b><![CDATA[1]]></b><![CDATA[2]]><![CDATA[3]]></r>";
  EXPECT_EQ(standIns->readAll(), expected);

  auto again = CDATAStandIns::of(xml);
  std::string pieces;
  char byte;
  while (again->read(&byte, 1) == 1) pieces += byte;
  EXPECT_EQ(pieces, expected);

  auto text = [](const std::optional<CDATAStandIns::Text>& t) {
    if (!t) return std::string("(none)");
    return std::string(t->characterData ? "data " : "section ") + std::string(t->text);
  };
  EXPECT_EQ(text(standIns->take("1")), "(none)");  // out of turn
  EXPECT_EQ(text(standIns->take(kText)), "(none)");  // not a stand-in
  EXPECT_EQ(text(standIns->take("0")), "section " + kText);
  EXPECT_EQ(text(standIns->take("1")), "section a\nb\nc");
  EXPECT_EQ(text(standIns->take("2")), "section ");
  EXPECT_FALSE(standIns->allTaken());
  EXPECT_EQ(text(standIns->take("3")), "section " + kText);
  EXPECT_TRUE(standIns->allTaken());
  EXPECT_EQ(text(standIns->take("4")), "(none)");
}

// Long character data with references reads as a section holding its number, and gives
// back its text as the parser reads it; character data the parser reads otherwise, or
// that is short or without references, stays as it is.
TEST(CDATAStandInsTest, CharacterDataWithReferencesReadsAsASection) {
  const std::string filler(40, 'f');
  auto times = [](std::string_view piece, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += piece;
    return all;
  };
  const struct {
    const char* name;
    std::string data;
    std::string read;  // "" when it stays as it is
  } cases[] = {
      {"predefined", filler + "&lt;p&gt;a &amp; b &quot;c&quot; &apos;d&apos;",
       filler + "<p>a & b \"c\" 'd'"},
      {"numbers", filler + "&#233;&#xe9;&#xE9;&#x1F600;&#60;&#0000065;&#13;&#x9;",
       filler + "\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80<A\r\t"},
      {"line ends", filler + "a\r\nb\rc\n&amp;\r", filler + "a\nb\nc\n&\n"},
      {"brackets", filler + "]] ]>&amp;]", filler + "]] ]>&]"},
      {"non-ASCII", filler + "caf\xC3\xA9 \xEF\xBC\x8C &amp;",
       filler + "caf\xC3\xA9 \xEF\xBC\x8C &"},
      {"no reference", filler + "plain text", ""},
      {"short", "a &amp; b", ""},
      {"undeclared entity", filler + "&nbsp;&amp;", ""},
      {"reference to no character", filler + "&#0;&amp;", ""},
      {"reference to a surrogate", filler + "&#xD800;&amp;", ""},
      {"upper-case X", filler + "&#X41;", ""},
      {"too many digits", filler + "&#00000065;", ""},
      {"unterminated", filler + "&amp", ""},
      {"bare ampersand", filler + "& b", ""},
      {"]]>", filler + "&amp;]]>", ""},
      {"control character", filler + "&amp;\x01", ""},
      {"U+FFFF", filler + "&amp;\xEF\xBF\xBF", ""},
      // Long texts of references, line ends and plain runs, falling at every place of a
      // block of sixteen bytes.
      {"many references", times("&amp;&#x1F600;ab&#13;", 61),
       times("&\xF0\x9F\x98\x80" "ab\r", 61)},
      {"many line ends", times("&lt;x\r\n&#233;\ryz\r", 53), times("<x\n\xC3\xA9\nyz\n", 53)},
      {"a line end at the very end", filler + filler + "&gt;" + filler + "\r",
       filler + filler + ">" + filler + "\n"},
  };
  for (const auto& c : cases) {
    const std::string xml = "<r><a>" + c.data + "</a><b><![CDATA[" + std::string(5000, 's') +
                            "]]></b></r>";
    auto standIns = CDATAStandIns::of(xml);
    ASSERT_TRUE(standIns) << c.name;
    const bool swapped = !c.read.empty();
    EXPECT_EQ(standIns->count(), swapped ? 2u : 1u) << c.name;
    EXPECT_EQ(standIns->readAll(), swapped ? "<r><a><![CDATA[0]]></a><b><![CDATA[1]]></b></r>"
                                           : "<r><a>" + c.data + "</a><b><![CDATA[0]]></b></r>")
        << c.name;
    if (!swapped) continue;
    auto taken = standIns->take("0");
    ASSERT_TRUE(taken) << c.name;
    EXPECT_TRUE(taken->characterData) << c.name;
    EXPECT_EQ(taken->text, c.read) << c.name;
  }

  // After an error the parser leaves out the predefined references, and keeps the others.
  const std::string xml = "<r><a>" + filler + "&lt;b&gt; &#233;&#x3C; &amp;</a><b><![CDATA[" +
                          std::string(5000, 's') + "]]></b></r>";
  auto standIns = CDATAStandIns::of(xml);
  ASSERT_TRUE(standIns);
  auto taken = standIns->take("0", true);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, filler + "b \xC3\xA9< ");
}

// Stand-ins are made only where their text outweighs the work of finding them, in a
// document that is not small.
TEST(CDATAStandInsTest, LittleCDATATextLeavesTheDocumentAsItIs) {
  EXPECT_FALSE(CDATAStandIns::of("<r><a><![CDATA[" + std::string(3000, 'x') + "]]></a></r>"));
  std::string markup;
  for (int i = 0; i < 40; ++i) {
    markup += "<item><title>t</title><link>http://x.example/</link></item>";
  }
  EXPECT_FALSE(CDATAStandIns::of("<r>" + markup + "<a><![CDATA[short]]></a></r>"));
  EXPECT_FALSE(CDATAStandIns::of("<r>" + markup + "</r>"));
  EXPECT_TRUE(CDATAStandIns::of("<r>" + markup + "<a><![CDATA[" + std::string(3000, 'x') +
                                "]]></a></r>"));
  // Judged on the first bytes: a first section that goes on past them counts.
  EXPECT_TRUE(CDATAStandIns::of("<r><a><![CDATA[" + std::string(200000, 'x') + "]]></a>" +
                                markup + "</r>"));
}

}  // namespace
}  // namespace core
