#include "screens/quarendale_movie_player_view_controller.h"

#include "platform/base/log.h"
#include "screens/rounded_rect_button.h"

namespace screens {

QuarendaleMoviePlayerViewController::QuarendaleMoviePlayerViewController(std::string contentURL)
    : contentURL_(std::move(contentURL)),
      moviePlayer_(std::make_unique<platform::MoviePlayer>(moviePlayerContentPath(contentURL_))) {
  playerView_.setContentURL(contentURL_);
  playerView_.setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                  platform::kAutoresizingFlexibleHeight);

  // The overlay: a dark sheet with the spinner and the label in the middle and the
  // cancel button below them.
  statusView_.setBackgroundColor(platform::Color{0, 0, 0, 0.75f});
  statusView_.setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                  platform::kAutoresizingFlexibleHeight);
  auto spinner = std::make_unique<platform::ActivityIndicatorView>(
      platform::ActivityIndicatorView::Style::WhiteLarge);
  spinner->setFrame(platform::Rect(141, 180, 37, 37));
  spinner->startAnimating();
  spinner_ = statusView_.addSubview(std::move(spinner));
  auto label = std::make_unique<platform::Label>(platform::Rect(60, 225, 200, 21));
  label->setText(std::string(kLoadingText));
  loadingLabel_ = statusView_.addSubview(std::move(label));
  // The button belongs to this screen's overlay, so it never outlives the screen.
  cancelButton_ =
      addRoundedRectButton(statusView_, platform::Rect(110, 260, 100, 37),
                           std::string(kCancelTitle), [this] { cancelButtonPressed(); });

  auto& center = platform::NotificationCenter::defaultCenter();
  loadStateChanged_ = center.addObserver(
      std::string(kMoviePlayerLoadStateDidChangeNotification), moviePlayer_.get(),
      [this](const platform::Notification&) { playerLoadStateDidChange(); });
  finished_ = center.addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), moviePlayer_.get(),
      [this](const platform::Notification&) { movieFinishedCallback(); });
}

void QuarendaleMoviePlayerViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  playerView_.setFrame(view()->bounds());
  view()->addSubview(playerView_);
  statusView_.setFrame(view()->bounds());
  view()->addSubview(statusView_);
}

void QuarendaleMoviePlayerViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // Appearing again (after a screen above it went away) does not restart playback.
  if (started_) return;
  started_ = true;
  moviePlayer_->play();
}

void QuarendaleMoviePlayerViewController::playerLoadStateDidChange() {
  loadStateChanged_.reset();
  spinner_->stopAnimating();
  statusView_.setHidden(true);
}

void QuarendaleMoviePlayerViewController::movieFinishedCallback() {
  finished_.reset();
  // Dismissing may destroy this screen (its presenter held the last reference): nothing
  // touches a member after this call.
  dismissModalViewControllerAnimated(true);
}

void QuarendaleMoviePlayerViewController::cancelButtonPressed() {
  platform::log("I'm stopping!!!!");
  finished_.reset();
  moviePlayer_->stop();
  dismissModalViewControllerAnimated(true);
}

}  // namespace screens
