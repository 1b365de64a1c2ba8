/*
 * Tests the reply reader and TallyAdParser together. The first two tests call TallyAdReply::parse
 * directly to check which bodies decode and how fields are read. The fixture tests then feed
 * bodies built with the reply builder through parseData, and check the tables, the lookups and the
 * delegate calls. launch() acts as a new process: it forgets both parsers and the file cache and
 * builds them again over the same temporary home, so stored tables are read back from their files.
 * parse() attaches a delegate only for one answer, then waits until the delegate's running count
 * of calls reaches the expected number.
 */
#include "ads/tally/tally_ad_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ads/tally/tally_file_cache.h"
#include "platform/base/app_home.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "support/run_loop_wait.h"
#include "support/tally_ad_reply_builder.h"
#include "support/temp_dir.h"

namespace ads::tally {
namespace {

using testsupport::ad;
using testsupport::Bytes;
using testsupport::chunk;
using testsupport::image;

// Images 10, 11, 12; a block of four ads; hooks "" (default), "top", "broken"; themes 1
// (portrait image 11, no landscape image), 2 (landscape image 5, never sent); the layout
// of theme 1; click actions; image code 1; properties; end of message.
std::string completeReply() {
  // Images chunk: a u16 count of 3, then the three images.
  Bytes images;
  image(images.u16(3), 10, "png-10");
  image(images, 11, "png-11");
  image(images, 12, "png-12");
  Bytes block;
  // Block 4 (u8) holding four ads (u16 count); the hooks below name it by that same block id. Ad 1
  // also carries a two-byte cookie.
  block.u8(4).u16(4);
  ad(block, 1, 10, "\x01\xab");
  ad(block, 2, 10);
  ad(block, 3, 12);
  ad(block, 4, 12);
  Bytes hooks;
  // A u32 count of 3, then each hook's name, block id and theme id; "broken" is the only hook
  // using theme 2.
  hooks.u32(3).str("").u8(4).u8(1).str("top").u8(4).u8(1).str("broken").u8(4).u8(2);
  Bytes themes;
  // Each theme: id, sell message, portrait image id, landscape image id, then three fonts of name,
  // size and colour. Theme 1's landscape id of 0 asks for no image.
  themes.u8(2)
      .u8(1)
      .str("Try it")
      .u64(11)
      .u64(0)
      .font("Helvetica", 12, 0xFF336699)
      .font("Helvetica-Bold", 14, 0)
      .font("Arial", 9, 0x808080)
      .u8(2)
      .str("Other")
      .u64(11)
      .u64(5)
      .font("A", 1, 0)
      .font("B", 2, 0)
      .font("C", 3, 0);
  Bytes layout;
  // One layout for theme 1: three landscape text styles, then 18 u32 pairs where pair i is (i, 100
  // + i), so each tested dimension or location shows its place in the order.
  layout.u8(1).u8(1).font("L-sell", 11, 0).font("L-name", 13, 0).font("L-adv", 8, 0);
  for (std::uint32_t i = 1; i <= 18; ++i) layout.u32(i).u32(100 + i);
  Bytes clicks;
  // Hook "top" has two key/value pairs, 263 -> 2 and 264 -> 9; the test expects only key 263 to
  // become clickAction.
  clicks.u16(1).str("top").u16(2).u16(263).u64(2).u16(264).u64(9);
  Bytes codes;
  // Image code 1 names image 12.
  codes.u32(1).u64(12).u16(1);
  Bytes properties;
  // The test later reads 45 back as the banner refresh seconds and the u64 as the cache update
  // timestamp.
  properties.u32(0xDEADBEEF).u32(45).u64(1700000000123);
  // The final chunk has an empty body and ends the message; the last test shows that only an
  // answer with it is written to the file cache.
  return chunk(258, Bytes().u32(77)) + chunk(262, images) + chunk(259, block) + chunk(263, hooks) +
         chunk(266, themes) + chunk(271, layout) + chunk(270, clicks) + chunk(268, codes) +
         chunk(269, properties) + chunk(264, Bytes());
}

// ---- The reply reader ----

TEST(TallyAdReplyTest, ReadsWellFormedAndRefusesMalformedReplies) {
  // A valid chunk placed after skipped or unknown chunks, so the count shows whether those were
  // kept.
  const std::string version = chunk(258, Bytes().u32(5));
  Bytes overlong;  // announces 200 bytes of ad text within a 30-byte chunk
  // Block 1, one ad with ids 1 and 2, then an ad text length of 200.
  overlong.u8(1).u16(1).u64(1).u64(2).u16(200);
  Bytes negativeImage;
  // The last u32 of all ones, read as a signed size, is -1.
  negativeImage.u16(1).u64(3).u32(1).u32(1).str("image/png").u32(0xFFFFFFFF);
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::size_t> chunks;  // nothing: malformed
  } const cases[] = {
      {"empty", "", 0},
      {"one version chunk", version, 1},
      {"unknown tag skipped by its length", chunk(260, Bytes().raw(std::string(12, 'x'))) + version,
       1},
      {"unknown negative tag", chunk(0xFFFF, Bytes().u32(1)) + version, 1},
      {"complete reply", completeReply(), 10},
      {"chunk header cut", version + std::string("\x01\x02\x00", 3), std::nullopt},
      {"chunk longer than the body", Bytes().u16(258).u32(8).u32(5).bytes(), std::nullopt},
      {"negative chunk length", Bytes().u16(258).u32(0x80000000).u32(5).bytes(), std::nullopt},
      {"field past its chunk", chunk(259, overlong) + std::string(300, '\0'), std::nullopt},
      {"version chunk too short", chunk(258, Bytes().u16(5)), std::nullopt},
      {"negative image size", chunk(262, negativeImage), std::nullopt},
      {"huge hook count in a small chunk", chunk(263, Bytes().u32(0xFFFFFFFF).str("a").u8(1).u8(1)),
       std::nullopt},
      {"complete reply cut short", completeReply().substr(0, completeReply().size() - 1),
       std::nullopt},
  };
  // Whether the reply decodes must match whether a count is expected. Unknown tags are skipped by
  // their length and are not counted, so those cases count only the version chunk.
  for (const auto& c : cases) {
    auto reply = TallyAdReply::parse(c.body);
    ASSERT_EQ(reply.has_value(), c.chunks.has_value()) << c.what;
    if (reply) {
      EXPECT_EQ(reply->chunks.size(), *c.chunks) << c.what;
    }
  }
}

TEST(TallyAdReplyTest, ReadsFieldsAsTheWireHasThem) {
  Bytes images;
  image(images.u16(3), 10, "abc");
  // A negative id ends the image list early even though the count said 3, so the rest of the chunk
  // is ignored and only one image is kept.
  images.u64(static_cast<std::uint64_t>(-1)).raw("ignored after a negative id");
  Bytes block;
  // Block 200 with one ad: ids 9 and 8, empty text, "Maker", two u64s, then a 3-byte cookie whose
  // bytes come back as lowercase hex.
  block.u8(200).u16(1).u64(9).u64(8).str("").str("Maker").u64(7).u64(6).u8(3).raw(
      std::string_view("\x00\xff\x10", 3));
  // An error chunk: a u16, then the message.
  auto reply = TallyAdReply::parse(chunk(262, images) + chunk(259, block) +
                                   chunk(265, Bytes().u16(3).str("no ads")));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->chunks.size(), 3u);
  const auto& kept = std::get<TallyAdReply::Images>(reply->chunks[0]).images;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].imageData, "abc");
  EXPECT_EQ(kept[0].mimeFormat, "image/png");
  const auto& b = std::get<TallyAdReply::AdBlock>(reply->chunks[1]);
  // Block ids are read unsigned here, unlike the signed theme id in layouts.
  EXPECT_EQ(b.blockId, 200);  // unsigned
  ASSERT_EQ(b.ads.size(), 1u);
  EXPECT_EQ(b.ads[0].adText, "");
  EXPECT_EQ(b.ads[0].adCookieString(), "00ff10");
  EXPECT_EQ(std::get<TallyAdReply::Error>(reply->chunks[2]).message, "no ads");

  // The top byte of 0xFF336699 is alpha (0xFF gives 1.0); the next three bytes are red, green and
  // blue, each divided by 255.
  const platform::Color c = TallyAdReply::parseColor(0xFF336699);
  EXPECT_FLOAT_EQ(c.red, 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(c.green, 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(c.blue, 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(c.alpha, 1.0f);
  // The digest comes back as uppercase hex.
  EXPECT_EQ(TallyAd::md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

// ---- The parser's tables and lookups ----

class RecordingDelegate : public TallyAdDelegate {
 public:
  void dataAvailable() override { calls.push_back("available"); }
  void dataUnavailable() override { calls.push_back("unavailable"); }
  std::vector<std::string> calls;
};

// Refuses an ad id that a parent shows already, as the banners' assignment does.
class OncePerParent : public TallyAdAssigning {
 public:
  std::optional<TallyAd> assignAd(const TallyAd& ad,
                                  std::optional<std::string_view> parentName) override {
    // With no parent, every ad is allowed and nothing is recorded.
    if (!parentName) return ad;
    // set::insert reports false for an id the parent already holds, so a duplicate is refused.
    if (!shown[std::string(*parentName)].insert(ad.adId).second) return std::nullopt;
    return ad;
  }
  void removeAd(const TallyAd& ad, std::string_view parentName) override {
    shown[std::string(parentName)].erase(ad.adId);
  }
  std::map<std::string, std::set<std::int64_t>> shown;
};

class TallyAdParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this thread the main thread, where the delegate is called.
    platform::RunLoop::setMainThread();
    // A fresh temporary root for each test, so the file cache never holds tables left by another
    // test.
    ASSERT_TRUE(platform::AppHome::setRoot(home_.path()));
    launch();
  }
  void TearDown() override {
    TallyAdParser::resetForTesting();
    TallyFileCache::resetForTesting();
  }
  // A new process: parsers and caches read back from their files.
  void launch() {
    // Both parsers are forgotten first, so oldInstance() must read the stored tables again.
    TallyAdParser::resetForTesting();
    TallyFileCache::resetForTesting();
    TallyFileCache::createInstanceWithApiKey("KEY123");
    TallyImageCache::createInstanceWithFileCache(TallyFileCache::instance());
  }
  void parse(std::optional<std::string> body, RecordingDelegate& delegate,
             std::size_t expectedCalls) {
    // The delegate is cleared before it goes out of scope, as the parser does not own it.
    auto parser = TallyAdParser::instance();
    parser->setAdDelegate(&delegate);
    parser->parseData(body);
    // The count is cumulative, so callers reusing one delegate pass a growing expectedCalls.
    EXPECT_TRUE(testsupport::waitFor([&] { return delegate.calls.size() >= expectedCalls; }));
    parser->setAdDelegate(nullptr);
  }

  testsupport::TempDir home_;
};

TEST_F(TallyAdParserTest, ACompleteReplyFillsTheTables) {
  RecordingDelegate delegate;
  parse(completeReply(), delegate, 1);
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"available"});
  auto parser = TallyAdParser::instance();
  // True once the instance has parsed an answer.
  EXPECT_TRUE(TallyAdParser::isAdParserFinished());
  EXPECT_EQ(parser->versionId(), 77);
  EXPECT_EQ(TallyAdProperties::getBannerRefreshInSeconds(), 45);
  EXPECT_EQ(TallyAdProperties::getCacheUpdateTimestamp(), 1700000000123);
  EXPECT_EQ(TallyImageCache::instance()->cacheUpdateTimestamp(), 1700000000123);

  auto top = parser->hookWithName("top");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->clickAction, 2);  // key 263; key 264 ignored
  ASSERT_TRUE(top->adTheme);
  const TallyAdTheme& theme = *top->adTheme;
  EXPECT_EQ(theme.sellMessage, "Try it");
  ASSERT_TRUE(theme.portraitAdImage);
  EXPECT_EQ(theme.portraitAdImage->imageData, "png-11");
  // Landscape id 0, so the hook lookup does not fail for it.
  EXPECT_FALSE(theme.landscapeAdImage);  // id 0: none needed
  EXPECT_EQ(theme.portraitSellMessageTextStyle.font, "Helvetica");
  EXPECT_EQ(theme.portraitSellMessageTextStyle.fontSize, 12);
  EXPECT_FLOAT_EQ(theme.portraitSellMessageTextStyle.fontColor.red, 0x33 / 255.0f);
  EXPECT_EQ(theme.portraitAppNameTextStyle.font, "Helvetica-Bold");
  EXPECT_EQ(theme.landscapeAdvertiserTextStyle.font, "L-adv");
  // The 18 layout records in their order.
  EXPECT_EQ(theme.portraitAdDimension, (TallyAdDimension{1, 101}));
  // Pair 3 is the portrait app image location and pair 6 the landscape one; text style locations
  // and dimensions follow from pair 7 to pair 18.
  EXPECT_EQ(theme.portraitAppImageLocation, (TallyAdLocation{3, 103}));
  EXPECT_EQ(theme.landscapeAppImageLocation, (TallyAdLocation{6, 106}));
  EXPECT_EQ(theme.portraitSellMessageTextStyle.location, (TallyAdLocation{7, 107}));
  EXPECT_EQ(theme.portraitAdvertiserTextStyle.dimension, (TallyAdDimension{12, 112}));
  EXPECT_EQ(theme.landscapeAppNameTextStyle.location, (TallyAdLocation{14, 114}));
  EXPECT_EQ(theme.landscapeAdvertiserTextStyle.dimension, (TallyAdDimension{18, 118}));

  // An unknown name falls back to the hook named "".
  EXPECT_EQ(parser->hookWithName("unknown")->name, "");  // the default hook
  EXPECT_FALSE(parser->hookWithName("broken"));          // its landscape image 5 never came
  // Code 1 leads through imageCodeMap to image id 12.
  ASSERT_TRUE(parser->getImageWithCode(1));
  EXPECT_EQ(parser->getImageWithCode(1)->imageData, "png-12");
  EXPECT_FALSE(parser->getImageWithCode(2));
}

// The layout chunk names its theme by a signed byte, so a theme numbered from 128 up (an
// unsigned byte in the themes chunk) gets no layout.
TEST_F(TallyAdParserTest, ThemeLayoutsNameTheirThemeBySignedByte) {
  Bytes themes;
  themes.u8(2);
  // Theme ids 5 and 200, written as unsigned bytes.
  for (std::uint8_t id : {5, 200})
    themes.u8(id).str("Sell").u64(0).u64(0).font("P", 1, 0).font("P", 2, 0).font("P", 3, 0);
  Bytes layout;
  layout.u8(2);
  for (std::uint8_t id : {5, 200}) {
    layout.u8(id).font("L-sell", 11, 0).font("L-name", 13, 0).font("L-adv", 8, 0);
    for (std::uint32_t i = 1; i <= 18; ++i) layout.u32(i).u32(100 + i);
  }
  Bytes hooks;
  hooks.u32(2).str("five").u8(4).u8(5).str("high").u8(4).u8(200);
  const std::string body = chunk(266, themes) + chunk(271, layout) + chunk(263, hooks);

  auto reply = TallyAdReply::parse(body);
  ASSERT_TRUE(reply);
  const auto& layouts = std::get<TallyAdReply::ThemeLayout>(reply->chunks[1]).layouts;
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_EQ(layouts[0].themeId, 5);
  EXPECT_EQ(layouts[1].themeId, -56);  // the byte 200

  RecordingDelegate delegate;
  parse(body, delegate, 1);
  auto five = TallyAdParser::instance()->hookWithName("five");
  auto high = TallyAdParser::instance()->hookWithName("high");
  ASSERT_TRUE(five && five->adTheme && high && high->adTheme);
  EXPECT_EQ(five->adTheme->landscapeSellMessageTextStyle.font, "L-sell");
  EXPECT_EQ(five->adTheme->portraitAdDimension, (TallyAdDimension{1, 101}));
  EXPECT_EQ(high->adTheme->themeId, 200);
  EXPECT_EQ(high->adTheme->landscapeSellMessageTextStyle.font, "");  // every value read, none kept
  EXPECT_EQ(high->adTheme->portraitAdDimension, TallyAdDimension{});
}

TEST_F(TallyAdParserTest, AdsOfABlockGoRoundAndEachParentShowsAnAdOnce) {
  RecordingDelegate delegate;
  parse(completeReply(), delegate, 1);
  auto parser = TallyAdParser::instance();
  std::vector<std::int64_t> ids;
  // Without an assignment the same parent may repeat ads, so the fifth call wraps back to the
  // first of the four.
  for (int i = 0; i < 5; ++i) ids.push_back(parser->adWithHook("top", "Parent")->adId);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 1}));
  // The instance has parsed, so the fast lookup uses it; the ad comes back with its image
  // attached.
  auto first = TallyAdParser::fastAdWithHook("top", std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->adImage);
  EXPECT_EQ(first->adImage->imageId, first->imageId);

  OncePerParent assignment;
  TallyAdParser::setAssignment(&assignment);
  std::set<std::int64_t> shown;
  // Four calls give "Screen" four different ads; a fifth finds every ad refused.
  for (int i = 0; i < 4; ++i) shown.insert(parser->adWithHook("top", "Screen")->adId);
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_FALSE(parser->adWithHook("top", "Screen"));  // all four are showing there
  // Each parent keeps its own set, so another parent is still served.
  EXPECT_TRUE(parser->adWithHook("top", "Other screen"));
  // Cleared before the assignment goes out of scope, as the parser does not own it.
  TallyAdParser::setAssignment(nullptr);

  // Only fastAdWithHook checks this flag; the instance's tables stay as they were.
  parser->setInternetAvailable(false);  // the last launch upload failed
  EXPECT_FALSE(TallyAdParser::fastAdWithHook("top", std::nullopt));
}

TEST_F(TallyAdParserTest, AnAdGivenOutWithoutItsImageCanBeShownOnceTheImageComes) {
  RecordingDelegate delegate;
  parse(completeReply(), delegate, 1);
  // Ad 31 of a block of its own names image 40, which has not come yet.
  Bytes block;
  // Block 7, one ad (31) naming image 40.
  ad(block.u8(7).u16(1), 31, 40);
  Bytes hooks;
  hooks.u32(1).str("late").u8(7).u8(1);
  // An answer without version or end chunks still adds its block and hook to the instance's
  // tables.
  parse(chunk(259, block) + chunk(263, hooks), delegate, 2);
  OncePerParent assignment;
  TallyAdParser::setAssignment(&assignment);
  auto parser = TallyAdParser::instance();
  // No ad comes back while image 40 is missing. The repeat call, and the success later, show that
  // ad 31 was not left recorded as showing in "Screen", which would make OncePerParent refuse it.
  EXPECT_FALSE(parser->adWithHook("late", "Screen"));
  EXPECT_FALSE(parser->adWithHook("late", "Screen"));

  Bytes images;
  image(images.u16(1), 40, "png-40");
  // Image 40 arrives in a later answer and joins the same tables.
  parse(chunk(262, images), delegate, 3);
  auto shown = parser->adWithHook("late", "Screen");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->adId, 31);
  EXPECT_FALSE(parser->adWithHook("late", "Screen"));  // now it is showing there
  TallyAdParser::setAssignment(nullptr);
}

TEST_F(TallyAdParserTest, BadOrMissingRepliesChangeNothingAndSayNoData) {
  RecordingDelegate delegate;
  parse(completeReply(), delegate, 1);
  std::string malformed = completeReply();
  // Byte 2 is the top byte of the first chunk's big-endian u32 length; 0x7F makes that length
  // positive but far past the body.
  malformed[2] = '\x7F';  // the first chunk's length runs far past the body
  const std::optional<std::string> bodies[] = {std::nullopt, std::string(), malformed};
  std::size_t expected = 1;
  // A failed upload, an empty answer and a malformed one each add one "unavailable".
  for (const auto& body : bodies) parse(body, delegate, ++expected);
  EXPECT_EQ(delegate.calls,
            (std::vector<std::string>{"available", "unavailable", "unavailable", "unavailable"}));
  // None of the three changed the tables.
  EXPECT_EQ(TallyAdParser::instance()->versionId(), 77);
  EXPECT_TRUE(TallyAdParser::instance()->hookWithName("top"));

  // An error chunk says no data, and the chunks around it still count.
  RecordingDelegate second;
  // The error chunk tells "unavailable" at once; the version chunk after it is still applied, and
  // the whole answer then tells "available".
  parse(chunk(265, Bytes().u16(0).str("busy")) + chunk(258, Bytes().u32(78)), second, 2);
  EXPECT_EQ(second.calls, (std::vector<std::string>{"unavailable", "available"}));
  EXPECT_EQ(TallyAdParser::instance()->versionId(), 78);
}

TEST_F(TallyAdParserTest, TheNextLaunchUsesTheStoredTablesUntilItParses) {
  RecordingDelegate delegate;
  parse(completeReply(), delegate, 1);
  // A new process: the instance has not parsed yet, so lookups use the stored tables.
  launch();
  EXPECT_FALSE(TallyAdParser::isAdParserFinished());
  auto old = TallyAdParser::oldInstance();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->versionId(), 77);
  auto hook = TallyAdParser::fastHookWithName("top");
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->clickAction, 2);
  // Images are not part of the archive, so this data comes through the image cache.
  EXPECT_EQ(hook->adTheme->portraitAdImage->imageData, "png-11");  // from the image cache
  EXPECT_EQ(TallyAdParser::fastImageWithCode(1)->imageData, "png-12");
  auto ad = TallyAdParser::fastAdWithHook("top", std::nullopt);
  ASSERT_TRUE(ad);
  // The ad's text survived being stored and read back.
  EXPECT_EQ(ad->adText, "App " + std::to_string(ad->adId));

  // A memory warning drops the old tables; they are read again when next needed.
  platform::NotificationCenter::defaultCenter().postNotification(
      kDidReceiveMemoryWarningNotification);
  // The warning dropped the old parser, so the next call reads a new one from the file cache.
  EXPECT_NE(TallyAdParser::oldInstance(), old);
  EXPECT_TRUE(TallyAdParser::fastHookWithName("top"));

  // A reply without its end does not replace the stored tables.
  parse(chunk(258, Bytes().u32(90)), delegate, 2);
  // The instance has now parsed, so lookups switch to it even though its answer was incomplete.
  EXPECT_TRUE(TallyAdParser::isAdParserFinished());
  // The stored entry still holds the tables of version 77.
  EXPECT_EQ(TallyAdParser::fromArchive(*TallyFileCache::instance()->get("adParser"))->versionId(),
            77);
}

}  // namespace
}  // namespace ads::tally
