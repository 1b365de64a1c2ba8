/*
 * Checks four things. Every built-in picture must decode to a file of the expected kind and size.
 * An expander must cache per instance and match names exactly. MMBase64 must decode strictly and
 * encode padded text with no line breaks.
 */
#include "ads/mediora/mm_resource_expander.h"

#include <gtest/gtest.h>

#include "ads/mediora/mm_base64.h"
#include "ads/mediora/mm_resource_images.h"
#include "platform/ui/image.h"

namespace ads::mediora {
namespace {

TEST(MMResourceExpanderTest, EveryPictureDecodesToItsKindAndSize) {
  struct Case {
    const char* name;
    bool jpeg;
    double width;
    double height;
  };
  const Case cases[] = {
      {"back.png", false, 20, 20},
      {"back_iPad.png", false, 17, 20},
      {"back_disabled.png", false, 20, 20},
      {"back_disabled_iPad.png", false, 17, 20},
      {"forward.png", false, 20, 20},
      {"forward_iPad.png", false, 17, 20},
      {"forward_disabled.png", false, 20, 20},
      {"forward_disabled_iPad.png", false, 17, 20},
      {"close.png", false, 20, 20},
      {"close_iPad.png", false, 19, 19},
      {"toolbar_slice.png", false, 1, 30},
      {"toolbar_slice_iPad.png", false, 1, 49},
      {"closebtn.png", false, 52, 52},
      {"More.png", false, 36, 110},
      {"Skip.png", false, 36, 130},
      {"AdsByMedioraOverlay.png", false, 499, 41},
      {"bg_a.jpg", true, 480, 106},
      {"bg_b.jpg", true, 480, 106},
      {"bg_c.jpg", true, 480, 106},
      {"ml_logo_a.png", false, 125, 48},
      {"ml_logo_b.png", false, 125, 48},
  };
  // The case count must equal the array's 21 entries, so a picture added to the table without a
  // case here fails the test.
  ASSERT_EQ(std::size(cases), kResourceImages.size());
  MMResourceExpander expander;
  for (const auto& c : cases) {
    const platform::Data* bytes = expander.dataForKey(c.name);
    ASSERT_NE(bytes, nullptr) << c.name;
    ASSERT_GT(bytes->size(), 8u) << c.name;
    // A JPEG file starts with the bytes FF D8; a PNG signature holds the letters "PNG" at offsets
    // 1 to 3.
    if (c.jpeg) {
      EXPECT_EQ((*bytes)[0], 0xFF) << c.name;
      EXPECT_EQ((*bytes)[1], 0xD8) << c.name;
    } else {
      EXPECT_EQ(std::string(bytes->begin() + 1, bytes->begin() + 4), "PNG") << c.name;
    }
    platform::Error error;
    // Loading through the image API shows the bytes form a whole image; its width and height are
    // then compared with the case's.
    auto image = platform::Image::imageWithData(*bytes, c.name, &error);
    ASSERT_NE(image, nullptr) << c.name << ": " << error.localizedDescription();
    EXPECT_EQ(image->size().width, c.width) << c.name;
    EXPECT_EQ(image->size().height, c.height) << c.name;
  }
}

TEST(MMResourceExpanderTest, DecodesEachPictureOnceAndKnowsOnlyItsOwn) {
  MMResourceExpander expander;
  const platform::Data* first = expander.dataForKey("closebtn.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(expander.dataForKey("closebtn.png"), first);  // the kept bytes, not a new decoding
  MMResourceExpander other;
  const platform::Data* fresh = other.dataForKey("closebtn.png");
  // A second expander decodes its own copy: equal bytes at a different address, so the cache
  // belongs to each instance.
  EXPECT_NE(fresh, first);
  EXPECT_EQ(*fresh, *first);
  EXPECT_EQ(expander.dataForKey("missing.png"), nullptr);
  // Lookup is case sensitive, so the upper-case name is unknown.
  EXPECT_EQ(expander.dataForKey("CLOSEBTN.PNG"), nullptr);
}

TEST(MMBase64Test, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Whitespace is skipped and missing padding is accepted. Five characters leave one over after
  // groups of four and fail, as does any character outside the standard alphabet or any non-ASCII
  // byte.
  const Case cases[] = {
      {"YWJj", "abc"},
      {"", ""},
      {" YW\tJj\r\n", "abc"},
      {"YW=Jj", "abc"},  // "=" is ignored wherever it stands
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJjZA", "abcd"},
      {"YWJjZGU", "abcde"},
      {"YWJjZ", std::nullopt},  // a lone final character
      {"Y", std::nullopt},
      {"*", std::nullopt},
      {"YW-j", std::nullopt},  // the URL alphabet is foreign here
      {"YW\xc3\xa9j", std::nullopt},
      {"////", "\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    auto got = MMBase64::dataWithBase64EncodedString(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
  }
}

TEST(MMBase64Test, EncodesWithPaddingAndNoLineBreaks) {
  auto encode = [](std::string_view text) {
    return MMBase64::base64Encoding(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("a"), "YQ==");
  EXPECT_EQ(encode("ab"), "YWI=");
  EXPECT_EQ(encode("abc"), "YWJj");
  // 300 bytes encode to 400 characters, well past common line-wrap widths such as 64 or 76, and
  // decoding the result must give the text back.
  const std::string longText(300, 'z');
  const std::string encoded = encode(longText);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  auto back = MMBase64::dataWithBase64EncodedString(encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), longText);
}

}  // namespace
}  // namespace ads::mediora
