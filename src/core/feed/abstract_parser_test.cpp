#include "core/feed/abstract_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/html_entities.h"
#include "core/regex.h"
#include "platform/base/string_utils.h"

namespace core {
namespace {

// Texts for the item-finishing helpers: tags, quotes, line breaks of every kind that ICU's
// "." stops at, and ill-formed UTF-8, which the regex kit writes as U+FFFD.
const std::string_view kTexts[] = {
    "",
    "plain text",
    "line\r\nbreaks\rand\nmore\ttabs",
    "<p>Hi <img alt=\"x\" src='/img/a%20b.jpg'></p>",
    "<img src=\"a.png\"><img src=\"b.png\">",
    "<img\nsrc=\"broken.png\"> <img src=\"second.png\">",
    "<img src=\"no end <img src='b.png'>",
    "<img src=\"mixed' quotes\">",
    "<img src=\"\">",
    "<img src=",
    "<img src=\"",
    "<img src=\"a\nb\" src=\"c\">",
    "<img src=\"a\u0085b\"> <img src=\"c\">",
    "<img src=\"a\u2028b\"> <img src=\"d\">",
    "<img src=\"a\u2029b\"> <img src=\"e\">",
    "<img src=\"a\vb\"> <img src=\"f\">",
    "<img src=\"a\fb\"> <img src=\"g\">",
    "<img \u2028src=\"h\"><img src=\"i\">",
    "<img <img src=\"open\u2028<img src=\"j\">",
    "<img src=\"x\u2028\" src=\"k\"><img src=\"l\">",
    "<img data-src=\"z\" src=\"https://ok.example/q.png\">",
    "<IMG SRC=\"upper.png\"><img src = \"spaced.png\"><imgsrc=\"joined.png\">",
    "<<img src=\"double.png\">",
    "<img src=\"caf\xC3\xA9 \xF0\x9F\x98\x80.png\">",
    "<img src=\"bad \xFF\xFE bytes.png\">",
    "bad \xC3 lead <b>tag</b>\r\n",
    "\xE0\x80\xAF overlong \xED\xA0\x80 surrogate <i>x</i>\n",
    "a < b and c > d",
    "a > b < c",
    "<unclosed tag",
    "<a><b></b></a>",
    "<>",
    "<p>\nmulti\nline\n</p>",
};

TEST(ItemTextTest, RemovingCharactersAnswersAsTheRegexModule) {
  for (std::string_view text : kTexts) {
    EXPECT_EQ(detail::removingCharacters(text, "\r\n"),
              stringByReplacingOccurrencesOfRegex(text, "[\\r\\n]", ""))
        << text;
    EXPECT_EQ(detail::removingCharacters(text, "\n\r\t"),
              stringByReplacingOccurrencesOfRegex(text, "[\\n\\r\\t]", ""))
        << text;
  }
}

// A tag is what HTML reads as one: "<" and a letter, "/" and a letter, "!" or "?", up to
// the next ">". Any other "<" is text.
constexpr const char* kTag = "<(?:[A-Za-z!?]|/[A-Za-z])[^>]*>";
// A run of white space that holds a line break or a tab.
constexpr const char* kBreakRun = "[ \\t\\r\\n]*[\\t\\r\\n][ \\t\\r\\n]*";

TEST(ItemTextTest, ReplacingTagsWithBlanksAnswersAsTheRegexModule) {
  for (std::string_view text : kTexts) {
    EXPECT_EQ(detail::replacingTagsWithBlanks(text),
              stringByReplacingOccurrencesOfRegex(text, kTag, " "))
        << text;
  }
}

// Regression: "5 < 6 & 7 > 3" lost "< 6 & 7 >" as if it were a tag.
TEST(ItemTextTest, OnlyWhatHTMLReadsAsATagIsMadeABlank) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5 < 6 & 7 > 3", "5 < 6 & 7 > 3"},
      {"<3 you >_<", "<3 you >_<"},
      {"a<b>c</b>d", "a c d"},
      {"x <!-- note --> y <?pi?> z", "x   y   z"},
      {"</ 5> </p>", "</ 5>  "},
      {"<b unclosed", "<b unclosed"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(detail::replacingTagsWithBlanks(text), expected) << text;
  }
}

TEST(ItemTextTest, BreaksAsBlanksAnswersAsTheRegexModule) {
  for (std::string_view text : kTexts) {
    EXPECT_EQ(detail::breaksAsBlanks(text),
              stringByReplacingOccurrencesOfRegex(text, kBreakRun, " "))
        << text;
  }
  EXPECT_EQ(detail::breaksAsBlanks("Breaking\nnews:\tstorm  hits \r\n  town"),
            "Breaking news: storm  hits town");
}

// Item text is cleaned in steps, each left out where it would change nothing: tags of
// markup, then references, then runs of white space with line breaks or tabs, then the
// blanks around it. Plain text keeps its tags.
TEST(ItemTextTest, CleanTextIsTheStepsOneAfterAnother) {
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  for (std::string_view extra :
       {"a &amp; b", "&lt;b&gt;bold&lt;/b&gt; &amp;amp;", " &#233;t&eacute;\t<i>x</i> ",
        "&unknown; <b>\xFF</b> &", "&lt;", "caf\xC3 &amp;", "\n&nbsp;\n", "It&#146;s\n\tover"}) {
    texts.emplace_back(extra);
  }
  for (const std::string& text : texts) {
    for (TextKind kind : {TextKind::Markup, TextKind::Plain}) {
      std::string steps = text;
      if (kind == TextKind::Markup) steps = stringByReplacingOccurrencesOfRegex(steps, kTag, " ");
      steps = HTMLEntitiesConverter().convertEntiesInString(steps);
      steps = stringByReplacingOccurrencesOfRegex(steps, kBreakRun, " ");
      const std::string cleaned = detail::cleanText(text, kind);
      EXPECT_EQ(cleaned, platform::trimWhitespaceAndNewlines(steps)) << text;
      // Handed over, the same text comes back.
      EXPECT_EQ(detail::cleanText(std::string(text), kind), cleaned) << text;
    }
  }
}

// A text whose format does not say what it holds is markup when it shows tags no text has.
TEST(ItemTextTest, UnsaidTextIsMarkupWhenItHoldsAnEndTagOrAnEmptyOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"History of the <blink> tag", "History of the <blink> tag"},
      {"5 < 6 & 7 > 3", "5 < 6 & 7 > 3"},
      {"Breaking <b>news</b>", "Breaking  news"},
      {"Line one<br/>Line two", "Line one Line two"},
      {"<IMG src='x.png'>Pictures", "Pictures"},
      {"<hrm> is no rule", "<hrm> is no rule"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(detail::cleanText(text, TextKind::Unsaid), expected) << text;
  }
}

TEST(ItemTextTest, FirstImageSourceAnswersAsTheRegexModule) {
  for (std::string_view text : kTexts) {
    EXPECT_EQ(detail::firstImageSource(text),
              stringByMatching(text, R"re(<img.*?src=["'](.*?)["'])re", 1))
        << text;
    // As items use it: after the line feeds and returns are gone.
    const std::string joined = detail::removingCharacters(text, "\r\n");
    EXPECT_EQ(detail::firstImageSource(joined),
              stringByMatching(joined, R"re(<img.*?src=["'](.*?)["'])re", 1))
        << text;
  }
}

// Line ends, and bytes that start none, at every place of the blocks the search reads at
// once.
TEST(ItemTextTest, FirstImageSourceFindsTheLineEndWhereverItFalls) {
  for (std::string_view between : {"\n", "\v", "\f", "\r", "\u0085", "\u2028", "\u2029",
                                   "\xC2\xA0", "\xE2\x80\x99", "\xC2", "\xE2\x80", "\t"}) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      for (std::string_view source : {"src=\"one\">", "src='it\"s'>", "src=\"open>"}) {
        const std::string text = "<p><img " + std::string(offset, 'a') + std::string(between) +
                                 " " + std::string(source) + std::string(offset, 'b') +
                                 "<img src=\"two\"> " + std::string(40, 'c');
        EXPECT_EQ(detail::firstImageSource(text),
                  stringByMatching(text, R"re(<img.*?src=["'](.*?)["'])re", 1))
            << offset << " " << between << source;
      }
    }
  }
}

// Regression: each "<img" used to be searched to the end of its line, so a description made
// of "<img " alone took time growing with the square of its size (1 MB: minutes).
TEST(ItemTextTest, FirstImageSourceOfManyImageTagsOnOneLine) {
  std::string tags;
  for (int i = 0; i < 200'000; ++i) tags += "<img ";
  EXPECT_EQ(detail::firstImageSource(tags), std::nullopt);
  EXPECT_EQ(detail::firstImageSource(tags + "src=\"" + tags), std::nullopt);
  EXPECT_EQ(detail::firstImageSource(tags + "\u2028" + tags + "<img src='late.png'>" + tags),
            "late.png");
  EXPECT_EQ(detail::firstImageSource(tags + "src='first.png'"), "first.png");
}

TEST(ItemTextTest, FirstImageSourceExamples) {
  EXPECT_EQ(detail::firstImageSource("<p><img src=\"a.png\"><img src='b.png'>"), "a.png");
  EXPECT_EQ(detail::firstImageSource("<img\nsrc=\"a.png\"><img src='b.png'>"), "b.png");
  EXPECT_EQ(detail::firstImageSource("<img src=\"it's\">"), "it");
  EXPECT_EQ(detail::firstImageSource("no image"), std::nullopt);
}

}  // namespace
}  // namespace core
