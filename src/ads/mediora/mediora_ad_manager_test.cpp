/*
 * Drives the manager facade end to end against one loopback HTTP server that plays the ad server,
 * the bundle host and the library server, under a virtual clock. SetUp empties the shared manager
 * slot, starts the peer, wraps it in an ad server peer holding the request values it expects, and
 * points both server settings at it. TearDown resets the manager before the ad server, and both
 * before the peer stops, so no fetch outlives a test. Tests advance the clock past the 5 s delay
 * of the first fetch, then poll the cache databases until the downloads have landed.
 */
#include "ads/mediora/mediora_ad_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_test_peers.h"
#include "platform/base/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;
using testing::AdListing;
using testing::adBundleBytes;
using testing::plistXML;
using testing::skinBytes;
using testing::zipReply;
using Manager = MedioraAnalyticsManager;

// A slot of type 3 as selection sees it.
struct BannerSlot : MedioraAdSlot {
  // Type 3 with an empty size makes selection look ads up by slot type. Having no key and no
  // keywords makes nextAdFromList take the first qualified ad without any targeting.
  std::int32_t adSlotType() const override { return 3; }
  platform::Size adSlotSize() const override { return {}; }
  std::optional<std::string> adSlotKey() const override { return std::nullopt; }
  std::optional<std::vector<std::string>> adSlotKeywords() const override { return std::nullopt; }
  std::optional<std::vector<std::string>> adBlockKeywords() const override {
    return std::nullopt;
  }
};

// The facade against the loopback ad server, bundle host and library server.
class MedioraAdManagerTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    // Forgets a manager left by an earlier test, so that sharedInstance here starts a new fetch
    // cycle.
    MedioraAdManager::resetForTesting();
    ASSERT_TRUE(peer_.start());
    adServer_.emplace(peer_, testing::AdRequestExpectation{
                                 "app-1", "1.0", Manager::deviceHardware(),
                                 Manager::deviceSystemVersion(), "320x480"});
    // Both settings name the same peer, so ad requests and close-button downloads reach its
    // routes. A std::list is used because emplace_back on it never moves the settings already
    // held.
    settings_.emplace_back(std::string(kAdServerSetting.key), Value(peer_.url("")));
    settings_.emplace_back(std::string(kLibServerSetting.key), Value(peer_.url("")));
  }
  void TearDown() override {
    // Manager first, then server: the server reset cancels a pending fetch and forgets the live
    // server and the requested close-button names before the peer stops.
    MedioraAdManager::resetForTesting();
    MedioraAdServer::resetForTesting();
    peer_.stop();
    MedioraCacheTest::TearDown();
  }

  // Routes the zipped bundle for id on the peer and returns the listing entry pointing at it. Its
  // property list gives the ad ID, slot type 3 and index.html as main file, followed by any extra
  // keys passed in more.
  AdListing serveAd(const std::string& id, const std::string& more = "") {
    peer_.route("GET", "/bundles/" + id + ".zip", zipReply(adBundleBytes(id)));
    return {id, 1, peer_.url("/bundles/" + id + ".zip"),
            plistXML("<key>adID</key><string>" + id + "</string>" +
                     "<key>adSlotType</key><integer>3</integer>"
                     "<key>mainFile</key><string>index.html</string>" + more)};
  }

  platform::VirtualClock clock_;
  platform::Window window_;
  testsupport::HttpTestServer peer_;
  std::optional<testing::MedioraAdServerPeer> adServer_;
  std::list<platform::ScopedSetting> settings_;
};

// ad2 displays the Curl close button, so it qualifies only once the skin from
// /lib/closebuttons/Curl.zip is cached. For that reason the wait covers both ads and the button.
TEST_F(MedioraAdManagerTest, OneCycleFillsAnEmptyCacheWithAdsThatQualify) {
  peer_.route("GET", "/lib/closebuttons/Curl.zip", zipReply(skinBytes("Curl", true)));
  adServer_->setAds(
      {serveAd("ad1"),
       serveAd("ad2", "<key>displaysCloseButton</key><true/>"
                      "<key>closeButtonLibID</key><string>Curl</string>")});
  auto manager = MedioraAdManager::sharedInstance();
  manager->initializeWithAppID("app-1", "1.0", nullptr, false);
  // Advancing 5 virtual seconds lets the fetch attempt that sharedInstance scheduled run.
  testsupport::advanceAndRunDue(clock_, 5s);

  const auto server = MedioraAdServer::init();
  ASSERT_TRUE(server);
  ASSERT_TRUE(testsupport::waitFor([&] {
    return server->adDB()->haveAdWithID("ad1") && server->adDB()->haveAdWithID("ad2") &&
           server->closebuttonDB()->haveCloseButtonWithName("Curl");
  }));
  EXPECT_EQ(adServer_->problems(), std::vector<std::string>{""});
  for (const char* id : {"ad1", "ad2"}) {
    const auto ad = server->adDB()->adWithID(id);
    ASSERT_TRUE(ad) << id;
    EXPECT_TRUE(fs::is_regular_file(*ad->mainFilePath())) << id;
    EXPECT_TRUE(server->qualifiedAd(*ad, std::nullopt)) << id;
  }
  EXPECT_TRUE(fs::is_directory(MedioraAdServer::cachedCloseButtonsFolderPath() / "Curl"));
  BannerSlot slot;
  const auto chosen = server->nextAdForAdView(slot);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->adID == "ad1" || chosen->adID == "ad2");
}

// initializeWithAppID runs first, so the single fetch carries the app ID. The later sharedInstance
// and init calls must hand back the same object. Three further virtual hours then bring no second
// request.
TEST_F(MedioraAdManagerTest, ASecondSharedInstanceStartsNoSecondCycle) {
  Manager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  const auto first = MedioraAdManager::sharedInstance();
  EXPECT_EQ(MedioraAdManager::sharedInstance(), first);
  EXPECT_EQ(MedioraAdManager::init(), first);
  testsupport::advanceAndRunDue(clock_, 5s);
  ASSERT_TRUE(testsupport::waitFor([&] { return adServer_->requestCount() == 1; }));
  testsupport::advanceAndRunDue(clock_, 3h);
  EXPECT_EQ(adServer_->requestCount(), 1u);
}

// Registering through init() before any sharedInstance leaves no slot row for the web view's key.
// The same call made through sharedInstance records slot type 3 and the slot name "iphone_1".
TEST_F(MedioraAdManagerTest, RegistrationWaitsForTheSharedInstance) {
  Manager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  platform::WebView webView;
  const auto key = MMCachedAdDatabase::currentWebViewKey(webView);
  MedioraAdManager::init()->registerWebView(3, "iphone_1", std::nullopt, std::nullopt, webView);
  MedioraAdManager::init()->registerWebViewWithSlotSize({320, 50}, "iphone_1", std::nullopt,
                                                        std::nullopt, webView);
  EXPECT_FALSE(MMCachedAdDatabase::init()->slotWithWebView(key));

  MedioraAdManager::sharedInstance()->registerWebView(3, "iphone_1", std::nullopt, std::nullopt,
                                                      webView);
  const auto slot = MMCachedAdDatabase::init()->slotWithWebView(key);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->adSlotType, 3);
  EXPECT_EQ(slot->adSlotID, "iphone_1");
}

// Manual media download is switched on and the log level is DEBUG, so the pause and resume
// messages reach log_. The call made through init() logs nothing because the shared slot is still
// empty.
TEST_F(MedioraAdManagerTest, MediaDownloadsPauseOnlyThroughTheSharedInstance) {
  platform::UserDefaults::standard().setObject("MMManualMediaDownload", Value(true));
  Manager::sharedInstance().initializeWithAppID("app-1", "1.0", nullptr, false);
  testsupport::EnvVar level("MMLogLevel", "DEBUG");
  MedioraAdManager::init()->pauseMediaDownload();
  EXPECT_FALSE(log_.contains("Manual media downloads paused"));
  MedioraAdManager::sharedInstance()->pauseMediaDownload();
  EXPECT_TRUE(log_.contains("Manual media downloads paused"));
  MedioraAdManager::sharedInstance()->resumeMediaDownload();
  EXPECT_TRUE(log_.contains("Manual media downloads allowed to resume"));
}

}  // namespace
}  // namespace ads::mediora
