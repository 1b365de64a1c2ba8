/*
 * Presents a movie screen from a plain presenter, using a file URL to a clip that holds no real
 * movie. The tests check that the overlay stays until the screen's own player reports a load-state
 * change. They also check that notifications sent by any other object are ignored, and that the
 * screen is dismissed and destroyed when playback ends by itself. A last test checks that the
 * cancel button stops the player and dismisses the screen at once, with no end report.
 */
#include "screens/quarendale_movie_player_view_controller.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace screens {
namespace {

using platform::NotificationCenter;

class QuarendaleMoviePlayerViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screens are main-thread only, so the thread running the test is marked as the main
    // thread before any view exists.
    platform::RunLoop::setMainThread();
    testsupport::writeFile(dir.path() / "clip.mov", "not really a movie");
    presenter.view();
    movie = std::make_shared<QuarendaleMoviePlayerViewController>(
        "file://" + (dir.path() / "clip.mov").string());
    // Presenting also runs the appear path, so the player is already started when each test body
    // begins.
    ASSERT_TRUE(presenter.presentModalViewController(movie, true));
  }
  bool presented() const { return presenter.modalViewController() != nullptr; }

  testsupport::TempDir dir;
  platform::ViewController presenter;
  std::shared_ptr<QuarendaleMoviePlayerViewController> movie;
};

TEST_F(QuarendaleMoviePlayerViewControllerTest, OverlayStaysUntilItsOwnPlayerLoads) {
  // viewDidAppear started playback during presentation.
  EXPECT_TRUE(movie->moviePlayer().isPlaying());
  ASSERT_EQ(movie->statusView().superview(), movie->view());
  // viewDidLoad adds the overlay after the player view, which puts it last among the subviews and
  // so drawn above the movie.
  EXPECT_EQ(movie->view()->subviews().back(), &movie->statusView()) << "the overlay is on top";
  // Sized to the view when it loaded; it grows with the view.
  EXPECT_EQ(movie->statusView().frame().size.width, movie->view()->bounds().size.width);
  EXPECT_EQ(movie->statusView().autoresizingMask(),
            platform::kAutoresizingFlexibleWidth | platform::kAutoresizingFlexibleHeight);
  EXPECT_FALSE(movie->statusView().isHidden());
  EXPECT_TRUE(movie->spinner().isAnimating());
  EXPECT_EQ(movie->loadingLabel().text(), "Loading...");

  // The address of a local int is a sender other than the screen's player. The observers are tied
  // to the player, so this post must change nothing.
  int other = 0;
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerLoadStateDidChangeNotification,
                                                       &other);
  EXPECT_FALSE(movie->statusView().isHidden()) << "another player's load state";

  NotificationCenter::defaultCenter().postNotification(kMoviePlayerLoadStateDidChangeNotification,
                                                       &movie->moviePlayer());
  // The first report from the screen's own player ends the observation, hides the overlay and
  // stops the spinner.
  EXPECT_TRUE(movie->statusView().isHidden());
  EXPECT_FALSE(movie->spinner().isAnimating());
}

TEST_F(QuarendaleMoviePlayerViewControllerTest, PlaybackThatEndsByItselfDismissesTheScreen) {
  int other = 0;
  NotificationCenter::defaultCenter().postNotification(
      platform::kMoviePlayerPlaybackDidFinishNotification, &other);
  EXPECT_TRUE(presented()) << "another player's end";
  // Once the test's reference is gone, the presenter's modal slot holds the last one. The clip is
  // not a real movie, so the player reports its end on its own while waitFor turns the run loop.
  // The expired weak pointer then shows that dismissal destroyed the screen.
  std::weak_ptr<QuarendaleMoviePlayerViewController> weak = movie;
  movie.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return !presented(); }));
  EXPECT_TRUE(weak.expired());
}

TEST_F(QuarendaleMoviePlayerViewControllerTest, CancelStopsThePlayerAndDismisses) {
  platform::ScopedLogCapture log;
  platform::MoviePlayer* player = &movie->moviePlayer();
  int finishes = 0;
  // A second observer on the same player counts any end report that still arrives after
  // cancelling.
  auto watch = NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), player,
      [&](const platform::Notification&) { ++finishes; });
  movie->cancelButton().sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  EXPECT_TRUE(log.contains("I'm stopping!!!!"));
  // Unlike a natural end, cancelling dismisses at once. The test still holds movie, so reading it
  // afterwards is fine.
  EXPECT_FALSE(presented());
  EXPECT_FALSE(movie->moviePlayer().isPlaying());
  // Runs posted work so that a delayed end report would be counted before the check.
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(finishes, 0) << "a stopped player reports no end";
}

}  // namespace
}  // namespace screens
