/*
 * Checks the string helpers with GoogleTest, mostly through tables of cases that one test each
 * walks, printing the input when an expectation fails. Where a reference answer exists the test
 * asks it rather than a table: std::string_view::find for findBytes, ICU's White_Space property
 * for ASCII trimming, and round trips through toUtf16/fromUtf16 or the percent codecs. The cases
 * lean on the edges the header promises: ill-formed UTF-8 read as U+FFFD, surrogate pairs split by
 * ranges or offsets, clamped positions and full case folding. One test changes the process locale
 * and sets it back before it checks its result.
 */
#include "platform/base/string_utils.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// "a€😀b": bytes a(0) €(1..3) 😀(4..7) b(8); UTF-16 units a(0) €(1) 😀(2,3) b(4).
constexpr const char* kMixed = "a\u20ac\U0001F600b";

// Each case is checked twice, against utf16Length and against the size of toUtf16, so the counting
// path and the converting path must agree.
struct LengthCase {
  std::string input;
  std::size_t expected;
};

// The "s" literal on the last case keeps the embedded NUL, so the input is three bytes; a plain
// char pointer would stop after "a". "a\xff" counts 2 because the lone 0xFF is one U+FFFD, one
// unit.
const LengthCase kLengthCases[] = {
    {"", 0},
    {"abc", 3},
    {"\u00e9", 1},
    {"\u20ac", 1},
    {"\U0001F600", 2},
    {kMixed, 5},
    {"a\xff", 2},
    {"\xe2\x82", 1},              // truncated sequence: one replacement
    {"\xed\xa0\x80", 3},          // encoded surrogate: three ill-formed bytes
    {"\xf0\x9f\x98\x80\x80", 3},  // a stray continuation byte after a pair
    {"a\0b"s, 3},
};

// findBytes answers as std::string_view::find does, on the cases that differ in its path.
TEST(StringUtilsTest, FindsBytesAsStringFindDoes) {
  // The "s" suffix keeps the NUL inside the text. The text ends in "trackin", a cut-off copy of
  // "tracking", so a search can reach the end with only part of a needle.
  const std::string text = "the tide, the tracking pixel, the t\0tail, trackin"s;
  // The needles include the empty one (found at `from` while `from` is at most the size) and the
  // whole text (found only from 0).
  const std::vector<std::string> needles = {"tracking", "t",     "the",  "trackin", "\0t"s,
                                            "",         "zz",    "tail", "nope",    text};
  for (const std::string& needle : needles) {
    for (std::size_t from : {std::size_t(0), std::size_t(1), std::size_t(14), text.size() - 7,
                             text.size(), text.size() + 1}) {
      // The starting points include text.size() + 1, past the end, where find answers npos even
      // for the empty needle.
      EXPECT_EQ(findBytes(text, needle, from), std::string_view(text).find(needle, from))
          << "[" << needle << "] from " << from;
    }
  }
  // An empty needle in an empty haystack is found at 0, not npos.
  EXPECT_EQ(findBytes("", ""), 0u);
  EXPECT_EQ(findBytes("", "a"), std::string_view::npos);
}

// Each case is one replacement; string_view fields let the last case carry an embedded NUL through
// the "sv" literals.
TEST(StringUtilsTest, ReplacesEveryOccurrenceOnce) {
  struct Case {
    std::string_view text, what, with, expected;
  } const cases[] = {
      {"a&gt;b&gt;", "&gt;", ">", "a>b>"},
      {"&gt;&gt;", "&gt;", ">", ">>"},
      {"aaa", "aa", "b", "ba"},                        // left to right, no overlaps
      {"%20%20", "%20", "%2020", "%2020%2020"},         // what is put in is not searched again
      {"[ID]x[ID]", "[ID]", "", "x"},                  // removed
      {"2009-03-12T18:31:55.000Z", "Z", "GMT", "2009-03-12T18:31:55.000GMT"},
      {"no match", "zz", "y", "no match"},
      {"text", "", "y", "text"},                       // an empty what occurs nowhere
      {"", "a", "b", ""},
      {"a\0b"sv, "\0"sv, "-", "a-b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replacingOccurrences(c.text, c.what, c.with), c.expected)
        << "[" << c.text << "] [" << c.what << "] -> [" << c.with << "]";
}

// Long haystacks read sixteen places at a time: every place, every length of needle, the
// needle cut off by the end, first and last bytes that pair up without the middle.
TEST(StringUtilsTest, FindsBytesAnywhereInLongText) {
  // Forty copies of one sentence give a haystack far longer than a block of sixteen bytes, full of
  // "t" and "th" that start near-misses.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "the tide took the trackers, the tracing and the tagging; ";
  const std::string needles[] = {"tracking", "th",  "t g", "tagging; ", "the tide took the t",
                                 "zz",       "g; ", "ga",  "tt",        "the tracking"};
  for (const std::string& needle : needles) {
    // Places 15, 16 and 17 put the needle just before, on and just after the first sixteen-byte
    // edge; the last place puts it flush against the end.
    for (std::size_t place : {std::size_t(0), std::size_t(15), std::size_t(16), std::size_t(17),
                              std::size_t(500), text.size() - needle.size()}) {
      std::string haystack = text;
      // replace() overwrites exactly needle.size() bytes, so the haystack keeps its length and
      // holds the needle at `place`.
      haystack.replace(place, needle.size(), needle);
      for (std::size_t from : {std::size_t(0), std::size_t(1), place, place + 1}) {
        EXPECT_EQ(findBytes(haystack, needle, from), std::string_view(haystack).find(needle, from))
            << "[" << needle << "] at " << place << " from " << from;
      }
      // Dropping the last byte cuts off a needle planted at the end, which must then not be found
      // there.
      const std::string cut = haystack.substr(0, haystack.size() - 1);
      EXPECT_EQ(findBytes(cut, needle), std::string_view(cut).find(needle)) << "[" << needle << "]";
    }
  }
}

TEST(StringUtilsTest, CountsUtf16Units) {
  for (const auto& c : kLengthCases) {
    EXPECT_EQ(utf16Length(c.input), c.expected) << c.input;
    EXPECT_EQ(toUtf16(c.input).size(), c.expected) << c.input;
  }
}

TEST(StringUtilsTest, ConvertsBetweenUtf8AndUtf16) {
  EXPECT_EQ(toUtf16(kMixed), u"a\u20ac\U0001F600b");
  EXPECT_EQ(fromUtf16(u"a\u20ac\U0001F600b"), kMixed);
  // The lone 0xFF becomes one U+FFFD unit.
  EXPECT_EQ(toUtf16("a\xff"), u"a\uFFFD");
  // A lone surrogate cannot be written in UTF-8.
  EXPECT_EQ(fromUtf16(std::u16string{u'x', char16_t{0xD83D}}), "x\uFFFD");
  // A lone low surrogate at the start is replaced the same way as a lone high one at the end.
  EXPECT_EQ(fromUtf16(std::u16string{char16_t{0xDE00}, u'y'}), "\uFFFDy");
}

// Each length of UTF-8, appended and written in place alike.
TEST(StringUtilsTest, WritesTheUTF8OfACodePoint) {
  // One code point of each UTF-8 length, from one to four bytes; U+10FFFF is the largest scalar
  // value.
  const struct {
    char32_t codePoint;
    std::string_view utf8;
  } cases[] = {
      {U'a', "a"},
      {U'\u00e9', "\xC3\xA9"},
      {U'\u20ac', "\xE2\x82\xAC"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string appended = "x";
    appendUTF8(appended, c.codePoint);
    EXPECT_EQ(appended, "x" + std::string(c.utf8));
    // Exactly four bytes, the room writeUTF8 requires; the view from `written` to the returned end
    // is what it wrote.
    char written[4];
    EXPECT_EQ(std::string_view(written, writeUTF8(written, c.codePoint)), c.utf8);
  }
}

struct SubstringCase {
  std::string input;
  std::size_t location;
  std::size_t length;
  std::string expected;
};

// Units of kMixed: a(0) €(1) 😀(2,3) b(4). {2, 1} holds only the high surrogate, {3, 2} the low one
// and "b", and each half comes out as U+FFFD. A SIZE_MAX length must clamp without location +
// length wrapping around.
const SubstringCase kSubstringCases[] = {
    {"h\u00e9llo", 1, 3, "\u00e9ll"},
    {kMixed, 0, 5, kMixed},
    {kMixed, 2, 2, "\U0001F600"},
    {kMixed, 1, 1, "\u20ac"},
    {kMixed, 2, 1, "\uFFFD"},   // first half of the pair
    {kMixed, 3, 2, "\uFFFDb"},  // second half of the pair
    {kMixed, 4, 100, "b"},      // length clamped at the end
    {kMixed, 5, 1, ""},         // location at the end
    {kMixed, 50, 1, ""},        // location past the end
    {kMixed, 1, 0, ""},
    {kMixed, 1, SIZE_MAX, "\u20ac\U0001F600b"},
    {kMixed, SIZE_MAX, SIZE_MAX, ""},
    {"a\xffz", 1, 2, "\uFFFDz"},
};

TEST(StringUtilsTest, TakesUtf16RangesWithClamping) {
  for (const auto& c : kSubstringCases) {
    EXPECT_EQ(utf16Substring(c.input, c.location, c.length), c.expected)
        << c.input << " @" << c.location << "+" << c.length;
  }
}

struct OffsetCase {
  std::size_t from;
  std::size_t expected;
};

// Byte offsets 2 and 3 fall inside "€" and move back to its unit 1; byte 5 falls inside the emoji
// and moves back to unit 2; byte 9 is the end, unit 5.
TEST(StringUtilsTest, MapsUtf8OffsetsToUtf16) {
  const OffsetCase cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1},  {4, 2},
                              {5, 2}, {8, 4}, {9, 5}, {100, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf16OffsetFromUtf8Offset(kMixed, c.from), c.expected) << c.from;
  }
}

TEST(StringUtilsTest, MapsUtf16OffsetsToUtf8) {
  // UTF-16 offset 3 lies between the halves of the pair and moves back to byte 4, where the emoji
  // starts; 99 is past the end and gives 9.
  const OffsetCase cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 8}, {5, 9}, {99, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8OffsetFromUtf16Offset(kMixed, c.from), c.expected) << c.from;
  }
  // An ill-formed byte is one unit.
  EXPECT_EQ(utf8OffsetFromUtf16Offset("\xff\xfe"
                                      "a",
                                      2),
            2u);
  // The literal is split so that "a" is not read as a further hex digit of "\xfe"; the two
  // ill-formed bytes are one unit each, so byte 2 and unit 2 meet.
  EXPECT_EQ(utf16OffsetFromUtf8Offset("\xff\xfe"
                                      "a",
                                      2),
            2u);
}

struct TrimCase {
  std::string input;
  std::string expected;
};

// "\xA0 x" keeps its blank-free start because a lone 0xA0 is a stray continuation byte, not U+00A0
// (that is C2 A0). In "abc\xE2\xE2\x80\xA8" the first 0xE2 is an ill-formed subpart that stays,
// while the complete U+2028 after it is trimmed. In the last case U+0085 goes from the front and
// U+2003 from the back, leaving the lone 0xF0.
const TrimCase kTrimCases[] = {
    {" \t\n abc \r\n", "abc"},
    {"\u00a0abc\u2028", "abc"},
    {"\u3000a b\u3000", "a b"},
    {"\u0085\u2029\v\fx\u202f\u205f\u1680\u2000\u200a", "x"},
    {"   ", ""},
    {"", ""},
    {"\u200babc", "\u200babc"},            // zero-width space is not white space
    {" \xff abc \xfe ", "\xff abc \xfe"},  // ill-formed bytes are kept as they are
    {"a", "a"},
    // Only the ends are read: an ill-formed sequence there is no white space, and white
    // space right after one is still trimmed.
    {" abc \xE2\x80", "abc \xE2\x80"},
    {"abc\xE2\x80\xA8", "abc"},
    {"abc\x80\xE2\x80\xA8", "abc\x80"},
    {"abc\xE2\xE2\x80\xA8", "abc\xE2"},
    {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
    {"\xA0 x", "\xA0 x"},
    {"x \xC2", "x \xC2"},
    {"x \xC2\xA0", "x"},
    {"x\xE3\x80\x80", "x"},
    {"\xE3\x80\x80\xE3\x80", "\xE3\x80"},
    {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
    {" \xF4\x90\x80\x80 ", "\xF4\x90\x80\x80"},
    {"\xC2\x85\xC2", "\xC2"},
    {"\xE2\x80\xA8\x80", "\x80"},
    {"\xE2\xE2\x80\xA8x", "\xE2\xE2\x80\xA8x"},
    {"\xC2\x85\xFF x\xF0\xE2\x80\x83", "\xFF x\xF0"},
};

TEST(StringUtilsTest, TrimsUnicodeWhitespaceAndNewlines) {
  for (const auto& c : kTrimCases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.expected) << c.input;
    // A string handed over is trimmed the same way, and so is a view, in place.
    EXPECT_EQ(trimWhitespaceAndNewlines(std::string(c.input)), c.expected) << c.input;
    const std::string_view view = trimWhitespaceAndNewlinesView(c.input);
    EXPECT_EQ(view, c.expected) << c.input;
    // An empty view may point anywhere, so only a non-empty one must lie inside the input, which
    // shows that no copy was made.
    EXPECT_TRUE(view.empty() || (view.data() >= c.input.data() &&
                                 view.data() + view.size() <= c.input.data() + c.input.size()))
        << c.input;
    // Ill-formed bytes become U+FFFD before trimming or after it: the same text.
    EXPECT_EQ(sanitizedUtf8(view), trimWhitespaceAndNewlines(sanitizedUtf8(c.input))) << c.input;
  }
}

// Every ASCII byte is a whole character, so ICU's u_isUWhiteSpace decides for each one whether it
// is trimmed from both sides of "x".
TEST(StringUtilsTest, TrimsAsciiWhiteSpaceAsUnicodeDefinesIt) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string blank(1, static_cast<char>(c));
    const bool white = u_isUWhiteSpace(c) != 0;
    EXPECT_EQ(trimWhitespaceAndNewlines(blank + "x" + blank), white ? "x" : blank + "x" + blank)
        << c;
  }
}

TEST(StringUtilsTest, SanitizedUtf8WritesReplacementCharacters) {
  EXPECT_EQ(sanitizedUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The truncated "\xE2\x80" is one maximal subpart and so one U+FFFD (EF BF BD), not two.
  EXPECT_EQ(sanitizedUtf8("a\xFF-\xE2\x80"), "a\xEF\xBF\xBD-\xEF\xBF\xBD");
  // An encoded surrogate must sanitize exactly as the UTF-16 round trip does.
  EXPECT_EQ(sanitizedUtf8("\xED\xA0\x80"), fromUtf16(toUtf16("\xED\xA0\x80")));
  EXPECT_EQ(sanitizedUtf8(""), "");
  // The view is the text itself when it is well-formed, and the copy otherwise.
  const struct {
    std::string_view text;
    bool wellFormed;
  } cases[] = {{"caf\xC3\xA9", true}, {"", true}, {"a\xFF-\xE2\x80", false},
               {"\xED\xA0\x80 x", false}};
  for (const auto& c : cases) {
    std::string copy;
    const std::string_view view = sanitizedUtf8View(c.text, copy);
    EXPECT_EQ(view, sanitizedUtf8(c.text)) << c.text;
    // Comparing the data pointers tells the input itself from the copy: only ill-formed text may
    // be served from `copy`.
    EXPECT_EQ(view.data() == c.text.data(), c.wellFormed) << c.text;
  }
}

struct CompareCase {
  std::string a;
  std::string b;
  std::weak_ordering expected;
};

const CompareCase kCompareCases[] = {
    {"abc", "ABC", std::weak_ordering::equivalent},
    {"Stra\u00dfe", "STRASSE", std::weak_ordering::equivalent},
    {"\u00c9COLE", "\u00e9cole", std::weak_ordering::equivalent},
    {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", std::weak_ordering::equivalent},
    {"a", "B", std::weak_ordering::less},
    {"b", "A", std::weak_ordering::greater},
    {"abc", "ABCD", std::weak_ordering::less},
    {"", "", std::weak_ordering::equivalent},
    // By code point: U+FFFD sorts before U+1F600 although its UTF-16 unit is greater.
    {"\uFFFD", "\U0001F600", std::weak_ordering::less},
    {"\xff", "\uFFFD", std::weak_ordering::equivalent},
};

TEST(StringUtilsTest, ComparesWithCaseFolding) {
  for (const auto& c : kCompareCases) {
    EXPECT_TRUE(caseInsensitiveCompare(c.a, c.b) == c.expected) << c.a << " vs " << c.b;
    // `c.expected == 0` is true only for the equivalent cases.
    EXPECT_EQ(caseInsensitiveEquals(c.a, c.b), c.expected == 0) << c.a << " vs " << c.b;
  }
}

struct FindCase {
  std::string haystack;
  std::string needle;
  std::optional<Utf16Range> expected;
};

// Locations count UTF-16 units of the haystack: after the emoji (two units) "abc" starts at 2. "ß"
// matched in "STRASSE" spans units 4 and 5, while "SS" matched in "Straße" spans the single unit
// of "ß". In "x\xffy" the 0xFF is U+FFFD at unit 1.
const FindCase kFindCases[] = {
    {"Hello World", "WORLD", Utf16Range{6, 5}},
    {"<?xml version=\"1.0\" encoding=\"Windows-1256\"?>", "encoding=\"windows-1256\"",
     Utf16Range{20, 23}},
    {"\U0001F600abc", "ABC", Utf16Range{2, 3}},
    {"STRASSE", "\u00df", Utf16Range{4, 2}},
    {"Stra\u00dfe", "SS", Utf16Range{4, 1}},
    {"\u00df", "s", std::nullopt},  // would end inside the folding of one character
    {"abcabc", "CA", Utf16Range{2, 2}},
    {"abc", "", std::nullopt},
    {"abc", "abcd", std::nullopt},
    {"", "a", std::nullopt},
    {"x\xffy", "\uFFFDY", Utf16Range{1, 2}},
};

// Protocol tokens fold ASCII letters only: unlike the Unicode comparison above, "ß" and
// "SS" or "é" and "É" stay apart.
TEST(StringUtilsTest, ComparesProtocolTokensFoldingAsciiOnly) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Set-Cookie", "set-cookie", true}, {"MD5-sess", "md5-SESS", true}, {"", "", true},
      {"path", "paths", false},           {"a[", "A{", false},            {"@", "`", false},
      {"\xc3\xa9", "\xc3\x89", false},       {"ß", "SS", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiCaseInsensitiveEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Each pair is checked both ways round.
    EXPECT_EQ(asciiCaseInsensitiveEquals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(StringUtilsTest, FindsCaseInsensitivelyInUtf16Units) {
  for (const auto& c : kFindCases) {
    EXPECT_EQ(caseInsensitiveFind(c.haystack, c.needle), c.expected)
        << c.haystack << " / " << c.needle;
    EXPECT_EQ(caseInsensitiveContains(c.haystack, c.needle), c.expected.has_value())
        << c.haystack << " / " << c.needle;
  }
}

struct AffixCase {
  std::string text;
  std::string affix;
  bool prefix;
  bool suffix;
};

// "stras" as a prefix would end inside the folding "ss" of "ß", and "se" as a suffix would start
// inside it, so both fail although the folded texts share those letters.
const AffixCase kAffixCases[] = {
    {"HTTP://host/", "http:", true, false},
    {"https://host/", "http:", false, false},
    {"photo.PNG", ".png", false, true},
    {"Stra\u00dfe", "STRASSE", true, true},
    {"Stra\u00dfe", "stras", false, false},  // ends inside the folding of "ß"
    {"Stra\u00dfe", "se", false, false},
    {"abc", "", true, true},
    {"", "a", false, false},
    {"\u00c9t\u00e9", "\u00e9T", true, false},
};

TEST(StringUtilsTest, TestsPrefixAndSuffixCaseInsensitively) {
  for (const auto& c : kAffixCases) {
    EXPECT_EQ(caseInsensitiveHasPrefix(c.text, c.affix), c.prefix) << c.text << " / " << c.affix;
    EXPECT_EQ(caseInsensitiveHasSuffix(c.text, c.affix), c.suffix) << c.text << " / " << c.affix;
  }
}

struct CaseMappingCase {
  std::string input;
  std::string lower;
  std::string upper;
};

// The Greek capitals lowercase with a final sigma U+03C2 at the end; "ß" stays as it is when
// lowercased but becomes "SS" when uppercased; the 0xFF byte comes out as U+FFFD in both mappings.
const CaseMappingCase kCaseMappingCases[] = {
    {"HeLLo m3U8", "hello m3u8", "HELLO M3U8"},
    {"Stra\u00dfe", "stra\u00dfe", "STRASSE"},
    {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"},
    {"TITLE i", "title i", "TITLE I"},  // no Turkish dotted I in the root locale
    {"\U0001F600", "\U0001F600", "\U0001F600"},
    {"A\xff", "a\uFFFD", "A\uFFFD"},
    {"", "", ""},
};

TEST(StringUtilsTest, MapsCaseWithoutLanguageRules) {
  for (const auto& c : kCaseMappingCases) {
    EXPECT_EQ(lowercase(c.input), c.lower) << c.input;
    EXPECT_EQ(uppercase(c.input), c.upper) << c.input;
  }
}

struct EscapeCase {
  std::string input;
  std::string expected;
};

// "a%20b" becomes "a%2520b" because "%" itself is escaped; the lone 0xFF is escaped as the three
// bytes of U+FFFD.
const EscapeCase kUrlEscapeCases[] = {
    {"a b", "a%20b"},
    {"50%", "50%25"},
    {"a%20b", "a%2520b"},
    {"http://host/p/a.php?x=1&y=2;z#frag", "http://host/p/a.php?x=1&y=2;z#frag"},
    {"-_.!~*'()$+,:@=", "-_.!~*'()$+,:@="},
    {"<>\"{}|\\^`[]", "%3C%3E%22%7B%7D%7C%5C%5E%60%5B%5D"},
    {"\x01\x7f\n", "%01%7F%0A"},
    {"caf\u00e9", "caf%C3%A9"},
    {"\U0001F600", "%F0%9F%98%80"},
    {"\xff", "%EF%BF%BD"},  // ill-formed input is escaped as U+FFFD
    {"", ""},
};

TEST(StringUtilsTest, AddsPercentEscapesForUrls) {
  for (const auto& c : kUrlEscapeCases) {
    EXPECT_EQ(addingPercentEscapes(c.input), c.expected) << c.input;
  }
}

struct StrictEscapeCase {
  std::string input;
  std::string oauth;
  std::string form;
};

// The two sets differ only in "~", which OAuth keeps and forms escape as "%7E".
const StrictEscapeCase kStrictEscapeCases[] = {
    {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
    {"~", "~", "%7E"},
    {"a b+c", "a%20b%2Bc", "a%20b%2Bc"},
    {"/?&=:%*!", "%2F%3F%26%3D%3A%25%2A%21", "%2F%3F%26%3D%3A%25%2A%21"},
    {"\u00e9", "%C3%A9", "%C3%A9"},
};

TEST(StringUtilsTest, AddsStrictPercentEscapes) {
  for (const auto& c : kStrictEscapeCases) {
    EXPECT_EQ(addingPercentEscapes(c.input, kOAuthUnreservedCharacters), c.oauth) << c.input;
    EXPECT_EQ(addingPercentEscapes(c.input, kFormUnreservedCharacters), c.form) << c.input;
  }
}

struct UnescapeCase {
  std::string input;
  std::optional<std::string> expected;
};

// "%00x" needs the "s" literal so the expected NUL is kept. "%ED%A0%80" decodes to an encoded
// surrogate, which is not valid UTF-8, so the whole result is refused.
const UnescapeCase kUnescapeCases[] = {
    {"a%20b", "a b"},
    {"%c3%A9", "\u00e9"},
    {"a+b", "a+b"},
    {"100%25", "100%"},
    {"%00x", "\0x"s},
    {"", ""},
    {"plain", "plain"},
    {"%", std::nullopt},
    {"a%2", std::nullopt},
    {"%zz", std::nullopt},
    {"%2G", std::nullopt},
    {"%FF", std::nullopt},        // not UTF-8
    {"%C3", std::nullopt},        // truncated UTF-8
    {"%ED%A0%80", std::nullopt},  // encoded surrogate
    {"\xff", std::nullopt},       // ill-formed text around escapes
};

TEST(StringUtilsTest, ReplacesPercentEscapes) {
  for (const auto& c : kUnescapeCases) {
    EXPECT_EQ(replacingPercentEscapes(c.input), c.expected) << c.input;
  }
}

TEST(StringUtilsTest, PercentEscapesRoundTrip) {
  // "%20" is escaped to "%2520" and must decode back to "%20", not to a blank.
  for (std::string text : {"a b", "50% off", "caf\u00e9 & <tea>", "\U0001F600/~", "%20"}) {
    EXPECT_EQ(replacingPercentEscapes(addingPercentEscapes(text)), text) << text;
    EXPECT_EQ(replacingPercentEscapes(addingPercentEscapes(text, kOAuthUnreservedCharacters)), text)
        << text;
  }
  // Undo then redo gives back the escaped URL.
  std::string url = "http://host/a%20b";
  EXPECT_EQ(addingPercentEscapes(*replacingPercentEscapes(trimWhitespaceAndNewlines(" " + url))),
            url);
}

struct DoubleCase {
  double value;
  const char* conversion;
  std::string expected;
};

// Every conversion that does not fit the accepted form ("%d", "%s", text around it, "*" widths,
// "%n", the "l" modifier, a lone "%" or nothing) gives the empty text.
const DoubleCase kDoubleCases[] = {
    {1.5, "%f", "1.500000"},
    {-0.25, "%.2f", "-0.25"},
    {75000, "%f", "75000.000000"},
    {2.5, "%g", "2.5"},
    {3, "%08.3f", "0003.000"},
    {1e20, "%f", "100000000000000000000.000000"},
    {1234.5, "%e", "1.234500e+03"},
    {1, "%d", ""},
    {1, "%s", ""},
    {1, "%f%s", ""},
    {1, "x%f", ""},
    {1, "%*f", ""},
    {1, "%n", ""},
    {1, "%", ""},
    {1, "", ""},
    {1, "%.10000f", ""},
    {1, "%lf", ""},
};

TEST(StringUtilsTest, WritesAndReadsHexadecimal) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0x7F, 0x80, 0xFF};
  EXPECT_EQ(hexString(bytes), "000A7F80FF");
  EXPECT_EQ(hexString(bytes, HexCase::Lower), "000a7f80ff");
  EXPECT_EQ(hexString({}), "");
  EXPECT_EQ(bytesFromHexString("000A7f80fF"), bytes);
  EXPECT_EQ(bytesFromHexString(""), std::vector<std::uint8_t>{});
  // A blank on either side, a "0x" prefix, a sign or an odd digit count each make the whole text
  // refused.
  for (std::string_view bad : {"0", "0G", "0x0A", " 0A", "0A ", "-1"}) {
    EXPECT_FALSE(bytesFromHexString(bad)) << bad;
  }
}

TEST(StringUtilsTest, FormatsDoublesWithPosixLocale) {
  for (const auto& c : kDoubleCases) {
    EXPECT_EQ(formatDouble(c.value, c.conversion), c.expected) << c.value << " " << c.conversion;
  }
  // Longer than any small buffer.
  std::string huge = formatDouble(1e300);
  // 1e300 with "%f" has 301 integer digits, plus "." and six decimals: 308 bytes.
  EXPECT_EQ(huge.size(), 301u + 7u);
  EXPECT_EQ(huge.substr(huge.size() - 7), ".000000");
}

TEST(StringUtilsTest, FormatsDoublesIgnoringProcessLocale) {
  // The returned name is copied at once because a later setlocale call may overwrite the text it
  // points to.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  const char* found = nullptr;
  // The names are tried in turn until one exists; each is a locale whose decimal point is a comma.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if ((found = std::setlocale(LC_ALL, name)) != nullptr) break;
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  std::string formatted = formatDouble(1.5, "%.1f");
  // The locale is restored before the check, so the tests that follow run in the locale they
  // started with.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(formatted, "1.5");
}

TEST(StringUtilsTest, ReadsTheNumbersOfAVersion) {
  EXPECT_EQ(versionNumbers("6.1.0-18-amd64"), (std::vector<int>{6, 1, 0}));
  EXPECT_EQ(versionNumbers("3.1.3"), (std::vector<int>{3, 1, 3}));
  EXPECT_EQ(versionNumbers("4"), (std::vector<int>{4}));
  // "beta" has no leading digits and counts 0, and the empty part after the final "." counts 0
  // too.
  EXPECT_EQ(versionNumbers("beta.2."), (std::vector<int>{0, 2, 0}));
  // The first part exceeds INT_MAX and stops there instead of wrapping.
  EXPECT_EQ(versionNumbers("99999999999.1"), (std::vector<int>{INT_MAX, 1}));
  EXPECT_TRUE(versionNumbers("").empty());
}

TEST(StringUtilsTest, ComparesVersionsPartByPartAsNumbers) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering expected;
  } cases[] = {
      {"3.1.3", "3.0", std::strong_ordering::greater},
      {"10.0", "3.2", std::strong_ordering::greater},  // not by text
      {"3.2", "3.10", std::strong_ordering::less},
      {"3.0", "3", std::strong_ordering::equal},
      {"3.0.0", "3.0", std::strong_ordering::equal},
      {"2.2.1", "2.2", std::strong_ordering::greater},
      {"", "0", std::strong_ordering::equal},
      {"4.0", "", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compareVersions(c.a, c.b) == c.expected) << c.a << " vs " << c.b;
    // and the other way round
    EXPECT_TRUE(compareVersions(c.b, c.a) == 0 <=> c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace platform
