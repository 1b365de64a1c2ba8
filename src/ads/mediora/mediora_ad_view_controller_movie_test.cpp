/*
 * Tests of MedioraAdViewController's embedded movie: which URLs get played, where the overlay bar
 * goes, how touches are tracked and how the movie is released. The fixture makes the ad folder
 * "ad-m" holding m.mp4, a key window of its own, the older player and a 10 s movie on a virtual
 * clock. Each test calls createAndPlayVideo and then reads the controller's accessors. TearDown
 * presses Done and turns the run loop once, so a player handed to releaseLater is dropped before
 * the server stops.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mediora_cache_fixture.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/settings.h"
#include "platform/base/string_utils.h"
#include "platform/device/device_settings.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_bar.h"
#include "support/http_test_server.h"
#include "support/run_loop_wait.h"

namespace ads::mediora {
namespace {

using platform::Dictionary;
using platform::Value;

// Movies an ad plays over the app, with the older player (which has a window of its own
// while it plays); movies last 10 s of the virtual clock.
class EmbeddedMovieTest : public testing::MedioraCacheTest {
 protected:
  void SetUp() override {
    MedioraCacheTest::SetUp();
    // The fixture's window is up and key before any movie, so the older player's window makes a
    // second one, which createAndPlayVideo needs before it lays the bar.
    window_.makeKeyAndVisible();
    makeAdFolder("ad-m");
    // A real file, so both the file URL and the bare name "m.mp4" resolve to something the player
    // can open.
    std::ofstream(folder() / "m.mp4") << "movie";
    // The cases below expect a bare name to resolve inside folder(), the folder of this ad ID.
    controller_.setAd(MMCachedAd(Dictionary{{"adID", "ad-m"}}));
  }
  void TearDown() override {
    // Done releases whatever movie a test left playing; it does nothing when none is left.
    controller_.doneButtonAction();
    // A zero-length turn runs the deferred releases, so the player and its window are gone before
    // the server and the base fixture tear down.
    platform::RunLoop::current().runOnce(platform::Duration::zero());
    server_.stop();
    MedioraCacheTest::TearDown();
  }
  std::filesystem::path folder() const { return MedioraAdServer::cachedAdsFolderPath() / "ad-m"; }

  // The navigation bar of the overlay.
  platform::NavigationBar* bar() {
    platform::View* overlay = controller_.embeddedMovieOverlayView();
    if (!overlay || overlay->subviews().empty()) return nullptr;
    // createAndPlayVideo adds only the navigation bar to the overlay, so it is the first subview.
    return dynamic_cast<platform::NavigationBar*>(overlay->subviews().front());
  }

  platform::VirtualClock clock_;
  // Each ScopedSetting holds its value for the test's lifetime; these are declared before window_
  // and controller_, so they are set before those are built and outlive them.
  platform::ScopedSetting oldPlayer_{platform::kMoviePlayerInterfaceSetting, Value("old")};
  platform::ScopedSetting duration_{platform::kMovieDurationSetting, Value(10.0)};
  platform::Window window_;
  MedioraAdViewController controller_;
  testsupport::HttpTestServer server_;
};

TEST_F(EmbeddedMovieTest, MoviesAreWebURLsOrFilesOfTheAd) {
  ASSERT_TRUE(server_.start());
  struct Case {
    std::string url;
    std::string playsURL;
    std::filesystem::path playsFile;
  };
  const std::string web = server_.url("/m.mp4");
  // The same web URL with its scheme in capitals, to check that the http prefix test ignores case.
  const std::string shouted = "HTTP://" + web.substr(std::string("http://").size());
  // A refused URL still gets a player with an empty path: "../m.mp4" leaves the folder, the file
  // URL is outside the ad's folder, and "httpx" passes the http prefix test but
  // createWithContentURL refuses it.
  const Case cases[] = {
      {shouted, shouted, {}},  // remote whatever its case
      {platform::URL::fileURL(folder() / "m.mp4"), "", folder() / "m.mp4"},
      {"m.mp4", "", folder() / "m.mp4"},
      {"../m.mp4", "", {}},
      {"file:///etc/passwd", "", {}},
      {"httpx://127.0.0.1/m.mp4", "", {}},
  };
  for (const auto& c : cases) {
    controller_.createAndPlayVideo(c.url);
    // A player exists for every case, refused ones included, because createAndPlayVideo falls back
    // to an empty path.
    ASSERT_TRUE(controller_.embeddedMoviePlayer()) << c.url;
    const platform::MoviePlayer& player = *controller_.embeddedMoviePlayer();
    EXPECT_EQ(controller_.embeddedMovieURL(), c.url);
    // Both sides are lowercased, so the check does not depend on the case the player keeps.
    EXPECT_EQ(platform::lowercase(player.contentURL()), platform::lowercase(c.playsURL)) << c.url;
    EXPECT_EQ(player.contentPath(), c.playsFile) << c.url;
    EXPECT_EQ(player.movieControlMode(), 2) << c.url;
    EXPECT_EQ(player.backgroundColor(), (platform::MoviePlayer::Color{0, 0, 0, 1})) << c.url;
    // Done releases the player before the next case, so each case starts with none.
    controller_.doneButtonAction();
    EXPECT_FALSE(controller_.embeddedMoviePlayer()) << c.url;
  }
  // Only the bare-name branch logs "Movie Path".
  EXPECT_TRUE(log_.contains("Movie Path " + (folder() / "m.mp4").string()));
}

// With a file, the older player's window is up as soon as play() returns, so there are two windows
// and the bar goes over the key window at once.
TEST_F(EmbeddedMovieTest, AnAdsMovieShowsItsBarOverThePlayersWindowAtOnce) {
  controller_.createAndPlayVideo("m.mp4");
  platform::MoviePlayer* player = controller_.embeddedMoviePlayer();
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->window());  // the older player's window is up and key
  auto& app = platform::Application::sharedApplication();
  ASSERT_EQ(app.windows().size(), 2u);
  platform::View* overlay = controller_.embeddedMovieOverlayView();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->superview(), &app.keyWindow()->contentView());
  // The overlay is built with the main screen's bounds.
  EXPECT_EQ(overlay->frame(), app.mainScreenBounds());
  ASSERT_TRUE(bar());
  EXPECT_EQ(bar()->title(), "Advertisement");
  EXPECT_EQ(bar()->bounds().size, (platform::Size{480, 44}));
  EXPECT_EQ(bar()->tintColor(), platform::Color::blackColor());
  // The player's window reports its touches to the controller.
  EXPECT_EQ(MMTouchTracking::entriesForView(player->window()->contentView()).size(), 1u);

  // Done stops the movie and takes the bar away.
  platform::View& movieView = player->window()->contentView();
  ASSERT_TRUE(controller_.navigationItem().rightBarButtonItem());
  // tap() runs the Done closure, which calls doneButtonAction only while the controller is alive.
  EXPECT_TRUE(controller_.navigationItem().rightBarButtonItem()->tap());
  EXPECT_FALSE(controller_.embeddedMoviePlayer());
  EXPECT_FALSE(controller_.embeddedMovieOverlayView());
  (void)movieView;
}

// A web movie's player window appears only after loading, so the bar waits for the key-window
// announcement.
TEST_F(EmbeddedMovieTest, AWebMovieGoesUnderItsBarWhenThePlayersWindowIsKeyAndEndsByItself) {
  ASSERT_TRUE(server_.start());
  testsupport::HttpTestReply movie;
  movie.headers = {{"Content-Type", "video/mp4"}};
  movie.body = "movie";
  server_.route("GET", "/m.mp4", movie);
  auto& app = platform::Application::sharedApplication();
  std::vector<std::string> keyed;
  auto watch = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kWindowDidBecomeKeyNotification), nullptr,
      [&](const platform::Notification&) {
        // The bar is laid over the new key window when it is announced, not before.
        platform::View* overlay = controller_.embeddedMovieOverlayView();
        // The test's observer is added before createAndPlayVideo; "key" means the overlay had no
        // superview yet when the announcement reached it.
        keyed.push_back(overlay && overlay->superview() ? "bar already up" : "key");
      });
  controller_.createAndPlayVideo(server_.url("/m.mp4"));
  // waitFor turns the run loop until the player's window has come up.
  ASSERT_TRUE(testsupport::waitFor([&] { return app.windows().size() == 2; }));
  EXPECT_EQ(keyed, std::vector<std::string>{"key"});
  ASSERT_TRUE(controller_.embeddedMovieOverlayView());
  EXPECT_EQ(controller_.embeddedMovieOverlayView()->superview(), &app.keyWindow()->contentView());
  // The movie plays its 10 s once loaded, and ends: the player goes.
  platform::MoviePlayer* player = controller_.embeddedMoviePlayer();
  ASSERT_TRUE(player);
  // The movie must be playable through before the virtual clock can run it to its end.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return (player->loadState() & platform::kMovieLoadStatePlaythroughOK) != 0; }));
  // 11 s is past the 10 s duration, so the finish notification gets posted and
  // releaseEmbeddedMovie runs.
  testsupport::advanceInSteps(clock_, std::chrono::seconds(11));
  ASSERT_TRUE(testsupport::waitFor([&] { return controller_.embeddedMoviePlayer() == nullptr; }));
  EXPECT_FALSE(controller_.embeddedMovieOverlayView());
  // The player was handed to releaseLater; this turn drops it and its window, leaving one window.
  platform::RunLoop::current().runOnce(platform::Duration::zero());
  EXPECT_EQ(app.windows().size(), 1u);
}

// The newer player has no window, so there is one window: the overlay is built but never added to
// a superview, and touches are tracked on the player's own view.
TEST_F(EmbeddedMovieTest, WithOneWindowAnAdsMovieLeavesTheBarAside) {
  platform::ScopedSetting newer(platform::kMoviePlayerInterfaceSetting, Value("new"));
  controller_.createAndPlayVideo("m.mp4");
  ASSERT_TRUE(controller_.embeddedMoviePlayer());
  EXPECT_EQ(platform::Application::sharedApplication().windows().size(), 1u);
  ASSERT_TRUE(controller_.embeddedMovieOverlayView());
  EXPECT_FALSE(controller_.embeddedMovieOverlayView()->superview());
  ASSERT_TRUE(controller_.embeddedMoviePlayer()->view());
  EXPECT_EQ(MMTouchTracking::entriesForView(*controller_.embeddedMoviePlayer()->view()).size(), 1u);
}

}  // namespace
}  // namespace ads::mediora
