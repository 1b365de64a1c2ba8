// platform::MoviePlayer: playback of a movie, without a screen to play it on.
//
// Content is a file (the intro video, the media screens) or an http or https URL. This
// machine renders no video, so playback is its timing, its states and its notifications:
// - A file can play when it is a readable regular file; otherwise playing it ends at once
//   with reason 1 (error).
// - A URL is fetched (URL loading, no cookies) from prepareToPlay() or the first play():
//   a 2xx reply makes the movie playable, the end of its body plays it through; a failure,
//   or a reply of 400 and above, ends playback with reason 1 and an "error" entry (the
//   error's description) in the user info. The body is counted, never kept.
// Playback lasts the setting "movie_duration" seconds (default 0: it ends on the next
// turn) of the run loop's clock (virtual in tests), counted from the first play() that
// finds the movie playable; a URL's movie ends no sooner than its body. pause() holds the
// count, play() goes on with it. In repeat mode One the movie starts again instead of
// ending. finishAsUserExited() is the person leaving through the player's Done button.
//
// Notifications (object: the player), posted on the main run loop, never from inside the
// call that caused them: kMoviePlayerLoadStateDidChangeNotification and
// kMoviePlayerPlaybackStateDidChangeNotification (read the state from the player: a
// playback state may have moved on by then), and
// kMoviePlayerPlaybackDidFinishNotification (user info: the reason, under
// kMoviePlayerPlaybackDidFinishReasonUserInfoKey, and "error" for a failed URL). A player
// that ends is stopped; stop() itself posts no finish.
//
// Two generations of the interface, chosen by the setting "movie_player_interface" ("new",
// the default, or "old"): the newer player has a view (with a background view inside) that
// the screen places, and a control style; the older one has a movie control mode and, while
// it plays, a window of its own, made key, whose content holds a view of the class
// "MPVideoBackgroundView"; when playback ends the window goes and the window that was key
// before is key again.
//
// Ownership: owned by whoever made it; it owns its view, its window and its connection. A
// notification still pending when the player is destroyed is dropped, so observers never
// see a dead player.
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace platform {

class URLConnection;
class View;
class Window;

inline constexpr std::string_view kMoviePlayerPlaybackDidFinishNotification =
    "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr std::string_view kMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
inline constexpr std::string_view kMoviePlayerLoadStateDidChangeNotification =
    "MPMoviePlayerLoadStateDidChangeNotification";
inline constexpr std::string_view kMoviePlayerPlaybackStateDidChangeNotification =
    "MPMoviePlayerPlaybackStateDidChangeNotification";
// The finish notification's user info entry of a movie that could not be loaded.
inline constexpr std::string_view kMoviePlayerErrorUserInfoKey = "error";

enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };

// Load state bits, as the platform numbers them.
enum MovieLoadState : unsigned {
  kMovieLoadStateUnknown = 0,
  kMovieLoadStatePlayable = 1,
  kMovieLoadStatePlaythroughOK = 2,
  kMovieLoadStateStalled = 4,
};

enum class MoviePlaybackState { Stopped = 0, Playing = 1, Paused = 2, Interrupted = 3 };
enum class MovieRepeatMode { None = 0, One = 1 };
enum class MoviePlayerInterface { Old, New };

class MoviePlayer {
 public:
  // Colour components from 0 to 1.
  struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
  };

  // The generation this platform offers (the setting kMoviePlayerInterfaceSetting).
  static MoviePlayerInterface availableInterface();

  // A movie file.
  explicit MoviePlayer(std::filesystem::path contentPath);
  // A movie at an http or https URL; null for any other URL.
  [[nodiscard]] static std::unique_ptr<MoviePlayer> createWithContentURL(std::string_view url);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // The file played ("" for a URL's movie) and the URL played ("" for a file).
  const std::filesystem::path& contentPath() const { return contentPath_; }
  const std::string& contentURL() const { return contentURL_; }
  MoviePlayerInterface interface() const { return interface_; }

  // Starts loading the movie (a URL's fetch); play() does it when not done yet.
  void prepareToPlay();
  // Starts or resumes playback (see the file comment). Calling it while playing does
  // nothing more.
  void play();
  // Holds playback where it is.
  void pause();
  // Ends playback without a finish notification; the next play() starts from the
  // beginning (and fetches a URL's movie again).
  void stop();
  // The person leaves the movie (the Done button): it ends with reason 2.
  void finishAsUserExited();
  bool isPlaying() const { return playbackState_ == MoviePlaybackState::Playing; }
  MoviePlaybackState playbackState() const { return playbackState_; }
  unsigned loadState() const { return loadState_; }

  // Where playback starts, in seconds (recorded; -1 where the player may forget it).
  double initialPlaybackTime() const { return initialPlaybackTime_; }
  void setInitialPlaybackTime(double seconds) { initialPlaybackTime_ = seconds; }
  MovieRepeatMode repeatMode() const { return repeatMode_; }
  void setRepeatMode(MovieRepeatMode mode) { repeatMode_ = mode; }

  int controlStyle() const { return controlStyle_; }
  void setControlStyle(int style) { controlStyle_ = style; }
  int scalingMode() const { return scalingMode_; }
  void setScalingMode(int mode) { scalingMode_ = mode; }
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const Color& color) { backgroundColor_ = color; }

  // The newer player's view, which the screen places (class "MoviePlayerView"), and the
  // background view inside it; null for the older player.
  View* view() const { return view_.get(); }
  View* backgroundView() const { return backgroundView_; }
  // The older player's control mode (recorded).
  int movieControlMode() const { return movieControlMode_; }
  void setMovieControlMode(int mode) { movieControlMode_ = mode; }
  // The older player's window while it plays; null otherwise.
  Window* window() const { return window_.get(); }

 private:
  class Loader;
  friend class Loader;

  MoviePlayer(std::filesystem::path contentPath, std::string contentURL);
  void setLoadState(unsigned state);
  void setPlaybackState(MoviePlaybackState state);
  // Counts down the rest of the movie while it plays and can.
  void runClock();
  void clockEnded();
  void finish(MovieFinishReason reason, std::optional<std::string> error = std::nullopt);
  void showWindow();
  void closeWindow();
  void post(std::string_view name, Value userInfo = {});

  std::filesystem::path contentPath_;
  std::string contentURL_;
  MoviePlayerInterface interface_;
  MoviePlaybackState playbackState_ = MoviePlaybackState::Stopped;
  unsigned loadState_ = kMovieLoadStateUnknown;
  bool bodyEnded_ = false;     // a URL's body arrived whole (a file: always)
  bool prepared_ = false;      // loading started (or, for a file, checked)
  double remaining_ = -1;      // seconds of playback left; -1 before playback started
  TimePoint clockStarted_{};   // the clock's reading when the count last resumed
  std::unique_ptr<Timer> clock_;
  double initialPlaybackTime_ = 0;
  MovieRepeatMode repeatMode_ = MovieRepeatMode::None;
  int controlStyle_ = 0;
  int scalingMode_ = 1;  // aspect fit, the platform's default
  Color backgroundColor_;
  int movieControlMode_ = 0;
  std::unique_ptr<View> view_;
  View* backgroundView_ = nullptr;  // owned by view_
  std::unique_ptr<Window> window_;
  Window* previousKeyWindow_ = nullptr;
  std::unique_ptr<Loader> loader_;
  WeakFactory weak_;  // last: pending notifications die before the other members
};

}  // namespace platform
