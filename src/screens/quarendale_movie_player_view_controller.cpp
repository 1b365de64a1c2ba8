#include "screens/quarendale_movie_player_view_controller.h"

namespace screens {

QuarendaleMoviePlayerViewController::QuarendaleMoviePlayerViewController(std::string contentURL)
    : contentURL_(std::move(contentURL)),
      moviePlayer_(std::make_unique<platform::MoviePlayer>(moviePlayerContentPath(contentURL_))) {
  playerView_.setContentURL(contentURL_);
  playerView_.setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                  platform::kAutoresizingFlexibleHeight);
}

void QuarendaleMoviePlayerViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  playerView_.setFrame(view()->bounds());
  view()->addSubview(playerView_);
}

void QuarendaleMoviePlayerViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // Appearing again (after a screen above it went away) does not restart playback.
  if (started_) return;
  started_ = true;
  // The observation is a member: it ends with this screen.
  finished_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), moviePlayer_.get(),
      [this](const platform::Notification& n) { movieFinishedCallback(n); });
  moviePlayer_->play();
}

void QuarendaleMoviePlayerViewController::movieFinishedCallback(const platform::Notification&) {
  finished_.reset();
  // Dismissing may destroy this screen (its presenter held the last reference): nothing
  // touches a member after this call.
  dismissModalViewControllerAnimated(true);
}

}  // namespace screens
