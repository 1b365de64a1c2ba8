/*
 * Tests the movie ad controller inside a real ad view on a virtual clock, with the older player
 * generation and 10-second movies unless a test sets otherwise. The fixture caches ad "movie-1"
 * with main file m.mp4 written into its folder, shows it through prepareWithSlotType, and plays it
 * with displayInterstitial. It records each controller notification in the order posted and keeps
 * the event carried by the viewed notification, while a delegate records interstitial and
 * full-screen callbacks. Tests cover URL resolution and refusal, the loading and playing events,
 * the bar's geometry, the single stop at the movie's end or on "Done", the web movie's wait for a
 * key window, the newer player's view and destruction during play.
 */
#include "ads/mediora/mm_movie_ad_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numbers>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_bar.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Value;

// Hears the interstitial's coming and going.
struct InterstitialDelegate : MedioraAdViewDelegate {
  // Callback names in arrival order, which the tests compare as a whole.
  std::vector<std::string> heard;
  void adViewWillDisplayInterstitial(MedioraAdView&) override { heard.push_back("willDisplay"); }
  void adViewDidDisplayInterstitial(MedioraAdView&) override { heard.push_back("didDisplay"); }
  void adViewWillDismissInterstitial(MedioraAdView&) override { heard.push_back("willDismiss"); }
  void adViewDidDismissInterstitial(MedioraAdView&) override { heard.push_back("didDismiss"); }
  void adViewWillStartFullScreen(MedioraAdView&) override { heard.push_back("startFullScreen"); }
  void adViewDidEndFullScreen(MedioraAdView&) override { heard.push_back("endFullScreen"); }
};

// Movie ads in a real ad view on the virtual clock. The player is the older generation
// unless a test says otherwise; movies last 10 s.
class MMMovieAdViewControllerTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    startTracking();
    // window_ is key before any ad shows, so it is the window the tests expect to be key again
    // after the collapse.
    window_.makeKeyAndVisible();
    for (std::string_view name : {AdVCDidLoad, AdVCDidUnload, AdVCAnimationDidStart,
                                  AdVCAnimationDidEnd, AdVCAdViewedNotification}) {
      // Records each name in posting order. For the viewed notification it also decodes the event
      // from userInfo, so tests can read its exit code and collapse time.
      observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          std::string(name), nullptr, [this](const platform::Notification& n) {
            posted_.push_back(n.name);
            if (n.name == AdVCAdViewedNotification)
              viewed_ = MedioraEvent::fromValue(n.userInfo["MMAdEvent"]);
          }));
    }
    // Clearing here means animations() in a test holds only what that test's ad started.
    platform::View::clearAnimations();
  }
  void TearDown() override {
    // The controller and the delegate are detached before the ad view goes.
    if (view_) {
      view_->setAdVC(nullptr);
      view_->setDelegate(nullptr);
    }
    view_.reset();
    observations_.clear();
    // One run-loop pass lets whatever was queued with releaseLater go before the cache is torn
    // down and the member settings are restored.
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    platform::View::clearAnimations();
    MedioraCacheTest::TearDown();
  }

  void advance(double seconds) {
    // Steps the virtual clock so that timers and each movie's 10-second end fire along the way.
    testsupport::advanceInSteps(clock_, platform::durationFromSeconds(seconds));
  }

  std::filesystem::path folder() const { return MedioraAdServer::cachedAdsFolderPath() / "movie-1"; }

  // Caches a movie ad whose main file lies in its folder.
  void cache(Dictionary more = {}) {
    more.insert_or_assign("adID", "movie-1");
    more.insert_or_assign("adSlotType", 7);
    more.insert_or_assign("avcClassName", "MMMovieAdViewController");
    // Tests may override mainFile, for example with "../m.mp4" to get a refused movie.
    if (!more.contains("mainFile")) more.insert_or_assign("mainFile", "m.mp4");
    ASSERT_TRUE(MMCachedAdDatabase::init()->insertCachedAd(MMCachedAd(more)));
    makeAdFolder("movie-1");
    // A few bytes stand in for the movie. Its 10-second length comes from the duration setting,
    // not from the file.
    std::ofstream(folder() / "m.mp4") << "movie";
  }

  // Shows the cached movie ad's controller in a new ad view.
  MMMovieAdViewController* show() {
    view_ = std::make_unique<MedioraAdView>(Rect(0, 0, 320, 50));
    window_.contentView().addSubview(*view_);
    view_->setDelegate(&delegate_);
    EXPECT_TRUE(view_->prepareWithSlotType(7, "iphone_Movie", std::nullopt, std::nullopt, true));
    // Null if the ad view built a controller of another class, which each test asserts against.
    return dynamic_cast<MMMovieAdViewController*>(view_->adVC());
  }

  // The ad view shows the movie ad as an interstitial: it tells its delegate around
  // playing the movie.
  void playAsInterstitial(MMMovieAdViewController& controller) {
    ASSERT_EQ(view_->adVC(), &controller);
    view_->displayInterstitial();
  }

  static bool shows(const platform::View& parent, const platform::View* child) {
    // Only direct children count.
    const auto& subviews = parent.subviews();
    return std::find(subviews.begin(), subviews.end(), child) != subviews.end();
  }

  platform::VirtualClock clock_;
  // Each ScopedSetting restores its setting when the fixture goes. A test can override one with a
  // local ScopedSetting, as the newer-player test does.
  platform::ScopedSetting oldPlayer_{platform::kMoviePlayerInterfaceSetting, Value("old")};
  platform::ScopedSetting duration_{platform::kMovieDurationSetting, Value(10.0)};
  platform::Window window_;
  InterstitialDelegate delegate_;
  std::unique_ptr<MedioraAdView> view_;
  std::vector<platform::NotificationCenter::Observation> observations_;
  std::vector<std::string> posted_;
  std::optional<MedioraEvent> viewed_;
};

TEST_F(MMMovieAdViewControllerTest, MadeByClassNameAndForMovieAds) {
  // Both factory paths, by class name and by ad type, must yield this class.
  for (const auto& made : {MedioraAdViewController::controllerOfClass("MMMovieAdViewController"),
                           MedioraAdViewController::adViewControllerOfType(10)})
    EXPECT_NE(dynamic_cast<MMMovieAdViewController*>(made.get()), nullptr);
}

TEST_F(MMMovieAdViewControllerTest, TheMovieURLIsAWebURLAFileOfTheAdOrTheAdsMainFile) {
  cache();
  makeAdFolder("other");
  const std::string inFolder = platform::URL::fileURL(folder() / "m.mp4");
  // A bare name maps to this same URL, whatever its text.
  const std::string mainFile = inFolder;
  struct Case {
    std::string text;
    std::string adMainFile;
    std::optional<std::string> url;
    bool local;
  };
  // http is matched in any case. A path that climbs by ".." into the existing sibling folder
  // "other" is still refused.
  const Case cases[] = {
      {"HTTP://example.com/m.mp4", "m.mp4", "HTTP://example.com/m.mp4", false},
      {"https://example.com/m.mp4", "m.mp4", "https://example.com/m.mp4", false},
      {inFolder, "m.mp4", inFolder, true},
      {platform::URL::fileURL(folder() / "../other/m.mp4"), "m.mp4", std::nullopt, true},
      {"file:///etc/passwd", "m.mp4", std::nullopt, true},
      // A bare name always plays the ad's own file.
      {"m.mp4", "m.mp4", mainFile, true},
      {"trailer.mov", "m.mp4", mainFile, true},
      {"m.mp4", "../m.mp4", std::nullopt, true},
  };
  // Each case gets a fresh controller. isMovielocal is process-wide, but setMovieURLString
  // rewrites it, so it reflects the current case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.adMainFile);
    MMMovieAdViewController controller;
    MMCachedAd ad(Dictionary{{"adID", "movie-1"}, {"mainFile", c.adMainFile}});
    controller.setAd(ad);
    controller.setMovieURLString(c.text);
    EXPECT_EQ(controller.movieURL(), c.url);
    EXPECT_EQ(MMMovieAdViewController::isMovielocal(), c.local);
    ASSERT_NE(controller.moviePlayer(), nullptr);  // refused: a player with nothing to play
    EXPECT_EQ(controller.moviePlayer()->movieControlMode(), 2);
    EXPECT_EQ(controller.moviePlayer()->scalingMode(), 1);
    EXPECT_EQ(controller.moviePlayer()->backgroundColor(), (platform::MoviePlayer::Color{0, 0, 0, 1}));
  }
}

TEST_F(MMMovieAdViewControllerTest, LoadingPreparesTheMainFileAndPlayingLoadsTheAd) {
  // adVersion 4 should show up as the event's MMAdVersion string.
  cache({{"adVersion", 4}});
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->movieURLString(), "m.mp4");
  ASSERT_NE(controller->moviePlayer(), nullptr);
  EXPECT_EQ(controller->moviePlayer()->contentPath(), folder() / "m.mp4");
  // Nothing plays, and nothing counts as loaded, before the ad view plays it.
  EXPECT_FALSE(controller->moviePlayer()->isPlaying());
  EXPECT_FALSE(controller->loaded());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(delegate_.heard.empty());

  playAsInterstitial(*controller);
  // Both posts come only from displayInterstitial, and the animation start comes before the load.
  EXPECT_EQ(posted_, (std::vector<std::string>{"AdVCAnimationDidStart", "MMADDidLoad"}));
  EXPECT_TRUE(controller->loaded());
  EXPECT_TRUE(MMMovieAdViewController::movieNotShutDown());
  ASSERT_TRUE(controller->event());
  EXPECT_EQ(controller->event()->eventKey(), "MMAdViewed");
  const Value strings(controller->event()->strings());
  EXPECT_EQ(strings["MMAdID"].stringValue(), "movie-1");
  EXPECT_EQ(strings["MMAdSlot"].stringValue(), "iphone_Movie");
  EXPECT_EQ(strings["MMAdVersion"].stringValue(), "4");
  // While the movie plays, the exit code is 6. It becomes 3 only when the movie stops, as the
  // end-of-movie test checks.
  EXPECT_EQ(Value(controller->event()->numbers())["MMAdExit"].intValue(), 6);
  EXPECT_EQ(delegate_.heard,
            (std::vector<std::string>{"willDisplay", "startFullScreen", "didDisplay"}));

  // The older player plays in its own window, made key: the movie's view and the "Done"
  // bar lie over it at once.
  platform::MoviePlayer& player = *controller->moviePlayer();
  EXPECT_TRUE(player.isPlaying());
  ASSERT_NE(player.window(), nullptr);
  EXPECT_TRUE(player.window()->isKeyWindow());
  platform::View& content = player.window()->contentView();
  EXPECT_TRUE(shows(content, controller->view()));
  ASSERT_NE(controller->overlayView(), nullptr);
  EXPECT_TRUE(shows(content, controller->overlayView()));
  // The touch registry holds one entry, on the player's window, covering its whole bounds.
  const auto entries = MMTouchTracking::entriesForView(content);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].object, controller);
  EXPECT_EQ(entries[0].rect, content.bounds());
}

TEST_F(MMMovieAdViewControllerTest, TheDoneBarLiesAlongTheRightEdgeForLandscape) {
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  const platform::View& overlay = *controller->overlayView();
  EXPECT_EQ(overlay.frame().size, (platform::Size{480, 44}));
  ASSERT_EQ(overlay.subviews().size(), 1u);
  const auto* bar = dynamic_cast<const platform::NavigationBar*>(overlay.subviews()[0]);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Advertisement");
  EXPECT_EQ(bar->tintColor(), platform::Color::blackColor());
  EXPECT_EQ(bar->bounds(), Rect(0, 0, 480, 44));
  // A quarter turn, then moved by (220, -60) along the turned axes: the bar's middle
  // lands near the screen's right edge, halfway down.
  const platform::AffineTransform t = overlay.transform();
  // A quarter turn gives a=0, b=1, c=-1, d=0. Turning the move (220, -60) gives tx = 0·220 −
  // 1·(−60) = 60 and ty = 1·220 + 0·(−60) = 220.
  EXPECT_NEAR(t.a, 0, 1e-6);
  EXPECT_NEAR(t.b, 1, 1e-6);
  EXPECT_NEAR(t.c, -1, 1e-6);
  EXPECT_NEAR(t.d, 0, 1e-6);
  EXPECT_NEAR(t.tx, 60, 1e-4);
  EXPECT_NEAR(t.ty, 220, 1e-4);
  ASSERT_TRUE(controller->navigationItem().rightBarButtonItem());
  EXPECT_EQ(controller->navigationItem().rightBarButtonItem()->systemItem(),
            platform::BarButtonItem::SystemItem::Done);
}

TEST_F(MMMovieAdViewControllerTest, TheEndOfTheMovieRecordsTheAdOnceAndUnloads) {
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  platform::Window* playerWindow = controller->moviePlayer()->window();
  ASSERT_NE(playerWindow, nullptr);
  posted_.clear();
  delegate_.heard.clear();

  // At 9.9 s into a 10 s movie nothing has happened; another 0.2 s crosses the end.
  advance(9.9);
  EXPECT_TRUE(posted_.empty());
  advance(0.2);
  EXPECT_EQ(delegate_.heard,
            (std::vector<std::string>{"willDismiss", "didDismiss", "endFullScreen"}));
  // Preparing the player told no one: the full screen the interstitial began has ended.
  EXPECT_EQ(view_->blockers(), 0);
  // The viewed notification precedes the animation-ended notification, because animationWillHalt
  // posts it during the stop.
  EXPECT_EQ(posted_, (std::vector<std::string>{"MMADAdViewedNotification", "AdVCAnimationDidEnd"}));
  ASSERT_TRUE(viewed_);
  const Value numbers(viewed_->numbers());
  EXPECT_EQ(numbers["MMAdExit"].intValue(), 3);
  // The collapse time is wall-clock seconds since 1970, allowed a 5 s margin.
  EXPECT_NEAR(numbers["MMAdCollapse"].doubleValue(), platform::Date::now().timeIntervalSince1970(), 5);

  EXPECT_FALSE(controller->loaded());
  EXPECT_FALSE(controller->animationIsRunning());
  EXPECT_FALSE(MMMovieAdViewController::movieNotShutDown());
  EXPECT_EQ(controller->moviePlayer(), nullptr);
  EXPECT_EQ(controller->movieURLString(), std::nullopt);
  EXPECT_EQ(controller->overlayView(), nullptr);
  EXPECT_EQ(controller->view()->superview(), nullptr);
  // The player's window is gone, and the test's window is key again.
  EXPECT_TRUE(window_.isKeyWindow());
  const auto& animations = platform::View::animations();
  ASSERT_FALSE(animations.empty());
  // This is the named animation from unloadAdViewController, lasting kCollapseDuration.
  EXPECT_EQ(animations.back().name, "collapse");
  EXPECT_DOUBLE_EQ(animations.back().duration, 1.0);

  // Nothing more happens: the ad stopped once.
  posted_.clear();
  // Twelve more seconds would pass the movie's length again, and a further stopAnimation must not
  // halt a second time.
  advance(12.0);
  controller->stopAnimation();
  EXPECT_TRUE(posted_.empty());
}

TEST_F(MMMovieAdViewControllerTest, DoneEndsTheMovieAsTheViewerLeftIt) {
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  // The test taps two seconds in, well before the movie's own 10 s end.
  advance(2.0);
  ASSERT_TRUE(controller->navigationItem().rightBarButtonItem());
  EXPECT_TRUE(controller->navigationItem().rightBarButtonItem()->tap());
  // The finish arrives through the run loop, so one pass is needed before the unload shows.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_FALSE(controller->loaded());
  EXPECT_EQ(controller->moviePlayer(), nullptr);
  EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "MMADAdViewedNotification"), 1);
}

TEST_F(MMMovieAdViewControllerTest, ARefusedMovieEndsAtOnceInsteadOfHanging) {
  cache({{"mainFile", "../m.mp4"}});
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  // 0.1 s is enough, because the empty player ends at once. The ad closes instead of staying full
  // screen.
  advance(0.1);
  EXPECT_FALSE(controller->loaded());
  EXPECT_FALSE(MMMovieAdViewController::movieNotShutDown());
  EXPECT_EQ(delegate_.heard.back(), "endFullScreen");
}

TEST_F(MMMovieAdViewControllerTest, AWebMovieLaysItsBarOverTheWindowThatBecomesKey) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply movie;
  // The body is 1000 bytes. The test only needs the request to arrive.
  movie.body = std::string(1000, 'm');
  server.route("GET", "/m.mp4", movie);
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  // The resource string replaces the main file and rebuilds the player before anything plays.
  controller->refreshWithResourceDict(Dictionary{{"movieURLString", server.url("/m.mp4")}});
  EXPECT_FALSE(MMMovieAdViewController::isMovielocal());
  ASSERT_NE(controller->moviePlayer(), nullptr);
  EXPECT_EQ(controller->moviePlayer()->contentURL(), server.url("/m.mp4"));
  playAsInterstitial(*controller);
  platform::Window* playerWindow = controller->moviePlayer()->window();
  ASSERT_NE(playerWindow, nullptr);
  // Without waiting for the timer, the player's window becoming key has already laid the bar.
  EXPECT_TRUE(shows(playerWindow->contentView(), controller->overlayView()));
  ASSERT_TRUE(testsupport::waitFor([&] { return server.requestCount() == 1; }));
  advance(3.0);  // the wait for a key window is over: the bar is not laid twice
  // Exactly one copy: laying the bar cancelled the timer, so the 3 s passing adds nothing.
  EXPECT_EQ(std::count(playerWindow->contentView().subviews().begin(),
                       playerWindow->contentView().subviews().end(), controller->overlayView()),
            1);
}

TEST_F(MMMovieAdViewControllerTest, TheNewerPlayersViewPlaysInsideTheAdOverTheKeyWindow) {
  // This local override of the interface setting selects the newer player for this test only.
  platform::ScopedSetting newer(platform::kMoviePlayerInterfaceSetting, Value("new"));
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  platform::View* playerView = controller->moviePlayer()->view();
  ASSERT_NE(playerView, nullptr);
  EXPECT_TRUE(shows(*controller->view(), playerView));
  // The player's view fills the controller's view.
  EXPECT_EQ(playerView->frame(), controller->view()->bounds());
  // With the newer player there is no second window, so the view and the bar go straight onto the
  // test's key window.
  EXPECT_TRUE(shows(window_.contentView(), controller->view()));
  EXPECT_TRUE(shows(window_.contentView(), controller->overlayView()));
  // For the newer player, the touch entry sits on its view rather than on a window.
  EXPECT_EQ(MMTouchTracking::entriesForView(*playerView).size(), 1u);
}

TEST_F(MMMovieAdViewControllerTest, AControllerGoingWhileItsMoviePlaysStopsIt) {
  cache();
  MMMovieAdViewController* controller = show();
  ASSERT_NE(controller, nullptr);
  playAsInterstitial(*controller);
  // The two windows are the test's window and the older player's window.
  ASSERT_EQ(platform::Application::sharedApplication().windows().size(), 2u);
  // Clearing the ad view's controller ends the controller while the movie plays. The player's
  // window leaves with it, and the destructor clears the shared flag.
  view_->setAdVC(nullptr);
  EXPECT_EQ(platform::Application::sharedApplication().windows().size(), 1u);
  EXPECT_FALSE(MMMovieAdViewController::movieNotShutDown());
  // Running past the movie's 10 s end must not reach the controller that is gone.
  advance(11.0);
}

}  // namespace
}  // namespace ads::mediora
