/*
 * Tests the ad server's fetch cycle end to end against one loopback HTTP server. It covers when a
 * cache load is attempted, how replies are checked and counted, how listed ad bundles and
 * close-button skins are downloaded and installed, and how reset, time-outs and size caps end a
 * fetch. The fixture routes the ad and library addresses to the same peer, records every delegate
 * download notice in started_, and moves time only through a virtual clock. Most tests call
 * server() and then fetchOnce. That helper waits for a new request and then a success event or a
 * higher persisted attempt counter, so rememberRecords must refresh those baselines before every
 * later fetch.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <list>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mediora_test_peers.h"
#include "ads/mediora/mm_cached_ad_loader.h"
#include "platform/base/app_home.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "support/host_names.h"
#include "support/hostile_server.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Value;
using testing::AdListing;
using testing::adBundleBytes;
using testing::fileTree;
using testing::plistXML;
using testing::skinBytes;
using testing::zipReply;
using Manager = MedioraAnalyticsManager;

// The ad server, the bundle host and the library server on one loopback server, the
// tracking manager running, one 320 x 480 window, and the virtual clock.
class MedioraAdFetchTest : public testing::MedioraCacheTest, public AdServerDelegate {
 protected:
  // The base setup runs first, and the peer must be started before its URL is read. Both address
  // settings point at the peer's root, so ad requests and library requests reach the same server.
  // Tracking starts only after the addresses are set.
  void SetUp() override {
    MedioraCacheTest::SetUp();
    ASSERT_TRUE(peer_.start());
    adServer_.emplace(peer_, expectation());
    settings_.emplace_back(std::string(kAdServerSetting.key), Value(peer_.url("")));
    settings_.emplace_back(std::string(kLibServerSetting.key), Value(peer_.url("")));
    startTracking();
  }
  void TearDown() override {
    // Static server state is reset before the peer stops, which cancels any pending attempt or
    // open fetch that would otherwise still talk to it.
    MedioraAdServer::resetForTesting();
    peer_.stop();
    MedioraCacheTest::TearDown();
  }

  // These are the values the peer checks each ad request's query against. "320x480" matches the
  // fixture's window, and appID is replaced only by the query-escaping test.
  static testing::AdRequestExpectation expectation(std::string appID = "app-1") {
    return {std::move(appID), "1.0", Manager::deviceHardware(), Manager::deviceSystemVersion(),
            "320x480"};
  }

  // A live server that reports its downloads to the test.
  std::shared_ptr<MedioraAdServer> server() {
    auto server = MedioraAdServer::init();
    // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning void.
    EXPECT_TRUE(server);
    if (server) server->setDelegate(this);
    return server;
  }
  void downloadingAd(std::int32_t ordinal, std::int32_t count) override {
    // Each start is recorded as ordinal over count, e.g. the second of three ads as "2/3".
    started_.push_back(std::to_string(ordinal) + "/" + std::to_string(count));
    // The manual-mode test expects this pause, made through a freshly obtained server, to stop the
    // running pass after its first ad.
    if (pauseAtFirstDownload_ && started_.size() == 1) server()->pauseMediaDownload();
  }

  // An ad of the reply with its bundle served as "/bundles/<id>.zip".
  AdListing serveAd(const std::string& id, std::string control = "") {
    // Registers the bundle route before the listing is built, so the returned URL is served. Any
    // control text is spliced into the plist dictionary after mainFile.
    peer_.route("GET", "/bundles/" + id + ".zip", zipReply(adBundleBytes(id)));
    return {id, 1, peer_.url("/bundles/" + id + ".zip"),
            plistXML("<key>adID</key><string>" + id + "</string>" +
                     "<key>adSlotType</key><integer>3</integer>"
                     "<key>mainFile</key><string>index.html</string>" +
                     control)};
  }
  std::size_t requestsFor(const std::string& path) {
    std::size_t count = 0;
    // Paths must match exactly, and each bool adds 0 or 1.
    for (const auto& request : peer_.requests()) count += request.path == path;
    return count;
  }
  static int events(std::string_view key) { return testing::queuedEventCount(key); }

  static std::int64_t attempts() {
    return platform::UserDefaults::standard().integerForKey("MMAttemptsSinceLastCacheLoad");
  }
  // Runs one fetch to its end: the reply processed (a success or a failure recorded).
  bool fetchOnce(const std::shared_ptr<MedioraAdServer>& server) {
    // The request count is taken before the call, so the wait needs a new request and cannot be
    // satisfied by an earlier fetch.
    const auto before = adServer_->requestCount();
    server->startCacheLoad();
    return testsupport::waitFor(
        [&] { return adServer_->requestCount() > before && fetchEnded(); });
  }
  bool fetchEnded() {
    const auto successes = events("MMADAdConfigFetch");
    // A fetch ended if the success event count rose past successes_ (e.g. baseline 1, now 2: the
    // baseline becomes 2 and true is returned) or if the failed-attempt counter rose past its
    // baseline. A lost connection raises neither, so fetchOnce cannot be used for it.
    return successes > successes_ ? (successes_ = successes, true) : attempts() > attempts_;
  }
  void rememberRecords() {
    // Both baselines must be refreshed before each fetchOnce after the first, or the previous
    // fetch's records end the next wait at once.
    successes_ = events("MMADAdConfigFetch");
    attempts_ = attempts();
  }

  // Moved only by the test support helpers, so the server's scheduled work runs when a test
  // advances it.
  platform::VirtualClock clock_;
  platform::Window window_;
  testsupport::HttpTestServer peer_;
  std::optional<testing::MedioraAdServerPeer> adServer_;
  // Removing entries restores the previous address settings; the no-address test clears the list
  // for that reason.
  std::list<platform::ScopedSetting> settings_;
  std::vector<std::string> started_;
  // Read by downloadingAd to pause after the first started download.
  bool pauseAtFirstDownload_ = false;
  int successes_ = 0;
  std::int64_t attempts_ = 0;
};

TEST_F(MedioraAdFetchTest, StartFetchesFiveSecondsLaterWithACheckedRequest) {
  // The first fetch is scheduled for 5 s after start: at 4.9 s no request has arrived, and the
  // final 100 ms brings it due.
  server()->start();
  testsupport::advanceAndRunDue(clock_, 4900ms);
  EXPECT_EQ(adServer_->requestCount(), 0u);
  testsupport::advanceAndRunDue(clock_, 100ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return events("MMADAdConfigFetch") == 1; }));
  // A single entry with an empty text means one request was seen and none of its query values
  // differed from the expectation.
  ASSERT_EQ(adServer_->problems(), std::vector<std::string>{""});
  const std::string query = adServer_->queries()[0];
  EXPECT_NE(query.find("&build=2.3.2&"), std::string::npos) << query;
  // The coordinates are printed with six decimals, and both sizes come from the 320 x 480 window.
  EXPECT_NE(query.find("&lat=0.000000&lon=0.000000&AR=320x480&SR=320x480"), std::string::npos)
      << query;
  EXPECT_EQ(attempts(), 0);
  ASSERT_TRUE(MedioraAdServer::lastCacheLoadDate());
  // Equal to now because the virtual clock did not move after the fetch.
  EXPECT_EQ(*MedioraAdServer::lastCacheLoadDate(), platform::Date::now());
}

TEST_F(MedioraAdFetchTest, TheFetchDecision) {
  struct Case {
    const char* name;
    std::optional<double> secondsSinceLastLoad;  // nothing: never loaded
    // When false, the first attempt of the process fetches whatever the age, as the case with 10 s
    // shows.
    bool requestBuiltBefore;                     // the interval is 7200 from then on
    std::vector<std::pair<const char*, Value>> defaults;
    bool fetches;
    const char* logLine;
  };
  // The limits are strict: 7200 s since the last load does not fetch while 7201 s does, and a set
  // interval of 100 behaves the same at 100 and 101. The debug code is compared case-sensitively,
  // and disabling wins even when nothing was ever loaded.
  const Case cases[] = {
      {"never loaded", std::nullopt, true, {}, true, "never connected - attempting cache load"},
      {"first attempt of the process", 10, false, {}, true, "max time between cache updates"},
      {"interval not over", 7200, true, {}, false, "less than 7200.00 seconds"},
      {"interval over", 7201, true, {}, true, "max time between cache updates reached"},
      {"set interval not over", 100, false, {{"MMCacheLoadInterval", Value(100)}}, false,
       "less than 100.00 seconds"},
      {"set interval over", 101, false, {{"MMCacheLoadInterval", Value(100)}}, true,
       "max time between cache updates reached"},
      {"debugging", 10, true, {{"MMCacheDebugLevel", Value("7QXW2ZVK")}}, true,
       "debugging - attempting cache load"},
      {"debugging needs the exact code", 10, true, {{"MMCacheDebugLevel", Value("7qxw2zvk")}},
       false, "less than 7200.00 seconds"},
      {"disabled", std::nullopt, true, {{"MMCacheLoadDisabled", Value(true)}}, false,
       "cache load disabled"},
  };
  for (const auto& c : cases) {
    // Both resets run per case, so neither the static server state nor a default from one case
    // leaks into the next.
    MedioraAdServer::resetForTesting();
    platform::UserDefaults::resetStandardForTesting();
    for (const auto& [key, value] : c.defaults) {
      platform::UserDefaults::standard().setObject(key, value);
    }
    if (c.secondsSinceLastLoad) {
      platform::UserDefaults::standard().setObject(
          "MMLastCacheLoadDate", Value(platform::Date::now().addingTimeInterval(
                                     -*c.secondsSinceLastLoad)));
    }
    platform::ScopedLogCapture log;
    // this-> is needed because the local variable shadows the fixture method.
    auto server = this->server();
    // The built request is discarded; only the fact that it was built changes the interval.
    if (c.requestBuiltBefore) (void)server->slotZeroURLRequest();
    server->attemptCacheLoad();
    EXPECT_EQ(log.contains("starting cache load"), c.fetches) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name;
    server->resetForTesting();
  }
}

TEST_F(MedioraAdFetchTest, AnOfflineDeviceRetriesAfterTheRetryDelay) {
  // With no reachability flags set, the first scheduled attempt is skipped as offline.
  flags_ = 0;
  platform::UserDefaults::standard().setObject("MMCacheLoadRetryDelay", Value(30));
  server()->start();
  testsupport::advanceAndRunDue(clock_, 5s);
  EXPECT_TRUE(log_.contains("skipping cache load - no connection to server"));
  flags_ = platform::kReachabilityFlagReachable;
  // The 30 s retry delay counts from the skipped attempt: 29 s brings nothing, and the next second
  // sends the request.
  testsupport::advanceAndRunDue(clock_, 29s);
  EXPECT_EQ(adServer_->requestCount(), 0u);
  testsupport::advanceAndRunDue(clock_, 1s);
  ASSERT_TRUE(testsupport::waitFor([&] { return adServer_->requestCount() == 1; }));
}

TEST_F(MedioraAdFetchTest, RepliesThatAreNoAdListCountAsFailedAttempts) {
  struct Case {
    const char* name;
    testsupport::HttpTestReply reply;
  };
  testsupport::HttpTestReply html;
  html.body = "<html><body>Service Unavailable</body></html>";
  testsupport::HttpTestReply garbage;
  // The length is given because of the embedded zero byte, which would end a C string early.
  garbage.body = std::string("\x0f\x00\x01\x0c\x7f\xff\xff\xff", 8);
  testsupport::HttpTestReply failing;
  failing.status = 500;
  // The body is a valid list, so only the 500 status makes this a failure, and its ad1 bundle must
  // never be requested.
  failing.body = testing::slotZeroReplyBytes({serveAd("ad1")});
  testsupport::HttpTestReply huge;
  // One byte over the cap.
  huge.body = std::string(MedioraAdServer::kMaxReplyBytes + 1, '\0');
  const Case cases[] = {{"HTML", html}, {"undecodable", garbage}, {"status 500", failing},
                        {"larger than the limit", huge}};
  auto server = this->server();
  // Starting from 2, the four failures must raise the counter to 3, 4, 5 and 6 in turn.
  platform::UserDefaults::standard().setObject("MMAttemptsSinceLastCacheLoad", Value(2));
  std::int64_t expected = 2;
  for (const auto& c : cases) {
    adServer_->setReply(c.reply);
    rememberRecords();
    ASSERT_TRUE(fetchOnce(server)) << c.name;
    EXPECT_EQ(attempts(), ++expected) << c.name;
    EXPECT_EQ(events("MMADAdConfigFetch"), 0) << c.name;
  }
  EXPECT_EQ(requestsFor("/bundles/ad1.zip"), 0u);
  EXPECT_FALSE(MedioraAdServer::lastCacheLoadDate());
  // A success resets the count.
  adServer_->setAds({});
  rememberRecords();
  ASSERT_TRUE(fetchOnce(server));
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(events("MMADAdConfigFetch"), 1);
}

TEST_F(MedioraAdFetchTest, ListedAdsAreDownloadedInstalledAndAnnounced) {
  std::vector<std::string> announced;
  auto observation = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kMMNewAdDidDownloadNotification), nullptr,
      [&](const platform::Notification& n) {
        // The object is cast to the cached ad. A missing ID shows as "?" instead of throwing.
        announced.push_back(static_cast<const MMCachedAd*>(n.object)->adID.value_or("?"));
      });
  auto trailing = serveAd("ad1");
  // Text after whitespace in the bundle URL is dropped, so ad1 is still fetched once at its plain
  // path.
  trailing.bundleURL += " size=1234\tmore";
  auto refused = serveAd("ad2");
  refused.bundleURL = "ftp://127.0.0.1/bundles/ad2.zip";
  auto missing = serveAd("ad3");
  missing.bundleURL = peer_.url("/bundles/none.zip");
  adServer_->setAds({trailing, refused, missing});
  auto server = this->server();
  ASSERT_TRUE(fetchOnce(server));
  // Only the missing bundle, a 404, raises the fetch-failure event. The refused ftp URL is only
  // logged.
  ASSERT_TRUE(testsupport::waitFor([&] { return events("MMADAdFetchFail") == 1; }));
  ASSERT_TRUE(testsupport::waitFor([&] { return announced.size() == 1; }));
  EXPECT_EQ(announced, std::vector<std::string>{"ad1"});
  // The delegate hears of all three ads in order, including the refused and the missing one.
  EXPECT_EQ(started_, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(requestsFor("/bundles/ad1.zip"), 1u);
  EXPECT_TRUE(log_.contains("refused the bundle URL of ad ad2: ftp://"));
  EXPECT_TRUE(server->adDB()->haveAdWithID("ad1"));
  EXPECT_FALSE(server->adDB()->haveAdWithID("ad2"));
  EXPECT_FALSE(server->adDB()->haveAdWithID("ad3"));
  EXPECT_TRUE(fs::is_regular_file(MedioraAdServer::cachedAdsFolderPath() / "ad1" / "index.html"));
}

// The ad server and the bundle host reached by their name as by their address.
TEST_F(MedioraAdFetchTest, TheAdServerAndTheBundlesAreReachedByName) {
  // The same peer is addressed by name instead of by its address. These scoped settings are
  // created after the fixture's, so they take effect for this test.
  const std::string named = testsupport::withHost(peer_.url(""), "localhost");
  platform::ScopedSetting adServer{kAdServerSetting, Value(named)};
  platform::ScopedSetting libServer{kLibServerSetting, Value(named)};
  auto ad = serveAd("ad1");
  ad.bundleURL = testsupport::withHost(ad.bundleURL, "localhost");
  adServer_->setAds({ad});
  auto server = this->server();
  ASSERT_TRUE(fetchOnce(server));
  ASSERT_TRUE(testsupport::waitFor([&] { return server->adDB()->haveAdWithID("ad1"); }));
  EXPECT_EQ(requestsFor("/bundles/ad1.zip"), 1u);
  EXPECT_EQ(adServer_->problems(), std::vector<std::string>{""});
}

TEST_F(MedioraAdFetchTest, EachCloseButtonIsFetchedOncePerProcess) {
  peer_.route("GET", "/lib/closebuttons/Skin1.zip", zipReply(skinBytes("Skin1", true)));
  peer_.route("GET", "/lib/closebuttons/NoDescription.zip",
              zipReply(skinBytes("NoDescription", false)));
  const std::string closeButton = "<key>displaysCloseButton</key><true/>";
  // Two ads share Skin1. NoDescription is built without its description, and the fourth names a
  // path that climbs out of the library folder.
  adServer_->setAds({serveAd("ad1", closeButton + "<key>closeButtonLibID</key><string>Skin1</string>"),
                     serveAd("ad2", closeButton + "<key>closeButtonLibID</key><string>Skin1</string>"),
                     serveAd("ad3", closeButton +
                                        "<key>closeButtonLibID</key><string>NoDescription</string>"),
                     serveAd("ad4", closeButton +
                                        "<key>closeButtonLibID</key><string>../evil</string>")});
  auto server = this->server();
  ASSERT_TRUE(fetchOnce(server));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return server->closebuttonDB()->haveCloseButtonWithName("Skin1"); }));
  ASSERT_TRUE(testsupport::waitFor([&] {
    // The test waits for the NoDescription request and for three names in the process-wide
    // download set.
    return requestsFor("/lib/closebuttons/NoDescription.zip") == 1 &&
           MedioraAdServer::activeCloseButtonDownloads().size() == 3;
  }));
  // A second fetch requests no skin again, neither the stored nor the failed one.
  rememberRecords();
  ASSERT_TRUE(fetchOnce(server));
  EXPECT_EQ(requestsFor("/lib/closebuttons/Skin1.zip"), 1u);
  EXPECT_EQ(requestsFor("/lib/closebuttons/NoDescription.zip"), 1u);
  EXPECT_FALSE(server->closebuttonDB()->haveCloseButtonWithName("NoDescription"));
  for (const auto& request : peer_.requests()) {
    // The climbing name never reaches the library server in any form.
    EXPECT_EQ(request.path.find("evil"), std::string::npos) << request.path;
  }
}

TEST_F(MedioraAdFetchTest, ManualModePausesDuringAPassAndResumesWhereItStopped) {
  platform::UserDefaults::standard().setObject("MMManualMediaDownload", Value(true));
  adServer_->setAds({serveAd("ad1"), serveAd("ad2"), serveAd("ad3")});
  pauseAtFirstDownload_ = true;
  auto server = this->server();
  ASSERT_TRUE(fetchOnce(server));
  // The pause from downloadingAd stops the pass after its first ad, yet that ad still completes.
  EXPECT_EQ(started_, std::vector<std::string>{"1/3"});
  ASSERT_TRUE(testsupport::waitFor([&] { return server->adDB()->haveAdWithID("ad1"); }));

  server->resumeMediaDownload();
  // Resuming starts the remaining downloads before it returns, with no wait needed, and continues
  // at the second ad.
  EXPECT_EQ(started_, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  ASSERT_TRUE(testsupport::waitFor([&] {
    return server->adDB()->haveAdWithID("ad2") && server->adDB()->haveAdWithID("ad3");
  }));
  // The ad already installed is not fetched again.
  EXPECT_EQ(requestsFor("/bundles/ad1.zip"), 1u);
}

TEST_F(MedioraAdFetchTest, OnboardAdsAreInstalledOnceFromTheBundle) {
  const std::string info = plistXML(
      "<key>adID</key><string>ad7</string><key>adSlotType</key><integer>3</integer>"
      "<key>mainFile</key><string>index.html</string>");
  fs::create_directories(dir() / "onboard");
  testing::makeZip(dir() / "onboard" / "ad7.zip",
                   {{"ad7/index.html", "<html/>"}, {"ad7/Info.plist", info}});
  // An empty plist makes the folder a usable main bundle.
  testsupport::writeFile(dir() / "onboard" / "Info.plist", plistXML(""));
  platform::Bundle::setMain(dir() / "onboard");
  auto server = this->server();
  server->start();
  // Read right after start with no wait, so onboard expansion runs within start.
  const auto ad = server->adDB()->adWithID("ad7");
  ASSERT_TRUE(ad);
  // The view controller class follows from the index.html main file.
  EXPECT_EQ(ad->avcClassName, "MMHTMLAdViewController");
  EXPECT_TRUE(fs::is_regular_file(MedioraAdServer::cachedAdsFolderPath() / "ad7" / "index.html"));
  EXPECT_TRUE(log_.contains("expanding onboard ad: ad7.zip"));

  MedioraAdServer::resetForTesting();
  platform::ScopedLogCapture again;
  // After the reset, the onboard ad is not expanded again.
  this->server()->start();
  EXPECT_FALSE(again.contains("expanding onboard ad"));
}

TEST_F(MedioraAdFetchTest, QueryValuesArriveIntactWhateverTheyHoldAndTheLocale) {
  // The ID holds query delimiters, a space, a percent sign, a slash and a non-ASCII letter; the
  // peer must receive it unchanged.
  const std::string appID = "a&b=c d%e/é";
  Manager::sharedInstance().setAppID(appID);
  adServer_->setExpectation(expectation(appID));
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // A copy is kept because the string setlocale returns may be overwritten by the next setlocale
  // call.
  const std::string saved = previous ? previous : "C";
  const char* found = nullptr;
  // These locales use a decimal comma, which would change how the coordinates in the query are
  // printed.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if ((found = std::setlocale(LC_ALL, name)) != nullptr) break;
  }
  auto server = this->server();
  const bool fetched = fetchOnce(server);
  // The locale is restored before any ASSERT can return early and leave it changed.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(fetched);
  EXPECT_EQ(adServer_->problems(), std::vector<std::string>{""}) << adServer_->queries()[0];
  // The skip comes after the checks, so they still run in the default locale.
  if (!found) GTEST_SKIP() << "no locale with a decimal comma on this machine";
}

TEST_F(MedioraAdFetchTest, WithoutAnAdServerAddressNothingIsFetched) {
  // Clearing the scoped settings leaves neither an ad server address nor a library server address.
  settings_.clear();
  auto server = this->server();
  server->startCacheLoad();
  EXPECT_TRUE(log_.contains("no ad server address is set"));
  EXPECT_FALSE(MedioraAdServer::configURL());
  EXPECT_FALSE(MedioraAdServer::configLibURL());
}

TEST_F(MedioraAdFetchTest, ServerAddressesRankTheClientKeysAboveTheSettings) {
  platform::ScopedSetting test(kTestAdServerSetting, Value("http://test.example:81/"));
  platform::ScopedSetting testLibrary(kTestLibServerSetting, Value("http://testlib.example:82"));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> defaults;
    std::string ad;
    std::string library;
  };
  const std::string production = peer_.url("");
  // The settings are the fallback. An explicit Mediora-keyed address wins for ads only.
  // MedioraUseTestServers moves only the ad address to the test server, and when it is off, a
  // stored MMAdServerURL applies. MMUseTestServers moves both. The test ad setting's trailing
  // slash still yields a single slash before "ad".
  const Case cases[] = {
      {"settings", {}, production + "/ad", production + "/lib"},
      {"explicit", {{"MedioraAdServerURL", Value("http://a.example/ad")}}, "http://a.example/ad",
       production + "/lib"},
      {"Mediora test servers", {{"MedioraUseTestServers", Value(true)}},
       "http://test.example:81/ad", production + "/lib"},
      {"Mediora test servers off, stored address",
       {{"MedioraUseTestServers", Value(false)}, {"MMAdServerURL", Value("http://b.example/ad")}},
       "http://b.example/ad", production + "/lib"},
      {"MM test servers", {{"MMUseTestServers", Value(true)}}, "http://test.example:81/ad",
       "http://testlib.example:82/lib"},
      {"explicit library", {{"MMLibServerURL", Value("http://c.example/lib")}},
       production + "/ad", "http://c.example/lib"},
  };
  for (const auto& c : cases) {
    // Each case starts from empty defaults.
    platform::UserDefaults::resetStandardForTesting();
    for (const auto& [key, value] : c.defaults) {
      platform::UserDefaults::standard().setObject(key, value);
    }
    EXPECT_EQ(MedioraAdServer::configURL(), c.ad) << c.name;
    EXPECT_EQ(MedioraAdServer::configLibURL(), c.library) << c.name;
  }
  // An address set directly is returned by the next read.
  MedioraAdServer::setConfigURL("http://d.example/ad");
  EXPECT_EQ(MedioraAdServer::configURL(), "http://d.example/ad");
}

TEST_F(MedioraAdFetchTest, ResetCancelsThePendingAttemptAndTheOpenFetch) {
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held;
  // The peer holds this request before sending any header until the gate opens.
  held.holdBeforeHead = gate;
  held.body = testing::slotZeroReplyBytes({});
  adServer_->setReply(held);
  std::weak_ptr<MedioraAdServer> watch;
  {
    auto server = this->server();
    watch = server;
    server->start();
  }
  // The scheduled first attempt keeps the server alive after the test drops its own pointer.
  EXPECT_FALSE(watch.expired());  // the pending attempt holds it
  MedioraAdServer::resetForTesting();
  EXPECT_TRUE(watch.expired());
  // Once the reset has cancelled the pending attempt, the 5 s that would have made it due send
  // nothing.
  testsupport::advanceAndRunDue(clock_, 5s);
  EXPECT_EQ(adServer_->requestCount(), 0u);

  {
    auto server = this->server();
    watch = server;
    server->startCacheLoad();
  }
  // A waiter on the gate shows the request has reached the peer and the fetch is open.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_FALSE(watch.expired());  // the open fetch holds it
  MedioraAdServer::resetForTesting();
  EXPECT_TRUE(watch.expired());
  // The reply arrives only after the reset, and it records no success.
  gate->open();
  EXPECT_EQ(events("MMADAdConfigFetch"), 0);
}

TEST_F(MedioraAdFetchTest, SynchronousVariantsInstallBeforeTheReplyIsDone) {
  adServer_->setAds({serveAd("ad1")});
  // The persistent variant is used without server(), so no delegate is attached.
  auto server = MedioraAdServerPersistent::init();
  ASSERT_TRUE(server);
  EXPECT_FALSE(MedioraAdServer::readyForDisplayingAds());
  ASSERT_TRUE(fetchOnce(server));
  // Checked right after the fetch ends, with no wait: this variant installs its ads while
  // processing the reply.
  EXPECT_TRUE(server->adDB()->haveAdWithID("ad1"));
  EXPECT_TRUE(MedioraAdServer::readyForDisplayingAds());
}

TEST_F(MedioraAdFetchTest, SetUpReadsOnlyLocalFilesAndSkipsHeldAds) {
  const fs::path file = dir() / "ad8.plist";
  testsupport::writeFile(file, plistXML("<key>adID</key><string>ad8</string>"
                                        "<key>adType</key><integer>10</integer>"
                                        "<key>mainFile</key><string>movie.bin</string>"));
  // A route exists, so a request, if one were made, would be served and counted.
  peer_.route("GET", "/ad8.plist", zipReply(testsupport::readTextFile(file)));
  auto server = this->server();
  EXPECT_FALSE(server->setUpAdFromURL(peer_.url("/ad8.plist")));
  // Only file URLs are loaded: the http URL fails without sending any request.
  EXPECT_EQ(requestsFor("/ad8.plist"), 0u);
  EXPECT_FALSE(server->setUpAdFromURL("file://" + (dir() / "missing.plist").string()));
  EXPECT_TRUE(server->setUpAdFromURL("file://" + file.string()));
  const auto ad = server->adDB()->adWithID("ad8");
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->avcClassName, "MMHTMLAdViewController");  // by its main file
  // Setting up an ad that is already held fails.
  EXPECT_FALSE(server->setUpAdFromURL("file://" + file.string()));  // held already
}

TEST_F(MedioraAdFetchTest, SlotZeroArraysLoadTheAdsTheyList) {
  serveAd("ad1");
  serveAd("ad2");
  platform::Dictionary first;
  first["adID"] = Value("ad1");
  first["bundleURL"] = Value(peer_.url("/bundles/ad1.zip"));
  platform::Dictionary second = first;
  second["adID"] = Value("ad2");
  second["bundleURL"] = Value(peer_.url("/bundles/ad2.zip"));
  second["lastModDate"] = Value(1300000000.0);
  auto server = this->server();
  // The middle entry is no dictionary and is skipped, while both dictionaries load. The second
  // also carries a modification date.
  server->loadAdsForSlotZeroArray({Value(first), Value(Value("not a dictionary")), Value(second)});
  ASSERT_TRUE(testsupport::waitFor([&] {
    return server->adDB()->haveAdWithID("ad1") && server->adDB()->haveAdWithID("ad2");
  }));
  EXPECT_TRUE(log_.contains("starting ad loads for slot zero data"));
}

TEST_F(MedioraAdFetchTest, ArtifactsAndTheFetchStateCanBeReset) {
  adServer_->setAds({serveAd("ad1")});
  auto server = this->server();
  ASSERT_TRUE(fetchOnce(server));
  ASSERT_TRUE(testsupport::waitFor([&] { return server->adDB()->haveAdWithID("ad1"); }));
  // Checking for ads on the device is what sets the ready flag checked next.
  server->anyAdsOnDevice();
  EXPECT_TRUE(MedioraAdServer::readyForDisplayingAds());
  ASSERT_TRUE(MedioraAdServer::lastCacheLoadDate());

  // Clears the ready flag, the control-failure flag and the last load date, so the next attempt
  // fetches.
  MedioraAdServer::resetForImmediateAdDownload();
  EXPECT_FALSE(MedioraAdServer::readyForDisplayingAds());
  EXPECT_FALSE(MedioraAdServer::adControlDownloadFailed());
  EXPECT_FALSE(MedioraAdServer::lastCacheLoadDate());

  // Removes the ad records only.
  server->deleteAllAdArtifacts();
  EXPECT_FALSE(server->adDB()->haveAdWithID("ad1"));
  // The folders go with the next clean-up, as orphans.
  server->adDB()->cleanUpCacheFolder();
  EXPECT_TRUE(server->cachedAdPaths().empty());
  // The clean-up removes the ad folders but leaves the cache database file in place.
  EXPECT_TRUE(fs::exists(MedioraAdServer::cachedAdsFolderPath() / "MMAdCache.sql"));

  // Creates nested folders and succeeds again when they already exist. It fails when a path
  // component is a regular file.
  EXPECT_TRUE(MedioraAdServer::checkDirPath(dir() / "a" / "b"));
  EXPECT_TRUE(MedioraAdServer::checkDirPath(dir() / "a" / "b"));
  testsupport::writeFile(dir() / "file", "x");
  EXPECT_FALSE(MedioraAdServer::checkDirPath(dir() / "file" / "sub"));
}

TEST_F(MedioraAdFetchTest, ALostConnectionIsLoggedAndNotCounted) {
  testsupport::HttpTestReply reset;
  // The peer closes the connection before replying.
  reset.ending = testsupport::HttpTestReply::Ending::CloseBeforeReply;
  adServer_->setReply(reset);
  auto server = this->server();
  server->startCacheLoad();
  // Waited on through the log, since a lost connection raises neither record that fetchOnce looks
  // at.
  ASSERT_TRUE(testsupport::waitFor([&] { return log_.contains("ad server connection failed! "); }));
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(events("MMADAdConfigFetch"), 0);
  EXPECT_FALSE(MedioraAdServer::lastCacheLoadDate());
}

// A fetch whose server trickles or never answers ends within its 30 s as a whole, as a
// lost connection does (logged, not counted as a failed attempt); one whose reply runs past
// the cap, announced or not, ends at once as a failed attempt. Each ends once, and its
// connection lets the server go.
TEST_F(MedioraAdFetchTest, SlowSilentAndHugeServersEndTheFetchOnce) {
  using testsupport::HttpTestReply;
  using Framing = HttpTestReply::Framing;
  const auto interval = 10ms;
  // Sixteen times the cap, so every framing goes far past the limit.
  const std::size_t huge = 16 * MedioraAdServer::kMaxReplyBytes;
  struct Case {
    const char* name;
    HttpTestReply reply;
    bool timesOut;  // else refused for its size
  };
  const Case cases[] = {
      {"trickle chunked", HttpTestReply::trickle(std::string(4000, 'z'), Framing::Chunked, interval),
       true},
      {"trickle with length",
       HttpTestReply::trickle(std::string(4000, 'z'), Framing::ContentLength, interval), true},
      {"silent", HttpTestReply::silent(), true},
      {"huge with length", HttpTestReply::huge(huge, Framing::ContentLength), false},
      {"huge chunked", HttpTestReply::huge(huge, Framing::Chunked), false},
      {"huge until close", HttpTestReply::huge(huge, Framing::Close), false},
  };
  const std::string lost = "ad server connection failed! Error: ";
  const std::string tooLarge =
      "the ad server's reply is larger than " + std::to_string(MedioraAdServer::kMaxReplyBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adServer_->setReply(c.reply);
    platform::ScopedLogCapture log;
    const auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
      return n;
    };
    const auto attemptsBefore = attempts();
    // Either log line ends the case, and the counts below require exactly one of them.
    const auto ended = [&] { return count(lost) + count(tooLarge) > 0; };
    const auto requestsBefore = adServer_->requestCount();
    std::weak_ptr<MedioraAdServer> watch;
    {
      auto server = this->server();
      watch = server;
      server->startCacheLoad();
    }
    if (c.timesOut) {
      ASSERT_TRUE(testsupport::waitFor([&] { return adServer_->requestCount() > requestsBefore; }));
      // A positive interval tells the two trickles apart from the silent server.
      const bool trickles = c.reply.trickleInterval.count() > 0;
      // A trickle moves the clock only as its bytes come in, so the idle time-out, which
      // each byte re-arms, never ends the load: only the deadline does.
      const auto advance = [&](platform::Duration by) {
        if (trickles) {
          (void)testsupport::advanceWhileTrickling(clock_, peer_, by, ended);
        } else {
          clock_.advance(by);
        }
      };
      // One second short of the deadline the fetch must still be open and still hold its server;
      // the next 2 s carry it past.
      advance(MedioraAdServer::kReplyDeadline - 1s);
      ASSERT_TRUE(testsupport::runPostedWork());
      EXPECT_FALSE(ended()) << "ended before its deadline";
      EXPECT_FALSE(watch.expired()) << "the open fetch lets its server go";
      advance(2s);
    }
    // Size-capped cases skip the clock entirely, since they are refused as their bytes arrive.
    ASSERT_TRUE(testsupport::waitFor(ended));
    ASSERT_TRUE(testsupport::runPostedWork());
    // Once ended, the fetch releases its server.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(count(lost), c.timesOut ? 1u : 0u);
    EXPECT_EQ(count(tooLarge), c.timesOut ? 0u : 1u);
    // Only the size refusal counts as a failed attempt.
    EXPECT_EQ(attempts(), attemptsBefore + (c.timesOut ? 0 : 1));
    EXPECT_EQ(events("MMADAdConfigFetch"), 0);
    EXPECT_FALSE(MedioraAdServer::lastCacheLoadDate());
  }
}

TEST_F(MedioraAdFetchTest, SkinNamesAreEscapedInTheLibraryURL) {
  // The route holds only the escaped form of the name, so the space must become %20 and the plus
  // %2B.
  peer_.route("GET", "/lib/closebuttons/Page%20Curl%2B1.zip",
              zipReply(skinBytes("Page Curl+1", true)));
  auto server = this->server();
  // The name is given as the method spells it.
  server->verfiyThenDownloadCloseButtonByName("Page Curl+1");
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return server->closebuttonDB()->haveCloseButtonWithName("Page Curl+1"); }));
}

}  // namespace
}  // namespace ads::mediora
