#include "platform/device/movie_player.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/base/notification_center.h"
#include "platform/base/settings.h"
#include "platform/device/device_settings.h"
#include "platform/net/url.h"
#include "platform/net/url_connection.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

namespace platform {
namespace {

bool canPlay(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

// How long a movie plays here, in seconds.
double movieDuration() {
  return std::max(0.0, Settings::shared().get(kMovieDurationSetting));
}

class MovieView : public View {
 public:
  explicit MovieView(std::string content) : content_(std::move(content)) {}
  std::string_view className() const override { return "MovieView"; }
  std::string dumpText() const override { return content_; }

 private:
  std::string content_;
};

class NamedView : public View {
 public:
  NamedView(std::string_view name, Rect frame) : View(frame), name_(name) {}
  std::string_view className() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace

// Fetches a URL's movie: its reply decides whether it can play, its end plays it through.
class MoviePlayer::Loader : public URLConnectionDelegate {
 public:
  Loader(MoviePlayer& player, const std::string& url) : player_(player) {
    URLRequest request(url);
    request.setHTTPShouldHandleCookies(false);
    connection_ = URLConnection::connectionWithRequest(std::move(request), this);
  }

  // Each callback calls the player last: it may destroy this loader.
  void didReceiveResponse(URLConnection&, const URLResponse& response) override {
    const HTTPURLResponse* http = response.asHTTP();
    const int status = http ? http->statusCode() : 0;
    if (status < 200 || status > 299) {
      connection_->cancel();
      player_.finish(MovieFinishReason::PlaybackError,
                     "The movie could not be loaded (status " + std::to_string(status) + ").");
      return;
    }
    player_.setLoadState(kMovieLoadStatePlayable);
  }
  void didReceiveData(URLConnection&, std::string_view) override {}
  void didFinishLoading(URLConnection&) override {
    player_.bodyEnded_ = true;
    player_.setLoadState(kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK);
  }
  void didFailWithError(URLConnection&, const Error& error) override {
    player_.finish(MovieFinishReason::PlaybackError, error.localizedDescription());
  }

 private:
  MoviePlayer& player_;
  std::unique_ptr<URLConnection> connection_;
};

MoviePlayerInterface MoviePlayer::availableInterface() {
  return Settings::shared().get(kMoviePlayerInterfaceSetting) == "old" ? MoviePlayerInterface::Old
                                                                       : MoviePlayerInterface::New;
}

MoviePlayer::MoviePlayer(std::filesystem::path contentPath)
    : MoviePlayer(std::move(contentPath), std::string()) {}

std::unique_ptr<MoviePlayer> MoviePlayer::createWithContentURL(std::string_view url) {
  std::optional<URL> parsed = URL::parse(url);
  if (!parsed || !parsed->isHttp()) return nullptr;
  return std::unique_ptr<MoviePlayer>(new MoviePlayer({}, std::string(url)));
}

MoviePlayer::MoviePlayer(std::filesystem::path contentPath, std::string contentURL)
    : contentPath_(std::move(contentPath)),
      contentURL_(std::move(contentURL)),
      interface_(availableInterface()) {
  if (contentURL_.empty()) {
    // A file's state never changes: it can play through, or it cannot play at all.
    bodyEnded_ = true;
    if (canPlay(contentPath_)) loadState_ = kMovieLoadStatePlayable | kMovieLoadStatePlaythroughOK;
  }
  if (interface_ == MoviePlayerInterface::New) {
    view_ = std::make_unique<MovieView>(contentURL_.empty() ? contentPath_.string() : contentURL_);
    backgroundView_ = view_->addSubview(std::make_unique<NamedView>("MovieBackgroundView", Rect()));
  }
}

MoviePlayer::~MoviePlayer() {
  // The loader's connection calls nobody once it is gone; the window goes with the player.
  loader_.reset();
  closeWindow();
}

void MoviePlayer::prepareToPlay() {
  if (prepared_) return;
  prepared_ = true;
  if (!contentURL_.empty()) loader_ = std::make_unique<Loader>(*this, contentURL_);
}

void MoviePlayer::play() {
  if (playbackState_ == MoviePlaybackState::Playing) return;
  prepareToPlay();
  setPlaybackState(MoviePlaybackState::Playing);
  if (interface_ == MoviePlayerInterface::Old) showWindow();
  runClock();
}

void MoviePlayer::pause() {
  if (playbackState_ != MoviePlaybackState::Playing) return;
  if (clock_) {
    const double played = std::chrono::duration<double>(Clock::now() - clockStarted_).count();
    remaining_ = std::max(0.0, remaining_ - played);
    clock_.reset();
  }
  setPlaybackState(MoviePlaybackState::Paused);
}

void MoviePlayer::stop() {
  clock_.reset();
  remaining_ = -1;
  if (!bodyEnded_) {
    // The fetch starts again with the next play.
    loader_.reset();
    prepared_ = false;
    loadState_ = kMovieLoadStateUnknown;
  }
  closeWindow();
  if (playbackState_ != MoviePlaybackState::Stopped) setPlaybackState(MoviePlaybackState::Stopped);
}

void MoviePlayer::finishAsUserExited() {
  if (playbackState_ == MoviePlaybackState::Stopped) return;
  finish(MovieFinishReason::UserExited);
}

void MoviePlayer::setLoadState(unsigned state) {
  if (state == loadState_) return;
  loadState_ = state;
  // Only the fetch's callbacks change it, from the run loop: observers hear it at once and
  // read the state it changed to. They may destroy the player.
  WeakHandle alive = weak_.handle();
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerLoadStateDidChangeNotification,
                                                       this);
  if (alive.isAlive()) runClock();
}

void MoviePlayer::setPlaybackState(MoviePlaybackState state) {
  playbackState_ = state;
  post(kMoviePlayerPlaybackStateDidChangeNotification);
}

void MoviePlayer::runClock() {
  if (playbackState_ != MoviePlaybackState::Playing || clock_) return;
  if (contentURL_.empty() && !(loadState_ & kMovieLoadStatePlayable)) {
    // An unreadable file: playback ends at once, from the run loop.
    clock_ = Timer::scheduled(Duration::zero(), Timer::Repeats::No,
                              [this] { finish(MovieFinishReason::PlaybackError); });
    return;
  }
  if (!(loadState_ & kMovieLoadStatePlayable)) return;  // the reply comes first
  if (remaining_ < 0) remaining_ = movieDuration();
  if (remaining_ == 0) {
    if (bodyEnded_) {
      clock_ = Timer::scheduled(Duration::zero(), Timer::Repeats::No, [this] { clockEnded(); });
    }
    return;  // else the end of the body runs the clock again
  }
  clockStarted_ = Clock::now();
  clock_ = Timer::scheduled(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(remaining_)),
      Timer::Repeats::No, [this] {
        remaining_ = 0;
        if (bodyEnded_) {
          clockEnded();
        } else {
          clock_.reset();  // the end of the body runs the clock again
        }
      });
}

void MoviePlayer::clockEnded() {
  clock_.reset();
  if (repeatMode_ == MovieRepeatMode::One) {
    remaining_ = -1;
    runClock();
    return;
  }
  finish(MovieFinishReason::PlaybackEnded);
}

void MoviePlayer::finish(MovieFinishReason reason, std::optional<std::string> error) {
  clock_.reset();
  remaining_ = -1;
  closeWindow();
  playbackState_ = MoviePlaybackState::Stopped;
  post(kMoviePlayerPlaybackStateDidChangeNotification);
  Dictionary userInfo;
  userInfo.emplace(std::string(kMoviePlayerPlaybackDidFinishReasonUserInfoKey),
                   Value(static_cast<int>(reason)));
  if (error) userInfo.emplace(std::string(kMoviePlayerErrorUserInfoKey), Value(*error));
  // A failed fetch is over; the loader may be the caller, which touches nothing after this.
  if (reason == MovieFinishReason::PlaybackError && !contentURL_.empty()) {
    RunLoop::main().releaseLater(std::shared_ptr<Loader>(std::move(loader_)));
    prepared_ = false;
    loadState_ = kMovieLoadStateUnknown;
  }
  // Observers may destroy the player: nothing touches members after this call.
  NotificationCenter::defaultCenter().postNotification(kMoviePlayerPlaybackDidFinishNotification,
                                                       this, Value(std::move(userInfo)));
}

void MoviePlayer::showWindow() {
  if (window_) return;
  Application& app = Application::sharedApplication();
  previousKeyWindow_ = app.keyWindow();
  window_ = std::make_unique<Window>();
  window_->setFrame(app.mainScreenBounds());
  window_->contentView().addSubview(std::make_unique<NamedView>(
      "MPVideoBackgroundView", Rect(0, 0, window_->frame().width(), window_->frame().height())));
  window_->makeKeyAndVisible();
}

void MoviePlayer::closeWindow() {
  if (!window_) return;
  Application& app = Application::sharedApplication();
  const bool wasKey = window_->isKeyWindow();
  window_.reset();
  Window* previous = std::exchange(previousKeyWindow_, nullptr);
  // The window that was key before, when it is still there and nothing else took over.
  if (wasKey && previous && std::ranges::find(app.windows(), previous) != app.windows().end())
    previous->makeKeyAndVisible();
}

void MoviePlayer::post(std::string_view name, Value userInfo) {
  RunLoop::main().post(weak_.handle(), [this, name, userInfo = std::move(userInfo)] {
    NotificationCenter::defaultCenter().postNotification(name, this, userInfo);
  });
}

}  // namespace platform
