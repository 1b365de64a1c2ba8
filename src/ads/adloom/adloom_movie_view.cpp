/*
 * Plays an ad's movie inside a flex ad and reports its progress as movie events. A player is made
 * for a URL, takes the view's stored repeat and scaling settings, and is observed through the
 * default notification center. Load-state changes report readiness to the flex ad once.
 * Playback-state changes make the view visible and send events. The finish notification, or a
 * stop, ends the run and can fade the view away. play() resets the per-run flags so the same view
 * can start and finish again.
 */
#include "ads/adloom/adloom_movie_view.h"

#include <utility>

#include "ads/adloom/adloom_flex_ad.h"

namespace ads::adloom {
namespace {

constexpr int kControlStyleNone = 0;

}  // namespace

// Starts fully transparent (alpha 0), so nothing shows until play() or checkIfMovieStarted makes
// it visible. A rejected URL leaves the view with no player.
AdLoomMovieView::AdLoomMovieView(platform::Rect frame, std::optional<std::string_view> contentURL)
    : AdLoomFlexContentView(frame) {
  setUserInteractionEnabled(true);
  setOpaque(false);
  setBackgroundColor(platform::Color::clearColor());
  setAlpha(0);
  if (contentURL) (void)setContentURL(*contentURL);
}

// Observations are dropped before the player stops, so the stop's state changes are not handled by
// a view that is being destroyed.
AdLoomMovieView::~AdLoomMovieView() {
  loadStateObservation_.reset();
  playbackStateObservation_.reset();
  finishObservation_.reset();
  if (moviePlayer_) moviePlayer_->stop();
}

bool AdLoomMovieView::setContentURL(std::string_view url) {
  // The new player is made first, so a rejected URL leaves the current player, its observations
  // and its settings untouched.
  auto player = platform::MoviePlayer::createWithContentURL(url);
  if (!player) return false;
  // The old observations end before the old player stops, so its stop is not taken as this view's
  // movie stopping or finishing.
  loadStateObservation_.reset();
  playbackStateObservation_.reset();
  finishObservation_.reset();
  if (moviePlayer_) moviePlayer_->stop();
  moviePlayer_ = std::move(player);
  platform::MoviePlayer& movie = *moviePlayer_;
  movie.setControlStyle(kControlStyleNone);
  // The stored scaling mode and repeat flag are applied here, so values set before any player
  // existed still take effect.
  movie.setScalingMode(scalingMode_);
  movie.setRepeatMode(repeat_ ? platform::MovieRepeatMode::One : platform::MovieRepeatMode::None);
  if (platform::View* shown = movie.view()) {
    shown->setUserInteractionEnabled(false);
    shown->setFrame({{}, frame().size});
    shown->setOpaque(false);
    shown->setBackgroundColor(platform::Color::clearColor());
    if (platform::View* background = movie.backgroundView()) {
      background->setOpaque(false);
      background->setBackgroundColor(platform::Color::clearColor());
    }
    addSubview(*shown);
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observations end with the view (or its next player), so they never reach a view
  // that is gone.
  loadStateObservation_ =
      center.addObserver(std::string(platform::kMoviePlayerLoadStateDidChangeNotification), &movie,
                         [this](const platform::Notification&) { loadStateDidChange(); });
  playbackStateObservation_ =
      center.addObserver(std::string(platform::kMoviePlayerPlaybackStateDidChangeNotification),
                         &movie, [this](const platform::Notification&) { playbackStateDidChange(); });
  finishObservation_ = center.addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), &movie,
      [this](const platform::Notification& n) { moviePlayBackDidFinish(n.userInfo); });
  // Loading starts now; the load-state notifications it posts drive loadStateDidChange.
  movie.prepareToPlay();
  return true;
}

bool AdLoomMovieView::repeat() const { return repeat_; }

void AdLoomMovieView::setRepeat(bool repeat) {
  repeat_ = repeat;
  if (moviePlayer_)
    moviePlayer_->setRepeatMode(repeat ? platform::MovieRepeatMode::One
                                       : platform::MovieRepeatMode::None);
}

int AdLoomMovieView::scalingMode() const { return scalingMode_; }

void AdLoomMovieView::setScalingMode(int mode) {
  scalingMode_ = mode;
  if (moviePlayer_) moviePlayer_->setScalingMode(mode);
}

void AdLoomMovieView::setReadyState(int state) {
  readyState_ = state;
  // Marking the state as reported makes any later loadedSuccessfully return at once.
  if (state == 0) notifiedReadyState_ = true;
}

void AdLoomMovieView::setFrame(platform::Rect frame) {
  View::setFrame(frame);
  // The player's view is kept at the origin with the view's new size, so it always fills the
  // bounds.
  if (moviePlayer_ && moviePlayer_->view()) moviePlayer_->view()->setFrame({{}, frame.size});
}

void AdLoomMovieView::loadedSuccessfully(bool success) {
  // Readiness is reported at most once in the view's life; nothing in this class clears the flag.
  if (notifiedReadyState_) return;
  notifiedReadyState_ = true;
  // The flag is set even when nothing is sent, so a ready state of 0 or a missing flex ad
  // suppresses any later report.
  if (!requiresAsset() || !flexAd_) return;
  if (success)
    flexAd_->assetLoaded();
  else
    flexAd_->assetFailedToLoad();
}

void AdLoomMovieView::loadStateDidChange() {
  // The load state is a set of bits: the state asked for is reached once all its bits are
  // there (a movie that can play through is also playable).
  const unsigned state = moviePlayer_->loadState();
  const auto wanted = static_cast<unsigned>(readyState_);
  // For example, a wanted value of 1 and a state of 3 give 3 & 1 == 1, so success is reported. A
  // wanted value of 0 never reports from here.
  if (wanted != 0 && (state & wanted) == wanted) loadedSuccessfully(true);
  // A load change can be the last condition needed for the start, so the start check runs here
  // too.
  checkIfMovieStarted();
}

void AdLoomMovieView::checkIfMovieStarted() {
  // A run counts as started only once the player is playing and its load state is known. started_
  // keeps "movie.started" to one per play().
  if (started_ || !moviePlayer_ || !moviePlayer_->isPlaying() ||
      moviePlayer_->loadState() == platform::kMovieLoadStateUnknown)
    return;
  started_ = true;
  setShowing(true);
  notify("movie.started");
}

void AdLoomMovieView::playbackStateDidChange() {
  checkIfMovieStarted();
  if (!moviePlayer_) return;
  switch (moviePlayer_->playbackState()) {
    case platform::MoviePlaybackState::Stopped:
      notify("movie.stopped");
      // A stop is treated as a finish with no error. The finish guard keeps it from doubling with
      // the player's own finish notification.
      moviePlayBackDidFinish(platform::Value());
      break;
    case platform::MoviePlaybackState::Playing:
      notify("movie.playing");
      break;
    case platform::MoviePlaybackState::Paused:
      notify("movie.paused");
      break;
    case platform::MoviePlaybackState::Interrupted:
      notify("movie.interrupted");
      break;
  }
}

void AdLoomMovieView::moviePlayBackDidFinish(const platform::Value& userInfo) {
  // Runs once per play(), which clears this flag.
  if (moviePlayBackDidFinishCalled_) return;
  moviePlayBackDidFinishCalled_ = true;
  // An error in the notification reports a load failure, if one has not been reported yet, and
  // sends no "movie.finished".
  if (userInfo.contains(platform::kMoviePlayerErrorUserInfoKey)) {
    loadedSuccessfully(false);
    return;
  }
  notify("movie.finished");
  if (!removeOnCompletion_) return;
  View::animate(
      std::string(kFadeAnimationName), kFadeDuration, [this] { setAlpha(0); },
      // The completion's target is this view: it runs only while the view lives.
      [this] { setUserInteractionEnabled(false); }, weakHandle());
}

void AdLoomMovieView::notify(std::string_view event) {
  if (flexAd_) flexAd_->notifyOfMovieEvent(event);
}

void AdLoomMovieView::setShowing(bool showing) {
  setOpaque(showing);
  setAlpha(showing ? 1 : 0);
}

// Clearing the run flags here lets a replay send "movie.started" and finish again.
void AdLoomMovieView::play() {
  setShowing(true);
  setUserInteractionEnabled(true);
  moviePlayBackDidFinishCalled_ = false;
  started_ = false;
  stopCalled_ = false;
  if (moviePlayer_) moviePlayer_->play();
}

void AdLoomMovieView::pause() {
  if (moviePlayer_) moviePlayer_->pause();
}

void AdLoomMovieView::stop() {
  stopCalled_ = true;
  if (moviePlayer_) moviePlayer_->stop();
}

void AdLoomMovieView::remove() {
  // The flag is set before stopping, so the finish that follows the stop fades the view away.
  removeOnCompletion_ = true;
  stop();
}

void AdLoomMovieView::replay() {
  stop();
  if (moviePlayer_) moviePlayer_->setInitialPlaybackTime(-1);
  play();
}

void AdLoomMovieView::playNewMovieAt(const std::string& url, bool removeOnCompletion) {
  // A rejected URL keeps the old movie and leaves its removeOnCompletion setting unchanged.
  if (!setContentURL(url)) return;
  removeOnCompletion_ = removeOnCompletion;
  play();
}

std::optional<platform::Value> AdLoomMovieView::userInteractionHistory() {
  // The ad was clicked: its movie gives way to what the click opens.
  stop();
  return AdLoomFlexContentView::userInteractionHistory();
}

void AdLoomMovieView::viewDidAppear() {
  addAnimationTo(*this);
  play();
}

}  // namespace ads::adloom
