#include "platform/base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string describe(const std::vector<StringEncoding>& list) {
  std::string out;
  for (StringEncoding e : list) out += std::string(ianaName(e)) + " ";
  return out;
}

TEST(TextEncodingTest, ConvertsEachSupportedEncoding) {
  struct Case {
    StringEncoding encoding;
    std::string input;
    std::string expected;
  };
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
    auto out = convertToUTF8(bytesOf(c.input), c.encoding, ConversionMode::Lenient);
    ASSERT_TRUE(out) << ianaName(c.encoding);
    EXPECT_EQ(*out, c.lenient) << ianaName(c.encoding);
  }
}

TEST(TextEncodingTest, UnknownEncodingNameFails) {
  Error error;
  EXPECT_FALSE(convertToUTF8(bytesOf("x"), "no-such-charset", ConversionMode::Lenient, &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(convertToUTF8(bytesOf("caf\xE9"), "Latin1", ConversionMode::Strict),
            std::optional<std::string>("caf\xC3\xA9"));
}

TEST(TextEncodingTest, NamesMapBothWays) {
  const StringEncoding all[] = {StringEncoding::ASCII,         StringEncoding::UTF8,
                                StringEncoding::ISOLatin1,     StringEncoding::WindowsCP1252,
                                StringEncoding::WindowsCP1256, StringEncoding::UTF16};
  for (StringEncoding e : all) EXPECT_EQ(encodingFromName(ianaName(e)), e) << ianaName(e);
  EXPECT_EQ(encodingFromName("Utf-8"), StringEncoding::UTF8);
  EXPECT_EQ(encodingFromName("LATIN1"), StringEncoding::ISOLatin1);
  EXPECT_EQ(encodingFromName("koi8-r"), std::nullopt);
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
}

TEST(TextEncodingTest, FeedEncodingPlanFollowsTheDeclaration) {
  using E = StringEncoding;
  const std::vector<E> kFallbacksAfterUTF8 = {E::UTF8, E::ISOLatin1, E::UTF16, E::ASCII};
  struct Case {
    const char* label;
    std::string body;
    std::string declared;
    std::vector<E> candidates;
  };
  const std::string longTail(200, 'x');
  const Case cases[] = {
      {"ISO-8859-1 declared, upper case",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss/>",
       "ISO-8859-1",
       {E::ISOLatin1}},
      {"utf-8 declared", "<?xml version='1.0' encoding='utf-8'?><rss/>", "utf-8", {E::UTF8}},
      {"UTF-8 declared across a line break",
       "<?xml version=\"1.0\"\r\n encoding=\"UTF-8\"?><rss/>",
       "UTF-8",
       {E::UTF8}},
      {"Utf-8 in odd case falls through", "<?xml version=\"1.0\" encoding=\"Utf-8\"?><rss/>",
       "Utf-8", kFallbacksAfterUTF8},
      {"windows-1256 declared",
       "<?xml version=\"1.0\" encoding=\"windows-1256\"?><rss>" + longTail + "\xC7\xE1</rss>",
       "windows-1256",
       {E::WindowsCP1256, E::ISOLatin1, E::UTF16, E::ASCII}},
      {"windows-1256 with Arabic inside the first 75 bytes",
       "<?xml version=\"1.0\" encoding=\"windows-1256\"?><rss>\xC7\xE1</rss>",
       "",
       {E::WindowsCP1256, E::ISOLatin1, E::UTF16, E::ASCII}},
      {"WINDOWS-1256 in single quotes is not the marker",
       "<?xml version=\"1.0\" encoding='WINDOWS-1256'?><rss/>", "WINDOWS-1256",
       kFallbacksAfterUTF8},
      {"no declaration, invalid UTF-8", "<rss>caf\xE9</rss>", "", kFallbacksAfterUTF8},
      {"short body examined whole",
       "<?xml encoding=\"iso-8859-1\"?>",
       "iso-8859-1",
       {E::ISOLatin1}},
      {"declaration beyond 75 bytes is not seen",
       "<?xml version=\"1.0\"                                                   "
       "encoding=\"ISO-8859-1\"?>",
       "", kFallbacksAfterUTF8},
      {"head that is not UTF-8 hides the declaration",
       "<?xml version=\"1.0\" \xE9 encoding=\"ISO-8859-1\"?>" + longTail, "", kFallbacksAfterUTF8},
      {"UTF-16 with BOM", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), "", kFallbacksAfterUTF8},
      {"empty body", "", "", kFallbacksAfterUTF8},
  };
  for (const Case& c : cases) {
    const FeedEncodingPlan plan = feedEncodingPlan(bytesOf(c.body));
    EXPECT_EQ(plan.declared, c.declared) << c.label;
    EXPECT_EQ(plan.candidates, c.candidates)
        << c.label << ": got " << describe(plan.candidates) << "want " << describe(c.candidates);
  }
}

// The download tries the candidates until one gives a document; a body that is not UTF-8
// and declares nothing ends up read as ISO Latin-1.
TEST(TextEncodingTest, InvalidUTF8WithoutDeclarationEndsAsLatin1) {
  const auto body = bytesOf("<rss><title>caf\xE9</title></rss>");
  std::optional<StringEncoding> chosen;
  for (StringEncoding e : feedEncodingPlan(body).candidates) {
    if (convertToUTF8(body, e, ConversionMode::Strict)) {
      chosen = e;
      break;
    }
  }
  EXPECT_EQ(chosen, StringEncoding::ISOLatin1);
}

}  // namespace
}  // namespace platform
