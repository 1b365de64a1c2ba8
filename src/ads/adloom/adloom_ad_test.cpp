/*
 * Drives AdLoomAd against a local test server (peer_.server) whose routes each test sets up, with
 * the fixture acting as the ad's owner and recording every notice it hears as a word ("load",
 * "fail", "click", "clickFail") in events_. Tests wait on those words, or on the server's recorded
 * requests, to check the order of downloads, the request's parameters, the last-click record, how
 * each kind of reply is read (flex ads included), interstitial time-outs, clicks, and owners that
 * drop or detach the ad. A VirtualClock steps timers where timing matters, and a Gate holds a
 * server reply until the test opens it, so the ad can be caught mid-request. The process-wide
 * request count and the status-bar orientation are reset around each test, because both leak into
 * the request's parameters.
 */
#include "ads/adloom/adloom_ad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_image_cache.h"
#include "ads/adloom/adloom_localizer.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_test_delegate.h"
#include "ads/adloom/adloom_test_home.h"
#include "ads/adloom/adloom_test_peer.h"
#include "codec/json_deserializer.h"
#include "platform/base/app_home.h"
#include "platform/base/atomic_file.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/settings.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using platform::Value;
using Strings = std::vector<std::string>;
using Params = std::map<std::string, std::string>;

// Each value is turned into its stringValue, so number and string parameters both compare as text
// in a plain map equality.
Params paramsOf(const platform::Dictionary& dictionary) {
  Params params;
  for (const auto& [key, value] : dictionary) params[key] = value.stringValue();
  return params;
}

// Parses a recorded query string with formFields. A key that appears twice keeps its last value,
// because each assignment overwrites the one before.
Params queryOf(const std::string& query) {
  Params params;
  for (auto& [key, value] : formFields(query)) params[key] = value;
  return params;
}

// Same name as AdLoomAd::kLastClickFileName; tests write this file, read it and check that it is
// gone, without going through the ad.
std::filesystem::path lastClickFile() {
  return platform::AppHome::caches() / "adloom_sc";
}

// Being both the click-test base (which supplies peer_, delegate_, wrapper_ and the reply helpers)
// and the ad's owner lets one object route the server, answer for the app and hear every notice
// the ad sends.
class AdLoomAdTest : public AdLoomClickTest, public AdLoomAdDelegate {
 protected:
  // The request stats are reset first so that stats[reqs] starts from this test's first request.
  // Orientation 1 is the one the parameter cases expect to read as "p".
  void SetUp() override {
    AdLoomAd::resetRequestStatsForTesting();
    platform::Application::sharedApplication().setStatusBarOrientation(1);
    // The app's answer for the presenting controller. TheViewControllerCheck clears it to make
    // requests fail before the server is asked.
    delegate_.viewControllerAnswer = &controller_;
    // The localizer's strings file is fetched alongside each request. A 404 lets that fetch end
    // quickly, and load() waits for it, so later request counts are not disturbed.
    peer_.server.route("GET", "/static/iphone/i18n/20100614/en.strings", reply(404));
    peer_.server.route("GET", "/img/banner.png", reply(200, png(2, 2)));
    peer_.server.route("GET", "/static/iphone/img/url.png", reply(200, png(2, 2, 0xff0000ff)));
  }

  void TearDown() override {
    // The owner is detached before the ad is released, so an ad still kept elsewhere (a click
    // animation, a pending callback) cannot notify a fixture that is being torn down.
    if (ad_) ad_->setAdDelegate(nullptr);
    ad_.reset();
    AdLoomClickTest::TearDown();
    platform::Application::sharedApplication().setStatusBarOrientation(1);
    AdLoomAd::resetRequestStatsForTesting();
  }

  // The browser icons and the close icon, as an earlier run left them.
  void cacheIcons() {
    // Storing all five icons means a request skips the icon stage and goes straight to the server.
    // As a result, the tests that count requests see only the ad request and its images.
    const platform::Image icon("icon", platform::Bitmap::filled(2, 2, 0xffffffff));
    for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
      ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&icon, name));
  }

  // The ad server answers every ad request with `body`, and records each request's query.
  void serveAds(std::string body) {
    // The handler runs on the server's thread, hence the lock around adQueries_. body is captured
    // by value so it outlives this call. Tests that call serveAds again per case expect the newest
    // body to be the one served.
    peer_.server.route("GET", "/ad_source.php", [this, body](const testsupport::HttpTestRequest& r) {
      std::lock_guard lock(mutex_);
      adQueries_.push_back(r.query);
      return reply(200, body);
    });
  }

  // Returns a copy taken under the lock, so the caller can read it while the server thread may
  // still append.
  std::vector<std::string> adQueries() {
    std::lock_guard lock(mutex_);
    return adQueries_;
  }

  std::shared_ptr<AdLoomAd> makeAd(int format = AdLoomAd::kFormatBanner,
                                   platform::Size size = {320, 48}) {
    // The size is set before request(), because the request's dim parameter and a flex ad's frame
    // read it. Setting the wrapper and then the owner routes the app's answers and the notices to
    // this fixture.
    ad_ = AdLoomAd::create(format);
    ad_->setSize(size);
    ad_->setDelegate(wrapper_);
    ad_->setAdDelegate(this);
    return ad_;
  }

  // Requests an ad and waits until its owner hears how it went.
  std::string load(int format = AdLoomAd::kFormatBanner) {
    // Cleared first so that front() is this request's first notice. If nothing arrives in time,
    // waitFor fails and load returns "".
    events_.clear();
    makeAd(format)->request();
    EXPECT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
    // The strings file is fetched alongside; what a test counts next comes after it.
    EXPECT_TRUE(testsupport::waitFor([] { return !AdLoomLocalizer::sharedLocalizer().isDownloading(); }));
    // Only the first notice is returned. Tests that expect exactly one notice check events_
    // separately.
    return events_.empty() ? std::string() : events_.front();
  }

  // Method and path of every request so far, in arrival order, so tests can check what came before
  // what.
  std::vector<std::string> requestedPaths() const {
    Strings paths;
    for (const auto& request : peer_.server.requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // AdLoomAdDelegate
  void adDidLoad(AdLoomAd&) override { events_.push_back("load"); }
  // With dropOnFailure_ set, the last strong reference to the ad goes away inside its own failure
  // notice. The ad must survive that, as the header allows.
  void adDidFailToLoad(AdLoomAd&) override {
    events_.push_back("fail");
    if (dropOnFailure_) ad_.reset();
  }
  // The response is stored so tests can tell a returned object from nullopt, which is what a click
  // that opened itself reports.
  void clickDidSucceed(AdLoomAd&, const std::optional<platform::Dictionary>& response) override {
    events_.push_back("click");
    clickResponse_ = response;
  }
  void clickDidFail(AdLoomAd&) override { events_.push_back("clickFail"); }

  platform::ViewController controller_;
  std::shared_ptr<AdLoomAd> ad_;
  Strings events_;
  std::optional<platform::Dictionary> clickResponse_;
  // Set only by TheOwnerMayDropTheAdWhenItFails.
  bool dropOnFailure_ = false;
  std::mutex mutex_;
  // Filled by the server thread's handler in serveAds and read through adQueries().
  Strings adQueries_;  // guarded by mutex_
};

// A banner reply template. The first test shows what it yields: "6":"url" gives the URL action and
// the action image name "url", and "refreshInterval":30 becomes nextRefresh 30.
const std::string kBannerReply =
    R"({"banner":"BANNER","6":"url","jsonp_url":"CLICK","refreshInterval":30})";

// The banner reply with the peer's addresses in it.
std::string bannerReply(const AdLoomPeer& peer, std::string reply = kBannerReply) {
  // Only the first occurrence of each placeholder is replaced, and a reply without it (find
  // returns npos) is left as it is. For example, "BANNER" becomes peer.url("/img/banner.png") and
  // "CLICK" becomes the click path /click/abc123.
  for (auto [placeholder, path] : {std::pair{"BANNER", "/img/banner.png"}, std::pair{"CLICK", "/click/abc123"}}) {
    const std::size_t at = reply.find(placeholder);
    if (at != std::string::npos) reply.replace(at, std::string_view(placeholder).size(), peer.url(path));
  }
  return reply;
}

// Every browser icon and the close icon are routed, so the first request must download all five
// before it asks the server.
TEST_F(AdLoomAdTest, LoadsIconsThenTheAdThenItsImages) {
  serveAds(bannerReply(peer_));
  for (const char* name : {"back", "back_disable", "forward", "forward_disable"})
    peer_.server.route("GET", std::string("/static/iphone/browser/") + name + ".png", reply(200, png(2, 2)));
  peer_.server.route("GET", "/static/iphone/img/close.png", reply(200, png(2, 2)));

  ASSERT_EQ(load(), "load");
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateReady);
  EXPECT_TRUE(ad_->readyForDisplay());
  EXPECT_EQ(ad_->medium(), AdLoomAd::kMediumImageBanner);
  EXPECT_EQ(ad_->action(), AdLoomOpener::kActionURL);
  EXPECT_EQ(ad_->actionImageName(), "url") << "the action names its image";
  EXPECT_EQ(ad_->jsonpUrl(), peer_.url("/click/abc123"));
  EXPECT_EQ(ad_->nextRefresh(), 30);
  ASSERT_TRUE(ad_->userImage());
  ASSERT_TRUE(ad_->actionImage());
  EXPECT_EQ(ad_->activeDownloadCount(), 0u);
  ASSERT_TRUE(ad_->opener());
  EXPECT_FALSE(ad_->openerIsSet());
  for (const char* name : {"back", "back_disable", "forward", "forward_disable", "close"})
    EXPECT_TRUE(AdLoomImageCache::sharedCache().imageIsInCache(name)) << name;

  // The icons come before the ad, the images after it; the strings file is fetched
  // alongside, in the foreground.
  Strings paths = requestedPaths();
  // Exactly one strings fetch is expected. It is removed because it runs in the foreground
  // alongside the other downloads, and its position in the list varies.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /static/iphone/i18n/20100614/en.strings"), 1);
  std::erase(paths, "GET /static/iphone/i18n/20100614/en.strings");
  // Eight requests remain: the five icons first (positions 0 to 4), then the ad request at 5, then
  // the two images. The images are compared as a set because they download at the same time and
  // may arrive in either order.
  ASSERT_EQ(paths.size(), 8u);
  EXPECT_EQ(paths[5], "GET /ad_source.php");
  EXPECT_EQ((std::set<std::string>(paths.begin() + 6, paths.end())),
            (std::set<std::string>{"GET /img/banner.png", "GET /static/iphone/img/url.png"}));
  // Every request the ad made, icons, ad and images alike, carries the AdLoom headers.
  for (const auto& request : peer_.server.requests()) expectAdLoomHeaders(request);

  // A later ad finds every icon cached and asks the server at once.
  const std::size_t before = peer_.server.requestCount();
  ASSERT_EQ(load(), "load");
  paths = requestedPaths();
  // Only the requests made after `before` belong to the second ad. With the icons now cached, its
  // first request after the strings file must be the ad server.
  paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
  std::erase(paths, "GET /static/iphone/i18n/20100614/en.strings");
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "GET /ad_source.php");
}

// forward_disable gets a 404 with a body that is no image, and close is not routed at all. Both
// stay out of the cache, yet the ad still loads.
TEST_F(AdLoomAdTest, IconDownloadsThatFail) {
  serveAds(bannerReply(peer_));
  for (const char* name : {"back", "back_disable", "forward"})
    peer_.server.route("GET", std::string("/static/iphone/browser/") + name + ".png", reply(200, png(2, 2)));
  peer_.server.route("GET", "/static/iphone/browser/forward_disable.png", reply(404, "no icon"));
  // "close" is not served: 404 in the background is a body that is no image.
  ASSERT_EQ(load(), "load") << "an icon that is no image is left out and the request goes on";
  EXPECT_FALSE(AdLoomImageCache::sharedCache().imageIsInCache("forward_disable"));
  EXPECT_FALSE(AdLoomImageCache::sharedCache().imageIsInCache("close"));
  EXPECT_TRUE(AdLoomImageCache::sharedCache().imageIsInCache("back"));

  // Here the close icon's connection closes before any reply arrives. This transport failure,
  // unlike a bad body, fails the whole request before the ad server is asked.
  testsupport::HttpTestReply closing;
  closing.ending = testsupport::HttpTestReply::Ending::CloseBeforeReply;
  peer_.server.route("GET", "/static/iphone/img/close.png", closing);
  const std::size_t adsBefore = adQueries().size();
  ASSERT_EQ(load(), "fail") << "an icon whose download fails fails the request";
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateFailed);
  // Background downloads are settled first, so an ad request that arrived late would still show up
  // in the count.
  settleBackgroundDownloads();
  EXPECT_EQ(adQueries().size(), adsBefore);
}

TEST_F(AdLoomAdTest, TheRequestCarriesTheAppsAndTheDevicesParameters) {
  // The icons are cached so that the only ad query is the one checked here.
  cacheIcons();
  serveAds(bannerReply(peer_));
  ASSERT_EQ(load(), "load");
  ASSERT_EQ(adQueries().size(), 1u);
  const Params expected = {
      {"s", "pub-1234"},
      {"f", "jsonp"},
      {"v", "20100614-iSDK-0632ae696ebedc69"},
      {"ex", "1"},
      {"client_sdk", "1"},
      {"ad_type", "bar"},
      {"audio", "0"},
      {"so", "p"},
      {"isu", std::string(kTestHashedISU)},
      {"pub_data[display_name]", "AdLoom Test"},
      {"pub_data[name]", "AdLoomTest"},
      {"pub_data[identifier]", "com.example.adloomtest"},
      {"l", AdLoomLocalizer::sharedLocalizer().preferredLanguage()},
  };
  // The whole query is compared as one map, so a parameter that is added, lost or changed in the
  // request fails this test.
  EXPECT_EQ(queryOf(adQueries()[0]), expected);
}

// Each case builds the parameters directly, without a network request, using its own delegate and
// orientation. Every pair in present must match exactly, and no key in absent may appear. Worked
// cases: a 1024-wide size is written "1.02e+03", so dim is "1.02e+03x768". Orientations 4 and 3
// give so=l, and 2 gives p. Coordinates get six decimals, so 37.5 becomes "37.500000".
TEST_F(AdLoomAdTest, ParametersFollowTheFormatTheAnswersAndTheScreen) {
  struct Case {
    std::string name;
    int format;
    platform::Size size;
    std::function<void(AdLoomTestDelegate&)> answers;
    int orientation;
    Params present;  // these pairs, among the rest
    Strings absent;
  };
  const std::string self = platform::AppHome::deviceIdentifier();
  const Case cases[] = {
      {"interstitial", AdLoomAd::kFormatInterstitial, {320, 480}, {}, 1,
       {{"ad_type", "full_screen"}, {"event", "4"}}, {"dim"}},
      {"medium rectangle", AdLoomAd::kFormatOther, {300, 250}, {}, 1,
       {{"ad_type", "view"}, {"dim", "300x250"}}, {"event"}},
      {"tablet size", AdLoomAd::kFormatOther, {1024, 768}, {}, 1, {{"dim", "1.02e+03x768"}}, {}},
      {"landscape left", AdLoomAd::kFormatBanner, {320, 48}, {}, 4, {{"so", "l"}}, {"dim", "event"}},
      {"landscape right", AdLoomAd::kFormatBanner, {320, 48}, {}, 3, {{"so", "l"}}, {}},
      {"upside down", AdLoomAd::kFormatBanner, {320, 48}, {}, 2, {{"so", "p"}}, {}},
      {"this test device", AdLoomAd::kFormatBanner, {320, 48},
       [self](AdLoomTestDelegate& d) {
         // m=test and test_action are sent only when this device's identifier is among the listed
         // devices. The next case lists only "other" and expects neither key.
         d.devices = Strings{"other", self};
         d.testAction = "call";
       },
       1, {{"m", "test"}, {"test_action", "call"}}, {}},
      {"other test devices", AdLoomAd::kFormatBanner, {320, 48},
       [](AdLoomTestDelegate& d) {
         d.devices = Strings{"other"};
         d.testAction = "call";
       },
       1, {}, {"m", "test_action"}},
      {"targeting", AdLoomAd::kFormatBanner, {320, 48},
       [](AdLoomTestDelegate& d) {
         d.search = "pizza & beer";
         d.keywordsAnswer = "food,drink";
         d.postal = "94107";
         d.latitude = 37.5;
         d.longitude = -122.25;
         d.timestamp = platform::Date::fromTimeIntervalSince1970(1280000000);
       },
       1,
       {{"search", "pizza & beer"}, {"k", "food,drink"}, {"d[pc]", "94107"},
        {"d[coord]", "37.500000,-122.250000"}, {"d[coord_timestamp]", "1280000000.000000"}},
       {"d[dob]", "d[gender]", "d[ac]"}},
      {"no answers", AdLoomAd::kFormatBanner, {320, 48}, {}, 1, {{"s", "pub-1234"}},
       {"search", "k", "d[coord]", "m", "pub_data[sc]", "pub_data[ar]", "pub_data[tj]", "stats[reqs]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdLoomTestDelegate delegate;
    if (c.answers) c.answers(delegate);
    // A wrapper made for this case only; the delegate it wraps is a local that lives until the
    // case ends.
    auto wrapper = std::make_shared<AdLoomDelegateWrapper>(&delegate, nullptr);
    platform::Application::sharedApplication().setStatusBarOrientation(c.orientation);
    // Resetting per case keeps every case at the process's first request, which is why "no
    // answers" can require stats[reqs] to be absent.
    AdLoomAd::resetRequestStatsForTesting();
    auto ad = AdLoomAd::create(c.format);
    ad->setSize(c.size);
    ad->setDelegate(wrapper);
    // lastClickInfo is true, but no record file exists here, so pub_data[sc] stays absent.
    const Params params = paramsOf(ad->buildParamsWithLastClickInfo(true));
    for (const auto& [key, value] : c.present) {
      auto found = params.find(key);
      ASSERT_NE(found, params.end()) << key;
      EXPECT_EQ(found->second, value) << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(params.contains(key)) << key;
  }
}

// The process's first request carries no stats. The second carries count 2 and the seconds since
// the first: 12500 ms becomes "12.500000".
TEST_F(AdLoomAdTest, RequestsFromTheSecondOnCountThemselves) {
  platform::VirtualClock clock;
  auto ad = makeAd();
  EXPECT_FALSE(paramsOf(ad->buildParamsWithLastClickInfo(true)).contains("stats[reqs]"));
  clock.advance(12500ms);
  Params second = paramsOf(ad->buildParamsWithLastClickInfo(true));
  EXPECT_EQ(second["stats[reqs]"], "2");
  EXPECT_EQ(second["stats[time]"], "12.500000");
  clock.advance(1s);
  // A new ad continues the same count, giving 3. Its time is measured from the first request: 12.5
  // + 1 = "13.500000".
  Params third = paramsOf(AdLoomAd::create(0)->buildParamsWithLastClickInfo(true));
  EXPECT_EQ(third["stats[reqs]"], "3") << "the count is the process's, not the ad's";
  EXPECT_EQ(third["stats[time]"], "13.500000");
}

// Each case writes a record and then builds the parameters once. A readable record yields
// "t,elapsed" plus ",engagement" when there is one, each with two decimals: a click 30 s ago with
// engagement 4.256 gives "abc,30.00,4.26". A future click, a missing t, a time that is no number,
// a file that is no property list, and a folder in the record's place all yield no sc.
TEST_F(AdLoomAdTest, TheLastClickGoesWithTheNextRequestOnce) {
  platform::VirtualClock clock;
  // Taken under the virtual clock, which is never advanced in this test, so the elapsed times come
  // out as exactly 30 and 1.5.
  const double now = platform::Date::now().timeIntervalSinceReferenceDate;
  auto writeRecord = [](platform::Dictionary record) {
    ASSERT_TRUE(platform::PropertyList::writeToFile(Value(std::move(record)), lastClickFile(),
                                                    platform::PropertyListFormat::Binary));
  };
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"with engagement",
       [&] { writeRecord({{"t", Value("abc")}, {"c", Value(now - 30)}, {"e", Value(4.256)}}); },
       "abc,30.00,4.26"},
      {"without engagement", [&] { writeRecord({{"t", Value("abc")}, {"c", Value(now - 1.5)}}); },
       "abc,1.50"},
      {"a click in the future", [&] { writeRecord({{"t", Value("abc")}, {"c", Value(now + 60)}}); },
       std::nullopt},
      {"no click URL", [&] { writeRecord({{"c", Value(now - 30)}}); }, std::nullopt},
      {"a time that is no number",
       [&] { writeRecord({{"t", Value("abc")}, {"c", Value("yesterday")}}); }, std::nullopt},
      {"no list", [] { ASSERT_TRUE(platform::writeFileAtomically(lastClickFile(), "garbage")); },
       std::nullopt},
      {"a folder in its place", [] { std::filesystem::create_directory(lastClickFile()); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto ad = makeAd();
    const Params first = paramsOf(ad->buildParamsWithLastClickInfo(true));
    if (c.expected) {
      EXPECT_EQ(first.at("pub_data[sc]"), *c.expected);
    } else {
      EXPECT_FALSE(first.contains("pub_data[sc]"));
    }
    // In every case, the readable and unreadable records alike, the record is gone after one read.
    // A second build then has nothing to send.
    EXPECT_FALSE(std::filesystem::exists(lastClickFile())) << "read once, then gone";
    EXPECT_FALSE(paramsOf(ad->buildParamsWithLastClickInfo(true)).contains("pub_data[sc]"));
  }
}

// Icons and the "call" action image are cached beforehand, so a case fetches only images that are
// not in the cache. Each case checks the notice, the medium, the action image name and the sorted
// image paths fetched after the case started. Worked cases: "18":"call" uses the cached call
// image, so only the banner is fetched. A search ad's uncached "search" image is not fetched at
// all. A reply missing text, a click URL, an action or an image fails before any image is fetched.
TEST_F(AdLoomAdTest, RepliesAndWhatTheyMake) {
  cacheIcons();
  peer_.server.route("GET", "/img/text-icon.png", reply(200, png(2, 2)));
  peer_.server.route("GET", "/img/not-an-image.png", reply(200, "GIF89a..."));
  const platform::Image cachedAction("call", platform::Bitmap::filled(2, 2, 0x00ff00ff));
  ASSERT_TRUE(AdLoomImageCache::sharedCache().storeImage(&cachedAction, "call"));
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;
    int medium = 0;
    std::optional<std::string> actionImageName;
    Strings imagePaths;  // the images it fetched
  };
  // The "file:" banner URL fails without any request, consistent with only http and https being
  // fetched.
  const Case cases[] = {
      {"banner", bannerReply(peer_), "load", 1, "url", {"/img/banner.png", "/static/iphone/img/url.png"}},
      {"banner with its own action image",
       bannerReply(peer_, R"({"banner":"BANNER","6":"call","18":"call","jsonp_url":"CLICK"})"), "load", 1,
       "call", {"/img/banner.png"}},
      {"text ad", R"({"204":"/img/text-icon.png","text":"Hi","6":"url","jsonp_url":"http://x.test/c"})",
       "load", 0, "url", {"/img/text-icon.png", "/static/iphone/img/url.png"}},
      {"text ad without text", R"({"204":"/img/text-icon.png","6":"url","jsonp_url":"http://x.test/c"})",
       "fail", 0, "url", {}},
      {"search ad with an uncached search icon",
       R"({"204":"/img/text-icon.png","20":1,"6":"url","18":"search","jsonp_url":"http://x.test/c"})",
       "load", 2, "search", {"/img/text-icon.png"}},
      {"no click URL", bannerReply(peer_, R"({"banner":"BANNER","6":"url"})"), "fail", 1, "url", {}},
      {"no action", bannerReply(peer_, R"({"banner":"BANNER","jsonp_url":"CLICK"})"), "fail", 1,
       std::nullopt, {}},
      {"no image", R"({"6":"url","jsonp_url":"http://x.test/c","text":"Hi"})", "fail", 0, "url", {}},
      {"an opener without markup",
       bannerReply(peer_, R"({"banner":"BANNER","o":{"a":"url","u":"http://x.test/"},"jsonp_url":"CLICK"})"),
       "fail", 1, std::nullopt, {}},
      {"an image that is no image",
       R"({"204":"/img/not-an-image.png","text":"Hi","6":"call","jsonp_url":"http://x.test/c"})", "fail",
       0, "call", {"/img/not-an-image.png"}},
      {"a banner that is no web URL",
       R"({"banner":"file:///etc/passwd","6":"url","jsonp_url":"http://x.test/c"})", "fail", 1, "url",
       {}},
      {"empty body", "", "fail", 0, std::nullopt, {}},
      {"an array", "[1,2]", "fail", 0, std::nullopt, {}},
      {"no JSON", "<html>", "fail", 0, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case serves its own body; the ad request of this case gets it.
    serveAds(c.body);
    const std::size_t before = peer_.server.requestCount();
    EXPECT_EQ(load(), c.outcome);
    // Settling ensures that an image download still running cannot fall into the next case's
    // request range.
    settleBackgroundDownloads();
    EXPECT_EQ(ad_->medium(), c.medium);
    EXPECT_EQ(ad_->actionImageName(), c.actionImageName);
    Strings images;
    const auto requests = peer_.server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      // Ad requests and strings fetches are left out, so only image downloads remain to compare.
      if (requests[i].path != "/ad_source.php" && !requests[i].path.starts_with("/static/iphone/i18n/"))
        images.push_back(requests[i].path);
    }
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, c.imagePaths);
    // Every case ends either ready or failed, with exactly one notice.
    EXPECT_EQ(ad_->state(), c.outcome == "load" ? AdLoomAd::kStateReady : AdLoomAd::kStateFailed);
    EXPECT_EQ(events_.size(), 1u);
  }
  // The cached call image is still present after the case whose downloaded image was no image.
  EXPECT_TRUE(AdLoomImageCache::sharedCache().imageIsInCache("call"));
}

// label is a one-view markup. picture(path) declares an asset "p" with the peer's URL and an image
// view that refers to it, so the flex ad must download that image before it can load. A format 2
// ad starts at 320 x 50: a "d" of [300, 250] resizes it, a one-number "d" leaves it at 320 x 50,
// and a banner stays 320 x 48 whatever "d" says.
TEST_F(AdLoomAdTest, RepliesWithMarkupBecomeFlexAds) {
  cacheIcons();
  peer_.server.route("GET", "/img/flex.png", reply(200, png(2, 2)));
  peer_.server.route("GET", "/img/gone.png", reply(404));
  const std::string click = R"("6": "url", "jsonp_url": "http://x.test/c")";
  const std::string label = R"("v": [{"t": "l", "x": "Flex", "f": [0, 0, 300, 40]}])";
  auto picture = [&](const std::string& path) {
    return R"("$": {"p": {"u": ")" + peer_.url(path) + R"("}}, "v": [{"t": "i", "$": "p"}])";
  };
  struct Case {
    std::string name;
    int format;
    std::string body;
    std::string outcome;
    platform::Size size;  // the ad's, and its banner's, when it loads
    bool flex = true;
  };
  // flex is false where no flex ad is built: a reply without a click URL fails first, and markup
  // that is no dictionary is read as an ordinary banner.
  const Case cases[] = {
      {"a label", AdLoomAd::kFormatBanner, "{" + click + R"(, "markup": {)" + label + "}}", "load",
       {320, 48}},
      {"sized by the reply", AdLoomAd::kFormatOther,
       "{" + click + R"(, "d": [300, 250], "markup": {)" + label + "}}", "load", {300, 250}},
      {"a size that does not read", AdLoomAd::kFormatOther,
       "{" + click + R"(, "d": [300], "markup": {)" + label + "}}", "load", {320, 50}},
      {"a banner's size is its own", AdLoomAd::kFormatBanner,
       "{" + click + R"(, "d": [300, 250], "markup": {)" + label + "}}", "load", {320, 48}},
      {"a picture", AdLoomAd::kFormatBanner,
       "{" + click + R"(, "markup": {)" + picture("/img/flex.png") + "}}", "load", {320, 48}},
      {"a picture that is gone", AdLoomAd::kFormatBanner,
       "{" + click + R"(, "markup": {)" + picture("/img/gone.png") + "}}", "fail", {}},
      {"assets of the wrong shape", AdLoomAd::kFormatBanner,
       "{" + click + R"(, "markup": {"$": [1], )" + label + "}}", "fail", {}},
      {"an opener instead of a click URL", AdLoomAd::kFormatBanner,
       R"({"o": {"a": "url", "u": "http://x.test/"}, "markup": {)" + label + "}}", "load", {320, 48}},
      {"no click URL", AdLoomAd::kFormatBanner,
       R"({"6": "url", "markup": {)" + label + "}}", "fail", {}, false},
      {"markup that is no dictionary", AdLoomAd::kFormatBanner,
       bannerReply(peer_, R"({"banner":"BANNER","6":"url","jsonp_url":"CLICK","markup":"x"})"),
       "load", {320, 48}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serveAds(c.body);
    events_.clear();
    // The starting sizes differ by format, so a resize by the reply is visible in the result.
    const platform::Size given =
        c.format == AdLoomAd::kFormatOther ? platform::Size{320, 50} : platform::Size{320, 48};
    makeAd(c.format, given)->request();
    ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, Strings{c.outcome});
    EXPECT_EQ(bool(ad_->flexAd()), c.flex);
    if (c.outcome != "load") {
      EXPECT_EQ(ad_->state(), AdLoomAd::kStateFailed);
      continue;
    }
    EXPECT_EQ(ad_->state(), AdLoomAd::kStateReady);
    EXPECT_EQ(ad_->size(), c.size);
    if (c.flex) {
      // The container view fills the ad's size from the origin. The decoded markup is released
      // once the flex ad has loaded.
      EXPECT_EQ(ad_->flexAd()->containerView().frame(), platform::Rect({0, 0}, c.size));
      EXPECT_FALSE(ad_->flexAd()->decodedMarkup()) << "dropped once loaded";
    }
  }

  // An ad let go of while its flex ad loads hears nothing of it, nor does its owner.
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, png(2, 2));
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/img/held.png", held);
  serveAds("{" + click + R"(, "markup": {)" + picture("/img/held.png") + "}}");
  events_.clear();
  makeAd()->request();
  // Waiting until the server holds the picture request ensures the ad is in the flex-ad stage when
  // it is released.
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateLoadingFlexAd);
  std::weak_ptr<AdLoomFlexAd> flexAd = ad_->flexAd();
  // Only the ad holds its flex ad, so releasing the ad also destroys the flex ad.
  ad_.reset();
  EXPECT_TRUE(flexAd.expired());
  // The held download is let through, and the main loop runs once, so any callback still queued
  // would have reached the fixture by now.
  gate->open();
  settleBackgroundDownloads();
  (void)platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_TRUE(events_.empty());
}

// refreshInterval given as the string "30" is ignored, so nextRefresh keeps its initial -1.
// cpm_url is kept as given. The tracking pixel "not a url" is kept with its spaces escaped as %20.
TEST_F(AdLoomAdTest, ReplyFieldsThatCountOnlyInTheirType) {
  cacheIcons();
  serveAds(bannerReply(
      peer_, R"({"banner":"BANNER","6":"url","jsonp_url":"CLICK","refreshInterval":"30",
                 "cpm_url":"http://acct.test/cpm","tracking_pixel":"not a url"})"));
  ASSERT_EQ(load(), "load");
  EXPECT_EQ(ad_->nextRefresh(), -1) << "a refresh interval must be a number";
  EXPECT_EQ(ad_->accountingPixelUrl(), "http://acct.test/cpm");
  EXPECT_EQ(ad_->trackingPixelUrl(), "not%20a%20url");
}

// Both pixels are routed; the ad's reply names them through cpm_url and tracking_pixel.
TEST_F(AdLoomAdTest, TheAccountingPixelsFireOncePerAd) {
  cacheIcons();
  peer_.server.route("GET", "/cpm", reply(200));
  peer_.server.route("GET", "/pixel", reply(200));
  serveAds(bannerReply(peer_, R"({"banner":"BANNER","6":"url","jsonp_url":"CLICK","cpm_url":")" +
                                  peer_.url("/cpm") + R"(","tracking_pixel":")" + peer_.url("/pixel") +
                                  R"("})"));
  ASSERT_EQ(load(), "load");
  const std::size_t before = peer_.server.requestCount();
  ad_->loadAccountingPixel();
  // The second call must fire nothing, so the sorted requests made after `before` are exactly one
  // cpm and one pixel.
  ad_->loadAccountingPixel();
  settleOpeners();
  const Strings paths = requestedPaths();
  Strings fired(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end());
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (Strings{"GET /cpm", "GET /pixel"}));
}

// A null controller and no answer at all both fail the request with the logged line, before any ad
// query. With the system version set to 2.2.1, the same missing answer still loads.
TEST_F(AdLoomAdTest, TheViewControllerCheck) {
  cacheIcons();
  serveAds(bannerReply(peer_));
  const std::string line =
      "<AdLoom> The AdLoom SDK requires a valid view controller to be returned from "
      "currentViewController (AdLoomDelegateProtocol).  Cancelling ad request.";
  {
    platform::ScopedLogCapture log;
    delegate_.viewControllerAnswer = nullptr;
    EXPECT_EQ(load(), "fail");
    EXPECT_TRUE(log.contains(line));
    EXPECT_TRUE(adQueries().empty());
  }
  {
    platform::ScopedLogCapture log;
    delegate_.viewControllerAnswer.reset();
    EXPECT_EQ(load(), "fail");
    EXPECT_TRUE(log.contains(line));
  }
  platform::ScopedSetting version("system_version", Value("2.2.1"));
  EXPECT_EQ(load(), "load") << "older systems present without a controller";
}

// storedTimeout is the value in defaults after each case, carried over from case to case. A
// "screen" reply stores the 5.0 default, a movie reply with "timeout":8 stores 8, and -1 leaves 8
// in place because only positive values are kept. The "url" action and a "screen" without "u" both
// fail.
TEST_F(AdLoomAdTest, InterstitialRepliesAndTheirTimeOut) {
  cacheIcons();
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  struct Case {
    std::string body;
    std::string outcome;
    int medium;
    float storedTimeout;
  };
  const Case cases[] = {
      {R"({"a":"screen","u":"http://page.test/","au":"http://acct.test/","tu":"http://track.test/"})",
       "load", AdLoomAd::kMediumInterstitialPage, 5.0f},
      {R"({"a":"movie","u":"http://movie.test/m.mp4","timeout":8})", "load",
       AdLoomAd::kMediumInterstitialMovie, 8.0f},
      {R"({"a":"url","u":"http://page.test/","timeout":-1})", "fail", 0, 8.0f},
      {R"({"a":"screen"})", "fail", 0, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    serveAds(c.body);
    EXPECT_EQ(load(AdLoomAd::kFormatInterstitial), c.outcome);
    EXPECT_EQ(ad_->medium(), c.medium);
    EXPECT_FLOAT_EQ(defaults.floatForKey(AdLoomAd::kInterstitialTimeoutKey), c.storedTimeout);
    // A loaded interstitial has its opener set, and the ad's accounting pixel is the opener's
    // accounting URL.
    if (c.outcome == "load") {
      EXPECT_TRUE(ad_->openerIsSet());
      EXPECT_EQ(ad_->accountingPixelUrl(), ad_->opener()->accountingURL());
    }
  }
  // The last ad took 8.0 from defaults as its own time-out.
  EXPECT_DOUBLE_EQ(ad_->timeoutInterval(), 8.0) << "the stored time-out serves later requests";
}

// The ad reply is held, so the time-out must fire while the ad is still asking. The first 10 ms
// lets the 0.01 s view-controller check run. After 4.91 s of virtual time nothing has happened;
// after 5.01 s the 5.0 s time-out has fired.
TEST_F(AdLoomAdTest, ATimedOutInterstitialFailsOnceAndMayStillLoad) {
  cacheIcons();
  platform::VirtualClock clock;
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, R"({"a":"screen","u":"http://page.test/"})");
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/ad_source.php", held);
  platform::ScopedLogCapture log;
  makeAd(AdLoomAd::kFormatInterstitial)->request();
  clock.advance(10ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateRequesting);
  clock.advance(4900ms);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_TRUE(events_.empty());
  clock.advance(100ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, Strings{"fail"});
  EXPECT_TRUE(log.contains("<AdLoom> Ad request has timed out."));
  EXPECT_TRUE(ad_->hasTimedOut());
  EXPECT_TRUE(ad_->needsToFinishLoading());
  // The time-out only tells the owner of a failure. Once the gate opens, the same ad loads and the
  // owner hears "load" after "fail".
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateRequesting) << "a time-out leaves the ad loading";
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (Strings{"fail", "load"}));
  // A minute later there is still no second failure, because the time-out fires once.
  clock.advance(60s);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(AdLoomAdTest, ALoadedInterstitialIsNotTimedOut) {
  cacheIcons();
  platform::VirtualClock clock;
  serveAds(R"({"a":"screen","u":"http://page.test/"})");
  makeAd(AdLoomAd::kFormatInterstitial)->request();
  clock.advance(10ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
  // Cancelling after the load keeps the time-out from reporting a failure 10 s later.
  ad_->cancelInterstitialTimeout();
  clock.advance(10s);
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(events_, Strings{"load"});
}

// A click with data posts it as JSON and reports the reply's object. The ad is in state 9 and
// counts as clicked right away, then returns to 7 once the reply arrives.
TEST_F(AdLoomAdTest, AClickPostsItsDataAndReportsTheReply) {
  platform::VirtualClock clock;
  cacheIcons();
  serveAds(bannerReply(peer_));
  peer_.server.route("POST", "/click/abc123", reply(200, R"({"redirect_url":"http://landing.test/"})"));
  makeAd()->request();
  clock.advance(10ms);
  ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
  ASSERT_EQ(events_, Strings{"load"});

  const double clickedAt = platform::Date::now().timeIntervalSinceReferenceDate;
  ad_->clickWithData(platform::Dictionary{{"interactions", Value(platform::Array{Value("0,3,4,1.500000")})}});
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateClicking);
  EXPECT_TRUE(ad_->clicked());
  ASSERT_TRUE(testsupport::waitFor([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_.back(), "click");
  ASSERT_TRUE(clickResponse_);
  EXPECT_EQ(Value(*clickResponse_)["redirect_url"].stringValue(), "http://landing.test/");
  EXPECT_EQ(ad_->state(), AdLoomAd::kStateReady);

  const auto requests = peer_.server.requests();
  const auto clickAt = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.path == "/click/abc123"; });
  ASSERT_NE(clickAt, requests.end());
  const auto& click = *clickAt;
  expectAdLoomHeaders(click, "application/json");
  // The posted body is parsed back and compared with the data given to clickWithData.
  auto posted = codec::JSONDeserializer::deserializer().deserialize(platform::Data(click.body.begin(), click.body.end()));
  ASSERT_TRUE(posted);
  EXPECT_EQ(*posted, Value(platform::Dictionary{{"interactions", Value(platform::Array{Value("0,3,4,1.500000")})}}));

  // The record holds the click URL's last path component ("abc123") and the click time taken at
  // the click.
  auto record = platform::PropertyList::fromFile(lastClickFile());
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["t"].stringValue(), "abc123");
  EXPECT_DOUBLE_EQ((*record)["c"].doubleValue(), clickedAt);

  // A second click replays the reply without asking again.
  const std::size_t before = peer_.server.requestCount();
  clickResponse_.reset();
  // The replay happens synchronously: the notice is already there without waiting, and the server
  // sees no new request.
  ad_->click();
  EXPECT_EQ(events_.back(), "click");
  ASSERT_TRUE(clickResponse_);
  EXPECT_EQ(peer_.server.requestCount(), before);

  // The landing page's time joins the record, and both go with the next request.
  ad_->setEngagementInterval(7.5);
  clock.advance(20s);
  // 20 s after the click with 7.5 s of engagement, the next request sends "abc123,20.00,7.50".
  const Params next = paramsOf(makeAd()->buildParamsWithLastClickInfo(true));
  EXPECT_EQ(next.at("pub_data[sc]"), "abc123,20.00,7.50");
}

TEST_F(AdLoomAdTest, ClickRepliesThatFailOrAreEmpty) {
  cacheIcons();
  serveAds(bannerReply(peer_));
  // Each Once route is used up in turn: an empty body, a 500 whose body is a JSON object, four
  // bodies that are no JSON object, and finally {}. The 500 fails even though its body would
  // parse, so the status counts as well as the body.
  peer_.server.route("GET", "/click/abc123", reply(200, ""), testsupport::RouteUse::Once);
  peer_.server.route("GET", "/click/abc123", reply(500, "{}"), testsupport::RouteUse::Once);
  // Replies that are no JSON object say nothing of what to open: failures too.
  for (const char* body : {"not json", R"({"redirect_url": "http://landing.te)", "[1, 2]", "\"text\""})
    peer_.server.route("GET", "/click/abc123", reply(200, body), testsupport::RouteUse::Once);
  peer_.server.route("GET", "/click/abc123", reply(200, "{}"), testsupport::RouteUse::Once);
  ASSERT_EQ(load(), "load");
  int attempt = 0;
  for (const char* expected :
       {"clickFail", "clickFail", "clickFail", "clickFail", "clickFail", "clickFail", "click"}) {
    SCOPED_TRACE(std::to_string(attempt++) + " " + expected);
    events_.clear();
    ad_->click();  // no data: a GET without a body
    ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, Strings{expected});
    // A failed click leaves clicked false, so the next click asks the server again instead of
    // replaying.
    EXPECT_EQ(ad_->clicked(), std::string(expected) == "click") << "a failed click can be tried again";
    EXPECT_EQ(ad_->state(), AdLoomAd::kStateReady);
  }
  ASSERT_TRUE(clickResponse_);
  // The successful reply was {}, so the owner gets an empty dictionary rather than nothing.
  EXPECT_TRUE(clickResponse_->empty());
  for (const auto& request : peer_.server.requests()) {
    if (request.path == "/click/abc123") {
      expectAdLoomHeaders(request);
      // Every click in this test was a GET without a body and carried the AdLoom headers.
      EXPECT_EQ(request.body, "");
    }
  }
}

TEST_F(AdLoomAdTest, AnAdWhoseReplyDescribesItsClickOpensItAtOnce) {
  // The web engine is up before the click: the page the click opens is the process's
  // first, and starting the engine for it holds the main loop (on a busy machine for
  // longer than the tracking download's time limit, which then runs out unsent). That
  // start is no part of what is tested here.
  ASSERT_TRUE(platform::WebView(platform::Rect(0, 0, 1, 1)).isAvailable());
  // An interstitial reply with "tu" describes its own click, so clicking it opens the page without
  // asking the server.
  cacheIcons();
  peer_.server.route("GET", "/track", reply(200));
  serveAds(R"({"a":"screen","u":"http://page.test/","tu":")" + peer_.url("/track") + R"("})");
  ASSERT_EQ(load(AdLoomAd::kFormatInterstitial), "load");
  events_.clear();
  ad_->clickWithData(platform::Dictionary{{"x", Value(1)}});
  // The notice comes synchronously and carries no response, because the reply itself said what to
  // open.
  EXPECT_EQ(events_, Strings{"click"});
  EXPECT_FALSE(clickResponse_);
  settleOpeners();
  const Strings paths = requestedPaths();
  // The tracking URL is requested exactly once, and the opener drops it after firing.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /track"), 1) << "opening counts the click";
  EXPECT_FALSE(ad_->opener()->thirdPartyTrackingURL());
}

TEST_F(AdLoomAdTest, TheOwnerMayDropTheAdWhenItFails) {
  cacheIcons();
  // An empty body fails the request. The owner then releases the ad inside adDidFailToLoad, which
  // the ad must survive.
  serveAds("");
  dropOnFailure_ = true;
  makeAd()->request();
  ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, Strings{"fail"});
  EXPECT_FALSE(ad_);

  // Also when the failure comes at once, inside the start of a download.
  platform::ScopedSetting noMedia(kMediaServerURLSetting, Value(""));
  events_.clear();
  makeAd()->request();
  // The image cache is reset and its folder removed. Together with the empty media-server setting,
  // this makes the request's first download fail as it starts, so the failure reaches the owner
  // from within that start, and the ad is released there too.
  AdLoomImageCache::resetForTesting();
  std::filesystem::remove_all(AdLoomImageCache::sharedCache().cacheFolder());
  AdLoomImageCache::resetForTesting();
  ASSERT_TRUE(testsupport::waitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, Strings{"fail"});
  EXPECT_FALSE(ad_);
}

// The ad is detached and released while its reply is held. Nothing else keeps it alive, so it
// expires at once, and the reply that arrives later notifies nobody.
TEST_F(AdLoomAdTest, ADetachedOrDestroyedAdTellsNobody) {
  cacheIcons();
  auto gate = std::make_shared<testsupport::Gate>();
  auto held = reply(200, bannerReply(peer_));
  held.holdBeforeHead = gate;
  peer_.server.route("GET", "/ad_source.php", held);

  makeAd()->request();
  ASSERT_TRUE(testsupport::waitFor([&] { return gate->hasWaiter(); }));
  ad_->setAdDelegate(nullptr);
  std::weak_ptr<AdLoomAd> weak = ad_;
  ad_.reset();
  EXPECT_TRUE(weak.expired());
  gate->open();
  settleBackgroundDownloads();
  EXPECT_TRUE(events_.empty());

  // An ad dropped before its check runs never asks anything.
  ASSERT_TRUE(testsupport::waitFor([] { return !AdLoomLocalizer::sharedLocalizer().isDownloading(); }));
  makeAd()->request();
  // The ad is released before its 0.01 s view-controller check runs.
  ad_.reset();
  const std::size_t before = peer_.server.requestCount();
  bool ran = false;
  // A 50 ms timer lets the check's time pass. No request reached the server and no notice arrived.
  auto later = platform::Timer::scheduled(50ms, platform::Timer::Repeats::No, [&] { ran = true; });
  ASSERT_TRUE(testsupport::waitFor([&] { return ran; }));
  EXPECT_EQ(peer_.server.requestCount(), before);
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace ads::adloom
