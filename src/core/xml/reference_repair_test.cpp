#include "core/xml/reference_repair.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/xml/xml_document.h"
#include "platform/base/string_utils.h"

namespace core {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `text` (UTF-8) as UTF-16 bytes in the given order, without byte-order mark.
std::string utf16(const std::string& text, CodeUnits order) {
  std::string out;
  for (char16_t unit : platform::toUtf16(text)) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (order == CodeUnits::UTF16BE) {
      out += {high, low};
    } else {
      out += {low, high};
    }
  }
  return out;
}

struct Case {
  const char* input;
  const char* repaired;  // null: nothing to repair
};

const Case kCases[] = {
    // Resolvable references stay.
    {"Tom &amp; Jerry &lt;3 &gt; &quot;x&quot; &apos;", nullptr},
    {"&#65;&#x41;&#x1F600;&#9;&#xE9;", nullptr},
    {"caf\xC3\xA9 & more", "caf\xC3\xA9 &amp; more"},
    // HTML entities become numeric references.
    {"a&nbsp;b", "a&#160;b"},
    {"testing &eacute; entity", "testing &#233; entity"},
    {"&hellip;&trade;&alpha;", "&#8230;&#8482;&#945;"},
    // An "&" that starts no resolvable reference is escaped, the text after it kept.
    {"?a=1&b=2", "?a=1&amp;b=2"},
    {"AT&T", "AT&amp;T"},
    {"fish & chips", "fish &amp; chips"},
    {"&amp", "&amp;amp"},
    {"&undeclared;", "&amp;undeclared;"},
    {"&EACUTE;", "&amp;EACUTE;"},
    {"&#0;&#xD800;&#xFFFE;&#x110000;", "&amp;#0;&amp;#xD800;&amp;#xFFFE;&amp;#x110000;"},
    {"&#99999999999999999999;", "&amp;#99999999999999999999;"},
    {"&#X41;&#;&#65", "&amp;#X41;&amp;#;&amp;#65"},
    {"&;&&", "&amp;;&amp;&amp;"},
    {"<a href=\"/?a=1&b=2\">x</a>", "<a href=\"/?a=1&amp;b=2\">x</a>"},
    // Comments, CDATA, processing instructions and the DOCTYPE are left alone.
    {"<![CDATA[a & b &nbsp;]]>", nullptr},
    {"<!-- a & b --><?pi & ?>", nullptr},
    {"<![CDATA[ & never closed", nullptr},
    {"<![CDATA[&]]>&", "<![CDATA[&]]>&amp;"},
    // The internal subset goes, and its entities with it: their references are repaired as
    // any other.
    {"<!DOCTYPE r [<!ENTITY foo \"x & y\"> <!-- ] > --> ]><r>&foo;</r>",
     "<!DOCTYPE r ><r>&amp;foo;</r>"},
    {"<!DOCTYPE r [<!ENTITY nbsp \"&#160;\">]><r>&nbsp;</r>", "<!DOCTYPE r ><r>&#160;</r>"},
    {"<!DOCTYPE r [<!ENTITY % p \"x\">]><r>&p;</r>", "<!DOCTYPE r ><r>&amp;p;</r>"},
    {"<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e 'x'>]><r/>", "<!DOCTYPE r SYSTEM \"r.dtd\" ><r/>"},
    {"<!DOCTYPE rss PUBLIC \"-//x//EN\" \"http://x/&a\"><r>&eacute;</r>",
     "<!DOCTYPE rss PUBLIC \"-//x//EN\" \"http://x/&a\"><r>&#233;</r>"},
    // Its quoted values, comments and processing instructions hide "]" however long.
    {"<!DOCTYPE r [<!ENTITY a \"a long value ] with < and ' in it, longer than a block\">"
     " <!ENTITY b 'x ] \"'>]><r>&a;</r>",
     "<!DOCTYPE r ><r>&amp;a;</r>"},
    {"<!DOCTYPE r [<?pi ] ' ?><!ENTITY c 'y'> <!-- ] ' \" --> <!ENTITY d \"]\">  ]><r>&c;</r>",
     "<!DOCTYPE r ><r>&amp;c;</r>"},
    {"<!DOCTYPE r [<!ENTITY e \"never closed ] <r>&e;</r> and the rest of the text",
     "<!DOCTYPE r "},
    // References to 128-159 name the Windows-1252 characters, as an HTML page reads them.
    {"don&#146;t &#x93;q&#X94; &#128;5 &#0150; &#x9f;&#130;&#159;",
     "don&#8217;t &#8220;q&amp;#X94; &#8364;5 &#8211; &#376;&#8218;&#376;"},
    {"<a t='&#133;'>&#x85;</a>", "<a t='&#8230;'>&#8230;</a>"},
    // The five that Windows-1252 leaves undefined stay, as do the numbers beside the range.
    {"&#129;&#x8D;&#143;&#144;&#157;&#127;&#160;&#x2019;", nullptr},
};

TEST(ReferenceRepairTest, RepairsOnlyTheReferencesLibxml2CannotResolve) {
  for (const Case& c : kCases) {
    const std::string input = c.input;
    std::optional<std::string> repaired = repairedReferences(bytesOf(input), CodeUnits::Bytes);
    if (!c.repaired) {
      EXPECT_FALSE(repaired) << c.input << " -> " << repaired.value_or("");
      continue;
    }
    ASSERT_TRUE(repaired) << c.input;
    EXPECT_EQ(*repaired, c.repaired) << c.input;
  }
}

TEST(ReferenceRepairTest, RepairsUTF16InItsOwnByteOrder) {
  for (CodeUnits order : {CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    for (const Case& c : kCases) {
      const std::string input = utf16(c.input, order);
      std::optional<std::string> repaired = repairedReferences(bytesOf(input), order);
      if (!c.repaired) {
        EXPECT_FALSE(repaired) << c.input;
        continue;
      }
      ASSERT_TRUE(repaired) << c.input;
      EXPECT_EQ(*repaired, utf16(c.repaired, order)) << c.input;
    }
  }
  // A trailing odd byte is kept.
  const std::string odd = utf16("&", CodeUnits::UTF16BE) + "\x26";
  EXPECT_EQ(repairedReferences(bytesOf(odd), CodeUnits::UTF16BE),
            utf16("&amp;", CodeUnits::UTF16BE) + "\x26");
}

// The internal subset is taken out up to the "]" that ends it, wherever its quoted values,
// comments and processing instructions fall against the blocks the scan reads at once: as
// the scan of UTF-16 text, unit by unit, finds it.
TEST(ReferenceRepairTest, TakesOutTheInternalSubsetWhereverItsPartsFall) {
  auto times = [](std::string_view piece, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += piece;
    return all;
  };
  const std::string shapes[] = {
      times("<!ENTITY e 'x'>", 5),
      times("<!ENTITY e \"x\">", 5),
      times("<!ENTITY e \"it's\"><!ENTITY f 'a \"b\"'>", 3),
      "<!ENTITY a \"x ] y\"> <!ENTITY b 'p ] \"q'> <!ENTITY c '<!-- ] ?>'>",
      "<!-- ] ' \" --> <!ENTITY c 'y'> <!--]-->",
      "<?pi ] ' \" ?><!ENTITY d \"]\"><?]?>",
      "<!ENTITY e '<!-- '> <!ENTITY f \"<?\"> <!- ] ' > ",
      "<x <a <!-x <!- ] ",
      "<!ENTITY g 'a long value of more than a block, ]]]] and \"\"\" in it'>",
      // Never ended.
      "<!ENTITY h \"never closed ] ",
      "<!ENTITY h 'never closed ] ",
      "<!-- never closed ] ",
      "<? never closed ] ",
  };
  for (const std::string& shape : shapes) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string input = "<!DOCTYPE r [" + std::string(offset, ' ') + shape +
                                "]>\n<r>&x; ] ' \" <!-- --> &amp;</r>" + std::string(20, ' ');
      const std::optional<std::string> bytes = repairedReferences(bytesOf(input), CodeUnits::Bytes);
      ASSERT_TRUE(bytes) << shape << offset;
      const std::string wide = utf16(input, CodeUnits::UTF16LE);
      EXPECT_EQ(repairedReferences(bytesOf(wide), CodeUnits::UTF16LE),
                utf16(*bytes, CodeUnits::UTF16LE))
          << shape << offset;
    }
  }
  const std::string ended = "<!DOCTYPE r [" + shapes[3] + "]><r>&x;</r>";
  EXPECT_EQ(repairedReferences(bytesOf(ended), CodeUnits::Bytes), "<!DOCTYPE r ><r>&amp;x;</r>");
}

// Pieces that repair alone, joined in a long random run at every offset: the scan finds each
// reference and markup start wherever it falls, across the edges of what it reads at once.
TEST(ReferenceRepairTest, RepairsLongRunsOfReferencesWhereverTheyFall) {
  const std::pair<std::string, std::string> pieces[] = {
      {"&lt;", "&lt;"},
      {"&gt;", "&gt;"},
      {"&amp;", "&amp;"},
      {"&quot;", "&quot;"},
      {"&apos;", "&apos;"},
      {"&#65;", "&#65;"},
      {"&#x1F600;", "&#x1F600;"},
      {"& ", "&amp; "},
      {"&lt ", "&amp;lt "},
      {"&qu ", "&amp;qu "},
      {"&ap ", "&amp;ap "},
      {"&am ", "&amp;am "},
      {"&quo;", "&amp;quo;"},
      {"&apo;", "&amp;apo;"},
      {"&quox;", "&amp;quox;"},
      {"&ampx", "&amp;ampx"},
      {"&ltx", "&amp;ltx"},
      {"&Lt;", "&amp;Lt;"},
      {"&nbsp;", "&#160;"},
      {"&eacute;", "&#233;"},
      {"&#0;", "&amp;#0;"},
      {"&foo;", "&amp;foo;"},
      // Unknown names, of ends some HTML name has or none has.
      {"&e1;", "&amp;e1;"},
      {"&eacutee;", "&amp;eacutee;"},
      {"&<![CDATA[& &nbsp;]]>", "&amp;<![CDATA[& &nbsp;]]>"},
      {"<![CDATA[& &nbsp;]]>", "<![CDATA[& &nbsp;]]>"},
      {"<!-- & -->", "<!-- & -->"},
      {"<?pi & ?>", "<?pi & ?>"},
      {"<p>", "<p>"},
      {"</p>", "</p>"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9 "},
      {"a few plain words ", "a few plain words "},
      {"x", "x"},
  };
  std::mt19937 random(56);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string input;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const auto& [piece, repaired] = pieces[pick(random)];
    input += piece;
    expected += repaired;
  }
  for (std::size_t offset = 0; offset < 20; ++offset) {
    const std::string padding(offset, 'y');
    EXPECT_EQ(repairedReferences(bytesOf(padding + input), CodeUnits::Bytes), padding + expected)
        << offset;
  }
  for (CodeUnits order : {CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    EXPECT_EQ(repairedReferences(bytesOf(utf16(input, order)), order), utf16(expected, order));
  }
  // At the very end, with nothing after it to read, cut short or not.
  const std::pair<std::string, std::string> ends[] = {
      {"&", "&amp;"},         {"&l", "&amp;l"},       {"&lt", "&amp;lt"},
      {"&g", "&amp;g"},       {"&a", "&amp;a"},       {"&amp", "&amp;amp"},
      {"&apo", "&amp;apo"},   {"&apos", "&amp;apos"}, {"&quot", "&amp;quot"},
      {"&lt;", "&lt;"},       {"&apos;", "&apos;"},   {"&quot;", "&quot;"},
  };
  for (const auto& [piece, repaired] : ends) {
    for (std::size_t offset : {0, 3, 11, 12, 13, 14, 15, 16, 17, 30}) {
      const std::string text = std::string(offset, 'y') + piece;
      std::optional<std::string> result = repairedReferences(bytesOf(text), CodeUnits::Bytes);
      EXPECT_EQ(result.value_or(text), std::string(offset, 'y') + repaired) << piece << offset;
    }
  }
}

// The five predefined references of text and attribute values become numeric ones, in
// every byte order; other references, and what is no text, stay as they are.
TEST(ReferenceRepairTest, NumbersThePredefinedReferencesOfTextAndAttributes) {
  const Case cases[] = {
      {"AT&amp;T &lt;b&gt; &quot;x&quot; &apos;y&apos;",
       "AT&#38;T &#60;b&#62; &#34;x&#34; &#39;y&#39;"},
      {"<a href='/?a=1&amp;b=&lt;' t=\"&quot;\">x</a>",
       "<a href='/?a=1&#38;b=&#60;' t=\"&#34;\">x</a>"},
      {"&#65;&#x41;&#60; &e; &amp &lt caf\xC3\xA9", nullptr},
      {"no references at all", nullptr},
      {"<![CDATA[&lt; &amp;]]><!-- &gt; --><?pi &quot; ?>&amp;",
       "<![CDATA[&lt; &amp;]]><!-- &gt; --><?pi &quot; ?>&#38;"},
      {"<!DOCTYPE r [<!ENTITY e '&lt;'> <!ATTLIST r a CDATA '&gt;'>]><r a='&amp;'>&e;&lt;</r>",
       "<!DOCTYPE r [<!ENTITY e '&lt;'> <!ATTLIST r a CDATA '&gt;'>]><r a='&#38;'>&e;&#60;</r>"},
      {"<![CDATA[ &lt; never closed", nullptr},
      // At the very end, with nothing after it to read.
      {"x&apos;", "x&#39;"},
  };
  for (const Case& c : cases) {
    for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
      auto in = [units](const std::string& text) {
        return units == CodeUnits::Bytes ? text : utf16(text, units);
      };
      const std::string input = in(c.input);
      std::optional<std::string> numbered = numberedReferences(bytesOf(input), units);
      if (!c.repaired) {
        EXPECT_FALSE(numbered) << c.input << " -> " << numbered.value_or("");
        continue;
      }
      ASSERT_TRUE(numbered) << c.input;
      EXPECT_EQ(*numbered, in(c.repaired)) << c.input;
    }
  }
}

// Repaired and numbered in one pass: what the two passes give one after the other.
TEST(ReferenceRepairTest, RepairsAndNumbersInOnePassAsInTwo) {
  std::vector<std::string> inputs;
  for (const Case& c : kCases) inputs.emplace_back(c.input);
  for (const char* extra :
       {"<r a='&amp; &quot;x&quot; &nbsp; & &#0;'>&lt;&gt;&amp;&apos;&quot;&eacute;&foo;&</r>",
        "<!DOCTYPE r [<!ENTITY e '&lt;'>]><r>&e; &lt; &amp;amp;</r><!-- &lt; --><![CDATA[&lt;]]>",
        "&", "&lt", "&lt;", "x&apos;", "&#60;&#x3C;", "<?pi &amp; ?>&gt;"}) {
    inputs.emplace_back(extra);
  }
  // Bare ampersands, each of which grows five-fold: the output outgrows its first room.
  inputs.emplace_back(300, '&');
  std::mt19937 random(56);
  const char* pieces[] = {"&lt;", "&amp;", "&quot;", "& ", "&nbsp;", "&#0;", "<!-- & -->",
                          "<![CDATA[&lt;]]>", "<p>", "text ", "&apos;", "&gt",
                          "&e1;", "&eacutee;"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int k = 0; k < 20; ++k) {
    std::string run;
    for (int i = 0; i < 200; ++i) run += pieces[pick(random)];
    inputs.push_back(run);
  }
  for (const std::string& text : inputs) {
    for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
      const std::string input = units == CodeUnits::Bytes ? text : utf16(text, units);
      const std::string repaired =
          repairedReferences(bytesOf(input), units).value_or(input);
      const std::string twoPasses = numberedReferences(bytesOf(repaired), units).value_or(repaired);
      const std::optional<std::string> onePass =
          repairedAndNumberedReferences(bytesOf(input), units);
      EXPECT_EQ(onePass.value_or(input), twoPasses) << text;
      EXPECT_EQ(onePass.has_value(), twoPasses != input) << text;
    }
  }
}

// ` a0="x" a1="x" ...`: the attributes numbered [from, to), each after a blank.
std::string attributes(int from, int to, const std::string& value = "x") {
  std::string text;
  for (int i = from; i < to; ++i) text += " a" + std::to_string(i) + "=\"" + value + "\"";
  return text;
}

// ` xmlns:p0="urn:0" ...`: `count` namespace declarations, each after a blank.
std::string declarations(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  }
  return text;
}

struct TagCase {
  const char* name;
  std::string input;
  std::optional<std::string> repaired;  // nullopt: nothing to change
};

std::vector<TagCase> tagCases() {
  const int kept = kMaxAttributesPerElement;
  const std::string first = attributes(0, kept);
  return {
      {"as many as kept", "<e" + first + ">t</e>", std::nullopt},
      {"one more", "<e" + first + attributes(kept, kept + 1) + ">t</e>", "<e" + first + ">t</e>"},
      {"many more, empty tag, blanks before its end",
       "<e" + first + attributes(kept, 1000) + " \n/><f" + attributes(0, 3) + "/>",
       "<e" + first + " \n/><f" + attributes(0, 3) + "/>"},
      {"blanks around \"=\", single quotes and \">\" inside values",
       "<e" + first + " b \t= \n'1>2' c='>'>", "<e" + first + ">"},
      {"namespace declarations are kept and counted apart",
       "<e xmlns=\"u\"" + first + " xmlns:m=\"v\"" + attributes(kept, kept + 5) + " xmlns:n='w'>",
       "<e xmlns=\"u\"" + first + " xmlns:m=\"v\" xmlns:n='w'>"},
      {"references of kept values repaired, of dropped ones dropped",
       "<e" + attributes(0, kept, "&nbsp;") + attributes(kept, kept + 2, "&nbsp;") + ">&eacute;",
       "<e" + attributes(0, kept, "&#160;") + ">&#233;"},
      // Past the bound, what readers need stays: the first of each name they read, the
      // default namespace and the declarations of the prefixes they read.
      {"the first of each attribute readers read",
       "<e" + first + " b='1' url='u' c='2' url='v' href='h' medium='image'>",
       "<e" + first + " url='u' href='h' medium='image'>"},
      {"the default namespace and the prefixes readers read",
       "<e" + declarations(kept) + " xmlns='u' xmlns:zz='z' xmlns:media='m' xmlns:media='n'/>",
       "<e" + declarations(kept) + " xmlns='u' xmlns:media='m'/>"},
      {"the first declaration of each prefix the document's names are written with",
       "<e" + declarations(kept) + " xmlns:zz='z' xmlns:used='u' xmlns:used='v' xmlns:at='a'>" +
           "<!-- <zz:x/> --><![CDATA[<zz:x/>]]><?pi <zz:x/>?><used:x at:b='1'/></e>",
       "<e" + declarations(kept) + " xmlns:used='u' xmlns:at='a'>" +
           "<!-- <zz:x/> --><![CDATA[<zz:x/>]]><?pi <zz:x/>?><used:x at:b='1'/></e>"},
      {"each element counts its own",
       "<e" + first + "><f" + first + attributes(kept, kept + 1) + "/></e>",
       "<e" + first + "><f" + first + "/></e>"},
      // Where libxml2 stops reading a tag, nothing after that point is taken out of it.
      {"a value without quotes", "<e" + first + " b=1" + attributes(kept, kept + 3) + ">",
       std::nullopt},
      {"no blank between attributes: the tag ends after the first of them",
       "<e" + first + " b='1'c='2'" + attributes(kept, kept + 3) + ">",
       "<e" + first + "c='2'" + attributes(kept, kept + 3) + ">"},
      {"a \"<\" inside a dropped value ends the tag there, and opens one",
       "<e" + first + " b='x" + "<f" + first + " c=\"1\"/>' d='2'>",
       "<e" + first + " b='x" + "<f" + first + "/>' d='2'>"},
      {"a control character inside a value", "<e" + first + " b='\x01'" + attributes(kept, kept + 2) + ">",
       std::nullopt},
      {"a slash that does not end the tag", "<e" + first + " /" + attributes(kept, kept + 2) + ">",
       std::nullopt},
      // Values are scanned a block at a time: what stops one counts wherever it lies.
      {"a reference and the other quote deep in long values",
       "<e a='" + std::string(37, 'x') + "&nbsp;\"" + std::string(40, 'y') + "'" +
           attributes(1, kept) + " b=\"" + std::string(50, 'z') + "'\" c='1'>",
       "<e a='" + std::string(37, 'x') + "&#160;\"" + std::string(40, 'y') + "'" +
           attributes(1, kept) + ">"},
      {"a control character deep in a long value",
       "<e" + first + " b='" + std::string(33, 'x') + "\x01'" + attributes(kept, kept + 2) + ">",
       std::nullopt},
      {"a character XML forbids after others past ASCII in a long value",
       "<e" + first + " b='" + std::string(20, 'x') + "\xC3\xA9\xEF\xBF\xBE'" +
           attributes(kept, kept + 2) + ">",
       std::nullopt},
      {"a long value past ASCII, dropped", "<e" + first + " b='" + std::string(17, 'x') +
           "\xC3\xA9\xE2\x82\xAC" + std::string(30, 'y') + "'>",
       "<e" + first + ">"},
      // What only looks like a tag is left as it is.
      {"CDATA, comments, processing instructions, end tags and the DOCTYPE",
       "<![CDATA[<e" + first + " b='1'>]]><!--<e" + first + " b='1'>--><?pi <e" + first +
           " b='1'>?></e" + first + " b='1'><!DOCTYPE e [<!ATTLIST e" + first + " b CDATA '1'>]>",
       "<![CDATA[<e" + first + " b='1'>]]><!--<e" + first + " b='1'>--><?pi <e" + first +
           " b='1'>?></e" + first + " b='1'><!DOCTYPE e >"},
      {"text with a lone \"<\"", "a < b" + attributes(0, kept + 2), std::nullopt},
  };
}

// A start tag keeps its first attributes and namespace declarations, as many as an element
// keeps, in every byte order; the rest go with the blanks before them.
TEST(ReferenceRepairTest, StartTagsKeepTheirFirstAttributes) {
  for (const TagCase& c : tagCases()) {
    for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
      auto in = [units](const std::string& text) {
        return units == CodeUnits::Bytes ? text : utf16(text, units);
      };
      const std::string input = in(c.input);
      for (bool numbering : {false, true}) {
        const std::optional<std::string> repaired =
            numbering ? repairedAndNumberedReferences(bytesOf(input), units)
                      : repairedReferences(bytesOf(input), units);
        if (numbering && c.repaired && c.repaired->find('&') != std::string::npos) continue;
        ASSERT_EQ(repaired.has_value(), c.repaired.has_value()) << c.name;
        if (c.repaired) {
          EXPECT_EQ(*repaired, in(*c.repaired)) << c.name;
        }
      }
    }
  }
}

// What libxml2 builds of a document is the same with the attributes past the bound taken
// out of its bytes as with them in: the tree keeps no more of them either way.
TEST(ReferenceRepairTest, TakingAttributesOutChangesNoTree) {
  auto tree = [](const std::string& bytes) {
    std::unique_ptr<XMLDocument> doc = XMLDocument::createWithData(bytesOf(bytes), 0, nullptr);
    return doc ? doc->XMLStringWithOptions(0) : std::string("(none)");
  };
  for (const TagCase& c : tagCases()) {
    // Unresolvable references read otherwise once repaired, and a DOCTYPE has no place
    // inside an element: no concern here.
    if (c.input.find('&') != std::string::npos || c.input.find("<!DOCTYPE") != std::string::npos) {
      continue;
    }
    const std::string document = "<r>" + c.input + "</r>";
    const std::string repaired =
        repairedReferences(bytesOf(document), CodeUnits::Bytes).value_or(document);
    EXPECT_EQ(tree(repaired), tree(document)) << c.name;
  }
}

// `count` links, each as `link(i)` writes it.
template <typename Link>
std::string links(int count, Link link) {
  std::string text;
  for (int i = 0; i < count; ++i) text += link(i);
  return text;
}

// Each story keeps its first links, in every byte order; those past them go whole where
// they read plainly, and the count starts again with each item, entry, channel or feed.
TEST(ReferenceRepairTest, StoriesKeepTheirFirstLinks) {
  const int kept = kMaxLinksPerStory;
  auto empty = [](int i) { return "<link href='h" + std::to_string(i) + "'/>"; };
  auto texts = [](int i) { return "<link>h" + std::to_string(i) + "&amp;b</link >"; };
  auto atom = [](int i) {
    return "<atom:link rel=\"alternate\" href='h" + std::to_string(i) + "'/>";
  };
  const std::string plain = links(kept, empty);
  struct Case {
    const char* name;
    std::string input;
    std::string repaired;
    std::size_t leftOut;
  };
  const std::vector<Case> cases = {
      {"as many as kept", "<item>" + plain + "</item>", "<item>" + plain + "</item>", 0},
      {"empty tags past them",
       "<item>" + plain + links(kept + 3, empty).substr(plain.size()) + "<title>t</title></item>",
       "<item>" + plain + "<title>t</title></item>", 3},
      {"text and end tags, prefixed names",
       "<entry>" + links(kept, texts) + texts(kept) + "</entry><entry>" + links(kept + 1, atom) +
           "</entry>",
       "<entry>" + links(kept, texts) + "</entry><entry>" + links(kept, atom) + "</entry>", 2},
      {"each story counts its own",
       "<channel>" + plain + empty(0) + "<item>" + plain + empty(1) + "</item><item>" + empty(2) +
           "</item></channel>",
       "<channel>" + plain + "<item>" + plain + "</item><item>" + empty(2) + "</item></channel>",
       2},
      {"what does not read plainly stays",
       "<item>" + plain + "<link><b>x</b></link><link href=h/><link>x</other><link>x",
       "<item>" + plain + "<link><b>x</b></link><link href=h/><link>x</other><link>x", 0},
  };
  for (const Case& c : cases) {
    for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
      auto in = [units](const std::string& text) {
        return units == CodeUnits::Bytes ? text : utf16(text, units);
      };
      const std::string input = in(c.input);
      for (bool numbering : {false, true}) {
        RepairReport report;
        const std::optional<std::string> repaired =
            numbering ? repairedAndNumberedReferences(bytesOf(input), units, &report)
                      : repairedReferences(bytesOf(input), units, &report);
        EXPECT_EQ(report.linksLeftOut, c.leftOut) << c.name;
        // The numbered repair writes "&amp;" otherwise: only what goes is compared.
        if (!numbering) {
          EXPECT_EQ(repaired.value_or(input), in(c.repaired)) << c.name;
        }
      }
    }
  }
}

// `count` copies of `text`.
std::string times(int count, const std::string& text) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// A row of comments, or of empty elements no reader looks at, keeps its first ones; the
// blanks between them stay, and what is not such markup ends the row.
TEST(ReferenceRepairTest, RowsOfEmptyMarkupKeepTheirFirst) {
  const int kept = kMostEmptyMarkupInARow;
  struct Case {
    const char* name;
    std::string input;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"as many as kept", times(kept, "<x/>"), times(kept, "<x/>")},
      {"empty tags, blanks between", times(kept + 5, "<x/>\n"),
       times(kept, "<x/>\n") + times(5, "\n")},
      {"start and end tags, comments counted apart", times(kept + 2, "<y></y><!-- c --> "),
       times(kept, "<y></y><!-- c --> ") + times(2, " ")},
      {"a row without blanks: elements of other names, then comments counted apart",
       times(kept / 2 + 2, "<x/><y></y>") + times(kept + 1, "<!-- c -->") + "<x/>",
       times(kept / 2, "<x/><y></y>") + times(kept, "<!-- c -->")},
      {"text, other tags and references end a row",
       times(kept, "<x/>") + "t" + times(kept, "<x/>") + "<a>" + times(kept, "<x/>") + "</a>" +
           times(kept, "<x/>") + "&amp;" + times(kept, "<x/>"),
       times(kept, "<x/>") + "t" + times(kept, "<x/>") + "<a>" + times(kept, "<x/>") + "</a>" +
           times(kept, "<x/>") + "&amp;" + times(kept, "<x/>")},
      {"names readers read, prefixes and attributes stay",
       times(kept + 1, "<title/><p:x/><x a='1'/><x></y>"),
       times(kept + 1, "<title/><p:x/><x a='1'/><x></y>")},
      // No parser reads a processing instruction, nor an empty story past the first ones.
      {"processing instructions, counted apart", times(kept + 3, "<?p x?><!-- c -->"),
       times(kept, "<?p x?><!-- c -->") + times(3, "")},
      {"a row of processing instructions", times(kept + 3, "<?p a<b&c?>"),
       times(kept, "<?p a<b&c?>")},
      {"empty stories, counted apart from other empty elements",
       times(kept / 2 + 2, "<x/>") + times(kept + 3, "<item/>") + "t" +
           times(kept + 1, "<entry></entry>"),
       times(kept / 2 + 2, "<x/>") + times(kept, "<item/>") + "t" + times(kept, "<entry></entry>")},
      {"stories with attributes or prefixes, declarations stay",
       times(kept + 1, "<item a='1'/><p:item/><?xml-stylesheet href='s'?>"),
       times(kept + 1, "<item a='1'/><p:item/><?xml-stylesheet href='s'?>")},
  };
  for (const Case& c : cases) {
    for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
      auto in = [units](const std::string& text) {
        return units == CodeUnits::Bytes ? text : utf16(text, units);
      };
      const std::string input = in("<r>" + c.input + "</r>");
      for (bool numbering : {false, true}) {
        const std::optional<std::string> repaired =
            numbering ? repairedAndNumberedReferences(bytesOf(input), units)
                      : repairedReferences(bytesOf(input), units);
        if (!numbering) {
          EXPECT_EQ(repaired.value_or(input), in("<r>" + c.repaired + "</r>")) << c.name;
        }
      }
    }
  }
}

// A document of more parts of names than the parser takes in has its names bounded by the
// repair itself, as boundedNames() bounds them; one within the bound keeps them all.
TEST(ReferenceRepairTest, TheRepairBoundsTheNamesOfADocumentOfTooMany) {
  auto document = [](int names) {
    // The first start tags are not counted: four here, the rest elements of one name.
    std::string text = "<rss><channel><item><title>a &amp; b &eacute;</title>";
    for (std::size_t i = 4; i < kUncountedStartTags; ++i) text += "<f a='1'/>";
    for (int i = 0; i < names / 2; ++i) {
      text += "<e" + std::to_string(i) + " p" + std::to_string(i) + ":a='1'>t</e" +
              std::to_string(i) + ">";
    }
    return text + "</item></channel></rss>";
  };
  // "a" is counted too.
  const int counted = static_cast<int>(kMostNamesUnbounded) - 2;
  for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    auto in = [units](const std::string& text) {
      return units == CodeUnits::Bytes ? text : utf16(text, units);
    };
    for (int names : {counted, counted + 2}) {
      const std::string input = in(document(names));
      RepairReport report;
      const std::optional<std::string> repaired =
          repairedReferences(bytesOf(input), units, &report);
      ASSERT_TRUE(repaired);
      EXPECT_EQ(report.namesBounded, names > counted) << names;
      if (names > counted) {
        EXPECT_EQ(*repaired, boundedNames(bytesOf(input), units).value());
        EXPECT_LT(repaired->size(), input.size() / 2);
      } else {
        EXPECT_EQ(*repaired,
                  in(document(names).replace(document(names).find("&eacute;"), 8, "&#233;")));
      }
    }
  }
}

// Past the bound of names, tags of new names go as boundedNames() takes them out, and an
// empty element left without attributes (each of a new name) counts in a row of empty
// markup: the row keeps its first ones, without their attributes. One that keeps an
// attribute ends no row and counts in none.
TEST(ReferenceRepairTest, ElementsLeftWithoutAttributesCountInRowsOfEmptyMarkup) {
  const int kept = kMostEmptyMarkupInARow;
  // Enough names to be bounded: the first start tags uncounted, then elements of new names.
  std::string names = "<r>";
  for (std::size_t i = 1; i < kUncountedStartTags; ++i) names += "<f a='1'>t</f>";
  for (std::size_t i = 0; i <= kMostNamesUnbounded; ++i) {
    names += "<n" + std::to_string(i) + ">t</n" + std::to_string(i) + ">";
  }
  auto row = [](int count, const std::string& attribute) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "<f" + attribute + " b" + std::to_string(i) + "='1'/>";
    return text;
  };
  struct Case {
    const char* name;
    std::string row;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"every attribute goes", row(kept + 3, ""), times(kept, "<f/>")},
      {"an attribute let through stays", row(kept + 3, " a='1'"), times(kept + 3, "<f a='1'/>")},
  };
  for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    auto in = [units](const std::string& text) {
      return units == CodeUnits::Bytes ? text : utf16(text, units);
    };
    // Without a row, the same as boundedNames() gives.
    const std::string plain = in(names + "</r>");
    const std::optional<std::string> bounded = boundedNames(bytesOf(plain), units);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(repairedReferences(bytesOf(plain), units).value_or(plain), *bounded);
    EXPECT_TRUE(bounded->ends_with(in("t</r>")));
    for (const Case& c : cases) {
      const std::string input = in(names + c.row + "</r>");
      RepairReport report;
      const std::optional<std::string> repaired =
          repairedReferences(bytesOf(input), units, &report);
      ASSERT_TRUE(repaired) << c.name;
      EXPECT_TRUE(report.namesBounded);
      // Compared whole but not printed: the documents are long.
      const std::string expected =
          bounded->substr(0, bounded->size() - in("</r>").size()) + in(c.repaired + "</r>");
      EXPECT_EQ(repaired->size(), expected.size()) << c.name;
      EXPECT_TRUE(*repaired == expected) << c.name;
    }
  }
}

// Past the bound of names, a document in bytes is read by quicker steps for the tags it
// brings most (elements of new names around plain text, empty tags whose attributes all
// go, rows of them); in UTF-16 by the general ones alone. Both give the same, whatever
// the tags hold.
TEST(ReferenceRepairTest, PastTheBoundOfNamesBytesReadAsUTF16Does) {
  std::string names = "<r>";
  for (std::size_t i = 1; i < kUncountedStartTags; ++i) names += "<f a='1'>t</f>";
  for (std::size_t i = 0; i <= kMostNamesUnbounded; ++i) {
    names += "<n" + std::to_string(i) + ">t</n" + std::to_string(i) + ">";
  }
  // Each case is a tag pattern, "#" standing for a number new at each of its many copies
  // (more than a row of empty markup keeps).
  const char* const kPatterns[] = {
      "<x a#=\"1\"/>",           "<x a#='1' />",           "<x a#=\"1\" b#='2'/>",
      "<x  a# = \"1\"/>",         "<x a#=\"1&amp;2\"/>",    "<x a#=\"1 & 2\"/>",
      "<x a#=\"1\" url='u'/>",    "<x url='u' a#='1'/>",    "<x xmlns='u' a#='1'/>",
      "<x xmlns:p='u' a#='1'/>",  "<p:x a#='1'/>",          "<x p:a#='1'/>",
      "<item a#='1'/>",           "<y# a#='1'/>",           "<\xC3\xA9 a#='1'/>",
      "<x a\xC3\xA9#='1'/>",      "<x a#='1'></x>",         "<x a#='1'>",
      "<x a#='1\x01'/>",          "<x a#=1/>",              "<x a#='1'/>\n",
      "<n#>v</n#>",               "<n#>v</n# >",            "<n#>a &amp; b &eacute; c</n#>",
      "<n#>a & b</n#>",           "<n#></n#>",              "<n#><m#>v</m#></n#>",
      "<n#>v</m#>",               "</n#>",                  "<n#/>",
      "<n# />",                   "<n5>v</n5>",             "<title>v</title>",
      "<p:n#>v</p:n#>",           "<n\xC3\xA9#>v</n\xC3\xA9#>", "\n<n#>v</n#>\n",
      "<n#>v</n#><!-- c -->",     "<!-- c# -->",            "<link>v</link>",
      "<n#>v<![CDATA[<x>]]></n#>", "<n#>v<?pi#?></n#>",      "<n#>v",
      // Names let through ("f", "a"), and rows of empty markup of several kinds.
      "<f a#=\"1\"/>",            "<f a#='1' />",           "<f a='1' b#='2'/>",
      "<f b#='1' a='2'/>",        "<f/><n#></n#>",          "<f/><n#/>",
      "<f/><y# a#='1'/>",         "<f/><f a#='1'/>",        "<!-- c --><f a#='1'/>",
  };
  for (const char* pattern : kPatterns) {
    std::string tail;
    for (std::size_t i = 0; i < kMostEmptyMarkupInARow + 64; ++i) {
      std::string copy = pattern;
      for (std::size_t at; (at = copy.find('#')) != std::string::npos;) {
        copy.replace(at, 1, std::to_string(i));
      }
      tail += copy;
    }
    const std::string text = names + tail + "<x a='1'/></r>";
    RepairReport report;
    const std::optional<std::string> bytes = repairedReferences(bytesOf(text), CodeUnits::Bytes, &report);
    ASSERT_TRUE(bytes) << pattern;
    EXPECT_TRUE(report.namesBounded) << pattern;
    const std::string wide = utf16(text, CodeUnits::UTF16LE);
    const std::optional<std::string> units = repairedReferences(bytesOf(wide), CodeUnits::UTF16LE);
    ASSERT_TRUE(units) << pattern;
    // Compared whole but not printed: the documents are long.
    const std::string expected = platform::fromUtf16(std::u16string_view(
        reinterpret_cast<const char16_t*>(units->data()), units->size() / 2));
    EXPECT_EQ(bytes->size(), expected.size()) << pattern;
    EXPECT_TRUE(*bytes == expected) << pattern;
  }
}

TEST(ReferenceRepairTest, ByteOrderComesFromTheMark) {
  EXPECT_EQ(utf16ByteOrder(bytesOf("\xFF\xFE<\0")), CodeUnits::UTF16LE);
  EXPECT_EQ(utf16ByteOrder(bytesOf("\xFE\xFF\0<")), CodeUnits::UTF16BE);
  EXPECT_EQ(utf16ByteOrder(bytesOf(std::string("\0<\0r", 4))), CodeUnits::UTF16BE);
  EXPECT_EQ(utf16ByteOrder(bytesOf("")), CodeUnits::UTF16BE);
}

// Past the first names, the tags, attributes and processing instructions of new names go;
// the text they held stays, and so do names met before and the names readers read.
TEST(ReferenceRepairTest, BoundedNamesKeepTheFirstNamesAndThoseReadersRead) {
  const int bound = static_cast<int>(kMaxDistinctNames);
  auto element = [](const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
  };
  std::string first = "<r>";  // the root's name counts too
  for (int i = 1; i < bound; ++i) first += element("n" + std::to_string(i), "");
  const std::string kept = element("n5", "again") + element("media:thumbnail", "") +
                           "<item url='u' title='t'>" + element("title", "T") + "</item>";
  const std::string input = first + element("late", "text <inner>held</inner>") +
                            "<n7 lateattr='1' url='u'/><?latepi x?>" + kept + "</r>";
  const std::string expected =
      first + "text held" + "<n7 url='u'/>" + kept + "</r>";
  for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    auto in = [units](const std::string& text) {
      return units == CodeUnits::Bytes ? text : utf16(text, units);
    };
    const std::optional<std::string> bounded = boundedNames(bytesOf(in(input)), units);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(*bounded, in(expected));
    // Within the bound, nothing goes.
    EXPECT_FALSE(boundedNames(bytesOf(in(first + kept + "</r>")), units));
  }
}

// Past the bound of names, an element of a new name and plain text goes with both its
// tags, whatever follows the text, and the text keeps its repairs.
TEST(ReferenceRepairTest, BoundedNamesTakeOutBothTagsAroundPlainText) {
  std::string first = "<r>";
  for (std::size_t i = 1; i < kMaxDistinctNames; ++i) first += "<n" + std::to_string(i) + "/>";
  const struct {
    std::string late;
    std::string expected;
  } cases[] = {
      {"<late>a</late><n3>b</n3>", "a<n3>b</n3>"},
      {"<late>a &amp; b & c</late>", "a &amp; b &amp; c"},
      {"<late>a</later>", "a"},
      {"<late>a</lat0>", "a"},
      {"<late>a</lat>", "a</lat>"},  // a name readers read
      {"<late>a</late ><late>b</late>", "ab"},
      {"<late>a<n3>b</n3></late>", "a<n3>b</n3>"},
      {"<late>a</n3>", "a</n3>"},
  };
  for (CodeUnits units : {CodeUnits::Bytes, CodeUnits::UTF16LE, CodeUnits::UTF16BE}) {
    auto in = [units](const std::string& text) {
      return units == CodeUnits::Bytes ? text : utf16(text, units);
    };
    for (const auto& c : cases) {
      const std::optional<std::string> bounded =
          boundedNames(bytesOf(in(first + c.late + "</r>")), units);
      ASSERT_TRUE(bounded) << c.late;
      EXPECT_EQ(*bounded, in(first + c.expected + "</r>")) << c.late;
    }
  }
}

}  // namespace
}  // namespace core
