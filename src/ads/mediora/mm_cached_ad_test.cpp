/*
 * Checks how MMCachedAd reads ad dictionaries and how it decides whether an ad may be shown. The
 * reading tests cover defaults, key-by-key reading with lowercased lists, type checks that drop
 * wrong values, the order of size sources with clamping, dates and partial updates. The rule tests
 * cover slot names and keys, keyword and block patterns with their limits, time slices, start and
 * end dates, the network minimum and run impressions, then paths and images. The fixture's
 * random_, flags_, log_ and ad database, with VirtualClock for the current time, feed these rules.
 */
#include "ads/mediora/mm_cached_ad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_date.h"
#include "platform/base/run_loop.h"
#include "platform/ui/bitmap.h"

namespace ads::mediora {
namespace {

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using Strings = std::optional<std::vector<std::string>>;

// Size sides beyond an int clamp to these bounds.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

class MMCachedAdTest : public testing::MedioraCacheTest {};

Value texts(std::initializer_list<const char*> items) {
  Array array;
  for (const char* item : items) array.emplace_back(item);
  return Value(std::move(array));
}

// A default-built ad carries distant past and future dates. A dictionary without them leaves start
// and end empty and sets fetchDate to now. Both keep the int maximum as impression limits and a
// weight of 1.
TEST_F(MMCachedAdTest, ANewAdAndAnAlmostEmptyDictionaryHoldTheDefaults) {
  // The fixture's random value becomes the new ad's randomValue.
  random_ = 77;
  const MMCachedAd fresh;
  EXPECT_EQ(fresh.fetchDate, kDistantPast);
  EXPECT_EQ(fresh.startDate, kDistantPast);
  EXPECT_EQ(fresh.endDate, kDistantFuture);
  EXPECT_EQ(fresh.maxImpressions, 2147483647);
  EXPECT_EQ(fresh.adWeight, 1.0f);
  EXPECT_EQ(fresh.randomValue, 77u);

  const Date before = Date::now();
  const MMCachedAd ad(Dictionary{{"adID", "ad-1"}, {"adSlotType", 2}});
  EXPECT_EQ(ad.adID, "ad-1");
  EXPECT_EQ(ad.maxImpressions, 2147483647);
  EXPECT_EQ(ad.maxRunImpressions, 2147483647);
  EXPECT_EQ(ad.adWeight, 1.0f);
  EXPECT_EQ(ad.impressions, 0);
  EXPECT_GE(*ad.fetchDate, before);
  EXPECT_FALSE(ad.lastModDate);
  EXPECT_FALSE(ad.startDate);  // a missing bound is no bound
  EXPECT_FALSE(ad.endDate);
  EXPECT_EQ(ad.avcClassName, "MMHTMLAdViewController");
  EXPECT_EQ(ad.width, 300);  // slot type 2's size
  EXPECT_EQ(ad.height, 75);
  EXPECT_EQ(ad.closeButtonOrientation, 0);
  // "Live" because isTest is unset; the next test shows "Test".
  EXPECT_TRUE(ad.loggingDescription().starts_with("Ad (Live) - adID: ad-1, fetchDate: "))
      << ad.loggingDescription();
}

// Texts and numbers are accepted where another type fits: "7" as the version, "YES" and 1 as true.
// blockList, slotTargetNames and slotTargetKeywords are lowercased, while slotTargetKey and
// trackingPixels keep their case. "transparentView" sets transparentBackground, and "minNetwork"
// gives minimumNetwork 2.
TEST_F(MMCachedAdTest, ReadsTheAdDictionaryKeyByKey) {
  const MMCachedAd ad(Dictionary{
      {"adID", "ad-2"},
      {"adVersion", "7"},
      {"mainFile", "banner.png"},
      {"adType", 3},
      {"maxImpressions", 10},
      {"maxRunImpressions", 0},
      {"blockList", texts({"Casino", "POKER"})},
      {"slotTargetNames", texts({"TOP"})},
      {"slotTargetKeywords", texts({"Sport.*"})},
      {"slotTargetKey", "Home"},
      {"isTest", "YES"},
      {"displaysCloseButton", true},
      {"notForAdRotation", 1},
      {"transparentView", true},
      {"closeButtonLibID", "Skin"},
      {"closeButtonOrientation", "Horizonal"},
      {"adWeight", 2.5},
      {"trackingPixels", texts({"https://pixel.test/a"})},
      {"minNetwork", "WiFiConnected"},
      {"displayTimeSlices", Value(Array{Value(Dictionary{{"startTime", 3600}})})},
      {"htmlResources", Value(Dictionary{{"a.js", Value(platform::Data{1, 2})}})},
  });
  EXPECT_EQ(ad.adVersion, 7);
  EXPECT_EQ(ad.adType, 3u);
  EXPECT_EQ(ad.maxImpressions, 10);
  EXPECT_EQ(ad.maxRunImpressions, 0);
  EXPECT_EQ(ad.blockList, (Strings{{"casino", "poker"}}));
  EXPECT_EQ(ad.slotTargetNames, (Strings{{"top"}}));
  EXPECT_EQ(ad.slotTargetKeywords, (Strings{{"sport.*"}}));
  EXPECT_EQ(ad.slotTargetKey, "Home");
  EXPECT_TRUE(ad.isTest);
  EXPECT_TRUE(ad.displaysCloseButton);
  EXPECT_TRUE(ad.notForAdRotation);
  EXPECT_TRUE(ad.transparentBackground);
  EXPECT_EQ(ad.closeButtonLibID, "Skin");
  EXPECT_EQ(ad.closeButtonOrientation, 1);
  EXPECT_EQ(ad.adWeight, 2.5f);
  EXPECT_EQ(ad.trackingPixels, (Strings{{"https://pixel.test/a"}}));
  EXPECT_EQ(ad.minimumNetwork, 2);
  EXPECT_EQ(ad.avcClassName, "MMImageAdViewController");
  ASSERT_TRUE(ad.displayTimeSlices);
  EXPECT_EQ(ad.displayTimeSlices->size(), 1u);
  ASSERT_TRUE(ad.htmlResources);
  EXPECT_EQ(*ad.htmlResources->at("a.js").asData(), (platform::Data{1, 2}));
  EXPECT_TRUE(ad.loggingDescription().starts_with("Ad (Test)"));

  // Only the exact texts "Vertical" and "Horizonal" give 0 and 1; any other text, "Horizontal" and
  // lowercase "vertical" included, gives 2.
  for (const auto& [text, expected] : std::vector<std::pair<const char*, int>>{
           {"Vertical", 0}, {"Horizonal", 1}, {"Horizontal", 2}, {"vertical", 2}}) {
    EXPECT_EQ(MMCachedAd(Dictionary{{"closeButtonOrientation", text}}).closeButtonOrientation,
              expected)
        << text;
  }
}

// The size comes first from a viewFrame text, then from viewSize, then from the slot type's size,
// and width and height keys override each side alone. "height alone" keeps slot type 3's width of
// 320 and reads the height 60 from text. An unknown slot type gives 0 by 0, and an unreadable
// frame falls through to slot type 9's 320 by 65. A frame given as a dictionary uses its Width and
// Height keys.
TEST_F(MMCachedAdTest, SizeComesFromFrameThenSizeThenWidthAndHeightThenTheSlotType) {
  struct Case {
    const char* name;
    Dictionary dictionary;
    int width;
    int height;
  };
  const Case cases[] = {
      {"frame", {{"viewFrame", "{{10, 20}, {320, 50}}"}, {"viewSize", "{1, 2}"}, {"adSlotType", 1}},
       320, 50},
      {"size", {{"viewSize", "{200, 70}"}, {"adSlotType", 1}}, 200, 70},
      {"frame dictionary",
       {{"viewFrame", Value(Dictionary{{"X", 0}, {"Y", 0}, {"Width", 480}, {"Height", 48}})}},
       480, 48},
      {"width over frame", {{"viewFrame", "{{0, 0}, {320, 50}}"}, {"width", 100}}, 100, 50},
      {"height alone", {{"adSlotType", 3}, {"height", "60"}}, 320, 60},
      {"slot type", {{"adSlotType", 5}}, 320, 480},
      {"unknown slot type", {{"adSlotType", 42}}, 0, 0},
      {"unreadable frame falls through", {{"viewFrame", "wide"}, {"adSlotType", 9}}, 320, 65},
      // Sides beyond an int clamp like the integer keys; a side that is no number is 0.
      {"frame beyond an int", {{"viewFrame", "{{0, 0}, {6.17e10, -1e12}}"}}, kInt32Max, kInt32Min},
      {"side not a number",
       {{"viewSize", Value(Dictionary{{"Width", std::numeric_limits<double>::quiet_NaN()},
                                      {"Height", 48}})}},
       0, 48},
  };
  for (const auto& c : cases) {
    const MMCachedAd ad(c.dictionary);
    EXPECT_EQ(ad.width, c.width) << c.name;
    EXPECT_EQ(ad.height, c.height) << c.name;
  }
  // updateWithDictionary clamps the same way: negative overflow goes to the int minimum and
  // positive overflow to the maximum.
  MMCachedAd updated;
  updated.updateWithDictionary(Dictionary{{"viewSize", "{-6.17e10, 1e12}"}});
  EXPECT_EQ(updated.width, kInt32Min);
  EXPECT_EQ(updated.height, kInt32Max);
}

// A scalar of the wrong type counts as absent and the default stays. In an array only elements of
// the right type are kept, so "news" survives beside 3 and an empty dictionary, and the one
// dictionary among the time slices is kept.
TEST_F(MMCachedAdTest, ValuesOfTheWrongTypeCountAsMissing) {
  const MMCachedAd ad(Dictionary{
      {"adID", 42},
      {"maxImpressions", texts({"3"})},
      {"blockList", 5},
      {"slotTargetKeywords", Value(Array{Value("news"), Value(3), Value(Dictionary{})})},
      {"displayTimeSlices", Value(Array{Value("all day"), Value(Dictionary{{"startTime", 60}})})},
      {"htmlResources", "not a dictionary"},
      {"startDate", texts({"2011-01-01 00:00:00"})},
      {"adWeight", Value(Dictionary{})},
      {"mainFile", Value(Array{})},
  });
  EXPECT_FALSE(ad.adID);
  EXPECT_EQ(ad.maxImpressions, 2147483647);
  EXPECT_FALSE(ad.blockList);
  EXPECT_EQ(ad.slotTargetKeywords, (Strings{{"news"}}));
  ASSERT_TRUE(ad.displayTimeSlices);
  EXPECT_EQ(ad.displayTimeSlices->size(), 1u);
  EXPECT_FALSE(ad.htmlResources);
  EXPECT_FALSE(ad.startDate);
  EXPECT_EQ(ad.adWeight, 1.0f);
  EXPECT_FALSE(ad.mainFile);
}

// Numbers are seconds since 1970 read as doubles, with 0 allowed. Texts are read in the
// space-separated form of the startDate case, in the device's zone; the T-separated form and
// "yesterday" give no date.
TEST_F(MMCachedAdTest, DatesAreNumbersSince1970AsDoublesOrTextsInTheDevicesZone) {
  // 1.7e9 s plus a half second: a single-precision reading would be 64 s off.
  const MMCachedAd precise(Dictionary{{"lastModDate", 1700000000.5}, {"fetchDate", 0}});
  EXPECT_EQ(precise.lastModDate->timeIntervalSince1970(), 1700000000.5);
  EXPECT_EQ(precise.fetchDate->timeIntervalSince1970(), 0.0);

  // Fixes the device zone for the rest of the test; the test time falls in New York standard time,
  // five hours behind UTC.
  testsupport::EnvVar zone("TZ", "America/New_York");
  const MMCachedAd texts(Dictionary{{"startDate", "2011-03-04 05:06:07"},
                                    {"endDate", "2011-03-04T05:06:07"},
                                    {"fetchDate", "yesterday"}});
  ASSERT_TRUE(texts.startDate);
  EXPECT_EQ(texts.startDate->timeIntervalSince1970(), 1299233167.0);  // 10:06:07 UTC
  EXPECT_FALSE(texts.endDate);
  EXPECT_FALSE(texts.fetchDate);  // a text that does not parse is no date, not "now"
}

// Only keys present in the update change, so adID and maxImpressions keep their values. Unlike the
// constructor, the update keeps blockList and slotTargetKeywords as given but still lowercases
// slotTargetNames. It also turns a numeric closeButtonLibID into text and takes a numeric
// closeButtonOrientation. The one-element displayTimes supplies the single slice over the empty
// displayTimeSlices.
TEST_F(MMCachedAdTest, UpdateChangesOnlyThePresentKeysWithItsOwnReadings) {
  MMCachedAd ad(Dictionary{{"adID", "ad-3"},
                           {"mainFile", "index.html"},
                           {"avcClassName", "Custom"},
                           {"blockList", texts({"one"})},
                           {"maxImpressions", 5},
                           {"adSlotType", 3}});
  ad.updateWithDictionary(Dictionary{{"displayTimes", Value(Array{Value(Dictionary{})})},
                                     {"displayTimeSlices", Value(Array{})},
                                     {"blockList", texts({"Casino"})},
                                     {"slotTargetKeywords", texts({"News"})},
                                     {"slotTargetNames", texts({"TOP"})},
                                     {"impressions", 4},
                                     {"closeButtonOrientation", 1},
                                     {"closeButtonLibID", 12},
                                     {"viewFrame", "{{5, 5}, {480, 320}}"}});
  EXPECT_EQ(ad.displayTimeSlices->size(), 1u);
  EXPECT_EQ(ad.blockList, (Strings{{"Casino"}}));
  EXPECT_EQ(ad.slotTargetKeywords, (Strings{{"News"}}));
  EXPECT_EQ(ad.slotTargetNames, (Strings{{"top"}}));
  EXPECT_EQ(ad.impressions, 4);
  EXPECT_EQ(ad.closeButtonOrientation, 1);
  EXPECT_EQ(ad.closeButtonLibID, "12");
  EXPECT_EQ(ad.width, 480);
  EXPECT_EQ(ad.height, 320);
  EXPECT_EQ(ad.maxImpressions, 5);
  EXPECT_EQ(ad.adID, "ad-3");
  // The controller class is always applied: without the key, the main file's default.
  EXPECT_EQ(ad.avcClassName, "MMHTMLAdViewController");
  // A .mov main file switches the default class to the movie controller, and viewSize replaces the
  // earlier frame's size.
  ad.updateWithDictionary(Dictionary{{"mainFile", "clip.mov"}, {"viewSize", "{100, 20}"}});
  EXPECT_EQ(ad.avcClassName, "MMMovieAdViewController");
  EXPECT_EQ(ad.width, 100);
  EXPECT_EQ(ad.height, 20);
}

// Names compare without regard to case. A slot with no name or an empty name always matches, and
// so does an ad without target names. A target key must equal the slot's key without regard to
// case; an empty or absent key on either side never matches.
TEST_F(MMCachedAdTest, SlotNameAndKeyRules) {
  MMCachedAd ad(Dictionary{{"slotTargetNames", texts({"TOP", "Bottom"})}, {"slotTargetKey", "Home"}});
  EXPECT_TRUE(ad.matchesSlotName("Top"));
  EXPECT_TRUE(ad.matchesSlotName("bottom"));
  EXPECT_FALSE(ad.matchesSlotName("side"));
  EXPECT_TRUE(ad.matchesSlotName(std::nullopt));
  EXPECT_TRUE(ad.matchesSlotName(""));
  EXPECT_TRUE(MMCachedAd().matchesSlotName("anything"));

  EXPECT_TRUE(ad.matchesSlotTargetKey("HOME"));
  EXPECT_FALSE(ad.matchesSlotTargetKey("Homes"));
  EXPECT_FALSE(ad.matchesSlotTargetKey(""));
  EXPECT_FALSE(ad.matchesSlotTargetKey(std::nullopt));
  EXPECT_FALSE(MMCachedAd().matchesSlotTargetKey("Home"));
}

// Each ad keyword is a pattern searched in each slot keyword, and any hit matches: "sport(s)?"
// finds "motorsports". A pattern counts as no match, with a log line, when it does not compile,
// exceeds 256 bytes, has repetitions that would make more than 4096, or repeats parts that can
// match the empty text. A few empty alternatives are still allowed. Missing or empty keyword lists
// never match.
TEST_F(MMCachedAdTest, KeywordPatternsMatchOrCountAsNoMatch) {
  const std::string longPattern(300, 'a');
  struct Case {
    const char* name;
    Strings adKeywords;
    Strings slotKeywords;
    bool matches;
  };
  const Case cases[] = {
      {"pattern matches", Strings{{"sport(s)?"}}, Strings{{"motorsports"}}, true},
      {"no match", Strings{{"^news$"}}, Strings{{"newsroom"}}, false},
      {"second keyword", Strings{{"x", "room"}}, Strings{{"newsroom"}}, true},
      {"does not compile", Strings{{"(news"}}, Strings{{"(news"}}, false},
      {"300 bytes", Strings{{longPattern}}, Strings{{longPattern}}, false},
      // Patterns regcomp would run away on, had they a few more "+" or "?".
      {"too many copies", Strings{{"s+++++++++++++"}}, Strings{{"sss"}}, false},
      {"too many empty paths", Strings{{"s??????????++++"}}, Strings{{"sss"}}, false},
      {"a few empty paths", Strings{{"^(news|sports|)+$"}}, Strings{{"sportsnews"}}, true},
      {"no slot keywords", Strings{{"news"}}, std::nullopt, false},
      {"empty slot keywords", Strings{{"news"}}, Strings{std::vector<std::string>{}}, false},
      {"no ad keywords", std::nullopt, Strings{{"news"}}, false},
  };
  for (const auto& c : cases) {
    MMCachedAd ad;
    ad.slotTargetKeywords = c.adKeywords;
    EXPECT_EQ(ad.matchesSlotTargetKeywords(c.slotKeywords), c.matches) << c.name;
  }
  EXPECT_TRUE(log_.contains("Could not compile regex \"(news\""));
  EXPECT_TRUE(log_.contains("keyword pattern longer than 256 bytes ignored"));
  EXPECT_TRUE(log_.contains("\"s+++++++++++++\": its repetitions would make more than 4096"));
  EXPECT_TRUE(log_.contains("\"s??????????++++\": it repeats parts that can match the empty"));
}

// Back-references make matching a search that a short server pattern can stretch to
// seconds per keyword, on the main thread, at every choice of an ad: such a pattern is
// refused as keyword and as block entry, with a log line. A "\\1" inside brackets is
// two plain characters.
TEST_F(MMCachedAdTest, KeywordAndBlockPatternsWithBackReferencesAreRefused) {
  // Nine groups and nine back-references against 40 "a"s; the pattern is refused, so it never
  // runs.
  const std::string hostile = "(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)\\9\\8\\7\\6\\5\\4\\3\\2\\1x";
  struct Case {
    std::string pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {"(ab)\\1", "abab", false},
      {"(news)\\1?", "news", false},
      {hostile, std::string(40, 'a'), false},
      {"[\\1]", "1", true},
      {"\\.1", ".1", true},
  };
  // Each pattern is tried both as a keyword and as a block entry, and both uses must give the same
  // result.
  for (const auto& c : cases) {
    MMCachedAd keywords;
    keywords.slotTargetKeywords = Strings{{c.pattern}};
    EXPECT_EQ(keywords.matchesSlotTargetKeywords(Strings{{c.subject}}), c.matches) << c.pattern;
    MMCachedAd blocking;
    blocking.blockList = Strings{{c.pattern}};
    EXPECT_EQ(blocking.blockedByBlockKeywords(std::nullopt, Strings{{c.subject}}), c.matches)
        << c.pattern;
  }
  EXPECT_TRUE(log_.contains("keyword pattern with a back-reference ignored: (ab)\\1"));
  // The bracketed form raises no log line.
  EXPECT_FALSE(log_.contains("back-reference ignored: [\\1]"));
}

// The ad's keyword patterns are searched in the slot's block keywords, and its block list in the
// slot's keywords: "poker" is found in "video poker", and "kids?" in "kids corner". An ad without
// keywords or a block list is never blocked.
TEST_F(MMCachedAdTest, BlockKeywordsBlockBothWays) {
  MMCachedAd ad;
  ad.slotTargetKeywords = Strings{{"poker"}};
  ad.blockList = Strings{{"kids?"}};
  struct Case {
    const char* name;
    Strings blockKeywords;
    Strings keywords;
    bool blocked;
  };
  const Case cases[] = {
      {"slot blocks the ad's keyword", Strings{{"video poker"}}, std::nullopt, true},
      {"ad blocks the slot's keyword", std::nullopt, Strings{{"kids corner"}}, true},
      {"neither", Strings{{"golf"}}, Strings{{"news"}}, false},
      {"nothing given", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ad.blockedByBlockKeywords(c.blockKeywords, c.keywords), c.blocked) << c.name;
  EXPECT_FALSE(MMCachedAd().blockedByBlockKeywords(Strings{{"x"}}, Strings{{"y"}}));
}

// Slice times are seconds from local midnight, with both ends inclusive. A missing start is 0 and
// a missing end is the end of the day, so a start of 3600 admits 3600 through 86399. With several
// slices any one admits; no slices, or an empty array, never block.
TEST_F(MMCachedAdTest, TimeSlicesIncludeBothEndsOfTheLocalDay) {
  platform::VirtualClock clock;
  // Moves the virtual clock forward to the given second of the day, wrapping past midnight so time
  // never runs back.
  const auto at = [&](int secondOfDay) {
    const int now = secondsSinceStartOfDay(Date::now());
    clock.advance(std::chrono::seconds((secondOfDay - now + 86400) % 86400));
  };
  MMCachedAd ad;
  EXPECT_FALSE(ad.blockedByTimeSlices());
  ad.displayTimeSlices = Array{};
  EXPECT_FALSE(ad.blockedByTimeSlices());
  ad.displayTimeSlices = Array{Value(Dictionary{{"startTime", 3600}})};
  at(3599);
  EXPECT_TRUE(ad.blockedByTimeSlices());
  at(3600);
  EXPECT_FALSE(ad.blockedByTimeSlices());
  at(86399);
  EXPECT_FALSE(ad.blockedByTimeSlices());
  ad.displayTimeSlices =
      Array{Value(Dictionary{{"endTime", 60}}), Value(Dictionary{{"startTime", 7200}, {"endTime", 7300}})};
  at(7300);
  EXPECT_FALSE(ad.blockedByTimeSlices());
  at(7301);
  EXPECT_TRUE(ad.blockedByTimeSlices());
  at(60);
  EXPECT_FALSE(ad.blockedByTimeSlices());
}

// Both bounds are inclusive, so start and end equal to the current instant admit the ad; a missing
// bound sets no limit.
TEST_F(MMCachedAdTest, StartAndEndDatesBlockOutsideTheirWindowAndMissingOnesSetNoLimit) {
  platform::VirtualClock clock;  // holds now still
  struct Case {
    const char* name;
    std::optional<Date> start;
    std::optional<Date> end;
    bool blocked;
  };
  const Date current = Date::now();
  const Case cases[] = {
      {"inside", current.addingTimeInterval(-10), current.addingTimeInterval(10), false},
      {"not started", current.addingTimeInterval(10), std::nullopt, true},
      {"ended", std::nullopt, current.addingTimeInterval(-10), true},
      {"equal instants", current, current, false},
      {"no dates", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    MMCachedAd ad;
    ad.startDate = c.start;
    ad.endDate = c.end;
    EXPECT_EQ(ad.blockedByStartEndDates(), c.blocked) << c.name;
  }
}

// Reachable alone is status 2. With the transient flag the status is 1, which is allowed at
// minimum 1 but not at 2. No flags is status 0. A minimum of 0 never blocks.
TEST_F(MMCachedAdTest, NetworkStatusBelowTheMinimumBlocks) {
  MMCachedAd ad;
  ad.minimumNetwork = 2;
  flags_ = platform::kReachabilityFlagReachable;  // status 2
  EXPECT_FALSE(ad.blockedByNetworkRequirements());
  flags_ = platform::kReachabilityFlagReachable | platform::kReachabilityFlagTransientConnection;
  EXPECT_TRUE(ad.blockedByNetworkRequirements());
  ad.minimumNetwork = 1;
  EXPECT_FALSE(ad.blockedByNetworkRequirements());
  flags_ = 0;
  EXPECT_TRUE(ad.blockedByNetworkRequirements());
  ad.minimumNetwork = 0;
  EXPECT_FALSE(ad.blockedByNetworkRequirements());
}

// Each recordImpression raises both the run count and the row's impressions in the database, and
// at two run impressions the limit of 2 blocks. A limit below one never blocks. recordSelection
// stores the clock-held current time as lastDisplayDate.
TEST_F(MMCachedAdTest, RunImpressionsBlockAtTheRunLimitUnlessItIsBelowOne) {
  const auto database = MMCachedAdDatabase::init();
  MMCachedAd ad(Dictionary{{"adID", "ad-r"}, {"maxRunImpressions", 2}});
  ASSERT_TRUE(database->insertCachedAd(ad));
  EXPECT_FALSE(ad.blockedByRunImpressions());
  startTracking();
  ad.recordImpression();
  EXPECT_FALSE(ad.blockedByRunImpressions());
  ad.recordImpression();
  EXPECT_TRUE(ad.blockedByRunImpressions());
  EXPECT_EQ(database->runImpressionsForAdID("ad-r"), 2);
  EXPECT_EQ(database->adWithID("ad-r")->impressions, 2);
  ad.maxRunImpressions = 0;
  EXPECT_FALSE(ad.blockedByRunImpressions());

  platform::VirtualClock clock;
  ad.recordSelection();
  ASSERT_TRUE(database->adWithID("ad-r")->lastDisplayDate);
  EXPECT_NEAR(database->adWithID("ad-r")->lastDisplayDate->timeIntervalSinceReferenceDate,
              Date::now().timeIntervalSinceReferenceDate, 1e-6);
}

// path and mainFilePath join the ads folder with the id and the file, or give nothing when either
// would leave the folder. Ids with either slash, dot names, the empty id and the database's name
// give no path. availableInCacheFolder also needs the folder to exist.
TEST_F(MMCachedAdTest, PathsStayInsideTheAdsFolder) {
  MMCachedAd ad(Dictionary{{"adID", "ad-p"}, {"mainFile", "index.html"}});
  EXPECT_EQ(ad.path(), MedioraAdServer::cachedAdsFolderPath() / "ad-p");
  EXPECT_EQ(ad.mainFilePath(), MedioraAdServer::cachedAdsFolderPath() / "ad-p" / "index.html");
  EXPECT_FALSE(ad.availableInCacheFolder());
  makeAdFolder("ad-p");
  EXPECT_TRUE(ad.availableInCacheFolder());
  ad.mainFile = "../../escape.html";
  EXPECT_FALSE(ad.mainFilePath());
  for (const char* hostile : {"../x", "a/b", "MMAdCache.sql", "..", "", "a\\b"}) {
    ad.adID = hostile;
    EXPECT_FALSE(ad.path()) << hostile;
    EXPECT_FALSE(ad.availableInCacheFolder()) << hostile;
  }
}

// imageData that decodes as a PNG gives an image of its size. Undecodable image bytes and a
// missing named file give none, while imageName is still kept.
TEST_F(MMCachedAdTest, ImagesComeFromDataOrTheBundle) {
  const auto bitmap = platform::Bitmap::filled(2, 3, 0xFF0000FF);
  const auto png = platform::encodePNG(bitmap);
  ASSERT_TRUE(png);
  const MMCachedAd fromData(Dictionary{{"imageData", Value(*png)}});
  ASSERT_TRUE(fromData.image);
  EXPECT_EQ(fromData.image->size(), (platform::Size{2, 3}));
  const MMCachedAd broken(Dictionary{{"image", Value(platform::Data{1, 2, 3})}, {"imageName", "missing.png"}});
  EXPECT_FALSE(broken.image);
  EXPECT_EQ(broken.imageName, "missing.png");
}

}  // namespace
}  // namespace ads::mediora
