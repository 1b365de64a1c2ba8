/*
 * Tests the text-encoding layer: converting bytes to UTF-8 by enum or by name in strict and
 * lenient modes, looking up and mapping encoding names, validating UTF-8, building the feed
 * encoding plan, telling UTF-32 and UTF-16 from the first bytes, and the mostly-UTF-8 count. Most
 * tests are table-driven. Each loops over a Case array and labels any failure with the encoding
 * name or the case label. The last test chains feedEncodingPlan with strict conversion in the way
 * a download uses them: it tries each candidate until one converts.
 */
#include "platform/base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Copies each char of the view as one byte. Inputs built with an explicit length therefore keep
// their embedded NULs.
std::vector<std::uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

// Joins the entries for failure messages, each followed by one space, so {"a", "b"} gives "a b ".
std::string describe(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& e : list) out += e + " ";
  return out;
}

TEST(TextEncodingTest, ConvertsEachSupportedEncoding) {
  struct Case {
    StringEncoding encoding;
    std::string input;
    std::string expected;
  };
  // The three UTF-16 cases pin the byte-order rule. FF FE means little-endian and FE FF means
  // big-endian. With no mark the bytes are read big-endian, so 00 41 gives "A". These inputs use
  // std::string(ptr, len) because a C string would stop at their first NUL.
  const Case cases[] = {
      {StringEncoding::UTF8, "caf\xC3\xA9", "caf\xC3\xA9"},
      {StringEncoding::ISOLatin1, "caf\xE9", "caf\xC3\xA9"},
      {StringEncoding::WindowsCP1252, "\x80 \x93q\x94", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {StringEncoding::WindowsCP1256, "\xC7\xE1", "\xD8\xA7\xD9\x84"},  // alef, lam
      {StringEncoding::ASCII, "plain", "plain"},
      {StringEncoding::UTF16,
       std::string("\xFF\xFE"
                   "A\0\xE9\0",
                   6),
       "A\xC3\xA9"},
      {StringEncoding::UTF16, std::string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9"},
      {StringEncoding::UTF16, std::string("\0A", 2), "A"},  // no BOM: big-endian
      {StringEncoding::UTF8, "", ""},
  };
  for (const Case& c : cases) {
    Error error;
    // Strict mode with an Error out-parameter, so a failed conversion reports its description in
    // the assertion message.
    auto out = convertToUTF8(bytesOf(c.input), c.encoding, ConversionMode::Strict, &error);
    ASSERT_TRUE(out.has_value()) << ianaName(c.encoding) << " " << error.localizedDescription();
    EXPECT_EQ(*out, c.expected) << ianaName(c.encoding);
  }
}

TEST(TextEncodingTest, StrictFailsAndLenientSubstitutes) {
  struct Case {
    StringEncoding encoding;
    std::string input;
    std::string lenient;
  };
  // Each input must fail strictly with an error in kTextEncodingErrorDomain. Read leniently, each
  // bad spot must become one U+FFFD (EF BF BD). This holds for a bad lead byte, a sequence cut off
  // at the end, a non-ASCII byte in ASCII, and a lone UTF-16 surrogate after a BOM.
  const Case cases[] = {
      {StringEncoding::UTF8,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {StringEncoding::UTF8, "a\xC3", "a\xEF\xBF\xBD"},  // truncated sequence at the end
      {StringEncoding::ASCII, "a\xE9", "a\xEF\xBF\xBD"},
      {StringEncoding::UTF16, std::string("\xFF\xFE\x00\xD8", 4),
       "\xEF\xBF\xBD"},  // lone surrogate
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(convertToUTF8(bytesOf(c.input), c.encoding, ConversionMode::Strict, &error))
        << ianaName(c.encoding);
    EXPECT_EQ(error.domain, kTextEncodingErrorDomain);
    // No Error pointer here: the out-parameter may be omitted, and a lenient read of these inputs
    // must still succeed.
    auto out = convertToUTF8(bytesOf(c.input), c.encoding, ConversionMode::Lenient);
    ASSERT_TRUE(out) << ianaName(c.encoding);
    EXPECT_EQ(*out, c.lenient) << ianaName(c.encoding);
  }
}

// Regression: some of ICU's converters substitute U+001A, a control character XML does not
// allow, for a sequence they cannot read; lenient reading promises U+FFFD.
TEST(TextEncodingTest, LenientReadingOfAnyEncodingGivesTheReplacementCharacter) {
  struct Case {
    const char* encoding;
    std::string input;
  };
  // These encodings are chosen by name, not by StringEncoding, so the conversion goes through a
  // converter looked up by that name.
  const Case kCases[] = {
      {"shift_jis", "a\x81\x20"},
      {"shift_jis", "a\xA0"},
      {"euc-kr", "a\xFF"},
      {"gb2312", "a\xA1\x20"},
  };
  for (const Case& c : kCases) {
    auto out = convertToUTF8(bytesOf(c.input), c.encoding, ConversionMode::Lenient);
    ASSERT_TRUE(out) << c.encoding;
    // The replacement must come right after "a". The second check fails if U+001A appears anywhere
    // in the output, even where the rest of the input was read.
    EXPECT_TRUE(out->starts_with("a\xEF\xBF\xBD")) << c.encoding << ": " << *out;
    EXPECT_EQ(out->find('\x1A'), std::string::npos) << c.encoding;
  }
}

// knownEncodingName returns an optional canonical name. An alias maps to its standard form
// ("latin1" to "ISO-8859-1"), letter case is folded ("Utf-8" to "UTF-8"), and an unknown or empty
// name gives nothing.
TEST(TextEncodingTest, KnownEncodingNamesAreWhatICUReads) {
  EXPECT_TRUE(knownEncodingName("koi8-r"));
  EXPECT_TRUE(knownEncodingName("Shift_JIS"));
  EXPECT_EQ(knownEncodingName("latin1"), "ISO-8859-1");
  EXPECT_EQ(knownEncodingName("Utf-8"), "UTF-8");
  EXPECT_FALSE(knownEncodingName("no-such-charset"));
  EXPECT_FALSE(knownEncodingName(""));
}

TEST(TextEncodingTest, UnknownEncodingNameFails) {
  Error error;
  // An unknown name fails even in lenient mode, with error code 2. A known name in any case
  // ("Latin1") converts like its enum value.
  EXPECT_FALSE(convertToUTF8(bytesOf("x"), "no-such-charset", ConversionMode::Lenient, &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(convertToUTF8(bytesOf("caf\xE9"), "Latin1", ConversionMode::Strict),
            std::optional<std::string>("caf\xC3\xA9"));
}

TEST(TextEncodingTest, NamesMapBothWays) {
  const StringEncoding all[] = {StringEncoding::ASCII,         StringEncoding::UTF8,
                                StringEncoding::ISOLatin1,     StringEncoding::WindowsCP1252,
                                StringEncoding::WindowsCP1256, StringEncoding::UTF16};
  // Each enum value must survive the round trip through its IANA name and back.
  for (StringEncoding e : all) EXPECT_EQ(encodingFromName(ianaName(e)), e) << ianaName(e);
  EXPECT_EQ(encodingFromName("Utf-8"), StringEncoding::UTF8);
  EXPECT_EQ(encodingFromName("LATIN1"), StringEncoding::ISOLatin1);
  EXPECT_EQ(encodingFromName("koi8-r"), std::nullopt);
  // Only ASCII letters fold, and the whole name must match.
  for (std::string_view other : {"", "UTF-8 ", "utf-8x", "utf-", "\xC3\x9CTF-8", "Utf_8"}) {
    EXPECT_EQ(encodingFromName(other), std::nullopt) << other;
  }
  // "CP1256" is also accepted as a name of WindowsCP1256.
  EXPECT_EQ(encodingFromName("CP1256"), StringEncoding::WindowsCP1256);
}

TEST(TextEncodingTest, ValidatesUTF8) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // stray continuation
      {"\xFF", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
  // Each case at every offset of long ASCII text, which is read many bytes at a time.
  for (const Case& c : cases) {
    // The offset runs from 0 to 70 inclusive, so each sequence is placed before, inside and after
    // the 70 ASCII bytes. It therefore lands at every position relative to a multi-byte read.
    for (std::size_t at = 0; at <= 70; ++at) {
      std::string text(70, 'a');
      text.insert(at, c.text);
      EXPECT_EQ(isValidUTF8(text), c.valid) << testing::PrintToString(c.text) << " at " << at;
    }
  }
}

// A plan holds the declared name as the body wrote it and the candidates to try in order. A
// trusted choice with nothing worth falling back to is a single entry, such as {"UTF-8"} or
// {"windows-1252"}. Any other choice is followed by the fallbacks, without UTF-8 once something
// else leads.
TEST(TextEncodingTest, FeedEncodingPlanFollowsTheDeclaration) {
  using V = std::vector<std::string>;
  // The order used when nothing usable is declared: UTF-8 first, then windows-1252, UTF-16BE and
  // US-ASCII.
  const V kFallbacksAfterUTF8 = {"UTF-8", "windows-1252", "UTF-16BE", "US-ASCII"};
  auto after = [](std::string first) {
    return V{std::move(first), "windows-1252", "UTF-16BE", "US-ASCII"};
  };
  // A UTF-16 byte order found in the first bytes leads, and UTF-8 moves to second place.
  auto utf16 = [](std::string order) {
    return V{std::move(order), "UTF-8", "windows-1252", "US-ASCII"};
  };
  struct Case {
    const char* label;
    std::string body;
    std::string declared;
    V candidates;
    // Empty means the server named no charset.
    std::string httpCharset = {};
  };
  // Pads bodies past the first 75 bytes, the only part searched for a declaration.
  const std::string longTail(200, 'x');
  // The table pins several rules. ISO-8859-1 and latin1 become windows-1252. Only exact "utf-8" or
  // "UTF-8" is taken as UTF-8. An unknown name, or UTF-16 declared in 8-bit text, falls back. A
  // declaration wins over the server's charset, and the server's charset is used when nothing
  // usable is declared. A UTF-8 mark wins over a declaration. A head that is not UTF-8 hides a
  // declaration after its first such byte and belies a declared UTF-8. UTF-16 is recognised
  // without a BOM from its NUL pattern. A declaration counts only inside an xml header and between
  // quotes.
  const Case cases[] = {
      {"ISO-8859-1 declared, upper case: read as its superset Windows-1252",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss/>",
       "ISO-8859-1",
       {"windows-1252"}},
      {"utf-8 declared", "<?xml version='1.0' encoding='utf-8'?><rss/>", "utf-8", {"UTF-8"}},
      {"UTF-8 declared across a line break",
       "<?xml version=\"1.0\"\r\n encoding=\"UTF-8\"?><rss/>",
       "UTF-8",
       {"UTF-8"}},
      {"Utf-8 in odd case falls through", "<?xml version=\"1.0\" encoding=\"Utf-8\"?><rss/>",
       "Utf-8", kFallbacksAfterUTF8},
      {"windows-1256 declared",
       "<?xml version=\"1.0\" encoding=\"windows-1256\"?><rss>" + longTail + "\xC7\xE1</rss>",
       "windows-1256", after("windows-1256")},
      {"windows-1256 with Arabic inside the first 75 bytes, after the declaration",
       "<?xml version=\"1.0\" encoding=\"windows-1256\"?><rss>\xC7\xE1</rss>", "windows-1256",
       after("windows-1256")},
      {"WINDOWS-1256 in single quotes, named as declared",
       "<?xml version=\"1.0\" encoding='WINDOWS-1256'?><rss/>", "WINDOWS-1256",
       after("WINDOWS-1256")},
      {"koi8-r declared", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><rss/>", "koi8-r",
       after("koi8-r")},
      {"Shift_JIS declared", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><rss/>", "Shift_JIS",
       after("Shift_JIS")},
      {"latin1 alias declared", "<?xml version=\"1.0\" encoding=\"latin1\"?><rss/>", "latin1",
       after("windows-1252")},
      {"unknown declaration", "<?xml version=\"1.0\" encoding=\"x-nothing\"?><rss/>", "x-nothing",
       kFallbacksAfterUTF8},
      {"UTF-16 declared in 8-bit text is no guide",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss/>", "UTF-16", kFallbacksAfterUTF8},
      {"server's charset when nothing is declared", "<rss>\xF0\xD2</rss>", "", after("koi8-r"),
       "koi8-r"},
      {"server's charset when the declaration is unknown",
       "<?xml version=\"1.0\" encoding=\"x-nothing\"?><rss/>", "x-nothing", after("euc-kr"),
       "euc-kr"},
      {"server's UTF-8 when nothing is declared", "<rss/>", "", {"UTF-8"}, "utf-8"},
      {"server's iso-8859-1", "<rss/>", "", after("windows-1252"), "iso-8859-1"},
      {"the declaration before the server", "<?xml version=\"1.0\" encoding=\"big5\"?><rss/>",
       "big5", after("big5"), "koi8-r"},
      {"server's unknown charset", "<rss/>", "", kFallbacksAfterUTF8, "x-nothing"},
      {"no declaration, invalid UTF-8", "<rss>caf\xE9</rss>", "", kFallbacksAfterUTF8},
      {"short body examined whole",
       "<?xml encoding=\"iso-8859-1\"?>",
       "iso-8859-1",
       {"windows-1252"}},
      {"declaration beyond 75 bytes is not seen",
       "<?xml version=\"1.0\"                                                   "
       "encoding=\"ISO-8859-1\"?>",
       "", kFallbacksAfterUTF8},
      {"head that is not UTF-8 hides a declaration after its first other byte",
       "<?xml version=\"1.0\" \xE9 encoding=\"ISO-8859-1\"?>" + longTail, "", kFallbacksAfterUTF8},
      {"head that is not UTF-8 after its declaration",
       "<?xml version=\"1.0\" encoding=\"koi8-r\"?><rss><title>\xF0\xD2</title>", "koi8-r",
       after("koi8-r")},
      {"head that is not UTF-8 belies a declared UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><title>\xE9</title>", "",
       kFallbacksAfterUTF8},
      {"UTF-16LE with BOM", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), "", utf16("UTF-16LE")},
      {"UTF-16BE with BOM", std::string("\xFE\xFF\0<\0?\0x\0m\0l", 12), "", utf16("UTF-16BE")},
      {"UTF-16LE without BOM", std::string("<\0?\0x\0m\0l\0", 10), "", utf16("UTF-16LE")},
      {"UTF-16LE without BOM or declaration", std::string("<\0r\0s\0s\0", 8), "",
       utf16("UTF-16LE")},
      {"UTF-16BE without BOM", std::string("\0<\0r\0s\0s", 8), "", utf16("UTF-16BE")},
      {"two NULs alone are no UTF-16", std::string("<\0?\0xml version=\"1.0\"?><rss/>", 29), "",
       kFallbacksAfterUTF8},
      {"UTF-8 mark before a declared ISO-8859-1",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss/>", "ISO-8859-1",
       {"UTF-8"}},
      {"server's UTF-8 the bytes belie", "<rss>caf\xE9</rss>", "", kFallbacksAfterUTF8, "utf-8"},
      {"server's US-ASCII the bytes belie", "<rss>caf\xE9</rss>", "", kFallbacksAfterUTF8,
       "us-ascii"},
      {"empty body", "", "", kFallbacksAfterUTF8},
      {"a quote of either kind closes the name", "<?xml encoding=\"koi8-r'?><rss/>", "koi8-r",
       after("koi8-r")},
      {"an encoding without a quote is passed over",
       "<?xml encoding=koi8-r encoding='big5'?><rss/>", "big5", after("big5")},
      {"a name that no quote closes declares nothing", "<?xml encoding=\"koi8-r", "",
       kFallbacksAfterUTF8},
      {"an encoding before any xml declares nothing",
       "<!-- encoding=\"koi8-r\" --><?xml?><rss/>", "", kFallbacksAfterUTF8},
  };
  for (const Case& c : cases) {
    // The server charset is passed beside the body. Cases without one pass the empty default.
    const FeedEncodingPlan plan = feedEncodingPlan(bytesOf(c.body), c.httpCharset);
    EXPECT_EQ(plan.declared, c.declared) << c.label;
    EXPECT_EQ(plan.candidates, c.candidates)
        << c.label << ": got " << describe(plan.candidates) << "want " << describe(c.candidates);
  }
}

// A declared encoding the body does not read in is named as belied, and the body is read
// as one that declares nothing.
TEST(TextEncodingTest, FeedEncodingPlanPassesOverADeclarationTheBytesBelie) {
  const std::vector<std::string> byBytes = {"UTF-8", "windows-1252", "UTF-16BE", "US-ASCII"};
  // The prefix plus 80 'x' puts the non-ASCII bytes beyond the first 75 bytes. Because the plan
  // still finds each declaration belied, the check that belies a declaration reads past the head.
  const std::string tail = "<rss>" + std::string(80, 'x') + "caf\xE9 \x93q\x94</rss>";
  for (const std::string name : {"US-ASCII", "EUC-JP", "Shift_JIS"}) {
    const FeedEncodingPlan plan =
        feedEncodingPlan(bytesOf("<?xml version=\"1.0\" encoding=\"" + name + "\"?>" + tail));
    EXPECT_EQ(plan.declared, name);
    EXPECT_EQ(plan.belied, name);
    EXPECT_EQ(plan.candidates, byBytes) << name;
  }
  // Bytes that do read in it keep it.
  const FeedEncodingPlan koi8 =
      feedEncodingPlan(bytesOf("<?xml version=\"1.0\" encoding=\"koi8-r\"?><rss>\xF0\xD2</rss>"));
  // An empty belied means the declaration was kept, and it leads the candidates.
  EXPECT_EQ(koi8.belied, "");
  EXPECT_EQ(koi8.candidates.front(), "koi8-r");
}

TEST(TextEncodingTest, UTF32IsToldByItsFirstBytesAndIsNoUTF16) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    const char* utf32;
    const char* utf16;
  };
  // The patterns are in four-byte units: a BOM or NULs around "<". A UTF-32LE BOM (FF FE 00 00)
  // begins like a UTF-16LE BOM, and the test requires it not to be reported as UTF-16. Plain
  // "<?xml" matches neither.
  const Case cases[] = {
      {"\xFF\xFE\0\0<\0\0\0"s, "UTF-32LE", nullptr},
      {"\0\0\xFE\xFF\0\0\0<"s, "UTF-32BE", nullptr},
      {"<\0\0\0?\0\0\0"s, "UTF-32LE", nullptr},
      {"\0\0\0<\0\0\0?"s, "UTF-32BE", nullptr},
      {"\0\0\xFF\xFE\0\0<\0"s, "UCS-4-2143", nullptr},
      {"\xFE\xFF\0\0\0<\0\0"s, "UCS-4-3412", nullptr},
      {"\0\0<\0\0\0?\0"s, "UCS-4-2143", nullptr},
      {"\0<\0\0\0?\0\0"s, "UCS-4-3412", nullptr},
      {"\xFF\xFE<\0?\0x\0"s, nullptr, "UTF-16LE"},
      {"\xFE\xFF\0<\0?\0x"s, nullptr, "UTF-16BE"},
      {"<?xml"s, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* utf32 = utf32FromFirstBytes(bytesOf(c.bytes));
    const char* utf16 = utf16FromFirstBytes(bytesOf(c.bytes));
    // Both sides are turned into strings, with null as "", so the check compares names rather than
    // pointers.
    EXPECT_EQ(utf32 ? std::string(utf32) : "", c.utf32 ? c.utf32 : "") << describe({c.bytes});
    EXPECT_EQ(utf16 ? std::string(utf16) : "", c.utf16 ? c.utf16 : "") << describe({c.bytes});
  }
}

// Well-formed multi-byte sequences must outnumber stray non-ASCII bytes. The first string has two
// sequences against one stray byte, so it is true. The second has one against two, so it is false.
// Pure ASCII has neither kind, so it is false.
TEST(TextEncodingTest, MostlyUTF8CountsWellFormedSequencesAgainstStrayBytes) {
  EXPECT_TRUE(isMostlyUTF8("caf\xC3\xA9 cr\xC3\xA8me \xE9"));
  EXPECT_FALSE(isMostlyUTF8("caf\xE9 cr\xE8me \xC3\xA9"));
  EXPECT_FALSE(isMostlyUTF8("plain ASCII"));
  EXPECT_FALSE(isMostlyUTF8("\xC3\xA9\xE9"));  // a tie is no majority
  EXPECT_TRUE(isMostlyUTF8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(isMostlyUTF8("\xED\xA0\x80"));  // a surrogate is three stray bytes
}

// The download tries the candidates until one gives a document; a body that is not UTF-8
// and declares nothing ends up read as Windows-1252.
TEST(TextEncodingTest, InvalidUTF8WithoutDeclarationEndsAsWindows1252) {
  const auto body = bytesOf("<rss><title>caf\xE9 \x80</title></rss>");
  std::optional<std::string> chosen;
  std::optional<std::string> text;
  // The candidates are tried in order, and the first strict conversion that succeeds wins. UTF-8
  // fails on the lone high byte, so windows-1252, next in the fallback order, is chosen.
  for (const std::string& e : feedEncodingPlan(body).candidates) {
    if ((text = convertToUTF8(body, e, ConversionMode::Strict))) {
      chosen = e;
      break;
    }
  }
  EXPECT_EQ(chosen, "windows-1252");
  // Each high byte becomes a multi-byte UTF-8 sequence, and the ASCII around it is unchanged.
  EXPECT_EQ(text, "<rss><title>caf\xC3\xA9 \xE2\x82\xAC</title></rss>");
}

}  // namespace
}  // namespace platform
