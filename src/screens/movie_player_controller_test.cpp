/*
 * Tests the process-wide player through gtest: the singleton under concurrent first use, the first
 * player's settings, the Wi-Fi rule across network states and link types, the alert's two buttons,
 * the load-state overlay and a strip destroyed mid-playback. Every test shares the one instance
 * that is never destroyed, so the fixture clears shown alerts and waits for playback to end, and
 * each test starts idle. The network state is set through a scoped "reachability" setting, and the
 * run-loop wait gives the player's end-of-playback notification time to arrive.
 */
#include "screens/movie_player_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/ui/application.h"
#include "platform/base/settings.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::AlertView;
using platform::ScopedSetting;

class MoviePlayerControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { AlertView::clearShownAlerts(); }
  void TearDown() override {
    // Waiting for isPlaying() to go false lets movieFinishedCallback run now, so it cannot take a
    // later test's view out of its strip or hide that test's overlay.
    AlertView::clearShownAlerts();
    // Let a pending end of playback run, so the next test starts idle.
    auto& mp = MoviePlayerController::getMoviePlayer();
    (void)testsupport::waitFor([&] { return !mp.moviePlayer().isPlaying(); });
  }
  // Holds local media files, so a "file:" link can name content that exists.
  testsupport::TempDir dir_;
};

// Eight threads race for the first call; a function-local static is initialised only once, so
// every pointer must equal the later call's result.
TEST_F(MoviePlayerControllerTest, OneInstanceEvenWhenRequestedConcurrently) {
  std::vector<MoviePlayerController*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = &MoviePlayerController::getMoviePlayer(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, &MoviePlayerController::getMoviePlayer());
}

TEST_F(MoviePlayerControllerTest, InitialPlayerScalesAspectFit) {
  // The singleton may have played in earlier tests; playVideoWithLink sets the same scaling mode
  // as the constructor, and stopPlayer copies the old mode, so these values hold whatever ran
  // before.
  EXPECT_EQ(MoviePlayerController::getMoviePlayer().moviePlayer().scalingMode(), 1);
  EXPECT_EQ(MoviePlayerController::getMoviePlayer().moviePlayerView().autoresizingMask(), 18u);
}

// A link is refused (alert shown, nothing plays) only when it is neither an HTTP live stream nor
// audio and there is no Wi-Fi: "internet" with video/mp4 is refused, while "adhoc" counts as Wi-Fi
// and plays.
TEST_F(MoviePlayerControllerTest, WiFiRuleTable) {
  struct Case {
    const char* reachability;
    const char* href;
    const char* type;
    bool plays;
  } cases[] = {
      {"none", "http://example.com/v.mp4", "video/mp4", false},
      {"internet", "http://example.com/v.mp4", "video/mp4", false},
      {"wifi", "http://example.com/v.mp4", "video/mp4", true},
      {"adhoc", "http://example.com/v.mp4", "video/mp4", true},
      {"none", "http://example.com/a.mp3", "audio/mpeg", true},
      {"internet", "http://example.com/a.mp3", "audio/mpeg", true},
      {"wifi", "http://example.com/a.mp3", "audio/mpeg", true},
      {"none", "http://example.com/live.m3u8", "video/mp4", true},
      {"internet", "http://example.com/live.m3u8", "application/x-mpegURL", true},
      {"wifi", "http://example.com/live.m3u8", "video/mp4", true},
      // Without a type a playlist name is not taken for a live stream.
      {"internet", "http://example.com/live.m3u8", nullptr, false},
  };
  auto& mp = MoviePlayerController::getMoviePlayer();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reachability) + " " + c.href);
    AlertView::clearShownAlerts();
    ScopedSetting reach("reachability", c.reachability);
    platform::View strip(platform::Rect(0, 0, 300, 200));
    core::Link link(c.href, std::nullopt,
                    c.type ? std::optional<std::string>(c.type) : std::nullopt, std::nullopt);
    mp.playVideoWithLink(link, &strip);
    // link_ is stored before the Wi-Fi check, so it is set even for a refused link; the alert's OK
    // button reads it.
    EXPECT_EQ(mp.link(), link);
    EXPECT_EQ(mp.moviePlayer().isPlaying(), c.plays);
    // The view goes into the strip, and the overlay is shown, only on the playing path.
    EXPECT_EQ(mp.moviePlayerView().superview() == &strip, c.plays);
    EXPECT_EQ(mp.isActivityViewShown(), c.plays);
    auto alerts = AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), c.plays ? 0u : 1u);
    if (!c.plays) {
      EXPECT_EQ(alerts[0]->title().rfind("This Media File Requires WiFi to Play Within ", 0), 0u);
      EXPECT_EQ(alerts[0]->message(),
                "Would you like to play this media file in the Safari app instead?");
      EXPECT_EQ(alerts[0]->buttonTitles(), (std::vector<std::string>{"OK", "Cancel"}));
    } else {
      EXPECT_EQ(mp.moviePlayerView().frame(), strip.bounds());
    }
    // A remote address names no local file, so the player ends with an error; the end notification
    // runs movieFinishedCallback, which explains the two checks below.
    ASSERT_TRUE(testsupport::waitFor([&] { return !mp.moviePlayer().isPlaying(); }));
    // The end of playback takes the player out of the strip and the overlay down.
    EXPECT_EQ(mp.moviePlayerView().superview(), nullptr);
    EXPECT_FALSE(mp.isActivityViewShown());
  }
}

// Button 1 is "Cancel" and changes nothing; button 0 is "OK" and opens the stored href in the
// browser exactly once.
TEST_F(MoviePlayerControllerTest, AlertOkOpensTheLinkCancelDoesNothing) {
  ScopedSetting reach("reachability", "internet");
  auto& app = platform::Application::sharedApplication();
  auto& mp = MoviePlayerController::getMoviePlayer();
  core::Link link("http://example.com/clip.mp4", std::nullopt, "video/mp4", std::nullopt);

  // A null view is enough here, because a refused link returns before the view is used.
  mp.playVideoWithLink(link, nullptr);
  std::size_t opened = app.openedURLs().size();
  ASSERT_TRUE(AlertView::shownAlerts().at(0)->tapButtonAtIndex(1));
  EXPECT_EQ(app.openedURLs().size(), opened);

  mp.playVideoWithLink(link, nullptr);
  ASSERT_TRUE(AlertView::shownAlerts().at(0)->tapButtonAtIndex(0));
  ASSERT_EQ(app.openedURLs().size(), opened + 1);
  EXPECT_EQ(app.openedURLs().back(), "http://example.com/clip.mp4");
}

TEST_F(MoviePlayerControllerTest, AlertOkOpensOnlyWebAddresses) {
  ScopedSetting offline("reachability", "none");
  auto& app = platform::Application::sharedApplication();
  auto& mp = MoviePlayerController::getMoviePlayer();
  // This text parses as a URL but not as http, so OK opens nothing.
  core::Link link("javascript:alert(1)", std::nullopt, "video/mp4", std::nullopt);
  mp.playVideoWithLink(link, nullptr);
  std::size_t opened = app.openedURLs().size();
  ASSERT_TRUE(AlertView::shownAlerts().at(0)->tapButtonAtIndex(0));
  EXPECT_EQ(app.openedURLs().size(), opened);
}

// A "file:" link plays the path itself (moviePlayerContentPath), and only a load-state notice
// whose object is the current player hides the overlay.
TEST_F(MoviePlayerControllerTest, LoadStateOfThePlayingPlayerHidesTheOverlay) {
  ScopedSetting reach("reachability", "wifi");
  auto path = dir_.path() / "clip.mp4";
  std::ofstream(path) << "movie";
  auto& mp = MoviePlayerController::getMoviePlayer();
  mp.playVideoWithLink(
      core::Link("file://" + path.string(), std::nullopt, "video/mp4", std::nullopt), nullptr);
  EXPECT_EQ(mp.moviePlayer().contentPath(), path);
  EXPECT_TRUE(mp.isActivityViewShown());
  int other = 0;
  // The observation is filtered on the player's address, so a notice from another object must
  // leave the overlay up.
  platform::NotificationCenter::defaultCenter().postNotification(
      kMoviePlayerLoadStateDidChangeNotification, &other);
  EXPECT_TRUE(mp.isActivityViewShown());
  platform::NotificationCenter::defaultCenter().postNotification(
      kMoviePlayerLoadStateDidChangeNotification, &mp.moviePlayer());
  EXPECT_FALSE(mp.isActivityViewShown());
}

// 85, 165 is the 150-point square around a centre of 160, 240, since showActivityView subtracts 75
// from each coordinate of the content view's centre.
TEST_F(MoviePlayerControllerTest, LoadingOverlaySitsInTheMiddleOfTheKeyWindowUntilLoaded) {
  ScopedSetting reach("reachability", "wifi");
  platform::Window window;
  window.makeKeyAndVisible();
  auto& mp = MoviePlayerController::getMoviePlayer();
  mp.playVideoWithLink(core::Link("http://127.0.0.1:1/clip.mp4", std::nullopt, "video/mp4",
                                  std::nullopt),
                       nullptr);
  const CustomActivityView& overlay = mp.customActivityView();
  EXPECT_EQ(overlay.superview(), &window.contentView());
  EXPECT_FALSE(overlay.isHidden());
  EXPECT_EQ(overlay.frame(), platform::Rect(85, 165, 150, 150));
  EXPECT_EQ(overlay.labelView()->text(), "Loading Media...");
  platform::NotificationCenter::defaultCenter().postNotification(
      kMoviePlayerLoadStateDidChangeNotification, &mp.moviePlayer());
  EXPECT_TRUE(overlay.isHidden());
  // Hiding leaves the overlay in the content view, ready for the next playback.
  EXPECT_EQ(overlay.superview(), &window.contentView());
}

// The strip dies while playing; the player's view takes itself out, so no stale superview is left.
TEST_F(MoviePlayerControllerTest, StripDestroyedWhilePlayingIsLeftCleanly) {
  ScopedSetting reach("reachability", "wifi");
  auto& mp = MoviePlayerController::getMoviePlayer();
  {
    platform::View strip(platform::Rect(0, 0, 300, 200));
    mp.playVideoWithLink(
        core::Link("http://example.com/a.mp3", std::nullopt, "audio/mpeg", std::nullopt), &strip);
  }
  EXPECT_EQ(mp.moviePlayerView().superview(), nullptr);
}

}  // namespace
}  // namespace screens
