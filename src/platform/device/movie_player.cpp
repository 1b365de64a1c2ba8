#include "platform/device/movie_player.h"

#include <fstream>
#include <system_error>

#include "platform/base/notification_center.h"

namespace platform {
namespace {

bool canPlay(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace

MoviePlayer::MoviePlayer(std::filesystem::path contentPath)
    : contentPath_(std::move(contentPath)) {}

void MoviePlayer::play() {
  if (playing_) return;
  playing_ = true;
  MovieFinishReason reason =
      canPlay(contentPath_) ? MovieFinishReason::PlaybackEnded : MovieFinishReason::PlaybackError;
  // The weak handle drops the task when the player is destroyed before it runs.
  RunLoop::main().post(weak_.handle(), [this, reason] { finish(reason); });
}

void MoviePlayer::stop() {
  playing_ = false;
  weak_.invalidateHandles();
}

void MoviePlayer::finish(MovieFinishReason reason) {
  playing_ = false;
  Dictionary userInfo;
  userInfo.emplace(std::string(kMoviePlayerPlaybackDidFinishReasonUserInfoKey),
                   Value(static_cast<int>(reason)));
  // Observers may destroy the player: nothing touches members after this call.
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerPlaybackDidFinishNotification,
                                                       this, Value(std::move(userInfo)));
}

}  // namespace platform
