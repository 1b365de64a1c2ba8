// Flex ad pages in the real engine and flex movies on the platform's player, against the
// routed loopback peer: the data hand-over and the "ready" answer (on the virtual clock
// for the 10 s wait), the page events, the clicks held back while a landing page is up,
// and the movie driven by a page and telling it of its states.
#include "ads/adloom/adloom_flex_web_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ads/adloom/adloom_flex_ad.h"
#include "ads/adloom/adloom_flex_ad_container_view.h"
#include "ads/adloom/adloom_movie_view.h"
#include "ads/adloom/adloom_settings.h"
#include "ads/adloom/adloom_test_peer.h"
#include "ads/adloom/adloom_url_download.h"
#include "codec/json_test_support.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "platform/ui/alert_view.h"
#include "support/modal_host.h"
#include "support/never_finishing_pages.h"
#include "support/run_loop_wait.h"

namespace ads::adloom {
namespace {

using namespace std::chrono_literals;
using platform::Value;
using testsupport::waitFor;
using Strings = std::vector<std::string>;

testsupport::HttpTestReply html(std::string body) {
  return reply(200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}});
}

// A flex page: its `adloom` keeps every init call and event for read-back, answers
// "ready" as its data's "answer" says (nothing without one), and its link (the top 200 x
// 100 points) goes to `href`.
std::string flexPage(const std::string& href = "about:blank") {
  return "<html><head><style>body { margin: 0 }</style><script>"
         "var adloom = { inits: [], events: [],"
         "  init: function(data, sdk) {"
         "    this.inits.push([data, sdk]);"
         "    if (data && data.answer !== undefined)"
         "      location.href = 'adloom://ready?success=' + data.answer;"
         "  },"
         "  onEvent: function(name, details) { this.events.push(name); } };"
         "</script></head><body><a id='go' href=\"" + href +
         "\" style='position: absolute; left: 0; top: 0; width: 200px; height: 100px; "
         "display: block'>go</a></body></html>";
}

struct FlexOwner : AdLoomFlexAdDelegate {
  Strings heard;
  void flexAdDidLoad(AdLoomFlexAd&) override { heard.push_back("load"); }
  void flexAdDidFailLoadWithError(AdLoomFlexAd&, const std::optional<platform::Error>&) override {
    heard.push_back("fail");
  }
};

class AdLoomFlexWebViewTest : public AdLoomClickTest {
 protected:
  void SetUp() override {
    delegate_.viewControllerAnswer = &host_.presenter;
    // The ad's first render is the test's to make: the toolkit draws nothing of a hidden
    // window by itself.
    host_.window.setHidden(true);
    delegate_.primaryColor = platform::Color::fromRGBA(1, 0, 0, 1);
    delegate_.secondaryColor = platform::Color::fromWhite(0.5f, 0.25f);
    delegate_.backgroundColor = platform::Color::fromRGBA(0, 0, 1, 0.5f);
  }
  void TearDown() override {
    flexAd_.reset();
    AdLoomClickTest::TearDown();
  }

  // A flex ad whose one view is described by `view` (JSON), shown in the host's window.
  AdLoomFlexAd& build(const std::string& views) {
    const Value markup = codec::jsonValue(R"({"v": [)" + views + "]}");
    flexAd_ = AdLoomFlexAd::create(*markup.asDictionary(), &owner_, wrapper_,
                                   platform::Rect(0, 0, 320, 100));
    host_.window.contentView().addSubview(flexAd_->containerView());
    return *flexAd_;
  }

  AdLoomFlexWebView* page(std::size_t index = 0) {
    const auto& views = flexAd_->containerView().subviews();
    return index < views.size() ? dynamic_cast<AdLoomFlexWebView*>(views[index]) : nullptr;
  }

  std::string pageURL(const std::string& path, const std::string& body) {
    peer_.server.route("GET", path, html(body));
    return peer_.url(path);
  }

  static std::string read(AdLoomFlexWebView& view, const std::string& expression) {
    return view.stringByEvaluatingJavaScriptFromString("JSON.stringify(" + expression + ")");
  }

  void advance(platform::Duration by) { testsupport::advanceAndRunDue(clock_, by); }

  platform::VirtualClock clock_;
  testsupport::ModalHost host_;
  FlexOwner owner_;
  std::shared_ptr<AdLoomFlexAd> flexAd_;
};

TEST_F(AdLoomFlexWebViewTest, ThePageGetsItsDataOnceAndItsAnswerDecides) {
  struct Case {
    const char* data;
    const char* outcome;
    bool waits;  // no answer: the 10 s check decides
  };
  const Case cases[] = {
      {R"({"answer": "true", "n": 1})", "load", false},
      {R"({"answer": "false"})", "fail", false},
      {R"({"answer": "yes"})", "fail", false},
      {R"({"quiet": true})", "fail", true},
  };
  const std::string url = pageURL("/flex", flexPage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    owner_.heard.clear();
    build(R"({"t": "wv", "f": [0, 0, 320, 100], "u": ")" + url + R"(", "d": )" + c.data + "}");
    AdLoomFlexWebView* view = page();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->requiresAsset());
    EXPECT_EQ(flexAd_->downloadCount(), 1);
    ASSERT_TRUE(waitFor([&] { return view->passedDataToWebView(); }));
    if (c.waits) {
      advance(9900ms);
      (void)platform::RunLoop::main().runOnce(0s);
      EXPECT_TRUE(owner_.heard.empty());
      advance(100ms);
    }
    ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
    EXPECT_EQ(owner_.heard, Strings{c.outcome});
    // The data and the client's colours, as the page read them; handed over once.
    EXPECT_EQ(codec::jsonValue(read(*view, "adloom.inits")),
              codec::jsonValue(std::string("[[") + c.data +
                               R"(, {"ptc": [1, 0, 0, 1], "stc": [0.5, 0.5, 0.5, 0.25],
                                   "bgc": [0, 0, 1, 0.5]}]])"));
    view->feedDataThroughJavaScript();
    EXPECT_EQ(codec::jsonValue(read(*view, "adloom.inits.length")), Value(1));
    // Nothing more is heard, whatever the clock does.
    advance(20s);
    (void)platform::RunLoop::main().runOnce(0s);
    EXPECT_EQ(owner_.heard.size(), 1u);
  }
}

TEST_F(AdLoomFlexWebViewTest, DataReachThePageIntactWhateverTheyHold) {
  const std::string url = pageURL("/flex", flexPage());
  // Line and paragraph separators, a closing script tag, quotes and a backslash.
  const std::string data = "{\"answer\": \"true\", \"text\": \"a\u2028b\u2029c</script>'\\\"\\\\\"}";
  build(R"({"t": "wv", "u": ")" + url + R"(", "d": )" + data + "}");
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"load"});
  EXPECT_EQ(codec::jsonValue(read(*page(), "adloom.inits[0][0]")), codec::jsonValue(data));
}

TEST_F(AdLoomFlexWebViewTest, APageWithoutDataIsReadyOnceLoaded) {
  struct Case {
    const char* name;
    std::string view;
  };
  const std::string url = pageURL("/flex", flexPage());
  const Case cases[] = {
      {"by URL", R"({"t": "wv", "u": ")" + url + R"("})"},
      {"by HTML", R"({"t": "wv", "html": "<script>var adloom = {inits: []};</script>hello",
                      "base": ")" + peer_.url("/") + R"("})"},
      {"by HTML, base of the app's files", R"({"t": "wv", "html": "<script>var adloom = {inits: []};</script>",
                      "base": "file:///etc/"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.heard.clear();
    build(c.view);
    ASSERT_TRUE(page());
    ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
    EXPECT_EQ(owner_.heard, Strings{"load"});
    EXPECT_FALSE(page()->passedDataToWebView());
    EXPECT_EQ(read(*page(), "adloom.inits.length"), "0");
  }
  EXPECT_NE(page()->documentURL().rfind("file:", 0), 0u) << page()->documentURL();

  // No view: a URL that is not on the web, a URL of another type, no page at all.
  for (const char* view : {R"({"t": "wv", "u": "file:///etc/passwd"})", R"({"t": "wv", "u": 7})",
                           R"({"t": "wv", "html": 7})", R"({"t": "wv"})"}) {
    build(view);
    EXPECT_TRUE(flexAd_->containerView().subviews().empty()) << view;
  }
}

TEST_F(AdLoomFlexWebViewTest, AFailedLoadFailsTheAd) {
  peer_.server.route("GET", "/gone", reply(404, "gone"));
  build(R"({"t": "wv", "u": "http://127.0.0.1:1/refused"})");
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"fail"});
  EXPECT_FALSE(page()->failAlert()) << "a banner shows no failure alert";
}

// A flex page is fetched as the client's other downloads are: one past the client's bound
// fails the ad once, with the reason logged, and nothing of it is shown; one within it
// shows as from the address it came from, after redirects, where its relative links lead.
TEST_F(AdLoomFlexWebViewTest, APageIsBoundedAsTheClientsDownloadsAre) {
  constexpr long long kBound = 64 * 1024;
  platform::ScopedSetting bound{kMaxDownloadBytesSetting, Value(kBound)};
  peer_.server.route("GET", "/big",
                     html("<p>" + std::string(static_cast<std::size_t>(kBound), 'x') + "</p>"));
  platform::ScopedLogCapture log;
  build(R"({"t": "wv", "u": ")" + peer_.url("/big") + R"("})");
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(owner_.heard, Strings{"fail"});
  EXPECT_TRUE(log.contains("<AdLoom> The page " + peer_.url("/big") + " was not shown: The " +
                           "response is longer than " + std::to_string(kBound) + " bytes."));
  EXPECT_EQ(page()->documentURL(), "");
  EXPECT_FALSE(page()->failAlert()) << "a banner shows no failure alert";

  owner_.heard.clear();
  peer_.server.route("GET", "/moved", redirectTo(peer_.url("/pages/flex")));
  peer_.server.route("GET", "/pages/flex", html(flexPage("next")));
  build(R"({"t": "wv", "u": ")" + peer_.url("/moved") + R"("})");
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"load"});
  EXPECT_EQ(page()->documentURL(), peer_.url("/pages/flex"));
  EXPECT_EQ(read(*page(), "document.getElementById('go').href"),
            "\"" + peer_.url("/pages/next") + "\"");
}

// A flex page that its script cuts short (an "adloom:" command sent by navigating while
// the page is read, which the bridge refuses) fails the flex ad, as a failed load does,
// also when what it sent was that it is ready: only the page read whole is ever shown.
TEST_F(AdLoomFlexWebViewTest, APageCutShortFailsTheAd) {
  struct Case {
    const char* name;
    std::string body;
    const char* data;
  };
  const Case cases[] = {
      {"a command", "<script>location = 'adloom://log';</script><p>ad</p>", nullptr},
      {"ready from its head",
       "<html><head><script>location.href = 'adloom://ready?success=true';</script></head>"
       "<body><p>ad</p></body></html>",
       R"({"answer": "true"})"},
      {"ready from the middle of its body",
       "<p>ad</p><script>location.href = 'adloom://ready?success=true';</script><p>more</p>",
       R"({"answer": "true"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.heard.clear();
    const std::string url = pageURL("/cut" + std::to_string(n++), c.body);
    build(R"({"t": "wv", "u": ")" + url + "\"" +
          (c.data ? std::string(R"(, "d": )") + c.data : std::string()) + "}");
    ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(owner_.heard, Strings{"fail"});
    EXPECT_FALSE(page()->failAlert()) << "a banner shows no failure alert";
  }
}

// A flex page that never finishes loading (its script's server stops sending, or it waits
// on an alert) fails the flex ad once it has gone kFlexPageProgressTimeout without
// progress, and its alert goes with it.
TEST_F(AdLoomFlexWebViewTest, APageThatNeverFinishesLoadingFailsTheAdOnce) {
  peer_.server.route("GET", "/stuck.js", testsupport::HttpTestReply::silent(),
                     testsupport::RouteUse::Repeatable);
  const auto cases = testsupport::neverFinishingPages(peer_.url("/stuck.js"));

  int page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AlertView::clearShownAlerts();
    owner_.heard.clear();
    const std::size_t asked = peer_.server.requestCount();
    const std::string url =
        pageURL("/never" + std::to_string(++page), "<p>ad</p>" + c.body + "<p>end</p>");
    build(R"({"t": "wv", "u": ")" + url + R"("})");
    if (c.alert) {
      ASSERT_TRUE(waitFor([] { return !platform::AlertView::shownAlerts().empty(); }));
    } else {
      ASSERT_TRUE(waitFor([&] { return peer_.server.requestCount() > asked + 1; }));
    }
    EXPECT_TRUE(owner_.heard.empty());
    const platform::Duration passed = testsupport::advanceUntil(
        clock_, [&] { return !owner_.heard.empty(); }, 3 * kFlexPageProgressTimeout);
    // Ended for want of progress, long before its bound (progress the engine tells of
    // late, in real time, may move the end a few virtual seconds on).
    EXPECT_LT(passed, 2 * kFlexPageProgressTimeout);
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(owner_.heard, Strings{"fail"});
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
  }
}

TEST_F(AdLoomFlexWebViewTest, ThePageHearsTheAdsEventsInOrder) {
  const std::string url = pageURL("/flex", flexPage());
  build(R"({"t": "wv", "u": ")" + url + R"("})");
  AdLoomFlexWebView* view = page();
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  flexAd_->containerView().recordFirstRenderIfNecessary();
  flexAd_->willPresentFullScreenModal();
  flexAd_->didPresentFullScreenModal();
  flexAd_->willDismissFullScreenModal();
  flexAd_->didDismissFullScreenModal();
  flexAd_->applicationWillTerminate();
  flexAd_->notifyOfMovieEvent("movie.started");
  EXPECT_EQ(codec::jsonValue(read(*view, "adloom.events")),
            codec::jsonValue(R"(["loaded", "onScreen", "landingPageWillAppear",
                "landingPageDidAppear", "landingPageWillDisappear", "landingPageDidDisappear",
                "applicationWillTerminate", "movie.started"])"));
  EXPECT_TRUE(view->preventClicks()) << "the app is ending";
}

TEST_F(AdLoomFlexWebViewTest, OpenRequestsWaitWhileALandingPageIsUp) {
  const std::string open =
      "adloom://open?vars=" +
      AdLoomURLDownload::encodeURL("JSON.stringify({a: 'app', u: 'http://itunes.apple.com/app/id9'})");
  const std::string url = pageURL("/flex", flexPage(open));
  build(R"({"t": "wv", "f": [0, 0, 320, 100], "u": ")" + url + R"("})");
  AdLoomFlexWebView* view = page();
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));

  flexAd_->willPresentFullScreenModal();
  EXPECT_TRUE(view->preventClicks());
  const std::size_t refused = view->navigationsRefused();
  ASSERT_TRUE(view->clickAtPoint({50, 50}));
  // The click's navigation is refused without opening anything.
  ASSERT_TRUE(waitFor([&] { return view->navigationsRefused() == refused + 1; }));
  EXPECT_TRUE(openedSince(openedBefore_).empty());
  flexAd_->didDismissFullScreenModal();
  EXPECT_FALSE(view->preventClicks());
  ASSERT_TRUE(view->clickAtPoint({50, 50}));
  ASSERT_TRUE(waitFor([&] { return openedSince(openedBefore_).size() == 1; }));
  EXPECT_EQ(openedSince(openedBefore_).front(), "http://itunes.apple.com/app/id9");
}

// Flex movies: a page drives the ad's movie and hears its states.
class AdLoomFlexMovieTest : public AdLoomFlexWebViewTest {
 protected:
  void SetUp() override {
    AdLoomFlexWebViewTest::SetUp();
    peer_.server.route("GET", "/movie.mp4", reply(200, std::string(2048, 'm')));
    peer_.server.route("GET", "/other.mp4", reply(200, std::string(1024, 'o')));
    peer_.server.route("GET", "/missing.mp4", reply(404, "gone"));
  }

  AdLoomMovieView* movie() { return flexAd_ ? flexAd_->movieView() : nullptr; }

  // Playing, with the whole movie there: its playing time now runs on the clock.
  static bool wholeMovieLoaded(AdLoomMovieView& view) {
    return view.moviePlayer()->isPlaying() &&
           (view.moviePlayer()->loadState() & platform::kMovieLoadStatePlaythroughOK);
  }

  // Runs `action` as the page would ("adloom://movie?..."), and waits until the view has
  // decided it (a movie command is always refused): the engine drops a navigation still
  // awaiting its decision when the page starts a newer one.
  void pageDoes(AdLoomFlexWebView& view, const std::string& query) {
    const std::size_t refused = view.navigationsRefused();
    (void)view.stringByEvaluatingJavaScriptFromString("location.href = 'adloom://movie?" + query + "'");
    ASSERT_TRUE(waitFor([&] { return view.navigationsRefused() > refused; })) << query;
  }

  platform::ScopedSetting duration_{platform::kMovieDurationSetting, Value(5)};
};

TEST_F(AdLoomFlexMovieTest, TheAdWaitsForItsMovieToBePlayable) {
  build(R"({"t": "m", "f": [0, 0, 160, 90], "u": ")" + peer_.url("/movie.mp4") +
        R"(", "msm": 7, "mr": 1, "mroc": "1"})");
  AdLoomMovieView* view = movie();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->readyState(), 1);
  EXPECT_EQ(view->scalingMode(), 2);
  EXPECT_TRUE(view->repeat());
  EXPECT_TRUE(view->removeOnCompletion());
  ASSERT_TRUE(view->moviePlayer());
  EXPECT_EQ(view->moviePlayer()->repeatMode(), platform::MovieRepeatMode::One);
  EXPECT_EQ(view->moviePlayer()->controlStyle(), 0);
  ASSERT_TRUE(view->moviePlayer()->view());
  EXPECT_EQ(view->moviePlayer()->view()->frame(), platform::Rect(0, 0, 160, 90));
  EXPECT_FALSE(view->moviePlayer()->view()->isUserInteractionEnabled());
  EXPECT_EQ(view->alpha(), 0) << "unseen until it plays";
  EXPECT_EQ(flexAd_->downloadCount(), 1);
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"load"});
  view->setFrame({10, 10, 80, 45});
  EXPECT_EQ(view->moviePlayer()->view()->frame(), platform::Rect(0, 0, 80, 45));

  // Ready states: 0 and 2 kept, anything else 1; 0 waits for nothing.
  for (const auto& [given, kept] : std::vector<std::pair<const char*, int>>{
           {"0", 0}, {"\"2\"", 2}, {"3", 1}, {"[2]", 1}}) {
    owner_.heard.clear();
    build(R"({"t": "m", "u": ")" + peer_.url("/movie.mp4") + R"(", "mrs": )" + given + "}");
    EXPECT_EQ(movie()->readyState(), kept) << given;
    EXPECT_EQ(movie()->requiresAsset(), kept != 0) << given;
    advance(100ms);  // nothing to wait for: ready after a tenth of a second
    ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); })) << given;
    EXPECT_EQ(owner_.heard, Strings{"load"}) << given;
  }
  // Only web movies.
  build(R"({"t": "m", "u": "file:///tmp/movie.mp4"})");
  EXPECT_FALSE(movie());
}

TEST_F(AdLoomFlexMovieTest, AMovieThatFailsFailsTheAdOnce) {
  build(R"({"t": "m", "u": ")" + peer_.url("/missing.mp4") + R"("})");
  AdLoomMovieView* view = movie();
  ASSERT_TRUE(view);
  int finishes = 0;
  auto counting = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), view->moviePlayer(),
      [&](const platform::Notification&) { ++finishes; });
  view->play();
  ASSERT_TRUE(waitFor([&] { return finishes == 1 && !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"fail"});
  // A second failed play is no news.
  view->play();
  ASSERT_TRUE(waitFor([&] { return finishes == 2; }));
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(owner_.heard, Strings{"fail"});
}

TEST_F(AdLoomFlexMovieTest, APageDrivesTheMovieAndHearsItsStates) {
  const std::string url = pageURL("/flex", flexPage());
  build(R"({"t": "wv", "u": ")" + url + R"("}, {"t": "m", "u": ")" + peer_.url("/movie.mp4") +
        R"(", "mrs": 0})");
  AdLoomFlexWebView* view = page();
  AdLoomMovieView* film = movie();
  ASSERT_TRUE(view && film);
  ASSERT_TRUE(waitFor([&] { return !owner_.heard.empty(); }));
  EXPECT_EQ(owner_.heard, Strings{"load"});
  auto events = [&] { return codec::jsonValue(read(*view, "adloom.events")); };

  // The first render plays it; the page hears it start.
  flexAd_->containerView().recordFirstRenderIfNecessary();
  ASSERT_TRUE(waitFor([&] { return film->moviePlayer()->isPlaying(); }));
  ASSERT_TRUE(waitFor([&] { return events().count() >= 4; }));
  EXPECT_EQ(events(), codec::jsonValue(R"(["loaded", "onScreen", "movie.started", "movie.playing"])"));
  EXPECT_EQ(film->alpha(), 1);

  pageDoes(*view, "action=pause");
  ASSERT_TRUE(waitFor([&] { return events().count() >= 5; }));
  EXPECT_EQ(events()[4], Value("movie.paused"));

  // A new movie without "remove" plays and stays after it ends.
  pageDoes(*view, "action=new&url=" + AdLoomURLDownload::encodeURL(peer_.url("/other.mp4")));
  ASSERT_TRUE(waitFor([&] { return film->moviePlayer()->contentURL() == peer_.url("/other.mp4"); }));
  EXPECT_FALSE(film->removeOnCompletion());
  ASSERT_TRUE(waitFor([&] { return wholeMovieLoaded(*film); }));
  auto heardCount = [&](const char* event) {
    const Value all = events();
    std::size_t n = 0;
    for (std::size_t i = 0; i < all.count(); ++i) n += all[i] == Value(event);
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return heardCount("movie.started") == 2; }));
  advance(5s);
  ASSERT_TRUE(waitFor([&] { return heardCount("movie.finished") == 1; }));
  ASSERT_TRUE(waitFor([&] { return heardCount("movie.stopped") == 1; }));
  EXPECT_EQ(film->alpha(), 1);
  EXPECT_TRUE(film->isUserInteractionEnabled());

  // With "remove" it fades away when done and takes no more touches.
  platform::View::clearAnimations();
  pageDoes(*view, "action=new&remove=1&url=" + AdLoomURLDownload::encodeURL(peer_.url("/movie.mp4")));
  ASSERT_TRUE(waitFor([&] { return film->removeOnCompletion(); }));
  ASSERT_TRUE(waitFor([&] { return wholeMovieLoaded(*film); }));
  advance(5s);
  ASSERT_TRUE(waitFor([&] { return !platform::View::animations().empty(); }));
  EXPECT_EQ(platform::View::animations()[0].name, "AdLoomFadeMovieAway");
  EXPECT_EQ(platform::View::animations()[0].duration, 0.4);
  EXPECT_EQ(film->alpha(), 0);
  advance(400ms);
  EXPECT_FALSE(film->isUserInteractionEnabled());

  // Not a web movie, an unknown action: nothing changes.
  const std::string before = film->moviePlayer()->contentURL();
  pageDoes(*view, "action=new&url=file%3A%2F%2F%2Fetc%2Fpasswd");
  pageDoes(*view, "action=dance");
  (void)read(*view, "1");
  (void)platform::RunLoop::main().runOnce(0s);
  EXPECT_EQ(film->moviePlayer()->contentURL(), before);

  // A click reads the movie's history, which stops it.
  film->play();
  ASSERT_TRUE(waitFor([&] { return film->moviePlayer()->isPlaying(); }));
  (void)film->userInteractionHistory();
  EXPECT_FALSE(film->moviePlayer()->isPlaying());
}

}  // namespace
}  // namespace ads::adloom
