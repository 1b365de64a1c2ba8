/*
 * Checks the Base64 wrappers on short inputs, on a length where the estimate exceeds the text, on
 * line breaking for wrapped and MIME output, and on the web-safe alphabet.
 */
#include "codec/base64_additions.h"

#include <gtest/gtest.h>

#include <string>

namespace codec {
namespace {

platform::Data bytesOf(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

TEST(Base64AdditionsTest, EncodesShortInputs) {
  static const struct {
    const char* input;
    const char* text;
  } kCases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(encodeBase64ForData(bytesOf(c.input)), c.text) << c.input;
    EXPECT_EQ(encodeWrappedBase64ForData(bytesOf(c.input)), c.text) << c.input;
    EXPECT_EQ(decodeBase64ForString(c.text), bytesOf(c.input)) << c.input;
  }
}

TEST(Base64AdditionsTest, PlainTextHasNoTrailingGarbage) {
  platform::Data input(54, 'q');  // estimate 74, text 72
  std::string text = encodeBase64ForData(input);
  EXPECT_EQ(text.size(), 72u);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(decodeBase64ForString(text), input);
}

TEST(Base64AdditionsTest, WrappedTextBreaksAt72) {
  platform::Data input(120, 0x3C);
  std::string text = encodeWrappedBase64ForData(input);
  // 120 bytes are 160 characters in lines of 72, 72 and 16, with "\r\n" after the first two only.
  // That makes 164 in all, with the second break at 72 + 2 + 72 = 146.
  ASSERT_EQ(text.size(), 164u);
  EXPECT_EQ(text.substr(72, 2), "\r\n");
  EXPECT_EQ(text.substr(146, 2), "\r\n");
  EXPECT_EQ(decodeBase64ForString(text), input);
}

TEST(Base64AdditionsTest, MIMELinesHold76CharactersWhateverTheInputLines) {
  const std::string flat = encodeBase64ForData(platform::Data(200, 0xA7));  // 268 characters
  struct Case {
    const char* name;
    std::string input;
  };
  // Flat text, 72-character lines with CRLF, and text with stray blanks must all give the same
  // 76-character lines.
  const Case cases[] = {
      {"one line", flat},
      {"lines of 72 with CRLF", encodeWrappedBase64ForData(platform::Data(200, 0xA7))},
      {"blanks and bare line breaks", flat.substr(0, 10) + " \n\t" + flat.substr(10)},
  };
  for (const Case& c : cases) {
    const std::string text = wrapBase64ForMIME(c.input);
    EXPECT_EQ(text, flat.substr(0, 76) + "\r\n" + flat.substr(76, 76) + "\r\n" +
                        flat.substr(152, 76) + "\r\n" + flat.substr(228))
        << c.name;
  }
  EXPECT_EQ(wrapBase64ForMIME(flat.substr(0, 76)), flat.substr(0, 76));  // no break at the end
  EXPECT_EQ(wrapBase64ForMIME(""), "");
}

TEST(Base64AdditionsTest, WebSafeSwapsPlusAndSlash) {
  // 0xFB 0xEF 0xFF encodes as "++//" in the standard alphabet.
  const platform::Data input = {0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(encodeBase64ForData(input), "++++////");
  EXPECT_EQ(encodeWebSafeBase64ForData(input), "----____");
  EXPECT_EQ(decodeWebSafeBase64ForString("----____"), input);
  // The standard decoder skips "-" and "_" as outside its alphabet, so this text gives no bytes.
  EXPECT_EQ(decodeBase64ForString("----____"), platform::Data{}) << "not the standard alphabet";
}

}  // namespace
}  // namespace codec
