#include "platform/device/movie_player.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/run_loop_wait.h"
#include "support/temp_dir.h"
#include "platform/base/notification_center.h"

namespace platform {
namespace {

// The reasons of the finish notifications posted by `player`.
struct Finishes {
  explicit Finishes(const MoviePlayer* player)
      : observation(NotificationCenter::defaultCenter().addObserver(
            std::string(kMoviePlayerPlaybackDidFinishNotification), player,
            [this](const Notification& n) {
              reasons.push_back(
                  n.userInfo[kMoviePlayerPlaybackDidFinishReasonUserInfoKey].intValue());
            })) {}
  std::vector<int> reasons;
  NotificationCenter::Observation observation;
};

void drainMainLoop() {
  bool done = false;
  RunLoop::main().post([&] { done = true; });
  ASSERT_TRUE(testsupport::waitFor([&] { return done; }));
}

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
    Finishes finishes(&player);
    player.play();
    player.play();                          // still "playing": no second notification
    EXPECT_TRUE(finishes.reasons.empty());  // never inside play()
    ASSERT_TRUE(testsupport::waitFor([&] { return !finishes.reasons.empty(); }));
    drainMainLoop();
    EXPECT_EQ(finishes.reasons, std::vector<int>{c.reason});
    EXPECT_FALSE(player.isPlaying());
  }
}

TEST(MoviePlayerTest, DestroyedPlayerPostsNothing) {
  int finished = 0;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kMoviePlayerPlaybackDidFinishNotification), nullptr,
      [&](const Notification&) { ++finished; });
  {
    MoviePlayer player("/nonexistent/splashBasic.m4v");
    player.play();
  }
  drainMainLoop();
  EXPECT_EQ(finished, 0);
}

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
  ASSERT_TRUE(testsupport::waitFor([&] { return player == nullptr; }));
}

}  // namespace
}  // namespace platform
