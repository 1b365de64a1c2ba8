/*
 * Unit tests for GLAUtilities and the watermark view that need no web engine. Only the identifier
 * tests use the fixture, which holds a GlintTestHome for each test. The query, colour, watermark
 * and literal tests check each function's output against literal text or values, case by case. The
 * application identifier test depends on call order: the kept identifier must be reset before a
 * changed or unusable default can show through.
 */
#include "ads/glint/gla_utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ads/glint/gla_test_home.h"
#include "ads/glint/gla_watermark_view.h"
#include "platform/base/user_defaults.h"
#include "platform/base/uuid.h"

namespace ads::glint {
namespace {

class GLAUtilitiesTest : public ::testing::Test {
 protected:
  // Exists for each test of the fixture; the expected identifier constants are compared against
  // what the functions derive while it is alive.
  GlintTestHome home_;
};

TEST_F(GLAUtilitiesTest, DeviceIdentifierIsTheMD5OfTheHomesIdentifier) {
  // Both encodings are checked against fixed constants, and the raw digest's first and last bytes
  // are checked too, so a change of hash or of encoding fails at least one check.
  EXPECT_EQ(GLAUtilities::deviceIdentifier(), kTestHashedIdentifier);
  EXPECT_EQ(GLAUtilities::deviceIdentifierBase64(), kTestHashedIdentifierBase64);
  const codec::MD5::Digest digest = HashedDeviceIdentifier();
  EXPECT_EQ(digest[0], 0x18);
  EXPECT_EQ(digest[15], 0x5E);
}

TEST_F(GLAUtilitiesTest, ApplicationIdentifierIsStoredOnceAndKeptForTheProcess) {
  // Expects a freshly made UUID, so the fixture's defaults must start without usable identifier
  // text.
  const std::string made = GLAUtilities::applicationIdentifier();
  EXPECT_TRUE(platform::isUUIDString(made)) << made;
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey(kGLAApplicationIdentifierKey), made);
  // Kept for the process even when the default changes.
  platform::UserDefaults::standard().setObject(kGLAApplicationIdentifierKey, "changed");
  EXPECT_EQ(GLAUtilities::applicationIdentifier(), made);

  // A later process reads the stored one; an empty or non-text one is replaced.
  GLAUtilities::resetApplicationIdentifierForTesting();
  // After the reset, the stored "changed" is returned because it is non-empty text.
  EXPECT_EQ(GLAUtilities::applicationIdentifier(), "changed");
  // Each pass resets first; without that, the kept "changed" would be returned and the unusable
  // default never read.
  for (const platform::Value& unusable : {platform::Value(""), platform::Value(42)}) {
    GLAUtilities::resetApplicationIdentifierForTesting();
    platform::UserDefaults::standard().setObject(kGLAApplicationIdentifierKey, unusable);
    const std::string replaced = GLAUtilities::applicationIdentifier();
    EXPECT_TRUE(platform::isUUIDString(replaced)) << replaced;
    // The replacement is also written back, so the defaults and the returned identifier agree.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(kGLAApplicationIdentifierKey),
              replaced);
  }
}

TEST(GLAUtilitiesQueryTest, AppendsEscapedValuesThatCannotAddParameters) {
  struct Case {
    std::string_view url;
    platform::Dictionary parameters;
    std::string_view expected;
  };
  // Cases cover a URL with no query, an existing query (which gets '&'), a bare '?' (which gets no
  // '&'), empty and null values (key only), and escaping of '&', '=', space, UTF-8, '+', '/', '?'
  // and '#'. They also cover the four unreserved marks left as they are, output in key order
  // whatever the listed order, and a fragment kept last.
  const Case cases[] = {
      {"http://ads.example/aclk",
       {{"muid", "GCLNDDerC4y9Sc2M_4xPXg"}},
       "http://ads.example/aclk?muid=GCLNDDerC4y9Sc2M_4xPXg"},
      {"http://ads.example/aclk?adurl=x",
       {{"muid", "m"}},
       "http://ads.example/aclk?adurl=x&muid=m"},
      {"http://ads.example/aclk?", {{"muid", "m"}}, "http://ads.example/aclk?muid=m"},
      {"http://ads.example/p",
       {{"empty", ""}, {"none", nullptr}},
       "http://ads.example/p?empty&none"},
      {"http://ads.example/p", {{"v", "a&evil=1"}}, "http://ads.example/p?v=a%26evil%3D1"},
      {"http://ads.example/p", {{"v", "a b"}}, "http://ads.example/p?v=a%20b"},
      {"http://ads.example/p", {{"hl", "\xC3\xBC"}}, "http://ads.example/p?hl=%C3%BC"},
      {"http://ads.example/p", {{"v", "a+b/c?d#e"}}, "http://ads.example/p?v=a%2Bb%2Fc%3Fd%23e"},
      {"http://ads.example/p", {{"v", "-._~"}}, "http://ads.example/p?v=-._~"},
      {"http://ads.example/p",
       {{"sig", "0A1B"}, {"inv", 123}, {"vv", 1}, {"hl", "en"}},
       "http://ads.example/p?hl=en&inv=123&sig=0A1B&vv=1"},
      {"http://ads.example/p?q=1#top", {{"k", "v"}}, "http://ads.example/p?q=1&k=v#top"},
  };
  for (const Case& c : cases) {
    // The input must parse first, so a failure here points at the case, not the function.
    const auto url = platform::URL::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    const auto appended = GLAUtilities::appendQueryParameters(c.parameters, *url);
    ASSERT_TRUE(appended) << c.url;
    EXPECT_EQ(appended->string(), c.expected) << c.url;
  }
  const auto url = platform::URL::parse("http://ads.example/aclk");
  // appendQueryKey goes through appendQueryParameters, so the space becomes %20 here as well.
  EXPECT_EQ(GLAUtilities::appendQueryKey("muid", "x y", *url)->string(),
            "http://ads.example/aclk?muid=x%20y");
}

TEST(GLAUtilitiesColorTest, WritesWebColourText) {
  struct Case {
    platform::Color color;
    std::string_view text;
  };
  // 0x14/255 scales back to 20 thanks to the allowance in component255. Any alpha below 1 switches
  // to the rgba form with two decimals, so 0.333 becomes 0.33 and the clear colour gives
  // rgba(0,0,0,0.00).
  const Case cases[] = {
      {platform::Color::fromRGBA(0x14 / 255.0f, 0xb8 / 255.0f, 0x69 / 255.0f), "14b869"},
      {platform::Color::blackColor(), "000000"},
      {platform::Color::whiteColor(), "ffffff"},
      {platform::Color::fromWhite(0.5f), "7f7f7f"},  // 127.5 rounds down
      {platform::Color::fromWhite(10 / 255.0f, 0.5f), "rgba(10,10,10,0.50)"},
      {platform::Color::fromRGBA(1, 0, 0, 0.333f), "rgba(255,0,0,0.33)"},
      {platform::Color::clearColor(), "rgba(0,0,0,0.00)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GLAUtilities::webColorStringFromUIColor(c.color), c.text) << c.color.description();
  }
}

TEST(GLAUtilitiesColorTest, ReadsWebColourText) {
  struct Case {
    std::string_view text;
    std::optional<platform::Color> color;
  };
  auto rgb = [](int r, int g, int b, float a = 1) {
    return platform::Color::fromRGBA(r / 255.0f, g / 255.0f, b / 255.0f, a);
  };
  // "ff" reads as 0x0000ff. The empty text gives nothing, as do an rgba text with three fields and
  // one with letters in place of numbers.
  const Case cases[] = {
      {"14b869", rgb(0x14, 0xb8, 0x69)},
      {"0x14B869", rgb(0x14, 0xb8, 0x69)},
      {"FFFFFF", platform::Color::whiteColor()},
      {"000000", platform::Color::blackColor()},
      {"ff", rgb(0, 0, 0xff)},
      {"rgba(10,10,10,0.5)", platform::Color::fromWhite(10 / 255.0f, 0.5f)},
      {"rgba(255, 0, 128, 0.25)", rgb(255, 0, 128, 0.25f)},
      {"not a colour", platform::Color::blackColor()},  // no hex digits: the scanner's 0
      {"", std::nullopt},
      {"rgba(10,10,0.5)", std::nullopt},
      {"rgba(a,b,c,d)", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GLAUtilities::webColorStringToUIColor(c.text), c.color) << c.text;
  }
  // A grey reads as a colour with equal components, and round-trips.
  const auto grey = GLAUtilities::webColorStringToUIColor("rgba(10,10,10,0.5)");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->red, grey->green);
  EXPECT_EQ(grey->green, grey->blue);
  EXPECT_EQ(GLAUtilities::webColorStringFromUIColor(*grey), "rgba(10,10,10,0.50)");
  // Reading each hex text and writing it again gives the same text, which depends on the allowance
  // in component255 because n/255 times 255 can fall just under n.
  for (std::string_view text : {"14b869", "010203", "fefefe"}) {
    EXPECT_EQ(GLAUtilities::webColorStringFromUIColor(*GLAUtilities::webColorStringToUIColor(text)),
              text);
  }
}

TEST(GLAUtilitiesWatermarkTest, IsARecordedTileOverAViewThatLetsTouchesThrough) {
  const platform::Rect frame(0, 0, 120, 60);
  auto view = GLAUtilities::watermarkView(frame);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), frame);
  EXPECT_FALSE(view->isOpaque());
  EXPECT_FALSE(view->isUserInteractionEnabled());
  // The view stretches with its superview in both directions.
  EXPECT_EQ(view->autoresizingMask(),
            platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);

  auto* watermark = dynamic_cast<GLAWatermarkView*>(view.get());
  ASSERT_TRUE(watermark);
  const auto& tile = watermark->tile();
  ASSERT_TRUE(tile);
  // The tile is 50 by 25 points and records exactly one text command.
  EXPECT_EQ(tile->size(), (platform::Size{50, 25}));
  ASSERT_EQ(tile->drawing().size(), 1u);
  const platform::DrawCommand& text = tile->drawing()[0];
  EXPECT_EQ(text.kind, platform::DrawCommand::Kind::DrawText);
  EXPECT_EQ(text.text, "TEST AD");
  EXPECT_EQ(text.fontSize, 11);
  EXPECT_EQ(text.fontName, "Arial");
  EXPECT_EQ(text.color, platform::Color::fromWhite(0.5f, 0.7f));
  // The words are turned, then moved 6 points right.
  const platform::AffineTransform& turn = text.transform;
  // atan2(b, a) of the linear part recovers the turn angle, and a hypot(a, b) of 1 shows the turn
  // adds no scaling.
  EXPECT_NEAR(std::atan2(turn.b, turn.a), 0.31415927, 1e-6);
  EXPECT_NEAR(std::hypot(turn.a, turn.b), 1, 1e-6);
  EXPECT_FLOAT_EQ(turn.tx, 6);
  EXPECT_FLOAT_EQ(turn.ty, 0);

  // The tile repeats over the bounds: 3 columns (the last one cut) by 3 rows.
  ASSERT_TRUE(view->displayIfNeeded());
  const auto& commands = view->lastDrawing().commands();
  // A 120 by 60 frame with 50 by 25 tiles puts x at 0, 50 and 100 and y at 0, 25 and 50, giving 9
  // image draws.
  ASSERT_EQ(commands.size(), 9u);
  for (const platform::DrawCommand& command : commands) {
    EXPECT_EQ(command.kind, platform::DrawCommand::Kind::DrawImage);
  }
  // The last tile starts at (100, 50) and keeps its full 50 by 25 size; only the bounds cut it.
  EXPECT_EQ(commands.back().rect, platform::Rect(100, 50, 50, 25));
}

TEST(GLAUtilitiesLiteralTest, WritesEveryKindOfValue) {
  const platform::Dictionary request{
      {"k", "abc"},
      {"adtest", true},
      {"off", false},
      {"count", 42},
      {"negative", -7},
      {"ratio", 0.1},
      {"half", 0.5},
      {"none", nullptr},
      {"list", platform::Array{1, "two", platform::Array{}}},
      {"nested", platform::Dictionary{{"a", platform::Dictionary{}}}},
  };
  // Keys come out sorted, booleans as 1 and 0, 0.1 as "0.1" through the shortest text that reads
  // back, and empty containers as [] and {}.
  EXPECT_EQ(GLAUtilities::dictionaryAsJSON(request),
            R"({"adtest":1,"count":42,"half":0.5,"k":"abc","list":[1,"two",[]],"negative":-7,)"
            R"("nested":{"a":{}},"none":null,"off":0,"ratio":0.1})");
  EXPECT_EQ(GLAUtilities::dictionaryAsJSON({}), "{}");
  // 1e300 reads back at %.15g, which writes it in exponent form; 1.0/3 needs 16 digits.
  EXPECT_EQ(GLAUtilities::objectAsJSON(1e300), "1e+300");
  EXPECT_EQ(GLAUtilities::objectAsJSON(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(GLAUtilities::objectAsJSON(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(GLAUtilities::objectAsJSON(std::nan("")), "NaN");
  // Text never ends the literal or the script element around it.
  EXPECT_EQ(GLAUtilities::objectAsJSON("a\"b\\c</script>"), R"("a\"b\\c<\/script>")");
  EXPECT_EQ(GLAUtilities::dictionaryAsJSON({{"k\"ey", 1}}), R"({"k\"ey":1})");
}

}  // namespace
}  // namespace ads::glint
