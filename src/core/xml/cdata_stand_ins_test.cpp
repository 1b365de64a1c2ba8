#include "core/xml/cdata_stand_ins.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

const std::string kText(300, 't');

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

  EXPECT_EQ(standIns->take("1"), std::nullopt);  // out of turn
  EXPECT_EQ(standIns->take(kText), std::nullopt);  // not a stand-in
  EXPECT_EQ(standIns->take("0"), kText);
  EXPECT_EQ(standIns->take("1"), "a\nb\nc");
  EXPECT_EQ(standIns->take("2"), "");
  EXPECT_FALSE(standIns->allTaken());
  EXPECT_EQ(standIns->take("3"), kText);
  EXPECT_TRUE(standIns->allTaken());
  EXPECT_EQ(standIns->take("4"), std::nullopt);
}

// Stand-ins are made only where their text outweighs the work of finding them.
TEST(CDATAStandInsTest, LittleCDATATextLeavesTheDocumentAsItIs) {
  std::string markup;
  for (int i = 0; i < 40; ++i) markup += "<item><title>t</title><link>http://x.example/</link></item>";
  EXPECT_FALSE(CDATAStandIns::of("<r>" + markup + "<a><![CDATA[short]]></a></r>"));
  EXPECT_FALSE(CDATAStandIns::of("<r>" + markup + "</r>"));
  EXPECT_TRUE(CDATAStandIns::of("<r>" + markup + "<a><![CDATA[" + std::string(2000, 'x') +
                                "]]></a></r>"));
  // Judged on the first bytes: a first section that goes on past them counts.
  EXPECT_TRUE(CDATAStandIns::of("<r><a><![CDATA[" + std::string(200000, 'x') + "]]></a>" +
                                markup + "</r>"));
}

}  // namespace
}  // namespace core
