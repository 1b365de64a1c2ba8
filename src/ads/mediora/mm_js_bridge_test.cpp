// The ad pages' bridge in the real web engine: ad pages with the built-in core script call
// every command and read the answers back; links are routed; pages that are not the ad's
// own are refused the device; sounds play on virtual time from WAV files made here.
#include "ads/mediora/mm_js_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mm_link_hosts.h"
#include "platform/base/atomic_file.h"
#include "platform/base/base_settings.h"
#include "platform/base/javascript_escape.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/device/audio_session.h"
#include "platform/device/location_manager.h"
#include "platform/device/system_sound.h"
#include "platform/device/wav_format.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "support/http_test_server.h"
#include "support/loop_gap.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using namespace std::chrono_literals;
using platform::Application;
using platform::Dictionary;
using platform::Value;
using platform::WebViewNavigationType;
using testsupport::waitFor;

MMJSBridge& bridge() {
  return MMJSBridge::sharedInstance();
}

// A controller of an ad page, as the ad's controllers are: it hands the bridge its page's
// navigations and loads, becomes the bridge's delegate when its page speaks, and records
// what the bridge asks of a delegate.
class TestPage : public platform::WebViewDelegate,
                 public MMJSBridgeController,
                 public MMJSBridgeDelegate {
 public:
  TestPage(MedioraAdView* adView, MedioraAdViewController* adVC, std::filesystem::path folder)
      : adView_(adView), adVC_(adVC), folder_(std::move(folder)) {
    webView.setDelegate(this);
  }
  ~TestPage() override { webView.setDelegate(nullptr); }

  bool shouldStartLoadFromSource(platform::WebView& view, const platform::URLRequest& request,
                                 WebViewNavigationType navigationType,
                                 const platform::WebViewNavigationSource& source) override {
    bridge().setDelegate(this, factory_.handle());
    requests.push_back(request.url());
    const bool allow = bridge().shouldStartLoadFromSource(view, request, navigationType, source,
                                                          adView_, folder_);
    answers.push_back(allow);
    return allow;
  }
  void webViewDidStartLoad(platform::WebView& view) override { bridge().webViewDidStartLoad(view); }
  void webViewDidFinishLoad(platform::WebView& view) override {
    bridge().webViewDidFinishLoad(view);
    ++finished;
  }

  MedioraEvent* bridgeEvent() override { return adVC_ ? adVC_->mutableEvent() : &ownEvent; }
  MedioraAdViewController* bridgeAdViewController() override { return adVC_; }

  void bridgeExpandAd() override { calls.emplace_back("expandAd"); }
  void bridgeDismissAd() override { calls.emplace_back("dismissAd"); }
  void saveContentEventWithDictionary(const Dictionary& dictionary) override {
    calls.emplace_back("sendData");
    saved = dictionary;
  }

  platform::WeakHandle handle() const { return factory_.handle(); }

  platform::WebView webView{platform::Rect(0, 0, 320, 50)};
  int finished = 0;
  std::vector<std::string> requests;
  std::vector<bool> answers;  // the bridge's, one per request
  std::vector<std::string> calls;
  Dictionary saved;
  MedioraEvent ownEvent{kMMAdViewed};

 private:
  MedioraAdView* adView_;
  MedioraAdViewController* adVC_;
  std::filesystem::path folder_;
  platform::WeakFactory factory_;
};

// The ad view's delegate: answers the question about other links as told.
struct AdViewDelegate : MedioraAdViewDelegate {
  std::optional<bool> allow;
  std::vector<std::string> asked;
  std::optional<bool> adViewCustomInteractionInterrogator(MedioraAdView&,
                                                          const platform::URLRequest& request,
                                                          const std::string&, const std::string&,
                                                          unsigned, const std::string&) override {
    asked.push_back(request.url());
    return allow;
  }
};

class MMJSBridgeTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    window_.makeKeyAndVisible();
    app().setDeviceOrientation(platform::kInterfaceOrientationPortrait);
    folder_ = MedioraAdServer::cachedAdsFolderPath() / "ad-1";
    std::filesystem::create_directories(folder_);
    testsupport::writeFile(folder_ / "mmbridge.js", MMJSBridge::coreJS());
    adView_.setAdVC(std::make_unique<MedioraAdViewController>(Dictionary{{"adID", "ad-1"}}));
    adVC_ = adView_.adVC();
    page_ = std::make_unique<TestPage>(&adView_, adVC_, folder_);
  }
  void TearDown() override {
    auto& browser = MMEmbeddedBrowserController::sharedInstance();
    if (browser.isViewLoaded()) browser.dismissBrowserAnimated(false);
    bridge().adDismissed();
    bridge().setDelegate(nullptr, {});
    page_.reset();
    adView_.setDelegate(nullptr);
    adView_.setAdVC(nullptr);
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    platform::SystemSounds::clearPlayed();
    MedioraCacheTest::TearDown();
  }

  static Application& app() { return Application::sharedApplication(); }

  // Shows the ad page `name` of the ad's folder: the core script, then `script`.
  void load(const std::string& script, const std::string& name = "index.html",
            TestPage* page = nullptr) {
    page = page ? page : page_.get();
    testsupport::writeFile(folder_ / name,
                           "<html><head><script src=\"mmbridge.js\"></script></head><body>"
                           "<script>var got = {};\n" +
                               script + "</script></body></html>");
    const int before = page->finished;
    page->webView.loadRequest(platform::URLRequest(platform::URL::fileURL(folder_ / name)));
    ASSERT_TRUE(waitFor([&] { return page->finished > before; })) << name;
  }
  std::string evaluate(const std::string& script, TestPage* page = nullptr) {
    return (page ? page : page_.get())->webView.stringByEvaluatingJavaScriptFromString(script);
  }
  // The value of `expression`, one that is never "" when the page answers: waits out an
  // evaluation that a busy machine did not answer in time (it reads "").
  std::string read(const std::string& expression, TestPage* page = nullptr) {
    std::string value;
    (void)waitFor([&] { return !(value = evaluate(expression, page)).empty(); });
    return value;
  }
  // Waits until the page answers: while an evaluation that ran out of time is still
  // unanswered, the view does not run the next script at all, so one sent then is lost.
  void waitUntilThePageAnswers(TestPage* page = nullptr) {
    ASSERT_TRUE(waitFor([&] { return evaluate("1", page) == "1"; })) << "the page does not answer";
  }
  // Runs `script`, which calls the bridge, in the page; waits until the bridge has had the
  // call, then until `expression` reads `expected`. The page is not asked anything while
  // the call is on its way: an evaluation that runs out of time meanwhile would have the
  // view drop the bridge's answer.
  bool runAndSee(const std::string& script, const std::string& expression,
                 const std::string& expected, TestPage* page = nullptr) {
    page = page ? page : page_.get();
    waitUntilThePageAnswers(page);
    const std::size_t before = page->requests.size();
    (void)evaluate(script, page);
    bool seen = waitFor([&] { return page->requests.size() > before; });
    if (!seen) ADD_FAILURE() << script << " did not call the bridge";
    seen = seen && waitFor([&] { return evaluate(expression, page) == expected; });
    if (!seen) ADD_FAILURE() << expression << " reads " << evaluate(expression, page);
    return seen;
  }
  // Sends the command URL `command` from the page and waits until the page has moved on.
  void send(const std::string& command, TestPage* page = nullptr) {
    page = page ? page : page_.get();
    waitUntilThePageAnswers(page);
    const std::size_t before = page->requests.size();
    (void)evaluate("location.href = " + platform::javascriptStringLiteral(command), page);
    ASSERT_TRUE(waitFor([&] { return page->requests.size() > before; })) << command;
  }
  // A person's tap on a link to `url` over the whole page (an empty ad page is shown first
  // when there is none); the bridge's answer. Commands and links that leave the ad are
  // followed only for such a tap.
  bool tap(const std::string& url) {
    if (page_->finished == 0) load("");
    waitUntilThePageAnswers();
    (void)evaluate("var a = document.createElement('a'); a.href = " +
                   platform::javascriptStringLiteral(url) +
                   "; a.textContent = 'go'; a.style = 'position: fixed; left: 0; top: 0;"
                   " width: 320px; height: 50px; display: block; z-index: 99';"
                   " document.body.appendChild(a); 'ok'");
    const std::size_t before = page_->requests.size();
    EXPECT_TRUE(page_->webView.clickAtPoint({20, 20})) << url;
    if (!waitFor([&] { return page_->requests.size() > before; })) {
      ADD_FAILURE() << url << " did not reach the bridge";
      return true;
    }
    EXPECT_EQ(page_->requests[before], url);
    return page_->answers[before];
  }
  // A small page at "/frame" of `server`, for the frames pages add.
  static void serveFrame(testsupport::HttpTestServer& server) {
    testsupport::HttpTestReply frame;
    frame.headers = {{"Content-Type", "text/html"}};
    frame.body = "<html><body>frame</body></html>";
    server.route("GET", "/frame", frame);
  }
  MedioraEvent& event() { return *adVC_->mutableEvent(); }
  std::int64_t number(std::string_view key) {
    const auto it = event().numbers().find(key);
    return it == event().numbers().end() ? 0 : it->second.integerValue();
  }
  bool route(const std::string& url,
             WebViewNavigationType type = WebViewNavigationType::LinkClicked) {
    return bridge().shouldStartLoadWithRequest(page_->webView, platform::URLRequest(url), type,
                                               &adView_, folder_);
  }

  platform::Window window_;
  std::filesystem::path folder_;
  MedioraAdView adView_{platform::Rect(0, 0, 320, 50)};
  MedioraAdViewController* adVC_ = nullptr;  // the ad view's
  std::unique_ptr<TestPage> page_;
};

TEST_F(MMJSBridgeTest, ThePageStartsWithTheDeviceAndHearsEveryAnswerInItsOwnCallback) {
  platform::ScopedSetting model("device_model", Value("Ph'one\n</script>"));
  platform::ScopedSetting version("system_version", Value("9.1"));
  platform::ScopedSetting battery("battery_level", Value(0.5));
  load(R"(
    Device.DeviceID.init(function (v) { got.id = v; });
    Device.SDKVersion.init(function (v) { got.sdk = v; });
    Device.AdData.adID.init(function (v) { got.adID = v; });
    Device.BatteryLevel.init(function (v) { got.battery = v; });
    Device.Location.init(function (lat, lon, ok) { got.location = lat + ',' + lon + ',' + ok; });
  )");
  EXPECT_EQ(read("Device.available"), "true");
  EXPECT_EQ(read("Device.bridgeVersion"), "1.1");
  EXPECT_EQ(read("Device.model"), "Ph'one\n</script>");
  EXPECT_EQ(read("MMBridge.version"), "9.1");
  const std::string md5 = MedioraAnalyticsManager::sharedInstance().md5DeviceID();
  EXPECT_EQ(read("Device.uuid"), md5);

  runAndSee("Device.DeviceID.get()", "got.id", md5);
  runAndSee("Device.SDKVersion.get()", "got.sdk", "2.3.2");
  runAndSee("Device.AdData.adID.get()", "got.adID", "ad-1");
  runAndSee("Device.BatteryLevel.get()", "got.battery", "0.500000");
  runAndSee("Device.Location.get()", "got.location", "0.000000,0.000000,0");
  platform::LocationManager manager;
  platform::Location where;
  where.latitude = 52.5;
  where.longitude = -13.25;
  MedioraAnalyticsManager::sharedInstance().didUpdateToLocation(manager, where, nullptr);
  runAndSee("Device.Location.get()", "got.location", "52.500000,-13.250000,1");
  // The device id never reaches the log.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find(md5), std::string::npos) << line;
}

// An ad that starts its device objects in its head, while the page is still being parsed,
// loads whole: its body is all there, the load finishes, and the commands its head sent
// were each handled once, in order.
TEST_F(MMJSBridgeTest, AnAdThatStartsItsDeviceInItsHeadLoadsWhole) {
  testsupport::writeFile(
      folder_ / "head.html",
      "<html><head><script src=\"mmbridge.js\"></script><script>var got = {};"
      "Device.Orientation.init(function (angle) { got.angle = angle; });"
      "Device.DeviceID.get();</script></head><body><p>one</p><p>two</p>"
      "<a id=\"last\" href=\"#\">last</a></body></html>");
  const int before = page_->finished;
  page_->webView.loadRequest(platform::URLRequest(platform::URL::fileURL(folder_ / "head.html")));
  ASSERT_TRUE(waitFor([&] { return page_->finished > before; }));
  EXPECT_EQ(read("document.body.children.length + ' ' + document.getElementById('last').textContent"),
            "3 last");
  EXPECT_EQ(read("document.readyState"), "complete");
  std::vector<std::string> commands;
  for (const auto& url : page_->requests)
    if (url.rfind("mmbridge:", 0) == 0) commands.push_back(url);
  EXPECT_EQ(commands, (std::vector<std::string>{"mmbridge:initOrientation", "mmbridge:getDeviceID"}));
}

TEST_F(MMJSBridgeTest, AnAdIDIsSentAsTextWhateverItHolds) {
  const std::string id = "7'); got.hacked = 1; ('\n</script>";
  adVC_->setAd(MMCachedAd(Dictionary{{"adID", id}}));
  load("Device.AdData.adID.init(function (v) { got.adID = v; });");
  ASSERT_TRUE(runAndSee("Device.AdData.adID.get()", "got.adID", id));
  EXPECT_EQ(read("String(got.hacked)"), "undefined");
}

TEST_F(MMJSBridgeTest, OrientationAnglesCarryTheUpsideDownOffset) {
  load("Device.Orientation.init(function (a) { got.angle = a; });");
  const struct {
    int orientation;
    std::string angle;
    int flip;
  } cases[] = {
      {platform::kInterfaceOrientationPortrait, "0", 0},
      {platform::kInterfaceOrientationPortraitUpsideDown, "360", 180},
      {platform::kInterfaceOrientationLandscapeLeft, "90", 0},
      {platform::kInterfaceOrientationLandscapeRight, "-90", 0},
  };
  for (const auto& c : cases) {
    app().setDeviceOrientation(c.orientation);
    (void)evaluate("got.angle = null");
    runAndSee("Device.Orientation.get()", "String(got.angle)", c.angle);
    EXPECT_EQ(bridge().flip(), c.flip) << c.orientation;
  }
  // After an upside-down start a later quarter turn sums to 270, sent as -90.
  app().setDeviceOrientation(platform::kInterfaceOrientationPortraitUpsideDown);
  runAndSee("Device.Orientation.get()", "String(got.angle)", "360");
  bridge().getOrientation(page_->webView, 90);
  EXPECT_EQ(read("String(got.angle)"), "-90");
  EXPECT_EQ(read("String(Device.Orientation.angle)"), "-90");
}

TEST_F(MMJSBridgeTest, ExpandAndCollapseCallbacksReachThePage) {
  load(R"(
    Device.AdData.onExpandStart.init(function () { got.e1 = 1; });
    Device.AdData.onExpandComplete.init(function () { got.e2 = 1; });
    Device.AdData.onCollapseStart.init(function () { got.c1 = 1; });
    Device.AdData.onCollapseComplete.init(function () { got.c2 = 1; });
  )");
  bridge().setOnExpandStart(page_->webView);
  bridge().setOnExpandComplete(page_->webView);
  bridge().setOnCollapseStart(page_->webView);
  bridge().setOnCollapseComplete(page_->webView);
  EXPECT_EQ(read("[got.e1, got.e2, got.c1, got.c2].join()"), "1,1,1,1");
}

TEST_F(MMJSBridgeTest, TrackingValuesGoInOneBatchInTheOrderThePageSetThem) {
  load("");
  ASSERT_TRUE(runAndSee(R"(
    Device.trackingEvent.setString('name', 'first');
    Device.trackingEvent.setValues({name: 'caf\u00e9 & more=1', n: 9, skipped: {}});
    Device.trackingEvent.setNumber('level', 2.5);
    Device.trackingEvent.setDurationForKey('spent', 1.25);
    Device.trackingEvent.incrementKey('taps');
    Device.trackingEvent.incrementKey('taps');
    Device.trackingEvent.startTimerForKey('watch');
    Device.trackingEvent.endTimerForKey('watch');
    got.sent = 1;
  )", "String(got.sent)", "1"));
  ASSERT_TRUE(waitFor([&] { return number("taps") == 1; }));
  std::size_t batches = 0;
  for (const auto& url : page_->requests) batches += url.starts_with("mmbridge:batchedEvents?");
  EXPECT_EQ(batches, 1u);
  EXPECT_EQ(event().strings().at("name"), Value("café & more=1"));
  EXPECT_EQ(event().numbers().at("n").doubleValue(), 9);
  EXPECT_EQ(event().numbers().at("level").doubleValue(), 2.5);
  EXPECT_EQ(event().durations().at("spent").doubleValue(), 1.25);
  // The same text queued twice runs once.
  EXPECT_EQ(number("taps"), 1);
  // The timer started before it ended.
  EXPECT_TRUE(event().durations().contains("watch"));
  EXPECT_FALSE(event().strings().contains("skipped"));
}

TEST_F(MMJSBridgeTest, LeavingThePageSendsWhatIsStillQueued) {
  testsupport::writeFile(folder_ / "next.html", "<html><title>next</title></html>");
  load("window.onunload = function () { got.own = 1; };");
  (void)evaluate("Device.trackingEvent.setString('left', 'yes'); location.href = 'next.html';");
  EXPECT_TRUE(waitFor([&] { return event().strings().contains("left"); }));
  EXPECT_EQ(event().strings().at("left"), Value("yes"));
}

// A page that opens windows in a loop keeps its process busy for good: the bridge takes
// what the page still queues before each one without waiting for the page, so the app's
// loop goes on while the page leaves those questions unanswered.
TEST_F(MMJSBridgeTest, APageOpeningWindowsInALoopDoesNotHoldTheAppsLoop) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  serveFrame(server);
  platform::ScopedLogCapture log;
  load("function openForEver() { for (;;) window.open(" +
       platform::javascriptStringLiteral(server.url("/frame")) + "); }");
  testsupport::LoopGapMeter gaps;
  page_->webView.evaluateJavaScript("setTimeout(openForEver, 0)");
  ASSERT_TRUE(waitFor([&] {
    return log.contains("WebView: a script did not finish in time") &&
           std::count(page_->requests.begin(), page_->requests.end(), server.url("/frame")) > 10;
  }));
  // Past the time a question of the bridge's used to hold the loop.
  (void)waitFor([] { return false; }, std::chrono::seconds(1));
  page_->webView.endPage();
  EXPECT_GT(gaps.ticks(), 0);
  // The evaluation limit, and what the loop does around one wait, on a loaded machine.
  EXPECT_LT(gaps.longest(), platform::kJavaScriptTimeout + 250ms);
}

TEST_F(MMJSBridgeTest, CommandsRunWhateverTheirCaseAndLogTheirText) {
  load("Device.SDKVersion.init(function (v) { got.sdk = v; });");
  send("mmbridge:GETSDKVERSION");
  EXPECT_EQ(read("got.sdk"), "2.3.2");
  send("mmbridge:log?message=hello%2520world%0Anext");
  EXPECT_TRUE(log_.contains("hello world\\nnext"));
  send("mmbridge:vibrate");
  EXPECT_EQ(platform::SystemSounds::played(), std::vector<platform::SystemSoundID>{4095});
  send("mmbridge:trackevent?eventKey=page%20event&extra=1");
  send("mmbridge:unknownCommand?x=1");
}

TEST_F(MMJSBridgeTest, PagesGoBackPlayTheirSoundsOpenVideosClickAndRecordEvents) {
  testsupport::writeFile(folder_ / "two.html", "<html><title>two</title></html>");
  load("");
  (void)evaluate("location.href = 'two.html'");
  ASSERT_TRUE(waitFor([&] { return evaluate("document.title") == "two"; }));
  ASSERT_TRUE(waitFor([&] { return page_->webView.canGoBack(); }));
  // The second page has no core script: commands go by hand.
  send("mmbridge:goback");
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof Device") == "object"; }));
  send("mmbridge:goforward");
  ASSERT_TRUE(waitFor([&] { return evaluate("document.title") == "two"; }));
  (void)evaluate("history.back()");
  ASSERT_TRUE(waitFor([&] { return evaluate("typeof Device") == "object"; }));

  platform::WavFormat format{1, 8000, 16, 0};
  format.dataBytes = 8000;
  testsupport::writeFile(folder_ / "ding.wav", platform::wavHeader(format) + std::string(8000, '\0'));
  send("mmbridge:playsound?file=ding.wav");
  ASSERT_TRUE(bridge().audioPlayer());
  send("mmbridge:playsound?file=undefined");
  EXPECT_EQ(bridge().audioPlayer(), nullptr);

  const std::size_t opened = app().openedURLs().size();
  EXPECT_FALSE(tap("mmbridge:launchYoutube?url=http%3A%2F%2Fvideo.test%2Fwatch%3Fv%3D1"));
  EXPECT_FALSE(tap("mmbridge:launchYoutube?url=undefined"));
  EXPECT_FALSE(tap("mmbridge:launchYoutube?url=javascript%3Aalert(1)"));
  ASSERT_EQ(app().openedURLs().size(), opened + 1);
  EXPECT_EQ(app().openedURLs().back(), "http://video.test/watch?v=1");

  EXPECT_FALSE(tap("mmbridge:clickthrough?url=http%3A%2F%2F127.0.0.1%3A9%2Fclick"));
  EXPECT_EQ(event().strings().at(kMMAdUrlString), Value("http://127.0.0.1:9/click"));

  send("mmbridge:trackevent?eventKey=page%20event&extra=1");
  EXPECT_TRUE(log_.contains("page event"));
}

TEST_F(MMJSBridgeTest, DelegateCommandsReachTheControllerWhosePageSpoke) {
  load("");
  send("mmbridge:sendData?a=1&b=two");
  send("mmbridge:expandAd");
  send("mmbridge:dismissAd");
  EXPECT_EQ(page_->calls, (std::vector<std::string>{"sendData", "expandAd", "dismissAd"}));
  EXPECT_EQ(page_->saved, (Dictionary{{"a", Value("1")}, {"b", Value("two")}}));
  // A delegate that has gone is never called.
  TestPage other(&adView_, adVC_, folder_);
  bridge().setDelegate(&other, other.handle());
  const MMJSBridgeDelegateRef before = bridge().delegateRef();
  EXPECT_EQ(before.delegate, &other);
  bridge().setDelegate(page_.get(), page_->handle());
  EXPECT_EQ(bridge().delegate(), page_.get());
  bridge().setDelegate(before);  // handed back, as the expanded controller does
  EXPECT_EQ(bridge().delegate(), &other);
  page_.reset();
  bridge().setDelegate(MMJSBridgeDelegateRef{});
  EXPECT_EQ(bridge().delegate(), nullptr);
}

TEST_F(MMJSBridgeTest, AccelerationReachesObservingPagesAndShakes) {
  auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
  load(R"(
    Device.Acceleration.callback = function (x, y, z, rx, ry, rz) {
      got.sample = [x, y, z, rx, ry, rz].join();
    };
    Device.Acceleration.shakeCallback = function () { got.shakes = (got.shakes || 0) + 1; };
  )");
  send("mmbridge:getaccel");
  EXPECT_EQ(accelerometer.delegate(), &bridge());
  EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.025);
  EXPECT_FLOAT_EQ(bridge().shakeThreshold(), 2.0f);
  EXPECT_FLOAT_EQ(bridge().filteringFactor(), 0.1f);
  accelerometer.deliver({1, 0, 0, 0});
  EXPECT_EQ(read("got.sample"), "1.000000,0.000000,0.000000,0.100000,0.000000,0.000000");
  EXPECT_EQ(read("String(got.shakes)"), "undefined");
  accelerometer.deliver({3, 0, 0, 0});  // 3 - 0.39 over the threshold
  EXPECT_EQ(read("String(got.shakes)"), "1");

  // The page's own observe call sends its settings.
  ASSERT_TRUE(runAndSee("Device.Acceleration.filteringFactor = 0.5; Device.observeAccel(1, 0.5);",
                        "String(Device.Acceleration.updateFreq)", "0.5"));
  ASSERT_TRUE(waitFor([&] { return accelerometer.updateInterval() == 0.5; }));
  EXPECT_FLOAT_EQ(bridge().filteringFactor(), 0.5f);
  EXPECT_EQ(bridge().accelerationObserverCount(), 1u);

  // Stopping from one page stops it for every page.
  send("mmbridge:getaccel?start=false");
  EXPECT_EQ(accelerometer.delegate(), nullptr);
  EXPECT_EQ(bridge().accelerationObserverCount(), 0u);

  // A page that goes is never written to; the last one leaving lets the sensor go.
  send("mmbridge:getlocaccel?freq=0.1");
  EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), 0.1);
  page_.reset();
  accelerometer.deliver({1, 1, 1, 0});
  EXPECT_EQ(bridge().accelerationObserverCount(), 0u);
  platform::WebView other;
  bridge().removeAccelerationObserver(other);
  EXPECT_EQ(accelerometer.delegate(), nullptr);
}

TEST_F(MMJSBridgeTest, LaunchAppOpensWebLinksInTheBrowserAndOtherAppsOrTheirAlternate) {
  load("");
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  const std::size_t opened = app().openedURLs().size();
  EXPECT_FALSE(tap("mmbridge:launchApp?appURL=tel%3A123&alternateID=http%3A%2F%2F127.0.0.1%3A9%2Falt"));
  ASSERT_EQ(app().openedURLs().size(), opened + 1);
  EXPECT_EQ(app().openedURLs().back(), "tel:123");
  EXPECT_FALSE(browser.isViewLoaded());

  EXPECT_FALSE(tap("mmbridge:launchApp?appURL=nosuchapp%3A%2F%2Fx&alternateID=http%3A%2F%2F127.0.0.1%3A9%2Falt"));
  ASSERT_TRUE(browser.isViewLoaded());
  EXPECT_EQ(browser.urlString(), "http://127.0.0.1:9/alt");
  EXPECT_EQ(bridge().getAlternateURL(), std::nullopt);  // forgotten once used
  browser.dismissBrowserAnimated(false);

  EXPECT_FALSE(tap("mmbridge:launchApp?appURL=nosuchapp%3A%2F%2Fx&alternateID=file%3A%2F%2F%2Fetc%2Fpasswd"));
  EXPECT_FALSE(browser.isViewLoaded());

  EXPECT_FALSE(tap("mmbridge:launchApp?appURL=https%3A%2F%2F127.0.0.1%3A9%2Fstore"));
  ASSERT_TRUE(browser.isViewLoaded());
  EXPECT_EQ(browser.urlString(), "https://127.0.0.1:9/store");
  EXPECT_EQ(event().numbers().at(kMMAdExit), Value(1));
}

TEST_F(MMJSBridgeTest, PlayVideoIsCountedByItsKeyOrItsURL) {
  load("");
  testsupport::writeFile(folder_ / "movie.mp4", "movie");
  const std::string own = platform::URL::fileURL(folder_ / "movie.mp4");
  const std::size_t before = bridge().requestedVideoURLs().size();
  send("mmbridge:playVideo?videoURL=http%3A%2F%2F127.0.0.1%3A9%2Fm.mp4&videoKey=intro");
  send("mmbridge:playVideo?videoURL=" + own);
  send("mmbridge:playVideo?videoURL=file%3A%2F%2F%2Fetc%2Fpasswd");
  EXPECT_FALSE(tap("video:http://127.0.0.1:9/v.mp4"));
  EXPECT_EQ(number("MMPlayVideo_intro"), 1);
  EXPECT_EQ(number("MMPlayVideo_" + own), 1);
  EXPECT_EQ(number("MMPlayVideo_file:///etc/passwd"), 1);
  EXPECT_EQ(number("MMPlayVideo_http://127.0.0.1:9/v.mp4"), 1);
  const std::vector<std::string> played(bridge().requestedVideoURLs().begin() + before,
                                        bridge().requestedVideoURLs().end());
  EXPECT_EQ(played, (std::vector<std::string>{"http://127.0.0.1:9/m.mp4", own,
                                              "http://127.0.0.1:9/v.mp4"}));
  // Without a bridge delegate the command does nothing.
  bridge().setDelegate(nullptr, {});
  bridge().processMMBridgeMethod("playVideo", page_->webView,
                                 {{"videoURL", "http://127.0.0.1:9/m.mp4"}, {"videoKey", "k2"}},
                                 folder_);
  EXPECT_EQ(number("MMPlayVideo_k2"), 0);
}

TEST_F(MMJSBridgeTest, LinksToOtherAppsAreCountedAndHandedOnNeverLoaded) {
  platform::ScopedSetting music(kMusicStoreHostSetting, Value("music.test"));
  platform::ScopedSetting store(kAppStoreHostSetting, Value("store.test"));
  platform::ScopedSetting video(platform::kYoutubeWatchDomainSetting, Value("video.test"));
  platform::ScopedSetting maps(platform::kMapsWebHostSetting, Value("maps.test"));
  const struct {
    std::string url;
    std::string_view key;
  } cases[] = {
      {"http://phobos.music.test/album", kMMAdClickThru_MusicStore},
      {"https://store.test/app/1", kMMAdClickThru_AppStore},
      {"http://www.video.test/watch?v=1", kMMAdClickThru_YouTube},
      {"http://maps.test/?q=1", kMMAdClickThru_GoogleMaps},
      {"mailto:a@b.test", kMMAdClickThru_Email},
      {"sms:123", kMMAdClickThru_SMS},
      {"tel:123", kMMAdClickThru_Phone},
  };
  for (const auto& c : cases) {
    const std::size_t opened = app().openedURLs().size();
    EXPECT_FALSE(tap(c.url)) << c.url;
    EXPECT_EQ(number(c.key), 1) << c.url;
    ASSERT_EQ(app().openedURLs().size(), opened + 1) << c.url;
    EXPECT_EQ(app().openedURLs().back(), c.url);
  }
  EXPECT_FALSE(MMEmbeddedBrowserController::sharedInstance().isViewLoaded());
}

TEST_F(MMJSBridgeTest, WebLinksOpenInTheBrowserAndOtherLinksAskTheAdViewsDelegate) {
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  const std::string clicked = server.url("/clicked");
  // A page's first load of a web page is its own.
  EXPECT_TRUE(route("http://127.0.0.1:9/ad", WebViewNavigationType::Other));
  EXPECT_EQ(number(kMMAdClickThru_Browser), 0);
  // A clicked link opens the browser.
  EXPECT_FALSE(tap(clicked));
  EXPECT_EQ(number(kMMAdClickThru_Browser), 1);
  ASSERT_TRUE(browser.isViewLoaded());
  EXPECT_EQ(browser.urlString(), clicked);
  browser.dismissBrowserAnimated(false);
  // A script's navigation once a page shows loads in place: no browser without a tap.
  load("");
  EXPECT_TRUE(route("https://127.0.0.1:9/moved", WebViewNavigationType::Other));
  EXPECT_EQ(number(kMMAdClickThru_Browser), 1);
  EXPECT_FALSE(browser.isViewLoaded());

  // The browser asks the ad view about its own page too: it is let through (no delegate
  // yet) before the delegate refuses, so that only the tap below is refused and counted.
  adVC_->showClickThroughInMiniBrowser(server.url("/open"));
  ASSERT_TRUE(browser.isViewLoaded());
  ASSERT_TRUE(
      waitFor([&] { return browser.webView() && browser.webView()->navigationsAllowed() > 0; }));
  AdViewDelegate delegate;
  adView_.setDelegate(&delegate);
  delegate.allow = false;
  EXPECT_FALSE(tap("custom://thing"));
  EXPECT_EQ(number(kMMAdClickThru_CustomApp), 1);
  EXPECT_TRUE(browser.isDismissed());  // a refused link closes the in-ad browser
  browser.dismissBrowserAnimated(false);
  delegate.allow = true;
  const std::size_t opened = app().openedURLs().size();
  EXPECT_FALSE(tap("itms-apps://app/1"));
  EXPECT_EQ(number(kMMAdClickThru_ExternalApp), 1);
  EXPECT_EQ(app().openedURLs().size(), opened + 1);
  // No app opens it, and the view shows no such page.
  EXPECT_FALSE(tap("custom://thing"));
  EXPECT_EQ(number(kMMAdClickThru_ExternalApp), 1);
  EXPECT_TRUE(route("about:blank", WebViewNavigationType::Other));
  EXPECT_FALSE(route("javascript:alert(1)", WebViewNavigationType::Other));
  EXPECT_FALSE(route("file:///etc/passwd", WebViewNavigationType::Other));
  EXPECT_FALSE(route(platform::URL::fileURL(folder_ / ".." / "other" / "x.html"),
                     WebViewNavigationType::Other));
  EXPECT_TRUE(route(platform::URL::fileURL(folder_ / "img.png"), WebViewNavigationType::Other));
  EXPECT_EQ(delegate.asked.size(), 8u);
}

// The in-ad browser opens for what a person does: a web frame the page adds loads in place, without a browser, an exit or a click-through counted.
TEST_F(MMJSBridgeTest, OnlyTheMainFrameOrAPersonOpensTheBrowser) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  serveFrame(server);
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  // A web frame the page adds by itself once it has loaded: no browser.
  load("window.addEventListener('load', function () { setTimeout(function () {"
       " var f = document.createElement('iframe'); f.src = " +
       platform::javascriptStringLiteral(server.url("/frame")) +
       "; document.body.appendChild(f); }, 0); });");
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  ASSERT_TRUE(waitFor([&] {
    return std::find(page_->requests.begin(), page_->requests.end(), server.url("/frame")) !=
           page_->requests.end();
  }));
  EXPECT_EQ(number(kMMAdClickThru_Browser), 0);
  EXPECT_FALSE(browser.isViewLoaded());

  // A person's tap on a web link of the page: the browser.
  (void)evaluate(
      "var a = document.createElement('a'); a.href = " +
      platform::javascriptStringLiteral(server.url("/tapped")) +
      "; a.textContent = 'go'; a.style = 'position: absolute; left: 0; top: 0; width: 300px;"
      " height: 40px; display: block'; document.body.appendChild(a); 'ok'");
  ASSERT_TRUE(page_->webView.clickAtPoint({20, 20}));
  ASSERT_TRUE(waitFor([&] { return number(kMMAdClickThru_Browser) == 1; }));
  ASSERT_TRUE(browser.isViewLoaded());
  EXPECT_EQ(browser.urlString(), server.url("/tapped"));
  browser.dismissBrowserAnimated(false);
}

// A page that asks the app for the battery every 5 ms has the answer run in it between
// the press and the click of nearly every tap: each tap on its link still leads out.
TEST_F(MMJSBridgeTest, EveryTapOnALinkLeadsOutWhileThePageKeepsAskingTheApp) {
  platform::ScopedSetting store(kAppStoreHostSetting, Value("store.test"));
  load("var a = document.createElement('a'); a.href = 'https://store.test/app';"
       " a.textContent = 'go'; a.style = 'position: fixed; left: 0; top: 0; width: 320px;"
       " height: 50px; display: block'; document.body.appendChild(a);"
       "setInterval(function () { Device.BatteryLevel.get(); }, 5);");
  const auto asked = [&](const std::string& url) {
    return std::count(page_->requests.begin(), page_->requests.end(), url);
  };
  ASSERT_TRUE(waitFor([&] { return asked("mmbridge:getBatteryLevel") > 10; }));
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(page_->webView.clickAtPoint({20, 20}));
    ASSERT_TRUE(waitFor([&] { return asked("https://store.test/app") == i; }));
    EXPECT_EQ(number(kMMAdClickThru_AppStore), i);
  }
  EXPECT_EQ(std::count(app().openedURLs().begin(), app().openedURLs().end(),
                       "https://store.test/app"),
            10);
}

// What an ad page does without a person's tap never leaves the ad: its scripted clicks,
// its answers to the app's own calls and its frames open no other app, no browser and no
// child ad, and count no click-through; the attempt is logged.
TEST_F(MMJSBridgeTest, NothingLeavesTheAdWithoutAPersonsTap) {
  platform::ScopedSetting store(kAppStoreHostSetting, Value("store.test"));
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  serveFrame(server);
  const std::string frameURL = server.url("/frame");
  const auto clickOnLoad = [](const std::string& url) {
    return "window.addEventListener('load', function () { var a = document.createElement('a');"
           " a.href = " + platform::javascriptStringLiteral(url) +
           "; document.body.appendChild(a); a.click(); });";
  };
  // A frame of the page (`frame`, a script that makes the frame "f") that the page then
  // sends to a web address from a timer.
  const auto frameGoingTo = [&](const std::string& frame) {
    return frame + " window.addEventListener('load', function () { setTimeout(function () {"
                   " document.getElementById('f').contentWindow.location.href = " +
           platform::javascriptStringLiteral(frameURL) + "; }, 0); });";
  };
  const struct {
    std::string name;
    std::string script;
    std::string reaches;  // the start of the navigation the bridge hears
    bool logged;
  } cases[] = {
      {"mail", clickOnLoad("mailto:a@b.test"), "mailto:", true},
      {"store", clickOnLoad("https://store.test/app/1"), "https://store.test/", true},
      {"web", clickOnLoad(server.url("/web")), server.url("/web"), true},
      {"child", clickOnLoad("mediora::launchAd?adID=child&alternate=x"), "mediora::", true},
      {"phone", "Device.initCallback = function () { location.href = 'tel:5550100'; };", "tel:",
       true},
      {"video", "Device.initCallback = function () { Device.SDKVersion.init(function () {"
                " Device.launchYoutube('http://127.0.0.1:9/watch'); }); Device.SDKVersion.get(); };",
       "mmbridge:launchYoutube", true},
      {"app", "window.addEventListener('load', function () {"
              " Device.launchApp('http://127.0.0.1:9/app'); });",
       "mmbridge:launchApp", true},
      {"clickThrough", "window.addEventListener('load', function () {"
                       " location.href = 'mmbridge:clickthrough?url=http%3A%2F%2F127.0.0.1%3A9'; });",
       "mmbridge:clickthrough", true},
      {"blankFrame",
       frameGoingTo("document.write(\"<iframe id='f' src='about:blank'></iframe>\");"), frameURL,
       false},
      {"frameWithoutSource", frameGoingTo("document.write(\"<iframe id='f'></iframe>\");"),
       frameURL, false},
      {"frameMadeByScript",
       frameGoingTo("var f = document.createElement('iframe'); f.id = 'f';"
                    " document.body.appendChild(f);"),
       frameURL, false},
  };
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  const auto ignored = [&] {
    const auto lines = log_.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("without a user action.") != std::string::npos;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ignoredBefore = ignored();
    const std::size_t opened = app().openedURLs().size();
    const std::int64_t browserCount = number(kMMAdClickThru_Browser);
    const std::size_t before = page_->requests.size();
    load(c.script, c.name + ".html");
    ASSERT_TRUE(waitFor([&] {
      return std::any_of(page_->requests.begin() + static_cast<std::ptrdiff_t>(before),
                         page_->requests.end(),
                         [&](const std::string& url) { return url.starts_with(c.reaches); });
    }));
    waitUntilThePageAnswers();
    EXPECT_EQ(app().openedURLs().size(), opened);
    EXPECT_FALSE(browser.isViewLoaded());
    EXPECT_EQ(number(kMMAdClickThru_Browser), browserCount);
    for (const auto key : {kMMAdClickThru_Email, kMMAdClickThru_AppStore, kMMAdClickThru_Phone})
      EXPECT_EQ(number(key), 0) << key;
    EXPECT_EQ(event().strings().count(std::string(kMMAdChildAdID)), 0u);
    EXPECT_EQ(event().strings().count(std::string(kMMAdUrlString)), 0u);
    EXPECT_EQ(ignored() - ignoredBefore, c.logged ? 1 : 0);
    if (browser.isViewLoaded()) browser.dismissBrowserAnimated(false);
  }
}

TEST_F(MMJSBridgeTest, AClickedLinkToAnotherPageOfTheAdLoadsWithItsMacrosFilled) {
  testsupport::writeFile(folder_ / "second.html",
                         "<html><body><p id='id'>$$_ADID_$$</p>"
                         "<script src='mmbridge.js'></script></body></html>");
  load("");
  (void)evaluate(
      "var a = document.createElement('a'); a.href = 'second.html'; a.id = 'go';"
      "document.body.appendChild(a); a.click();");
  ASSERT_TRUE(waitFor([&] { return evaluate("document.getElementById('id') ? "
                                            "document.getElementById('id').textContent : ''") ==
                                   "ad-1"; }));
  // Shown from the ad's folder, with the bridge.
  EXPECT_EQ(page_->webView.request()->url(), platform::URL::fileURL(folder_) + "/");
  EXPECT_TRUE(waitFor([&] { return evaluate("String(Device.available)") == "true"; }));
}

TEST_F(MMJSBridgeTest, LaunchLinksLoadACachedChildAdOrTheAlternateText) {
  load("");
  // Read from index 9: "mediora:launchAd" has no method there.
  EXPECT_FALSE(tap("mediora:launchAd?adID=child"));
  EXPECT_EQ(event().strings().count(std::string(kMMAdChildAdID)), 0u);

  EXPECT_FALSE(tap("mediora::launchAd?adID=child&alternate=%3Cp%20id%3D'alt'%3Ealt%3C%2Fp%3E"));
  EXPECT_EQ(event().strings().at(kMMAdChildAdID), Value("child"));
  ASSERT_TRUE(waitFor([&] { return evaluate("document.getElementById('alt') ? 'y' : ''") == "y"; }));
  // The alternate text reaches neither the ad's files nor the device.
  EXPECT_EQ(page_->webView.request()->url(), "about:blank");
  const std::string md5 = MedioraAnalyticsManager::sharedInstance().md5DeviceID();
  bridge().processMMBridgeURL("mmbridge:getDeviceID", page_->webView, folder_);
  EXPECT_TRUE(log_.contains("MMJSBridge refused \"getDeviceID\""));

  ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(
      MMCachedAd(Dictionary{{"adID", "child-2"}, {"adSlotType", 2}, {"mainFile", "index.html"}})));
  makeAdFolder("child-2");
  testsupport::writeFile(MedioraAdServer::cachedAdsFolderPath() / "child-2" / "index.html", "c");
  EXPECT_FALSE(tap("mediora:/launchAd?adID=child-2&alternate=never"));
  ASSERT_TRUE(adView_.adVC());
  ASSERT_TRUE(adView_.adVC()->ad());
  EXPECT_EQ(adView_.adVC()->ad()->adID, "child-2");
}

TEST_F(MMJSBridgeTest, PagesThatAreNotTheAdsOwnGetNoDeviceButStillTrack) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply outside;
  outside.headers = {{"Content-Type", "text/html"}};
  outside.body =
      "<html><body><script>var got = {}; var Device = {DeviceID: {set: function (v) {"
      " got.id = v; }}};</script></body></html>";
  server.route("GET", "/outside", outside);
  const int before = page_->finished;
  page_->webView.loadRequest(platform::URLRequest(server.url("/outside")));
  ASSERT_TRUE(waitFor([&] { return page_->finished > before; }));
  send("mmbridge:getDeviceID");
  send("mmbridge:vibrate");
  send("mmbridge:setTrackingEventString?key=landing&val=seen");
  EXPECT_EQ(read("String(got.id)"), "undefined");
  EXPECT_TRUE(platform::SystemSounds::played().empty());
  EXPECT_TRUE(log_.contains("MMJSBridge refused \"getDeviceID\": the page is not one of the ad's own"));
  EXPECT_EQ(event().strings().at("landing"), Value("seen"));

  // A page in the in-ad browser: tracking values land on the ad's event, nothing else.
  auto& browser = MMEmbeddedBrowserController::sharedInstance();
  adVC_->showClickThroughInMiniBrowser(server.url("/outside"));
  ASSERT_TRUE(waitFor([&] {
    return browser.webView() && !browser.webView()->isLoading() &&
           browser.webView()->request()->url() == server.url("/outside");
  }));
  (void)browser.webView()->stringByEvaluatingJavaScriptFromString(
      "location.href = 'mmbridge:getDeviceID'");
  ASSERT_TRUE(waitFor([&] { return log_.lines().size() > 0 &&
                                   log_.lines().back().find("getDeviceID") != std::string::npos; }));
  (void)browser.webView()->stringByEvaluatingJavaScriptFromString(
      "location.href = 'mmbridge:incrementKey?key=fromBrowser'");
  ASSERT_TRUE(waitFor([&] { return number("fromBrowser") == 1; }));
  EXPECT_EQ(browser.webView()->stringByEvaluatingJavaScriptFromString("String(got.id)"),
            "undefined");
}

// A page that keeps trying files outside the ad fills no log: the refusal is logged once
// a page.
TEST_F(MMJSBridgeTest, RefusedLoadsAreLoggedOnceAPage) {
  load("for (var i = 0; i < 100; ++i) { var f = document.createElement('iframe');"
       " f.src = 'file:///etc/hostname?' + i; document.body.appendChild(f); }");
  ASSERT_TRUE(waitFor([&] {
    return std::count_if(page_->requests.begin(), page_->requests.end(), [](const auto& url) {
             return url.starts_with("file:///etc/hostname");
           }) == 100;
  }));
  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("refused a file outside the ad") != std::string::npos;
                          }),
            1);
}

TEST_F(MMJSBridgeTest, BatchesDoNotNest) {
  load("");
  bridge().processMMBridgeURL(
      "mmbridge:batchedEvents?incrementKey%3Fkey%3Da&batchedEvents%3FincrementKey%253Fkey%253Db",
      page_->webView, folder_);
  EXPECT_EQ(number("a"), 1);
  EXPECT_EQ(number("b"), 0);
  EXPECT_TRUE(log_.contains("MMJSBridge refused a batch inside a batch"));
  // The argument form runs its commands too.
  bridge().processMMBridgeMethod("BatchedEvents", page_->webView,
                                 {{"incrementKey?key=c", ""}, {"incrementKey?key=d", ""}}, folder_);
  EXPECT_EQ(number("c") + number("d"), 2);
}

// ---- sounds, on virtual time ----

class MMJSBridgeSoundTest : public MMJSBridgeTest {
 protected:
  std::string wav(double seconds) {
    platform::WavFormat format{1, 8000, 16, 0};
    format.dataBytes = static_cast<std::uint32_t>(seconds * 8000) * 2;
    return platform::wavHeader(format) + std::string(format.dataBytes, '\0');
  }
  platform::VirtualClock clock_;
};

TEST_F(MMJSBridgeSoundTest, ASoundOfTheAdPlaysUntilItsEndOrTheNextSound) {
  testsupport::writeFile(folder_ / "a.wav", wav(1));
  testsupport::writeFile(folder_ / "b.mp3", wav(0.2));  // a WAV file, whatever its name
  testsupport::writeFile(folder_ / "c.mp3", "ID3 not a wave file at all");
  auto& session = platform::AudioSession::sharedInstance();
  bridge().playSound("a.wav", folder_);
  MMAudioPlayer* first = bridge().audioPlayer();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isRunning());
  EXPECT_EQ(session.category(), platform::kAudioSessionCategoryPlayback);
  EXPECT_TRUE(session.isActive());

  // A new sound stops the old one at once.
  bridge().playSound("b.mp3", folder_);
  ASSERT_TRUE(bridge().audioPlayer());
  EXPECT_NE(bridge().audioPlayer(), first);
  // Played to its end, the player goes.
  testsupport::advanceAndRunDue(clock_, 1s);
  EXPECT_EQ(bridge().audioPlayer(), nullptr);

  bridge().playSound("c.mp3", folder_);
  EXPECT_EQ(bridge().audioPlayer(), nullptr);

  for (const std::string name : {"../ad-2/a.wav", "/etc/passwd"}) {
    bridge().playSound(name, folder_);
    EXPECT_EQ(bridge().audioPlayer(), nullptr) << name;
  }
  EXPECT_TRUE(log_.contains("MMJSBridge refused a sound outside the ad's folder: ../ad-2/a.wav"));

  // No file stops what plays.
  bridge().playSound("a.wav", folder_);
  ASSERT_TRUE(bridge().audioPlayer());
  bridge().playSound(std::nullopt, folder_);
  EXPECT_EQ(bridge().audioPlayer(), nullptr);
  EXPECT_FALSE(session.isActive());
}

}  // namespace
}  // namespace ads::mediora
