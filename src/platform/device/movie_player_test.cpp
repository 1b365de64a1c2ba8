/*
 * Exercises MoviePlayer through the notifications it posts. MovieFinishes records each finish
 * reason and error text, and StateChanges records the load and playback state read back from the
 * player whenever a change is announced. The tests cover players made from files, players made
 * from web addresses served by a local HTTP test server or aimed at a refusing port, and both
 * presentation interfaces. Timed playback runs on a VirtualClock with the movie duration set by a
 * scoped setting. Each test drains posted run-loop work before it checks, so late or duplicate
 * notifications show up in the recorded vectors.
 */
#include "platform/device/movie_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "support/http_test_server.h"
#include "support/refusing_port.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The reasons of the finish notifications posted by `player`.
struct MovieFinishes {
  // Observes the finish notification with `player` as the sender object. The lambda captures
  // `this`, so a MovieFinishes must stay where it was built for as long as its observation lives.
  explicit MovieFinishes(const MoviePlayer* player)
      : observation(NotificationCenter::defaultCenter().addObserver(
            std::string(kMoviePlayerPlaybackDidFinishNotification), player,
            [this](const Notification& n) {
              reasons.push_back(
                  n.userInfo[kMoviePlayerPlaybackDidFinishReasonUserInfoKey].intValue());
              errors.push_back(n.userInfo[kMoviePlayerErrorUserInfoKey].stringValue());
            })) {}
  std::vector<int> reasons;
  std::vector<std::string> errors;  // "" where the user info holds none
  // Declared after the vectors, so it is destroyed before the vectors its callback appends to.
  NotificationCenter::Observation observation;
};

// The load and playback states `player` announces, as it reads when each is posted.
struct StateChanges {
  // The callbacks take nothing from the notification itself. Each reads loadState() or
  // playbackState() from `player` at the moment of posting, so `player` must outlive this object.
  explicit StateChanges(const MoviePlayer& player) {
    auto& center = NotificationCenter::defaultCenter();
    load = center.addObserver(std::string(kMoviePlayerLoadStateDidChangeNotification), &player,
                              [this, &player](const Notification&) {
                                loadStates.push_back(player.loadState());
                              });
    playback = center.addObserver(
        std::string(kMoviePlayerPlaybackStateDidChangeNotification), &player,
        [this, &player](const Notification&) {
          // Kept as int so cases can compare against plain lists such as {1, 2, 1, 0}: playing,
          // paused, playing, stopped.
          playbackStates.push_back(static_cast<int>(player.playbackState()));
        });
  }
  std::vector<unsigned> loadStates;
  std::vector<int> playbackStates;
  // Both observations follow the vectors, for the same destruction order as in MovieFinishes.
  NotificationCenter::Observation load;
  NotificationCenter::Observation playback;
};

// A missing path and a directory both finish with reason 1, an error. A file that exists finishes
// with reason 0 whatever its bytes are.
TEST(MoviePlayerTest, FinishesAfterPlayWithReasonForTheFile) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.path() / "intro.m4v", "not really a movie");
  struct Case {
    const char* name;
    std::filesystem::path path;
    int reason;
  } cases[] = {
      {"missing file", dir.path() / "missing.m4v", 1},
      {"a folder", dir.path(), 1},
      {"existing file", dir.path() / "intro.m4v", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoviePlayer player(c.path);
    MovieFinishes finishes(&player);
    player.play();
    player.play();                          // still "playing": no second notification
    EXPECT_TRUE(finishes.reasons.empty());  // never inside play()
    // Waits for the first finish, then drains the remaining posted work, so a duplicate finish
    // would already be in `reasons` for the comparison below.
    ASSERT_TRUE(testsupport::waitFor([&] { return !finishes.reasons.empty(); }));
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(finishes.reasons, std::vector<int>{c.reason});
    EXPECT_FALSE(player.isPlaying());
  }
}

// Destroying a player right after play() must drop the finish it would have posted for its missing
// file. The observer counts finish notifications without naming a sender.
TEST(MoviePlayerTest, DestroyedPlayerPostsNothing) {
  int finished = 0;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kMoviePlayerPlaybackDidFinishNotification), nullptr,
      [&](const Notification&) { ++finished; });
  {
    MoviePlayer player("/nonexistent/splashBasic.m4v");
    player.play();
  }
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(finished, 0);
}

// The finish observer destroys the player from inside the notification, so the test passes only if
// the player uses nothing of itself after posting. The setters are first checked as plain round
// trips.
TEST(MoviePlayerTest, ObserverMayDestroyThePlayer) {
  auto player = std::make_unique<MoviePlayer>("/nonexistent/splashBasic.m4v");
  player->setControlStyle(2);
  player->setScalingMode(2);
  player->setBackgroundColor({1, 1, 1, 1});
  EXPECT_EQ(player->controlStyle(), 2);
  EXPECT_EQ(player->scalingMode(), 2);
  EXPECT_EQ(player->backgroundColor(), (MoviePlayer::Color{1, 1, 1, 1}));
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kMoviePlayerPlaybackDidFinishNotification), player.get(),
      [&](const Notification&) { player.reset(); });
  player->play();
  // Polls until the observer's reset() has run.
  ASSERT_TRUE(testsupport::waitFor([&] { return player == nullptr; }));
}

// A local file URL, an ftp URL, a script URL, a bare name and an empty string all yield nullptr.
// An https address yields a player that keeps the URL text as given.
TEST(MoviePlayerTest, OnlyWebAddressesMakeAPlayerByURL) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/a.mp4", "javascript:alert(1)",
                          "movie.mp4", ""}) {
    EXPECT_EQ(MoviePlayer::createWithContentURL(url), nullptr) << url;
  }
  auto player = MoviePlayer::createWithContentURL("https://127.0.0.1/a.mp4");
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->contentURL(), "https://127.0.0.1/a.mp4");
  EXPECT_EQ(player->loadState(), kMovieLoadStateUnknown);  // nothing fetched before asked
}

// The reply decides: a 2xx makes the movie playable, its end plays it through; anything
// else ends playback as an error that says why.
TEST(MoviePlayerTest, AMovieByURLPlaysWhenItsReplyArrives) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  testsupport::HttpTestReply movie;
  movie.headers = {{"Content-Type", "video/mp4"}};
  movie.body = std::string(100'000, 'm');
  server.route("GET", "/movie.mp4", movie);
  testsupport::HttpTestReply missing;
  missing.status = 404;
  server.route("GET", "/missing.mp4", missing);
  // Gives the connection-failure case: a port that refuses connections.
  testsupport::RefusingPort refused;
  struct Case {
    const char* name;
    std::string url;
    int reason;
    std::vector<unsigned> loadStates;
    std::string error;  // a part of the error text
  };
  // For 200, the load state is announced twice: first playable, then with playthrough once the
  // 100,000-byte body is in. Failures announce no load state. "onnect" matches the error text
  // whether it says Connect or connect.
  const Case cases[] = {
      {"200", server.url("/movie.mp4"), 0,
       {kMovieLoadStatePlayable, kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK}, ""},
      {"404", server.url("/missing.mp4"), 1, {}, "404"},
      {"refused", refused.url("/a.mp4"), 1, {}, "onnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = MoviePlayer::createWithContentURL(c.url);
    ASSERT_NE(player, nullptr);
    MovieFinishes finishes(player.get());
    StateChanges states(*player);
    player->play();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finishes.reasons.empty(); }));
    ASSERT_TRUE(testsupport::runPostedWork());
    EXPECT_EQ(finishes.reasons, std::vector<int>{c.reason});
    EXPECT_NE(finishes.errors[0].find(c.error), std::string::npos) << finishes.errors[0];
    // find("") returns 0 for any text, so the line above alone would let a success case carry an
    // error. This line requires the error to be empty exactly when none is expected.
    EXPECT_EQ(c.error.empty(), finishes.errors[0].empty()) << finishes.errors[0];
    EXPECT_EQ(states.loadStates, c.loadStates);
    EXPECT_EQ(states.playbackStates, (std::vector<int>{1, 0}));  // playing, stopped
    EXPECT_FALSE(player->isPlaying());
  }
}

// The reply's headers arrive but its body is held behind `gate`. The player must report playable,
// keep playing past its zero duration, and finish only once the body is complete.
TEST(MoviePlayerTest, AMovieByURLEndsNoSoonerThanItsBody) {
  testsupport::HttpTestServer server;
  ASSERT_TRUE(server.start());
  auto gate = std::make_shared<testsupport::Gate>();
  testsupport::HttpTestReply held;
  held.body = "the rest of the movie";
  held.holdBeforeBody = gate;
  server.route("GET", "/held.mp4", held);
  auto player = MoviePlayer::createWithContentURL(server.url("/held.mp4"));
  MovieFinishes finishes(player.get());
  // prepareToPlay() starts the fetch without playing. The wait ends once the headers make the
  // movie playable.
  player->prepareToPlay();
  ASSERT_TRUE(testsupport::waitFor([&] { return player->loadState() == kMovieLoadStatePlayable; }));
  player->play();  // its duration (none) is over at once, but the body is not
  // Two drains give work posted by other posted work a chance to run, so a premature finish would
  // be recorded.
  ASSERT_TRUE(testsupport::runPostedWork());
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_TRUE(finishes.reasons.empty());
  EXPECT_TRUE(player->isPlaying());
  // Releasing the body lets the download end. That finishes playback with reason 0 and adds
  // PlaythroughOK to the load state.
  gate->open();
  ASSERT_TRUE(testsupport::waitFor([&] { return !finishes.reasons.empty(); }));
  EXPECT_EQ(finishes.reasons, std::vector<int>{0});
  EXPECT_EQ(player->loadState(), kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK);
}

// Playback takes the movie's duration of the run loop's clock; a pause holds it, a repeat
// starts it again, and the person's Done ends it.
TEST(MoviePlayerTest, PlaybackTakesItsDurationOnTheRunLoopsClock) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.path() / "ad.m4v", "a movie");
  // Every file movie lasts 10 s here, counted on the virtual clock that `advance` moves.
  ScopedSetting duration(kMovieDurationSetting, Value(10.0));
  VirtualClock clock;
  // Moves virtual time, then runs whatever that move made due.
  auto advance = [&](Duration by) {
    clock.advance(by);
    ASSERT_TRUE(testsupport::runPostedWork());
  };
  MoviePlayer player(dir.path() / "ad.m4v");
  // A file player is fully loaded from construction, so no load-state notification ever follows.
  EXPECT_EQ(player.loadState(), kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK);
  MovieFinishes finishes(&player);
  StateChanges states(player);
  player.play();
  advance(4s);
  player.pause();
  advance(100s);
  EXPECT_TRUE(finishes.reasons.empty());
  EXPECT_EQ(player.playbackState(), MoviePlaybackState::Paused);
  // Played time so far is 4 s; the 100 s spent paused did not count. After 5.9 s more the total is
  // 9.9 s, still short of 10. Another 0.2 s makes 10.1 s, and the finish arrives.
  player.play();
  advance(5900ms);
  EXPECT_TRUE(finishes.reasons.empty());
  advance(200ms);
  EXPECT_EQ(finishes.reasons, std::vector<int>{0});
  EXPECT_EQ(states.playbackStates, (std::vector<int>{1, 2, 1, 0}));
  EXPECT_TRUE(states.loadStates.empty());  // a file's state never changes

  // With repeat One, 35 s is three and a half runs of 10 s, yet the player keeps playing and posts
  // no further finish. Only finishAsUserExited() ends it, with reason 2.
  player.setRepeatMode(MovieRepeatMode::One);
  player.play();
  advance(35s);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(finishes.reasons.size(), 1u);
  player.finishAsUserExited();
  EXPECT_EQ(finishes.reasons, (std::vector<int>{0, 2}));

  player.play();
  player.stop();  // no finish for a stopped movie
  advance(20s);
  EXPECT_EQ(finishes.reasons.size(), 2u);
  EXPECT_EQ(player.playbackState(), MoviePlaybackState::Stopped);
}

// The default interface gives a player a view whose only subview is its background view, and
// play() opens no window. The "old" setting gives no view; play() opens a key window holding the
// background view. That window goes away at the finish, and key status returns to the window that
// had it.
TEST(MoviePlayerTest, TheNewerPlayerHasAViewAndTheOlderOneAWindowWhileItPlays) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.path() / "ad.m4v", "a movie");
  ScopedSetting duration(kMovieDurationSetting, Value(5.0));
  VirtualClock clock;
  {
    MoviePlayer newer(dir.path() / "ad.m4v");
    EXPECT_EQ(MoviePlayer::availableInterface(), MoviePlayerInterface::New);
    ASSERT_NE(newer.view(), nullptr);
    ASSERT_EQ(newer.view()->subviews().size(), 1u);
    EXPECT_EQ(newer.view()->subviews()[0], newer.backgroundView());
    // Counting the windows before play() shows that playing adds none.
    const std::size_t windows = Application::sharedApplication().windows().size();
    newer.play();
    EXPECT_EQ(newer.window(), nullptr);
    EXPECT_EQ(Application::sharedApplication().windows().size(), windows);
  }

  ScopedSetting old(kMoviePlayerInterfaceSetting, Value("old"));
  auto& app = Application::sharedApplication();
  Window appWindow;
  // Made key first so the test can check that it becomes key again once the player's window
  // closes.
  appWindow.makeKeyAndVisible();
  MoviePlayer older(dir.path() / "ad.m4v");
  EXPECT_EQ(older.interface(), MoviePlayerInterface::Old);
  EXPECT_EQ(older.view(), nullptr);
  MovieFinishes finishes(&older);
  older.play();
  ASSERT_NE(older.window(), nullptr);
  EXPECT_EQ(app.keyWindow(), older.window());
  ASSERT_EQ(older.window()->contentView().subviews().size(), 1u);
  EXPECT_EQ(older.window()->contentView().subviews()[0]->className(), "MPVideoBackgroundView");
  // Five seconds is the whole duration set above.
  clock.advance(5s);
  ASSERT_TRUE(testsupport::runPostedWork());
  EXPECT_EQ(finishes.reasons, std::vector<int>{0});
  EXPECT_EQ(older.window(), nullptr);
  EXPECT_EQ(app.keyWindow(), &appWindow);  // key again
}

}  // namespace
}  // namespace platform
