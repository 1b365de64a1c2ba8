/*
 * Plays a movie ad full screen. A movie string, taken from the ad's main file or from a resource
 * dictionary, is resolved to a web URL or to a file inside the ad's folder, and a player is built
 * for it with its finish notification observed. Starting the animation builds the landscape "Done"
 * bar, plays the movie, registers it for touch tracking and lays the view and bar over the key
 * window. The finish notification, which the "Done" button also leads to, halts the animation: the
 * event is recorded, the viewed notification posted, the player handed to the run loop, and the
 * controller unloads. Two flags are shared by every instance of the process.
 */
#include "ads/mediora/mm_movie_ad_view_controller.h"

#include <numbers>
#include <utility>

#include "ads/mediora/mediora_ad_view.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/date.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"

namespace ads::mediora {
namespace {

using platform::Value;

// Set when any instance starts playing, and cleared when a playing instance halts or is destroyed.
// Because it is shared, it reflects whichever instance wrote it last.
bool gMovieNotShutDown = false;
// Rewritten by each movieURL() call that has a string, so it describes the last movie resolved by
// any instance. initMoviePlayer reads it right after resolving to choose the kind of player.
bool gIsMovielocal = true;

// Landscape-sized frame for both the bar and its overlay. The overlay's transform in buildOverlay
// turns it onto the screen's edge.
const platform::Rect kBarFrame{0, 0, 480, 44};
constexpr int kMovieControlModeHidden = 2;
constexpr int kMovieControlStyleNone = 0;
constexpr int kScalingModeAspectFit = 1;

// Wall-clock seconds since the Unix epoch, stored as the event's collapse time.
double secondsSince1970() { return platform::Date::now().timeIntervalSince1970(); }

}  // namespace

bool MMMovieAdViewController::movieNotShutDown() { return gMovieNotShutDown; }
bool MMMovieAdViewController::isMovielocal() { return gIsMovielocal; }

MMMovieAdViewController::MMMovieAdViewController() = default;

MMMovieAdViewController::MMMovieAdViewController(
    const std::optional<platform::Dictionary>& resourceDict)
    : MMAnimatedAdViewController(resourceDict) {}

MMMovieAdViewController::~MMMovieAdViewController() {
  // The hooks are not reached from here: what a playing movie holds is let go of directly.
  if (playing_) gMovieNotShutDown = false;
  // The overlay may still sit in a key window's content view, so it is detached before the
  // unique_ptr frees it.
  if (overlayView_) (void)overlayView_->removeFromSuperview();
}

void MMMovieAdViewController::loadView() {
  auto view = std::make_unique<platform::View>(
      platform::Application::sharedApplication().mainScreenBounds());
  view->setBackgroundColor(platform::Color::blackColor());
  setView(std::move(view));
}

void MMMovieAdViewController::refreshWithResourceDict(
    const std::optional<platform::Dictionary>& dictionary) {
  std::optional<std::string> movie;
  if (dictionary) {
    if (const auto it = dictionary->find("movieURLString");
        it != dictionary->end() && it->second.isString())
      movie = it->second.stringValue();
  }
  setMovieURLString(std::move(movie));
}

void MMMovieAdViewController::loadAdViewController() {
  setMovieURLString(ad() ? ad()->mainFile : std::nullopt);
}

// The old observation is dropped before the old player is destroyed, so a notification from the
// dying player cannot reach this controller. The new player then gets its own observation.
void MMMovieAdViewController::setMovieURLString(std::optional<std::string> movieURLString) {
  movieURLString_ = std::move(movieURLString);
  playbackObservation_ = {};
  moviePlayer_.reset();
  initMoviePlayer();
}

// The check is case-insensitive. "http…", which includes https, is returned as is and marks the
// movie non-local. "file…" passes only when inside ad()->path(). Any other text counts as a bare
// name and is replaced by the ad's mainFilePath(), whatever the name says. For example,
// "trailer.mov" with main file "m.mp4" yields the file URL of the folder's m.mp4.
std::optional<std::string> MMMovieAdViewController::movieURL() {
  if (!movieURLString_) return std::nullopt;
  const std::string& text = *movieURLString_;
  gIsMovielocal = !platform::caseInsensitiveHasPrefix(text, "http");
  if (!gIsMovielocal) return text;
  const auto folder = ad() ? ad()->path() : std::nullopt;
  if (platform::caseInsensitiveHasPrefix(text, "file")) {
    // Ads play their own files only.
    if (folder && platform::URL::isFileURLInFolder(text, *folder)) return text;
    MedioraAnalyticsManager::logInternal("Movie URL outside the ad's folder refused: " + text);
    return std::nullopt;
  }
  // A null mainFilePath, as for a main file of "../m.mp4" in the tests, means refusal.
  const auto path = ad() ? ad()->mainFilePath() : std::nullopt;
  if (!path) {
    MedioraAnalyticsManager::logInternal("Movie file outside the ad's folder refused: " + text);
    return std::nullopt;
  }
  MedioraAnalyticsManager::logDebug("Movie Path " + path->string());
  return platform::URL::fileURL(*path);
}

void MMMovieAdViewController::initMoviePlayer() {
  const auto url = movieURL();
  // gIsMovielocal was just set by movieURL(). Web movies get a player built from a content URL;
  // local ones get a player built from the file URL's path.
  if (url && !gIsMovielocal) moviePlayer_ = platform::MoviePlayer::createWithContentURL(*url);
  else if (url) moviePlayer_ = std::make_unique<platform::MoviePlayer>(
                    platform::URL::pathOfFileURL(*url).value_or(std::filesystem::path()));
  // A refused movie still gets a player: it has nothing to play and ends at once.
  if (!moviePlayer_) moviePlayer_ = std::make_unique<platform::MoviePlayer>(std::filesystem::path());
  // These settings apply to every player, including the empty one made for a refused movie.
  moviePlayer_->setScalingMode(kScalingModeAspectFit);
  moviePlayer_->setMovieControlMode(kMovieControlModeHidden);
  moviePlayer_->setControlStyle(kMovieControlStyleNone);
  moviePlayer_->setBackgroundColor({0, 0, 0, 1});
  // The player posts from the run loop, and this observation goes before the player does.
  playbackObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), moviePlayer_.get(),
      [this](const platform::Notification& notification) { moviePlayBackDidFinish(notification); });
}

void MMMovieAdViewController::playMovie() {
  // startAnimation comes first, so AdVCAnimationDidStart is posted before AdVCDidLoad, as the
  // tests expect.
  startAnimation();
  beginViewedEvent();
  setLoaded(true);
  post(AdVCDidLoad);
}

platform::View* MMMovieAdViewController::movieTouchView() const {
  // Null once animationWillHalt has handed the player away. The older player yields its window's
  // content view; the newer one yields its own view.
  if (!moviePlayer_) return nullptr;
  if (platform::Window* window = moviePlayer_->window()) return &window->contentView();
  return moviePlayer_->view();
}

void MMMovieAdViewController::animationWillRun() {
  // playing_ makes a second start a no-op until the next halt. Without a player, nothing starts.
  if (playing_ || !moviePlayer_) return;
  playing_ = true;
  gMovieNotShutDown = true;
  // The bar is ready, and a URL's movie listens for its window, before the player can
  // bring its window up.
  buildOverlay();
  // A player that exposes a view is the newer generation.
  const bool newerPlayer = moviePlayer_->view() != nullptr;
  // Only a web movie on the older player waits. Whichever comes first, the key-window notification
  // or the kKeyWindowWait timer, calls keyWindowChanged. Once the view is laid, both the
  // observation and the timer are cancelled.
  if (!newerPlayer && !gIsMovielocal) {
    keyWindowObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::kWindowDidBecomeKeyNotification), nullptr,
        [this](const platform::Notification&) { keyWindowChanged(); });
    // The timer is a member: it dies with this controller.
    keyWindowTimer_ = platform::Timer::scheduled(
        platform::durationFromSeconds(kKeyWindowWait), platform::Timer::Repeats::No, [this] {
          stopWaitingForKeyWindow();
          keyWindowChanged();
        });
  }
  if (newerPlayer) {
    // The newer player's view fills the controller's view.
    moviePlayer_->view()->setFrame(view()->bounds());
    view()->addSubview(*moviePlayer_->view());
  }
  moviePlayer_->play();
  // Registered after play(), because for the older player the touch view is the window that
  // playing brings up.
  if (platform::View* touchView = movieTouchView())
    MMTouchTracking::tellObject(*this, touchView->bounds(), *touchView);

  if (newerPlayer) {
    // The newer player has no window of its own to wait for.
    layOverKeyWindow();
  } else if (gIsMovielocal && platform::Application::sharedApplication().windows().size() >= 2) {
    layOverKeyWindow();
  }
}

void MMMovieAdViewController::buildOverlay() {
  auto bar = std::make_unique<platform::NavigationBar>(kBarFrame);
  bar->setTintColor(platform::Color::blackColor());
  bar->setTitle("Advertisement");
  navigationItem().setTitle("Advertisement");
  // The tap is ignored once weak_ reports the controller gone. The button is set on
  // navigationItem, while the bar itself gets only its title and tint.
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Done,
      [weak = weak_.handle(), this](platform::BarButtonItem&) {
        if (weak.isAlive()) doneButtonAction();
      }));
  auto overlay = std::make_unique<platform::View>(kBarFrame);
  overlay->addSubview(std::move(bar));
  // Turned for landscape and moved along the screen's right edge.
  overlay->setTransform(platform::AffineTransform::translation(220, -60).concat(
      platform::AffineTransform::rotation(std::numbers::pi_v<float> / 2)));
  // Playing again rebuilds the overlay, so the previous overlay is taken off screen first.
  if (overlayView_) (void)overlayView_->removeFromSuperview();
  overlayView_ = std::move(overlay);
}

void MMMovieAdViewController::layOverKeyWindow() {
  platform::Window* key = platform::Application::sharedApplication().keyWindow();
  // Without a key window nothing is laid. Otherwise the overlay is added after the view, so it
  // lies on top of it.
  if (key == nullptr) return;
  key->contentView().addSubview(*view());
  if (overlayView_) key->contentView().addSubview(*overlayView_);
}

void MMMovieAdViewController::keyWindowChanged() {
  // Fewer than two windows means the player's window is not up yet, so the observation and the
  // timer stay in place.
  if (platform::Application::sharedApplication().windows().size() < 2) return;
  stopWaitingForKeyWindow();
  layOverKeyWindow();
}

void MMMovieAdViewController::stopWaitingForKeyWindow() {
  keyWindowObservation_ = {};
  keyWindowTimer_.reset();
}

void MMMovieAdViewController::animationWillHalt() {
  if (!playing_) return;
  playing_ = false;
  gMovieNotShutDown = false;
  // Order of teardown: touch tracking stops before the player stops. The event gets exit code
  // Dismissed and the collapse time before AdVCAdViewedNotification carries it. Only then is the
  // ad view told the interstitial has gone.
  stopWaitingForKeyWindow();
  if (platform::View* touchView = movieTouchView())
    MMTouchTracking::ignoreTouchesInRect(touchView->bounds(), *touchView);
  if (moviePlayer_) moviePlayer_->stop();
  if (MedioraEvent* event = mutableEvent()) {
    event->setNumber(kMMAdExit, Value(static_cast<int>(MMAdExitCode::Dismissed)));
    event->setNumber(kMMAdCollapse, Value(secondsSince1970()));
  }
  post(AdVCAdViewedNotification);
  if (adView()) adView()->didDismissInterstitialAd();
  // The finish observation is dropped before the player leaves, so a later post by it cannot call
  // back into this controller.
  playbackObservation_ = {};
  movieURLString_.reset();
  // This may run inside the player's own notification: it goes once that is over.
  if (moviePlayer_)
    platform::RunLoop::main().releaseLater(
        std::shared_ptr<platform::MoviePlayer>(std::move(moviePlayer_)));
}

void MMMovieAdViewController::doneButtonAction() {
  if (moviePlayer_) moviePlayer_->finishAsUserExited();
}

void MMMovieAdViewController::moviePlayBackDidFinish(const platform::Notification& notification) {
  (void)notification;
  // Reached on the movie's natural end and after "Done". The second stopAnimation, in
  // unloadAdViewController, finds playing_ false and halts nothing more.
  if (adView()) adView()->willDismissInterstitialAd();
  stopAnimation();
  unloadAdViewController();
}

void MMMovieAdViewController::unloadAdViewController() {
  stopAnimation();
  if (platform::Window* key = platform::Application::sharedApplication().keyWindow())
    platform::View::animate("collapse", kCollapseDuration, [key] { key->setFrame(key->frame()); });
  if (isViewLoaded()) (void)view()->removeFromSuperview();
  if (overlayView_) {
    (void)overlayView_->removeFromSuperview();
    overlayView_.reset();
  }
  // Only the loaded flag is cleared here; the event and the notifications were already sent in
  // animationWillHalt.
  setLoaded(false);
}

}  // namespace ads::mediora
