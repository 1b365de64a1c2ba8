/*
 * Checks the converter and the free string functions against tables of input and expected output;
 * each test walks its Case array and streams the input into a failing expectation. The converter
 * tests lean on platform::ScopedLogCapture to read the "Please add this entity" lines, and on the
 * regex kit to build expected output independently of the converter's own scanning.
 */
#include "core/html_entities.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/regex.h"
#include "platform/base/log.h"

namespace core {
namespace {

// One table row: C strings so that raw bytes, including ill-formed UTF-8, can be written with
// escapes.
struct Case {
  const char* input;
  const char* expected;
};

// Covers the one-pass rule: "&amp;lt;" yields "&lt;" and stops, because the "&" produced by a
// reference is never rescanned. It also covers table references, numeric references outside the
// table, and text without a reference, which must come back byte for byte even when it is not
// valid UTF-8.
TEST(HTMLEntitiesConverterTest, ConvertsTableReferencesInOnePass) {
  static const Case kCases[] = {
      {"Caf&eacute; &amp; bar", "Caf\xC3\xA9 & bar"},
      {"Fish &amp; Chips &amp; Peas", "Fish & Chips & Peas"},
      // What a reference becomes is never converted again.
      {"&amp;lt;", "&lt;"},
      {"&amp;eacute;", "&eacute;"},
      {"&amp;amp;", "&amp;"},
      {"&#8217;s", "'s"},
      {"&rsquo;&#8221;&ldquo;", "'\"\xE2\x80\x9C"},
      {"a&nbsp;b&#160;c",
       "a b\xC2\xA0"
       "c"},
      {"1&ndash;2&#8211;3&shy;4",
       "1-2\xE2\x80\x93"
       "3-4"},
      {"&#8820;&#8821;", "\xE2\x89\xB4\xE2\x89\xB5"},
      {"&#038;&#38;&#34;&#039;&#124;&#60;&#62;", "&&\"'|<>"},
      {"&copy; &euro; &hellip; &sum;", "\xC2\xA9 \xE2\x82\xAC \xE2\x80\xA6 \xE2\x88\x91"},
      {"no references", "no references"},
      {"R&D; & more", "R&D; & more"},
      {"&;", "&;"},
      {"&&amp;", "&&"},
      {"&amp&lt;", "&amp<"},
      {"&;&amp;", "&;&"},
      {"x &amp", "x &amp"},
      {"&am p;", "&am p;"},
      {"&#8217;&#x41;;", "'A;"},
      // Numeric references outside the table are their characters, as a page reads them;
      // one to a character XML forbids, or no number, stays.
      {"It&#146;s &#233;t&#xE9; &#X1F600;", "It\xE2\x80\x99s \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"&#129;&#0;&#8;&#xD800;&#1114112;&#99999999999;&#x;&#12a;",
       "\xC2\x81&#0;&#8;&#xD800;&#1114112;&#99999999999;&#x;&#12a;"},
      // Text with a reference is rebuilt with U+FFFD for each ill-formed UTF-8 sequence;
      // text without one is kept as it is.
      {"\xFF &amp; \xC3", "\xEF\xBF\xBD & \xEF\xBF\xBD"},
      {"\xE0\x80\xAF&lt;\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no reference \xFF", "no reference \xFF"},
  };
  HTMLEntitiesConverter converter;
  for (const Case& c : kCases) {
    EXPECT_EQ(converter.convertEntiesInString(c.input), c.expected) << c.input;
  }
}

// A fresh capture per case keeps one case's log line from satisfying the next case's check.
TEST(HTMLEntitiesConverterTest, KeepsAndLogsUnknownOrUpperCaseNames) {
  static const Case kCases[] = {
      {"&EACUTE;", "&EACUTE;"},
      {"&hearts; &AMP;", "&hearts; &AMP;"},
      {"&#xZ1; caf&eacute;", "&#xZ1; caf\xC3\xA9"},
  };
  HTMLEntitiesConverter converter;
  for (const Case& c : kCases) {
    platform::ScopedLogCapture capture;
    EXPECT_EQ(converter.convertEntiesInString(c.input), c.expected) << c.input;
    std::string first = c.input;
    // The expected log names the first unknown reference of the text, so the input is cut after
    // its first ";": "&hearts; &AMP;" expects "&hearts;", and "&#xZ1; caf&eacute;" expects
    // "&#xZ1;".
    first = first.substr(0, first.find(';') + 1);
    EXPECT_TRUE(capture.contains("Please add this entity to our dictionary: " + first)) << c.input;
  }
}

// A long run of unknown references, known ones and text between them comes out whole, and
// the unknown ones are counted in one log line.
TEST(HTMLEntitiesConverterTest, KeepsLongRunsOfUnknownReferencesAndCountsThem) {
  // Each of the 500 rounds brings two "&eN;", one "&;" and, when i is a multiple of 3, one "&b;",
  // all unknown: 1000 + 500 + 167, plus the final "&e;", gives 1668. The log names "&e0;" and 1667
  // more; "&eacute" has no ";", so it is not a reference and is kept.
  std::string input;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    const std::string unknown = "&e" + std::to_string(i) + ";";
    input += unknown + unknown + "&amp;" + (i % 3 ? "" : "a&b; ") + "&;&eacute";
    expected += unknown + unknown + "&" + (i % 3 ? "" : "a&b; ") + "&;&eacute";
  }
  input += "&e;";
  expected += "&e;";
  platform::ScopedLogCapture capture;
  EXPECT_EQ(HTMLEntitiesConverter().convertEntiesInString(input), expected);
  EXPECT_TRUE(capture.contains(
      "Please add this entity to our dictionary: &e0; (and 1667 more unknown references)"));
}

// The references are what the expression "&[#a-zA-Z0-9]*;" finds, and the text between them
// comes out as the regex kit cuts it.
// Names that begin and end as known ones do, or are one character long, are told apart
// from them: by the converter, and by the table of every HTML name.
TEST(HTMLEntitiesConverterTest, TellsNamesThatShareTheirEndsWithKnownOnes) {
  // "&eacutee;", "&ee;" and "&e;" begin and end with the letters of "eacute", and "&np;" with
  // those of "nbsp", so the ends filter lets them through and the lookup must refuse them. "&#08;"
  // and "&#8;" name a control XML forbids and stay, while "&#0038;" still decodes.
  static const Case kCases[] = {
      {"&eacute;&eacutee;&ee;&e;", "\xC3\xA9&eacutee;&ee;&e;"},
      {"&#038;&#08;&#0038;&#8;", "&&#08;&&#8;"},
      {"&sum;&sm;&nbsp;&np;", "\xE2\x88\x91&sm; &np;"},
  };
  HTMLEntitiesConverter converter;
  for (const Case& c : kCases) {
    EXPECT_EQ(converter.convertEntiesInString(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(htmlEntityCharacter("sup1"), U'\u00B9');
  EXPECT_EQ(htmlEntityCharacter("frac14"), U'\u00BC');
  EXPECT_EQ(htmlEntityCharacter("thetasym"), U'\u03D1');
  // Most of these share first and last characters with known names ("sp1" with "sup1", "fac14"
  // with "frac14"), so only the full lookup rejects them. The empty name is refused by mayHold
  // before indexOf reads its ends.
  for (const char* unknown : {"s1", "sp1", "fac14", "thetasm", "t", "", "eacute1"}) {
    EXPECT_FALSE(htmlEntityCharacter(unknown)) << unknown;
  }
}

// The converter's result on the whole text must equal the regex pieces with each matched reference
// converted alone. This pins both where references are cut and how the text between them,
// including broken UTF-8, is handled.
TEST(HTMLEntitiesConverterTest, CutsTheTextAsTheReferenceExpression) {
  static const char* const kTexts[] = {
      "Caf&eacute; &amp; bar &unknown; &#8217;s",
      "&&amp;&amp&lt;&;&#;&#x41;;&am p;",
      "R&D; & more & &amp",
      "\xFF &amp; \xC3 &lt;\xED\xA0\x80&gt;",
      "\xE2\x80 no reference & here",
  };
  static constexpr const char* kReference = "&[#a-zA-Z0-9]*;";
  // Captures the unknown-reference log lines these texts produce; their content is not checked
  // here.
  platform::ScopedLogCapture quiet;
  HTMLEntitiesConverter converter;
  for (const char* text : kTexts) {
    const std::vector<std::string> pieces = componentsSeparatedByRegex(text, kReference);
    const std::vector<std::string> references = componentsMatchedByRegex(text, kReference);
    ASSERT_EQ(pieces.size(), references.size() + 1) << text;
    std::string expected = pieces[0];
    for (std::size_t i = 0; i < references.size(); ++i) {
      // Converting a reference alone also applies the U+FFFD rebuilding rule to it, so this
      // expectation only holds if that rule treats every piece the same as the whole text does.
      expected += converter.convertEntiesInString(references[i]) + pieces[i + 1];
    }
    EXPECT_EQ(converter.convertEntiesInString(text), expected) << text;
  }
}

// Each thread builds its own converter, so if this is the first use in the process, the shared
// table is built under concurrent first calls; every thread must still see the full table.
TEST(HTMLEntitiesConverterTest, FirstUseFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back(
        [t, &results] { results[t] = HTMLEntitiesConverter().convertEntiesInString("&lt;&amp;"); });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, "<&");
}

// Encoding is not reference-aware: an existing "&amp;" gets its "&" encoded again. Line breaks and
// non-ASCII bytes pass through unchanged.
TEST(HTMLEntitiesStringTest, EncodesTheFiveSpecialCharacters) {
  static const Case kCases[] = {
      {"<a href=\"x\">Tom's</a>", "&lt;a href=&quot;x&quot;&gt;Tom&apos;s&lt;/a&gt;"},
      {"fish & chips", "fish &amp; chips"},
      {"&amp;", "&amp;amp;"},
      {"line\nbreak \xC3\xA9", "line\nbreak \xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringByEncodingXMLEntities(c.input), c.expected) << c.input;
  }
}

// Unlike the converter, decoding takes numeric references without ";" and maps a number that is
// not a scalar value to U+FFFD instead of keeping it; a name with no ";" is kept.
TEST(HTMLEntitiesStringTest, DecodesReferences) {
  static const Case kCases[] = {
      {"&#x41;&#66;", "AB"},
      {"&#zz;", "&#zz;"},
      {"&#xzz;", "&#xzz;"},
      {"&# x", "&# x"},
      {"fish & chips", "fish & chips"},
      {"&amp;lt;", "&lt;"},
      {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
      {"&nbsp;&ndash;&rsquo;", "\xC2\xA0\xE2\x80\x93\xE2\x80\x99"},
      {"&hearts;&Omega;&frac12;&yuml;&szlig;", "\xE2\x99\xA5\xCE\xA9\xC2\xBD\xC3\xBF\xC3\x9F"},
      {"&EACUTE; &Eacute;", "&EACUTE; \xC3\x89"},
      {"&eacute no semicolon", "&eacute no semicolon"},
      {"&#233 and &#xE9;", "\xC3\xA9 and \xC3\xA9"},
      // Numbers beyond 16 bits are whole characters, not truncated ones.
      {"&#128512;&#x1F600;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"&#0;&#xD800;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"trailing &", "trailing &"},
      {"&#", "&#"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringByDecodingXMLEntities(c.input), c.expected) << c.input;
  }
}

// Only the listed inline tags vanish outright, which is why "<b>" leaves a blank that collapsing
// then removes; "<" with no closing ">" stays as text.
TEST(HTMLEntitiesStringTest, StripsTags) {
  static const Case kCases[] = {
      {"<p>Hello <b>big</b> <em>world</em></p>", "Hello big world"},
      {"<strong>Bold</strong>face and <a>link</a>ed", "Boldface and linked"},
      {"one<br/>two<BR>three", "one two three"},
      {"no tags", "no tags"},
      {"a < b", "a < b"},
      {"  <div>\n\tx\xE2\x80\xA8y </div> ", "x y"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringByStrippingTags(c.input), c.expected) << c.input;
  }
}

// A vertical tab is not in the white-space set, so it stays; multibyte characters beside a run are
// kept whole.
TEST(HTMLEntitiesStringTest, CollapsesWhiteSpace) {
  static const Case kCases[] = {
      {"  a \t\n b  ", "a b"},
      {"a\xC2\x85\x0C\r\xE2\x80\xA9"
       "b",
       "a b"},
      {"\xC3\xA9  \xF0\x9F\x98\x80", "\xC3\xA9 \xF0\x9F\x98\x80"},
      {" \n ", ""},
      {"a\vb", "a\vb"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringByRemovingNewLinesAndWhitespace(c.input), c.expected) << c.input;
  }
}

// CR LF counts as one break, while LF followed by CR is two.
TEST(HTMLEntitiesStringTest, LineBreaksBecomeBRs) {
  static const Case kCases[] = {
      {"a\r\nb", "a<br />b"},
      {"a\n\nb", "a<br /><br />b"},
      {"a\rb\x0C"
       "c\xC2\x85"
       "d\xE2\x80\xA8"
       "e\xE2\x80\xA9",
       "a<br />b<br />c<br />d<br />e<br />"},
      {"a\n\r", "a<br /><br />"},
      {"plain", "plain"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(stringWithNewLinesAsBRs(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace core
