/*
 * Tests the base module screen as the root of a navigation controller, with a hidden 320 by 40
 * strip set as its audio view. It checks that the bar's hide and show animate once each and ignore
 * repeats, that every orientation is allowed, that audio plays inside the strip under the loading
 * overlay and tidies up at its end, that a new playback replaces the old player, that finish
 * notifications from other senders are ignored, and that video goes to a modal movie screen. It
 * also checks that a destroyed screen or strip breaks nothing. Audio comes from a small local
 * file, so playback ends by itself.
 */
#include "screens/master_controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/base/run_loop.h"
#include "screens/quarendale_movie_player_view_controller.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::NotificationCenter;
using platform::View;

class MasterControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Animations are recorded globally; clearing them lets each test count only its own.
    View::clearAnimations();
    screen_ = std::make_shared<MasterController>();
    nav_ = std::make_shared<platform::NavigationController>(screen_);
    (void)nav_->view();
    // The strip starts hidden, so a test can see playback reveal it and its end hide it again.
    strip_ = screen_->view()->addSubview(std::make_unique<View>(platform::Rect(0, 300, 320, 40)));
    strip_->setHidden(true);
    screen_->setAudioView(strip_);
  }
  // The shown-alert list is global; clearing it keeps alerts from one test out of the next.
  void TearDown() override { platform::AlertView::clearShownAlerts(); }

  // A file URL into the test's temporary directory, so the player reads local content and needs no
  // server.
  std::string audioFile() {
    auto path = dir_.path() / "clip.mp3";
    std::ofstream(path) << "audio";
    return "file://" + path.string();
  }

  testsupport::TempDir dir_;
  std::shared_ptr<MasterController> screen_;
  std::shared_ptr<platform::NavigationController> nav_;
  View* strip_ = nullptr;
};

TEST_F(MasterControllerTest, HidesAndShowsTheBarOnceEach) {
  auto& bar = nav_->navigationBar();
  float shownY = bar.frame().minY();
  float height = bar.bounds().height();

  // The second hide hits the isNavigationBarHidden_ guard, so the bar moves up by one height only
  // (minY becomes shownY - height) and only one animation is recorded; the same holds for show.
  screen_->hideNavigationBarView();
  screen_->hideNavigationBarView();
  EXPECT_TRUE(screen_->isNavigationBarHidden());
  EXPECT_FLOAT_EQ(bar.frame().minY(), shownY - height);

  screen_->showNavigationBarView();
  screen_->showNavigationBarView();
  EXPECT_FALSE(screen_->isNavigationBarHidden());
  EXPECT_FLOAT_EQ(bar.frame().minY(), shownY);

  ASSERT_EQ(View::animations().size(), 2u);
  EXPECT_EQ(View::animations()[0].name, "hideNavigationBarView");
  EXPECT_EQ(View::animations()[1].name, "showNavigationBarView");
  EXPECT_DOUBLE_EQ(View::animations()[0].duration, 1.0);
}

TEST_F(MasterControllerTest, ToggleAlternates) {
  auto& bar = nav_->navigationBar();
  float shownY = bar.frame().minY();
  screen_->toggleNavigationBarView();
  EXPECT_TRUE(screen_->isNavigationBarHidden());
  EXPECT_LT(bar.frame().minY(), shownY);
  screen_->toggleNavigationBarView();
  EXPECT_FALSE(screen_->isNavigationBarHidden());
  EXPECT_FLOAT_EQ(bar.frame().minY(), shownY);
}

TEST_F(MasterControllerTest, ScreenOutsideNavigationKeepsItsFlag) {
  // This screen has no navigation controller, so hideNavigationBarView returns before setting the
  // flag.
  MasterController alone;
  alone.hideNavigationBarView();
  EXPECT_FALSE(alone.isNavigationBarHidden());
}

TEST_F(MasterControllerTest, AllowsEveryOrientation) {
  for (int o = 1; o <= 4; ++o) EXPECT_TRUE(screen_->shouldAutorotateToInterfaceOrientation(o));
}

TEST_F(MasterControllerTest, AudioPlaysInTheStripAndEndsHidingIt) {
  core::Link link(audioFile(), std::nullopt, "audio/mpeg", std::nullopt);
  screen_->playAudioWithLink(link);

  ASSERT_NE(screen_->moviePlayer(), nullptr);
  EXPECT_FALSE(strip_->isHidden());
  EXPECT_EQ(screen_->moviePlayerView()->superview(), strip_);
  EXPECT_EQ(screen_->moviePlayerView()->frame(), strip_->bounds());
  // 18 is compared against the flexible width and height mask that playAudioWithLink sets on the
  // player view.
  EXPECT_EQ(screen_->moviePlayerView()->autoresizingMask(), 18u);
  EXPECT_TRUE(screen_->isActivityViewShown());
  ASSERT_NE(screen_->customActivityView(), nullptr);
  EXPECT_FALSE(screen_->customActivityView()->isHidden());
  EXPECT_EQ(screen_->customActivityView()->frame().size.width, 150);
  // showActivityView centres the overlay on the midpoint of the view's bounds; in this layout that
  // matches the view's own centre.
  EXPECT_EQ(screen_->customActivityView()->center(), screen_->view()->center());
  EXPECT_EQ(screen_->modalViewController(), nullptr);  // audio stays on this screen

  // At the end, movieFinishedCallback hides the strip, removes the player view and hides the
  // overlay, but the player itself stays until the next playback.
  ASSERT_TRUE(testsupport::waitFor([&] { return !screen_->moviePlayer()->isPlaying(); }));
  EXPECT_TRUE(strip_->isHidden());
  EXPECT_EQ(screen_->moviePlayerView()->superview(), nullptr);
  EXPECT_FALSE(screen_->isActivityViewShown());
  EXPECT_TRUE(screen_->customActivityView()->isHidden());
  EXPECT_NE(screen_->moviePlayer(), nullptr);  // kept until the next playback
}

TEST_F(MasterControllerTest, NewAudioReplacesThePlayerAndShowsTheOverlayAgain) {
  core::Link link(audioFile(), std::nullopt, "audio/mpeg", std::nullopt);
  screen_->playAudioWithLink(link);
  platform::MoviePlayer* first = screen_->moviePlayer();
  // The load-state observation is registered with no sender filter, so this post hides the overlay
  // and ends that observation.
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerLoadStateDidChangeNotification,
                                                       first);
  EXPECT_FALSE(screen_->isActivityViewShown());

  // The second playback destroys the first player view through stopMoviePlayer, which leaves
  // exactly one subview in the strip.
  screen_->playAudioWithLink(link);
  EXPECT_NE(screen_->moviePlayer(), nullptr);
  EXPECT_TRUE(screen_->isActivityViewShown());
  EXPECT_EQ(strip_->subviews().size(), 1u);  // the first player's view is gone
}

TEST_F(MasterControllerTest, FinishOfAnotherPlayerIsIgnored) {
  core::Link link(audioFile(), std::nullopt, "audio/mpeg", std::nullopt);
  screen_->playAudioWithLink(link);
  int other = 0;
  // The finish observation is tied to the current player as sender, so a post from any other
  // object leaves the strip and the player view as they are.
  NotificationCenter::defaultCenter().postNotification(
      platform::kMoviePlayerPlaybackDidFinishNotification, &other);
  EXPECT_FALSE(strip_->isHidden());
  EXPECT_EQ(screen_->moviePlayerView()->superview(), strip_);
}

TEST_F(MasterControllerTest, VideoPresentsTheMovieScreenWhichDismissesItself) {
  core::Link link(audioFile(), std::nullopt, "video/mp4", std::nullopt);
  screen_->playVideoWithLink(link);
  auto movie = std::dynamic_pointer_cast<QuarendaleMoviePlayerViewController>(
      screen_->modalViewController());
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->contentURL(), *link.href);
  EXPECT_TRUE(movie->moviePlayer().isPlaying());
  EXPECT_EQ(screen_->moviePlayer(), nullptr);  // not played in the strip
  EXPECT_TRUE(strip_->isHidden());

  // Drops only the test's reference; the modal slot keeps the movie screen until it dismisses
  // itself at the end of playback.
  movie.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return screen_->modalViewController() == nullptr; }));
}

TEST_F(MasterControllerTest, DestroyedScreenHearsNoPlaybackEnd) {
  core::Link link(audioFile(), std::nullopt, "audio/mpeg", std::nullopt);
  screen_->playAudioWithLink(link);
  platform::MoviePlayer* player = screen_->moviePlayer();
  // Destroying the screen ends its member observations, so the posts below, which name the old
  // player, reach no handler of the dead screen.
  nav_.reset();
  screen_.reset();
  // A late notification naming the dead player reaches nobody.
  NotificationCenter::defaultCenter().postNotification(
      platform::kMoviePlayerPlaybackDidFinishNotification, player);
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerLoadStateDidChangeNotification,
                                                       player);
  ASSERT_TRUE(testsupport::runPostedWork());
}

TEST_F(MasterControllerTest, AudioStripGoneStillPlays) {
  (void)strip_->removeFromSuperview();  // destroys the strip
  EXPECT_EQ(screen_->audioView(), nullptr);
  core::Link link(audioFile(), std::nullopt, "audio/mpeg", std::nullopt);
  screen_->playAudioWithLink(link);
  EXPECT_TRUE(screen_->moviePlayer()->isPlaying());
  ASSERT_TRUE(testsupport::waitFor([&] { return !screen_->moviePlayer()->isPlaying(); }));
}

TEST_F(MasterControllerTest, AlertHasOneOkButton) {
  // showAlertView creates the alert with a single "OK" button and no delegate.
  screen_->showAlertView("Ning", "Login failed");
  auto alerts = platform::AlertView::shownAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Ning");
  EXPECT_EQ(alerts[0]->message(), "Login failed");
  EXPECT_EQ(alerts[0]->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_EQ(alerts[0]->delegate(), nullptr);
}

}  // namespace
}  // namespace screens
