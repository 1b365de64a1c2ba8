#include "screens/movie_player_controller.h"

#include <mutex>

#include "core/network_check.h"
#include "platform/ui/application.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/net/url.h"

namespace screens {
namespace {

// The player made at initialisation plays nothing until a link is given.
constexpr const char* kNoMediaURL = "http://";

std::string wifiAlertTitle() {
  std::string title(MoviePlayerController::kWiFiAlertTitleFormat);
  std::string name =
      platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").stringValue();
  title.replace(title.find("%@"), 2, name);
  return title;
}

}  // namespace

MoviePlayerController& MoviePlayerController::getMoviePlayer() {
  // Made once under the static's own lock; kept for the whole process.
  static MoviePlayerController* instance = new MoviePlayerController();
  return *instance;
}

MoviePlayerController::MoviePlayerController()
    : moviePlayer_(std::make_unique<platform::MoviePlayer>(kNoMediaURL)) {
  moviePlayer_->setScalingMode(static_cast<int>(platform::ContentMode::ScaleAspectFit));
  moviePlayerView_.setAutoresizingMask(platform::kAutoresizingFlexibleWidth |
                                       platform::kAutoresizingFlexibleHeight);
  customActivityView_.setHidden(true);
}

void MoviePlayerController::stopPlayer() {
  // The platform player cannot be stopped or given new content: a fresh one takes its
  // place, and the old one's pending end-of-playback goes with it.
  playbackFinished_.reset();
  loadStateChanged_.reset();
  int scalingMode = moviePlayer_->scalingMode();
  moviePlayer_ = std::make_unique<platform::MoviePlayer>(moviePlayer_->contentPath());
  moviePlayer_->setScalingMode(scalingMode);
}

void MoviePlayerController::playVideoWithLink(const core::Link& link, platform::View* videoView) {
  link_ = link;
  stopPlayer();

  if (!link.isHttpLiveStreaming() && !core::NetworkCheck::hasWiFi() && !link.isAudio()) {
    // The instance lives for the whole process, so it may be the alert's delegate.
    platform::AlertView::create(wifiAlertTitle(), std::string(kWiFiAlertMessage), this, "OK",
                                {"Cancel"})
        ->show();
    return;
  }

  showActivityView();
  std::string href = link.href.value_or("");
  TESSIVANE_DLOG("movie url " + href);

  (void)moviePlayerView_.removeFromSuperview();
  if (videoView) {
    moviePlayerView_.setFrame(videoView->bounds());
    videoView->addSubview(moviePlayerView_);
    videoView->bringSubviewToFront(moviePlayerView_);
  }
  moviePlayerView_.setContentURL(href);

  // The content is fixed when a player is made: make the player for this link first, so
  // that the observations below watch the player that actually plays.
  moviePlayer_ = std::make_unique<platform::MoviePlayer>(moviePlayerContentPath(href));
  moviePlayer_->setScalingMode(static_cast<int>(platform::ContentMode::ScaleAspectFit));

  auto& center = platform::NotificationCenter::defaultCenter();
  // The instance is never destroyed, and the observations are reset with the player.
  loadStateChanged_ = center.addObserver(
      std::string(kMoviePlayerLoadStateDidChangeNotification), moviePlayer_.get(),
      [this](const platform::Notification&) { playerLoadStateDidChange(); });
  playbackFinished_ = center.addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), moviePlayer_.get(),
      [this](const platform::Notification&) { movieFinishedCallback(); });
  moviePlayer_->play();
}

void MoviePlayerController::clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) {
  (void)alertView;
  if (buttonIndex != 0 || !link_ || !link_->href) return;
  // The link comes from a feed: only web addresses go to the browser.
  auto url = platform::URL::parse(*link_->href);
  if (!url || !url->isHttp()) return;
  (void)platform::Application::sharedApplication().openURL(*link_->href);
}

void MoviePlayerController::movieFinishedCallback() {
  (void)moviePlayerView_.removeFromSuperview();
  // A player that ends (or fails) without a load state would leave the overlay up.
  customActivityView_.setHidden(true);
  playbackFinished_.reset();
}

void MoviePlayerController::showActivityView() {
  customActivityView_.setHidden(false);
  platform::Window* window = platform::Application::sharedApplication().keyWindow();
  if (window == nullptr) return;
  // 150 x 150 in the middle of the window; it stays there, hidden, between playbacks.
  platform::View& content = window->contentView();
  const platform::Point centre = content.bounds().center();
  customActivityView_.setFrame(platform::Rect(centre.x - 75, centre.y - 75, 150, 150));
  if (customActivityView_.superview() != &content) {
    (void)customActivityView_.removeFromSuperview();
    content.addSubview(customActivityView_);
  }
  content.bringSubviewToFront(customActivityView_);
}

void MoviePlayerController::playerLoadStateDidChange() {
  customActivityView_.setHidden(true);
  loadStateChanged_.reset();
}

}  // namespace screens
