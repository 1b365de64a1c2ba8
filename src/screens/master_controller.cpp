#include "screens/master_controller.h"

#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"
#include "screens/quarendale_movie_player_view_controller.h"

namespace screens {

MasterController::~MasterController() {
  stopMoviePlayer();
}

void MasterController::viewDidLoad() {
  ViewController::viewDidLoad();
  stopMoviePlayer();
  customActivityView_ =
      view()->addSubview(std::make_unique<CustomActivityView>(std::string(kLoadingAudioTitle)));
  customActivityView_->setHidden(true);
  customActivityViewHandle_ = customActivityView_->weakHandle();
  activityViewShown_ = false;
}

// ---- navigation bar ----

void MasterController::hideNavigationBarView() {
  if (isNavigationBarHidden_) return;
  auto* nav = navigationController();
  if (!nav) return;
  isNavigationBarHidden_ = true;
  platform::NavigationBar& bar = nav->navigationBar();
  platform::View::animate("hideNavigationBarView", 1.0, [&bar] {
    platform::Rect bounds = bar.bounds();
    bar.setFrame(
        platform::Rect(0, bar.frame().minY() - bounds.height(), bounds.width(), bounds.height()));
  });
}

void MasterController::showNavigationBarView() {
  if (!isNavigationBarHidden_) return;
  auto* nav = navigationController();
  if (!nav) return;
  isNavigationBarHidden_ = false;
  platform::NavigationBar& bar = nav->navigationBar();
  platform::View::animate("showNavigationBarView", 1.0, [&bar] {
    platform::Rect bounds = bar.bounds();
    bar.setFrame(
        platform::Rect(0, bar.frame().minY() + bounds.height(), bounds.width(), bounds.height()));
  });
}

void MasterController::toggleNavigationBarView() {
  if (isNavigationBarHidden_)
    showNavigationBarView();
  else
    hideNavigationBarView();
}

// ---- playback ----

void MasterController::stopMoviePlayer() {
  // Destroying the player drops its pending end-of-playback notification; the
  // observations of the old player go with it.
  playbackFinished_.reset();
  loadStateChanged_.reset();
  moviePlayerView_.reset();
  moviePlayer_.reset();
}

void MasterController::playVideoWithLink(const core::Link& link) {
  std::string url = link.href.value_or("");
  stopMoviePlayer();
  // The movie screen plays by itself and goes away at the end; the modal slot keeps it.
  presentModalViewController(std::make_shared<QuarendaleMoviePlayerViewController>(url), true);
}

void MasterController::playAudioWithLink(const core::Link& link) {
  std::string url = link.href.value_or("");
  stopMoviePlayer();
  moviePlayer_ = std::make_unique<platform::MoviePlayer>(moviePlayerContentPath(url));
  moviePlayerView_ = std::make_unique<MoviePlayerView>();
  moviePlayerView_->setContentURL(url);

  auto& center = platform::NotificationCenter::defaultCenter();
  // Member observations: they end with this screen or with the player.
  playbackFinished_ = center.addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), moviePlayer_.get(),
      [this](const platform::Notification&) { movieFinishedCallback(); });

  if (platform::View* strip = audioView()) {
    strip->setHidden(false);
    moviePlayerView_->setFrame(strip->bounds());
    strip->addSubview(*moviePlayerView_);
    strip->bringSubviewToFront(*moviePlayerView_);
  }
  moviePlayerView_->setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                        platform::kAutoresizingFlexibleHeight);
  loadStateChanged_ =
      center.addObserver(std::string(kMoviePlayerLoadStateDidChangeNotification), nullptr,
                         [this](const platform::Notification&) { playerLoadStateDidChange(); });

  showActivityView();
  moviePlayer_->play();
}

void MasterController::movieFinishedCallback() {
  if (moviePlayerView_) (void)moviePlayerView_->removeFromSuperview();
  if (platform::View* strip = audioView()) strip->setHidden(true);
  // A player that ends (or fails) before reporting a load state would otherwise leave
  // "Loading Audio..." on screen for good.
  hideActivityView();
  // Only the end of this player: the player itself stays until the next playback.
  playbackFinished_.reset();
}

void MasterController::playerLoadStateDidChange() {
  hideActivityView();
  loadStateChanged_.reset();
}

CustomActivityView* MasterController::customActivityView() const {
  return customActivityViewHandle_.isAlive() ? customActivityView_ : nullptr;
}

void MasterController::showActivityView() {
  activityViewShown_ = true;
  if (auto* overlay = customActivityView()) {
    overlay->setFrame(platform::Rect(0, 0, 150, 150));
    // The middle of the screen's view, in its own coordinates (its centre in its
    // container's would move the overlay by where the container put the view).
    const platform::Rect bounds = view()->bounds();
    overlay->setCenter(platform::Point{bounds.minX() + bounds.width() / 2,
                                       bounds.minY() + bounds.height() / 2});
    overlay->setHidden(false);
  }
}

void MasterController::hideActivityView() {
  activityViewShown_ = false;
  if (auto* overlay = customActivityView()) overlay->setHidden(true);
}

void MasterController::showAlertView(const std::string& title, const std::string& description) {
  platform::AlertView::create(title, description, nullptr, "OK")->show();
}

// ---- properties ----

platform::View* MasterController::audioView() const {
  return audioViewHandle_.isAlive() ? audioView_ : nullptr;
}

void MasterController::setAudioView(platform::View* view) {
  audioView_ = view;
  audioViewHandle_ = view ? view->weakHandle() : platform::WeakHandle();
}

}  // namespace screens
