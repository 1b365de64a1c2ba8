// platform::MoviePlayer: playback of a movie file, without a screen to play it on.
//
// This machine renders no video, so play() only tells what a finished playback tells:
// the notification "MPMoviePlayerPlaybackDidFinishNotification" (object: the player,
// user info {"MPMoviePlayerPlaybackDidFinishReasonUserInfoKey": reason}) posted on the
// main run loop after play() returns. The reason is 0 (ended) for a readable regular
// file, and 1 (error) for a missing file or one that cannot be read. Observers that wait
// for the end of a movie (the intro video) therefore go on at once.
//
// The player remembers what is set on it (control style, scaling mode, background
// colour) so that screens can be checked.
//
// Ownership: owned by whoever made it. A finish notification still pending when the
// player is destroyed is dropped, so observers never see a dead player.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/run_loop.h"

namespace platform {

inline constexpr std::string_view kMoviePlayerPlaybackDidFinishNotification =
    "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr std::string_view kMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";

enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };

class MoviePlayer {
 public:
  // Colour components from 0 to 1.
  struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
  };

  explicit MoviePlayer(std::filesystem::path contentPath);
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  const std::filesystem::path& contentPath() const { return contentPath_; }

  // Starts "playback": the finish notification follows on the main run loop. Calling it
  // again before that notification does nothing more.
  void play();
  // Stops playback; the finish notification of the playback stopped is not posted.
  void stop();
  bool isPlaying() const { return playing_; }

  int controlStyle() const { return controlStyle_; }
  void setControlStyle(int style) { controlStyle_ = style; }
  int scalingMode() const { return scalingMode_; }
  void setScalingMode(int mode) { scalingMode_ = mode; }
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const Color& color) { backgroundColor_ = color; }

 private:
  void finish(MovieFinishReason reason);

  std::filesystem::path contentPath_;
  bool playing_ = false;
  int controlStyle_ = 0;
  int scalingMode_ = 1;  // aspect fit, the platform's default
  Color backgroundColor_;
  WeakFactory weak_;  // last: pending notifications die before the other members
};

}  // namespace platform
