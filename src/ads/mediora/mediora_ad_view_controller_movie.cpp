// MedioraAdViewController: the movie an ad plays over the app.
#include <numbers>

#include "ads/mediora/mediora_ad_view_controller.h"
#include "ads/mediora/mediora_analytics_manager.h"
#include "ads/mediora/mm_touch_tracking.h"
#include "platform/base/safe_path.h"
#include "platform/base/string_utils.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"

namespace ads::mediora {
namespace {

using Manager = MedioraAnalyticsManager;
using platform::Rect;

constexpr int kMovieControlModeHidden = 2;

// The view the player shows its movie in: its window's content (the older player) or its
// own view.
platform::View* movieView(const platform::MoviePlayer& player) {
  if (platform::Window* window = player.window()) return &window->contentView();
  return player.view();
}

}  // namespace

void MedioraAdViewController::createAndPlayVideo(const std::string& url) {
  releaseEmbeddedMovie();
  movieURL_ = url;
  const auto folder = getPath();
  const bool remote = platform::caseInsensitiveHasPrefix(url, "http");
  std::unique_ptr<platform::MoviePlayer> player;
  if (remote) {
    // Only http and https: createWithContentURL refuses anything else.
    player = platform::MoviePlayer::createWithContentURL(url);
  } else if (platform::caseInsensitiveHasPrefix(url, "file")) {
    // A file: URL plays only a file of the ad's own.
    if (folder && platform::URL::isFileURLInFolder(url, *folder))
      if (const auto path = platform::URL::pathOfFileURL(url))
        player = std::make_unique<platform::MoviePlayer>(*path);
  } else if (folder) {
    if (const auto path = platform::childPath(*folder, url)) {
      Manager::logInternal("Movie Path " + path->string());
      player = std::make_unique<platform::MoviePlayer>(*path);
    }
  }
  if (!player) {
    Manager::logInternal("refused a movie that is neither on the web nor the ad's own: " + url);
    player = std::make_unique<platform::MoviePlayer>(std::filesystem::path());
  }
  player->setMovieControlMode(kMovieControlModeHidden);
  player->setBackgroundColor({0, 0, 0, 1});
  embeddedMoviePlayer_ = std::move(player);
  embeddedMovieOverlayView_ =
      std::make_unique<platform::View>(platform::Application::sharedApplication().mainScreenBounds());

  // The player posts from the run loop; the observation goes with the player.
  movieFinishObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::kMoviePlayerPlaybackDidFinishNotification), embeddedMoviePlayer_.get(),
      [this](const platform::Notification&) { moviePlayBackDidFinish(); });
  // An http movie's player window comes up once its movie has loaded.
  if (remote)
    keyWindowObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::kWindowDidBecomeKeyNotification), nullptr,
        [this](const platform::Notification&) { keyWindowChanged(); });
  embeddedMoviePlayer_->play();
  if (platform::View* touchView = movieView(*embeddedMoviePlayer_))
    MMTouchTracking::tellObject(*this, touchView->bounds(), *touchView);

  auto bar = std::make_unique<platform::NavigationBar>(Rect(0, 0, 480, 44));
  bar->setTintColor(platform::Color::blackColor());
  bar->setTitle("Advertisement");
  navigationItem().setTitle("Advertisement");
  navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
      platform::BarButtonItem::SystemItem::Done,
      [weak = aliveHandle(), this](platform::BarButtonItem&) {
        if (weak.isAlive()) doneButtonAction();
      }));
  // Turned for a landscape movie, along the screen's right edge.
  bar->setTransform(platform::AffineTransform::translation(218, -60).concat(
      platform::AffineTransform::rotation(std::numbers::pi_v<float> / 2)));
  embeddedMovieOverlayView_->addSubview(std::move(bar));

  if (!remote && platform::Application::sharedApplication().windows().size() >= 2)
    layMovieOverlayOverKeyWindow();
}

void MedioraAdViewController::keyWindowChanged() {
  if (platform::Application::sharedApplication().windows().size() < 2) return;
  keyWindowObservation_ = {};
  layMovieOverlayOverKeyWindow();
}

void MedioraAdViewController::layMovieOverlayOverKeyWindow() {
  platform::Window* key = platform::Application::sharedApplication().keyWindow();
  if (key && embeddedMovieOverlayView_) key->contentView().addSubview(*embeddedMovieOverlayView_);
}

void MedioraAdViewController::moviePlayBackDidFinish() { releaseEmbeddedMovie(); }

void MedioraAdViewController::doneButtonAction() { releaseEmbeddedMovie(); }

void MedioraAdViewController::releaseEmbeddedMovie() {
  movieFinishObservation_ = {};
  keyWindowObservation_ = {};
  if (embeddedMoviePlayer_) {
    if (platform::View* touchView = movieView(*embeddedMoviePlayer_))
      MMTouchTracking::ignoreTouchesInView(*touchView);
    embeddedMoviePlayer_->stop();
    // Released on the next turn: the player may be what called us.
    platform::RunLoop::current().releaseLater(
        std::shared_ptr<platform::MoviePlayer>(std::move(embeddedMoviePlayer_)));
  }
  // The bar goes with the movie (a newer player has no window to take it away).
  if (embeddedMovieOverlayView_) {
    (void)embeddedMovieOverlayView_->removeFromSuperview();
    embeddedMovieOverlayView_.reset();
  }
}

}  // namespace ads::mediora
