/*
 * Tests the ad server's shared lifetime, its version check against the tracking library, its
 * slot-type and controller-class tables, and the ad selection chain. The chain runs in layers:
 * availableAdsForAdView gives candidates, qualifiedAdsFromList filters them, nextAdFromList and
 * nextAdFromRotation pick one, and nextAdForAdView runs the whole chain. The fixture starts
 * tracking, then creates the server. The cache helper puts ads into the server's database and
 * gives each a folder. Tests steer the pick through random_, time through a virtual clock and
 * reachability through flags_, then check results and the captured log_.
 */
#include "ads/mediora/mediora_ad_server.h"

#include <gtest/gtest.h>

#include "ads/mediora/mediora_cache_fixture.h"
#include "platform/ui/web_view.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Value;
using Strings = std::optional<std::vector<std::string>>;

// An ad view's slot as selection sees it.
struct FakeSlot : MedioraAdSlot {
  // The default type 3 is the type that cache() gives ads, so a default slot can receive any
  // cached ad.
  std::int32_t type = 3;
  // The size is empty by default; with type 0 and no size, selection refuses the slot.
  platform::Size size;
  // A nullopt key or keyword list puts no constraint on selection.
  std::optional<std::string> key;
  Strings keywords;
  Strings blockKeywords;
  std::int32_t adSlotType() const override { return type; }
  platform::Size adSlotSize() const override { return size; }
  std::optional<std::string> adSlotKey() const override { return key; }
  Strings adSlotKeywords() const override { return keywords; }
  Strings adBlockKeywords() const override { return blockKeywords; }
};

class MedioraAdServerTest : public testing::MedioraCacheTest {
 protected:
  // Base setup runs first, then tracking starts, then the server is created; init can return null,
  // and ASSERT_TRUE then stops the test before any use of server_.
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    server_ = MedioraAdServer::init();
    ASSERT_TRUE(server_);
  }
  // The server is released before the base teardown, so its shared instances are let go while the
  // fixture's state still exists.
  void TearDown() override {
    server_.reset();
    MedioraCacheTest::TearDown();
  }

  // A cached ad of slot type 3, in the database and with its folder.
  MMCachedAd cache(const std::string& id, Dictionary more = {}) {
    // The id argument overrides any adID in more, while adSlotType defaults to 3 only when the
    // caller gave none.
    more.insert_or_assign("adID", id);
    if (!more.contains("adSlotType")) more.insert_or_assign("adSlotType", 3);
    MMCachedAd ad(more);
    EXPECT_TRUE(server_->adDB()->insertCachedAd(ad));
    // Without this folder, qualification blocks the ad; the no-folder case skips cache() for
    // exactly that reason.
    makeAdFolder(id);
    return ad;
  }

  // Missing IDs show as "?" so that order and length stay comparable.
  static std::vector<std::string> ids(const std::vector<MMCachedAd>& ads) {
    std::vector<std::string> out;
    for (const auto& ad : ads) out.push_back(ad.adID.value_or("?"));
    return out;
  }
  static std::string idOf(const std::optional<MMCachedAd>& ad) {
    // "(none)" marks an empty selection in expectations.
    return ad ? ad->adID.value_or("?") : "(none)";
  }

  std::shared_ptr<MedioraAdServer> server_;
};

// Builds an array value of strings for list fields such as slotTargetNames, slotTargetKeywords and
// blockList.
Value texts(std::initializer_list<const char*> items) {
  platform::Array array;
  for (const char* item : items) array.emplace_back(item);
  return Value(std::move(array));
}

// A second init returns the held instance; after release, a new server reuses the database that
// the local adDB still holds; once tracking is shut down, init yields nothing and logs why.
TEST_F(MedioraAdServerTest, TheLiveInstanceLivesWhileSomeoneHoldsIt) {
  EXPECT_EQ(MedioraAdServer::init(), server_);
  EXPECT_TRUE(log_.contains("starting ad server (2.3 build 2)"));
  const auto adDB = server_->adDB();
  EXPECT_EQ(adDB, MMCachedAdDatabase::init());
  EXPECT_TRUE(server_->closebuttonDB()->dbOK());
  server_.reset();
  EXPECT_TRUE(log_.contains("quitting ad server"));
  server_ = MedioraAdServer::init();
  EXPECT_EQ(server_->adDB(), adDB);  // the database was still held

  MedioraAnalyticsManager::sharedInstance().setShutdown(true);
  EXPECT_FALSE(MedioraAdServer::init());
  EXPECT_TRUE(log_.contains("Cannot start the ad server because the Mediora Tracking Library has "
                            "been shut down on this device."));
}

TEST_F(MedioraAdServerTest, VersionsMustMatchTheTrackingManagers) {
  // With no arguments, the check compares against the current tracking library and passes; a
  // differing version or build each fails with its own log line.
  EXPECT_TRUE(MedioraAdServer::trackerVersionIsOK());
  EXPECT_FALSE(MedioraAdServer::trackerVersionIsOK("2.4", 2));
  EXPECT_TRUE(log_.contains("The Mediora ad library version (2.3) must match the analtyics  library "
                            "version number (2.4). The ad library cannot be loaded."));
  EXPECT_FALSE(MedioraAdServer::trackerVersionIsOK("2.3", 3));
  EXPECT_TRUE(log_.contains("The Mediora ad library build number (2) must match the analytics "
                            "library build number (3). The ad library cannot be loaded."));
}

TEST_F(MedioraAdServerTest, SlotTypesAndDefaultControllerClasses) {
  EXPECT_EQ(MedioraAdServer::nameForSlotType(2), "300x75 Portrait Banner");
  EXPECT_EQ(MedioraAdServer::frameSizeForSlotType(2), (platform::Size{300, 75}));
  EXPECT_EQ(MedioraAdServer::nameForSlotType(9), "320x65 Portrait Banner");
  // 0, 10 and -1 all fall to "Other" with an empty size.
  for (int other : {0, 10, -1}) {
    EXPECT_EQ(MedioraAdServer::nameForSlotType(other), "Other");
    EXPECT_EQ(MedioraAdServer::frameSizeForSlotType(other), platform::Size{});
  }
  // Types absent from the image, animated and movie groups, such as 0, 3 and 11, get the HTML
  // controller.
  const std::pair<unsigned, const char*> byType[] = {
      {1, "MMImageAdViewController"},    {4, "MMImageAdViewController"},
      {2, "MMAnimatedAdViewController"}, {8, "MMAnimatedAdViewController"},
      {10, "MMMovieAdViewController"},   {3, "MMHTMLAdViewController"},
      {11, "MMHTMLAdViewController"},    {0, "MMHTMLAdViewController"}};
  for (const auto& [type, name] : byType)
    EXPECT_EQ(MedioraAdServer::defaultAvcClassNameForAdType(type), name) << type;
  // Only the extension of the last path component counts, so "dir.png/file" has none; nullopt and
  // unlisted extensions give the HTML controller, and "a.PNG" does too.
  const std::pair<std::optional<std::string>, const char*> byFile[] = {
      {"a.htm", "MMHTMLAdViewController"},  {"a.jpeg", "MMImageAdViewController"},
      {"a.gif", "MMImageAdViewController"}, {"a.3gp2", "MMMovieAdViewController"},
      {"a.mqv", "MMMovieAdViewController"}, {"a.PNG", "MMHTMLAdViewController"},
      {"dir.png/file", "MMHTMLAdViewController"}, {std::nullopt, "MMHTMLAdViewController"}};
  for (const auto& [file, name] : byFile)
    EXPECT_EQ(MedioraAdServer::defaultAvcClassNameForMainFile(file), name) << file.value_or("-");
  EXPECT_EQ(MedioraAdServer::cachedAdsFolderPath(),
            MedioraAnalyticsManager::libraryDirectory() / "Mediora/MMAdCache");
  EXPECT_EQ(MedioraAdServer::cachedCloseButtonsFolderPath(),
            MedioraAnalyticsManager::libraryDirectory() / "Mediora/MMCloseButtonCache");
}

// A slot of type 0 with no size gets nothing from either lookup.
TEST_F(MedioraAdServerTest, ASlotWithoutTypeOrSizeGetsNothing) {
  cache("a");
  FakeSlot slot;
  slot.type = 0;
  EXPECT_FALSE(server_->nextAdForAdView(slot));
  EXPECT_FALSE(server_->nextAdForAdViewWithID(slot, "a"));
  EXPECT_TRUE(log_.contains("error - a valid slot type or slot size must be specified"));
  // Once the size is set, 320x50 resolves to type 3, so the cached ad matches.
  slot.size = {320, 50};
  EXPECT_EQ(idOf(server_->nextAdForAdView(slot)), "a");  // by size: slot type 3 is 320 x 50
  EXPECT_EQ(idOf(server_->nextAdForAdViewWithID(slot, "a")), "a");
  EXPECT_EQ(idOf(server_->nextAdForAdViewWithIDWithoutSlot("a")), "a");
  EXPECT_EQ(idOf(server_->nextAdForSlotType(3)), "a");
  // Only type 3 is cached, so type 4 finds nothing.
  EXPECT_FALSE(server_->nextAdForSlotType(4));
}

TEST_F(MedioraAdServerTest, QualificationLeavesOutAdsByEachRuleWithOneLogLine) {
  // Freezes the time so the date and time-slice checks do not drift during the test.
  platform::VirtualClock clock;
  // With these flags, an ad needing WiFiConnected is blocked as too slow.
  flags_ = platform::kReachabilityFlagReachable | platform::kReachabilityFlagTransientConnection;
  cache("ok");
  cache("rotation-off", {{"notForAdRotation", true}});
  cache("other-slot", {{"slotTargetNames", texts({"BOTTOM"})}});
  cache("slot-named", {{"slotTargetNames", texts({"TOP"})}});
  // Inserted directly, so this ad has a database row but no folder.
  server_->adDB()->insertCachedAd(MMCachedAd(Dictionary{{"adID", "no-folder"}, {"adSlotType", 3}}));
  cache("slow", {{"minNetwork", "WiFiConnected"}});
  // endDate lies five seconds in the past.
  cache("ended", {{"endDate", platform::Date::now().addingTimeInterval(-5).timeIntervalSince1970()}});
  // A slice from 0 to -1 never contains the current time.
  cache("sliced", {{"displayTimeSlices", Value(platform::Array{Value(Dictionary{{"startTime", 0}, {"endTime", -1}})})}});
  const auto limited = cache("limited", {{"maxRunImpressions", 1}});
  // One saved impression reaches the limit of 1.
  server_->saveImpressionDataForAd(limited);

  FakeSlot slot;
  // "Top" still matches the name "TOP", so slot-name matching ignores case; "BOTTOM" does not
  // match.
  slot.key = "Top";
  const auto candidates = server_->availableAdsForAdView(slot);
  ASSERT_TRUE(candidates);
  // Survivors keep their insertion order.
  EXPECT_EQ(ids(server_->qualifiedAdsFromList(*candidates, slot)),
            (std::vector<std::string>{"ok", "slot-named"}));
  // The date line is checked only up to its fixed prefix, since the rest depends on the clock.
  const char* lines[] = {
      "qualifiedAds - blocked ad because the ad is not for primary display, only 3rd party ad "
      "serving (rotation-off)",
      "qualifiedAds - blocked ad because the slot name didn't qualify (other-slot)",
      "qualifiedAds - blocked ad because it doesn't exist in the cached ads folder (no-folder)",
      "qualifiedAds - blocked ad because the network is not fast enough (WiFiConnected)",
      "qualifiedAds - blocked ad because current time not within start and end dates ((null) - ",
      "qualifiedAds - blocked ad because current time not within display time slices (sliced)",
      "qualifiedAds - blocked ad because run limit reached (1)",
  };
  for (const char* line : lines) EXPECT_TRUE(log_.contains(line)) << line;
  // With no slot name, the per-ad check still applies the run limit and the folder rule.
  EXPECT_TRUE(server_->qualifiedAd(*server_->adDB()->adWithID("ok"), std::nullopt));
  EXPECT_FALSE(server_->qualifiedAd(*server_->adDB()->adWithID("limited"), std::nullopt));
  EXPECT_FALSE(server_->qualifiedAd(*server_->adDB()->adWithID("no-folder"), std::nullopt));
}

TEST_F(MedioraAdServerTest, CloseButtonAdsWaitForTheirSkin) {
  // Only the skin "Have" is in the close-button database; "Need" stays missing throughout.
  ASSERT_TRUE(server_->closebuttonDB()->insertCachedCloseButton(
      closebuttonFromDescription("Have", {})));
  cache("cached-skin", {{"displaysCloseButton", true}, {"closeButtonLibID", "Have"}});
  cache("missing-skin", {{"displaysCloseButton", true}, {"closeButtonLibID", "Need"}});
  FakeSlot slot;
  // Two passes show that the result is stable and that repeated qualification does not queue the
  // missing skin again.
  for (int pass = 0; pass < 2; ++pass) {
    const auto candidates = server_->availableAdsForAdView(slot);
    EXPECT_EQ(ids(server_->qualifiedAdsFromList(*candidates, slot)),
              (std::vector<std::string>{"cached-skin"}));
  }
  // Inserting asked for both skins' download; the cached one is never requested, the
  // missing one once.
  EXPECT_EQ(MedioraAdServer::activeCloseButtonDownloads(), (std::vector<std::string>{"Need"}));
  // A cached skin does not block; a missing one does.
  EXPECT_FALSE(server_->blockedByCloseButtonNameAvailability("Have"));
  EXPECT_TRUE(server_->blockedByCloseButtonNameAvailability("Need"));
  EXPECT_FALSE(server_->qualifiedAd(*server_->adDB()->adWithID("missing-skin"), std::nullopt));
  EXPECT_TRUE(log_.contains("qualifiedAds - blocked ad because no close button (missing-skin)"));

  // An ad whose name went missing is left out and the names are fixed.
  MMCachedAd unnamed(Dictionary{{"adID", "unnamed"}, {"adSlotType", 3}});
  unnamed.displaysCloseButton = true;
  const std::vector<MMCachedAd> list{unnamed};
  EXPECT_TRUE(server_->qualifiedAdsFromList(list, slot).empty());
  EXPECT_TRUE(server_->qualifiedAd(unnamed, std::nullopt) == false);  // no folder
  makeAdFolder("unnamed");
  // With the folder in place, the per-ad check accepts it.
  EXPECT_TRUE(server_->qualifiedAd(unnamed, std::nullopt));
}

TEST_F(MedioraAdServerTest, RotationFollowsTheWeights) {
  const MMCachedAd light(Dictionary{{"adID", "light"}, {"adWeight", 1}});
  const MMCachedAd heavy(Dictionary{{"adID", "heavy"}, {"adWeight", 3}});
  // With weights 1 and 3, the expected picks repeat every 101 values: 0 to 24 give light, 25 to
  // 100 give heavy, 101 behaves like 0, 126 like 25 and 731 like 24.
  for (std::uint32_t r : {0u, 24u, 101u, 101u * 7 + 24}) {
    random_ = r;
    EXPECT_EQ(idOf(server_->nextAdFromRotation({light, heavy})), "light") << r;
  }
  for (std::uint32_t r : {25u, 100u, 126u}) {
    random_ = r;
    EXPECT_EQ(idOf(server_->nextAdFromRotation({light, heavy})), "heavy") << r;
  }
  // Zero and negative weights still yield a pick.
  const MMCachedAd zero(Dictionary{{"adID", "zero"}, {"adWeight", 0}});
  const MMCachedAd negative(Dictionary{{"adID", "negative"}, {"adWeight", -5}});
  random_ = 0;
  // Between zero and negative weight, the negative one is picked.
  EXPECT_EQ(idOf(server_->nextAdFromRotation({zero, negative})), "negative");
  // A positive weight beats a negative one.
  EXPECT_EQ(idOf(server_->nextAdFromRotation({negative, light})), "light");
  EXPECT_EQ(idOf(server_->nextAdFromRotation({zero})), "zero");
  // An empty list gives no ad.
  EXPECT_FALSE(server_->nextAdFromRotation({}));
}

TEST_F(MedioraAdServerTest, KeysAndKeywordsChooseAmongTheQualifiedAds) {
  const MMCachedAd plain(Dictionary{{"adID", "plain"}});
  const MMCachedAd keyed(Dictionary{{"adID", "keyed"}, {"slotTargetKey", "Home"}});
  const MMCachedAd sports(Dictionary{{"adID", "sports"}, {"slotTargetKeywords", texts({"sport"})}});
  const MMCachedAd poker(Dictionary{{"adID", "poker"}, {"slotTargetKeywords", texts({"poker"})}});
  const MMCachedAd kidsOff(Dictionary{{"adID", "kids-off"}, {"blockList", texts({"kids"})}});
  const std::vector<MMCachedAd> all{plain, keyed, sports, poker, kidsOff};
  random_ = 0;  // the rotation takes the first remaining ad
  struct Case {
    const char* name;
    std::optional<std::string> key;
    Strings keywords;
    Strings blockKeywords;
    const char* chosen;
  };
  // Key comparison ignores case: "HOME" and "home" both match "Home".
  const Case cases[] = {
      {"nothing given: the first, block keywords notwithstanding", std::nullopt, std::nullopt,
       Strings{{"plain"}}, "plain"},
      {"key match wins at once", "HOME", Strings{{"sports"}}, std::nullopt, "keyed"},
      {"keywords: ads with other keywords drop out", std::nullopt, Strings{{"poker night"}},
       std::nullopt, "plain"},
      {"the slot blocks the keyed ad's keywords", "home", std::nullopt, Strings{{"poker"}}, "keyed"},
      {"the ad blocks the slot's keyword", std::nullopt, Strings{{"kids"}}, std::nullopt, "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(idOf(server_->nextAdFromList(all, c.key, c.keywords, c.blockKeywords)), c.chosen)
        << c.name;
  // sports is blocked by the slot's block keyword "sport", and poker's keyword differs, so nothing
  // remains.
  EXPECT_EQ(idOf(server_->nextAdFromList({sports, poker}, std::nullopt, Strings{{"sports"}},
                                         Strings{{"sport"}})),
            "(none)");
  EXPECT_TRUE(log_.contains("nextAd - blocked ad with keywords (sport) because of block keywords (sport)"));
  EXPECT_FALSE(server_->nextAdFromList({}, "k", std::nullopt, std::nullopt));
  // With 100, the rotation lands on plain, the last ad left.
  random_ = 100;
  EXPECT_EQ(idOf(server_->nextAdFromList({sports, poker, plain}, std::nullopt, Strings{{"sports"}},
                                         std::nullopt)),
            "plain");
}

TEST_F(MedioraAdServerTest, ValidityForASlotAndFittingTheSlot) {
  const MMCachedAd keyworded(Dictionary{{"adID", "kw"}, {"slotTargetKeywords", texts({"news"})}});
  const MMCachedAd plain(Dictionary{{"adID", "plain"}, {"blockList", texts({"kids"})}});
  // A keyworded ad is valid only if the slot shares a keyword and does not block it.
  EXPECT_TRUE(server_->isAdValidForSlot(keyworded, std::nullopt, Strings{{"news"}}, std::nullopt));
  EXPECT_FALSE(server_->isAdValidForSlot(keyworded, std::nullopt, Strings{{"golf"}}, std::nullopt));
  EXPECT_FALSE(server_->isAdValidForSlot(keyworded, std::nullopt, Strings{{"news"}}, Strings{{"news"}}));
  // An ad without keywords is valid unless the slot's keywords hit its blockList.
  EXPECT_TRUE(server_->isAdValidForSlot(plain, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(server_->isAdValidForSlot(plain, std::nullopt, Strings{{"kids"}}, std::nullopt));

  // Debug logging makes the slot-type mismatch line appear.
  testsupport::EnvVar debug("MedioraLogLevel", "DEBUG");
  cache("fits");
  MMSlotData slot;
  slot.adSlotType = 3;
  EXPECT_TRUE(server_->adFitsSlot(slot, "fits"));
  slot.adSlotType = 9;
  // Type 3 against a slot of type 9 does not fit.
  EXPECT_FALSE(server_->adFitsSlot(slot, "fits"));
  EXPECT_TRUE(log_.contains("qualifiedAds - blocked adSlotTypes did not match  ad:3 slot:9"));
  slot.adSlotWidth = 320;
  slot.adSlotHeight = 50;
  // Adding the 320x50 size, which is type 3's size, makes it fit despite the type mismatch.
  EXPECT_TRUE(server_->adFitsSlot(slot, "fits"));
  slot.blockList = Strings{{"anything"}};
  slot.slotTargetKeywords = Strings{{"x"}};
  // The slot's blockList and keywords do not affect fitting.
  EXPECT_TRUE(server_->adFitsSlot(slot, "fits"));
  // An ad ID absent from the database never fits.
  EXPECT_FALSE(server_->adFitsSlot(slot, "unknown"));
}

TEST_F(MedioraAdServerTest, NextAdRunsTheWholeSelection) {
  random_ = 0;
  platform::VirtualClock clock;
  cache("older", {{"slotTargetKeywords", texts({"golf"})}});
  cache("newer");
  auto older = *server_->adDB()->adWithID("newer");
  older.recordSelection();  // "newer" was shown last: "older" comes first
  FakeSlot slot;
  // A slot without keywords does not exclude the golf-keyworded ad.
  EXPECT_EQ(idOf(server_->nextAdForAdView(slot)), "older");
  slot.keywords = Strings{{"tennis"}};
  // With "tennis", the golf ad drops out and newer is picked.
  EXPECT_EQ(idOf(server_->nextAdForAdView(slot)), "newer");
}

TEST_F(MedioraAdServerTest, SlotRequestsFeedTheForecastAndWebViewsTheirRows) {
  // Each request for the slot ID adds one to its forecast count, so two calls give 2.
  EXPECT_TRUE(server_->incrementRunForecastingForAdSlotID("iphone_1", "ad", 2, {300, 75}, {}, {}));
  EXPECT_TRUE(server_->incrementRunForecastingForAdSlotID("iphone_1", "ad", 2, {300, 75}, {}, {}));
  EXPECT_EQ(MedioraAnalyticsManager::sharedInstance().getForecastingEvent().numbers().at("iphone_1"),
            Value(std::int64_t{2}));

  platform::WebView webView;
  // Both calls use the same web view, so they update a single slot row.
  server_->prepareWithWebView(2, "iphone_2", Strings{{"news"}}, Strings{{"kids"}}, webView);
  server_->prepareWithWebViewWithSize({320, 50}, "iphone_2", std::nullopt, std::nullopt, webView);
  const auto slot =
      server_->adDB()->slotWithWebView(MMCachedAdDatabase::currentWebViewKey(webView));
  ASSERT_TRUE(slot);
  // The row counts both requests: the type comes from the first call and the width from the
  // second.
  EXPECT_EQ(slot->requests, 2);
  EXPECT_EQ(slot->adSlotType, 2);
  EXPECT_EQ(slot->adSlotWidth, 320);
  EXPECT_EQ(slot->adSlotID, "iphone_2");
  // Only the prefix is checked, since the rest of the line depends on the web view's key.
  EXPECT_TRUE(log_.contains("adSlot retrieved:WebView-"));
}

}  // namespace
}  // namespace ads::mediora
